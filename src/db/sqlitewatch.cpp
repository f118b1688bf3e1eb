// The watch a connection keeps on its file, and the trust carried by this
// process's own commits (sqlite.h: watchFile, fingerprint).
#include "db/sqlite.h"

#include <sqlite3.h>

#include <sys/stat.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace {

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

void SqliteDb::unwatchFile() noexcept
{
    if (m_watched.empty())
        return;
    const std::lock_guard lock(watchedFilesMutex());
    auto &files = seenFiles();
    const auto it = files.find(std::pair(m_device, m_inode));
    if (it != files.end() && --it->second.watchers <= 0)
        files.erase(it);
}

void setTrustFollower(std::function<void(const DataFingerprint &)> follower)
{
    trustFollower() = std::move(follower);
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
    FileState before;
    {
        const std::lock_guard lock(watchedFilesMutex());
        Seen &seen = seenFiles()[std::pair(m_device, m_inode)];
        if (seen.replaced)
            return;
        wasKnown = std::exchange(seen.known, false);
        before = seen.state;
    }
    if (!sqlite3_get_autocommit(m_db))
        return;
    FileStamp stamp;
    const bool read = readStampLocked(stamp);
    const std::lock_guard lock(watchedFilesMutex());
    Seen &seen = seenFiles()[std::pair(m_device, m_inode)];
    // Against the state as it stood before this read: another connection of
    // the process may have noted a later one meanwhile.
    if (read && (fileTorn(stamp) || (wasKnown && !fromCommits(before, stamp.state, m_rollbackJournal)))) {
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
    // Without the write lock, the look is taken under the shared one: another
    // program's commit half-way (its new modification time shown before its
    // bytes, its pages written before its header's counter) is not the file
    // it leaves. A file SQLite cannot read is judged by what stands there.
    std::optional<StatementScope> shared;
    if (!lockHeld) {
        try {
            shared.emplace(cached("SELECT 1 FROM sqlite_master LIMIT 1"));
            (*shared)->step();
        } catch (const SqliteError &e) {
            if (e.kind() == DbError::Kind::Busy)
                throw;
        }
    }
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
