#include "db/lock.h"

#include "core/errors.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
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

void RecordLocks::ensureOpen()
{
    if (m_fd >= 0)
        return;
    const int fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, m_mode);
    if (fd < 0)
        throw Exception("Cannot open the lock file '" + m_path + "': " + std::strerror(errno));
    // One made wider before (or by an older version of the game) is narrowed.
    struct stat info;
    if (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & 0777 & ~m_mode) != 0)
        ::fchmod(fd, info.st_mode & 0777 & m_mode);
    m_fd = fd;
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
    if (::access(m_path.c_str(), F_OK) == 0 && ::faccessat(AT_FDCWD, m_path.c_str(), W_OK, AT_EACCESS) != 0)
        return "the lock file '" + m_path + "' is read-only";
    return {};
}
