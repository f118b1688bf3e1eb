// The settlement road in real processes (settle_loop): killed with SIGKILL at
// random moments, and two copies settling the same players at once. After
// each, the file must pass its integrity check and its cash must be exactly
// what the race history says.
#include "common/launcher.h"
#include "common/otheruser.h"
#include "common/playersfile.h"
#include "core/errors.h"
#include "core/money.h"
#include "db/table.h"
#include "db/sqlite.h"
#include "players/fields.h"
#include "players/schema.h"
#include "players/tablecheck.h"
#include "race/history.h"
#include "common/seed.h"
#include "common/settled.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sqlite3.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <tuple>
#include <vector>

namespace {

constexpr Money kStartCash = moneyFromUnits(1000);
const char *const kNames[] = {"Alice", "Bob"}; // rowids 1 and 2

QString makeFile(const QTemporaryDir &dir, bool withHistory = true)
{
    const QString path = dir.filePath(QStringLiteral("table.db"));
    {
        std::vector<PlayerRecord> records;
        for (const char *name : kNames)
            records.push_back({name, "", kStartCash});
        writePlayersFile(path.toStdString(), records);
    }
    // As after the game's first start; without them the first copy makes them.
    if (withHistory)
        openHistory(path.toStdString());
    return path;
}

struct Output {
    bool ready = false;
    std::vector<Settled> settled;
    int refused = 0;
    QByteArray done;  // "SETTLED REFUSED" of the done line, if reached
    QByteArray error; // the error line, if any
};

// rows[slot] is the rowid (1-based) of player `slot + 1`'s cursor.
Output parse(const QByteArray &text, const int rows[2])
{
    Output out;
    for (const QByteArray &line : text.split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (line == "ready")
            out.ready = true;
        else if (f.size() == 5 && f[0] == "s")
            out.settled.push_back({kNames[rows[f[1].toInt() - 1] - 1], f[2].toLongLong(), f[3].toLongLong(),
                                   f[4].toLongLong()});
        else if (f.size() == 4 && f[0] == "r")
            ++out.refused;
        else if (f[0] == "done")
            out.done = line.mid(5);
        else if (f[0] == "error")
            out.error = line;
    }
    return out;
}

// What the file holds, read after the writers are gone.
struct Ledger {
    std::vector<Settled> bets; // in Id order
    std::map<std::string, Money> cash;
    std::map<std::string, Money> totalsNet; // player_totals.Net
    long long races = 0;
    int mostBetsOnARace = 0;
};

Ledger readLedger(const QString &path)
{
    SqliteDb db(path.toStdString(), SQLITE_OPEN_READWRITE);
    Ledger l;
    {
        SqliteStatement st(db, "SELECT RaceId, Player, CashBefore, CashAfter FROM bets ORDER BY Id");
        while (st.step())
            l.bets.push_back({st.columnText(1), st.columnInt64(0), st.columnInt64(2), st.columnInt64(3)});
    }
    {
        SqliteStatement st(db, "SELECT Name, Cash FROM players ORDER BY rowid");
        while (st.step())
            l.cash[st.columnText(0)] = st.columnInt64(1);
    }
    {
        SqliteStatement st(db, "SELECT Player, Net FROM player_totals");
        while (st.step())
            l.totalsNet[st.columnText(0)] = st.columnInt64(1);
    }
    {
        SqliteStatement st(db, "SELECT count(*), (SELECT coalesce(max(n), 0) FROM "
                               "(SELECT count(*) AS n FROM bets GROUP BY RaceId)) FROM races");
        st.step();
        l.races = st.columnInt64(0);
        l.mostBetsOnARace = int(st.columnInt64(1));
    }
    return l;
}

// The file's own check, plus the bets' references to their races.
void verifyIntegrity(const QString &path)
{
    SqliteDb db(path.toStdString(), SQLITE_OPEN_READWRITE);
    SqliteStatement check(db, "PRAGMA integrity_check");
    QVERIFY(check.step());
    QCOMPARE(QString::fromStdString(check.columnText(0)), QStringLiteral("ok"));
    QVERIFY(!check.step());
    SqliteStatement orphans(db, "SELECT count(*) FROM bets WHERE RaceId NOT IN (SELECT Id FROM races)");
    QVERIFY(orphans.step());
    QCOMPARE(orphans.columnInt64(0), 0LL);
    // A race is recorded exactly when one of its settlements is.
    SqliteStatement unsettled(db, "SELECT count(*) FROM races WHERE Id NOT IN (SELECT RaceId FROM bets)");
    QVERIFY(unsettled.step());
    QCOMPARE(unsettled.columnInt64(0), 0LL);
}

// Each player's bets chain from the starting cash (every CashBefore is the
// previous CashAfter) and end at the stored Cash; the totals agree.
void verifyChains(const Ledger &l)
{
    for (const char *name : kNames) {
        Money cash = kStartCash, net = 0;
        for (const Settled &b : l.bets) {
            if (b.player != name)
                continue;
            QVERIFY2(b.before == cash, qPrintable(QStringLiteral("%1: bet on race %2 starts from %3, cash was %4")
                                                     .arg(name).arg(b.raceId).arg(b.before).arg(cash)));
            cash = b.after;
            net += b.after - b.before;
        }
        QCOMPARE(l.cash.at(name), cash);
        QCOMPARE(l.cash.at(name), kStartCash + net);
        const auto totals = l.totalsNet.find(name);
        QCOMPARE(totals == l.totalsNet.end() ? Money(0) : totals->second, net);
    }
    // A race carries one bet per player slot at most.
    QVERIFY(l.mostBetsOnARace <= 2);
}

// A settle_loop copy run until told to stop, its output read as it comes.
struct RunningCopy {
    QProcess process;
    QByteArray output;
    int settledSeen() const { return int(output.count("\ns ")) + int(output.startsWith("s ")); }
};

// Reads what both copies have written so far.
void drain(RunningCopy (&copies)[2])
{
    for (RunningCopy &copy : copies) {
        copy.process.waitForReadyRead(20);
        copy.output += copy.process.readAllStandardOutput();
    }
}

// Reads both copies until each has reported `more` settlements beyond `from`.
bool settleMore(RunningCopy (&copies)[2], const int (&from)[2], int more)
{
    for (int c = 0; c < 2; ++c) {
        while (copies[c].settledSeen() < from[c] + more) {
            if (copies[c].process.state() != QProcess::Running || !copies[c].process.waitForReadyRead(10000)) {
                qWarning("copy %d: %s", c, copies[c].output.right(300).constData());
                return false;
            }
            copies[c].output += copies[c].process.readAllStandardOutput();
        }
    }
    return true;
}

struct Ran {
    int code = -1;
    QString out, err;
};

// The program's command, run in `folder` (so its table.db is the one there).
Ran stavkomir(const QString &folder, const QStringList &args)
{
    QProcess p;
    p.setWorkingDirectory(folder);
    p.start(QStringLiteral(STAVKOMIR_PATH), args);
    Ran r;
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        r.err = QStringLiteral("did not finish");
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

struct RaceRow {
    long long id, startedAt, seed, winner, ticks;
    bool operator==(const RaceRow &) const = default;
};

std::vector<RaceRow> readRaces(const QString &path)
{
    SqliteDb db(path.toStdString(), SQLITE_OPEN_READONLY);
    SqliteStatement st(db, "SELECT Id, StartedAt, Seed, Winner, Ticks FROM races ORDER BY Id");
    std::vector<RaceRow> races;
    while (st.step())
        races.push_back({st.columnInt64(0), st.columnInt64(1), st.columnInt64(2), st.columnInt64(3), st.columnInt64(4)});
    return races;
}

QByteArray bytesOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

} // namespace

class ProcessFaultsTest : public QObject {
    Q_OBJECT
private slots:
    void killedDuringSettlement_data();
    void killedDuringSettlement();
    void twoCopiesOnOneFile_data();
    void twoCopiesOnOneFile();
    void twoCopiesStartTogether();
    void renameWhileAnotherCopySettles();
    void lockFileKeepsOtherUsersOut_data();
    void lockFileKeepsOtherUsersOut();
    void dataFolderIsPrivate_data();
    void dataFolderIsPrivate();
    void backupAndRestoreWhileTwoCopiesSettle_data();
    void backupAndRestoreWhileTwoCopiesSettle();
    void backupAndRestoreRefused_data();
    void backupAndRestoreRefused();
    void restoreMakesTheNextStartCheckInFull();
    void killedAfterRacesThenStart_data();
    void killedAfterRacesThenStart();
};

void ProcessFaultsTest::killedDuringSettlement_data()
{
    QTest::addColumn<int>("row1");
    QTest::addColumn<int>("row2");
    QTest::addColumn<int>("kills");
    QTest::newRow("two records") << 1 << 2 << 140;
    QTest::newRow("one record in both cursors") << 1 << 1 << 80;
}

void ProcessFaultsTest::killedDuringSettlement()
{
    QFETCH(int, row1);
    QFETCH(int, row2);
    QFETCH(int, kills);
    const int rows[2] = {row1, row2};
    QTemporaryDir dir;
    const QString path = makeFile(dir);
    QRandomGenerator random(quint32(testSeed("kill timing")));

    std::size_t betsBefore = 0;
    int hotJournals = 0, storedUnreported = 0, duringStartup = 0;
    for (int k = 0; k < kills; ++k) {
        QProcess loop;
        loop.start(QStringLiteral(SETTLE_LOOP_PATH),
                   {path, QString::number(row1), QString::number(row2), QString::number(random.generate64()), "0", "0"});
        QVERIFY(loop.waitForStarted(10000));
        // Most kills fall into the settling rounds; every tenth into start-up.
        if (k % 10 == 0) {
            QThread::usleep(random.bounded(5000));
        } else {
            while (!loop.canReadLine())
                QVERIFY2(loop.waitForReadyRead(10000), loop.readAllStandardError().constData());
            switch (k % 3) {
            case 0: break; // at once
            case 1: QThread::usleep(random.bounded(2000)); break;
            default: QThread::usleep(2000 + random.bounded(28000)); break;
            }
        }
        loop.kill();
        QVERIFY(loop.waitForFinished(10000));
        const Output out = parse(loop.readAllStandardOutput(), rows);
        QVERIFY2(out.error.isEmpty(), out.error.constData());
        QCOMPARE(loop.exitStatus(), QProcess::CrashExit);
        if (!out.ready)
            ++duringStartup;
        if (QFile::exists(path + QStringLiteral("-journal")))
            ++hotJournals;

        verifyIntegrity(path);
        const Ledger l = readLedger(path);
        verifyChains(l);
        if (QTest::currentTestFailed()) {
            qWarning("after kill %d of %d", k + 1, kills);
            return;
        }
        // Every settlement the loop saw returned is stored, in its order and
        // with its figures. At most one more, the interrupted one, is
        // stored too (killed after its commit, before its line); anything
        // else of it is gone, which the chains above confirm.
        const std::size_t reported = out.settled.size();
        QVERIFY2(l.bets.size() == betsBefore + reported || l.bets.size() == betsBefore + reported + 1,
                 qPrintable(QStringLiteral("kill %1: %2 bets before, %3 reported, %4 stored")
                                .arg(k).arg(betsBefore).arg(reported).arg(l.bets.size())));
        for (std::size_t i = 0; i < reported; ++i)
            QVERIFY2(l.bets[betsBefore + i] == out.settled[i], qPrintable(QStringLiteral("kill %1, line %2").arg(k).arg(i)));
        if (l.bets.size() == betsBefore + reported + 1)
            ++storedUnreported;
        betsBefore = l.bets.size();
    }
    qInfo("%d kills: %d left a hot journal, %d after a commit but before its report, %d before the loop was "
          "ready; %zu settlements stored",
          kills, hotJournals, storedUnreported, duringStartup, betsBefore);
    QVERIFY2(betsBefore > 0, "the loop never settled: the kills tested nothing");
    QVERIFY2(hotJournals > 0, "no kill fell inside a transaction");
}

void ProcessFaultsTest::twoCopiesOnOneFile_data()
{
    QTest::addColumn<QList<int>>("rowsA");
    QTest::addColumn<QList<int>>("rowsB");
    QTest::newRow("one record in every cursor") << QList<int>{1, 1} << QList<int>{1, 1};
    QTest::newRow("crossed records") << QList<int>{1, 2} << QList<int>{2, 1};
}

void ProcessFaultsTest::twoCopiesOnOneFile()
{
    QFETCH(QList<int>, rowsA);
    QFETCH(QList<int>, rowsB);
    constexpr int kRounds = 100;
    // Each settlement holds its record up to 2 ms between Edit and Post.
    constexpr int kHoldUs = 2000;
    QTemporaryDir dir;
    const QString path = makeFile(dir);

    const QList<int> *rows[2] = {&rowsA, &rowsB};
    QProcess copies[2];
    for (int c = 0; c < 2; ++c) {
        copies[c].start(QStringLiteral(SETTLE_LOOP_PATH), {path, QString::number(rows[c]->at(0)),
                                                            QString::number(rows[c]->at(1)),
                                                            QString::number(1000 + c), QString::number(kRounds),
                                                            QString::number(kHoldUs), "wait"});
        QVERIFY(copies[c].waitForStarted(10000));
    }
    for (QProcess &copy : copies)
        while (!copy.canReadLine())
            QVERIFY2(copy.waitForReadyRead(10000), copy.readAllStandardError().constData());
    // Both open and waiting: let them go together.
    for (QProcess &copy : copies) {
        copy.write("go\n");
        QVERIFY(copy.waitForBytesWritten(10000)); // QProcess writes only from its event loop
    }
    std::vector<Settled> reported;
    std::vector<std::pair<long long, int>> racesByCopy; // (race id, copy)
    int refused = 0;
    for (int c = 0; c < 2; ++c) {
        QVERIFY(copies[c].waitForFinished(60000));
        const int slotRows[2] = {rows[c]->at(0), rows[c]->at(1)};
        const Output out = parse(copies[c].readAllStandardOutput(), slotRows);
        QVERIFY2(out.error.isEmpty(), out.error.constData());
        QCOMPARE(copies[c].exitStatus(), QProcess::NormalExit);
        QCOMPARE(copies[c].exitCode(), 0);
        QCOMPARE(out.done, QByteArray::number(qulonglong(out.settled.size())) + ' ' + QByteArray::number(out.refused));
        QCOMPARE(int(out.settled.size()) + out.refused, 2 * kRounds);
        QVERIFY2(!out.settled.empty(), "a copy never settled");
        qInfo("copy %c: %zu settled, %d refused", 'A' + c, out.settled.size(), out.refused);
        reported.insert(reported.end(), out.settled.begin(), out.settled.end());
        for (const Settled &b : out.settled)
            racesByCopy.emplace_back(b.raceId, c);
        refused += out.refused;
    }

    verifyIntegrity(path);
    const Ledger l = readLedger(path);
    verifyChains(l);
    // The bets stored are exactly the settlements both copies saw return.
    std::vector<Settled> stored = l.bets;
    std::sort(stored.begin(), stored.end());
    std::sort(reported.begin(), reported.end());
    QCOMPARE(stored.size(), reported.size());
    QVERIFY(stored == reported);
    // Every round with a settlement stored is one race; a round refused for
    // both players left none.
    std::set<long long> settledRaces;
    for (const Settled &b : stored)
        settledRaces.insert(b.raceId);
    QCOMPARE(l.races, qint64(settledRaces.size()));
    QVERIFY(l.races <= 2LL * kRounds);
    // They did run at the same time: their settled races interleave.
    std::sort(racesByCopy.begin(), racesByCopy.end());
    int turns = 0;
    for (std::size_t i = 1; i < racesByCopy.size(); ++i)
        turns += racesByCopy[i].second != racesByCopy[i - 1].second;
    qInfo("%zu settlements stored, %d refused by the other copy's lock; the copies took turns %d times",
          stored.size(), refused, turns);
    QVERIFY2(turns >= 10, "the copies ran one after the other");
    // Each holds a record a few milliseconds, far less than a settlement waits.
    QCOMPARE(refused, 0);
}

// Two copies started at once on a file that has no history yet both make
// its tables; each must come up and settle. Repeated, as the two meet in
// that step only most of the time.
void ProcessFaultsTest::twoCopiesStartTogether()
{
    constexpr int kTimes = 20;
    int settled = 0;
    for (int i = 0; i < kTimes; ++i) {
        QTemporaryDir dir;
        const QString path = makeFile(dir, false);
        QProcess copies[2];
        for (int c = 0; c < 2; ++c)
            copies[c].start(QStringLiteral(SETTLE_LOOP_PATH),
                            {path, QString::number(1 + c), QString::number(2 - c), QString::number(i), "2", "0"});
        for (int c = 0; c < 2; ++c) {
            QVERIFY(copies[c].waitForFinished(20000));
            const int rows[2] = {1 + c, 2 - c};
            const Output out = parse(copies[c].readAllStandardOutput(), rows);
            QVERIFY2(out.error.isEmpty(), qPrintable(QStringLiteral("start %1, copy %2: ").arg(i).arg(c) + out.error));
            QCOMPARE(copies[c].exitCode(), 0);
            settled += int(out.settled.size());
        }
        verifyIntegrity(path);
        const Ledger l = readLedger(path);
        verifyChains(l);
        QVERIFY(l.races >= 1 && l.races <= 4);
        if (QTest::currentTestFailed())
            return;
    }
    qInfo("%d pairs started together, %d settlements", kTimes, settled);
}

// Copy B settles Bob in both seats while this copy renames him: every bet,
// before the rename and after it, ends up under the new name, and the totals
// with them.
void ProcessFaultsTest::renameWhileAnotherCopySettles()
{
    constexpr int kRounds = 60;
    QTemporaryDir dir;
    const QString path = makeFile(dir);
    QProcess copy;
    copy.start(QStringLiteral(SETTLE_LOOP_PATH), {path, "2", "2", "77", QString::number(kRounds), "1000"});
    QVERIFY(copy.waitForStarted(10000));
    int settledSeen = 0;
    QByteArray output;
    while (settledSeen < 10 && copy.state() == QProcess::Running) {
        QVERIFY2(copy.waitForReadyRead(10000), copy.readAllStandardError().constData());
        output += copy.readAllStandardOutput();
        settledSeen = int(output.count("\ns ")) + int(output.startsWith("s "));
    }
    QVERIFY2(settledSeen >= 10, output.constData());

    TTable rename("Table1", path.toStdString(), playersShape());
    rename.Open();
    rename.moveTo(1);
    bool renamed = false;
    QString lastRefusal;
    for (int attempt = 0; attempt < 500 && !renamed; ++attempt) {
        try {
            rename.Edit();
            rename.setFieldText(kNameField, "Robert");
            rename.Post();
            renamed = true;
        } catch (const EDatabaseError &e) {
            // Copy B holds the record between its Edit and Post: try again.
            lastRefusal = QString::fromUtf8(e.what());
            rename.Cancel();
            QThread::msleep(2);
        }
    }
    QVERIFY2(renamed, qPrintable(lastRefusal));
    QVERIFY(copy.waitForFinished(60000));
    output += copy.readAllStandardOutput();
    QVERIFY2(!output.contains("error"), output.constData());
    QCOMPARE(copy.exitCode(), 0);

    verifyIntegrity(path);
    const Ledger l = readLedger(path);
    Money cash = kStartCash, net = 0;
    int bets = 0;
    for (const Settled &b : l.bets) {
        QCOMPARE(b.player, std::string("Robert"));
        QCOMPARE(b.before, cash);
        cash = b.after;
        net += b.after - b.before;
        ++bets;
    }
    QVERIFY(bets >= 10);
    QCOMPARE(l.cash.at("Robert"), cash);
    QCOMPARE(l.totalsNet.count("Bob"), std::size_t(0));
    QCOMPARE(l.totalsNet.at("Robert"), net);
    qInfo("%d bets, all under the new name; renamed after %d settlements", bets, settledSeen);
}

void ProcessFaultsTest::lockFileKeepsOtherUsersOut_data()
{
    QTest::addColumn<int>("tableMode");
    QTest::addColumn<int>("leftBefore"); // mode of a lock file already there; 0 for none
    QTest::addColumn<int>("lockMode");   // what the game gives it
    QTest::addColumn<bool>("othersGroup"); // the table is in the other user's group
    QTest::newRow("lock file made by the game") << 0600 << 0 << 0600 << false;
    QTest::newRow("lock file left readable by all") << 0600 << 0644 << 0600 << false;
    QTest::newRow("lock file left writable by all") << 0600 << 0666 << 0600 << false;
    // Reading the table gives no right to the lock file.
    QTest::newRow("table readable by all") << 0644 << 0 << 0600 << false;
    QTest::newRow("table readable by all, lock file too") << 0644 << 0644 << 0600 << false;
    QTest::newRow("table writable by its group") << 0664 << 0 << 0660 << false;
    QTest::newRow("table writable by its group, lock file by all") << 0664 << 0666 << 0660 << false;
    QTest::newRow("table readable by the other user's group") << 0644 << 0 << 0600 << true;
    // One who may write the table may hold its records too: the lock file
    // is in the table's group.
    QTest::newRow("table writable by the other user's group") << 0664 << 0 << 0660 << true;
    QTest::newRow("table writable by the other user's group, lock file left") << 0664 << 0600 << 0660 << true;
}

// Another local user who may not write the owner's table.db must not be
// able to take read locks on its lock file either: each one would refuse
// every settlement of the owner ("Record locked by another user"). One who
// may write it, may.
void ProcessFaultsTest::lockFileKeepsOtherUsersOut()
{
    QFETCH(int, tableMode);
    QFETCH(int, leftBefore);
    QFETCH(int, lockMode);
    QFETCH(bool, othersGroup);
    if (!OtherUser::canMake())
        QSKIP("making another user needs root");
    QTemporaryDir dir;
    const QString path = makeFile(dir);
    const QString lockPath = path + QStringLiteral("-lock");
    const QByteArray lockFile = lockPath.toLocal8Bit();
    // A folder others may enter.
    QVERIFY(::chmod(dir.path().toLocal8Bit().constData(), 0755) == 0);
    QVERIFY(::chmod(path.toLocal8Bit().constData(), mode_t(tableMode)) == 0);
    if (leftBefore) {
        QFile left(lockPath);
        QVERIFY(left.open(QIODevice::WriteOnly));
        left.close();
        QVERIFY(::chmod(lockFile.constData(), mode_t(leftBefore)) == 0);
    }
    OtherUser other;
    QVERIFY2(other.made(), qPrintable(QStringLiteral("useradd failed for ") + other.name()));
    if (othersGroup)
        QVERIFY(::chown(path.toLocal8Bit().constData(), uid_t(-1), other.gid()) == 0);
    const bool othersWrite = othersGroup && (tableMode & 020);

    const auto modeOfLock = [&] {
        struct stat info;
        return ::stat(lockFile.constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
    };
    TTable owner("Table1", path.toStdString(), playersShape());
    owner.Open();
    // One there already is set when the table opens, before any play.
    if (leftBefore)
        QCOMPARE(modeOfLock(), lockMode);
    owner.Edit(); // the first lock makes one that is not there
    owner.Cancel();
    QCOMPARE(modeOfLock(), lockMode);

    // The other user tries to hold Alice's byte (rowid 1) with a read lock.
    const int result = other.run([&]() -> char {
        const int fd = ::open(lockFile.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return errno == EACCES ? 'd' : 'e';
        struct flock fl {};
        fl.l_type = F_RDLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = 1;
        fl.l_len = 1;
        return ::fcntl(fd, F_OFD_SETLK, &fl) == 0 ? 'L' : 'f';
    });
    QCOMPARE(char(result), othersWrite ? 'L' : 'd'); // held, or permission denied
    if (othersWrite)
        other.stop();
    owner.Edit();
    owner.setFieldMoney(kCashField, moneyFromUnits(1010));
    owner.Post();
    other.stop();
    QCOMPARE(readLedger(path).cash["Alice"], moneyFromUnits(1010));
}

void ProcessFaultsTest::dataFolderIsPrivate_data()
{
    QTest::addColumn<bool>("launcher"); // the installed command stavkomir; else the run command's
    QTest::addColumn<int>("umask");
    QTest::newRow("run command, umask 022") << false << 022;
    QTest::newRow("run command, umask 077") << false << 077;
    QTest::newRow("stavkomir command, umask 022") << true << 022;
    QTest::newRow("stavkomir command, umask 077") << true << 077;
}

// The data folder and the starter table the commands make are the player's
// alone, whatever the umask: another account can neither read the table
// (every name and hash) nor open its lock file (and so hold a record).
void ProcessFaultsTest::dataFolderIsPrivate()
{
    QFETCH(bool, launcher);
    QFETCH(int, umask);
    if (!OtherUser::canMake())
        QSKIP("making another user needs root");
    QTemporaryDir home;
    QVERIFY(::chmod(home.path().toLocal8Bit().constData(), 0755) == 0);
    QVERIFY(QDir(home.path()).mkpath(QStringLiteral("share")));
    QVERIFY(::chmod(home.filePath(QStringLiteral("share")).toLocal8Bit().constData(), 0755) == 0);
    const QString dataDir = home.filePath(QStringLiteral("share/stavkomir"));

    QProcess maker;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("share")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path()); // no stavkomir.conf
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    maker.setProcessEnvironment(env);
    const QString setUmask = QStringLiteral("umask %1 && ").arg(umask, 3, 8, QChar(u'0'));
    if (launcher) {
        // An installed tree: the launcher finds the game and the schema beside it.
        const QString command = installLauncher(home.path(), QStringLiteral(LAUNCHER_PATH),
                                                QStringLiteral(STAVKOMIR_PATH), QStringLiteral(SOURCE_DIR "/src/players"));
        QVERIFY(!command.isEmpty());
        // An option nobody knows: the table is made, then the game refuses it and ends.
        maker.start(QStringLiteral("sh"), {QStringLiteral("-c"), setUmask + QStringLiteral("exec \"$0\" --frobnicate"),
                                           command});
        QVERIFY(maker.waitForFinished(60000));
        QCOMPARE(maker.exitCode(), 1);
    } else {
        maker.start(QStringLiteral("bash"),
                    {QStringLiteral("-c"), setUmask + QStringLiteral("source \"$0/scripts/common.sh\" && prepare_data_dir"),
                     QStringLiteral(SOURCE_DIR)});
        QVERIFY(maker.waitForFinished(60000));
        QCOMPARE(maker.exitCode(), 0);
    }
    const QString path = dataDir + QStringLiteral("/table.db");
    QVERIFY2(QFile::exists(path), maker.readAllStandardError().constData());
    const auto modeOf = [](const QString &file) {
        struct stat info;
        return ::stat(file.toLocal8Bit().constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
    };
    QCOMPARE(modeOf(dataDir), 0700);
    QCOMPARE(modeOf(path), 0600);

    TTable owner("Table1", path.toStdString(), playersShape());
    owner.Open();
    owner.Edit(); // makes the lock file
    owner.Cancel();
    QCOMPARE(modeOf(path + QStringLiteral("-lock")), 0600);

    OtherUser other;
    QVERIFY2(other.made(), qPrintable(QStringLiteral("useradd failed for ") + other.name()));
    const QByteArray table = path.toLocal8Bit();
    const QByteArray lock = (path + QStringLiteral("-lock")).toLocal8Bit();
    // 'd': refused; 'r': the table could be read; 'L': a record's byte held.
    const int result = other.run([&]() -> char {
        const int fd = ::open(table.constData(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0)
            return 'r';
        if (errno != EACCES)
            return 'e';
        const int lockFd = ::open(lock.constData(), O_RDONLY | O_CLOEXEC);
        if (lockFd < 0)
            return errno == EACCES ? 'd' : 'e';
        struct flock fl {};
        fl.l_type = F_RDLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = 1;
        fl.l_len = 1;
        return ::fcntl(lockFd, F_OFD_SETLK, &fl) == 0 ? 'L' : 'f';
    });
    QCOMPARE(char(result), 'd');
    owner.Edit();
    owner.setFieldMoney(kCashField, moneyFromUnits(990));
    owner.Post();
    other.stop();
    owner.Close();
    SqliteDb db(path.toStdString(), SQLITE_OPEN_READWRITE);
    SqliteStatement cash(db, "SELECT Cash FROM players WHERE Name = 'Computer'");
    QVERIFY(cash.step());
    QCOMPARE(Money(cash.columnInt64(0)), moneyFromUnits(990));
}

void ProcessFaultsTest::backupAndRestoreWhileTwoCopiesSettle_data()
{
    QTest::addColumn<QList<int>>("rowsA");
    QTest::addColumn<QList<int>>("rowsB");
    // A second backup over the first, refused without --force and taken with it.
    QTest::addColumn<bool>("overwrite");
    QTest::newRow("crossed records") << QList<int>{1, 2} << QList<int>{2, 1} << false;
    QTest::newRow("one record in every cursor") << QList<int>{1, 1} << QList<int>{1, 1} << false;
    QTest::newRow("crossed records, backup overwritten") << QList<int>{1, 2} << QList<int>{2, 1} << true;
}

// Two copies settle without pause while the file is backed up and then put
// back from the backup: the backup is one moment's file, the restore gives
// the file exactly the backup's players and history, and both copies go on
// settling the players as restored, every settlement whole.
void ProcessFaultsTest::backupAndRestoreWhileTwoCopiesSettle()
{
    QFETCH(QList<int>, rowsA);
    QFETCH(QList<int>, rowsB);
    QFETCH(bool, overwrite);
    constexpr int kHoldUs = 1000;
    constexpr int kSettlements = 15; // by each copy between the steps
    QTemporaryDir dir;
    const QString path = makeFile(dir);
    const QString backup = dir.filePath(QStringLiteral("backup.db"));

    const QList<int> *rows[2] = {&rowsA, &rowsB};
    RunningCopy copies[2];
    for (int c = 0; c < 2; ++c) {
        copies[c].process.start(QStringLiteral(SETTLE_LOOP_PATH),
                                {path, QString::number(rows[c]->at(0)), QString::number(rows[c]->at(1)),
                                 QString::number(2000 + c), "0", QString::number(kHoldUs), "wait", "stoppable"});
        QVERIFY(copies[c].process.waitForStarted(10000));
    }
    for (RunningCopy &copy : copies) {
        while (!copy.process.canReadLine())
            QVERIFY2(copy.process.waitForReadyRead(10000), copy.process.readAllStandardError().constData());
        copy.process.write("go\n");
        QVERIFY(copy.process.waitForBytesWritten(10000));
    }
    const auto stopAll = qScopeGuard([&] {
        for (RunningCopy &copy : copies) {
            copy.process.kill();
            copy.process.waitForFinished(10000);
        }
    });
    const auto seen = [&] {
        drain(copies);
        return std::array<int, 2>{copies[0].settledSeen(), copies[1].settledSeen()};
    };
    QVERIFY(settleMore(copies, {0, 0}, kSettlements));

    Ran ran = stavkomir(dir.path(), {"--backup", backup});
    QVERIFY2(ran.code == 0, qPrintable(ran.err));
    QCOMPARE(ran.out, "stavkomir: 'table.db' is backed up in '" + backup + "'\n");
    if (overwrite) {
        auto at = seen();
        QVERIFY(settleMore(copies, {at[0], at[1]}, kSettlements));
        const QByteArray first = bytesOf(backup);
        ran = stavkomir(dir.path(), {"--backup", backup});
        QCOMPARE(ran.code, 1);
        QCOMPARE(ran.err, "stavkomir: '" + backup + "' exists already; --force overwrites it\n");
        QVERIFY(bytesOf(backup) == first);
        ran = stavkomir(dir.path(), {"--backup=" + backup, "--force"});
        QVERIFY2(ran.code == 0, qPrintable(ran.err));
        QVERIFY(bytesOf(backup) != first);
    }
    struct stat info;
    QVERIFY(::stat(backup.toLocal8Bit().constData(), &info) == 0);
    QCOMPARE(int(info.st_mode & 0777), 0600);
    const Ledger saved = readLedger(backup);
    const std::vector<RaceRow> savedRaces = readRaces(backup);
    verifyIntegrity(backup);
    verifyChains(saved); // one moment's file: no settlement half in it
    QVERIFY(!saved.bets.empty());

    auto at = seen();
    QVERIFY(settleMore(copies, {at[0], at[1]}, kSettlements)); // settlements the restore undoes
    ran = stavkomir(dir.path(), {"--restore", backup});
    QVERIFY2(ran.code == 0, qPrintable(ran.err));
    QCOMPARE(ran.out, "stavkomir: the players and the race history of 'table.db' are those of '" + backup + "' now\n");
    at = seen();
    QVERIFY(settleMore(copies, {at[0], at[1]}, kSettlements));
    for (RunningCopy &copy : copies) {
        copy.process.write("stop\n");
        QVERIFY(copy.process.waitForBytesWritten(10000));
    }

    std::vector<Settled> reported[2];
    for (int c = 0; c < 2; ++c) {
        QVERIFY(copies[c].process.waitForFinished(60000));
        copies[c].output += copies[c].process.readAllStandardOutput();
        const int slotRows[2] = {rows[c]->at(0), rows[c]->at(1)};
        const Output out = parse(copies[c].output, slotRows);
        QVERIFY2(out.error.isEmpty(), out.error.constData());
        QCOMPARE(copies[c].process.exitCode(), 0);
        reported[c] = out.settled;
    }
    verifyIntegrity(path);
    const Ledger now = readLedger(path);
    verifyChains(now);
    // The history up to the backup is the backup's, row for row.
    QVERIFY2(now.bets.size() > saved.bets.size(), qPrintable(QStringLiteral("%1 bets stored, %2 in the backup")
                                                                 .arg(now.bets.size()).arg(saved.bets.size())));
    QVERIFY(std::equal(saved.bets.begin(), saved.bets.end(), now.bets.begin()));
    const std::vector<RaceRow> races = readRaces(path);
    QVERIFY(races.size() > savedRaces.size());
    QVERIFY(std::equal(savedRaces.begin(), savedRaces.end(), races.begin()));
    // After it, the settlements each copy made once the restore was done:
    // the last ones it reported, and from the restored players' cash on.
    std::multiset<Settled> after(now.bets.begin() + std::ptrdiff_t(saved.bets.size()), now.bets.end());
    std::map<std::string, bool> firstAfter;
    for (auto b = now.bets.begin() + std::ptrdiff_t(saved.bets.size()); b != now.bets.end(); ++b)
        if (!firstAfter[b->player]) {
            firstAfter[b->player] = true;
            QCOMPARE(b->before, saved.cash.at(b->player));
        }
    std::size_t undone = 0;
    for (int c = 0; c < 2; ++c) {
        std::size_t tail = 0;
        while (tail < reported[c].size() && after.count(reported[c][reported[c].size() - 1 - tail]))
            after.erase(after.find(reported[c][reported[c].size() - 1 - tail++]));
        // Reported after the restore and stored before it: one at most.
        QVERIFY2(tail >= std::size_t(kSettlements - 1), qPrintable(QStringLiteral("copy %1 settled %2 after the restore")
                                                                    .arg(c).arg(tail)));
        // What it reported before: in the backup, or undone by the restore.
        for (std::size_t i = 0; i + tail < reported[c].size(); ++i)
            if (!std::count(saved.bets.begin(), saved.bets.end(), reported[c][i]))
                ++undone;
    }
    QVERIFY2(after.empty(), "a bet stored after the restore that no copy reported");
    QVERIFY2(undone > 0, "the restore undid nothing");
    std::size_t reportedAll = reported[0].size() + reported[1].size();
    QCOMPARE(reportedAll, now.bets.size() + undone);
    qInfo("%zu settlements reported: %zu in the backup, %zu undone by the restore, %zu after it", reportedAll,
          saved.bets.size(), undone, now.bets.size() - saved.bets.size());
}

void ProcessFaultsTest::backupAndRestoreRefused_data()
{
    QTest::addColumn<QStringList>("args");   // FILE stands for the file the case makes
    QTest::addColumn<QString>("file");       // what FILE holds: "" none, else SQL, or "bytes:TEXT"
    QTest::addColumn<QString>("message");    // in the error, FILE and TABLE for the two paths
    const QString notRestored = QStringLiteral("stavkomir: 'FILE' is not restored, and 'table.db' is unchanged: ");
    const QString players = QStringLiteral("CREATE TABLE players (Name TEXT NOT NULL UNIQUE, "
                                           "Password TEXT NOT NULL DEFAULT '', Cash INTEGER NOT NULL DEFAULT 0);");
    QTest::newRow("--backup over an existing file")
        << QStringList{"--backup", "FILE"} << "bytes:last week's backup" << "stavkomir: 'FILE' exists already; --force overwrites it";
    QTest::newRow("--backup on a club's server")
        << QStringList{"--database", "host=club-pc dbname=club", "--backup", "FILE"} << ""
        << "stavkomir: --backup works on a file, and the game plays on a club's server";
    QTest::newRow("--force without --backup")
        << QStringList{"--restore", "FILE", "--force"} << "" << "stavkomir: --force goes only with --backup";
    QTest::newRow("--restore of a missing file")
        << QStringList{"--restore", "FILE"} << "" << notRestored + "No such file or directory";
    QTest::newRow("--restore of a file that is not a database")
        << QStringList{"--restore", "FILE"} << "bytes:not a table at all, just text" << notRestored + "Cannot copy 'FILE': file is not a database";
    QTest::newRow("--restore of a file without players")
        << QStringList{"--restore", "FILE"} << "CREATE TABLE other (x);"
        << notRestored + "Table1: Cannot open table 'FILE'";
    QTest::newRow("--restore of a table with no players")
        << QStringList{"--restore", "FILE"} << players
        << notRestored + "Table1: Cannot open table 'FILE': its table 'players' has no players";
    QTest::newRow("--restore of a record whose Cash cannot be read")
        << QStringList{"--restore", "FILE"} << players + "INSERT INTO players VALUES ('Eve', '', 'lots');"
        << notRestored + "Table1: Cannot open table 'FILE': the Cash of player 'Eve' (record 1) cannot be read: 'lots'";
}

// Each refusal: exit 1, the message, and both files as they were, with
// nothing left beside them.
void ProcessFaultsTest::backupAndRestoreRefused()
{
    QFETCH(QStringList, args);
    QFETCH(QString, file);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString path = makeFile(dir);
    const QString given = dir.filePath(QStringLiteral("given.db"));
    if (file.startsWith(QStringLiteral("bytes:"))) {
        QFile f(given);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file.mid(6).toUtf8());
    } else if (!file.isEmpty()) {
        SqliteDb db(given.toStdString(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        db.exec(file.toStdString());
    }
    const QByteArray tableBefore = bytesOf(path), givenBefore = bytesOf(given);
    const QStringList entries = entriesOf(dir.path());
    args.replaceInStrings(QStringLiteral("FILE"), given);

    const Ran ran = stavkomir(dir.path(), args);
    QCOMPARE(ran.code, 1);
    QVERIFY2(ran.err.startsWith(QString(message).replace(QStringLiteral("FILE"), given)), qPrintable(ran.err));
    QVERIFY2(!ran.err.contains(QStringLiteral(".stavkomir-restore")), qPrintable(ran.err));
    QCOMPARE(ran.out, QString());
    QVERIFY(bytesOf(path) == tableBefore);
    QVERIFY(bytesOf(given) == givenBefore);
    QCOMPARE(entriesOf(dir.path()), entries);
}

// The check remembered for the file holds no more once it is restored: the
// next start reads every record again.
void ProcessFaultsTest::restoreMakesTheNextStartCheckInFull()
{
    QTemporaryDir dir;
    const QString path = makeFile(dir);
    const QString backup = dir.filePath(QStringLiteral("backup.db"));
    Ran ran = stavkomir(dir.path(), {"--backup", backup});
    QVERIFY2(ran.code == 0, qPrintable(ran.err));
    QVERIFY(checkPlayersTable(path.toStdString()) == TableCheck::Full);
    rememberPlayersTable(path.toStdString());
    QVERIFY(checkPlayersTable(path.toStdString()) == TableCheck::Remembered);
    ran = stavkomir(dir.path(), {"--restore", backup});
    QVERIFY2(ran.code == 0, qPrintable(ran.err));
    QVERIFY(checkPlayersTable(path.toStdString()) == TableCheck::Full);
}

void ProcessFaultsTest::killedAfterRacesThenStart_data()
{
    QTest::addColumn<bool>("history"); // the file has the game's history already
    QTest::addColumn<bool>("foreign"); // another program commits after the kill
    QTest::addColumn<bool>("remembered");
    QTest::addColumn<int>("more"); // players after Alice and Bob
    QTest::newRow("killed after its races") << true << false << true << 0;
    QTest::newRow("a new file's first session, killed after its races") << false << false << true << 0;
    // Making the history's index on Cash spills pages into the file before its commit.
    QTest::newRow("a new file of 400,000 players") << false << false << true << 400000;
    QTest::newRow("killed, then another program's commit") << true << true << false << 0;
}

// The game's start-up check, then races, then SIGKILL: the next start still
// knows the file as the game's own commits left it, unless another program
// wrote to it since.
void ProcessFaultsTest::killedAfterRacesThenStart()
{
    QFETCH(bool, history);
    QFETCH(bool, foreign);
    QFETCH(bool, remembered);
    QFETCH(int, more);
    QTemporaryDir cache;
    QTemporaryDir dir;
    const QString path = makeFile(dir, history);
    if (more > 0) {
        SqliteDb db(path.toStdString(), SQLITE_OPEN_READWRITE);
        db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(more) +
                ") INSERT INTO players (Name, Cash) SELECT 'Player ' || i, i * 1234 FROM n");
    }
    // Each run: the check, three races, then SIGKILL; what its check said.
    auto killedRun = [&]() -> QByteArray {
        QProcess loop;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CACHE_HOME"), cache.path());
        loop.setProcessEnvironment(env);
        loop.start(QStringLiteral(SETTLE_LOOP_PATH), {path, "1", "2", "7", "3", "0", "checked"});
        if (!loop.waitForStarted(10000))
            return "not started";
        QByteArray check;
        for (;;) {
            if (!loop.canReadLine()) {
                if (!loop.waitForReadyRead(10000))
                    return "stuck: " + loop.readAllStandardError();
                continue;
            }
            const QByteArray line = loop.readLine().trimmed();
            if (line.startsWith("check "))
                check = line.mid(6);
            else if (line.startsWith("error"))
                return line;
            else if (line.startsWith("done")) {
                if (line != "done 6 0") // three races, both players settled
                    return line;
                break;
            }
        }
        loop.kill();
        loop.waitForFinished(10000);
        return loop.exitStatus() == QProcess::CrashExit ? check : "not killed";
    };
    QCOMPARE(killedRun(), QByteArray("full"));
    QCOMPARE(readLedger(path).bets.size(), std::size_t(6));
    if (foreign) {
        SqliteDb other(path.toStdString(), SQLITE_OPEN_READWRITE);
        other.exec("UPDATE players SET Cash = Cash + 1 WHERE rowid = 1");
    }
    QCOMPARE(killedRun(), QByteArray(remembered ? "remembered" : "full"));
    QCOMPARE(readLedger(path).bets.size(), std::size_t(12));
}

QTEST_GUILESS_MAIN(ProcessFaultsTest)
#include "process_faults_test.moc"
