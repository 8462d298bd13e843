#pragma once
// The debug lines' hex dump: the first 16 bytes of a record, each "%02X ".
#include <cstdint>
#include <string>

namespace corvana {

inline void AppendHex16(std::string& line, const uint8_t* bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (int i = 0; i < 16; ++i) {
        line += kDigits[bytes[i] >> 4];
        line += kDigits[bytes[i] & 0x0F];
        line += ' ';
    }
}

}  // namespace corvana
