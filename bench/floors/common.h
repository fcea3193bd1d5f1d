/* What the floors share among themselves and the benches do not call. */
#ifndef KALVERO_FLOORS_COMMON_H
#define KALVERO_FLOORS_COMMON_H

#include "floors.h"

/* Sets kf_error(): `what`, or the engine's own message when it is NULL. Returns -1. */
int kf_fail(kf_db* db, const char* what);

#endif
