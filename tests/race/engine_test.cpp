// The race engine without a window: the order of its reports over a whole
// race, the settlement of both seats and the race in the history, a stake
// refused at the start, a seat that fails at the finish, and a replay that
// moves nothing; each on a file and on a club's server.

#include "race/engine.h"

#include "common/clubdb.h"
#include "common/engines.h"
#include "common/pgserver.h"
#include "common/playersfile.h"
#include "common/scriptedrandom.h"
#include "core/errors.h"
#include "db/connection.h"
#include "db/table.h"
#include "players/fields.h"
#include "players/schema.h"
#include "race/history.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string>

namespace {

// Two seats on the first two records of a fresh file (or, given a cluster,
// a fresh club database), the engine on them, and a log of its reports.
// Every draw is 1: every speed stays 12, so red (runner 0) wins on the
// 225th tick.
struct Table {
    explicit Table(const std::vector<PlayerRecord> &players, PgServer *pg = nullptr)
    {
        static int databases = 0;
        if (pg) {
            path = makeClubDatabase(*pg, "engine" + std::to_string(++databases), players).location;
        } else {
            path = dir.filePath(QStringLiteral("table.db")).toStdString();
            writePlayersFile(path.target, players);
        }
        t1 = std::make_unique<TTable>("Table1", path, playersShape());
        t2 = std::make_unique<TTable>("Table2", path, playersShape());
        t1->Open();
        t2->Open();
        t2->moveTo(1);
        history = openHistory(path);
        engine = std::make_unique<RaceEngine>(RaceEngine::Seats{
            RaceEngine::Seat{t1.get(), [this] { return stakes[0]; }, [this] { return colours[0]; },
                             [this](const std::string &s) { stakes[0] = s; }, [this] { return refusals[0]; }},
            RaceEngine::Seat{t2.get(), [this] { return stakes[1]; }, [this] { return colours[1]; }, {},
                             [this] { return refusals[1]; }}});
        engine->setRandomFactory([](std::uint64_t) { return std::make_unique<ScriptedRandom>(std::vector<int>{1}); });
        engine->setSeedSource([] { return std::uint64_t(7); });
        QObject::connect(engine.get(), &RaceEngine::started, [this] { log += "started "; });
        QObject::connect(engine.get(), &RaceEngine::tickBegun, [this] { ++ticks; });
        QObject::connect(engine.get(), &RaceEngine::runnerStepped, [this] { ++steps; });
        QObject::connect(engine.get(), &RaceEngine::finished,
                         [this](int winner) { log += "finished " + std::to_string(winner) + ' '; });
        QObject::connect(engine.get(), &RaceEngine::seatSettled, [this](int seat, const Settlement &, long long id) {
            log += "settled " + std::to_string(seat) + ' ';
            raceId = id;
        });
        QObject::connect(engine.get(), &RaceEngine::seatFailed, [this](int seat, const std::exception_ptr &e) {
            log += "failed " + std::to_string(seat) + ' ';
            try {
                std::rethrow_exception(e);
            } catch (const std::exception &x) {
                error = x.what();
            }
        });
        QObject::connect(engine.get(), &RaceEngine::settled, [this] { log += "both "; });
        QObject::connect(engine.get(), &RaceEngine::ended, [this] { log += "ended"; });
    }

    // Ticks until the race is over; bounded.
    void runToEnd()
    {
        for (int i = 0; i < 5000 && engine->tick(); ++i) {
        }
    }

    // The stored cash of the record the cursor stands on.
    Money cash(const TTable &t) const
    {
        const std::string id = history->tableInfo("players").value().idColumn;
        StatementScope st(history->cached("SELECT Cash FROM players WHERE " + id + " = ?1"));
        st->bindInt64(1, t.currentRowId());
        st->step();
        return st->columnInt64(0);
    }

    long long count(const char *sql) const
    {
        StatementScope st(history->cached(sql));
        st->step();
        return st->columnInt64(0);
    }

    QTemporaryDir dir;
    DatabaseLocation path;
    std::unique_ptr<TTable> t1, t2;
    std::unique_ptr<Connection> history;
    std::unique_ptr<RaceEngine> engine;
    std::string stakes[2] = {" 10", " 10"};
    std::string colours[2] = {"Красный", "Белый"};
    std::string refusals[2];
    std::string log, error;
    int ticks = 0, steps = 0;
    long long raceId = 0;
};

const std::vector<PlayerRecord> kTwo = {{"Alice", "", moneyFromUnits(1000)}, {"Bob", "", moneyFromUnits(100)}};

} // namespace

class EngineTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { m_pg = std::make_unique<PgServer>(); }
    void wholeRace_data();
    void wholeRace();
    void stakeRefusedAtStart_data() { addEngineRows(); }
    void stakeRefusedAtStart();
    void colourRefusedAtStart_data();
    void colourRefusedAtStart();
    void refusingSeat_data();
    void refusingSeat();
    void failedSeatLeavesTheOther_data() { addEngineRows(); }
    void failedSeatLeavesTheOther();
    void replayMovesNothing_data() { addEngineRows(); }
    void replayMovesNothing();

private:
    std::unique_ptr<PgServer> m_pg;
};

void EngineTest::wholeRace_data()
{
    QTest::addColumn<bool>("server");
    QTest::addColumn<QString>("colour1");
    QTest::addColumn<QString>("stake2");
    QTest::addColumn<QString>("colour2");
    QTest::addColumn<qint64>("cash1");
    QTest::addColumn<qint64>("cash2");
    for (bool server : {false, true}) {
        engineRow(server, "player 1 wins") << "Красный" << " 10" << "Белый" << qint64(1020) << qint64(90);
        engineRow(server, "both lose, into debt") << "Белый" << "999" << "Желтый" << qint64(990) << qint64(-899);
        engineRow(server, "zero stake") << "Красный" << "  0" << "Красный" << qint64(1020) << qint64(100);
    }
}

void EngineTest::wholeRace()
{
    FETCH_ENGINE();
    QFETCH(QString, colour1);
    QFETCH(QString, stake2);
    QFETCH(QString, colour2);
    QFETCH(qint64, cash1);
    QFETCH(qint64, cash2);
    Table t(kTwo, pg);
    t.colours[0] = colour1.toStdString();
    t.stakes[1] = stake2.toStdString();
    t.colours[1] = colour2.toStdString();
    QVERIFY(t.engine->start());
    QVERIFY(t.engine->isRunning());
    QVERIFY(!t.engine->start()); // no restart before the settlement
    QVERIFY(!t.engine->stop());
    t.runToEnd();
    QCOMPARE(t.log, std::string("started finished 0 settled 0 settled 1 both ended"));
    QCOMPARE(t.ticks, 225);
    QCOMPARE(t.steps, 4 * 225); // the runners after the winner still step
    QVERIFY(!t.engine->isRunning());
    QVERIFY(!t.engine->tick());
    QCOMPARE(t.cash(*t.t1), moneyFromUnits(cash1));
    QCOMPARE(t.cash(*t.t2), moneyFromUnits(cash2));
    QVERIFY(t.raceId > 0);
    QCOMPARE(t.count("SELECT count(*) FROM races WHERE Seed = 7 AND Winner = 0 AND Ticks = 225"), 1LL);
    QCOMPARE(t.count("SELECT count(*) FROM bets"), 2LL);
}

void EngineTest::stakeRefusedAtStart()
{
    FETCH_ENGINE();
    // A computer on seat 1 bets what it draws only in a race that starts:
    // seat 2's stake refused, seat 1's stays as it was.
    Table t({{kComputerPlayer, "", moneyFromUnits(1000)}, {"Bob", "", moneyFromUnits(100)}}, pg);
    t.stakes[0] = "500";
    t.stakes[1] = "   ";
    QVERIFY_THROWS_EXCEPTION(EConvertError, t.engine->start());
    QCOMPARE(t.stakes[0], std::string("500"));
    QVERIFY(!t.engine->isRunning());
    QVERIFY(t.log.empty());
    QVERIFY(!t.engine->tick());
}

void EngineTest::colourRefusedAtStart_data()
{
    QTest::addColumn<int>("seat");
    QTest::addColumn<QString>("colour");
    QTest::addColumn<QString>("message");
    const QString choose = QStringLiteral("; выберите \"Белый\", \"Желтый\" или \"Красный\"");
    QTest::newRow("a colour of no runner") << 0 << "Зеленый" << "Игрок №1: нет таракана \"Зеленый\"" + choose;
    QTest::newRow("the navy's name") << 1 << "Синий" << "Игрок №2: нет таракана \"Синий\"" + choose;
    QTest::newRow("lower case") << 1 << "красный" << "Игрок №2: нет таракана \"красный\"" + choose;
    QTest::newRow("a trailing blank") << 0 << "Белый " << "Игрок №1: нет таракана \"Белый \"" + choose;
    QTest::newRow("empty") << 1 << "" << "Игрок №2: не выбран таракан" + choose;
}

// A colour nobody can win on is refused at the start, like a stake that is
// not a number: nothing starts, nothing is stored.
void EngineTest::colourRefusedAtStart()
{
    QFETCH(int, seat);
    QFETCH(QString, colour);
    QFETCH(QString, message);
    Table t(kTwo);
    t.colours[seat] = colour.toStdString();
    try {
        t.engine->start();
        QFAIL("started");
    } catch (const EConvertError &e) {
        QCOMPARE(QString::fromUtf8(e.what()), message);
    }
    QVERIFY(!t.engine->isRunning());
    QVERIFY(t.log.empty());
    QVERIFY(!t.engine->tick());
    QCOMPARE(t.count("SELECT count(*) FROM races"), 0LL);
    QCOMPARE(t.cash(*t.t1), moneyFromUnits(1000));
    QCOMPARE(t.cash(*t.t2), moneyFromUnits(100));
    // Corrected, the same seats start.
    t.colours[seat] = "Желтый";
    QVERIFY(t.engine->start());
}

void EngineTest::refusingSeat_data()
{
    QTest::addColumn<int>("seat");
    QTest::addColumn<bool>("atStart"); // else it starts refusing during the race
    QTest::newRow("seat 2 at the start") << 1 << true;
    QTest::newRow("seat 1 at the start") << 0 << true;
    QTest::newRow("seat 1 during the race") << 0 << false;
    QTest::newRow("seat 2 during the race") << 1 << false;
}

// A seat whose player may not race refuses the start before anything
// changes; one that starts refusing during the race is not settled, the
// other still is.
void EngineTest::refusingSeat()
{
    QFETCH(int, seat);
    QFETCH(bool, atStart);
    Table t({{kComputerPlayer, "", moneyFromUnits(1000)}, {"Bob", "", moneyFromUnits(100)}});
    const std::string why = "Игрок №" + std::to_string(seat + 1) + ": нужен пароль";
    const Money before[2] = {t.cash(*t.t1), t.cash(*t.t2)};
    if (atStart) {
        t.refusals[seat] = why;
        try {
            t.engine->start();
            QFAIL("the start was not refused");
        } catch (const Exception &e) {
            QCOMPARE(std::string(e.what()), why);
        }
        QCOMPARE(t.stakes[0], std::string(" 10")); // the computer drew nothing
        QVERIFY(!t.engine->isRunning());
        QVERIFY(t.log.empty());
        QCOMPARE(t.count("SELECT count(*) FROM races"), 0);
    } else {
        QVERIFY(t.engine->start());
        t.refusals[seat] = why;
        t.runToEnd();
        QCOMPARE(t.log, std::string(seat == 0 ? "started finished 0 failed 0 settled 1 both ended"
                                              : "started finished 0 settled 0 failed 1 both ended"));
        QCOMPARE(t.error, why);
        QVERIFY(t.cash(seat == 0 ? *t.t2 : *t.t1) != before[1 - seat]);
    }
    QCOMPARE(t.cash(seat == 0 ? *t.t1 : *t.t2), before[seat]);
}

void EngineTest::failedSeatLeavesTheOther()
{
    FETCH_ENGINE();
    Table t(kTwo, pg);
    QVERIFY(t.engine->start());
    t.stakes[0] = "1 0"; // as a stake entry can hold it; read again at the finish
    t.runToEnd();
    QCOMPARE(t.log, std::string("started finished 0 failed 0 settled 1 both ended"));
    QCOMPARE(t.error, std::string("'1 0' is not a valid floating point value"));
    QCOMPARE(t.cash(*t.t1), moneyFromUnits(1000));
    QCOMPARE(t.cash(*t.t2), moneyFromUnits(90));
    QCOMPARE(t.t1->state(), TTable::State::Browse);
    QCOMPARE(t.count("SELECT count(*) FROM bets"), 1LL);
}

void EngineTest::replayMovesNothing()
{
    FETCH_ENGINE();
    Table t(kTwo, pg);
    QVERIFY(t.engine->replay(7));
    QVERIFY(t.engine->isReplay());
    QVERIFY(!t.engine->start());
    QVERIFY(t.engine->replay(7)); // a replay may be restarted
    t.runToEnd();
    QCOMPARE(t.log, std::string("started started finished 0 ended"));
    QCOMPARE(t.ticks, 225);
    QVERIFY(!t.engine->isReplay());
    QCOMPARE(t.cash(*t.t1), moneyFromUnits(1000));
    QCOMPARE(t.count("SELECT count(*) FROM races"), 0LL);
    // A replay stopped ("Новая") leaves the way open for a race that counts.
    QVERIFY(t.engine->replay(7));
    QVERIFY(t.engine->stop());
    QVERIFY(t.engine->start());
}

QTEST_GUILESS_MAIN(EngineTest)
#include "engine_test.moc"
