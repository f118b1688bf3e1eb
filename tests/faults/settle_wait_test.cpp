// A settlement waits for what another copy of the game or another program
// holds briefly, on a file and on a club's server, with settle_loop as the
// copy: two copies settling one record at once, and the data held busy by
// another program for less and for more than the settlement's wait. After
// each, what is stored must be exactly what the copies reported.
#include "common/clubdb.h"
#include "common/engines.h"
#include "common/playersfile.h"
#include "common/settled.h"
#include "core/money.h"
#include "db/connection.h"
#include "race/history.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr Money kStartCash = moneyFromUnits(1000);

// The players Alice and Bob, on a fresh file or a fresh club database.
struct Table {
    DatabaseLocation location;
    QString target;          // settle_loop's TARGET
    QStringList serverFlag;  // {"--server"} on a server
    long long alice = 0, bob = 0;
};

Table makeTable(PgServer *pg, const QTemporaryDir &dir)
{
    const std::vector<PlayerRecord> players{{"Alice", "", kStartCash}, {"Bob", "", kStartCash}};
    Table t;
    if (pg) {
        static int made = 0;
        const ClubDatabase club = makeClubDatabase(*pg, "wait" + std::to_string(++made), players);
        t.location = club.location;
        t.serverFlag = {QStringLiteral("--server")};
    } else {
        const std::string path = dir.filePath(QStringLiteral("table.db")).toStdString();
        writePlayersFile(path, players);
        openHistory(path); // as after the game's first start
        t.location = DatabaseLocation::file(path);
    }
    t.target = QString::fromStdString(t.location.target);
    const auto db = openConnection(t.location);
    StatementScope st(db->cached("SELECT " + db->tableInfo("players")->idColumn + ", Name FROM players"));
    while (st->step())
        (st->columnText(1) == "Alice" ? t.alice : t.bob) = st->columnInt64(0);
    return t;
}

// What the data holds once the copies are gone.
struct Stored {
    std::vector<Settled> bets;
    long long races = 0;
    std::set<long long> betRaces;
    Money aliceCash = 0, bobCash = 0;
};

Stored readStored(const DatabaseLocation &location)
{
    const auto db = openConnection(location);
    Stored s;
    {
        StatementScope st(db->cached("SELECT RaceId, Player, CashBefore, CashAfter FROM bets ORDER BY Id"));
        while (st->step()) {
            s.bets.push_back({st->columnText(1), st->columnInt64(0), st->columnInt64(2), st->columnInt64(3)});
            s.betRaces.insert(st->columnInt64(0));
        }
    }
    {
        StatementScope st(db->cached("SELECT count(*) FROM races"));
        st->step();
        s.races = st->columnInt64(0);
    }
    StatementScope st(db->cached("SELECT Name, Cash FROM players"));
    while (st->step())
        (st->columnText(0) == "Alice" ? s.aliceCash : s.bobCash) = st->columnInt64(1);
    return s;
}

// The copy's report: its settlements and its refusals (with their reasons).
struct Report {
    std::vector<Settled> settled;
    QList<QByteArray> refusals;
    QByteArray errors;
};

Report parse(const QByteArray &text, const std::string seats[2])
{
    Report r;
    for (const QByteArray &line : text.split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() == 5 && f[0] == "s")
            r.settled.push_back({seats[f[1].toInt() - 1], f[2].toLongLong(), f[3].toLongLong(), f[4].toLongLong()});
        else if (f.size() == 4 && f[0] == "r")
            r.refusals.push_back(f[3]);
        else if (line.startsWith("error"))
            r.errors += line + '\n';
    }
    return r;
}

// Holds the data as another program would: a file's write lock (BEGIN
// EXCLUSIVE), a server's lock on the players table that every write waits for.
class BusyHolder {
public:
    BusyHolder(const DatabaseLocation &location, bool server) : m_db(openConnection(location))
    {
        m_db->exec(server ? "BEGIN; LOCK TABLE players IN EXCLUSIVE MODE" : "BEGIN EXCLUSIVE");
    }
    ~BusyHolder() { release(); }
    void release()
    {
        if (m_db)
            m_db->exec("ROLLBACK");
        m_db.reset();
    }

private:
    std::unique_ptr<Connection> m_db;
};

} // namespace

class SettleWaitTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { m_pg = std::make_unique<PgServer>(); }
    void twoCopiesSettleOneRecordAtOnce_data() { addEngineRows(); }
    void twoCopiesSettleOneRecordAtOnce();
    void busyData_data();
    void busyData();

private:
    std::unique_ptr<PgServer> m_pg;
};

// Two copies, every seat on Alice's record, go at the same moment and hold
// the record 2 ms in each settlement: each waits for the other, and nothing
// is refused.
void SettleWaitTest::twoCopiesSettleOneRecordAtOnce()
{
    FETCH_ENGINE();
    QTemporaryDir dir;
    const Table t = makeTable(pg, dir);
    constexpr int kRounds = 40;
    QProcess copies[2];
    for (int c = 0; c < 2; ++c) {
        copies[c].start(QStringLiteral(SETTLE_LOOP_PATH),
                        t.serverFlag + QStringList{t.target, QString::number(t.alice), QString::number(t.alice),
                                                   QString::number(500 + c), QString::number(kRounds), "2000",
                                                   "wait", "exact"});
        QVERIFY(copies[c].waitForStarted(10000));
    }
    for (QProcess &copy : copies)
        while (!copy.canReadLine())
            QVERIFY2(copy.waitForReadyRead(30000), copy.readAllStandardError().constData());
    for (QProcess &copy : copies) {
        copy.write("go\n");
        QVERIFY(copy.waitForBytesWritten(10000));
    }
    const std::string seats[2] = {"Alice", "Alice"};
    std::vector<Settled> reported;
    for (QProcess &copy : copies) {
        QVERIFY(copy.waitForFinished(120000));
        const Report r = parse(copy.readAllStandardOutput(), seats);
        QVERIFY2(r.errors.isEmpty(), r.errors.constData());
        QCOMPARE(copy.exitCode(), 0);
        QCOMPARE(r.refusals.size(), 0);
        QCOMPARE(int(r.settled.size()), 2 * kRounds);
        reported.insert(reported.end(), r.settled.begin(), r.settled.end());
    }
    Stored s = readStored(t.location);
    std::sort(s.bets.begin(), s.bets.end());
    std::sort(reported.begin(), reported.end());
    // Every settlement reported is stored once, nothing else.
    QVERIFY(s.bets == reported);
    QCOMPARE(s.races, qint64(s.betRaces.size()));
    Money net = 0;
    for (const Settled &b : reported)
        net += b.after - b.before;
    QCOMPARE(s.aliceCash, kStartCash + net);
}

void SettleWaitTest::busyData_data()
{
    QTest::addColumn<bool>("server");
    QTest::addColumn<int>("holdMs");  // how long another program keeps the data busy
    QTest::addColumn<int>("boundMs"); // the settlement's wait
    for (bool server : {false, true}) {
        engineRow(server, "busy for less than the wait: stored after it") << 400 << 4000;
        engineRow(server, "busy for longer than the wait: one refusal per seat, nothing stored") << 3000 << 500;
    }
}

// Another program keeps the data busy while a race finishes: held for less
// than the wait, both seats are stored once it lets go; held for longer,
// each seat is refused once, "busy", after the wait, and nothing of the
// race is stored, not even the race itself.
void SettleWaitTest::busyData()
{
    FETCH_ENGINE();
    QFETCH(int, holdMs);
    QFETCH(int, boundMs);
    QTemporaryDir dir;
    const Table t = makeTable(pg, dir);
    QProcess copy;
    copy.start(QStringLiteral(SETTLE_LOOP_PATH),
               t.serverFlag + QStringList{t.target, QString::number(t.alice), QString::number(t.bob), "77", "1", "0",
                                          "wait", "bound=" + QString::number(boundMs)});
    QVERIFY(copy.waitForStarted(10000));
    while (!copy.canReadLine())
        QVERIFY2(copy.waitForReadyRead(30000), copy.readAllStandardError().constData());
    QElapsedTimer clock;
    bool endedWhileHeld = false;
    {
        BusyHolder busy(t.location, server);
        clock.start();
        copy.write("go\n");
        QVERIFY(copy.waitForBytesWritten(10000));
        // The copy's race and settlement run meanwhile.
        endedWhileHeld = copy.waitForFinished(holdMs);
    }
    if (!endedWhileHeld)
        QVERIFY(copy.waitForFinished(30000));
    const qint64 took = clock.elapsed();
    const std::string seats[2] = {"Alice", "Bob"};
    const Report r = parse(copy.readAllStandardOutput(), seats);
    QVERIFY2(r.errors.isEmpty(), r.errors.constData());
    QCOMPARE(copy.exitCode(), 0);
    const Stored s = readStored(t.location);
    qInfo("held %d ms, wait %d ms: %zu settled, %lld refused, done after %lld ms", holdMs, boundMs, r.settled.size(),
          qint64(r.refusals.size()), took);
    if (holdMs < boundMs) {
        // It waited for the other program, and went on once that let go.
        QVERIFY(!endedWhileHeld);
        QCOMPARE(r.refusals.size(), 0);
        QCOMPARE(int(r.settled.size()), 2);
        std::vector<Settled> stored = s.bets, reported = r.settled;
        std::sort(stored.begin(), stored.end());
        std::sort(reported.begin(), reported.end());
        QVERIFY(stored == reported);
        QCOMPARE(s.races, 1LL);
        QCOMPARE(s.aliceCash, r.settled[0].after);
        QCOMPARE(s.bobCash, r.settled[1].after);
    } else {
        QCOMPARE(int(r.settled.size()), 0);
        QCOMPARE(r.refusals, (QList<QByteArray>{"busy", "busy"}));
        // Each seat waited its bound before it was refused, and no longer.
        QVERIFY(endedWhileHeld);
        QVERIFY2(took >= 2 * boundMs, qPrintable(QStringLiteral("refused after %1 ms").arg(took)));
        QCOMPARE(s.bets.size(), std::size_t(0));
        QCOMPARE(s.races, 0LL);
        QCOMPARE(s.aliceCash, kStartCash);
        QCOMPARE(s.bobCash, kStartCash);
    }
}

QTEST_GUILESS_MAIN(SettleWaitTest)
#include "settle_wait_test.moc"
