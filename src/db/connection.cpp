#include "db/connection.h"

#include "core/text.h"
#include "db/postgres.h"
#include "db/sqlite.h"
#include "db/timeouts.h"

#include <sqlite3.h>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Two spares at most (the start-up's cursors hand on two), and only for a
// moment: an idle session is not kept on the server for long on the game's behalf.
constexpr auto kSpareFor = std::chrono::seconds(2);
constexpr std::size_t kSpares = 2;

struct SpareConnection {
    std::unique_ptr<Connection> db;
    std::string target;
    std::chrono::steady_clock::time_point since;
};

// A connection made ahead (prepareConnections), or why it could not be.
struct Prepared {
    std::unique_ptr<Connection> db;
    std::exception_ptr error;
};

struct Kept {
    std::mutex mutex;
    std::vector<SpareConnection> spares; // newest last
    std::string preparedTarget;
    std::future<std::vector<Prepared>> preparing;
    std::vector<Prepared> prepared;
};

Kept &kept()
{
    static Kept k;
    return k;
}

std::unique_ptr<Connection> openNow(const DatabaseLocation &location)
{
    if (location.isServer())
        return std::make_unique<PgConnection>(location.target);
    // Read-write, never create: the game never makes the file.
    auto db = std::make_unique<SqliteDb>(location.target, SQLITE_OPEN_READWRITE);
    db->setBusyTimeout(int(timeouts().fileBusy.count()));
    db->exec("PRAGMA synchronous=FULL");
    db->watchFile(location.target);
    return db;
}

std::vector<Prepared> openAll(const DatabaseLocation &location, int count,
                              const std::function<void(Connection &)> &warm)
{
    auto attempt = [location, &warm] {
        Prepared p;
        try {
            p.db = openNow(location);
        } catch (...) {
            p.error = std::current_exception();
            return p;
        }
        try {
            if (warm)
                warm(*p.db);
        } catch (...) {
            // The taker asks again, and meets what stopped it.
        }
        return p;
    };
    std::vector<Prepared> all;
    if (location.isServer()) {
        // Sessions are independent: their set-up waits on the server side by side.
        std::vector<std::future<Prepared>> others;
        for (int i = 1; i < count; ++i)
            others.push_back(std::async(std::launch::async, attempt));
        all.push_back(attempt());
        for (auto &other : others)
            all.push_back(other.get());
    } else {
        // One after the other: a file's connection is made in a moment.
        for (int i = 0; i < count; ++i)
            all.push_back(attempt());
    }
    return all;
}

std::unique_ptr<Connection> takeSpare(const std::string &target)
{
    Kept &k = kept();
    std::vector<std::unique_ptr<Connection>> dropped;
    std::lock_guard lock(k.mutex);
    const auto now = std::chrono::steady_clock::now();
    while (!k.spares.empty()) {
        SpareConnection spare = std::move(k.spares.back());
        k.spares.pop_back();
        if (spare.target == target && now - spare.since < kSpareFor && spare.db->reusable())
            return std::move(spare.db);
        dropped.push_back(std::move(spare.db));
    }
    return nullptr;
}

// The next connection made ahead for the target; all of them are finished
// first, so none is still being made while the caller works on one.
// Throws what stopped a server's from opening.
std::unique_ptr<Connection> takePrepared(const DatabaseLocation &location)
{
    Kept &k = kept();
    std::unique_lock lock(k.mutex);
    if (k.preparing.valid()) {
        auto preparing = std::move(k.preparing);
        lock.unlock();
        std::vector<Prepared> ready = preparing.get();
        lock.lock();
        k.prepared = std::move(ready);
    }
    if (k.prepared.empty() || k.preparedTarget != location.target)
        return nullptr;
    Prepared p = std::move(k.prepared.front());
    k.prepared.erase(k.prepared.begin());
    lock.unlock();
    if (p.error) {
        // A file is tried again here (it may have come meanwhile, and costs
        // little); a server's refusal is the answer, not waited for twice.
        if (location.isServer())
            std::rethrow_exception(p.error);
        return nullptr;
    }
    return std::move(p.db);
}

} // namespace

void prepareConnections(const DatabaseLocation &location, int count, std::function<void(Connection &)> warm)
{
    Kept &k = kept();
    std::lock_guard lock(k.mutex);
    if (k.preparing.valid() || count <= 0)
        return;
    std::promise<std::vector<Prepared>> promise;
    k.preparing = promise.get_future();
    k.preparedTarget = location.target;
    k.prepared.clear();
    // Detached: a program that ends without taking them waits for it only
    // through dropPreparedConnections; once it has handed them on, it touches
    // nothing shared.
    // Nothing may escape the thread: without what it made, the callers open their own.
    try {
        std::thread([location, count, warm = std::move(warm), promise = std::move(promise)]() mutable {
            std::vector<Prepared> made;
            try {
                made = openAll(location, count, warm);
            } catch (...) {
                made.clear();
            }
            promise.set_value(std::move(made));
        }).detach();
    } catch (const std::system_error &) {
        k.preparing = {};
    }
}

void dropPreparedConnections()
{
    Kept &k = kept();
    std::unique_lock lock(k.mutex);
    auto preparing = std::move(k.preparing);
    std::vector<Prepared> dropped = std::move(k.prepared);
    k.prepared.clear();
    lock.unlock();
    if (preparing.valid())
        dropped = preparing.get();
}

void keepSpareConnection(std::unique_ptr<Connection> db, const DatabaseLocation &location)
{
    if (!db || !db->reusable())
        return;
    Kept &k = kept();
    std::unique_ptr<Connection> old;
    std::lock_guard lock(k.mutex);
    if (k.spares.size() >= kSpares) {
        old = std::move(k.spares.front().db);
        k.spares.erase(k.spares.begin());
    }
    k.spares.push_back({std::move(db), location.target, std::chrono::steady_clock::now()});
}

std::unique_ptr<Connection> openConnection(const DatabaseLocation &location)
{
    if (auto db = takeSpare(location.target))
        return db;
    if (auto db = takePrepared(location))
        return db;
    return openNow(location);
}

std::unique_ptr<Connection> openMemoryDatabase()
{
    return std::make_unique<SqliteDb>(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY);
}

std::string describeLocation(const DatabaseLocation &location)
{
    return location.isServer() ? describeServer(location.target) : escapedControls(location.target);
}

namespace {
// The folder a file's path names, made absolute: where it was looked for.
std::string absoluteFolder(const std::string &path)
{
    std::error_code error;
    const std::filesystem::path whole = std::filesystem::absolute(path, error);
    return (error ? std::filesystem::path(path) : whole).parent_path().string();
}
} // namespace

std::string locationProblem(const DatabaseLocation &location)
{
    if (location.isServer())
        return {};
    struct stat info;
    if (::stat(location.target.c_str(), &info) != 0)
        return errno == ENOENT ? "the file does not exist in " + absoluteFolder(location.target) : std::strerror(errno);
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
