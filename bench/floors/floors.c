/* The connection every floor works on, the rows of its statements, and the digests the
 * verification and awaited-results floors are checked by. */
#include "common.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Zeroing the whole struct first leaves the PostgreSQL pointer NULL and the error text empty,
   which is how the other functions tell the engines apart. The file is opened read-write without
   SQLITE_OPEN_CREATE, so a path that does not exist fails instead of making a new database. On
   failure the message is read from the handle sqlite3_open_v2 still fills in, and db->lite may be
   left set; kf_close releases it. */
int kf_open_sqlite(kf_db* db, const char* path) {
    memset(db, 0, sizeof *db);
    if (sqlite3_open_v2(path, &db->lite, SQLITE_OPEN_READWRITE, NULL) != SQLITE_OK) {
        snprintf(db->error, sizeof db->error, "%s: %s", path, sqlite3_errmsg(db->lite));
        return -1;
    }
    /* A locked database makes statements wait up to 10000 ms before they report SQLITE_BUSY,
       instead of failing at once while another connection holds the file. */
    sqlite3_busy_timeout(db->lite, 10000);
    return 0;
}

int kf_open_pg(kf_db* db, const char* conninfo) {
    memset(db, 0, sizeof *db);
    db->pg = PQconnectdb(conninfo);
    /* db->pg is kept after a failed connection, so the caller's kf_close still passes it to
       PQfinish. */
    if (PQstatus(db->pg) != CONNECTION_OK) {
        snprintf(db->error, sizeof db->error, "%s", PQerrorMessage(db->pg));
        return -1;
    }
    /* Compiling a statement costs more than the short ones here save by it. */
    PQclear(PQexec(db->pg, "SET jit = off"));
    return 0;
}

/* Each engine's handle is released only when it is set, and both pointers are cleared afterwards,
   so a second call does nothing. */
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

/* When `what` is NULL the engine's own last message is used, chosen by which pointer is set. The
   result is always -1, so callers can write `return kf_fail(db, ...)`. */
int kf_fail(kf_db* db, const char* what) {
    snprintf(db->error, sizeof db->error, "%s",
             what ? what : (db->lite ? sqlite3_errmsg(db->lite) : PQerrorMessage(db->pg)));
    return -1;
}

/* A done value of -1 makes kf_rows_failed report the failure and makes every later kf_rows_next
   return 0. */
static int rows_fail(kf_rows* r, const char* what) {
    r->done = -1;
    return kf_fail(r->db, what);
}

/* Nothing runs here on SQLite: the statement is only prepared and bound, and the first
   kf_rows_next executes it. On the server the statement is sent at once, and its results are
   pulled one row at a time by kf_rows_next. */
int kf_rows_open(kf_rows* r, kf_db* db, const char* sql, int count, const int* params) {
    memset(r, 0, sizeof *r);
    r->db = db;
    if (db->lite) {
        if (sqlite3_prepare_v2(db->lite, sql, -1, &r->st, NULL) != SQLITE_OK)
            return rows_fail(r, NULL);
        /* Parameter i of `params` goes to position i + 1, because SQLite numbers bound parameters
           from 1. */
        for (int i = 0; i < count; ++i)
            sqlite3_bind_int(r->st, i + 1, params[i]);
        return 0;
    }
    /* The server receives parameters as text. Sixteen bytes hold any int in decimal, for example
       "-2147483648" and its terminator. */
    enum { MAX_PARAMS = 8 };
    char text[MAX_PARAMS][16];
    const char* values[MAX_PARAMS];
    if (count > MAX_PARAMS)
        return rows_fail(r, "too many parameters");
    for (int i = 0; i < count; ++i) {
        snprintf(text[i], sizeof text[i], "%d", params[i]);
        values[i] = text[i];
    }
    const int sent = count ? PQsendQueryParams(db->pg, sql, count, NULL, values, NULL, NULL, 0)
                           : PQsendQuery(db->pg, sql);
    /* libpq only accepts single-row mode between the send and the first PQgetResult, so it is
       switched on here, before kf_rows_next fetches anything. */
    if (!sent || !PQsetSingleRowMode(db->pg))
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
        /* SQLITE_DONE is a normal end and sets done to 1. Any other code sets it to -1 and copies
           the engine's message into db->error. */
        r->done = rc == SQLITE_DONE ? 1 : -1;
        if (r->done < 0)
            rows_fail(r, NULL);
        return 0;
    }
    /* The previous row's result is freed before the next one is fetched, so text pointers from
       kf_rows_text are only valid until the following kf_rows_next. */
    if (r->res)
        PQclear(r->res);
    r->res = PQgetResult(r->db->pg);
    /* In single-row mode each row arrives as its own PGRES_SINGLE_TUPLE result, and the stream
       ends with a PGRES_TUPLES_OK result that holds no row. */
    if (r->res && PQresultStatus(r->res) == PGRES_SINGLE_TUPLE)
        return 1;
    r->done = 1;
    /* A NULL result counts as an end without failure. Any status other than PGRES_TUPLES_OK is
       recorded as a failure with the server's message. */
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
    /* On the server the column information comes from the current row's result, so it can only be
       read after kf_rows_next has returned 1. */
    return r->st ? sqlite3_column_count(r->st) : PQnfields(r->res);
}

const char* kf_rows_name(const kf_rows* r, int c) {
    return r->st ? sqlite3_column_name(r->st, c) : PQfname(r->res, c);
}

const char* kf_rows_text(kf_rows* r, int c) {
    if (r->st)
        return (const char*)sqlite3_column_text(r->st, c);
    /* Single-row mode puts exactly one row in each result, so the row index is always 0. */
    return PQgetisnull(r->res, 0, c) ? NULL : PQgetvalue(r->res, 0, c);
}

int kf_rows_length(kf_rows* r, int c) {
    return r->st ? sqlite3_column_bytes(r->st, c) : PQgetlength(r->res, 0, c);
}

long long kf_rows_int(kf_rows* r, int c) {
    if (r->st)
        return sqlite3_column_int64(r->st, c);
    /* The server sends integers as decimal text, which strtoll parses. A NULL gives 0, as SQLite's
       column accessor does. */
    return PQgetisnull(r->res, 0, c) ? 0 : strtoll(PQgetvalue(r->res, 0, c), NULL, 10);
}

void kf_rows_close(kf_rows* r) {
    if (r->st)
        sqlite3_finalize(r->st);
    if (r->res)
        PQclear(r->res);
    /* Results of a server statement that was not read to its end are drained here. Without this,
       the connection would still be busy and would refuse the next statement. */
    if (r->db && r->db->pg && !r->done)
        for (PGresult* rest; (rest = PQgetResult(r->db->pg));)
            PQclear(rest);
    r->st = NULL;
    r->res = NULL;
}

/* sqlite3_exec runs every statement in `sql` in turn. It allocates its error message, which is
   copied into db->error and then released with sqlite3_free; "?" stands in when the engine gives
   none. */
int kf_exec(kf_db* db, const char* sql) {
    if (db->lite) {
        char* message = NULL;
        if (sqlite3_exec(db->lite, sql, NULL, NULL, &message) == SQLITE_OK)
            return 0;
        kf_fail(db, message ? message : "?");
        sqlite3_free(message);
        return -1;
    }
    /* Both PGRES_COMMAND_OK and PGRES_TUPLES_OK count as success, so a statement that returns rows
       is accepted and its rows are discarded. */
    PGresult* res = PQexec(db->pg, sql);
    const int ok =
        PQresultStatus(res) == PGRES_COMMAND_OK || PQresultStatus(res) == PGRES_TUPLES_OK;
    if (!ok)
        kf_fail(db, PQresultErrorMessage(res));
    PQclear(res);
    return ok ? 0 : -1;
}

void kf_digest_init(kf_digest* d) {
    d->hash = KF_FNV_BASIS;
    d->lines = 0;
}

/* Each call continues the hash from its previous value, so the order of the adds matters. The line
   count is left unchanged here. */
void kf_digest_add(kf_digest* d, const char* bytes, long size) {
    d->hash = kf_fnv(d->hash, bytes, (size_t)size);
}

/* Writing "\n" after every line keeps lines apart: "ab" then "c" hashes differently from "a" then
   "bc". FloorConnection's Digest::line builds the same form from UTF-8, so the two digests can be
   compared. */
void kf_digest_line(kf_digest* d, const char* line) {
    kf_digest_add(d, line, (long)strlen(line));
    kf_digest_add(d, "\n", 1);
    ++d->lines;
}
