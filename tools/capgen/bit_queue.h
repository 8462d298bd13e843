#pragma once
// An instrument's bit stream on its way into frames: lines go in bit by bit (at any bit
// offset), frames take whole bytes out as they need them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace capgen {

class BitQueue {
public:
    void putBits(uint32_t value, int count) {
        for (int k = count - 1; k >= 0; --k) {
            pending_ = static_cast<uint8_t>((pending_ << 1) | ((value >> k) & 1u));
            if (++pendingBits_ == 8) {
                bytes_.push_back(pending_);
                pending_ = 0;
                pendingBits_ = 0;
            }
        }
    }
    void putBytes(const uint8_t* data, size_t n) {
        if (pendingBits_ == 0) {
            bytes_.insert(bytes_.end(), data, data + n);
            return;
        }
        for (size_t k = 0; k < n; ++k) putBits(data[k], 8);
    }
    // Whole bytes ready to be taken.
    size_t available() const { return bytes_.size() - read_; }
    // Takes n <= available() bytes.
    void take(uint8_t* out, size_t n) {
        std::memcpy(out, bytes_.data() + read_, n);
        read_ += n;
        if (read_ > (1u << 16) && read_ * 2 > bytes_.size()) {  // keep the buffer small
            bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(read_));
            read_ = 0;
        }
    }

private:
    std::vector<uint8_t> bytes_;
    size_t read_ = 0;
    uint8_t pending_ = 0;
    int pendingBits_ = 0;
};

}  // namespace capgen
