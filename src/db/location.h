#pragma once
// Where the players and the history live: an SQLite file (by default
// "table.db" in the current folder) or a PostgreSQL server named by a libpq
// connection URI or keyword string. The program chooses one at start-up;
// everything below the windows takes it as it is.

#include <string>
#include <utility>

struct DatabaseLocation {
    enum class Engine { File, Server };
    Engine engine = Engine::File;
    std::string target = "table.db"; // the file's path, or the connection string

    DatabaseLocation() = default;
    DatabaseLocation(Engine kind, std::string where) : engine(kind), target(std::move(where)) {}
    // A bare path names a file.
    DatabaseLocation(std::string path) : target(std::move(path)) {}
    DatabaseLocation(const char *path) : target(path) {}
    // Also from a string type of the layers above (QString), as UTF-8.
    template <class Path, class = decltype(std::string(std::declval<const Path &>().toStdString()))>
    DatabaseLocation(const Path &path) : target(path.toStdString())
    {
    }

    static DatabaseLocation file(std::string path) { return {Engine::File, std::move(path)}; }
    static DatabaseLocation server(std::string conninfo) { return {Engine::Server, std::move(conninfo)}; }
    bool isServer() const { return engine == Engine::Server; }
    bool operator==(const DatabaseLocation &) const = default;
};
