#pragma once
// Numbers as the rotor controller shows them: always with a point, whatever the locale.
#include <string>

namespace pellmar {

// Fixed point with `digits` after the point, the value first rounded to `precision`
// significant digits (45 -> "45.0", 123.44 -> "123.4" for 4/1; -50.7685 -> "-50.77" for
// 4/2). A value with more integer digits than `precision` is shown in exponent form.
// Significant digits past the 17th that identify a double are zeros. A precision below 1
// counts as 1; digits are clamped to 0..kMaxFixedDigits.
inline constexpr int kMaxFixedDigits = 18;
std::string FixedText(double value, int precision, int digits);

// Shortest text with up to 15 significant digits (0 -> "0", -2.25 -> "-2.25").
std::string ShortestText(double value);

}  // namespace pellmar
