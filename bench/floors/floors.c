/* The connection every floor works on. */
#include "floors.h"

#include <stdio.h>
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
