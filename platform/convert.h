#pragma once
// Text-to-number conversions with the form platform's conversion error and messages.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

// The platform's conversion error: its message is what the standard error box shows.
class EConvertError : public std::runtime_error {
public:
    explicit EConvertError(const std::string& message) : std::runtime_error(message) {}
};

// Decimal integer: optional leading blanks, optional sign, digits, nothing after.
// Raises EConvertError "'<text>' is not a valid integer value" otherwise or on overflow.
int32_t StrToInt(std::string_view text);

// Decimal number with a point as separator whatever the locale: blanks before and
// after, optional sign, digits with an optional point and fraction, optional
// exponent; at least one digit. Raises "'<text>' is not a valid floating point value".
double StrToFloat(std::string_view text);

// The same grammar without the error: false when the text is not a number.
bool TryStrToFloat(std::string_view text, double& value);

// printf-style formatting into a std::string (log lines keep their C formats).
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace platform
