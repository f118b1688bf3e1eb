#pragma once
// A club's database for a test: a fresh database on the throwaway cluster,
// set up as --init-database sets it up, then holding these players in this
// order (in place of the starter record), played by the club's game role.

#include "app/serverinit.h"
#include "common/pgserver.h"
#include "common/playersfile.h"
#include "db/connection.h"
#include "db/location.h"

#include <string>
#include <vector>

struct ClubDatabase {
    std::string name;
    std::string owner; // owns the tables
    std::string game;  // the game's role: rows only
    DatabaseLocation location; // the database as the game's role reaches it
};

inline ClubDatabase makeClubDatabase(PgServer &pg, const std::string &name, const std::vector<PlayerRecord> &records)
{
    ClubDatabase club{name, name + "_owner", name + "_game", {}};
    pg.createClub(club.name, club.owner, club.game);
    initServerDatabase(pg.conninfo(club.name, club.owner), club.game);
    club.location = DatabaseLocation::server(pg.conninfo(club.name, club.game));
    const auto db = openConnection(club.location);
    Transaction tx(*db);
    db->exec("DELETE FROM players");
    for (const PlayerRecord &r : records) {
        StatementScope insert(db->cached("INSERT INTO players (Name, Password, Cash) VALUES (?1, ?2, ?3)"));
        insert->bindText(1, r.name).bindText(2, r.password).bindInt64(3, r.cash);
        insert->run();
    }
    tx.commit();
    return club;
}
