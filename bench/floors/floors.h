/* The floors of the benchmarks: plain C on the sqlite3 API and on libpq, sharing nothing with
 * the program. One file per area; each function does the least work that gives the user the
 * operation's result, on whichever engine the connection holds, and returns 0, or -1 with the
 * reason in kf_error(). */
#ifndef KALVERO_FLOORS_H
#define KALVERO_FLOORS_H

#include <libpq-fe.h>
#include <sqlite3.h>

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One connection: the embedded file or the server, the other pointer NULL. */
typedef struct kf_db {
    sqlite3* lite;
    PGconn* pg;
    char error[512];
} kf_db;

int kf_open_sqlite(kf_db* db, const char* path);
/* conninfo as libpq takes it: "host=… port=… dbname=… user=… password=…". */
int kf_open_pg(kf_db* db, const char* conninfo);
void kf_close(kf_db* db);
const char* kf_error(const kf_db* db);

/* The verification and awaited-results floors' names for the same connection: `file` a
 * database file, or NULL and `conninfo` a libpq connection string; the message of a failure
 * in floor_error(). */
typedef kf_db floor_db;
int floor_open(floor_db* db, const char* file, const char* conninfo);
void floor_close(floor_db* db);
const char* floor_error(void);

/* ---- verification and awaited results (verify.c, pending.c) ---- */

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

/* startup.c: what the first painted window shows: the study types' names in their order
 * ("s|name"), the patient groups' ("g|name") and the first `screen` names of the register
 * in the tree's order ("p|name") in `ordered`; each name's row "id|name|sex|card|group"
 * hashed alone and summed in `rows_sum`, as namesakes may come in either order. */
typedef struct floor_startup {
    int studies, groups, names;
    floor_digest ordered;
    uint64_t rows_sum;
} floor_first_window;
/* The statement of the first names, with "%d" for their count: on the server, or the file. */
const char* floor_first_names(int server);
/* `shown`, unless NULL, gets each row's name as the window shows it, kind 's', 'g' or 'p'. */
typedef void (*floor_shown_fn)(void* context, char kind, const char* name, int size);
int floor_startup(floor_db* db, int screen, floor_first_window* out, floor_shown_fn shown,
                  void* context);

/* ---- reports (reports.c) ---- */

/* What a report gave: its numbers summed up so that two reports with the same cells agree
 * whatever order they were counted in, and the size of the document written. */
typedef struct kf_report {
    int64_t cells; /* cells with a count, totals included */
    int64_t sum;   /* of every count */
    uint64_t hash; /* of every cell: kf_cell() summed */
    size_t bytes;  /* of the Windows-1251 document */
} kf_report;

/* One cell's share of kf_report.hash: its row and column (UTF-8) and its count. */
uint64_t kf_cell(const char* row, const char* column, int64_t value);
void kf_count(kf_report* r, const char* row, const char* column, int64_t value);

/* A period is two days, 'YYYY-MM-DD', both included. The document is made in memory, as the
 * program's is before it is shown. */
int kf_workload_report(kf_db* db, const char* start, const char* end, kf_report* out);
int kf_nosology_report(kf_db* db, const char* start, const char* end, int main_only,
                       kf_report* out);
/* `words`: the diagnostic findings, one per line, as the program's list file holds them. */
int kf_yield_report(kf_db* db, const char* start, const char* end, const char* words,
                    kf_report* out);

#ifdef __cplusplus
}
#endif

#endif
