#pragma once
// Setting up a club's PostgreSQL database: the tables the game plays on,
// made once by the role that is to own them, with row rights for the role
// the game connects as. The game itself never creates or alters a table on
// the server.

#include <string>

// The role the game connects as, unless told otherwise.
inline constexpr const char *kDefaultGameRole = "stavkomir";

// On an empty database (conninfo: a libpq URI or keyword string, connecting
// as the role that will own the tables) creates the players table, the race
// history with its totals and triggers, and the starter player "Computer"
// with no password and 1000 in cash, and grants gameRole ("" for the
// default) SELECT, INSERT, UPDATE and DELETE on the tables and USAGE on their
// identity sequences; all in one transaction. Refuses, changing nothing, a
// database that already has any of the tables or is not in UTF8, and a game
// role that is missing, a superuser, the tables' owner (or a member of it),
// or allowed to create in the tables' schema. Throws DbError with a message
// that names the database.
void initServerDatabase(const std::string &conninfo, const std::string &gameRole = kDefaultGameRole);
