/*
 * Opens, reads, writes, moves and copies plain files through POSIX descriptors, mapping
 * Windows-style access, share and creation arguments onto open flags and advisory flock locks.
 * OpenFlags turns those arguments into flags plus a truncate request. OpenFile then opens the
 * file, refuses folders, takes a shared or exclusive non-blocking lock, and only after that
 * truncates. Reads and writes use pread and pwrite at explicit offsets, and WriteAll loops over
 * partial writes and EINTR. OpenConfinedFile resolves the folder and the file with realpath,
 * checks that the file lies inside, and checks again on the open descriptor through /proc.
 */
#include "platform/kernel/File.h"

#include "platform/kernel/Paths.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// stat follows links, so a link to a regular file counts as one; `st` is filled for callers that
// want the size.
bool IsRegularFile(const std::string& name, struct stat& st) {
    return stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The canonical form of an existing path, or "" (errno set).
std::string CanonicalPath(const std::string& path) {
    // With a null buffer realpath allocates the result with malloc; it is copied and then freed
    // below.
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved)
        return {};
    std::string result(resolved);
    std::free(resolved);
    return result;
}

// The path an open descriptor refers to now, or "".
std::string PathOfDescriptor(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::string path(PATH_MAX, '\0');
    // readlink does not add a terminator. A result that fills the whole buffer may be cut short,
    // so it is refused: n == PATH_MAX gives "".
    ssize_t n = readlink(link.c_str(), path.data(), path.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size())
        return {};
    path.resize(static_cast<std::size_t>(n));
    return path;
}

// True when `path` names something strictly below the folder `root`.
bool IsBelow(const std::string& path, const std::string& root) {
    // Example: root "/srv" gives prefix "/srv/", so "/srv2/x" and "/srv" itself are not below.
    // Root "/" stays "/", because "//" would match nothing.
    const std::string prefix = root == "/" ? root : root + "/";
    return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

int OpenConfinedFile(const std::string& folder, const std::string& relative) {
    // An embedded NUL would make c_str() cut the path short, so such names are refused here.
    if (folder.empty() || relative.empty() || relative.find('\0') != std::string::npos ||
        folder.find('\0') != std::string::npos) {
        errno = ENOENT;
        return INVALID_FILE_HANDLE;
    }
    const std::string root = CanonicalPath(folder);
    struct stat st {};
    if (root.empty() || stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        errno = ENOENT;
        return INVALID_FILE_HANDLE;
    }
    // `relative` is joined unchecked; any ".." or link in it is caught by the IsBelow test on the
    // canonical path.
    const std::string path = root + (root == "/" ? "" : "/") + relative;
    const std::string canonical = CanonicalPath(path);
    // realpath's errno is kept, for example ENOENT for a missing file.
    if (canonical.empty())
        return INVALID_FILE_HANDLE;
    if (!IsBelow(canonical, root)) {
        errno = EACCES;
        return INVALID_FILE_HANDLE;
    }
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
    int fd = open(canonical.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return INVALID_FILE_HANDLE;
    int error = 0;
    // If /proc cannot be read, PathOfDescriptor gives "" and IsBelow refuses the file.
    if (fstat(fd, &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode) || !IsBelow(PathOfDescriptor(fd), root))
        error = EACCES;
    else if (flock(fd, LOCK_SH | LOCK_NB) != 0)
        error = EBUSY;
    if (error != 0) {
        close(fd);
        errno = error;
        return INVALID_FILE_HANDLE;
    }
    return fd;
}

namespace {

// The open flags of an access and a creation disposition (false: not valid, or no name;
// errno set); `truncate` says whether the file is to be emptied once opened.
bool OpenFlags(const std::string& name, DWORD desiredAccess, DWORD creationDisposition,
               int& flags, bool& truncate) {
    // Append access implies write access. For example, GENERIC_READ | FILE_APPEND_DATA gives
    // O_RDWR | O_APPEND.
    const bool read = desiredAccess & GENERIC_READ;
    const bool append = desiredAccess & FILE_APPEND_DATA;
    const bool write = (desiredAccess & GENERIC_WRITE) || append;
    flags = O_CLOEXEC | (read && write ? O_RDWR : write ? O_WRONLY
                                                        : O_RDONLY);
    if (append)
        flags |= O_APPEND;
    truncate = false;
    switch (creationDisposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS:
        flags |= O_CREAT;
        // CREATE_ALWAYS with read-only access creates the file but never empties an existing one.
        truncate = write;
        break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING:
        if (!write) {
            errno = EINVAL;
            return false;
        }
        truncate = true;
        break;
    default: errno = EINVAL; return false;
    }
    // The name is checked after the disposition, so a bad disposition reports EINVAL even when the
    // name is empty.
    if (name.empty()) {
        errno = ENOENT;
        return false;
    }
    return true;
}

}  // namespace

int OpenFile(const std::string& name, DWORD desiredAccess, DWORD shareMode,
             DWORD creationDisposition) {
    int flags = 0;
    bool truncate = false;
    if (!OpenFlags(name, desiredAccess, creationDisposition, flags, truncate))
        return INVALID_FILE_HANDLE;
    // kPrivateFileMode applies only when O_CREAT actually creates the file; O_TRUNC is
    // deliberately absent from `flags`.
    int fd = open(name.c_str(), flags, kPrivateFileMode);
    if (fd < 0)
        return INVALID_FILE_HANDLE;
    struct stat st {};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        // `st` starts zeroed, so after a failed fstat the mode is 0 (not a folder) and fstat's
        // errno is kept.
        int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
        close(fd);
        errno = error;
        return INVALID_FILE_HANDLE;
    }
    // The share check comes before any truncation, so a refused open changes nothing.
    if (flock(fd, (shareMode & (FILE_SHARE_READ | FILE_SHARE_WRITE) ? LOCK_SH : LOCK_EX) |
                      LOCK_NB) != 0) {
        close(fd);
        errno = EBUSY;
        return INVALID_FILE_HANDLE;
    }
    // errno is saved before close so that close cannot overwrite ftruncate's error.
    if (truncate && ftruncate(fd, 0) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        return INVALID_FILE_HANDLE;
    }
    return fd;
}

int OpenFileForWriting(const std::string& name, DWORD creationDisposition) {
    int flags = 0;
    bool truncate = false;
    if (!OpenFlags(name, GENERIC_WRITE, creationDisposition, flags, truncate))
        return INVALID_FILE_HANDLE;
    // A folder is refused by the open itself (write access).
    const int fd = open(name.c_str(), flags | (truncate ? O_TRUNC : 0), kPrivateFileMode);
    return fd < 0 ? INVALID_FILE_HANDLE : fd;
}

int OpenFileForReading(const std::string& name) {
    const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    return fd < 0 ? INVALID_FILE_HANDLE : fd;
}

// A negative handle returns false without calling close.
bool CloseFile(int handle) { return handle >= 0 && close(handle) == 0; }

std::int64_t ReadFileAt(int handle, void* buffer, std::size_t count, std::uint64_t offset) {
    // off_t is signed, so a larger offset would turn negative in the cast.
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) {
        errno = EINVAL;
        return -1;
    }
    for (;;) {
        // Only EINTR is retried. A short read is returned as it is, and the caller loops for the
        // rest, as CopyFileTo does.
        ssize_t n = pread(handle, buffer, count, static_cast<off_t>(offset));
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

namespace {

// Writes all `count` bytes through `writeSome(pointer, size, done)`, which writes part of them
// and answers like write(2); retried on EINTR.
template <class WriteSome>
std::int64_t WriteAll(const void* bytes, std::size_t count, WriteSome writeSome) {
    const char* p = static_cast<const char*>(bytes);
    std::size_t done = 0;
    while (done < count) {
        // `done` is passed so that a positioned writer can compute where this piece goes, at
        // offset + done.
        ssize_t n = writeSome(p + done, count - done, done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        // A write of zero bytes with data left is treated as a full disk, so the loop cannot spin
        // forever.
        if (n == 0) {
            errno = ENOSPC;
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(count);
}

}  // namespace

std::int64_t WriteFileAt(int handle, const void* bytes, std::size_t count, std::uint64_t offset) {
    return WriteAll(bytes, count, [&](const char* p, std::size_t size, std::size_t done) -> ssize_t {
        // The check runs before each piece, so a write running past the largest off_t fails with
        // EFBIG once part of it has been written.
        if (offset + done > static_cast<std::uint64_t>(INT64_MAX)) {
            errno = EFBIG;
            return -1;
        }
        return pwrite(handle, p, size, static_cast<off_t>(offset + done));
    });
}

std::int64_t AppendFile(int handle, const void* bytes, std::size_t count) {
    return WriteAll(bytes, count, [&](const char* p, std::size_t size, std::size_t) {
        return write(handle, p, size);
    });
}

std::int64_t FileSizeOf(int handle) {
    struct stat st;
    return fstat(handle, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

bool SetFileLength(int handle, std::uint64_t length) {
    // Lengths beyond the largest off_t are refused before the cast.
    return length <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) &&
           ftruncate(handle, static_cast<off_t>(length)) == 0;
}

bool FileExists(const std::string& name) {
    struct stat st;
    return IsRegularFile(name, st);
}

std::int64_t FileSizeOf(const std::string& name) {
    struct stat st;
    return IsRegularFile(name, st) ? static_cast<std::int64_t>(st.st_size) : -1;
}

bool RemoveFile(const std::string& name) {
    struct stat st;
    // Folders and missing names return false without an unlink; for a link to a regular file,
    // unlink removes the link itself.
    return IsRegularFile(name, st) && unlink(name.c_str()) == 0;
}

bool MoveFileNoReplace(const std::string& from, const std::string& to) {
    // renameat2 with RENAME_NOREPLACE is a Linux call; it fails with EEXIST when `to` exists.
    return renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

bool MoveFileReplacing(const std::string& from, const std::string& to) {
    return rename(from.c_str(), to.c_str()) == 0;
}

bool SyncFolder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int rc;
    // Only EINTR is retried; any other fsync failure ends the loop.
    do {
        rc = fsync(fd);
    } while (rc != 0 && errno == EINTR);
    // errno is saved so that close cannot overwrite fsync's error.
    const int error = errno;
    close(fd);
    errno = error;
    return rc == 0;
}

bool CopyFileTo(const std::string& source, const std::string& target) {
    int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat st;
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(in);
        return false;
    }
    // O_EXCL refuses an existing target, so the unlink on failure removes only a file this call
    // created.
    int out = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode);
    if (out < 0) {
        close(in);
        return false;
    }
    bool ok = true;
    char block[65536];
    for (std::uint64_t offset = 0;;) {
        // One offset drives both the read and the write, so a short read still lands at the right
        // place in the target.
        std::int64_t n = ReadFileAt(in, block, sizeof block, offset);
        if (n == 0)
            break;
        if (n < 0 || WriteFileAt(out, block, static_cast<std::size_t>(n), offset) < 0) {
            ok = false;
            break;
        }
        offset += static_cast<std::uint64_t>(n);
    }
    // A failing close counts as a failed copy, since delayed write errors can surface there.
    if (close(out) != 0)
        ok = false;
    close(in);
    if (!ok)
        unlink(target.c_str());
    return ok;
}
