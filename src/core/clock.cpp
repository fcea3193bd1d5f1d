/*
 * Gives the program its time: a pinned moment wins over a followed source, which wins over the
 * system clock, and today is derived from now.
 */
#include "clock.h"

namespace {
QDateTime pinned;
QDateTime (*followed)() = nullptr;
} // namespace

QDateTime Clock::now() {
    if (pinned.isValid())
        return pinned;
    return followed ? followed() : QDateTime::currentDateTime();
}

QDate Clock::today() {
    return now().date();
}

void Clock::pin(const QDateTime& at) {
    pinned = at;
}

void Clock::follow(QDateTime (*source)()) {
    followed = source;
}
