// The TTable cursor against real SQLite files in a temporary folder and
// against a throwaway PostgreSQL server: its operations in each state,
// hand-edited values, opening failures, record locks between cursors and
// processes, and what survives a killed writer or a lost connection. The
// tables with an engine column run each case on a file and on the server.
#include "core/errors.h"
#include "common/pgserver.h"
#include "common/playersfile.h"
#include "common/seed.h"
#include "common/timeouts.h"
#include "db/lock.h"
#include "db/sqlite.h"
#include "db/table.h"
#include "db/tablechecks.h"
#include "db/tablemessages.h"
#include "db/wait.h"
#include "players/schema.h"
#include "players/tablecheck.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <future>
#include <thread>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *const kUntypedSchema = "CREATE TABLE players (Name, Password, Cash)";
const char *const kNoUniqueSchema = "CREATE TABLE players (Name TEXT, Password TEXT, Cash INTEGER)";

std::unique_ptr<SqliteDb> openDb(const QString &path)
{
    return std::make_unique<SqliteDb>(path.toStdString(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

// A players file with the given (name, cash in whole units) records.
QString makeTable(const QTemporaryDir &dir, const std::vector<std::pair<std::string, int>> &rows,
                  const std::string &schema = playersSchemaSql())
{
    const QString path = dir.filePath("table.db");
    std::vector<PlayerRecord> records;
    for (const auto &[name, cash] : rows)
        records.push_back({name, "", moneyFromUnits(cash)});
    writePlayersFile(path.toStdString(), records, schema);
    return path;
}

// The test program's server, while the test runs (null when PostgreSQL is missing).
PgServer *g_server = nullptr;

// The players table with these records for a case of the given engine
// ("file": table.db in dir; "server": a schema of its own on g_server, the
// server's table, without its UNIQUE when unique is false).
DatabaseLocation makePlayers(const QString &engine, const QTemporaryDir &dir,
                             const std::vector<std::pair<std::string, int>> &rows, bool unique = true)
{
    if (engine == "file")
        return makeTable(dir, rows, unique ? playersSchemaSql() : std::string(kNoUniqueSchema));
    // A schema of its own in one database: quicker to make than a database.
    static int cases = 0;
    if (cases == 0)
        g_server->exec("CREATE DATABASE cases");
    const std::string name = "case" + std::to_string(++cases);
    g_server->exec("CREATE SCHEMA " + name, "cases");
    std::string schema = playersServerSchemaSql();
    if (!unique)
        schema.replace(schema.find(" UNIQUE"), 7, "");
    std::vector<PlayerRecord> records;
    for (const auto &[name, cash] : rows)
        records.push_back({name, "", moneyFromUnits(cash)});
    const std::string conninfo = g_server->conninfo("cases") + " options='-c search_path=" + name + "'";
    writePlayersServer(conninfo, records, schema);
    return DatabaseLocation::server(conninfo);
}

// The column of the engine, and a row of it: "file: name", "server: name".
void addEngineColumn()
{
    QTest::addColumn<QString>("engine");
}

const QStringList kEngines = {"file", "server"};

QTestData &engineRow(const QString &engine, const QString &name)
{
    return QTest::newRow(qPrintable(engine + ": " + name)) << engine;
}

// The data of a test that has no cases but its engine.
void enginesOnly()
{
    addEngineColumn();
    for (const QString &engine : kEngines)
        QTest::newRow(qPrintable(engine)) << engine;
}

// Runs SQL through a connection of its own.
void execOn(const DatabaseLocation &where, const std::string &sql)
{
    openConnection(where)->exec(sql);
}

// "A=100,B=200": the records in the table's order, read past any cursor.
QString contents(const DatabaseLocation &where)
{
    auto db = openConnection(where);
    StatementScope st(db->cached("SELECT Name, Cash FROM players ORDER BY " + db->tableInfo("players")->idColumn));
    QStringList parts;
    while (st->step())
        parts << QString::fromStdString(st->columnText(0) + "=" + moneyToText(st->columnInt64(1)));
    return parts.join(',');
}

QByteArray bytesOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

const char *stateName(TTable::State s)
{
    switch (s) {
    case TTable::State::Inactive: return "inactive";
    case TTable::State::Browse: return "browse";
    case TTable::State::Edit: return "edit";
    case TTable::State::Insert: return "insert";
    }
    return "?";
}

// Runs "op; op; ..." where an op is one of: first, edit, post, append,
// delete, refresh, cancel, move N, set FIELD TEXT, money FIELD UNITS,
// sql STATEMENT (through a connection of its own), lostfirst (a lost record
// sends the cursor to the first), home FIELD VALUE (the first is the first
// record holding VALUE there), texts FIRST COUNT (reads those rows as a
// grid does). These add to the log: text N ("N=Name" of the list's row N),
// index NAME ("NAME@N", its position), each (forEachRecord: "each=N" after
// N visits, or where a visit's position or record went wrong).
// "2:" sends an op to the second cursor.
void runOp(const DatabaseLocation &path, TTable &one, TTable &two, QString op, QStringList *log = nullptr)
{
    TTable *t = &one;
    if (op.startsWith("2:")) {
        t = &two;
        op = op.mid(2);
    }
    const QString verb = op.section(' ', 0, 0);
    const QString rest = op.section(' ', 1);
    if (verb == "first") t->First();
    else if (verb == "edit") t->Edit();
    else if (verb == "post") t->Post();
    else if (verb == "append") t->Append();
    else if (verb == "delete") t->Delete();
    else if (verb == "refresh") t->Refresh();
    else if (verb == "cancel") t->Cancel();
    else if (verb == "move") t->moveTo(rest.toInt());
    else if (verb == "set") t->setFieldText(rest.section(' ', 0, 0).toStdString(), rest.section(' ', 1).toStdString());
    else if (verb == "money") t->setFieldMoney(rest.section(' ', 0, 0).toStdString(), moneyFromUnits(rest.section(' ', 1).toInt()));
    else if (verb == "sql") execOn(path, rest.toStdString());
    else if (verb == "lostfirst") t->setLostRecordGoesFirst(true);
    else if (verb == "home") t->setHome(rest.section(' ', 0, 0).toStdString(), rest.section(' ', 1).toStdString());
    else if (verb == "texts") t->rowTexts(rest.section(' ', 0, 0).toInt(), rest.section(' ', 1).toInt(), {"Name"});
    else if (log && verb == "text") *log << rest + "=" + QString::fromStdString(t->rowText(rest.toInt(), "Name"));
    else if (log && verb == "index") *log << rest + "@" + QString::number(t->indexOf("Name", rest.toStdString()));
    else if (log && verb == "each") {
        const QStringList stored = contents(path).split(',', Qt::SkipEmptyParts);
        int visits = 0;
        QString wrong;
        t->forEachRecord([&](int i) {
            const QString name = QString::fromStdString(t->fieldText("Name"));
            if (wrong.isEmpty() && (i != visits || t->recNo() != i || visits >= stored.size() ||
                                    !stored[visits].startsWith(name + "=")))
                wrong = QString("visit %1 at %2: %3").arg(visits).arg(i).arg(name);
            ++visits;
        });
        *log << (wrong.isEmpty() ? "each=" + QString::number(visits) : wrong);
    }
    else QFAIL(qPrintable("unknown op " + op));
}

// Runs a script; returns the message of the exception its last op threw, if any.
QString runScript(const DatabaseLocation &path, TTable &one, TTable &two, const QString &script,
                  QStringList *log = nullptr)
{
    const QStringList ops = script.split("; ", Qt::SkipEmptyParts);
    for (int i = 0; i < ops.size(); ++i) {
        try {
            runOp(path, one, two, ops[i], log);
        } catch (const Exception &e) {
            if (i != ops.size() - 1)
                return QString("unexpected failure at '%1': %2").arg(ops[i], e.what());
            return QString::fromStdString(e.what());
        }
    }
    return {};
}

bool runningAsRoot()
{
    return ::geteuid() == 0;
}

// A VFS that hands everything to the default one and counts the syncs of
// main database files, to see that a commit reaches the disk. It can also
// run something once, the next time a main file's locks are all let go:
// another program's commit right after one of ours.
namespace syncCounting {

std::atomic<int> mainDbSyncs{0};
std::function<void()> onceUnlocked;
sqlite3_vfs *realVfs = nullptr;

struct File {
    sqlite3_file base;
    sqlite3_file *real;
    bool mainDb;
};

sqlite3_file *real(sqlite3_file *f) { return reinterpret_cast<File *>(f)->real; }

int xClose(sqlite3_file *f)
{
    const int rc = real(f)->pMethods->xClose(real(f));
    sqlite3_free(real(f));
    return rc;
}
int xRead(sqlite3_file *f, void *b, int n, sqlite3_int64 o) { return real(f)->pMethods->xRead(real(f), b, n, o); }
int xWrite(sqlite3_file *f, const void *b, int n, sqlite3_int64 o) { return real(f)->pMethods->xWrite(real(f), b, n, o); }
int xTruncate(sqlite3_file *f, sqlite3_int64 n) { return real(f)->pMethods->xTruncate(real(f), n); }
int xSync(sqlite3_file *f, int flags)
{
    if (reinterpret_cast<File *>(f)->mainDb)
        ++mainDbSyncs;
    return real(f)->pMethods->xSync(real(f), flags);
}
int xFileSize(sqlite3_file *f, sqlite3_int64 *n) { return real(f)->pMethods->xFileSize(real(f), n); }
int xLock(sqlite3_file *f, int l) { return real(f)->pMethods->xLock(real(f), l); }
int xUnlock(sqlite3_file *f, int l)
{
    const int rc = real(f)->pMethods->xUnlock(real(f), l);
    if (l == SQLITE_LOCK_NONE && reinterpret_cast<File *>(f)->mainDb && onceUnlocked)
        std::exchange(onceUnlocked, nullptr)();
    return rc;
}
int xCheckReservedLock(sqlite3_file *f, int *r) { return real(f)->pMethods->xCheckReservedLock(real(f), r); }
int xFileControl(sqlite3_file *f, int op, void *a) { return real(f)->pMethods->xFileControl(real(f), op, a); }
int xSectorSize(sqlite3_file *f) { return real(f)->pMethods->xSectorSize(real(f)); }
int xDeviceCharacteristics(sqlite3_file *f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }

// Version 1 methods only: no shared memory (rollback journal) and no mmap.
const sqlite3_io_methods kMethods = {1, xClose, xRead, xWrite, xTruncate, xSync, xFileSize, xLock, xUnlock,
                                     xCheckReservedLock, xFileControl, xSectorSize, xDeviceCharacteristics,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

int xOpen(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *f, int flags, int *outFlags)
{
    auto *file = reinterpret_cast<File *>(f);
    file->base.pMethods = nullptr;
    file->real = static_cast<sqlite3_file *>(sqlite3_malloc(realVfs->szOsFile));
    if (!file->real)
        return SQLITE_NOMEM;
    std::memset(file->real, 0, std::size_t(realVfs->szOsFile));
    const int rc = realVfs->xOpen(realVfs, name, file->real, flags, outFlags);
    if (rc != SQLITE_OK || !file->real->pMethods) {
        if (file->real->pMethods)
            file->real->pMethods->xClose(file->real);
        sqlite3_free(file->real);
        return rc == SQLITE_OK ? SQLITE_CANTOPEN : rc;
    }
    file->mainDb = flags & SQLITE_OPEN_MAIN_DB;
    file->base.pMethods = &kMethods;
    return SQLITE_OK;
}

// Makes the counting VFS the default while it lives.
class Scope {
public:
    Scope()
    {
        realVfs = sqlite3_vfs_find(nullptr);
        m_vfs = *realVfs;
        m_vfs.zName = "sync-counting";
        m_vfs.szOsFile = int(sizeof(File));
        m_vfs.xOpen = xOpen;
        sqlite3_vfs_register(&m_vfs, 1);
        mainDbSyncs = 0;
        onceUnlocked = nullptr;
    }
    ~Scope()
    {
        sqlite3_vfs_register(realVfs, 1);
        sqlite3_vfs_unregister(&m_vfs);
    }
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

private:
    sqlite3_vfs m_vfs;
};

} // namespace syncCounting

} // namespace

// The case's engine; a server case is skipped, with the reason, when there is no server.
#define FETCH_ENGINE()                                                                                                \
    QFETCH(QString, engine);                                                                                           \
    if (engine == "server" && !g_server->available())                                                                  \
    QSKIP(qPrintable(QString::fromStdString("no PostgreSQL server: " + g_server->reason())))

class DbTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void operations_data();
    void operations();
    void serverDescription_data();
    void serverDescription();
    void handEditedValues_data();
    void handEditedValues();
    void typedValues_data();
    void typedValues();
    void fieldNamesIgnoreCase_data();
    void fieldNamesIgnoreCase();
    void closedCursor();
    void gridRows_data() { enginesOnly(); }
    void gridRows();
    void positions_data();
    void positions();
    void gridsWhileOthersChange();
    void listLengths_data();
    void listLengths();
    void listeners_data() { enginesOnly(); }
    void listeners();
    void openFailures_data();
    void openFailures();
    void uniqueName_data();
    void uniqueName();
    void sameNameAtOnce_data() { enginesOnly(); }
    void sameNameAtOnce();
    void postExtra_data();
    void postExtra();
    void locksInOneProcess_data();
    void locksInOneProcess();
    void lockFileUnavailable();
    void locksBetweenProcesses_data();
    void locksBetweenProcesses();
    void settlementWaitsInLine_data();
    void settlementWaitsInLine();
    void killedWriterLeavesConsistentFile();
    void refusedWriteLetsGoOfTheFile();
    void otherProgramHalfWayIsNoReplacement();
    void identicalCopyMovedOver_data();
    void identicalCopyMovedOver();
    void commitWhileAnotherConnectionLooks();
    void commitCarriesTrust_data();
    void commitCarriesTrust();
    void postWaitsForWriteLock_data();
    void postWaitsForWriteLock();
    void postReachesDisk_data();
    void postReachesDisk();
    void connectionLost_data();
    void connectionLost();
    void serverLocksAfterReconnect();
    void editOutlivesItsSession();
    void closedCursorsConnection();
    void closedFileCursorsConnection_data();
    void closedFileCursorsConnection();
    void serverOpenFailures_data();
    void serverOpenFailures();
    void serverCursorsShareCount_data();
    void serverCursorsShareCount();
    void connectionQuestions_data();
    void connectionQuestions();

private:
    std::unique_ptr<PgServer> m_server;
};

void DbTest::initTestCase()
{
    m_server = std::make_unique<PgServer>();
    g_server = m_server.get();
}

void DbTest::cleanupTestCase()
{
    g_server = nullptr;
    m_server.reset();
}

void DbTest::operations_data()
{
    addEngineColumn();
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("cash");
    QTest::addColumn<int>("recNo");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("error");

    for (const QString &engine : kEngines) {
        const QString abc = "A=100,B=200,C=300";
        // Cursor Table1 opens on A; Table2 is a second cursor on the same file.
        engineRow(engine, "open stands on first") << "" << "browse" << "A" << "100" << 0 << abc << "";
        engineRow(engine, "first from last") << "move 2; first" << "browse" << "A" << "100" << 0 << abc << "";
        engineRow(engine, "first posts changed edit") << "move 1; edit; money Cash 5; first" << "browse" << "A" << "100" << 0 << "A=100,B=5,C=300" << "";
        engineRow(engine, "first drops unchanged edit") << "move 1; edit; first" << "browse" << "A" << "100" << 0 << abc << "";
        engineRow(engine, "first posts named insert") << "append; set Name D; first" << "browse" << "A" << "100" << 0 << abc + ",D=0" << "";
        engineRow(engine, "first drops untouched insert") << "append; first" << "browse" << "A" << "100" << 0 << abc << "";
        engineRow(engine, "stale until re-read") << "sql UPDATE players SET Cash = 10000 WHERE Name = 'A'" << "browse" << "A" << "100" << 0 << "A=1,B=200,C=300" << "";
        engineRow(engine, "edit re-reads") << "move 1; sql UPDATE players SET Cash = 90000 WHERE Name = 'B'; edit" << "edit" << "B" << "9" << 1 << "A=100,B=9,C=300" << "";
        engineRow(engine, "edit in edit keeps changes") << "edit; money Cash 7; edit; post" << "browse" << "A" << "7" << 0 << "A=7,B=200,C=300" << "";
        engineRow(engine, "edit in insert does nothing") << "append; set Name D; edit" << "insert" << "D" << "" << 3 << abc << "";
        engineRow(engine, "edit on empty starts insert") << "sql DELETE FROM players; refresh; edit" << "insert" << "" << "" << 0 << "" << "";
        engineRow(engine, "post writes edit") << "move 2; edit; set Cash 12.5; post" << "browse" << "C" << "12.5" << 2 << "A=100,B=200,C=12.5" << "";
        engineRow(engine, "posted insert becomes current") << "append; set Name D; money Cash 4; post" << "browse" << "D" << "4" << 3 << abc + ",D=4" << "";
        engineRow(engine, "post in browse does nothing") << "move 1; post" << "browse" << "B" << "200" << 1 << abc << "";
        engineRow(engine, "append posts changed edit") << "edit; money Cash 1; append" << "insert" << "" << "" << 3 << "A=1,B=200,C=300" << "";
        engineRow(engine, "append posts named insert") << "append; set Name D; append" << "insert" << "" << "" << 4 << abc + ",D=0" << "";
        engineRow(engine, "cancel edit restores") << "move 1; edit; money Cash 1; cancel" << "browse" << "B" << "200" << 1 << abc << "";
        engineRow(engine, "cancel insert returns") << "move 1; append; set Name D; cancel" << "browse" << "B" << "200" << 1 << abc << "";
        engineRow(engine, "delete middle, following current") << "move 1; delete" << "browse" << "C" << "300" << 1 << "A=100,C=300" << "";
        engineRow(engine, "delete last, preceding current") << "move 2; delete" << "browse" << "B" << "200" << 1 << "A=100,B=200" << "";
        engineRow(engine, "delete every record") << "delete; delete; delete" << "browse" << "" << "" << -1 << "" << "";
        engineRow(engine, "delete in insert drops it") << "move 1; append; set Name D; delete" << "browse" << "B" << "200" << 1 << abc << "";
        engineRow(engine, "delete in edit removes record") << "edit; money Cash 1; delete" << "browse" << "B" << "200" << 0 << "B=200,C=300" << "";
        engineRow(engine, "delete on empty fails") << "delete; delete; delete; delete" << "browse" << "" << "" << -1 << ""
                                               << "Table1: Cannot perform this operation on an empty dataset";
        engineRow(engine, "refresh keeps current") << "move 1; 2:append; 2:set Name D; 2:post; refresh" << "browse" << "B" << "200" << 1 << abc + ",D=0" << "";
        engineRow(engine, "refresh, current gone: following") << "move 1; 2:move 1; 2:delete; refresh" << "browse" << "C" << "300" << 1 << "A=100,C=300" << "";
        engineRow(engine, "refresh, last gone: preceding") << "move 2; 2:move 2; 2:delete; refresh" << "browse" << "B" << "200" << 1 << "A=100,B=200" << "";
        engineRow(engine, "refresh posts pending") << "edit; money Cash 3; refresh" << "browse" << "A" << "3" << 0 << "A=3,B=200,C=300" << "";
        engineRow(engine, "refresh shows others' change") << "2:edit; 2:money Cash 8; 2:post; refresh" << "browse" << "A" << "8" << 0 << "A=8,B=200,C=300" << "";
        engineRow(engine, "moving posts changed field") << "edit; set name Z; move 2" << "browse" << "C" << "300" << 2 << "Z=100,B=200,C=300" << "";
        engineRow(engine, "write in browse fails") << "money Cash 1" << "browse" << "A" << "100" << 0 << abc << "Table1: Dataset not in edit or insert mode";
        engineRow(engine, "unknown field") << "edit; set Nick x" << "edit" << "A" << "100" << 0 << abc << "Table1: Field 'Nick' not found";
        engineRow(engine, "bad money text") << "edit; set Cash 12,5" << "edit" << "A" << "100" << 0 << abc
                                        << "Table1: '12,5' is not a valid value for field 'Cash'";
        engineRow(engine, "edit of a record deleted meanwhile") << "move 1; sql DELETE FROM players WHERE Name = 'B'; edit" << "browse" << "B" << "200" << 1
                                                            << "A=100,C=300" << "Table1: Record/key deleted";
        engineRow(engine, "post of a record deleted meanwhile") << "move 1; edit; money Cash 1; sql DELETE FROM players WHERE Name = 'B'; post"
                                                            << "edit" << "B" << "1" << 1 << "A=100,C=300" << "Table1: Record/key deleted";
        engineRow(engine, "insert without a name") << "append; post" << "insert" << "" << "" << 3 << abc << "Table1: Field 'Name' must have a value";
        engineRow(engine, "second cursor names itself") << "2:delete; 2:delete; 2:delete; 2:delete" << "browse" << "A" << "100" << 0 << ""
                                                    << "Table2: Cannot perform this operation on an empty dataset";
    }
}

void DbTest::operations()
{
    FETCH_ENGINE();
    QFETCH(QString, script);
    QFETCH(QString, state);
    QFETCH(QString, name);
    QFETCH(QString, cash);
    QFETCH(int, recNo);
    QFETCH(QString, file);
    QFETCH(QString, error);

    QTemporaryDir dir;
    const DatabaseLocation path = makePlayers(engine, dir, {{"A", 100}, {"B", 200}, {"C", 300}});
    TTable one("Table1", path, playersShape());
    TTable two("Table2", path, playersShape());
    one.Open();
    two.Open();

    QCOMPARE(runScript(path, one, two, script), error);
    QCOMPARE(stateName(one.state()), state);
    QCOMPARE(QString::fromStdString(one.fieldText("Name")), name);
    QCOMPARE(QString::fromStdString(one.fieldText("Cash")), cash);
    QCOMPARE(one.recNo(), recNo);
    QCOMPARE(contents(path), file);
    const int records = file.isEmpty() ? 0 : int(file.count(',')) + 1;
    QCOMPARE(one.RecordCount(), records);
    // The cursor's list holds what it last read: every posted record except
    // those another connection removed since.
    if (!script.contains("sql") && !script.contains("2:"))
        QCOMPARE(one.rowsInList(), records);
}

void DbTest::handEditedValues_data()
{
    QTest::addColumn<QString>("schema");
    QTest::addColumn<QString>("values"); // SQL literals for Name, Password, Cash
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("cashText");
    QTest::addColumn<qint64>("cash");
    QTest::addColumn<QString>("error"); // when reading Cash fails

    const QString untyped = kUntypedSchema;
    const QString typed = QString::fromStdString(playersSchemaSql());
    QTest::newRow("integer") << typed << "'A', 'pw', 10005000" << "A" << "pw" << "1000.5" << qint64(10005000) << "";
    QTest::newRow("null cash") << untyped << "'A', '', NULL" << "A" << "" << "" << qint64(0) << "";
    QTest::newRow("real rounds") << untyped << "'A', '', 12.6" << "A" << "" << "0.0013" << qint64(13) << "";
    QTest::newRow("real half to even") << untyped << "'A', '', 12.5" << "A" << "" << "0.0012" << qint64(12) << "";
    QTest::newRow("text money") << untyped << "'A', '', '1000.5'" << "A" << "" << "1000.5" << qint64(10005000) << "";
    QTest::newRow("text in integer column") << typed << "'A', '', '7'" << "A" << "" << "0.0007" << qint64(7) << "";
    QTest::newRow("largest integer") << untyped << "'A', '', 9223372036854775807" << "A" << "" << "922337203685477.5807"
                                     << qint64(9223372036854775807LL) << "";
    QTest::newRow("smallest integer") << untyped << "'A', '', -9223372036854775808" << "A" << "" << "-922337203685477.5808"
                                      << qint64(-9223372036854775807LL - 1) << "";
    QTest::newRow("garbage text") << untyped << "'A', '', 'abc'" << "A" << "" << "" << qint64(0)
                                  << "Table1: 'abc' is not a valid value for field 'Cash'";
    QTest::newRow("huge real") << untyped << "'A', '', 1e30" << "A" << "" << "" << qint64(0)
                               << "Table1: Value 1e+30 of field 'Cash' is out of range";
    QTest::newRow("null name and password") << untyped << "NULL, NULL, 0" << "" << "" << "0" << qint64(0) << "";
    QTest::newRow("integer name") << untyped << "42, 7, 0" << "42" << "7" << "0" << qint64(0) << "";
    QTest::newRow("blob name") << untyped << "x'4142', '', 0" << "AB" << "" << "0" << qint64(0) << "";
}

void DbTest::handEditedValues()
{
    QFETCH(QString, schema);
    QFETCH(QString, values);
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(QString, cashText);
    QFETCH(qint64, cash);
    QFETCH(QString, error);

    QTemporaryDir dir;
    const QString path = makeTable(dir, {}, schema.toStdString());
    openDb(path)->exec("INSERT INTO players (Name, Password, Cash) VALUES (" + values.toStdString() + ")");
    TTable t("Table1", path.toStdString(), playersShape());
    t.Open();
    QCOMPARE(QString::fromStdString(t.fieldText("Name")), name);
    QCOMPARE(QString::fromStdString(t.fieldText("Password")), password);
    QCOMPARE(QString::fromStdString(t.rowText(0, "Name")), name);
    if (error.isEmpty()) {
        QCOMPARE(QString::fromStdString(t.fieldText("Cash")), cashText);
        QCOMPARE(qint64(t.fieldMoney("Cash")), cash);
    } else {
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                if (attempt == 0)
                    t.fieldMoney("Cash");
                else
                    t.fieldText("Cash");
                QFAIL("reading Cash did not fail");
            } catch (const EDatabaseError &e) {
                QCOMPARE(QString::fromStdString(e.what()), error);
            }
        }
        // The record can still be repaired through the cursor.
        t.Edit();
        t.setFieldMoney("Cash", 5);
        t.Post();
        QCOMPARE(qint64(t.fieldMoney("Cash")), qint64(5));
    }
}

void DbTest::typedValues_data()
{
    addEngineColumn();
    QTest::addColumn<QByteArray>("name"); // stored, as bytes
    QTest::addColumn<qint64>("cash");
    QTest::addColumn<bool>("nameReadable");
    QTest::addColumn<QString>("nameLiteral");
    QTest::addColumn<QString>("cashLiteral");

    for (const QString &engine : kEngines) {
        engineRow(engine, "plain") << QByteArray("Ann") << qint64(10000) << true << "'Ann'" << "10000";
        engineRow(engine, "quote doubled") << QByteArray("O'Neil") << qint64(0) << true << "'O''Neil'" << "0";
        engineRow(engine, "letters past ASCII") << QByteArray("Zo\xc3\xab") << qint64(-5) << true << "'Zo\xc3\xab'" << "-5";
        engineRow(engine, "control character") << QByteArray("A\x01" "B") << qint64(1) << false << "x'410142'" << "1";
        engineRow(engine, "tab") << QByteArray("A\tB") << qint64(1) << false << "x'410942'" << "1";
        engineRow(engine, "largest cash") << QByteArray("Max") << qint64(9223372036854775807LL) << true << "'Max'"
                                          << "9223372036854775807";
    }
}

// What the program makes of values in typed columns, as a hand or another
// tool may have stored them: the same on a file and on a server.
void DbTest::typedValues()
{
    FETCH_ENGINE();
    QFETCH(QByteArray, name);
    QFETCH(qint64, cash);
    QFETCH(bool, nameReadable);
    QFETCH(QString, nameLiteral);
    QFETCH(QString, cashLiteral);

    QTemporaryDir dir;
    const DatabaseLocation where = makePlayers(engine, dir, {{"A", 1}});
    {
        auto db = openConnection(where);
        StatementScope st(db->cached("UPDATE players SET Name = ?1, Cash = ?2"));
        st->bindText(1, name.toStdString()).bindInt64(2, cash);
        st->run();
    }
    TTable t("Table1", where, playersShape());
    t.Open();
    QCOMPARE(fieldReadable(t, "Name"), nameReadable);
    QVERIFY(fieldReadable(t, "Cash"));
    QVERIFY(fieldReadable(t, "Password"));
    QCOMPARE(QString::fromStdString(fieldLiteral(t, "Name")), nameLiteral);
    QCOMPARE(QString::fromStdString(fieldLiteral(t, "Cash")), cashLiteral);
    QCOMPARE(QString::fromStdString(fieldLiteral(t, "Password")), QString("''"));
    QCOMPARE(qint64(t.fieldMoney("Cash")), cash);
    QCOMPARE(t.fieldText("Name"), name.toStdString());
}

void DbTest::fieldNamesIgnoreCase_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("stored"); // as the file holds it afterwards

    QTest::newRow("Name") << "Name" << "Name" << "A" << "Bob" << "Bob";
    QTest::newRow("name") << "name" << "Name" << "A" << "Bob" << "Bob";
    QTest::newRow("NAME") << "NAME" << "Name" << "A" << "Bob" << "Bob";
    QTest::newRow("password") << "password" << "Password" << "pw" << "x" << "x";
    QTest::newRow("Cash") << "Cash" << "Cash" << "100" << "2.5" << "25000";
    QTest::newRow("cash") << "cash" << "Cash" << "100" << "2.5" << "25000";
    QTest::newRow("cAsH") << "cAsH" << "Cash" << "100" << "-3" << "-30000";
}

void DbTest::fieldNamesIgnoreCase()
{
    QFETCH(QString, field);
    QFETCH(QString, column);
    QFETCH(QString, before);
    QFETCH(QString, written);
    QFETCH(QString, stored);

    QTemporaryDir dir;
    const QString path = makeTable(dir, {{"A", 100}});
    openDb(path)->exec("UPDATE players SET Password = 'pw'");
    TTable t("Table1", path.toStdString(), playersShape());
    t.Open();
    QCOMPARE(QString::fromStdString(t.fieldText(field.toStdString())), before);
    t.Edit();
    t.setFieldText(field.toStdString(), written.toStdString());
    t.Post();
    auto db = openDb(path);
    StatementScope st(db->cached("SELECT " + quoteIdentifier(column.toStdString()) + " FROM players"));
    QVERIFY(st->step());
    QCOMPARE(QString::fromStdString(st->columnText(0)), stored);
}

void DbTest::closedCursor()
{
    QTemporaryDir dir;
    const QString path = makeTable(dir, {{"A", 100}});
    TTable t("Table1", path.toStdString(), playersShape());
    QCOMPARE(t.RecordCount(), -1);
    QVERIFY(!t.active());
    try {
        t.First();
        QFAIL("First on a closed cursor did not fail");
    } catch (const EDatabaseError &e) {
        QCOMPARE(QString(e.what()), QString("Table1: Cannot perform this operation on a closed dataset"));
    }
    t.Open();
    QCOMPARE(t.RecordCount(), 1);
    t.Edit();
    t.setFieldMoney("Cash", 1);
    t.Close(); // drops the change
    QCOMPARE(t.state(), TTable::State::Inactive);
    QCOMPARE(contents(path), QString("A=100"));
    t.Open();
    QCOMPARE(QString::fromStdString(t.fieldText("Cash")), QString("100"));
}

void DbTest::gridRows()
{
    FETCH_ENGINE();
    QTemporaryDir dir;
    const DatabaseLocation path = makePlayers(engine, dir, {{"A", 100}, {"B", 200}, {"C", 300}});
    TTable t("Table1", path, playersShape());
    t.Open();
    auto rows = [&] {
        QStringList out;
        for (int i = 0; i < t.rowsInList() + (t.state() == TTable::State::Insert ? 1 : 0); ++i)
            out << QString::fromStdString(t.rowText(i, "name") + "=" + t.rowText(i, "CASH"));
        return out.join(',');
    };
    // The same rows read in one statement (the record being inserted is not in the list).
    auto block = [&] {
        QStringList out;
        for (const auto &row : t.rowTexts(0, t.rowsInList(), {"name", "CASH"}))
            out << QString::fromStdString(row[0] + "=" + row[1]);
        return out.join(',');
    };
    QCOMPARE(rows(), QString("A=100,B=200,C=300"));
    QCOMPARE(block(), rows());
    QCOMPARE(t.rowTexts(1, 2, {"Cash"}), (std::vector<std::vector<std::string>>{{"200"}, {"300"}}));
    QCOMPARE(t.indexOf("Name", "C"), 2);
    t.Edit();
    t.setFieldMoney("Cash", moneyFromUnits(1)); // the current row shows the pending change
    execOn(path, "UPDATE players SET Cash = 50000 WHERE Name = 'C'"); // others are read from the file
    execOn(path, "DELETE FROM players WHERE Name = 'B'"); // a row gone since the list was read
    QCOMPARE(rows(), QString("A=1,=,C=5"));
    QCOMPARE(block(), rows());
    QCOMPARE(t.indexOf("Name", "B"), -1); // found by what the file holds
    QCOMPARE(t.indexOf("Name", "C"), 2);
    t.Append(); // posts A, re-reads the list; the new record comes last
    t.setFieldText("Name", "D");
    QCOMPARE(rows(), QString("A=1,C=5,D="));
    QCOMPARE(block(), QString("A=1,C=5"));
    QCOMPARE(t.recNo(), 2);
    QCOMPARE(t.indexOf("Name", "C"), 1);
    execOn(path, "INSERT INTO players (Name, Cash) VALUES ('E', 0)");
    QCOMPARE(t.indexOf("Name", "E"), -1); // not in the list until it is read again
}

void DbTest::positions_data()
{
    addEngineColumn();
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("name");   // the current record's, after the script
    QTest::addColumn<int>("recNo");
    QTest::addColumn<int>("rows");       // rowsInList()
    QTest::addColumn<QString>("log");    // what text, index and each wrote
    QTest::addColumn<bool>("counted");   // the list was counted again: it is the table as it is now

    // 300 records, P000 to P299: more than the cursor reads around its record.
    const QString deleteAtCurrent = "sql DELETE FROM players WHERE Name BETWEEN 'P200' AND 'P210'";
    const QString addQ1 = "sql INSERT INTO players (Name, Cash) VALUES ('Q1', 0)";
    for (const QString &engine : kEngines) {
        engineRow(engine, "opens on the first") << "" << "P000" << 0 << 300 << "" << true;
        engineRow(engine, "far and back") << "move 200; move 150; first" << "P000" << 0 << 300 << "" << true;
        engineRow(engine, "the last record") << "move 299; text 299; index P299; index P150; index P010"
                                             << "P299" << 299 << 300 << "299=P299,P299@299,P150@150,P010@10" << true;
        engineRow(engine, "jump into the middle, then the last") << "move 150; move 299; move 151"
                                                                 << "P151" << 151 << 300 << "" << true;
        engineRow(engine, "others delete before it, refresh")
            << "move 200; sql DELETE FROM players WHERE Name < 'P050'; refresh" << "P200" << 150 << 250 << "" << true;
        engineRow(engine, "others delete after it, refresh")
            << "move 200; sql DELETE FROM players WHERE Name > 'P250'; refresh" << "P200" << 200 << 251 << "" << true;
        engineRow(engine, "others add, refresh") << "move 200; " + addQ1 + "; refresh; index Q1"
                                                 << "P200" << 200 << 301 << "Q1@300" << true;
        engineRow(engine, "added elsewhere: not in the list until counted") << addQ1 + "; index Q1; refresh; index Q1"
                                                                          << "P000" << 0 << 301 << "Q1@-1,Q1@300" << true;
        engineRow(engine, "deleted elsewhere: not found") << "sql DELETE FROM players WHERE Name = 'P200'; index P200"
                                                          << "P000" << 0 << 300 << "P200@-1" << false;
        engineRow(engine, "current gone: following") << "move 200; " + deleteAtCurrent + "; refresh"
                                                     << "P211" << 200 << 289 << "" << true;
        engineRow(engine, "current gone: first when asked") << "lostfirst; move 200; " + deleteAtCurrent + "; refresh"
                                                            << "P000" << 0 << 289 << "" << true;
        const QString protectFirst100 = "sql UPDATE players SET Password = 'x' WHERE Name < 'P100'";
        engineRow(engine, "home: the first record holding the value") << protectFirst100 + "; home Password ; first"
                                                                       << "P100" << 100 << 300 << "" << true;
        engineRow(engine, "home: a lost record goes there")
            << protectFirst100 + "; home Password ; lostfirst; move 200; " + deleteAtCurrent + "; refresh"
            << "P100" << 100 << 289 << "" << true;
        engineRow(engine, "home: none holds the value") << "home Password y; move 5; first" << "P000" << 0 << 300
                                                         << "" << true;
        engineRow(engine, "last gone: preceding") << "move 299; sql DELETE FROM players WHERE Name >= 'P290'; refresh"
                                                  << "P289" << 289 << 290 << "" << true;
        engineRow(engine, "delete the last") << "move 299; delete" << "P298" << 298 << 299 << "" << true;
        engineRow(engine, "delete far down") << "move 200; delete" << "P201" << 200 << 299 << "" << true;
        engineRow(engine, "edit far down, refresh") << "move 200; edit; money Cash 1; post; refresh"
                                                    << "P200" << 200 << 300 << "" << true;
        engineRow(engine, "append far down") << "move 100; append; set Name Q1; post"
                                             << "Q1" << 300 << 301 << "" << true;
        // Rows a grid read before another connection's change keep their places.
        engineRow(engine, "rows read before a change stay")
            << "texts 250 20; sql DELETE FROM players WHERE Name = 'P255'; text 254; text 255; text 256"
            << "P000" << 0 << 300 << "254=P254,255=,256=P256" << false;
        engineRow(engine, "moving onto a row whose record went")
            << "texts 250 20; sql DELETE FROM players WHERE Name BETWEEN 'P250' AND 'P269'; text 260; move 260"
            << "P270" << 250 << 280 << "260=" << true;
        engineRow(engine, "moving onto a row whose record went, first when asked")
            << "lostfirst; texts 250 20; sql DELETE FROM players WHERE Name BETWEEN 'P250' AND 'P269'; move 260"
            << "P000" << 0 << 280 << "" << true;
        // Rows first read after the change hold what lies between the rows read before.
        engineRow(engine, "rows read after a change")
            << "sql DELETE FROM players WHERE Name BETWEEN 'P100' AND 'P109'; texts 140 20; text 299; text 0"
            << "P000" << 0 << 300 << "299=P299,0=P000" << false;
        engineRow(engine, "a row read after a change, its record gone")
            << "sql DELETE FROM players WHERE Name BETWEEN 'P100' AND 'P298'; text 200; move 200"
            << "P299" << 100 << 101 << "200=" << true;
        engineRow(engine, "a row read after a change, its record gone, first when asked")
            << "lostfirst; sql DELETE FROM players WHERE Name BETWEEN 'P100' AND 'P298'; move 200"
            << "P000" << 0 << 101 << "" << true;
        // The list opens with its first 130 positions read. A stretch read
        // past positions found empty is placed after the unread ones before them.
        engineRow(engine, "rows read past rows found empty, after many deletions")
            << "texts 290 10; sql DELETE FROM players WHERE Name BETWEEN 'P130' AND 'P284'; texts 200 10; texts 210 10"
            << "P000" << 0 << 300 << "" << false;
        engineRow(engine, "rows read past rows found empty, backwards")
            << "texts 290 10; sql DELETE FROM players WHERE Name BETWEEN 'P140' AND 'P279'; texts 200 10; texts 180 10"
            << "P000" << 0 << 300 << "" << false;
        // Many deletions and one addition elsewhere, then rows read below the
        // last position, whose record went: the one added must not take the
        // place of one there since the count.
        engineRow(engine, "rows read below a position whose record went, one added elsewhere")
            << "sql DELETE FROM players WHERE Name >= 'P200'; texts 270 1; " + addQ1 + "; texts 296 3"
            << "P000" << 0 << 300 << "" << false;
        engineRow(engine, "every record after others' changes")
            << "sql DELETE FROM players WHERE Name BETWEEN 'P010' AND 'P019'; " + addQ1 + "; each"
            << "Q1" << 290 << 291 << "each=291" << true;
        engineRow(engine, "every record, then a row") << "move 200; each; move 150" << "P150" << 150 << 300 << "each=300"
                                                      << true;
    }
}

namespace {
// The names a grid shows for the whole list.
QStringList gridNames(const TTable &t)
{
    QStringList shown;
    for (const auto &row : t.rowTexts(0, t.rowsInList(), {"Name"}))
        shown << QString::fromStdString(row[0]);
    return shown;
}

QStringList storedNames(const DatabaseLocation &path)
{
    QStringList stored;
    for (const QString &record : contents(path).split(',', Qt::SkipEmptyParts))
        stored << record.section('=', 0, 0);
    return stored;
}

// What is wrong with a grid of a list, "" when nothing is: the records shown
// stand in the table's order, once each, and none there since the count (the
// P... records) is left out. The current row shows the cursor's own copy,
// which another connection may have deleted meanwhile.
QString gridProblem(const QStringList &shown, const QStringList &stored, int current)
{
    qsizetype at = 0;
    for (int i = 0; i < shown.size(); ++i) {
        if (shown[i].isEmpty() || (i == current && !stored.contains(shown[i])))
            continue;
        const qsizetype found = stored.indexOf(shown[i], at);
        if (found < 0)
            return "out of order or twice: " + shown[i];
        at = found + 1;
    }
    for (const QString &n : stored)
        if (n.startsWith('P') && !shown.contains(n))
            return "left out: " + n;
    return {};
}
} // namespace

// Positions in a list longer than the cursor reads at once, while another
// connection changes the table.
void DbTest::positions()
{
    FETCH_ENGINE();
    QFETCH(QString, script);
    QFETCH(QString, name);
    QFETCH(int, recNo);
    QFETCH(int, rows);
    QFETCH(QString, log);
    QFETCH(bool, counted);

    QTemporaryDir dir;
    std::vector<std::pair<std::string, int>> records;
    for (int i = 0; i < 300; ++i)
        records.emplace_back(QString::asprintf("P%03d", i).toStdString(), i);
    const DatabaseLocation path = makePlayers(engine, dir, records);
    TTable one("Table1", path, playersShape());
    TTable two("Table2", path, playersShape());
    one.Open();
    two.Open();

    QStringList written;
    QCOMPARE(runScript(path, one, two, script, &written), QString());
    QCOMPARE(written.join(','), log);
    QCOMPARE(one.state(), TTable::State::Browse);
    QCOMPARE(QString::fromStdString(one.fieldText("Name")), name);
    QCOMPARE(one.recNo(), recNo);
    QCOMPARE(one.rowsInList(), rows);

    // The list as a grid shows it, and the current record at its position.
    const QStringList shown = gridNames(one);
    const QStringList stored = storedNames(path);
    const QString problem = gridProblem(shown, stored, recNo);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(shown[recNo], name);
    if (counted) {
        QCOMPARE(shown, stored);
        QCOMPARE(stored.indexOf(name), recNo);
    }
    // Each row with a record is the one moving there makes current.
    for (int i = 0; i < shown.size(); i += 7) {
        if (shown[i].isEmpty())
            continue;
        one.moveTo(i);
        QCOMPARE(QString::fromStdString(one.fieldText("Name")), shown[i]);
        QCOMPARE(one.recNo(), i);
    }
}

// Scripts drawn from a seed: a grid read here and there, moves and look-ups,
// while another connection deletes stretches of records and adds some.
void DbTest::gridsWhileOthersChange()
{
    QRandomGenerator random(quint32(testSeed("grid scripts")));
    std::vector<std::pair<std::string, int>> records;
    for (int i = 0; i < 300; ++i)
        records.emplace_back(QString::asprintf("P%03d", i).toStdString(), i);
    for (int script = 0; script < 250; ++script) {
        QTemporaryDir dir;
        const DatabaseLocation path = makePlayers("file", dir, records);
        TTable one("Table1", path, playersShape());
        TTable two("Table2", path, playersShape());
        one.Open();
        two.Open();
        QStringList done, written;
        for (int step = 0; step < 16; ++step) {
            const int rows = one.rowsInList();
            const int pick = int(random.bounded(20));
            QString op;
            if (pick < 5) {
                // A few records, or a long stretch, often the last ones.
                const int first = int(random.bounded(300));
                const int last = random.bounded(2)   ? first + int(random.bounded(3))
                                 : random.bounded(2) ? 299
                                                     : first + 149;
                op = QString::asprintf("sql DELETE FROM players WHERE Name BETWEEN 'P%03d' AND 'P%03d'", first,
                                       std::min(299, last));
            } else if (pick < 8) {
                op = QString::asprintf("sql INSERT INTO players (Name, Cash) VALUES ('Q%02d', 0)", step);
            } else if (rows == 0) {
                continue;
            } else if (pick < 16) {
                // Often among the last rows, where the list's last known record is.
                const int first = random.bounded(2) ? int(random.bounded(rows))
                                                    : std::max(0, rows - 1 - int(random.bounded(40)));
                op = QString("texts %1 %2").arg(first).arg(std::min(rows - first, 1 + int(random.bounded(20))));
            } else if (pick < 18) {
                op = QString("move %1").arg(random.bounded(rows));
            } else {
                op = QString::asprintf("index P%03d", int(random.bounded(300)));
            }
            done << op;
            QVERIFY2(runScript(path, one, two, op, &written).isEmpty(), qPrintable(done.join("; ")));
        }
        const QString problem = gridProblem(gridNames(one), storedNames(path), one.recNo());
        QVERIFY2(problem.isEmpty(), qPrintable(problem + " after " + done.join("; ")));
    }
}

void DbTest::listLengths_data()
{
    addEngineColumn();
    QTest::addColumn<int>("records");
    // Around the length the cursor reads at once when it counts its list.
    for (const QString &engine : kEngines)
        for (int records : {0, 1, 2, 129, 130, 131, 200})
            engineRow(engine, QString::number(records) + " records") << records;
}

// Lists of every length near what the cursor reads with the count: their
// length, their rows and their last record, before and after another
// connection adds one.
void DbTest::listLengths()
{
    FETCH_ENGINE();
    QFETCH(int, records);
    QTemporaryDir dir;
    std::vector<std::pair<std::string, int>> rows;
    for (int i = 0; i < records; ++i)
        rows.emplace_back(QString::asprintf("P%03d", i).toStdString(), i);
    const DatabaseLocation path = makePlayers(engine, dir, rows);
    TTable t("Table1", path, playersShape());
    t.Open();
    auto names = [&] {
        QStringList out;
        for (const auto &row : t.rowTexts(0, t.rowsInList(), {"Name"}))
            out << QString::fromStdString(row[0]);
        return out;
    };
    auto stored = [&] {
        QStringList out;
        for (const QString &record : contents(path).split(',', Qt::SkipEmptyParts))
            out << record.section('=', 0, 0);
        return out;
    };
    QCOMPARE(t.rowsInList(), records);
    QCOMPARE(t.isEmpty(), records == 0);
    QCOMPARE(names(), stored());
    if (records > 0) {
        t.moveTo(records - 1);
        QCOMPARE(QString::fromStdString(t.fieldText("Name")), stored().last());
    }
    execOn(path, "INSERT INTO players (Name, Cash) VALUES ('Q1', 0)");
    t.Refresh();
    QCOMPARE(t.rowsInList(), records + 1);
    QCOMPARE(names(), stored());
    QCOMPARE(t.indexOf("Name", "Q1"), records);
    t.moveTo(records);
    QCOMPARE(QString::fromStdString(t.fieldText("Name")), QString("Q1"));
}

void DbTest::listeners()
{
    FETCH_ENGINE();
    QTemporaryDir dir;
    const DatabaseLocation path = makePlayers(engine, dir, {{"A", 100}, {"B", 200}});
    TTable t("Table1", path, playersShape());
    QStringList seen; // what a bound control would show on each notice
    t.addListener([&] { seen << (t.active() ? QString::fromStdString(t.fieldText("Name")) : "-"); });
    // One that leaves on its first notice must not disturb the others.
    int selfRemoved = 0;
    int selfId = 0;
    selfId = t.addListener([&] {
        ++selfRemoved;
        t.removeListener(selfId);
    });

    t.Open();
    t.moveTo(1);
    t.Edit();
    t.setFieldText("Name", "Bee");
    t.First();
    QCOMPARE(seen, QStringList({"A", "B", "B", "Bee", "A"}));
    QCOMPARE(selfRemoved, 1);

    seen.clear();
    try {
        t.setFieldText("Name", "x"); // browse: fails, nothing changed
    } catch (const EDatabaseError &) {
    }
    QCOMPARE(seen, QStringList());
    t.Close();
    QCOMPARE(seen, QStringList({"-"}));
}

void DbTest::openFailures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");

    QTest::newRow("missing") << "missing" << "Table1: Cannot open table '%1': the file does not exist in <dir>";
    QTest::newRow("not a database") << "text" << "Table1: Cannot open table '%1': the file is not a database";
    QTest::newRow("empty file") << "empty" << "Table1: Cannot open table '%1': it has no table 'players'";
    QTest::newRow("cut inside the header") << "cut50" << "Table1: Cannot open table '%1': the file is damaged (database disk image is malformed)";
    QTest::newRow("cut after the first page") << "cutpage" << "Table1: Cannot open table '%1': the file is damaged (database disk image is malformed)";
    QTest::newRow("no players table") << "noplayers" << "Table1: Cannot open table '%1': it has no table 'players'";
    QTest::newRow("missing column") << "nocash" << "Table1: Cannot open table '%1': its table 'players' has no field 'Cash'";
    if (runningAsRoot())
        QTest::newRow("unreadable: a directory") << "directory" << "Table1: Cannot open table '%1': it is a directory, not a table file";
    else
        QTest::newRow("unreadable file") << "chmod" << "Table1: Cannot open table '%1': the file cannot be opened: Permission denied";
}

void DbTest::openFailures()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);

    QTemporaryDir dir;
    const QString path = dir.filePath("table.db");
    auto writeBytes = [&](const QByteArray &bytes) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    if (kind == "text") {
        writeBytes(QByteArray("Name;Password;Cash\nA;;1000\n").repeated(200));
    } else if (kind == "empty") {
        writeBytes({});
    } else if (kind == "cut50" || kind == "cutpage") {
        std::vector<std::pair<std::string, int>> rows;
        for (int i = 0; i < 400; ++i)
            rows.push_back({"player" + std::to_string(i), i});
        makeTable(dir, rows);
        const QByteArray whole = bytesOf(path);
        writeBytes(whole.left(kind == "cut50" ? 50 : 4096));
    } else if (kind == "noplayers") {
        openDb(path)->exec("CREATE TABLE gamers (Name TEXT, Password TEXT, Cash INTEGER)");
    } else if (kind == "nocash") {
        openDb(path)->exec("CREATE TABLE players (name TEXT, PASSWORD TEXT, Money INTEGER);"
                            "INSERT INTO players VALUES ('A', '', 1)");
    } else if (kind == "directory") {
        QVERIFY(QDir(dir.path()).mkdir("table.db"));
    } else if (kind == "chmod") {
        makeTable(dir, {{"A", 1}});
        QVERIFY(QFile::setPermissions(path, {}));
    }
    const QStringList filesBefore = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    const QByteArray before = QFileInfo(path).isFile() ? bytesOf(path) : QByteArray();

    TTable t("Table1", path.toStdString(), playersShape());
    try {
        t.Open();
        QFAIL("Open did not fail");
    } catch (const EDBEngineError &e) {
        QCOMPARE(QString::fromStdString(e.what()), message.arg(path).replace(QStringLiteral("<dir>"), dir.path()));
    }
    QVERIFY(!t.active());
    QCOMPARE(t.RecordCount(), -1);
    if (kind == "chmod")
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    if (QFileInfo(path).isFile())
        QCOMPARE(bytesOf(path), before);
    // No journal, no lock file: opening wrote nothing at all.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), filesBefore);
}

void DbTest::uniqueName_data()
{
    addEngineColumn();
    QTest::addColumn<bool>("unique");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("file");

    const QString clash = "Table1: Key violation: a player named 'B' already exists";
    for (const QString &engine : kEngines) {
        for (const auto &[label, schema] : {std::pair{"unique schema", true}, std::pair{"no constraint", false}}) {
            engineRow(engine, QString(label) + ": insert clash") << schema << "append; set Name B; post" << clash << "A=1,B=2";
            engineRow(engine, QString(label) + ": rename clash") << schema << "edit; set Name B; post" << clash << "A=1,B=2";
            engineRow(engine, QString(label) + ": clash when moving") << schema << "edit; set Name B; move 1" << clash << "A=1,B=2";
            engineRow(engine, QString(label) + ": own name kept") << schema << "edit; set Name A; money Cash 5; post" << "" << "A=5,B=2";
            engineRow(engine, QString(label) + ": other case is another name") << schema << "append; set Name b; post" << "" << "A=1,B=2,b=0";
        }
    }
}

void DbTest::uniqueName()
{
    FETCH_ENGINE();
    QFETCH(bool, unique);
    QFETCH(QString, script);
    QFETCH(QString, error);
    QFETCH(QString, file);

    QTemporaryDir dir;
    const DatabaseLocation path = makePlayers(engine, dir, {{"A", 1}, {"B", 2}}, unique);
    TTable one("Table1", path, playersShape());
    TTable two("Table2", path, playersShape());
    one.Open();
    QCOMPARE(runScript(path, one, two, script), error);
    QCOMPARE(contents(path), file);
    if (!error.isEmpty()) {
        // Still editing, with the refused name, so the user can fix it or cancel.
        QVERIFY(one.state() != TTable::State::Browse);
        QCOMPARE(one.fieldText("Name"), std::string("B"));
        one.Cancel();
        QCOMPARE(one.state(), TTable::State::Browse);
    }
}

// Two copies adding one name at the same moment: one gets it, the other is
// told in the words of the unique check, also where writers need not wait
// for each other (a server, where the table's constraint decides).
void DbTest::sameNameAtOnce()
{
    FETCH_ENGINE();
    QTemporaryDir dir;
    const DatabaseLocation where = makePlayers(engine, dir, {{"A", 1}});
    TTable one("Table1", where, playersShape());
    TTable two("Table1", where, playersShape());
    one.Open();
    two.Open();
    const QString clash = "Table1: Key violation: a player named '%1' already exists";
    for (int round = 0; round < 30; ++round) {
        const std::string name = "N" + std::to_string(round);
        std::atomic<int> ready{0};
        auto add = [&](TTable &t) {
            t.Append();
            t.setFieldText("Name", name);
            ++ready;
            while (ready < 2) {
            }
            try {
                t.Post();
                return QString();
            } catch (const Exception &e) {
                t.Cancel();
                return QString::fromStdString(e.what());
            }
        };
        auto first = std::async(std::launch::async, [&] { return add(one); });
        const QString second = add(two);
        const QString firstResult = first.get();
        QStringList results = {firstResult, second};
        results.sort();
        QCOMPARE(results, QStringList({QString(), clash.arg(QString::fromStdString(name))}));
    }
    QCOMPARE(one.RecordCount(), 31);
}

void DbTest::postExtra_data()
{
    addEngineColumn();
    QTest::addColumn<bool>("inserting");
    QTest::addColumn<QString>("extra");
    QTest::addColumn<QString>("error");

    for (const QString &engine : kEngines) {
        // The engine's own words for a missing table.
        const QString noTable =
            engine == "file" ? "Table1: no such table: nowhere" : "Table1: relation \"nowhere\" does not exist";
        for (bool inserting : {false, true}) {
            const QString mode = inserting ? "insert: " : "edit: ";
            engineRow(engine, mode + "history row") << inserting << "history" << "";
            engineRow(engine, mode + "extra throws") << inserting << "throw" << "settlement refused";
            engineRow(engine, mode + "extra's SQL fails") << inserting << "badsql" << noTable;
        }
    }
    // A server checks a deferred constraint at COMMIT, whose round trip also
    // carries the record's unlock.
    engineRow("server", "edit: commit fails")
        << false << "commitfails"
        << "Table1: Key violation (duplicate key value violates unique constraint \"deferred_rec_key\")";
}

void DbTest::postExtra()
{
    FETCH_ENGINE();
    QFETCH(bool, inserting);
    QFETCH(QString, extra);
    QFETCH(QString, error);

    QTemporaryDir dir;
    const DatabaseLocation path = makePlayers(engine, dir, {{"A", 100}});
    execOn(path, "CREATE TABLE history (rec INTEGER, seq INTEGER)");
    if (extra == "commitfails")
        execOn(path, "CREATE TABLE deferred (rec INTEGER UNIQUE DEFERRABLE INITIALLY DEFERRED)");
    TTable t("Table1", path, playersShape());
    t.Open();
    if (inserting) {
        t.Append();
        t.setFieldText("Name", "D");
    } else {
        t.Edit();
    }
    t.setFieldMoney("Cash", moneyFromUnits(7));
    auto callback = [&](Connection &db) {
        if (extra == "throw")
            throw Exception("settlement refused");
        if (extra == "commitfails") {
            db.exec("INSERT INTO deferred VALUES (1), (1)");
            return;
        }
        StatementScope st(db.cached(extra == "badsql" ? "INSERT INTO nowhere VALUES (1)" : "INSERT INTO history VALUES (1, 7)"));
        st->run();
    };
    QString message;
    try {
        t.Post(callback);
    } catch (const Exception &e) {
        message = e.what();
    }
    QCOMPARE(message, error);

    auto historyRows = [&] {
        auto db = openConnection(path);
        StatementScope st(db->cached("SELECT count(*) FROM history"));
        return st->step() ? st->columnInt64(0) : -1;
    };
    if (error.isEmpty()) {
        QCOMPARE(historyRows(), std::int64_t(1));
        QCOMPARE(contents(path), QString(inserting ? "A=100,D=7" : "A=7"));
        QCOMPARE(t.state(), TTable::State::Browse);
    } else {
        // Rolled back as one: neither the cash nor the history row is there,
        // and the cursor still holds its change for the caller to decide.
        QCOMPARE(historyRows(), std::int64_t(0));
        QCOMPARE(contents(path), QString("A=100"));
        QCOMPARE(t.state(), inserting ? TTable::State::Insert : TTable::State::Edit);
        QVERIFY(t.modified());
        QCOMPARE(t.fieldMoney("Cash"), moneyFromUnits(7));
        // The record is still this cursor's alone, until the Post goes
        // through without the failing extra.
        TTable other("Table2", path, playersShape());
        other.Open();
        if (!inserting)
            QVERIFY_THROWS_EXCEPTION(Exception, other.Edit());
        t.Post();
        QCOMPARE(contents(path), QString(inserting ? "A=100,D=7" : "A=7"));
        other.Edit();
        QCOMPARE(other.state(), TTable::State::Edit);
    }
}

void DbTest::locksInOneProcess_data()
{
    addEngineColumn();
    QTest::addColumn<QString>("release");
    for (const QString &engine : kEngines) {
        engineRow(engine, "post") << "post";
        engineRow(engine, "cancel") << "cancel";
        engineRow(engine, "first without change") << "first";
        engineRow(engine, "close") << "close";
        engineRow(engine, "destroy") << "destroy";
    }
}

void DbTest::locksInOneProcess()
{
    FETCH_ENGINE();
    QFETCH(QString, release);

    QTemporaryDir dir;
    const DatabaseLocation path = makePlayers(engine, dir, {{"A", 100}, {"B", 200}});
    auto holder = std::make_unique<TTable>("Table1", path, playersShape());
    TTable other("Table2", path, playersShape());
    holder->Open();
    other.Open();
    holder->moveTo(1);
    holder->Edit();
    holder->setFieldMoney("Cash", moneyFromUnits(5));

    other.moveTo(1);
    for (const char *op : {"edit", "delete"}) {
        try {
            if (QString(op) == "edit")
                other.Edit();
            else
                other.Delete();
            QFAIL(qPrintable(QString("%1 of a locked record went through").arg(op)));
        } catch (const EDatabaseError &e) {
            QCOMPARE(QString(e.what()), QString("Table2: Record locked by another user. The record of 'B' is being "
                                                "changed in another window of this program."));
        }
        QCOMPARE(other.state(), TTable::State::Browse);
    }
    QCOMPARE(contents(path), QString("A=100,B=200"));
    // The other record is free.
    other.moveTo(0);
    other.Edit();
    other.Cancel();

    if (release == "post") holder->Post();
    else if (release == "cancel") holder->Cancel();
    else if (release == "first") { holder->Cancel(); holder->Edit(); holder->First(); }
    else if (release == "close") holder->Close();
    else holder.reset();

    other.moveTo(1);
    other.Edit();
    QCOMPARE(other.state(), TTable::State::Edit);
    QCOMPARE(QString::fromStdString(other.fieldText("Cash")), QString(release == "post" ? "5" : "200"));
    other.Delete();
    QCOMPARE(contents(path), QString("A=100"));
}

void DbTest::lockFileUnavailable()
{
    QTemporaryDir dir;
    const QString path = makeTable(dir, {{"A", 100}});
    // A directory where the lock file belongs, made after the table was
    // opened (which refuses one there already): a real failure, also for root.
    TTable t("Table1", path.toStdString(), playersShape());
    t.Open();
    QVERIFY(QDir(dir.path()).mkdir("table.db-lock"));
    for (int op = 0; op < 2; ++op) {
        try {
            if (op == 0)
                t.Edit();
            else
                t.Delete();
            QFAIL("locking without a lock file went through");
        } catch (const EDBEngineError &e) {
            const QString expected = "Table1: Cannot open the lock file '" + QFileInfo(path).canonicalFilePath() +
                                     "-lock': it is a directory";
            QCOMPARE(QString(e.what()), expected);
        }
        QCOMPARE(t.state(), TTable::State::Browse);
    }
    QCOMPARE(QString::fromStdString(t.fieldText("Cash")), QString("100"));
    QCOMPARE(contents(path), QString("A=100"));
}

void DbTest::locksBetweenProcesses_data()
{
    addEngineColumn();
    QTest::addColumn<bool>("kill");
    for (const QString &engine : kEngines) {
        engineRow(engine, "holder posts") << false;
        engineRow(engine, "holder killed") << true;
    }
}

void DbTest::locksBetweenProcesses()
{
    FETCH_ENGINE();
    QFETCH(bool, kill);

    QTemporaryDir dir;
    const DatabaseLocation path = makePlayers(engine, dir, {{"A", 100}, {"B", 200}});
    QProcess helper;
    const QString target = QString::fromStdString((path.isServer() ? "server:" : "") + path.target);
    helper.start(DB_HELPER_PATH, {"lock", target, "2"});
    QVERIFY(helper.waitForReadyRead(10000));
    QCOMPARE(helper.readLine().trimmed(), QByteArray("locked"));

    TTable t("Table1", path, playersShape());
    t.Open();
    t.moveTo(1);
    try {
        t.Edit();
        QFAIL("edit of a record another process holds went through");
    } catch (const EDatabaseError &e) {
        QCOMPARE(QString(e.what()),
                 QString("Table1: Record locked by another user. The record of 'B' is held by another copy of the game."));
    }
    try {
        t.Delete();
        QFAIL("delete of a record another process holds went through");
    } catch (const EDatabaseError &e) {
        QCOMPARE(QString(e.what()),
                 QString("Table1: Record locked by another user. The record of 'B' is held by another copy of the game."));
    }
    t.moveTo(0);
    t.Edit(); // another record is free
    t.Cancel();

    if (kill) {
        ::kill(pid_t(helper.processId()), SIGKILL);
    } else {
        helper.write("post\n");
        QVERIFY(helper.waitForReadyRead(10000));
        QCOMPARE(helper.readLine().trimmed(), QByteArray("posted"));
    }
    QVERIFY(helper.waitForFinished(10000));
    t.moveTo(1);
    // A server ends the dead client's session (and its locks) once it sees
    // the socket closed: a moment after the process is gone.
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        try {
            t.Edit();
            break;
        } catch (const EDatabaseError &) {
            if (!path.isServer() || waited.elapsed() > 10000)
                throw;
            QThread::msleep(20);
        }
    }
    QCOMPARE(t.fieldMoney("Cash"), kill ? moneyFromUnits(200) : Money(4242));
    t.Cancel();
}

void DbTest::settlementWaitsInLine_data()
{
    addEngineColumn();
    QTest::addColumn<QString>("holder"); // what the record's holder does while the settlement waits
    for (const QString &engine : kEngines) {
        engineRow(engine, "another process posts meanwhile: its cash read") << "post";
        engineRow(engine, "another process killed meanwhile") << "kill";
        engineRow(engine, "another process holds on: refused when the wait is over") << "keep";
        engineRow(engine, "held in this process: refused at once") << "here";
    }
}

// A settlement's Edit waits for a record another process holds, the
// caller's events running meanwhile (the window repaints), and takes it
// once the holder lets go, however it lets go; until the wait is over and
// no longer. A holder in this process cannot let go while it waits: refused
// at once.
void DbTest::settlementWaitsInLine()
{
    FETCH_ENGINE();
    QFETCH(QString, holder);
    using namespace std::chrono_literals;
    constexpr auto kBound = 1500ms;

    QTemporaryDir dir;
    const DatabaseLocation path = makePlayers(engine, dir, {{"A", 100}, {"B", 200}});
    QProcess helper;
    TTable here("Table2", path, playersShape());
    if (holder == "here") {
        here.Open();
        here.moveTo(1);
        here.Edit();
    } else {
        const QString target = QString::fromStdString((path.isServer() ? "server:" : "") + path.target);
        helper.start(DB_HELPER_PATH, {"lock", target, "2"});
        QVERIFY(helper.waitForReadyRead(10000));
        QCOMPARE(helper.readLine().trimmed(), QByteArray("locked"));
    }

    TTable t("Table1", path, playersShape());
    t.Open();
    t.moveTo(1);
    int events = 0;
    QElapsedTimer clock;
    clock.start();
    const Wait wait(kBound, [&](std::chrono::milliseconds) {
        // The holder lets go at the caller's second turn, while the Edit waits.
        if (++events != 2)
            return;
        if (holder == "post") {
            helper.write("post\n");
            helper.waitForBytesWritten(10000);
        } else if (holder == "kill") {
            ::kill(pid_t(helper.processId()), SIGKILL);
        }
    });
    if (holder == "post" || holder == "kill") {
        t.Edit(wait);
        QCOMPARE(int(t.state()), int(TTable::State::Edit));
        QCOMPARE(t.fieldMoney("Cash"), holder == "post" ? Money(4242) : moneyFromUnits(200));
        QVERIFY2(events >= 2, qPrintable(QString::number(events)));
        t.Cancel();
        QVERIFY(helper.waitForFinished(10000));
        return;
    }
    try {
        t.Edit(wait);
        QFAIL("a settlement took a record held all through its wait");
    } catch (const EDatabaseError &e) {
        const qint64 took = clock.elapsed();
        QCOMPARE(int(t.state()), int(TTable::State::Browse));
        if (holder == "here") {
            QCOMPARE(QString(e.what()), QString("Table1: Record locked by another user. The record of 'B' is being "
                                                "changed in another window of this program."));
            QCOMPARE(events, 0);
            QVERIFY2(took < kBound.count(), qPrintable(QString::number(took)));
        } else {
            QCOMPARE(QString(e.what()), QString("Table1: Record locked by another user. The record of 'B' is held by "
                                                "another copy of the game."));
            QVERIFY2(events >= 2, qPrintable(QString::number(events)));
            // The wait's end, less the rounding of its time to milliseconds.
            QVERIFY2(took >= kBound.count() - 2, qPrintable(QString::number(took)));
        }
    }
    if (holder == "keep") {
        helper.write("post\n");
        QVERIFY(helper.waitForFinished(10000));
        t.Edit(); // the holder's lock went with its Post
        QCOMPARE(t.fieldMoney("Cash"), Money(4242));
        t.Cancel();
    }
}

// A file found replaced once the write lock is held (an older copy put
// back in place, as cp does) is refused, and the lock let go: other programs
// can go on writing to it.
void DbTest::refusedWriteLetsGoOfTheFile()
{
    QTemporaryDir dir;
    const QString path = makeTable(dir, {{"A", 100}});
    const QByteArray older = bytesOf(path);
    execOn(path.toStdString(), "UPDATE players SET Cash = 1");
    auto db = openConnection(path.toStdString());
    QVERIFY(db->tableInfo("players"));
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite | QIODevice::Truncate));
        QCOMPARE(f.write(older), qint64(older.size()));
    }
    try {
        Transaction tx(*db);
        QFAIL("a write began on a torn file");
    } catch (const Exception &e) {
        QVERIFY2(std::string_view(e.what()).find("was replaced or removed") != std::string_view::npos, e.what());
    }
    sqlite3 *other = nullptr;
    QCOMPARE(sqlite3_open_v2(path.toUtf8().constData(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    const int rc = sqlite3_exec(other, "BEGIN IMMEDIATE; ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    QCOMPARE(rc, SQLITE_OK);
}

// Another program's transaction half-way is not a file replaced: here its
// changes outgrow its cache, so it writes them into the file before its
// commit moves the header's counter on (as a commit's own writes show the
// file's new modification time before its bytes). The check before an Edit
// waits for it as for any writer, and once it commits the game writes on.
void DbTest::otherProgramHalfWayIsNoReplacement()
{
    const TimeoutsScope quick(TimeoutsScope::quick());
    QTemporaryDir dir;
    const QString path = makeTable(dir, {{"A", 100}});
    execOn(path.toStdString(), "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
                               "INSERT INTO players (Name, Password, Cash) SELECT 'P' || i, '', 1000000 FROM n");
    auto db = openConnection(path.toStdString());
    QVERIFY(db->tableInfo("players"));
    const auto mtimeNs = [&] {
        struct stat info{};
        ::stat(path.toUtf8().constData(), &info);
        return info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec;
    };
    const long long mtimeBefore = mtimeNs();
    // The file system's clock moves on in steps of a few milliseconds at most.
    QThread::msleep(30);

    sqlite3 *other = nullptr;
    QCOMPARE(sqlite3_open_v2(path.toUtf8().constData(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    const auto counter = [&] {
        // Through its own descriptor: closing another one would drop its locks.
        sqlite3_file *file = nullptr;
        unsigned char header[28] = {};
        if (sqlite3_file_control(other, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
            file->pMethods->xRead(file, header, sizeof header, 0) != SQLITE_OK)
            return -1LL;
        return (long long)(header[24]) << 24 | header[25] << 16 | header[26] << 8 | header[27];
    };
    const long long counterBefore = counter();
    const int rc = sqlite3_exec(other, "PRAGMA cache_size = 10; BEGIN; UPDATE players SET Cash = Cash + 1 WHERE rowid > 1",
                                nullptr, nullptr, nullptr);
    QCOMPARE(rc, SQLITE_OK);
    // The moment itself: the file written, its counter where it was.
    QVERIFY(mtimeNs() != mtimeBefore);
    QCOMPARE(counter(), counterBefore);
    try {
        db->checkBeforeWrite();
    } catch (const DbError &e) {
        QVERIFY2(e.kind() == DbError::Kind::Busy, e.what());
    }
    QCOMPARE(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    db->checkBeforeWrite();
    {
        Transaction tx(*db);
        db->exec("UPDATE players SET Cash = 0 WHERE Name = 'A'");
        tx.commit();
    }
    StatementScope st(db->cached("SELECT Cash FROM players WHERE Name = 'P1'"));
    QVERIFY(st->step());
    QCOMPARE(st->columnInt64(0), 1000001);
}

void DbTest::identicalCopyMovedOver_data()
{
    QTest::addColumn<bool>("post"); // the Post's write transaction, else the look before an Edit
    QTest::newRow("before an Edit") << false;
    QTest::newRow("at a Post") << true;
}

// A copy whose bytes and modification time are the file's own (cp -p), moved
// over it: only the file itself tells them apart, and a write through the
// connection would go into the file no longer at the path.
void DbTest::identicalCopyMovedOver()
{
    QFETCH(bool, post);
    QTemporaryDir dir;
    const QString path = makeTable(dir, {{"A", 100}});
    auto db = openConnection(path.toStdString());
    QVERIFY(db->tableInfo("players"));
    const QString copy = dir.filePath("copy.db");
    QVERIFY(QFile::copy(path, copy));
    struct stat info{};
    QCOMPARE(::stat(path.toUtf8().constData(), &info), 0);
    const timespec times[2] = {info.st_atim, info.st_mtim};
    QCOMPARE(::utimensat(AT_FDCWD, copy.toUtf8().constData(), times, 0), 0);
    QCOMPARE(::rename(copy.toUtf8().constData(), path.toUtf8().constData()), 0);
    try {
        if (post) {
            Transaction tx(*db);
            db->exec("UPDATE players SET Cash = 0");
            tx.commit();
        } else {
            db->checkBeforeWrite();
        }
        QFAIL("a write went ahead on the file no longer at the path");
    } catch (const DbError &e) {
        QVERIFY2(std::string_view(e.what()).find("was replaced or removed") != std::string_view::npos, e.what());
    }
    QCOMPARE(contents(path.toStdString()), QString("A=100"));
}

// One connection of this process looks at the file after its commit while
// another connection of it commits (as connections made on another thread
// can): the later state that other leaves is no replacement.
void DbTest::commitWhileAnotherConnectionLooks()
{
    QTemporaryDir dir;
    const QString path = makeTable(dir, {{"A", 100}, {"B", 200}});
    syncCounting::Scope hooks;
    auto first = openConnection(path.toStdString());
    auto second = openConnection(path.toStdString());
    std::string secondError;
    {
        Transaction tx(*first);
        first->exec("UPDATE players SET Cash = 10000 WHERE Name = 'A'");
        // The first unlock ends the COMMIT, the second the look after it.
        syncCounting::onceUnlocked = [&] {
            syncCounting::onceUnlocked = [&] {
                try {
                    Transaction other(*second);
                    second->exec("UPDATE players SET Cash = 10000 WHERE Name = 'B'");
                    other.commit();
                } catch (const std::exception &e) {
                    secondError = e.what();
                }
            };
        };
        tx.commit();
    }
    QVERIFY(!syncCounting::onceUnlocked);
    QCOMPARE(QString::fromStdString(secondError), QString());
    for (Connection *db : {first.get(), second.get()}) {
        try {
            db->checkBeforeWrite();
            Transaction tx(*db);
            db->exec("UPDATE players SET Cash = Cash + 10000");
            tx.commit();
        } catch (const DbError &e) {
            QFAIL(e.what());
        }
    }
    QCOMPARE(contents(path.toStdString()), QString("A=3,B=3"));
}

void DbTest::commitCarriesTrust_data()
{
    QTest::addColumn<bool>("changesRow"); // our commit changes a row
    QTest::addColumn<bool>("another");    // another program commits once right after it
    QTest::addColumn<bool>("trusted");    // the file is still trusted after both
    QTest::newRow("our commit changed a row") << true << false << true;
    QTest::newRow("ours changed a row, another's followed") << true << true << false;
    // The counter moves on by one as if ours had: the other's must not be taken for it.
    QTest::newRow("ours changed nothing, another's followed") << false << true << false;
    QTest::newRow("ours changed nothing") << false << false << true;
}

// A trusted file stays trusted through this process's commits, and only
// through those: a commit of another program is never taken for ours.
void DbTest::commitCarriesTrust()
{
    QFETCH(bool, changesRow);
    QFETCH(bool, another);
    QFETCH(bool, trusted);
    QTemporaryDir dir;
    const QString path = makeTable(dir, {{"A", 100}, {"B", 200}});
    syncCounting::Scope hooks;
    auto db = openConnection(path.toStdString());
    db->trustFingerprint(db->fingerprint());
    QVERIFY(!db->trustedFingerprint().empty());

    Transaction tx(*db);
    if (changesRow)
        db->exec("UPDATE players SET Cash = Cash + 10000 WHERE Name = 'A'");
    std::string otherError;
    if (another) {
        syncCounting::onceUnlocked = [&] {
            // On SQLite's own file system, past the hooks.
            sqlite3 *other = nullptr;
            if (sqlite3_open_v2(path.toUtf8().constData(), &other, SQLITE_OPEN_READWRITE,
                                syncCounting::realVfs->zName) != SQLITE_OK ||
                sqlite3_exec(other, "UPDATE players SET Cash = 0 WHERE Name = 'B'", nullptr, nullptr, nullptr) != SQLITE_OK)
                otherError = sqlite3_errmsg(other);
            sqlite3_close(other);
        };
    }
    tx.commit();
    QCOMPARE(QString::fromStdString(otherError), QString());
    QVERIFY(!syncCounting::onceUnlocked);
    QCOMPARE(contents(path), QString("A=%1,B=%2").arg(changesRow ? "101" : "100", another ? "0" : "200"));
    const DataFingerprint now = db->trustedFingerprint();
    QCOMPARE(!now.empty(), trusted);
    if (trusted)
        QVERIFY(now == db->fingerprint());
}

void DbTest::killedWriterLeavesConsistentFile()
{
    QTemporaryDir dir;
    const QString path = makeTable(dir, {{"A", 0}, {"B", 0}});
    openDb(path)->exec("CREATE TABLE history (rec INTEGER, seq INTEGER)");

    QRandomGenerator random(20240611);
    std::int64_t lastA = 0;
    int killedMidway = 0;
    for (int round = 0; round < 100; ++round) {
        QProcess writer;
        writer.start(DB_HELPER_PATH, {"post", path});
        QVERIFY(writer.waitForReadyRead(10000));
        QThread::usleep(random.bounded(1000, 25000));
        ::kill(pid_t(writer.processId()), SIGKILL);
        QVERIFY(writer.waitForFinished(10000));
        // The last Post the writer saw return must be in the file.
        std::int64_t confirmedA = 0;
        for (const QByteArray &line : writer.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() == 3 && parts[0] == "p" && parts[1] == "1")
                confirmedA = parts[2].toLongLong();
        }

        auto db = openDb(path);
        {
            StatementScope check(db->cached("PRAGMA integrity_check"));
            QVERIFY(check->step());
            QCOMPARE(QString::fromStdString(check->columnText(0)), QString("ok"));
        }
        StatementScope st(db->cached(
            "SELECT p.rowid, p.Cash, (SELECT count(*) FROM history WHERE rec = p.rowid),"
            " (SELECT coalesce(max(seq), 0) FROM history WHERE rec = p.rowid) FROM players p ORDER BY p.rowid"));
        std::int64_t cash[2] = {0, 0};
        for (int i = 0; i < 2; ++i) {
            QVERIFY(st->step());
            cash[i] = st->columnInt64(1);
            // The history row went in with the cash, or neither did.
            QCOMPARE(st->columnInt64(3), cash[i]);
            // Every value of the sequence reached the record once.
            QCOMPARE(st->columnInt64(2), cash[i]);
        }
        QVERIFY(!st->step());
        // A is written first in each step of the sequence: B is level or one behind.
        QVERIFY2(cash[0] - cash[1] == 0 || cash[0] - cash[1] == 1,
                 qPrintable(QString("A=%1 B=%2").arg(cash[0]).arg(cash[1])));
        QVERIFY(cash[0] >= confirmedA);
        QVERIFY(cash[0] >= lastA);
        if (cash[0] != cash[1])
            ++killedMidway;
        lastA = cash[0];
    }
    QVERIFY2(lastA > 0, "the writer never posted");
    qInfo("sequence reached %lld; %d of 100 kills fell between the two records", (long long)lastA, killedMidway);
}

void DbTest::postWaitsForWriteLock_data()
{
    addEngineColumn();
    QTest::addColumn<QString>("change"); // what is posted
    QTest::addColumn<int>("holdMs");     // how long the other holds its lock
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("error");
    for (const QString &engine : kEngines) {
        engineRow(engine, "new cash") << "money Cash 7" << 300 << "A=7,B=200" << "";
        engineRow(engine, "new name") << "set Name Z" << 300 << "Z=100,B=200" << "";
        engineRow(engine, "new record") << "append; set Name Z" << 300 << "A=100,B=200,Z=0" << "";
        // Past the 2 s: refused in the engine's own words, the change kept.
        const QString words = engine == "file" ? "database is locked" : "canceling statement due to lock timeout";
        engineRow(engine, "held too long") << "money Cash 7" << 2600 << "A=100,B=200"
                                           << "Table1: The table is busy: another program is using it (" + words + ")";
    }
}

// Another connection holds the write lock (on a server, a lock on the
// table) for a few hundred milliseconds, less than the busy timeout (the
// lock timeout): a Post waits for it and succeeds. (A transaction begun
// deferred on a file would read first and then be refused at once.)
void DbTest::postWaitsForWriteLock()
{
    FETCH_ENGINE();
    QFETCH(QString, change);
    QFETCH(int, holdMs);
    QFETCH(QString, after);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const DatabaseLocation path = makePlayers(engine, dir, {{"A", 100}, {"B", 200}});
    TTable t("Table1", path, playersShape()), unused("Table2", path, playersShape());
    t.Open();
    if (!change.startsWith("append"))
        t.Edit();
    QCOMPARE(runScript(path, t, unused, change), QString());

    std::promise<void> locked;
    std::thread holder([&] {
        std::unique_ptr<Connection> other;
        if (path.isServer()) {
            other = openConnection(path);
            other->exec("BEGIN");
            other->exec("LOCK TABLE players IN EXCLUSIVE MODE");
        } else {
            other = std::make_unique<SqliteDb>(path.target, SQLITE_OPEN_READWRITE);
            other->exec("BEGIN IMMEDIATE");
            other->exec("CREATE TABLE scratch (x)");
        }
        locked.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
        other->exec("ROLLBACK");
    });
    locked.get_future().wait();
    QElapsedTimer clock;
    clock.start();
    QString failure;
    try {
        t.Post();
    } catch (const Exception &e) {
        failure = e.what();
    }
    const qint64 waited = clock.elapsed();
    holder.join();
    QCOMPARE(failure, error);
    QVERIFY2(waited >= 200, qPrintable(QStringLiteral("returned after %1 ms, before the lock was released").arg(waited)));
    QCOMPARE(contents(path), after);
    if (error.isEmpty()) {
        QCOMPARE(t.state(), TTable::State::Browse);
    } else {
        // As any failed Post: still editing, with the change, to post again.
        QCOMPARE(t.state(), TTable::State::Edit);
        QCOMPARE(QString::fromStdString(t.fieldText("Cash")), QString("7"));
        t.Post();
        QCOMPARE(contents(path), QString("A=7,B=200"));
    }
}

void DbTest::postReachesDisk_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("edit") << "edit; money Cash 7";
    QTest::newRow("insert") << "append; set Name Z";
    QTest::newRow("delete") << "delete";
}

// A Post (and a Delete) commits to the disk: the database file is synced
// before the cursor returns.
void DbTest::postReachesDisk()
{
    QFETCH(QString, change);
    QTemporaryDir dir;
    const QString path = makeTable(dir, {{"A", 100}});
    syncCounting::Scope counting;
    TTable t("Table1", path.toStdString(), playersShape()), unused("Table2", path.toStdString(), playersShape());
    t.Open();
    const int opened = syncCounting::mainDbSyncs;
    QCOMPARE(runScript(path, t, unused, change), QString());
    if (!change.startsWith("delete")) // Delete commits by itself
        t.Post();
    QVERIFY2(syncCounting::mainDbSyncs > opened, "the commit never synced the database file");
}

void DbTest::connectionLost_data()
{
    QTest::addColumn<QString>("state"); // the cursor's, when the server restarts
    QTest::addColumn<QString>("op");    // the first action after the restart
    QTest::addColumn<QString>("error"); // what it says, if anything
    QTest::addColumn<QString>("after"); // the cursor's state after it
    // The server's goodbye is seen before the action's first statement: the
    // action runs on a new connection.
    QTest::newRow("browse: refresh") << "browse" << "refresh" << "" << "browse";
    QTest::newRow("browse: edit") << "browse" << "edit" << "" << "edit";
    QTest::newRow("browse: move") << "browse" << "move 0" << "" << "browse";
    QTest::newRow("insert: post") << "insert" << "post" << "" << "browse";
    // The edit's lock went with the old connection: the edit is given up.
    QTest::newRow("edit: post") << "edit" << "post"
                                << "was lost meanwhile, and this record's lock with it: nothing was written"
                                << "browse";
}

void DbTest::connectionLost()
{
    if (!g_server->available())
        QSKIP(qPrintable(QString::fromStdString("no PostgreSQL server: " + g_server->reason())));
    QFETCH(QString, state);
    QFETCH(QString, op);
    QFETCH(QString, error);
    QFETCH(QString, after);

    QTemporaryDir dir;
    const DatabaseLocation made = makePlayers("server", dir, {{"A", 100}, {"B", 200}});
    // A password in the connection string is never shown (trust lets it pass).
    const DatabaseLocation where = DatabaseLocation::server(made.target + " password=sekret");
    TTable t("Table1", where, playersShape());
    TTable other("Table2", where, playersShape());
    t.Open();
    other.Open();
    t.moveTo(1);
    if (state == "edit") {
        t.Edit();
        t.setFieldMoney("Cash", moneyFromUnits(5));
    } else if (state == "insert") {
        t.Append();
        t.setFieldText("Name", "D");
    }
    g_server->restart();

    const QString message = runScript(where, t, other, op);
    if (error.isEmpty()) {
        QCOMPARE(message, QString());
    } else {
        QCOMPARE(message, QString::fromStdString("Table1: The connection to " + describeLocation(where) + " ") + error);
    }
    QVERIFY(!message.contains("sekret"));
    QCOMPARE(stateName(t.state()), after);
    if (state == "insert") {
        QCOMPARE(contents(where), QString("A=100,B=200,D=0"));
        QCOMPARE(QString::fromStdString(t.fieldText("Name")), QString("D"));
        return;
    }
    QCOMPARE(contents(where), QString("A=100,B=200"));
    if (after == "edit")
        t.Cancel();

    // On the record the action left it on, as it was read; the new connection's lock is real.
    QCOMPARE(QString::fromStdString(t.fieldText("Cash")), QString(op == "move 0" ? "100" : "200"));
    t.moveTo(1);
    t.Edit();
    t.setFieldMoney("Cash", moneyFromUnits(7));
    // The other cursor's connection went too, and is replaced as quietly.
    other.moveTo(1);
    try {
        other.Edit();
        QFAIL("edit of a record locked on the new connection went through");
    } catch (const EDatabaseError &e) {
        QCOMPARE(QString(e.what()), QString("Table2: Record locked by another user. The record of 'B' is being "
                                            "changed in another window of this program."));
    }
    t.Post();
    QCOMPARE(contents(where), QString("A=100,B=7"));
}

// Ends every session on the case's database but the caller's, and waits until they are gone.
void endOtherSessions(const DatabaseLocation &where)
{
    auto killer = openConnection(where);
    killer->exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                 "WHERE datname = current_database() AND pid <> pg_backend_pid()");
    for (int i = 0; i < 100; ++i) {
        StatementScope st(killer->cached("SELECT count(*) FROM pg_stat_activity "
                                         "WHERE datname = current_database() AND pid <> pg_backend_pid()"));
        if (st->step() && st->columnInt64(0) == 0)
            return;
        QThread::msleep(50);
    }
    QFAIL("the sessions did not end");
}

// A server's record locks after their session ended and the connection
// was made again: none is held any more, a rival may take it, and taking
// it again asks the server rather than the memory of the old session.
void DbTest::serverLocksAfterReconnect()
{
    if (!g_server->available())
        QSKIP(qPrintable(QString::fromStdString("no PostgreSQL server: " + g_server->reason())));
    QTemporaryDir dir;
    const DatabaseLocation where = makePlayers("server", dir, {{"A", 100}, {"B", 200}});
    auto db = openConnection(where);
    const auto locks = db->recordLocks(*db->tableInfo("players"));
    const std::int64_t a = 1;
    QCOMPARE(int(locks->tryLock(a)), int(RecordLockSet::Result::Locked));
    endOtherSessions(where);
    try {
        db->exec("SELECT 1");
    } catch (const DbError &e) {
        QCOMPARE(int(e.kind()), int(DbError::Kind::ConnectionLost)); // found so, or connected again at once
    }
    db->exec("SELECT 1");
    QVERIFY(!locks->holds(a));
    auto rival = openConnection(where);
    const auto rivalLocks = rival->recordLocks(*rival->tableInfo("players"));
    QCOMPARE(int(rivalLocks->tryLock(a)), int(RecordLockSet::Result::Locked));
    QVERIFY(locks->tryLock(a) != RecordLockSet::Result::Locked);
}

// The server goes down and up again while a cursor edits, its session gone
// without a word: the Post connects again, but the record's lock went with
// the old session and another desktop may hold it now, so nothing is written.
void DbTest::editOutlivesItsSession()
{
    if (!g_server->available())
        QSKIP(qPrintable(QString::fromStdString("no PostgreSQL server: " + g_server->reason())));
    QTemporaryDir dir;
    const DatabaseLocation where = makePlayers("server", dir, {{"A", 100}, {"B", 200}});
    TTable t("Table1", where, playersShape());
    t.Open();
    t.moveTo(1);
    t.Edit();
    t.setFieldMoney("Cash", moneyFromUnits(5));
    g_server->crash();
    TTable rival("Table2", where, playersShape());
    rival.Open();
    rival.moveTo(1);
    rival.Edit(); // the server holds no lock on B any more
    rival.setFieldMoney("Cash", moneyFromUnits(9));
    try {
        t.Post();
        QFAIL("a Post went through without its record's lock");
    } catch (const DbError &e) {
        QCOMPARE(int(e.kind()), int(DbError::Kind::ConnectionLost));
        const QString message = QString::fromUtf8(e.what());
        QVERIFY2(message.startsWith("Table1: The connection to ") &&
                     message.endsWith(" was lost meanwhile, and this record's lock with it: nothing was written"),
                 qPrintable(message));
    }
    QCOMPARE(stateName(t.state()), "browse");
    QCOMPARE(contents(where), QString("A=100,B=200"));
    rival.Post();
    QCOMPARE(contents(where), QString("A=100,B=9"));
    // On the new session the cursor takes the lock again as any edit does.
    t.Refresh();
    t.Edit();
    t.setFieldMoney("Cash", moneyFromUnits(7));
    t.Post();
    QCOMPARE(contents(where), QString("A=100,B=7"));
}

// A cursor opened just after another closed may be given the closed one's
// session: without its record locks, and never a session the server ended.
void DbTest::closedCursorsConnection()
{
    if (!g_server->available())
        QSKIP(qPrintable(QString::fromStdString("no PostgreSQL server: " + g_server->reason())));
    QTemporaryDir dir;
    const DatabaseLocation where = makePlayers("server", dir, {{"A", 100}, {"B", 200}});
    const std::string locked = "Record locked by another user. The record of 'A' is being "
                               "changed in another window of this program.";
    {
        TTable t("Table1", where, playersShape());
        t.Open();
        t.Edit();
        t.Close();
        TTable u("Table2", where, playersShape());
        TTable v("Table3", where, playersShape());
        u.Open();
        v.Open();
        v.Edit(); // the lock went with the closed cursor
        try {
            u.Edit();
            QFAIL("two cursors edited one record");
        } catch (const EDatabaseError &e) {
            QCOMPARE(QString(e.what()), QString::fromStdString("Table2: " + locked));
        }
        v.Cancel();
    }
    TTable t("Table1", where, playersShape());
    t.Open();
    t.Close();
    g_server->restart();
    TTable u("Table2", where, playersShape());
    u.Open(); // a new session: the closed cursor's one ended with the server
    u.moveTo(1);
    u.Edit();
    u.setFieldMoney("Cash", moneyFromUnits(7));
    u.Post();
    QCOMPARE(contents(where), QString("A=100,B=7"));
}

void DbTest::closedFileCursorsConnection_data()
{
    QTest::addColumn<QString>("between");
    QTest::addColumn<QString>("name");
    QTest::newRow("nothing") << "" << "A";
    QTest::newRow("another program's commit") << "commit" << "Z";
    QTest::newRow("a copy moved over the file") << "replace" << "Z";
}

// A cursor opened on a file just after another closed may take its
// connection over: it still reads and writes the file the path names now.
void DbTest::closedFileCursorsConnection()
{
    QFETCH(QString, between);
    QFETCH(QString, name);
    QTemporaryDir dir, other;
    const QString path = makeTable(dir, {{"A", 100}, {"B", 200}});
    const DatabaseLocation where = DatabaseLocation::file(path.toStdString());
    {
        TTable t("Table1", where, playersShape());
        t.Open();
        t.Edit(); // its record lock goes with it
        t.Close();
    }
    if (between == "commit") {
        openDb(path)->exec("UPDATE players SET Name = 'Z' WHERE Name = 'A'");
    } else if (between == "replace") {
        const QString copy = makeTable(other, {{"Z", 100}, {"B", 200}});
        QVERIFY(::rename(copy.toLocal8Bit().constData(), path.toLocal8Bit().constData()) == 0);
    }
    TTable u("Table2", where, playersShape());
    u.Open();
    QCOMPARE(QString::fromStdString(u.fieldText("Name")), name);
    u.Edit();
    u.setFieldMoney("Cash", moneyFromUnits(7));
    u.Post();
    TTable v("Table3", where, playersShape());
    v.Open();
    QCOMPARE(QString::fromStdString(v.fieldText("Name")), name);
    QCOMPARE(QString::fromStdString(v.fieldText("Cash")), QString("7"));
}

void DbTest::serverOpenFailures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason"); // after "Table1: Cannot open table '<server>': "
    QTest::addColumn<bool>("whole");     // else the reason's start (the rest is libpq's)

    QTest::newRow("no server there") << "unreachable" << "cannot connect to the server %1 (connection to server on socket" << false;
    QTest::newRow("unknown role") << "role" << "cannot connect to the server %1 (connection to server on socket" << false;
    QTest::newRow("no such database") << "database" << "cannot connect to the server %1 (connection to server on socket" << false;
    QTest::newRow("no players table") << "empty" << "it has no table 'players'" << true;
    QTest::newRow("no identity column") << "file schema" << "its table 'players' has no identity column to keep the order of its records" << true;
    QTest::newRow("a field missing") << "no cash" << "its table 'players' has no field 'Cash'" << true;
    QTest::newRow("no players") << "no players" << "its table 'players' has no players" << true;
    // Found by the server in one statement, then read here.
    QTest::newRow("a Name holding a control character")
        << "bad name" << "the Name of record 3 cannot be read: x'4307'" << true;
    QTest::newRow("a Password holding an escape")
        << "bad password" << "the Password of player 'A' (record 1) cannot be read; its value is not shown" << true;
    // Not of the shape the server can judge: every record is read.
    QTest::newRow("a Cash held as text")
        << "text cash" << "the Cash of player 'B' (record 2) cannot be read: 'lots'" << true;
    QTest::newRow("role may only read")
        << "read only" << "the role 'reader' may not change the table 'players' on the server %1, so the results of the races could not be saved" << true;
}

// What the start-up check says of a server it cannot play on: the error kind
// and words of a file it cannot open.
void DbTest::serverOpenFailures()
{
    if (!g_server->available())
        QSKIP(qPrintable(QString::fromStdString("no PostgreSQL server: " + g_server->reason())));
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QFETCH(bool, whole);

    QTemporaryDir dir;
    DatabaseLocation where = makePlayers("server", dir, kind == "no players" ? std::vector<std::pair<std::string, int>>{}
                                                                           : std::vector<std::pair<std::string, int>>{{"A", 1}});
    if (kind == "unreachable")
        where = DatabaseLocation::server("host=" + dir.path().toStdString() + " dbname=club user=postgres");
    else if (kind == "role")
        where = DatabaseLocation::server(where.target + " user=nobody_here");
    else if (kind == "database")
        where = DatabaseLocation::server(where.target + " dbname=nowhere");
    else if (kind == "empty")
        execOn(where, "DROP TABLE players");
    else if (kind == "file schema")
        execOn(where, "DROP TABLE players; " + playersSchemaSql());
    else if (kind == "no cash")
        execOn(where, "ALTER TABLE players DROP COLUMN cash");
    else if (kind == "bad name")
        execOn(where, "INSERT INTO players (name, cash) VALUES ('B', 2), (E'C\\x07', 3), ('D', 4)");
    else if (kind == "bad password")
        execOn(where, "UPDATE players SET password = E'$argon2id$x\\x1b' WHERE name = 'A'");
    else if (kind == "text cash")
        execOn(where, "ALTER TABLE players ALTER COLUMN cash TYPE text; INSERT INTO players (name, cash) VALUES ('B', 'lots')");
    else if (kind == "read only") {
        execOn(where, "DROP ROLE IF EXISTS reader; CREATE ROLE reader LOGIN; GRANT SELECT ON players TO reader; "
                      "DO $$ BEGIN EXECUTE 'GRANT USAGE ON SCHEMA ' || current_schema() || ' TO reader'; END $$");
        where = DatabaseLocation::server(where.target + " user=reader");
    }
    const QString prefix = QString::fromStdString("Table1: Cannot open table '" + describeLocation(where) + "': ");
    const QString expected = prefix + QString(reason).replace("%1", QString::fromStdString(describeLocation(where)));
    try {
        checkPlayersTable(where);
        QFAIL("the check let a server it cannot play on pass");
    } catch (const EDBEngineError &e) {
        const QString message = e.what();
        if (whole)
            QCOMPARE(message, expected);
        else
            QVERIFY2(message.startsWith(expected), qPrintable(message));
    }
}

void DbTest::serverCursorsShareCount_data()
{
    QTest::addColumn<QString>("between"); // after the first cursor opened: SQL of another program, or "post", "exec"
    QTest::addColumn<int>("rows");        // what the second cursor counts
    QTest::addColumn<int>("counts");      // the counts the server ran for both
    QTest::newRow("nothing") << "" << 200 << 1;
    QTest::newRow("another program adds a player") << "INSERT INTO players (Name) VALUES ('New')" << 201 << 2;
    QTest::newRow("another program deletes one") << "DELETE FROM players WHERE Name = 'P7'" << 199 << 2;
    QTest::newRow("the first cursor posts a new player") << "post" << 201 << 2;
    QTest::newRow("another connection here adds one") << "exec" << 201 << 2;
}

// Cursors opened one after the other on a server count a table once while
// nothing is committed there, and count it again after any commit.
void DbTest::serverCursorsShareCount()
{
    if (!g_server->available())
        QSKIP(qPrintable(QString::fromStdString("no PostgreSQL server: " + g_server->reason())));
    QFETCH(QString, between);
    QFETCH(int, rows);
    QFETCH(int, counts);
    QTemporaryDir dir;
    // More than a cursor reads with its first positions, so that it counts.
    std::vector<std::pair<std::string, int>> players;
    for (int i = 0; i < 200; ++i)
        players.push_back({"P" + std::to_string(i), i});
    const DatabaseLocation made = makePlayers("server", dir, players);
    // The statements of these cursors' sessions go to the server's log.
    std::string conninfo = made.target;
    conninfo.insert(conninfo.rfind('\''), " -c log_statement=all");
    const DatabaseLocation where = DatabaseLocation::server(conninfo);
    const std::string logPath = g_server->folder() + "/server.log";
    const qint64 logStart = QFileInfo(QString::fromStdString(logPath)).size();

    TTable first("Table1", where, playersShape());
    first.Open();
    QCOMPARE(first.rowsInList(), 200);
    if (between == "post") {
        first.Append();
        first.setFieldText("Name", "New");
        first.Post();
    } else if (between == "exec") {
        execOn(where, "INSERT INTO players (Name) VALUES ('New')");
    } else if (!between.isEmpty()) {
        const std::size_t schema = made.target.find("search_path=") + 12;
        g_server->exec("SET search_path = " + made.target.substr(schema, made.target.rfind('\'') - schema) + "; " +
                           between.toStdString(),
                       "cases");
    }
    TTable second("Table2", where, playersShape());
    second.Open();
    QCOMPARE(second.rowsInList(), rows);
    QCOMPARE(second.RecordCount(), rows);

    QFile log(QString::fromStdString(logPath));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.seek(logStart));
    const QByteArray text = log.readAll();
    // Less the one of RecordCount, which counts past the cursor's list.
    QCOMPARE(int(text.count(": SELECT count(*) FROM \"players\"\n")) - 1, counts);
}

QTEST_GUILESS_MAIN(DbTest)
// How messages name a server: user@host:port/database, never a password,
// control bytes escaped.
void DbTest::serverDescription_data()
{
    QTest::addColumn<QString>("conninfo");
    QTest::addColumn<QString>("shown");
    QTest::newRow("keywords") << "host=club-pc port=6000 dbname=club user=anna" << "anna@club-pc:6000/club";
    QTest::newRow("a URI") << "postgresql://anna@club-pc:6000/club" << "anna@club-pc:6000/club";
    QTest::newRow("a password keyword")
        << "host=club-pc port=6000 user=anna password=hunter2 dbname=club" << "anna@club-pc:6000/club";
    QTest::newRow("a URI with a password") << "postgresql://anna:hunter2@club-pc:6000/club" << "anna@club-pc:6000/club";
    QTest::newRow("a control byte") << "host=club-pc port=6000 user=anna dbname='a\x1b]0;b'"
                                    << "anna@club-pc:6000/a\\x1B]0;b";
}

void DbTest::serverDescription()
{
    QFETCH(QString, conninfo);
    QFETCH(QString, shown);
    QCOMPARE(QString::fromStdString(describeLocation(DatabaseLocation::server(conninfo.toStdString()))), shown);
}

namespace {

// A connection's answer to a question of the test's little language, as text.
QString answer(Connection &db, const QString &question)
{
    const QStringList words = question.split(' ');
    const std::optional<TableInfo> info = db.tableInfo("players");
    // The players' column as the data spells it.
    const auto column = [&](const QString &field) {
        for (const std::string &c : info->columns)
            if (QString::fromStdString(c).compare(field, Qt::CaseInsensitive) == 0)
                return c;
        return field.toStdString();
    };
    const auto yesNo = [](bool b) { return QString(b ? "yes" : "no"); };
    if (words[0] == "engine")
        return db.engine() == Connection::Engine::File ? "file" : "server";
    if (words[0] == "hasTable")
        return yesNo(db.hasTable(words[1].toStdString()));
    if (words[0] == "missingTables") {
        std::vector<std::string> asked;
        for (const QString &w : words.mid(1))
            asked.push_back(w.toStdString());
        QStringList missing;
        for (const std::string &table : db.missingTables(asked))
            missing << QString::fromStdString(table);
        return missing.join(',');
    }
    if (words[0] == "hasColumn")
        return yesNo(db.hasColumn(words[1].toStdString(), words[2].toStdString()));
    if (words[0] == "integrity")
        return QString::fromStdString(db.dataIntegrityProblem());
    if (words[0] == "tableInfo") {
        try {
            const std::optional<TableInfo> table = db.tableInfo(words[1].toStdString());
            if (!table)
                return "none";
            std::string columns;
            for (const std::string &c : table->columns)
                columns += (columns.empty() ? "" : ",") + c;
            return QString::fromStdString(table->name + "; " + table->idColumn + "; " + columns);
        } catch (const DbError &e) {
            return QString::fromUtf8(e.what());
        }
    }
    QStringList out;
    if (words[0] == "objects") {
        for (const SchemaObject &o : db.schemaObjects())
            out << QString::fromStdString(o.type + " " + o.name + " of " + o.table);
        return out.join(", ");
    }
    if (words[0] == "reads") {
        for (const std::string &table : db.tablesReadBy(question.mid(6).toStdString()))
            out << QString::fromStdString(table);
        return out.join(", ");
    }
    if (words[0] == "type") {
        const std::optional<ValueType> type = db.enforcedType(*info, column(words[1]));
        return !type ? "none" : *type == ValueType::Integer ? "integer" : *type == ValueType::Text ? "text" : "other";
    }
    if (words[0] == "controls") {
        const auto positions = db.recordsWithControlCharacters(*info, {column("Name"), column("Password")});
        if (!positions)
            return "none";
        for (int at : *positions)
            out << QString::number(at);
        return out.join(',');
    }
    return "unknown question: " + question;
}

} // namespace

void DbTest::connectionQuestions_data()
{
    addEngineColumn();
    QTest::addColumn<QString>("setup"); // SQL run first
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("expected");

    const char *const view = "CREATE VIEW standings AS SELECT Name FROM players";
    // "Players" comes first by name, before players.
    const char *const twoSpellings = "CREATE TABLE \"Players\" (n bigint GENERATED ALWAYS AS IDENTITY, x text)";
    const char *const unreadable = "UPDATE players SET Name = 'B\x01' WHERE Name = 'B';"
                                   "UPDATE players SET Password = '\x7f' WHERE Name = 'C'";
    struct Case {
        const char *name, *setup, *question, *onFile, *onServer;
    };
    const Case cases[] = {
        {"its engine", "", "engine", "file", "server"},
        {"a table", "", "hasTable players", "yes", "yes"},
        {"a table in another case", "", "hasTable PLAYERS", "no", "no"},
        {"no such table", "", "hasTable races", "no", "no"},
        {"a view is no table", view, "hasTable standings", "no", "no"},
        {"tables missing, in the order asked", view, "missingTables races players standings PLAYERS pl\"a\\yers",
         "races,standings,PLAYERS,pl\"a\\yers", "races,standings,PLAYERS,pl\"a\\yers"},
        {"no table missing", "", "missingTables players", "", ""},
        {"a table asked twice", "", "missingTables races players races", "races,races", "races,races"},
        // A server folds the schema's unquoted names to lower case.
        {"a column as the schema writes it", "", "hasColumn players Cash", "yes", "no"},
        {"a column in lower case", "", "hasColumn players cash", "no", "yes"},
        {"no such column", "", "hasColumn players Nick", "no", "no"},
        {"a column of no table", "", "hasColumn races name", "no", "no"},
        {"whole data", "", "integrity", "", ""},
        {"the schema's objects", view, "objects",
         "table players of players, index sqlite_autoindex_players_1 of players, view standings of standings", ""},
        {"tables a view reads", view, "reads SELECT * FROM standings", "players, standings", ""},
        {"money column's type", "", "type Cash", "none", "integer"},
        {"name column's type", "", "type Name", "none", "text"},
        {"another type", "ALTER TABLE players ADD COLUMN Note REAL", "type Note", "none", "none"},
        {"no control characters", "", "controls", "none", ""},
        {"control characters", unreadable, "controls", "none", "1,2"},
        {"a table's shape", "", "tableInfo players", "players; rowid; Name,Password,Cash",
         "players; \"id\"; name,password,cash"},
        {"a table's shape in another case", "", "tableInfo PLAYERS", "players; rowid; Name,Password,Cash",
         "players; \"id\"; name,password,cash"},
        {"no table's shape", "", "tableInfo races", "none", "none"},
        {"a table of no identity", "CREATE TABLE plain (x integer)", "tableInfo plain", "plain; rowid; x",
         "its table 'plain' has no identity column to keep the order of its records"},
        // Only a server has these: tables of no column, names apart by case alone.
        {"a table of no column", "CREATE TABLE bare ()", "tableInfo bare", nullptr,
         "its table 'bare' has no identity column to keep the order of its records"},
        {"the spelling asked for first", twoSpellings, "tableInfo players", nullptr,
         "players; \"id\"; name,password,cash"},
        {"the other spelling asked for", twoSpellings, "tableInfo Players", nullptr, "Players; \"n\"; x"},
        {"neither spelling asked for", twoSpellings, "tableInfo pLayers", nullptr, "Players; \"n\"; x"},
    };
    for (const QString &engine : kEngines)
        for (const Case &c : cases)
            if (const char *expected = engine == "file" ? c.onFile : c.onServer)
                engineRow(engine, c.name) << c.setup << c.question << expected;
}

void DbTest::connectionQuestions()
{
    FETCH_ENGINE();
    QFETCH(QString, setup);
    QFETCH(QString, question);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    const DatabaseLocation where = makePlayers(engine, dir, {{"A", 100}, {"B", 200}, {"C", 300}});
    if (!setup.isEmpty())
        execOn(where, setup.toStdString());
    QCOMPARE(answer(*openConnection(where), question), expected);
}

#include "db_test.moc"
