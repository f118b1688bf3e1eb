// Prints the median cost of one tick (lane redraw, four steps, eight marker
// outlines) and of the full painting, each against the 15.625 ms period of
// the timer, and the processor time the game uses during a whole race
// against the race's wall time. Runs offscreen.

#include "app/form1.h"
#include "db/sqlite.h"
#include "players/schema.h"
#include "race/rules.h"
#include "race/track.h"
#include "widgets/canvas.h"
#include "widgets/fonts.h"
#include "widgets/pacedtimer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

template <class F>
double timeIt(F &&f)
{
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}
}

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    installFormFont();
    const double period = std::chrono::duration<double, std::micro>(PacedTimer::kClockTick).count();
    constexpr int kRuns = 2000;

    QImage image(600, 392, QImage::Format_RGB32);
    Canvas canvas(&image);
    const QFont font = formFont();
    std::vector<double> paints, ticks;
    for (int i = 0; i < kRuns; ++i)
        paints.push_back(timeIt([&] { paintTrack(canvas, font); }));

    Pcg32 random(12345);
    Race race;
    race.start();
    for (int i = 0; i < kRuns; ++i) {
        if (race.isOver())
            race.start();
        ticks.push_back(timeIt([&] {
            race.beginTick();
            redrawLanes(canvas);
            for (int r = 0; r < kRunnerCount; ++r) {
                const StepResult step = race.stepRunner(r, random);
                drawMarker(canvas, step.oldX, step.oldY, kEraseColor);
                const TRunner &runner = race.Runners[std::size_t(r)];
                drawMarker(canvas, runner.X, runner.Y, runner.Color);
            }
        }));
    }
    const double tick = median(ticks), paint = median(paints);
    std::printf("tick:           median %8.1f us over %d runs = %5.2f%% of the %.3f ms period (limit 1%%)\n", tick,
                kRuns, 100.0 * tick / period, period / 1000.0);
    std::printf("full painting:  median %8.1f us over %d runs = %5.2f%% of the period\n", paint, kRuns,
                100.0 * paint / period);

    // A whole race in the real window, answered by nobody: the finish box is
    // closed as soon as it opens.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("table.db"));
    {
        SqliteDb db(path.toStdString(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        db.exec(playersSchemaSql());
        db.exec("INSERT INTO players (Name, Password, Cash) VALUES ('Bench', '', 10000000)");
    }
    TForm1 form(path);
    form.show();
    QApplication::processEvents();
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (QWidget *w = QApplication::activeModalWidget())
            w->close();
    });
    closer.start(50);
    const double cpu0 = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    form.Button2Click();
    while (form.Timer1.enabled())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double wallSeconds = double(wall.nsecsElapsed()) / 1e9;
    const double cpu = cpuSeconds() - cpu0;
    std::printf("race:           %d ticks in %.2f s wall, %.3f s processor = %5.2f%% of one core (limit 5%%)\n",
                form.race().tick, wallSeconds, cpu, 100.0 * cpu / wallSeconds);
    return 0;
}
