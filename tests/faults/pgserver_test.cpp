// The throwaway PostgreSQL cluster the server tests stand on: it starts,
// keeps the game's role out of DDL, keeps its keepalive settings on TCP,
// survives a restart on the same port, and goes away with its folder however
// its owner ends (destructor, SIGKILL followed by the sweep script).
#include "common/netns.h"
#include "common/pgserver.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <libpq-fe.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

namespace {

// Still running and not a zombie waiting for its reaper.
bool running(pid_t pid)
{
    if (::kill(pid, 0) != 0)
        return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string skip, state;
    stat >> skip >> skip >> state;
    return stat && state != "Z";
}

bool waitGone(pid_t pid, int seconds)
{
    for (int i = 0; i < seconds * 20; ++i) {
        if (!running(pid))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

using Conn = std::unique_ptr<PGconn, void (*)(PGconn *)>;
Conn connectTo(const std::string &info) { return Conn(PQconnectdb(info.c_str()), PQfinish); }

} // namespace

class PgServerTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void rolesOfAClub_data();
    void rolesOfAClub();
    void keepaliveOnTcp();
    void restartKeepsThePort();
    void goneWithItsOwner_data();
    void goneWithItsOwner();
    void cutOffClientLosesItsLock();
    void sweepSaysWhatItCannotRemove();

private:
    std::unique_ptr<PgServer> m_club; // owner and game roles on database "club"
};

void PgServerTest::initTestCase()
{
    m_club = std::make_unique<PgServer>();
    if (!m_club->available())
        return;
    m_club->createClub("club", "owner", "game");
    m_club->createDatabase("other", "owner");
    m_club->exec("CREATE TABLE kept (x int); CREATE TABLE shown (x int); GRANT SELECT ON shown TO game", "club",
                 "owner");
}

void PgServerTest::rolesOfAClub_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("owner creates a table") << "owner" << "CREATE TABLE t (x int)" << true;
    QTest::newRow("game may not create a table") << "game" << "CREATE TABLE t (x int)" << false;
    QTest::newRow("game may not make a schema") << "game" << "CREATE SCHEMA s" << false;
    QTest::newRow("game reads nothing ungranted") << "game" << "SELECT * FROM kept" << false;
    QTest::newRow("game reads what is granted") << "game" << "SELECT * FROM shown" << true;
}

void PgServerTest::rolesOfAClub()
{
    QFETCH(QString, role);
    QFETCH(QString, sql);
    QFETCH(bool, allowed);
    if (!m_club->available())
        QSKIP(m_club->reason().c_str());
    PgServer &pg = *m_club;
    bool ok = true;
    QString why;
    try {
        pg.exec(sql.toStdString(), "club", role.toStdString());
    } catch (const PgServerError &e) {
        ok = false;
        why = e.what();
    }
    QVERIFY2(ok == allowed, qPrintable(why.isEmpty() ? QStringLiteral("allowed") : why));
    if (!allowed)
        QVERIFY2(why.contains("permission denied"), qPrintable(why));
    // Of the owner's databases, the game's role reaches only the club's.
    if (role == "game")
        QVERIFY_THROWS_EXCEPTION(PgServerError, pg.exec("SELECT 1", "other", "game"));
    else
        pg.exec("SELECT 1", "other", role.toStdString());
}

void PgServerTest::keepaliveOnTcp()
{
    PgServer::Options options;
    options.tcpAddresses = {"127.0.0.1"};
    options.keepaliveIdleS = 2;
    options.keepaliveIntervalS = 1;
    options.keepaliveCount = 4;
    PgServer pg(options);
    if (!pg.available())
        QSKIP(pg.reason().c_str());
    QCOMPARE(pg.keepaliveBoundMs(), 6000);
    Conn c = connectTo(pg.tcpConninfo("127.0.0.1", "postgres"));
    QCOMPARE(PQstatus(c.get()), CONNECTION_OK);
    for (const auto &[name, expected] : {std::pair{"tcp_keepalives_idle", "2"}, std::pair{"tcp_keepalives_interval", "1"},
                                         std::pair{"tcp_keepalives_count", "4"}}) {
        std::unique_ptr<PGresult, void (*)(PGresult *)> r(PQexec(c.get(), (std::string("SHOW ") + name).c_str()),
                                                          PQclear);
        QCOMPARE(PQresultStatus(r.get()), PGRES_TUPLES_OK);
        QCOMPARE(QByteArray(PQgetvalue(r.get(), 0, 0)), QByteArray(expected));
    }
    QCOMPARE(QString::fromStdString(pg.value("SHOW client_connection_check_interval")), QStringLiteral("1s"));
    QCOMPARE(QString::fromStdString(pg.value("SHOW listen_addresses")), QStringLiteral("127.0.0.1"));
}

void PgServerTest::restartKeepsThePort()
{
    PgServer pg;
    if (!pg.available())
        QSKIP(pg.reason().c_str());
    pg.createRole("owner");
    pg.createDatabase("club", "owner");
    pg.exec("CREATE TABLE t (x int); INSERT INTO t VALUES (7)", "club", "owner");
    const int port = pg.port();
    const pid_t before = pg.pid();
    Conn held = connectTo(pg.conninfo("club", "owner"));
    QCOMPARE(PQstatus(held.get()), CONNECTION_OK);

    pg.restart();
    QCOMPARE(pg.port(), port);
    QVERIFY(pg.pid() != before);
    QVERIFY(!running(before));
    // The connection from before is gone, a new one works, the data stayed.
    std::unique_ptr<PGresult, void (*)(PGresult *)> r(PQexec(held.get(), "SELECT x FROM t"), PQclear);
    QVERIFY(PQresultStatus(r.get()) != PGRES_TUPLES_OK);
    QCOMPARE(QString::fromStdString(pg.value("SELECT x FROM t", "club", "owner")), QStringLiteral("7"));
}

void PgServerTest::goneWithItsOwner_data()
{
    QTest::addColumn<bool>("killed");
    QTest::newRow("destructor") << false;
    QTest::newRow("owner killed, then the sweep") << true;
}

// A child process makes a cluster and reports its server and folder; then it
// either ends normally or is killed with SIGKILL, and nothing may stay.
void PgServerTest::goneWithItsOwner()
{
    QFETCH(bool, killed);
    if (!PgServer().available())
        QSKIP("PostgreSQL's server programs are not installed");
    int fds[2];
    QVERIFY(::pipe(fds) == 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        int code = 0;
        try {
            PgServer pg;
            const std::string line = std::to_string(pg.pid()) + " " + pg.folder() + "\n";
            if (::write(fds[1], line.data(), line.size()) != ssize_t(line.size()))
                code = 3;
            if (killed)
                ::pause(); // until the parent's SIGKILL
        } catch (...) {
            code = 2;
        }
        ::_exit(code); // the destructor ran above when not killed
    }
    ::close(fds[1]);
    char buf[512] = {};
    const ssize_t n = ::read(fds[0], buf, sizeof buf - 1);
    ::close(fds[0]);
    QVERIFY2(n > 0, "the child made no cluster");
    const QList<QByteArray> parts = QByteArray(buf, int(n)).trimmed().split(' ');
    QCOMPARE(parts.size(), 2);
    const pid_t server = pid_t(parts[0].toInt());
    const std::string folder = parts[1].toStdString();
    QVERIFY(server > 0 && std::filesystem::exists(folder));

    if (killed)
        ::kill(child, SIGKILL);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    if (!killed)
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, "the child failed");
    QVERIFY2(waitGone(server, 60), "the server outlived its owner");
    if (killed) {
        // The parent-death signal took the server; the folder is the sweep's.
        QVERIFY(std::filesystem::exists(folder));
        QCOMPARE(QProcess::execute(QStringLiteral("bash"), {QStringLiteral(PGSERVER_SWEEP_PATH)}), 0);
    }
    QVERIFY2(!std::filesystem::exists(folder), folder.c_str());
}

// The harness of the network fault tests, with psql as the client: a client
// in a namespace holds an advisory lock, a firewall rule cuts it off, and the
// server's keepalive drops it (and the lock) within the bound.
void PgServerTest::cutOffClientLosesItsLock()
{
    NetNamespaces net(1);
    if (!net.available())
        QSKIP(net.reason().c_str());
    if (!net.canCut())
        QSKIP("neither nft nor iptables is installed");
    if (QStandardPaths::findExecutable(QStringLiteral("psql")).isEmpty())
        QSKIP("psql is not installed");
    PgServer::Options options;
    options.tcpAddresses = net.hostAddresses();
    PgServer pg(options);
    if (!pg.available())
        QSKIP(pg.reason().c_str());

    QProcess client;
    client.start(NetNamespaces::ipProgram(),
                 net.wrap(0, QStringLiteral("psql"),
                          {QString::fromStdString(pg.tcpConninfo(net.hostAddress(0), "postgres")), "-X", "-q", "-t",
                           "-A"}));
    QVERIFY(client.waitForStarted(10000));
    client.write("SELECT pg_advisory_lock(7, 8), inet_client_addr();\n");
    QVERIFY(client.waitForReadyRead(30000));
    const QByteArray answer = client.readAllStandardOutput().trimmed();
    QCOMPARE(answer, QByteArray("|" + QByteArray::fromStdString(net.innerAddress(0))));
    const std::string tryLock = "SELECT pg_try_advisory_lock(7, 8)";
    QCOMPARE(pg.value(tryLock), std::string("f"));

    QVERIFY(net.cut(0));
    QElapsedTimer clock;
    clock.start();
    // Bounded: the keepalive bound plus a generous margin for a loaded machine.
    const qint64 limit = pg.keepaliveBoundMs() + 20000;
    bool taken = false;
    while (!taken && clock.elapsed() < limit) {
        QTest::qWait(100);
        taken = pg.value(tryLock) == "t";
    }
    const qint64 took = clock.elapsed();
    qInfo("the cut-off client's lock was free after %lld ms (keepalive bound %d ms)", took, pg.keepaliveBoundMs());
    QVERIFY2(taken, "the server still holds the cut-off client's lock");
    // Not before the server could know: a lock freed at once would mean the
    // client's connection had ended some other way.
    QVERIFY(took >= 1000 * options.keepaliveIdleS);
    client.kill();
    client.waitForFinished(10000);
}

// A left-over cluster folder the sweep cannot remove (a file in it made
// immutable) fails the sweep, named; once it can, it is removed and named.
// In a TMPDIR of its own, so no other sweep sees it meanwhile.
void PgServerTest::sweepSaysWhatItCannotRemove()
{
    QTemporaryDir tmp;
    const std::string folder = tmp.filePath(QStringLiteral("stavkomir-pg-left")).toStdString();
    std::filesystem::create_directories(folder + "/data");
    // An owner that is gone: a child, reaped.
    const pid_t owner = ::fork();
    if (owner == 0)
        ::_exit(0);
    QCOMPARE(::waitpid(owner, nullptr, 0), owner);
    std::ofstream(folder + "/owner.pid") << owner << '\n';
    const QString stuck = QString::fromStdString(folder + "/data/postgresql.conf");
    std::ofstream(stuck.toStdString()) << "port = 1\n";
    if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), stuck}) != 0)
        QSKIP("chattr +i is not possible here (not root, or the file system has no such flag)");
    const auto sweep = [&tmp](QByteArray &out, QByteArray &err) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), tmp.path());
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("bash"), {QStringLiteral(PGSERVER_SWEEP_PATH)});
        if (!p.waitForFinished(60000))
            return -1;
        out = p.readAllStandardOutput();
        err = p.readAllStandardError();
        return p.exitCode();
    };
    QByteArray out, err;
    const int stuckCode = sweep(out, err);
    QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), stuck});
    QCOMPARE(stuckCode, 1);
    QVERIFY2(err.contains("could not remove the cluster " + QByteArray::fromStdString(folder)), err.constData());
    QVERIFY(std::filesystem::exists(folder));
    QCOMPARE(sweep(out, err), 0);
    QVERIFY2(out.contains("removed the cluster " + QByteArray::fromStdString(folder)), out.constData());
    QVERIFY(!std::filesystem::exists(folder));
}

QTEST_GUILESS_MAIN(PgServerTest)
#include "pgserver_test.moc"
