#include "players/schema.h"

#include "players/schema_sql.h"

const std::string &playersSchemaSql()
{
    static const std::string sql(kPlayersSchemaSql);
    return sql;
}
