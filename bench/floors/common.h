/* What the floors share among themselves and the benches do not call. */
#ifndef KALVERO_FLOORS_COMMON_H
#define KALVERO_FLOORS_COMMON_H

#include "floors.h"

#include <stddef.h>
#include <stdint.h>

/* Sets kf_error(): `what`, or the engine's own message when it is NULL. Returns -1. */
int kf_fail(kf_db* db, const char* what);

/* FNV-1a: `h` carried on over `n` bytes. */
#define KF_FNV_BASIS 14695981039346656037ULL
uint64_t kf_fnv(uint64_t h, const void* bytes, size_t n);

/* The code point of UTF-8 text at `*s` (before `end`); `*s` moves past it. */
unsigned kf_utf8_next(const unsigned char** s, const unsigned char* end);
/* The Windows-1251 byte of a code point from 0x80 on, or -1 where the code page has none. */
int kf_cp1251_byte(unsigned cp);
/* The code point of a Windows-1251 byte from 0x80 on (U+FFFD for the one unassigned). */
unsigned kf_cp1251_char(unsigned char byte);

/* Days from 1970-01-01 of a day of the civil calendar. */
long kf_days_from_civil(long y, long m, long d);

/* Whole numbers to whole numbers by 64-bit key, open addressed; a key keeps its first value. */
typedef struct kf_map {
    int64_t* keys;
    int32_t* values;
    size_t cap, n;
} kf_map;
int32_t kf_map_put(kf_map* m, int64_t key, int32_t value); /* the value the map holds */
int kf_map_get(const kf_map* m, int64_t key, int32_t* value);
void kf_map_free(kf_map* m);

#endif
