#include "rotor/core/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace pellmar {

namespace {
// "1.5E+03" / "1E-05" -> "1.5E3" / "1E-5": the exponent without padding or plus sign.
std::string tidyExponent(std::string text) {
    const size_t e = text.find('E');
    if (e == std::string::npos) return text;
    size_t i = e + 1;
    std::string out = text.substr(0, i);
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        if (text[i] == '-') out += '-';
        ++i;
    }
    while (i + 1 < text.size() && text[i] == '0') ++i;
    return out + text.substr(i);
}

}  // namespace

std::string FixedText(double value, int precision, int digits) {
    char buf[64];
    if (!std::isfinite(value)) {
        std::snprintf(buf, sizeof buf, "%s", std::isnan(value) ? "NAN" : value > 0 ? "INF" : "-INF");
        return buf;
    }
    precision = std::max(precision, 1);
    digits = std::clamp(digits, 0, kMaxFixedDigits);
    // 17 significant decimal digits identify the double; one half-up rounding at whichever
    // comes first, the last significant digit or the last decimal.
    const auto end = std::to_chars(buf, buf + sizeof buf - 1, value, std::chars_format::scientific, 16).ptr;
    *end = '\0';
    const bool negative = buf[0] == '-';
    const char* p = buf + (negative ? 1 : 0);
    constexpr int kMantissa = 17;
    char mant[kMantissa];
    int n = 0;
    for (; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9' && n < kMantissa) mant[n++] = *p;
    int exponent = value == 0.0 ? 0 : std::atoi(p + 1);  // value = m0.m1m2... * 10^exponent

    // Digits kept from the first; those past the mantissa are zeros and need no rounding.
    // 64-bit: a large precision or exponent cannot overflow the sum.
    const int64_t keep = std::min<int64_t>(precision, int64_t{exponent} + 1 + digits);
    int kept[kMantissa + 1] = {};  // one more for the carry of 9.99 -> 10.0
    int known = static_cast<int>(std::clamp<int64_t>(keep, 0, n));  // entries of kept in use
    for (int i = 0; i < known; ++i) kept[i] = mant[i] - '0';
    if (keep >= 0 && keep < n && mant[keep] >= '5') {
        int i = known - 1;
        while (i >= 0 && kept[i] == 9) kept[i--] = 0;
        if (i >= 0) {
            ++kept[i];
        } else {  // 9.99 -> 10.0: one more integer digit
            for (int j = known; j > 0; --j) kept[j] = kept[j - 1];
            kept[0] = 1;
            ++exponent;
            ++known;
        }
    }
    bool allZero = true;
    for (int i = 0; i < known; ++i) allZero = allZero && kept[i] == 0;

    if (!allZero && exponent + 1 > precision) {  // too many integer digits: exponent form
        std::string out = negative ? "-" : "";
        out += static_cast<char>('0' + kept[0]);
        int last = known - 1;
        while (last > 0 && kept[last] == 0) --last;
        if (last > 0) out += '.';
        for (int i = 1; i <= last; ++i) out += static_cast<char>('0' + kept[i]);
        return out + "E" + std::to_string(exponent);
    }
    // Lay out: the digit for 10^k is kept[exponent - k] when within what was kept.
    auto digitAt = [&](int k) {
        const int i = exponent - k;
        return (!allZero && i >= 0 && i < known) ? static_cast<char>('0' + kept[i]) : '0';
    };
    std::string out;
    if (negative && !allZero) out += '-';  // a value that rounds to zero shows no sign
    for (int k = std::max(exponent, 0); k >= 0; --k) out += digitAt(k);
    if (digits > 0) {
        out += '.';
        for (int k = -1; k >= -digits; --k) out += digitAt(k);
    }
    return out;
}

std::string ShortestText(double value) {
    if (value == 0.0) return "0";
    char buf[64];
    const auto end = std::to_chars(buf, buf + sizeof buf - 1, value, std::chars_format::general, 15).ptr;
    *end = '\0';
    for (char* c = buf; c < end; ++c)
        if (*c == 'e') *c = 'E';
    return tidyExponent(buf);
}

}  // namespace pellmar
