// The cost of one cursor change (Edit, setFieldMoney("Cash"), Post) next to
// the same change as one raw prepared UPDATE in its own transaction, on the
// same file with the same settings. Runs are interleaved so both see the same
// disk; prints each median and their ratio.
//   db_bench [RUNS] [DIRECTORY]   (defaults: 2000, $TMPDIR or /tmp)
#include "db/sqlite.h"
#include "db/table.h"
#include "players/schema.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Sorts its own copy. Needs at least one sample, which main ensures by raising RUNS to 1 or more.
// For 2000 samples it returns samples[1000], the upper of the middle two, without averaging.
double medianMicros(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    const char *tmp = std::getenv("TMPDIR");
    std::string base = argc > 2 ? argv[2] : (tmp ? tmp : "/tmp");
    std::string dirTemplate = base + "/db_bench-XXXXXX";
    // mkdtemp writes the unique name over the X's in place, so dirTemplate holds the real folder
    // from here on.
    if (!::mkdtemp(dirTemplate.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path dir = dirTemplate;
    const std::string path = (dir / "table.db").string();

    try {
        {
            // In a block of its own, so the setup connection is closed before the two measured
            // ones open.
            SqliteDb setup(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
            setup.exec(playersSchemaSql());
            setup.exec("INSERT INTO players (Name, Password, Cash) VALUES "
                       "('Computer', '', 10000000), ('Anna', '', 10000000), ('Boris', '', 10000000), "
                       "('Vera', '', 10000000)");
        }
        TTable table("Table1", path, playersShape());
        table.Open();
        table.moveTo(1);
        const long long cursorRow = table.currentRowId();

        // The raw side: its own connection, same pragmas as the cursor's.
        SqliteDb raw(path, SQLITE_OPEN_READWRITE);
        raw.setBusyTimeout(2000);
        // FULL makes each commit wait for the disk. With a weaker setting here the ratio would
        // compare different disk work.
        raw.exec("PRAGMA synchronous=FULL");
        // Prepared once, outside the timing, so the loop pays only for binding and running it.
        SqliteStatement update(raw, "UPDATE players SET Cash = ?1 WHERE rowid = ?2");
        // The neighbouring record, so neither side writes the other's row; four players were
        // inserted to leave room for it.
        const long long rawRow = cursorRow + 1;

        using Clock = std::chrono::steady_clock;
        std::vector<double> cursorTimes, rawTimes;
        cursorTimes.reserve(std::size_t(runs));
        rawTimes.reserve(std::size_t(runs));
        for (int i = 0; i < runs; ++i) {
            // Both sides write the same amount, one higher on each pass, so after the first pass
            // each update really changes the stored value.
            const Money value = 10000000 + i;
            auto t0 = Clock::now();
            table.Edit();
            table.setFieldMoney("Cash", value);
            table.Post();
            auto t1 = Clock::now();
            {
                SqliteTransaction tx(raw);
                update.bindInt64(1, value).bindInt64(2, rawRow);
                update.run();
                // A statement must be reset before it can be bound again on the next pass.
                update.reset();
                // Inside the timed span: the commit is where the wait for the disk falls, as it is
                // in Post on the other side.
                tx.commit();
            }
            auto t2 = Clock::now();
            // t1 ends the cursor's span and starts the raw one; storing the samples falls outside
            // both.
            cursorTimes.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            rawTimes.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
        }
        const double cursor = medianMicros(cursorTimes);
        const double plain = medianMicros(rawTimes);
        std::printf("db_bench: %d runs each, file %s\n", runs, path.c_str());
        std::printf("  TTable Edit/setFieldMoney/Post   median %9.1f us\n", cursor);
        std::printf("  raw BEGIN IMMEDIATE/UPDATE/COMMIT median %9.1f us\n", plain);
        // 150 us against 120 us would print 1.250. The target is only printed; missing it doesn't
        // change the exit code.
        std::printf("  ratio cursor/raw                  %9.3f (target < 1.5)\n", cursor / plain);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "db_bench: %s\n", e.what());
        // Both connections were closed when the try block was left, so the folder goes after its
        // files are no longer in use.
        std::filesystem::remove_all(dir);
        return 1;
    }
    std::filesystem::remove_all(dir);
    return 0;
}
