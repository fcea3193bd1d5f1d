/* The verification's floor: the conclusions read once with their protocols' numbers, each
 * distinct text judged once by the dictionary, the names read once for what is shown, and
 * this year's numbers of the study. The judging follows the dictionary's rules: a phrase
 * that begins the lowered text gives its weight, else the heaviest word that begins a word;
 * a pattern ("%") found in a word makes a text doubtful; entries are ordered by the
 * Windows-1251 code of their first letter (single words longer first) by the exchange sort
 * the dictionaries were ordered by, which decides between equal keys. */
#include "common.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Bit positions in a verdict's findings mask. Each finding sets 1u shifted by its position, and
   the mask goes into the digest as a number, so reordering these changes every digest that has an
   anomaly. */
enum { EMPTY_TEXT, TOO_LONG, DOUBLE_BLANK, SEVERAL, LEADING_BLANK, DOUBTFUL };

/* --- text ------------------------------------------------------------------------------- */

/* The Windows-1251 code of the text's first letter. */
static unsigned first_code(const char* s, int n) {
    /* An empty text has code 0, which in_alphabet rejects, so find returns nothing for it. */
    if (n <= 0)
        return 0;
    const unsigned char* p = (const unsigned char*)s;
    const unsigned cp = kf_utf8_next(&p, p + n);
    if (cp < 0x80)
        return cp;
    /* A non-ASCII code point with no Windows-1251 byte becomes '?', which in_alphabet also
       rejects. */
    const int byte = kf_cp1251_byte(cp);
    return byte < 0 ? '?' : (unsigned)byte;
}

/* Lowers the Cyrillic capitals А..Я of `s` into `out` (same size). */
static void lower_cyrillic(const char* s, int n, char* out) {
    /* Only two-byte UTF-8 capitals are rewritten, and each keeps its length, so `out` needs
       exactly n bytes and gets no terminator. А..П (D0 90..9F) become D0 B0..BF, and Р..Я (D0
       A0..AF) move to D1 80..8F: Р, D0 A0, becomes р, D1 80. Ё and Latin capitals stay as they
       are. */
    memcpy(out, s, (size_t)n);
    for (int i = 0; i + 1 < n; ++i) {
        unsigned char* u = (unsigned char*)out + i;
        if (u[0] == 0xD0 && u[1] >= 0x90 && u[1] <= 0x9F) {
            u[1] += 0x20;
            /* Skips the capital's second byte so it is not read as the start of another pair. */
            ++i;
        } else if (u[0] == 0xD0 && u[1] >= 0xA0 && u[1] <= 0xAF) {
            u[0] = 0xD1;
            u[1] -= 0x20;
            ++i;
        }
    }
}

/* Counts the bytes that are not of the form 10xxxxxx, that is the lead bytes, which is the number
   of code points in well-formed UTF-8. */
static int code_points(const char* s, int n) {
    int c = 0;
    for (int i = 0; i < n; ++i)
        c += ((unsigned char)s[i] & 0xC0) != 0x80;
    return c;
}

/* A plain byte comparison; nothing is lowered here. */
static int starts_with(const char* s, int n, const char* p, int pn) {
    return pn <= n && memcmp(s, p, (size_t)pn) == 0;
}

/* An empty `p` counts as found in any text, which is why look_for_pattern skips empty cores. */
static int contains(const char* s, int n, const char* p, int pn) {
    for (int i = 0; i + pn <= n; ++i)
        if (memcmp(s + i, p, (size_t)pn) == 0)
            return 1;
    return 0;
}

/* --- dictionary ------------------------------------------------------------------------- */

typedef struct entry {
    /* An owned copy of the entry's word; for a pattern, every '%' has been taken out. */
    char* word;
    int size, weight;
    /* The first letter's Windows-1251 code; find uses it to reach the entry's group. */
    unsigned first;
    /* The sort key. Patterns never get one and keep the order they were given in. */
    unsigned long long key;
} entry;

/* Singles and phrases are sorted by key once built; patterns are not sorted. */
struct kf_dictionary {
    entry *singles, *phrases, *patterns;
    int nsingles, nphrases, npatterns;
};

/* Each position takes, by a swap, any later item with a smaller key. The sort is not stable, so
   the order between equal keys comes from these swaps, and find's first match among equal keys
   depends on it: another sort could change weights. */
static void exchange_sort(entry* items, int n) {
    for (int i = 0; i + 1 < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if (items[j].key < items[i].key) {
                const entry t = items[i];
                items[i] = items[j];
                items[j] = t;
            }
}

kf_dictionary* kf_dictionary_new(const kf_word* words, int count) {
    kf_dictionary* d = calloc(1, sizeof *d);
    /* Each list can take every word, since any word may land in any list; the extra slot keeps the
       size nonzero when count is 0. */
    d->singles = calloc((size_t)count + 1, sizeof(entry));
    d->phrases = calloc((size_t)count + 1, sizeof(entry));
    d->patterns = calloc((size_t)count + 1, sizeof(entry));
    for (int i = 0; i < count; ++i) {
        entry e = {0};
        e.size = (int)strlen(words[i].word);
        e.word = malloc((size_t)e.size + 1);
        memcpy(e.word, words[i].word, (size_t)e.size + 1);
        e.weight = words[i].weight;
        e.first = first_code(e.word, e.size);
        /* '%' is tested before ' ', so a word with both is a pattern; `first` was taken before the
           '%' signs are stripped. */
        if (strchr(e.word, '%')) {
            int k = 0; /* the pattern's core, without "%" */
            for (int j = 0; j < e.size; ++j)
                if (e.word[j] != '%')
                    e.word[k++] = e.word[j];
            e.word[k] = 0;
            e.size = k;
            d->patterns[d->npatterns++] = e;
        } else if (strchr(e.word, ' ')) {
            /* Phrases sort by first letter alone, so within one letter their order is left to the
               exchange sort. */
            e.key = e.first;
            d->phrases[d->nphrases++] = e;
        } else {
            /* The high 32 bits hold the first letter and the low part shrinks as the word grows,
               so within one letter longer words sort first. With first 0xE0, a five-code-point
               word gets 0x7FFFFFFA and a three-code-point word 0x7FFFFFFC, so find tries the
               longer word first. */
            e.key = (unsigned long long)e.first << 32 |
                    (0x7FFFFFFFull - (unsigned long long)code_points(e.word, e.size));
            d->singles[d->nsingles++] = e;
        }
    }
    exchange_sort(d->singles, d->nsingles);
    exchange_sort(d->phrases, d->nphrases);
    return d;
}

void kf_dictionary_free(kf_dictionary* d) {
    if (!d)
        return;
    for (int i = 0; i < d->nsingles; ++i)
        free(d->singles[i].word);
    for (int i = 0; i < d->nphrases; ++i)
        free(d->phrases[i].word);
    for (int i = 0; i < d->npatterns; ++i)
        free(d->patterns[i].word);
    free(d->singles);
    free(d->phrases);
    free(d->patterns);
    free(d);
}

/* Accepts Latin small letters plus 0xB8 and 0xE0..0xFF, which in Windows-1251 are ё and а..я.
   Lowering turns only Cyrillic capitals small, so a text that begins with a Latin capital, a digit
   or a sign is never matched. */
static int in_alphabet(unsigned code) {
    return (code >= 'a' && code <= 'z') || code == 0xB8 || code >= 0xE0;
}

/* The first entry of `list` in its order whose word begins the lowered `t`. */
static const entry* find(const entry* list, int n, const char* t, int tn) {
    /* Relies on `list` being sorted by key, whose top bits are the first letter, so each letter's
       entries sit together. The scan walks to that group and returns the first entry there that is
       a prefix of `t`. */
    const unsigned first = first_code(t, tn);
    if (tn == 0 || !in_alphabet(first))
        return NULL;
    int p = 0;
    while (p < n && list[p].first != first)
        ++p;
    for (; p < n && list[p].first == first; ++p)
        if (starts_with(t, tn, list[p].word, list[p].size))
            return &list[p];
    return NULL;
}

/* The words of `s` as the dictionary splits them: by blanks, the last one trimmed. */
typedef void (*word_fn)(const char* w, int n, void* state);
/* Leading blanks are skipped only as ' ', but after each inner blank every byte up to 0x20 (tab,
   line end) is skipped too. Inner pieces end at the next ' ' untrimmed, and only the last piece is
   trimmed at both ends. Example: "  рак  лёгкого\n" gives "рак", then "лёгкого". */
static void split_words(const char* s, int n, word_fn f, void* state) {
    int from = 0;
    while (from < n && s[from] == ' ')
        ++from;
    for (;;) {
        const char* blank = memchr(s + from, ' ', (size_t)(n - from));
        if (!blank)
            break;
        const int at = (int)(blank - s);
        f(s + from, at - from, state);
        from = at + 1;
        while (from < n && (unsigned char)s[from] <= 0x20)
            ++from;
    }
    int a = from, b = n;
    while (b > a && (unsigned char)s[b - 1] <= 0x20)
        --b;
    while (a < b && (unsigned char)s[a] <= 0x20)
        ++a;
    if (b > a)
        f(s + a, b - a, state);
}

/* State shared by the split callbacks. `buf` is scratch that each word is lowered into, so it must
   hold the longest word. `weight` keeps the heaviest match and starts at 0, so entries weighing 0
   or less never count. */
typedef struct judging {
    const kf_dictionary* d;
    char* buf;
    int weight, doubtful;
} judging;

/* Entries are compared, as stored, with the lowered word, and an entry counts only when it is a
   prefix of the word. */
static void weigh_word(const char* w, int n, void* state) {
    judging* j = state;
    lower_cyrillic(w, n, j->buf);
    const entry* e = find(j->d->singles, j->d->nsingles, j->buf, n);
    if (e && e->weight > j->weight)
        j->weight = e->weight;
}

/* Stops at the first pattern found. An empty core, from an entry made only of '%', is skipped,
   because contains would find it in every word. */
static void look_for_pattern(const char* w, int n, void* state) {
    judging* j = state;
    lower_cyrillic(w, n, j->buf);
    for (int p = 0; p < j->d->npatterns && !j->doubtful; ++p)
        if (j->d->patterns[p].size &&
            contains(j->buf, n, j->d->patterns[p].word, j->d->patterns[p].size))
            j->doubtful = 1;
}

static int weight_of(const kf_dictionary* d, const char* s, int n, char* buf) {
    /* A phrase is looked for in the lowered text with each pair of blanks made one. */
    lower_cyrillic(s, n, buf);
    /* Collapses in place, since k never passes i: each pair of blanks loses one. Three blanks
       become two ("a   b" gives "a  b"), and four become two. */
    int k = 0;
    for (int i = 0; i < n; ++i) {
        buf[k++] = buf[i];
        if (buf[i] == ' ' && i + 1 < n && buf[i + 1] == ' ')
            ++i;
    }
    /* A phrase that begins the whole collapsed text wins outright. Only without one are single
       words weighed, split from the original `s`, because each word is lowered into the same buf. */
    const entry* phrase = find(d->phrases, d->nphrases, buf, k);
    if (phrase)
        return phrase->weight;
    judging j = {d, buf, 0, 0};
    split_words(s, n, weigh_word, &j);
    return j.weight;
}

static int is_plain(const kf_dictionary* d, const char* s, int n, char* buf) {
    /* With no patterns nothing is scanned, and every text is plain. */
    if (!d->npatterns)
        return 1;
    judging j = {d, buf, 0, 0};
    split_words(s, n, look_for_pattern, &j);
    return !j.doubtful;
}

/* A sentence break is a '.' followed by at most one space, then a Latin capital or a two-byte
   Cyrillic capital А..Я (D0 90..D0 AF). "Норма. Патологии нет" counts; "т.е. без" does not. */
static int several_sentences(const char* s, int n) {
    for (int i = 0; i < n; ++i) {
        if (s[i] != '.')
            continue;
        int k = i + 1;
        if (k < n && s[k] == ' ')
            ++k;
        if (k < n && s[k] >= 'A' && s[k] <= 'Z')
            return 1;
        if (k + 1 < n && (unsigned char)s[k] == 0xD0 && (unsigned char)s[k + 1] >= 0x90 &&
            (unsigned char)s[k + 1] <= 0xAF)
            return 1;
    }
    return 0;
}

/* --- the check -------------------------------------------------------------------------- */

typedef struct verdict {
    char* text; /* as read */
    int size;
    /* What is shown and weighed: the placeholder for a blank text, otherwise `text` cut to its
       first 255 code points. */
    const char* stored;
    int stored_size;
    /* A mask of 1u << each finding from the enum. */
    unsigned findings;
    int weight;
    struct verdict* next;
} verdict;

/* A hash table of distinct conclusion texts with chained slots; mask is the slot count minus one.
   `buf` is the one scratch buffer that every judging lowers into. */
typedef struct texts {
    verdict** slots;
    size_t mask, count;
    char* buf;
    int buf_size;
} texts;

static const char empty_record[] = "<Пустая запись>";

/* Each distinct byte string is judged once. Later rows with the same text get the same verdict
   pointer, which the shown rows keep. */
static verdict* judge(texts* t, const kf_dictionary* d, const char* s, int n) {
    const uint64_t h = kf_fnv(KF_FNV_BASIS, s, (size_t)n);
    for (verdict* v = t->slots[h & t->mask]; v; v = v->next)
        if (v->size == n && memcmp(v->text, s, (size_t)n) == 0)
            return v;
    /* Grows the scratch to at least n+1 bytes before judging. Words and the stored text are never
       longer than the text, and even an empty text gets 64 bytes, more than the placeholder that
       weight_of lowers. */
    if (n + 1 > t->buf_size) {
        t->buf_size = 2 * n + 64;
        t->buf = realloc(t->buf, (size_t)t->buf_size);
    }
    verdict* v = calloc(1, sizeof *v);
    v->text = malloc((size_t)n + 1);
    memcpy(v->text, s, (size_t)n);
    v->text[n] = 0;
    v->size = n;
    /* A text made only of bytes up to 0x20 counts as empty: it gets only EMPTY_TEXT and shows the
       placeholder. */
    int a = 0, b = n;
    while (b > a && (unsigned char)s[b - 1] <= 0x20)
        --b;
    while (a < b && (unsigned char)s[a] <= 0x20)
        ++a;
    if (a == b) {
        v->findings = 1u << EMPTY_TEXT;
        v->stored = empty_record;
        v->stored_size = (int)sizeof empty_record - 1;
    } else {
        v->stored = v->text;
        v->stored_size = n;
        /* The cut keeps the first 255 code points: cps reaches 255 at the 256th lead byte, so i is
           where that code point starts. A text of 300 two-byte letters is cut at byte 510. */
        if (code_points(s, n) > 255) {
            int cps = 0, i = 0;
            for (; i < n; ++i)
                if (((unsigned char)s[i] & 0xC0) != 0x80 && cps++ == 255)
                    break;
            v->stored_size = i;
            v->findings |= 1u << TOO_LONG;
        }
        /* These checks read the whole text, not the cut one. LEADING_BLANK looks only for a space
           at byte 0, not for a tab. */
        if (contains(s, n, "  ", 2))
            v->findings |= 1u << DOUBLE_BLANK;
        if (s[0] == ' ')
            v->findings |= 1u << LEADING_BLANK;
        if (several_sentences(s, n))
            v->findings |= 1u << SEVERAL;
        if (!is_plain(d, s, n, t->buf))
            v->findings |= 1u << DOUBTFUL;
    }
    /* The weight comes from the stored text, so a long text is weighed on its first 255 code
       points and a blank one on the placeholder. */
    v->weight = weight_of(d, v->stored, v->stored_size, t->buf);
    v->next = t->slots[h & t->mask];
    t->slots[h & t->mask] = v;
    ++t->count;
    return v;
}

/* One reported row. number and year are 0 when the protocol's organisation or study differ from
   the conclusion's, as the query decides. */
typedef struct shown {
    int protocol, conclusion, patient, number, year;
    const verdict *text, *before; /* before: of an order violation */
} shown;

typedef struct shown_list {
    shown* items;
    long count, capacity;
} shown_list;

/* Capacity doubles, starting from 1024. */
static void push(shown_list* l, shown s) {
    if (l->count == l->capacity) {
        l->capacity = l->capacity ? 2 * l->capacity : 1024;
        l->items = realloc(l->items, (size_t)l->capacity * sizeof(shown));
    }
    l->items[l->count++] = s;
}

/* The names of the patients shown, by patient. */
typedef struct names {
    kf_map index; /* patient to his place in `fio` */
    char** fio;
    int count;
} names;

/* Patient 0 is never looked up. The count moves on only when the map gives back the count itself,
   which the code takes as a newly placed patient; a patient wanted twice keeps one place. */
static void want_name(names* m, int patient) {
    if (patient && kf_map_put(&m->index, patient, m->count) == m->count)
        ++m->count;
}

typedef struct line {
    char* s;
    size_t n, cap;
} line;

/* Keeps the text NUL-terminated after every append, so l.s can go straight to kf_digest_line. The
   growth leaves room for the terminator. */
static void put(line* l, const char* s, size_t n) {
    if (l->n + n + 1 > l->cap) {
        l->cap = 2 * (l->n + n) + 256;
        l->s = realloc(l->s, l->cap);
    }
    memcpy(l->s + l->n, s, n);
    l->n += n;
    l->s[l->n] = 0;
}

static void put_int(line* l, int v) {
    char b[16];
    put(l, b, (size_t)snprintf(b, sizeof b, "%d|", v));
}

static void put_text(line* l, const char* s, int n, int last) {
    put(l, s, (size_t)n);
    if (!last)
        put(l, "|", 1);
}

/* The byte length of the first 255 code points, the same cut judge makes for long texts. */
static int cut255(const char* s, int n) {
    int cps = 0;
    for (int i = 0; i < n; ++i)
        if (((unsigned char)s[i] & 0xC0) != 0x80 && cps++ == 255)
            return i;
    return n;
}

/* Reads the organisation's whole register once and keeps only the wanted patients. A patient met
   again in a later row keeps the first name read. rc becomes 0 only when the read ends without
   failure, so a failed open leaves it as it was. */
static void fill_names(kf_db* db, int organisation, names* m, int* rc) {
    kf_rows r;
    if (kf_rows_open(&r, db, "SELECT PatsientID, FIO FROM Patsient WHERE OrganizatsiaID=$1", 1,
                     &organisation))
        return;
    while (kf_rows_next(&r)) {
        int32_t i;
        if (kf_map_get(&m->index, kf_rows_int(&r, 0), &i) && !m->fio[i]) {
            const char* fio = kf_rows_text(&r, 1);
            const int n = fio ? cut255(fio, kf_rows_length(&r, 1)) : 0;
            m->fio[i] = malloc((size_t)n + 1);
            if (n)
                memcpy(m->fio[i], fio, (size_t)n);
            m->fio[i][n] = 0;
        }
    }
    kf_rows_close(&r);
    if (!kf_rows_failed(&r))
        *rc = 0;
}

/* Numbers missing from the year's sequence. k is the last number accounted for, and each larger
   number emits every number between. Numbers 1, 2, 5, 5, 7 give M|3, M|4 and M|6. Repeats and
   numbers up to k are skipped, and a first number of 3 gives M|1 and M|2. */
static void add_missing(kf_db* db, int organisation, int study, int year, kf_verify_result* out,
                        int* rc) {
    const int numbers[3] = {organisation, study, year};
    kf_rows r;
    if (kf_rows_open(&r, db,
                     "SELECT Nomer FROM Protocol WHERE OrganizatsiaID=$1 AND IssledovanieID=$2 "
                     "AND Year=$3 AND Nomer IS NOT NULL ORDER BY Nomer",
                     3, numbers))
        return;
    int k = 0, full = 0;
    while (kf_rows_next(&r)) {
        const int number = (int)kf_rows_int(&r, 0);
        if (number <= k || full)
            continue;
        for (++k; k < number; ++k) {
            /* After 10000 missing numbers in all, nothing more is emitted, though the rows are
               still read to the end. */
            if (out->missing >= 10000) {
                full = 1;
                break;
            }
            char b[24];
            snprintf(b, sizeof b, "M|%d", k);
            kf_digest_line(&out->digest, b);
            ++out->missing;
        }
    }
    kf_rows_close(&r);
    if (!kf_rows_failed(&r))
        *rc = 0;
}

static const char* name_of(const names* m, int patient) {
    int32_t i;
    return kf_map_get(&m->index, patient, &i) && m->fio[i] ? m->fio[i] : "";
}

/* Reads and judges the conclusions, then reads the names of the patients shown, then digests the
   anomaly and order lines, then the missing numbers. rc stays -1 unless each read succeeds. */
int kf_verify(kf_db* db, const kf_dictionary* words, int organisation, int study, int filter_study,
              int year, kf_verify_result* out) {
    memset(out, 0, sizeof *out);
    kf_digest_init(&out->digest);
    /* 65536 slots, with the mask 0xFFFF applied to each text's hash. */
    texts t = {calloc(1u << 16, sizeof(verdict*)), (1u << 16) - 1, 0, NULL, 0};
    shown_list anomalies = {0}, order = {0};
    names m = {0};
    line l = {0};
    int rc = -1, read = 0;
    kf_rows r;
    char sql[1024];
    /* The organisation's conclusions in order of conclusion and then of their order within it.
       With filter_study, both the conclusion and its protocol must be of study $2. */
    snprintf(sql, sizeof sql,
             "SELECT zk.ProtocolID, zk.ZakluchenieID, zk.ZakluchenieText, pr.PatsientID, "
             "CASE WHEN pr.OrganizatsiaID=zk.OrganizatsiaID AND "
             "pr.IssledovanieID=zk.IssledovanieID THEN pr.Nomer ELSE 0 END, "
             "CASE WHEN pr.OrganizatsiaID=zk.OrganizatsiaID AND "
             "pr.IssledovanieID=zk.IssledovanieID THEN pr.Year ELSE 0 END "
             "FROM Zakluchenie zk JOIN Protocol pr ON pr.ProtocolID=zk.ProtocolID "
             "WHERE zk.OrganizatsiaID=$1 AND pr.OrganizatsiaID=$1%s "
             "ORDER BY zk.ZakluchenieID, zk.ZakluchenieOrder",
             filter_study ? " AND zk.IssledovanieID=$2 AND pr.IssledovanieID=$2" : "");
    const int params[2] = {organisation, study};
    if (kf_rows_open(&r, db, sql, filter_study ? 2 : 1, params) == 0) {
        /* prev is the weight of the current protocol's last row with a positive weight, or of its
           first row even when that is 0. */
        int started = 0, protocol = 0, prev = 0;
        const verdict* prev_text = NULL;
        while (kf_rows_next(&r)) {
            ++out->conclusions;
            const char* text = kf_rows_text(&r, 2);
            const verdict* v = judge(&t, words, text ? text : "", kf_rows_length(&r, 2));
            const shown s = {(int)kf_rows_int(&r, 0),
                             (int)kf_rows_int(&r, 1),
                             (int)kf_rows_int(&r, 3),
                             (int)kf_rows_int(&r, 4),
                             (int)kf_rows_int(&r, 5),
                             v,
                             prev_text};
            const int w = v->weight;
            /* A heavier row after a lighter one in the same protocol is an order violation.
               Weights 3, 0, 5 give one violation, at 5, because rows weighing 0 change nothing.
               Weights 0, 5 give none, since a first weight of 0 is never compared. The violation's
               `before` is the row just before it, which may be the 0-weight row rather than the
               one compared. */
            if (!started || s.protocol != protocol) {
                started = 1;
                protocol = s.protocol;
                prev = w;
            } else if (w > 0 && prev > 0 && w > prev) {
                push(&order, s);
                prev = w;
            } else if (w > 0) {
                prev = w;
            }
            prev_text = v;
            if (v->findings)
                push(&anomalies, s);
        }
        kf_rows_close(&r);
        read = !kf_rows_failed(&r);
    }
    if (read) {
        /* The names of the patients shown, from one read of the organisation's register. */
        for (long i = 0; i < anomalies.count; ++i)
            want_name(&m, anomalies.items[i].patient);
        for (long i = 0; i < order.count; ++i)
            want_name(&m, order.items[i].patient);
        /* One slot more than the names, so calloc is never asked for zero. Slots stay NULL until
           fill_names fills them. */
        m.fio = calloc((size_t)m.count + 1, sizeof(char*));
        /* With nothing to show, the register is not read at all. */
        if (anomalies.count + order.count)
            fill_names(db, organisation, &m, &rc);
        else
            rc = 0;
    }
    if (rc == 0) {
        for (long i = 0; i < anomalies.count; ++i) {
            const shown* s = &anomalies.items[i];
            const char* fio = name_of(&m, s->patient);
            l.n = 0;
            /* The anomaly line is A|protocol|conclusion|findings|name|number|year|stored text. */
            put(&l, "A|", 2);
            put_int(&l, s->protocol);
            put_int(&l, s->conclusion);
            put_int(&l, (int)s->text->findings);
            put_text(&l, fio, (int)strlen(fio), 0);
            put_int(&l, s->number);
            put_int(&l, s->year);
            put_text(&l, s->text->stored, s->text->stored_size, 1);
            kf_digest_line(&out->digest, l.s);
        }
        for (long i = 0; i < order.count; ++i) {
            const shown* s = &order.items[i];
            const char* fio = name_of(&m, s->patient);
            l.n = 0;
            /* The order line is O|year|number|name|previous row's stored text|this row's stored
               text. */
            put(&l, "O|", 2);
            put_int(&l, s->year);
            put_int(&l, s->number);
            put_text(&l, fio, (int)strlen(fio), 0);
            put_text(&l, s->before->stored, s->before->stored_size, 0);
            put_text(&l, s->text->stored, s->text->stored_size, 1);
            kf_digest_line(&out->digest, l.s);
        }
        out->anomalies = anomalies.count;
        out->order = order.count;
        /* Back to -1, so the result stands for the missing-numbers read. The counts are already
           set and stay even if that read fails. */
        rc = -1;
        add_missing(db, organisation, study, year, out, &rc);
    }
    free(l.s);
    /* m.fio is still NULL when the conclusions were not read. */
    for (int i = 0; m.fio && i < m.count; ++i)
        free(m.fio[i]);
    free(m.fio);
    kf_map_free(&m.index);
    for (size_t i = 0; i <= t.mask; ++i)
        for (verdict* v = t.slots[i]; v;) {
            verdict* n = v->next;
            free(v->text);
            free(v);
            v = n;
        }
    free(t.slots);
    free(t.buf);
    free(anomalies.items);
    free(order.items);
    return rc;
}
