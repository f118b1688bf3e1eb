#include "race/engine.h"

#include "core/errors.h"
#include "core/text.h"
#include "db/table.h"
#include "db/timeouts.h"
#include "players/fields.h"
#include "race/history.h"

#include <chrono>
#include <utility>

namespace {
constexpr std::uint64_t kStakeStream = 0x5354414B45ULL;

void refuseIfLocked(const RaceEngine::Seat &seat)
{
    if (!seat.refusal)
        return;
    if (const std::string why = seat.refusal(); !why.empty())
        throw Exception(why);
}

std::int64_t unixMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}
}

RaceEngine::RaceEngine(Seats seats, QObject *parent)
    : QObject(parent), m_seats(std::move(seats)),
      m_randomFactory([](std::uint64_t seed) { return std::make_unique<Pcg32>(seed); }), m_seedSource(clockSeed)
{
}

RaceEngine::~RaceEngine() = default;

bool RaceEngine::start()
{
    if (m_running)
        return false;
    for (const Seat &seat : m_seats)
        refuseIfLocked(seat);
    const std::uint64_t seed = m_seedSource();
    auto random = m_randomFactory(seed);
    Seat &first = m_seats[0];
    // The stake a "Computer" draws goes into its entry only once the start goes ahead.
    std::optional<std::string> drawn;
    if (first.setStake && first.cursor->fieldText(kNameField) == kComputerPlayer)
        drawn = alignStake(m_randomFactory(seed ^ kStakeStream)->random(100));
    // A colour nobody can win on, or a stake that is not a number, is refused
    // now, while it can still be corrected.
    for (std::size_t i = 0; i < m_seats.size(); ++i)
        checkBackedColour(int(i) + 1, m_seats[i].colour());
    for (std::size_t i = 0; i < m_seats.size(); ++i)
        strToFloat(i == 0 && drawn ? *drawn : m_seats[i].stake());
    if (drawn)
        first.setStake(*drawn);
    m_replaying = false;
    m_startedAt = unixMs();
    begin(seed, std::move(random));
    return true;
}

bool RaceEngine::replay(std::uint64_t seed)
{
    if (m_running && !m_replaying)
        return false;
    m_replaying = true;
    begin(seed, m_randomFactory(seed));
    return true;
}

void RaceEngine::begin(std::uint64_t seed, std::unique_ptr<RandomSource> random)
{
    m_seed = seed;
    m_random = std::move(random);
    // Set before the signal, so a start() called from a slot of started() is refused.
    m_running = true;
    emit started();
    StartTime = timeOfDay();
    m_race.start();
}

bool RaceEngine::stop()
{
    if (m_running && !m_replaying)
        return false;
    m_replaying = false;
    m_running = false;
    return true;
}

bool RaceEngine::tick()
{
    if (!m_random || !m_race.beginTick())
        return false;
    emit tickBegun(timeOfDay() - StartTime);
    for (int i = 0; i < kRunnerCount; ++i) {
        const StepResult step = m_race.stepRunner(i, *m_random);
        emit runnerStepped(m_race.Runners[std::size_t(i)], step);
        if (step.finished)
            finish(i);
    }
    return true;
}

void RaceEngine::finish(int winner)
{
    emit finished(winner);
    // A replay moves no money and records nothing.
    if (!std::exchange(m_replaying, false))
        settleSeats(winner);
    // Cleared only after the settlement: its pause may run events, and until here m_running
    // without m_replaying refuses a start, replay or stop from them.
    m_running = false;
    emit ended();
}

void RaceEngine::settleSeats(int winner)
{
    RaceEntry entry(m_startedAt, m_seed, winner, m_race.tick);
    Changes changes;
    for (int i = 0; i < kSeatCount; ++i) {
        const Seat &seat = m_seats[std::size_t(i)];
        // One seat's failure is reported and must not keep the other unsettled.
        try {
            // Its record may have gone meanwhile, and the row with it to a player nobody checked.
            refuseIfLocked(seat);
            // Made anew for each seat, so one seat's waiting does not use up the other's time.
            const Wait wait(timeouts().settlementWait, m_pause);
            const Settlement s = entry.settle(*seat.cursor, seat.stake(), seat.colour(), i, &wait);
            // Cash going from 1000 to 1150 gives 150; a throw before this leaves the seat's change
            // as nullopt.
            changes[std::size_t(i)] = s.after - s.before;
            emit seatSettled(i, s, entry.raceId());
        } catch (...) {
            emit seatFailed(i, std::current_exception(), entry.raceId());
        }
    }
    emit settled(changes);
}
