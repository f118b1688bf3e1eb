// Runs the game's start-up (startup_game) and a minimal Qt Widgets program
// (minimal_window) alternately, each to its first painted window, offscreen,
// and prints the median wall time and peak memory of each and their ratios.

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
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("startup_bench." + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    {
        SqliteDb db((dir / "table.db").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        db.exec(playersSchemaSql());
        db.exec("INSERT INTO players (Name, Password, Cash) VALUES ('Computer', '', 10000000)");
    }
    constexpr int kRuns = 15;
    std::vector<double> gameMs, minimalMs;
    std::vector<long> gameKb, minimalKb;
    runOnce(GAME_PATH, dir.string()); // warm the caches for both
    runOnce(MINIMAL_PATH, dir.string());
    for (int i = 0; i < kRuns; ++i) {
        gameMs.push_back(runOnce(GAME_PATH, dir.string()).ms);
        minimalMs.push_back(runOnce(MINIMAL_PATH, dir.string()).ms);
        // Memory after half a second of running: every window made.
        gameKb.push_back(runOnce(GAME_PATH, dir.string(), 500).maxRssKb);
        minimalKb.push_back(runOnce(MINIMAL_PATH, dir.string(), 500).maxRssKb);
    }
    std::filesystem::remove_all(dir);
    const double gm = median(gameMs), mm = median(minimalMs);
    const long gk = median(gameKb), mk = median(minimalKb);
    std::printf("start-up to first paint, and peak memory after 0.5 s, median of %d, offscreen:\n", kRuns);
    std::printf("  game            %8.1f ms  peak %7ld KiB\n", gm, gk);
    std::printf("  minimal window  %8.1f ms  peak %7ld KiB\n", mm, mk);
    std::printf("  ratio time      %8.2f  (must stay under 1.5)\n", gm / mm);
    std::printf("  ratio memory    %8.2f  (must stay under 1.5)\n", double(gk) / double(mk));
    return 0;
}
