#include "processor/core/stage_file.h"

#include "platform/paths.h"
#include "platform/stop_signal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdio_ext.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvana {

namespace {
constexpr size_t kStreamBuffer = 1 << 18;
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

thread_local OutputsOpened* outputsOpened = nullptr;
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

WriteFailed::WriteFailed(const std::string& path, int error)
    : std::runtime_error(FailedLine("Write to file failed!", path, error)), path_(path) {}

OpenFailed::OpenFailed(const std::string& path, const std::string& reason)
    : std::runtime_error(path + ": " + reason) {}

ReadFailed::ReadFailed(const std::string& path, int error)
    : std::runtime_error(FailedLine("Read from file failed!", path, error)) {}

std::string StagePath(const std::string& fileName) {
    return platform::JoinPath(platform::CurrentDir(), fileName);
}

bool StageFile::open(const std::string& path, const char* mode) {
    release();
    openError_ = 0;
    // A FIFO or a stalled mount waits in the open: a stop must get it out.
    while (!(f_ = std::fopen(path.c_str(), mode)) && errno == EINTR) StopIfSignalled();
    if (!f_) {
        openError_ = errno ? errno : EIO;
        return false;
    }
    writing_ = mode[0] == 'w';
    path_ = path;
    written_ = 0;
    struct stat st {};
    const bool known = ::fstat(::fileno(f_), &st) == 0;
    // A folder opens for reading, and every read of it fails: it is no input.
    if (!writing_ && known && S_ISDIR(st.st_mode)) {
        release();
        openError_ = EISDIR;
        return false;
    }
    // Only a new regular file takes room ahead: not a device the name leads to.
    reservedTo_ = writing_ && known && S_ISREG(st.st_mode) && st.st_size == 0 ? 0 : kNoReserve;
    if (!buffer_) buffer_ = AllocateSystemPages(kStreamBuffer);
    std::setvbuf(f_, reinterpret_cast<char*>(buffer_.get()), _IOFBF, kStreamBuffer);
    return true;
}

bool StageFile::lockShared() { return ::flock(::fileno(f_), LOCK_SH | LOCK_NB) == 0; }

void StageFile::reserveAhead(size_t n) {
    const int64_t end = written_ + static_cast<int64_t>(n);
    const int64_t to = end + std::clamp(end, kReserveLeast, kReserveMost);
    reserving_ = true;
    if (::fallocate(::fileno(f_), FALLOC_FL_KEEP_SIZE, reservedTo_, to - reservedTo_) == 0) {
        reservedTo_ = to;
        return;
    }
    // No room to be had ahead (a full disk, or a file system without it): the writes find
    // out for themselves what the disk holds.
    reservedTo_ = kNoReserve;
}

int StageFile::release() {
    if (!f_) return 0;
    // A stream whose write already failed may have lost data even if fclose succeeds.
    const bool failedBefore = std::ferror(f_) != 0;
    int flushError = 0, trimError = 0;
    if (reserving_) {
        reserving_ = false;
        // The room not written goes back: the file's end is where its writes ended.
        errno = 0;
        if (std::fflush(f_) != 0)
            flushError = errno ? errno : EIO;
        else if (::ftruncate(::fileno(f_), ::ftello(f_)) != 0)
            trimError = errno;
    }
    errno = 0;
    const int rc = std::fclose(f_);
    const int error = errno;
    f_ = nullptr;
    if (!writing_) return 0;
    if (flushError) return flushError;
    if (rc != 0) return error ? error : EIO;
    return failedBefore ? EIO : trimError;
}

void StageFile::close() {
    if (const int error = release()) {
        if (error == EINTR && platform::StopSignalled()) throw RunStopped();
        throw WriteFailed(path_, error);
    }
}

void StageFile::fail() {
    const int error = errno ? errno : EIO;
    if (error == EINTR && platform::StopSignalled()) {
        // An output that does not take the data (a FIFO nobody reads) would hold the close
        // as well: what is still buffered is dropped.
        ::__fpurge(f_);
        release();
        throw RunStopped();
    }
    release();
    throw WriteFailed(path_, error);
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
    if (!file.openWrite(path)) {
        input.close();
        EndAtOpen(host, kOpenOutputFailed, path, std::strerror(file.openError()));
    }
    OutputsOpened::Note(path);
}

}  // namespace

OutputsOpened::OutputsOpened() : outer_(outputsOpened) { outputsOpened = this; }

OutputsOpened::~OutputsOpened() { outputsOpened = outer_; }

void OutputsOpened::Note(const std::string& path) {
    for (OutputsOpened* o = outputsOpened; o; o = o->outer_) o->paths_.push_back(path);
}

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
