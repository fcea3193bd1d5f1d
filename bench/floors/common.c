/* The small pieces every area of the floors uses: text, days, hashing and a hash map. */
#include "common.h"

#include <stdlib.h>
#include <string.h>

/* Each byte is XORed in and the state multiplied by the 64-bit FNV prime; passing a previous
   result as `h` continues one hash across several pieces. */
uint64_t kf_fnv(uint64_t h, const void* bytes, size_t n) {
    const unsigned char* b = bytes;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ b[i]) * 1099511628211ULL;
    return h;
}

unsigned kf_utf8_next(const unsigned char** s, const unsigned char* end) {
    /* A byte below 0xC0, a stray continuation byte included, is returned as it stands. */
    unsigned cp = *(*s)++;
    if (cp >= 0xC0) {
        const int more = cp >= 0xF0 ? 3 : cp >= 0xE0 ? 2 : 1;
        /* A lead byte keeps 5, 4 or 3 bits: D0 94 gives 0x10, then 0x10<<6 | 0x14 = 0x414. A
           sequence cut short by `end` or by a byte that does not continue it stops with the bits
           read so far. */
        cp &= 0x3F >> more;
        for (int i = 0; i < more && *s < end && (**s & 0xC0) == 0x80; ++i)
            cp = cp << 6 | (*(*s)++ & 0x3F);
    }
    return cp;
}

/* 0x80..0xBF; from 0xC0 on the Cyrillic А..я in order. */
static const unsigned short cp1251[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409,
    0x2039, 0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0,
    0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB,
    0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6,
    0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457};
enum { UNASSIGNED = 0x98 };

int kf_cp1251_byte(unsigned cp) {
    /* The block 0x410..0x44F maps straight onto 0xC0..0xFF (0x414 gives 0xC4). Any other code
       point is searched for in the table, and the unassigned slot is never returned. */
    if (cp >= 0x0410 && cp <= 0x044F)
        return (int)(0xC0 + (cp - 0x0410));
    for (int i = 0; i < 64; ++i)
        if (cp1251[i] == cp && 0x80 + i != UNASSIGNED)
            return 0x80 + i;
    return -1;
}

unsigned kf_cp1251_char(unsigned char byte) {
    /* Only bytes from 0x80 on may be passed; a lower one would index before the table. */
    return byte >= 0xC0 ? 0x0410 + (byte - 0xC0u) : cp1251[byte - 0x80];
}

/* Years are counted from March so that a leap day ends its year, and 719468 moves the result so
   that 1970-01-01 is 0. For 1970-03-01: era 4, yoe 370, doy 0, giving 59. */
long kf_days_from_civil(long y, long m, long d) {
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}

/* INT64_MIN marks an empty slot, so that key is never stored. */
static const int64_t kFree = INT64_MIN;

/* The key is multiplied, bits from 20 up are masked to `cap` (a power of two), and probing steps
   on to the key's slot or the first empty one. It ends because puts keep the map at most half
   full. */
static size_t slot_of(const kf_map* m, int64_t key) {
    uint64_t h = (uint64_t)key * 0x9E3779B97F4A7C15ULL;
    size_t i = (size_t)(h >> 20) & (m->cap - 1);
    while (m->keys[i] != kFree && m->keys[i] != key)
        i = (i + 1) & (m->cap - 1);
    return i;
}

static void map_grow(kf_map* m) {
    /* The first growth gives 1024 slots and each later one doubles them, keeping the power of two
       that slot_of masks with. */
    kf_map bigger = {NULL, NULL, m->cap ? 2 * m->cap : 1024, 0};
    bigger.keys = malloc(bigger.cap * sizeof *bigger.keys);
    bigger.values = malloc(bigger.cap * sizeof *bigger.values);
    for (size_t i = 0; i < bigger.cap; ++i)
        bigger.keys[i] = kFree;
    for (size_t i = 0; i < m->cap; ++i)
        if (m->keys[i] != kFree) {
            const size_t s = slot_of(&bigger, m->keys[i]);
            bigger.keys[s] = m->keys[i];
            bigger.values[s] = m->values[i];
        }
    bigger.n = m->n;
    free(m->keys);
    free(m->values);
    *m = bigger;
}

int32_t kf_map_put(kf_map* m, int64_t key, int32_t value) {
    /* Grows before the slot is chosen, so n+1 entries still leave at least half the slots empty. */
    if (2 * (m->n + 1) > m->cap)
        map_grow(m);
    const size_t s = slot_of(m, key);
    if (m->keys[s] == kFree) {
        m->keys[s] = key;
        m->values[s] = value;
        ++m->n;
    }
    return m->values[s];
}

int kf_map_get(const kf_map* m, int64_t key, int32_t* value) {
    /* A map never put into has no arrays, so it answers absent without probing. */
    if (!m->cap)
        return 0;
    const size_t s = slot_of(m, key);
    if (m->keys[s] == kFree)
        return 0;
    *value = m->values[s];
    return 1;
}

void kf_map_free(kf_map* m) {
    free(m->keys);
    free(m->values);
    /* Zeroed, so the map can be filled again from nothing. */
    memset(m, 0, sizeof *m);
}
