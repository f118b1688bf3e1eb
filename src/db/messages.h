#pragma once
// What the table engine says when the storage engine fails, in the words of
// a data-access layer's messages, without the cursor's name.

#include "db/connection.h"

#include <string>

// A failed operation on the data at `where` (Connection::where()).
std::string engineMessage(const DbError &e, const std::string &where);
// Why the data could not be opened as a table ("the file is not a database").
std::string openFailure(const DbError &e);
