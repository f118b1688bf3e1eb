#pragma once
// What the game checks on its players table before it starts, so that it
// never writes into a file it would then refuse: the players table and its
// indexes are intact, every record's Name, Password and Cash can be read,
// there is at least one player, and the results of a race could be saved.
//
// The first two cost time with every record. A file whose full check passed
// is remembered in the user's cache (checkCachePath) by its fingerprint
// (Connection::fingerprint); while it still stands so, or as this game's own
// commits have left it, they are not run again. Anything else that wrote to
// the file, a copy put in its place or another build's rules mean a full
// check. On a club's server the same holds by the count of other programs'
// writes to the table that the database keeps (Connection::tableFingerprint);
// one that keeps none is checked in full each time.

#include "db/location.h"

#include <string>

enum class TableCheck {
    Full,       // the table's integrity and every record were checked
    Remembered, // the file stands as when they last were: the cheap checks only
};

// Throws EDBEngineError ("Table1: Cannot open table '<file>': ...") naming
// the first problem found; writes nothing to the file.
TableCheck checkPlayersTable(const DatabaseLocation &location);

// Once the game is over: remembers the file as the game leaves it, when
// nothing but this process has changed it since checkPlayersTable. Never fails.
void rememberPlayersTable(const DatabaseLocation &location) noexcept;

// ${XDG_CACHE_HOME:-$HOME/.cache}/stavkomir/checked-tables; "" when there is no home.
std::string checkCachePath();
