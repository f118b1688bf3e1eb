#pragma once
// What the game checks on its players table before it starts, so that it
// never writes into a file it would then refuse: the players table and its
// indexes are intact, every record's Name, Password and Cash can be read,
// there is at least one player, and the results of a race could be saved.

#include "db/location.h"

#include <string>

// Throws EDBEngineError ("Table1: Cannot open table '<file>': ...") naming
// the first problem found; writes nothing to the file.
void checkPlayersTable(const DatabaseLocation &location);
