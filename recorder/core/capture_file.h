#pragma once
// The open capture file: created at START (replacing a file of the same name), write-only,
// locked so that no other program takes it while it is open; closed at STOP.
#include <cstddef>
#include <cstdint>
#include <string>

namespace fennick {

class CaptureFile {
public:
    CaptureFile() = default;
    ~CaptureFile() { (void)Close(); }
    CaptureFile(const CaptureFile&) = delete;
    CaptureFile& operator=(const CaptureFile&) = delete;

    // False with the errno when the file cannot be created, another program holds it
    // (EWOULDBLOCK) or the write rule refuses the name (platform::kForeignLink and the
    // other refusals of platform::OpenForWriting). A file held by another program is left
    // untouched.
    bool Create(const std::string& path, int& error);
    // Appends all n bytes (a short write is continued); false with the errno when the
    // system refuses the rest (a full disk, a size limit).
    bool Append(const uint8_t* data, size_t n, int& error);
    // 0, or the errno when the system reports at the close that what was written may not
    // be stored (a network or full file system).
    int Close();
    bool IsOpen() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// "in use by another program" for EWOULDBLOCK, else the system's text.
std::string CaptureErrorText(int error);

}  // namespace fennick
