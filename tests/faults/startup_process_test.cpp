// The real stavkomir program on a bad table.db: it must show its start-up
// failure box, wait there, exit with 1 once the box is answered, and leave
// the file as it was. The program runs on Qt's VNC platform (part of Qt's
// platform plugins, which the build needs anyway); the test is the VNC
// viewer that sees the box appear and presses Enter on it, as a user would.
#include "common/launcher.h"
#include "common/nolibpq.h"
#include "db/sqlite.h"
#include "players/schema.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtEndian>

#include <sqlite3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

namespace {

// Just enough of the RFB protocol (3.3, no security, raw pixels) to look
// at the screen and type a key.
class VncViewer {
public:
    ~VncViewer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // Retries until the program's server listens, or the program ends.
    bool connectTo(quint16 port, const QProcess &program)
    {
        for (int attempt = 0; attempt < 500 && program.state() != QProcess::NotRunning; ++attempt) {
            m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(port);
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
                return handshake();
            ::close(m_fd);
            m_fd = -1;
            QThread::msleep(20);
        }
        return false;
    }

    // A whole screen; true when any pixel is not the black of an empty screen.
    bool anythingShown()
    {
        const quint8 request[10] = {3, 0, 0, 0, 0, 0, quint8(m_width >> 8), quint8(m_width), quint8(m_height >> 8),
                                    quint8(m_height)};
        if (!send(request, sizeof request))
            return false;
        quint8 head[4];
        if (!receive(head, sizeof head) || head[0] != 0)
            return false;
        bool shown = false;
        for (int rects = qFromBigEndian<quint16>(head + 2); rects > 0; --rects) {
            quint8 rect[12];
            if (!receive(rect, sizeof rect) || qFromBigEndian<qint32>(rect + 8) != 0)
                return false;
            QByteArray pixels(qFromBigEndian<quint16>(rect + 4) * qFromBigEndian<quint16>(rect + 6) * 4, '\0');
            if (!receive(pixels.data(), std::size_t(pixels.size())))
                return false;
            shown = shown || pixels.count('\0') != pixels.size();
        }
        return shown;
    }

    bool pressEnter()
    {
        for (quint8 down : {1, 0}) {
            const quint8 key[8] = {4, down, 0, 0, 0, 0, 0xff, 0x0d}; // XK_Return
            if (!send(key, sizeof key))
                return false;
        }
        return true;
    }

private:
    bool handshake()
    {
        char version[12];
        quint8 security[4];
        quint8 init[24];
        if (!receive(version, 12) || !send(version, 12) || !receive(security, 4) ||
            qFromBigEndian<quint32>(security) != 1)
            return false;
        const quint8 shared = 1;
        if (!send(&shared, 1) || !receive(init, sizeof init))
            return false;
        m_width = qFromBigEndian<quint16>(init);
        m_height = qFromBigEndian<quint16>(init + 2);
        QByteArray name(int(qFromBigEndian<quint32>(init + 20)), '\0');
        if (!receive(name.data(), std::size_t(name.size())))
            return false;
        // 32-bit true colour, then raw encoding only.
        const quint8 format[20] = {0, 0, 0, 0, 32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0};
        const quint8 encodings[8] = {2, 0, 0, 1, 0, 0, 0, 0};
        return send(format, sizeof format) && send(encodings, sizeof encodings);
    }

    bool send(const void *data, std::size_t size)
    {
        return ::send(m_fd, data, size, MSG_NOSIGNAL) == ssize_t(size);
    }

    bool receive(void *data, std::size_t size)
    {
        auto *p = static_cast<char *>(data);
        while (size > 0) {
            pollfd wait{m_fd, POLLIN, 0};
            if (::poll(&wait, 1, 10000) != 1)
                return false;
            const ssize_t n = ::recv(m_fd, p, size, 0);
            if (n <= 0)
                return false;
            p += n;
            size -= std::size_t(n);
        }
        return true;
    }

    int m_fd = -1;
    quint16 m_width = 0;
    quint16 m_height = 0;
};

// A port nobody listens on now.
quint16 freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr *>(&addr), size);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &size);
    ::close(fd);
    return ntohs(addr.sin_port);
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Whether the running process has libpq mapped.
bool mapsLibpq(qint64 pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        qFatal("cannot read /proc/%lld/maps", pid);
    return maps.readAll().contains("/libpq.so");
}

} // namespace

class StartupProcessTest : public QObject {
    Q_OBJECT
private slots:
    void failureBoxThenExit_data();
    void failureBoxThenExit();
    void commandLine_data();
    void commandLine();
    void libpqOnlyForAServer_data();
    void libpqOnlyForAServer();
    void withoutDisplay_data();
    void withoutDisplay();
    void launcherFailureBox_data();
    void launcherFailureBox();

private:
    void answerBox(QProcess &game, quint16 port);
    void waitForBox(QProcess &game, VncViewer &viewer, quint16 port);
};

void StartupProcessTest::failureBoxThenExit_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("no file") << "missing";
    QTest::newRow("zero-length file") << "empty";
    QTest::newRow("not a database") << "text";
    QTest::newRow("truncated") << "truncated";
    QTest::newRow("other schema") << "schema";
    // Refused before the history's tables are written into the file.
    QTest::newRow("a Cash that cannot be read") << "badcash";
    QTest::newRow("no players") << "noplayers";
    // A good table beside a lock file it cannot use.
    QTest::newRow("lock file: a directory") << "lockdir";
    QTest::newRow("lock file: a dangling symbolic link") << "locklink";
    QTest::newRow("lock file: another account's") << "lockowner";
}

void StartupProcessTest::failureBoxThenExit()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("table.db"));
    auto write = [&](const QByteArray &bytes) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    if (kind == QStringLiteral("empty")) {
        write({});
    } else if (kind == QStringLiteral("text")) {
        write("Name;Password;Cash\nComputer;;1000\n");
    } else if (kind == QStringLiteral("truncated") || kind == QStringLiteral("schema")) {
        {
            SqliteDb db(path.toStdString(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
            db.exec(kind == QStringLiteral("schema") ? std::string("CREATE TABLE gamers (Name TEXT, Cash INTEGER)")
                                                     : playersSchemaSql());
            for (int i = 0; i < 300; ++i)
                db.exec("INSERT INTO " + std::string(kind == QStringLiteral("schema") ? "gamers" : "players") +
                        " (Name, Cash) VALUES ('player" + std::to_string(i) + "', 1)");
        }
        if (kind == QStringLiteral("truncated"))
            write(fileBytes(path).left(4096));
    } else if (kind == QStringLiteral("badcash") || kind == QStringLiteral("noplayers")) {
        SqliteDb db(path.toStdString(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        db.exec(playersSchemaSql());
        if (kind == QStringLiteral("badcash"))
            db.exec("INSERT INTO players (Name, Password, Cash) VALUES ('Alice', '', 10000000), ('Bob', '', x'DEADBEEF')");
    } else if (kind.startsWith(QStringLiteral("lock"))) {
        {
            SqliteDb db(path.toStdString(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
            db.exec(playersSchemaSql());
            db.exec("INSERT INTO players (Name, Password, Cash) VALUES ('Computer', '', 10000000)");
        }
        const QString lock = path + QStringLiteral("-lock");
        if (kind == QStringLiteral("lockdir")) {
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("table.db-lock")));
        } else if (kind == QStringLiteral("locklink")) {
            QVERIFY(QFile::link(QStringLiteral("/nonexistent/theirs"), lock));
        } else {
            if (::geteuid() != 0)
                QSKIP("giving a file to another account needs root");
            QFile f(lock);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(::chown(lock.toLocal8Bit().constData(), 65534, 65534) == 0);
        }
    }
    const auto listing = [&] { return QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden); };
    const QStringList filesBefore = listing();
    const QByteArray before = fileBytes(path);

    const quint16 port = freePort();
    QProcess game;
    game.setWorkingDirectory(dir.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("vnc:size=800x600:port=%1").arg(port));
    game.setProcessEnvironment(env);
    game.start(QStringLiteral(STAVKOMIR_PATH), {});
    answerBox(game, port);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(game.exitStatus(), QProcess::NormalExit);
    QCOMPARE(game.exitCode(), 1);
    QCOMPARE(fileBytes(path), before);
    QCOMPARE(listing(), filesBefore); // no journal, no lock file, no new table.db
}

// The program, on Qt's VNC platform at port, must show a box and wait there.
void StartupProcessTest::waitForBox(QProcess &game, VncViewer &viewer, quint16 port)
{
    QVERIFY(game.waitForStarted(10000));
    QVERIFY2(viewer.connectTo(port, game), game.readAllStandardError().constData());
    bool shown = false;
    for (int i = 0; i < 200 && !shown; ++i) {
        shown = viewer.anythingShown();
        if (!shown)
            QThread::msleep(50);
    }
    QVERIFY2(shown, "nothing appeared on the screen");
    QVERIFY(!game.waitForFinished(300));
}

// The program, on Qt's VNC platform at port, must show a box and wait there
// until it is answered, then end.
void StartupProcessTest::answerBox(QProcess &game, quint16 port)
{
    VncViewer viewer;
    waitForBox(game, viewer, port);
    if (QTest::currentTestFailed())
        return;
    // Enter presses the box's one button. The first key may come before the
    // box takes the keyboard: press again until the program ends.
    int presses = 0;
    for (; presses < 10 && game.state() != QProcess::NotRunning; ++presses) {
        QVERIFY(viewer.pressEnter());
        game.waitForFinished(1000);
    }
    qInfo("answered with %d key press(es)", presses);
    QCOMPARE(game.state(), QProcess::NotRunning);
}

// The real program's answer to its command line and stavkomir.conf, before
// any window: what it prints, where, and its exit code. Offscreen, so an
// option Qt does not know is refused once Qt has taken its own. A bad
// stavkomir.conf, when the game was to play, is also shown in the start-up
// failure box: those rows run on the VNC platform and answer it.
void StartupProcessTest::commandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("config"); // stavkomir.conf's text; empty: none
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out");    // the start of stdout
    QTest::addColumn<QByteArray>("err");    // the start of our line on stderr
    QTest::addColumn<bool>("box");          // a box waits to be answered
    QTest::newRow("--help") << QStringList{"--help"} << QByteArray() << 0 << QByteArray("Usage: stavkomir ")
                            << QByteArray() << false;
    QTest::newRow("--version") << QStringList{"--version"} << QByteArray() << 0
                               << QByteArray("stavkomir " STAVKOMIR_VERSION "\n") << QByteArray() << false;
    QTest::newRow("--print-database") << QStringList{"--print-database"} << QByteArray() << 0
                                      << QByteArray("file table.db\n") << QByteArray() << false;
    QTest::newRow("--print-database, stavkomir.conf")
        << QStringList{"--print-database"} << QByteArray("database=host=club-pc dbname=club\n") << 0
        << QByteArray("server host=club-pc dbname=club\n") << QByteArray() << false;
    QTest::newRow("--database without a value")
        << QStringList{"--database"} << QByteArray() << 1 << QByteArray()
        << QByteArray("stavkomir: --database needs a value (stavkomir --help lists the options)\n") << false;
    QTest::newRow("a bad stavkomir.conf") << QStringList{} << QByteArray("club-pc\n") << 1 << QByteArray()
                                          << QByteArray("stavkomir: CONF:1: not a setting") << true;
    QTest::newRow("a password in stavkomir.conf")
        << QStringList{} << QByteArray("database=host=club-pc password=secret\n") << 1 << QByteArray()
        << QByteArray("stavkomir: CONF:1: database must not hold a password") << true;
    // A malformed one that holds a password is not shown either: the whole line is ours.
    const QByteArray unread = "is not a connection string libpq can read, and is not shown: it may hold a password, "
                              "which is never given here; put it in ~/.pgpass (or PGPASSWORD), where libpq finds it";
    QTest::newRow("a malformed stavkomir.conf with a password")
        << QStringList{} << QByteArray("database=postgresql://anna:hunter2@club-pc/club%zz\n") << 1 << QByteArray()
        << "stavkomir: CONF:1: database " + unread + " (stavkomir --help lists the options)\n" << true;
    QTest::newRow("a malformed --database with a password")
        << QStringList{"--database", "host=club-pc password=hunter2 dbname='club"} << QByteArray() << 1 << QByteArray()
        << "stavkomir: --database " + unread + " (stavkomir --help lists the options)\n" << false;
    QTest::newRow("a malformed --init-database with a password")
        << QStringList{"--init-database", "host=club-pc password=hunter2 colour=red"} << QByteArray() << 1
        << QByteArray() << "stavkomir: --init-database " + unread + " (stavkomir --help lists the options)\n" << false;
    QTest::newRow("--print-database, a bad stavkomir.conf")
        << QStringList{"--print-database"} << QByteArray("club-pc\n") << 1 << QByteArray()
        << QByteArray("stavkomir: CONF:1: not a setting") << false;
    QTest::newRow("a bad stavkomir.conf and an option nobody knows")
        << QStringList{"--frobnicate"} << QByteArray("club-pc\n") << 1 << QByteArray()
        << QByteArray("stavkomir: unknown option \"--frobnicate\"") << false;
    QTest::newRow("an option nobody knows")
        << QStringList{"--frobnicate"} << QByteArray() << 1 << QByteArray()
        << QByteArray("stavkomir: unknown option \"--frobnicate\" (stavkomir --help lists the options)\n") << false;
    // While the server's connections are being made on another thread.
    QTest::newRow("an option nobody knows, on a server")
        << QStringList{"--database", "host=/nonexistent dbname=club", "--frobnicate"} << QByteArray() << 1
        << QByteArray()
        << QByteArray("stavkomir: unknown option \"--frobnicate\" (stavkomir --help lists the options)\n") << false;
    QTest::newRow("--init-database, no server there")
        << QStringList{"--init-database", "host=/nonexistent dbname=club"} << QByteArray() << 1 << QByteArray()
        << QByteArray("stavkomir: ") << false;
}

void StartupProcessTest::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, config);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(bool, box);
    QTemporaryDir dir;
    if (!config.isEmpty()) {
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("stavkomir")));
        QFile f(dir.filePath(QStringLiteral("stavkomir/stavkomir.conf")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(config);
    }
    err.replace("CONF", dir.filePath(QStringLiteral("stavkomir/stavkomir.conf")).toUtf8());
    QProcess game;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path());
    const quint16 port = box ? freePort() : 0;
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), box ? QStringLiteral("vnc:size=800x600:port=%1").arg(port)
                                                       : QStringLiteral("offscreen"));
    game.setProcessEnvironment(env);
    game.setWorkingDirectory(dir.path());
    game.start(QStringLiteral(STAVKOMIR_PATH), args);
    if (box) {
        answerBox(game, port); // ends once the box is answered
        if (QTest::currentTestFailed())
            return;
    } else {
        QVERIFY(game.waitForFinished(60000));
    }
    QCOMPARE(game.exitStatus(), QProcess::NormalExit);
    QCOMPARE(game.exitCode(), exitCode);
    const QByteArray stdoutText = game.readAllStandardOutput();
    // Qt's own notices may come on stderr around it; ours is the last of our lines.
    const QByteArray errText = game.readAllStandardError();
    QByteArray ours;
    for (const QByteArray &line : errText.split('\n'))
        if (line.startsWith("stavkomir:"))
            ours = line + '\n';
    QVERIFY2(stdoutText.startsWith(out), stdoutText.constData());
    if (err.isEmpty())
        QVERIFY2(ours.isEmpty(), errText.constData());
    else
        QVERIFY2(ours.startsWith(err), errText.constData());
    if (exitCode != 0)
        QVERIFY(stdoutText.isEmpty());
    // No table.db is made, whatever the command.
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("table.db"))));
}

// The game on a file neither loads libpq nor needs it; on a server it
// loads it, and where it cannot be loaded, refuses the server and says why.
void StartupProcessTest::libpqOnlyForAServer_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("hidden");  // libpq.so.5 cannot be found
    QTest::addColumn<QString>("shown"); // "window": the game plays; "box": the start-up failure box; "": none
    QTest::addColumn<bool>("mapped");  // libpq is in the process while the window or the box is up
    QTest::addColumn<QByteArray>("err"); // the start of our line on stderr, when the program ends alone
    const QStringList server{"--database", "host=/nonexistent dbname=club"};
    QTest::newRow("a file") << QStringList{} << false << "window" << false << QByteArray();
    QTest::newRow("a server") << server << false << "box" << true << QByteArray();
    QTest::newRow("a file, no libpq") << QStringList{} << true << "window" << false << QByteArray();
    QTest::newRow("a server, no libpq") << server << true << "box" << false << QByteArray();
    QTest::newRow("--init-database, no libpq")
        << QStringList{"--init-database", "host=/nonexistent dbname=club"} << true << "" << false
        << QByteArray("stavkomir: the PostgreSQL client library libpq.so.5 cannot be loaded (libpq.so.5: cannot "
                      "open shared object file: No such file or directory); it comes in the package libpq5\n");
}

void StartupProcessTest::libpqOnlyForAServer()
{
    QFETCH(QStringList, args);
    QFETCH(bool, hidden);
    QFETCH(QString, shown);
    QFETCH(bool, mapped);
    QFETCH(QByteArray, err);
    std::unique_ptr<HiddenLibpq> without;
    if (hidden) {
        without = std::make_unique<HiddenLibpq>();
        if (!without->hidesForChildren())
            QSKIP(qPrintable(without->reason()));
    }
    QTemporaryDir dir;
    {
        SqliteDb db(dir.filePath(QStringLiteral("table.db")).toStdString(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        db.exec(playersSchemaSql());
        db.exec("INSERT INTO players (Name, Password, Cash) VALUES ('Computer', '', 10000000)");
    }
    const quint16 port = freePort();
    QProcess game;
    game.setWorkingDirectory(dir.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path()); // no stavkomir.conf
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("vnc:size=800x600:port=%1").arg(port));
    game.setProcessEnvironment(env);
    if (without)
        game.start(QStringLiteral("unshare"), without->wrap(QStringLiteral(STAVKOMIR_PATH), args));
    else
        game.start(QStringLiteral(STAVKOMIR_PATH), args);
    if (shown.isEmpty()) {
        QVERIFY(game.waitForFinished(60000));
        QCOMPARE(game.exitStatus(), QProcess::NormalExit);
        QCOMPARE(game.exitCode(), 1);
        const QByteArray errText = game.readAllStandardError();
        QByteArray ours;
        for (const QByteArray &line : errText.split('\n'))
            if (line.startsWith("stavkomir:"))
                ours = line + '\n';
        QCOMPARE(ours, err);
        return;
    }
    QVERIFY(game.waitForStarted(10000));
    VncViewer viewer;
    QVERIFY2(viewer.connectTo(port, game), game.readAllStandardError().constData());
    bool painted = false;
    for (int i = 0; i < 200 && !painted; ++i) {
        painted = viewer.anythingShown();
        if (!painted)
            QThread::msleep(50);
    }
    QVERIFY2(painted, game.readAllStandardError().constData());
    QCOMPARE(mapsLibpq(game.processId()), mapped);
    if (shown == QStringLiteral("window")) {
        // Still playing a moment later: nothing refused the file.
        QVERIFY2(!game.waitForFinished(1000), game.readAllStandardError().constData());
        game.terminate();
        QVERIFY(game.waitForFinished(10000));
        // The main window was made: it writes the history's tables.
        SqliteDb db(dir.filePath(QStringLiteral("table.db")).toStdString(), SQLITE_OPEN_READONLY);
        SqliteStatement races(db, "SELECT count(*) FROM sqlite_master WHERE name = 'races'");
        QVERIFY(races.step());
        QCOMPARE(races.columnInt64(0), 1LL);
        return;
    }
    QVERIFY(!game.waitForFinished(300));
    for (int presses = 0; presses < 10 && game.state() != QProcess::NotRunning; ++presses) {
        QVERIFY(viewer.pressEnter());
        game.waitForFinished(1000);
    }
    QCOMPARE(game.state(), QProcess::NotRunning);
    QCOMPARE(game.exitStatus(), QProcess::NormalExit);
    QCOMPARE(game.exitCode(), 1);
}

namespace {
// An environment with no display at all, and a home of its own.
QProcessEnvironment noDisplay(const QTemporaryDir &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("share")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
    return env;
}
} // namespace

void StartupProcessTest::withoutDisplay_data()
{
    QTest::addColumn<bool>("launcher"); // the command stavkomir; else the game itself
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out"); // the start of stdout
    QTest::addColumn<QByteArray>("err"); // the start of stderr
    const QByteArray version = "stavkomir " STAVKOMIR_VERSION "\n";
    const QByteArray needs = "stavkomir: the game needs a graphical session (neither DISPLAY nor WAYLAND_DISPLAY is "
                             "set); stavkomir --help and stavkomir --version work without one\n";
    for (bool launcher : {false, true}) {
        const char *who = launcher ? "command" : "game";
        QTest::addRow("%s --version", who) << launcher << QStringList{"--version"} << 0 << version << QByteArray();
        QTest::addRow("%s --help", who) << launcher << QStringList{"--help"} << 0 << QByteArray("Usage: stavkomir ")
                                        << QByteArray();
    }
    QTest::newRow("command, to play") << true << QStringList{} << 1 << QByteArray() << needs;
    QTest::newRow("command, to play on a server")
        << true << QStringList{"--database", "host=club-pc dbname=club"} << 1 << QByteArray() << needs;
}

// The commands that start no game work with no display at all, and the
// command stavkomir says in one line why it cannot play without one.
void StartupProcessTest::withoutDisplay()
{
    QFETCH(bool, launcher);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QTemporaryDir home;
    QString program = QStringLiteral(STAVKOMIR_PATH);
    if (launcher) {
        program = installLauncher(home.filePath(QStringLiteral("install")), QStringLiteral(LAUNCHER_PATH),
                                  QStringLiteral(STAVKOMIR_PATH), QStringLiteral(SOURCE_DIR "/src/players"));
        QVERIFY(!program.isEmpty());
    }
    QProcess game;
    game.setProcessEnvironment(noDisplay(home));
    game.setWorkingDirectory(home.path());
    game.start(program, args);
    QVERIFY(game.waitForFinished(60000));
    const QByteArray stdoutText = game.readAllStandardOutput();
    const QByteArray errText = game.readAllStandardError();
    QCOMPARE(game.exitStatus(), QProcess::NormalExit);
    QVERIFY2(game.exitCode() == exitCode, errText.constData());
    QVERIFY2(stdoutText.startsWith(out), stdoutText.constData());
    if (err.isEmpty())
        QVERIFY2(errText.isEmpty(), errText.constData());
    else
        QCOMPARE(errText, err);
    // Nothing is made before a game can start.
    QVERIFY(!QFile::exists(home.filePath(QStringLiteral("share/stavkomir"))));
}

void StartupProcessTest::launcherFailureBox_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("terminated"); // the command is sent SIGTERM while the box waits
    QTest::addColumn<QByteArray>("err");  // the start of the line on stderr
    for (const bool terminated : {false, true}) {
        const char *ending = terminated ? "ended by SIGTERM" : "answered";
        QTest::addRow("a data folder that cannot be made, %s", ending)
            << "folder" << terminated << QByteArray("stavkomir: cannot make the data folder ");
        QTest::addRow("no sqlite3 to make the starter table, %s", ending)
            << "sqlite3" << terminated << QByteArray("stavkomir: sqlite3 is needed to create ");
    }
}

// Whether anything accepts connections on the loopback port: the VNC
// platform's screen does while its program runs.
bool listening(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool accepted = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    ::close(fd);
    return accepted;
}

// The command stavkomir's own failures reach a player who started it from a
// menu: said on stderr, and shown in the game's error box until answered.
// The box goes with the command: a SIGTERM to it (a session's end) leaves no
// box behind.
void StartupProcessTest::launcherFailureBox()
{
    QFETCH(QString, fault);
    QFETCH(bool, terminated);
    QFETCH(QByteArray, err);
    QTemporaryDir home;
    const QString program = installLauncher(home.filePath(QStringLiteral("install")), QStringLiteral(LAUNCHER_PATH),
                                            QStringLiteral(STAVKOMIR_PATH), QStringLiteral(SOURCE_DIR "/src/players"));
    QVERIFY(!program.isEmpty());
    QProcessEnvironment env = noDisplay(home);
    if (fault == QStringLiteral("folder")) {
        // Where the folder should go there is a file: root cannot make it either.
        QFile blocker(home.filePath(QStringLiteral("share")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    } else {
        // A PATH with what the launcher runs, but no sqlite3.
        const QString bin = home.filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(bin));
        for (const char *tool : {"dirname", "readlink", "mkdir", "rm", "mv"})
            QVERIFY(QFile::link(QStandardPaths::findExecutable(QString::fromLatin1(tool)), bin + u'/' + QLatin1String(tool)));
        env.insert(QStringLiteral("PATH"), bin);
    }
    const quint16 port = freePort();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("vnc:size=800x600:port=%1").arg(port));
    QProcess game;
    game.setProcessEnvironment(env);
    game.setWorkingDirectory(home.path());
    game.start(program, {});
    if (terminated) {
        VncViewer viewer;
        waitForBox(game, viewer, port);
        if (QTest::currentTestFailed())
            return;
        game.terminate();
        QVERIFY(game.waitForFinished(10000));
        bool boxGone = false;
        for (int i = 0; i < 100 && !boxGone; ++i) {
            boxGone = !listening(port);
            if (!boxGone)
                QThread::msleep(50);
        }
        QVERIFY2(boxGone, "the box outlived the command");
    } else {
        answerBox(game, port);
    }
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(game.exitStatus(), QProcess::NormalExit);
    QCOMPARE(game.exitCode(), 1);
    const QByteArray errText = game.readAllStandardError();
    QByteArray ours;
    for (const QByteArray &line : errText.split('\n'))
        if (line.startsWith("stavkomir:"))
            ours = line;
    QVERIFY2(ours.startsWith(err), errText.constData());
    QVERIFY(!QFile::exists(home.filePath(QStringLiteral("share/stavkomir/table.db"))));
}

QTEST_GUILESS_MAIN(StartupProcessTest)
#include "startup_process_test.moc"
