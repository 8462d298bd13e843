#include "platform/write_links.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kMaxLinks = 40;  // the kernel's own bound on a chain

enum class Step { NotALink, Followed, KernelsOwn };

// The folder part of `name` with its separator: "" for a name in the current folder.
std::string FolderPart(const std::string& name) {
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// One step along a chain: the link at `name`, when it may be followed, gives `next`, the
// name it leads to. 0, or an error number.
int Follow(const std::string& name, Step& step, std::string& next) {
    // The link itself, held: its owner and its text are read from one and the same link,
    // whatever is put at the name meanwhile.
    const int fd = ::open(name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } closeAtEnd{fd};
    struct stat link {};
    if (::fstat(fd, &link) != 0) return errno;
    if (!S_ISLNK(link.st_mode)) {
        step = Step::NotALink;
        return 0;
    }
    const std::string folderPart = FolderPart(name);
    struct stat folder {};
    if (::stat(folderPart.empty() ? "." : folderPart.c_str(), &folder) != 0) return errno;
    if (link.st_uid != ::geteuid() && link.st_uid != 0 && link.st_uid != folder.st_uid) return kForeignLink;
    // /proc/self/fd/N and its kind lead to what a process holds (a pipe), not to a name:
    // only the kernel can follow them, and no user places them.
    struct statfs system {};
    if (::fstatfs(fd, &system) == 0 && system.f_type == PROC_SUPER_MAGIC) {
        step = Step::KernelsOwn;
        return 0;
    }
    char text[PATH_MAX];
    const ssize_t n = ::readlinkat(fd, "", text, sizeof text);
    if (n < 0) return errno;
    if (n == 0) return ENOENT;
    if (static_cast<size_t>(n) == sizeof text) return ENAMETOOLONG;
    next.assign(text, static_cast<size_t>(n));
    if (next[0] != '/') next = folderPart + next;
    step = Step::Followed;
    return 0;
}

}  // namespace

std::string ErrorText(int error) {
    if (error == kForeignLink)
        return std::string(std::strerror(EACCES)) + " (it leads through a symbolic link that another user placed)";
    return std::strerror(error);
}

int OpenForWriting(const std::string& path, int flags, mode_t mode) {
    std::string name = path;
    for (int links = 0; links <= kMaxLinks; ++links) {
        const int fd = ::open(name.c_str(), flags | O_NOFOLLOW, mode);
        if (fd >= 0) return fd;
        // A link at the name fails the open with ELOOP. In a sticky folder that others may
        // write, the kernel refuses an open that may create through a link neither this
        // user's nor the folder owner's (EACCES) before it looks further: root's own link
        // among them, which is followed here.
        const int openError = errno;
        if (openError != ELOOP && !(openError == EACCES && (flags & O_CREAT))) return -1;
        Step step = Step::NotALink;
        std::string next;
        if (const int error = Follow(name, step, next)) {
            errno = error;
            return -1;
        }
        switch (step) {
            case Step::NotALink:  // too many links on the way through its folders, or no right
                errno = openError;
                return -1;
            case Step::KernelsOwn:
                return ::open(name.c_str(), flags, mode);
            case Step::Followed:
                name = std::move(next);
        }
    }
    errno = ELOOP;
    return -1;
}

int ResolveForWriting(const std::string& path, std::string& target) {
    std::string name = path;
    for (int links = 0; links <= kMaxLinks; ++links) {
        struct stat st {};
        Step step = Step::NotALink;
        std::string next;
        if (::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            if (const int error = Follow(name, step, next)) return error;
        }
        if (step != Step::Followed) {
            target = name;
            return 0;
        }
        name = std::move(next);
    }
    return ELOOP;
}

}  // namespace platform
