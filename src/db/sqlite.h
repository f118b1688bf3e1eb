#pragma once
// A thin RAII layer over the SQLite C API. Values always travel as bound
// parameters; SQL text is built only from code (identifiers go through
// quoteIdentifier). Failures throw SqliteError with SQLite's own message;
// the table cursor turns them into messages that name the cursor.

#include "core/errors.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

class SqliteError : public EDBEngineError {
public:
    SqliteError(int code, int extendedCode, int systemErrno, const std::string &message)
        : EDBEngineError(message), m_code(code), m_extendedCode(extendedCode), m_systemErrno(systemErrno)
    {
    }
    const char *className() const override { return "EDBEngineError"; }
    int code() const { return m_code; }                 // primary result code (SQLITE_BUSY, ...)
    int extendedCode() const { return m_extendedCode; } // e.g. SQLITE_CONSTRAINT_UNIQUE
    int systemErrno() const { return m_systemErrno; }

private:
    int m_code;
    int m_extendedCode;
    int m_systemErrno;
};

class SqliteDb;

class SqliteStatement {
public:
    enum class Type { Integer, Real, Text, Blob, Null };

    SqliteStatement(SqliteDb &db, std::string_view sql);
    ~SqliteStatement();
    SqliteStatement(SqliteStatement &&other) noexcept;
    SqliteStatement &operator=(SqliteStatement &&other) noexcept;
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;

    // Parameters are numbered from 1, as in SQL's ?1.
    SqliteStatement &bindInt64(int index, std::int64_t value);
    SqliteStatement &bindDouble(int index, double value);
    SqliteStatement &bindText(int index, std::string_view value);
    SqliteStatement &bindNull(int index);

    // true while a row is available; false when done.
    bool step();
    // Runs to completion (for statements that return no rows).
    void run();
    // Ends the statement's read and clears its bindings. Statements that are
    // kept must be reset after use, or they hold the file's shared lock.
    void reset() noexcept;

    int columnCount() const;
    Type columnType(int column) const;
    std::int64_t columnInt64(int column) const;
    double columnDouble(int column) const;
    std::string columnText(int column) const; // bytes as stored; "" for NULL

private:
    void check(int rc) const;
    SqliteDb *m_db;
    sqlite3_stmt *m_stmt = nullptr;
};

// Resets a statement when the scope ends, whatever way it ends.
class StatementScope {
public:
    explicit StatementScope(SqliteStatement &statement) : m_statement(statement) {}
    ~StatementScope() { m_statement.reset(); }
    StatementScope(const StatementScope &) = delete;
    StatementScope &operator=(const StatementScope &) = delete;
    SqliteStatement *operator->() { return &m_statement; }
    SqliteStatement &operator*() { return m_statement; }

private:
    SqliteStatement &m_statement;
};

class SqliteDb {
public:
    // flags are sqlite3_open_v2's (SQLITE_OPEN_READWRITE, ...).
    SqliteDb(const std::string &path, int flags);
    ~SqliteDb();
    SqliteDb(const SqliteDb &) = delete;
    SqliteDb &operator=(const SqliteDb &) = delete;

    sqlite3 *handle() const { return m_db; }
    // Runs SQL without parameters (one or more statements), e.g. a schema.
    void exec(const std::string &sql);
    // A prepared statement kept for the life of the connection, keyed by its text.
    SqliteStatement &cached(const std::string &sql);
    std::int64_t lastInsertRowId() const;
    int changes() const;
    // What has been committed to the file: changes when this connection or
    // another (in any process) commits a change, so an unchanged value means
    // everything read earlier still stands.
    std::pair<std::int64_t, std::int64_t> commitStamp();
    bool readOnly() const;
    void setBusyTimeout(int milliseconds);

    [[noreturn]] void raise(int rc) const;

    // Keeps watch on the file at path, which this connection has open: each
    // write transaction (SqliteTransaction) first checks that the path still
    // names that file (its device and inode) and that nothing but an SQLite
    // commit changed it since this process last saw it (the header's change
    // counter against the file's size and modification time), so that a file copied over
    // it or moved away is never written into. Fails with SqliteError
    // (SQLITE_NOTFOUND) saying so. What was seen is shared by every watching
    // connection of the process to that file.
    void watchFile(const std::string &path);
    // lockHeld: inside a write transaction, where no SQLite writer can be at
    // work, so a counter moved on by another program's commit is taken as seen.
    void checkWatchedFile(bool lockHeld = false);
    // Notes the file as it is now, after this connection's own commit or
    // rollback (a failed one leaves what was seen unknown).
    void noteWatchedFile() noexcept;

    struct FileState {
        std::uint32_t changeCounter = 0;
        long long size = 0;
        long long mtimeNs = 0; // not ctime: a chmod changes that, not the contents
        bool operator==(const FileState &) const = default;
    };

private:
    bool readFileState(FileState &state, unsigned long long &device, unsigned long long &inode) const;
    [[noreturn]] void replaced() const;

    sqlite3 *m_db = nullptr;
    std::map<std::string, std::unique_ptr<SqliteStatement>, std::less<>> m_cache;
    std::string m_watched; // "" when not watching
    unsigned long long m_device = 0, m_inode = 0;
    bool m_rollbackJournal = true; // in WAL mode commits need not touch the counter
};

// BEGIN ... COMMIT; rolls back if commit() was not reached.
// Immediate takes the write lock at once (and, with it held, checks the
// watched file); Deferred takes it only when a statement writes, so a
// transaction that finds nothing to do only reads (it checks nothing).
class SqliteTransaction {
public:
    enum class Mode { Immediate, Deferred };
    explicit SqliteTransaction(SqliteDb &db, Mode mode = Mode::Immediate);
    ~SqliteTransaction();
    SqliteTransaction(const SqliteTransaction &) = delete;
    SqliteTransaction &operator=(const SqliteTransaction &) = delete;
    void commit();
    void rollback() noexcept;

private:
    SqliteDb &m_db;
    bool m_open = false;
};

// "name" with inner quotes doubled: for identifiers that come from code or
// from the file's own schema, never from user input.
std::string quoteIdentifier(std::string_view name);
