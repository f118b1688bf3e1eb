#include "db/connection.h"

#include "db/postgres.h"
#include "db/sqlite.h"

#include <sqlite3.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

std::unique_ptr<Connection> openConnection(const DatabaseLocation &location)
{
    if (location.isServer())
        return std::make_unique<PgConnection>(location.target);
    // Read-write, never create: the game never makes the file.
    auto db = std::make_unique<SqliteDb>(location.target, SQLITE_OPEN_READWRITE);
    db->setBusyTimeout(2000);
    db->exec("PRAGMA synchronous=FULL");
    db->watchFile(location.target);
    return db;
}

std::string describeLocation(const DatabaseLocation &location)
{
    return location.isServer() ? describeServer(location.target) : location.target;
}

std::string locationProblem(const DatabaseLocation &location)
{
    if (location.isServer())
        return {};
    struct stat info;
    if (::stat(location.target.c_str(), &info) != 0)
        return errno == ENOENT ? std::string("the file does not exist") : std::strerror(errno);
    if (S_ISDIR(info.st_mode))
        return "it is a directory, not a table file";
    return {};
}

std::string quoteIdentifier(std::string_view name)
{
    std::string quoted = "\"";
    for (char c : name) {
        quoted += c;
        if (c == '"')
            quoted += '"';
    }
    quoted += '"';
    return quoted;
}
