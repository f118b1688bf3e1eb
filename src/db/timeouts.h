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
    // While a settlement waits, it blocks at most this long before the
    // caller's events or pause run again (the window repaints meanwhile).
    Ms waitSlice{100};
    // What a desktop gone silent (frozen, cut off) holds on a server ends
    // after this: its open transaction (idle_in_transaction_session_timeout)
    // and a settlement's record lock (idle_session_timeout while held). Set
    // on every session the game makes; shorter than settlementWait, so a
    // settlement waiting for such a desktop gets the record in time.
    Ms silentHolder{5000};
    // This desktop's own limits on a server that stops answering: TCP
    // keepalives while a connection is idle, and tcp_user_timeout for data
    // sent and not acknowledged (libpq's keywords of the same names; a
    // connection string may set them otherwise).
    std::chrono::seconds keepaliveIdle{5}, keepaliveInterval{2};
    int keepaliveCount = 3;
    Ms userTimeout{10000};
};

// The process's timeouts.
inline Timeouts &timeouts()
{
    static Timeouts values;
    return values;
}
