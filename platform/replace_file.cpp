#include "platform/replace_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/write_links.h"

namespace platform {

namespace {

// What the process may not do to a file, or what the file system does not keep: no failure.
bool NotPermitted(int error) { return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP; }

// The names of a file's extended attributes, or an error number.
int AttributeNames(int fd, std::vector<std::string>& names) {
    names.clear();
    std::vector<char> list;
    for (;;) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0) return NotPermitted(errno) ? 0 : errno;
        list.resize(static_cast<size_t>(size));
        const ssize_t n = size == 0 ? 0 : ::flistxattr(fd, list.data(), list.size());
        if (n < 0 && errno == ERANGE) continue;  // grew meanwhile
        if (n < 0) return errno;
        list.resize(static_cast<size_t>(n));
        break;
    }
    for (size_t at = 0; at < list.size();) {
        const std::string name(list.data() + at);
        at += name.size() + 1;
        if (!name.empty()) names.push_back(name);
    }
    return 0;
}

int CopyAttribute(int from, int to, const std::string& name) {
    std::vector<char> value;
    ssize_t n;
    for (;;) {
        const ssize_t size = ::fgetxattr(from, name.c_str(), nullptr, 0);
        if (size < 0) return errno == ENODATA || NotPermitted(errno) ? 0 : errno;
        value.resize(static_cast<size_t>(size));
        n = size == 0 ? 0 : ::fgetxattr(from, name.c_str(), value.data(), value.size());
        if (n >= 0 || errno != ERANGE) break;
    }
    if (n < 0) return errno == ENODATA || NotPermitted(errno) ? 0 : errno;
    if (::fsetxattr(to, name.c_str(), value.data(), static_cast<size_t>(n), 0) != 0 && !NotPermitted(errno))
        return errno;
    return 0;
}

// The process's file mode mask, read without changing it; 022 where the system does not say.
mode_t CurrentUmask() {
    mode_t mask = 022;
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned value = 0;
        while (std::fgets(line, sizeof line, status))
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = static_cast<mode_t>(value) & 0777;
                break;
            }
        std::fclose(status);
    }
    return mask;
}

}  // namespace

int CopyFileAttributes(int from, int to) {
    struct stat st {};
    if (::fstat(from, &st) != 0) return errno;
    // Owner first: a change of owner clears the setuid and setgid bits, which the mode then
    // puts back. Only root may give a file away; a user may still give it a group of theirs.
    if (::fchown(to, st.st_uid, st.st_gid) != 0) {
        if (!NotPermitted(errno)) return errno;
        if (::fchown(to, static_cast<uid_t>(-1), st.st_gid) != 0 && !NotPermitted(errno)) return errno;
    }
    if (::fchmod(to, st.st_mode & 07777) != 0 && !NotPermitted(errno)) return errno;
    // The attributes last: an access ACL sets the group bits to its mask, as on the older file.
    std::vector<std::string> names;
    if (const int error = AttributeNames(from, names)) return error;
    for (const std::string& name : names)
        if (const int error = CopyAttribute(from, to, name)) return error;
    // One the new file got from its folder (a default ACL) and the older file lacks goes.
    std::vector<std::string> own;
    if (const int error = AttributeNames(to, own)) return error;
    for (const std::string& name : own) {
        bool kept = false;
        for (const std::string& n : names) kept = kept || n == name;
        if (!kept && ::fremovexattr(to, name.c_str()) != 0 && errno != ENODATA && !NotPermitted(errno))
            return errno;
    }
    return 0;
}

int SyncFolder(int folder) {
    int fd = folder;
    // A folder held to walk by (O_PATH) cannot be flushed through: one opened for reading can.
    if ((::fcntl(folder, F_GETFL) & O_PATH) != 0) {
        fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            // A folder its writer may not read: the whole system is flushed instead.
            if (errno != EACCES) return errno;
            ::sync();
            return 0;
        }
    }
    int error = 0;
    while (::fsync(fd) != 0) {
        if (errno == EINTR) continue;
        error = errno;
        break;
    }
    if (fd != folder) ::close(fd);
    return error;
}

ReplacingFile::~ReplacingFile() { abandon(); }

int ReplacingFile::create(int folder, const std::string& name, const std::string& stem, int flags, mode_t mode) {
    abandon();
    if (folder < 0) {  // a folder held open only: the check of its way was made on it
        errno = EBADF;
        return -1;
    }
    struct stat st {};
    replacing_ = ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    // Until it has the older file's attributes, nobody else may read it.
    fd_ = CreateUniqueFile(folder, stem, flags | O_WRONLY | O_CLOEXEC, replacing_ ? 0600 : mode, temporary_);
    if (fd_ < 0) {
        temporary_.clear();
        return -1;
    }
    folder_ = folder;
    name_ = name;
    mode_ = mode;
    return fd_;
}

int ReplacingFile::commit() {
    if (fd_ < 0) return EBADF;
    int error = 0;
    // Only a regular file gives attributes: a device is never opened, a link never followed.
    struct stat st {};
    const bool regular = ::fstatat(folder_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    const int older =
        regular ? ::openat(folder_, name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) : -1;
    const int openError = errno;
    struct stat opened {};
    if (older >= 0 && ::fstat(older, &opened) == 0 && S_ISREG(opened.st_mode)) {
        error = CopyFileAttributes(older, fd_);
    } else if (older < 0 && regular && openError == EACCES) {
        // The owner's own file it may not read: owner, group and mode still go over.
        if (::fchown(fd_, st.st_uid, st.st_gid) != 0 && !NotPermitted(errno)) error = errno;
        if (error == 0 && ::fchmod(fd_, st.st_mode & 07777) != 0) error = errno;
    } else if (older < 0 && regular && openError != ENOENT && openError != ELOOP) {
        error = openError;  // never a restricted file's successor made readable for want of a look
    } else if (replacing_ && ::fchmod(fd_, mode_ & ~CurrentUmask() & 07777) != 0) {
        error = errno;  // made 0600 for an older file that is gone: the mode a new file gets
    }
    if (older >= 0) ::close(older);
    // On the disk before the rename makes it the file: a crash leaves the older or the new.
    while (error == 0 && ::fsync(fd_) != 0)
        if (errno != EINTR) error = errno;
    if (::close(fd_) != 0 && errno != EINTR && error == 0) error = errno;
    fd_ = -1;
    if (error == 0 && ::renameat(folder_, temporary_.c_str(), folder_, name_.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlinkat(folder_, temporary_.c_str(), 0);
        temporary_.clear();
        return error;
    }
    temporary_.clear();
    // The rename itself on the disk.
    return SyncFolder(folder_);
}

void ReplacingFile::abandon() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temporary_.empty()) {
        ::unlinkat(folder_, temporary_.c_str(), 0);
        temporary_.clear();
    }
}

}  // namespace platform
