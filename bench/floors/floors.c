/* The connection every floor works on, and the rows, messages and digests of the
 * verification and awaited-results floors. */
#include "floors.h"
#include "rows.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int kf_open_sqlite(kf_db* db, const char* path) {
    memset(db, 0, sizeof *db);
    if (sqlite3_open_v2(path, &db->lite, SQLITE_OPEN_READWRITE, NULL) != SQLITE_OK) {
        snprintf(db->error, sizeof db->error, "%s: %s", path, sqlite3_errmsg(db->lite));
        return -1;
    }
    sqlite3_busy_timeout(db->lite, 10000);
    return 0;
}

int kf_open_pg(kf_db* db, const char* conninfo) {
    memset(db, 0, sizeof *db);
    db->pg = PQconnectdb(conninfo);
    if (PQstatus(db->pg) != CONNECTION_OK) {
        snprintf(db->error, sizeof db->error, "%s", PQerrorMessage(db->pg));
        return -1;
    }
    /* Compiling a statement costs more than the short ones here save by it. */
    PQclear(PQexec(db->pg, "SET jit = off"));
    return 0;
}

void kf_close(kf_db* db) {
    if (db->lite)
        sqlite3_close(db->lite);
    if (db->pg)
        PQfinish(db->pg);
    db->lite = NULL;
    db->pg = NULL;
}

const char* kf_error(const kf_db* db) {
    return db->error;
}

static int rows_fail(kf_rows* r, const char* what) {
    kf_db* db = r->db;
    snprintf(db->error, sizeof db->error, "%s",
             what ? what : (db->lite ? sqlite3_errmsg(db->lite) : PQerrorMessage(db->pg)));
    r->done = -1;
    return -1;
}

int kf_rows_open(kf_rows* r, kf_db* db, const char* sql) {
    memset(r, 0, sizeof *r);
    r->db = db;
    if (db->lite)
        return sqlite3_prepare_v2(db->lite, sql, -1, &r->st, NULL) == SQLITE_OK
                   ? 0
                   : rows_fail(r, NULL);
    if (!PQsendQuery(db->pg, sql) || !PQsetSingleRowMode(db->pg))
        return rows_fail(r, NULL);
    return 0;
}

int kf_rows_next(kf_rows* r) {
    if (r->done)
        return 0;
    if (r->st) {
        const int rc = sqlite3_step(r->st);
        if (rc == SQLITE_ROW)
            return 1;
        r->done = rc == SQLITE_DONE ? 1 : -1;
        if (r->done < 0)
            rows_fail(r, NULL);
        return 0;
    }
    if (r->res)
        PQclear(r->res);
    r->res = PQgetResult(r->db->pg);
    if (r->res && PQresultStatus(r->res) == PGRES_SINGLE_TUPLE)
        return 1;
    r->done = 1;
    if (r->res && PQresultStatus(r->res) != PGRES_TUPLES_OK)
        rows_fail(r, PQresultErrorMessage(r->res));
    /* The rest of the statement's results, so that the connection is free again. */
    for (PGresult* rest; (rest = PQgetResult(r->db->pg));)
        PQclear(rest);
    return 0;
}

int kf_rows_failed(const kf_rows* r) {
    return r->done < 0;
}

int kf_rows_columns(const kf_rows* r) {
    return r->st ? sqlite3_column_count(r->st) : PQnfields(r->res);
}

const char* kf_rows_name(const kf_rows* r, int c) {
    return r->st ? sqlite3_column_name(r->st, c) : PQfname(r->res, c);
}

const char* kf_rows_text(kf_rows* r, int c) {
    if (r->st)
        return (const char*)sqlite3_column_text(r->st, c);
    return PQgetisnull(r->res, 0, c) ? NULL : PQgetvalue(r->res, 0, c);
}

int kf_rows_length(kf_rows* r, int c) {
    return r->st ? sqlite3_column_bytes(r->st, c) : PQgetlength(r->res, 0, c);
}

long long kf_rows_int(kf_rows* r, int c) {
    if (r->st)
        return sqlite3_column_int64(r->st, c);
    return PQgetisnull(r->res, 0, c) ? 0 : strtoll(PQgetvalue(r->res, 0, c), NULL, 10);
}

void kf_rows_close(kf_rows* r) {
    if (r->st)
        sqlite3_finalize(r->st);
    if (r->res)
        PQclear(r->res);
    if (r->db && r->db->pg && !r->done)
        for (PGresult* rest; (rest = PQgetResult(r->db->pg));)
            PQclear(rest);
    r->st = NULL;
    r->res = NULL;
}

int kf_exec(kf_db* db, const char* sql) {
    if (db->lite) {
        char* message = NULL;
        if (sqlite3_exec(db->lite, sql, NULL, NULL, &message) == SQLITE_OK)
            return 0;
        snprintf(db->error, sizeof db->error, "%s", message ? message : "?");
        sqlite3_free(message);
        return -1;
    }
    PGresult* res = PQexec(db->pg, sql);
    const int ok =
        PQresultStatus(res) == PGRES_COMMAND_OK || PQresultStatus(res) == PGRES_TUPLES_OK;
    if (!ok)
        snprintf(db->error, sizeof db->error, "%s", PQresultErrorMessage(res));
    PQclear(res);
    return ok ? 0 : -1;
}

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static char floor_message[512];

void floor_fail(const char* message) {
    snprintf(floor_message, sizeof floor_message, "%s", message ? message : "");
}

const char* floor_error(void) {
    return floor_message;
}

int floor_open(floor_db* db, const char* file, const char* conninfo) {
    const int rc = file ? kf_open_sqlite(db, file) : kf_open_pg(db, conninfo);
    if (rc)
        floor_fail(kf_error(db));
    return rc;
}

void floor_close(floor_db* db) {
    kf_close(db);
}

int floor_query(floor_db* db, floor_rows* r, const char* sql, int count, const int* params) {
    memset(r, 0, sizeof *r);
    r->db = db;
    if (db->lite) {
        if (sqlite3_prepare_v2(db->lite, sql, -1, &r->st, NULL) != SQLITE_OK) {
            floor_fail(sqlite3_errmsg(db->lite));
            return -1;
        }
        for (int i = 0; i < count; ++i)
            sqlite3_bind_int(r->st, i + 1, params[i]);
        return 0;
    }
    char text[8][16];
    const char* values[8];
    for (int i = 0; i < count && i < 8; ++i) {
        snprintf(text[i], sizeof text[i], "%d", params[i]);
        values[i] = text[i];
    }
    if (!PQsendQueryParams(db->pg, sql, count, NULL, values, NULL, NULL, 0) ||
        !PQsetSingleRowMode(db->pg)) {
        floor_fail(PQerrorMessage(db->pg));
        return -1;
    }
    return 0;
}

int floor_next(floor_rows* r) {
    if (r->st) {
        const int rc = sqlite3_step(r->st);
        if (rc == SQLITE_ROW)
            return 1;
        if (rc == SQLITE_DONE)
            return 0;
        floor_fail(sqlite3_errmsg(r->db->lite));
        return -1;
    }
    if (r->res)
        PQclear(r->res);
    r->res = PQgetResult(r->db->pg);
    if (!r->res)
        return 0;
    switch (PQresultStatus(r->res)) {
    case PGRES_SINGLE_TUPLE:
        return 1;
    case PGRES_TUPLES_OK:
        PQclear(r->res);
        while ((r->res = PQgetResult(r->db->pg)))
            PQclear(r->res);
        return 0;
    default:
        floor_fail(PQresultErrorMessage(r->res));
        PQclear(r->res);
        while ((r->res = PQgetResult(r->db->pg)))
            PQclear(r->res);
        return -1;
    }
}

int floor_is_null(floor_rows* r, int column) {
    if (r->st)
        return sqlite3_column_type(r->st, column) == SQLITE_NULL;
    return PQgetisnull(r->res, 0, column);
}

int floor_int(floor_rows* r, int column) {
    if (r->st)
        return (int)sqlite3_column_int64(r->st, column);
    return PQgetisnull(r->res, 0, column) ? 0 : atoi(PQgetvalue(r->res, 0, column));
}

const char* floor_text(floor_rows* r, int column, int* size) {
    if (r->st) {
        const char* t = (const char*)sqlite3_column_text(r->st, column);
        *size = sqlite3_column_bytes(r->st, column);
        return t ? t : "";
    }
    *size = PQgetlength(r->res, 0, column);
    return PQgetvalue(r->res, 0, column);
}

void floor_finish(floor_rows* r) {
    if (r->st)
        sqlite3_finalize(r->st);
    if (r->res)
        PQclear(r->res);
    if (r->db && r->db->pg)
        while ((r->res = PQgetResult(r->db->pg)))
            PQclear(r->res);
    memset(r, 0, sizeof *r);
}

void floor_digest_init(floor_digest* d) {
    d->hash = 14695981039346656037ull;
    d->lines = 0;
}

void floor_digest_add(floor_digest* d, const char* bytes, long size) {
    uint64_t h = d->hash;
    for (long i = 0; i < size; ++i) {
        h ^= (unsigned char)bytes[i];
        h *= 1099511628211ull;
    }
    d->hash = h;
}

void floor_digest_line(floor_digest* d, const char* line) {
    floor_digest_add(d, line, (long)strlen(line));
    floor_digest_add(d, "\n", 1);
    ++d->lines;
}
