/*
 * Ties a scratch directory to an object's lifetime and reads files back whole, which must happen
 * before that object is destroyed.
 */
#pragma once
// A fresh directory for one test's capture files, removed afterwards.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

struct TempDir {
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "fennick_test_XXXXXX").string();
        // mkdtemp overwrites the X's in place, so it needs a writable string.
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        // With ec, a failed removal does not throw from the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string operator/(const std::string& name) const { return (path / name).string(); }
    std::filesystem::path path;
};

inline std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    // A file that did not open gives an empty vector.
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}
