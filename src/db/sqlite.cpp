#include "db/sqlite.h"

#include "db/lock.h"
#include "db/timeouts.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace {

[[noreturn]] void raiseFrom(sqlite3 *db, int rc)
{
    if (!db)
        throw SqliteError(rc & 0xFF, rc, 0, sqlite3_errstr(rc));
    const int extended = sqlite3_extended_errcode(db);
    // The connection's message belongs to the last call; fall back to the
    // generic text when the code we were given is a different one.
    const bool matches = (extended & 0xFF) == (rc & 0xFF);
    throw SqliteError(rc & 0xFF, matches ? extended : rc, sqlite3_system_errno(db),
                      matches ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

// The watched files as this process last left them, by device and inode,
// while any connection watches them (an inode number is reused once freed).
struct Seen {
    int watchers = 0;
    bool known = false;
    // Once found replaced, no later look blesses what stands there: this
    // process never writes to it again.
    bool replaced = false;
    SqliteDb::FileState state;
};

// Whether the file can have come from `seen` by commits alone. Another
// program's commit moves the counter on and never puts the schema cookie
// back; a copy over the file may bring any counter, but one equal to the last
// seen only with another modification time or size, and an older file a
// smaller one.
bool fromCommits(const SqliteDb::FileState &seen, const SqliteDb::FileState &now, bool rollbackJournal)
{
    if (now.changeCounter < seen.changeCounter || now.schemaCookie < seen.schemaCookie)
        return false;
    return !rollbackJournal || now.changeCounter != seen.changeCounter || now == seen;
}

// Guards seenFiles() and trustedFiles(): connections are made on other
// threads too (connection.h). Held only while the maps are used (and the
// trust's follower is told), never over SQLite's reads. Never destroyed, as
// the maps.
std::mutex &watchedFilesMutex()
{
    static auto *mutex = new std::mutex;
    return *mutex;
}

// Never destroyed: a connection kept for reuse (connection.h) closes at the
// exit, after any static made later than its first use would be gone.
std::map<std::pair<unsigned long long, unsigned long long>, Seen> &seenFiles()
{
    static auto *seen = new std::map<std::pair<unsigned long long, unsigned long long>, Seen>;
    return *seen;
}

// The files whose state a caller took as known, by device and inode, as this
// process's own commits have left them. Kept while no connection watches
// them too: the start-up check's connection is gone before the main
// window's open.
std::map<std::pair<unsigned long long, unsigned long long>, SqliteDb::FileStamp> &trustedFiles()
{
    static auto *trusted = new std::map<std::pair<unsigned long long, unsigned long long>, SqliteDb::FileStamp>;
    return *trusted;
}

std::function<void(const DataFingerprint &)> &trustFollower()
{
    static auto *follower = new std::function<void(const DataFingerprint &)>;
    return *follower;
}

DataFingerprint fingerprintOf(const SqliteDb::FileStamp &stamp)
{
    return {"file:" + std::to_string(stamp.device) + ":" + std::to_string(stamp.inode),
            std::to_string(stamp.state.changeCounter) + ":" + std::to_string(stamp.state.size) + ":" +
                std::to_string(stamp.state.mtimeNs) + ":" + std::to_string(stamp.ctimeNs)};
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
    const int rc = sqlite3_prepare_v2(db.handle(), sql.data(), int(sql.size()), &m_stmt, nullptr);
    if (rc != SQLITE_OK)
        db.raise(rc);
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(m_stmt);
}

SqliteStatement::SqliteStatement(SqliteStatement &&other) noexcept
    : m_db(other.m_db), m_stmt(std::exchange(other.m_stmt, nullptr))
{
}

SqliteStatement &SqliteStatement::operator=(SqliteStatement &&other) noexcept
{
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
    check(sqlite3_bind_text64(m_stmt, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

SqliteStatement &SqliteStatement::bindNull(int index)
{
    check(sqlite3_bind_null(m_stmt, index));
    return *this;
}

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
    if (!data || size <= 0)
        return {};
    return std::string(static_cast<const char *>(data), std::size_t(size));
}

SqliteDb::SqliteDb(const std::string &path, int flags) : m_path(path)
{
    const int rc = sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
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
    if (!m_watched.empty()) {
        const std::lock_guard lock(watchedFilesMutex());
        auto &files = seenFiles();
        const auto it = files.find(std::pair(m_device, m_inode));
        if (it != files.end() && --it->second.watchers <= 0)
            files.erase(it);
    }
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

std::pair<std::int64_t, std::int64_t> SqliteDb::commitStamp()
{
    StatementScope version(cached("PRAGMA data_version"));
    version->step();
    return {version->columnInt64(0), sqlite3_total_changes64(m_db)};
}

int SqliteDb::pagesWritten() const
{
    int written = 0, highest = 0;
    sqlite3_db_status(m_db, SQLITE_DBSTATUS_CACHE_WRITE, &written, &highest, 0);
    return written;
}

void SqliteDb::setTrustFollower(std::function<void(const DataFingerprint &)> follower)
{
    trustFollower() = std::move(follower);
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

void SqliteDb::watchFile(const std::string &path)
{
    m_watched = path;
    {
        StatementScope mode(cached("PRAGMA journal_mode"));
        m_rollbackJournal = !mode->step() || mode->columnText(0) != "wal";
    }
    FileStamp stamp;
    if (!readFileState(stamp)) {
        m_watched.clear();
        throw SqliteError(SQLITE_NOTFOUND, SQLITE_NOTFOUND, 0, "'" + path + "' is gone");
    }
    m_device = stamp.device;
    m_inode = stamp.inode;
    {
        const std::lock_guard lock(watchedFilesMutex());
        ++seenFiles()[std::pair(m_device, m_inode)].watchers;
    }
    noteWatchedFile();
}

bool SqliteDb::readFileState(FileStamp &stamp) const
{
    struct stat info;
    if (::stat(m_watched.c_str(), &info) != 0)
        return false;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.state.size = info.st_size;
    stamp.state.mtimeNs = info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec;
    stamp.ctimeNs = info.st_ctim.tv_sec * 1000000000LL + info.st_ctim.tv_nsec;
    // The header through SQLite's own descriptor: opening the file again
    // and closing it would drop SQLite's locks on it. Bytes 16 and 17 are the
    // page size (1: 65536), 18 and 19 the write and read versions (1:
    // rollback journal), 24 the change counter, 28 the pages, 40 the schema
    // cookie, 92 the counter for which the pages are valid.
    sqlite3_file *file = nullptr;
    unsigned char header[96] = {};
    stamp.state.changeCounter = 0;
    stamp.state.schemaCookie = 0;
    stamp.rollbackHeader = false;
    stamp.shorter = false;
    if (sqlite3_file_control(m_db, "main", SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK && file &&
        file->pMethods && file->pMethods->xRead(file, header, sizeof header, 0) == SQLITE_OK) {
        const auto at = [&](int offset) {
            return std::uint32_t(header[offset]) << 24 | std::uint32_t(header[offset + 1]) << 16 |
                   std::uint32_t(header[offset + 2]) << 8 | header[offset + 3];
        };
        stamp.rollbackHeader = header[18] == 1 && header[19] == 1;
        stamp.state.changeCounter = at(24);
        stamp.state.schemaCookie = at(40);
        const long long pageSize = header[16] == 0 && header[17] == 1 ? 65536 : header[16] << 8 | header[17];
        if (at(92) == at(24))
            stamp.shorter = info.st_size < pageSize * at(28);
    }
    return true;
}

bool SqliteDb::readStampLocked(FileStamp &stamp)
{
    if (m_watched.empty() || !sqlite3_get_autocommit(m_db))
        return false;
    try {
        // The statement holds the shared lock until reset: no commit is
        // half-way through meanwhile, and a hot journal has been rolled back.
        StatementScope read(cached("SELECT 1 FROM sqlite_master LIMIT 1"));
        read->step();
        return readFileState(stamp) && stamp.device == m_device && stamp.inode == m_inode;
    } catch (const SqliteError &) {
        return false;
    }
}

void SqliteDb::noteWatchedFile() noexcept
{
    noteFile(false);
}

void SqliteDb::noteFile(bool committed) noexcept
{
    if (m_watched.empty())
        return;
    bool wasKnown = false;
    {
        const std::lock_guard lock(watchedFilesMutex());
        Seen &seen = seenFiles()[std::pair(m_device, m_inode)];
        if (seen.replaced)
            return;
        wasKnown = std::exchange(seen.known, false);
    }
    if (!sqlite3_get_autocommit(m_db))
        return;
    FileStamp stamp;
    const bool read = readStampLocked(stamp);
    const std::lock_guard lock(watchedFilesMutex());
    Seen &seen = seenFiles()[std::pair(m_device, m_inode)];
    if (read && (fileTorn(stamp) || (wasKnown && !fromCommits(seen.state, stamp.state, m_rollbackJournal)))) {
        markReplaced();
        return;
    }
    seen.known = read;
    if (seen.known)
        seen.state = stamp.state;
    carryTrust(seen.known, stamp, committed);
}

// Called with watchedFilesMutex() held.
void SqliteDb::carryTrust(bool known, const FileStamp &after, bool committed) noexcept
{
    const std::optional<FileStamp> before = std::exchange(m_trustedBefore, std::nullopt);
    auto &trusted = trustedFiles();
    const auto it = trusted.find(std::pair(m_device, m_inode));
    if (it == trusted.end())
        return;
    if (!known || !after.rollbackHeader) {
        trusted.erase(it);
    } else if (before) {
        // Our own commit, and no one else's: the counter moved on by exactly
        // one from the trusted state found under the write lock.
        if (after == *before)
            it->second = after;
        else if (committed && pagesWritten() != m_pagesBefore &&
                 after.state.changeCounter == before->state.changeCounter + 1) {
            it->second = after;
            if (trustFollower())
                trustFollower()(fingerprintOf(after));
        }
        else
            trusted.erase(it);
    } else if (!(after == it->second)) {
        trusted.erase(it);
    }
}

void SqliteDb::checkWatchedFile(bool lockHeld)
{
    if (m_watched.empty())
        return;
    FileStamp stamp;
    if (!readFileState(stamp) || stamp.device != m_device || stamp.inode != m_inode)
        replaced();
    const FileState &now = stamp.state;
    const std::lock_guard lock(watchedFilesMutex());
    Seen &seen = seenFiles()[std::pair(m_device, m_inode)];
    if (seen.replaced)
        replaced();
    if ((lockHeld && fileTorn(stamp)) || (seen.known && !fromCommits(seen.state, now, m_rollbackJournal))) {
        markReplaced();
        replaced();
    }
    if (lockHeld) {
        seen.state = now;
        seen.known = true;
        // Whether the commit to come starts from the trusted state.
        m_trustedBefore.reset();
        auto &trusted = trustedFiles();
        const auto it = trusted.find(std::pair(m_device, m_inode));
        if (it != trusted.end()) {
            if (it->second == stamp) {
                m_trustedBefore = stamp;
                m_pagesBefore = pagesWritten();
            }
            else
                trusted.erase(it);
        }
    }
}

bool SqliteDb::reusable()
{
    if (m_watched.empty() || !sqlite3_get_autocommit(m_db))
        return false;
    for (sqlite3_stmt *st = sqlite3_next_stmt(m_db, nullptr); st; st = sqlite3_next_stmt(m_db, st))
        if (sqlite3_stmt_busy(st))
            return false;
    FileStamp stamp;
    return readFileState(stamp) && stamp.device == m_device && stamp.inode == m_inode;
}

DataFingerprint SqliteDb::fingerprint()
{
    FileStamp stamp;
    if (!m_rollbackJournal || !readStampLocked(stamp) || !stamp.rollbackHeader)
        return {};
    return fingerprintOf(stamp);
}

void SqliteDb::trustFingerprint(const DataFingerprint &now)
{
    FileStamp stamp;
    if (!m_rollbackJournal || !readStampLocked(stamp) || !stamp.rollbackHeader)
        return;
    const std::lock_guard lock(watchedFilesMutex());
    auto &trusted = trustedFiles();
    if (!now.empty() && fingerprintOf(stamp) == now)
        trusted[std::pair(m_device, m_inode)] = stamp;
    else
        trusted.erase(std::pair(m_device, m_inode));
}

DataFingerprint SqliteDb::trustedFingerprint()
{
    std::optional<FileStamp> trusted;
    {
        const std::lock_guard lock(watchedFilesMutex());
        const auto it = trustedFiles().find(std::pair(m_device, m_inode));
        if (it != trustedFiles().end())
            trusted = it->second;
    }
    if (m_watched.empty() || !trusted)
        return {};
    FileStamp stamp;
    if (!readStampLocked(stamp) || !(stamp == *trusted)) {
        const std::lock_guard lock(watchedFilesMutex());
        trustedFiles().erase(std::pair(m_device, m_inode));
        return {};
    }
    return fingerprintOf(stamp);
}

bool SqliteDb::fileTorn(const FileStamp &stamp) const
{
    // Where a commit writes the file only while no one reads it: under a
    // lock, a file shorter than its header says is a copy half-written.
    return m_rollbackJournal && stamp.rollbackHeader && stamp.shorter;
}

// Called with watchedFilesMutex() held.
void SqliteDb::markReplaced() noexcept
{
    Seen &seen = seenFiles()[std::pair(m_device, m_inode)];
    seen.replaced = true;
    seen.known = false;
    trustedFiles().erase(std::pair(m_device, m_inode));
}

void SqliteDb::replaced() const
{
    throw SqliteError(SQLITE_NOTFOUND, SQLITE_NOTFOUND, 0,
                      "'" + m_watched +
                          "' was replaced or removed while the game ran: nothing was written; restart the game");
}

std::optional<TableInfo> SqliteDb::tableInfo(const std::string &table)
{
    TableInfo info;
    {
        // This read is also what reveals a file that is not a database.
        StatementScope st(cached("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE"));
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

std::string SqliteDb::fileIntegrityProblem()
{
    StatementScope st(cached("PRAGMA integrity_check(1)"));
    if (st->step() && st->columnText(0) != "ok")
        return st->columnText(0);
    return {};
}

namespace {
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
    sqlite3_set_authorizer(m_db, nullptr, nullptr);
    return tables;
}

namespace {

std::string resolvedPath(const std::string &path)
{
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
    const std::string folder = resolved.substr(0, resolved.rfind('/') + 1);
    if (!writable(folder))
        return "its folder '" + folder + "' is read-only (the journal and the lock file cannot be made there)";
    return {};
}

std::unique_ptr<RecordLockSet> SqliteDb::recordLocks(const TableInfo &)
{
    struct stat info;
    const bool known = ::stat(m_path.c_str(), &info) == 0;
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
    noteFile(true);
}

void SqliteDb::rollback() noexcept
{
    // A failed COMMIT may already have ended the transaction.
    if (!sqlite3_get_autocommit(m_db))
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    noteWatchedFile();
}
