#pragma once
// The connection of connection.h to a PostgreSQL server, over libpq.
//
// - SQL comes with ?1, ?2, ... and is sent with $1, $2, ...; parameters go as
//   text and the server gives them the type their place asks for.
// - A table's records are ordered and addressed by its identity column
//   (e.g. id bigint generated always as identity), which is not among its
//   fields.
// - Transactions, immediate or deferred, are READ COMMITTED with the row
//   locks their writes take: writers do not go one at a time as on a file.
//   What a file gets from that, the server has by other means: a record is
//   written only under its record lock, a unique name by the table's UNIQUE
//   constraint (the cursor words a clash the same), the history's totals by
//   the row locks of their updates. Lock waits give up after
//   timeouts().serverLock (lock_timeout, timeouts.h), as a file's busy timeout does.
// - Record locks are session-level advisory locks keyed by the table's oid
//   and the record's id, held on the cursor's own connection: the server
//   drops them when that connection ends, however it ends. A settlement
//   waits for one in the server's queue (pg_advisory_lock under a
//   lock_timeout of what its wait has left).
// - A connection found broken fails its operation with ConnectionLost (the
//   message names the server); the next operation connects again. One the
//   server closed while it was idle (a restart) is replaced before its next
//   statement, so that operation works.
// - Unless the connection string says otherwise, a connection is made with
//   connect_timeout=timeouts().connect (10 s) and TCP keepalives after 5 s idle, every 2 s, 3 tries,
//   and tcp_user_timeout=10000 ms: a server cut off makes an operation fail
//   within about 11 s when idle and 10 s after a request was sent, instead
//   of hanging, with "no answer from the server for N s".
// - When another program changes a table so that a prepared statement would
//   return other types (ALTER TABLE), the statements are prepared again: one
//   outside a transaction runs again by itself; in a transaction, which the
//   server then ends, it fails as Busy, so that it is tried again.
// - Every session sets stavkomir.writer = 'game', so the server can count
//   the writes of other programs to a table (countOutsideWritesSql).
// - What a silent desktop holds on the server ends by itself within 5 s:
//   its open transaction (idle_in_transaction_session_timeout) and a
//   self-ending record lock (idle_session_timeout while it is held).

#include "db/connection.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct pg_conn;
struct pg_result;

class PgConnection;
class Wait;

class PgStatement : public Statement {
public:
    PgStatement(PgConnection &db, const std::string &sql, std::string name);
    ~PgStatement() override;
    PgStatement(const PgStatement &) = delete;
    PgStatement &operator=(const PgStatement &) = delete;

    PgStatement &bindInt64(int index, std::int64_t value) override;
    PgStatement &bindDouble(int index, double value) override;
    PgStatement &bindText(int index, std::string_view value) override;
    PgStatement &bindNull(int index) override;
    bool step() override;
    void reset() noexcept override;
    int columnCount() const override;
    Type columnType(int column) const override;
    std::int64_t columnInt64(int column) const override;
    double columnDouble(int column) const override;
    std::string columnText(int column) const override;

private:
    friend class PgConnection;
    PgConnection &m_db;
    std::string m_sql; // with $n
    std::string m_name;
    int m_paramCount = 0;
    long m_preparedIn = -1; // the connection's generation it was prepared in
    long m_ranIn = -1;      // the generation it last ran in, prepared or not
    std::vector<std::string> m_values;
    std::vector<bool> m_bound;
    pg_result *m_result = nullptr;
    int m_row = -1;
};

class PgConnection : public Connection {
public:
    // conninfo: a libpq connection URI or keyword string. Throws DbError
    // (CantOpen) with libpq's reason when the server cannot be reached or
    // refuses the credentials.
    explicit PgConnection(const std::string &conninfo);
    ~PgConnection() override;
    PgConnection(const PgConnection &) = delete;
    PgConnection &operator=(const PgConnection &) = delete;

    Engine engine() const override { return Engine::Server; }
    const std::string &where() const override { return m_where; }
    void exec(const std::string &sql) override;
    PgStatement &cached(const std::string &sql) override;
    std::string returningId(const std::string &idColumn) const override { return " RETURNING " + idColumn; }
    // lastval(): the last identity value this session took, whatever table.
    std::int64_t lastInsertRowId() override;
    int changes() const override { return m_changes; }
    // The server's snapshot (the transactions still running and the next
    // one's id: every commit anywhere on the server moves it) and this
    // process's own commits, which its own snapshots cannot show.
    std::pair<std::int64_t, std::int64_t> commitStamp() override;
    bool commitStampShared() const override { return true; }
    // pg_catalog, the visible tables; records by the identity column.
    std::optional<TableInfo> tableInfo(const std::string &table) override;
    // pg_catalog: relations of the search path.
    bool hasTable(const std::string &table) override;
    std::vector<std::string> missingTables(const std::vector<std::string> &tables) override;
    // A column found is not asked for again in this session.
    bool hasColumn(const std::string &table, const std::string &column) override;
    // The server keeps its tables and indexes whole itself (checksums, WAL);
    // nothing cheap is left to check from a client, so these check nothing.
    std::string integrityProblem(const TableInfo &) override { return {}; }
    std::string dataIntegrityProblem() override { return {}; }
    // bigint, integer and smallint are Integer; text and character varying Text.
    std::optional<ValueType> enforcedType(const TableInfo &table, const std::string &column) override;
    // In a server_encoding of UTF8, by a regular expression.
    std::optional<std::vector<int>> recordsWithControlCharacters(const TableInfo &table,
                                                                 const std::vector<std::string> &columns) override;
    // <table>_outside_writes (Token, Writes): one row, Writes counted up by
    // the trigger <table>_outside_write in the writing transaction, so a
    // write shows exactly when it is committed; Token tells the database
    // apart. The fingerprint holds the count and the catalogue rows of the
    // table, its columns and triggers, whose xmin moves with any change to
    // their definition (a trigger disabled and enabled again, say); it is
    // empty unless the trigger fires always (even when changes are
    // replayed), for every statement, with the function as made here.
    DataFingerprint tableFingerprint(const TableInfo &table) override;
    void trustFingerprint(const DataFingerprint &now) override;
    DataFingerprint trustedFingerprint() override;
    std::string countOutsideWritesSql(const std::string &table, const std::string &reader) const override;
    // The role may not UPDATE the table, or the server takes no writes.
    std::string readOnlyReason(const TableInfo &table) override;
    std::unique_ptr<RecordLockSet> recordLocks(const TableInfo &table) override;
    void setBusyWait(std::optional<std::chrono::milliseconds> wait) override { m_busyWait = wait; }
    void begin(TransactionMode mode) override;
    void commit() override;
    void rollback() noexcept override;
    bool reusable() override;

    pg_conn *handle() const { return m_conn; }
    // Counts the connections made: a new one has none of the old one's
    // prepared statements and session locks.
    long generation() const { return m_generation; }
    // Connected now, without trying to connect again.
    bool alive() const;
    // Connects again when the connection was lost, or, outside a
    // transaction, when the server has closed it meanwhile (a restart, crash
    // recovery, pg_terminate_backend, a timeout); throws ConnectionLost when
    // connecting fails too.
    void ensureOpen();
    // Runs sql (statements without parameters) and waits for its end on the
    // socket, returning the moment it comes; every timeouts().waitSlice
    // meanwhile the wait's caller runs its events. How long the statements
    // may wait is theirs to say (lock_timeout). A failure rolls back the
    // transaction it leaves failed and throws as a statement does.
    void execWaiting(const std::string &sql, const Wait &wait);
    // The same for statements (each one, without parameters) followed, in
    // the same round trip, by `then` (a statement of this connection, bound)
    // when they all went through: its step() then reads what came back. A
    // failure of `then` alone leaves it to run by itself at its step.
    void execWaiting(const std::vector<std::string> &statements, const Wait &wait, PgStatement *then);
    // Runs sql (statements without parameters) after the next commit, in
    // its round trip, and then done, should the commit be made and sql run;
    // a rollback or a commit that fails drops both.
    void afterCommit(std::string sql, std::function<void()> done);
    // PQserverVersion: 150004 for 15.4; 0 when not connected.
    int serverVersion() const;

    // Throws the failure of result (or of the connection, when null); clears result.
    [[noreturn]] void raise(pg_result *result);

private:
    // socketErrno: errno right after the failed request, sent at sentAt (ms, steady clock).
    [[noreturn]] void raise(pg_result *result, int socketErrno, std::int64_t sentAt);
    bool closedByServer();
    std::string connectFailure(std::int64_t startedAt) const;
    static std::string noAnswer(std::int64_t waitedMs);
    static std::int64_t nowMs();
    std::string withPendingBegin(const std::string &sql);
    friend class PgStatement;
    pg_result *execute(PgStatement &st);
    // The leading statements (without parameters) and st (prepared first,
    // unless `once`) in one pipeline, one round trip; with a wait, its
    // events run every timeouts().waitSlice meanwhile. Returns st's result,
    // or the first failure (null: the connection's), and whether that was st's.
    pg_result *pipeline(const std::vector<std::string> &leading, PgStatement &st, bool preparing, bool once,
                        const std::vector<const char *> &values, int &socketErrno, const Wait *wait,
                        bool &statementFailed);
    void command(const std::string &sql);
    // The BEGIN of a transaction begun but not yet sent: it goes with the
    // transaction's first statement, in its round trip.
    std::vector<std::string> m_beginPending;
    void afterConnect();

    pg_conn *m_conn = nullptr;
    bool m_goodbye = false; // the server's FATAL notice came
    std::string m_where;
    long m_generation = 0;
    int m_changes = 0;
    std::optional<std::pair<TableInfo, DataFingerprint>> m_fingerprinted; // the last tableFingerprint
    std::optional<TableInfo> m_trustedTable;                             // of m_trusted
    DataFingerprint m_trusted;
    int m_nextName = 1;
    bool m_statementsStale = false; // the prepared statements are to be dropped before the next is prepared
    std::optional<std::chrono::milliseconds> m_busyWait; // for the transactions to come; nullopt: the session's
    struct AfterCommit {
        std::string sql;
        std::function<void()> done;
    };
    std::optional<AfterCommit> m_afterCommit;
    std::map<std::string, std::unique_ptr<PgStatement>, std::less<>> m_cache;
    // Columns hasColumn found, in generation m_columnsFoundIn; forgotten
    // when a transaction rolls back (it may have added them itself).
    std::set<std::pair<std::string, std::string>> m_columnsFound;
    long m_columnsFoundIn = -1;
};

// FNV-1a of the text: a stamp or a fingerprint of what the server says.
std::int64_t textHash(const std::string &text);

// The server of a connection string as messages name it: database@host:port
// (from the string and libpq's defaults, never the password).
std::string describeServer(const std::string &conninfo);
