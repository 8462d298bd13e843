#include "recorder/core/capture_file.h"

#include "platform/write_links.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fennick {

bool CaptureFile::Create(const std::string& path, int& error) {
    Close();
    // One write-only open, and the kind of file read from its descriptor. No probe: a pipe's
    // waiting reader wakes at the first open, and one that saw a probe close would read an
    // end of file and leave. Write-only also takes a name the user may write but not read.
    // Not O_TRUNC: a file another program holds must not be emptied before the lock says so.
    // Not blocking: a pipe without a reader, or a socket, fails here (ENXIO) rather than at
    // the first write, and a device's open cannot wait for ever. Another user's link on the
    // way, or file or FIFO at the name (the folder may be shared), is refused untouched.
    const int fd = platform::OpenForWriting(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) {
        error = errno;
        return false;
    }
    // Only a regular file is locked and emptied: a device the name leads to (a pipe,
    // /dev/null) has no length and is written as it is, and a lock on it would be on the
    // whole system's device, refusing any other program that writes to it. Blocking from
    // here on: a reader that leaves a pipe fails the writes (EPIPE).
    struct stat st {};
    int flags = -1;
    if (::fstat(fd, &st) != 0 || (flags = ::fcntl(fd, F_GETFL)) < 0 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
        (S_ISREG(st.st_mode) && (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(fd, 0) != 0))) {
        error = errno;
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

bool CaptureFile::Append(const uint8_t* data, size_t n, int& error) {
    if (fd_ < 0) {
        error = EBADF;
        return false;
    }
    while (n > 0) {
        const ssize_t r = ::write(fd_, data, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            error = r < 0 ? errno : EIO;
            return false;
        }
        data += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

int CaptureFile::Close() {
    if (fd_ < 0) return 0;
    // Never retried on EINTR: the descriptor is gone either way.
    const int error = ::close(fd_) == 0 ? 0 : errno;
    fd_ = -1;
    return error == EINTR ? 0 : error;
}

std::string CaptureErrorText(int error) {
    if (error == EWOULDBLOCK) return "in use by another program";
    if (error == ENXIO) return "no program reads it (a pipe or socket without a reader, or a device that is gone)";
    return platform::ErrorText(error);
}

}  // namespace fennick
