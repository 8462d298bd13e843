#pragma once
// The generated stream is a series of bits, most significant bit of every byte first.
// Frames and noise are put into a BitSink; ChannelWriter is the last one in the chain and
// packs the bits into bytes at whatever bit offset the stream has reached. A line code
// (Manchester) is a BitSink that wraps the next one.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace capgen {

class BitSink {
public:
    virtual ~BitSink() = default;
    // Whole bytes, each most significant bit first.
    virtual void putBytes(const uint8_t* data, size_t n) = 0;
    // The low `count` bits of value (0 <= count <= 32), the highest of them first.
    virtual void putBits(uint32_t value, int count) = 0;
    // Polarity of everything put from now on (the receiver's 180-degree ambiguity).
    virtual void setInverted(bool inverted) = 0;
    // Pads a last partial byte with the given fill bits and flushes.
    virtual void finish(uint8_t fill) = 0;
};

// Where packed bytes go.
class ByteOutput {
public:
    virtual ~ByteOutput() = default;
    virtual void write(const uint8_t* data, size_t n) = 0;
    virtual void flush() {}
};

class MemoryOutput : public ByteOutput {
public:
    void write(const uint8_t* data, size_t n) override { bytes.insert(bytes.end(), data, data + n); }
    std::vector<uint8_t> bytes;
};

// A binary file, closed on every path; write errors are remembered for the caller.
class FileOutput : public ByteOutput {
public:
    explicit FileOutput(const std::string& path);
    ~FileOutput() override;
    FileOutput(const FileOutput&) = delete;
    FileOutput& operator=(const FileOutput&) = delete;

    bool isOpen() const { return f_ != nullptr; }
    bool failed() const { return failed_; }
    void write(const uint8_t* data, size_t n) override;
    void flush() override;
    // Flushes and closes; false if anything could not be written.
    bool close();

private:
    std::FILE* f_ = nullptr;
    bool failed_ = false;
};

// Packs bits into bytes, inverting them while set, and hands the bytes on in blocks.
class ChannelWriter : public BitSink {
public:
    explicit ChannelWriter(ByteOutput& out);
    ~ChannelWriter() override;

    void putBytes(const uint8_t* data, size_t n) override;
    void putBits(uint32_t value, int count) override;
    void setInverted(bool inverted) override { mask_ = inverted ? 0xFF : 0x00; }
    void finish(uint8_t fill) override;

    // Bits put so far (before padding).
    uint64_t bitCount() const { return bits_; }

private:
    void pushByte(uint8_t byte) {
        buffer_[used_++] = byte;
        if (used_ == kBlock) drain();
    }
    void drain();

    static constexpr size_t kBlock = 1 << 20;
    ByteOutput& out_;
    std::unique_ptr<uint8_t[]> buffer_;
    size_t used_ = 0;
    uint32_t pending_ = 0;  // bits not yet forming a whole byte, right-aligned
    int pendingBits_ = 0;   // 0..7
    uint8_t mask_ = 0;
    uint64_t bits_ = 0;
};

}  // namespace capgen
