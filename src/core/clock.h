#pragma once

#include <QDate>
#include <QDateTime>

// Today's date and time for the whole program; tests pin it.
class Clock {
public:
    static QDate today();
    static QDateTime now();
    // Pins the clock to `at`; an invalid value returns it to the system clock.
    static void pin(const QDateTime& at);
    // Takes unpinned time from `source` (a plug-in follows its host's clock this way);
    // nullptr returns to the system clock.
    static void follow(QDateTime (*source)());
};
