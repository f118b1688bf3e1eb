#pragma once
// What the table engine says when SQLite fails, in the words of a
// data-access layer's messages, without the cursor's name.

#include "db/sqlite.h"

#include <string>

// A failed operation on the file fileName.
std::string engineMessage(const SqliteError &e, const std::string &fileName);
// Why a file could not be opened as a table ("the file is not a database").
std::string openFailure(const SqliteError &e);
