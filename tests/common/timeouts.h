#pragma once
// The table engine's timeouts (db/timeouts.h) for the life of a scope, as
// given; the production values again when it ends. quick() is what a test
// uses that does not test a timeout itself: long enough for a loaded
// machine's normal work, short enough that waiting one out costs little.

#include "db/timeouts.h"

#include <chrono>

class TimeoutsScope {
public:
    explicit TimeoutsScope(const Timeouts &values) : m_saved(timeouts()) { timeouts() = values; }
    ~TimeoutsScope() { timeouts() = m_saved; }
    TimeoutsScope(const TimeoutsScope &) = delete;
    TimeoutsScope &operator=(const TimeoutsScope &) = delete;

    static Timeouts quick()
    {
        using namespace std::chrono_literals;
        Timeouts t;
        t.fileBusy = 200ms;
        t.serverLock = 200ms;
        t.settlementWait = 600ms;
        t.waitSlice = 50ms;
        return t;
    }

private:
    Timeouts m_saved;
};
