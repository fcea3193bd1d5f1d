/* The exchange file's floors: the export streams each statement's rows into the file's
 * records, the engine ordering the protocols' rows by joins in the order of the list; the
 * import reads the file a record at a time, finds each record's stored row through a hash of
 * the stored match keys and inserts the rest with bound statements in one transaction. */
#define _POSIX_C_SOURCE 200809L /* fseeko */

#include "common.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

/* ---- the file's lists, in its order, and the fields of their records ---- */

enum { INT, TEXT, DATE };

/* One field of a record: the name it has in the file and in its table, and whether it is an
   integer, a text or a date. */
typedef struct field {
    const char* name;
    char kind;
} field;

/* One list of the file. `fields` are in the order records carry them, and the first is always the
   identifier that the import replaces with this database's own; 26 is the most any list has. */
typedef struct list_def {
    const char* name;
    const char* table;
    const char* id; /* the identifier a match gives the record */
    int nfields;
    field fields[26];
} list_def;

/* Indexes into `lists` and `matches`, in the order the lists are written; LISTS counts them. */
enum {
    APPARAT,
    ISS_GROUP,
    ISS_TYPE,
    NAPRAVLENIE,
    ORGANIZATSIA,
    OTDELENIE,
    PATSIENT,
    PATSIENT_GROUP,
    PROTOCOL,
    VRACH,
    VRACH_TYPE,
    ZAKLUCHENIE,
    LISTS
};

/* `nfields` must agree with the entries given, since every loop over fields runs to it. */
static const list_def lists[LISTS] = {
    {"ApparatRecordList", "Apparat", "ApparatID", 2, {{"ApparatID", INT}, {"ApparatName", TEXT}}},
    {"IssledovanieGroupRecordList",
     "IssledovanieGroup",
     "IssledovanieGroupID",
     2,
     {{"IssledovanieGroupID", INT}, {"IssledovanieGroupName", TEXT}}},
    {"IssledovanieTypeRecordList",
     "IssledovanieType",
     "IssledovanieID",
     13,
     {{"IssledovanieID", INT},
      {"Issledovanie", TEXT},
      {"IssledovanieGroupID", INT},
      {"Biopsia", INT},
      {"Tsitologia", INT},
      {"Gistologia", INT},
      {"Lecheb", INT},
      {"Sanats", INT},
      {"Intybastia", INT},
      {"PHMetr", INT},
      {"Smiv", INT},
      {"Visible", INT},
      {"ReportOrder", INT}}},
    {"NapravlenieRecordList",
     "Napravlenie",
     "NapravlenieID",
     20,
     {{"NapravlenieID", INT},     {"NapravlenieTypeID", INT},
      {"ProtocolID", INT},        {"ResultNomer", TEXT},
      {"InDate", DATE},           {"InTime", DATE},
      {"ResultDate", DATE},       {"ResultText", TEXT},
      {"ZakluchenieText", TEXT},  {"BiopsiaDiadnostich", TEXT},
      {"BiopsiaSrochnaya", TEXT}, {"OperatsMaterial", TEXT},
      {"Kusochki1", INT},         {"Kusochki2", INT},
      {"Methodika", TEXT},        {"Kod", TEXT},
      {"FIOPatolAnatom", TEXT},   {"FIOLaborant", TEXT},
      {"OrganizatsiaID", INT},    {"IssledovanieID", INT}}},
    {"OrganizatsiaRecordList",
     "Organizatsia",
     "OrganizatsiaID",
     2,
     {{"OrganizatsiaID", INT}, {"OrganName", TEXT}}},
    {"OtdelenieRecordList",
     "Otdelenie",
     "OtdelenieID",
     4,
     {{"OtdelenieID", INT},
      {"OtdelenieName", TEXT},
      {"OtdelenieHead", TEXT},
      {"OrganizatsiaID", INT}}},
    {"PatsientRecordList",
     "Patsient",
     "PatsientID",
     6,
     {{"PatsientID", INT},
      {"FIO", TEXT},
      {"Pol", TEXT},
      {"Karta", TEXT},
      {"PatsientGroupID", INT},
      {"OrganizatsiaID", INT}}},
    {"PatsientGroupRecordList",
     "PatsientGroup",
     "PatsientGroupID",
     3,
     {{"PatsientGroupID", INT}, {"PatsientGroupName", TEXT}, {"OrganizatsiaID", INT}}},
    {"ProtocolRecordList",
     "Protocol",
     "ProtocolID",
     26,
     {{"ProtocolID", INT},     {"PatsientID", INT},     {"Vozrast", INT},
      {"OrganizatsiaID", INT}, {"Nomer", INT},          {"ProtocolDate", DATE},
      {"Anestezia", TEXT},     {"ProtocolText", TEXT},  {"Diagnos", TEXT},
      {"OtdelenieID", INT},    {"Adres", TEXT},         {"Istor", TEXT},
      {"ApparatID", INT},      {"Otdelenie", TEXT},     {"Anamnez", TEXT},
      {"Biopsia", TEXT},       {"IssledovanieID", INT}, {"Year", INT},
      {"Tsitologia", TEXT},    {"Gistologia", TEXT},    {"Lecheb", TEXT},
      {"Sanats", TEXT},        {"Intybastia", TEXT},    {"PHMetr", TEXT},
      {"Smiv", TEXT},          {"State", INT}}},
    {"VrachRecordList",
     "Vrach",
     "VrachID",
     6,
     {{"VrachID", INT},
      {"ProtocolID", INT},
      {"VrachTypeID", INT},
      {"OrganizatsiaID", INT},
      {"IssledovanieID", INT},
      {"VrachOrder", INT}}},
    {"VrachTypeRecordList",
     "VrachType",
     "VrachTypeID",
     3,
     {{"VrachTypeID", INT}, {"FIO", TEXT}, {"OrganizatsiaID", INT}}},
    {"ZakluchenieRecordList",
     "Zakluchenie",
     "ZakluchenieID",
     6,
     {{"ZakluchenieID", INT},
      {"ProtocolID", INT},
      {"ZakluchenieText", TEXT},
      {"ZakluchenieOrder", INT},
      {"IssledovanieID", INT},
      {"OrganizatsiaID", INT}}},
};

/* Compares without case, so a column the engine names in another case still finds its field; -1
   when the list has no such field. */
static int field_index(const list_def* l, const char* name) {
    for (int f = 0; f < l->nfields; ++f)
        if (strcasecmp(l->fields[f].name, name) == 0)
            return f;
    return -1;
}

/* ---- dates: days since 1899-12-30, the time of day the fraction ---- */

static void civil_from_days(long z, long* y, long* m, long* d) {
    /* Inverse of kf_days_from_civil: `z` counts days from 1970-01-01. For z = 59: era 4, doe
       135139, yoe 370, doy 0, mp 0, giving 1970-03-01. */
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const long doe = z - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = yoe + era * 400 + (*m <= 2);
}

/* The file counts days from 1899-12-30, so a date's value is its civil day minus this; 1899-12-31
   is 1. */
static long kEpoch(void) {
    return kf_days_from_civil(1899, 12, 30);
}

/* Takes exactly `n` decimal digits; a sign, a blank or the terminating NUL makes it return 0. */
static int digits(const char* s, int n, long* v) {
    *v = 0;
    for (int i = 0; i < n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return 0;
        *v = *v * 10 + (s[i] - '0');
    }
    return 1;
}

/* Gregorian leap years: 2000-02-29 passes, 1900-02-29 does not. */
static int valid_day(long y, long m, long d) {
    static const int length[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12 || d < 1)
        return 0;
    const int leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= length[m - 1] + (m == 2 && leap);
}

/* "yyyy-mm-dd[ hh:mm:ss[.fff]]" as a day number; 0 for no date. The file's milliseconds are
 * the server's (its timestamps keep them), the embedded file's texts are read to the second. */
static double date_value(const char* s, int with_ms) {
    /* A NULL column gives 0, which put_record takes as no date and leaves out. */
    if (!s)
        return 0;
    const size_t n = strlen(s);
    long y, mo, d, h = 0, mi = 0, se = 0, ms = 0;
    /* Every part sits at a fixed place; any text that is not a real day yields 0 rather than a
       guess. */
    if (n < 10 || !digits(s, 4, &y) || s[4] != '-' || !digits(s + 5, 2, &mo) || s[7] != '-' ||
        !digits(s + 8, 2, &d) || !valid_day(y, mo, d))
        return 0;
    /* The time is read only from 19 characters on; lengths from 11 to 18 fall to the `else` and
       are refused. */
    if (n >= 19) {
        if (!digits(s + 11, 2, &h) || s[13] != ':' || !digits(s + 14, 2, &mi) || s[16] != ':' ||
            !digits(s + 17, 2, &se) || h > 23 || mi > 59 || se > 59)
            return 0;
        /* Up to three fraction digits weigh 100, 10 and 1 ms, and `scale` reaching 0 ends the
           loop: ".5" gives 500 ms, ".123456" gives 123. */
        if (with_ms && n > 20 && s[19] == '.') {
            long scale = 100;
            for (const char* c = s + 20; *c >= '0' && *c <= '9' && scale; ++c, scale /= 10)
                ms += (*c - '0') * scale;
        }
    } else if (n != 10) {
        return 0;
    }
    /* Relative to 1899-12-30: "1900-01-01 12:00:00" gives 2 days and a fraction of 0.5, so 2.5. */
    const double days = (double)(kf_days_from_civil(y, mo, d) - kEpoch());
    const double fraction = (double)(((h * 60 + mi) * 60 + se) * 1000 + ms) / 86400000.0;
    /* Before the epoch the fraction is subtracted, so the integer part stays the day and the
       fraction's size the time: 1899-12-29 06:00 is -1.25. date_text reads it back the same way. */
    return days < 0 ? days - fraction : days + fraction;
}

/* The text a bound date takes: the day, or for a time of arrival the day and the time. */
static int date_text(double v, int with_time, char* out, size_t size) {
    /* Refuses NaN, infinities and values far outside any calendar, so the sums below stay in
       range; the caller then binds no date. */
    if (!isfinite(v) || fabs(v) > 3.0e6)
        return 0;
    /* Truncates towards zero and takes the time from the fraction's magnitude, matching how
       date_value made it. */
    const double days = trunc(v);
    const long long ms = llround(fabs(v - days) * 86400000.0);
    const long long total = ((long long)days + kEpoch()) * 86400000LL + ms;
    /* Division truncates, so a negative total leaves a negative remainder; moving it into
       0..86399999 and the day back one gives floor division. For -1.25 this yields the day
       1899-12-29 with 06:00. */
    long long day = total / 86400000LL, rest = total % 86400000LL;
    if (rest < 0) {
        rest += 86400000LL;
        --day;
    }
    long y, m, d;
    civil_from_days((long)day, &y, &m, &d);
    /* Only the time of arrival keeps its time; every other date is bound as its day alone. */
    if (with_time)
        snprintf(out, size, "%04d-%02d-%02d %02d:%02d:%02d", (int)y, (int)m, (int)d,
                 (int)(rest / 3600000), (int)(rest / 60000 % 60), (int)(rest / 1000 % 60));
    else
        snprintf(out, size, "%04d-%02d-%02d", (int)y, (int)m, (int)d);
    return 1;
}

/* ---- bytes out: to a file, or held in memory when there is none ---- */

typedef struct out {
    /* With `f` set the buffer is written to it whenever full; without it the bytes stay in `data`,
       which is how held records and the UCase result are built. */
    FILE* f;
    unsigned char* data;
    size_t size, cap;
    /* Adding `size` gives the stream's length so far; kf_export takes the length it patches into
       the header from this. */
    long long written; /* handed to the file before `data` */
    /* Set by any short write and kept, so one check at the end covers all. */
    int failed;
} out;

/* Counts the bytes as written even after a short write; `failed` carries the error instead. */
static void out_flush(out* o) {
    if (o->f && o->size) {
        if (fwrite(o->data, 1, o->size, o->f) != o->size)
            o->failed = 1;
        o->written += (long long)o->size;
        o->size = 0;
    }
}

/* Reserves `n` bytes and returns where they start. A file-backed buffer is flushed first so it
   stays at its size; otherwise it grows to twice what is needed, at least 4096. The pointer holds
   only until the next call, which may realloc. */
static unsigned char* out_room(out* o, size_t n) {
    if (o->f && o->size + n > o->cap)
        out_flush(o);
    if (o->size + n > o->cap) {
        o->cap = (o->size + n) * 2 > 4096 ? (o->size + n) * 2 : 4096;
        o->data = realloc(o->data, o->cap);
    }
    unsigned char* p = o->data + o->size;
    o->size += n;
    return p;
}

static void out_byte(out* o, unsigned b) {
    *out_room(o, 1) = (unsigned char)b;
}

static void out_bytes(out* o, const void* p, size_t n) {
    if (n)
        memcpy(out_room(o, n), p, n);
}

/* The low `n` bytes of `v`, least significant first. */
static void out_le(out* o, unsigned long long v, int n) {
    unsigned char* p = out_room(o, (size_t)n);
    for (int i = 0; i < n; ++i, v >>= 8)
        p[i] = (unsigned char)v;
}

/* A one-byte length then the bytes, so a name must be under 256 bytes; all the list and field
   names here are. */
static void out_short(out* o, const char* s) {
    const size_t n = strlen(s);
    out_byte(o, (unsigned)n);
    out_bytes(o, s, n);
}

/* The value tags the stream uses; both the writer and read_record depend on these values. */
enum {
    TAG_END = 0x00,
    TAG_RECORD = 0x01,
    TAG_INT8 = 0x02,
    TAG_INT16 = 0x03,
    TAG_INT32 = 0x04,
    TAG_EXTENDED = 0x05,
    TAG_STRING = 0x06,
    TAG_LSTRING = 0x0C,
    TAG_COLLECTION = 0x0E,
    TAG_WSTRING = 0x12,
    TAG_UTF8 = 0x14,
};

/* The narrowest form that holds the value: 100 goes as TAG_INT8 64, 200 as TAG_INT16 C8 00, -1 as
   TAG_INT8 FF. */
static void out_int(out* o, int32_t v) {
    if (v >= -128 && v <= 127) {
        out_byte(o, TAG_INT8);
        out_byte(o, (unsigned)(v & 0xFF));
    } else if (v >= -32768 && v <= 32767) {
        out_byte(o, TAG_INT16);
        out_le(o, (unsigned long long)(uint16_t)v, 2);
    } else {
        out_byte(o, TAG_INT32);
        out_le(o, (unsigned long long)(uint32_t)v, 4);
    }
}

/* UTF-8 text: ASCII as it is, else UTF-8 when shorter than twice its UTF-16 length, else
 * UTF-16. */
static void out_text(out* o, const char* text, size_t n) {
    const unsigned char* s = (const unsigned char*)text;
    size_t units = 0;
    int ascii = 1;
    /* `units` counts UTF-16 code units: one per byte that starts a character, two for a four-byte
       lead since it needs a surrogate pair. */
    for (size_t i = 0; i < n; ++i) {
        if (s[i] >= 0x80)
            ascii = 0;
        if ((s[i] & 0xC0) != 0x80)
            units += s[i] >= 0xF0 ? 2 : 1;
    }
    /* Pure ASCII is stored a byte a character, with a one-byte length up to 255 and four bytes
       beyond that. */
    if (ascii) {
        if (n <= 255) {
            out_byte(o, TAG_STRING);
            out_byte(o, (unsigned)n);
        } else {
            out_byte(o, TAG_LSTRING);
            out_le(o, n, 4);
        }
        out_bytes(o, s, n);
    } else if (n < 2 * units) {
        out_byte(o, TAG_UTF8);
        out_le(o, n, 4);
        out_bytes(o, s, n);
    } else {
        out_byte(o, TAG_WSTRING);
        /* The length is in code units, not bytes; read_text reads that many two-byte units back. */
        out_le(o, units, 4);
        for (const unsigned char *p = s, *end = s + n; p < end;) {
            const unsigned cp = kf_utf8_next(&p, end);
            if (cp >= 0x10000) {
                /* Code points above the BMP become a high and a low surrogate, the two units
                   `units` counted for them. */
                out_le(o, 0xD800 + ((cp - 0x10000) >> 10), 2);
                out_le(o, 0xDC00 + ((cp - 0x10000) & 0x3FF), 2);
            } else {
                out_le(o, cp, 2);
            }
        }
    }
}

/* The 80-bit extended float of a day number. */
static void out_extended(out* o, double v) {
    /* Zero and non-finite values are written as all zero bytes, which read_record reads back as 0. */
    unsigned long long mantissa = 0;
    unsigned sign_exponent = 0;
    if (v != 0 && isfinite(v)) {
        int exponent = 0;
        /* frexp gives a fraction in [0.5, 1), so scaling by 2^64 sets bit 63 as the explicit
           leading bit, and the exponent is one less than frexp's. For 1.0: mantissa 2^63, exponent
           field 16383. */
        const double fraction = frexp(fabs(v), &exponent);
        mantissa = (unsigned long long)ldexp(fraction, 64);
        sign_exponent = (v < 0 ? 0x8000u : 0) | (unsigned)(exponent - 1 + 16383);
    }
    out_le(o, mantissa, 8);
    out_le(o, sign_exponent, 2);
}

/* ---- the export ---- */

/* Which column of a statement fills each field; -1 where none does. */
static void map_columns(kf_rows* r, const list_def* l, int* column) {
    /* Fields are matched to result columns by name, so the order of SELECT * does not matter;
       columns the list lacks are ignored and fields no column fills stay -1. */
    for (int f = 0; f < l->nfields; ++f)
        column[f] = -1;
    for (int c = 0; c < kf_rows_columns(r); ++c) {
        const int f = field_index(l, kf_rows_name(r, c));
        if (f >= 0)
            column[f] = c;
    }
}

/* The current row as a record: every integer (0 for NULL), the texts that are not empty and the
 * dates that are dates. */
static void put_record(out* o, const list_def* l, const int* column, kf_rows* r, int server) {
    /* Fields go out in the list's order, the order read_record tries first. `server` keeps the
       milliseconds only for server timestamps. */
    out_byte(o, TAG_RECORD);
    for (int f = 0; f < l->nfields; ++f) {
        const int c = column[f];
        switch (l->fields[f].kind) {
        case INT:
            out_short(o, l->fields[f].name);
            out_int(o, c < 0 ? 0 : (int32_t)kf_rows_int(r, c));
            break;
        case TEXT: {
            const char* t = c < 0 ? NULL : kf_rows_text(r, c);
            if (t && *t) {
                out_short(o, l->fields[f].name);
                /* The row's own length is used, not strlen, for the bytes of the text. */
                out_text(o, t, (size_t)kf_rows_length(r, c));
            }
            break;
        }
        case DATE: {
            /* A date that does not parse counts as no date, so the field is left out rather than
               written as 0. */
            const double v = c < 0 ? 0 : date_value(kf_rows_text(r, c), server);
            if (v != 0) {
                out_short(o, l->fields[f].name);
                out_byte(o, TAG_EXTENDED);
                out_extended(o, v);
            }
            break;
        }
        }
    }
    out_byte(o, TAG_END);
}

/* The first column with that name in any case, or -1. */
static int column_of(kf_rows* r, const char* name) {
    for (int c = 0; c < kf_rows_columns(r); ++c)
        if (strcasecmp(kf_rows_name(r, c), name) == 0)
            return c;
    return -1;
}

/* Identifiers in the order first met, each once; the lists of reference rows are short. */
typedef struct ids {
    /* A growable array; ids_add keeps it free of repeats, ids_push does not. */
    int* v;
    int n, cap;
} ids;

static int ids_find(const ids* s, int id) {
    for (int i = s->n - 1; i >= 0; --i)
        if (s->v[i] == id)
            return i;
    return -1;
}

/* Appends without checking for repeats; capacity doubles from 16. */
static void ids_push(ids* s, int id) {
    if (s->n == s->cap) {
        s->cap = s->cap ? 2 * s->cap : 16;
        s->v = realloc(s->v, (size_t)s->cap * sizeof *s->v);
    }
    s->v[s->n++] = id;
}

static void ids_add(ids* s, int id) {
    /* The last entry is checked first, since rows sorted by a list often name the same identifier
       in a row. */
    if ((s->n && s->v[s->n - 1] == id) || ids_find(s, id) >= 0)
        return;
    ids_push(s, id);
}

/* A reference row held until its list is written: its identifier, a second key, one more
 * column and its record's bytes. */
typedef struct held {
    /* `bytes` is a memory-only `out`, its `f` left NULL, holding the finished record. */
    int id, key, extra;
    out bytes;
} held;

typedef struct held_rows {
    held* v;
    int n;
} held_rows;

/* Frees each held record's bytes and leaves the set empty for reuse. */
static void held_free(held_rows* h) {
    for (int i = 0; i < h->n; ++i)
        free(h->v[i].bytes.data);
    free(h->v);
    h->v = NULL;
    h->n = 0;
}

/* The first row of each identifier of `want` (of each identifier and `key` column when
 * given), in the order the engine gives them. */
static int read_held(kf_db* db, int list, const ids* want, const char* key, const char* extra,
                     held_rows* out_rows) {
    /* Zeroed first so held_free works on every return; with nothing wanted no query is sent, as
       "IN ()" would not be valid SQL. */
    memset(out_rows, 0, sizeof *out_rows);
    if (!want->n)
        return 0;
    const list_def* l = &lists[list];
    /* The longest table and identifier names here fill the first 64 bytes with ")" and the NUL;
       each identifier takes at most 12 more: a sign, ten digits and a comma. */
    size_t size = 64 + 12 * (size_t)want->n;
    char* sql = malloc(size);
    int at = snprintf(sql, size, "SELECT * FROM %s WHERE %s IN (", l->table, l->id);
    for (int i = 0; i < want->n; ++i)
        at += snprintf(sql + at, size - (size_t)at, "%s%d", i ? "," : "", want->v[i]);
    snprintf(sql + at, size - (size_t)at, ")");
    kf_rows r;
    if (kf_rows_open(&r, db, sql, 0, NULL)) {
        free(sql);
        return -1;
    }
    free(sql);
    /* Columns are mapped on the first row only; every later row has the same result columns. */
    int column[26], idc = -1, keyc = -1, extrac = -1, cap = 0;
    while (kf_rows_next(&r)) {
        if (idc < 0) {
            map_columns(&r, l, column);
            idc = column_of(&r, l->id);
            keyc = key ? column_of(&r, key) : -1;
            extrac = extra ? column_of(&r, extra) : -1;
        }
        /* Only the first row of each identifier and `key` value pair is kept; without `key` every
           row has 0 and the identifier alone decides. */
        const int id = (int)kf_rows_int(&r, idc), k = keyc < 0 ? 0 : (int)kf_rows_int(&r, keyc);
        int seen = 0;
        for (int i = 0; i < out_rows->n && !seen; ++i)
            seen = out_rows->v[i].id == id && out_rows->v[i].key == k;
        if (seen)
            continue;
        if (out_rows->n == cap) {
            cap = cap ? 2 * cap : 16;
            out_rows->v = realloc(out_rows->v, (size_t)cap * sizeof *out_rows->v);
        }
        held* h = &out_rows->v[out_rows->n++];
        memset(h, 0, sizeof *h);
        h->id = id;
        h->key = k;
        /* `extra` carries the one more integer the caller needs, such as the organisation of a
           group or department. */
        h->extra = extrac < 0 ? 0 : (int)kf_rows_int(&r, extrac);
        /* The record is rendered now so it can be written later in the order of `want`, which the
           query does not keep. */
        put_record(&h->bytes, l, column, &r, db->pg != NULL);
    }
    kf_rows_close(&r);
    /* The error state is read after closing, so any failure in fetching is still reported. */
    return kf_rows_failed(&r) ? -1 : 0;
}

/* With `any_key` the key is ignored and the first row of the identifier is returned. */
static const held* held_find(const held_rows* h, int id, int key, int any_key) {
    for (int i = 0; i < h->n; ++i)
        if (h->v[i].id == id && (any_key || h->v[i].key == key))
            return &h->v[i];
    return NULL;
}

/* The rows of `order` that have one, in its order. */
static long long put_held(out* o, const held_rows* h, const ids* order) {
    /* Identifiers with no stored row are skipped, and only written records are counted. */
    long long n = 0;
    for (int i = 0; i < order->n; ++i) {
        const held* row = held_find(h, order->v[i], 0, 1);
        if (row) {
            out_bytes(o, row->bytes.data, row->bytes.size);
            ++n;
        }
    }
    return n;
}

/* A list is its name and the collection tag; every caller closes it with TAG_END after its
   records. */
static void list_start(out* o, int list) {
    out_short(o, lists[list].name);
    out_byte(o, TAG_COLLECTION);
}

/* Copies what was held aside in a scratch file. */
static int put_spool(out* o, FILE* spool) {
    /* The spool was written through its own `out`, so the caller flushes that first. fflush and
       the rewind must both come before reading a stream that was just written. */
    char piece[1 << 16];
    size_t n;
    if (fflush(spool) || fseek(spool, 0, SEEK_SET))
        return -1;
    while ((n = fread(piece, 1, sizeof piece, spool)) > 0)
        out_bytes(o, piece, n);
    return ferror(spool) ? -1 : 0;
}

/* Encodes one code point as UTF-8 in one to four bytes. */
static void put_utf8(out* o, unsigned cp) {
    if (cp < 0x80) {
        out_byte(o, cp);
    } else if (cp < 0x800) {
        out_byte(o, 0xC0 | cp >> 6);
        out_byte(o, 0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out_byte(o, 0xE0 | cp >> 12);
        out_byte(o, 0x80 | (cp >> 6 & 0x3F));
        out_byte(o, 0x80 | (cp & 0x3F));
    } else {
        out_byte(o, 0xF0 | cp >> 18);
        out_byte(o, 0x80 | (cp >> 12 & 0x3F));
        out_byte(o, 0x80 | (cp >> 6 & 0x3F));
        out_byte(o, 0x80 | (cp & 0x3F));
    }
}

/* The upper case the patient list is ordered by (in the order of its bytes) on the embedded
 * file: Latin and Cyrillic letters. */
static void ucase(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    (void)argc;
    /* NULL stays NULL rather than becoming an empty text, so the engine's own placing of NULLs in
       ORDER BY is kept. */
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const unsigned char* s = sqlite3_value_text(argv[0]);
    const int n = sqlite3_value_bytes(argv[0]);
    out o = {0};
    for (const unsigned char *p = s, *end = s + n; p < end;) {
        const unsigned char* from = p;
        unsigned cp = kf_utf8_next(&p, end);
        /* a..z and а..я move up 0x20; 0x450..0x45F moves down 0x50 into 0x400..0x40F. Anything
           else is copied as its original bytes, so an ill-formed sequence passes unchanged. */
        if (cp >= 'a' && cp <= 'z')
            cp -= 0x20;
        else if (cp >= 0x430 && cp <= 0x44F)
            cp -= 0x20;
        else if (cp >= 0x450 && cp <= 0x45F)
            cp -= 0x50;
        else {
            out_bytes(&o, from, (size_t)(p - from));
            continue;
        }
        put_utf8(&o, cp);
    }
    /* An empty text leaves no buffer, hence the fallback; SQLITE_TRANSIENT has SQLite copy the
       text before it is freed. */
    sqlite3_result_text(ctx, o.data ? (const char*)o.data : "", (int)o.size, SQLITE_TRANSIENT);
    free(o.data);
}

/* The protocols of the list, with the ones of a table that belong to them (rows of another
 * organisation or study type do not), in the list's order and within a protocol in the order
 * they were stored. On the embedded file the list is read by the name index, so its order is
 * the name, then the patient's and the protocol's places in their indexes; on the server the
 * list is its sort's, and the joins follow the places it gave. */
static const char* const kProtocolsLite =
    "SELECT pr.* FROM Patsient pt CROSS JOIN Protocol pr WHERE pt.OrganizatsiaID=1 AND "
    "pr.PatsientID=pt.PatsientID AND pr.OrganizatsiaID=1 "
    "ORDER BY pt.FIO, pt.rowid, pr.IssledovanieID, pr.ProtocolID";
/* CROSS JOIN keeps SQLite from reordering the joins; c.rowid last keeps a protocol's rows in their
   stored order. %s takes the child table. */
static const char* const kChildrenLite =
    "SELECT c.* FROM Patsient pt CROSS JOIN Protocol pr CROSS JOIN %s c WHERE "
    "pt.OrganizatsiaID=1 AND pr.PatsientID=pt.PatsientID AND pr.OrganizatsiaID=1 AND "
    "c.ProtocolID=pr.ProtocolID AND c.OrganizatsiaID=pr.OrganizatsiaID AND "
    "c.IssledovanieID=pr.IssledovanieID "
    "ORDER BY pt.FIO, pt.rowid, pr.IssledovanieID, pr.ProtocolID, c.rowid";
/* The outer ORDER BY sorts by FIO alone, so protocols of one name follow the server's sort;
   kf_export records the order it gave as places. */
static const char* const kProtocolsServer =
    "SELECT pr.* from Protocol as pr, (  SELECT PatsientID, FIO, Pol, Karta, PatsientGroupID "
    "FROM Patsient WHERE OrganizatsiaID=1 ORDER BY UCase(FIO) ) as pt where  "
    "pr.PatsientID=pt.PatsientID  and pr.OrganizatsiaID=1 ORDER BY pt.FIO";
/* kf_listed holds those places, so each child row follows its protocol's place; ctid then orders a
   protocol's rows by where they lie in the table. */
static const char* const kChildrenServer =
    "SELECT c.* FROM kf_listed l JOIN %s c ON c.ProtocolID=l.id AND c.OrganizatsiaID=l.org AND "
    "c.IssledovanieID=l.study ORDER BY l.place, c.ctid";
/* The patients carry organisation 1 as a constant; kf_export adds organisation 1 to the list for
   them. On SQLite, UCase is the function kf_export registers. */
static const char* const kPatientsLite =
    "SELECT PatsientID, FIO, Pol, Karta, PatsientGroupID , 1 as OrganizatsiaID  FROM Patsient "
    "WHERE OrganizatsiaID=1 ORDER BY UCase(FIO)";
static const char* const kPatientsServer =
    "SELECT PatsientID, FIO, Pol, Karta, PatsientGroupID , 1 as OrganizatsiaID  FROM Patsient "
    "WHERE OrganizatsiaID=1 ORDER BY UCase(FIO)";

/* The list's places on the server: a temporary table the joins read in their order. */
static int load_places(kf_db* db, FILE* places) {
    /* ON COMMIT DROP ties the table to the export's transaction, which kf_export opens before
       this; COPY reads the tab-separated lines kf_export wrote. */
    if (kf_exec(db, "CREATE TEMPORARY TABLE kf_listed (place integer, id integer, org integer, "
                    "study integer) ON COMMIT DROP"))
        return -1;
    PGresult* copy = PQexec(db->pg, "COPY kf_listed FROM STDIN");
    /* Any status other than waiting for COPY data means the server refused the COPY. */
    const int started = PQresultStatus(copy) == PGRES_COPY_IN;
    PQclear(copy);
    if (!started)
        return kf_fail(db, NULL);
    char piece[1 << 16];
    size_t n;
    /* The places file was just written; it is flushed and rewound before it is read. */
    if (fflush(places) || fseek(places, 0, SEEK_SET))
        return kf_fail(db, "scratch file");
    while ((n = fread(piece, 1, sizeof piece, places)) > 0)
        if (PQputCopyData(db->pg, piece, (int)n) != 1)
            return kf_fail(db, NULL);
    if (PQputCopyEnd(db->pg, NULL) != 1)
        return kf_fail(db, NULL);
    /* The COPY's own result tells whether the rows went in; the remaining results are drained so
       the connection is free for the next command. */
    PGresult* res = PQgetResult(db->pg);
    const int ok = PQresultStatus(res) == PGRES_COMMAND_OK;
    if (!ok)
        kf_fail(db, PQresultErrorMessage(res));
    PQclear(res);
    while ((res = PQgetResult(db->pg)))
        PQclear(res);
    /* ANALYZE gives the planner counts for the freshly filled table before the joins read it. */
    return ok ? kf_exec(db, "ANALYZE kf_listed") : -1;
}

/* A list of protocols' rows, straight from its join to the file; the physicians' list tells
 * which physician types it names first, with the organisation of that row. */
static long long put_children(kf_db* db, out* o, int list, ids* types, ids* type_orgs) {
    /* The template and any table name here fit well within 1024 bytes. */
    char sql[1024];
    snprintf(sql, sizeof sql, db->lite ? kChildrenLite : kChildrenServer, lists[list].table);
    kf_rows r;
    if (kf_rows_open(&r, db, sql, 0, NULL))
        return -1;
    long long n = 0;
    int column[26], typec = -1, orgc = -1;
    while (kf_rows_next(&r)) {
        /* `n` is still 0 only on the first row, so the columns are mapped once. */
        if (!n) {
            map_columns(&r, &lists[list], column);
            typec = column_of(&r, "VrachTypeID");
            orgc = column_of(&r, "OrganizatsiaID");
        }
        put_record(o, &lists[list], column, &r, db->pg != NULL);
        /* For the physicians' list, each type seen for the first time pushes its type and that
           row's organisation together, so types.v[i] and type_orgs.v[i] always belong to one row. */
        if (types) {
            const int type = (int)kf_rows_int(&r, typec);
            if (ids_find(types, type) < 0) {
                ids_push(types, type);
                ids_push(type_orgs, (int)kf_rows_int(&r, orgc));
            }
        }
        ++n;
    }
    kf_rows_close(&r);
    return kf_rows_failed(&r) ? -1 : n;
}

/* Reads the protocols and patients first into scratch files, collects the identifiers they name,
   fetches those reference rows, then writes every list in its order and patches the stream's
   length into the header. On the server all of it is one repeatable-read transaction. */
int kf_export(kf_db* db, const char* path, kf_exchange* result) {
    memset(result, 0, sizeof *result);
    const int server = db->pg != NULL;
    /* Registers UCase, which the patients' ORDER BY calls on SQLite. */
    if (db->lite &&
        sqlite3_create_function_v2(db->lite, "UCase", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, NULL,
                                   ucase, NULL, NULL, NULL) != SQLITE_OK)
        return kf_fail(db, NULL);
    int rc = -1;
    /* Everything starts zeroed so the cleanup after `done` works from any point of failure. */
    out file = {0}, protocols = {0}, patients = {0};
    FILE* places = NULL;
    kf_rows r;
    long long nprotocols = 0, npatients = 0, n = 0, got;
    ids apparats = {0}, studies = {0}, organisations = {0}, departments = {0}, groups = {0},
        study_groups = {0}, types = {0}, type_orgs = {0};
    held_rows apparat_rows = {0}, study_rows = {0}, study_group_rows = {0}, department_rows = {0},
              group_rows = {0}, organisation_rows = {0}, type_rows = {0};
    /* Protocols and patients are read before the lists that come before them in the file, since
       those lists need the identifiers they name; their records wait in scratch files meanwhile. */
    file.f = fopen(path, "wb");
    protocols.f = tmpfile();
    patients.f = tmpfile();
    if (!file.f || !protocols.f || !patients.f) {
        kf_fail(db, "cannot write the file");
        goto done;
    }
    /* 1 MiB buffers; file-backed ones flush to their file whenever they fill. */
    file.cap = protocols.cap = patients.cap = 1 << 20;
    file.data = malloc(file.cap);
    protocols.data = malloc(protocols.cap);
    patients.data = malloc(patients.cap);
    /* One snapshot for every statement, and the transaction the temporary kf_listed lives in. */
    if (server) {
        places = tmpfile();
        if (!places || kf_exec(db, "BEGIN ISOLATION LEVEL REPEATABLE READ"))
            goto done;
    }

    /* The list of protocols, held aside until its place in the file, and what it names. */
    if (kf_rows_open(&r, db, server ? kProtocolsServer : kProtocolsLite, 0, NULL))
        goto done;
    {
        /* c[0..3] feed the four identifier sets in `into`; c[4] is the protocol's own identifier,
           used only for its place. */
        int column[26], c[5];
        const char* named[5] = {"ApparatID", "IssledovanieID", "OrganizatsiaID", "OtdelenieID",
                                "ProtocolID"};
        ids* into[4] = {&apparats, &studies, &organisations, &departments};
        while (kf_rows_next(&r)) {
            if (!nprotocols) {
                map_columns(&r, &lists[PROTOCOL], column);
                for (int i = 0; i < 5; ++i)
                    c[i] = column_of(&r, named[i]);
            }
            for (int i = 0; i < 4; ++i)
                if (c[i] >= 0 && kf_rows_text(&r, c[i]))
                    ids_add(into[i], (int)kf_rows_int(&r, c[i]));
            /* One line per protocol: its place, identifier, organisation and study type, in
               kf_listed's column order. */
            if (places)
                fprintf(places, "%lld\t%lld\t%lld\t%lld\n", nprotocols, kf_rows_int(&r, c[4]),
                        kf_rows_int(&r, c[2]), kf_rows_int(&r, c[1]));
            put_record(&protocols, &lists[PROTOCOL], column, &r, server);
            ++nprotocols;
        }
        kf_rows_close(&r);
        if (kf_rows_failed(&r))
            goto done;
    }
    /* The places must be on the server before put_children's server joins read them. */
    if (places && load_places(db, places))
        goto done;
    /* The patients, held aside as well, and their groups. */
    if (kf_rows_open(&r, db, server ? kPatientsServer : kPatientsLite, 0, NULL))
        goto done;
    {
        int column[26], groupc = -1;
        while (kf_rows_next(&r)) {
            if (!npatients) {
                map_columns(&r, &lists[PATSIENT], column);
                groupc = column_of(&r, "PatsientGroupID");
            }
            ids_add(&groups, (int)kf_rows_int(&r, groupc));
            put_record(&patients, &lists[PATSIENT], column, &r, server);
            ++npatients;
        }
        kf_rows_close(&r);
        if (kf_rows_failed(&r))
            goto done;
    }
    /* Pushes what is still buffered into the scratch files so put_spool copies every record. */
    out_flush(&protocols);
    out_flush(&patients);

    /* The rows the lists name, each once, in the order first met; every organisation a record
     * names goes in with it. */
    if (npatients)
        ids_add(&organisations, 1);
    /* Groups, departments and study types bring their organisation or study group as `extra`,
       which the loops below add to the sets read afterwards. */
    if (read_held(db, PATSIENT_GROUP, &groups, NULL, "OrganizatsiaID", &group_rows) ||
        read_held(db, APPARAT, &apparats, NULL, NULL, &apparat_rows) ||
        read_held(db, ISS_TYPE, &studies, NULL, "IssledovanieGroupID", &study_rows) ||
        read_held(db, OTDELENIE, &departments, NULL, "OrganizatsiaID", &department_rows))
        goto done;
    /* Organisations are added after the protocols' own and the patients' 1, in the order the
       groups and then the departments name them. */
    for (int i = 0; i < groups.n; ++i)
        if (held_find(&group_rows, groups.v[i], 0, 1))
            ids_add(&organisations, held_find(&group_rows, groups.v[i], 0, 1)->extra);
    for (int i = 0; i < studies.n; ++i)
        if (held_find(&study_rows, studies.v[i], 0, 1))
            ids_add(&study_groups, held_find(&study_rows, studies.v[i], 0, 1)->extra);
    for (int i = 0; i < departments.n; ++i)
        if (held_find(&department_rows, departments.v[i], 0, 1))
            ids_add(&organisations, held_find(&department_rows, departments.v[i], 0, 1)->extra);
    /* Read only now, once the study groups and organisations named by the rows above are known. */
    if (read_held(db, ISS_GROUP, &study_groups, NULL, NULL, &study_group_rows) ||
        read_held(db, ORGANIZATSIA, &organisations, NULL, NULL, &organisation_rows))
        goto done;

    /* The header, its length written at the end, and the lists in their order. */
    out_byte(&file, 0xFF);
    /* The header's values are exactly what kf_import checks and skips. */
    out_le(&file, 10, 2);
    /* 14 bytes take the 13 characters and their terminating NUL; the import reads the name up to
       that zero byte. */
    out_bytes(&file, "TPROTOCOLDATA", 14);
    out_le(&file, 0x1030, 2);
    /* file.size is the length field's offset in the file because nothing has been flushed yet: the
       1 MiB buffer holds the whole header. */
    const long length_at = (long)file.size;
    out_le(&file, 0, 4);
    /* The length counts from just after its own four bytes. */
    const long long stream_start = (long long)file.size;
    out_bytes(&file, "TPF0", 4);
    out_short(&file, "TProtocolData");
    out_short(&file, "ProtocolData");
    list_start(&file, APPARAT);
    n += put_held(&file, &apparat_rows, &apparats);
    out_byte(&file, TAG_END);
    list_start(&file, ISS_GROUP);
    n += put_held(&file, &study_group_rows, &study_groups);
    out_byte(&file, TAG_END);
    list_start(&file, ISS_TYPE);
    n += put_held(&file, &study_rows, &studies);
    out_byte(&file, TAG_END);
    list_start(&file, NAPRAVLENIE);
    /* The results are written straight from their join; a negative count means the query failed. */
    if ((got = put_children(db, &file, NAPRAVLENIE, NULL, NULL)) < 0)
        goto done;
    n += got;
    out_byte(&file, TAG_END);
    list_start(&file, ORGANIZATSIA);
    n += put_held(&file, &organisation_rows, &organisations);
    out_byte(&file, TAG_END);
    list_start(&file, OTDELENIE);
    n += put_held(&file, &department_rows, &departments);
    out_byte(&file, TAG_END);
    list_start(&file, PATSIENT);
    if (put_spool(&file, patients.f))
        goto done;
    n += npatients;
    out_byte(&file, TAG_END);
    list_start(&file, PATSIENT_GROUP);
    n += put_held(&file, &group_rows, &groups);
    out_byte(&file, TAG_END);
    list_start(&file, PROTOCOL);
    if (put_spool(&file, protocols.f))
        goto done;
    n += nprotocols;
    out_byte(&file, TAG_END);
    list_start(&file, VRACH);
    /* The physicians' list also collects the types and organisations the physician-type list needs
       next. */
    if ((got = put_children(db, &file, VRACH, &types, &type_orgs)) < 0)
        goto done;
    n += got;
    out_byte(&file, TAG_END);
    /* A physician type is the row of the organisation of the first physician row naming it. */
    list_start(&file, VRACH_TYPE);
    /* Keyed by OrganizatsiaID so each type can be taken in the organisation of the physician row
       that first named it. */
    if (read_held(db, VRACH_TYPE, &types, "OrganizatsiaID", NULL, &type_rows))
        goto done;
    for (int i = 0; i < types.n; ++i) {
        const held* row = held_find(&type_rows, types.v[i], type_orgs.v[i], 0);
        if (row) {
            out_bytes(&file, row->bytes.data, row->bytes.size);
            ++n;
        }
    }
    out_byte(&file, TAG_END);
    list_start(&file, ZAKLUCHENIE);
    if ((got = put_children(db, &file, ZAKLUCHENIE, NULL, NULL)) < 0)
        goto done;
    n += got;
    out_byte(&file, TAG_END);
    /* Two more end tags follow the last list; kf_import stops reading lists at the first of them. */
    out_byte(&file, TAG_END);
    out_byte(&file, TAG_END);
    out_flush(&file);
    unsigned char length[4];
    /* After the final flush, `written` is the whole file's length; minus the offset after the
       length field, that gives the stream length. E.g. 5000 bytes in all with the stream starting
       at 20 gives 4980. */
    const long long counted = file.written - stream_start;
    for (int i = 0; i < 4; ++i)
        length[i] = (unsigned char)(counted >> (8 * i));
    /* A write error anywhere, or failing to go back and patch the length, fails the export. */
    if (file.failed || fseek(file.f, length_at, SEEK_SET) || fwrite(length, 1, 4, file.f) != 4) {
        kf_fail(db, "cannot write the file");
        goto done;
    }
    /* `n` counts records written, from the held lists, the spools and the joins alike. */
    result->records = n;
    result->bytes = file.written;
    rc = 0;
done:
    /* Rolls back on failure; the commit also drops kf_listed. */
    if (server)
        kf_exec(db, rc ? "ROLLBACK" : "COMMIT");
    /* An error on closing the file counts only when nothing failed before it. */
    if (file.f && fclose(file.f) && !rc)
        rc = kf_fail(db, "cannot write the file");
    if (protocols.f)
        fclose(protocols.f);
    if (patients.f)
        fclose(patients.f);
    if (places)
        fclose(places);
    free(file.data);
    free(protocols.data);
    free(patients.data);
    ids* all_ids[] = {&apparats, &studies,      &organisations, &departments,
                      &groups,   &study_groups, &types,         &type_orgs};
    for (size_t i = 0; i < sizeof all_ids / sizeof *all_ids; ++i)
        free(all_ids[i]->v);
    held_rows* all_held[] = {&apparat_rows, &study_rows,        &study_group_rows, &department_rows,
                             &group_rows,   &organisation_rows, &type_rows};
    for (size_t i = 0; i < sizeof all_held / sizeof *all_held; ++i)
        held_free(all_held[i]);
    return rc;
}

/* ---- the import ---- */

/* The file read through a buffer, a record at a time. */
typedef struct in {
    /* Reads through a 1 MiB buffer; `pos` is the next unread byte in it and `n` how many it holds. */
    FILE* f;
    unsigned char* buf;
    size_t pos, n;
    long long offset; /* of buf[0] in the file */
    /* Set at the end of the file or on a read error and kept; every reader stops on it. */
    int failed;
} in;

static int in_fill(in* r) {
    /* The buffer just used now lies behind, so its length moves `offset` on before the refill. */
    r->offset += (long long)r->n;
    r->pos = 0;
    r->n = fread(r->buf, 1, 1 << 20, r->f);
    if (!r->n)
        r->failed = 1;
    return r->n > 0;
}

static unsigned in_peek(in* r) {
    /* At the end it returns 0, which reads as TAG_END, so loops over lists and fields stop there
       too; `failed` tells the cases apart. */
    if (r->pos == r->n && !in_fill(r))
        return 0;
    return r->buf[r->pos];
}

static unsigned in_byte(in* r) {
    const unsigned b = in_peek(r);
    /* The position moves only when a byte was really read. */
    if (!r->failed)
        ++r->pos;
    return b;
}

/* With `to` NULL the bytes are skipped. A short file leaves the rest of `to` as it was and sets
   `failed`. */
static void in_read(in* r, void* to, size_t n) {
    unsigned char* p = to;
    while (n && !r->failed) {
        if (r->pos == r->n && !in_fill(r))
            break;
        size_t k = r->n - r->pos < n ? r->n - r->pos : n;
        if (p) {
            memcpy(p, r->buf + r->pos, k);
            p += k;
        }
        r->pos += k;
        n -= k;
    }
}

/* Up to eight bytes, least significant first; the zeroed buffer makes a cut-off value come out
   with zero high bytes. */
static unsigned long long in_le(in* r, int n) {
    unsigned char b[8] = {0};
    in_read(r, b, (size_t)n);
    unsigned long long v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = v << 8 | b[i];
    return v;
}

/* The absolute file position of the next byte, which kf_import keeps to come back to a list. */
static long long in_tell(const in* r) {
    return r->offset + (long long)r->pos;
}

/* Drops the buffer; with `n` 0 the next read refills from `at` and in_fill leaves `offset` as set. */
static void in_seek(in* r, long long at) {
    if (fseeko(r->f, at, SEEK_SET))
        r->failed = 1;
    r->offset = at;
    r->pos = r->n = 0;
}

/* `name` must hold 256 bytes: up to 255 from the length byte and the NUL. */
static void in_short(in* r, char* name) {
    const unsigned n = in_byte(r);
    in_read(r, name, n);
    name[n] = 0;
}

/* The casts sign-extend from each width; any other tag makes the record fail. */
static int32_t in_int(in* r, unsigned tag) {
    switch (tag) {
    case TAG_INT8:
        return (int8_t)in_byte(r);
    case TAG_INT16:
        return (int16_t)in_le(r, 2);
    case TAG_INT32:
        return (int32_t)in_le(r, 4);
    }
    r->failed = 1;
    return 0;
}

/* A record's fields: integers, dates, and texts as UTF-8 in `text` at `at`. */
typedef struct rec {
    /* Indexed by field. `at` and `length` are offsets into `text`, not pointers, because `text`
       may be reallocated as it grows. */
    int32_t ints[26];
    double dates[26];
    size_t at[26], length[26];
    out text;
} rec;

static void read_text(in* r, unsigned tag, out* o) {
    /* Short and long strings hold single bytes: ASCII as it is, the rest through Windows-1251 into
       UTF-8. */
    if (tag == TAG_STRING || tag == TAG_LSTRING) {
        size_t n = tag == TAG_STRING ? in_byte(r) : (size_t)in_le(r, 4);
        for (; n && !r->failed; --n) {
            const unsigned c = in_byte(r);
            put_utf8(o, c < 0x80 ? c : kf_cp1251_char((unsigned char)c));
        }
    } else if (tag == TAG_UTF8) {
        const size_t n = (size_t)in_le(r, 4);
        /* UTF-8 comes in already as UTF-8 and is copied straight into the record's text. */
        in_read(r, out_room(o, n), n);
    } else if (tag == TAG_WSTRING) {
        size_t n = (size_t)in_le(r, 4);
        unsigned pending = 0;
        for (; n && !r->failed; --n) {
            const unsigned u = (unsigned)in_le(r, 2);
            /* A high surrogate waits for its low one: D83D then DE00 gives 0x1F600. A high one not
               followed by a low one, or a lone low one, becomes U+FFFD. */
            if (pending && u >= 0xDC00 && u <= 0xDFFF) {
                put_utf8(o, 0x10000 + ((pending - 0xD800) << 10) + (u - 0xDC00));
                pending = 0;
                continue;
            }
            if (pending)
                put_utf8(o, 0xFFFD);
            pending = 0;
            if (u >= 0xD800 && u <= 0xDBFF)
                pending = u;
            else
                put_utf8(o, u >= 0xDC00 && u <= 0xDFFF ? 0xFFFD : u);
        }
        /* A high surrogate as the last unit has no partner either. */
        if (pending)
            put_utf8(o, 0xFFFD);
    } else {
        r->failed = 1;
    }
}

/* The next record of a list into `x`; 0 at the list's end. */
static int read_record(in* r, const list_def* l, rec* x) {
    unsigned tag = in_byte(r);
    if (tag == TAG_END || r->failed)
        return 0;
    /* A record may be preceded by an index, which is read and dropped. */
    if (tag == TAG_INT8 || tag == TAG_INT16 || tag == TAG_INT32) { /* an item index */
        in_int(r, tag);
        tag = in_byte(r);
    }
    if (tag != TAG_RECORD) {
        r->failed = 1;
        return 0;
    }
    x->text.size = 0;
    /* Every text the record lacks keeps `at` 0 and `length` 0, pointing at this NUL, so it reads
       and binds as an empty text. */
    out_byte(&x->text, 0); /* where the texts the record lacks point: "" */
    for (int f = 0; f < l->nfields; ++f) {
        x->ints[f] = 0;
        x->dates[f] = 0;
        x->at[f] = x->length[f] = 0;
    }
    int next = 0;
    char name[256];
    while (in_peek(r) != TAG_END && !r->failed) {
        in_short(r, name);
        /* Fields are expected in list order and the next one is tried first; a field out of order
           or after a skipped one is searched for. A name the list does not have fails the file. */
        const int f = next < l->nfields && strcasecmp(l->fields[next].name, name) == 0
                          ? next
                          : field_index(l, name);
        if (f < 0) {
            r->failed = 1;
            return 0;
        }
        next = f + 1;
        tag = in_byte(r);
        switch (l->fields[f].kind) {
        case INT:
            x->ints[f] = in_int(r, tag);
            break;
        case TEXT:
            /* Each text is followed by a NUL so it can be bound by pointer; `length` leaves the
               NUL out. */
            x->at[f] = x->text.size;
            read_text(r, tag, &x->text);
            x->length[f] = x->text.size - x->at[f];
            out_byte(&x->text, 0);
            break;
        case DATE:
            if (tag == TAG_EXTENDED) {
                const unsigned long long mantissa = in_le(r, 8);
                const unsigned sign_exponent = (unsigned)in_le(r, 2);
                const int exponent = (int)(sign_exponent & 0x7FFF);
                /* Value = mantissa × 2^(exponent − 16383 − 63), the inverse of out_extended; a
                   zero mantissa or the all-ones exponent of infinities and NaN give 0. */
                double v = mantissa == 0 || exponent == 0x7FFF
                               ? 0
                               : ldexp((double)mantissa, exponent - 16383 - 63);
                x->dates[f] = sign_exponent & 0x8000 ? -v : v;
            } else {
                /* An integer tag is taken as a whole day number. */
                x->dates[f] = in_int(r, tag);
            }
            break;
        }
    }
    /* Takes the TAG_END that closes the record, which the loop only peeked at. */
    in_byte(r);
    return !r->failed;
}

/* FNV-1a over a match key's values: texts without trailing blanks and control characters,
 * Latin letters in capitals; a separator between values. */
static uint64_t key_text(uint64_t h, const char* s, size_t n) {
    /* Trailing bytes up to 0x20 are dropped and only a..z raised, so "abc  " and "ABC" hash alike;
       the 0x1F after each value keeps ("ab","c") apart from ("a","bc"). */
    while (n && (unsigned char)s[n - 1] <= 0x20)
        --n;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = (unsigned char)s[i];
        h = (h ^ (c >= 'a' && c <= 'z' ? c - 32 : c)) * 1099511628211ULL;
    }
    return (h ^ 0x1F) * 1099511628211ULL;
}

/* The four bytes of the value, least significant first, and the same 0x1F separator as texts. */
static uint64_t key_int(uint64_t h, int32_t v) {
    const uint32_t u = (uint32_t)v;
    const unsigned char bytes[5] = {(unsigned char)u, (unsigned char)(u >> 8),
                                    (unsigned char)(u >> 16), (unsigned char)(u >> 24), 0x1F};
    return kf_fnv(h, bytes, sizeof bytes);
}

/* Lower case of UTF-8 text, Latin and Cyrillic, hashed. */
static int64_t lower_key(const char* s, size_t n) {
    /* Folds A..Z, А..Я and 0x400..0x40F to lower case before hashing, so "ЁЛКА" and "ёлка" give
       the same key; three bytes of each code point are hashed. */
    uint64_t h = 1469598103934665603ULL;
    for (const unsigned char *p = (const unsigned char*)s, *end = p + n; p < end;) {
        unsigned cp = kf_utf8_next(&p, end);
        if (cp >= 'A' && cp <= 'Z')
            cp += 0x20;
        else if (cp >= 0x410 && cp <= 0x42F)
            cp += 0x20;
        else if (cp >= 0x400 && cp <= 0x40F)
            cp += 0x50;
        for (int i = 0; i < 3; ++i)
            h = (h ^ (cp >> (8 * i) & 0xFF)) * 1099511628211ULL;
    }
    /* Clearing the top bit keeps every key non-negative, so no key can be kf_map's empty marker
       INT64_MIN. */
    return (int64_t)(h & 0x7FFFFFFFFFFFFFFFULL);
}

/* How each list is matched: its key, the lists its columns name (rewritten to this database's
 * identifiers before), and the lists it waits for. */
typedef struct match_def {
    /* `key` holds the fields whose values together identify a stored row, up to five, ended by
       NULL. */
    const char* key[5];
    /* `names` pairs each column that holds another list's identifier with that list; the import
       rewrites such columns through that list's `replaced` map before keying and waits for that
       list. */
    struct {
        const char* column;
        int list;
    } names[5];
} match_def;

/* Unlisted entries are zero, so NULL ends both arrays of every list; the key fields are integers
   or texts only. */
static const match_def matches[LISTS] = {
    [APPARAT] = {{"ApparatName"}, {{NULL, 0}}},
    [ISS_GROUP] = {{"IssledovanieGroupName"}, {{NULL, 0}}},
    [ISS_TYPE] = {{"Issledovanie"}, {{"IssledovanieGroupID", ISS_GROUP}}},
    [NAPRAVLENIE] = {{"NapravlenieTypeID", "ProtocolID", "OrganizatsiaID", "IssledovanieID"},
                     {{"ProtocolID", PROTOCOL},
                      {"OrganizatsiaID", ORGANIZATSIA},
                      {"IssledovanieID", ISS_TYPE}}},
    [ORGANIZATSIA] = {{"OrganName"}, {{NULL, 0}}},
    [OTDELENIE] = {{"OtdelenieName", "OrganizatsiaID"}, {{"OrganizatsiaID", ORGANIZATSIA}}},
    [PATSIENT] = {{"FIO", "Karta", "OrganizatsiaID"},
                  {{"PatsientGroupID", PATSIENT_GROUP}, {"OrganizatsiaID", ORGANIZATSIA}}},
    [PATSIENT_GROUP] = {{"PatsientGroupName", "OrganizatsiaID"},
                        {{"OrganizatsiaID", ORGANIZATSIA}}},
    [PROTOCOL] = {{"IssledovanieID", "Nomer", "Year", "PatsientID", "OrganizatsiaID"},
                  {{"PatsientID", PATSIENT},
                   {"OrganizatsiaID", ORGANIZATSIA},
                   {"OtdelenieID", OTDELENIE},
                   {"ApparatID", APPARAT},
                   {"IssledovanieID", ISS_TYPE}}},
    [VRACH] = {{"ProtocolID", "OrganizatsiaID", "IssledovanieID", "VrachOrder"},
               {{"ProtocolID", PROTOCOL},
                {"VrachTypeID", VRACH_TYPE},
                {"OrganizatsiaID", ORGANIZATSIA},
                {"IssledovanieID", ISS_TYPE}}},
    [VRACH_TYPE] = {{"FIO", "OrganizatsiaID"}, {{"OrganizatsiaID", ORGANIZATSIA}}},
    [ZAKLUCHENIE] = {{"ProtocolID", "OrganizatsiaID", "IssledovanieID", "ZakluchenieOrder"},
                     {{"ProtocolID", PROTOCOL},
                      {"OrganizatsiaID", ORGANIZATSIA},
                      {"IssledovanieID", ISS_TYPE}}},
};

/* A record's match key; the fields are found by name once. */
typedef struct keyer {
    int field[5], n;
} keyer;

/* Resolves each key field's index once per list instead of once per record. */
static keyer keyer_of(int list) {
    keyer k = {{0}, 0};
    for (int i = 0; i < 5 && matches[list].key[i]; ++i)
        k.field[k.n++] = field_index(&lists[list], matches[list].key[i]);
    return k;
}

/* Must hash exactly as stored_keys does, so a record and the stored row with the same values give
   the same key. */
static int64_t record_key(int list, const keyer* k, const rec* x) {
    uint64_t h = 1469598103934665603ULL;
    for (int i = 0; i < k->n; ++i) {
        const int f = k->field[i];
        h = lists[list].fields[f].kind == TEXT
                ? key_text(h, (const char*)x->text.data + x->at[f], x->length[f])
                : key_int(h, x->ints[f]);
    }
    return (int64_t)(h & 0x7FFFFFFFFFFFFFFFULL);
}

/* The stored rows of a list's table by key, the first of each; and the largest identifier.
 * `type` >= 0: the results of that kind only. */
static int stored_keys(kf_db* db, int list, int type, kf_map* keys, int* max) {
    /* Two queries: the largest stored identifier, then every stored row's identifier with its key
       columns, hashed the way record_key hashes a record. */
    const list_def* l = &lists[list];
    char where[64] = "", sql[512];
    if (type >= 0)
        snprintf(where, sizeof where, " WHERE NapravlenieTypeID=%d", type);
    snprintf(sql, sizeof sql, "SELECT Max(%s) FROM %s%s", l->id, l->table, where);
    kf_rows r;
    if (kf_rows_open(&r, db, sql, 0, NULL))
        return -1;
    *max = kf_rows_next(&r) ? (int)kf_rows_int(&r, 0) : 0;
    /* Any further rows are drained before closing. */
    while (kf_rows_next(&r))
        ;
    kf_rows_close(&r);
    if (kf_rows_failed(&r))
        return -1;
    int at = snprintf(sql, sizeof sql, "SELECT %s", l->id);
    for (int i = 0; i < 5 && matches[list].key[i]; ++i)
        at += snprintf(sql + at, sizeof sql - (size_t)at, ", %s", matches[list].key[i]);
    snprintf(sql + at, sizeof sql - (size_t)at, " FROM %s%s", l->table, where);
    if (kf_rows_open(&r, db, sql, 0, NULL))
        return -1;
    const keyer k = keyer_of(list);
    while (kf_rows_next(&r)) {
        uint64_t h = 1469598103934665603ULL;
        for (int i = 0; i < k.n; ++i) {
            if (l->fields[k.field[i]].kind == TEXT) {
                /* Column i+1 because column 0 is the identifier. */
                const char* t = kf_rows_text(&r, i + 1);
                /* A NULL text hashes as an empty one, matching a file record that lacks the text. */
                h = key_text(h, t ? t : "", t ? (size_t)kf_rows_length(&r, i + 1) : 0);
            } else {
                h = key_int(h, (int32_t)kf_rows_int(&r, i + 1));
            }
        }
        /* kf_map_put keeps the first identifier of each key, so among stored rows with the same
           key the first one read is the match. */
        kf_map_put(keys, (int64_t)(h & 0x7FFFFFFFFFFFFFFFULL), (int32_t)kf_rows_int(&r, 0));
    }
    kf_rows_close(&r);
    return kf_rows_failed(&r) ? -1 : 0;
}

/* An insert of every field of a table, bound: on the embedded file a prepared statement, on the
 * server a prepared one sent without waiting for each answer, answered a batch at a time. */
typedef struct inserter {
    /* Bound values go through `values`, which point into `scratch` or the record's text; the
       server form uses them, SQLite binds directly. */
    kf_db* db;
    const list_def* l;
    sqlite3_stmt* st;
    char name[64];
    /* Shared by every inserter of the import, so the batch of 1000 counts all their sends
       together. */
    int* pending; /* sent to the server, not yet answered */
    const char* values[26];
    char scratch[26][64];
} inserter;

/* Builds INSERT INTO table (every field) VALUES (?1.. or $1..), with placeholders numbered from 1
   in field order. */
static int inserter_open(inserter* w, kf_db* db, const list_def* l, int* pending) {
    memset(w, 0, sizeof *w);
    w->db = db;
    w->l = l;
    w->pending = pending;
    const char* table = l->table;
    const int nfields = l->nfields;
    char sql[2048];
    int at = snprintf(sql, sizeof sql, "INSERT INTO %s (", table);
    for (int f = 0; f < nfields; ++f)
        at += snprintf(sql + at, sizeof sql - (size_t)at, "%s%s", f ? "," : "", l->fields[f].name);
    at += snprintf(sql + at, sizeof sql - (size_t)at, ") VALUES (");
    for (int f = 0; f < nfields; ++f)
        at += snprintf(sql + at, sizeof sql - (size_t)at, "%s%c%d", f ? "," : "",
                       db->lite ? '?' : '$', f + 1);
    snprintf(sql + at, sizeof sql - (size_t)at, ")");
    if (db->lite)
        return sqlite3_prepare_v2(db->lite, sql, -1, &w->st, NULL) == SQLITE_OK ? 0
                                                                                : kf_fail(db, NULL);
    /* A named statement per table, so the anaesthesia and ward inserters can be prepared beside a
       list's; inserter_close deallocates it by this name. */
    snprintf(w->name, sizeof w->name, "kf_insert_%s", table);
    /* No parameter types are given, so the server infers them from the columns. */
    PGresult* res = PQprepare(db->pg, w->name, sql, nfields, NULL);
    const int ok = PQresultStatus(res) == PGRES_COMMAND_OK;
    if (!ok)
        kf_fail(db, PQresultErrorMessage(res));
    PQclear(res);
    return ok ? 0 : -1;
}

/* Waits for the server's answers to what was sent. */
static int pipeline_sync(kf_db* db, int* pending) {
    /* With nothing sent there is nothing to wait for; otherwise it sends a sync and reads every
       result up to the sync's own. */
    if (!*pending)
        return 0;
    *pending = 0;
    if (PQpipelineSync(db->pg) != 1)
        return kf_fail(db, NULL);
    int ok = 1;
    for (;;) {
        PGresult* res = PQgetResult(db->pg);
        /* In pipeline mode a NULL ends one statement's results rather than all of them, so the
           loop goes on unless the connection is gone. */
        if (!res) { /* the end of one statement's results */
            if (PQstatus(db->pg) == CONNECTION_BAD)
                return kf_fail(db, NULL);
            continue;
        }
        const ExecStatusType s = PQresultStatus(res);
        if (s == PGRES_PIPELINE_SYNC) {
            PQclear(res);
            break;
        }
        /* The first error is reported and the rest only cleared, since all results up to the sync
           must be read. */
        if (s != PGRES_COMMAND_OK && ok) {
            kf_fail(db, PQresultErrorMessage(res));
            ok = 0;
        }
        PQclear(res);
    }
    return ok ? 0 : -1;
}

/* Binds one record to every field: typed on SQLite, as texts on the server. */
static int inserter_put(inserter* w, const rec* x) {
    const list_def* l = w->l;
    const int nfields = l->nfields;
    for (int f = 0; f < nfields; ++f) {
        const char* v = NULL;
        switch (l->fields[f].kind) {
        case INT:
            /* The text form is kept for the server; SQLite gets the integer itself. */
            snprintf(w->scratch[f], sizeof w->scratch[f], "%d", x->ints[f]);
            v = w->scratch[f];
            if (w->st)
                sqlite3_bind_int(w->st, f + 1, x->ints[f]);
            break;
        case TEXT:
            v = (const char*)x->text.data + x->at[f];
            if (w->st)
                sqlite3_bind_text(w->st, f + 1, v, (int)x->length[f], SQLITE_STATIC);
            break;
        case DATE:
            /* A date is bound as its day; the time of arrival with its time. */
            if (date_text(x->dates[f], strcmp(l->fields[f].name, "InTime") == 0, w->scratch[f],
                          sizeof w->scratch[f]))
                v = w->scratch[f];
            /* A date that cannot be written binds as an empty text on SQLite and as NULL on the
               server. */
            if (w->st)
                sqlite3_bind_text(w->st, f + 1, v ? v : "", -1, SQLITE_STATIC);
            break;
        }
        w->values[f] = v;
    }
    if (w->st) {
        const int rc = sqlite3_step(w->st);
        /* Reset right after the step so the same statement takes the next record. */
        sqlite3_reset(w->st);
        return rc == SQLITE_DONE ? 0 : kf_fail(w->db, NULL);
    }
    if (!PQsendQueryPrepared(w->db->pg, w->name, nfields, w->values, NULL, NULL, 0))
        return kf_fail(w->db, NULL);
    /* Results are collected once 1000 inserts are pending, so a failing insert is reported at the
       next sync rather than at once. */
    return ++*w->pending >= 1000 ? pipeline_sync(w->db, w->pending) : 0;
}

/* Out of the server's pipeline. */
static void inserter_close(inserter* w) {
    /* Zeroed inserters, such as those of a failed open, do nothing; `memset` makes a second close
       harmless. */
    if (w->st)
        sqlite3_finalize(w->st);
    else if (w->db && w->name[0]) {
        char sql[128];
        snprintf(sql, sizeof sql, "DEALLOCATE \"%s\"", w->name);
        kf_exec(w->db, sql);
    }
    memset(w, 0, sizeof *w);
}

/* A free text of the protocols that joins its table once, whatever its case. */
typedef struct known_texts {
    /* `seen` holds the case-folded keys of the texts stored or already inserted; `table` is a
       one-field list built at open for the inserter. */
    kf_map seen;
    list_def table;
    inserter insert;
    int field;
} known_texts;

typedef struct import {
    kf_db* db;
    in file;
    rec x;
    kf_map replaced[LISTS];  /* the file's identifiers to this database's */
    kf_map stored_protocols; /* the protocols matched, by their identifier here */
    int margin, pending;
    kf_exchange* result;
    known_texts anaesthesia, wards;
} import;

/* Loads every stored text's key first, so the import adds only texts that differ in more than
   case. `field` is the text's place in a protocol record. */
static int known_open(import* im, known_texts* k, const char* table, const char* column) {
    list_def* l = &k->table;
    l->table = table;
    l->nfields = 1;
    l->fields[0].name = column;
    l->fields[0].kind = TEXT;
    k->field = field_index(&lists[PROTOCOL], column);
    char sql[128];
    snprintf(sql, sizeof sql, "SELECT %s FROM %s", column, table);
    kf_rows r;
    if (kf_rows_open(&r, im->db, sql, 0, NULL))
        return -1;
    while (kf_rows_next(&r)) {
        const char* t = kf_rows_text(&r, 0);
        kf_map_put(&k->seen, lower_key(t ? t : "", t ? (size_t)kf_rows_length(&r, 0) : 0), 1);
    }
    kf_rows_close(&r);
    if (kf_rows_failed(&r))
        return -1;
    /* Its inserter shares `pending`, so its inserts join the same pipeline batches as the list's. */
    return inserter_open(&k->insert, im->db, l, &im->pending);
}

static int known_check(import* im, known_texts* k) {
    const rec* x = &im->x;
    const int64_t key = lower_key((const char*)x->text.data + x->at[k->field], x->length[k->field]);
    int32_t v;
    if (kf_map_get(&k->seen, key, &v))
        return 0;
    /* Marked before the insert, so the same text in later protocols is not inserted twice. */
    kf_map_put(&k->seen, key, 1);
    rec one;
    memset(&one, 0, sizeof one);
    /* `one` shares the record's text buffer and points its only field at the protocol's text. */
    one.text = x->text;
    one.at[0] = x->at[k->field];
    one.length[0] = x->length[k->field];
    im->result->inserted++;
    return inserter_put(&k->insert, &one);
}

/* Matches and writes every record of a list, read from where the file is. */
static int import_list(import* im, int list) {
    /* Loads the stored keys, then per record rewrites references, keys it, takes the stored
       identifier or a new one, records the mapping for lists that name this one and inserts what
       is new. */
    const list_def* l = &lists[list];
    const int results = list == NAPRAVLENIE, children = list == VRACH || list == ZAKLUCHENIE;
    kf_map stored[2] = {{0}};
    int max[2] = {0, 0};
    /* Results are keyed apart by type: stored[0] holds rows of type 0, stored[1] those of type 1. */
    for (int t = 0; t < (results ? 2 : 1); ++t) {
        if (stored_keys(im->db, list, results ? t : -1, &stored[t], &max[t]))
            return -1;
        /* New identifiers start `margin` above the largest stored one: with 57 stored on the
           server, the first new is 1058. */
        max[t] += im->margin;
    }
    const keyer k = keyer_of(list);
    int named[5], type = results ? field_index(l, "NapravlenieTypeID") : -1,
                  protocol = field_index(l, "ProtocolID");
    for (int i = 0; i < 5; ++i)
        named[i] =
            matches[list].names[i].column ? field_index(l, matches[list].names[i].column) : -1;
    inserter insert;
    if (inserter_open(&insert, im->db, l, &im->pending))
        return -1;
    /* On the server the list's inserts are pipelined; the mode ends after the last sync below. */
    if (im->db->pg && !PQenterPipelineMode(im->db->pg))
        return kf_fail(im->db, NULL);
    int rc = 0;
    while (!rc && read_record(&im->file, l, &im->x)) {
        rec* x = &im->x;
        /* References are rewritten before the key is made, since keys include columns such as
           ProtocolID and OrganizatsiaID; an identifier with no entry keeps its file value. */
        for (int i = 0; i < 5 && named[i] >= 0; ++i) {
            int32_t here;
            if (kf_map_get(&im->replaced[matches[list].names[i].list], x->ints[named[i]], &here))
                x->ints[named[i]] = here;
        }
        /* A record of type 1 is matched against stored[1], any other type against stored[0]. */
        const int t = type >= 0 && x->ints[type] == 1;
        int32_t id;
        const int exists = kf_map_get(&stored[t], record_key(list, &k, x), &id);
        if (!exists)
            id = results ? x->ints[protocol] : ++max[t];
        if (list != NAPRAVLENIE && !children) /* no list names these */
            kf_map_put(&im->replaced[list], x->ints[0], id);
        /* The record is inserted under this database's identifier. */
        x->ints[0] = id;
        int32_t unused;
        if (exists) {
            im->result->matched++;
            if (list == PROTOCOL)
                kf_map_put(&im->stored_protocols, id, 1);
        } else if (!(children && kf_map_get(&im->stored_protocols, x->ints[protocol], &unused))) {
            /* A stored protocol keeps its own physicians and conclusions. */
            im->result->inserted++;
            rc = inserter_put(&insert, x);
        }
        if (!rc && list == PROTOCOL)
            rc = known_check(im, &im->anaesthesia) || known_check(im, &im->wards) ? -1 : 0;
        im->result->records++;
    }
    /* read_record also returns 0 on a failed read, so `failed` tells a cut-off file from the
       list's end. */
    if (!rc && im->file.failed)
        rc = kf_fail(im->db, "the file ends before its records");
    if (im->db->pg) {
        /* The last batch is synced even after an error, so the connection leaves pipeline mode
           with nothing pending. */
        if (pipeline_sync(im->db, &im->pending))
            rc = -1;
        PQexitPipelineMode(im->db->pg);
    }
    inserter_close(&insert);
    kf_map_free(&stored[0]);
    kf_map_free(&stored[1]);
    return rc;
}

/* Reads a list's records only to get past them; `im->x` serves as scratch. */
static int skip_list(import* im, int list) {
    while (read_record(&im->file, &lists[list], &im->x))
        ;
    return im->file.failed ? kf_fail(im->db, "the file ends before its records") : 0;
}

/* A list waits for the lists its columns name. */
static int ready(const int* done, int list) {
    for (int i = 0; i < 5 && matches[list].names[i].column; ++i)
        if (!done[matches[list].names[i].list])
            return 0;
    return 1;
}

/* Imports the whole file in one transaction: lists in file order when ready, the rest afterwards
   from their remembered places; any failure rolls everything back. */
int kf_import(kf_db* db, const char* path, kf_exchange* result) {
    memset(result, 0, sizeof *result);
import im;
    memset(&im, 0, sizeof im);
    im.db = db;
    im.result = result;
    /* The server leaves a gap of 1000 above each stored largest identifier for new rows; SQLite
       leaves none. */
    im.margin = db->pg ? 1000 : 0;
    im.file.f = fopen(path, "rb");
    if (!im.file.f)
        return kf_fail(db, "cannot open the file");
    /* The buffer's size is what in_fill reads at a time. */
    im.file.buf = malloc(1 << 20);
    int rc = -1, done[LISTS] = {0};
    long long at[LISTS];
    /* BEGIN IMMEDIATE takes SQLite's write lock at once instead of at the first insert. */
    if (kf_exec(db, db->lite ? "BEGIN IMMEDIATE" : "BEGIN"))
        goto end;
    /* Both known-text sets are loaded inside the transaction, before any protocol is read. */
    if (known_open(&im, &im.anaesthesia, "AnesteziaType", "Anestezia") ||
        known_open(&im, &im.wards, "OtdelenieType", "Otdelenie"))
        goto end;
    /* The header: its name to a zero byte, flags, length, "TPF0" and the two names. */
    char name[256];
    in* r = &im.file;
    /* The first byte and the two-byte value must be what kf_export writes; the name is then
       skipped to its zero byte. */
    if (in_byte(r) != 0xFF || in_le(r, 2) != 10)
        goto bad;
    while (in_byte(r) && !r->failed)
        ;
    in_le(r, 2);
    in_le(r, 4);
    in_read(r, name, 4);
    if (memcmp(name, "TPF0", 4))
        goto bad;
    in_short(r, name);
    in_short(r, name);
    /* Each list as soon as the lists it names are done, the others later from their place. */
    for (int i = 0; i < LISTS; ++i)
        at[i] = -1;
    /* Each name must be one of the lists and be followed by the collection tag, or the file is
       refused. */
    while (in_peek(r) != TAG_END && !r->failed) {
        in_short(r, name);
        int list = -1;
        for (int i = 0; i < LISTS; ++i)
            if (strcasecmp(lists[i].name, name) == 0)
                list = i;
        if (list < 0 || in_byte(r) != TAG_COLLECTION)
            goto bad;
        if (ready(done, list)) {
            if (import_list(&im, list))
                goto end;
            done[list] = 1;
        } else {
            /* The place of the list's first record, so a later in_seek lands on its records. */
            at[list] = in_tell(r);
            if (skip_list(&im, list))
                goto end;
        }
    }
    /* Passes repeat while a list got done. In export order the first pass does the apparatus,
       study groups, study types, organisations, departments, patient groups and physician types;
       the next does patients, protocols, physicians and conclusions; a third does the results,
       which waited for the protocols. */
    for (int more = 1; more;) {
        more = 0;
        for (int list = 0; list < LISTS; ++list)
            if (!done[list] && at[list] >= 0 && ready(done, list)) {
                in_seek(r, at[list]);
                if (import_list(&im, list))
                    goto end;
                done[list] = more = 1;
            }
    }
    /* The commit's own outcome is the result, so a failed commit also rolls back. */
    rc = kf_exec(db, "COMMIT");
    goto end;
bad:
    /* `rc` is still -1 here, so the transaction is rolled back. */
    kf_fail(db, "not an exchange file");
end:
    /* Inserters never opened are zero and closing them does nothing. */
    inserter_close(&im.anaesthesia.insert);
    inserter_close(&im.wards.insert);
    if (rc)
        kf_exec(db, "ROLLBACK");
    fclose(im.file.f);
    free(im.file.buf);
    free(im.x.text.data);
    for (int i = 0; i < LISTS; ++i)
        kf_map_free(&im.replaced[i]);
    kf_map_free(&im.stored_protocols);
    kf_map_free(&im.anaesthesia.seen);
    kf_map_free(&im.wards.seen);
    return rc;
}
