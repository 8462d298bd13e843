#include "platform/write_links.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kMaxLinks = 40;  // the kernel's own bound on the links of one path

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(-1); }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

enum class Step { NotALink, Followed, KernelsOwn };

// 0 when what is at a name may be written into: no other user's, and a regular file with no
// other name (a hard link to another file put in a shared folder); else the refusal.
int MayWriteInto(const struct stat& st) {
    if (!OwnedByUserOrRoot(st.st_uid)) return kForeignFile;
    if (S_ISREG(st.st_mode) && st.st_nlink != 1) return kOtherNames;
    return 0;
}

// A path taken one name at a time from a folder held open. A link's text takes the link's
// place in what is left to walk, from the link's own folder or from the root.
class Walk {
public:
    // 0, or an error number.
    int start(const std::string& path) {
        if (path.empty()) return ENOENT;
        if (path.size() >= PATH_MAX) return ENAMETOOLONG;
        if (path[0] != '/') {
            folder_.reset(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (folder_.get() < 0) return errno;
        }
        return splice(path);
    }

    int folder() const { return folder_.get(); }
    int releaseFolder() { return folder_.release(); }

    // Through the folders of what is left, to its last name, which is taken off: 0, or an
    // error number.
    int toLast(bool makeFolders, std::string& last) {
        while (rest_.size() > 1) {
            std::string name = std::move(rest_.back());
            rest_.pop_back();
            if (name == ".") continue;
            int fd = openFolder(name);
            if (fd < 0 && errno == ENOENT && makeFolders) {
                if (::mkdirat(folder_.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return errno;
                fd = openFolder(name);
            }
            if (fd >= 0) {
                folder_.reset(fd);
                continue;
            }
            // A link fails the open as no folder.
            if (errno != ENOTDIR && errno != ELOOP) return errno;
            Step step = Step::NotALink;
            if (const int error = follow(name, step)) return error;
            if (step == Step::NotALink) return ENOTDIR;
            if (step == Step::KernelsOwn) {
                fd = ::openat(folder_.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (fd < 0) return errno;
                folder_.reset(fd);
            }
        }
        last = std::move(rest_.back());
        rest_.pop_back();
        return 0;
    }

    // `name` back to be walked again after it changed under the look; bounded as links are,
    // so a name swapped for ever ends in ELOOP.
    int retry(std::string name) {
        if (++links_ > kMaxLinks) return ELOOP;
        rest_.push_back(std::move(name));
        return 0;
    }

    // One step at `name` in the folder held: the link there, when it may be followed, has
    // its text put in the walk. 0, or an error number.
    int follow(const std::string& name, Step& step) {
        // The link itself, held: its owner and its text are read from one and the same link,
        // whatever is put at the name meanwhile.
        const Fd link(::openat(folder_.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (link.get() < 0) return errno;
        struct stat st {};
        if (::fstat(link.get(), &st) != 0) return errno;
        if (!S_ISLNK(st.st_mode)) {
            step = Step::NotALink;
            return 0;
        }
        if (++links_ > kMaxLinks) return ELOOP;
        if (!OwnedByUserOrRoot(st.st_uid)) return kForeignLink;
        // /proc/self/fd/N and its kind lead to what a process holds (a pipe), not to a name:
        // only the kernel can follow them, and no user places them.
        struct statfs system {};
        if (::fstatfs(link.get(), &system) == 0 && system.f_type == PROC_SUPER_MAGIC) {
            step = Step::KernelsOwn;
            return 0;
        }
        char text[PATH_MAX];
        const ssize_t n = ::readlinkat(link.get(), "", text, sizeof text);
        if (n < 0) return errno;
        if (n == 0) return ENOENT;
        if (static_cast<size_t>(n) == sizeof text) return ENAMETOOLONG;
        step = Step::Followed;
        return splice(std::string(text, static_cast<size_t>(n)));
    }

private:
    int openFolder(const std::string& name) const {
        return ::openat(folder_.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
    }

    // `text` ahead of what is left. A text that ends at a folder ("a/", "a/.") leaves "."
    // as its last name, which no file can be.
    int splice(const std::string& text) {
        if (text[0] == '/') {
            folder_.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (folder_.get() < 0) return errno;
        }
        std::vector<std::string> names;
        size_t at = 0;
        for (;;) {
            const size_t slash = text.find('/', at);
            const std::string name = text.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
            if (slash == std::string::npos) {
                names.push_back(name.empty() ? "." : name);
                break;
            }
            if (!name.empty() && name != ".") names.push_back(name);
            at = slash + 1;
        }
        rest_.insert(rest_.end(), names.rbegin(), names.rend());
        return 0;
    }

    Fd folder_;
    std::vector<std::string> rest_;  // the names still to walk, the next one last
    int links_ = 0;
};

}  // namespace

WritePlace::~WritePlace() {
    if (folder >= 0) ::close(folder);
}

bool OwnedByUserOrRoot(uid_t uid) { return uid == ::geteuid() || uid == 0; }

std::string ErrorText(int error) {
    if (error == kForeignLink)
        return std::string(std::strerror(EACCES)) + " (it leads through a symbolic link that another user placed)";
    if (error == kForeignFile) return std::string(std::strerror(EACCES)) + " (it is another user's file)";
    if (error == kOtherNames)
        return std::string(std::strerror(EACCES)) + " (it is a file with other names, a hard link)";
    return std::strerror(error);
}

int OpenForWriting(const std::string& path, int flags, mode_t mode) {
    Walk walk;
    int error = walk.start(path);
    std::string name;
    while (error == 0 && (error = walk.toLast(false, name)) == 0) {
        // What is at the name, looked at without opening it: a FIFO's reader is not woken,
        // a device not opened, a file not emptied before it has passed.
        const Fd look(::openat(walk.folder(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (look.get() < 0) {
            if (errno != ENOENT || !(flags & O_CREAT)) return -1;
            // Nothing there: a file this open makes is this user's. Something put there
            // meanwhile is looked at as any other.
            const int fd = ::openat(walk.folder(), name.c_str(), flags | O_EXCL | O_NOFOLLOW, mode);
            if (fd >= 0 || errno != EEXIST || (flags & O_EXCL)) return fd;
            error = walk.retry(name);
            continue;
        }
        if ((flags & O_CREAT) && (flags & O_EXCL)) {
            errno = EEXIST;
            return -1;
        }
        struct stat seen {};
        if (::fstat(look.get(), &seen) != 0) return -1;
        if (S_ISLNK(seen.st_mode)) {
            Step step = Step::NotALink;
            if ((error = walk.follow(name, step)) != 0) break;
            if (step == Step::KernelsOwn) return ::openat(walk.folder(), name.c_str(), flags, mode);
            if (step == Step::NotALink) error = walk.retry(name);  // no link any more: looked at again
            continue;
        }
        // A folder fails the open as the system's does.
        if (!S_ISDIR(seen.st_mode) && (error = MayWriteInto(seen)) != 0) break;
        // The name again, with nothing that could empty or make a file: it must reach what
        // was looked at, which must still pass.
        const int fd = ::openat(walk.folder(), name.c_str(), (flags & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_NOFOLLOW);
        if (fd < 0) {
            if (errno != ENOENT && errno != ELOOP) return -1;
            error = walk.retry(name);  // taken away or replaced by a link meanwhile
            continue;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            const int why = errno;
            ::close(fd);
            errno = why;
            return -1;
        }
        if (st.st_dev != seen.st_dev || st.st_ino != seen.st_ino) {
            ::close(fd);
            error = walk.retry(name);  // another file put there meanwhile
            continue;
        }
        if ((error = MayWriteInto(st)) != 0) {
            ::close(fd);
            break;
        }
        if ((flags & O_TRUNC) && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
            const int why = errno;
            ::close(fd);
            errno = why;
            return -1;
        }
        return fd;
    }
    errno = error;
    return -1;
}

int ResolveForWriting(const std::string& path, WritePlace& place, bool makeFolders) {
    Walk walk;
    int error = walk.start(path);
    std::string name;
    while (error == 0 && (error = walk.toLast(makeFolders, name)) == 0) {
        Step step = Step::NotALink;
        error = walk.follow(name, step);
        if (error == ENOENT) error = 0;  // nothing there yet: the write makes it
        if (error == 0 && step != Step::Followed) {
            if (place.folder >= 0) ::close(place.folder);
            place.folder = walk.releaseFolder();
            place.name = std::move(name);
            return 0;
        }
    }
    return error;
}

int CreateUniqueFile(int folder, const std::string& stem, int flags, mode_t mode, std::string& name) {
    static constexpr char kCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint8_t random[6] = {};
        if (::getrandom(random, sizeof random, GRND_NONBLOCK) != sizeof random) {
            // No randomness to be had yet: the name need only be unused, which the open checks.
            const uint64_t mixed = (static_cast<uint64_t>(::getpid()) << 20) ^ static_cast<uint64_t>(attempt) ^
                                   static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
            for (size_t k = 0; k < sizeof random; ++k) random[k] = static_cast<uint8_t>(mixed >> (8 * k));
        }
        name = stem;
        for (const uint8_t r : random) name += kCharacters[r % (sizeof kCharacters - 1)];
        int fd;
        while ((fd = ::openat(folder, name.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW, mode)) < 0 && errno == EINTR) {
        }
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace platform
