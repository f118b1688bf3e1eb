#pragma once
// Copies of an SQLite file taken while other programs write it, and a copy's
// tables put back into it, for the backup and restore commands. Both go
// through SQLite's locks, so every writer sees them as one more program's
// commit; a file copied over an open one is what the game refuses
// (SqliteDb::watchFile).

#include <string>
#include <vector>

// Writes a consistent copy of the file at `source` (as one commit left it,
// taken under one read lock with SQLite's online backup) to the new file
// `target`, readable by its owner only: made beside it under another name
// and then put in place, so `target` is never seen half-written. An existing
// `target` is refused (DbError, Kind::Other) unless `overwrite`. Throws
// DbError or SqliteError naming the file at fault.
void copyDatabaseFile(const std::string &source, const std::string &target, bool overwrite);

// Replaces the rows of `tables` in the file at `path` with those of the
// same tables in the file `from` (the fields both have, and the rowid where
// a table keeps it apart from its fields), in that order, in one transaction
// under the write lock, while holding every record lock of the table
// `lockedTable` (so no copy of the game is between reading a record and
// writing it back). schemaSql runs first in that transaction (to make any
// of the tables the file lacks). Waits up to waitMs for those locks and for
// other writers. Throws DbError naming what stopped it; nothing is changed then.
void replaceTables(const std::string &path, const std::string &from, const std::vector<std::string> &tables,
                   const std::string &lockedTable, const std::string &schemaSql, int waitMs);
