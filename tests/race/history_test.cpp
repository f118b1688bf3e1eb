// The race history: its tables on old and new files and on a club's server,
// the records a race and its settlements leave, the replay of a race from its
// seed, and the figures of the statistics window. The cases marked "server"
// run once on a file and once on a throwaway PostgreSQL cluster.

#include "race/history.h"

#include "core/errors.h"
#include "common/clubdb.h"
#include "common/engines.h"
#include "common/pgserver.h"
#include "common/playersfile.h"
#include "db/connection.h"
#include "db/sqlite.h"
#include "db/table.h"
#include "db/wait.h"
#include "players/fields.h"
#include "players/schema.h"
#include "race/rules.h"
#include "race/settlement.h"

#include <sqlite3.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

// Runs the history code against real storage, either a SQLite file in a temporary folder or a
// database on a PostgreSQL cluster, and reads the results back. The free helpers query what is
// stored, several of them over a connection of their own, so that a test sees what was written and
// not what a cursor holds. makePlace picks file or database, and makeFixture adds five races with
// bets for the figures tests. A settlement test opens cursors and the history on one location, and
// a bet needs the id of its race, so the race is recorded first.
std::unique_ptr<SqliteDb> openDb(const QString &path, int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)
{
    return std::make_unique<SqliteDb>(path.toStdString(), flags);
}

// The fields a case chooses. The password is the same "h" for each record, because no case here
// checks one.
struct PlayerRow {
    std::string name;
    Money cash;
};

// A players file as the README's setup makes it, with these records.
QString makePlayers(const QTemporaryDir &dir, const std::vector<PlayerRow> &rows)
{
    // The name is fixed, so one folder holds one players file; a case that needs a second file
    // needs a second folder.
    const QString path = dir.filePath("table.db");
    std::vector<PlayerRecord> records;
    for (const PlayerRow &row : rows)
        records.push_back({row.name, "h", row.cash});
    writePlayersFile(path.toStdString(), records);
    return path;
}

// Every value of players, with its storage class, in rowid order: equal
// strings mean equal rows, byte for byte.
QByteArray playersDump(const QString &path)
{
    auto db = openDb(path, SQLITE_OPEN_READONLY);
    // hex() gives the stored bytes without any conversion, and typeof() tells apart values whose
    // hex is equal, such as an empty text and an empty blob. quote() does the same for Cash: the
    // number prints as 12.5 and the text as '12.5' with its quotes.
    StatementScope st(db->cached("SELECT rowid, typeof(Name), hex(Name), typeof(Password), hex(Password), "
                                 "typeof(Cash), quote(Cash) FROM players ORDER BY rowid"));
    QByteArray dump;
    while (st->step()) {
        for (int c = 0; c < st->columnCount(); ++c)
            dump += QByteArray::fromStdString(st->columnText(c)) + '|';
        dump += '\n';
    }
    return dump;
}

QStringList schemaObjects(Connection &db)
{
    // Leaves out SQLite's own objects, such as automatic indexes. The order is by type and then by
    // name, and an expected list must be written in that order: indexes, tables, triggers.
    StatementScope st(db.cached("SELECT type || ' ' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' "
                                "ORDER BY type, name"));
    QStringList names;
    while (st->step())
        names << QString::fromStdString(st->columnText(0));
    return names;
}

long long countOf(Connection &db, const std::string &table)
{
    // A table name cannot be bound as a parameter, so it is quoted into the SQL.
    StatementScope st(db.cached("SELECT COUNT(*) FROM " + quoteIdentifier(table)));
    st->step();
    return st->columnInt64(0);
}

// The stored Cash of the table's record-th record (from 1), in the table's order.
Money storedCash(const DatabaseLocation &location, long long record)
{
    // A connection of its own sees only what has been committed, not a change still pending in a
    // cursor.
    const auto db = openConnection(location);
    // The same query serves a file and a server, so the id column's name is asked for and not
    // written in.
    const std::string id = db->tableInfo("players").value().idColumn;
    StatementScope st(db->cached("SELECT Cash FROM players ORDER BY " + id + " LIMIT 1 OFFSET ?1"));
    // Records count from 1 and OFFSET from 0: record 2 skips one row.
    st->bindInt64(1, record - 1);
    // A missing record ends the test with an error instead of being read as a cash of 0.
    if (!st->step())
        throw Exception("no record " + std::to_string(record));
    return st->columnInt64(0);
}

// The stored Names, in the table's order.
std::vector<std::string> storedNames(const DatabaseLocation &location)
{
    const auto db = openConnection(location);
    StatementScope st(db->cached("SELECT Name FROM players ORDER BY " + db->tableInfo("players").value().idColumn));
    std::vector<std::string> names;
    while (st->step())
        names.push_back(st->columnText(0));
    return names;
}

// The state of every runner after every step of a race.
struct Trace {
    // Flat list, tick after tick and runner after runner within a tick. Entry i belongs to tick i
    // / kRunnerCount + 1 and runner i % kRunnerCount: with four runners, entry 9 is runner 1 on
    // tick 3.
    std::vector<TRunner> steps;
    // Stays -1 unless a race has filled it in, so a value of 0 or more shows that a runner won.
    int winner = -1;
    int ticks = 0;
};

// The seed is the only input, so two calls with one seed must give equal traces. The four runners
// share one generator, which makes the order of stepping part of the result: stepping them in
// another order would hand the same numbers to other runners.
Trace runTraced(std::uint64_t seed)
{
    Pcg32 random(seed);
    Race race;
    race.start();
    Trace trace;
    while (race.beginTick())
        for (int i = 0; i < kRunnerCount; ++i) {
            race.stepRunner(i, random);
            // Copies the runner as it stands after this step; the race goes on changing its own.
            trace.steps.push_back(race.Runners[std::size_t(i)]);
        }
    trace.winner = race.winner;
    trace.ticks = race.tick;
    return trace;
}

// "name:races/wins/losses/net,..." from one query of (name, 4 figures) rows.
QString figures(Connection &db, const std::string &sql)
{
    // Reads exactly five columns, so a query with fewer figures pads itself with zeros. Money
    // comes out as the raw stored number: a net gain of 30 is written 300000, as in
    // "Аня:3/2/1/300000".
    StatementScope st(db.cached(sql));
    QStringList rows;
    while (st->step())
        rows << QString::fromStdString(st->columnText(0) + ":" + st->columnText(1) + "/" + st->columnText(2) + "/"
                                       + st->columnText(3) + "/" + st->columnText(4));
    return rows.join(',');
}

// The totals as the triggers kept them, and as counted afresh from the history.
QString keptPlayerTotals(Connection &db)
{
    // Rows that are all zero are left out, because a recount from bets gives no row for a player
    // without bets, while the kept table may still hold one whose figures have gone back to zero.
    return figures(db, "SELECT Player, Races, Wins, Losses, Net FROM player_totals "
                       "WHERE Races <> 0 OR Wins <> 0 OR Losses <> 0 OR Net <> 0 ORDER BY Player");
}

QString countedPlayerTotals(Connection &db)
{
    // DISTINCT makes two bets by one player on one race count as one race, while both count as
    // wins or losses. The Computer of the fixture therefore has 1 race and 2 losses.
    return figures(db, "SELECT Player, COUNT(DISTINCT RaceId), SUM(CASE WHEN Won = 1 THEN 1 ELSE 0 END), "
                       "SUM(CASE WHEN Won = 0 THEN 1 ELSE 0 END), "
                       "SUM(CashAfter - CashBefore) FROM bets GROUP BY Player ORDER BY Player");
}

// The sum folds however many rows there are for a winner into one, and HAVING drops winners whose
// sum is zero, since the recount has no row for them either.
QString keptWinnerTotals(Connection &db)
{
    // A server keeps a row per winner and session.
    return figures(db, "SELECT Winner, SUM(Races), 0, 0, 0 FROM winner_totals GROUP BY Winner "
                       "HAVING SUM(Races) <> 0 ORDER BY Winner");
}

QString countedWinnerTotals(Connection &db)
{
    return figures(db, "SELECT Winner, COUNT(*), 0, 0, 0 FROM races GROUP BY Winner ORDER BY Winner");
}

TColor colourOf(int runner) { return kRunners[std::size_t(runner)].color; }

// In the order of the runners, so index 2 is white and runner 2 is white. The navy runner 3 has no
// entry, because no player can back it; a race it wins is lost by whoever bet.
const std::vector<std::string> kColours = {"Красный", "Желтый", "Белый"};

// Cash is stored in ten-thousandths, so units(1000) is 10000000. SQL written by hand in these
// tests must use the stored number.
constexpr Money units(long long n) { return moneyFromUnits(n); }

// Where a case's tables are: a file in a temporary folder, or a club's
// database on the cluster.
struct Place {
    DatabaseLocation location;
    // Left empty for a file, so its name and owner may be read only when the location is a server.
    ClubDatabase club; // on a server
};

} // namespace

// A single cluster serves the whole run, but each server case gets a new database and each file
// case a new folder, so no case sees the records of another and their order does not matter. A
// slot with a _data partner runs once per row, and the rows that take a server flag send the same
// checks through both kinds of storage.
class HistoryTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void tablesAddedToOldFile_data();
    void tablesAddedToOldFile();
    void existingHistoryKept();
    void renamedPlayerKeepsHistory_data();
    void renamedPlayerKeepsHistory();
    void readOnlyFile();
    void serverTablesNeverMade_data();
    void serverTablesNeverMade();

    void finishedRace_data();
    void finishedRace();
    void settlementDropsTypedChange_data();
    void settlementDropsTypedChange();
    void failedSettlementWritesNoBet_data();
    void failedSettlementWritesNoBet();
    void betAndCashShareTransaction_data();
    void betAndCashShareTransaction();
    void raceRecordedAgainAfterHistoryReplaced_data() { addEngineRows(); }
    void raceRecordedAgainAfterHistoryReplaced();

    void replay_data();
    void replay();

    void playerFigures_data();
    void playerFigures();
    void colourFigures_data();
    void colourFigures();
    void recentRacesNewestFirst_data();
    void recentRacesNewestFirst();
    void emptyHistory_data();
    void emptyHistory();
    void totalsFollowEdits_data();
    void totalsFollowEdits();
    void totalsRecountedWhenDropped();
    void historyFirstWhileConnectionsMadeAhead_data() { addEngineRows(); }
    void historyFirstWhileConnectionsMadeAhead();
    void retriedSettlementWaitsAgain();

private:
    // A players table with these records: in a fresh file in dir, as the
    // README's setup makes it, or in a fresh club database.
    Place makePlace(bool server, const QTemporaryDir &dir, const std::vector<PlayerRow> &rows);
    // SQL run by whoever owns the tables (another tool, behind the game's back).
    void asOwner(const Place &place, const std::string &sql);
    // The statistics fixture: five players, five races, their bets.
    Place makeFixture(bool server, const QTemporaryDir &dir);
    // Shorthand for file cases, where the location's target is the path of the file.
    QString makeFixture(const QTemporaryDir &dir) { return QString::fromStdString(makeFixture(false, dir).location.target); }

    // Made once in initTestCase and shared, so the cases pay for one cluster only.
    std::unique_ptr<PgServer> m_pg;
    // Numbers the databases, as the cluster outlives a case and a name may be used only once.
    int m_databases = 0;
};

void HistoryTest::initTestCase() { m_pg = std::make_unique<PgServer>(); }

Place HistoryTest::makePlace(bool server, const QTemporaryDir &dir, const std::vector<PlayerRow> &rows)
{
    if (!server)
        return {DatabaseLocation::file(makePlayers(dir, rows).toStdString()), {}};
    std::vector<PlayerRecord> records;
    for (const PlayerRow &row : rows)
        records.push_back({row.name, "h", row.cash});
    // Counts up before use, so the first database is "history1".
    const ClubDatabase club = makeClubDatabase(*m_pg, "history" + std::to_string(++m_databases), records);
    return {club.location, club};
}

// The SQL reaches the tables over a connection other than those under test: as the owning role on
// a server, and through a new SQLite connection on a file. Cursors and history connections that
// are open at the time are told nothing about it.
void HistoryTest::asOwner(const Place &place, const std::string &sql)
{
    if (place.location.isServer())
        m_pg->exec(sql, place.club.name, place.club.owner);
    else
        openDb(QString::fromStdString(place.location.target))->exec(sql);
}

// --- the tables -----------------------------------------------------------------

void HistoryTest::tablesAddedToOldFile_data()
{
    // Counts the ordinary records only. Two odd ones are added in each case, so even the first row
    // ends up with records to preserve.
    QTest::addColumn<int>("records");
    QTest::newRow("empty players") << 0;
    QTest::newRow("starter") << 1;
    QTest::newRow("many") << 50;
}

void HistoryTest::tablesAddedToOldFile()
{
    QFETCH(int, records);
    QTemporaryDir dir;
    std::vector<PlayerRow> rows;
    // The 37 is taken from the stored number, so the cash gets fractions of a unit: record 1 holds
    // 9999963, which is 999.9963.
    for (int i = 0; i < records; ++i)
        rows.push_back({"Игрок " + std::to_string(i), units(1000) - i * 37});
    const QString path = makePlayers(dir, rows);
    {
        // Kinds the schema does not ask for, as another tool may leave them.
        auto db = openDb(path);
        db->exec("INSERT INTO players (Name, Password, Cash) VALUES ('Вещ', X'00FF', 1000.25)");
        db->exec("INSERT INTO players (Name, Password, Cash) VALUES ('Текст', '', '12.5')");
    }
    // Taken after the odd records are in and before the history is opened, so the comparison
    // further down covers them too.
    const QByteArray before = playersDump(path);
    QString playersSql;
    {
        auto db = openDb(path);
        // sqlite_master keeps the text of the CREATE statement. If it reads the same afterwards,
        // the table was neither altered nor rebuilt.
        StatementScope st(db->cached("SELECT sql FROM sqlite_master WHERE name = 'players'"));
        QVERIFY(st->step());
        playersSql = QString::fromStdString(st->columnText(0));
    }

    auto db = openHistory(path.toStdString());
    // The list is complete, so whoever adds an index, table or trigger to the history has to add
    // it here as well. The index on cash may appear because an index changes neither the rows of
    // players nor the text of its CREATE statement.
    QCOMPARE(schemaObjects(*db),
             QStringList({"index bets_by_player", "index bets_by_race", "index bets_by_seat", "index players_by_cash",
                          "index races_by_token", "table bets", "table player_totals", "table players", "table races",
                          "table winner_totals", "trigger bets_counted",
                          "trigger bets_recounted", "trigger bets_uncounted", "trigger players_renamed",
                          "trigger races_counted", "trigger races_recounted", "trigger races_uncounted"}));
    QCOMPARE(countOf(*db, "races"), 0);
    QCOMPARE(countOf(*db, "bets"), 0);
    // Closes the history's connection first, so the file is read as it was left behind.
    db.reset();
    QCOMPARE(playersDump(path), before);
    auto check = openDb(path);
    StatementScope st(check->cached("SELECT sql FROM sqlite_master WHERE name = 'players'"));
    QVERIFY(st->step());
    QCOMPARE(QString::fromStdString(st->columnText(0)), playersSql);
}

// Opening must only add what is lacking. The race is recorded over one connection, and then the
// history is opened again over another and its tables are asked for once more; a step that made or
// filled a table twice would lose the race or change the count.
void HistoryTest::existingHistoryKept()
{
    QTemporaryDir dir;
    const QString path = makePlayers(dir, {{"A", units(1000)}});
    {
        auto db = openHistory(path.toStdString());
        const long long id = recordRace(*db, 1700000000000, 99, 2, 230);
        // A winning stake adds twice its amount: 10 on white turns 1000 into 1020.
        recordBet(*db, id, "A", "Белый", " 10", Settlement{units(1000), units(1020), true});
    }
    auto db = openHistory(path.toStdString());
    ensureHistoryTables(*db);
    QCOMPARE(countOf(*db, "races"), 1);
    const auto bets = betsOfRace(*db, recentRaces(*db, 1).at(0).id);
    QCOMPARE(bets.size(), std::size_t(1));
    QCOMPARE(bets[0].after, units(1020));
}

void HistoryTest::renamedPlayerKeepsHistory_data()
{
    QTest::addColumn<bool>("server");
    QTest::addColumn<bool>("historyOfOldVersion"); // made before the history followed renames
    engineRow(false, "current file") << false;
    engineRow(false, "file of an older version") << true;
    engineRow(true, "club database") << false;
}

// A rename through a cursor, as the name edits of the main window post it.
void HistoryTest::renamedPlayerKeepsHistory()
{
    QFETCH(bool, server);
    QFETCH(bool, historyOfOldVersion);
    SKIP_WITHOUT_SERVER(server);
    QTemporaryDir dir;
    const DatabaseLocation path = makePlace(server, dir, {{"A", units(1000)}, {"B", units(1000)}}).location;
    {
        auto db = openHistory(path);
        // Without this trigger the file is as it was before renames reached the history. The bets
        // below are then written under the old names, and the next opening has to put the trigger
        // back before the rename.
        if (historyOfOldVersion)
            db->exec("DROP TRIGGER players_renamed");
        // Two races give sums worth checking: A gains 20 each time, so 40 has to follow the player
        // to the new name, while B's figures must stay with B.
        for (int race = 0; race < 2; ++race) {
            const long long id = recordRace(*db, 1700000000000 + race, 99, 2, 230);
            recordBet(*db, id, "A", "Белый", " 10", Settlement{units(1000), units(1020), true});
            recordBet(*db, id, "B", "Красный", " 10", Settlement{units(1000), units(990), false});
        }
    }
    auto db = openHistory(path); // as the game opens it: the file gains what it lacks
    TTable t("Table1", path, playersShape());
    t.Open();
    // After Open the cursor stands on the first record, which is A.
    t.Edit();
    t.setFieldText(kNameField, "Anna");
    t.Post();

    const std::vector<PlayerStats> stats = playerStats(*db);
    QCOMPARE(stats.size(), std::size_t(2));
    QCOMPARE(stats[0].name, std::string("Anna"));
    QCOMPARE(stats[0].races, 2);
    QCOMPARE(stats[0].wins, 2);
    QCOMPARE(stats[0].net, units(40));
    QCOMPARE(stats[1].name, std::string("B"));
    QCOMPARE(stats[1].races, 2);
    // The database is new, so the first race has the id 1.
    QCOMPARE(betsOfRace(*db, 1).at(0).player, std::string("Anna"));
    // The row under the old name must be gone, not just emptied; a leftover could be picked up by
    // a later player called A.
    StatementScope oldTotals(db->cached("SELECT count(*) FROM player_totals WHERE Player = 'A'"));
    QVERIFY(oldTotals->step());
    QCOMPARE(oldTotals->columnInt64(0), 0LL);
}

// Goes through three states of a file under a connection that cannot write: no history, which is
// an error; a complete one, which is fine; and one that lacks only an index, which is also fine
// because the index affects speed and not results.
void HistoryTest::readOnlyFile()
{
    QTemporaryDir dir;
    const QString path = makePlayers(dir, {{"A", units(1000)}});
    {
        auto ro = openDb(path, SQLITE_OPEN_READONLY);
        QVERIFY_THROWS_EXCEPTION(SqliteError, ensureHistoryTables(*ro));
        // The failed attempt left nothing half made.
        QCOMPARE(schemaObjects(*ro), QStringList({"table players"}));
    }
    // The connection returned is dropped at once; the call is here only to make the tables.
    openHistory(path.toStdString());
    // Once the tables are there, a reader that cannot write still gets through.
    auto ro = openDb(path, SQLITE_OPEN_READONLY);
    ensureHistoryTables(*ro);
    QCOMPARE(winsByColour(*ro).total(), 0);
    // Closes the reader before the index is dropped, so that no open connection stands in the way.
    ro.reset();
    // A file of an older game has the tables but not the standings' index,
    // which a reader that cannot write goes without.
    openDb(path)->exec("DROP INDEX players_by_cash");
    ro = openDb(path, SQLITE_OPEN_READONLY);
    ensureHistoryTables(*ro);
    QCOMPARE(playerStats(*ro).size(), std::size_t(1));
}

void HistoryTest::serverTablesNeverMade_data()
{
    QTest::addColumn<QString>("missing");
    QTest::newRow("races") << "races";
    QTest::newRow("bets") << "bets";
    QTest::newRow("player_totals") << "player_totals";
    QTest::newRow("winner_totals") << "winner_totals";
}

// The game never makes a table on a server: one that lacks part of the
// history is refused with a message that names the server, and left alone.
void HistoryTest::serverTablesNeverMade()
{
    QFETCH(QString, missing);
    SKIP_WITHOUT_SERVER(true);
    QTemporaryDir dir;
    const Place place = makePlace(true, dir, {{"A", units(1000)}});
    // PostgreSQL refuses to drop a table that other objects depend on; CASCADE takes those along.
    asOwner(place, "DROP TABLE " + missing.toStdString() + " CASCADE");
    // One sorted string of the table names, read through the cluster and not through the game's
    // code. Equal strings before and after show that the refusal made nothing and dropped nothing.
    const auto tables = [&] {
        return m_pg->value("SELECT string_agg(tablename, ',' ORDER BY tablename) FROM pg_tables "
                           "WHERE schemaname = 'public'",
                           place.club.name);
    };
    const std::string before = tables();
    try {
        openHistory(place.location);
        QFAIL("a server without its history was opened");
    } catch (const Exception &e) {
        QCOMPARE(QString::fromUtf8(e.what()),
                 QString::fromStdString("Cannot open the race history in " + describeLocation(place.location) +
                                        ": the database has no table '" + missing.toStdString() +
                                        "'; a club's database is set up with stavkomir --init-database"));
    }
    // The refusal must leave the players alone too, which the cash below confirms.
    QCOMPARE(tables(), before);
    QCOMPARE(storedCash(place.location, 1), units(1000));
}

// --- a race and its settlements --------------------------------------------------

void HistoryTest::finishedRace_data()
{
    QTest::addColumn<bool>("server");
    QTest::addColumn<quint64>("seed");
    QTest::addColumn<bool>("sameRecord");
    QTest::addColumn<int>("backed1"); // index into kColours
    QTest::addColumn<int>("backed2");
    QTest::addColumn<QString>("stake1");
    QTest::addColumn<QString>("stake2");
    for (bool server : {false, true}) {
        // This row and the next differ only in whether the two cursors share a record, so a
        // difference in outcome comes from the sharing. The third row has both players on one
        // colour, a stake of zero, and a seed with its top bit set, which is too large for a
        // signed 64-bit column unless it is converted both ways.
        engineRow(server, "two players") << quint64(7) << false << 0 << 2 << " 10" << " 25";
        engineRow(server, "one record for both") << quint64(7) << true << 0 << 2 << " 10" << " 25";
        engineRow(server, "other seed") << quint64(0xDEADBEEFCAFEF00DULL) << false << 1 << 1 << "999" << "  0";
    }
}

void HistoryTest::finishedRace()
{
    QFETCH(bool, server);
    QFETCH(quint64, seed);
    QFETCH(bool, sameRecord);
    QFETCH(int, backed1);
    QFETCH(int, backed2);
    QFETCH(QString, stake1);
    QFETCH(QString, stake2);
    SKIP_WITHOUT_SERVER(server);

    QTemporaryDir dir;
    const DatabaseLocation path = makePlace(server, dir, {{"Computer", units(1000)}, {"Борис", units(500)}}).location;
    TTable table1("Table1", path, playersShape());
    TTable table2("Table2", path, playersShape());
    table1.Open();
    table2.Open();
    // Both cursors open on the first record, so leaving the second where it is gives the shared
    // case. moveTo counts from 0, so 1 is the second record.
    if (!sameRecord)
        table2.moveTo(1);
    auto history = openHistory(path);

    // Runs the race in memory, so the winner and tick count that are recorded are a real result of
    // the seed.
    const Trace race = runTraced(seed);
    const long long raceId = recordRace(*history, 1700000123456, seed, race.winner, race.ticks);
    const TColor winner = colourOf(race.winner);

    // Keeps a reference to the cursor, so settling moves the very table opened above. The record
    // counts from 1, as storedCash expects, and not from 0 like moveTo.
    struct Player {
        TTable &table;
        std::string colour;
        std::string stake;
        long long record;
    };
    const Player players[] = {{table1, kColours[std::size_t(backed1)], stake1.toStdString(), 1},
                              {table2, kColours[std::size_t(backed2)], stake2.toStdString(), sameRecord ? 1 : 2}};
    // Cash is read from storage just before and just after each settlement. The bets are later
    // compared with these readings, so an error in what the cursor remembers cannot hide itself.
    std::vector<Money> fileBefore, fileAfter;
    std::vector<Settlement> settled;
    for (const Player &p : players) {
        fileBefore.push_back(storedCash(path, p.record));
        // betRecorder is handed in as the step that stores the bet, and settlePlayer runs it as
        // part of the settlement. The bet and the cash can thus succeed or fail together.
        settled.push_back(
            settlePlayer(p.table, p.stake, p.colour, winner, betRecorder(raceId, p.table, p.colour, p.stake)));
        fileAfter.push_back(storedCash(path, p.record));
    }

    const auto races = recentRaces(*history, 10);
    QCOMPARE(races.size(), std::size_t(1));
    QCOMPARE(races[0].id, raceId);
    QCOMPARE(races[0].startedAt, std::int64_t(1700000123456));
    QCOMPARE(races[0].seed, std::uint64_t(seed));
    QCOMPARE(races[0].winner, race.winner);
    QCOMPARE(races[0].ticks, race.ticks);

    // Bets come back in the order they were stored, so bets[i] belongs to players[i].
    const auto bets = betsOfRace(*history, raceId);
    QCOMPARE(bets.size(), std::size_t(2));
    QCOMPARE(countOf(*history, "bets"), 2);
    for (std::size_t i = 0; i < 2; ++i) {
        const Player &p = players[i];
        QCOMPARE(bets[i].raceId, raceId);
        QCOMPARE(bets[i].player, p.record == 1 ? std::string("Computer") : std::string("Борис"));
        QCOMPARE(bets[i].colour, p.colour);
        QCOMPARE(bets[i].stake, p.stake);
        QCOMPARE(bets[i].won, p.colour == winnerName(winner));
        QCOMPARE(bets[i].before, fileBefore[i]);
        QCOMPARE(bets[i].after, fileAfter[i]);
        // Works the result out again from the stored cash by the rule itself, which ties the bet
        // to the rule and not just to the file.
        QCOMPARE(bets[i].after, settle(bets[i].before, p.stake, p.colour, winner));
        QCOMPARE(bets[i].before, settled[i].before);
    }
    // The second settlement re-read what the first wrote to the shared record.
    if (sameRecord)
        QCOMPARE(bets[1].before, bets[0].after);
}

void HistoryTest::failedSettlementWritesNoBet_data()
{
    QTest::addColumn<bool>("server");
    QTest::addColumn<QString>("failure");
    for (bool server : {false, true}) {
        // The two failures come from different places: a lock held by a second cursor, and a stake
        // that cannot be read as a number. Both have to leave the same state behind.
        engineRow(server, "record locked by another cursor") << "lock";
        engineRow(server, "stake not a number") << "stake";
    }
}

void HistoryTest::failedSettlementWritesNoBet()
{
    QFETCH(bool, server);
    QFETCH(QString, failure);
    SKIP_WITHOUT_SERVER(server);
    QTemporaryDir dir;
    const DatabaseLocation path = makePlace(server, dir, {{"A", units(1000)}, {"B", units(1000)}}).location;
    TTable table1("Table1", path, playersShape());
    TTable table2("Table2", path, playersShape());
    TTable other("Table1", path, playersShape());
    table1.Open();
    table2.Open();
    other.Open();
    table2.moveTo(1);
    auto history = openHistory(path);
    // Winner 2 is white, the colour both players back, so each would win if settled.
    const long long raceId = recordRace(*history, 1, 1, 2, 230);

    std::string stake1 = " 10";
    // Starting an edit locks the record until it is posted or cancelled, and the other cursor does
    // neither, so the lock lasts through the whole case.
    if (failure == "lock")
        other.Edit(); // holds A's record
    else
        stake1 = "   ";
    // Caught by the common base class, as the two failures need not throw the same type.
    QVERIFY_THROWS_EXCEPTION(Exception,
                             settlePlayer(table1, stake1, "Белый", clWhite, betRecorder(raceId, table1, "Белый", stake1)));
    // The cursor must not be left in the middle of an edit, or the next settlement on it would
    // start from a half-changed row.
    QCOMPARE(table1.state(), TTable::State::Browse);
    // Player 2 goes on and is recorded alone.
    settlePlayer(table2, " 10", "Белый", clWhite, betRecorder(raceId, table2, "Белый", " 10"));

    const auto bets = betsOfRace(*history, raceId);
    QCOMPARE(bets.size(), std::size_t(1));
    QCOMPARE(bets[0].player, std::string("B"));
    // A keeps 1000, while B has won with a stake of 10 and holds 1000 + 20.
    QCOMPARE(storedCash(path, 1), units(1000));
    QCOMPARE(storedCash(path, 2), units(1020));
}

void HistoryTest::settlementDropsTypedChange_data()
{
    QTest::addColumn<bool>("server");
    QTest::addColumn<QString>("typed"); // "rename": the row's name changed; "append": a new row being filled in
    for (bool server : {false, true}) {
        engineRow(server, "a rename not saved") << "rename";
        engineRow(server, "a new player not saved") << "append";
    }
}

// A change typed into the row but not saved is not written with the race's
// cash: only the cash of the record the row showed changes.
void HistoryTest::settlementDropsTypedChange()
{
    QFETCH(bool, server);
    QFETCH(QString, typed);
    SKIP_WITHOUT_SERVER(server);
    QTemporaryDir dir;
    const DatabaseLocation path = makePlace(server, dir, {{"A", units(1000)}, {"B", units(1000)}}).location;
    TTable table1("Table1", path, playersShape());
    table1.Open();
    auto history = openHistory(path);
    const long long raceId = recordRace(*history, 1, 1, 2, 230);
    // Both ways leave the cursor with an unsaved row when the settlement begins.
    if (typed == "rename") {
        table1.Edit();
    } else {
        // Puts the cursor on A before the new row is begun. That is the record the settlement has
        // to come back to and pay.
        table1.First();
        table1.Append();
    }
    table1.setFieldText(kNameField, "Typed");

    settlePlayer(table1, " 10", "Белый", clWhite, betRecorder(raceId, table1, "Белый", " 10"));
    QCOMPARE(table1.state(), TTable::State::Browse);
    // The typed name is gone from the row on show as well, not only from storage.
    QCOMPARE(QString::fromStdString(table1.fieldText(kNameField)), QString("A"));
    QCOMPARE(storedCash(path, 1), units(1020));
    QCOMPARE(storedCash(path, 2), units(1000));
    // Neither a renamed record nor a third one has been written.
    QCOMPARE(storedNames(path), (std::vector<std::string>{"A", "B"}));
    const auto bets = betsOfRace(*history, raceId);
    QCOMPARE(bets.size(), std::size_t(1));
    // The bet carries the stored name; a bet under "Typed" would belong to no player.
    QCOMPARE(bets[0].player, std::string("A"));
}

void HistoryTest::betAndCashShareTransaction_data()
{
    QTest::addColumn<bool>("server");
    engineRow(false, "file");
    engineRow(true, "club database");
}

void HistoryTest::betAndCashShareTransaction()
{
    QFETCH(bool, server);
    SKIP_WITHOUT_SERVER(server);
    QTemporaryDir dir;
    const Place place = makePlace(server, dir, {{"A", units(1000)}});
    TTable table1("Table1", place.location, playersShape());
    table1.Open();
    auto history = openHistory(place.location);
    // A bet that cannot be stored takes the new cash down with it.
    asOwner(place, server ? "DROP TABLE bets CASCADE" : "DROP TABLE bets"); // a server's functions take its rows
    // No race was recorded, and the id 1 is only a filler: the table of bets is gone, so storing
    // the bet fails in any case.
    QVERIFY_THROWS_EXCEPTION(Exception,
                             settlePlayer(table1, " 10", "Белый", clWhite, betRecorder(1, table1, "Белый", " 10")));
    // The winning stake would have made this 1020. The old value shows that the cash was rolled
    // back along with the bet.
    QCOMPARE(storedCash(place.location, 1), units(1000));
    QCOMPARE(table1.state(), TTable::State::Browse);
}

// --- replay --------------------------------------------------------------------

void HistoryTest::replay_data()
{
    QTest::addColumn<bool>("server");
    QTest::addColumn<quint64>("seed");
    for (bool server : {false, true}) {
        // Seeds at the edges of the range. The column is signed, so the top bit alone becomes the
        // lowest number and all bits set becomes -1; each has to come back as the unsigned value
        // that went in.
        engineRow(server, "0") << quint64(0);
        engineRow(server, "1") << quint64(1);
        engineRow(server, "42") << quint64(42);
        engineRow(server, "top bit") << quint64(0x8000000000000000ULL);
        engineRow(server, "all bits") << quint64(0xFFFFFFFFFFFFFFFFULL);
        engineRow(server, "mixed") << quint64(0x243F6A8885A308D3ULL);
    }
}

void HistoryTest::replay()
{
    QFETCH(bool, server);
    QFETCH(quint64, seed);
    SKIP_WITHOUT_SERVER(server);
    const Trace original = runTraced(seed);
    // Makes sure the race was won by a runner, so the comparison below is between finished races.
    QVERIFY(original.winner >= 0);

    // Through the table: the seed read back replays the recorded race.
    QTemporaryDir dir;
    // The players table can be empty here, because recording a race refers to no player.
    auto history = openHistory(makePlace(server, dir, {}).location);
    recordRace(*history, 0, seed, original.winner, original.ticks);
    const RaceRecord stored = recentRaces(*history, 1).at(0);
    QCOMPARE(stored.seed, std::uint64_t(seed));

    const Trace again = runTraced(stored.seed);
    QCOMPARE(again.ticks, stored.ticks);
    QCOMPARE(again.winner, stored.winner);
    // Must hold before the loop, which uses one index for both lists.
    QCOMPARE(again.steps.size(), original.steps.size());
    for (std::size_t i = 0; i < original.steps.size(); ++i) {
        const TRunner &a = original.steps[i];
        const TRunner &b = again.steps[i];
        // The angle is compared bit by bit. With ==, 0.0 and -0.0 would pass as equal although
        // later steps could differ, and a NaN would never equal itself.
        if (a.Speed != b.Speed || a.X != b.X || a.Y != b.Y
            || std::bit_cast<std::uint64_t>(a.Angle) != std::bit_cast<std::uint64_t>(b.Angle))
            QFAIL(qPrintable(QString("step %1 of runner %2 differs").arg(i / kRunnerCount + 1).arg(i % kRunnerCount)));
    }
}

// --- figures -------------------------------------------------------------------

Place HistoryTest::makeFixture(bool server, const QTemporaryDir &dir)
{
    // The cash is what the bets below leave each player with, such as 1030 for Аня after her third
    // bet. Вера has no bets, and two pairs hold equal cash, at 1000 and at 980, so the standings
    // have ties to settle.
    const Place place = makePlace(server, dir, {{"Computer", units(1000)},
                                                {"Аня", units(1030)},
                                                {"Борис", units(980)},
                                                {"Вера", units(1000)},
                                                {"Гена", units(980)}});
    auto db = openHistory(place.location);
    // Amounts are in whole units and are converted when the bet is recorded.
    struct Bet {
        const char *player;
        const char *colour;
        const char *stake;
        long long before, after;
    };
    struct Row {
        int winner;
        int ticks;
        std::vector<Bet> bets;
    };
    // Oldest race first, so in a new database they get the ids 1 to 5, which the edits in
    // totalsFollowEdits name. Аня's bets give +20, -10 and +20, hence 3 races, 2 wins, 1 loss and
    // a net of 30.
    const Row rows[] = {
        {2, 230, {{"Аня", "Белый", " 10", 1000, 1020}, {"Борис", "Красный", " 10", 1000, 990}}},
        {0, 228, {{"Аня", "Белый", " 10", 1020, 1010}, {"Борис", "Красный", " 10", 990, 1010}}},
        {2, 231, {{"Аня", "Белый", " 10", 1010, 1030}, {"Борис", "Желтый", " 30", 1010, 980}}},
        // Both rows on the computer's record: two bets, one race.
        {3, 226, {{"Computer", "Белый", "  7", 1007, 1000}, {"Computer", "Белый", "  0", 1000, 1000}}},
        // Дима has been deleted since.
        {1, 229, {{"Гена", "Желтый", "  5", 970, 980}, {"Дима", "Белый", " 50", 100, 50}}},
    };
    std::int64_t when = 1700000000000;
    for (const Row &row : rows) {
        const long long id = recordRace(*db, when, std::uint64_t(when) * 31, row.winner, row.ticks);
        // Each race starts a minute after the one before, so the order by time and the order by id
        // agree.
        when += 60000;
        // A bet counts as won only if the cash grew, so the stake of zero on the computer's record
        // counts as a loss.
        for (const Bet &b : row.bets)
            recordBet(*db, id, b.player, b.colour, b.stake,
                      Settlement{units(b.before), units(b.after), b.after > b.before});
    }
    return place;
}

void HistoryTest::playerFigures_data()
{
    QTest::addColumn<bool>("server");
    QTest::addColumn<int>("rank");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("cash");
    QTest::addColumn<int>("races");
    QTest::addColumn<int>("wins");
    QTest::addColumn<int>("losses");
    QTest::addColumn<int>("net");
    // Highest cash first; equal cash in the table's order.
    for (bool server : {false, true}) {
        engineRow(server, "Аня") << 0 << "Аня" << 1030 << 3 << 2 << 1 << 30;
        // Two bets on one race: 1 race, 2 losses, and a net of -7 from the stakes of 7 and 0.
        engineRow(server, "Computer") << 1 << "Computer" << 1000 << 1 << 0 << 2 << -7;
        // A player without bets is still listed, with zeros and not left out.
        engineRow(server, "Вера, no bets") << 2 << "Вера" << 1000 << 0 << 0 << 0 << 0;
        engineRow(server, "Борис") << 3 << "Борис" << 980 << 3 << 1 << 2 << -20;
        engineRow(server, "Гена") << 4 << "Гена" << 980 << 1 << 1 << 0 << 10;
    }
}

void HistoryTest::playerFigures()
{
    QFETCH(bool, server);
    QFETCH(int, rank);
    QFETCH(QString, name);
    QFETCH(int, cash);
    QFETCH(int, races);
    QFETCH(int, wins);
    QFETCH(int, losses);
    QFETCH(int, net);
    SKIP_WITHOUT_SERVER(server);
    QTemporaryDir dir;
    auto db = openHistory(makeFixture(server, dir).location);
    const auto players = playerStats(*db);
    QCOMPARE(players.size(), std::size_t(5)); // the deleted player is not listed
    const PlayerStats &p = players.at(std::size_t(rank));
    QCOMPARE(QString::fromStdString(p.name), name);
    QCOMPARE(p.cash, units(cash));
    QCOMPARE(p.races, races);
    QCOMPARE(p.wins, wins);
    QCOMPARE(p.losses, losses);
    QCOMPARE(p.net, units(net));
}

void HistoryTest::colourFigures_data()
{
    QTest::addColumn<bool>("server");
    QTest::addColumn<int>("runner");
    QTest::addColumn<long long>("wins");
    QTest::addColumn<double>("share");
    for (bool server : {false, true}) {
        // Five races in all, so one win is a share of 0.2 and white's two wins are 0.4.
        engineRow(server, "red") << 0 << 1LL << 0.2;
        engineRow(server, "yellow") << 1 << 1LL << 0.2;
        engineRow(server, "white") << 2 << 2LL << 0.4;
        engineRow(server, "navy") << 3 << 1LL << 0.2;
    }
}

void HistoryTest::colourFigures()
{
    QFETCH(bool, server);
    QFETCH(int, runner);
    QFETCH(long long, wins);
    QFETCH(double, share);
    SKIP_WITHOUT_SERVER(server);
    QTemporaryDir dir;
    auto db = openHistory(makeFixture(server, dir).location);
    const ColourWins figures = winsByColour(*db);
    QCOMPARE(figures.total(), 5);
    QCOMPARE(figures.wins[std::size_t(runner)], wins);
    // QCOMPARE allows a tiny difference between doubles, so a rounding error in the division does
    // not fail the row.
    QCOMPARE(figures.share(runner), share);
}

void HistoryTest::recentRacesNewestFirst_data()
{
    QTest::addColumn<bool>("server");
    engineRow(false, "file");
    engineRow(true, "club database");
}

void HistoryTest::recentRacesNewestFirst()
{
    QFETCH(bool, server);
    SKIP_WITHOUT_SERVER(server);
    QTemporaryDir dir;
    auto db = openHistory(makeFixture(server, dir).location);
    const auto all = recentRaces(*db, 100);
    QCOMPARE(all.size(), std::size_t(5));
    // The fixture's winners and ticks read from the last race back to the first.
    const int winners[] = {1, 3, 2, 0, 2};
    const int ticks[] = {229, 226, 231, 228, 230};
    for (std::size_t i = 0; i < all.size(); ++i) {
        QCOMPARE(all[i].winner, winners[i]);
        QCOMPARE(all[i].ticks, ticks[i]);
        // The newest race, i = 0, started four minutes after the first, at 1700000000000 + 240000.
        QCOMPARE(all[i].startedAt, std::int64_t(1700000000000 + 60000 * (4 - int(i))));
    }
    // A limit must cut off the oldest races and keep the newest.
    const auto two = recentRaces(*db, 2);
    QCOMPARE(two.size(), std::size_t(2));
    QCOMPARE(two[0].id, all[0].id);
    QCOMPARE(two[1].id, all[1].id);
}

void HistoryTest::emptyHistory_data()
{
    QTest::addColumn<bool>("server");
    engineRow(false, "file");
    engineRow(true, "club database");
}

// The figures must come out as zeros when there is nothing to count: the player is still listed,
// and the list of races is empty.
void HistoryTest::emptyHistory()
{
    QFETCH(bool, server);
    SKIP_WITHOUT_SERVER(server);
    QTemporaryDir dir;
    auto db = openHistory(makePlace(server, dir, {{"A", units(1000)}}).location);
    const auto players = playerStats(*db);
    QCOMPARE(players.size(), std::size_t(1));
    QCOMPARE(players[0].races, 0);
    QCOMPARE(players[0].net, Money(0));
    const ColourWins wins = winsByColour(*db);
    QCOMPARE(wins.total(), 0);
    // With no races the share is 0; a plain division of zero by zero would give NaN and fail here.
    for (int runner = 0; runner < kRunnerCount; ++runner)
        QCOMPARE(wins.share(runner), 0.0);
    QVERIFY(recentRaces(*db, 100).empty());
}

void HistoryTest::totalsFollowEdits_data()
{
    // Edits another tool might make to the history behind the game's back.
    QTest::addColumn<bool>("server");
    QTest::addColumn<QString>("sql");
    for (bool server : {false, true}) {
        engineRow(server, "none") << "";
        engineRow(server, "delete a bet") << "DELETE FROM bets WHERE Player = 'Аня' AND RaceId = 2";
        // The computer's other bet on the same race remains, so its races must stay at 1 while its
        // losses go from 2 to 1.
        engineRow(server, "delete one of two bets on a race") << "DELETE FROM bets WHERE Player = 'Computer' AND Stake = '  7'";
        engineRow(server, "delete both bets on a race") << "DELETE FROM bets WHERE Player = 'Computer'";
        engineRow(server, "delete every bet") << "DELETE FROM bets";
        // Moves two of Борис's three bets to a player who had none, so one row of totals shrinks
        // and another has to begin.
        engineRow(server, "rename in bets") << "UPDATE bets SET Player = 'Вера' WHERE Player = 'Борис' AND RaceId <> 2";
        // Аня already has a bet on race 1, so her races drop from 3 to 2 although the number of
        // her bets stays the same.
        engineRow(server, "move a bet to another race") << "UPDATE bets SET RaceId = 1 WHERE Player = 'Аня' AND RaceId = 3";
        // The amount is in stored units: 990 * 10000 is a cash of 990, so the net of this bet goes
        // from +20 to -10.
        engineRow(server, "turn a win into a loss")
            << "UPDATE bets SET Won = 0, CashAfter = 990 * 10000 WHERE RaceId = 1 AND Player = 'Аня'";
        // Stored units again: the cash goes from 1000 to 1020.
        engineRow(server, "insert a bet") << "INSERT INTO bets (RaceId, Player, Colour, Stake, Won, CashBefore, CashAfter) "
                                             "VALUES (5, 'Вера', 'Желтый', ' 10', 1, 10000000, 10200000)";
        engineRow(server, "insert a race") << "INSERT INTO races (StartedAt, Seed, Winner, Ticks) VALUES (0, 0, 1, 300)";
        engineRow(server, "delete a race") << "DELETE FROM races WHERE Id = 1";
        engineRow(server, "change a winner") << "UPDATE races SET Winner = 3 WHERE Id = 3";
        engineRow(server, "delete every race") << "DELETE FROM races";
    }
}

// No expected figures are written down. The kept totals are compared with a fresh count of the
// same tables after the edit, so a new row needs nothing but its SQL.
void HistoryTest::totalsFollowEdits()
{
    QFETCH(bool, server);
    QFETCH(QString, sql);
    SKIP_WITHOUT_SERVER(server);
    QTemporaryDir dir;
    const Place place = makeFixture(server, dir);
    if (!sql.isEmpty())
        asOwner(place, sql.toStdString());
    auto db = openHistory(place.location);
    QCOMPARE(keptPlayerTotals(*db), countedPlayerTotals(*db));
    QCOMPARE(keptWinnerTotals(*db), countedWinnerTotals(*db));
}

void HistoryTest::totalsRecountedWhenDropped()
{
    QTemporaryDir dir;
    const QString path = makeFixture(dir);
    QString players, winners;
    {
        auto db = openHistory(path.toStdString());
        players = keptPlayerTotals(*db);
        winners = keptWinnerTotals(*db);
        // Fixes one known figure, so the comparisons below cannot pass on two empty strings. A net
        // of 30 is stored as 300000.
        QVERIFY(players.contains("Аня:3/2/1/300000"));
        // The races and bets stay, and with them what is needed to count the totals again at the
        // next opening.
        db->exec("DROP TABLE player_totals; DROP TABLE winner_totals");
    }
    auto db = openHistory(path.toStdString());
    QCOMPARE(keptPlayerTotals(*db), players);
    QCOMPARE(keptWinnerTotals(*db), winners);
    // And the triggers go on counting from there.
    recordRace(*db, 0, 0, 1, 300);
    QCOMPARE(keptWinnerTotals(*db), countedWinnerTotals(*db));
}

// Between the two settlements of one race the history is put back from a
// backup (which may hold another race under the Id this one got): the second
// bet must not go to a race that is not this one.
void HistoryTest::raceRecordedAgainAfterHistoryReplaced()
{
    FETCH_ENGINE();
    (void)pg;
    QTemporaryDir dir;
    const Place place = makePlace(server, dir, {{"Computer", units(1000)}, {"Борис", units(500)}});
    TTable table1("Table1", place.location, playersShape());
    TTable table2("Table2", place.location, playersShape());
    table1.Open();
    table2.Open();
    table2.moveTo(1);
    auto history = openHistory(place.location);
    constexpr std::uint64_t kSeed = 7;
    const Trace trace = runTraced(kSeed);
    // Holds the facts of the race but no id yet; the id is read after the first settlement, which
    // has stored the race by then.
    RaceEntry race(1700000123456, kSeed, trace.winner, trace.ticks);
    race.settle(table1, " 10", kColours[0], 0);
    const long long first = race.raceId();
    QVERIFY(first != 0);
    const std::string id = std::to_string(first);
    // Puts a different race under the same id, with another start and seed, so the id alone still
    // finds a row. PostgreSQL accepts a chosen value for a generated id only with OVERRIDING
    // SYSTEM VALUE, and SQLite does not know these words.
    asOwner(place, "DELETE FROM bets; DELETE FROM races; INSERT INTO races (Id, StartedAt, Seed, Winner, Ticks) " +
                       std::string(server ? "OVERRIDING SYSTEM VALUE " : "") + "VALUES (" + id + ", 1, 99, 0, 1)");
    // The settlement has to notice that the row under its id is another race, and record its own
    // again under a new id.
    race.settle(table2, " 25", kColours[1], 1);
    QVERIFY(race.raceId() != first);
    const auto races = recentRaces(*history, 10);
    // One is the race put in from outside, the other the one recorded again, which comes first as
    // the newer of the two.
    QCOMPARE(races.size(), std::size_t(2));
    QCOMPARE(races[0].id, race.raceId());
    QCOMPARE(races[0].seed, kSeed);
    const auto bets = betsOfRace(*history, race.raceId());
    QCOMPARE(bets.size(), std::size_t(1));
    QCOMPARE(bets[0].player, std::string("Борис"));
    // The first player's bet went with the old history, and no bet may have landed on the foreign
    // race.
    QCOMPARE(betsOfRace(*history, first).size(), std::size_t(0));
}

// A settlement waiting in line for a record another desktop holds loses its
// connection (the server ends its session) halfway through its wait, and
// is tried again on a new connection: that try waits for the record with
// the whole wait again, so a holder that lets go after the first wait would
// have run out costs no refusal, and the settlement is stored once.
void HistoryTest::retriedSettlementWaitsAgain()
{
    SKIP_WITHOUT_SERVER(true);
    using namespace std::chrono_literals;
    constexpr auto kBound = 2000ms;
    QTemporaryDir dir;
    const Place place = makePlace(true, dir, {{"A", units(1000)}});
    TTable table("Table1", place.location, playersShape());
    table.Open();
    auto history = openHistory(place.location);
    // Another desktop's record lock on A: keyed by the table's oid and the record's id.
    const auto holder = openConnection(place.location);
    holder->exec("SELECT pg_advisory_lock(c.oid::int, p.id::int) FROM pg_class c, players p "
                 "WHERE c.relname = 'players' AND p.Name = 'A'");
    QElapsedTimer clock;
    clock.start();
    bool ended = false, released = false;
    // The callback runs while the settlement waits and acts by the clock. At 1000 ms it ends the
    // waiting session, and at 2300 ms it frees the record. A retry with only the rest of the first
    // wait would give up at about 2000 ms; one with a whole new wait lasts to about 3000 ms, so
    // the release falls between the two.
    const Wait wait(kBound, [&](std::chrono::milliseconds) {
        if (!ended && clock.elapsed() >= kBound.count() / 2) {
            // Only a session that is waiting for a lock in this database is ended. The holder has
            // its lock already and is not waiting, so it does not end itself.
            holder->exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                         "WHERE wait_event_type = 'Lock' AND datname = current_database()");
            ended = true;
        } else if (ended && !released && clock.elapsed() >= kBound.count() + 300) {
            holder->exec("SELECT pg_advisory_unlock_all()");
            released = true;
        }
    });
    RaceEntry race(1700000123456, 7, 0, 300);
    const Settlement s = race.settle(table, " 10", kColours[0], 0, &wait);
    // Both steps must have happened; otherwise the settlement went through without being
    // interrupted and the test has shown nothing.
    QVERIFY(ended);
    QVERIFY(released);
    QCOMPARE(storedCash(place.location, 1), s.after);
    const auto bets = betsOfRace(*history, race.raceId());
    QCOMPARE(bets.size(), std::size_t(1));
    QCOMPARE(bets[0].player, std::string("A"));
    // One bet above and one race here: the broken first try left no copy beside the retry's.
    QCOMPARE(recentRaces(*history, 10).size(), std::size_t(1));
}

// The history opened before the cursors while the start-up's connections
// are still being made on another thread: every order works, and a write
// through each sees what the others wrote.
void HistoryTest::historyFirstWhileConnectionsMadeAhead()
{
    FETCH_ENGINE();
    (void)pg;
    QTemporaryDir dir;
    const DatabaseLocation location = makePlace(server, dir, {{"A", units(1000)}, {"B", units(1000)}}).location;
    // Returns while connections may still be in the making, so the openings below can meet them at
    // any stage.
    prepareConnections(location, 2);
    auto history = openHistory(location);
    TTable t1("Table1", location, playersShape());
    TTable t2("Table2", location, playersShape());
    t1.Open();
    t2.Open();
    recordRace(*history, 1700000000000, 99, 2, 230);
    t1.Edit();
    t1.setFieldText(kNameField, "Anna");
    t1.Post();
    // This cursor read the record before the other one renamed it, so it reads it again before
    // editing.
    t2.Refresh();
    t2.Edit();
    t2.setFieldText(kCashField, "5");
    t2.Post();
    // The race recorded above is the first in a new database, so its id is 1. The bet uses the
    // name that the first cursor has just posted.
    recordBet(*history, 1, "Anna", "Белый", " 10", Settlement{units(1000), units(1020), true});
    QCOMPARE(countOf(*history, "races"), 1);
    QCOMPARE(betsOfRace(*history, 1).at(0).player, std::string("Anna"));
}

// Runs on a QCoreApplication, so no display is needed. The moc file is included after it because
// the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(HistoryTest)
#include "history_test.moc"
