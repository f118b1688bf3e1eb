#pragma once
// The race engine: the road of one race from "Старт" to the stored cash,
// without a window. It owns the race, its random sources and seed, the start
// time and whether the race is a replay. The main window drives it with its
// button and its timer and draws what the signals report; the fault tests
// drive it with no window at all.
//
// The road of a race:
//   start()        refused while a race runs; a seat that refuses (its
//                  player's password not typed here) refuses the start with
//                  its message, before anything changes. A fresh seed from the seed
//                  source and a random source for it from the factory; a
//                  "Computer" on seat 1 draws its stake from a stream of its
//                  own (so the race stays a function of its seed); both
//                  seats' colours must be ones that can be backed and their
//                  stakes numbers, else EConvertError and nothing starts,
//                  the stake entries as they were. Then setStake() puts the
//                  drawn stake in place, and
//                  started(): the window locks the bets, paints the track
//                  and starts its timer; the start time; the four runners on
//                  the start line.
//   replay(seed)   the same from a stored seed, without stakes: it moves no
//                  money and records nothing.
//   tick()         one timer tick: tickBegun(elapsed) (stopwatch, lanes),
//                  then runners 0, 1, 2, 3 in this order, each one step of
//                  the rules (race/rules.h) and runnerStepped() (erase the
//                  old marker, draw the new); the first step past 628 runs
//                  the finish before the next runner steps.
//   finish         finished(winner): the window stops its timer and shows
//                  the winner's box. Unless replaying, seat 1 then seat 2 is
//                  settled through its cursor (a seat refusing by then
//                  fails with its message), its bet written in the cash
//                  Post's transaction and the race with the first stored
//                  settlement (RaceEntry). Each seat's settlement waits
//                  up to timeouts().settlementWait for a record another
//                  copy holds and for a busy file or server, running the
//                  pause (setPause) meanwhile; a seat that fails then
//                  reports seatFailed() and the other is still settled;
//                  then settled(changes). Last, ended(): the window unlocks.
//                  While the pause runs, start(), replay() and stop() are
//                  refused, as in any race that counts.
//   The runners after the winner in that tick still step and are drawn, but
//   a race has one winner, and tick() does nothing once it is over.
//   stop()         "Новая": drops a replay or an ended race; a race that
//                  counts cannot be dropped before its settlement.

#include "core/money.h"
#include "core/random.h"
#include "db/wait.h"
#include "race/rules.h"
#include "race/settlement.h"

#include <QObject>

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class TTable;

class RaceEngine : public QObject {
    Q_OBJECT
public:
    static constexpr int kSeatCount = 2;

    // One player at the table: the cursor on the player's record and where
    // the player's stake and backed colour are read when needed.
    struct Seat {
        TTable *cursor = nullptr;
        std::function<std::string()> stake;
        std::function<std::string()> colour;
        // Where a "Computer" on seat 1 puts the stake it draws (seat 1 only).
        std::function<void(const std::string &)> setStake;
        // Why the player in the seat may not race now, naming the seat; ""
        // (or no function) when it may.
        std::function<std::string()> refusal;
    };
    using Seats = std::array<Seat, kSeatCount>;
    // What each seat's last settlement did to its cash; nullopt where it failed.
    using Changes = std::array<std::optional<Money>, kSeatCount>;
    using RandomFactory = std::function<std::unique_ptr<RandomSource>(std::uint64_t seed)>;
    using SeedSource = std::function<std::uint64_t()>;

    // Pcg32 from clockSeed() unless changed below.
    explicit RaceEngine(Seats seats, QObject *parent = nullptr);
    ~RaceEngine() override;

    void setRandomFactory(RandomFactory factory) { m_randomFactory = std::move(factory); }
    void setSeedSource(SeedSource source) { m_seedSource = std::move(source); }
    // What runs while a settlement waits (a window runs its events); the
    // thread sleeps without one.
    void setPause(Wait::Pause pause) { m_pause = std::move(pause); }

    // False, doing nothing, while a race runs. Throws Exception with a
    // seat's refusal, EConvertError for a colour that cannot be backed or a
    // stake that is not a number, and what a seat's cursor throws.
    bool start();
    // False, doing nothing, while a race that counts runs.
    bool replay(std::uint64_t seed);
    // False, doing nothing, when no race is under way or it is over.
    bool tick();
    // False, doing nothing, while a race that counts runs.
    bool stop();

    // From a start to the end of its finish.
    bool isRunning() const { return m_running; }
    bool isReplay() const { return m_replaying; }
    const Race &race() const { return m_race; }
    std::uint64_t seed() const { return m_seed; }

signals:
    void started();
    // elapsed: the time since the start, in days.
    void tickBegun(double elapsed);
    void runnerStepped(const TRunner &runner, const StepResult &step);
    void finished(int winner);
    // raceId: the race's Id in the history once one of its settlements is stored, else 0.
    void seatSettled(int seat, const Settlement &settlement, long long raceId);
    void seatFailed(int seat, const std::exception_ptr &error, long long raceId);
    void settled(const RaceEngine::Changes &changes);
    void ended();

private:
    void begin(std::uint64_t seed, std::unique_ptr<RandomSource> random);
    void finish(int winner);
    void settleSeats(int winner);

    Seats m_seats;
    RandomFactory m_randomFactory;
    SeedSource m_seedSource;
    Wait::Pause m_pause;
    std::unique_ptr<RandomSource> m_random;
    std::uint64_t m_seed = 0;
    std::int64_t m_startedAt = 0; // Unix ms, for the race history
    double StartTime = 0;         // time of day, for the stopwatch
    bool m_replaying = false;
    bool m_running = false;
    Race m_race;
};
