#pragma once
// Record locks: a holder's claim on one record of one table, from Edit to
// Post, seen by every other holder in this process and in any other
// process on the same data, and dropped when the holder ends however it
// ends. The engine's connection makes them (Connection::recordLocks).
//
// On a file: one byte per rowid in a side file, locked with Linux
// open-file-description locks. Each RecordLocks opens the file itself, so two
// holders in one process conflict like two processes do, and the kernel
// drops a holder's locks when its descriptor closes or its process dies.
// The database file itself is never locked this way: SQLite keeps POSIX
// locks on it, which a stray close() in this process would silently drop.

#include <chrono>
#include <cstdint>
#include <set>
#include <string>

class Statement;
class Wait;

// The records every lock holder of this process holds, by lock space (a side
// file's path, a server's table), so a refusal can say whether the holder is
// here or in another process.
namespace heldHere {
void add(const std::string &space, std::int64_t rowid);
bool holds(const std::string &space, std::int64_t rowid);
void remove(const std::string &space, std::int64_t rowid) noexcept;
} // namespace heldHere

class RecordLockSet {
public:
    // HeldHere: by another holder in this process; HeldByOther: by another process.
    enum class Result { Locked, HeldHere, HeldByOther };

    virtual ~RecordLockSet() = default;
    // Taking a record this holder already has succeeds (and needs one unlock).
    // Throws Exception (or DbError) when the lock cannot be tried at all.
    virtual Result tryLock(std::int64_t rowid) = 0;
    // tryLock for a holder that lets go at once (a settlement): a record
    // another process holds is waited for in line, woken the moment it is let
    // go, until the wait is over (then the holder is named as tryLock does);
    // every timeouts().waitSlice meanwhile the wait's caller runs its events.
    // One held in this process is refused at once: its holder cannot let go
    // while this one waits. Where the engine can, the lock also ends by
    // itself when its holder goes silent (a frozen or cut-off process), so
    // others wait for it a bounded time. `then`, if given, is the statement
    // the caller runs next (bound): where the engine can, it goes in the
    // round trip that takes the lock, and its step() reads what came back.
    virtual Result waitLock(std::int64_t rowid, const Wait &wait, Statement *then) = 0;
    virtual void unlock(std::int64_t rowid) noexcept = 0;
    // Where the engine can, the lock goes with the connection's next commit,
    // in its round trip, should that commit succeed (unlock() then finds
    // nothing left to do); a commit that fails, or none, leaves it held.
    virtual void unlockAtCommit(std::int64_t rowid) { (void)rowid; }
    // Whether this holder has the record locked still.
    virtual bool holds(std::int64_t rowid) const = 0;
    // Drops every lock of this holder.
    virtual void close() noexcept = 0;
    // Why the locks would keep this process from writing, "" when nothing.
    virtual std::string readOnlyReason() const { return {}; }
};

class RecordLocks : public RecordLockSet {
public:

    // `tableMode`, `tableOwner` and `tableGroup` are the table file's. Anyone
    // who may open the side file may take locks on it and so keep the others
    // from writing: it is open (read and write) only to the classes that may
    // write the table, in the table's group.
    RecordLocks(std::string path, unsigned tableMode, unsigned tableOwner, unsigned tableGroup);
    ~RecordLocks() override;
    RecordLocks(const RecordLocks &) = delete;
    RecordLocks &operator=(const RecordLocks &) = delete;

    const std::string &path() const { return m_path; }
    // Opens a side file that is there already and sets its permissions;
    // one made later gets them when it is made. Returns why the file cannot
    // serve ("" when it can): not a regular file (a symbolic link is not
    // followed), or another account's. One that cannot be opened for
    // writing is told by readOnlyReason().
    std::string prepare();
    // Opens (creating) the side file on first use, narrowing the permissions
    // of one this user owns to `mode`; throws Exception with the system's
    // reason when it cannot, or when fcntl fails for another reason.
    Result tryLock(std::int64_t rowid) override;
    // Blocks in F_OFD_SETLKW, which the kernel ends the moment the holder
    // lets go; a timer signal to this thread interrupts it every slice (and
    // at the end of the wait), so the caller's events run and the bound holds.
    Result waitLock(std::int64_t rowid, const Wait &wait, Statement *then) override;
    void unlock(std::int64_t rowid) noexcept override;
    bool holds(std::int64_t rowid) const override { return m_held.count(rowid) != 0; }
    // Every record at once, for one who replaces them all. Taken a stretch
    // at a time, each record another holder has waited for alone, so that
    // holders who come and go cannot keep it out; false, keeping none, when
    // the deadline passes first. close() drops it.
    bool lockAll(std::chrono::steady_clock::time_point deadline);
    void close() noexcept override;
    // The side file exists and cannot be opened for writing.
    std::string readOnlyReason() const override;

private:
    void ensureOpen();
    std::string openChecked(bool create);
    void forget(std::int64_t rowid) noexcept;
    std::string m_path;
    unsigned m_mode;
    unsigned m_tableOwner;
    unsigned m_tableGroup;
    int m_fd = -1;
    int m_openErrno = 0; // why prepare() could not open it for writing
    std::set<std::int64_t> m_held;
};

// Unlocks a record lock taken just before, when the scope ends, unless the
// holder keeps it (keep()): no failure path can leave a lock behind.
class RecordLockGuard {
public:
    RecordLockGuard(RecordLockSet &locks, std::int64_t rowid) : m_locks(locks), m_rowid(rowid) {}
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
    RecordLockSet &m_locks;
    std::int64_t m_rowid;
    bool m_held = true;
};
