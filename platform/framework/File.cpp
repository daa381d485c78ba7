/*
 * Implements CFile on a POSIX descriptor. Open maps the access, share and creation flags onto the
 * kernel's OpenFile. Every other method works on the stored descriptor and, when a call fails,
 * throws a CFileException built from errno and the file's path. Read and Write loop until the
 * count is met, retrying on EINTR.
 */
#include "platform/framework/File.h"

#include "platform/kernel/File.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

// The exception's message is the operation, the path in quotes when known, then the strerror text
// of the errno.
IMPLEMENT_DYNAMIC(CFileException, CException)

CFileException::CFileException(int error, const std::string& operation, const std::string& path)
    : CException(operation + (path.empty() ? std::string() : " \"" + path + "\"") + ": " +
                 std::strerror(error)),
      m_error(error) {}

CFile::~CFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool CFile::Open(const std::string& path, unsigned flags, int* error) {
    Close();
    // Only the two low bits pick access, so the value 3 falls through to read-only; for example
    // modeWrite|modeCreate (0x1001) gives GENERIC_WRITE with CREATE_ALWAYS.
    const DWORD access = (flags & 0x3) == modeWrite       ? GENERIC_WRITE
                         : (flags & 0x3) == modeReadWrite ? GENERIC_READ | GENERIC_WRITE
                                                          : GENERIC_READ;
    const DWORD share = (flags & shareExclusive) ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
    const DWORD disposition = !(flags & modeCreate)      ? OPEN_EXISTING
                              : (flags & modeNoTruncate) ? OPEN_ALWAYS
                                                         : CREATE_ALWAYS;
    const int fd = OpenFile(path, access, share, disposition);
    // On failure m_fd and m_path stay cleared by the Close above, so the object is left closed.
    if (fd == INVALID_FILE_HANDLE) {
        if (error != nullptr)
            *error = errno;
        return false;
    }
    m_fd = fd;
    m_path = path;
    return true;
}

void CFile::Fail(const char* operation) const {
    // errno is read here, so nothing that can change it may run between the failing call and Fail.
    throw new CFileException(errno, operation, m_path);
}

std::size_t CFile::Read(void* buffer, std::size_t count) {
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        // A short read is not the end: the loop asks again, and only a 0 return stops it before
        // count.
        const ssize_t n = ::read(m_fd, out + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            Fail("Cannot read");
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void CFile::Write(const void* data, std::size_t count) {
    const auto* in = static_cast<const char*>(data);
    while (count > 0) {
        // A partial write moves `in` on and shrinks `count`, so the rest goes in the next pass.
        const ssize_t n = ::write(m_fd, in, count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            Fail("Cannot write");
        }
        in += n;
        count -= static_cast<std::size_t>(n);
    }
}

std::uint64_t CFile::Seek(std::int64_t offset, SeekPosition from) {
    const int whence = from == begin ? SEEK_SET : from == current ? SEEK_CUR
                                                                  : SEEK_END;
    // lseek refuses a resulting position below zero with an error, which Fail turns into an
    // exception.
    const off_t position = ::lseek(m_fd, static_cast<off_t>(offset), whence);
    if (position < 0)
        Fail("Cannot seek in");
    return static_cast<std::uint64_t>(position);
}

std::uint64_t CFile::GetPosition() const {
    const off_t position = ::lseek(m_fd, 0, SEEK_CUR);
    if (position < 0)
        Fail("Cannot seek in");
    return static_cast<std::uint64_t>(position);
}

std::uint64_t CFile::GetLength() const {
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        Fail("Cannot read the size of");
    return static_cast<std::uint64_t>(st.st_size);
}

void CFile::SetLength(std::uint64_t length) {
    int rc;
    do {
        rc = ::ftruncate(m_fd, static_cast<off_t>(length));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        Fail("Cannot set the length of");
}

void CFile::Flush() {
    // EINVAL, from a descriptor that cannot be synced, counts as success; a closed file is a
    // no-op.
    if (m_fd >= 0 && ::fdatasync(m_fd) != 0 && errno != EINVAL)
        Fail("Cannot flush");
}

std::uint32_t CFile::GetMode() const {
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        Fail("Cannot read the mode of");
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
    return static_cast<std::uint32_t>(st.st_mode & 07777);
}

void CFile::SetMode(std::uint32_t mode) {
    if (::fchmod(m_fd, static_cast<mode_t>(mode)) != 0)
        Fail("Cannot set the mode of");
}

void CFile::Rename(const std::string& target) {
    if (!MoveFileReplacing(m_path, target))
        Fail("Cannot rename");
    // The path changes only after a successful move, so a failed rename keeps the old name in
    // later messages.
    m_path = target;
}

void CFile::Close() {
    if (m_fd < 0)
        return;
    const int fd = m_fd;
    // The descriptor is cleared before closing, so a throw from close leaves the object closed and
    // the destructor skips it.
    m_fd = -1;
    // Linux releases the descriptor even when close reports an error, so it is never retried.
    if (::close(fd) != 0 && errno != EINTR)
        Fail("Cannot close");
}
