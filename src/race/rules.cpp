/*
 * Runs the race as a small simulation and works out what each bet pays. Race::start puts the
 * runners back and clears the winner; then each tick is one beginTick followed by stepRunner for
 * the runners, which changes speed, then angle, then position. The first runner stepped past the
 * finish angle becomes the winner, and its colour decides the result of settle.
 */
#include "race/rules.h"

#include "core/errors.h"
#include "core/rounding.h"
#include "core/text.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr long double kPi = 3.1415926535897932385L;

} // namespace

void resetRunner(TRunner &runner, int index)
{
    const RunnerInfo &info = kRunners[std::size_t(index)];
    runner.X = 0;
    runner.Y = 0;
    runner.LaneShift = info.laneShift;
    runner.Angle = kStartAngle;
    runner.Speed = kStartSpeed;
    runner.Color = info.color;
}

void walkSpeed(TRunner &runner, RandomSource &random)
{
    // With random(n) drawing 0 to n - 1, the speed changes by -1, 0 or +1 between the limits, by 0
    // or +1 at the minimum and by 0 or -1 at the maximum. Each branch takes one draw, so another
    // order of runners gives another race from the same seed.
    if (runner.Speed > kMinSpeed && runner.Speed < kMaxSpeed)
        runner.Speed = runner.Speed - 1 + random.random(3);
    else if (runner.Speed == kMinSpeed)
        runner.Speed = runner.Speed + random.random(2);
    else
        runner.Speed = runner.Speed - random.random(2);
}

void advanceAngle(TRunner &runner)
{
    runner.Angle = double((long double)runner.Angle + (long double)runner.Speed / 5.0L);
}

void placeRunner(TRunner &runner)
{
    // Angle is in degrees: at 0 the runner is kRadiusY below the centre in Y, at 90 kRadiusX along
    // in X. Recomputing from the angle keeps pixel rounding from adding up.
    const long double a = (long double)runner.Angle * kPi / 180.0L;
    runner.X = std::int32_t(roundHalfEven(std::sin(a) * (long double)kRadiusX + (long double)(runner.LaneShift + kCentreX)));
    runner.Y = std::int32_t(roundHalfEven(std::cos(a) * (long double)kRadiusY + (long double)kCentreY));
}

bool hasFinished(const TRunner &runner) { return runner.Angle > kFinishAngle; }

const char *winnerName(TColor winner)
{
    switch (winner) {
    case clWhite:
        return "Белый";
    case clRed:
        return "Красный";
    case clYellow:
        return "Желтый";
    case clNavy:
        return "Синий";
    default:
        return "";
    }
}

std::string winnerMessage(TColor winner) { return std::string(winnerName(winner)) + " таракан выйграл."; }

void Race::start()
{
    for (int i = 0; i < kRunnerCount; ++i)
        resetRunner(Runners[std::size_t(i)], i);
    tick = 0;
    winner = -1;
}

bool Race::beginTick()
{
    if (isOver())
        return false;
    ++tick;
    return true;
}

StepResult Race::stepRunner(int index, RandomSource &random)
{
    TRunner &runner = Runners[std::size_t(index)];
    // Keeps the position from before the move.
    StepResult result{runner.X, runner.Y, false};
    walkSpeed(runner, random);
    advanceAngle(runner);
    placeRunner(runner);
    // Runners stepped later in the winning tick still move but cannot take the win.
    if (!isOver() && hasFinished(runner)) {
        winner = index;
        result.finished = true;
    }
    return result;
}

bool backsWinner(std::string_view backedColour, TColor winner)
{
    // Navy cannot be backed, and an unknown colour must not match an empty box.
    const std::string_view name = winnerName(winner);
    return winner != clNavy && !name.empty() && backedColour == name;
}

void checkBackedColour(int player, std::string_view backedColour)
{
    // The null test must come first, as a runner without a name cannot be compared.
    for (const RunnerInfo &runner : kRunners)
        if (runner.name && backedColour == runner.name)
            return;
    const std::string row = "Игрок №" + std::to_string(player) + ": ";
    const std::string choose = "выберите \"Белый\", \"Желтый\" или \"Красный\"";
    if (backedColour.empty())
        throw EConvertError(row + "не выбран таракан; " + choose);
    throw EConvertError(row + "нет таракана \"" + std::string(backedColour) + "\"; " + choose);
}

Money settle(Money old, std::string_view stakeText, std::string_view backedColour, TColor winner)
{
    // The stake is in whole units, old in scaled ones: from 100 units, a stake of 10 gives 120 or
    // 90.
    const long double stake = strToFloat(stakeText);
    if (backsWinner(backedColour, winner))
        return roundMoney(stake * 2.0L * (long double)kMoneyScale + (long double)old);
    return roundMoney((long double)old - stake * (long double)kMoneyScale);
}

std::string alignStake(int value)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%3d", value);
    return buf;
}
