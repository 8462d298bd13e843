#pragma once
// Axis angles of the mount and the rotor's two serial commands.
#include <array>
#include <string>

namespace pellmar {

struct XYAngles {
    double x = 0.0;
    double y = 0.0;
};

// X and Y of an X-Y mount for the satellite's direction, offsets already added to the
// azimuth and elevation. Below the horizon the elevation counts as 0.001 deg (tan never 0).
XYAngles ComputeXYAngles(double azimuth, double elevation, double azOffset, double elOffset);

// What shapes a move command besides the satellite's position.
struct RotorSetup {
    double azOffset = 0.0;
    double elOffset = 0.0;
    double xOffset = 0.0;
    double yOffset = 0.0;
    bool flipMode = false;
    bool xyMount = true;  // false: Alt-Az
    bool hold = false;    // "Stop Azimuth/Flip"
};

// LastAxis1 before any move command since the port opened or the last stop.
inline constexpr double kNoAxisSent = 999.0;

// The two axis values of a move command, before rounding.
struct MoveAxes {
    double a = 0.0;
    double b = 0.0;
};

// Offsets, flip, the X-Y conversion and the hold, in this order. lastAxis1/2 are the
// values of the previous move command (kNoAxisSent when there was none).
MoveAxes ComputeMoveAxes(double azimuth, double elevation, const RotorSetup& setup, XYAngles angles,
                         double lastAxis1, double lastAxis2);

// Nearest integer, a tie going to the even one (12.5 -> 12, 13.5 -> 14).
double RoundHalfEven(double value);

// The three digits sent for an axis value: rounded, then brought into 0..999 (an azimuth
// below 0 is taken round once more, anything else out of range is clamped).
int AxisDigits(double value, bool isAzimuth);

using MoveCommandBytes = std::array<char, 9>;
inline constexpr std::array<char, 2> kStopCommand = {'S', '\r'};

// "W" ddd " " ddd CR. axis1IsAzimuth: Alt-Az mount (axis 1 may wrap below 0).
MoveCommandBytes MakeMoveCommand(MoveAxes axes, bool axis1IsAzimuth);

// The last-command caption: "SET(  123.4   45.6  )".
std::string MoveCaption(MoveAxes axes);

// The elevation handed to a move command: below the horizon the rotor gets 0.
inline double MoveElevation(double elevation) { return elevation < 0 ? 0.0 : elevation; }

}  // namespace pellmar
