#pragma once
// Every wait the table engine makes, named once. The game runs with these
// values; a test shortens the ones it does not test, so that it waits only
// for what it tests. They are read when a connection is made (busy, lock,
// connect) and when a settlement starts (its wait): change them before that,
// from one thread.

#include <chrono>

struct Timeouts {
    using Ms = std::chrono::milliseconds;
    // A statement on a file waits this long for another writer (SQLite's busy timeout).
    Ms fileBusy{2000};
    // A statement on a server waits this long for a lock another session holds (lock_timeout).
    Ms serverLock{2000};
    // Making a server connection gives up after this (connect_timeout: whole
    // seconds, 2 at least, as libpq counts them). PGCONNECT_TIMEOUT overrides it.
    std::chrono::seconds connect{10};
    // What the game does itself (a seat's settlement) waits this long in all
    // for a record another copy or desktop holds and for a busy file or
    // server, before it reports the failure.
    Ms settlementWait{10000};
    // While a settlement waits, one try blocks at most this long before the
    // caller's pause runs again (the window repaints between tries).
    Ms waitSlice{100};
};

// The process's timeouts.
inline Timeouts &timeouts()
{
    static Timeouts values;
    return values;
}
