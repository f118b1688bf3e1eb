#include "db/connection.h"

#include "db/postgres.h"
#include "db/sqlite.h"

#include <sqlite3.h>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

namespace {

// One spare at most, and only for a moment: an idle session is not kept on
// the server for long on the game's behalf.
constexpr auto kSpareFor = std::chrono::seconds(2);

struct Spare {
    std::mutex mutex;
    std::unique_ptr<Connection> db;
    std::string target;
    std::chrono::steady_clock::time_point since;
};

Spare &spare()
{
    static Spare s;
    return s;
}

std::unique_ptr<Connection> takeSpare(const std::string &target)
{
    Spare &s = spare();
    std::unique_ptr<Connection> db;
    bool fresh = false;
    {
        std::lock_guard lock(s.mutex);
        db = std::move(s.db);
        fresh = s.target == target && std::chrono::steady_clock::now() - s.since < kSpareFor;
    }
    if (db && fresh && db->reusable())
        return db;
    return nullptr;
}

} // namespace

void keepSpareConnection(std::unique_ptr<Connection> db, const DatabaseLocation &location)
{
    if (!db || !location.isServer() || !db->reusable())
        return;
    Spare &s = spare();
    std::unique_ptr<Connection> old;
    std::lock_guard lock(s.mutex);
    old = std::move(s.db);
    s.db = std::move(db);
    s.target = location.target;
    s.since = std::chrono::steady_clock::now();
}

std::unique_ptr<Connection> openConnection(const DatabaseLocation &location)
{
    if (location.isServer()) {
        if (auto db = takeSpare(location.target))
            return db;
        return std::make_unique<PgConnection>(location.target);
    }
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
