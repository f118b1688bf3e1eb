#pragma once
// stavkomir --backup FILE and --restore FILE: the players and the race
// history of the file the game plays on, copied out or put back while any
// number of copies of the game play on it. No window; each says what it did
// on stdout, or why not on stderr, and returns the exit code (0 or 1).
//
// A restore checks FILE as the start-up would, on a private copy of it, and
// then replaces the players and the history in one transaction, holding
// every record lock: a running copy sees another program's commit and reads
// the players again, and the next start checks the file in full.

#include "db/location.h"

#include <string>

int backupTable(const DatabaseLocation &location, const std::string &file, bool overwrite);
int restoreTable(const DatabaseLocation &location, const std::string &file);
