#pragma once
// Record locks: one byte per rowid in a side file, locked with Linux
// open-file-description locks. Each RecordLocks opens the file itself, so two
// holders in one process conflict like two processes do, and the kernel
// drops a holder's locks when its descriptor closes or its process dies.
// The database file itself is never locked this way: SQLite keeps POSIX
// locks on it, which a stray close() in this process would silently drop.

#include <cstdint>
#include <string>

class RecordLocks {
public:
    enum class Result { Locked, HeldByOther };

    explicit RecordLocks(std::string path) : m_path(std::move(path)) {}
    ~RecordLocks();
    RecordLocks(const RecordLocks &) = delete;
    RecordLocks &operator=(const RecordLocks &) = delete;

    const std::string &path() const { return m_path; }
    // Opens (creating) the side file on first use; throws Exception with the
    // system's reason when it cannot, or when fcntl fails for another reason.
    Result tryLock(std::int64_t rowid);
    void unlock(std::int64_t rowid) noexcept;
    void close() noexcept;

private:
    void ensureOpen();
    std::string m_path;
    int m_fd = -1;
};
