#include "rows.h"

int floor_startup(floor_db* db, int screen, floor_digest* out) {
    (void)db;
    (void)screen;
    floor_digest_init(out);
    return 0;
}
