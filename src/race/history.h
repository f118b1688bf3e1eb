#pragma once
// The race history beside the players, in table.db or on a club's server:
// every finished race, every settled bet, and the figures of the statistics
// window. Plain C++ over a Connection; the schema is history.sql for a file
// and history_pg.sql for a server, built into the program. The SQL here is
// the same for both engines; what differs is in ensureHistoryTables.
//
// How the main window keeps it:
//   opening      db = openHistory(location), after the player cursors opened
//   finish       RaceEntry race(startedAt, seed, winner, ticks)
//   settlement   race.settle(table, stake, colour) for player 1, then 2:
//                the bet goes inside the cash Post's transaction, and so does
//                the race with the first settlement stored. A failed
//                settlement leaves no bet behind, and a race without any
//                stored settlement is not recorded: a race is in the history
//                exactly when money moved for it.

#include "core/money.h"
#include "db/location.h"
#include "race/rules.h"
#include "race/settlement.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class Connection;
class TTable;
class Wait;

// The text of history.sql.
const std::string &historySchemaSql();
// The text of history_pg.sql: the same tables and totals on a PostgreSQL
// server, made by the database's initialisation after the players table.
const std::string &historyServerSchemaSql();

// On a file: creates the history tables, indexes and triggers where they
// are missing, in one transaction, and recounts the totals when those were
// missing. Leaves players and any existing history alone; on a file that
// already has them all it writes nothing (so it works on a read-only file
// too). On a server, which has them from its setup (the game never makes a
// table there), it only checks that they are there, and throws DbError
// naming the first one missing.
void ensureHistoryTables(Connection &db);

// Opens a connection to the location as the cursors' are opened
// (openConnection) and ensures the history tables. Throws the engine's
// DbError with a message naming the location.
std::unique_ptr<Connection> openHistory(const DatabaseLocation &location);

struct RaceRecord {
    long long id = 0;
    std::int64_t startedAt = 0; // Unix time in milliseconds
    std::uint64_t seed = 0;
    int winner = -1;            // index into kRunners
    int ticks = 0;
};

struct BetRecord {
    long long id = 0;
    long long raceId = 0;
    std::string player;
    std::string colour;
    std::string stake;
    bool won = false;
    Money before = 0;
    Money after = 0;
};

// Stores one finished race and returns its Id; token ("" for none) is the
// race's own key (races.Token), unique in the history.
// Preconditions: 0 <= winner < kRunnerCount, ticks >= 1.
long long recordRace(Connection &db, std::int64_t startedAt, std::uint64_t seed, int winner, int ticks);
long long recordRace(Connection &db, std::int64_t startedAt, std::uint64_t seed, int winner, int ticks,
                     const std::string &token);

// Stores one settled bet, for seat 1 or 2 of the main window (0: not kept).
// Runs inside the caller's transaction when there is one.
void recordBet(Connection &db, long long raceId, const std::string &player, const std::string &colour,
               const std::string &stake, const Settlement &settlement, int seat = 0);

// The record callback of settlePlayer for the player on table's current
// record: the Name is read when the callback runs, after Edit re-read it.
// table must outlive the callback.
std::function<void(Connection &, const Settlement &)> betRecorder(long long raceId, const TTable &table,
                                                                std::string colour, std::string stake);

// One finished race on its way into the history through its settlements.
// Each race has a random token and each settlement its seat, stored with
// them, so that one whose connection was lost can be looked for.
// Precondition: 0 <= winner < kRunnerCount, ticks >= 1.
class RaceEntry {
public:
    RaceEntry(std::int64_t startedAt, std::uint64_t seed, int winner, int ticks);

    // settlePlayer for the player on table's current record (seat 0 or 1 of
    // the main window) against the winner, recording the bet, and the race
    // itself if no settlement of it was stored yet, in the cash Post's
    // transaction. When the connection is lost on the way, it is tried once
    // more on a new one, which first looks whether the lost one was stored
    // (then that settlement is returned, not stored again). Throws as
    // settlePlayer; with a wait, waits as settlePlayer does, the try on a
    // new connection with the whole wait again (wait.again()).
    Settlement settle(TTable &table, const std::string &stake, const std::string &colour, int seat,
                      const Wait *wait = nullptr);

    // The race's Id once a settlement of it is stored, else 0.
    long long raceId() const { return m_raceId; }
    const std::string &token() const { return m_token; }

private:
    // recordBet, on the race stored under that Id only if the history still
    // holds this race there (in the same statement): whether it was stored.
    bool recordBetOnRace(Connection &db, long long raceId, const std::string &player, const std::string &colour,
                         const std::string &stake, const Settlement &settlement, int seat) const;
    Settlement settleOnce(TTable &table, const std::string &stake, const std::string &colour, int seat,
                          bool lookFirst, bool &committing, const Wait *wait);

    std::int64_t m_startedAt;
    std::uint64_t m_seed;
    int m_winner;
    int m_ticks;
    std::string m_token;
    std::optional<bool> m_recognised; // the history keeps token and seat
    long long m_raceId = 0;
};

// --- figures for the statistics window --------------------------------------

struct PlayerStats {
    std::string name;
    Money cash = 0;
    int races = 0;  // distinct races the player bet on
    int wins = 0;   // bets won
    int losses = 0; // bets lost
    Money net = 0;  // sum of (after - before) over the player's bets
};

// The standings: every record of players, highest cash first (ties in the
// table's order), with the totals of the bets made under that name. Reads
// player_totals, not bets, so it costs the same for any length of history.
std::vector<PlayerStats> playerStats(Connection &db);

// How many places the standings have: the records of players.
int playerCount(Connection &db);
// Places first .. first + count - 1 of the standings (fewer past the end),
// in one statement. Served by the index on Cash: a page costs the same
// however many players there are, except for walking the index entries
// above it. Precondition: first >= 0, count >= 0.
std::vector<PlayerStats> playerStandings(Connection &db, int first, int count);

struct ColourWins {
    std::array<long long, kRunnerCount> wins{}; // by runner index
    long long total() const;
    // The runner's part of all races, 0 to 1; 0 when there are none.
    // Precondition: 0 <= runner < kRunnerCount.
    double share(int runner) const;
};

// From winner_totals: one row per runner, however many races.
ColourWins winsByColour(Connection &db);

// The last `limit` races, newest first. Precondition: limit >= 0.
std::vector<RaceRecord> recentRaces(Connection &db, int limit);

// The bets settled against one race, in the order they were written.
std::vector<BetRecord> betsOfRace(Connection &db, long long raceId);
