#pragma once
// The players table's schema, the text of schema.sql built into the program.

#include "db/table.h"

#include <string>

const std::string &playersSchemaSql();
// The players table as the table engine is to see it: Name unique, Cash money.
const TableShape &playersShape();
