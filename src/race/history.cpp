#include "race/history.h"

#include "core/errors.h"
#include "db/connection.h"
#include "db/table.h"
#include "db/timeouts.h"
#include "db/wait.h"
#include "db/values.h"
#include "players/fields.h"
#include "race/history_pg_sql.h"
#include "race/history_sql.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <exception>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

const char *const kHistoryTables[] = {"races", "bets", "player_totals", "winner_totals"};

// The totals from scratch, for a file whose totals tables were missing.
const char *const kRecountSql =
    "DELETE FROM player_totals;"
    "INSERT INTO player_totals (Player, Races, Wins, Losses, Net)"
    "  SELECT Player, COUNT(DISTINCT RaceId), SUM(Won), SUM(1 - Won), SUM(CashAfter - CashBefore)"
    "  FROM bets GROUP BY Player;"
    "DELETE FROM winner_totals;"
    "INSERT INTO winner_totals (Winner, Races) SELECT Winner, COUNT(*) FROM races GROUP BY Winner;";

// Columns later versions added to tables a file may already have.
const char *const kAddedColumns[][3] = {{"races", "Token", "TEXT"},
                                        {"bets", "Seat", "INTEGER CHECK (Seat IN (1, 2))"}};

// Whether the history keeps each settlement's race token and seat (a
// server set up before they were kept does not; the game never alters a
// server's tables).
bool recognisesSettlements(Connection &db)
{
    if (db.engine() == Connection::Engine::File)
        return true;
    return db.hasColumn("races", "token") && db.hasColumn("bets", "seat");
}

// What the history holds of one race and seat of this copy's: the race's Id
// (0 when the race is not stored) and the seat's bet, if stored.
struct StoredSeat {
    long long raceId = 0;
    std::optional<Settlement> settlement;
};

StoredSeat storedSeat(Connection &db, const std::string &token, int seat)
{
    StatementScope st(db.cached("SELECT r.Id, b.Id, b.Won, b.CashBefore, b.CashAfter FROM races AS r "
                                "LEFT JOIN bets AS b ON b.RaceId = r.Id AND b.Seat = ?2 WHERE r.Token = ?1"));
    st->bindText(1, token).bindInt64(2, seat);
    StoredSeat stored;
    if (!st->step())
        return stored;
    stored.raceId = st->columnInt64(0);
    if (st->columnType(1) != Statement::Type::Null)
        stored.settlement = Settlement{st->columnInt64(3), st->columnInt64(4), st->columnInt64(2) != 0};
    return stored;
}

// Thrown out of a settlement's transaction, to roll it back, when the
// settlement it would store is stored already.
struct AlreadyStored {
    StoredSeat stored;
};

std::string newToken()
{
    std::random_device device;
    char text[33];
    std::snprintf(text, sizeof text, "%08x%08x%08x%08x", device(), device(), device(), device());
    return text;
}

// The players' record id (rowid, or the server's identity column), which
// gives the table's order.
std::string playersOrder(Connection &db)
{
    const auto players = db.tableInfo("players");
    if (!players)
        throw DbError(DbError::Kind::NotFound, "no such table: players");
    return players->idColumn;
}

} // namespace

const std::string &historySchemaSql()
{
    static const std::string sql(kHistorySchemaSql);
    return sql;
}

const std::string &historyServerSchemaSql()
{
    static const std::string sql(kHistoryServerSchemaSql);
    return sql;
}

namespace {
// Whether the file has every table, column, index and trigger of the
// history's schema already, read without a transaction that could write:
// one that wrote, even only to roll back, would change the file under
// every connection watching it (connection.h: trustFingerprint).
bool historyComplete(Connection &db)
{
    for (const auto &[table, column, type] : kAddedColumns)
        if (db.hasTable(table) && !db.hasColumn(table, column))
            return false;
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        const std::string &sql = historySchemaSql();
        const std::string marker = "IF NOT EXISTS ";
        for (std::size_t at = sql.find(marker); at != std::string::npos; at = sql.find(marker, at)) {
            at += marker.size();
            std::size_t end = at;
            while (end < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[end])) || sql[end] == '_'))
                ++end;
            out.push_back(sql.substr(at, end - at));
        }
        return out;
    }();
    const std::vector<SchemaObject> objects = db.schemaObjects();
    return std::all_of(names.begin(), names.end(), [&](const std::string &name) {
        return std::any_of(objects.begin(), objects.end(), [&](const SchemaObject &o) { return o.name == name; });
    });
}

// In an Immediate transaction, as the game's other writes are, which
// carries the start-up check's trust on (connection.h: trustFingerprint).
void ensureHistoryTablesIn(Connection &db)
{
    Transaction tx(db, Transaction::Mode::Immediate);
    const bool hadTotals = db.hasTable("player_totals") && db.hasTable("winner_totals");
    for (const auto &[table, column, type] : kAddedColumns)
        if (db.hasTable(table) && !db.hasColumn(table, column))
            db.exec(std::string("ALTER TABLE ") + table + " ADD COLUMN " + column + " " + type);
    db.exec(historySchemaSql());
    if (!hadTotals)
        db.exec(kRecountSql);
    tx.commit();
}
} // namespace

void ensureHistoryTables(Connection &db)
{
    if (db.engine() == Connection::Engine::Server) {
        const std::vector<std::string> missing =
            db.missingTables(std::vector<std::string>(std::begin(kHistoryTables), std::end(kHistoryTables)));
        if (!missing.empty())
            throw DbError(DbError::Kind::NotFound, "the database has no table '" + missing.front() +
                                                       "'; a club's database is set up with stavkomir "
                                                       "--init-database");
        return;
    }
    if (historyComplete(db))
        return;
    try {
        ensureHistoryTablesIn(db);
    } catch (const DbError &e) {
        // A read-only file from before the standings' index: the window
        // reads them without it, only more slowly.
        if (e.kind() == DbError::Kind::ReadOnly &&
            std::all_of(std::begin(kHistoryTables), std::end(kHistoryTables),
                        [&](const char *table) { return db.hasTable(table); }))
            return;
        throw;
    }
}

std::unique_ptr<Connection> openHistory(const DatabaseLocation &location)
{
    try {
        auto db = openConnection(location);
        ensureHistoryTables(*db);
        return db;
    } catch (const DbError &e) {
        // The engine's text ("no such column: RaceId") names neither the data nor the history.
        const std::string where = location.isServer() ? describeLocation(location) : "'" + location.target + "'";
        std::rethrow_exception(e.saying("Cannot open the race history in " + where + ": " + e.what()));
    }
}

long long recordRace(Connection &db, std::int64_t startedAt, std::uint64_t seed, int winner, int ticks)
{
    return recordRace(db, startedAt, seed, winner, ticks, {});
}

long long recordRace(Connection &db, std::int64_t startedAt, std::uint64_t seed, int winner, int ticks,
                     const std::string &token)
{
    StatementScope st(db.cached(token.empty()
                                    ? "INSERT INTO races (StartedAt, Seed, Winner, Ticks) VALUES (?1, ?2, ?3, ?4)" +
                                          db.returningId("Id")
                                    : "INSERT INTO races (StartedAt, Seed, Winner, Ticks, Token) "
                                      "VALUES (?1, ?2, ?3, ?4, ?5)" +
                                          db.returningId("Id")));
    st->bindInt64(1, startedAt).bindInt64(2, std::bit_cast<std::int64_t>(seed)).bindInt64(3, winner).bindInt64(4, ticks);
    if (!token.empty())
        st->bindText(5, token);
    // A server hands the new Id back as the statement's row; a file keeps it.
    return st->step() ? st->columnInt64(0) : db.lastInsertRowId();
}

namespace {

// A bet's values as both of its INSERTs take them: ?1 to ?7, and ?8 with a seat.
void bindBet(Statement &st, long long raceId, const std::string &player, const std::string &colour,
             const std::string &stake, const Settlement &settlement, int seat)
{
    if (seat != 0)
        st.bindInt64(8, seat);
    st.bindInt64(1, raceId)
        .bindText(2, player)
        .bindText(3, colour)
        .bindText(4, stake)
        .bindInt64(5, settlement.won ? 1 : 0)
        .bindInt64(6, settlement.before)
        .bindInt64(7, settlement.after);
}

} // namespace

void recordBet(Connection &db, long long raceId, const std::string &player, const std::string &colour,
               const std::string &stake, const Settlement &settlement, int seat)
{
    StatementScope st(db.cached(seat == 0 ? "INSERT INTO bets (RaceId, Player, Colour, Stake, Won, CashBefore, CashAfter) "
                                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"
                                          : "INSERT INTO bets (RaceId, Player, Colour, Stake, Won, CashBefore, "
                                            "CashAfter, Seat) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
    bindBet(*st, raceId, player, colour, stake, settlement, seat);
    st->run();
}

std::function<void(Connection &, const Settlement &)> betRecorder(long long raceId, const TTable &table,
                                                                std::string colour, std::string stake)
{
    return [raceId, &table, colour = std::move(colour), stake = std::move(stake)](Connection &db,
                                                                                 const Settlement &s) {
        recordBet(db, raceId, table.fieldText(kNameField), colour, stake, s);
    };
}

RaceEntry::RaceEntry(std::int64_t startedAt, std::uint64_t seed, int winner, int ticks)
    : m_startedAt(startedAt), m_seed(seed), m_winner(winner), m_ticks(ticks), m_token(newToken())
{
}

bool RaceEntry::recordBetOnRace(Connection &db, long long raceId, const std::string &player,
                                const std::string &colour, const std::string &stake, const Settlement &settlement,
                                int seat) const
{
    // The values are cast: the server types a SELECT's parameters by
    // themselves, not by the columns they go to.
    StatementScope st(db.cached(
        seat == 0 ? "INSERT INTO bets (RaceId, Player, Colour, Stake, Won, CashBefore, CashAfter) "
                    "SELECT Id, CAST(?2 AS TEXT), CAST(?3 AS TEXT), CAST(?4 AS TEXT), CAST(?5 AS INTEGER), "
                    "CAST(?6 AS BIGINT), CAST(?7 AS BIGINT) FROM races WHERE Id = ?1 AND StartedAt = ?9 AND Seed = ?10"
                  : "INSERT INTO bets (RaceId, Player, Colour, Stake, Won, CashBefore, CashAfter, Seat) "
                    "SELECT Id, CAST(?2 AS TEXT), CAST(?3 AS TEXT), CAST(?4 AS TEXT), CAST(?5 AS INTEGER), "
                    "CAST(?6 AS BIGINT), CAST(?7 AS BIGINT), CAST(?8 AS INTEGER) FROM races "
                    "WHERE Id = ?1 AND StartedAt = ?9 AND Seed = ?10"));
    bindBet(*st, raceId, player, colour, stake, settlement, seat);
    st->bindInt64(9, m_startedAt).bindInt64(10, std::bit_cast<std::int64_t>(m_seed));
    st->run();
    return db.changes() == 1;
}

Settlement RaceEntry::settle(TTable &table, const std::string &stake, const std::string &colour, int seat,
                             const Wait *wait)
{
    bool committing = false;
    try {
        return settleOnce(table, stake, colour, seat, false, committing, wait);
    } catch (const DbError &e) {
        // Lost before its COMMIT, nothing of it is stored; after, it may
        // be, and without a way to look the failure stands rather than risk
        // storing it twice.
        if (e.kind() != DbError::Kind::ConnectionLost || (committing && !*m_recognised))
            throw;
    }
    // Once more on a new connection, which looks first whether the lost one
    // was stored after all (its COMMIT arrived, its answer did not). A server
    // that is not back yet (a restart) is waited for, up to the settlement's wait.
    const auto deadline = std::chrono::steady_clock::now() + timeouts().settlementWait;
    for (;;) {
        bool tried = false; // this time up to its COMMIT: the one more try
        try {
            // A try of its own: it waits for a record held briefly as the
            // first did, though the first's wait ran out meanwhile.
            std::optional<Wait> again;
            if (wait)
                again.emplace(wait->again());
            return settleOnce(table, stake, colour, seat, true, tried, again ? &*again : nullptr);
        } catch (const AlreadyStored &already) {
            m_raceId = already.stored.raceId;
            return *already.stored.settlement;
        } catch (const DbError &e) {
            if (e.kind() != DbError::Kind::ConnectionLost || tried || std::chrono::steady_clock::now() >= deadline)
                throw;
        }
        // The window stays alive meanwhile, as in the settlement's own wait.
        if (wait)
            wait->pause(std::chrono::milliseconds(200));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

Settlement RaceEntry::settleOnce(TTable &table, const std::string &stake, const std::string &colour, int seat,
                                 bool lookFirst, bool &committing, const Wait *wait)
{
    // The Id is kept only once the transaction that wrote it has committed;
    // a try rolled back and made again starts from what is kept.
    long long raceId = m_raceId;
    const Settlement s = settlePlayer(
        table, stake, colour, kRunners[std::size_t(m_winner)].color,
        [&](Connection &db, const Settlement &s) {
            // A run of this after a rolled-back one (a wait) starts afresh.
            raceId = m_raceId;
            if (!m_recognised)
                m_recognised = recognisesSettlements(db);
            const bool recognised = *m_recognised;
            if (lookFirst && recognised) {
                const StoredSeat stored = storedSeat(db, m_token, seat + 1);
                if (stored.settlement)
                    throw AlreadyStored{stored};
                if (stored.raceId != 0)
                    raceId = stored.raceId;
            }
            const std::string player = table.fieldText(kNameField);
            const int betSeat = recognised ? seat + 1 : 0;
            // Not stored on a race that no longer stands (the history put
            // back from a backup meanwhile): the race is stored again.
            if (raceId == 0 || !recordBetOnRace(db, raceId, player, colour, stake, s, betSeat)) {
                raceId = recordRace(db, m_startedAt, m_seed, m_winner, m_ticks, recognised ? m_token : std::string());
                recordBet(db, raceId, player, colour, stake, s, betSeat);
            }
            // All written: from here on the COMMIT may be stored unanswered.
            committing = true;
        },
        wait);
    m_raceId = raceId;
    return s;
}

std::vector<PlayerStats> playerStats(Connection &db) { return playerStandings(db, 0, playerCount(db)); }

int playerCount(Connection &db)
{
    StatementScope st(db.cached("SELECT count(*) FROM players"));
    return st->step() ? int(st->columnInt64(0)) : 0;
}

std::vector<PlayerStats> playerStandings(Connection &db, int first, int count)
{
    const std::string id = playersOrder(db);
    // The page is picked from the index alone, so the places skipped cost
    // an index entry each, not a record and its totals.
    StatementScope st(db.cached(
        "SELECT p.Name, p.Cash, COALESCE(t.Races, 0), COALESCE(t.Wins, 0), COALESCE(t.Losses, 0), COALESCE(t.Net, 0) "
        "FROM (SELECT " + id + " AS k FROM players ORDER BY Cash DESC, " + id + " LIMIT ?1 OFFSET ?2) AS page "
        "JOIN players AS p ON p." + id + " = page.k LEFT JOIN player_totals AS t ON t.Player = p.Name "
        "ORDER BY p.Cash DESC, p." + id));
    st->bindInt64(1, count).bindInt64(2, first);
    std::vector<PlayerStats> players;
    while (st->step()) {
        PlayerStats p;
        p.name = st->columnText(0);
        p.cash = storedMoney(columnValue(*st, 1), kCashField);
        p.races = int(st->columnInt64(2));
        p.wins = int(st->columnInt64(3));
        p.losses = int(st->columnInt64(4));
        p.net = st->columnInt64(5);
        players.push_back(std::move(p));
    }
    return players;
}

long long ColourWins::total() const
{
    long long sum = 0;
    for (long long n : wins)
        sum += n;
    return sum;
}

double ColourWins::share(int runner) const
{
    const long long all = total();
    return all == 0 ? 0.0 : double(wins[std::size_t(runner)]) / double(all);
}

ColourWins winsByColour(Connection &db)
{
    // A server keeps a row per winner and session (history_pg.sql).
    StatementScope st(db.cached("SELECT Winner, SUM(Races) FROM winner_totals GROUP BY Winner"));
    ColourWins result;
    while (st->step()) {
        const std::int64_t winner = st->columnInt64(0);
        if (winner >= 0 && winner < kRunnerCount)
            result.wins[std::size_t(winner)] = st->columnInt64(1);
    }
    return result;
}

std::vector<RaceRecord> recentRaces(Connection &db, int limit)
{
    StatementScope st(db.cached("SELECT Id, StartedAt, Seed, Winner, Ticks FROM races ORDER BY Id DESC LIMIT ?1"));
    st->bindInt64(1, limit);
    std::vector<RaceRecord> races;
    while (st->step()) {
        RaceRecord r;
        r.id = st->columnInt64(0);
        r.startedAt = st->columnInt64(1);
        r.seed = std::bit_cast<std::uint64_t>(st->columnInt64(2));
        r.winner = int(st->columnInt64(3));
        r.ticks = int(st->columnInt64(4));
        races.push_back(r);
    }
    return races;
}

std::vector<BetRecord> betsOfRace(Connection &db, long long raceId)
{
    StatementScope st(db.cached("SELECT Id, RaceId, Player, Colour, Stake, Won, CashBefore, CashAfter "
                                "FROM bets WHERE RaceId = ?1 ORDER BY Id"));
    st->bindInt64(1, raceId);
    std::vector<BetRecord> bets;
    while (st->step()) {
        BetRecord b;
        b.id = st->columnInt64(0);
        b.raceId = st->columnInt64(1);
        b.player = st->columnText(2);
        b.colour = st->columnText(3);
        b.stake = st->columnText(4);
        b.won = st->columnInt64(5) != 0;
        b.before = st->columnInt64(6);
        b.after = st->columnInt64(7);
        bets.push_back(std::move(b));
    }
    return bets;
}
