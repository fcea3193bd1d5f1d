/* The reports' floors: each report's cells counted in one grouped pass over the period, its
 * columns read by index probes, its document written once in Windows-1251. */
#include "floors.h"

#include <string.h>

/* FNV-1a of row, a separator and column, times the count: a sum of these is the same in any
 * order of the cells and differs when a count moves to another cell. */
uint64_t kf_cell(const char* row, const char* column, int64_t value) {
    uint64_t h = 1469598103934665603ULL;
    const char* parts[2] = {row ? row : "", column ? column : ""};
    for (int p = 0; p < 2; ++p) {
        for (const unsigned char* c = (const unsigned char*)parts[p]; *c; ++c)
            h = (h ^ *c) * 1099511628211ULL;
        h = (h ^ 0x1f) * 1099511628211ULL;
    }
    return h * (uint64_t)value;
}

void kf_count(kf_report* r, const char* row, const char* column, int64_t value) {
    r->cells++;
    r->sum += value;
    r->hash += kf_cell(row, column, value);
}
