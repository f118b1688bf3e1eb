#include "app/serverinit.h"

#include "db/connection.h"
#include "players/schema.h"
#include "race/history.h"

#include <array>

namespace {

const std::array<const char *, 5> kTables = {"players", "races", "bets", "player_totals", "winner_totals"};

// The tables whose identity column numbers their records.
const std::array<std::array<const char *, 2>, 3> kIdentities = {{{"players", "id"}, {"races", "id"}, {"bets", "id"}}};

std::string queryText(Connection &db, const std::string &sql, const std::string &parameter = {})
{
    StatementScope st(db.cached(sql));
    if (!parameter.empty())
        st->bindText(1, parameter);
    return st->step() ? st->columnText(0) : std::string();
}

// Why the database or the game role is not fit for a club, "" when both are.
std::string refusal(Connection &db, const std::string &gameRole)
{
    const std::string encoding = queryText(db, "SELECT current_setting('server_encoding')");
    if (encoding != "UTF8")
        return "its encoding is " + encoding + ", not UTF8";
    const std::string schema = queryText(db, "SELECT current_schema()");
    if (schema.empty())
        return "no schema of its search path exists to hold the tables";
    for (const char *table : kTables) {
        StatementScope st(db.cached("SELECT 1 FROM pg_class WHERE relname = ?1 AND relnamespace = "
                                    "(SELECT oid FROM pg_namespace WHERE nspname = current_schema())"));
        st->bindText(1, table);
        if (st->step())
            return "it already has the table '" + std::string(table) + "'";
    }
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

void initServerDatabase(const std::string &conninfo, const std::string &givenRole)
{
    const std::string gameRole = givenRole.empty() ? std::string(kDefaultGameRole) : givenRole;
    const auto db = openConnection(DatabaseLocation::server(conninfo));
    const std::string prefix = "Cannot initialise the database " + db->where() + ": ";
    try {
        Transaction tx(*db, Transaction::Mode::Deferred);
        const std::string why = refusal(*db, gameRole);
        if (!why.empty())
            throw DbError(DbError::Kind::Constraint, why + "; nothing was changed");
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
    } catch (const DbError &e) {
        throw DbError(e.kind(), prefix + e.what());
    }
}
