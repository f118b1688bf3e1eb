#pragma once
// A connection to where the tables live, whatever the engine: an SQLite file
// (sqlite.h) or a PostgreSQL server (postgres.h). The table cursor, the
// history and the tools talk to this interface only; what differs between
// the engines (placeholders, the record-id column, the schema's catalogue,
// the integrity check, the commit stamp, the write lock, record locks) is
// answered here, not by the callers.
//
// SQL text is written once for both engines: parameters as ?1, ?2, ...
// (a server connection turns them into $1, $2, ...), identifiers through
// quoteIdentifier, no engine's own functions. Values always travel as bound
// parameters. Failures throw DbError (or a subclass) with the engine's own
// message; messages.h turns one into the words the cursor shows.

#include "core/errors.h"
#include "db/location.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

enum class ValueType { Integer, Real, Text, Blob, Null };

class DbError : public EDBEngineError {
public:
    // What went wrong, as far as the cursor needs to know.
    enum class Kind {
        Other,
        Busy,           // another writer holds the data; tried for a while
        ReadOnly,       // no right to write (a read-only file, a role without the right)
        NotADatabase,
        Corrupt,
        Full,
        IoError,
        CantOpen,       // the file or the server cannot be reached
        Unique,         // a unique constraint refused the write
        NotNull,
        Constraint,
        NotFound,       // the file was replaced or removed under the game
        ConnectionLost, // the server went away; the next operation connects again
    };
    DbError(Kind kind, const std::string &message, std::string field = {})
        : EDBEngineError(message), m_kind(kind), m_field(std::move(field))
    {
    }
    const char *className() const override { return "EDBEngineError"; }
    // The same failure, of the same type, with another message.
    virtual std::exception_ptr saying(const std::string &message) const
    {
        return std::make_exception_ptr(DbError(m_kind, message, m_field));
    }
    Kind kind() const { return m_kind; }
    // The field a NotNull failure is about, when the engine says.
    const std::string &field() const { return m_field; }

private:
    Kind m_kind;
    std::string m_field;
};

// One statement, prepared once and run many times. Parameters are numbered
// from 1, as in SQL's ?1.
class Statement {
public:
    using Type = ValueType;
    virtual ~Statement() = default;

    virtual Statement &bindInt64(int index, std::int64_t value) = 0;
    virtual Statement &bindDouble(int index, double value) = 0;
    virtual Statement &bindText(int index, std::string_view value) = 0;
    virtual Statement &bindNull(int index) = 0;

    // true while a row is available; false when done.
    virtual bool step() = 0;
    // Runs to completion (for statements that return no rows).
    void run()
    {
        while (step()) {
        }
    }
    // Ends the statement's read and clears its bindings. Statements that are
    // kept must be reset after use (on a file they hold its shared lock).
    virtual void reset() noexcept = 0;

    virtual int columnCount() const = 0;
    virtual Type columnType(int column) const = 0;
    virtual std::int64_t columnInt64(int column) const = 0;
    virtual double columnDouble(int column) const = 0;
    virtual std::string columnText(int column) const = 0; // bytes as stored; "" for NULL
};

// Resets a statement when the scope ends, whatever way it ends.
class StatementScope {
public:
    explicit StatementScope(Statement &statement) : m_statement(statement) {}
    ~StatementScope() { m_statement.reset(); }
    StatementScope(const StatementScope &) = delete;
    StatementScope &operator=(const StatementScope &) = delete;
    Statement *operator->() { return &m_statement; }
    Statement &operator*() { return m_statement; }

private:
    Statement &m_statement;
};

// A table as the connection found it.
struct TableInfo {
    std::string name;                 // as the data spells it
    std::string idColumn;             // SQL for the record id: rowid, or the quoted identity column
    std::vector<std::string> columns; // the fields, in order (the identity column not among them)
    std::int64_t key = 0;             // the table's number for record locks (its oid on a server)
    // The engine folds unquoted names to lower case (a server): a column that
    // matches a field of the owner's without regard to case is named, in
    // messages and fieldNames(), as the owner spells it.
    bool foldedNames = false;
};

// A table, index, trigger or view as the data's schema lists it.
struct SchemaObject {
    std::string type, name, table, sql; // table: the one it belongs to
    bool operator==(const SchemaObject &) const = default;
};

class RecordLockSet;

// How stored data stands, for a caller that remembers what it has checked:
// the same fingerprint later means nothing has changed the data since.
struct DataFingerprint {
    std::string source; // which data (a file's device and inode, not its path)
    std::string state;  // moves with every change to it
    bool empty() const { return source.empty(); }
    bool operator==(const DataFingerprint &) const = default;
};

class Connection {
public:
    enum class TransactionMode { Immediate, Deferred };
    // Which engine keeps the data: an SQLite file or a PostgreSQL server.
    using Engine = DatabaseLocation::Engine;

    virtual ~Connection() = default;

    virtual Engine engine() const = 0;

    // Where this connection goes, for messages: the file's path, or the
    // server as database@host:port (never the password).
    virtual const std::string &where() const = 0;

    // Runs SQL without parameters (one or more statements), e.g. a schema.
    virtual void exec(const std::string &sql) = 0;
    // A prepared statement kept for the life of the connection, keyed by its text.
    virtual Statement &cached(const std::string &sql) = 0;
    // The id of the record the last INSERT made. Text to put after an INSERT
    // that makes the engine return that id as its one row ("" when the
    // engine keeps it itself): step() then reads it, else lastInsertRowId().
    virtual std::string returningId(const std::string &idColumn) const = 0;
    virtual std::int64_t lastInsertRowId() = 0;
    // Rows the last statement changed.
    virtual int changes() const = 0;
    // Changes whenever anything may have been committed since it was last
    // taken (by this connection or any other), so an unchanged value means
    // everything read earlier still stands.
    virtual std::pair<std::int64_t, std::int64_t> commitStamp() = 0;
    // Whether commitStamp() means the same on every connection of this
    // process to the same location (a server's does), so that what one
    // connection read at a stamp stands for another that finds the same.
    virtual bool commitStampShared() const { return false; }

    // The table named `table` (without regard to case), or nothing when the
    // data has none.
    virtual std::optional<TableInfo> tableInfo(const std::string &table) = 0;
    // Whether the data has a table of exactly this name (on a server, one its
    // search path shows: the one the game's statements name).
    virtual bool hasTable(const std::string &table) = 0;
    // Those of `tables` that hasTable does not find, in the list's order:
    // one question for the lot where the engine can ask it so.
    virtual std::vector<std::string> missingTables(const std::vector<std::string> &tables)
    {
        std::vector<std::string> missing;
        for (const std::string &table : tables)
            if (!hasTable(table))
                missing.push_back(table);
        return missing;
    }
    // Whether that table has a column of exactly this name.
    virtual bool hasColumn(const std::string &table, const std::string &column) = 0;
    // What is wrong with the table and its indexes, "" when nothing is.
    virtual std::string integrityProblem(const TableInfo &table) = 0;
    // The first thing wrong anywhere in the data (every table and index of a
    // file), "" when nothing is. A server keeps its data whole itself: ""
    // there, as integrityProblem.
    virtual std::string dataIntegrityProblem() = 0;
    // Every table, index, trigger and view of the data's schema, in the order
    // the schema lists them; none on a server, whose tables the game never
    // makes or alters.
    virtual std::vector<SchemaObject> schemaObjects() { return {}; }
    // The tables a statement would read, through views too; empty when that
    // cannot be told.
    virtual std::vector<std::string> tablesReadBy(const std::string &sql)
    {
        (void)sql;
        return {};
    }
    // The type the engine makes every value of the column have (NULL aside):
    // Integer or Text; nullopt for any other, and where the engine makes none
    // (a file keeps any value in any column).
    virtual std::optional<ValueType> enforcedType(const TableInfo &table, const std::string &column)
    {
        (void)table, (void)column;
        return std::nullopt;
    }
    // The positions, in the table's order, of the records where one of the
    // columns holds a control character (U+0001 to U+001F, U+007F), found by
    // the engine in one statement; nullopt where that would not find every
    // unreadable text: a file, or a server whose text is not kept as UTF-8.
    virtual std::optional<std::vector<int>> recordsWithControlCharacters(const TableInfo &table,
                                                                         const std::vector<std::string> &columns)
    {
        (void)table, (void)columns;
        return std::nullopt;
    }
    // Why this process could not write to the table ("the file 'x' is
    // read-only"), "" when it can.
    virtual std::string readOnlyReason(const TableInfo &table) = 0;
    // The record locks on the table for one holder.
    virtual std::unique_ptr<RecordLockSet> recordLocks(const TableInfo &table) = 0;
    // How long one statement waits for what another holder has locked: a
    // file's busy timeout; on a server the lock_timeout of the transactions
    // begun from now on. nullopt: the engine's own (timeouts.h).
    virtual void setBusyWait(std::optional<std::chrono::milliseconds> wait) = 0;
    // Before a change that leads to a write: fails when writing would go
    // somewhere else than where the connection read (a file replaced).
    virtual void checkBeforeWrite() {}
    // Whether another user may take the connection over as it stands: no
    // transaction open, nothing unread from the engine (no statement
    // unfinished on a file, whose path still names the file it opened).
    virtual bool reusable() { return false; }

    // The data's fingerprint as it stands now; empty where the engine cannot
    // tell every change apart (a server, a file in WAL mode) or cannot read it.
    virtual DataFingerprint fingerprint() { return {}; }
    // Takes the data, if it still stands as `now`, as known: from then on
    // each commit this process makes to it, through any connection, carries
    // the trust on to the state after it, as long as nothing else changed the
    // data in between; anything else drops it.
    virtual void trustFingerprint(const DataFingerprint &now) { (void)now; }
    // The fingerprint the trust has come to, if the data still stands so;
    // empty once anything else has changed it, or when it was never trusted.
    virtual DataFingerprint trustedFingerprint() { return {}; }
    // The fingerprint as far as one table goes, for trustFingerprint too: a
    // file's is the whole file's (fingerprint()). A server's is the table's
    // alone, where its owner had the server count the writes other programs
    // make to it (countOutsideWritesSql): that count, with the table's
    // definition; this game's own sessions leave it as it is. Empty where no
    // such count is kept, or its trigger would miss a write.
    virtual DataFingerprint tableFingerprint(const TableInfo &table)
    {
        (void)table;
        return fingerprint();
    }
    // SQL for the table's owner to run once: from then on the server counts
    // every statement that writes to the table from a session that is not
    // this game's, and `reader` may read the count. "" where the fingerprint
    // sees every write without it (a file).
    virtual std::string countOutsideWritesSql(const std::string &table, const std::string &reader) const
    {
        (void)table, (void)reader;
        return {};
    }

    // Use Transaction, not these.
    virtual void begin(TransactionMode mode) = 0;
    virtual void commit() = 0;
    virtual void rollback() noexcept = 0;
};

// BEGIN ... COMMIT; rolls back if commit() was not reached. On a file,
// Immediate takes the write lock at once (one writer at a time), Deferred
// only when a statement writes, so a transaction that finds nothing to do
// only reads. On a server both are one transaction with the row locks its
// writes take (postgres.h).
class Transaction {
public:
    using Mode = Connection::TransactionMode;
    explicit Transaction(Connection &db, Mode mode = Mode::Immediate) : m_db(db)
    {
        m_db.begin(mode);
        m_open = true;
    }
    ~Transaction() { rollback(); }
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    void commit()
    {
        m_db.commit();
        m_open = false;
    }
    void rollback() noexcept
    {
        if (m_open) {
            m_open = false;
            m_db.rollback();
        }
    }

private:
    Connection &m_db;
    bool m_open = false;
};

// Opens a connection to the location: a file read-write, never creating it,
// waiting timeouts().fileBusy for other writers (timeouts.h); a server with the keepalive bounds of
// postgres.h. Throws DbError (CantOpen, NotADatabase, ...).
// A connection that a closed cursor left (keepSpareConnection) and that is
// still fit is taken instead of a new one: a new session costs the server a
// backend with cold caches, and a file's connection reads the schema anew,
// which the start-up would pay for each of its cursors in turn. Else one made
// ahead (prepareConnections) is taken, once it is done; a server's that could
// not be made throws what stopped it, a file's is tried again here.
std::unique_ptr<Connection> openConnection(const DatabaseLocation &location);

// Starts making `count` connections to the location on another thread while
// the caller goes on (building its windows): the next openConnection calls
// there take them, waiting until all are made. A call while some are being
// made does nothing. Those never taken are closed at the exit, when they
// were made by then.
// `warm`, when given, runs on each connection made (its failure ignored):
// the first question the taker will ask, so that the session's caches on the
// server are warm by then.
void prepareConnections(const DatabaseLocation &location, int count,
                        std::function<void(Connection &)> warm = {});

// Waits until the connections being made ahead are made, and closes those
// not taken: before the program ends without them, so that no thread is in
// the client library while the program's statics go.
void dropPreparedConnections();

// Keeps a closed cursor's connection for the next cursor opened on the same
// location within a moment (two at most); one that is not fit is closed at once.
void keepSpareConnection(std::unique_ptr<Connection> db, const DatabaseLocation &location);

// The location as messages name it: the file's path, or user@host:port/database
// for a server (from the connection string and libpq's defaults; never the
// password), control bytes escaped.
std::string describeLocation(const DatabaseLocation &location);

// Why a server's connection string cannot be used (it cannot be read, or it
// holds a password, which the game never takes there), "" when it can.
// Parsing needs no server: the client library only reads the text.
std::string connectionStringProblem(const std::string &conninfo);

// Why a table cannot be opened at the location before a connection is
// tried ("the file does not exist"), "" when nothing is known to be wrong.
std::string locationProblem(const DatabaseLocation &location);

// Called on the committing thread with the new fingerprint each time a
// commit of this process carries the data's trust on (trustFingerprint), so
// that what is remembered of it stays current if the process never ends
// cleanly. Must not throw.
void setTrustFollower(std::function<void(const DataFingerprint &)> follower);

// An empty database of the file engine in memory, gone with the connection:
// for learning what a schema's text makes (schemaObjects).
std::unique_ptr<Connection> openMemoryDatabase();

// "name" with inner quotes doubled: for identifiers that come from code or
// from the data's own schema, never from user input.
std::string quoteIdentifier(std::string_view name);
