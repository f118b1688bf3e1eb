/*
 * Checks the rules of a four-runner race, from single functions up to whole races, and the payout
 * of a stake in fixed-point money. The low-level tests build a runner by hand and call one rule on
 * it; the race tests drive start, then beginTick, then stepRunner for each index, which is the
 * order the race object expects. Randomness comes in through RandomSource, so a scripted source
 * can hold speeds still while a seeded Pcg32 gives a varied but repeatable run. Angles that matter
 * for replay are compared bit by bit, because a drift in the last bit could add up over hundreds
 * of steps.
 */
#include "race/rules.h"

#include "common/scriptedrandom.h"
#include "core/errors.h"

#include <QTest>

#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <vector>

namespace {

// Plays a script and records the n of every draw, so a test can tell r(2)
// from r(3).
class RecordingRandom final : public RandomSource {
public:
    explicit RecordingRandom(std::vector<int> values) : m_script(std::move(values)) {}
    int random(int n) override
    {
        // Stored before the script is asked, so the argument is on record whatever the script then
        // does.
        asked.push_back(n);
        return m_script.random(n);
    }
    std::vector<int> asked;

private:
    ScriptedRandom m_script;
};

// Fills the fields in declaration order: X, Y, lane shift, angle, speed, colour. X and Y start at
// 0 rather than on the track, so a test that needs a position has to call placeRunner.
TRunner runnerAt(double angle, std::int32_t laneShift = 0, std::int32_t speed = kStartSpeed)
{
    return TRunner{0, 0, laneShift, angle, speed, clRed};
}

// r(3) = 1 and r(2) = 0 from the middle speeds: the speed never changes.
ScriptedRandom constantSpeed() { return ScriptedRandom({1}); }

// Plays a race to its end and returns the number of ticks it took. It calls start itself, so a
// race that has already been run may be passed in again. The inner loop does not break at a
// winner: runners with a higher index still move, and draw from the generator, in the winning
// tick.
int runRace(Race &race, RandomSource &random)
{
    race.start();
    while (race.beginTick())
        for (int i = 0; i < kRunnerCount; ++i)
            race.stepRunner(i, random);
    return race.tick;
}

// QCOMPARE on doubles is fuzzy; a replay needs the very same double.
quint64 bits(double d) { return std::bit_cast<quint64>(d); }

// Compares the angle with plain ==, not a tolerance, so two runners count as equal only if their
// sums were rounded the same way at each step.
bool sameRunner(const TRunner &a, const TRunner &b)
{
    return a.X == b.X && a.Y == b.Y && a.LaneShift == b.LaneShift && a.Angle == b.Angle && a.Speed == b.Speed
        && a.Color == b.Color;
}

} // namespace

// Qt Test runs the private slots as tests and calls a slot ending in _data first to supply the
// rows for its namesake. Several slots share a name with the free function they test, such as
// walkSpeed or settle. Inside the class the member hides the function, so the calls need the
// leading :: to reach the rule itself.
class RaceTest : public QObject {
    Q_OBJECT

private slots:
    void resetPutsRunnersOnStart();
    void placeOnTrack_data();
    void placeOnTrack();
    void placeRoundsHalfToEven_data();
    void placeRoundsHalfToEven();
    void walkSpeed_data();
    void walkSpeed();
    void walkSpeedStaysInBounds();
    void advanceAngle_data();
    void advanceAngle();
    void finishIsStrict_data();
    void finishIsStrict();
    void stepToExactly628DoesNotFinish();
    void finishOnStep225AtConstantSpeed();
    void stepReportsWhereToErase();
    void oneWinnerWhenTwoPassInOneTick();
    void allFourPassingGiveOneWinner();
    void startRestartsRace();
    void sameSeedSameRace_data();
    void sameSeedSameRace();
    void winnerNames_data();
    void winnerNames();
    void settle_data();
    void settle();
    void settleRejectsNonNumbers_data();
    void settleRejectsNonNumbers();
    void settleOutOfRange_data();
    void settleOutOfRange();
    void alignStake_data();
    void alignStake();
    void pcg32Golden();
    void pcg32Bounded_data();
    void pcg32Bounded();
};

void RaceTest::resetPutsRunnersOnStart()
{
    const TColor colours[] = {clRed, clYellow, clWhite, clNavy};
    for (int i = 0; i < kRunnerCount; ++i) {
        // The fields begin with values that differ from the expected ones, so a field that
        // resetRunner forgot to write would show up.
        TRunner r{1, 2, 3, 4.0, 5, 6};
        resetRunner(r, i);
        QCOMPARE(r.X, 0);
        QCOMPARE(r.Y, 0);
        QCOMPARE(r.LaneShift, 20 * i);
        QCOMPARE(r.Angle, 90.0);
        QCOMPARE(r.Speed, 12);
        QCOMPARE(r.Color, colours[i]);
    }
    // The fourth runner has no name in the table; code that walks kRunners must test the pointer
    // before using it, as winnerNames does.
    QVERIFY(kRunners[3].name == nullptr);
}

void RaceTest::placeOnTrack_data()
{
    QTest::addColumn<double>("angle");
    QTest::addColumn<int>("laneShift");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");

    // The lane shift moves a runner sideways and leaves Y alone: runner 3 has shift 60, so it
    // starts at X 583 and finishes at X 73. Angles 90 and 450 are a full turn apart and must give
    // the same point, so placement has to cope with angles past 360.
    for (int i = 0; i < kRunnerCount; ++i) {
        const int shift = kRunners[std::size_t(i)].laneShift;
        QTest::addRow("start line, runner %d", i) << 90.0 << shift << 523 + shift << 150;
        QTest::addRow("finish line, runner %d", i) << 270.0 << shift << 13 + shift << 150;
        QTest::addRow("start line again, runner %d", i) << 450.0 << shift << 523 + shift << 150;
    }
    // These rows fix the ellipse: centre (268, 150), half-width 255 along the sine and half-height
    // 115 along the cosine. At 180 degrees the cosine is -1, so Y is 150 - 115 = 35; at 360 it is
    // 1, giving 265.
    QTest::newRow("top") << 180.0 << 0 << 268 << 35;
    QTest::newRow("bottom") << 360.0 << 0 << 268 << 265;
    QTest::newRow("end of a race at 630") << 630.0 << 0 << 13 << 150;
}

void RaceTest::placeOnTrack()
{
    QFETCH(double, angle);
    QFETCH(int, laneShift);
    TRunner r = runnerAt(angle, laneShift);
    placeRunner(r);
    QTEST(int(r.X), "x");
    QTEST(int(r.Y), "y");
    // Placing derives X and Y from the angle and must not wrap it back into 0..360, since the
    // finish test needs the total travelled.
    QCOMPARE(r.Angle, angle);
}

// At 150 degrees sin * 255 comes out as exactly 127.5, at 300 degrees
// cos * 115 as exactly 57.5; an odd lane shift puts X on an odd half, where
// half-to-even and half-away-from-zero part.
void RaceTest::placeRoundsHalfToEven_data()
{
    QTest::addColumn<double>("angle");
    QTest::addColumn<int>("laneShift");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");

    // X is 268 + 127.5 + shift. Shift 0 gives 395.5, which goes up to 396, and shift 1 gives
    // 396.5, which goes down to the same 396. Rounding halves away from zero would turn the second
    // into 397. The lane shift therefore has to be added before rounding, not after.
    QTest::newRow("395.5 up to even") << 150.0 << 0 << 396 << 50;
    QTest::newRow("396.5 down to even") << 150.0 << 1 << 396 << 50;
    QTest::newRow("394.5 down to even") << 150.0 << -1 << 394 << 50;
    QTest::newRow("416.5 down to even") << 150.0 << 21 << 416 << 50;
    // Y is 150 + 57.5 = 207.5, and the even neighbour is 208.
    QTest::newRow("Y 207.5 up to even") << 300.0 << 0 << 47 << 208;
}

void RaceTest::placeRoundsHalfToEven()
{
    QFETCH(double, angle);
    QFETCH(int, laneShift);
    TRunner r = runnerAt(angle, laneShift);
    placeRunner(r);
    QTEST(int(r.X), "x");
    QTEST(int(r.Y), "y");
}

void RaceTest::walkSpeed_data()
{
    QTest::addColumn<int>("speed");
    QTest::addColumn<int>("draw");
    QTest::addColumn<int>("asked"); // the n of r(n)
    QTest::addColumn<int>("expected");

    // Strictly between the bounds the change is r(3) - 1, so draws 0, 1 and 2 mean slower, same
    // and faster.
    QTest::newRow("middle, one less") << 12 << 0 << 3 << 11;
    QTest::newRow("middle, unchanged") << 12 << 1 << 3 << 12;
    QTest::newRow("middle, one more") << 12 << 2 << 3 << 13;
    QTest::newRow("2 may fall to 1") << 2 << 0 << 3 << 1;
    QTest::newRow("19 may rise to 20") << 19 << 2 << 3 << 20;
    // At a bound the draw is r(2), and it can only keep the speed or move it inwards: 1 + r(2) at
    // the bottom, 20 - r(2) at the top. Drawing r(3) here instead would shift the random sequence
    // and change replays.
    QTest::newRow("1 stays") << 1 << 0 << 2 << 1;
    QTest::newRow("1 rises") << 1 << 1 << 2 << 2;
    QTest::newRow("20 stays") << 20 << 0 << 2 << 20;
    QTest::newRow("20 falls") << 20 << 1 << 2 << 19;
    // Speeds outside 1..20 take the same falling branch as 20, so 25 goes to 24 and 0 goes to -1.
    // The walk does not pull a stray speed back from below; it relies on starting within the
    // bounds.
    QTest::newRow("above 20 falls") << 25 << 1 << 2 << 24;
    QTest::newRow("0 is below the bounds, falls") << 0 << 1 << 2 << -1;
}

void RaceTest::walkSpeed()
{
    QFETCH(int, speed);
    QFETCH(int, draw);
    RecordingRandom random({draw});
    TRunner r = runnerAt(90.0, 0, speed);
    ::walkSpeed(r, random);
    QTEST(int(r.Speed), "expected");
    // Exactly one draw per step is part of the contract, because an additional one would shift the
    // numbers that later runners get. This check also guards front() below, since a failed
    // QCOMPARE leaves the test.
    QCOMPARE(random.asked.size(), std::size_t(1));
    QTEST(random.asked.front(), "asked");
    QCOMPARE(r.Angle, 90.0);
}

void RaceTest::walkSpeedStaysInBounds()
{
    // A fixed seed makes the walk the same on each run, so this test cannot fail by chance.
    Pcg32 random(7);
    TRunner r = runnerAt(90.0);
    std::set<int> seen;
    for (int i = 0; i < 200000; ++i) {
        ::walkSpeed(r, random);
        QVERIFY2(r.Speed >= kMinSpeed && r.Speed <= kMaxSpeed, qPrintable(QString::number(r.Speed)));
        seen.insert(r.Speed);
    }
    // The walk must really reach both ends, or the check above proves nothing.
    QCOMPARE(seen.size(), std::size_t(20));
}

void RaceTest::advanceAngle_data()
{
    QTest::addColumn<double>("angle");
    QTest::addColumn<int>("speed");
    QTest::addColumn<double>("expected");

    // A step adds speed / 5 degrees: 12 / 5 = 2.4, so 90 becomes 92.4.
    QTest::newRow("start, speed 12") << 90.0 << 12 << 92.4;
    QTest::newRow("speed 5 is one degree") << 90.0 << 5 << 91.0;
    QTest::newRow("speed 1") << 627.9 << 1 << 628.1;
    // Summed in double this gives 0.30000000000000004; in long double the
    // sum rounds once, to the double nearest 0.3.
    QTest::newRow("one rounding: 0.1 + 1/5") << 0.1 << 1 << 0x1.3333333333333p-2;
    // The literal is the double nearest 1.9. Adding in double would round 9/5 first and then the
    // sum, ending one bit higher.
    QTest::newRow("one rounding: 0.1 + 9/5") << 0.1 << 9 << 0x1.e666666666666p+0;
}

void RaceTest::advanceAngle()
{
    QFETCH(double, angle);
    QFETCH(int, speed);
    TRunner r = runnerAt(angle, 0, speed);
    ::advanceAngle(r);
    QFETCH(double, expected);
    // The fuzzy QCOMPARE on doubles would accept the doubly rounded sum as well, so the bit
    // patterns are compared.
    QCOMPARE(bits(r.Angle), bits(expected));
    QCOMPARE(int(r.Speed), speed);
}

void RaceTest::finishIsStrict_data()
{
    QTest::addColumn<double>("angle");
    QTest::addColumn<bool>("finished");

    QTest::newRow("start") << 90.0 << false;
    QTest::newRow("just short") << 627.6 << false;
    QTest::newRow("exactly 628") << 628.0 << false;
    // The smallest double that counts as finished; it would catch a comparison that allowed a
    // tolerance around 628.
    QTest::newRow("next double above 628") << std::nextafter(628.0, 1000.0) << true;
    QTest::newRow("630") << 630.0 << true;
}

void RaceTest::finishIsStrict()
{
    QFETCH(double, angle);
    QTEST(hasFinished(runnerAt(angle)), "finished");
}

void RaceTest::stepToExactly628DoesNotFinish()
{
    Race race;
    race.start();
    race.Runners[0].Angle = 626.0;
    race.Runners[0].Speed = 10; // 2 degrees a step, exact in binary
    ScriptedRandom random = constantSpeed();

    QVERIFY(race.beginTick());
    // One step walks the speed, advances the angle and then tests the finish. The scripted 1 keeps
    // the speed at 10, so 626 + 2 lands on 628 exactly, which is not yet past the line.
    QVERIFY(!race.stepRunner(0, random).finished);
    QCOMPARE(bits(race.Runners[0].Angle), bits(628.0));
    QVERIFY(!race.isOver());

    // A tick may begin although the other three runners were not stepped in the last one; the race
    // does not insist on a full round.
    QVERIFY(race.beginTick());
    QVERIFY(race.stepRunner(0, random).finished);
    QCOMPARE(bits(race.Runners[0].Angle), bits(630.0));
    QCOMPARE(race.winner, 0);
}

void RaceTest::finishOnStep225AtConstantSpeed()
{
    TRunner r{};
    resetRunner(r, 0);
    ScriptedRandom random = constantSpeed();
    // From 90 degrees, 224 steps of 2.4 add 537.6 and reach 627.6, still short of 628. Step 225
    // brings the angle to 630. The calls follow the order of a race step: walk first, then
    // advance, then test.
    for (int step = 1; step <= 224; ++step) {
        ::walkSpeed(r, random);
        ::advanceAngle(r);
        QVERIFY2(!hasFinished(r), qPrintable(QString::number(step)));
    }
    QCOMPARE(r.Speed, 12);
    QCOMPARE(r.Angle, 627.6); // fuzzy: 2.4 is not exact in binary
    // Pinned to the bit: a replay must land on the same double.
    QCOMPARE(bits(r.Angle), bits(0x1.39cccccccccb2p+9));
    ::walkSpeed(r, random);
    ::advanceAngle(r);
    QVERIFY(hasFinished(r));
    QCOMPARE(r.Angle, 630.0);
}

void RaceTest::stepReportsWhereToErase()
{
    Race race;
    race.start();
    ScriptedRandom random = constantSpeed();
    QVERIFY(race.beginTick());
    QCOMPARE(race.tick, 1);
    // Keeps each runner as it stood after the first tick, to compare with the old position
    // reported in the second.
    std::array<TRunner, kRunnerCount> afterFirst{};
    for (int i = 0; i < kRunnerCount; ++i) {
        const StepResult step = race.stepRunner(i, random);
        // The first step of a race erases at the reset position.
        QCOMPARE(step.oldX, 0);
        QCOMPARE(step.oldY, 0);
        QVERIFY(!step.finished);
        afterFirst[std::size_t(i)] = race.Runners[std::size_t(i)];
        QCOMPARE(afterFirst[std::size_t(i)].Angle, 92.4);
    }
    QVERIFY(race.beginTick());
    QCOMPARE(race.tick, 2);
    for (int i = 0; i < kRunnerCount; ++i) {
        const StepResult step = race.stepRunner(i, random);
        QCOMPARE(step.oldX, afterFirst[std::size_t(i)].X);
        QCOMPARE(step.oldY, afterFirst[std::size_t(i)].Y);
        // At speed 12 a step moves a runner by at least a pixel here: runner 0 goes from Y 145 to
        // Y 140. Equal positions would mean that the old position was read after the move.
        QVERIFY(race.Runners[std::size_t(i)].X != step.oldX || race.Runners[std::size_t(i)].Y != step.oldY);
    }
}

void RaceTest::oneWinnerWhenTwoPassInOneTick()
{
    Race race;
    race.start();
    // One step of 2.4 takes 627 to 629.4, so runners 1 and 2 both cross in the same tick and the
    // one stepped first wins.
    race.Runners[1].Angle = 627.0;
    race.Runners[2].Angle = 627.0;
    ScriptedRandom random = constantSpeed();

    QVERIFY(race.beginTick());
    QVERIFY(!race.stepRunner(0, random).finished);
    QVERIFY(!race.isOver());
    QVERIFY(race.stepRunner(1, random).finished);
    QCOMPARE(race.winner, 1);

    // The runner after the winner is still moved and placed, but does not
    // finish the race a second time.
    TRunner expected = race.Runners[2];
    ::advanceAngle(expected);
    placeRunner(expected);
    const StepResult second = race.stepRunner(2, random);
    // The finished flag means that this step decided the race, whereas hasFinished looks at the
    // angle alone. Here the two differ: runner 2 is past the line, but the race was already won.
    QVERIFY(!second.finished);
    QVERIFY(hasFinished(race.Runners[2]));
    QVERIFY(sameRunner(race.Runners[2], expected));
    QVERIFY(!race.stepRunner(3, random).finished);
    QCOMPARE(race.winner, 1);

    // The timer is stopped now; a late tick must not start another round.
    QVERIFY(!race.beginTick());
    // A refused tick must leave the counter as it was, since it gives the length of the race.
    QCOMPARE(race.tick, 1);
}

void RaceTest::allFourPassingGiveOneWinner()
{
    Race race;
    ScriptedRandom random = constantSpeed();
    // With equal speeds all four cross in tick 225, and index 0 wins because it is stepped first.
    // Ties go to the lower index, so changing the stepping order would change winners.
    QCOMPARE(runRace(race, random), 225);
    QCOMPARE(race.winner, 0);
    for (const TRunner &r : race.Runners)
        QVERIFY(hasFinished(r));
}

void RaceTest::startRestartsRace()
{
    Race race;
    ScriptedRandom random = constantSpeed();
    runRace(race, random);
    QVERIFY(race.isOver());

    race.start();
    QCOMPARE(race.tick, 0);
    // A winner of -1 means that nobody has won yet; 0 cannot serve for that, as it is the first
    // runner's index.
    QCOMPARE(race.winner, -1);
    for (int i = 0; i < kRunnerCount; ++i) {
        TRunner fresh{};
        resetRunner(fresh, i);
        QVERIFY(sameRunner(race.Runners[std::size_t(i)], fresh));
    }
    QVERIFY(race.beginTick());
    QCOMPARE(race.tick, 1);
}

void RaceTest::sameSeedSameRace_data()
{
    QTest::addColumn<quint64>("seed");
    QTest::newRow("0") << quint64(0);
    QTest::newRow("1") << quint64(1);
    QTest::newRow("42") << quint64(42);
    QTest::newRow("max") << std::numeric_limits<quint64>::max();
}

void RaceTest::sameSeedSameRace()
{
    QFETCH(quint64, seed);
    Pcg32 first(seed);
    Pcg32 second(seed);
    Race a;
    Race b;
    const int ticks = runRace(a, first);
    QCOMPARE(runRace(b, second), ticks);
    QCOMPARE(b.winner, a.winner);
    QVERIFY(a.winner >= 0 && a.winner < kRunnerCount);
    // A race at speeds 1..20 takes between 538/4 and 538/0.2 ticks.
    QVERIFY(ticks > 134 && ticks <= 2690);
    for (std::size_t i = 0; i < a.Runners.size(); ++i)
        QVERIFY(sameRunner(a.Runners[i], b.Runners[i]));
    // Equal next values show that both races used up the same number of draws, which equal final
    // runners alone would not prove.
    QCOMPARE(first.next(), second.next());
}

void RaceTest::winnerNames_data()
{
    QTest::addColumn<uint>("colour");
    QTest::addColumn<QByteArray>("name");

    QTest::newRow("white") << uint(clWhite) << QByteArray("Белый");
    QTest::newRow("red") << uint(clRed) << QByteArray("Красный");
    QTest::newRow("yellow") << uint(clYellow) << QByteArray("Желтый");
    QTest::newRow("navy") << uint(clNavy) << QByteArray("Синий");
    QTest::newRow("not a runner") << uint(clOlive) << QByteArray("");
}

void RaceTest::winnerNames()
{
    QFETCH(uint, colour);
    QFETCH(QByteArray, name);
    QCOMPARE(QByteArray(winnerName(colour)), name);
    QCOMPARE(QByteArray::fromStdString(winnerMessage(colour)), QByteArray(name + " таракан выйграл."));
    // Where the table does hold a name for the colour, it must agree with winnerName. Navy is
    // skipped by the null test: its name comes from winnerName, not from the table.
    for (const RunnerInfo &info : kRunners)
        if (info.color == colour && info.name)
            QCOMPARE(QByteArray(info.name), name);
}

void RaceTest::settle_data()
{
    QTest::addColumn<qint64>("old");
    QTest::addColumn<QByteArray>("stake");
    QTest::addColumn<QByteArray>("backed");
    QTest::addColumn<uint>("winner");
    QTest::addColumn<qint64>("expected");

    // Money is an integer count of ten-thousandths, so units(1020) is 10200000. The lambda also
    // casts to qint64, the type of the column; a different type would not match it when the rows
    // are streamed in.
    const auto units = [](std::int64_t u) { return qint64(moneyFromUnits(u)); };
    const qint64 top = std::numeric_limits<qint64>::max();

    // A win adds twice the stake to the cash and a loss takes the stake once: 1000 + 2 * 10 =
    // 1020, or 1000 - 10 = 990.
    QTest::newRow("white wins, backed white") << units(1000) << QByteArray(" 10") << QByteArray("Белый")
                                              << uint(clWhite) << units(1020);
    QTest::newRow("white wins, backed red") << units(1000) << QByteArray(" 10") << QByteArray("Красный")
                                            << uint(clWhite) << units(990);
    QTest::newRow("yellow wins, backed yellow") << units(1000) << QByteArray(" 10") << QByteArray("Желтый")
                                                << uint(clYellow) << units(1020);
    QTest::newRow("red wins, backed red") << units(5) << QByteArray("999") << QByteArray("Красный")
                                          << uint(clRed) << units(2003);
    // The stake is not capped by the cash in hand: 100 - 999 leaves -899, and the next row goes on
    // from there.
    QTest::newRow("999 against 100, lost") << units(100) << QByteArray("999") << QByteArray("Белый")
                                           << uint(clRed) << units(-899);
    QTest::newRow("negative cash pays on") << units(-899) << QByteArray(" 10") << QByteArray("Белый")
                                           << uint(clRed) << units(-909);
    QTest::newRow("stake 0, won") << units(1000) << QByteArray("  0") << QByteArray("Белый") << uint(clWhite)
                                  << units(1000);
    QTest::newRow("stake 0, lost") << units(1000) << QByteArray("  0") << QByteArray("Белый") << uint(clRed)
                                   << units(1000);
    QTest::newRow("computer stake 7") << units(50) << QByteArray("  7") << QByteArray("Желтый")
                                      << uint(clYellow) << units(64);
    // 10005 is 1.0005 units. Winning 20 adds 200000 and gives 210005, so the odd ten-thousandths
    // must survive the sum.
    QTest::newRow("fractional cash kept") << qint64(10005) << QByteArray(" 10") << QByteArray("Белый")
                                          << uint(clWhite) << qint64(210005);
    QTest::newRow("decimal stake") << units(10) << QByteArray("1.5") << QByteArray("Белый") << uint(clWhite)
                                   << units(13);
    // The backed colour has to match the winner's name exactly. Another case, a trailing blank or
    // another language loses the stake like a wrong colour and raises no error.
    QTest::newRow("typed lower case") << units(1000) << QByteArray(" 10") << QByteArray("белый")
                                      << uint(clWhite) << units(990);
    QTest::newRow("typed with a trailing blank") << units(1000) << QByteArray(" 10") << QByteArray("Белый ")
                                                 << uint(clWhite) << units(990);
    QTest::newRow("typed in English") << units(1000) << QByteArray(" 10") << QByteArray("White")
                                      << uint(clWhite) << units(990);
    QTest::newRow("empty colour box") << units(1000) << QByteArray(" 10") << QByteArray("") << uint(clRed)
                                      << units(990);
    // When navy wins, each bet in these rows loses, even one on the name that winnerName gives for
    // navy.
    QTest::newRow("navy wins, backed Синий") << units(1000) << QByteArray(" 10") << QByteArray("Синий")
                                             << uint(clNavy) << units(990);
    QTest::newRow("navy wins, backed white") << units(1000) << QByteArray(" 10") << QByteArray("Белый")
                                             << uint(clNavy) << units(990);
    QTest::newRow("navy wins, speed digits typed") << units(1000) << QByteArray(" 10") << QByteArray("12")
                                                   << uint(clNavy) << units(990);
    // Stakes 1/32 and 1/64 are exact in binary, so stake * 10000 lands on an
    // exact half of a ten-thousandth.
    QTest::newRow("-312.5 to even") << qint64(0) << QByteArray("0.03125") << QByteArray("Белый") << uint(clRed)
                                    << qint64(-312);
    // Cash is added before rounding: 1 - 312.5 = -311.5 goes to the even -312. Rounding the stake
    // first would give 1 - 312 = -311.
    QTest::newRow("-311.5 to even") << qint64(1) << QByteArray("0.03125") << QByteArray("Белый") << uint(clRed)
                                    << qint64(-312);
    QTest::newRow("312.5 to even") << qint64(0) << QByteArray("0.015625") << QByteArray("Белый")
                                   << uint(clWhite) << qint64(312);
    // Twice 0.015625 is 312.5 ten-thousandths; with the 1 already held that makes 313.5, and the
    // even neighbour is 314.
    QTest::newRow("313.5 to even") << qint64(1) << QByteArray("0.015625") << QByteArray("Белый")
                                   << uint(clWhite) << qint64(314);
    // The win is 200000 ten-thousandths, so the sum is exactly the largest value and must still be
    // accepted.
    QTest::newRow("win up to the top of the range") << top - 200000 << QByteArray(" 10") << QByteArray("Белый")
                                                    << uint(clWhite) << top;
}

void RaceTest::settle()
{
    QFETCH(qint64, old);
    QFETCH(QByteArray, stake);
    QFETCH(QByteArray, backed);
    QFETCH(uint, winner);
    const Money result = ::settle(Money(old), stake.toStdString(), backed.toStdString(), winner);
    QTEST(qint64(result), "expected");
}

void RaceTest::settleRejectsNonNumbers_data()
{
    QTest::addColumn<QByteArray>("stake");
    QTest::newRow("cleared entry") << QByteArray("   ");
    QTest::newRow("gap between digits") << QByteArray("1 0");
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("letters") << QByteArray("abc");
}

void RaceTest::settleRejectsNonNumbers()
{
    QFETCH(QByteArray, stake);
    // White makes this a winning bet and navy a losing one. The stake has to be rejected either
    // way, so the outcome cannot decide whether it gets parsed.
    for (const TColor winner : {clWhite, clNavy}) {
        try {
            ::settle(moneyFromUnits(1000), stake.toStdString(), "Белый", winner);
            QFAIL("no EConvertError");
        } catch (const EConvertError &e) {
            // The message quotes the stake as it was typed, blanks included, so the text must not
            // be trimmed before it is put there.
            QCOMPARE(QByteArray(e.what()), QByteArray("'" + stake + "' is not a valid floating point value"));
        }
    }
}

void RaceTest::settleOutOfRange_data()
{
    QTest::addColumn<qint64>("old");
    QTest::addColumn<uint>("winner");
    QTest::newRow("winning past the top") << std::numeric_limits<qint64>::max() << uint(clWhite);
    // max - 199999 + 200000 is max + 1, the smallest overflow. A sum done in double could not tell
    // it from the accepted case in settle_data, as doubles of this size lie much more than 1
    // apart.
    QTest::newRow("one step short of the top") << std::numeric_limits<qint64>::max() - 199999 << uint(clWhite);
    QTest::newRow("losing past the bottom") << std::numeric_limits<qint64>::min() << uint(clRed);
}

void RaceTest::settleOutOfRange()
{
    QFETCH(qint64, old);
    QFETCH(uint, winner);
    QVERIFY_THROWS_EXCEPTION(ERangeError, ::settle(Money(old), " 10", "Белый", winner));
}

void RaceTest::alignStake_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QByteArray>("text");
    // Stakes are padded with leading blanks to three characters, so settle has to accept blanks in
    // front of the number.
    QTest::newRow("0") << 0 << QByteArray("  0");
    QTest::newRow("7") << 7 << QByteArray("  7");
    QTest::newRow("10") << 10 << QByteArray(" 10");
    QTest::newRow("99") << 99 << QByteArray(" 99");
    QTest::newRow("999") << 999 << QByteArray("999");
}

void RaceTest::alignStake()
{
    QFETCH(int, value);
    const std::string text = ::alignStake(value);
    QTEST(QByteArray::fromStdString(text), "text");
    // The entry's text must settle as the number it shows.
    QCOMPARE(::settle(0, text, "", clRed), -moneyFromUnits(value));
}

// Pinned outputs: a seed must replay the same race with any compiler or
// standard library. Checked once against an independent model of PCG32.
void RaceTest::pcg32Golden()
{
    Pcg32 raw(42);
    const std::uint32_t words[] = {0xc2f57bd6u, 0x6b07c4a9u, 0x72b7b29bu, 0x44215383u, 0xf5af5eadu, 0x68beb632u};
    for (const std::uint32_t w : words)
        QCOMPARE(raw.next(), w);
    // seed() still returns the starting value after six draws, so a race can be replayed from a
    // generator that has been used.
    QCOMPARE(raw.seed(), std::uint64_t(42));

    // A fresh generator with the same seed yields the words above again. Bounded draws scale a
    // word by n / 2^32: 0xc2f57bd6 is about 0.7616 of the range and gives 76, where a remainder by
    // 100 would give 26.
    Pcg32 bounded(42);
    for (const int v : {76, 41, 44, 26, 95, 40, 79, 83})
        QCOMPARE(bounded.random(100), v);

    QCOMPARE(Pcg32(0).next(), 0xe823a24eu);
}

void RaceTest::pcg32Bounded_data()
{
    QTest::addColumn<int>("n");
    for (const int n : {1, 2, 3, 7, 100, 1000003, INT_MAX})
        QTest::addRow("%d", n) << n;
}

void RaceTest::pcg32Bounded()
{
    QFETCH(int, n);
    // Each n gets its own seed. The cast makes the product 64 bits wide, so it does not wrap even
    // for INT_MAX.
    Pcg32 random(std::uint64_t(n) * 2654435761u);
    std::set<int> seen;
    for (int i = 0; i < 5000; ++i) {
        const int v = random.random(n);
        QVERIFY2(v >= 0 && v < n, qPrintable(QString::number(v)));
        seen.insert(v);
    }
    // With n = 100, 5000 draws give each value about 50 chances. With n = 1000003 about a dozen
    // repeats are expected, so the limit of 4900 leaves ample room.
    if (n <= 100)
        QCOMPARE(seen.size(), std::size_t(n)); // every value turns up
    else
        QVERIFY(seen.size() > 4900); // not stuck on a few values
}

// The test needs no window system, so it runs with a plain core application. The moc output is
// included below because a class with Q_OBJECT is defined in this .cpp, and its generated code
// must come after the class.
QTEST_GUILESS_MAIN(RaceTest)
#include "race_test.moc"
