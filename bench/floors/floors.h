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

/* The rows of one statement, handed over as the engine gives them: on the server a row at a
 * time (single-row mode), so that a statement of a million rows costs the memory of one. */
typedef struct kf_rows {
    kf_db* db;
    sqlite3_stmt* st;
    PGresult* res; /* the current row's */
    int done;
} kf_rows;

/* `sql` with its parameters $1, $2, ... bound to the `count` whole numbers of `params`. */
int kf_rows_open(kf_rows* r, kf_db* db, const char* sql, int count, const int* params);
int kf_rows_next(kf_rows* r); /* 1 for a row, 0 at the end or on failure (kf_rows_failed) */
int kf_rows_failed(const kf_rows* r);
int kf_rows_columns(const kf_rows* r);
const char* kf_rows_name(const kf_rows* r, int c);
const char* kf_rows_text(kf_rows* r, int c); /* NULL for a NULL */
int kf_rows_length(kf_rows* r, int c);       /* of the text, in bytes; 0 for a NULL */
long long kf_rows_int(kf_rows* r, int c);    /* 0 for a NULL */
void kf_rows_close(kf_rows* r);
/* A statement that gives no rows; -1 with the reason in kf_error(). */
int kf_exec(kf_db* db, const char* sql);

/* ---- verification and awaited results (verify.c, pending.c) ---- */

/* A digest of a result, to check that a floor gives what the program gives. */
typedef struct kf_digest {
    uint64_t hash; /* FNV-1a over the canonical lines */
    long lines;
} kf_digest;
void kf_digest_init(kf_digest* d);
void kf_digest_add(kf_digest* d, const char* bytes, long size);
void kf_digest_line(kf_digest* d, const char* line); /* adds `line` and "\n" */

/* verify.c: the verification of an organisation's conclusions (every study type, or `study`
 * when `filter_study` is non-zero), this year's missing numbers of `study`, and the order
 * violations, judged by a dictionary of `count` entries (UTF-8 words, weights).
 * Lines: "A|protocol|conclusion|findings|name|number|year|text" per finding,
 * "O|year|number|name|before|after" per order violation, "M|number" per missing number. */
typedef struct kf_word {
    const char* word;
    int weight;
} kf_word;
typedef struct kf_dictionary kf_dictionary;
kf_dictionary* kf_dictionary_new(const kf_word* words, int count);
void kf_dictionary_free(kf_dictionary* d);
typedef struct kf_verify_result {
    long conclusions, anomalies, order, missing;
    kf_digest digest;
} kf_verify_result;
int kf_verify(kf_db* db, const kf_dictionary* words, int organisation, int study, int filter_study,
              int year, kf_verify_result* out);

/* pending.c: the awaited laboratory results of `study` (0: every study type), oldest first.
 * Lines: "protocol|patient|name|study|number|year|date|kind|physician; physician". */
int kf_pending(kf_db* db, int study, kf_digest* out);

/* startup.c: what the first painted window shows: the study types' names in their order
 * ("s|name"), the patient groups' ("g|name") and the first `screen` names of the register
 * in the tree's order ("p|name") in `ordered`; each name's row "id|name|sex|card|group"
 * hashed alone and summed in `rows_sum`, as namesakes may come in either order. */
typedef struct floor_startup {
    int studies, groups, names;
    kf_digest ordered;
    uint64_t rows_sum;
} floor_first_window;
/* The statement of the first names, with "%d" for their count: on the server, or the file. */
const char* floor_first_names(int server);
/* `shown`, unless NULL, gets each row's name as the window shows it, kind 's', 'g' or 'p'. */
typedef void (*floor_shown_fn)(void* context, char kind, const char* name, int size);
int floor_startup(kf_db* db, int screen, floor_first_window* out, floor_shown_fn shown,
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

/* ---- the exchange file (exchange.c) ---- */

/* What an exchange floor did: records written or read, and per table the rows inserted and
 * the records that matched a stored row. */
typedef struct kf_exchange {
    long long records;
    long long inserted, matched;
    long long bytes; /* of the file written */
} kf_exchange;

/* The exchange file of the whole register of organisation 1 (every patient, his protocols and
 * every row they name) at `path`: the records go to the file as the statements give them. */
int kf_export(kf_db* db, const char* path, kf_exchange* out);
/* Imports the file at `path` as the program does without updating: each record matched by
 * its table's key against the stored rows, the rest inserted under new identifiers in one
 * transaction; on the server the new identifiers leave the program's margin free. */
int kf_import(kf_db* db, const char* path, kf_exchange* out);

#ifdef __cplusplus
}
#endif

#endif
