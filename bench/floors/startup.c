/* The start-up's floor: the rows the first painted window shows, with the least statements.
 * The window shows the study types in the selector, the patient groups in the patient panel
 * and the first screen of the register's names in the tree. On the server the three
 * statements go in one message, so the connection and one round trip are all; the file reads
 * them in turn. The names come through the index the tree's order follows: on the server the
 * sort key ucase(FIO); on the file the name itself, whose byte order is the tree's order for
 * names written as names are (a capital, then small letters), which the bench checks.
 * Namesakes come in the order they were registered. */
#include "common.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char* studies_sql = "SELECT IssledovanieID, Issledovanie FROM IssledovanieType "
                                 "ORDER BY Issledovanie";
static const char* groups_sql = "SELECT PatsientGroupID, PatsientGroupName FROM PatsientGroup "
                                "WHERE OrganizatsiaID=1";
static const char* names_pg = "SELECT PatsientID, FIO, Pol, Karta, PatsientGroupID FROM Patsient "
                              "WHERE OrganizatsiaID=1 ORDER BY ucase(FIO), PatsientID LIMIT %d";
static const char* names_lite = "SELECT PatsientID, FIO, Pol, Karta, PatsientGroupID FROM "
                                "Patsient WHERE OrganizatsiaID=1 ORDER BY FIO, PatsientID LIMIT %d";

const char* floor_first_names(int server) {
    return server ? names_pg : names_lite;
}

/* FNV-1a of one line, for the sum that does not depend on the order of equal names. */
static uint64_t line_hash(const char* line) {
    kf_digest d;
    kf_digest_init(&d);
    kf_digest_add(&d, line, (long)strlen(line));
    return d.hash;
}

typedef struct reading {
    floor_first_window* out;
    floor_shown_fn shown;
    void* context;
} reading;

/* One row of statement `kind` ('s', 'g' or 'p'), its columns as text. */
static void take(reading* r, char kind, int columns, const char* const* v, const int* n) {
    floor_first_window* out = r->out;
    if (r->shown)
        r->shown(r->context, kind, v[1], n[1]);
    char line[1024];
    size_t at = 0;
    for (int i = 0; i < columns; ++i) {
        const int w = n[i] < 200 ? n[i] : 200;
        at += (size_t)snprintf(line + at, sizeof line - at, "%s%.*s", i ? "|" : "", w, v[i]);
    }
    char ordered[1024];
    if (kind == 's') { /* the lists show names */
        ++out->studies;
        snprintf(ordered, sizeof ordered, "s|%.*s", n[1] < 200 ? n[1] : 200, v[1]);
    } else if (kind == 'g') {
        ++out->groups;
        snprintf(ordered, sizeof ordered, "g|%.*s", n[1] < 200 ? n[1] : 200, v[1]);
    } else { /* namesakes come in either order */
        ++out->names;
        snprintf(ordered, sizeof ordered, "p|%.*s", n[1] < 200 ? n[1] : 200, v[1]);
        out->rows_sum += line_hash(line);
    }
    kf_digest_line(&out->ordered, ordered);
}

static int read_lite(kf_db* db, const char* sql, char kind, reading* to) {
    kf_rows r;
    if (kf_rows_open(&r, db, sql, 0, NULL))
        return -1;
    while (kf_rows_next(&r)) {
        const int columns = kf_rows_columns(&r) < 5 ? kf_rows_columns(&r) : 5;
        const char* v[5];
        int n[5];
        for (int i = 0; i < columns; ++i) {
            const char* t = kf_rows_text(&r, i);
            v[i] = t ? t : "";
            n[i] = kf_rows_length(&r, i);
        }
        take(to, kind, columns, v, n);
    }
    const int failed = kf_rows_failed(&r);
    kf_rows_close(&r);
    return failed ? -1 : 0;
}

int floor_startup(kf_db* db, int screen, floor_first_window* out, floor_shown_fn shown,
                  void* context) {
    memset(out, 0, sizeof *out);
    kf_digest_init(&out->ordered);
    reading to = {out, shown, context};
    char names[512];
    snprintf(names, sizeof names, floor_first_names(db->pg != NULL), screen);
    if (db->lite)
        return read_lite(db, studies_sql, 's', &to) || read_lite(db, groups_sql, 'g', &to) ||
                       read_lite(db, names, 'p', &to)
                   ? -1
                   : 0;
    char sql[1024];
    snprintf(sql, sizeof sql, "%s; %s; %s", studies_sql, groups_sql, names);
    if (!PQsendQuery(db->pg, sql)) {
        kf_fail(db, NULL);
        return -1;
    }
    static const char kinds[] = "sgp";
    int failed = 0, statement = 0;
    PGresult* res;
    while ((res = PQgetResult(db->pg))) {
        if (PQresultStatus(res) != PGRES_TUPLES_OK) {
            if (!failed)
                kf_fail(db, PQresultErrorMessage(res));
            failed = 1;
        } else if (statement < 3) {
            const int columns = PQnfields(res) < 5 ? PQnfields(res) : 5;
            for (int row = 0; row < PQntuples(res); ++row) {
                const char* v[5];
                int n[5];
                for (int i = 0; i < columns; ++i) {
                    v[i] = PQgetvalue(res, row, i);
                    n[i] = PQgetlength(res, row, i);
                }
                take(&to, kinds[statement], columns, v, n);
            }
        }
        ++statement;
        PQclear(res);
    }
    return failed ? -1 : 0;
}
