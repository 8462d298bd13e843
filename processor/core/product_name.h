#pragma once
// Product names cut from the capture's path, with the text rules the writers share:
// positions from 1, a search gives the first occurrence or 0, a deletion outside the text
// or of no characters removes nothing and stops at the end of the text.
#include <cstdint>
#include <string>
#include <string_view>

namespace corvana {

int64_t TextPos(std::string_view text, std::string_view sub);
void TextDelete(std::string& text, int64_t index, int64_t count);

// The capture's file name (never its folders, so a folder holding the prefix, or "..",
// cannot steer the product out of the current directory) without the prefix unless
// `keepPrefix`, then without the two seconds digits, ".bin" and what follows; the writer
// appends its suffix.
std::string ProductStem(std::string_view path, std::string_view prefix, bool keepPrefix);

// The text a date stamp is cut from: the file name when it holds the prefix, else the
// whole path.
std::string StampSource(std::string_view path, std::string_view prefix);

// The file-name part of a path ("/" or a backslash ends a folder). A writer that cuts its name
// from this never lets a folder holding the prefix, or "..", steer its product out of
// the current directory.
std::string_view FileNamePart(std::string_view path);

}  // namespace corvana
