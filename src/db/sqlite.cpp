/*
 * Carries out the SQLite side of the connection interface: it opens a file, prepares and steps
 * statements, reads the schema and runs transactions. The connection owns the SQLite handle and a
 * cache of prepared statements keyed by their SQL, and each statement points back to its
 * connection, so it must not outlive it. Result codes that mean failure go through one helper,
 * which turns them into SqliteError. Begin, commit and rollback also drive the check on the
 * watched file: it is compared once the write lock is held and noted again when the transaction
 * ends.
 */
#include "db/sqlite.h"

#include "db/lock.h"
#include "db/timeouts.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <map>
#include <string>
#include <utility>

namespace {

// Codes may be primary or extended: the low byte is the primary one, so 2067
// (SQLITE_CONSTRAINT_UNIQUE) & 0xFF gives 19 (SQLITE_CONSTRAINT). The connection's own message and
// extended code are used only when their primary code agrees with rc.
[[noreturn]] void raiseFrom(sqlite3 *db, int rc)
{
    // sqlite3_open_v2 leaves no handle when it cannot allocate one, so there is no connection to
    // ask for a message.
    if (!db)
        throw SqliteError(rc & 0xFF, rc, 0, sqlite3_errstr(rc));
    const int extended = sqlite3_extended_errcode(db);
    // The connection's message belongs to the last call; fall back to the
    // generic text when the code we were given is a different one.
    const bool matches = (extended & 0xFF) == (rc & 0xFF);
    throw SqliteError(rc & 0xFF, matches ? extended : rc, sqlite3_system_errno(db),
                      matches ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

} // namespace

DbError::Kind SqliteError::kindOf(int code, int extendedCode)
{
    switch (code) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return Kind::Busy;
    case SQLITE_READONLY: return Kind::ReadOnly;
    case SQLITE_NOTADB: return Kind::NotADatabase;
    case SQLITE_CORRUPT: return Kind::Corrupt;
    case SQLITE_FULL: return Kind::Full;
    case SQLITE_IOERR: return Kind::IoError;
    case SQLITE_CANTOPEN: return Kind::CantOpen;
    case SQLITE_NOTFOUND: return Kind::NotFound;
    case SQLITE_CONSTRAINT:
        // The primary code is the same for every broken constraint; only the extended one tells a
        // duplicate from a missing value.
        if (extendedCode == SQLITE_CONSTRAINT_UNIQUE || extendedCode == SQLITE_CONSTRAINT_PRIMARYKEY)
            return Kind::Unique;
        if (extendedCode == SQLITE_CONSTRAINT_NOTNULL)
            return Kind::NotNull;
        return Kind::Constraint;
    default: return Kind::Other;
    }
}

SqliteStatement::SqliteStatement(SqliteDb &db, std::string_view sql) : m_db(&db)
{
    // The length is passed because a string_view need not end in a zero byte. Only the first
    // statement in the text is compiled, as the pointer to the rest is not asked for.
    const int rc = sqlite3_prepare_v2(db.handle(), sql.data(), int(sql.size()), &m_stmt, nullptr);
    if (rc != SQLITE_OK)
        db.raise(rc);
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(m_stmt);
}

// The source is left with a null statement, which sqlite3_finalize accepts and ignores, so its
// destructor does no harm.
SqliteStatement::SqliteStatement(SqliteStatement &&other) noexcept
    : m_db(other.m_db), m_stmt(std::exchange(other.m_stmt, nullptr))
{
}

SqliteStatement &SqliteStatement::operator=(SqliteStatement &&other) noexcept
{
    // Without this test, assigning a statement to itself would finalize the very one it keeps.
    if (this != &other) {
        sqlite3_finalize(m_stmt);
        m_db = other.m_db;
        m_stmt = std::exchange(other.m_stmt, nullptr);
    }
    return *this;
}

void SqliteStatement::check(int rc) const
{
    if (rc != SQLITE_OK)
        m_db->raise(rc);
}

SqliteStatement &SqliteStatement::bindInt64(int index, std::int64_t value)
{
    check(sqlite3_bind_int64(m_stmt, index, value));
    return *this;
}

SqliteStatement &SqliteStatement::bindDouble(int index, double value)
{
    check(sqlite3_bind_double(m_stmt, index, value));
    return *this;
}

SqliteStatement &SqliteStatement::bindText(int index, std::string_view value)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the caller's text may go away
    // before the statement is stepped.
    check(sqlite3_bind_text64(m_stmt, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

SqliteStatement &SqliteStatement::bindNull(int index)
{
    check(sqlite3_bind_null(m_stmt, index));
    return *this;
}

// True while there is a row to read, false at the end; any other result throws, and as raise()
// does not return, nothing follows it.
bool SqliteStatement::step()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    m_db->raise(rc);
}

void SqliteStatement::reset() noexcept
{
    // The code returned here only repeats the failure of the last step, which step() has already
    // thrown. Bindings survive sqlite3_reset, so they are cleared too; otherwise a cached
    // statement would carry old values into its next use.
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

int SqliteStatement::columnCount() const
{
    return sqlite3_column_count(m_stmt);
}

SqliteStatement::Type SqliteStatement::columnType(int column) const
{
    switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_INTEGER: return Type::Integer;
    case SQLITE_FLOAT: return Type::Real;
    case SQLITE_TEXT: return Type::Text;
    case SQLITE_BLOB: return Type::Blob;
    default: return Type::Null;
    }
}

std::int64_t SqliteStatement::columnInt64(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

double SqliteStatement::columnDouble(int column) const
{
    return sqlite3_column_double(m_stmt, column);
}

std::string SqliteStatement::columnText(int column) const
{
    // Blobs come back as their bytes: column_blob before column_bytes, as SQLite asks.
    const void *data = sqlite3_column_type(m_stmt, column) == SQLITE_BLOB
                           ? sqlite3_column_blob(m_stmt, column)
                           : static_cast<const void *>(sqlite3_column_text(m_stmt, column));
    const int size = sqlite3_column_bytes(m_stmt, column);
    // NULL and an empty value both come back as an empty string; columnType tells them apart. The
    // size comes from SQLite, so zero bytes inside a value are kept.
    if (!data || size <= 0)
        return {};
    return std::string(static_cast<const char *>(data), std::size_t(size));
}

SqliteDb::SqliteDb(const std::string &path, int flags) : m_path(path)
{
    const int rc = sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails. The destructor does not run
        // for a constructor that throws, so the handle is closed here, after the error has been
        // read from it.
        try {
            raiseFrom(m_db, rc);
        } catch (...) {
            sqlite3_close_v2(m_db);
            m_db = nullptr;
            throw;
        }
    }
    sqlite3_extended_result_codes(m_db, 1);
}

SqliteDb::~SqliteDb()
{
    unwatchFile();
    m_cache.clear(); // statements first: close_v2 would otherwise defer
    sqlite3_close_v2(m_db);
}

void SqliteDb::raise(int rc) const
{
    raiseFrom(m_db, rc);
}

void SqliteDb::exec(const std::string &sql)
{
    const int rc = sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        raise(rc);
}

// The same text gives the same statement object, so two users of one SQL text at a time would
// disturb each other's rows. The reference stays valid until the connection is destroyed, and a
// text that fails to prepare is not cached.
SqliteStatement &SqliteDb::cached(const std::string &sql)
{
    auto it = m_cache.find(sql);
    if (it == m_cache.end())
        it = m_cache.emplace(sql, std::make_unique<SqliteStatement>(*this, sql)).first;
    return *it->second;
}

std::int64_t SqliteDb::lastInsertRowId()
{
    return sqlite3_last_insert_rowid(m_db);
}

int SqliteDb::changes() const
{
    return sqlite3_changes(m_db);
}

// data_version does not move for this connection's own commits, so its count of changed rows is
// paired with it. Stamps compare only with others from the same connection.
std::pair<std::int64_t, std::int64_t> SqliteDb::commitStamp()
{
    StatementScope version(cached("PRAGMA data_version"));
    version->step();
    return {version->columnInt64(0), sqlite3_total_changes64(m_db)};
}

int SqliteDb::pagesWritten() const
{
    // The final 0 leaves SQLite's counter running, so two calls can be compared to see whether
    // pages were written between them.
    int written = 0, highest = 0;
    sqlite3_db_status(m_db, SQLITE_DBSTATUS_CACHE_WRITE, &written, &highest, 0);
    return written;
}

bool SqliteDb::readOnly() const
{
    return sqlite3_db_readonly(m_db, "main") == 1;
}

void SqliteDb::setBusyTimeout(int milliseconds)
{
    const int rc = sqlite3_busy_timeout(m_db, milliseconds);
    if (rc != SQLITE_OK)
        raise(rc);
}

void SqliteDb::setBusyWait(std::optional<std::chrono::milliseconds> wait)
{
    setBusyTimeout(int(wait.value_or(timeouts().fileBusy).count()));
}


std::optional<TableInfo> SqliteDb::tableInfo(const std::string &table)
{
    TableInfo info;
    {
        // This read is also what reveals a file that is not a database.
        StatementScope st(cached("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE"));
        // The match ignores ASCII case, and the name as the schema spells it is what goes into the
        // result and the column query.
        st->bindText(1, table);
        if (!st->step())
            return std::nullopt;
        info.name = st->columnText(0);
    }
    info.idColumn = "rowid";
    StatementScope st(cached("SELECT name FROM pragma_table_info(?1)"));
    st->bindText(1, info.name);
    while (st->step())
        info.columns.push_back(st->columnText(0));
    return info;
}

std::string SqliteDb::integrityProblem(const TableInfo &table)
{
    StatementScope st(cached("PRAGMA integrity_check(" + quoteIdentifier(table.name) + ")"));
    if (st->step() && st->columnText(0) != "ok")
        return st->columnText(0);
    return {};
}

bool SqliteDb::hasTable(const std::string &table)
{
    StatementScope st(cached("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1"));
    st->bindText(1, table);
    return st->step();
}

bool SqliteDb::hasColumn(const std::string &table, const std::string &column)
{
    StatementScope st(cached("SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2"));
    st->bindText(1, table).bindText(2, column);
    return st->step();
}

std::vector<SchemaObject> SqliteDb::schemaObjects()
{
    std::vector<SchemaObject> objects;
    StatementScope st(cached("SELECT type, name, tbl_name, sql FROM sqlite_master"));
    // Indexes SQLite makes itself have a NULL sql, which arrives as an empty string.
    while (st->step())
        objects.push_back({st->columnText(0), st->columnText(1), st->columnText(2), st->columnText(3)});
    return objects;
}

std::string SqliteDb::dataIntegrityProblem()
{
    StatementScope st(cached("PRAGMA integrity_check(1)"));
    if (st->step() && st->columnText(0) != "ok")
        return st->columnText(0);
    return {};
}

namespace {
// SQLite calls this for each column a statement refers to, so a table can be listed several times.
// Returning SQLITE_OK lets the preparation go on.
int collectRead(void *tables, int action, const char *table, const char *, const char *, const char *)
{
    if (action == SQLITE_READ && table)
        static_cast<std::vector<std::string> *>(tables)->push_back(table);
    return SQLITE_OK;
}
} // namespace

std::vector<std::string> SqliteDb::tablesReadBy(const std::string &sql)
{
    std::vector<std::string> tables;
    sqlite3_set_authorizer(m_db, collectRead, &tables);
    sqlite3_stmt *st = nullptr;
    // Prepared only to learn what it reads: never stepped.
    if (sqlite3_prepare_v2(m_db, sql.c_str(), int(sql.size()), &st, nullptr) != SQLITE_OK)
        tables.clear();
    sqlite3_finalize(st);
    // The authorizer holds a pointer to the local vector, so it must be removed before returning.
    sqlite3_set_authorizer(m_db, nullptr, nullptr);
    return tables;
}

namespace {

std::string resolvedPath(const std::string &path)
{
    // realpath fails when the path does not exist, and the path is then used as given.
    char *resolved = ::realpath(path.c_str(), nullptr);
    std::string out = resolved ? resolved : path;
    std::free(resolved);
    return out;
}

// Effective ids, as the opens that SQLite and the record locks make.
bool writable(const std::string &path)
{
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

} // namespace

std::string SqliteDb::readOnlyReason(const TableInfo &)
{
    if (readOnly() || !writable(m_path))
        return "the file '" + m_path + "' is read-only";
    const std::string resolved = resolvedPath(m_path);
    // Keeps the last slash: "/srv/a.db" has it at index 4, so the first 5 characters, "/srv/",
    // remain.
    const std::string folder = resolved.substr(0, resolved.rfind('/') + 1);
    if (!writable(folder))
        return "its folder '" + folder + "' is read-only (the journal and the lock file cannot be made there)";
    return {};
}

std::unique_ptr<RecordLockSet> SqliteDb::recordLocks(const TableInfo &)
{
    struct stat info;
    const bool known = ::stat(m_path.c_str(), &info) == 0;
    // The resolved path makes every symbolic link to the file lead to the same lock file. If stat
    // fails, the lock file gets mode 0600 and this process's effective owner and group.
    auto locks = std::make_unique<RecordLocks>(resolvedPath(m_path) + "-lock", known ? unsigned(info.st_mode) : 0600u,
                                               known ? unsigned(info.st_uid) : unsigned(::geteuid()),
                                               known ? unsigned(info.st_gid) : unsigned(::getegid()));
    if (const std::string problem = locks->prepare(); !problem.empty())
        throw DbError(DbError::Kind::CantOpen, problem);
    return locks;
}

void SqliteDb::begin(TransactionMode mode)
{
    {
        StatementScope begin(cached(mode == TransactionMode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED"));
        begin->run();
    }
    if (mode == TransactionMode::Deferred)
        return;
    // With the write lock held: no SQLite writer can be at work meanwhile.
    try {
        // A failed check must not leave the write lock held, so the transaction is rolled back
        // before the error goes on to the caller.
        checkWatchedFile(true);
    } catch (...) {
        rollback();
        throw;
    }
}

void SqliteDb::commit()
{
    {
        StatementScope commit(cached("COMMIT"));
        commit->run();
    }
    // Reached only when COMMIT succeeded; if it throws, the transaction may still be open and the
    // caller has to roll back.
    noteFile(true);
}

void SqliteDb::rollback() noexcept
{
    // A failed COMMIT may already have ended the transaction.
    if (!sqlite3_get_autocommit(m_db))
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    noteWatchedFile();
}
