#pragma once
// The rules of the race: runners, the speed walk, the position on the track,
// the finish and the settlement arithmetic. Plain functions and structs, no Qt;
// the random source always comes from the caller.

#include "core/color.h"
#include "core/money.h"
#include "core/random.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// One racing cockroach. Field order is part of the contract.
struct TRunner {
    std::int32_t X;
    std::int32_t Y;
    std::int32_t LaneShift;
    double Angle; // degrees; only grows during a race
    std::int32_t Speed;
    TColor Color;
};

// A row of the runners table. name is nullptr for the navy runner, which
// cannot be backed; winnerName() still gives it a name for the announcement.
struct RunnerInfo {
    TColor color;
    std::int32_t laneShift;
    const char *name;
};

inline constexpr int kRunnerCount = 4;

// Stepping order is table order.
inline constexpr std::array<RunnerInfo, kRunnerCount> kRunners{{
    {clRed, 0, "Красный"},
    {clYellow, 20, "Желтый"},
    {clWhite, 40, "Белый"},
    {clNavy, 60, nullptr},
}};

inline constexpr double kStartAngle = 90.0;
inline constexpr std::int32_t kStartSpeed = 12;
inline constexpr std::int32_t kMinSpeed = 1;
inline constexpr std::int32_t kMaxSpeed = 20;
inline constexpr int kRadiusX = 255;
inline constexpr int kRadiusY = 115;
inline constexpr int kCentreX = 268; // plus the runner's LaneShift
inline constexpr int kCentreY = 150;
inline constexpr double kFinishAngle = 628.0; // passed when strictly greater
inline constexpr int kMarkerHalfSide = 5;
inline constexpr TColor kEraseColor = clOlive; // the track under the markers
inline constexpr int kTimerIntervalMs = 1;

// Puts runner `index` on the start line: Angle 90, X = Y = 0, Speed 12,
// colour and lane from kRunners. Precondition: 0 <= index < kRunnerCount.
void resetRunner(TRunner &runner, int index);

// 2..19: Speed - 1 + r(3); 1: Speed + r(2); anything else: Speed - r(2).
void walkSpeed(TRunner &runner, RandomSource &random);

// Angle := Angle + Speed / 5, summed in long double and stored to double.
void advanceAngle(TRunner &runner);

// X and Y from Angle on the runner's ellipse, in long double, each rounded
// to the nearest integer with halves to even.
void placeRunner(TRunner &runner);

// Angle > 628; exactly 628 has not finished.
bool hasFinished(const TRunner &runner);

// "Белый", "Красный", "Желтый", and "Синий" for navy; "" for any other colour.
const char *winnerName(TColor winner);

// The announcement: name + " таракан выйграл.".
std::string winnerMessage(TColor winner);

// What one step of a runner did.
struct StepResult {
    std::int32_t oldX; // where the marker was: erase it here
    std::int32_t oldY;
    bool finished;     // this step ended the race
};

// One race: four runners and who won.
//
// The road of a race:
//   start()                      Старт: all four on the start line, tick 0,
//                                no winner. Also restarts a running race.
//   each timer tick:
//     beginTick()                false once the race is over: ignore the tick.
//     for i = 0, 1, 2, 3:        always all four, in this order
//       r = stepRunner(i, rng)   speed walk, angle, position, finish test
//       erase at (r.oldX, r.oldY), draw at Runners[i].X/Y in its Color
//       if r.finished            stop the timer, announce winnerMessage(),
//                                settle() both players
//   The runners after the winner in that tick are still stepped, erased and
//   drawn, but only the first to pass 628 finishes: one race, one winner.
struct Race {
    std::array<TRunner, kRunnerCount> Runners{};
    int tick = 0;     // ticks begun since start(); the first is 1
    int winner = -1;  // index into Runners, -1 while racing

    void start();
    bool beginTick();
    // Precondition: 0 <= index < kRunnerCount.
    StepResult stepRunner(int index, RandomSource &random);
    bool isOver() const { return winner >= 0; }
};

// Whether a player whose colour box reads backedColour won: the text equals
// the winner's name byte for byte, and nobody backs navy.
bool backsWinner(std::string_view backedColour, TColor winner);

// Refuses, with EConvertError naming the row ("Игрок №1"), a colour box text
// that is not the name of a runner that can be backed: such a bet could only
// lose. Precondition: player is 1 or 2.
void checkBackedColour(int player, std::string_view backedColour);

// The new cash of one player after a race won by `winner`. The stake text
// goes through strToFloat (throws EConvertError); a player wins only when
// backedColour equals winnerName(winner) byte for byte, and nobody wins on
// navy. Winner: stake*2*10000 + old; everyone else: old - stake*10000;
// rounded half to even, ERangeError when it leaves Money's range.
Money settle(Money old, std::string_view stakeText, std::string_view backedColour, TColor winner);

// A stake as the stake entry holds it: right-aligned in three characters
// (" 10", "  7"). Precondition: 0 <= value <= 999.
std::string alignStake(int value);
