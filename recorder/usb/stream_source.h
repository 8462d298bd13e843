#pragma once
// What a simulated receiver sends: a counting pattern or the bytes of a capture file.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

namespace fennick::usb {

class StreamSource {
public:
    static constexpr uint64_t kEndless = std::numeric_limits<uint64_t>::max();
    virtual ~StreamSource() = default;
    virtual uint64_t Size() const = 0;
    // Bytes [pos, pos + n) of the stream; the range lies within Size().
    virtual void Read(uint64_t pos, uint8_t* dst, size_t n) = 0;
};

// Endless: big-endian 32-bit count of 4-byte words, so a lost, repeated or swapped buffer
// shows at once (a plain byte counter would hide a loss of any multiple of 256).
class CountingPattern : public StreamSource {
public:
    uint64_t Size() const override { return kEndless; }
    void Read(uint64_t pos, uint8_t* dst, size_t n) override { Fill(pos, dst, n); }

    static uint8_t ByteAt(uint64_t pos) {
        const auto word = static_cast<uint32_t>(pos >> 2);
        return static_cast<uint8_t>(word >> (8 * (3 - (pos & 3))));
    }
    static void Fill(uint64_t pos, uint8_t* dst, size_t n);
    // Offset into data of the first byte that differs from the pattern at stream position
    // start, or n when all match.
    static size_t Mismatch(uint64_t start, const uint8_t* data, size_t n);
};

// A capture file, read as it is needed (files of several GB need no memory).
class FileSource : public StreamSource {
public:
    explicit FileSource(const std::string& path);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    uint64_t Size() const override { return size_; }
    void Read(uint64_t pos, uint8_t* dst, size_t n) override;

private:
    int fd_ = -1;
    uint64_t size_ = 0;
};

}  // namespace fennick::usb
