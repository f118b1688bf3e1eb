#pragma once
// Setting up a club's PostgreSQL database: the tables the game plays on,
// made once by the role that is to own them, with row rights for the role
// the game connects as, and brought up to date by the same command after an
// upgrade of the game. The game itself never creates or alters a table on
// the server.

#include <string>
#include <vector>

// The role the game connects as, unless told otherwise.
inline constexpr const char *kDefaultGameRole = "stavkomir";

struct ServerSetup {
    enum class Outcome { Created, Upgraded, Current } outcome = Outcome::Created;
    std::vector<std::string> added; // Upgraded: what the database lacked
};

// On an empty database (conninfo: a libpq URI or keyword string, connecting
// as the role that will own the tables) creates the players table, the race
// history with its totals and triggers, and the starter player "Computer"
// with no password and 1000 in cash, and grants gameRole ("" for the
// default) SELECT, INSERT, UPDATE and DELETE on the tables and USAGE on their
// identity sequences; all in one transaction.
// On a database with every table of a club (set up by this or an older
// version) adds, in one transaction, what it lacks of today's (columns,
// keys, index, function, the count of other programs' writes), keeping
// every row; on an up-to-date one it changes nothing.
// Refuses, changing nothing, a database that has only some of the tables or
// is not in UTF8, and a game role that is missing, a superuser, the tables'
// owner (or a member of it), or allowed to create in the tables' schema.
// Throws DbError with a message that names the database.
ServerSetup initServerDatabase(const std::string &conninfo, const std::string &gameRole = kDefaultGameRole);
