#include "processor/core/stage_file.h"

#include "platform/paths.h"
#include "platform/replace_file.h"
#include "platform/stop_signal.h"
#include "platform/write_links.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <string_view>
#include <utility>

#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvana {

namespace {
// Room taken ahead: as much again as was written, from a megabyte up to 64.
constexpr int64_t kReserveLeast = int64_t{1} << 20;
constexpr int64_t kReserveMost = int64_t{64} << 20;
constexpr int64_t kNoReserve = INT64_MAX;
constexpr size_t kRecordBlock = 1 << 20;  // at least the stream's buffer: read around it

// "<head> PATH: REASON", the log line of a failed write or read.
std::string FailedLine(const char* head, const std::string& path, int error) {
    return std::string(head) + " " + path + ": " + std::strerror(error);
}

// A blocking call that a signal interrupted: a stop when the signal asked for one (the
// caller then tries again otherwise).
void StopIfSignalled() {
    if (platform::StopSignalled()) throw RunStopped();
}

thread_local bool productStage = false;

// A product's temporary file: ".NAME.XXXXXX" beside it, hidden, and ending in none of the
// products' endings, so nothing that collects products takes it for one.
constexpr size_t kTemporaryOwn = 8;  // the two dots and the six characters
std::string TemporaryStem(std::string name) {
    if (name.size() + kTemporaryOwn > NAME_MAX) name.resize(NAME_MAX - kTemporaryOwn);
    return "." + name + ".";
}

// The endings the product writers give their names.
constexpr std::string_view kProductEndings[] = {"_M02.hpt", "_M03.hpt", "_M04.hpt", ".C10", "_MN2.dat", "_MN22.dat"};

bool IsTemporaryProductName(std::string_view name) {
    constexpr size_t kRandom = 6;
    if (name.size() < kTemporaryOwn || name[0] != '.' || name[name.size() - kRandom - 1] != '.') return false;
    for (const char c : name.substr(name.size() - kRandom))
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    const std::string_view product = name.substr(1, name.size() - kTemporaryOwn);
    return std::any_of(std::begin(kProductEndings), std::end(kProductEndings),
                       [&](std::string_view ending) { return product.ends_with(ending); });
}
}  // namespace

void SystemPagesDelete::operator()(uint8_t* p) const {
    if (!p) return;
    if (bytes)
        ::munmap(p, bytes);
    else
        delete[] p;
}

SystemPages AllocateSystemPages(size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer watches the heap's bounds, not those of pages mapped by hand.
    return SystemPages(new uint8_t[bytes](), SystemPagesDelete{0});
#else
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return SystemPages(static_cast<uint8_t*>(p), SystemPagesDelete{bytes});
#endif
}

WriteFailed::WriteFailed(const std::string& path, int error, std::string partial)
    : std::runtime_error(FailedLine("Write to file failed!", path, error)), partial_(std::move(partial)) {}

OpenFailed::OpenFailed(const std::string& path, const std::string& reason)
    : std::runtime_error(path + ": " + reason) {}

ReadFailed::ReadFailed(const std::string& path, int error)
    : std::runtime_error(FailedLine("Read from file failed!", path, error)) {}

std::string StagePath(const std::string& fileName) {
    return platform::JoinPath(platform::CurrentDir(), fileName);
}

bool StageFile::openRead(const std::string& path) {
    abandon();
    openError_ = 0;
    // A FIFO or a stalled mount waits in the open: a stop must get it out.
    while (!(f_ = std::fopen(path.c_str(), "rb")) && errno == EINTR) StopIfSignalled();
    if (!f_) {
        openError_ = errno ? errno : EIO;
        return false;
    }
    path_ = path;
    struct stat st {};
    // A folder opens for reading, and every read of it fails: it is no input.
    if (::fstat(::fileno(f_), &st) == 0 && S_ISDIR(st.st_mode)) {
        abandon();
        openError_ = EISDIR;
        return false;
    }
    if (!buffer_) buffer_ = AllocateSystemPages(kBuffer);
    std::setvbuf(f_, reinterpret_cast<char*>(buffer_.get()), _IOFBF, kBuffer);
    return true;
}

bool StageFile::openOutput(const std::string& path, bool product) {
    abandon();
    openError_ = 0;
    // A FIFO waits in the open for its reader: a stop must get it out. Another user's link
    // at the name is refused: the folder may be shared.
    const int fd = product ? openProductFile(path) : openStraight(path, O_CREAT | O_TRUNC);
    if (fd < 0) {
        if (!openError_) openError_ = errno ? errno : EIO;
        return false;
    }
    fd_ = fd;
    product_ = product;
    path_ = path;
    written_ = 0;
    buffered_ = 0;
    struct stat st {};
    // Only a new regular file takes room ahead: not a device the name leads to.
    const bool regular = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
    reservedTo_ = regular ? 0 : kNoReserve;
    if (!buffer_) buffer_ = AllocateSystemPages(kBuffer);
    return true;
}

int StageFile::openStraight(const std::string& path, int flags) {
    int fd;
    while ((fd = platform::OpenForWriting(path, flags | O_WRONLY | O_CLOEXEC, 0666)) < 0 && errno == EINTR)
        StopIfSignalled();
    return fd;
}

int StageFile::openProductFile(const std::string& path) {
    // Where the name leads: the operator's link is followed (to a FIFO a consumer reads, to
    // another disk), another user's is refused.
    platform::WritePlace place;
    if (const int error = platform::ResolveForWriting(path, place, false)) {
        openError_ = error;
        return -1;
    }
    struct stat st {};
    if (::fstatat(place.folder, place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode)) {
            openError_ = EISDIR;
            return -1;
        }
        // A FIFO or a device stores nothing that could be whole, and a rename would take its
        // place: it is written straight into.
        if (!S_ISREG(st.st_mode)) return openStraight(path, 0);
    } else if (errno != ENOENT) {
        openError_ = errno;  // a name past the system's limit, a folder that is a file
        return -1;
    }
    const int fd = replacing_.create(place.folder, place.name, TemporaryStem(place.name));
    if (fd < 0) return -1;
    productFolder_ = std::exchange(place.folder, -1);
    // Held until the file has its name, or is gone: a run starting in the folder where it
    // lies (written through a link from another run's folder) leaves it alone.
    temporaryLock_ = ::openat(productFolder_, replacing_.temporaryName().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (temporaryLock_ >= 0) ::flock(temporaryLock_, LOCK_EX | LOCK_NB);
    return fd;
}

bool StageFile::lockShared() { return ::flock(::fileno(f_), LOCK_SH | LOCK_NB) == 0; }

void StageFile::reserveAhead(size_t n) {
    const int64_t end = written_ + static_cast<int64_t>(n);
    const int64_t to = end + std::clamp(end, kReserveLeast, kReserveMost);
    reserving_ = true;
    if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, reservedTo_, to - reservedTo_) == 0) {
        reservedTo_ = to;
        return;
    }
    // No room to be had ahead (a full disk, or a file system without it): the writes find
    // out for themselves what the disk holds.
    reservedTo_ = kNoReserve;
}

void StageFile::writeAround(const void* data, size_t n) {
    // The buffer goes out full, and what follows in whole buffers straight from the
    // caller: every write begins at a multiple of the buffer in the file, on a whole page.
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    const size_t fill = kBuffer - buffered_;
    std::memcpy(buffer_.get() + buffered_, bytes, fill);
    buffered_ = kBuffer;
    writeOut(buffer_.get(), kBuffer);
    buffered_ = 0;
    bytes += fill;
    n -= fill;
    const size_t whole = n - n % kBuffer;
    if (whole > 0) writeOut(bytes, whole);
    std::memcpy(buffer_.get(), bytes + whole, n - whole);
    buffered_ = n - whole;
}

int StageFile::put(const uint8_t* data, size_t n) {
    while (n > 0) {
        // A write that waits (a FIFO whose reader stalls) returns on a signal with what it
        // had written, or nothing; after a stop it is not begun again.
        if (platform::StopSignalled()) return kStopped;
        const ssize_t done = ::write(fd_, data, n);
        if (done > 0) {
            data += done;
            n -= static_cast<size_t>(done);
        } else if (done == 0) {
            return EIO;
        } else if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

void StageFile::writeOut(const uint8_t* data, size_t n) {
    if (const int error = put(data, n)) {
        buffered_ = 0;
        if (error != kStopped) fail(error);
        abandon();
        throw RunStopped();
    }
}

void StageFile::abandon() {
    if (f_) {
        std::fclose(f_);
        f_ = nullptr;
    }
    if (fd_ >= 0) {
        // What the run got to stays for inspection; after a stop nothing more is written,
        // since the output may be one that never takes it (a FIFO whose reader stalls).
        if (!product_ && buffered_ > 0) put(buffer_.get(), buffered_);
        if (reserving_ && replacing_.fd() != fd_)
            if (const off_t end = ::lseek(fd_, 0, SEEK_CUR); end >= 0) [[maybe_unused]] int rc = ::ftruncate(fd_, end);
        if (replacing_.fd() != fd_) ::close(fd_);
        fd_ = -1;
    }
    buffered_ = 0;
    reserving_ = false;
    replacing_.abandon();  // a product's temporary file goes, with the room it took
    releaseProduct();
}

void StageFile::releaseProduct() {
    if (temporaryLock_ >= 0) ::close(temporaryLock_);
    temporaryLock_ = -1;
    if (productFolder_ >= 0) ::close(productFolder_);
    productFolder_ = -1;
}

void StageFile::close() {
    if (f_) {
        abandon();  // an input: nothing of it to check
        return;
    }
    if (fd_ < 0) return;
    writeOut(buffer_.get(), buffered_);
    buffered_ = 0;
    int error = 0;
    if (reserving_) {
        // The room not written goes back: the file's end is where its writes ended.
        reserving_ = false;
        if (::ftruncate(fd_, written_) != 0) error = errno;
    }
    if (replacing_.fd() == fd_) {
        if (error) fail(error);
        // Nothing written: whatever the name holds (an older pass's product) is left alone.
        if (written_ == 0) {
            abandon();
            return;
        }
        // On the disk under its name before the run reports it.
        fd_ = -1;
        error = replacing_.commit();
        releaseProduct();
        if (error) throw WriteFailed(path_, error);
        return;
    }
    if (::close(fd_) != 0 && !error) error = errno;
    fd_ = -1;
    if (error == EINTR && platform::StopSignalled()) {
        abandon();
        throw RunStopped();
    }
    if (error) fail(error);
}

void StageFile::fail(int error) {
    buffered_ = 0;
    abandon();
    throw WriteFailed(path_, error, product_ ? std::string() : path_);
}

size_t StageFile::readAfterError(void* data, size_t n, size_t got) {
    for (;;) {
        const int error = errno ? errno : EIO;
        if (error != EINTR) throw ReadFailed(path_, error);
        StopIfSignalled();
        ::clearerr_unlocked(f_);
        got += ::fread_unlocked(static_cast<uint8_t*>(data) + got, 1, n - got, f_);
        if (got == n || !::ferror_unlocked(f_)) return got;
    }
}

int64_t StageFile::size() {
    const auto here = ::ftello(f_);
    // Something without an end to seek to (a FIFO) has no size to show.
    if (here < 0 || ::fseeko(f_, 0, SEEK_END) != 0) return 0;
    const int64_t end = ::ftello(f_);
    ::fseeko(f_, here, SEEK_SET);
    return end;
}

RecordReader::RecordReader(StageFile& input, size_t length)
    : input_(input),
      length_(length),
      capacity_(std::max<size_t>(1, kRecordBlock / length) * length),
      block_(AllocateSystemPages(capacity_)) {}

bool RecordReader::refill() {
    if (ended_) return false;
    const size_t got = input_.read(block_.get(), capacity_);
    if (got < capacity_ || input_.ended()) ended_ = true;
    at_ = 0;
    held_ = got - got % length_;
    return held_ > 0;
}

namespace {

[[noreturn]] void EndAtOpen(StageHost& host, const char* line, const std::string& path,
                           const std::string& reason) {
    host.log(line);
    throw OpenFailed(path, reason);
}

// `lock`: the capture's shared lock (see OpenCaptureStageFiles).
void OpenInput(StageHost& host, const std::string& path, StageFile& file, bool lock) {
    if (!file.openRead(path)) EndAtOpen(host, kOpenInputFailed, path, std::strerror(file.openError()));
    if (lock && !file.lockShared()) {
        file.close();
        EndAtOpen(host, kOpenInputFailed, path, "locked by another program (still being recorded?)");
    }
}

void OpenOutput(StageHost& host, StageFile& input, const std::string& path, StageFile& file) {
    if (!(ProductStage::Active() ? file.openProduct(path) : file.openWrite(path))) {
        input.close();
        EndAtOpen(host, kOpenOutputFailed, path, platform::ErrorText(file.openError()));
    }
}

}  // namespace

void RemoveOutput(const std::string& path) {
    platform::WritePlace place;
    struct stat st {};
    if (platform::ResolveForWriting(path, place, false) == 0 &&
        ::fstatat(place.folder, place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        ::unlinkat(place.folder, place.name.c_str(), 0);
    std::remove(path.c_str());  // the link itself, or what is at the name and no regular file
}

void RemoveLeftoverProducts() {
    DIR* dir = ::opendir(".");
    if (!dir) return;  // a drop folder: nothing can be listed
    const int folder = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (!IsTemporaryProductName(name)) continue;
        struct stat named {}, held {};
        if (::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
            named.st_uid != ::geteuid())
            continue;
        const int file = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (file < 0) continue;
        // Unlocked, and still the file at the name: no run writes it any more.
        if (::flock(file, LOCK_EX | LOCK_NB) == 0 && ::fstat(file, &held) == 0 &&
            ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino)
            ::unlinkat(folder, name, 0);
        ::close(file);
    }
    ::closedir(dir);
}

ProductStage::ProductStage() : outer_(productStage) { productStage = true; }

ProductStage::~ProductStage() { productStage = outer_; }

bool ProductStage::Active() { return productStage; }

void OpenStageFiles(StageHost& host, const std::string& inputPath, StageFile& input,
                    const std::string& outputPath, StageFile& output) {
    OpenInput(host, inputPath, input, false);
    OpenOutput(host, input, outputPath, output);
}

void OpenCaptureStageFiles(StageHost& host, const std::string& inputPath, int64_t& size,
                           StageFile& input, const std::string& outputPath, StageFile& output) {
    {
        StageFile probe;
        OpenInput(host, inputPath, probe, true);
        size = probe.size();
    }
    OpenInput(host, inputPath, input, true);
    OpenOutput(host, input, outputPath, output);
}

}  // namespace corvana
