/*
 * Hands out the built-in SQL texts and the table's shape as references to function-local statics,
 * each built on its first call and shared by later callers.
 */
#include "players/schema.h"

#include "players/schema_pg_sql.h"
#include "players/schema_sql.h"
#include "players/starter_sql.h"

const std::string &playersSchemaSql()
{
    static const std::string sql(kPlayersSchemaSql);
    return sql;
}

const std::string &playersServerSchemaSql()
{
    static const std::string sql(kPlayersServerSchemaSql);
    return sql;
}

const std::string &starterPlayersSql()
{
    static const std::string sql(kStarterPlayersSql);
    return sql;
}

const TableShape &playersShape()
{
    // rulesKey() hashes the table and field names here, so changing one makes remembered files
    // undergo a full check.
    static const TableShape shape{"players",
                                  {"Name", "Password", "Cash"},
                                  "Name",
                                  "a player named '%1' already exists",
                                  {"Cash"}};
    return shape;
}
