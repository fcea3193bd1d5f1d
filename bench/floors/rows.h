/* Rows of one statement on either engine, read one at a time: the server's rows come in
 * single-row mode, so a floor holds one row at a time whatever the statement returns. */
#ifndef KALVERO_FLOORS_ROWS_H
#define KALVERO_FLOORS_ROWS_H

#include "floors.h"

#include <libpq-fe.h>
#include <sqlite3.h>

typedef struct floor_rows {
    floor_db* db;
    sqlite3_stmt* st;
    PGresult* res;
} floor_rows;

/* `sql` with parameters $1, $2, ... in their order, bound to `params`. 0 on success. */
int floor_query(floor_db* db, floor_rows* r, const char* sql, int count, const int* params);
/* 1 on a row, 0 after the last, -1 on an error (floor_error). */
int floor_next(floor_rows* r);
int floor_is_null(floor_rows* r, int column);
int floor_int(floor_rows* r, int column); /* NULL as 0 */
/* The column's bytes (NULL as ""), valid until the next row; `size` gets their count. */
const char* floor_text(floor_rows* r, int column, int* size);
void floor_finish(floor_rows* r);

/* Sets the message floor_error() gives. */
void floor_fail(const char* message);

#endif
