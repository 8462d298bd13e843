#pragma once
// The conventions every stage follows: paths in the current directory, the two open
// failures, the record loop with its end-of-file rule, progress and pumping.
#include "processor/core/stage_host.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvana {

// A stage's large buffer taken from the system and given back to it whole when the stage
// ends: the heap would keep it after the first stage, one more step in the peak memory.
struct SystemPagesDelete {
    size_t bytes = 0;  // 0: from the heap (a sanitizer build)
    void operator()(uint8_t* p) const;
};
using SystemPages = std::unique_ptr<uint8_t[], SystemPagesDelete>;
SystemPages AllocateSystemPages(size_t bytes);

inline constexpr const char* kOpenInputFailed = "Open input file failed!";
inline constexpr const char* kOpenOutputFailed = "Open output file failed!";
inline constexpr const char* kAsterisks54 = "******************************************************";
inline constexpr const char* kAsterisks53 = "*****************************************************";

// Current directory + separator + name, built when the stage starts.
std::string StagePath(const std::string& fileName);

// A failed write or close of a stage's output: it ends the run at that stage, as the
// platform's conversion error does. The message is the log line.
class WriteFailed : public std::runtime_error {
public:
    WriteFailed(const std::string& path, int error);
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A stage's input or output that cannot be opened: it ends the run at that stage, as a
// failed write does, so no later stage works on a file of its name left from another run.
// The convention has logged "Open input file failed!" or "Open output file failed!"; the
// message is the line that follows it: the path and the system's reason.
class OpenFailed : public std::runtime_error {
public:
    OpenFailed(const std::string& path, const std::string& reason);
};

// A failed read of a stage's input: it ends the run at that stage, as a failed write does;
// the input would otherwise look shorter than it is and the product be cut short
// without a word. The message is the log line.
class ReadFailed : public std::runtime_error {
public:
    ReadFailed(const std::string& path, int error);
};

// A buffered binary file ("rb" or "wb"), closed by its destructor on every path.
// Every write and the close of an output are checked and raise WriteFailed: buffered
// data reaches the file only at a later write or at the close, so both can fail.
// An open or read that a signal interrupts (a FIFO, a stalled mount) raises RunStopped
// when the signal asked for a stop, and is tried again otherwise.
class StageFile {
public:
    StageFile() = default;
    StageFile(const StageFile&) = delete;
    StageFile& operator=(const StageFile&) = delete;
    // A stage that left by an exception is not reported twice: nothing raised here.
    ~StageFile() { release(); }

    // False when the file cannot be opened (a folder is no input); openError() says why.
    bool openRead(const std::string& path) { return open(path, "rb"); }
    bool openWrite(const std::string& path) { return open(path, "wb"); }
    int openError() const { return openError_; }
    // A shared lock that does not wait: false while another program holds the file
    // exclusively (the recorder, while it is still recording the capture).
    bool lockShared();
    // Raises WriteFailed when an output's buffered data cannot be written.
    void close();
    bool isOpen() const { return f_ != nullptr; }

    // Reads up to n bytes; fewer means the end of the file was met. A failed read raises
    // ReadFailed. One thread uses a stage's files: the stream's lock is not taken.
    size_t read(void* data, size_t n) {
        const size_t got = ::fread_unlocked(data, 1, n, f_);
        if (got < n && ::ferror_unlocked(f_)) return readAfterError(data, n, got);
        return got;
    }
    // True once a read met the end of the file: the record loops stop there.
    bool ended() const { return ::feof_unlocked(f_) || ::ferror_unlocked(f_); }
    // All n bytes reach the stream, or WriteFailed is raised.
    void write(const void* data, size_t n) {
        if (written_ + static_cast<int64_t>(n) > reservedTo_) reserveAhead(n);
        if (::fwrite_unlocked(data, 1, n, f_) != n) fail();
        written_ += static_cast<int64_t>(n);
    }
    // Size by seeking to the end (64-bit); the position is restored.
    int64_t size();

private:
    bool open(const std::string& path, const char* mode);
    // Closes without looking at the result; the close's error number, or 0.
    int release();
    [[noreturn]] void fail();
    // A read that met an error after `got` bytes: an interrupted one goes on or stops.
    size_t readAfterError(void* data, size_t n, size_t got);
    // Room on the disk for the next writes of a file, taken ahead of them: the file system
    // allocates it at once rather than block by block as the writes come. What is not
    // written is given back at the close.
    void reserveAhead(size_t n);

    std::FILE* f_ = nullptr;
    int openError_ = 0;
    bool writing_ = false;
    int64_t written_ = 0;
    int64_t reservedTo_ = 0;   // no room is taken ahead below this
    bool reserving_ = false;   // room was asked for: the close gives back what is left
    std::string path_;
    SystemPages buffer_;
};

// Opens the stage's input and output by the conventions: logs "Open input file failed!"
// or (after closing the input) "Open output file failed!" and raises OpenFailed.
void OpenStageFiles(StageHost& host, const std::string& inputPath, StageFile& input,
                    const std::string& outputPath, StageFile& output);

// The same for a stage that reads the capture: measures the input first (its size goes
// to `size` before the second opening), and every opening of the capture takes a shared
// lock, so a capture still being recorded is an input that cannot be opened.
void OpenCaptureStageFiles(StageHost& host, const std::string& inputPath, int64_t& size,
                           StageFile& input, const std::string& outputPath, StageFile& output);

// The outputs the conventions open on this thread while it lives, in order: the run
// removes those of its product stage when that stage is stopped or fails, and only those,
// so an older product of the same name that the stage never opened stays.
class OutputsOpened {
public:
    OutputsOpened();
    ~OutputsOpened();
    OutputsOpened(const OutputsOpened&) = delete;
    OutputsOpened& operator=(const OutputsOpened&) = delete;
    const std::vector<std::string>& paths() const { return paths_; }
    // Called by the conventions once an output is open.
    static void Note(const std::string& path);

private:
    OutputsOpened* outer_;
    std::vector<std::string> paths_;
};

// Whole records of one length read many at a time: a block of a megabyte or more goes
// from the system straight into the block, not through the stream's buffer.
class RecordReader {
public:
    RecordReader(StageFile& input, size_t length);
    // The next whole record, or nullptr once a read met the end of the file (a last
    // partial record is dropped) or failed. Valid until the next call.
    const uint8_t* next() {
        if (at_ == held_ && !refill()) return nullptr;
        const uint8_t* record = block_.get() + at_;
        at_ += length_;
        return record;
    }

private:
    bool refill();

    StageFile& input_;
    const size_t length_;
    const size_t capacity_;
    SystemPages block_;
    size_t at_ = 0, held_ = 0;
    bool ended_ = false;
};

// The record loop: reads whole records of `length` bytes until a read meets the end of
// the file (a last partial record is dropped). For each record calls `process(record)`,
// which returns whether the record counts; the count goes to ProgressCounter and the
// window is pumped. Returns the count.
template <class Process>
int64_t ForEachRecord(StageHost& host, StageFile& input, size_t length, Process&& process) {
    RecordReader reader(input, length);
    int64_t count = 0;
    while (const uint8_t* record = reader.next()) {
        if (process(record)) ++count;
        host.setProgress(count);
        host.pump();
    }
    return count;
}

}  // namespace corvana
