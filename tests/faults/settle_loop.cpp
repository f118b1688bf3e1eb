// A copy of the game's settlement road without a window, for the crash and
// contention tests of process_faults_test:
//   settle_loop FILE ROWID1 ROWID2 SEED COUNT HOLD_US [wait]
// Player 1 and player 2 are cursors on the records ROWID1 and ROWID2 (the
// same record is allowed, as in the game). Each round settles player 1 and
// player 2 with their bets and the race, as TForm1::settleBoth does;
// winner, colours and stakes come from Pcg32(SEED). COUNT 0 loops until
// killed. Between a settlement's Edit and its Post the loop pauses up to
// HOLD_US microseconds, where the game's controls repaint on the cursor's
// notice: the record is locked but the file is not, so a second copy's Edit
// of that record meets the lock (and, were the lock missing, would read the
// cash about to change); after each round it pauses up to 4 * HOLD_US.
// With "wait" it reads one line from stdin before the first round.
// Output, one line each, flushed before the next write to the file:
//   ready
//   s PLAYER RACEID BEFORE AFTER     a settlement whose Post returned
//   r PLAYER RACEID REASON           refused: record locked or file busy
//                                    (RACEID 0: no settlement of it stored yet)
//   done SETTLED REFUSED
// Any other failure prints "error MESSAGE" and exits with 1.
#include "core/errors.h"
#include "core/random.h"
#include "db/sqlite.h"
#include "db/table.h"
#include "players/schema.h"
#include "race/history.h"
#include "race/rules.h"
#include "race/settlement.h"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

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

std::int64_t nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int run(const std::string &file, long long row1, long long row2, std::uint64_t seed, long long count, int holdUs,
        bool wait)
{
    TTable t1("Table1", file, playersShape());
    TTable t2("Table2", file, playersShape());
    t1.Open();
    t2.Open();
    moveToRow(t1, row1);
    moveToRow(t2, row2);
    const std::unique_ptr<SqliteDb> history = openHistory(file);
    std::cout << "ready" << std::endl;
    if (wait) {
        std::string line;
        std::getline(std::cin, line);
    }

    Pcg32 random(seed);
    Pcg32 holds(~seed); // apart, so the races stay a function of the seed
    long long settled = 0, refused = 0;
    TTable *players[] = {&t1, &t2};
    if (holdUs > 0) {
        for (TTable *t : players) {
            // Notified on entering edit and on each change in it: pause once.
            t->addListener([t, &holds, holdUs, editing = false]() mutable {
                const bool nowEditing = t->state() == TTable::State::Edit;
                if (nowEditing && !editing)
                    std::this_thread::sleep_for(std::chrono::microseconds(holds.random(holdUs)));
                editing = nowEditing;
            });
        }
    }
    for (long long round = 0; count == 0 || round < count; ++round) {
        const int winner = random.random(kRunnerCount);
        const int ticks = 200 + random.random(100);
        RaceEntry race(nowMs(), seed, winner, ticks);
        for (int p = 0; p < 2; ++p) {
            TTable &table = *players[p];
            const std::string colour = kRunners[std::size_t(random.random(3))].name;
            const std::string stake = alignStake(random.random(100));
            try {
                const Settlement s = race.settle(table, stake, colour);
                std::cout << "s " << p + 1 << ' ' << race.raceId() << ' ' << s.before << ' ' << s.after << std::endl;
                ++settled;
            } catch (const EDatabaseError &e) {
                const char *why = refusal(e);
                if (!why)
                    throw;
                std::cout << "r " << p + 1 << ' ' << race.raceId() << ' ' << why << std::endl;
                ++refused;
            }
        }
        // The next race takes a while too; without a pause a tight loop
        // keeps the file so busy that the other copy only waits.
        if (holdUs > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(holds.random(4 * holdUs)));
    }
    std::cout << "done " << settled << ' ' << refused << std::endl;
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 7 && !(argc == 8 && std::string(argv[7]) == "wait")) {
        std::cerr << "usage: settle_loop FILE ROWID1 ROWID2 SEED COUNT HOLD_US [wait]\n";
        return 2;
    }
    try {
        return run(argv[1], std::atoll(argv[2]), std::atoll(argv[3]), std::strtoull(argv[4], nullptr, 10),
                   std::atoll(argv[5]), std::atoi(argv[6]), argc == 8);
    } catch (const std::exception &e) {
        std::cout << "error " << e.what() << std::endl;
        return 1;
    }
}
