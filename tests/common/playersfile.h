#pragma once
// The players file the tests start from: made afresh at a path with the
// shipped schema (or another) and these records, in table order; or the same
// table in an empty database of a server.

#include "core/money.h"
#include "db/connection.h"
#include "db/sqlite.h"
#include "players/schema.h"

#include <sqlite3.h>

#include <string>
#include <vector>

struct PlayerRecord {
    std::string name;
    std::string password; // as stored
    Money cash = 0;
};

inline void writePlayers(Connection &db, const std::vector<PlayerRecord> &records, const std::string &schema)
{
    db.exec(schema);
    Transaction tx(db);
    for (const PlayerRecord &r : records) {
        StatementScope insert(db.cached("INSERT INTO players (Name, Password, Cash) VALUES (?1, ?2, ?3)"));
        insert->bindText(1, r.name).bindText(2, r.password).bindInt64(3, r.cash);
        insert->run();
    }
    tx.commit();
}

inline void writePlayersFile(const std::string &path, const std::vector<PlayerRecord> &records,
                             const std::string &schema = playersSchemaSql())
{
    SqliteDb db(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    writePlayers(db, records, schema);
}

// conninfo names an empty database (PgServer::conninfo) and a role that may create tables there.
inline void writePlayersServer(const std::string &conninfo, const std::vector<PlayerRecord> &records,
                               const std::string &schema = playersServerSchemaSql())
{
    const auto db = openConnection(DatabaseLocation::server(conninfo));
    writePlayers(*db, records, schema);
}
