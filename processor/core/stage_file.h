#pragma once
// The conventions every stage follows: paths in the current directory, the two open
// failures, the record loop with its end-of-file rule, progress and pumping.
#include "platform/replace_file.h"
#include "processor/core/stage_host.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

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
    WriteFailed(const std::string& path, int error, std::string partial = {});
    // The file the failed output leaves that is not whole, or empty: a product leaves
    // nothing (its temporary file is gone, and what its name holds is not this run's).
    const std::string& partial() const { return partial_; }

private:
    std::string partial_;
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

// A buffered binary file, read ("rb") or written, closed by its destructor on every path.
// Every write and the close of an output are checked and raise WriteFailed: buffered
// data reaches the file only at a later write or at the close, so both can fail.
// An open, read or write that a signal interrupts (a FIFO, a stalled mount) raises
// RunStopped when the signal asked for a stop, and goes on otherwise.
class StageFile {
public:
    static constexpr size_t kBuffer = size_t{1} << 18;

    StageFile() = default;
    StageFile(const StageFile&) = delete;
    StageFile& operator=(const StageFile&) = delete;
    // A stage that left by an exception is not reported twice: nothing raised here.
    ~StageFile() { abandon(); }

    // False when the file cannot be opened (a folder is no input); openError() says why.
    bool openRead(const std::string& path);
    // Created, or emptied when it exists. A symbolic link at the name, or on the way to it,
    // is followed, and a file there written, only when it is this user's or root's
    // (platform::OpenForWriting).
    bool openWrite(const std::string& path) { return openOutput(path, false); }
    // A product: written under a temporary name beside where `path` leads (a symbolic link
    // followed as openWrite follows it), which it takes at the close only when it holds
    // anything, with the older file's mode, owner, group and extended attributes, flushed
    // with its folder: whatever the name held before stays until then, and stays for good
    // when the stage is stopped, fails or writes nothing. A FIFO or a device there is
    // written straight into: it stores nothing that could be whole, and a rename would take
    // its place.
    bool openProduct(const std::string& path) { return openOutput(path, true); }
    int openError() const { return openError_; }
    // A shared lock that does not wait: false while another program holds the file
    // exclusively (the recorder, while it is still recording the capture).
    bool lockShared();
    // Raises WriteFailed when an output's buffered data cannot be written, or a product
    // cannot take its name.
    void close();
    bool isOpen() const { return f_ != nullptr || fd_ >= 0; }

    // Reads up to n bytes; fewer means the end of the file was met. A failed read raises
    // ReadFailed. One thread uses a stage's files: the stream's lock is not taken.
    size_t read(void* data, size_t n) {
        const size_t got = ::fread_unlocked(data, 1, n, f_);
        if (got < n && ::ferror_unlocked(f_)) return readAfterError(data, n, got);
        return got;
    }
    // True once a read met the end of the file: the record loops stop there.
    bool ended() const { return ::feof_unlocked(f_) || ::ferror_unlocked(f_); }
    // All n bytes reach the file, or WriteFailed (or RunStopped) is raised.
    void write(const void* data, size_t n) {
        if (written_ + static_cast<int64_t>(n) > reservedTo_) reserveAhead(n);
        if (n <= kBuffer - buffered_) {
            std::memcpy(buffer_.get() + buffered_, data, n);
            buffered_ += n;
        } else {
            writeAround(data, n);
        }
        written_ += static_cast<int64_t>(n);
    }
    // Size by seeking to the end (64-bit); the position is restored.
    int64_t size();

private:
    bool openOutput(const std::string& path, bool product);
    // An output opened where it is, `flags` added: the file descriptor, or -1.
    int openStraight(const std::string& path, int flags);
    // A product's file (see openProduct): the file descriptor, or -1.
    int openProductFile(const std::string& path);
    // Closes without raising: an output's buffered data goes out where that cannot wait
    // for ever, and a product's temporary file is removed.
    void abandon();
    // Lets go of the product's folder and of the lock on its temporary file.
    void releaseProduct();
    [[noreturn]] void fail(int error);
    // Fills the buffer and writes it, then whole buffers straight from `data`; keeps the rest.
    void writeAround(const void* data, size_t n);
    // All n bytes to the file, or WriteFailed or RunStopped raised.
    void writeOut(const uint8_t* data, size_t n);
    // All n bytes to the file: 0, the system's error number, or kStopped once a stop is
    // asked for (a write that one interrupted is not taken up again).
    static constexpr int kStopped = -1;
    int put(const uint8_t* data, size_t n);
    // A read that met an error after `got` bytes: an interrupted one goes on or stops.
    size_t readAfterError(void* data, size_t n, size_t got);
    // Room on the disk for the next writes of a file, taken ahead of them: the file system
    // allocates it at once rather than block by block as the writes come. What is not
    // written is given back at the close.
    void reserveAhead(size_t n);

    std::FILE* f_ = nullptr;   // an input
    int fd_ = -1;              // an output
    int openError_ = 0;
    bool product_ = false;
    int64_t written_ = 0;
    size_t buffered_ = 0;
    int64_t reservedTo_ = 0;   // no room is taken ahead below this
    bool reserving_ = false;   // room was asked for: the close gives back what is left
    std::string path_;
    platform::ReplacingFile replacing_;  // a product's file until it is whole
    int productFolder_ = -1;   // the folder it is made in, held for its making and rename
    int temporaryLock_ = -1;   // an exclusive lock on it, from its making until its rename
    SystemPages buffer_;
};

// Removes an output by its name (an intermediate file at the end of a run, or one whose
// write failed) and, when the name is a symbolic link the write rule follows, the regular
// file it leads to as well: the operator's link to a scratch disk must not leave the bytes
// there. A device or FIFO at the link's end stays. Nothing is reported.
void RemoveOutput(const std::string& path);

// The hidden temporary products that a run killed in its product stage left in the current
// folder (regular files of this user named as a product's temporary file). One that another
// run is writing, through a link from elsewhere, is locked and stays. Called by a run
// holding the folder; a folder it may not read is left as it is.
void RemoveLeftoverProducts();

// Opens the stage's input and output by the conventions: logs "Open input file failed!"
// or (after closing the input) "Open output file failed!" and raises OpenFailed.
void OpenStageFiles(StageHost& host, const std::string& inputPath, StageFile& input,
                    const std::string& outputPath, StageFile& output);

// The same for a stage that reads the capture: measures the input first (its size goes
// to `size` before the second opening), and every opening of the capture takes a shared
// lock, so a capture still being recorded is an input that cannot be opened.
void OpenCaptureStageFiles(StageHost& host, const std::string& inputPath, int64_t& size,
                           StageFile& input, const std::string& outputPath, StageFile& output);

// While one lives on this thread, the outputs the conventions open are products
// (StageFile::openProduct): the run's product stage.
class ProductStage {
public:
    ProductStage();
    ~ProductStage();
    ProductStage(const ProductStage&) = delete;
    ProductStage& operator=(const ProductStage&) = delete;
    static bool Active();

private:
    bool outer_;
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
