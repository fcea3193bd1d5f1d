/* The floors: the least work that gives the user an operation's result, written in plain C on
 * the sqlite3 API and on libpq, without the program's code, so that the benches can time them
 * in the same run as the program. */
#ifndef KALVERO_FLOORS_H
#define KALVERO_FLOORS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sqlite3 sqlite3;
typedef struct pg_conn PGconn;

/* One connection: the database file or the server; exactly one of the two is set. */
typedef struct floor_db {
    sqlite3* lite;
    PGconn* pg;
} floor_db;

/* `file` a database file, or NULL and `conninfo` a libpq connection string. 0 on success;
 * on failure the message is in floor_error(). */
int floor_open(floor_db* db, const char* file, const char* conninfo);
void floor_close(floor_db* db);
const char* floor_error(void);

/* A digest of a result, to check that a floor gives what the program gives. */
typedef struct floor_digest {
    uint64_t hash; /* FNV-1a over the canonical lines */
    long lines;
} floor_digest;
void floor_digest_init(floor_digest* d);
void floor_digest_add(floor_digest* d, const char* bytes, long size);
void floor_digest_line(floor_digest* d, const char* line); /* adds `line` and "\n" */

/* verify.c: the verification of an organisation's conclusions (every study type, or `study`
 * when `filter_study` is non-zero), this year's missing numbers of `study`, and the order
 * violations, judged by a dictionary of `count` entries (UTF-8 words, weights).
 * Lines: "A|protocol|conclusion|findings|name|number|year|text" per finding,
 * "O|year|number|name|before|after" per order violation, "M|number" per missing number. */
typedef struct floor_word {
    const char* word;
    int weight;
} floor_word;
typedef struct floor_dictionary floor_dictionary;
floor_dictionary* floor_dictionary_new(const floor_word* words, int count);
void floor_dictionary_free(floor_dictionary* d);
typedef struct floor_verify_result {
    long conclusions, anomalies, order, missing;
    floor_digest digest;
} floor_verify_result;
int floor_verify(floor_db* db, const floor_dictionary* words, int organisation, int study,
                 int filter_study, int year, floor_verify_result* out);

/* pending.c: the awaited laboratory results of `study` (0: every study type), oldest first.
 * Lines: "protocol|patient|name|study|number|year|date|kind|physician; physician". */
int floor_pending(floor_db* db, int study, floor_digest* out);

#ifdef __cplusplus
}
#endif

#endif
