/*
 * Builds each SQL text and the table shape once, on first call, as a function-local static, so the
 * returned references stay valid while the program runs.
 */
#include "players/schema.h"

#include "players/fields.h"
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
    // rulesKey() hashes the field lists given here, so changing one makes remembered files undergo
    // the full check again.
    static const TableShape shape{"players",
                                  {kNameField, kPasswordField, kCashField},
                                  kNameField,
                                  "a player named '%1' already exists",
                                  {kCashField}};
    return shape;
}
