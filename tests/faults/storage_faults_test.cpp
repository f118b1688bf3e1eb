// The main window offscreen while its file fails under it: the file turns
// read-only, or the disk fills (a file size limit, a small tmpfs), in the
// middle of a settlement; and bad files at start-up that app_test does not
// try. Each time: a clear message, the game goes on, the file as it was.
#include "app/application.h"
#include "app/form1.h"
#include "common/modal.h"
#include "common/playersfile.h"
#include "common/game.h"
#include "db/sqlite.h"
#include "db/table.h"
#include "players/schema.h"
#include "race/history.h"
#include "widgets/dbedit.h"
#include "widgets/stakeedit.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtEndian>

#include <sqlite3.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Alice and Bob with 1000 each, after `padding` other players: enough of
// them puts the history's pages (made when the game opens the file) far
// from the players' own.
QString makeTable(const QString &folder, int padding = 0)
{
    const QString path = QDir(folder).filePath(QStringLiteral("table.db"));
    std::vector<PlayerRecord> records{{"Alice", "", moneyFromUnits(1000)}, {"Bob", "", moneyFromUnits(1000)}};
    for (int i = 0; i < padding; ++i)
        records.push_back({"player" + std::to_string(i), std::string(96, 'x'), moneyFromUnits(1000)});
    writePlayersFile(path.toStdString(), records);
    return path;
}

struct Bet {
    std::string player;
    Money before, after;
};

struct Stored {
    QString integrity;
    Money alice = 0, bob = 0;
    long long races = 0;
    std::vector<Bet> bets;
};

Stored stored(const QString &path)
{
    SqliteDb db(path.toStdString(), SQLITE_OPEN_READWRITE);
    db.setBusyTimeout(2000);
    Stored s;
    SqliteStatement check(db, "PRAGMA integrity_check");
    check.step();
    s.integrity = QString::fromStdString(check.columnText(0));
    SqliteStatement cash(db, "SELECT Name, Cash FROM players WHERE Name IN ('Alice', 'Bob')");
    while (cash.step())
        (cash.columnText(0) == "Alice" ? s.alice : s.bob) = cash.columnInt64(1);
    SqliteStatement races(db, "SELECT count(*) FROM races");
    races.step();
    s.races = races.columnInt64(0);
    SqliteStatement bets(db, "SELECT Player, CashBefore, CashAfter FROM bets ORDER BY Id");
    while (bets.step())
        s.bets.push_back({bets.columnText(0), bets.columnInt64(1), bets.columnInt64(2)});
    return s;
}

// A way for the file to fail, switched on and off.
class Fault {
public:
    virtual ~Fault() = default;
    virtual void on() = 0;
    virtual void off() = 0;
};

// Read-only file in a read-only folder, seen as nobody: root ignores the bits.
// With folderOnly the file stays writable (to its group) and only the folder
// refuses new files.
class ReadOnlyFault : public Fault {
public:
    explicit ReadOnlyFault(QString path, bool folderOnly = false) : m_path(std::move(path)), m_folderOnly(folderOnly) {}
    void on() override
    {
        QFile::setPermissions(m_path, m_folderOnly ? QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                                         QFile::WriteGroup
                                                   : QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
        QFile::setPermissions(QFileInfo(m_path).path(),
                              QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup);
        m_fsuid = setfsuid(65534);
    }
    void off() override
    {
        setfsuid(m_fsuid);
        QFile::setPermissions(QFileInfo(m_path).path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner);
    }

private:
    QString m_path;
    bool m_folderOnly;
    int m_fsuid = 0;
};

// The lock file read-only to the group that may write the table and its
// folder, seen as a member of that group (root ignores the bits).
class ReadOnlyLockFault : public Fault {
public:
    explicit ReadOnlyLockFault(QString path) : m_path(std::move(path)) {}
    void on() override
    {
        ::chmod(QFileInfo(m_path).path().toLocal8Bit().constData(), 0770);
        ::chmod(m_path.toLocal8Bit().constData(), 0660);
        ::chmod((m_path + QStringLiteral("-lock")).toLocal8Bit().constData(), 0440);
        m_fsuid = setfsuid(65534);
    }
    void off() override
    {
        setfsuid(m_fsuid);
        ::chmod(QFileInfo(m_path).path().toLocal8Bit().constData(), 0700);
        ::chmod(m_path.toLocal8Bit().constData(), 0600);
    }

private:
    QString m_path;
    int m_fsuid = 0;
};

// RLIMIT_FSIZE: no write of this process reaches past `limit` bytes of any
// file. SIGXFSZ is ignored so that write() fails with EFBIG instead.
class SizeLimitFault : public Fault {
public:
    explicit SizeLimitFault(rlim_t limit) : m_limit(limit) {}
    void on() override
    {
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit lowered = m_old;
        lowered.rlim_cur = m_limit;
        QVERIFY(setrlimit(RLIMIT_FSIZE, &lowered) == 0);
    }
    void off() override
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlim_t m_limit;
    rlimit m_old{};
    void (*m_oldHandler)(int) = SIG_DFL;
};

// The rest of a small filesystem taken by another file.
class FullDiskFault : public Fault {
public:
    explicit FullDiskFault(QString filler) : m_filler(std::move(filler)) {}
    void on() override
    {
        const int fd = ::open(m_filler.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        QVERIFY(fd >= 0);
        static const char block[65536] = {};
        for (std::size_t chunk : {sizeof block, std::size_t(4096), std::size_t(1)})
            while (::write(fd, block, chunk) > 0) {
            }
        const int error = errno;
        ::close(fd);
        QCOMPARE(error, ENOSPC);
    }
    void off() override { QFile::remove(m_filler); }

private:
    QString m_filler;
};

// A tmpfs mounted for the test, gone with it.
class SmallFilesystem {
public:
    explicit SmallFilesystem(const QString &at) : m_at(at)
    {
        QDir().mkpath(at);
        m_mounted = ::mount("tmpfs", at.toLocal8Bit().constData(), "tmpfs", 0, "size=2m") == 0;
        m_error = m_mounted ? 0 : errno;
    }
    ~SmallFilesystem()
    {
        if (m_mounted)
            ::umount2(m_at.toLocal8Bit().constData(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    int error() const { return m_error; }

private:
    QString m_at;
    bool m_mounted = false;
    int m_error = 0;
};

} // namespace

class StorageFaultsTest : public QObject {
    Q_OBJECT
private slots:
    void settlementWriteFails_data();
    void settlementWriteFails();
    void startupFailures_data();
    void startupFailures();
    void fileReplacedWhileRunning_data();
    void fileReplacedWhileRunning();
};

void StorageFaultsTest::settlementWriteFails_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("padding");
    QTest::addColumn<QString>("message"); // a part of the error box's text
    QTest::addColumn<bool>("halfWritten"); // the file itself was written before the failure
    QTest::newRow("read-only file") << "read-only" << 0 << "Table1: The table is read-only" << false;
    QTest::newRow("size limit below the journal") << "limit 1024" << 0
                                                    << "Table1: The table could not be written (disk I/O error: File too large)"
                                                    << false;
    // The journal fits, the players' pages are written, the history's are not.
    QTest::newRow("size limit inside the file") << "limit 65536" << 2000
                                                  << "Table1: The table could not be written (disk I/O error" << true;
    QTest::newRow("full filesystem") << "full" << 0 << "Table1: The disk is full" << false;
}

// Player 1's settlement fails from its Edit to its Cancel: the race is
// recorded before, player 2 settles after, both without the fault.
void StorageFaultsTest::settlementWriteFails()
{
    QFETCH(QString, fault);
    QFETCH(int, padding);
    QFETCH(QString, message);
    QFETCH(bool, halfWritten);

    QTemporaryDir dir;
    std::unique_ptr<SmallFilesystem> fs;
    QString folder = dir.path();
    if (fault == QStringLiteral("full")) {
        folder = dir.filePath(QStringLiteral("small"));
        fs = std::make_unique<SmallFilesystem>(folder);
        if (!fs->mounted())
            QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs here: ") + QString::fromLocal8Bit(std::strerror(fs->error()))));
    }
    const QString path = makeTable(folder, padding);
    std::unique_ptr<Fault> failure;
    if (fault == QStringLiteral("read-only"))
        failure = std::make_unique<ReadOnlyFault>(path);
    else if (fault.startsWith(QStringLiteral("limit ")))
        failure = std::make_unique<SizeLimitFault>(rlim_t(fault.mid(6).toLongLong()));
    else
        failure = std::make_unique<FullDiskFault>(QDir(folder).filePath(QStringLiteral("filler")));

    TForm1 form(path);
    form.setRandomFactory(scripted({1})); // red wins on tick 225
    TTable &Table1 = Form1Probe::table(form, 1);
    Form1Probe::table(form, 2).moveTo(1);
    form.colourBox(1)->setCurrentText(QStringLiteral("Красный"));
    form.colourBox(2)->setCurrentText(QStringLiteral("Белый"));

    enum { Armed, Failing, Done } phase = Armed;
    QByteArray before, atFailure, afterwards;
    bool journalLeft = true;
    const int listener = Table1.addListener([&] {
        if (phase == Armed && Table1.state() == TTable::State::Edit) {
            phase = Failing;
            before = fileBytes(path);
            failure->on();
        } else if (phase == Failing && Table1.state() == TTable::State::Browse) {
            phase = Done;
            atFailure = fileBytes(path);
            failure->off();
            // The next reader rolls back whatever the failed commit left.
            stored(path);
            afterwards = fileBytes(path);
            journalLeft = QFile::exists(path + QStringLiteral("-journal"));
        }
    });
    ModalAnswerer answerer;
    form.Button2Click();
    runToFinish(form);
    Table1.removeListener(listener);
    if (phase == Failing)
        failure->off();

    QCOMPARE(int(phase), int(Done));
    QCOMPARE(answerer.seen.size(), 2);
    QCOMPARE(answerer.seen[0].text, QStringLiteral("Красный таракан выйграл."));
    const QString error = answerer.seen[1].text;
    QVERIFY2(error.startsWith(message), qPrintable(error));
    qInfo("%s", qPrintable(error));
    QCOMPARE(atFailure != before, halfWritten);
    QVERIFY(!journalLeft);
    QVERIFY(afterwards == before);

    // Player 1 kept their cash, player 2 settled, the race is on record.
    Stored s = stored(path);
    QCOMPARE(s.integrity, QStringLiteral("ok"));
    QCOMPARE(s.alice, moneyFromUnits(1000));
    QCOMPARE(s.bob, moneyFromUnits(990));
    QCOMPARE(s.races, 1LL);
    QCOMPARE(s.bets.size(), std::size_t(1));
    QCOMPARE(s.bets[0].player, std::string("Bob"));

    // The game goes on: the controls are free and the next race settles both.
    QCOMPARE(Table1.state(), TTable::State::Browse);
    QCOMPARE(form.cashEdit(1)->text(), QStringLiteral("1000"));
    QCOMPARE(form.cashEdit(2)->text(), QStringLiteral("990"));
    QVERIFY(!form.maskEdit(1)->isReadOnly());
    QVERIFY(form.colourBox(1)->isEnabled());
    QVERIFY(form.startButton()->isEnabled());
    form.Button2Click();
    runToFinish(form);
    QCOMPARE(answerer.seen.size(), 3);
    s = stored(path);
    QCOMPARE(s.integrity, QStringLiteral("ok"));
    QCOMPARE(s.alice, moneyFromUnits(1020));
    QCOMPARE(s.bob, moneyFromUnits(980));
    QCOMPARE(s.races, 2LL);
    QCOMPARE(s.bets.size(), std::size_t(3));
    QCOMPARE(s.bets[1].player, std::string("Alice"));
    QCOMPARE(s.bets[1].before, moneyFromUnits(1000));
    QCOMPARE(form.cashEdit(1)->text(), QStringLiteral("1020"));
}

void StorageFaultsTest::startupFailures_data()
{
    QTest::addColumn<QString>("setup"); // SQL for a fresh file, or a kind of bytes
    QTest::addColumn<QString>("message"); // a part of the box's second line
    QTest::newRow("zero-length file") << "bytes:empty" << "Table1: Cannot open table '%1': it has no table 'players'";
    QTest::newRow("cut after the first page") << "bytes:cut" << "Table1: Cannot open table '%1': the file is damaged";
    QTest::newRow("no Name column") << "sql:CREATE TABLE players (Nick TEXT, Password TEXT, Cash INTEGER)"
                                    << "Table1: Cannot open table '%1': its table 'players' has no field 'Name'";
    QTest::newRow("no Password column") << "sql:CREATE TABLE players (Name TEXT, Cash INTEGER)"
                                        << "Table1: Cannot open table '%1': its table 'players' has no field 'Password'";
    QTest::newRow("players is a view")
        << "sql:CREATE TABLE people (Name TEXT, Password TEXT, Cash INTEGER);"
           "CREATE VIEW players AS SELECT * FROM people"
        << "Table1: Cannot open table '%1': it has no table 'players'";
    const QString schema = QString::fromStdString(playersSchemaSql());
    const QString alice = "INSERT INTO players (Name, Password, Cash) VALUES ('Alice', '', 10000000);";
    // The players are fine; the history's bets table is of another kind.
    QTest::newRow("bets of another schema")
        << "sql:" + schema + ";" + alice + "CREATE TABLE bets (Id INTEGER PRIMARY KEY, Note TEXT)"
        << "Cannot open the race history in '%1': no such column: RaceId";
    // Records the game cannot read are refused before anything is written
    // (the history's tables included), naming the record and its value.
    const QString bob = "sql:" + schema + ";" + alice + "INSERT INTO players (Name, Password, Cash) VALUES ('Bob', '', %2)";
    const QString badCash = "Table1: Cannot open table '%1': the Cash of player 'Bob' (record 2) cannot be read: ";
    QTest::newRow("cash: a word") << bob.arg("'lots'") << badCash + "'lots'";
    QTest::newRow("cash: a blob") << bob.arg("x'DEADBEEF'") << badCash + "x'DEADBEEF'";
    QTest::newRow("cash: twenty digits") << bob.arg("'99999999999999999999'") << badCash + "1e+20";
    QTest::newRow("cash: 1e300") << bob.arg("1e300") << badCash + "1e+300";
    QTest::newRow("cash: infinity") << bob.arg("9e999") << badCash + "Inf";
    QTest::newRow("cash: past the 64-bit range") << bob.arg("9.3e18") << badCash + "9.3e+18";
    QTest::newRow("cash: text with a line break")
        << bob.arg("'10' || char(10) || 'x'") << badCash + "x'31300A78'";
    // A password, or its hash, that cannot be read: the record is named, its value never shown.
    const QString badPassword =
        "Table1: Cannot open table '%1': the Password of player 'Bob' (record 2) cannot be read; its value is not shown";
    const QString bobWith = "sql:" + schema + ";" + alice + "INSERT INTO players (Name, Password, Cash) VALUES ('Bob', %2, 1)";
    QTest::newRow("password: a control character") << bobWith.arg("'hunter2-secret' || char(7)") << badPassword;
    QTest::newRow("password: a hash with a trailing ESC")
        << bobWith.arg("'$argon2id$v=19$m=65536,t=2,p=1$aHVudGVyMi1zZWNyZXQ$hunter2hunter2hunter2' || char(27)")
        << badPassword;
    QTest::newRow("password: a blob") << bobWith.arg("CAST('hunter2' AS BLOB) || x'FF'") << badPassword;
    QTest::newRow("name: bytes that are not UTF-8")
        << "sql:" + schema + ";" + alice + "INSERT INTO players (Name, Password, Cash) VALUES (x'C328', '', 1)"
        << "Table1: Cannot open table '%1': the Name of record 2 cannot be read: x'C328'";
    QTest::newRow("damaged index of players")
        << "bytes:index" << "Table1: Cannot open table '%1': its table 'players' is damaged (row ";
    QTest::newRow("no players") << "sql:" + schema << "Table1: Cannot open table '%1': its table 'players' has no players";
    // Results that could not be saved: one clear refusal instead of a box per race.
    QTest::newRow("read-only file")
        << "readonly:" + schema + ";" + alice
        << "Table1: Cannot open table '%1': the file '%1' is read-only, so the results of the races could not be saved";
    QTest::newRow("read-only folder")
        << "rofolder:" + schema + ";" + alice
        << "' is read-only (the journal and the lock file cannot be made there), so the results of the races could "
           "not be saved";
    // A lock file every race would fail on, or one that lets others hold
    // the records: never followed, never taken over.
    const QString lockFile = "Table1: Cannot open table '%1': the lock file '%1-lock' ";
    QTest::newRow("lock file: a directory") << "lockdir:" + schema + ";" + alice << lockFile + "is a directory";
    QTest::newRow("lock file: a dangling symbolic link")
        << "locklink:" + schema + ";" + alice << lockFile + "is a symbolic link";
    QTest::newRow("lock file: a symbolic link to a file")
        << "lockfilelink:" + schema + ";" + alice << lockFile + "is a symbolic link";
    QTest::newRow("lock file: another account's")
        << "lockowner:" + schema + ";" + alice << lockFile + "belongs to another account (uid 65534)";
    QTest::newRow("lock file: read-only")
        << "rolock:" + schema + ";" + alice
        << lockFile + "cannot be opened for writing (Permission denied), so the results of the races could not be saved";
}

void StorageFaultsTest::startupFailures()
{
    QFETCH(QString, setup);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("table.db"));
    const QString kind = setup.section(u':', 0, 0);
    const QString rest = setup.section(u':', 1);
    if (kind == QStringLiteral("bytes")) {
        QByteArray bytes;
        if (rest == QStringLiteral("cut")) {
            makeTable(dir.path(), 400);
            bytes = fileBytes(path).left(4096);
        } else if (rest == QStringLiteral("index")) {
            // The unique index on Name emptied (a valid leaf page with no
            // cells): every read of the players by rowid still works.
            makeTable(dir.path());
            int page = 0, pageSize = 0;
            {
                SqliteDb db(path.toStdString(), SQLITE_OPEN_READWRITE);
                SqliteStatement root(db, "SELECT rootpage FROM sqlite_master WHERE tbl_name = 'players' AND type = 'index'");
                QVERIFY(root.step());
                page = int(root.columnInt64(0));
                SqliteStatement size(db, "PRAGMA page_size");
                QVERIFY(size.step());
                pageSize = int(size.columnInt64(0));
            }
            bytes = fileBytes(path);
            QByteArray leaf(pageSize, '\0');
            leaf[0] = 0x0a;
            leaf[5] = char(pageSize >> 8);
            leaf[6] = char(pageSize & 0xff);
            bytes.replace(qsizetype(page - 1) * pageSize, pageSize, leaf);
        }
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    } else {
        SqliteDb db(path.toStdString(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        db.exec(rest.toStdString());
    }
    const QString lockPath = path + QStringLiteral("-lock");
    QTemporaryDir elsewhere; // another account's folder, say
    if (kind.startsWith(QStringLiteral("lock")) || kind == QStringLiteral("rolock")) {
        if (kind == QStringLiteral("lockdir")) {
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("table.db-lock")));
        } else if (kind == QStringLiteral("locklink")) {
            QVERIFY(QFile::link(elsewhere.filePath(QStringLiteral("not-yet")), lockPath));
        } else if (kind == QStringLiteral("lockfilelink")) {
            QFile target(elsewhere.filePath(QStringLiteral("theirs")));
            QVERIFY(target.open(QIODevice::WriteOnly));
            QVERIFY(QFile::link(target.fileName(), lockPath));
        } else {
            if (::geteuid() != 0)
                QSKIP("giving a file to another account, or seeing files as one, needs root");
            QFile lock(lockPath);
            QVERIFY(lock.open(QIODevice::WriteOnly));
            if (kind == QStringLiteral("lockowner"))
                QVERIFY(::chown(lockPath.toLocal8Bit().constData(), 65534, 65534) == 0);
        }
    }
    const QStringList filesBefore = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    const QByteArray before = fileBytes(path);

    std::unique_ptr<Fault> readOnly;
    if (kind == QStringLiteral("readonly") || kind == QStringLiteral("rofolder"))
        readOnly = std::make_unique<ReadOnlyFault>(path, kind == QStringLiteral("rofolder"));
    else if (kind == QStringLiteral("rolock"))
        readOnly = std::make_unique<ReadOnlyLockFault>(path);
    if (readOnly)
        readOnly->on();
    ModalAnswerer answerer;
    // A file that was not refused starts the game: end it, so the test fails instead of hanging.
    QTimer started;
    started.setSingleShot(true);
    connect(&started, &QTimer::timeout, [] { QCoreApplication::exit(0); });
    started.start(5000);
    const int code = startGame(path);
    if (readOnly)
        readOnly->off();

    QCOMPARE(code, 1);
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].title, QStringLiteral("Application Error"));
    const QString text = answerer.seen[0].text;
    qInfo("%s", qPrintable(text));
    QVERIFY2(text.startsWith(QStringLiteral("Exception EDBEngineError in module ")), qPrintable(text));
    QVERIFY2(text.section(u'\n', 1).contains(message.arg(path)), qPrintable(text));
    // No password is shown, in any form.
    for (const char *secret : {"hunter2", "68756E74", "aHVudGVy"})
        QVERIFY2(!text.contains(QLatin1String(secret), Qt::CaseInsensitive), qPrintable(text));
    QCOMPARE(fileBytes(path), before);
    // Nothing left beside it: no journal, no lock file.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), filesBefore);
}

void StorageFaultsTest::fileReplacedWhileRunning_data()
{
    QTest::addColumn<QString>("how");
    // Whether the statistics window is opened after the change and before
    // the race: its connection looks at the file too, and must not take
    // what it finds as the file.
    QTest::addColumn<bool>("statistics");
    // Another game's file copied over the open one (the same inode), its
    // header's change counter equal to the open file's: only the file's
    // times and size tell, and SQLite would trust the pages it holds.
    QTest::newRow("copied over, same change counter") << "copy same counter" << false;
    // A backup taken before the last race, copied back: an older counter.
    QTest::newRow("older copy copied over") << "copy backup" << false;
    QTest::newRow("older copy copied over, statistics opened") << "copy backup" << true;
    // A copy still being written: its header, with a counter further on,
    // counts pages that are not there yet.
    QTest::newRow("copy half-written, statistics opened") << "copy torn" << true;
    QTest::newRow("moved away") << "move" << false;
    QTest::newRow("removed") << "remove" << false;
    QTest::newRow("another file moved in") << "rename other" << false;
}

// A race settles after the file was replaced: nothing may be written, to
// either file, and the message must say what happened.
void StorageFaultsTest::fileReplacedWhileRunning()
{
    QFETCH(QString, how);
    QFETCH(bool, statistics);
    QTemporaryDir dir;
    const QString path = makeTable(dir.path());
    const QString other = dir.filePath(QStringLiteral("other.db"));
    {
        // Another game's players, more of them, all with other cash.
        QTemporaryDir otherDir;
        const QString made = makeTable(otherDir.path(), 40);
        SqliteDb db(made.toStdString(), SQLITE_OPEN_READWRITE);
        db.exec("UPDATE players SET Cash = Cash + 1230000");
        db.exec("DELETE FROM players WHERE Name = 'Alice'");
        openHistory(made.toStdString());
        QVERIFY(QFile::copy(made, other));
    }
    const QString backup = dir.filePath(QStringLiteral("backup.db"));
    TForm1 form(path);
    form.setRandomFactory(scripted({1})); // red wins on tick 225
    ModalAnswerer answerer;
    if (how == QStringLiteral("copy backup")) {
        QVERIFY(QFile::copy(path, backup));
        form.Button2Click();
        runToFinish(form);
        QCOMPARE(answerer.seen.size(), 1); // the winner only: that race settled
    }

    QByteArray put; // what now stands at the path
    if (how.startsWith(QStringLiteral("copy"))) {
        QByteArray bytes = fileBytes(how == QStringLiteral("copy backup") ? backup : other);
        if (how == QStringLiteral("copy same counter")) {
            const QByteArray current = fileBytes(path);
            for (int offset : {24, 92}) // the change counter and the version-valid-for number
                bytes.replace(offset, 4, current.mid(offset, 4));
        } else if (how == QStringLiteral("copy torn")) {
            const QByteArray current = fileBytes(path);
            const quint32 counter = qFromBigEndian<quint32>(current.constData() + 24) + 5;
            for (int offset : {24, 92}) {
                const quint32 be = qToBigEndian(counter);
                bytes.replace(offset, 4, reinterpret_cast<const char *>(&be), 4);
            }
            bytes.truncate(bytes.size() / 2);
        }
        // As cp does it: the same file, truncated and written anew.
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite | QIODevice::Truncate));
        QCOMPARE(f.write(bytes), qint64(bytes.size()));
        f.close();
        put = bytes;
    } else if (how == QStringLiteral("move")) {
        QVERIFY(QFile::rename(path, dir.filePath(QStringLiteral("moved.db"))));
    } else if (how == QStringLiteral("remove")) {
        QVERIFY(QFile::remove(path));
    } else {
        QVERIFY(::rename(other.toLocal8Bit().constData(), path.toLocal8Bit().constData()) == 0);
        put = fileBytes(path);
    }

    if (statistics) {
        try {
            openHistory(path.toStdString()); // as the statistics window does when it opens
        } catch (const std::exception &) {
            // A file it cannot read is the race's to refuse.
        }
    }
    const QString expected = "Table1: '" + path +
                             "' was replaced or removed while the game ran: nothing was written; restart the game.";
    // Refused, and refused again at the next race: once is not enough.
    for (int race = 0; race < 2; ++race) {
        const qsizetype before = answerer.seen.size();
        form.Button2Click();
        runToFinish(form);
        QVERIFY2(answerer.seen.size() > before + 1, qPrintable(QStringLiteral("race %1: no failure was shown").arg(race)));
        for (qsizetype i = before + 1; i < answerer.seen.size(); ++i) {
            const QString &text = answerer.seen[i].text;
            // Half a file may fail SQLite's own reading first.
            const bool damaged = how == QStringLiteral("copy torn") &&
                                 text.contains(QStringLiteral("' is damaged (database disk image is malformed)"));
            QVERIFY2(text.contains(expected.mid(8)) || damaged, qPrintable(text));
        }
    }
    qInfo("%s", qPrintable(answerer.seen.last().text));
    if (put.isEmpty()) {
        QVERIFY(!QFile::exists(path));
    } else {
        QVERIFY(fileBytes(path) == put);
        if (how != QStringLiteral("copy torn"))
            QCOMPARE(stored(path).integrity, QStringLiteral("ok"));
    }
}

QTEST_MAIN(StorageFaultsTest)
#include "storage_faults_test.moc"
