#include "app/serverinit.h"

#include "db/connection.h"
#include "players/schema.h"
#include "race/history.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <vector>

namespace {

// Serves both the check for existing tables and the GRANT, so a table added to the server schema
// must be added here too, or the game's role gets no rights on it.
const std::array<const char *, 5> kTables = {"players", "races", "bets", "player_totals", "winner_totals"};

// The tables whose identity column numbers their records.
const std::array<std::array<const char *, 2>, 3> kIdentities = {{{"players", "id"}, {"races", "id"}, {"bets", "id"}}};

// Returns the first column of the first row, or "" when there is no row. An empty parameter is not
// bound, so a query with ?1 needs one that is not empty.
std::string queryText(Connection &db, const std::string &sql, const std::string &parameter = {})
{
    StatementScope st(db.cached(sql));
    if (!parameter.empty())
        st->bindText(1, parameter);
    return st->step() ? st->columnText(0) : std::string();
}

// A relation (table, index, ...) of that name in the tables' schema.
bool hasRelation(Connection &db, const std::string &name)
{
    StatementScope st(db.cached("SELECT 1 FROM pg_class WHERE relname = ?1 AND relnamespace = "
                                "(SELECT oid FROM pg_namespace WHERE nspname = current_schema())"));
    st->bindText(1, name);
    return st->step();
}

// Every table a club's database has had from its first setup on.
bool hasClubTables(Connection &db)
{
    return std::all_of(kTables.begin(), kTables.end(), [&](const char *table) { return hasRelation(db, table); });
}

// One statement of the history's schema text, from "CREATE FUNCTION name"
// to the end of its body, made to replace the function of that name.
std::string replacingFunction(const std::string &name)
{
    const std::string &sql = historyServerSchemaSql();
    const std::size_t at = sql.find("CREATE FUNCTION " + name + "(");
    const std::size_t body = at == std::string::npos ? at : sql.find("$$", at);
    const std::size_t end = body == std::string::npos ? body : sql.find("$$;", body + 2);
    if (end == std::string::npos)
        throw DbError(DbError::Kind::Other, "the history's schema has no function " + name);
    return "CREATE OR REPLACE" + sql.substr(at + 6, end + 3 - (at + 6));
}

// What later versions added to a club's database, each with how to tell it
// is there: a database set up by an older version gets what it lacks, and
// keeps every row. Returns what was added, for the owner to read.
std::vector<std::string> bringUpToDate(Connection &db, const std::string &gameRole)
{
    std::vector<std::string> added;
    // Each settlement's race token and seat, to find one whose commit went unanswered.
    if (!db.hasColumn("races", "token")) {
        db.exec("ALTER TABLE races ADD COLUMN Token text UNIQUE");
        added.push_back("races.Token");
    }
    if (!db.hasColumn("bets", "seat")) {
        db.exec("ALTER TABLE bets ADD COLUMN Seat integer CHECK (Seat IN (1, 2)), ADD UNIQUE (RaceId, Seat)");
        added.push_back("bets.Seat");
    }
    // The winner totals per server session; the old rows count as an ended
    // session's (0), folded in by the next race.
    if (!db.hasColumn("winner_totals", "session")) {
        const std::string key = queryText(db, "SELECT conname FROM pg_constraint WHERE contype = 'p' AND conrelid = "
                                              "CAST(?1 AS regclass)",
                                          quoteIdentifier("winner_totals"));
        db.exec("ALTER TABLE winner_totals ADD COLUMN Session integer NOT NULL DEFAULT 0" +
                (key.empty() ? std::string() : ", DROP CONSTRAINT " + quoteIdentifier(key)) +
                ", ADD PRIMARY KEY (Winner, Session)");
        db.exec(replacingFunction("winner_totals_apply"));
        added.push_back("winner_totals.Session");
    }
    if (!hasRelation(db, "players_by_cash")) {
        db.exec("CREATE INDEX players_by_cash ON players (Cash DESC, id)");
        added.push_back("the index players_by_cash");
    }
    if (!hasRelation(db, "players_outside_writes")) {
        db.exec(db.countOutsideWritesSql("players", gameRole));
        added.push_back("players_outside_writes");
    }
    // The running totals in PL/pgSQL, which keeps its plans for the session
    // where a sql function is planned again on every race and bet.
    for (const char *function : {"winner_totals_apply", "player_totals_apply"})
        if (queryText(db,
                      "SELECT l.lanname FROM pg_proc p JOIN pg_language l ON l.oid = p.prolang WHERE p.proname = ?1 "
                      "AND p.pronamespace = (SELECT oid FROM pg_namespace WHERE nspname = current_schema())",
                      function) == "sql") {
            db.exec(replacingFunction(function));
            added.push_back("the function " + std::string(function));
        }
    return added;
}

// Why the database or the game role is not fit for a club, "" when both are.
// A database with every table of a club is fit: it is brought up to date.
std::string refusal(Connection &db, const std::string &gameRole)
{
    const std::string encoding = queryText(db, "SELECT current_setting('server_encoding')");
    if (encoding != "UTF8")
        return "its encoding is " + encoding + ", not UTF8";
    const std::string schema = queryText(db, "SELECT current_schema()");
    if (schema.empty())
        return "no schema of its search path exists to hold the tables";
    if (!hasClubTables(db))
        for (const char *table : kTables)
            if (hasRelation(db, table))
                return "it already has the table '" + std::string(table) + "'";
    const std::string super = queryText(db, "SELECT rolsuper FROM pg_roles WHERE rolname = ?1", gameRole);
    if (super.empty())
        return "the game's role '" + gameRole + "' does not exist";
    if (super == "t" || super == "true" || super == "1")
        return "the game's role '" + gameRole + "' is a superuser";
    if (queryText(db, "SELECT pg_has_role(CAST(?1 AS name), current_user, 'MEMBER')", gameRole) != "f")
        return "the game's role '" + gameRole + "' would own the tables (it is, or is a member of, " +
               queryText(db, "SELECT current_user") + ")";
    if (queryText(db, "SELECT has_schema_privilege(CAST(?1 AS name), current_schema(), 'CREATE')", gameRole) != "f")
        return "the game's role '" + gameRole + "' may create tables in the schema " + schema;
    return {};
}

} // namespace

ServerSetup initServerDatabase(const std::string &conninfo, const std::string &givenRole)
{
    const std::string gameRole = givenRole.empty() ? std::string(kDefaultGameRole) : givenRole;
    const auto db = openConnection(DatabaseLocation::server(conninfo));
    const std::string prefix = "Cannot initialise the database " + db->where() + ": ";
    try {
        Transaction tx(*db, Transaction::Mode::Deferred);
        const std::string why = refusal(*db, gameRole);
        if (!why.empty())
            throw DbError(DbError::Kind::Constraint, why + "; nothing was changed");
        if (hasClubTables(*db)) {
            ServerSetup setup{ServerSetup::Outcome::Upgraded, bringUpToDate(*db, gameRole)};
            if (setup.added.empty())
                setup.outcome = ServerSetup::Outcome::Current;
            tx.commit();
            return setup;
        }
        db->exec(playersServerSchemaSql());
        db->exec(historyServerSchemaSql());
        db->exec(starterPlayersSql());
        const std::string role = quoteIdentifier(gameRole);
        std::string tables;
        for (const char *table : kTables)
            tables += (tables.empty() ? "" : ", ") + quoteIdentifier(table);
        db->exec("GRANT SELECT, INSERT, UPDATE, DELETE ON " + tables + " TO " + role);
        // So that a start-up reads every player only after another program wrote to them.
        db->exec(db->countOutsideWritesSql("players", gameRole));
        for (const auto &[table, column] : kIdentities) {
            std::string sequence; // already quoted and qualified
            {
                StatementScope st(db->cached("SELECT pg_get_serial_sequence(?1, ?2)"));
                st->bindText(1, table).bindText(2, column);
                st->step();
                sequence = st->columnText(0);
            }
            db->exec("GRANT USAGE ON SEQUENCE " + sequence + " TO " + role);
        }
        tx.commit();
        return {ServerSetup::Outcome::Created, {}};
    } catch (const DbError &e) {
        // The owner's DDL waits for the tables' locks no longer than a game does.
        if (e.kind() == DbError::Kind::Busy)
            throw DbError(e.kind(), prefix + "a desktop playing on it held the tables (" + e.what() +
                                        "); nothing was changed: run it again");
        throw DbError(e.kind(), prefix + e.what());
    }
}
