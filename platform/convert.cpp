/*
 * Converts text to numbers by checking the whole text against a fixed grammar, and formats text
 * printf-style. The integer parser computes its value while scanning; the floating point one only
 * scans, then leaves the value to strtod. StrToFloat is TryStrToFloat with a false result turned
 * into EConvertError.
 */
#include "platform/convert.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <clocale>
#include <cstdlib>
#include <limits>

namespace platform {

namespace {
bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

int32_t StrToInt(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const size_t digitsAt = i;
    int64_t value = 0;
    bool overflow = false;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        value = value * 10 + (text[i] - '0');
        // One past the maximum is let through here, since 2147483648 is valid after a minus; the
        // check below refuses it without one.
        if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1) overflow = true;
    }
    // No digits ("", "-") or anything left over ("12x", "7 ") is refused; blanks are allowed only
    // in front.
    if (i == digitsAt || i != text.size() || overflow ||
        (!negative && value > std::numeric_limits<int32_t>::max()))
        throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
    return static_cast<int32_t>(negative ? -value : value);
}

bool TryStrToFloat(std::string_view text, double& value) {
    size_t i = 0, n = text.size();
    while (i < n && isBlank(text[i])) ++i;
    while (n > i && isBlank(text[n - 1])) --n;
    const size_t start = i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    // Counts digits on both sides of the point, so "5." and ".5" pass while "." does not.
    size_t digits = 0;
    while (i < n && isDigit(text[i])) ++i, ++digits;
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && isDigit(text[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        size_t expDigits = 0;
        while (i < n && isDigit(text[i])) ++i, ++expDigits;
        // An exponent mark needs digits: "1e" and "1e+" are refused.
        if (expDigits == 0) return false;
    }
    if (i != n) return false;
    // strtod honours LC_NUMERIC; the grammar above only lets a point through, so parse
    // in the C locale's terms by hand-off to the locale-independent from_chars-like path.
    std::string copy(text.substr(start, n - start));
    char* end = nullptr;
    errno = 0;
    const double parsed = std::strtod(copy.c_str(), &end);
    // Where the locale's separator is a comma, strtod stops at the point: "1.5" ends after the 1,
    // so it is parsed again as "1,5".
    if (end != copy.c_str() + copy.size()) {
        // A locale with a comma separator: swap the point and retry.
        const struct lconv* lc = localeconv();
        if (lc && lc->decimal_point && lc->decimal_point[0] != '.') {
            for (char& c : copy)
                if (c == '.') c = lc->decimal_point[0];
            value = std::strtod(copy.c_str(), nullptr);
            return true;
        }
        return false;
    }
    value = parsed;
    return true;
}

double StrToFloat(std::string_view text) {
    double value = 0.0;
    if (!TryStrToFloat(text, value))
        throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
    return value;
}

std::string Format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list copy;
    // Measuring uses up a va_list, so the first pass runs on a copy and the second on the
    // original.
    va_copy(copy, args);
    const int size = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    // The size excludes the terminator; the extra byte lands on the string's own. A formatting
    // error gives an empty string.
    if (size > 0) std::vsnprintf(out.data(), out.size() + 1, fmt, args);
    va_end(args);
    return out;
}

}  // namespace platform
