/*
 * Packs a stream of bits into bytes and hands them to a byte destination, such as a binary file.
 * Bits enter the channel writer through putBytes or putBits, are XORed with the polarity mask and
 * collect in a block of 1 MiB that drain passes on. Call finish last: the destructor drains whole
 * bytes but not a partial one.
 */
#include "tools/capgen/bit_sink.h"

namespace capgen {

FileOutput::FileOutput(const std::string& path) : f_(std::fopen(path.c_str(), "wb")) {}

FileOutput::~FileOutput() { close(); }

void FileOutput::write(const uint8_t* data, size_t n) {
    if (!f_ || std::fwrite(data, 1, n, f_) != n) failed_ = true;
}

void FileOutput::flush() {
    if (f_ && std::fflush(f_) != 0) failed_ = true;
}

bool FileOutput::close() {
    if (f_) {
        if (std::fclose(f_) != 0) failed_ = true;
        f_ = nullptr;
    }
    return !failed_;
}

ChannelWriter::ChannelWriter(ByteOutput& out) : out_(out), buffer_(new uint8_t[kBlock]) {}

ChannelWriter::~ChannelWriter() { drain(); }

void ChannelWriter::drain() {
    if (used_) out_.write(buffer_.get(), used_);
    used_ = 0;
}

void ChannelWriter::putBytes(const uint8_t* data, size_t n) {
    bits_ += 8 * static_cast<uint64_t>(n);
    if (pendingBits_ == 0) {
        for (size_t k = 0; k < n; ++k) pushByte(data[k] ^ mask_);
        return;
    }
    // The bit offset is the same after every whole byte, so each output byte joins the held bits
    // to the top of the next input byte. With 101 held, 0xF3 gives 0xBE and leaves 011.
    const int keep = pendingBits_;
    uint32_t carry = pending_;
    for (size_t k = 0; k < n; ++k) {
        const uint32_t b = data[k] ^ mask_;
        pushByte(static_cast<uint8_t>((carry << (8 - keep)) | (b >> keep)));
        carry = b & ((1u << keep) - 1);
    }
    pending_ = carry;
}

void ChannelWriter::putBits(uint32_t value, int count) {
    bits_ += static_cast<uint64_t>(count);
    for (int k = count - 1; k >= 0; --k) {
        pending_ = (pending_ << 1) | (((value >> k) & 1u) ^ (mask_ & 1u));
        if (++pendingBits_ == 8) {
            pushByte(static_cast<uint8_t>(pending_));
            pending_ = 0;
            pendingBits_ = 0;
        }
    }
}

void ChannelWriter::finish(uint8_t fill) {
    if (pendingBits_) {
        const int missing = 8 - pendingBits_;
        // The top bits of fill go in as given, neither inverted by the mask nor counted in bits_.
        pushByte(static_cast<uint8_t>((pending_ << missing) | (fill >> pendingBits_)));
        pending_ = 0;
        pendingBits_ = 0;
    }
    drain();
    out_.flush();
}

}  // namespace capgen
