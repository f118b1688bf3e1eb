// Setting up a club's database on a throwaway PostgreSQL cluster: what the
// initialisation makes on an empty database, what it refuses (changing
// nothing), and that the game's role can play but not change the tables.

#include "app/serverinit.h"
#include "common/clubdb.h"
#include "common/pgserver.h"
#include "core/errors.h"
#include "db/connection.h"
#include "db/table.h"
#include "db/wait.h"
#include "players/fields.h"
#include "players/password.h"
#include "players/schema.h"
#include "players/tablecheck.h"
#include "race/history.h"

#include <QFile>
#include <QTest>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

namespace {

// What a database holds in the current schema: its relations with their
// owners, and the game role's rights on each, one line apiece, then every
// player. Equal strings mean nothing changed.
std::string contents(const PgServer &pg, const std::string &database)
{
    // Only relations of the schema public count, among them tables, indexes, sequences and views.
    // Rights never changed from the default are NULL in relacl, and coalesce turns them into an
    // empty field. The order by name keeps two calls comparable.
    std::string out;
    for (const auto &row : pg.query("SELECT c.relname, c.relkind, pg_get_userbyid(c.relowner), "
                                    "coalesce(array_to_string(c.relacl, ' '), '') FROM pg_class c "
                                    "JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = 'public' "
                                    "ORDER BY c.relname",
                                    database))
        out += row[0] + " " + row[1] + " " + row[2] + " " + row[3] + "\n";
    // Reading players would fail on a database that has no such table, and this function is also
    // used on an empty database and on one whose players table was dropped. The table is therefore
    // looked up in the catalogue first.
    if (pg.value("SELECT count(*) FROM pg_class WHERE relname = 'players' AND relkind = 'r'", database) == "1")
        for (const auto &row : pg.query("SELECT id, name, password, cash FROM players ORDER BY id", database))
            out += row[0] + "|" + row[1] + "|" + row[2] + "|" + row[3] + "\n";
    return out;
}

// The definition of a database's tables, as a list of lines that name no
// role or database: columns (by name, so their order does not count), keys
// and checks, indexes, functions, triggers and the rights on each relation.
std::string structure(const PgServer &pg, const std::string &database, const std::string &club)
{
    // Each query sorts its rows, so two databases made by different steps in a different order
    // still give equal text. Internal triggers, which PostgreSQL makes for foreign keys, are left
    // out because their names hold object numbers that differ between databases.
    const char *queries[] = {
        "SELECT table_name, column_name, data_type, is_nullable, coalesce(column_default, ''), "
        "coalesce(collation_name, '') FROM information_schema.columns WHERE table_schema = 'public' ORDER BY 1, 2",
        "SELECT conrelid::regclass::text, conname, pg_get_constraintdef(oid) FROM pg_constraint "
        "WHERE connamespace = 'public'::regnamespace ORDER BY 1, 2",
        "SELECT indexname, indexdef FROM pg_indexes WHERE schemaname = 'public' ORDER BY 1",
        "SELECT p.proname, l.lanname, p.prosecdef::text, coalesce(array_to_string(p.proconfig, ' '), ''), p.prosrc "
        "FROM pg_proc p JOIN pg_language l ON l.oid = p.prolang WHERE p.pronamespace = 'public'::regnamespace "
        "ORDER BY 1",
        "SELECT tgname, tgenabled::text, pg_get_triggerdef(oid) FROM pg_trigger WHERE NOT tgisinternal ORDER BY 1",
        "SELECT c.relname, c.relkind::text, pg_get_userbyid(c.relowner), coalesce(array_to_string(c.relacl, ' '), '') "
        "FROM pg_class c WHERE c.relnamespace = 'public'::regnamespace ORDER BY 1"};
    std::string out;
    for (const char *sql : queries)
        for (const auto &row : pg.query(sql, database)) {
            // The bar after each value keeps neighbours apart: without it the values "ab", "c" and
            // "a", "bc" would read the same.
            for (const std::string &value : row)
                out += value + "|";
            out += "\n";
        }
    // Roles are named after their club, so for the club older1 the rights
    // "older1_game=arwd/older1_owner" become "club_game=arwd/club_owner" and compare equal with
    // another club's. The search starts again from the beginning after each replacement, so the
    // club's own name must not end in "club", or the new text would be found forever.
    for (std::size_t at; (at = out.find(club + "_")) != std::string::npos;)
        out.replace(at, club.size() + 1, "club_");
    return out;
}

// Every row a club's players and history hold in the columns the first
// setup had, and the totals as the game reads them.
std::string rows(const PgServer &pg, const std::string &database)
{
    // The columns are named one by one because an upgrade adds Token, Seat and Session, which must
    // not show as a difference here. For the same reason the winners' counts are summed per
    // winner, however many rows each has, and a winner whose sum is zero is left out like one
    // without a row.
    const char *queries[] = {
        "SELECT id, name, password, cash FROM players ORDER BY id",
        "SELECT id, startedat, seed, winner, ticks FROM races ORDER BY id",
        "SELECT id, raceid, player, colour, stake, won, cashbefore, cashafter FROM bets ORDER BY id",
        "SELECT player, races, wins, losses, net FROM player_totals ORDER BY player",
        "SELECT winner, sum(races) FROM winner_totals GROUP BY winner HAVING sum(races) <> 0 ORDER BY winner"};
    std::string out;
    for (const char *sql : queries) {
        for (const auto &row : pg.query(sql, database)) {
            for (const std::string &value : row)
                out += value + "|";
            out += "\n";
        }
        // The divider shows where one query's rows end, so a row that went missing from one table
        // cannot be made up for by one in the next.
        out += "--\n";
    }
    return out;
}

// The totals function of that name as versions before PL/pgSQL had it: the
// same statement in a LANGUAGE sql body, made to replace today's.
std::string sqlTotals(const std::string &name)
{
    // The old form is derived from today's schema text, so the statement inside stays the same and
    // only its wrapping differs.
    const std::string &sql = historyServerSchemaSql();
    const std::size_t at = sql.find("CREATE FUNCTION " + name + "(");
    // A name that is not found leaves at as npos, which is passed on to end, so the one check
    // below covers both a missing function and a missing closing $$.
    const std::size_t end = at == std::string::npos ? at : sql.find("$$;", at);
    if (end == std::string::npos)
        throw std::runtime_error("the history's schema has no function " + name);
    // Skipping 6 characters drops the word CREATE and keeps the space after it, which gives
    // "CREATE OR REPLACE FUNCTION ...". The end + 2 takes in the closing $$ but not the semicolon,
    // so a caller joining several statements adds its own.
    std::string function = "CREATE OR REPLACE" + sql.substr(at + 6, end + 2 - (at + 6));
    // The first edit takes the BEGIN away together with the language's name, the second the END
    // with the semicolon before it. Both must match the schema's text to the letter, line breaks
    // included.
    const std::pair<std::string, std::string> edits[] = {{"LANGUAGE plpgsql AS $$\nBEGIN\n", "LANGUAGE sql AS $$\n"},
                                                         {";\nEND\n$$", "\n$$"}};
    for (const auto &[from, to] : edits) {
        // A schema text laid out differently stops the test here, instead of letting a half-edited
        // function pass for the old one.
        const std::size_t found = function.find(from);
        if (found == std::string::npos)
            throw std::runtime_error("no '" + from + "' in " + name);
        function.replace(found, from.size(), to);
    }
    return function;
}

// The running totals as stored, then as counted again from the races and
// bets: equal when the totals are exact.
std::pair<std::string, std::string> totalsAndRecount(const PgServer &pg, const std::string &database)
{
    // Both halves of the result go through this one formatter, so equal totals give equal strings.
    const auto text = [&](const char *sql) {
        std::string out;
        for (const auto &row : pg.query(sql, database)) {
            for (const std::string &value : row)
                out += value + "|";
            out += "\n";
        }
        return out;
    };
    // Stored rows that have dropped to zero are skipped, since the recount has no row for a player
    // without bets. Races are counted as distinct ids because one player may hold several bets in
    // a race, while wins and losses count bets: Won is 1 or 0, so sum(won) gives the wins and
    // sum(1 - won) the losses.
    return {text("SELECT player, races, wins, losses, net FROM player_totals "
                 "WHERE races <> 0 OR wins <> 0 OR losses <> 0 OR net <> 0 ORDER BY player") +
                text("SELECT winner, sum(races) FROM winner_totals GROUP BY winner HAVING sum(races) <> 0 "
                     "ORDER BY winner"),
            text("SELECT player, count(DISTINCT raceid), sum(won), sum(1 - won), sum(cashafter - cashbefore) "
                 "FROM bets GROUP BY player ORDER BY player") +
                text("SELECT winner, count(*) FROM races GROUP BY winner ORDER BY winner")};
}

// Throws when the file cannot be opened, because an empty text would run as a valid script and
// leave the older database without its history tables.
std::string fileText(const char *path)
{
    QFile file(QString::fromUtf8(path));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(std::string("cannot read ") + path);
    return file.readAll().toStdString();
}

} // namespace

// The tests share one cluster, and roles in PostgreSQL belong to the whole cluster, not to one
// database. Each test therefore picks names no other test uses, and a test run once per data row
// numbers its databases with a static counter or, in one case, shares a single database.
class ServerInitTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void createsOnEmptyDatabase();
    void refusesSecondTime();
    void refusesUnfitSetup_data();
    void refusesUnfitSetup();
    void refusesOtherEncoding();
    void gameRoleRowsOnly_data();
    void gameRoleRowsOnly();
    void gameRolePlays();
    void checkTrustsTheGamesWritesOnly_data();
    void checkTrustsTheGamesWritesOnly();
    void olderDatabasePlays_data();
    void olderDatabasePlays();
    void upgradesOlderDatabase_data();
    void upgradesOlderDatabase();
    void failedUpgradeChangesNothing();
    void cursorAfterTableChanged();
    void statementsAfterTableChanged();

private:
    // A club database "name" as an older version set it up ("first", "index"
    // or "token": see upgradesOlderDatabase_data), with players, races and bets.
    std::string olderClub(const std::string &name, const std::string &version);
    // A fresh club database "name" owned by "name_owner", played by "name_game".
    std::string club(const std::string &name);
    // Made in initTestCase and kept until the test object goes, so the databases and roles of
    // earlier tests are still there when later ones run.
    std::unique_ptr<PgServer> m_pg;
};

// Qt Test runs this before the other slots, and a skip here skips them too, so the tests below can
// use m_pg without asking whether a server is there.
void ServerInitTest::initTestCase()
{
    m_pg = std::make_unique<PgServer>();
    if (!m_pg->available())
        QSKIP(("no PostgreSQL server to test on: " + m_pg->reason()).c_str());
}

std::string ServerInitTest::club(const std::string &name)
{
    // The endings _owner and _game are relied on elsewhere: structure() replaces the part before
    // the underscore, refusesUnfitSetup_data() writes the roles as %1_owner and %1_game, and
    // several tests build the role names from the database's.
    m_pg->createClub(name, name + "_owner", name + "_game");
    return name;
}

void ServerInitTest::createsOnEmptyDatabase()
{
    const std::string db = club("fresh");
    initServerDatabase(m_pg->conninfo(db, "fresh_owner"), "fresh_game");

    const auto tables = m_pg->query("SELECT tablename, tableowner FROM pg_tables WHERE schemaname = 'public' "
                                    "ORDER BY tablename",
                                    db);
    // This check also guards the loop below, which uses the row's index in the array of six names;
    // a failing QCOMPARE leaves the function before a seventh row could be looked up.
    QCOMPARE(tables.size(), std::size_t(6));
    // The order is the query's. The type name sorts by byte, and the underscore (0x5F) comes
    // before the letter s (0x73), so player_totals stands before players.
    const char *names[] = {"bets", "player_totals", "players", "players_outside_writes", "races", "winner_totals"};
    for (std::size_t i = 0; i < tables.size(); ++i) {
        QCOMPARE(tables[i][0], std::string(names[i]));
        QCOMPARE(tables[i][1], std::string("fresh_owner"));
        // Exactly the row rights, nothing more; the count of other programs' writes is only read.
        QCOMPARE(m_pg->value("SELECT string_agg(privilege_type, ',' ORDER BY privilege_type) FROM "
                             "information_schema.role_table_grants WHERE grantee = 'fresh_game' AND table_name = '" +
                                 tables[i][0] + "'",
                             db),
                 std::string(tables[i][0] == "players_outside_writes" ? "SELECT" : "DELETE,INSERT,SELECT,UPDATE"));
    }
    const auto players = m_pg->query("SELECT name, password, cash FROM players ORDER BY id", db);
    QCOMPARE(players.size(), std::size_t(1));
    QCOMPARE(players[0][0], std::string(kComputerPlayer));
    // Money is stored in ten-thousandths of a unit, so this is 1000 units, the cash that
    // gameRolePlays() starts from.
    QCOMPARE(players[0][2], std::string("10000000"));
    // The empty password matches the empty entry, as the file's starter player's does.
    QVERIFY(passwordMatches(players[0][1], ""));
    QVERIFY(!passwordMatches(players[0][1], "x"));
    // The view has one row for each event of a trigger, so a trigger on INSERT OR UPDATE counts
    // twice, and TRUNCATE events are not listed at all. The 10 is thus a count of trigger events,
    // not of CREATE TRIGGER statements.
    QCOMPARE(m_pg->value("SELECT count(*) FROM information_schema.triggers WHERE trigger_schema = 'public'", db),
             std::string("10"));
}

// A second run finds the tables up to date and changes nothing; a database
// with only some of them is refused.
void ServerInitTest::refusesSecondTime()
{
    const std::string db = club("twice");
    const std::string owner = m_pg->conninfo(db, "twice_owner");
    QCOMPARE(int(initServerDatabase(owner, "twice_game").outcome), int(ServerSetup::Outcome::Created));
    // A row the setup did not make: if the second run filled players afresh or cleared it, the
    // comparison below would show it.
    m_pg->exec("INSERT INTO players (Name, Cash) VALUES ('Аня', 5)", db, "twice_game");
    const std::string before = contents(*m_pg, db) + structure(*m_pg, db, db);
    const ServerSetup again = initServerDatabase(owner, "twice_game");
    QCOMPARE(int(again.outcome), int(ServerSetup::Outcome::Current));
    QVERIFY(again.added.empty());
    QCOMPARE(contents(*m_pg, db) + structure(*m_pg, db, db), before);
    // Nor when only part of the tables is there.
    m_pg->exec("DROP TABLE players CASCADE", db, "twice_owner");
    const std::string part = contents(*m_pg, db);
    try {
        initServerDatabase(owner, "twice_game");
        // QFAIL leaves the test function, so a run that is wrongly accepted cannot go on to the
        // comparison at the end and pass.
        QFAIL("a database with part of the tables was initialised");
    } catch (const Exception &e) {
        // The whole message is compared, so it must also name the table that was found. With
        // players dropped, the history's tables are what is left, and races is the one reported.
        QCOMPARE(QString::fromUtf8(e.what()),
                 QString::fromStdString("Cannot initialise the database " +
                                        describeLocation(DatabaseLocation::server(owner)) +
                                        ": it already has the table 'races'; nothing was changed"));
    }
    QCOMPARE(contents(*m_pg, db), part);
}

void ServerInitTest::refusesUnfitSetup_data()
{
    // In all three columns %1 stands for the database's name, which the test fills in. For the
    // database unfit2, "%1_owner" becomes "unfit2_owner".
    QTest::addColumn<QString>("setup"); // SQL run as the superuser in the database first
    QTest::addColumn<QString>("gameRole");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no such role") << "" << "nobody_here" << "the game's role 'nobody_here' does not exist";
    QTest::newRow("the owner itself") << "" << "%1_owner"
                                      << "the game's role '%1_owner' would own the tables (it is, or is a member of, "
                                         "%1_owner)";
    // A member of the owner's role has the owner's rights on the tables, so granting it row rights
    // alone would not hold it back. The same goes for a superuser, whom the server asks for no
    // rights.
    QTest::newRow("member of the owner") << "GRANT %1_owner TO %1_game" << "%1_game"
                                         << "the game's role '%1_game' would own the tables (it is, or is a member of, "
                                            "%1_owner)";
    QTest::newRow("superuser") << "ALTER ROLE %1_game SUPERUSER" << "%1_game"
                               << "the game's role '%1_game' is a superuser";
    QTest::newRow("may create") << "GRANT CREATE ON SCHEMA public TO %1_game" << "%1_game"
                                << "the game's role '%1_game' may create tables in the schema public";
}

void ServerInitTest::refusesUnfitSetup()
{
    QFETCH(QString, setup);
    QFETCH(QString, gameRole);
    QFETCH(QString, reason);
    // The function is called once per data row, and the databases and roles of the earlier rows
    // still exist, so the number has to live on between the calls.
    static int n = 0;
    const std::string db = club("unfit" + std::to_string(++n));
    // Takes its argument by value because QString::replace changes the string in place; the
    // fetched columns stay as they were.
    const auto fill = [&](QString s) { return s.replace("%1", QString::fromStdString(db)).toStdString(); };
    if (!setup.isEmpty())
        m_pg->exec(fill(setup), db);
    // Taken after the row's own SQL has run, so a difference at the end can only come from the
    // refused setup.
    const std::string before = contents(*m_pg, db);
    const std::string conninfo = m_pg->conninfo(db, db + "_owner");
    try {
        initServerDatabase(conninfo, fill(gameRole));
        QFAIL("an unfit setup was initialised");
    } catch (const Exception &e) {
        QCOMPARE(QString::fromUtf8(e.what()),
                 QString::fromStdString("Cannot initialise the database " +
                                        describeLocation(DatabaseLocation::server(conninfo)) + ": " + fill(reason) +
                                        "; nothing was changed"));
    }
    QCOMPARE(contents(*m_pg, db), before);
}

// Names are UTF-8 text; a database that cannot hold them is refused.
void ServerInitTest::refusesOtherEncoding()
{
    // The roles are made by hand because club() leaves no choice of encoding, and the database
    // below needs its owner to exist first.
    m_pg->createRole("latin_owner");
    m_pg->createRole("latin_game");
    // PostgreSQL allows an encoding other than the template's only when copying template0, and the
    // locale C goes with any encoding, so this works whatever the cluster's own settings are.
    m_pg->exec("CREATE DATABASE latin OWNER latin_owner TEMPLATE template0 ENCODING 'LATIN1' LC_COLLATE 'C' "
               "LC_CTYPE 'C'");
    const std::string before = contents(*m_pg, "latin");
    const std::string conninfo = m_pg->conninfo("latin", "latin_owner");
    try {
        initServerDatabase(conninfo, "latin_game");
        QFAIL("a LATIN1 database was initialised");
    } catch (const Exception &e) {
        QCOMPARE(QString::fromUtf8(e.what()),
                 QString::fromStdString("Cannot initialise the database " +
                                        describeLocation(DatabaseLocation::server(conninfo)) +
                                        ": its encoding is LATIN1, not UTF8; nothing was changed"));
    }
    QCOMPARE(contents(*m_pg, "latin"), before);
}

void ServerInitTest::gameRoleRowsOnly_data()
{
    // Each statement needs more than row rights. Changing a table, trigger, index or function
    // takes its owner, TRUNCATE is a right apart from DELETE, and on players_outside_writes the
    // game may only read. A new row should hold SQL the owner could run, since a refusal for
    // another reason would say nothing about rights.
    QTest::addColumn<QString>("sql");
    QTest::newRow("create a table") << "CREATE TABLE extra (x int)";
    QTest::newRow("add a column") << "ALTER TABLE players ADD COLUMN extra int";
    QTest::newRow("drop a table") << "DROP TABLE bets";
    QTest::newRow("drop a trigger") << "DROP TRIGGER players_renamed ON players";
    QTest::newRow("replace a function") << "CREATE OR REPLACE FUNCTION players_renamed() RETURNS trigger "
                                           "LANGUAGE plpgsql AS $$ BEGIN RETURN NULL; END $$";
    QTest::newRow("truncate") << "TRUNCATE bets";
    QTest::newRow("add an index") << "CREATE INDEX extra ON players (Cash)";
    QTest::newRow("set back the count of other programs' writes") << "UPDATE players_outside_writes SET Writes = 0";
}

void ServerInitTest::gameRoleRowsOnly()
{
    QFETCH(QString, sql);
    // The first row to run makes the database and the others share it, which works because a
    // refused statement leaves it unchanged. Asking the server also lets a single row be run by
    // itself.
    if (m_pg->value("SELECT count(*) FROM pg_database WHERE datname = 'rowsonly'") == "0") {
        club("rowsonly");
        initServerDatabase(m_pg->conninfo("rowsonly", "rowsonly_owner"), "rowsonly_game");
    }
    const std::string before = contents(*m_pg, "rowsonly");
    QVERIFY_THROWS_EXCEPTION(PgServerError, m_pg->exec(sql.toStdString(), "rowsonly", "rowsonly_game"));
    QCOMPARE(contents(*m_pg, "rowsonly"), before);
}

// The game's role plays: a cursor posts cash, a race and its bet are
// recorded, a rename carries the history along.
void ServerInitTest::gameRolePlays()
{
    const std::string db = club("play");
    initServerDatabase(m_pg->conninfo(db, "play_owner"), "play_game");
    const DatabaseLocation game = DatabaseLocation::server(m_pg->conninfo(db, "play_game"));
    TTable table("Table1", game, playersShape());
    table.Open();
    QCOMPARE(table.fieldText(kNameField), std::string(kComputerPlayer));
    // The third number is the winner, and 2 is Белый, so the bet of 10 placed below wins. A win
    // adds twice the stake: 1000 units become the 1020, with a net of 20, that playerStats() must
    // give further down.
    RaceEntry race(1700000000000, 42, 2, 230);
    race.settle(table, " 10", "Белый", 0);
    QVERIFY(race.raceId() > 0);
    // The player is renamed only after the race, so that a bet and totals already stand under the
    // old name. The checks below find both under the new one.
    table.Edit();
    table.setFieldText(kNameField, "Машина");
    table.Post();

    const auto history = openHistory(game);
    const auto stats = playerStats(*history);
    QCOMPARE(stats.size(), std::size_t(1));
    QCOMPARE(stats[0].name, std::string("Машина"));
    QCOMPARE(stats[0].cash, moneyFromUnits(1020));
    QCOMPARE(stats[0].wins, 1);
    QCOMPARE(stats[0].net, moneyFromUnits(20));
    QCOMPARE(winsByColour(*history).wins[2], 1LL);
    QCOMPARE(betsOfRace(*history, race.raceId()).at(0).player, std::string("Машина"));
}

void ServerInitTest::checkTrustsTheGamesWritesOnly_data()
{
    QTest::addColumn<QString>("role"); // who runs sql, as another program would: "game", "owner"; "post": the game
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QStringList>("next"); // what the checks after it say: "full", "remembered" or the refusal
    const QString full = QStringLiteral("full"), remembered = QStringLiteral("remembered");
    // One full check, after which the new state is remembered again. A refusal has a list of one,
    // because the test stops comparing there.
    const QStringList twice{full, remembered};
    QTest::newRow("nothing") << "game" << "" << QStringList{remembered};
    QTest::newRow("the game's own Post") << "post" << "" << QStringList{remembered};
    // The rollback undoes the count along with the update, so nothing is left for the check to
    // notice.
    QTest::newRow("a rolled back change") << "game" << "BEGIN; UPDATE players SET Cash = 1; ROLLBACK" << QStringList{remembered};
    QTest::newRow("an update") << "game" << "UPDATE players SET Cash = Cash + 1 WHERE Name = 'Gamma'" << twice;
    // Counting goes by statement and not by changed row, so an update that matched no player still
    // costs one full check.
    QTest::newRow("an update that changed nothing") << "game" << "UPDATE players SET Cash = 1 WHERE false" << twice;
    QTest::newRow("a delete") << "game" << "DELETE FROM players WHERE Name = 'Gamma'" << twice;
    QTest::newRow("an insert by the tables' owner") << "owner" << "INSERT INTO players (Name) VALUES ('Delta')" << twice;
    // The bytes in the message are the new name's: 42 61 64 are the letters of Bad and 01 is the
    // control character. Beta is the second player made, hence record 2.
    QTest::newRow("an unreadable name") << "game" << "UPDATE players SET Name = E'Bad\\x01' WHERE Name = 'Beta'"
                                        << QStringList{"the Name of record 2 cannot be read: x'42616401'"};
    // Delta follows the three players made by the test, hence record 4. Its name can be read and
    // is given, while the password itself stays out of the message.
    QTest::newRow("an unreadable password inserted")
        << "game" << "INSERT INTO players (Name, Password) VALUES ('Delta', E'\\x1b[2J')"
        << QStringList{"the Password of player 'Delta' (record 4) cannot be read; its value is not shown"};
    QTest::newRow("emptied and filled again") << "owner" << "TRUNCATE players; INSERT INTO players (Name) VALUES ('Eve')"
                                              << twice;
    // In the end the trigger is on again in the mode the check accepts, and the count has missed
    // the update. The refusal shows that the check also notices that the trigger was altered
    // meanwhile.
    QTest::newRow("the count's trigger off, a bad name, on again")
        << "owner"
        << "ALTER TABLE players DISABLE TRIGGER players_outside_write; "
           "UPDATE players SET Name = E'Bad\\x01' WHERE Name = 'Beta'; "
           "ALTER TABLE players ENABLE ALWAYS TRIGGER players_outside_write"
        << QStringList{"the Name of record 2 cannot be read: x'42616401'"};
    // While writes may go uncounted there is nothing to rely on, so every start reads all records
    // and none is remembered. The other rows that expect full twice are of the same kind.
    QTest::newRow("the count's trigger off") << "owner" << "ALTER TABLE players DISABLE TRIGGER players_outside_write"
                                             << QStringList{full, full};
    // A plain ENABLE leaves out sessions whose session_replication_role is replica, whereas ENABLE
    // ALWAYS fires there too. Only the latter counts as intact.
    QTest::newRow("the count's trigger skipped when replaying")
        << "owner" << "ALTER TABLE players ENABLE TRIGGER players_outside_write" << QStringList{full, full};
    QTest::newRow("the count's function replaced")
        << "owner"
        << "CREATE OR REPLACE FUNCTION players_outside_write() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER "
           "AS $$ BEGIN RETURN NULL; END $$"
        << QStringList{full, full};
    // A change of the table's definition costs one full check, but counting still works
    // afterwards, so the next start remembers.
    QTest::newRow("a column added") << "owner" << "ALTER TABLE players ADD COLUMN Note text" << twice;
    QTest::newRow("the count's table gone") << "owner" << "DROP TABLE players_outside_writes CASCADE"
                                            << QStringList{full, full};
}

// The start-up check on a club's database reads every record once, then
// again only after something other than the game wrote to the players
// table, or changed how that is counted.
void ServerInitTest::checkTrustsTheGamesWritesOnly()
{
    QFETCH(QString, role);
    QFETCH(QString, sql);
    QFETCH(QStringList, next);
    static int made = 0;
    // This variable hides the method club() within the function. The players become records 1 to 3
    // in the order given, which the messages in the data rely on.
    const ClubDatabase club =
        makeClubDatabase(*m_pg, "trust" + std::to_string(++made), {{"Alpha", "", 1}, {"Beta", "", 2}, {"Gamma", "", 3}});
    // Turns the outcome into one word or the refusal's text, so both kinds can stand in one list.
    // Only EDBEngineError counts as a refusal; another exception would fail the test.
    auto check = [&] {
        try {
            return QString::fromLatin1(checkPlayersTable(club.location) == TableCheck::Full ? "full" : "remembered");
        } catch (const EDBEngineError &e) {
            return QString::fromUtf8(e.what());
        }
    };
    // These two set the starting point: the table has been read once and is remembered, so what
    // the checks below say is due to the row's own action.
    QCOMPARE(check(), QStringLiteral("full"));
    QCOMPARE(check(), QStringLiteral("remembered"));
    // Goes through the table's cursor, with an edit and an append, so both an update and an insert
    // are covered. The same role writing by plain SQL does cause a full check, so it is the way of
    // writing that counts, not the role.
    if (role == QStringLiteral("post")) {
        TTable table("Table1", club.location, playersShape());
        table.Open();
        table.Edit();
        table.setFieldText("Name", "Алиса");
        table.Post();
        table.Append();
        table.setFieldText("Name", "Дельта");
        table.Post();
    } else if (!sql.isEmpty()) {
        m_pg->exec(sql.toStdString(), club.name, role == QStringLiteral("owner") ? club.owner : club.game);
    }
    // Neither "full" nor "remembered" has a space in it, so an expected text with one is a refusal
    // and gets the prefix that such messages open with.
    const QString prefix = QString::fromStdString("Table1: Cannot open table '" + describeLocation(club.location) + "': ");
    for (const QString &expected : next)
        QCOMPARE(check(), expected.contains(u' ') ? prefix + expected : expected);
}

std::string ServerInitTest::olderClub(const std::string &name, const std::string &version)
{
    const std::string db = club(name), owner = name + "_owner", game = name + "_game";
    if (version == "token") {
        // Today's setup before the count of other programs' writes.
        initServerDatabase(m_pg->conninfo(db, owner), game);
        // The trigger goes before its function, because PostgreSQL will not drop a function that a
        // trigger still uses. The two totals functions then get their old bodies back.
        m_pg->exec("DROP TRIGGER players_outside_write ON players; DROP FUNCTION players_outside_write(); "
                   "DROP TABLE players_outside_writes; " +
                       sqlTotals("winner_totals_apply") + "; " + sqlTotals("player_totals_apply"),
                   db, owner);
    } else {
        // The order matters: a grant on all sequences reaches only those that exist when it runs,
        // so it has to follow the scripts that make the tables.
        m_pg->exec(playersServerSchemaSql() + fileText(FIRST_CLUB_HISTORY) + starterPlayersSql() +
                       "GRANT SELECT, INSERT, UPDATE, DELETE ON players, races, bets, player_totals, winner_totals TO " +
                       game + "; GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO " + game +
                       (version == "index" ? "; CREATE INDEX players_by_cash ON players (Cash DESC, id)" : ""),
                   db, owner);
    }
    // Written as the game's role, so its rights are used as in play. The WITH hands each new
    // race's id to its bets. The amounts are settled ones: Аня wins with 20 and goes from 100 to
    // 120 units, Борис loses 10 and goes from 100 to 90.
    m_pg->exec("INSERT INTO players (Name, Password, Cash) VALUES ('Аня', 'x', 1200000), ('Борис', '', 900000);"
               "WITH r AS (INSERT INTO races (StartedAt, Seed, Winner, Ticks) VALUES (1700000000000, 7, 1, 200) "
               "RETURNING Id) INSERT INTO bets (RaceId, Player, Colour, Stake, Won, CashBefore, CashAfter) "
               "SELECT Id, 'Аня', 'Синий', ' 20', 1, 1000000, 1200000 FROM r UNION ALL "
               "SELECT Id, 'Борис', 'Белый', ' 10', 0, 1000000, 900000 FROM r;"
               "WITH r AS (INSERT INTO races (StartedAt, Seed, Winner, Ticks) VALUES (1700000100000, 8, 3, 210) "
               "RETURNING Id) INSERT INTO bets (RaceId, Player, Colour, Stake, Won, CashBefore, CashAfter) "
               "SELECT Id, 'Computer', 'Красный', ' 5', 1, 10000000, 10100000 FROM r",
               db, game);
    return db;
}

void ServerInitTest::upgradesOlderDatabase_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QStringList>("added");
    // winner_totals.Session brings today's winner_totals_apply with it.
    const QStringList count{"players_outside_writes", "the function player_totals_apply"};
    // The lists are compared in order, so they must follow the sequence in which the setup reports
    // its steps. Each later version already has some of the items and leaves them out.
    QTest::newRow("first setup") << "first"
                                 << QStringList{"races.Token", "bets.Seat", "winner_totals.Session",
                                                "the index players_by_cash"} + count;
    QTest::newRow("with the standings' index")
        << "index" << QStringList{"races.Token", "bets.Seat", "winner_totals.Session"} + count;
    // Session exists here already, so winner_totals_apply does not come along with it and is
    // reported as a step of its own.
    QTest::newRow("with race tokens and seats")
        << "token"
        << QStringList{"players_outside_writes", "the function winner_totals_apply", "the function player_totals_apply"};
}

void ServerInitTest::olderDatabasePlays_data()
{
    // The versions are the same; the column added is simply not fetched by olderDatabasePlays().
    upgradesOlderDatabase_data();
}

// Before it is brought up to date, the game plays on an older database as
// that version did: every start checks every player, a settlement goes
// without a race token where there is none; brought up to date while the
// game plays, its next race keeps its token and seat.
void ServerInitTest::olderDatabasePlays()
{
    QFETCH(QString, version);
    static int made = 0;
    const std::string db = olderClub("asbefore" + std::to_string(++made), version.toStdString());
    const DatabaseLocation location = DatabaseLocation::server(m_pg->conninfo(db, db + "_game"));
    QCOMPARE(int(checkPlayersTable(location)), int(TableCheck::Full));
    QCOMPARE(int(checkPlayersTable(location)), int(TableCheck::Full));
    TTable table("Table1", location, playersShape());
    table.Open();
    // The bet is settled on the table's current record, so the cursor must stand on Аня first. Her
    // 120 units and a win with 40 make the 200 checked below.
    table.moveTo(table.indexOf("Name", "Аня"));
    RaceEntry race(1700000200000, 9, 0, 220);
    race.settle(table, " 40", "Красный", 0);
    QVERIFY(race.raceId() > 0);
    QCOMPARE(QString::fromStdString(m_pg->value("SELECT Cash FROM players WHERE Name = 'Аня'", db)),
             QString::number(moneyFromUnits(200)));
    const auto history = openHistory(location);
    QCOMPARE(winsByColour(*history).wins[0], 1LL);
    // Two races were put in by olderClub(), and the third is the one just settled.
    QCOMPARE(winsByColour(*history).total(), 3LL);
    QCOMPARE(betsOfRace(*history, race.raceId()).size(), std::size_t(1));

    // The table stays open across the upgrade, so the next settlement runs on a connection that
    // first knew the database without the new parts.
    QCOMPARE(int(initServerDatabase(m_pg->conninfo(db, db + "_owner"), db + "_game").outcome),
             int(ServerSetup::Outcome::Upgraded));
    RaceEntry next(1700000300000, 10, 0, 220);
    // The last argument counts the players from 0 and the column Seat from 1, so 1 here is stored
    // as 2.
    next.settle(table, " 10", "Красный", 1);
    QCOMPARE(m_pg->value("SELECT Token FROM races WHERE Id = " + std::to_string(next.raceId()), db), next.token());
    QCOMPARE(m_pg->value("SELECT Seat FROM bets WHERE RaceId = " + std::to_string(next.raceId()), db),
             std::string("2"));
}

// A database an older version set up is brought up to date in place: every
// row is kept, its definition is then a fresh setup's, a second run changes
// nothing, and the game settles races on it with all it has today.
void ServerInitTest::upgradesOlderDatabase()
{
    QFETCH(QString, version);
    QFETCH(QStringList, added);
    static int made = 0;
    const std::string db = olderClub("older" + std::to_string(++made), version.toStdString());
    const std::string owner = m_pg->conninfo(db, db + "_owner"), game = db + "_game";
    const std::string before = rows(*m_pg, db);
    // Makes sure the snapshot holds real rows, since two empty ones would compare equal as well.
    QVERIFY(before.find("Борис") != std::string::npos);

    const ServerSetup setup = initServerDatabase(owner, game);
    QCOMPARE(int(setup.outcome), int(ServerSetup::Outcome::Upgraded));
    QStringList said;
    for (const std::string &what : setup.added)
        said << QString::fromStdString(what);
    QCOMPARE(said, added);
    QCOMPARE(rows(*m_pg, db), before);
    // The yardstick is a database set up from nothing in the same run, so this comparison needs no
    // change when the schema does.
    const std::string fresh = club("fresh_like" + std::to_string(made));
    initServerDatabase(m_pg->conninfo(fresh, fresh + "_owner"), fresh + "_game");
    QCOMPARE(structure(*m_pg, db, db), structure(*m_pg, fresh, fresh));
    // The comparison above only shows that both databases agree; this names the language they must
    // agree on.
    for (const char *function : {"winner_totals_apply", "player_totals_apply"})
        QCOMPARE(m_pg->value(std::string("SELECT l.lanname FROM pg_proc p JOIN pg_language l ON l.oid = p.prolang "
                                         "WHERE p.proname = '") +
                                 function + "'",
                             db),
                 std::string("plpgsql"));

    // The row of players_outside_writes is added by hand, because rows() does not read that table
    // and structure() covers only its definition.
    const std::string upgraded = rows(*m_pg, db) + structure(*m_pg, db, db) +
                                 m_pg->value("SELECT Token || Writes FROM players_outside_writes", db);
    QCOMPARE(int(initServerDatabase(owner, game).outcome), int(ServerSetup::Outcome::Current));
    QCOMPARE(rows(*m_pg, db) + structure(*m_pg, db, db) +
                 m_pg->value("SELECT Token || Writes FROM players_outside_writes", db),
             upgraded);

    // The game: a start trusts the count after one full check, and a
    // settlement keeps its race token and seat beside the old races.
    const DatabaseLocation location = DatabaseLocation::server(m_pg->conninfo(db, game));
    QCOMPARE(int(checkPlayersTable(location)), int(TableCheck::Full));
    QCOMPARE(int(checkPlayersTable(location)), int(TableCheck::Remembered));
    TTable table("Table1", location, playersShape());
    table.Open();
    const int boris = table.indexOf("Name", "Борис");
    QVERIFY(boris >= 0);
    table.moveTo(boris);
    // Борис has 90 units, and Желтый, winner 1, pays him twice his 30, which makes 150. With the
    // 10 lost in the older race his net is 50, from one win and one loss.
    RaceEntry race(1700000200000, 9, 1, 220);
    race.settle(table, " 30", "Желтый", 1);
    QCOMPARE(m_pg->value("SELECT Token FROM races WHERE Id = " + std::to_string(race.raceId()), db), race.token());
    QCOMPARE(m_pg->value("SELECT Seat FROM bets WHERE RaceId = " + std::to_string(race.raceId()), db),
             std::string("2"));
    const auto history = openHistory(location);
    // One older race was also won by 1, and the other by 3, so the old counts and the new one must
    // add up.
    QCOMPARE(winsByColour(*history).wins[1], 2LL);
    QCOMPARE(winsByColour(*history).wins[3], 1LL);
    QCOMPARE(winsByColour(*history).total(), 3LL);
    const auto stats = playerStats(*history);
    const auto b = std::find_if(stats.begin(), stats.end(), [](const PlayerStats &p) { return p.name == "Борис"; });
    QVERIFY(b != stats.end());
    QCOMPARE(b->races, 2);
    QCOMPARE(b->wins, 1);
    QCOMPARE(b->losses, 1);
    QCOMPARE(b->cash, moneyFromUnits(150));
    QCOMPARE(b->net, moneyFromUnits(50));
    // The settlement changed Борис's cash, yet as the game's own write it does not bring back the
    // full check.
    QCOMPARE(int(checkPlayersTable(location)), int(TableCheck::Remembered));

    // The upgraded totals stay exact as races and bets go.
    auto [totals, recount] = totalsAndRecount(*m_pg, db);
    QCOMPARE(totals, recount);
    // The first statement deletes only the race, the second only bets, so the totals have to
    // follow both kinds of removal.
    m_pg->exec("DELETE FROM races WHERE Seed = 7; DELETE FROM bets WHERE Player = 'Computer'", db, game);
    std::tie(totals, recount) = totalsAndRecount(*m_pg, db);
    // Борис had two races, and one is left only if his bet went with the deleted race. Without
    // this line the two sides could agree although nothing was removed.
    QVERIFY(recount.find("Борис|1|") != std::string::npos);
    QCOMPARE(totals, recount);
}

// A step of the upgrade that fails leaves the older database as it was.
void ServerInitTest::failedUpgradeChangesNothing()
{
    // The version "first" has the longest list of steps, so much has been done, and must be
    // undone, by the time the last one fails.
    const std::string db = olderClub("halfway", "first");
    // In the way of the last step, the count's function.
    m_pg->exec("CREATE FUNCTION players_outside_write() RETURNS int LANGUAGE sql AS 'SELECT 1'", db, "halfway_owner");
    // The function in the way is part of this snapshot, so it too has to survive the failed
    // upgrade.
    const std::string before = rows(*m_pg, db) + structure(*m_pg, db, db);
    const std::string owner = m_pg->conninfo(db, "halfway_owner");
    try {
        initServerDatabase(owner, "halfway_game");
        QFAIL("the upgrade went through");
    } catch (const Exception &e) {
        const QString message = QString::fromUtf8(e.what());
        QVERIFY2(message.startsWith(QString::fromStdString(
                     "Cannot initialise the database " + describeLocation(DatabaseLocation::server(owner)) + ": ")),
                 qPrintable(message));
        // The name in the message shows that the upgrade broke off at the intended step and not at
        // an earlier one.
        QVERIFY2(message.contains(u"players_outside_write"), qPrintable(message));
    }
    QCOMPARE(rows(*m_pg, db) + structure(*m_pg, db, db), before);
}

// The owner changes a column's type while a desktop plays: the statements
// the desktop prepared before are prepared again, and it plays on.
void ServerInitTest::cursorAfterTableChanged()
{
    const std::string db = club("altered");
    initServerDatabase(m_pg->conninfo(db, "altered_owner"), "altered_game");
    const DatabaseLocation game = DatabaseLocation::server(m_pg->conninfo(db, "altered_game"));
    TTable table("Table1", game, playersShape());
    table.Open();
    QCOMPARE(table.fieldText("Name"), std::string("Computer"));
    // A statement prepared on the server cannot go on once the type of a column it returns has
    // changed, and the open table has already read players.
    m_pg->exec("ALTER TABLE players ALTER COLUMN Password TYPE varchar(200)", db, "altered_owner");
    table.Refresh();
    QCOMPARE(table.fieldText("Name"), std::string("Computer"));
    table.Edit();
    table.setFieldText("Name", "Машина");
    table.Post();
    RaceEntry race(1700000000000, 42, 2, 230);
    race.settle(table, " 10", "Белый", 0);
    QCOMPARE(m_pg->value("SELECT Name || ' ' || Cash FROM players", db),
             "Машина " + std::to_string(moneyFromUnits(1020)));
    // A settlement's own transaction meets the change (the race's new Id
    // comes back in another type): the settlement is tried again.
    m_pg->exec("ALTER TABLE races ALTER COLUMN Id TYPE integer", db, "altered_owner");
    RaceEntry next(1700000100000, 43, 2, 240);
    // Declared before the call and passed by address, so it must outlive settle(). The first
    // settlement above does without one, as it meets no change in its own transaction.
    const Wait wait(std::chrono::seconds(5));
    next.settle(table, " 10", "Белый", 0, &wait);
    QVERIFY(next.raceId() > race.raceId());
    // Each of the two bets brought 20 units, hence 2 bets and 40. A failed try that had left its
    // bet behind would show as a third.
    QCOMPARE(m_pg->value("SELECT count(*) || ' ' || sum(CashAfter - CashBefore) FROM bets", db),
             "2 " + std::to_string(moneyFromUnits(40)));
}

// Alone, a statement prepared before the change just runs; in a
// transaction, which the server then ends, it fails as busy, and the
// transaction tried again goes through.
void ServerInitTest::statementsAfterTableChanged()
{
    const std::string db = club("altered2");
    const std::string owner = "altered2_owner";
    initServerDatabase(m_pg->conninfo(db, owner), "altered2_game");
    m_pg->exec("INSERT INTO races (StartedAt, Seed, Winner, Ticks) VALUES (1700000000000, 5, 1, 300)", db,
               "altered2_game");
    const auto history = openHistory(DatabaseLocation::server(m_pg->conninfo(db, "altered2_game")));
    // Runs the same query each time, so later calls meet the statement the first one prepared. The
    // -1 stands for a list that does not hold exactly one race, and so never passes for the ticks.
    const auto ticks = [&] {
        const auto races = recentRaces(*history, 5);
        return races.size() == 1 ? races[0].ticks : -1;
    };
    QCOMPARE(ticks(), 300);
    m_pg->exec("ALTER TABLE races ALTER COLUMN Ticks TYPE bigint", db, owner);
    // Asked twice on purpose: the first call meets the changed type, the second runs the statement
    // as prepared since.
    QCOMPARE(ticks(), 300);
    QCOMPARE(ticks(), 300);

    // The type is changed back, which makes the statement prepared for bigint outdated in its
    // turn, this time with a transaction around its next use.
    m_pg->exec("ALTER TABLE races ALTER COLUMN Ticks TYPE integer", db, owner);
    {
        // The block ends this transaction without a commit, so the next one can begin on the same
        // connection.
        Transaction tx(*history);
        try {
            ticks();
            QFAIL("a statement of the old definition ran in a transaction");
        } catch (const DbError &e) {
            // The kind matters to callers as well as the text: Busy marks a failure after which
            // the same transaction may be tried again.
            QCOMPARE(int(e.kind()), int(DbError::Kind::Busy));
            QCOMPARE(QString::fromUtf8(e.what()),
                     QStringLiteral("the tables' definition changed on the server meanwhile; try again"));
        }
    }
    Transaction tx(*history);
    QCOMPARE(ticks(), 300);
    // A write in the same transaction as the read, so the second try is shown to go through to its
    // commit; the count after it must then be two.
    recordRace(*history, 1700000100000, 6, 2, 310);
    tx.commit();
    QCOMPARE(recentRaces(*history, 5).size(), std::size_t(2));
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc file is included after
// it because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(ServerInitTest)
#include "serverinit_test.moc"
