// The game's start-up to its first painted window (startup_game), offscreen,
// on a PostgreSQL server over its local socket (--database) against the same
// on table.db, alternately, with the same players; prints each median and
// their ratio. The server is a throwaway one set up by the game's own
// --init-database.
#include "common/pgserver.h"
#include "db/sqlite.h"
#include "players/schema.h"

#include "run_child.h"

#include <sqlite3.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

int main()
{
    PgServer pg;
    if (!pg.available()) {
        std::printf("pg_startup_bench: skipped: %s\n", pg.reason().c_str());
        return 0;
    }
    pg.createClub("club", "club_owner", "stavkomir");
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("pg_startup_bench." + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    {
        SqliteDb db((dir / "table.db").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        db.exec(playersSchemaSql());
        db.exec(starterPlayersSql());
    }
    // The same starter player on the server, through the game's own command.
    const std::string init = std::string(GAME_PATH) + " --init-database \"" + pg.conninfo("club", "club_owner") +
                             "\" >/dev/null";
    if (std::system(init.c_str()) != 0) {
        std::fprintf(stderr, "pg_startup_bench: %s failed\n", init.c_str());
        std::filesystem::remove_all(dir);
        return 1;
    }
    const std::vector<std::string> server{"--database", pg.conninfo("club", "stavkomir")};
    constexpr int kRuns = 15;
    std::vector<double> serverMs, fileMs;
    runOnce(GAME_PATH, dir.string(), 0, server); // warm the caches for both
    runOnce(GAME_PATH, dir.string());
    for (int i = 0; i < kRuns; ++i) {
        serverMs.push_back(runOnce(GAME_PATH, dir.string(), 0, server).ms);
        fileMs.push_back(runOnce(GAME_PATH, dir.string()).ms);
    }
    std::filesystem::remove_all(dir);
    const double sm = median(serverMs), fm = median(fileMs);
    std::printf("start-up to first paint, median of %d, offscreen:\n", kRuns);
    std::printf("  on the server (local socket) %8.1f ms\n", sm);
    std::printf("  on table.db                  %8.1f ms\n", fm);
    std::printf("  ratio server / file          %8.2f  (target < 1.5)\n", sm / fm);
    return 0;
}
