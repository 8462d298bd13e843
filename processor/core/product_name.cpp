/*
 * Cuts product names and stamp sources from a path, using text positions from 1. ProductStem
 * passes a failed search on to TextDelete, which ignores a start below 1.
 */
#include "processor/core/product_name.h"

namespace corvana {

int64_t TextPos(std::string_view text, std::string_view sub) {
    const size_t at = text.find(sub);
    return at == std::string_view::npos ? 0 : static_cast<int64_t>(at) + 1;
}

void TextDelete(std::string& text, int64_t index, int64_t count) {
    const int64_t size = static_cast<int64_t>(text.size());
    if (index < 1 || index > size || count <= 0) return;
    text.erase(static_cast<size_t>(index - 1),
               static_cast<size_t>(count < size - index + 1 ? count : size - index + 1));
}

std::string ProductStem(std::string_view path, std::string_view prefix, bool keepPrefix) {
    std::string text(FileNamePart(path));
    // A file name without the prefix (it stood in a folder) is kept whole up to ".bin".
    const int64_t p = TextPos(text, prefix);
    // With prefix "AB_" in "x_AB_1234.bin", p is 3: 5 characters go, or 2 when the prefix is kept.
    if (p > 0) TextDelete(text, 1, keepPrefix ? p - 1 : p + static_cast<int64_t>(prefix.size()) - 1);
    const int64_t q = TextPos(text, ".bin");
    // For "1234.bin" q is 5: deletion starts at 3 and its count of 8 is cut to the 6 left, giving
    // "12". Without ".bin" the start is -2 and nothing goes.
    TextDelete(text, q - 2, q + 3);
    return text;
}

std::string StampSource(std::string_view path, std::string_view prefix) {
    const std::string_view name = FileNamePart(path);
    return std::string(name.find(prefix) != std::string_view::npos ? name : path);
}

// The result is a view into the characters of path and must not outlive them.
std::string_view FileNamePart(std::string_view path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace corvana
