// What a player waits for as the players table grows: at 100, 10,000,
// 100,000 and 1,000,000 players, the game's start-up to its first paint and
// to idle (the first time its event loop waits for input), the delete and
// change dialogs' opening, one arrow key in the delete dialog's grid, the
// change dialog's "ОК", and the statistics window's opening; the delete
// dialog's opening also after another connection changed the file, when its
// cursor must count its list of records again. Each is timed end to end,
// until the window is idle again, offscreen, as the median of several runs.
// Prints each at 100,000 against the same at 100, which must stay under 2;
// the statistics window must also open within 50 ms at 1,000,000 players.
// Exits with 1 when a target is missed.
// The start-up is the normal one, on a file the game's cache knows as
// checked; the first start after another program changed the file, which
// checks every record again, is printed too, for information: its ratio is
// not held to 2. The start right after the game was killed with SIGKILL
// once it had raced must stay within 2x of the normal start, at 100,000 and
// at 1,000,000 players. Then the game's start-up on a throwaway PostgreSQL
// server with 5 players and with each size: at 100,000 within 2x of 5.
// The game's cache is in the benchmark's folder (run_child.h).
// Usage: players_bench [PLAYERS...] (other table sizes, for profiling).

#include "app/stats.h"
#include "common/pgserver.h"
#include "core/money.h"
#include "db/sqlite.h"
#include "db/table.h"
#include "players/Unit4.h"
#include "players/del.h"
#include "players/schema.h"
#include "players/seat.h"
#include "run_child.h"
#include "widgets/fonts.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

constexpr int kStartups = 7;
constexpr int kOpens = 9;
constexpr int kKeys = 30;

void makePlayers(const std::string &path, int players)
{
    SqliteDb db(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    db.exec(playersSchemaSql());
    SqliteTransaction tx(db);
    for (int i = 0; i < players; ++i) {
        StatementScope st(db.cached("INSERT INTO players (Name, Password, Cash) VALUES (?1, '', ?2)"));
        char name[32];
        std::snprintf(name, sizeof name, "Игрок %06d", i);
        st->bindText(1, i == 0 ? std::string("Computer") : std::string(name));
        st->bindInt64(2, moneyFromUnits(1000) + i * 1234);
        st->run();
    }
    tx.commit();
}

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Runs the event loop until it would wait for input.
void untilIdle()
{
    QEventLoop loop;
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &loop,
                     &QEventLoop::quit);
    QTimer::singleShot(0, &loop, [] {}); // makes sure the loop turns at least once
    loop.exec();
}

// Calls atIdle the first time the dialog's event loop waits after it is shown.
void whenIdle(const std::function<void()> &atIdle)
{
    QTimer::singleShot(0, [atIdle] {
        untilIdle();
        atIdle();
    });
}

struct Figures {
    double startPaint, startIdle, changedPaint, changedIdle, deleteOpen, deleteOpenChanged, deleteKey, changeOpen, changeOk;
    double statsOpen;
    double killedPaint, killedIdle;
};

// The start right after the game was killed with SIGKILL (no clean exit)
// once it had raced: its own commits were the last to the file.
void startsAfterKill(const std::string &dir, Figures &f)
{
    std::vector<double> paint, idle;
    for (int i = 0; i < kStartups; ++i) {
        raceThenKill(GAME_PATH, dir);
        const ChildRun run = runOnce(GAME_PATH, dir);
        paint.push_back(run.ms);
        idle.push_back(run.idleMs);
    }
    f.killedPaint = median(paint);
    f.killedIdle = median(idle);
}

// The start after a kill within 2x of a normal start, at 100,000 and at
// 1,000,000 players: one verdict line each.
bool killVerdict(const std::vector<int> &sizes, const std::vector<Figures> &figures)
{
    bool met = true;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        if (sizes[i] != 100000 && sizes[i] != 1000000)
            continue;
        const Figures &f = figures[i];
        const double paint = f.killedPaint / f.startPaint, idle = f.killedIdle / f.startIdle;
        const bool yes = paint < 2 && idle < 2;
        std::printf("  start after a kill at %d players within 2x of a normal start: %s (%.2fx to paint, %.2fx to "
                    "idle)\n",
                    sizes[i], yes ? "yes" : "NO", paint, idle);
        met = met && yes;
    }
    return met;
}

// The game's start-up on a club's server (a throwaway one, over its local
// socket) with 5 players and then with each of `sizes`; the target is the
// start at 100,000 within 2x of the start with 5. Prints its own lines.
bool serverStartups(const std::vector<int> &sizes)
{
    PgServer pg;
    if (!pg.available()) {
        std::printf("  server start-up: skipped: %s\n", pg.reason().c_str());
        return true;
    }
    pg.createClub("club", "club_owner", "stavkomir");
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("players_bench_pg." + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string init = std::string(GAME_PATH) + " --init-database \"" + pg.conninfo("club", "club_owner") +
                             "\" >/dev/null";
    if (std::system(init.c_str()) != 0) {
        std::fprintf(stderr, "players_bench: %s failed\n", init.c_str());
        std::filesystem::remove_all(dir);
        return false;
    }
    const std::vector<std::string> server{"--database", pg.conninfo("club", "stavkomir")};
    int have = 1; // "Computer"
    auto growTo = [&](int players) {
        pg.exec("INSERT INTO players (Name, Cash) SELECT 'Игрок ' || lpad(g::text, 7, '0'), 10000000 + g * 1234 "
                "FROM generate_series(" + std::to_string(have) + ", " + std::to_string(players - 1) + ") g; ANALYZE players",
                "club", "club_owner");
        have = players;
    };
    std::vector<int> counts{5};
    for (int players : sizes)
        if (players > 5)
            counts.push_back(players);
    std::vector<double> paint, idle;
    for (int players : counts) {
        growTo(players);
        runOnce(GAME_PATH, dir.string(), 0, server); // warms the caches
        std::vector<double> p, i;
        for (int run = 0; run < kStartups; ++run) {
            const ChildRun r = runOnce(GAME_PATH, dir.string(), 0, server);
            p.push_back(r.ms);
            i.push_back(r.idleMs);
        }
        paint.push_back(median(p));
        idle.push_back(median(i));
    }
    std::filesystem::remove_all(dir);
    std::printf("server start-up, ms, median         ");
    for (int players : counts)
        std::printf(" %10d", players);
    std::printf("   ratio 100000 / 5\n");
    bool met = true;
    for (auto [what, values] : {std::pair{"  to first paint", &paint}, std::pair{"  to idle", &idle}}) {
        std::printf("  %-32s", what);
        double ratio = 0;
        for (std::size_t k = 0; k < counts.size(); ++k) {
            std::printf(" %10.2f", (*values)[k]);
            if (counts[k] == 100000)
                ratio = (*values)[k] / values->front();
        }
        std::printf("   %5.2f\n", ratio);
        if (ratio > 0)
            met = met && ratio < 2;
    }
    if (std::find(counts.begin(), counts.end(), 100000) != counts.end())
        std::printf("  server start-up at 100,000 players within 2x of 5 players: %s\n", met ? "yes" : "NO");
    return met;
}

// "Статистика" as the main window's menu item runs it: the window made,
// loaded and shown modally, timed to its first idle; the first opening
// loads fonts and styles and is not counted.
double statsWindowOpens(const std::string &path)
{
    std::vector<double> opens;
    for (int i = 0; i <= kOpens; ++i) {
        const auto t0 = Clock::now();
        StatsWindow stats(DatabaseLocation::file(path));
        whenIdle([&] {
            if (i > 0)
                opens.push_back(msSince(t0));
            stats.close();
        });
        stats.showModal();
    }
    return median(opens);
}

constexpr double kStatsMsAtMillion = 50;

// The statistics window's own targets, one verdict line each.
bool statsVerdict(const std::vector<int> &sizes, const std::vector<Figures> &figures)
{
    bool met = true;
    const auto at = [&](int players) -> const Figures * {
        for (std::size_t i = 0; i < sizes.size(); ++i)
            if (sizes[i] == players)
                return &figures[i];
        return nullptr;
    };
    if (const Figures *small = at(100), *large = at(100000); small && large) {
        const bool yes = large->statsOpen < 2 * small->statsOpen;
        std::printf("  statistics window at 100,000 players within 2x of 100: %s (%.2fx)\n", yes ? "yes" : "NO",
                    large->statsOpen / small->statsOpen);
        met = met && yes;
    }
    if (const Figures *million = at(1000000)) {
        const bool yes = million->statsOpen < kStatsMsAtMillion;
        std::printf("  statistics window at 1,000,000 players within %.0f ms: %s (%.2f ms)\n", kStatsMsAtMillion,
                    yes ? "yes" : "NO", million->statsOpen);
        met = met && yes;
    }
    return met;
}

Figures measure(const std::string &dir, const std::string &path)
{
    Figures f{};
    std::vector<double> paint, idle;
    // Warms the system's caches; the first start adds the race history's
    // tables, so the second is the one whose check is remembered.
    runOnce(GAME_PATH, dir);
    runOnce(GAME_PATH, dir);
    for (int i = 0; i < kStartups; ++i) {
        const ChildRun run = runOnce(GAME_PATH, dir);
        paint.push_back(run.ms);
        idle.push_back(run.idleMs);
    }
    f.startPaint = median(paint);
    f.startIdle = median(idle);
    {
        // Another program's commit before each start: the check reads every record.
        SqliteDb other(path, SQLITE_OPEN_READWRITE);
        std::vector<double> changedPaint, changedIdle;
        for (int i = 0; i < kStartups; ++i) {
            other.exec("UPDATE players SET Cash = Cash + 1 WHERE rowid = 1");
            const ChildRun run = runOnce(GAME_PATH, dir);
            changedPaint.push_back(run.ms);
            changedIdle.push_back(run.idleMs);
        }
        f.changedPaint = median(changedPaint);
        f.changedIdle = median(changedIdle);
    }

    // The delete dialog is made at start-up; "Удаление" re-reads and shows it.
    TForm3 del(path);
    auto *grid = del.findChild<QTableView *>("DBGrid1");
    std::vector<double> opens, keys;
    for (int i = 0; i <= kOpens; ++i) {
        const auto t0 = Clock::now();
        whenIdle([&] {
            if (i > 0) // the first one loads fonts and styles
                opens.push_back(msSince(t0));
            if (i == kOpens) {
                for (int k = 0; k < kKeys; ++k) {
                    const auto k0 = Clock::now();
                    QTest::keyClick(grid, k % 10 < 5 ? Qt::Key_Down : Qt::Key_Up);
                    untilIdle();
                    keys.push_back(msSince(k0));
                }
            }
            del.close();
        });
        del.openDelete();
    }
    f.deleteOpen = median(opens);
    f.deleteKey = median(keys);

    // As after a race: another connection has committed, so the list is read again.
    std::vector<double> changedOpens;
    SqliteDb other(path, SQLITE_OPEN_READWRITE);
    for (int i = 0; i < kOpens; ++i) {
        other.exec("UPDATE players SET Cash = Cash + 1 WHERE rowid = 1");
        const auto t0 = Clock::now();
        whenIdle([&] {
            changedOpens.push_back(msSince(t0));
            del.close();
        });
        del.openDelete();
    }
    f.deleteOpenChanged = median(changedOpens);

    // The change dialog on a player's cursor; "ОК" on the last player.
    TTable player("Table1", path, playersShape());
    PlayerSeat seat(player);
    player.Open();
    TForm4 change;
    auto *names = change.findChild<QComboBox *>("cb1");
    auto *ok = change.findChild<QPushButton *>("Button1");
    auto *cancel = change.findChild<QPushButton *>("Button2");
    std::vector<double> changeOpens, oks;
    for (int i = 0; i <= kOpens; ++i) {
        const auto t0 = Clock::now();
        whenIdle([&] {
            if (i > 0)
                changeOpens.push_back(msSince(t0));
            names->setCurrentText(names->itemText(names->count() - 1));
            const auto k0 = Clock::now();
            QTest::mouseClick(i > 0 ? ok : cancel, Qt::LeftButton);
            // The password is checked on another thread: until the dialog closes.
            while (change.isVisible())
                QApplication::processEvents(QEventLoop::WaitForMoreEvents);
            untilIdle();
            if (i > 0)
                oks.push_back(msSince(k0));
        });
        change.execFor(seat);
        player.First();
    }
    f.changeOpen = median(changeOpens);
    f.changeOk = median(oks);
    f.statsOpen = statsWindowOpens(path);
    startsAfterKill(dir, f);
    return f;
}
}

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    installFormFont();
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("players_bench." + std::to_string(getpid()));
    std::vector<int> sizes{100, 10000, 100000, 1000000};
    if (argc > 1) {
        sizes.clear();
        for (int i = 1; i < argc; ++i)
            sizes.push_back(std::atoi(argv[i]));
    }
    std::vector<Figures> figures;
    for (int players : sizes) {
        const std::filesystem::path dir = root / std::to_string(players);
        std::filesystem::create_directories(dir);
        makePlayers((dir / "table.db").string(), players);
        figures.push_back(measure(dir.string(), (dir / "table.db").string()));
    }
    std::filesystem::remove_all(root);

    struct Line {
        const char *what;
        double Figures::*value;
        bool held = true; // its ratio must stay under 2
    };
    const Line lines[] = {{"start-up to first paint", &Figures::startPaint},
                          {"start-up to idle", &Figures::startIdle},
                          {"  after another's change (*)", &Figures::changedPaint, false},
                          {"  the same to idle (*)", &Figures::changedIdle, false},
                          {"delete dialog opens", &Figures::deleteOpen},
                          {"  the same after a change", &Figures::deleteOpenChanged},
                          {"arrow key in its grid", &Figures::deleteKey},
                          {"change dialog opens", &Figures::changeOpen},
                          {"change dialog's OK", &Figures::changeOk},
                          {"statistics window opens", &Figures::statsOpen},
                          {"start after a kill, to paint (+)", &Figures::killedPaint, false},
                          {"  the same to idle (+)", &Figures::killedIdle, false}};
    std::printf("milliseconds, median, offscreen  ");
    for (int players : sizes)
        std::printf(" %10d", players);
    // The targets are at 100,000 players; larger sizes are shown beside them.
    const std::size_t held = std::size_t(
        std::find(sizes.begin(), sizes.end(), 100000) != sizes.end()
            ? std::find(sizes.begin(), sizes.end(), 100000) - sizes.begin()
            : sizes.size() - 1);
    std::printf("   ratio %d / %d\n", sizes[held], sizes.front());
    bool within = true;
    for (const Line &line : lines) {
        const double ratio = figures[held].*line.value / figures.front().*line.value;
        within = within && (!line.held || ratio < 2.0);
        std::printf("  %-32s", line.what);
        for (const Figures &f : figures)
            std::printf(" %10.2f", f.*line.value);
        std::printf("   %5.2f\n", ratio);
    }
    std::printf("  (*) the full check of every record, after another program wrote to the file: for\n"
                "      information, its ratio is not held to 2; the start-up lines above are the normal start\n");
    std::printf("  (+) held to 2x of the normal start at the same size instead, below\n");
    std::printf("  every other ratio must stay under 2: %s\n", within ? "yes" : "NO");
    const bool stats = statsVerdict(sizes, figures);
    const bool killed = killVerdict(sizes, figures);
    const bool server = serverStartups(sizes);
    return within && stats && killed && server ? 0 : 1;
}
