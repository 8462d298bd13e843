/*
 * Supplies stream bytes to a simulated receiver and checks received data against the counting
 * pattern. Each pattern byte follows from its stream position alone, so Fill and Mismatch can
 * start anywhere, even inside a word. FileSource keeps one descriptor from constructor to
 * destructor and fills the rest of a short read with zeros.
 */
#include "recorder/usb/stream_source.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fennick::usb {

void CountingPattern::Fill(uint64_t pos, uint8_t* dst, size_t n) {
    size_t i = 0;
    while (i < n && ((pos + i) & 3)) dst[i] = ByteAt(pos + i), ++i;
    // Whole words start here: from pos 6, the loop above wrote bytes 6 and 7 of word 1, and word
    // is now 2.
    auto word = static_cast<uint32_t>((pos + i) >> 2);
    for (; i + 4 <= n; i += 4, ++word) {
        dst[i] = static_cast<uint8_t>(word >> 24);
        dst[i + 1] = static_cast<uint8_t>(word >> 16);
        dst[i + 2] = static_cast<uint8_t>(word >> 8);
        dst[i + 3] = static_cast<uint8_t>(word);
    }
    for (; i < n; ++i) dst[i] = ByteAt(pos + i);
}

size_t CountingPattern::Mismatch(uint64_t start, const uint8_t* data, size_t n) {
    uint8_t expected[4096];
    for (size_t done = 0; done < n;) {
        const size_t chunk = n - done < sizeof expected ? n - done : sizeof expected;
        Fill(start + done, expected, chunk);
        if (std::memcmp(expected, data + done, chunk) != 0) {
            for (size_t i = 0; i < chunk; ++i)
                if (expected[i] != data[done + i]) return done + i;
        }
        done += chunk;
    }
    return n;
}

FileSource::FileSource(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    // If opening or fstat fails, size_ stays 0.
    struct stat st {};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0) size_ = static_cast<uint64_t>(st.st_size);
}

FileSource::~FileSource() {
    if (fd_ >= 0) ::close(fd_);
}

void FileSource::Read(uint64_t pos, uint8_t* dst, size_t n) {
    size_t done = 0;
    while (done < n) {
        // pread may return fewer bytes than asked, so the loop goes on from done.
        const ssize_t r = ::pread(fd_, dst + done, n - done, static_cast<off_t>(pos + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += static_cast<size_t>(r);
    }
    if (done < n) std::memset(dst + done, 0, n - done);  // the file shrank under us
}

}  // namespace fennick::usb
