#pragma once
// Checks of a cursor's table and current record, for the layer that owns the
// table to run before it trusts the data (players/tablecheck.h). Each fails
// as the cursor's operations do, naming the cursor.

#include <string>
#include <string_view>

class TTable;

// Whether the current record's field holds what the program can show
// and use: for a money field a value fieldMoney accepts; for any other field NULL,
// a number, or UTF-8 text without control characters.
bool fieldReadable(const TTable &table, std::string_view field);
// Checks the table and its indexes (not the rest of the file, so the cost
// does not grow with other tables); fails when they are damaged. On a
// server it checks nothing (Connection::integrityProblem).
void checkIntegrity(TTable &table);
// Why results could not be saved: the file, its folder or the lock file
// beside it is not writable for this process, or the server's role may
// not change the table. "" when nothing stops it.
std::string readOnlyReason(const TTable &table);
