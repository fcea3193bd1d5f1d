#include "clock.h"

namespace {
QDateTime pinned;
}

QDateTime Clock::now() {
    return pinned.isValid() ? pinned : QDateTime::currentDateTime();
}

QDate Clock::today() {
    return now().date();
}

void Clock::pin(const QDateTime& at) {
    pinned = at;
}
