#pragma once
// The players table's schema, the text of schema.sql built into the program.

#include <string>

const std::string &playersSchemaSql();
