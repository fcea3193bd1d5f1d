/* The awaited results' floor: for each kind, the biopsies marked "ДА" that no result row of
 * their kind with a date and a text answers (an anti-join), with the patient's name and the
 * protocol's physicians in their order, oldest first. One statement on either engine. */
#include "floors.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* This template is filled four times: the kind number, the protocol's marker column, an optional
   study condition, and the kind again as the result row's type. A biopsy counts as awaited when no
   result row of its kind has both a date and a text that is not blank after trimming. The CAST to
   VARCHAR lets the date be compared with '' on both engines. */
static const char* branch =
    "SELECT p.ProtocolID, p.PatsientID, p.IssledovanieID, p.Nomer, p.Year, p.ProtocolDate, "
    "%d AS Kind FROM Protocol p WHERE p.%s='ДА' AND p.OrganizatsiaID=1%s AND NOT EXISTS "
    "(SELECT 1 FROM Napravlenie n WHERE n.ProtocolID=p.ProtocolID AND n.NapravlenieTypeID=%d "
    "AND n.IssledovanieID=p.IssledovanieID AND n.OrganizatsiaID=p.OrganizatsiaID AND "
    "n.ResultDate IS NOT NULL AND CAST(n.ResultDate AS VARCHAR(30))<>'' AND "
    "trim(n.ResultText)<>'')";

int kf_pending(kf_db* db, int study, kf_digest* out) {
    kf_digest_init(out);
    /* Both branches name the same $1, so one bound value filters both of them. */
    const char* only = study ? " AND p.IssledovanieID=$1" : "";
    char kind0[1024], kind1[1024], sql[3072];
    snprintf(kind0, sizeof kind0, branch, 0, "Tsitologia", only, 0);
    snprintf(kind1, sizeof kind1, branch, 1, "Gistologia", only, 1);
    snprintf(sql, sizeof sql,
             "SELECT w.ProtocolID, w.PatsientID, pa.FIO, w.IssledovanieID, w.Nomer, w.Year, "
             "w.ProtocolDate, w.Kind, t.FIO FROM (%s UNION ALL %s) w "
             "JOIN Patsient pa ON pa.PatsientID=w.PatsientID AND pa.OrganizatsiaID=1 "
             "LEFT JOIN Vrach v ON v.ProtocolID=w.ProtocolID AND "
             "v.IssledovanieID=w.IssledovanieID AND v.OrganizatsiaID=1 "
             "LEFT JOIN VrachType t ON t.VrachTypeID=v.VrachTypeID AND "
             "t.OrganizatsiaID=v.OrganizatsiaID "
             "ORDER BY w.ProtocolDate, w.ProtocolID, w.Kind, v.VrachOrder, v.VrachID",
             kind0, kind1);
    kf_rows r;
    /* With a study given, the address of `study` is used as a one-element parameter array. */
    if (kf_rows_open(&r, db, sql, study ? 1 : 0, &study))
        return -1;
    char* line = malloc(4096);
    size_t cap = 4096, n = 0;
    /* The ORDER BY brings the rows of one protocol and kind next to each other, one row per
       physician. A protocol without physicians still gives one row, with a NULL name from the LEFT
       JOIN. `protocol` and `kind` identify the line being built. */
    int protocol = 0, kind = -1, physicians = 0;
    while (kf_rows_next(&r)) {
        const int id = (int)kf_rows_int(&r, 0), k = (int)kf_rows_int(&r, 7);
        /* A change of protocol or kind closes the line being built: it is added to the digest, and
           the fixed fields of the new line are written. */
        if (n == 0 || id != protocol || k != kind) {
            if (n)
                kf_digest_line(out, line);
            protocol = id;
            kind = k;
            physicians = 0;
            const char* fio = kf_rows_text(&r, 2);
            const int fn = kf_rows_length(&r, 2);
            const char* date = kf_rows_text(&r, 6);
            const int dn = kf_rows_length(&r, 6);
            /* The 256 extra bytes cover the six numbers, the separators and at most ten date
               characters beside the name. */
            if (cap < (size_t)fn + 256) {
                cap = (size_t)fn + 256;
                line = realloc(line, cap);
            }
            /* Only the first ten characters of the date are kept, so a date with a time part on
               one engine gives the same 'YYYY-MM-DD' as the other. */
            n = (size_t)snprintf(line, cap, "%d|%d|%.*s|%d|%d|%d|%.*s|%d|", id,
                                 (int)kf_rows_int(&r, 1), fn, fio ? fio : "",
                                 (int)kf_rows_int(&r, 3), (int)kf_rows_int(&r, 4),
                                 (int)kf_rows_int(&r, 5), dn < 10 ? dn : 10, date ? date : "", k);
        }
        const char* fio = kf_rows_text(&r, 8);
        if (fio) {
            const int fn = kf_rows_length(&r, 8);
            /* The extra three bytes are room for "; " and the terminator. Growing to twice the
               need keeps a protocol with many physicians from reallocating on every name. */
            if (cap < n + (size_t)fn + 3) {
                cap = 2 * (n + (size_t)fn + 3);
                line = realloc(line, cap);
            }
            if (physicians++) {
                memcpy(line + n, "; ", 2);
                n += 2;
            }
            memcpy(line + n, fio, (size_t)fn);
            n += (size_t)fn;
            line[n] = 0;
        }
    }
    /* On failure the last line is left out of the digest and -1 is returned, so a partial result
       never passes as complete. */
    const int failed = kf_rows_failed(&r);
    if (!failed && n)
        kf_digest_line(out, line);
    kf_rows_close(&r);
    free(line);
    return failed ? -1 : 0;
}
