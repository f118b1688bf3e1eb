#pragma once
// The players table's schema, the texts of schema.sql, schema_pg.sql and
// starter.sql built into the program.

#include "db/table.h"

#include <string>

const std::string &playersSchemaSql();
// The players table on a PostgreSQL server (schema_pg.sql): an identity
// column `id` gives the order that rowid gives in a file.
const std::string &playersServerSchemaSql();
// The record a new table starts with (starter.sql), on either engine:
// "Computer", no password, 1000 in cash.
const std::string &starterPlayersSql();
// The players table as the table engine is to see it: Name unique, Cash money.
const TableShape &playersShape();
