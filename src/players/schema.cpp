#include "players/schema.h"

#include "players/schema_sql.h"

const std::string &playersSchemaSql()
{
    static const std::string sql(kPlayersSchemaSql);
    return sql;
}

const TableShape &playersShape()
{
    static const TableShape shape{"players",
                                  {"Name", "Password", "Cash"},
                                  "Name",
                                  "a player named '%1' already exists",
                                  {"Cash"}};
    return shape;
}
