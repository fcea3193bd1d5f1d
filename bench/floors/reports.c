/* The reports' floors: each report's cells counted in one grouped pass over the period, its
 * columns read by index probes, its document written once in Windows-1251. */
#include "common.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* FNV-1a of row, a separator and column, times an odd multiple of the count: a sum of these is
 * the same in any order of the cells, differs when a count moves to another cell, and a cell
 * of nought still says its row and column are there. */
uint64_t kf_cell(const char* row, const char* column, int64_t value) {
    /* The start value is the standard 64-bit FNV offset basis. A \x1f byte after each part keeps
       row "ab" with column "c" apart from row "a" with column "bc". */
    uint64_t h = 1469598103934665603ULL;
    const char* parts[2] = {row ? row : "", column ? column : ""};
    for (int p = 0; p < 2; ++p) {
        h = kf_fnv(h, parts[p], strlen(parts[p]));
        h = kf_fnv(h, "\x1f", 1);
    }
    /* 2*value+1 is always odd, so the multiplication cannot wipe out h. A count of 0 leaves h as
       it is, and a count of 3 gives h*7. Sums wrap modulo 2^64 and do not depend on order. */
    return h * (2 * (uint64_t)value + 1);
}

/* Every call adds to `cells`, including calls with a count of 0, so two reports that list
   different cells also differ in `cells`. */
void kf_count(kf_report* r, const char* row, const char* column, int64_t value) {
    r->cells++;
    r->sum += value;
    r->hash += kf_cell(row, column, value);
}

/* ---- small containers ---- */

typedef struct buf {
    char* data;
    size_t size, cap;
} buf;

/* The growth always leaves room for a terminating NUL. The new capacity is twice the need: a
   0-byte buffer given 10 bytes grows to 22. A NULL `data` is handled because realloc then
   allocates. */
static void buf_grow(buf* b, size_t more) {
    if (b->size + more + 1 <= b->cap)
        return;
    b->cap = (b->size + more + 1) * 2;
    b->data = realloc(b->data, b->cap);
}

static void put(buf* b, const char* s) {
    const size_t n = strlen(s);
    buf_grow(b, n);
    memcpy(b->data + b->size, s, n);
    b->size += n;
    b->data[b->size] = 0;
}

/* Each formatted piece is cut to 255 bytes, and the callers only format numbers and short clauses
   into it. */
static void putf(buf* b, const char* format, ...) {
    char line[256];
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    put(b, line);
}

/* UTF-8 text as Windows-1251, escaped for HTML; what has no place in the code page is '?'. */
static void put_text(buf* b, const char* s) {
    /* A NULL text writes nothing. */
    if (!s)
        return;
    const size_t n = strlen(s);
    /* No input byte can produce more than six output bytes (one '"' becomes "&quot;"). A single
       growth sized for that worst case lets the loop write straight into `data` without checking
       space again. */
    buf_grow(b, n * 6);
    for (const unsigned char *c = (const unsigned char*)s, *end = c + n; c < end;) {
        const unsigned cp = kf_utf8_next(&c, end);
        if (cp == '<' || cp == '>' || cp == '&' || cp == '"') {
            const char* e = cp == '<'   ? "&lt;"
                            : cp == '>' ? "&gt;"
                            : cp == '&' ? "&amp;"
                                        : "&quot;";
            memcpy(b->data + b->size, e, strlen(e));
            b->size += strlen(e);
            continue;
        }
        /* ASCII is copied unchanged. Any other code point goes through kf_cp1251_byte, and a
           negative answer becomes '?'. */
        const int byte = cp < 0x80 ? (int)cp : kf_cp1251_byte(cp);
        b->data[b->size++] = byte < 0 ? '?' : (char)byte;
    }
    b->data[b->size] = 0;
}

/* NULL is returned unchanged and never allocated, so callers keep the NULL-ness of a column. */
static char* copy(const char* s) {
    if (!s)
        return NULL;
    const size_t n = strlen(s) + 1;
    return memcpy(malloc(n), s, n);
}

/* Russian order: letters in either case together, Ё after Е, then the texts' own order. */
static unsigned russian_weight(unsigned cp) {
    /* Latin a..z and Cyrillic U+0430..U+044F are moved down 0x20 to their capitals, and U+0451 is
       moved to U+0401. Weights are doubled so that U+0401 can sit just after U+0415. For example,
       U+0415 weighs 0x82A, U+0401 weighs 0x82B, and U+0416 weighs 0x82C. */
    if (cp >= 'a' && cp <= 'z')
        cp -= 0x20;
    else if (cp >= 0x430 && cp <= 0x44F)
        cp -= 0x20;
    else if (cp == 0x451)
        cp = 0x401;
    if (cp == 0x401)
        return 2 * 0x415 + 1;
    return 2 * cp;
}

static int compare_russian(const char* a, const char* b) {
    const unsigned char* x = (const unsigned char*)(a ? a : "");
    const unsigned char* y = (const unsigned char*)(b ? b : "");
    const unsigned char *x_end = x + strlen((const char*)x), *y_end = y + strlen((const char*)y);
    /* Characters are compared by weight, so letters that differ only in case compare equal here. */
    while (*x && *y) {
        const unsigned wx = russian_weight(kf_utf8_next(&x, x_end)),
                       wy = russian_weight(kf_utf8_next(&y, y_end));
        if (wx != wy)
            return wx < wy ? -1 : 1;
    }
    /* When one text is a prefix of the other by weight, the shorter text sorts first. */
    if (*x || *y)
        return *x ? 1 : -1;
    /* Texts whose weights are all equal are ordered by their bytes, so "A" and "a" still get a
       fixed order and the sort is deterministic. */
    return strcmp(a ? a : "", b ? b : "");
}

static int compare_texts(const void* a, const void* b) {
    return compare_russian(*(char* const*)a, *(char* const*)b);
}

/* Single quotes are doubled, which turns `s` into an SQL string literal. `s` must not be NULL. */
static void quote(buf* b, const char* s) {
    put(b, "'");
    for (; *s; ++s) {
        char c[2] = {*s, 0};
        put(b, *s == '\'' ? "''" : c);
    }
    put(b, "'");
}

static void page_start(buf* doc, const char* title1, const char* title2, const char* period) {
    put(doc, "<HTML><HEAD><META http-equiv=\"Content-Type\" content=\"text/html; "
             "charset=windows-1251\"></HEAD><BODY><P align=\"center\"><B>");
    put_text(doc, title1);
    put(doc, "</B></P><P align=\"center\"><B>");
    put_text(doc, title2);
    put(doc, "</B></P><P align=\"center\"><B>");
    put_text(doc, period);
    put(doc, "</B></P>");
}

/* The footer's fixed caption is followed by the department head's name from department 1. When the
   query gives no row, the underline stays empty. -1 comes back only when the statement cannot be
   opened. */
static int page_end(kf_db* db, buf* doc) {
    kf_rows r;
    if (kf_rows_open(&r, db,
                     "SELECT OtdelenieHead FROM Otdelenie WHERE OtdelenieID=1 AND OrganizatsiaID=1",
                     0, NULL))
        return -1;
    put(doc, "<P align=\"right\">\xD0\x97\xD0\xB0\xD0\xB2.\xD0\xBE\xD1\x82\xD0\xB4. <U>");
    if (kf_rows_next(&r))
        put_text(doc, kf_rows_text(&r, 0));
    kf_rows_close(&r);
    put(doc, "</U></P></BODY></HTML>");
    return 0;
}

/* `name` is set to the empty string first, so the result is never NULL and is empty on any
   failure. */
static const char* department_name(kf_db* db, char* name, size_t size) {
    kf_rows r;
    name[0] = 0;
    if (kf_rows_open(&r, db,
                     "SELECT OtdelenieName FROM Otdelenie WHERE OtdelenieID=1 AND OrganizatsiaID=1",
                     0, NULL))
        return name;
    if (kf_rows_next(&r) && kf_rows_text(&r, 0))
        snprintf(name, size, "%s", kf_rows_text(&r, 0));
    kf_rows_close(&r);
    return name;
}

static void cell_number(buf* doc, long long v) {
    putf(doc, "<TD>%lld</TD>", v);
}

static void cell_text(buf* doc, const char* s) {
    put(doc, "<TD>");
    put_text(doc, s);
    put(doc, "</TD>");
}

/* ---- the study types ---- */

typedef struct study {
    int id, group, visible;
    char* name;
} study;

/* `where` is pasted into the statement as it is, and the rows come in ReportOrder. When the
   statement cannot be opened, *out and *n are left untouched, so callers set them before the call.
   `visible` is true only when Visible equals 1. */
static int read_studies(kf_db* db, const char* where, study** out, int* n) {
    kf_rows r;
    buf sql = {0};
    put(&sql, "SELECT IssledovanieID, Issledovanie, IssledovanieGroupID, Visible FROM "
              "IssledovanieType ");
    put(&sql, where);
    put(&sql, " ORDER BY ReportOrder");
    const int failed = kf_rows_open(&r, db, sql.data, 0, NULL);
    free(sql.data);
    if (failed)
        return -1;
    *n = 0;
    *out = NULL;
    while (kf_rows_next(&r)) {
        *out = realloc(*out, (size_t)(*n + 1) * sizeof **out);
        study* s = &(*out)[(*n)++];
        s->id = (int)kf_rows_int(&r, 0);
        s->name = copy(kf_rows_text(&r, 1));
        s->group = (int)kf_rows_int(&r, 2);
        s->visible = kf_rows_int(&r, 3) == 1;
    }
    kf_rows_close(&r);
    return 0;
}

static void free_studies(study* s, int n) {
    for (int i = 0; i < n; ++i)
        free(s[i].name);
    free(s);
}

/* ---- the workload ---- */

enum { PROCEDURES = 7, MAX_WARDS = 256, MAX_GROUPS = 64, MAX_STUDIES = 64 };
/* Index c names the same procedure in procedure_columns and procedure_captions, and in the result
   columns 4 + c of the workload's grouped statement. */
static const char* const procedure_columns[PROCEDURES] = {
    "Tsitologia", "Gistologia", "Lecheb", "Sanats", "Intybastia", "PHMetr", "Smiv"};
static const char* const procedure_captions[PROCEDURES] = {
    "\xD0\x91\xD0\x98\xD0\x9E\xD0\x9F\xD0\xA1\xD0\x98\xD0\xAF \xD0\xA6\xD0\x98\xD0\xA2",
    "\xD0\x91\xD0\x98\xD0\x9E\xD0\x9F\xD0\xA1\xD0\x98\xD0\xAF \xD0\x93\xD0\x98\xD0\xA1\xD0\xA2",
    "\xD0\xA4\xD0\x91\xD0\xA1 \xD0\x9B\xD0\x94",
    "\xD0\xA4\xD0\x91\xD0\xA1 \xD0\xA1",
    "\xD0\x98\xD0\x9D\xD0\xA2",
    "\xD0\xA0\xD0\x9D",
    "\xD0\xA1\xD0\x9C\xD0\xAB\xD0\x92"};

/* The distinct wards of every protocol, each the least after the one before (a probe of the
 * ward index each), and NULL when a protocol has none. */
static int read_wards(kf_db* db, char** wards, int* is_null, int* n) {
    /* The recursive statement walks the wards in order: each step asks for the least ward greater
       than the one before, and stops when that is NULL. One NULL row is added when any protocol
       has no ward. A NULL is stored as "" with is_null set, so an empty ward and a missing ward
       stay apart. */
    kf_rows r;
    if (kf_rows_open(&r, db,
                     "WITH RECURSIVE W (X) AS (SELECT min(Otdelenie) FROM Protocol UNION ALL "
                     "SELECT (SELECT min(Otdelenie) FROM Protocol WHERE Otdelenie > W.X) FROM W "
                     "WHERE W.X IS NOT NULL) SELECT X FROM W WHERE X IS NOT NULL UNION ALL "
                     "SELECT NULL WHERE EXISTS (SELECT 1 FROM Protocol WHERE Otdelenie IS NULL)",
                     0, NULL))
        return -1;
    *n = 0;
    /* Wards beyond MAX_WARDS are not read; kf_rows_close releases what remains of the statement. */
    while (kf_rows_next(&r) && *n < MAX_WARDS) {
        const char* w = kf_rows_text(&r, 0);
        is_null[*n] = w == NULL;
        wards[(*n)++] = copy(w ? w : "");
    }
    kf_rows_close(&r);
    return 0;
}

int kf_workload_report(kf_db* db, const char* start, const char* end, kf_report* out) {
    memset(out, 0, sizeof *out);
    study* studies = NULL;
    int nstudies = 0;
    if (read_studies(db, "", &studies, &nstudies))
        return -1;
    int groups[MAX_GROUPS], ngroups = 0;
    char* group_names[MAX_GROUPS];
    kf_rows r;
    if (kf_rows_open(&r, db,
                     "SELECT PatsientGroupID, PatsientGroupName FROM PatsientGroup WHERE "
                     "OrganizatsiaID=1",
                     0, NULL)) {
        free_studies(studies, nstudies);
        return -1;
    }
    while (kf_rows_next(&r) && ngroups < MAX_GROUPS) {
        groups[ngroups] = (int)kf_rows_int(&r, 0);
        group_names[ngroups++] = copy(kf_rows_text(&r, 1));
    }
    kf_rows_close(&r);
    char* wards[MAX_WARDS];
    int ward_null[MAX_WARDS], nwards = 0;
    if (read_wards(db, wards, ward_null, &nwards))
        return -1;

    /* cells[study or procedure][ward][group + 1]; group 0 of the columns is "any group" */
    const int gw = nwards * (ngroups + 1);
    long long* study_cells = calloc((size_t)(MAX_STUDIES * gw), sizeof(long long));
    long long* multi_cells = calloc((size_t)(MAX_STUDIES * gw), sizeof(long long));
    long long* proc_cells = calloc((size_t)(PROCEDURES * gw), sizeof(long long));
    long long study_totals[MAX_STUDIES] = {0}, multi_totals[MAX_STUDIES] = {0};
    long long proc_totals[PROCEDURES] = {0};
    char* seen = calloc((size_t)gw, 1); /* a group's protocol from the ward in the period */

    buf sql = {0};
    /* Result columns: 0 study, 1 ward, 2 patient group, 3 protocols, 4..10 the procedures marked
       with the fixed marker, 11 (4 + PROCEDURES) protocols with more than one physician. The LEFT
       JOIN keeps protocols whose patient is missing; their group comes back NULL. */
    put(&sql, "SELECT Protocol.IssledovanieID, Protocol.Otdelenie, Patsient.PatsientGroupID, "
              "count(*)");
    for (int c = 0; c < PROCEDURES; ++c)
        putf(&sql, ", sum(CASE WHEN Protocol.%s='\xD0\x94\xD0\x90' THEN 1 ELSE 0 END)",
             procedure_columns[c]);
    put(&sql, ", sum(CASE WHEN (SELECT count(*) FROM Vrach WHERE Vrach.ProtocolID="
              "Protocol.ProtocolID AND Vrach.IssledovanieID=Protocol.IssledovanieID AND "
              "Vrach.OrganizatsiaID=1)>1 THEN 1 ELSE 0 END) FROM Protocol LEFT JOIN Patsient ON "
              "Patsient.PatsientID=Protocol.PatsientID AND Patsient.OrganizatsiaID=1 WHERE "
              "+Protocol.OrganizatsiaID=1 AND Protocol.ProtocolDate >= ");
    quote(&sql, start);
    put(&sql, " AND Protocol.ProtocolDate <= ");
    quote(&sql, end);
    put(&sql, " GROUP BY Protocol.IssledovanieID, Protocol.Otdelenie, Patsient.PatsientGroupID");
    int failed = kf_rows_open(&r, db, sql.data, 0, NULL);
    free(sql.data);
    sql = (buf){0};
    if (!failed) {
        while (kf_rows_next(&r)) {
            int s = 0;
            const int id = (int)kf_rows_int(&r, 0);
            /* `s` is the study's index in `studies`, or nstudies when the id is unknown. */
            while (s < nstudies && studies[s].id != id)
                ++s;
            const long long protocols = kf_rows_int(&r, 3), many = kf_rows_int(&r, 4 + PROCEDURES);
            if (s < MAX_STUDIES) {
                study_totals[s] += protocols;
                multi_totals[s] += many;
            }
            /* The procedure totals take every row, whatever its ward or group. */
            for (int c = 0; c < PROCEDURES; ++c)
                proc_totals[c] += kf_rows_int(&r, 4 + c);
            const char* ward = kf_rows_text(&r, 1);
            int w = 0;
            /* A NULL ward only matches the NULL entry, and a ward with text only matches equal
               text. `w` ends at nwards when the ward was not read. */
            while (w < nwards &&
                   (ward_null[w] != (ward == NULL) || (ward && strcmp(wards[w], ward) != 0)))
                ++w;
            /* A NULL group, from a missing patient or an unset group, leaves has_group false and
               makes `group` 0. */
            const int has_group = kf_rows_text(&r, 2) != NULL;
            const int group = has_group ? (int)kf_rows_int(&r, 2) : 0;
            int g = 0;
            while (g < ngroups && groups[g] != group)
                ++g;
            /* A row whose ward is not in the list still counts in the totals above, but in no cell
               and no column. */
            if (w == nwards)
                continue;
            /* The pair is marked as shown even for the NULL ward, so its column appears, and is
               then filled with zeros. */
            if (has_group && g < ngroups)
                seen[w * (ngroups + 1) + g + 1] = 1;
            if (ward == NULL || s >= MAX_STUDIES)
                continue;
            /* every protocol counts in the cell without a group condition, and in its group's */
            const int cols[2] = {0, has_group && group != 0 && g < ngroups ? g + 1 : -1};
            for (int k = 0; k < 2; ++k) {
                if (cols[k] < 0)
                    continue;
                study_cells[s * gw + w * (ngroups + 1) + cols[k]] += protocols;
                for (int c = 0; c < PROCEDURES; ++c)
                    proc_cells[c * gw + w * (ngroups + 1) + cols[k]] += kf_rows_int(&r, 4 + c);
            }
            /* Protocols with several physicians go only to the group's own column, never to column
               0, and this also holds for group 0. */
            if (has_group && g < ngroups)
                multi_cells[s * gw + w * (ngroups + 1) + g + 1] += many;
        }
        kf_rows_close(&r);
    }

    /* The columns: a group's wards over all the years. What the period did not show is
     * looked for by one probe per pair, all in one statement. */
    if (!failed) {
        /* The "SELECT -1" arm keeps the statement valid and is skipped when the rows are read.
           Each further arm returns the `seen` index of one unshown ward and group pair when any
           protocol of that pair exists in any period. */
        int pairs = 0;
        put(&sql, "SELECT -1");
        for (int w = 0; w < nwards; ++w)
            for (int g = 0; g < ngroups; ++g)
                if (!seen[w * (ngroups + 1) + g + 1]) {
                    putf(&sql,
                         " UNION ALL SELECT %d WHERE EXISTS (SELECT 1 FROM Protocol, "
                         "Patsient WHERE ",
                         w * (ngroups + 1) + g + 1);
                    if (ward_null[w])
                        put(&sql, "Protocol.Otdelenie IS NULL");
                    else {
                        put(&sql, "Protocol.Otdelenie=");
                        quote(&sql, wards[w]);
                    }
                    putf(&sql,
                         " AND +Protocol.OrganizatsiaID=1 AND Patsient.PatsientID="
                         "Protocol.PatsientID AND Patsient.OrganizatsiaID=1 AND "
                         "Patsient.PatsientGroupID=%d)",
                         groups[g]);
                    ++pairs;
                }
        /* The statement only runs when at least one pair is unshown. Each returned index marks its
           pair as shown, which adds that column to the document. */
        if (pairs && !(failed = kf_rows_open(&r, db, sql.data, 0, NULL))) {
            while (kf_rows_next(&r)) {
                const long long k = kf_rows_int(&r, 0);
                if (k >= 0)
                    seen[k] = 1;
            }
            kf_rows_close(&r);
        }
        free(sql.data);
    }

    /* The document, and the checksum of its cells. */
    buf doc = {0};
    char column[512], row[512];
    int order[MAX_WARDS];
    for (int w = 0; w < nwards; ++w)
        order[w] = w;
    /* wards in Russian order: the names sorted once, the columns follow them */
    char** sorted = malloc(sizeof(char*) * (size_t)(nwards ? nwards : 1));
    memcpy(sorted, wards, sizeof(char*) * (size_t)nwards);
    qsort(sorted, (size_t)nwards, sizeof(char*), compare_texts);
    /* The sorted pointers are matched back to the original array by address, so two wards with
       equal names still map to different indices in `order`. */
    for (int i = 0; i < nwards; ++i)
        for (int w = 0; w < nwards; ++w)
            if (sorted[i] == wards[w])
                order[i] = w;
    free(sorted);
    if (!failed) {
        page_start(&doc, "", "\xD0\x9D\xD0\xB0\xD0\xB3\xD1\x80\xD1\x83\xD0\xB7\xD0\xBA\xD0\xB0",
                   start);
        put(&doc, "<TABLE border=\"1\"><TR><TD></TD><TD></TD>");
        /* A group's header spans as many columns as it has shown wards, and at least one. This
           matches the single zero cell written for a group that has none. */
        for (int g = 0; g < ngroups; ++g) {
            int span = 0;
            for (int w = 0; w < nwards; ++w)
                span += seen[w * (ngroups + 1) + g + 1];
            putf(&doc, "<TD colspan=%d>", span ? span : 1);
            put_text(&doc, group_names[g]);
            put(&doc, "</TD>");
        }
        put(&doc, "</TR><TR><TD></TD><TD></TD>");
        /* The ward header uses the same columns, in the same order, as the data rows below it. */
        for (int g = 0; g < ngroups; ++g) {
            int any = 0;
            for (int i = 0; i < nwards; ++i)
                if (seen[order[i] * (ngroups + 1) + g + 1])
                    cell_text(&doc, wards[order[i]]), any = 1;
            if (!any)
                cell_text(&doc, "");
        }
        put(&doc, "</TR>");
        /* Part 0 lists the visible studies, part 1 the procedures, and part 2 the
           several-physician counts of the studies in group 1. The row keys "s:", "p:" and "m:"
           keep equal names in different parts apart in the hash. */
        for (int part = 0; part < 3; ++part) {
            const int lines = part == 1 ? PROCEDURES : nstudies;
            for (int s = 0; s < lines && s < MAX_STUDIES; ++s) {
                if ((part == 0 && !studies[s].visible) || (part == 2 && studies[s].group != 1))
                    continue;
                const long long* cells = part == 0   ? study_cells + s * gw
                                         : part == 1 ? proc_cells + s * gw
                                                     : multi_cells + s * gw;
                const long long total = part == 0   ? study_totals[s]
                                        : part == 1 ? proc_totals[s]
                                                    : multi_totals[s];
                if (part == 1)
                    snprintf(row, sizeof row, "p:%d", s);
                else
                    snprintf(row, sizeof row, "%c:%s", part == 0 ? 's' : 'm', studies[s].name);
                put(&doc, "<TR>");
                cell_text(&doc, part == 1 ? procedure_captions[s] : studies[s].name);
                /* The total goes into the hash under an empty column name. */
                cell_number(&doc, total);
                kf_count(out, row, "", total);
                for (int g = 0; g < ngroups; ++g) {
                    int any = 0;
                    for (int i = 0; i < nwards; ++i) {
                        const int w = order[i];
                        if (!seen[w * (ngroups + 1) + g + 1])
                            continue;
                        any = 1;
                        /* the program's group 0 column counts every group */
                        const long long v = part != 2 && groups[g] == 0
                                                ? cells[w * (ngroups + 1)]
                                                : cells[w * (ngroups + 1) + g + 1];
                        /* The NULL ward's column is always shown as 0, although its pair can be
                           marked as shown. */
                        const long long shown = ward_null[w] ? 0 : v;
                        /* The hash column key is the group id and the ward name, for example
                           "3/<ward>". */
                        snprintf(column, sizeof column, "%d/%s", groups[g], wards[w]);
                        kf_count(out, row, column, shown);
                        cell_number(&doc, shown);
                    }
                    /* A group with no shown ward contributes one zero cell, keyed by its id
                       followed by a bare "/". */
                    if (!any) {
                        snprintf(column, sizeof column, "%d/", groups[g]);
                        kf_count(out, row, column, 0);
                        cell_number(&doc, 0);
                    }
                }
                put(&doc, "</TR>");
            }
        }
        put(&doc, "</TABLE>");
        failed = page_end(db, &doc);
    }
    /* The size is set even when a step failed, and it then measures whatever part of the document
       was written. */
    out->bytes = doc.size;
    free(doc.data);
    free(study_cells);
    free(multi_cells);
    free(proc_cells);
    free(seen);
    for (int w = 0; w < nwards; ++w)
        free(wards[w]);
    for (int g = 0; g < ngroups; ++g)
        free(group_names[g]);
    free_studies(studies, nstudies);
    return failed ? -1 : 0;
}

/* ---- the nosology ---- */

typedef struct conclusion_cell {
    int study, ward; /* ward: its column, -1 for none of the list */
    char* text;
    long long protocols;
} conclusion_cell;

static void period_condition(buf* sql, const char* start, const char* end) {
    put(sql, " +Protocol.OrganizatsiaID=1 AND Protocol.ProtocolDate >= ");
    quote(sql, start);
    put(sql, " AND Protocol.ProtocolDate <= ");
    quote(sql, end);
}

static int ward_column(char** wards, int n, const char* w) {
    if (!w)
        return -1;
    for (int i = 0; i < n; ++i)
        if (strcmp(wards[i], w) == 0)
            return i;
    return -1;
}

int kf_nosology_report(kf_db* db, const char* start, const char* end, int main_only,
                       kf_report* out) {
    memset(out, 0, sizeof *out);
    char* wards[MAX_WARDS];
    int nwards = 0;
    kf_rows r;
    /* The columns come from every ward listed in OtdelenieType, in Russian order, not from the
       wards the protocols use. */
    if (kf_rows_open(&r, db, "SELECT Otdelenie FROM OtdelenieType", 0, NULL))
        return -1;
    while (kf_rows_next(&r) && nwards < MAX_WARDS)
        wards[nwards++] = copy(kf_rows_text(&r, 0) ? kf_rows_text(&r, 0) : "");
    kf_rows_close(&r);
    qsort(wards, (size_t)nwards, sizeof(char*), compare_texts);
    study* studies = NULL;
    int nstudies = 0;
    /* Only studies of group 1 get a table. */
    int failed = read_studies(db, "WHERE IssledovanieGroupID=1", &studies, &nstudies);

    long long* totals = calloc((size_t)(MAX_STUDIES * (nwards + 1)), sizeof(long long));
    buf sql = {0};
    /* Protocols are counted per study and ward for the period. A NULL ward or a ward not in the
       list gets no column, because ward_column returns -1. */
    put(&sql, "SELECT IssledovanieID, Otdelenie, count(*) FROM Protocol WHERE");
    period_condition(&sql, start, end);
    put(&sql, " GROUP BY IssledovanieID, Otdelenie");
    if (!failed && !(failed = kf_rows_open(&r, db, sql.data, 0, NULL))) {
        while (kf_rows_next(&r)) {
            const int id = (int)kf_rows_int(&r, 0);
            const int w = ward_column(wards, nwards, kf_rows_text(&r, 1));
            for (int s = 0; s < nstudies && s < MAX_STUDIES; ++s)
                if (studies[s].id == id && w >= 0)
                    totals[s * (nwards + 1) + w] += kf_rows_int(&r, 2);
        }
        kf_rows_close(&r);
    }
    free(sql.data);
    sql = (buf){0};

    conclusion_cell* cells = NULL;
    size_t ncells = 0, cap = 0;
    /* This counts distinct protocols per study, conclusion text and ward; with main_only, only
       conclusions of order 1. The ORDER BY puts the rows of one study and text next to each other,
       which the line grouping below depends on. */
    put(&sql, "SELECT Zakluchenie.IssledovanieID, Zakluchenie.ZakluchenieText, "
              "Protocol.Otdelenie, count(DISTINCT Zakluchenie.ProtocolID) FROM Zakluchenie, "
              "Protocol WHERE +Zakluchenie.IssledovanieID=Protocol.IssledovanieID AND "
              "+Zakluchenie.OrganizatsiaID=1 AND Zakluchenie.ProtocolID=Protocol.ProtocolID AND");
    if (main_only)
        put(&sql, " Zakluchenie.ZakluchenieOrder=1 AND");
    period_condition(&sql, start, end);
    put(&sql, " GROUP BY Zakluchenie.IssledovanieID, Zakluchenie.ZakluchenieText, "
              "Protocol.Otdelenie ORDER BY Zakluchenie.IssledovanieID, "
              "Zakluchenie.ZakluchenieText, Protocol.Otdelenie");
    if (!failed && !(failed = kf_rows_open(&r, db, sql.data, 0, NULL))) {
        while (kf_rows_next(&r)) {
            /* Conclusions without text are left out. */
            if (!kf_rows_text(&r, 1))
                continue;
            if (ncells == cap)
                cells = realloc(cells, (cap = cap ? cap * 2 : 1024) * sizeof *cells);
            conclusion_cell* c = &cells[ncells++];
            c->study = (int)kf_rows_int(&r, 0);
            c->text = copy(kf_rows_text(&r, 1));
            /* -1 marks a ward outside the list and -2 a NULL ward. Both still count in the line's
               total, but in no column. */
            c->ward = kf_rows_text(&r, 2) ? ward_column(wards, nwards, kf_rows_text(&r, 2)) : -2;
            c->protocols = kf_rows_int(&r, 3);
        }
        kf_rows_close(&r);
    }
    free(sql.data);

    buf doc = {0};
    char row[1024];
    char name[512];
    long long* line = calloc((size_t)nwards + 1, sizeof(long long));
    if (!failed) {
        page_start(&doc, department_name(db, name, sizeof name),
                   "\xD0\x9D\xD0\xBE\xD0\xB7\xD0\xBE\xD0\xBB\xD0\xBE\xD0\xB3\xD0\xB8\xD1\x8F",
                   start);
        for (int s = 0; s < nstudies && s < MAX_STUDIES; ++s) {
            put(&doc, "<P align=\"center\">");
            put_text(&doc, studies[s].name);
            put(&doc, "</P><TABLE border=\"1\"><TR><TD></TD><TD></TD>");
            for (int w = 0; w < nwards; ++w)
                cell_text(&doc, wards[w]);
            put(&doc, "</TR><TR><TD></TD><TD></TD>");
            snprintf(row, sizeof row, "t:%s", studies[s].name);
            for (int w = 0; w < nwards; ++w) {
                kf_count(out, row, wards[w], totals[s * (nwards + 1) + w]);
                cell_number(&doc, totals[s * (nwards + 1) + w]);
            }
            put(&doc, "</TR>");
            /* For each study every cell is scanned. A run of consecutive cells with the same study
               and text forms one line, and `i` then jumps past the run. */
            for (size_t i = 0; i < ncells;) {
                if (cells[i].study != studies[s].id) {
                    ++i;
                    continue;
                }
                size_t j = i;
                long long total = 0;
                memset(line, 0, sizeof(long long) * ((size_t)nwards + 1));
                for (; j < ncells && cells[j].study == cells[i].study &&
                       strcmp(cells[j].text, cells[i].text) == 0;
                     ++j) {
                    total += cells[j].protocols;
                    if (cells[j].ward >= 0)
                        line[cells[j].ward] += cells[j].protocols;
                }
                /* The \x1e byte between the study name and the text keeps the key from being split
                   in two ways, and the "c:" prefix keeps it apart from the "t:" total rows. */
                snprintf(row, sizeof row, "c:%s\x1e%s", studies[s].name, cells[i].text);
                put(&doc, "<TR>");
                cell_text(&doc, cells[i].text);
                cell_number(&doc, total);
                kf_count(out, row, "", total);
                for (int w = 0; w < nwards; ++w) {
                    kf_count(out, row, wards[w], line[w]);
                    cell_number(&doc, line[w]);
                }
                put(&doc, "</TR>");
                i = j;
            }
            put(&doc, "</TABLE>");
        }
        failed = page_end(db, &doc);
    }
    out->bytes = doc.size;
    free(doc.data);
    free(line);
    for (size_t i = 0; i < ncells; ++i)
        free(cells[i].text);
    free(cells);
    free(totals);
    for (int w = 0; w < nwards; ++w)
        free(wards[w]);
    free_studies(studies, nstudies);
    return failed ? -1 : 0;
}

/* ---- the diagnostic yield ---- */

/* Lower case and Ё as Е, in place: every letter it changes keeps its length in UTF-8. */
static void fold(char* s) {
    unsigned char* c = (unsigned char*)s;
    while (*c) {
        if (*c >= 'A' && *c <= 'Z')
            *c += 0x20;
        else if (c[0] == 0xD0 && c[1] >= 0x90 && c[1] <= 0x9F)
            c[1] += 0x20; /* А..П */
        else if (c[0] == 0xD0 && c[1] >= 0xA0 && c[1] <= 0xAF)
            c[0] = 0xD1, c[1] -= 0x20; /* Р..Я */
        else if ((c[0] == 0xD0 && c[1] == 0x81) || (c[0] == 0xD1 && c[1] == 0x91))
            c[0] = 0xD0, c[1] = 0xB5; /* Ё, ё */
        /* A lead byte of 0xC0 or more steps over two bytes, unless the text ends after it. The
           later bytes of longer sequences match none of the tests above, so those sequences pass
           through unchanged. */
        c += *c >= 0xC0 && c[1] ? 2 : 1;
    }
}

/* The walk goes back over continuation bytes to the first byte of the previous character. ASCII
   digits and letters count as letters, and so do characters whose first byte is 0xD0, 0xD1 or
   0xC3. A stem therefore matches only at the start of a word: "carc" is found in "a carc" but not
   in "xcarc". */
static int letter_before(const unsigned char* text, const unsigned char* at) {
    if (at == text)
        return 0;
    const unsigned char* p = at - 1;
    while (p > text && (*p & 0xC0) == 0x80)
        --p;
    if (*p < 0x80)
        return (*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z');
    return *p == 0xD0 || *p == 0xD1 || *p == 0xC3; /* Cyrillic and Latin letters */
}

/* A stem that begins a word of the text. */
static int diagnostic(const char* text, char** words, int nwords, buf* folded) {
    /* The text is folded into the reused buffer the same way the stems were, so case and Ё make no
       difference. Every occurrence of every stem is tried until one stands at a word start. NULL
       or empty text is never diagnostic. */
    if (!text || !*text)
        return 0;
    folded->size = 0;
    put(folded, text);
    fold(folded->data);
    const unsigned char* t = (const unsigned char*)folded->data;
    for (int i = 0; i < nwords; ++i)
        for (const char* at = strstr((const char*)t, words[i]); at; at = strstr(at + 1, words[i]))
            if (!letter_before(t, (const unsigned char*)at))
                return 1;
    return 0;
}

/* The format reads only the leading 'YYYY-MM-DD', so a date followed by a time also parses.
   -100000000 marks a date that is missing or cannot be read. */
static long days_of(const char* date) {
    int y, m, d;
    if (!date || sscanf(date, "%4d-%2d-%2d", &y, &m, &d) != 3)
        return -100000000;
    return kf_days_from_civil(y, m, d);
}

/* Index 0 of each pair is kind 0, matched to the protocol's first marker column and to result type
   0; index 1 is kind 1. */
typedef struct yield_protocol {
    int id, line;
    char taken[2], received[2], diagnostic[2];
    int days[2]; /* -1: none */
} yield_protocol;

typedef struct yield_line {
    char* physician;
    int study;
    long long protocols, biopsies, received, diagnostic;
    int* days;
    size_t ndays, cap;
} yield_line;

/* The capacity starts at 64 and doubles whenever the list is full. */
static void add_day(yield_line* l, int d) {
    if (l->ndays == l->cap)
        l->days = realloc(l->days, (l->cap = l->cap ? l->cap * 2 : 64) * sizeof(int));
    l->days[l->ndays++] = d;
}

static int compare_ints(const void* a, const void* b) {
    const int x = *(const int*)a, y = *(const int*)b;
    return (x > y) - (x < y);
}

/* Twice the median: whole for a half. -1 when there is none. */
static long long median2(yield_line* l) {
    /* The days are sorted in place. Days 2, 5, 7, 10 give 5 + 7 = 12, shown as 6. Days 3, 4 give
       7, shown as "3,5". Days 2, 5, 7 give 2*5 = 10. */
    if (!l->ndays)
        return -1;
    qsort(l->days, l->ndays, sizeof(int), compare_ints);
    const size_t m = l->ndays / 2;
    return l->ndays % 2 ? 2LL * l->days[m] : (long long)l->days[m - 1] + l->days[m];
}

static const study* study_of(const study* s, int n, int id) {
    for (int i = 0; i < n; ++i)
        if (s[i].id == id)
            return &s[i];
    return NULL;
}

/* Unknown study ids sort after all known ones, in the order of their ids. */
static int study_order(const study* s, int n, int id) {
    for (int i = 0; i < n; ++i)
        if (s[i].id == id)
            return i;
    return n + id;
}

/* qsort's comparator takes no context, so the study list reaches compare_lines through these two
   statics. They must be set just before the sort. */
static const study* sort_studies;
static int sort_nstudies;
static int compare_lines(const void* a, const void* b) {
    const yield_line *x = a, *y = b;
    /* Lines without a physician sort after every named one. */
    if (!*x->physician != !*y->physician)
        return *x->physician ? -1 : 1;
    const int c = compare_russian(x->physician, y->physician);
    if (c)
        return c;
    return study_order(sort_studies, sort_nstudies, x->study) -
           study_order(sort_studies, sort_nstudies, y->study);
}

static void yield_cells(kf_report* out, buf* doc, yield_line* l, const char* row) {
    const long long m2 = median2(l);
    /* The median goes into the hash as twice its value, and as -1 when there is none. */
    const long long v[5] = {l->protocols, l->biopsies, l->received, l->diagnostic, m2};
    static const char* const names[5] = {"protocols", "biopsies", "received", "diagnostic",
                                         "median2"};
    for (int i = 0; i < 5; ++i)
        kf_count(out, row, names[i], v[i]);
    for (int i = 0; i < 4; ++i)
        cell_number(doc, v[i]);
    if (l->biopsies) {
        /* The share is a percentage rounded to tenths and written with a decimal comma. 2
           diagnostic of 3 biopsies gives 666.67 + 0.5, which is 667 tenths, shown as "66,7". 1 of
           2 gives 500 tenths, shown as "50". */
        const long tenths = (long)(1000.0 * (double)l->diagnostic / (double)l->biopsies + 0.5);
        putf(doc, tenths % 10 ? "<TD>%ld,%ld</TD>" : "<TD>%ld</TD>", tenths / 10, tenths % 10);
    } else
        put(doc, "<TD>-</TD>");
    if (m2 >= 0)
        putf(doc, m2 % 2 ? "<TD>%lld,5</TD>" : "<TD>%lld</TD>", m2 / 2);
    else
        put(doc, "<TD>-</TD>");
}

int kf_yield_report(kf_db* db, const char* start, const char* end, const char* word_list,
                    kf_report* out) {
    memset(out, 0, sizeof *out);
    /* the list: one stem a line, "#" and what follows it left out */
    char *list = copy(word_list ? word_list : ""), *words[1024];
    int nwords = 0;
    for (char* line = strtok(list, "\n"); line && nwords < 1024; line = strtok(NULL, "\n")) {
        char* hash = strchr(line, '#');
        if (hash)
            *hash = 0;
        while (*line == ' ' || *line == '\t' || *line == '\r')
            ++line;
        size_t n = strlen(line);
        while (n && (line[n - 1] == ' ' || line[n - 1] == '\t' || line[n - 1] == '\r'))
            line[--n] = 0;
        if (n) {
            /* Folding the stems the same way as the texts lets a plain strstr compare them. */
            fold(line);
            words[nwords++] = line;
        }
    }
    study* studies = NULL;
    int nstudies = 0;
    int failed = read_studies(db, "", &studies, &nstudies);

    buf sql = {0};
    /* The statement gives one row per protocol and result row, with the physician of the lowest
       VrachOrder. Column 10 is 1 only when a result row exists with a non-empty date and a text
       that is not blank after trimming. A protocol without result rows still gives one row, with
       NULL result columns. */
    put(&sql,
        "SELECT Protocol.ProtocolID, Protocol.IssledovanieID, Protocol.ProtocolDate, "
        "Protocol.Tsitologia, Protocol.Gistologia, VrachType.FIO, Napravlenie.NapravlenieTypeID, "
        "Napravlenie.ResultDate, Napravlenie.ResultText, Napravlenie.ZakluchenieText, CASE WHEN "
        "(Napravlenie.ProtocolID IS NULL OR coalesce(CAST(Napravlenie.ResultDate AS "
        "VARCHAR(30)),'')='' OR coalesce(trim(Napravlenie.ResultText),'')='') THEN 0 ELSE 1 END "
        "FROM Protocol LEFT JOIN Vrach ON Vrach.ProtocolID=Protocol.ProtocolID AND "
        "Vrach.IssledovanieID=Protocol.IssledovanieID AND Vrach.OrganizatsiaID=1 AND "
        "Vrach.VrachOrder=(SELECT min(F.VrachOrder) FROM Vrach F WHERE "
        "F.ProtocolID=Protocol.ProtocolID AND F.IssledovanieID=Protocol.IssledovanieID AND "
        "F.OrganizatsiaID=1) LEFT JOIN VrachType ON VrachType.VrachTypeID=Vrach.VrachTypeID AND "
        "VrachType.OrganizatsiaID=Vrach.OrganizatsiaID LEFT JOIN Napravlenie ON "
        "Napravlenie.ProtocolID=Protocol.ProtocolID AND "
        "Napravlenie.IssledovanieID=Protocol.IssledovanieID AND "
        "Napravlenie.OrganizatsiaID=Protocol.OrganizatsiaID WHERE Protocol.OrganizatsiaID=1 AND "
        "Protocol.ProtocolDate >= ");
    quote(&sql, start);
    put(&sql, " AND Protocol.ProtocolDate <= ");
    quote(&sql, end);

    /* protocols by their key in a hash map; lines by physician and study */
    size_t nprotocols = 0;
    yield_protocol* protocols = NULL;
    kf_map index = {0};
    yield_line* lines = NULL;
    int nlines = 0;
    buf folded = {0};
    kf_rows r;
    if (!failed && !(failed = kf_rows_open(&r, db, sql.data, 0, NULL))) {
        while (kf_rows_next(&r)) {
            const int id = (int)kf_rows_int(&r, 0);
            /* A returned index equal to nprotocols is taken as a protocol not seen before. Any
               other index points at that protocol's earlier entry. */
            const int at = kf_map_put(&index, id, (int32_t)nprotocols);
            if ((size_t)at == nprotocols) {
                /* The array is reallocated only when its size is 0 or a power of two, and then
                   doubled. Sizes go 0→1, 1→2, 2→4, 4→8, and size 3 still fits in the 4 slots. */
                if ((nprotocols & (nprotocols - 1)) == 0)
                    protocols =
                        realloc(protocols, (nprotocols ? nprotocols * 2 : 1) * sizeof *protocols);
                yield_protocol* p = &protocols[nprotocols];
                memset(p, 0, sizeof *p);
                p->id = id;
                p->days[0] = p->days[1] = -1;
                ++nprotocols;
                /* the first physician, trimmed */
                const char* fio = kf_rows_text(&r, 5);
                char name[512];
                snprintf(name, sizeof name, "%s", fio ? fio : "");
                char* n = name;
                while (*n == ' ' || *n == '\t')
                    ++n;
                size_t len = strlen(n);
                while (len && (n[len - 1] == ' ' || n[len - 1] == '\t'))
                    n[--len] = 0;
                const int study = (int)kf_rows_int(&r, 1);
                int l = 0;
                /* Lines are found by study and trimmed physician name with a linear search. A new
                   pair adds a line. */
                while (l < nlines && (lines[l].study != study || strcmp(lines[l].physician, n)))
                    ++l;
                if (l == nlines) {
                    lines = realloc(lines, (size_t)(nlines + 1) * sizeof *lines);
                    memset(&lines[nlines], 0, sizeof *lines);
                    lines[nlines].physician = copy(n);
                    lines[nlines++].study = study;
                }
                p->line = l;
                const char *t = kf_rows_text(&r, 3), *g = kf_rows_text(&r, 4);
                p->taken[0] = t && strcmp(t, "\xD0\x94\xD0\x90") == 0;
                p->taken[1] = g && strcmp(g, "\xD0\x94\xD0\x90") == 0;
            }
            yield_protocol* p = &protocols[at];
            /* A protocol with no result row is counted, but nothing in it is received. */
            if (!kf_rows_text(&r, 6))
                continue;
            const int kind = (int)kf_rows_int(&r, 6);
            /* Only result types 0 and 1 count, and only for a biopsy of that kind that was taken
               and has a complete result. A later such row of the same kind replaces the earlier
               one's diagnostic flag and days. */
            if ((kind != 0 && kind != 1) || !p->taken[kind] || kf_rows_int(&r, 10) != 1)
                continue;
            p->received[kind] = 1;
            /* A stem at a word start in either the result text or the conclusion text makes the
               result diagnostic. */
            p->diagnostic[kind] = diagnostic(kf_rows_text(&r, 8), words, nwords, &folded) ||
                                  diagnostic(kf_rows_text(&r, 9), words, nwords, &folded);
            const long from = days_of(kf_rows_text(&r, 2)), to = days_of(kf_rows_text(&r, 7));
            /* Days are kept only when both dates parse and the result is not dated before the
               protocol. */
            if (from > -100000000 && to > -100000000 && to >= from)
                p->days[kind] = (int)(to - from);
        }
        kf_rows_close(&r);
    }
    free(sql.data);
    free(folded.data);

    yield_line total = {0};
    total.physician = "";
    /* Each protocol is added to its own line and to the total. It can count up to two biopsies,
       received results and diagnostic results, one for each kind. */
    for (size_t i = 0; i < nprotocols; ++i) {
        yield_protocol* p = &protocols[i];
        yield_line* ls[2] = {&lines[p->line], &total};
        for (int k = 0; k < 2; ++k) {
            yield_line* l = ls[k];
            l->protocols++;
            for (int b = 0; b < 2; ++b) {
                l->biopsies += p->taken[b];
                l->received += p->received[b];
                l->diagnostic += p->diagnostic[b];
                if (p->days[b] >= 0)
                    add_day(l, p->days[b]);
            }
        }
    }
    sort_studies = studies;
    sort_nstudies = nstudies;
    /* The lines are sorted only after the protocols have been summed into them, because p->line
       holds indices from before the sort. */
    qsort(lines, (size_t)nlines, sizeof *lines, compare_lines);

    buf doc = {0};
    char row[640], name[512];
    if (!failed) {
        page_start(&doc, department_name(db, name, sizeof name),
                   "\xD0\xA0\xD0\xB5\xD0\xB7\xD1\x83\xD0\xBB\xD1\x8C\xD1\x82\xD0\xB0\xD1\x82",
                   start);
        put(&doc, "<TABLE border=\"1\">");
        /* The pass runs to nlines inclusive, so the total row comes last. */
        for (int l = 0; l <= nlines; ++l) {
            yield_line* line = l < nlines ? &lines[l] : &total;
            const study* s = study_of(studies, nstudies, line->study);
            put(&doc, "<TR>");
            if (l < nlines) {
                cell_text(&doc, *line->physician ? line->physician : "-");
                if (s)
                    cell_text(&doc, s->name);
                else
                    cell_number(&doc, line->study);
                /* The hash row key joins the physician and the study id with \x1e, so a
                   physician's lines for different studies stay apart. */
                snprintf(row, sizeof row, "%s\x1e%d", line->physician, line->study);
            } else {
                cell_text(&doc, "\xD0\x92\xD1\x81\xD0\xB5\xD0\xB3\xD0\xBE");
                cell_text(&doc, "");
                snprintf(row, sizeof row, "total");
            }
            yield_cells(out, &doc, line, row);
            put(&doc, "</TR>");
        }
        put(&doc, "</TABLE>");
        failed = page_end(db, &doc);
    }
    out->bytes = doc.size;
    free(doc.data);
    for (int l = 0; l < nlines; ++l) {
        free(lines[l].physician);
        free(lines[l].days);
    }
    free(lines);
    free(total.days);
    free(protocols);
    kf_map_free(&index);
    free(list);
    free_studies(studies, nstudies);
    return failed ? -1 : 0;
}
