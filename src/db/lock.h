#pragma once
// Record locks: one byte per rowid in a side file, locked with Linux
// open-file-description locks. Each RecordLocks opens the file itself, so two
// holders in one process conflict like two processes do, and the kernel
// drops a holder's locks when its descriptor closes or its process dies.
// The database file itself is never locked this way: SQLite keeps POSIX
// locks on it, which a stray close() in this process would silently drop.

#include <cstdint>
#include <set>
#include <string>

class RecordLocks {
public:
    // HeldHere: by another holder in this process; HeldByOther: by another process.
    enum class Result { Locked, HeldHere, HeldByOther };

    // The side file is made with `mode` (the table file's permissions), never
    // wider: anyone who may open it may take locks on it and so keep the
    // owner from writing.
    RecordLocks(std::string path, unsigned mode) : m_path(std::move(path)), m_mode(mode & 0666) {}
    ~RecordLocks();
    RecordLocks(const RecordLocks &) = delete;
    RecordLocks &operator=(const RecordLocks &) = delete;

    const std::string &path() const { return m_path; }
    // Opens (creating) the side file on first use, narrowing the permissions
    // of one this user owns to `mode`; throws Exception with the system's
    // reason when it cannot, or when fcntl fails for another reason.
    Result tryLock(std::int64_t rowid);
    void unlock(std::int64_t rowid) noexcept;
    void close() noexcept;

private:
    void ensureOpen();
    void forget(std::int64_t rowid) noexcept;
    std::string m_path;
    unsigned m_mode;
    int m_fd = -1;
    std::set<std::int64_t> m_held;
};

// Unlocks a record lock taken just before, when the scope ends, unless the
// holder keeps it (keep()): no failure path can leave a lock behind.
class RecordLockGuard {
public:
    RecordLockGuard(RecordLocks &locks, std::int64_t rowid) : m_locks(locks), m_rowid(rowid) {}
    ~RecordLockGuard() { release(); }
    RecordLockGuard(const RecordLockGuard &) = delete;
    RecordLockGuard &operator=(const RecordLockGuard &) = delete;
    void keep() { m_held = false; }
    void release() noexcept
    {
        if (m_held)
            m_locks.unlock(m_rowid);
        m_held = false;
    }

private:
    RecordLocks &m_locks;
    std::int64_t m_rowid;
    bool m_held = true;
};
