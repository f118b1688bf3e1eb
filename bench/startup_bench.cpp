// Runs the game's start-up (startup_game) and a minimal Qt Widgets program
// (minimal_window) alternately, each to its first painted window, offscreen,
// and prints the median wall time and peak memory of each and their ratios.

#include "db/sqlite.h"
#include "players/schema.h"

#include <sqlite3.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {
struct Run {
    double ms;
    long maxRssKb;
};

long long monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// From fork to the moment the child reports its first paint.
Run runOnce(const char *program, const std::string &dir, int lingerMs = 0)
{
    int out[2];
    if (pipe(out) != 0)
        std::exit(1);
    const long long t0 = monotonicNs();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("STARTUP_BENCH_LINGER_MS", std::to_string(lingerMs).c_str(), 1);
        execl(program, program, static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out[1]);
    char buf[64] = {};
    const ssize_t n = read(out[0], buf, sizeof buf - 1);
    close(out[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (n <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "startup_bench: %s failed (status %d)\n", program, status);
        std::exit(1);
    }
    return {double(std::atoll(buf) - t0) / 1e6, usage.ru_maxrss};
}

template <class T>
T median(std::vector<T> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
}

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
