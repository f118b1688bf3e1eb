#pragma once
// A thin RAII layer over the SQLite C API. Values always travel as bound
// parameters; SQL text is built only from code (identifiers go through
// quoteIdentifier). Failures throw SqliteError with SQLite's own message;
// the table cursor turns them into messages that name the cursor.

#include "db/connection.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

class SqliteError : public DbError {
public:
    SqliteError(int code, int extendedCode, int systemErrno, const std::string &message)
        : DbError(kindOf(code, extendedCode), message), m_code(code), m_extendedCode(extendedCode),
          m_systemErrno(systemErrno)
    {
    }
    std::exception_ptr saying(const std::string &message) const override
    {
        return std::make_exception_ptr(SqliteError(m_code, m_extendedCode, m_systemErrno, message));
    }
    int code() const { return m_code; }                 // primary result code (SQLITE_BUSY, ...)
    int extendedCode() const { return m_extendedCode; } // e.g. SQLITE_CONSTRAINT_UNIQUE
    int systemErrno() const { return m_systemErrno; }

private:
    static Kind kindOf(int code, int extendedCode);
    int m_code;
    int m_extendedCode;
    int m_systemErrno;
};

class SqliteDb;

class SqliteStatement : public Statement {
public:
    SqliteStatement(SqliteDb &db, std::string_view sql);
    ~SqliteStatement() override;
    SqliteStatement(SqliteStatement &&other) noexcept;
    SqliteStatement &operator=(SqliteStatement &&other) noexcept;
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;

    SqliteStatement &bindInt64(int index, std::int64_t value) override;
    SqliteStatement &bindDouble(int index, double value) override;
    SqliteStatement &bindText(int index, std::string_view value) override;
    SqliteStatement &bindNull(int index) override;

    bool step() override;
    // Holds the file's shared lock until reset.
    void reset() noexcept override;

    int columnCount() const override;
    Type columnType(int column) const override;
    std::int64_t columnInt64(int column) const override;
    double columnDouble(int column) const override;
    std::string columnText(int column) const override;

private:
    void check(int rc) const;
    SqliteDb *m_db;
    sqlite3_stmt *m_stmt = nullptr;
};

class SqliteDb : public Connection {
public:
    // flags are sqlite3_open_v2's (SQLITE_OPEN_READWRITE, ...).
    SqliteDb(const std::string &path, int flags);
    ~SqliteDb() override;
    SqliteDb(const SqliteDb &) = delete;
    SqliteDb &operator=(const SqliteDb &) = delete;

    sqlite3 *handle() const { return m_db; }
    Engine engine() const override { return Engine::File; }
    const std::string &where() const override { return m_path; }
    void exec(const std::string &sql) override;
    SqliteStatement &cached(const std::string &sql) override;
    std::string returningId(const std::string &) const override { return {}; }
    std::int64_t lastInsertRowId() override;
    int changes() const override;
    // What has been committed to the file: PRAGMA data_version (commits of
    // other connections) and this connection's own changes.
    std::pair<std::int64_t, std::int64_t> commitStamp() override;
    // sqlite_master and PRAGMA table_info; records by rowid.
    std::optional<TableInfo> tableInfo(const std::string &table) override;
    // PRAGMA integrity_check of the table alone, so the cost does not grow
    // with other tables.
    std::string integrityProblem(const TableInfo &table) override;
    // sqlite_master; PRAGMA table_info.
    bool hasTable(const std::string &table) override;
    bool hasColumn(const std::string &table, const std::string &column) override;
    // PRAGMA integrity_check of the whole file: its first problem, "" when none.
    std::string dataIntegrityProblem() override;
    // sqlite_master, indexes SQLite makes itself included.
    std::vector<SchemaObject> schemaObjects() override;
    // As SQLite's authorizer reports them while the statement is prepared.
    std::vector<std::string> tablesReadBy(const std::string &sql) override;
    // The file or its folder not writable for this process (effective ids).
    std::string readOnlyReason(const TableInfo &table) override;
    // Locks in "<file>-lock" beside the file (its absolute path), made with
    // the file's permissions.
    std::unique_ptr<RecordLockSet> recordLocks(const TableInfo &table) override;
    void checkBeforeWrite() override { checkWatchedFile(); }
    // Watching its file, which the path still names, with no transaction
    // open and no statement holding the file's lock.
    bool reusable() override;
    // The watched file's device, inode, size, modification and change times
    // and the header's change counter, read under a shared lock (a hot
    // journal rolled back first); only in rollback-journal mode, where every
    // commit moves the counter on. The trust is kept per file for the whole
    // process, and carried by commits made in Immediate transactions.
    DataFingerprint fingerprint() override;
    void trustFingerprint(const DataFingerprint &now) override;
    DataFingerprint trustedFingerprint() override;
    // Immediate: BEGIN IMMEDIATE, and with the write lock held the watched
    // file is checked; Deferred: BEGIN DEFERRED, checking nothing.
    void begin(TransactionMode mode) override;
    void commit() override;
    void rollback() noexcept override;
    bool readOnly() const;
    void setBusyTimeout(int milliseconds);
    void setBusyWait(std::optional<std::chrono::milliseconds> wait) override;

    [[noreturn]] void raise(int rc) const;

    // Keeps watch on the file at path, which this connection has open: each
    // write transaction (SqliteTransaction) first checks that the path still
    // names that file (its device and inode) and that nothing but an SQLite
    // commit changed it since this process last saw it (the header's change
    // counter against the file's size and modification time, the schema
    // cookie, and under a lock the file's size against its header's pages),
    // so that a file copied over it or moved away is never written into,
    // however often it is tried again. Fails with SqliteError
    // (SQLITE_NOTFOUND) saying so. What was seen is shared by every watching
    // connection of the process to that file.
    void watchFile(const std::string &path);
    // lockHeld: inside a write transaction, where no SQLite writer can be at
    // work, so a counter moved on by another program's commit is taken as seen.
    // Else the look is taken under the shared lock, which waits for a writer
    // as any read does (SqliteError, SQLITE_BUSY, once the busy timeout ends).
    void checkWatchedFile(bool lockHeld = false);
    // Notes the file as it is now, after this connection's own commit or
    // rollback (a failed one leaves what was seen unknown).
    void noteWatchedFile() noexcept;

    struct FileState {
        std::uint32_t changeCounter = 0;
        std::uint32_t schemaCookie = 0;
        long long size = 0;
        long long mtimeNs = 0; // not ctime: a chmod changes that, not the contents
        bool operator==(const FileState &) const = default;
    };

    // FileState and what else tells the file apart, for fingerprints.
    struct FileStamp {
        unsigned long long device = 0, inode = 0;
        FileState state;
        long long ctimeNs = 0; // any write, touch or chmod moves it to the clock's now
        bool rollbackHeader = false; // the header's read and write versions say rollback journal
        bool shorter = false;        // smaller than the pages its header counts
        bool operator==(const FileStamp &) const = default;
    };

private:
    // Ends this connection's watch (the destructor's part of it).
    void unwatchFile() noexcept;
    bool readFileState(FileStamp &stamp) const;
    // Reads the stamp under a shared lock; false when it cannot.
    bool readStampLocked(FileStamp &stamp);
    // After a commit (committed) or rollback: carries the file's trust on or drops it.
    void carryTrust(bool known, const FileStamp &after, bool committed) noexcept;
    void noteFile(bool committed) noexcept;
    bool fileTorn(const FileStamp &stamp) const;
    // From now on every write of this process to the file is refused.
    void markReplaced() noexcept;
    [[noreturn]] void replaced() const;

    sqlite3 *m_db = nullptr;
    std::string m_path;
    std::map<std::string, std::unique_ptr<SqliteStatement>, std::less<>> m_cache;
    std::string m_watched; // "" when not watching
    unsigned long long m_device = 0, m_inode = 0;
    bool m_rollbackJournal = true; // in WAL mode commits need not touch the counter
    // The file as the current Immediate transaction found it under the write
    // lock, when it then stood as trusted.
    std::optional<FileStamp> m_trustedBefore;
    // Pages this connection had written to the file by then: a commit that
    // wrote none left the counter alone, so a counter one further is
    // another program's commit.
    int m_pagesBefore = 0;
    int pagesWritten() const;
};

// The transaction of connection.h, by its old name.
using SqliteTransaction = Transaction;
