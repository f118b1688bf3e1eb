#include "db/lock.h"

#include "core/errors.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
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

} // namespace

RecordLocks::~RecordLocks()
{
    close();
}

void RecordLocks::ensureOpen()
{
    if (m_fd >= 0)
        return;
    const int fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        throw Exception("Cannot open the lock file '" + m_path + "': " + std::strerror(errno));
    m_fd = fd;
}

RecordLocks::Result RecordLocks::tryLock(std::int64_t rowid)
{
    ensureOpen();
    struct flock fl = rangeOf(rowid, F_WRLCK);
    if (::fcntl(m_fd, F_OFD_SETLK, &fl) == 0)
        return Result::Locked;
    if (errno == EAGAIN || errno == EACCES)
        return Result::HeldByOther;
    throw Exception("Cannot lock the record in '" + m_path + "': " + std::strerror(errno));
}

void RecordLocks::unlock(std::int64_t rowid) noexcept
{
    if (m_fd < 0)
        return;
    struct flock fl = rangeOf(rowid, F_UNLCK);
    ::fcntl(m_fd, F_OFD_SETLK, &fl);
}

void RecordLocks::close() noexcept
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}
