#include "db/backup.h"

#include "db/connection.h"
#include "db/lock.h"
#include "db/sqlite.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// How long a copy waits for the writers of its source.
constexpr int kBackupWaitMs = 10000;

std::string systemError(const std::string &what, const std::string &path)
{
    return what + " '" + path + "': " + std::strerror(errno);
}

// A new empty file beside `target`, readable by its owner only; removed
// again when the scope ends unless it was put in place.
class TempFile {
public:
    explicit TempFile(const std::string &target)
    {
        const auto slash = target.rfind('/');
        const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
        std::string name = folder + "." + target.substr(slash == std::string::npos ? 0 : slash + 1) + ".XXXXXX";
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0)
            throw DbError(DbError::Kind::CantOpen, systemError("Cannot make a file beside", target));
        ::close(fd);
        m_path = name;
    }
    ~TempFile()
    {
        if (!m_path.empty()) {
            ::unlink(m_path.c_str());
            ::unlink((m_path + "-journal").c_str());
        }
    }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    const std::string &path() const { return m_path; }
    void placed() { m_path.clear(); }

private:
    std::string m_path;
};

void backupInto(SqliteDb &to, SqliteDb &from, const std::string &source)
{
    sqlite3_backup *backup = sqlite3_backup_init(to.handle(), "main", from.handle(), "main");
    if (!backup)
        to.raise(sqlite3_errcode(to.handle()));
    // All pages in one step: one read lock, so the copy is one commit's file.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBackupWaitMs);
    int rc;
    while ((rc = sqlite3_backup_step(backup, -1)) == SQLITE_BUSY || rc == SQLITE_LOCKED) {
        if (std::chrono::steady_clock::now() > deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) {
        const bool busy = rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
        throw SqliteError(rc & 0xFF, rc, 0,
                          busy ? "'" + source + "' stayed busy with other writers; nothing was copied"
                               : "Cannot copy '" + source + "': " + sqlite3_errstr(rc));
    }
}

// The fields of a table as the schema `schema` has them.
std::vector<std::string> columnsOf(SqliteDb &db, const std::string &schema, const std::string &table)
{
    std::vector<std::string> columns;
    SqliteStatement st(db, "SELECT name FROM pragma_table_info(?1, ?2)");
    st.bindText(1, table).bindText(2, schema);
    while (st.step())
        columns.push_back(st.columnText(0));
    return columns;
}

// Whether the table's rowid is kept apart from its fields: not a WITHOUT
// ROWID table, nor one whose INTEGER PRIMARY KEY is the rowid.
bool separateRowid(SqliteDb &db, const std::string &table)
{
    {
        SqliteStatement st(db, "SELECT wr FROM pragma_table_list WHERE schema = 'main' AND name = ?1");
        st.bindText(1, table);
        if (st.step() && st.columnInt64(0) != 0)
            return false;
    }
    SqliteStatement st(db, "SELECT count(*), max(upper(type) = 'INTEGER') FROM pragma_table_info(?1, 'main') WHERE pk > 0");
    st.bindText(1, table);
    return !(st.step() && st.columnInt64(0) == 1 && st.columnInt64(1) == 1);
}

void copyRows(SqliteDb &db, const std::string &table)
{
    const std::vector<std::string> theirs = columnsOf(db, "copy", table);
    std::string fields = separateRowid(db, table) ? "rowid" : "";
    for (const std::string &column : columnsOf(db, "main", table)) {
        for (const std::string &other : theirs) {
            if (sqlite3_stricmp(column.c_str(), other.c_str()) == 0) {
                fields += (fields.empty() ? "" : ", ") + quoteIdentifier(column);
                break;
            }
        }
    }
    const std::string name = quoteIdentifier(table);
    db.exec("DELETE FROM main." + name);
    if (!fields.empty())
        db.exec("INSERT INTO main." + name + " (" + fields + ") SELECT " + fields + " FROM copy." + name);
}

} // namespace

void copyDatabaseFile(const std::string &source, const std::string &target, bool overwrite)
{
    struct stat info;
    if (!overwrite && ::lstat(target.c_str(), &info) == 0)
        throw DbError(DbError::Kind::Other, "'" + target + "' exists already");
    // Read-write where it may be, so a hot journal a crashed writer left is
    // rolled back first; a file this process may not write is only read.
    const bool writable = ::faccessat(AT_FDCWD, source.c_str(), W_OK, AT_EACCESS) == 0;
    SqliteDb from(source, writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY);
    from.setBusyTimeout(kBackupWaitMs);
    TempFile temp(target);
    {
        SqliteDb to(temp.path(), SQLITE_OPEN_READWRITE);
        backupInto(to, from, source);
    }
    const int fd = ::open(temp.path().c_str(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!synced)
        throw DbError(DbError::Kind::IoError, systemError("Cannot write", temp.path()));
    // A link never replaces what another made meanwhile; a rename does, when asked.
    if (overwrite ? ::rename(temp.path().c_str(), target.c_str()) != 0
                  : ::link(temp.path().c_str(), target.c_str()) != 0) {
        if (errno == EEXIST)
            throw DbError(DbError::Kind::Other, "'" + target + "' exists already");
        throw DbError(DbError::Kind::CantOpen, systemError("Cannot make", target));
    }
    if (overwrite)
        temp.placed();
}

void replaceTables(const std::string &path, const std::string &from, const std::vector<std::string> &tables,
                   const std::string &lockedTable, const std::string &schemaSql, int waitMs)
{
    SqliteDb db(path, SQLITE_OPEN_READWRITE);
    db.setBusyTimeout(waitMs);
    db.exec("PRAGMA synchronous=FULL");
    db.watchFile(path);
    {
        SqliteStatement attach(db, "ATTACH DATABASE ?1 AS copy");
        attach.bindText(1, from);
        attach.run();
    }
    const auto info = db.tableInfo(lockedTable);
    if (!info)
        throw DbError(DbError::Kind::NotFound, "'" + path + "' has no table '" + lockedTable + "'");
    const auto lockSet = db.recordLocks(*info);
    auto &locks = dynamic_cast<RecordLocks &>(*lockSet);
    // A settlement holds its record for moments only; a name being typed in, longer.
    if (!locks.lockAll(std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs)))
        throw DbError(DbError::Kind::Busy, "a record of '" + path +
                                               "' stayed locked by a copy of the game; nothing was changed");
    Transaction tx(db);
    db.exec(schemaSql);
    for (const std::string &table : tables)
        copyRows(db, table);
    tx.commit();
    locks.close();
}
