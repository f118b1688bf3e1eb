// Prints the median time to open the statistics window (construct, load,
// show and paint, offscreen) on a table with 10,000 races and 20,000 bets,
// next to the same on an empty history, and their ratio, which must stay
// under 5: the window's queries use the history's indexes, and it lists only
// the latest races. Exits with 1 when the ratio is 5 or more.

#include "app/stats.h"
#include "core/random.h"
#include "db/sqlite.h"
#include "players/schema.h"
#include "race/history.h"
#include "widgets/fonts.h"

#include <QApplication>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

constexpr int kRaces = 10000;
constexpr int kBetsPerRace = 2;
constexpr int kRuns = 30;

const char *const kPlayers[] = {"Computer", "Аня", "Борис", "Вера", "Гена", "Дима"};
const char *const kColours[] = {"Красный", "Желтый", "Белый"};

QString makeTable(const QTemporaryDir &dir, const char *name, int races)
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    SqliteDb db(path.toStdString(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    db.exec(playersSchemaSql());
    for (const char *player : kPlayers) {
        StatementScope st(db.cached("INSERT INTO players (Name, Password, Cash) VALUES (?1, '', ?2)"));
        st->bindText(1, player).bindInt64(2, moneyFromUnits(1000));
        st->run();
    }
    ensureHistoryTables(db);
    Pcg32 random(2024);
    SqliteTransaction tx(db);
    for (int i = 0; i < races; ++i) {
        const int winner = random.random(4);
        const long long id = recordRace(db, 1700000000000 + std::int64_t(i) * 20000, random.next(), winner,
                                        220 + random.random(20));
        for (int b = 0; b < kBetsPerRace; ++b) {
            const int backed = random.random(3);
            const bool won = backed == 2 - winner; // kColours runs against the runners' order
            const Money before = moneyFromUnits(1000);
            recordBet(db, id, kPlayers[random.random(6)], kColours[backed], " 10",
                      Settlement{before, won ? before + moneyFromUnits(20) : before - moneyFromUnits(10), won});
        }
    }
    tx.commit();
    return path;
}

double openMillis(const QString &path)
{
    const auto t0 = Clock::now();
    {
        StatsWindow form(path);
        form.load();
        form.show();
        QApplication::processEvents();
        form.repaint();
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double medianOpen(const QString &path)
{
    std::vector<double> times;
    openMillis(path); // first show loads fonts and styles
    for (int i = 0; i < kRuns; ++i)
        times.push_back(openMillis(path));
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}
}

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    installFormFont();

    QTemporaryDir dir;
    const QString empty = makeTable(dir, "empty.db", 0);
    const QString small = makeTable(dir, "small.db", kRaces / 10);
    const QString full = makeTable(dir, "full.db", kRaces);

    const double emptyMs = medianOpen(empty);
    const double smallMs = medianOpen(small);
    const double fullMs = medianOpen(full);
    const double ratio = fullMs / emptyMs;
    std::printf("statistics window, construct + load + show, median of %d:\n", kRuns);
    std::printf("  empty history                  %8.2f ms\n", emptyMs);
    // The list shows the latest races only, so past it the time stays flat.
    std::printf("  %5d races, %5d bets        %8.2f ms\n", kRaces / 10, kRaces / 10 * kBetsPerRace, smallMs);
    std::printf("  %5d races, %5d bets        %8.2f ms\n", kRaces, kRaces * kBetsPerRace, fullMs);
    std::printf("  ratio full / empty             %8.2f  (must stay under 5)\n", ratio);
    return ratio < 5.0 ? 0 : 1;
}
