// Prints, against the 15.625 ms period of the timer: the median cost of one
// real tick in the shown main window (the stopwatch, the lane redraw, the
// four steps and Qt's paint of the dirty squares, until the window is idle
// again), of the same drawing into an image alone, and of the full
// painting; then the processor time the game uses during a whole race
// against the race's wall time, beside a bare widget repainting one square
// on the same timer (the floor of Qt and the platform), five of each
// alternated: the race must stay within 1.5 times the floor; then the race's
// frame time (from one tick's end to the next) while "Смена" checks the
// costliest password hash the game accepts, against a race alone in the
// same run: the longest frame during the check must stay under twice the
// longest of the race alone (a check on the window's thread stalls it for
// the whole hash, over a second). Exits with 1 when either is over. Runs on the
// platform QT_QPA_PLATFORM names (offscreen when unset); bench/report.sh runs
// it offscreen and under X.

#include "app/form1.h"
#include "common/form1probe.h"
#include "db/sqlite.h"
#include "players/Unit4.h"
#include "players/schema.h"
#include "race/rules.h"
#include "race/track.h"
#include "widgets/canvas.h"
#include "widgets/fonts.h"
#include "widgets/pacedtimer.h"

#include <QApplication>
#include <QChildEvent>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QTemporaryDir>
#include <QWidget>
#include <QWindow>

#include <sodium.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <thread>
#include <utility>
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

// Calls onShown with each message box of the window's as it shows. It
// watches the window and its boxes only: a filter on the whole application
// would cost the race a call for every one of its events, which the bare
// widget is not charged.
class BoxWatch : public QObject {
public:
    BoxWatch(QWidget *window, std::function<void(QMessageBox *)> onShown) : m_onShown(std::move(onShown))
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A child is polished once made, just before it first shows.
        if (event->type() == QEvent::ChildPolished)
            if (auto *box = qobject_cast<QMessageBox *>(static_cast<QChildEvent *>(event)->child()))
                box->installEventFilter(this);
        if (event->type() == QEvent::Show)
            if (auto *box = qobject_cast<QMessageBox *>(watched))
                m_onShown(box);
        return false;
    }

private:
    std::function<void(QMessageBox *)> m_onShown;
};

// Calls back once, just after the widget's first paint: a person types into
// a dialog only once it is on the screen.
class AfterFirstPaint : public QObject {
public:
    AfterFirstPaint(QWidget *widget, std::function<void()> then) : QObject(widget), m_then(std::move(then))
    {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && m_then)
            QTimer::singleShot(0, this, std::exchange(m_then, {}));
        return false;
    }

private:
    std::function<void()> m_then;
};

// The least a window can do per tick: an image of the track's size shown as
// it is, repainted in one marker's square that moves a pixel each tick.
class BareTrack : public QWidget {
public:
    BareTrack() : m_image(600, 392, QImage::Format_RGB32)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        m_image.fill(Qt::darkGreen);
        resize(m_image.size());
    }
    void step()
    {
        ++m_x;
        update(QRect(50 + m_x % 500, 145, 2 * kMarkerHalfSide + 2, 2 * kMarkerHalfSide + 1));
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter painter(this);
        for (const QRect &r : event->region())
            painter.drawImage(r, m_image, r);
    }

private:
    QImage m_image;
    int m_x = 0;
};

// The costliest hash the game checks: 256 MiB and 8 passes.
std::string costliestHash(const std::string &typed)
{
    if (sodium_init() < 0)
        return {};
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, typed.data(), typed.size(), crypto_pwhash_argon2i_OPSLIMIT_SENSITIVE,
                              crypto_pwhash_MEMLIMIT_MODERATE, crypto_pwhash_ALG_ARGON2ID13) != 0)
        return {};
    return out;
}

struct Frames {
    double median = 0, longest = 0; // ms from one tick's end to the next
    int count = 0;
};

Frames framesOf(std::vector<double> gaps)
{
    Frames f;
    f.count = int(gaps.size());
    if (gaps.empty())
        return f;
    f.longest = *std::max_element(gaps.begin(), gaps.end());
    std::sort(gaps.begin(), gaps.end());
    f.median = gaps[gaps.size() / 2];
    return f;
}

// A whole race on the window's timer, the finish box closed as it shows.
// With a player to change to, "Смена" of player 1 is pressed a few ticks in
// and, once the dialog is on the screen, that player's password given with
// "ОК"; the frames counted are then those from the press until the dialog
// has closed (and the one under way then), else all of the race's.
Frames raceFrames(TForm1 &form, TForm4 *change, const QString &player, const QString &password, double *checkMs)
{
    using Clock = std::chrono::steady_clock;
    std::vector<double> gaps;
    Clock::time_point last{};
    // The frame under way when the dialog closes counts too: a check that
    // stalled the window is all in that one.
    bool counting = change == nullptr, lastOne = false, checked = false;
    const auto tick = QObject::connect(&Form1Probe::timer(form), &PacedTimer::timeout, &form, [&] {
        const auto now = Clock::now();
        if ((counting || lastOne) && last != Clock::time_point{})
            gaps.push_back(std::chrono::duration<double, std::milli>(now - last).count());
        lastOne = false;
        last = now;
        if (change && !checked && form.race().tick == 10) {
            checked = true;
            // Opened as "Смена" opens it, from the event loop, not inside the tick.
            QTimer::singleShot(0, change, [&] {
                new AfterFirstPaint(change, [&] {
                    change->findChild<QComboBox *>("cb1")->setCurrentText(player);
                    change->findChild<QLineEdit *>("Edit1")->setText(password);
                    counting = true;
                    const auto t0 = Clock::now();
                    QObject::connect(
                        change, &QDialog::finished, change,
                        [&, t0] {
                            counting = false;
                            lastOne = true;
                            *checkMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                        },
                        Qt::SingleShotConnection);
                    change->findChild<QPushButton *>("Button1")->click();
                });
                change->execFor(Form1Probe::seat(form, 1)); // what "Смена" of player 1 does
            });
        }
    });
    bool finished = false;
    BoxWatch boxShown(&form, [&](QMessageBox *box) {
        finished = true;
        QTimer::singleShot(0, box, &QMessageBox::accept);
    });
    form.Button2Click();
    while (Form1Probe::timer(form).enabled() || !finished)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QObject::disconnect(tick);
    return framesOf(gaps);
}

template <class F>
double timeIt(F &&f)
{
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}
}

// The race's frames while a password is checked, against a race alone.
bool passwordCheckFrames(TForm1 &form)
{
    const std::string hash = costliestHash("bench password");
    if (hash.empty()) {
        std::printf("password check: no hash could be made\n");
        return false;
    }
    {
        SqliteDb db(Form1Probe::table(form, 1).location().target, SQLITE_OPEN_READWRITE);
        StatementScope st(db.cached("INSERT INTO players (Name, Password, Cash) VALUES ('Slow', ?1, 10000000)"));
        st->bindText(1, hash);
        st->run();
    }
    TForm4 change(&form);
    double checkMs = 0;
    const Frames alone = raceFrames(form, nullptr, {}, {}, nullptr);
    const Frames checking = raceFrames(form, &change, QStringLiteral("Slow"), QStringLiteral("bench password"), &checkMs);
    const bool within = checking.count > 0 && checking.longest < 2 * alone.longest;
    std::printf("frames alone:   median %6.2f ms, longest %7.2f ms over %d frames of a race\n", alone.median,
                alone.longest, alone.count);
    std::printf("  checking:     median %6.2f ms, longest %7.2f ms over %d frames while \"Смена\" checked a "
                "256 MiB, 8-pass hash (%.0f ms)\n",
                checking.median, checking.longest, checking.count, checkMs);
    std::printf("  the longest frame while checking under 2x the race alone's: %s (%.2fx)\n", within ? "yes" : "NO",
                checking.longest / alone.longest);
    return within;
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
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

    // The window's drawing of a tick: the lanes redrawn in the squares the
    // last tick drew or erased, then each runner's erase and draw.
    Pcg32 random(12345);
    Race race;
    race.start();
    std::vector<QRect> damaged;
    const auto square = [](int x, int y) {
        return QRect(x - kMarkerHalfSide, y - kMarkerHalfSide, 2 * kMarkerHalfSide + 1, 2 * kMarkerHalfSide + 1);
    };
    for (int i = 0; i < kRuns; ++i) {
        if (race.isOver()) {
            race.start();
            paintTrack(canvas, font);
            damaged.clear();
        }
        ticks.push_back(timeIt([&] {
            race.beginTick();
            for (const QRect &r : std::exchange(damaged, {}))
                redrawLanes(canvas, r);
            for (int r = 0; r < kRunnerCount; ++r) {
                const StepResult step = race.stepRunner(r, random);
                drawMarker(canvas, step.oldX, step.oldY, kEraseColor);
                const TRunner &runner = race.Runners[std::size_t(r)];
                drawMarker(canvas, runner.X, runner.Y, runner.Color);
                damaged.push_back(square(step.oldX, step.oldY));
                damaged.push_back(square(runner.X, runner.Y));
            }
        }));
    }
    const double drawing = median(ticks), paint = median(paints);

    // The real tick, in the shown window: replays of one seed, restarted
    // (untimed) before any runner can finish, ticked by hand with the timer
    // off, each tick timed until the posted paints have reached the screen.
    // Back to back, everything stays in the caches; paced as the timer paces
    // them, a tick finds them cold, as in a race.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("table.db"));
    {
        SqliteDb db(path.toStdString(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        db.exec(playersSchemaSql());
        db.exec("INSERT INTO players (Name, Password, Cash) VALUES ('Bench', '', 10000000)");
    }
    TForm1 form(path);
    form.show();
    for (int i = 0; i < 200 && !form.windowHandle()->isExposed(); ++i)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    // The fastest race needs 135 ticks (538 degrees at 4 a tick).
    constexpr int kTicksPerReplay = 120;
    const auto realTicks = [&](int runs, bool paced) {
        std::vector<double> times;
        for (int i = 0; i < runs; ++i) {
            if (i % kTicksPerReplay == 0) {
                form.replay(12345);
                Form1Probe::timer(form).setEnabled(false);
                QApplication::processEvents();
            }
            if (paced)
                std::this_thread::sleep_for(PacedTimer::kClockTick);
            times.push_back(timeIt([&] {
                form.Timer1Timer();
                QApplication::processEvents();
            }));
        }
        form.N2Click();
        QApplication::processEvents();
        return median(times);
    };
    constexpr int kPacedRuns = 320; // 5 s
    const double hotTick = realTicks(kRuns, false);
    const double tick = realTicks(kPacedRuns, true);

    std::printf("platform:       %s\n", qPrintable(QGuiApplication::platformName()));
    std::printf("tick:           median %8.1f us over %d paced runs = %5.2f%% of the %.3f ms period (limit 3%%)\n",
                tick, kPacedRuns, 100.0 * tick / period, period / 1000.0);
    std::printf("  back to back: median %8.1f us over %d runs = %5.2f%% of the period\n", hotTick, kRuns,
                100.0 * hotTick / period);
    std::printf("  drawing only: median %8.1f us over %d runs = %5.2f%% of the period, into an image, back to back\n",
                drawing, kRuns, 100.0 * drawing / period);
    std::printf("full painting:  median %8.1f us over %d runs = %5.2f%% of the period\n", paint, kRuns,
                100.0 * paint / period);

    // A whole race in the real window on its own timer, answered by nobody:
    // the finish box is closed as soon as it shows. The race runs from the
    // click to the box's showing; the finish is the box and the settlement.
    struct Share {
        int ticks = 0;
        double cpu = 0, wall = 0, finishCpu = 0;
        double ofCore() const { return cpu / wall; }
    };
    const auto raceShare = [&] {
        Share race;
        const double cpu0 = cpuSeconds();
        QElapsedTimer wall;
        BoxWatch boxShown(&form, [&](QMessageBox *box) {
            if (race.wall > 0)
                return;
            race.cpu = cpuSeconds() - cpu0;
            race.wall = double(wall.nsecsElapsed()) / 1e9;
            QTimer::singleShot(0, box, &QMessageBox::accept);
        });
        wall.start();
        form.Button2Click();
        while (Form1Probe::timer(form).enabled() || race.wall == 0)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        race.ticks = form.race().tick;
        race.finishCpu = cpuSeconds() - cpu0 - race.cpu;
        return race;
    };

    // The baseline: as many ticks of a bare widget on the same timer.
    BareTrack bare;
    bare.show();
    for (int i = 0; i < 200 && !bare.windowHandle()->isExposed(); ++i)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    const auto bareShare = [&](int ticks) {
        PacedTimer timer;
        timer.setInterval(kTimerIntervalMs);
        Share share;
        QObject::connect(&timer, &PacedTimer::timeout, &bare, [&] {
            bare.step();
            if (++share.ticks == ticks)
                timer.setEnabled(false);
        });
        const double cpu0 = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        timer.setEnabled(true);
        while (timer.enabled())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        share.cpu = cpuSeconds() - cpu0;
        share.wall = double(wall.nsecsElapsed()) / 1e9;
        return share;
    };

    // Races and the bare widget alternated, so that both see the same load.
    constexpr int kRounds = 5;
    constexpr double kLimit = 1.5;
    std::vector<double> raceShares, bareShares, ratios;
    for (int round = 0; round < kRounds; ++round) {
        const Share race = raceShare();
        const Share floor = bareShare(race.ticks);
        raceShares.push_back(race.ofCore());
        bareShares.push_back(floor.ofCore());
        ratios.push_back(race.ofCore() / floor.ofCore());
        std::printf("race %d:         %d ticks in %.2f s wall, %.3f s processor = %5.2f%% of one core; finish %.3f s; "
                    "bare widget %5.2f%%\n",
                    round + 1, race.ticks, race.wall, race.cpu, 100.0 * race.ofCore(), race.finishCpu,
                    100.0 * floor.ofCore());
    }
    const double ratio = median(ratios);
    const bool raceWithin = ratio <= kLimit;
    std::printf("race:           median %5.2f%% of one core over %d races; the bare widget repainting one square "
                "on the same timer %5.2f%%\n",
                100.0 * median(raceShares), kRounds, 100.0 * median(bareShares));
    std::printf("  the race within %.1fx of the bare widget (median of the rounds' ratios): %s (%.2fx)\n", kLimit,
                raceWithin ? "yes" : "NO", ratio);
    const bool framesWithin = passwordCheckFrames(form);
    return raceWithin && framesWithin ? 0 : 1;
}
