// The game's race engine without a window, for the crash and contention
// tests of process_faults_test and server_faults_test:
//   settle_loop [--server] TARGET ROWID1 ROWID2 SEED COUNT HOLD_US [wait] [exact] [stoppable] [lost-ok] [checked] [timed]
//               [bound=MS] [opening=ROWID:K]
// TARGET is the players file, or with --server a libpq connection string.
// Player 1 and player 2 are the engine's seats, cursors on the records
// ROWID1 and ROWID2 (the record's id on a server; the same record is
// allowed, as in the game). Each round
// is one race run tick by tick to its finish, which settles player 1 and
// player 2 with their bets and the race; each race's seed, colours and
// stakes come from Pcg32(SEED). COUNT 0 loops until killed. Between a settlement's Edit and its Post the loop pauses up to
// HOLD_US microseconds, where the game's controls repaint on the cursor's
// notice: the record is locked but the file is not, so a second copy's Edit
// of that record meets the lock (and, were the lock missing, would read the
// cash about to change); after each round it pauses up to 4 * HOLD_US.
// With "wait" it reads one line from stdin before the first round; with
// "exact" each pause in edit is HOLD_US itself, not up to it, and the next
// round follows at once (a refused copy tries again at once); with
// "stoppable" it ends (printing done) after the round in which stdin gave a
// line or closed; with "lost-ok" a settlement that fails because the
// connection to the server was lost is printed as "f" and the loop goes on;
// with "checked" it first runs the game's start-up check, as the game does
// (printing "check full" or "check remembered"), and after the done line
// waits, holding nothing, until it is killed; with "timed" each "s" and "r"
// line ends with the settlement's time in microseconds, from the end of the
// one before it in the race (or the finish) to its end.
// With "bound=MS" a settlement waits up to MS ms (not the game's 10 s) for a
// record another copy holds and for a busy file or server.
// With "opening=ROWID:K" both cursors start on the record ROWID for the first
// K rounds, as a copy of the game starts with both rows on one player, then
// move to ROWID1 and ROWID2 between two races, as a person picks players in
// the grid (printing moved).
// Output, one line each, flushed before the next write to the file:
//   check full|remembered            with "checked"
//   ready
//   moved                            with "opening", after its K rounds
//   s PLAYER RACEID BEFORE AFTER     a settlement whose Post returned
//   r PLAYER RACEID REASON           refused: record locked or file busy
//                                    (RACEID 0: no settlement of it stored yet)
//   f PLAYER RACEID MESSAGE          failed: the connection was lost (lost-ok)
//   done SETTLED REFUSED
// Any other failure prints "error MESSAGE" and exits with 1.
#include "core/errors.h"
#include "core/random.h"
#include "db/connection.h"
#include "db/location.h"
#include "db/table.h"
#include "db/timeouts.h"
#include "players/schema.h"
#include "players/tablecheck.h"
#include "race/engine.h"
#include "race/history.h"
#include "race/rules.h"
#include "race/settlement.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

void moveToRow(TTable &table, long long rowid)
{
    for (int i = 0; i < table.rowsInList(); ++i) {
        table.moveTo(i);
        if (table.currentRowId() == rowid)
            return;
    }
    throw Exception("no record with rowid " + std::to_string(rowid));
}

// The two refusals another copy of the game can cause; anything else is a fault.
const char *refusal(const EDatabaseError &e)
{
    const std::string what = e.what();
    if (what.find("Record locked by another user.") != std::string::npos)
        return "locked";
    if (what.find("The table is busy") != std::string::npos)
        return "busy";
    return nullptr;
}

// A server that went away (restarted, cut off): the game reports it and
// connects again on the next action. The cursor passes it on in its words.
bool connectionLost(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const DbError &e) {
        return e.kind() == DbError::Kind::ConnectionLost;
    } catch (const EDatabaseError &e) {
        const std::string what = e.what();
        return what.find("Lost the connection to the server") != std::string::npos ||
               what.find("Cannot connect to the server") != std::string::npos;
    } catch (...) {
    }
    return false;
}

struct Flags {
    bool wait = false, exact = false, stoppable = false, lostOk = false, checked = false, timed = false;
    long long openingRow = 0, openingRounds = 0; // opening=ROWID:K
};

// Whether stdin has a line or has closed, without waiting.
bool stopAsked()
{
    pollfd in{STDIN_FILENO, POLLIN, 0};
    return ::poll(&in, 1, 0) > 0 && (in.revents & (POLLIN | POLLHUP | POLLERR));
}

int run(const DatabaseLocation &location, long long row1, long long row2, std::uint64_t seed, long long count,
        int holdUs, const Flags &flags)
{
    if (flags.checked)
        std::cout << "check " << (checkPlayersTable(location) == TableCheck::Full ? "full" : "remembered") << std::endl;
    TTable t1("Table1", location, playersShape());
    TTable t2("Table2", location, playersShape());
    t1.Open();
    t2.Open();
    const bool opening = flags.openingRounds > 0;
    moveToRow(t1, opening ? flags.openingRow : row1);
    moveToRow(t2, opening ? flags.openingRow : row2);
    const auto history = openHistory(location);
    std::cout << "ready" << std::endl;
    if (flags.wait) {
        std::string line;
        std::getline(std::cin, line);
    }

    Pcg32 random(seed);
    Pcg32 holds(~seed); // apart, so the races stay a function of the seed
    long long settled = 0, refused = 0;
    if (holdUs > 0) {
        for (TTable *t : {&t1, &t2}) {
            // Notified on entering edit and on each change in it: pause once.
            t->addListener([t, &holds, holdUs, exact = flags.exact, editing = false]() mutable {
                const bool nowEditing = t->state() == TTable::State::Edit;
                if (nowEditing && !editing)
                    std::this_thread::sleep_for(std::chrono::microseconds(exact ? holdUs : holds.random(holdUs)));
                editing = nowEditing;
            });
        }
    }
    std::string stakes[RaceEngine::kSeatCount], colours[RaceEngine::kSeatCount];
    RaceEngine engine({RaceEngine::Seat{&t1, [&] { return stakes[0]; }, [&] { return colours[0]; }, {}, {}},
                       RaceEngine::Seat{&t2, [&] { return stakes[1]; }, [&] { return colours[1]; }, {}, {}}});
    engine.setSeedSource([&] { return (std::uint64_t(random.next()) << 32) | random.next(); });
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastEnd = Clock::now();
    QObject::connect(&engine, &RaceEngine::finished, [&](int) { lastEnd = Clock::now(); });
    // " MICROSECONDS" since the last end, with "timed"; the clock starts again.
    const auto took = [&] {
        const Clock::time_point now = Clock::now();
        const long long us = std::chrono::duration_cast<std::chrono::microseconds>(now - lastEnd).count();
        lastEnd = now;
        return flags.timed ? " " + std::to_string(us) : std::string();
    };
    QObject::connect(&engine, &RaceEngine::seatSettled, [&](int seat, const Settlement &s, long long raceId) {
        std::cout << "s " << seat + 1 << ' ' << raceId << ' ' << s.before << ' ' << s.after << took() << std::endl;
        ++settled;
    });
    // No exception may leave a slot: anything but a refusal is kept and
    // rethrown once the engine returns.
    std::exception_ptr fault;
    QObject::connect(&engine, &RaceEngine::seatFailed, [&](int seat, const std::exception_ptr &error, long long raceId) {
        if (flags.lostOk && connectionLost(error)) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception &e) {
                took();
                std::cout << "f " << seat + 1 << ' ' << raceId << ' ' << e.what() << std::endl;
            }
            return;
        }
        try {
            std::rethrow_exception(error);
        } catch (const EDatabaseError &e) {
            if (const char *why = refusal(e)) {
                std::cout << "r " << seat + 1 << ' ' << raceId << ' ' << why << took() << std::endl;
                ++refused;
                return;
            }
        } catch (...) {
        }
        if (!fault)
            fault = error;
    });
    for (long long round = 0; count == 0 || round < count; ++round) {
        if (opening && round == flags.openingRounds) {
            moveToRow(t1, row1);
            moveToRow(t2, row2);
            std::cout << "moved" << std::endl;
        }
        for (int p = 0; p < RaceEngine::kSeatCount; ++p) {
            colours[p] = kRunners[std::size_t(random.random(3))].name;
            stakes[p] = alignStake(random.random(100));
        }
        engine.start();
        // A race is at most 538 degrees at 0.2 a tick.
        for (int tick = 0; engine.isRunning() && tick < 10000; ++tick)
            engine.tick();
        if (fault)
            std::rethrow_exception(fault);
        if (engine.isRunning())
            throw Exception("the race did not finish");
        // The next race takes a while too; without a pause a tight loop
        // keeps the file so busy that the other copy only waits.
        if (holdUs > 0 && !flags.exact)
            std::this_thread::sleep_for(std::chrono::microseconds(holds.random(4 * holdUs)));
        if (flags.stoppable && stopAsked())
            break;
    }
    std::cout << "done " << settled << ' ' << refused << std::endl;
    while (flags.checked)
        ::pause();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    const bool server = !args.empty() && args.front() == "--server";
    if (server)
        args.erase(args.begin());
    Flags flags;
    bool flagsOk = args.size() >= 6;
    for (std::size_t i = 6; i < args.size(); ++i) {
        if (args[i] == "wait")
            flags.wait = true;
        else if (args[i] == "exact")
            flags.exact = true;
        else if (args[i] == "stoppable")
            flags.stoppable = true;
        else if (args[i] == "lost-ok")
            flags.lostOk = true;
        else if (args[i] == "checked")
            flags.checked = true;
        else if (args[i] == "timed")
            flags.timed = true;
        else if (args[i].rfind("bound=", 0) == 0)
            timeouts().settlementWait = std::chrono::milliseconds(std::atoll(args[i].c_str() + 6));
        else if (args[i].rfind("opening=", 0) == 0) {
            const std::string given = args[i].substr(8);
            const std::size_t colon = given.find(':');
            flags.openingRow = std::atoll(given.substr(0, colon).c_str());
            flags.openingRounds = colon == std::string::npos ? 0 : std::atoll(given.c_str() + colon + 1);
            flagsOk = flagsOk && flags.openingRow > 0 && flags.openingRounds > 0;
        } else
            flagsOk = false;
    }
    if (!flagsOk) {
        std::cerr << "usage: settle_loop [--server] TARGET ROWID1 ROWID2 SEED COUNT HOLD_US [wait] [exact] "
                     "[stoppable] [lost-ok] [checked] [timed] [bound=MS] [opening=ROWID:K]\n";
        return 2;
    }
    try {
        const DatabaseLocation location =
            server ? DatabaseLocation::server(args[0]) : DatabaseLocation::file(args[0]);
        return run(location, std::atoll(args[1].c_str()), std::atoll(args[2].c_str()),
                   std::strtoull(args[3].c_str(), nullptr, 10), std::atoll(args[4].c_str()), std::atoi(args[5].c_str()),
                   flags);
    } catch (const std::exception &e) {
        std::cout << "error " << e.what() << std::endl;
        return 1;
    }
}
