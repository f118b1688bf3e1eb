// A club's server under real faults, with copies of the game's settlement
// road (settle_loop) as the desktops: a copy killed with SIGKILL while it
// holds a record lock, the server restarted mid-game, two copies in two
// network namespaces settling one player at once, and a copy cut off by a
// firewall rule while it holds a lock. After each, the server's players and
// bets must be exactly what the copies reported: every reported settlement
// stored once, nothing else stored, each player's bets chaining from the
// starting cash to the stored Cash.
#include "common/netns.h"
#include "common/pgserver.h"
#include "common/seed.h"
#include "common/settled.h"
#include "core/money.h"
#include "db/timeouts.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <signal.h>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr Money kStartCash = moneyFromUnits(1000);
const char *const kGameRole = "stavkomir";
const char *const kOwnerRole = "club_owner";
const char *const kDatabase = "club";

// The club's database as a club sets it up: the owner's tables through the
// game's own --init-database, then two players besides "Computer".
struct Club {
    std::map<std::string, long long> ids; // Name -> id
    QString error;
};

Club makeClub(PgServer &pg)
{
    Club club;
    pg.createClub(kDatabase, kOwnerRole, kGameRole);
    // The second run finds the tables up to date and says so.
    const char *const said[] = {"stavkomir: the club's tables are set up, with the player \"Computer\"; the game "
                                "connects as the role stavkomir\n",
                                "stavkomir: the club's tables are up to date; nothing was changed\n"};
    for (const char *expected : said) {
        QProcess init;
        init.start(QStringLiteral(STAVKOMIR_PATH),
                   {QStringLiteral("--init-database"), QString::fromStdString(pg.conninfo(kDatabase, kOwnerRole))});
        if (!init.waitForFinished(60000) || init.exitCode() != 0) {
            club.error = "--init-database failed: " + QString::fromUtf8(init.readAllStandardError());
            return club;
        }
        const QByteArray out = init.readAllStandardOutput();
        if (out != expected) {
            club.error = "--init-database said: " + QString::fromUtf8(out);
            return club;
        }
    }
    pg.exec("INSERT INTO players (Name, Password, Cash) VALUES ('Alice', '', " + std::to_string(kStartCash) +
                "), ('Bob', '', " + std::to_string(kStartCash) + ")",
            kDatabase, kOwnerRole);
    for (const auto &row : pg.query("SELECT Name, id FROM players ORDER BY id", kDatabase))
        club.ids[row[0]] = std::stoll(row[1]);
    return club;
}

// One copy of the game (settle_loop), its output read line by line as it
// comes, each line stamped with the test's clock.
class Copy {
public:
    struct Line {
        qint64 at; // ms on the test's clock
        QByteArray text;
    };

    Copy(const QElapsedTimer &clock, std::vector<std::string> seatNames) : m_clock(clock), m_seats(std::move(seatNames))
    {
    }
    ~Copy() { kill(); }

    // program arguments after settle_loop's own; ns: the namespace to run in, or null.
    void start(const QStringList &args, const NetNamespaces *net = nullptr, int ns = 0,
               const QByteArray &appName = "copy")
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PGAPPNAME"), QString::fromUtf8(appName));
        m_process.setProcessEnvironment(env);
        if (net)
            m_process.start(NetNamespaces::ipProgram(), net->wrap(ns, QStringLiteral(SETTLE_LOOP_PATH), args));
        else
            m_process.start(QStringLiteral(SETTLE_LOOP_PATH), args);
    }
    bool started() { return m_process.waitForStarted(10000); }

    // Reads what has come, waiting up to ms for more.
    void pump(int ms = 0)
    {
        if (m_process.state() != QProcess::NotRunning && ms > 0)
            m_process.waitForReadyRead(ms);
        m_buffer += m_process.readAllStandardOutput();
        for (int nl; (nl = int(m_buffer.indexOf('\n'))) >= 0;) {
            m_lines.push_back({m_clock.elapsed(), m_buffer.left(nl)});
            m_buffer.remove(0, nl + 1);
        }
    }
    // Pumps until pred() or timeoutMs; returns pred().
    template <class P>
    bool waitFor(P pred, int timeoutMs)
    {
        QElapsedTimer t;
        t.start();
        pump();
        while (!pred() && t.elapsed() < timeoutMs && m_process.state() != QProcess::NotRunning)
            pump(50);
        pump();
        return pred();
    }
    // A waiting copy starts. Written at once: QProcess would otherwise keep
    // it until this process next waits on that copy.
    void go()
    {
        m_process.write("go\n");
        m_process.waitForBytesWritten(10000);
    }
    void stop() // a stoppable copy ends after its round
    {
        m_process.write("stop\n");
        m_process.waitForBytesWritten(10000);
        m_process.closeWriteChannel();
    }
    bool finish(int timeoutMs)
    {
        const bool done = m_process.waitForFinished(timeoutMs);
        pump();
        return done;
    }
    void kill()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
        pump();
    }

    const std::vector<Line> &lines() const { return m_lines; }
    // Reads all the copy has written so far; the lines after the mark were
    // written after this moment.
    std::size_t mark()
    {
        // QProcess takes what is in the pipe only when it waits: once is
        // enough, it takes all there is.
        pump(5);
        return m_lines.size();
    }
    int count(char kind, std::size_t from = 0) const
    {
        int n = 0;
        for (std::size_t i = from; i < m_lines.size(); ++i)
            n += is(m_lines[i], kind);
        return n;
    }
    // The first line of that kind from the mark on, or null.
    const Line *first(char kind, std::size_t from = 0) const
    {
        for (std::size_t i = from; i < m_lines.size(); ++i)
            if (is(m_lines[i], kind))
                return &m_lines[i];
        return nullptr;
    }
    std::vector<Settled> settled() const
    {
        std::vector<Settled> out;
        for (const Line &l : m_lines) {
            const QList<QByteArray> f = l.text.split(' ');
            if (f.size() >= 5 && f[0] == "s")
                out.push_back({m_seats.at(std::size_t(f[1].toInt() - 1)), f[2].toLongLong(), f[3].toLongLong(),
                               f[4].toLongLong()});
        }
        return out;
    }
    QByteArray errors() const
    {
        QByteArray out;
        for (const Line &l : m_lines)
            if (l.text.startsWith("error "))
                out += l.text + '\n';
        return out;
    }
    QByteArray stderrText() { return m_process.readAllStandardError(); }
    // The times of the settlements of a "timed" copy (ms) whose lines came
    // from the mark on.
    std::vector<double> settlementMs(std::size_t from = 0) const
    {
        std::vector<double> out;
        for (std::size_t i = from; i < m_lines.size(); ++i) {
            const QList<QByteArray> f = m_lines[i].text.split(' ');
            if (f.size() == 6 && f[0] == "s")
                out.push_back(f[5].toDouble() / 1000.0);
        }
        return out;
    }
    qint64 pid() const { return m_process.processId(); }

private:
    static bool is(const Line &l, char kind) { return l.text.size() > 1 && l.text[0] == kind && l.text[1] == ' '; }

    const QElapsedTimer &m_clock;
    std::vector<std::string> m_seats;
    QProcess m_process;
    QByteArray m_buffer;
    std::vector<Line> m_lines;
};

// settle_loop's arguments for a copy on the server.
QStringList loopArgs(const std::string &conninfo, long long row1, long long row2, quint64 seed, int count, int holdUs,
                     const QStringList &flags)
{
    return QStringList{QStringLiteral("--server"), QString::fromStdString(conninfo), QString::number(row1),
                       QString::number(row2), QString::number(seed), QString::number(count), QString::number(holdUs)} +
           flags;
}

// How many record locks the copy with that application name holds now.
int locksHeldBy(const PgServer &pg, const char *appName)
{
    return std::stoi(pg.value("SELECT count(*) FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid "
                              "WHERE l.locktype = 'advisory' AND l.granted AND a.application_name = '" +
                                  std::string(appName) + "'",
                              kDatabase));
}

// The server's bets, in Id order, and players' cash; checked against what
// the copies reported.
void verifyServer(const PgServer &pg, std::vector<Settled> reported, const std::vector<std::string> &players)
{
    std::vector<Settled> stored;
    for (const auto &r : pg.query("SELECT RaceId, Player, CashBefore, CashAfter FROM bets ORDER BY Id", kDatabase))
        stored.push_back({r[1], std::stoll(r[0]), std::stoll(r[2]), std::stoll(r[3])});
    std::map<std::string, Money> cash;
    for (const auto &r : pg.query("SELECT Name, Cash FROM players", kDatabase))
        cash[r[0]] = std::stoll(r[1]);

    for (const std::string &name : players) {
        Money chain = kStartCash, net = 0;
        for (const Settled &b : stored) {
            if (b.player != name)
                continue;
            QVERIFY2(b.before == chain, qPrintable(QStringLiteral("%1: the bet on race %2 starts from %3, cash was %4")
                                                       .arg(QString::fromStdString(name)).arg(b.raceId).arg(b.before)
                                                       .arg(chain)));
            chain = b.after;
            net += b.after - b.before;
        }
        QCOMPARE(cash.at(name), chain);
        Money reportedNet = 0;
        for (const Settled &r : reported)
            if (r.player == name)
                reportedNet += r.after - r.before;
        // The cash is the start plus exactly the reported settlements.
        QCOMPARE(cash.at(name), kStartCash + reportedNet);
        QCOMPARE(net, reportedNet);
    }
    // Every reported settlement stored once, nothing stored unreported.
    std::sort(reported.begin(), reported.end());
    std::sort(stored.begin(), stored.end());
    // (Two equal entries are two bets of stake 0 on one race by one player.)
    QCOMPARE(stored.size(), reported.size());
    QVERIFY(stored == reported);
}

} // namespace

class ServerFaultsTest : public QObject {
    Q_OBJECT
private slots:
    void killedWhileHoldingALock();
    void serverGoneMidGame_data();
    void serverGoneMidGame();
    void connectionKilledMidSettlement_data();
    void connectionKilledMidSettlement();
    void twoDesktopsSettleOnePlayer();
    void cutOffWhileHoldingALock();
    void unansweredStatementSaysSo();
    void oneDesktopFaulty_data();
    void oneDesktopFaulty();
};

// A copy takes Alice's record and sits in edit; it is killed with SIGKILL;
// the other copy, kept out until then, takes the record at once.
void ServerFaultsTest::killedWhileHoldingALock()
{
    PgServer pg;
    if (!pg.available())
        QSKIP(pg.reason().c_str());
    const Club club = makeClub(pg);
    QVERIFY2(club.error.isEmpty(), qPrintable(club.error));
    const long long alice = club.ids.at("Alice");
    const std::string conninfo = pg.conninfo(kDatabase, kGameRole);
    QRandomGenerator random(quint32(testSeed("races")));
    QElapsedTimer clock;
    clock.start();

    constexpr int kKills = 10;
    Copy other(clock, {"Alice", "Alice"});
    // It waits 1 s for the record before it reports it locked.
    other.start(loopArgs(conninfo, alice, alice, random.generate64(), 100000, 3000, {"stoppable", "bound=1000"}),
                nullptr, 0, "other");
    QVERIFY(other.started());
    std::vector<Settled> reported;
    qint64 longestWait = 0;
    for (int k = 0; k < kKills; ++k) {
        Copy killed(clock, {"Alice", "Alice"});
        // Once it has the record it holds it 60 s, far longer than the test waits.
        killed.start(loopArgs(conninfo, alice, alice, random.generate64(), 1000, 60000000, {"exact"}), nullptr, 0,
                     "killed");
        QVERIFY(killed.started());
        QVERIFY2(killed.waitFor([&] { return locksHeldBy(pg, "killed") > 0; }, 60000),
                 qPrintable("the copy never took the record: " + killed.errors()));
        // The other copy is kept out while the lock is held.
        const std::size_t locked = other.mark();
        QVERIFY2(other.waitFor([&] { return other.count('r', locked) > 0; }, 30000),
                 "the other copy was not refused while the record was locked");
        killed.kill();
        const qint64 killedAt = clock.elapsed();
        const std::size_t afterKill = other.mark();
        QVERIFY2(other.waitFor([&] { return other.first('s', afterKill) != nullptr; }, 30000),
                 "the other copy did not take the record after the kill");
        longestWait = std::max(longestWait, other.first('s', afterKill)->at - killedAt);
        QVERIFY(killed.errors().isEmpty());
        const auto mine = killed.settled();
        QVERIFY2(mine.empty(), "the killed copy settled while it should hold its lock");
        QCOMPARE(locksHeldBy(pg, "killed"), 0);
    }
    other.stop();
    QVERIFY(other.finish(60000));
    QVERIFY2(other.errors().isEmpty(), other.errors().constData());
    const auto theirs = other.settled();
    reported.insert(reported.end(), theirs.begin(), theirs.end());
    qInfo("2 copies, %d kills while holding a lock: %zu settlements reported, %d refusals; the record was "
          "taken at most %lld ms after a kill",
          kKills, reported.size(), other.count('r'), longestWait);
    verifyServer(pg, reported, {"Alice"});
}

// The server goes away while a copy plays, restarted (what a nightly upgrade
// does) or killed and started again (crash recovery): the connections it
// closed are replaced before their next statement, a settlement caught in
// the middle is tried again once the server is back, and nothing fails.
void ServerFaultsTest::serverGoneMidGame_data()
{
    QTest::addColumn<bool>("crash");
    QTest::newRow("restarted") << false;
    QTest::newRow("killed and started again") << true;
}

void ServerFaultsTest::serverGoneMidGame()
{
    QFETCH(bool, crash);
    PgServer pg;
    if (!pg.available())
        QSKIP(pg.reason().c_str());
    const Club club = makeClub(pg);
    QVERIFY2(club.error.isEmpty(), qPrintable(club.error));
    const long long alice = club.ids.at("Alice"), bob = club.ids.at("Bob");
    QRandomGenerator random(quint32(testSeed("races")));
    QElapsedTimer clock;
    clock.start();

    constexpr int kRestarts = 3;
    Copy copy(clock, {"Alice", "Bob"});
    copy.start(loopArgs(pg.conninfo(kDatabase, kGameRole), alice, bob, random.generate64(), 100000, 20000,
                        {"stoppable", "lost-ok"}));
    QVERIFY(copy.started());
    for (int r = 0; r < kRestarts; ++r) {
        const int before = copy.count('s');
        QVERIFY2(copy.waitFor([&] { return copy.count('s') >= before + 4; }, 60000), copy.errors().constData());
        const std::size_t restarted = copy.mark();
        if (crash)
            pg.crash();
        else
            pg.restart();
        // The game goes on: settlements after the server came back.
        QVERIFY2(copy.waitFor([&] { return copy.count('s', restarted) >= 4; }, 60000),
                 qPrintable("nothing was settled after the server came back: " + copy.errors()));
    }
    copy.stop();
    QVERIFY(copy.finish(60000));
    QVERIFY2(copy.errors().isEmpty(), copy.errors().constData());
    const Copy::Line *failed = copy.first('f');
    QVERIFY2(!failed, failed ? failed->text.constData() : "");
    qInfo("1 copy, %d %s: %d settlements, none failed", kRestarts, crash ? "crashes" : "restarts", copy.count('s'));
    verifyServer(pg, copy.settled(), {"Alice", "Bob"});
}

// A copy's server connection is killed (pg_terminate_backend) in the middle
// of a settlement: before its COMMIT (while it holds the record), and after
// it (the commit made, its answer dropped by a firewall rule on the way
// back). The settlement is tried once more on a new connection, which stores
// it in the first case and finds it stored in the second: each seat stored
// exactly once, nothing failed.
void ServerFaultsTest::connectionKilledMidSettlement_data()
{
    QTest::addColumn<bool>("afterCommit");
    QTest::newRow("before its COMMIT") << false;
    QTest::newRow("after its COMMIT") << true;
}

void ServerFaultsTest::connectionKilledMidSettlement()
{
    QFETCH(bool, afterCommit);
    NetNamespaces net(1);
    if (afterCommit && !net.available())
        QSKIP(net.reason().c_str());
    if (afterCommit && !QStandardPaths::findExecutable(QStringLiteral("nft")).size())
        QSKIP("nft is not installed");
    PgServer::Options options;
    if (afterCommit)
        options.tcpAddresses = net.hostAddresses();
    PgServer pg(options);
    if (!pg.available())
        QSKIP(pg.reason().c_str());
    const Club club = makeClub(pg);
    QVERIFY2(club.error.isEmpty(), qPrintable(club.error));
    const long long alice = club.ids.at("Alice"), bob = club.ids.at("Bob");
    QRandomGenerator random(quint32(testSeed("races")));
    QElapsedTimer clock;
    clock.start();

    // One race; each seat holds its record 2 s before its Post.
    Copy copy(clock, {"Alice", "Bob"});
    const std::string conninfo =
        afterCommit ? pg.tcpConninfo(net.hostAddress(0), kDatabase, kGameRole) : pg.conninfo(kDatabase, kGameRole);
    copy.start(loopArgs(conninfo, alice, bob, random.generate64(), 1, 2000000, {"exact", "wait"}),
               afterCommit ? &net : nullptr, 0);
    QVERIFY(copy.started());
    QVERIFY2(copy.waitFor([&] { return !copy.lines().empty(); }, 60000), copy.stderrText().constData());
    if (afterCommit)
        QVERIFY(net.dropCommitAnswers(0, pg.port()));
    copy.go();
    const auto terminate = [&] {
        return pg.value("SELECT count(*) FROM (SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                        "WHERE application_name = 'copy' AND pid <> pg_backend_pid()) AS t",
                        kDatabase);
    };
    const auto betsStored = [&] { return std::stoi(pg.value("SELECT count(*) FROM bets", kDatabase)); };
    if (afterCommit) {
        // Seat 1's commit is made; its answer never comes.
        QVERIFY2(copy.waitFor([&] { return betsStored() == 1; }, 30000), copy.errors().constData());
        QVERIFY(copy.count('s') == 0);
        QVERIFY(terminate() != "0");
        // Found stored on the new connection: reported, and seat 2 goes on
        // with answers let through again (it holds its record 2 s first).
        QVERIFY2(copy.waitFor([&] { return copy.count('s') == 1 || copy.count('f') > 0; }, 60000),
                 copy.errors().constData());
        QVERIFY(net.allowCommitAnswers(0));
    } else {
        // Seat 1 holds Alice's record, its Post still to come.
        QVERIFY2(copy.waitFor([&] { return locksHeldBy(pg, "copy") > 0; }, 30000), copy.errors().constData());
        QCOMPARE(betsStored(), 0);
        QVERIFY(terminate() != "0");
    }
    QVERIFY2(copy.finish(60000), "the copy did not finish its race");
    QVERIFY2(copy.errors().isEmpty(), copy.errors().constData());
    const Copy::Line *failed = copy.first('f');
    QVERIFY2(!failed, failed ? failed->text.constData() : "");
    QCOMPARE(copy.count('s'), 2);
    QCOMPARE(betsStored(), 2);
    QCOMPARE(pg.value("SELECT count(DISTINCT Seat) FROM bets", kDatabase), std::string("2"));
    QCOMPARE(pg.value("SELECT count(*) FROM races", kDatabase), std::string("1"));
    verifyServer(pg, copy.settled(), {"Alice", "Bob"});
}

// Two desktops (copies in two network namespaces, over TCP) settle races on
// one player at once; every settlement either reports is on the server once.
void ServerFaultsTest::twoDesktopsSettleOnePlayer()
{
    NetNamespaces net(2);
    if (!net.available())
        QSKIP(net.reason().c_str());
    PgServer::Options options;
    options.tcpAddresses = net.hostAddresses();
    PgServer pg(options);
    if (!pg.available())
        QSKIP(pg.reason().c_str());
    const Club club = makeClub(pg);
    QVERIFY2(club.error.isEmpty(), qPrintable(club.error));
    const long long alice = club.ids.at("Alice");
    QRandomGenerator random(quint32(testSeed("races")));
    QElapsedTimer clock;
    clock.start();

    constexpr int kRounds = 150;
    // The two start at once on a machine other suites may load too: their
    // connections are given longer than the game's bound, which this test is
    // not about.
    const std::string slowStart = " connect_timeout=" + std::to_string(3 * timeouts().connect.count());
    std::vector<std::unique_ptr<Copy>> copies;
    for (int i = 0; i < 2; ++i) {
        copies.push_back(std::make_unique<Copy>(clock, std::vector<std::string>{"Alice", "Alice"}));
        copies.back()->start(loopArgs(pg.tcpConninfo(net.hostAddress(i), kDatabase, kGameRole) + slowStart, alice,
                                      alice, random.generate64(), kRounds, 2000, {"wait"}),
                             &net, i);
        QVERIFY(copies.back()->started());
    }
    for (auto &c : copies)
        QVERIFY2(c->waitFor([&] { return !c->lines().empty(); }, 120000), c->stderrText().constData());
    // Both ready: both go at once.
    for (auto &c : copies)
        QVERIFY2(c->lines().front().text == "ready", c->lines().front().text.constData());
    for (auto &c : copies)
        c->go();
    std::vector<Settled> reported;
    int refused = 0;
    for (auto &c : copies) {
        QVERIFY2(c->finish(240000), "a copy did not finish its rounds");
        QVERIFY2(c->errors().isEmpty(), c->errors().constData());
        const auto s = c->settled();
        reported.insert(reported.end(), s.begin(), s.end());
        refused += c->count('r');
        QCOMPARE(c->count('s') + c->count('r'), 2 * kRounds);
    }
    // They did settle at once: their races interleave.
    std::vector<std::pair<long long, int>> racesByCopy; // (race id, copy)
    for (std::size_t c = 0; c < copies.size(); ++c)
        for (const Settled &b : copies[c]->settled())
            racesByCopy.emplace_back(b.raceId, int(c));
    std::sort(racesByCopy.begin(), racesByCopy.end());
    int turns = 0;
    for (std::size_t i = 1; i < racesByCopy.size(); ++i)
        turns += racesByCopy[i].second != racesByCopy[i - 1].second;
    qInfo("2 copies in 2 namespaces, %d races each on one player: %zu settlements, %d refused (locked); the copies "
          "took turns %d times",
          kRounds, reported.size(), refused, turns);
    QVERIFY2(turns >= 10, "the copies ran one after the other");
    // Each holds the record a few milliseconds, far less than a settlement waits.
    QCOMPARE(refused, 0);
    verifyServer(pg, reported, {"Alice"});
}

// A copy in a namespace holds Alice's record when a firewall rule cuts its
// namespace off; the server drops it within its keepalive bound and the copy
// in the other namespace takes the record; the cut-off copy's settlement is
// reported failed and is not on the server.
void ServerFaultsTest::cutOffWhileHoldingALock()
{
    NetNamespaces net(2);
    if (!net.available())
        QSKIP(net.reason().c_str());
    if (!net.canCut())
        QSKIP("neither nft nor iptables is installed");
    PgServer::Options options;
    options.tcpAddresses = net.hostAddresses();
    PgServer pg(options);
    if (!pg.available())
        QSKIP(pg.reason().c_str());
    const Club club = makeClub(pg);
    QVERIFY2(club.error.isEmpty(), qPrintable(club.error));
    const long long alice = club.ids.at("Alice");
    QRandomGenerator random(quint32(testSeed("races")));
    QElapsedTimer clock;
    clock.start();

    Copy other(clock, {"Alice", "Alice"});
    other.start(loopArgs(pg.tcpConninfo(net.hostAddress(1), kDatabase, kGameRole), alice, alice, random.generate64(),
                         100000, 3000, {"stoppable", "bound=1000"}),
                &net, 1, "other");
    QVERIFY(other.started());
    // It holds the lock 8 s, then posts into the cut.
    Copy cut(clock, {"Alice", "Alice"});
    cut.start(loopArgs(pg.tcpConninfo(net.hostAddress(0), kDatabase, kGameRole), alice, alice, random.generate64(),
                       1000, 8000000, {"exact", "lost-ok"}),
              &net, 0, "cut");
    QVERIFY(cut.started());
    QVERIFY2(cut.waitFor([&] { return locksHeldBy(pg, "cut") > 0; }, 60000),
             qPrintable("the copy never took the record: " + cut.errors()));
    QVERIFY(net.cut(0));
    const qint64 cutAt = clock.elapsed();
    const std::size_t afterCut = other.mark();
    // Still the holder's at the moment of the cut.
    QVERIFY(locksHeldBy(pg, "cut") > 0);
    const qint64 bound = pg.keepaliveBoundMs();
    // The other copy's output runs in order: a settlement after a refusal
    // that came after the cut is one made once the server let the lock go.
    const auto refusedAfterCut = [&] {
        const Copy::Line *r = other.first('r', afterCut);
        return r ? std::size_t(r - other.lines().data()) : other.lines().size();
    };
    QVERIFY2(other.waitFor([&] { return other.first('s', refusedAfterCut()) != nullptr; }, int(bound) + 30000),
             "the other copy never took the record");
    const qint64 took = other.first('s', refusedAfterCut())->at - cutAt;
    // The cut-off copy's Post meets the cut and fails (its own keepalive).
    QVERIFY2(cut.waitFor([&] { return cut.count('f') > 0 || cut.count('s') > 0; }, 120000),
             qPrintable("the cut-off copy's settlement neither failed nor returned: " + cut.errors()));
    QCOMPARE(cut.count('s'), 0);
    const QByteArray failure = cut.first('f')->text;
    // The message names the server: role, host, port and database.
    const QByteArray server = QByteArray(kGameRole) + "@";
    const QByteArray port = ":" + QByteArray::number(pg.port()) + "/" + kDatabase;
    QVERIFY2(failure.contains("server") && failure.contains(server) && failure.contains(port), failure.constData());
    cut.kill();
    other.stop();
    QVERIFY(other.finish(60000));
    QVERIFY2(other.errors().isEmpty(), other.errors().constData());
    qInfo("2 copies, 1 cut off holding a lock: the other took the record %lld ms after the cut (keepalive bound "
          "%lld ms); the cut-off copy reported: %s; %d settlements by the other",
          took, bound, failure.constData(), other.count('s'));
    // The server noticed within its bound; the margin is for a loaded machine.
    QVERIFY2(took <= bound + 10000, qPrintable(QStringLiteral("took %1 ms").arg(took)));
    verifyServer(pg, other.settled(), {"Alice"});
}

// A desktop cut off from its server by a firewall rule just after it took
// a record: its Post's statement goes unanswered until this desktop's own
// tcp_user_timeout gives up, and the message says that (no answer for that
// long), not libpq's words for a server that closed the connection.
void ServerFaultsTest::unansweredStatementSaysSo()
{
    NetNamespaces net(1);
    if (!net.available())
        QSKIP(net.reason().c_str());
    if (!net.canCut())
        QSKIP("neither nft nor iptables is installed");
    PgServer::Options options;
    options.tcpAddresses = net.hostAddresses();
    PgServer pg(options);
    if (!pg.available())
        QSKIP(pg.reason().c_str());
    const Club club = makeClub(pg);
    QVERIFY2(club.error.isEmpty(), qPrintable(club.error));
    QProcess desktop;
    desktop.start(NetNamespaces::ipProgram(),
                  net.wrap(0, QStringLiteral(DB_HELPER_PATH),
                           {QStringLiteral("lock"),
                            QString::fromStdString("server:" + pg.tcpConninfo(net.hostAddress(0), kDatabase, kGameRole)),
                            QString::number(club.ids.at("Alice"))}));
    QVERIFY(desktop.waitForStarted(10000));
    QVERIFY2(desktop.waitForReadyRead(30000), desktop.readAllStandardError().constData());
    QCOMPARE(desktop.readLine().trimmed(), QByteArray("locked"));
    QVERIFY(net.cut(0));
    QElapsedTimer clock;
    clock.start();
    desktop.write("post\n");
    QVERIFY(desktop.waitForBytesWritten(10000));
    QVERIFY(desktop.waitForFinished(60000));
    const qint64 took = clock.elapsed();
    net.heal(0);
    const QString error = QString::fromUtf8(desktop.readAllStandardError()).trimmed();
    QCOMPARE(desktop.exitCode(), 1);
    const qint64 limitS = std::chrono::duration_cast<std::chrono::seconds>(timeouts().userTimeout).count();
    qInfo("the Post failed after %lld ms (tcp_user_timeout %lld s): %s", took, limitS, qPrintable(error));
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^Helper: Lost the connection to the server stavkomir@[0-9.]+:[0-9]+/club "
                                          "\\(no answer from the server for ([0-9]+) s\\); the next action connects "
                                          "again$"))
            .match(error);
    QVERIFY2(m.hasMatch(), qPrintable(error));
    // The time it waited, to the nearest second: at least its limit, and no
    // more than the test saw pass (a loaded machine may see the end late).
    const qint64 saidS = m.captured(1).toLongLong();
    QVERIFY2(saidS >= limitS && 1000 * saidS <= took + 500,
             qPrintable(QStringLiteral("%1 (after %2 ms)").arg(error).arg(took)));
    QVERIFY2(took >= 1000 * limitS, qPrintable(QString::number(took)));
}

// Four desktops in four namespaces; one of them is cut off by a firewall
// rule, or stopped with SIGSTOP, in the middle of a settlement (inside its
// transaction, or holding its record before its Post). The desktops settling
// other players go on without waiting for it; the one settling the same
// player waits at most until the server has ended what the silent desktop
// held (timeouts().silentHolder), well within the settlement's bound. Every
// settlement reported, the faulty desktop's too once it is back, is stored
// exactly once.
void ServerFaultsTest::oneDesktopFaulty_data()
{
    QTest::addColumn<bool>("cut");
    QTest::addColumn<bool>("inTransaction");
    QTest::newRow("cut off in its transaction") << true << true;
    QTest::newRow("stopped in its transaction") << false << true;
    QTest::newRow("stopped holding its record") << false << false;
}

void ServerFaultsTest::oneDesktopFaulty()
{
    QFETCH(bool, cut);
    QFETCH(bool, inTransaction);
    NetNamespaces net(4);
    if (!net.available())
        QSKIP(net.reason().c_str());
    if (cut && !net.canCut())
        QSKIP("neither nft nor iptables is installed");
    PgServer::Options options;
    options.tcpAddresses = net.hostAddresses();
    PgServer pg(options);
    if (!pg.available())
        QSKIP(pg.reason().c_str());
    Club club = makeClub(pg);
    QVERIFY2(club.error.isEmpty(), qPrintable(club.error));
    pg.exec("INSERT INTO players (Name, Password, Cash) VALUES ('Carol', '', " + std::to_string(kStartCash) +
                "), ('Dave', '', " + std::to_string(kStartCash) + "), ('Erin', '', " + std::to_string(kStartCash) +
                ")",
            kDatabase, kOwnerRole);
    for (const auto &row : pg.query("SELECT Name, id FROM players ORDER BY id", kDatabase))
        club.ids[row[0]] = std::stoll(row[1]);
    QRandomGenerator random(quint32(testSeed("races")));
    QElapsedTimer clock;
    clock.start();

    // Desktop 0 is the faulty one; 1 and 2 settle other players, 3 the same.
    const std::vector<std::vector<std::string>> seats = {
        {"Alice", "Alice"}, {"Bob", "Carol"}, {"Dave", "Erin"}, {"Alice", "Alice"}};
    std::vector<std::unique_ptr<Copy>> copies;
    for (int i = 0; i < 4; ++i) {
        copies.push_back(std::make_unique<Copy>(clock, seats[std::size_t(i)]));
        copies.back()->start(loopArgs(pg.tcpConninfo(net.hostAddress(i), kDatabase, kGameRole),
                                      club.ids.at(seats[std::size_t(i)][0]), club.ids.at(seats[std::size_t(i)][1]),
                                      random.generate64(), 100000, 2000, {"stoppable", "lost-ok", "timed"}),
                             &net, i, i == 0 ? "faulty" : "copy");
        QVERIFY(copies.back()->started());
    }
    Copy &faulty = *copies[0];
    for (auto &c : copies)
        QVERIFY2(c->waitFor([&] { return c->count('s') >= 4; }, 60000), c->errors().constData());

    // Caught where asked: each try stops or cuts it at a moment of its loop
    // and looks what its session holds then.
    const std::string where =
        inTransaction ? "a.state = 'idle in transaction'"
                      : "a.state = 'idle' AND EXISTS (SELECT 1 FROM pg_locks AS l WHERE l.pid = a.pid "
                        "AND l.locktype = 'advisory' AND l.granted)";
    const auto caught = [&] {
        return pg.value("SELECT count(*) FROM pg_stat_activity AS a WHERE a.application_name = 'faulty' AND " + where,
                        kDatabase) != "0";
    };
    // The desktops' output is read meanwhile: one whose pipe filled would
    // wait on the test, and its next settlement would seem slow.
    const auto readFor = [&](int ms) {
        QElapsedTimer t;
        t.start();
        do {
            for (auto &c : copies)
                c->pump(1);
        } while (t.elapsed() < ms);
    };
    bool frozen = false;
    for (int attempt = 0; attempt < 400 && !frozen; ++attempt) {
        if (cut)
            QVERIFY(net.cut(0));
        else
            ::kill(pid_t(faulty.pid()), SIGSTOP);
        readFor(30);
        frozen = caught();
        if (!frozen) {
            if (cut)
                QVERIFY(net.heal(0));
            else
                ::kill(pid_t(faulty.pid()), SIGCONT);
            readFor(int(random.bounded(5)));
        }
    }
    QVERIFY2(frozen, "the faulty desktop was never caught in the middle of a settlement");
    const qint64 frozenAt = clock.elapsed();
    std::vector<std::size_t> marks;
    for (auto &c : copies)
        marks.push_back(c->mark());
    // Past the time the server takes to end what it held, and more.
    const qint64 silent = timeouts().silentHolder.count();
    const qint64 bound = timeouts().settlementWait.count();
    for (auto &c : copies)
        c->pump();
    QElapsedTimer watch;
    watch.start();
    while (watch.elapsed() < silent + 3000)
        for (auto &c : copies)
            c->pump(20);
    if (cut)
        QVERIFY(net.heal(0));
    else
        ::kill(pid_t(faulty.pid()), SIGCONT);

    // The others' settlements meanwhile: timed, none slower than the bound;
    // those of other players not held up at all.
    double slowestOther = 0, slowestSame = 0;
    for (int i = 1; i < 4; ++i) {
        const Copy &c = *copies[std::size_t(i)];
        const std::vector<double> ms = c.settlementMs(marks[std::size_t(i)]);
        QVERIFY2(!ms.empty(), qPrintable(QStringLiteral("desktop %1 settled nothing meanwhile").arg(i)));
        const double slowest = *std::max_element(ms.begin(), ms.end());
        QVERIFY2(slowest <= double(bound),
                 qPrintable(QStringLiteral("desktop %1: a settlement took %2 ms").arg(i).arg(slowest)));
        if (i == 3) {
            slowestSame = slowest;
            // The same player's record came free once the server ended the faulty session.
            const Copy::Line *next = c.first('s', marks[3]);
            QVERIFY(next);
            QVERIFY2(next->at - frozenAt <= silent + 3000,
                     qPrintable(QStringLiteral("Alice's record came free %1 ms after the fault").arg(next->at - frozenAt)));
        } else {
            slowestOther = std::max(slowestOther, slowest);
            QCOMPARE(c.count('r', marks[std::size_t(i)]), 0);
            QCOMPARE(c.count('f', marks[std::size_t(i)]), 0);
            QVERIFY2(slowest < double(silent),
                     qPrintable(QStringLiteral("desktop %1 waited %2 ms for the faulty one").arg(i).arg(slowest)));
        }
    }
    for (auto &c : copies)
        c->stop();
    std::vector<Settled> reported;
    for (auto &c : copies) {
        QVERIFY2(c->finish(90000), "a desktop did not finish");
        QVERIFY2(c->errors().isEmpty(), c->errors().constData());
        const auto s = c->settled();
        reported.insert(reported.end(), s.begin(), s.end());
    }
    qInfo("4 desktops, one %s in the middle of a settlement (%s): slowest settlement of other players %.0f ms, "
          "of the same player %.0f ms (bound %lld ms); the faulty desktop: %d settled, %d failed",
          cut ? "cut off" : "stopped", inTransaction ? "in its transaction" : "holding its record", slowestOther,
          slowestSame, bound, faulty.count('s'), faulty.count('f'));
    verifyServer(pg, reported, {"Alice", "Bob", "Carol", "Dave", "Erin"});
}

QTEST_GUILESS_MAIN(ServerFaultsTest)
#include "server_faults_test.moc"
