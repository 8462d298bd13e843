/*
 * Turns a satellite direction into two axis values, and those into the rotor's move command and
 * its caption. The angles from ComputeXYAngles are an input to ComputeMoveAxes, which uses them
 * for an X-Y mount only. MakeMoveCommand sends whole degrees, while MoveCaption shows a decimal,
 * so the two can differ slightly.
 */
#include "rotor/core/axes.h"

#include "rotor/core/number_text.h"

#include <cmath>
#include <numbers>

namespace pellmar {

namespace {
constexpr double kRad = std::numbers::pi / 180.0;
constexpr double kDeg = 180.0 / std::numbers::pi;
}  // namespace

XYAngles ComputeXYAngles(double azimuth, double elevation, double azOffset, double elOffset) {
    const double az = azimuth + azOffset;
    const double e = elevation + elOffset;
    const double el = e > 0 ? e : 0.001;
    XYAngles out;
    // Azimuth 0 at elevation 45 gives x = -45 and y = 0; azimuth 90 at the same elevation gives x
    // near 0 and y = 45.
    out.x = -std::atan(std::cos(az * kRad) / std::tan(el * kRad)) * kDeg;
    out.y = std::asin(std::sin(az * kRad) * std::cos(el * kRad)) * kDeg;
    return out;
}

MoveAxes ComputeMoveAxes(double azimuth, double elevation, const RotorSetup& setup, XYAngles angles,
                         double lastAxis1, double lastAxis2) {
    double a = azimuth;
    double b = elevation;
    if (setup.flipMode) {
        b = 180.0 - (b + setup.elOffset);
        // Without offsets, azimuth 200 becomes 20 and azimuth 100 becomes 280, while elevation 30
        // has become 150.
        a = a > 180.0 ? std::fabs(a + setup.azOffset - 180.0) : a + setup.azOffset + 180.0;
    } else {
        a += setup.azOffset;
        b += setup.elOffset;
    }
    if (a >= 360.0) a -= 360.0;
    // This replaces both values, so the flip above has no effect on an X-Y mount. Adding 90 puts
    // the zenith at 90/90.
    if (setup.xyMount) {
        a = angles.x + 90.0 + setup.xOffset;
        b = angles.y + 90.0 + setup.yOffset;
    }
    if (setup.hold) {
        // Right after opening or a stop nothing has been sent yet: hold the current value.
        if (lastAxis1 != kNoAxisSent) a = lastAxis1;
        if (b < lastAxis2) b = 180.0 - b;
    }
    return {a, b};
}

double RoundHalfEven(double value) {
    if (!std::isfinite(value)) return value;
    const double low = std::floor(value);
    const double diff = value - low;
    if (diff < 0.5) return low;
    if (diff > 0.5) return low + 1.0;
    // The floor keeps this right below zero: -2.5 has low = -3, which is odd, so the result is -2.
    return std::fmod(low, 2.0) == 0.0 ? low : low + 1.0;
}

int AxisDigits(double value, bool isAzimuth) {
    // NaN would pass both range checks below, and casting it to int is undefined.
    if (std::isnan(value)) return 0;
    double r = RoundHalfEven(value);
    if (isAzimuth && r < 0) r += 360.0;
    if (r < 0) return 0;
    if (r > 999) return 999;
    return static_cast<int>(r);
}

MoveCommandBytes MakeMoveCommand(MoveAxes axes, bool axis1IsAzimuth) {
    const int a = AxisDigits(axes.a, axis1IsAzimuth);
    const int b = AxisDigits(axes.b, false);
    return {'W',
            static_cast<char>('0' + a / 100), static_cast<char>('0' + a % 100 / 10), static_cast<char>('0' + a % 10),
            ' ',
            static_cast<char>('0' + b / 100), static_cast<char>('0' + b % 100 / 10), static_cast<char>('0' + b % 10),
            '\r'};
}

std::string MoveCaption(MoveAxes axes) {
    return "SET(  " + FixedText(axes.a, 5, 1) + "   " + FixedText(axes.b, 5, 1) + "  )";
}

}  // namespace pellmar
