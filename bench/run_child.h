#pragma once
// Runs a program that reports its first paint (see first_paint.h) in a
// folder, offscreen, with its cache (XDG_CACHE_HOME) in that folder, and
// returns how long it took, for the start-up benchmarks.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

struct ChildRun {
    double ms;     // from fork to the first paint
    double idleMs; // from fork to the first time the event loop then waits
    long maxRssKb;
};

inline long long monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Starts the program in `dir`, offscreen, with its cache in the folder too
// (never the user's) and `env` set; its standard output is the pipe whose
// reading end is returned in `readEnd`.
inline pid_t startInFolder(const char *program, const std::string &dir, const std::vector<std::string> &args,
                           const std::vector<std::pair<const char *, std::string>> &env, int &readEnd)
{
    std::vector<char *> argv{const_cast<char *>(program)};
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0)
        std::exit(1);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("XDG_CACHE_HOME", (dir + "/cache").c_str(), 1);
        for (const auto &[name, value] : env)
            setenv(name, value.c_str(), 1);
        execv(program, argv.data());
        _exit(127);
    }
    close(out[1]);
    readEnd = out[0];
    return pid;
}

// lingerMs: how long the child runs on after it has reported; args: the
// program's arguments.
inline ChildRun runOnce(const char *program, const std::string &dir, int lingerMs = 0,
                        const std::vector<std::string> &args = {})
{
    const long long t0 = monotonicNs();
    int out = -1;
    const pid_t pid =
        startInFolder(program, dir, args, {{"STARTUP_BENCH_LINGER_MS", std::to_string(lingerMs)}}, out);
    char buf[64] = {};
    const ssize_t n = read(out, buf, sizeof buf - 1);
    close(out);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (n <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed (status %d)\n", program, status);
        std::exit(1);
    }
    char *rest = nullptr;
    const long long painted = std::strtoll(buf, &rest, 10);
    const long long idle = std::strtoll(rest, nullptr, 10);
    return {double(painted - t0) / 1e6, double(idle - t0) / 1e6, usage.ru_maxrss};
}

// Runs the program with STARTUP_BENCH_RACE (it races once it is idle, then
// says "raced"), and kills it with SIGKILL once it has, as a crash would.
inline void raceThenKill(const char *program, const std::string &dir)
{
    int out = -1;
    const pid_t pid = startInFolder(program, dir, {}, {{"STARTUP_BENCH_RACE", "1"}}, out);
    std::string said;
    char buf[64];
    for (ssize_t n; said.find("raced") == std::string::npos && (n = read(out, buf, sizeof buf)) > 0;)
        said.append(buf, std::size_t(n));
    close(out);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (said.find("raced") == std::string::npos || !WIFSIGNALED(status)) {
        std::fprintf(stderr, "%s did not race (status %d)\n", program, status);
        std::exit(1);
    }
}

template <class T>
T median(std::vector<T> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
