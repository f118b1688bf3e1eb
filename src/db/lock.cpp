#include "db/lock.h"

#include "core/errors.h"
#include "db/timeouts.h"
#include "db/wait.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <pthread.h>
#include <set>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Rowids may be zero or negative in a hand-made file; folding them into the
// non-negative offsets can only make two records share a byte (a false
// conflict), never let two holders edit one record.
off_t offsetOf(std::int64_t rowid)
{
    return off_t(std::uint64_t(rowid) & std::uint64_t(INT64_MAX));
}

struct flock rangeOf(std::int64_t rowid, short type)
{
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = offsetOf(rowid);
    fl.l_len = 1;
    fl.l_pid = 0; // required for OFD locks
    return fl;
}

std::map<std::string, std::multiset<std::int64_t>> &heldRecords()
{
    static std::map<std::string, std::multiset<std::int64_t>> held;
    return held;
}

// Read and write for each class that may write the table, nothing for the others.
unsigned lockModeFor(unsigned tableMode)
{
    unsigned mode = 0;
    if (tableMode & S_IWUSR)
        mode |= S_IRUSR | S_IWUSR;
    if (tableMode & S_IWGRP)
        mode |= S_IRGRP | S_IWGRP;
    if (tableMode & S_IWOTH)
        mode |= S_IROTH | S_IWOTH;
    return mode;
}

// Why a side file found there cannot hold the locks, "" when it can. Besides
// this account, only the table's owner (who may write the table anyway) may
// own it.
std::string unusable(const struct stat &info, unsigned tableOwner)
{
    if (S_ISLNK(info.st_mode))
        return "is a symbolic link";
    if (S_ISDIR(info.st_mode))
        return "is a directory";
    if (!S_ISREG(info.st_mode))
        return "is not a regular file";
    if (info.st_uid != ::geteuid() && info.st_uid != tableOwner)
        return "belongs to another account (uid " + std::to_string(info.st_uid) + ")";
    return {};
}

// The signal that ends a blocked wait for a record lock with EINTR: a
// real-time one nothing else in the program uses, whose handler does nothing.
int wakeSignal()
{
    return SIGRTMIN + 5;
}

void onWake(int) {}

timespec timespecOf(std::chrono::milliseconds ms)
{
    return timespec{time_t(ms.count() / 1000), long(ms.count() % 1000) * 1000000L};
}

// Interrupts this thread's blocking call once the time armed has passed, and
// every millisecond after that until disarmed: a signal that came before the
// call started to block would otherwise leave it blocked.
class WakeTimer {
public:
    WakeTimer()
    {
        static std::once_flag installed;
        std::call_once(installed, [] {
            struct sigaction action {};
            action.sa_handler = onWake;
            sigemptyset(&action.sa_mask);
            action.sa_flags = 0; // no SA_RESTART: the blocked call returns
            if (::sigaction(wakeSignal(), &action, nullptr) != 0)
                throw Exception(std::string("Cannot wait for a record lock: ") + std::strerror(errno));
        });
        sigset_t wake;
        sigemptyset(&wake);
        sigaddset(&wake, wakeSignal());
        ::pthread_sigmask(SIG_UNBLOCK, &wake, &m_savedMask);
        sigevent event{};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = wakeSignal();
        event._sigev_un._tid = ::gettid();
        if (::timer_create(CLOCK_MONOTONIC, &event, &m_timer) != 0) {
            const int error = errno;
            ::pthread_sigmask(SIG_SETMASK, &m_savedMask, nullptr);
            throw Exception(std::string("Cannot wait for a record lock: ") + std::strerror(error));
        }
    }
    ~WakeTimer()
    {
        ::timer_delete(m_timer);
        ::pthread_sigmask(SIG_SETMASK, &m_savedMask, nullptr);
    }
    WakeTimer(const WakeTimer &) = delete;
    WakeTimer &operator=(const WakeTimer &) = delete;

    void arm(std::chrono::milliseconds after) { set(after, std::chrono::milliseconds(1)); }
    // A signal already sent is taken (and ignored) on the way back from this call.
    void disarm() { set(std::chrono::milliseconds(0), std::chrono::milliseconds(0)); }

private:
    void set(std::chrono::milliseconds after, std::chrono::milliseconds every)
    {
        itimerspec timing{timespecOf(every), timespecOf(after)};
        ::timer_settime(m_timer, 0, &timing, nullptr);
    }
    timer_t m_timer{};
    sigset_t m_savedMask{};
};

} // namespace

void heldHere::add(const std::string &space, std::int64_t rowid)
{
    heldRecords()[space].insert(rowid);
}

bool heldHere::holds(const std::string &space, std::int64_t rowid)
{
    const auto it = heldRecords().find(space);
    return it != heldRecords().end() && it->second.count(rowid) != 0;
}

void heldHere::remove(const std::string &space, std::int64_t rowid) noexcept
{
    const auto it = heldRecords().find(space);
    if (it == heldRecords().end())
        return;
    const auto one = it->second.find(rowid);
    if (one != it->second.end())
        it->second.erase(one);
    if (it->second.empty())
        heldRecords().erase(it);
}

RecordLocks::~RecordLocks()
{
    close();
}

RecordLocks::RecordLocks(std::string path, unsigned tableMode, unsigned tableOwner, unsigned tableGroup)
    : m_path(std::move(path)), m_mode(lockModeFor(tableMode)), m_tableOwner(tableOwner), m_tableGroup(tableGroup)
{
}

std::string RecordLocks::prepare()
{
    const std::string why = openChecked(false);
    return why.empty() ? why : "the lock file '" + m_path + "' " + why;
}

void RecordLocks::ensureOpen()
{
    if (m_fd >= 0)
        return;
    const std::string why = openChecked(true);
    if (!why.empty())
        throw Exception("Cannot open the lock file '" + m_path + "': it " + why);
    if (m_fd < 0)
        throw Exception("Cannot open the lock file '" + m_path + "': " + std::strerror(m_openErrno));
}

// Never through a symbolic link: one into another account's folder would
// let that account hold (or make) the file the locks live in.
std::string RecordLocks::openChecked(bool create)
{
    m_openErrno = 0;
    const int fd = ::open(m_path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0), m_mode);
    struct stat info;
    if (fd < 0) {
        const int error = errno;
        if (::lstat(m_path.c_str(), &info) == 0)
            if (const std::string why = unusable(info, m_tableOwner); !why.empty())
                return why;
        if (error != ENOENT || create)
            m_openErrno = error;
        return {};
    }
    std::string why = ::fstat(fd, &info) == 0 ? unusable(info, m_tableOwner) : std::string("cannot be examined");
    // Set when the table is opened: one left wider (by an older version of
    // the game, or by hand) is narrowed before any lock is taken. Its group
    // is the table's, or its group has no rights on it.
    if (why.empty() && info.st_uid == ::geteuid()) {
        unsigned mode = m_mode;
        if (info.st_gid != m_tableGroup && ::fchown(fd, uid_t(-1), gid_t(m_tableGroup)) != 0)
            mode &= ~unsigned(S_IRWXG);
        if ((info.st_mode & 0777) != mode && ::fchmod(fd, mode) != 0)
            why = std::string("cannot be given its permissions (") + std::strerror(errno) + ")";
    }
    if (!why.empty()) {
        ::close(fd);
        return why;
    }
    m_fd = fd;
    return {};
}

RecordLocks::Result RecordLocks::tryLock(std::int64_t rowid)
{
    ensureOpen();
    struct flock fl = rangeOf(rowid, F_WRLCK);
    if (::fcntl(m_fd, F_OFD_SETLK, &fl) == 0) {
        if (m_held.insert(rowid).second)
            heldHere::add(m_path, rowid);
        return Result::Locked;
    }
    if (errno == EAGAIN || errno == EACCES) {
        return heldHere::holds(m_path, rowid) ? Result::HeldHere : Result::HeldByOther;
    }
    throw Exception("Cannot lock the record in '" + m_path + "': " + std::strerror(errno));
}

RecordLocks::Result RecordLocks::waitLock(std::int64_t rowid, const Wait &wait, Statement *)
{
    const Result first = tryLock(rowid);
    if (first != Result::HeldByOther)
        return first;
    WakeTimer timer;
    while (!wait.over()) {
        timer.arm(wait.left(timeouts().waitSlice));
        struct flock fl = rangeOf(rowid, F_WRLCK);
        const int result = ::fcntl(m_fd, F_OFD_SETLKW, &fl);
        const int error = errno;
        timer.disarm();
        if (result == 0) {
            if (m_held.insert(rowid).second)
                heldHere::add(m_path, rowid);
            return Result::Locked;
        }
        if (error != EINTR)
            throw Exception("Cannot lock the record in '" + m_path + "': " + std::strerror(error));
        wait.events();
    }
    // Once more without waiting: it says who holds the record now.
    return tryLock(rowid);
}

namespace {

// Locks [start, start + length) of fd (length 0: every offset from start),
// splitting a stretch another holder has a part of and waiting for each
// part held until the deadline.
bool lockStretch(int fd, off_t start, off_t length, std::chrono::steady_clock::time_point deadline,
                 const std::string &path)
{
    struct flock fl = rangeOf(0, F_WRLCK);
    fl.l_start = start;
    fl.l_len = length;
    const bool single = length == 1 || (length == 0 && start == INT64_MAX);
    for (;;) {
        if (::fcntl(fd, F_OFD_SETLK, &fl) == 0)
            return true;
        if (errno != EAGAIN && errno != EACCES)
            throw Exception("Cannot lock the records in '" + path + "': " + std::strerror(errno));
        if (!single)
            break;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const off_t first = length == 0 ? std::max<off_t>(1, (INT64_MAX - start) / 2) : length / 2;
    return lockStretch(fd, start, first, deadline, path) &&
           lockStretch(fd, start + first, length == 0 ? 0 : length - first, deadline, path);
}

} // namespace

bool RecordLocks::lockAll(std::chrono::steady_clock::time_point deadline)
{
    ensureOpen();
    if (lockStretch(m_fd, 0, 0, deadline, m_path))
        return true;
    close();
    return false;
}

void RecordLocks::unlock(std::int64_t rowid) noexcept
{
    if (m_fd < 0)
        return;
    struct flock fl = rangeOf(rowid, F_UNLCK);
    if (::fcntl(m_fd, F_OFD_SETLK, &fl) == 0 && m_held.erase(rowid))
        forget(rowid);
}

void RecordLocks::close() noexcept
{
    if (m_fd >= 0) {
        ::close(m_fd); // drops every lock of this descriptor
        m_fd = -1;
    }
    for (std::int64_t rowid : m_held)
        forget(rowid);
    m_held.clear();
}

void RecordLocks::forget(std::int64_t rowid) noexcept
{
    heldHere::remove(m_path, rowid);
}

std::string RecordLocks::readOnlyReason() const
{
    if (m_fd >= 0)
        return {};
    if (m_openErrno != 0)
        return "the lock file '" + m_path + "' cannot be opened for writing (" + std::strerror(m_openErrno) + ")";
    if (::access(m_path.c_str(), F_OK) == 0 && ::faccessat(AT_FDCWD, m_path.c_str(), W_OK, AT_EACCESS) != 0)
        return "the lock file '" + m_path + "' is read-only";
    return {};
}
