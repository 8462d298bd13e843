#pragma once
// Helpers shared by the rotor controller's tests.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdlib.h>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// A folder where a program may be placed that pellmar would start: neither it nor any
// folder above it may be written by another user, as /tmp may.
inline std::string ProgramBase() {
    if (::geteuid() == 0) return "/run";
    const char* run = ::getenv("XDG_RUNTIME_DIR");
    return run && *run ? run : ::getenv("HOME");
}

// A fresh folder under base, removed with everything in it at the end of the test.
class TempDir {
public:
    explicit TempDir(const char* prefix = "pellmar-test", const std::string& base = "/tmp") {
        std::string tmpl = base + "/" + prefix + "-XXXXXX";
        if (::mkdtemp(tmpl.data())) path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A socket file with no server behind it, as a server that crashed leaves one.
inline bool MakeStaleSocket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool made = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) ::close(fd);
    return made;
}

// The folder's disk is full from here on: a small tmpfs over it, holding what the folder
// held, filled up. why() says why not where this process may not mount.
class FullFolder {
public:
    explicit FullFolder(const std::string& folder) : path_(folder) {
        namespace fs = std::filesystem;
        const std::string held = folder + ".held";
        std::error_code ec;
        fs::copy(folder, held, fs::copy_options::recursive, ec);
        mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") == 0;
        if (!mounted_) why_ = std::string("cannot mount here: ") + std::strerror(errno);
        if (mounted_) {
            fs::copy(held, folder, fs::copy_options::recursive, ec);
            const int fd = ::open((folder + "/.filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            static const char block[4096] = {};
            while (fd >= 0 && ::write(fd, block, sizeof block) > 0) {
            }
            if (fd >= 0) ::close(fd);
        }
        fs::remove_all(held, ec);
    }
    ~FullFolder() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    FullFolder(const FullFolder&) = delete;
    FullFolder& operator=(const FullFolder&) = delete;
    const std::string& why() const { return why_; }

private:
    std::string path_, why_;
    bool mounted_ = false;
};

// The folder read-only from here on, as an operator may keep the settings: a read-only
// bind mount over it (root may write past permissions, not past that). why() says why not
// where this process may not mount.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const std::string& folder) : path_(folder) {
        mounted_ = ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0;
        if (!mounted_ || ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            why_ = std::string("cannot mount here: ") + std::strerror(errno);
    }
    ~ReadOnlyFolder() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
    const std::string& why() const { return why_; }

private:
    std::string path_, why_;
    bool mounted_ = false;
};

#ifdef QT_CORE_LIB
#include <QCoreApplication>
#include <QDeadlineTimer>

// Runs the event loop until the condition holds or the time is up.
template <class F>
bool waitFor(F condition, int ms = 3000) {
    QDeadlineTimer deadline(ms);
    while (!condition() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}
#endif
