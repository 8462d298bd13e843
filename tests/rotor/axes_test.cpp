/*
 * Follows a satellite's azimuth and elevation until they are bytes for the rotor. ComputeXYAngles
 * turns them into mount angles, ComputeMoveAxes picks the pair to send from the setup and the last
 * pair sent, and MoveCaption and MakeMoveCommand write that pair as text and as a command. MoveDue
 * decides on a timer tick whether a move is wanted. The tick counter and the last values belong to
 * the caller, so the tests play that part and pass them in.
 */
#include "rotor/core/axes.h"
#include "rotor/core/number_text.h"
#include "rotor/core/rotor_timer.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>

using namespace pellmar;

namespace {
std::string bytes(const MoveCommandBytes& c) { return std::string(c.begin(), c.end()); }
}  // namespace

TEST(XYAngles, ConvertAzimuthAndElevationToTheMountAxes) {
    // Row 45/30 by hand: x is -atan(cos(el)*cos(az)/sin(el)) = -atan(0.6124/0.5) = -50.77, and y
    // is asin(cos(el)*sin(az)) = asin(0.6124) = 37.76. An elevation below the horizon counts as 0,
    // so 200/-3 gives y = asin(sin(200)) = -20 and x = 90.
    const struct { double az, el; const char* x; const char* y; } cases[] = {
        {0, 45, "-45.00", "0.00"},   {135, 45, "35.26", "30.00"}, {180, 30, "60.00", "0.00"},
        {270, 60, "0.00", "-30.00"}, {45, 30, "-50.77", "37.76"}, {200, -3, "90.00", "-20.00"},
    };
    for (const auto& c : cases) {
        const XYAngles a = ComputeXYAngles(c.az, c.el, 0, 0);
        EXPECT_EQ(FixedText(a.x, 4, 2), c.x) << c.az << "/" << c.el;
        EXPECT_EQ(FixedText(a.y, 4, 2), c.y) << c.az << "/" << c.el;
    }
    // The offsets go in before the conversion.
    const XYAngles shifted = ComputeXYAngles(100, 35, 35, 10);
    EXPECT_EQ(FixedText(shifted.x, 4, 2), "35.26");
    EXPECT_EQ(FixedText(shifted.y, 4, 2), "30.00");
}

TEST(MoveCommand, WorkedRowsGiveTheCaptionAndTheExactBytes) {
    struct Row {
        const char* what;
        RotorSetup setup;
        double az, el;
        const char* caption;
        const char* sent;
    };
    RotorSetup altAz;
    altAz.xyMount = false;
    RotorSetup flip = altAz;
    flip.flipMode = true;
    RotorSetup offset = altAz;
    offset.azOffset = 0.5;
    const RotorSetup xy;
    // X-Y rows send 90 plus each mount angle: 45/30 gives 90 - 50.77 = 39.2 and 90 + 37.76 =
    // 127.8. The caption keeps one decimal, the command whole degrees. In the offset row 359.7 +
    // 0.5 = 360.2 loses one turn.
    const Row rows[] = {
        {"alt-az", altAz, 123.4, 45.6, "SET(  123.4   45.6  )", "W123 046\r"},
        {"alt-az below horizon", altAz, 200.0, -3.0, "SET(  200.0   0.0  )", "W200 000\r"},
        {"flip, azimuth over 180", flip, 200.0, 30.0, "SET(  20.0   150.0  )", "W020 150\r"},
        {"flip, azimuth up to 180", flip, 90.0, 30.0, "SET(  270.0   150.0  )", "W270 150\r"},
        {"offset past north", offset, 359.7, 10.0, "SET(  0.2   10.0  )", "W000 010\r"},
        {"x-y", xy, 45.0, 30.0, "SET(  39.2   127.8  )", "W039 128\r"},
        {"x-y below horizon", xy, 200.0, -3.0, "SET(  180.0   70.0  )", "W180 070\r"},
    };
    for (const auto& r : rows) {
        const XYAngles angles = ComputeXYAngles(r.az, r.el, r.setup.azOffset, r.setup.elOffset);
        const MoveAxes m = ComputeMoveAxes(r.az, MoveElevation(r.el), r.setup, angles, kNoAxisSent, 0.0);
        EXPECT_EQ(MoveCaption(m), r.caption) << r.what;
        // The flag marks the first axis as an azimuth, which may wrap round north; an X axis must
        // not.
        EXPECT_EQ(bytes(MakeMoveCommand(m, !r.setup.xyMount)), r.sent) << r.what;
    }
}

TEST(MoveCommand, FlipAndWrapEdges) {
    RotorSetup flip;
    flip.xyMount = false;
    flip.flipMode = true;
    // Exactly 180 takes the second branch: 360, taken round once to 0.
    EXPECT_DOUBLE_EQ(ComputeMoveAxes(180, 10, flip, {}, kNoAxisSent, 0).a, 0.0);
    // Flip offsets: elevation offset inside the mirror, azimuth offset in both branches.
    flip.azOffset = 5;
    flip.elOffset = 2;
    // 190 is over 180, so the azimuth is 190 - 180 + 5 = 15. The elevation is 180 - (10 + 2) =
    // 168; an offset added after the mirror would give 172.
    const MoveAxes m = ComputeMoveAxes(190, 10, flip, {}, kNoAxisSent, 0);
    EXPECT_DOUBLE_EQ(m.a, 15.0);
    EXPECT_DOUBLE_EQ(m.b, 168.0);
    // Only one turn is taken off.
    RotorSetup big;
    big.xyMount = false;
    big.azOffset = 400;
    EXPECT_DOUBLE_EQ(ComputeMoveAxes(350, 10, big, {}, kNoAxisSent, 0).a, 390.0);
}

TEST(MoveCommand, HoldKeepsTheAzimuthAndTakesTheElevationOverTheTop) {
    RotorSetup hold;
    hold.xyMount = false;
    hold.hold = true;
    // Rising: passes unchanged.
    MoveAxes m = ComputeMoveAxes(120, 45, hold, {}, 100, 40);
    EXPECT_DOUBLE_EQ(m.a, 100.0);
    EXPECT_DOUBLE_EQ(m.b, 45.0);
    // Falling below the last value: mirrored, and so every later value below 90.
    m = ComputeMoveAxes(130, 40, hold, {}, m.a, m.b);
    // 40 is below the 45 sent before, so 180 - 40 goes out. The caller has to hand back the values
    // sent, not those asked for: 35 is compared with 140, and so it is mirrored as well.
    EXPECT_DOUBLE_EQ(m.b, 140.0);
    m = ComputeMoveAxes(140, 35, hold, {}, m.a, m.b);
    EXPECT_DOUBLE_EQ(m.a, 100.0);
    EXPECT_DOUBLE_EQ(m.b, 145.0);
    // Right after opening nothing has been sent: the current azimuth goes out, not 999.
    m = ComputeMoveAxes(120, 45, hold, {}, kNoAxisSent, 0);
    EXPECT_DOUBLE_EQ(m.a, 120.0);
    EXPECT_EQ(bytes(MakeMoveCommand(m, true)), "W120 045\r");
    // Also in X-Y mode, where the hold keeps X.
    RotorSetup xyHold;
    xyHold.hold = true;
    m = ComputeMoveAxes(45, 30, xyHold, ComputeXYAngles(45, 30, 0, 0), kNoAxisSent, 0);
    EXPECT_EQ(bytes(MakeMoveCommand(m, false)), "W039 128\r");
}

TEST(RoundHalfEven, TiesGoToTheEvenInteger) {
    const struct { double in, out; } cases[] = {
        {12.5, 12}, {13.5, 14}, {0.5, 0}, {1.5, 2}, {2.5, 2}, {-1.5, -2}, {-2.5, -2},
        {2.4999, 2}, {2.5001, 3}, {-0.4, 0}, {127.8, 128}, {39.2, 39},
    };
    for (const auto& c : cases) EXPECT_EQ(RoundHalfEven(c.in), c.out) << c.in;
}

TEST(AxisDigits, KeepsEveryValueInThreeDigits) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The value is rounded, a negative azimuth gains one turn, and the result is held to 0..999:
    // -0.6 becomes -1 and then 359, while -400 becomes -40 and then 0. NaN and infinity need a
    // case of their own, because converting them to int is undefined in C++.
    const struct { double value; bool azimuth; int digits; } cases[] = {
        {-0.6, true, 359},  {-0.4, true, 0},   {-10, true, 350},  {-400, true, 0},  {-0.6, false, 0},
        {-90, false, 0},    {999.4, false, 999}, {999.5, false, 999}, {1000.2, true, 999}, {360, true, 360},
        {nan, true, 0},     {inf, false, 999}, {-inf, true, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(AxisDigits(c.value, c.azimuth), c.digits) << c.value;
    // Out of range on both axes still makes a well-formed command.
    EXPECT_EQ(bytes(MakeMoveCommand({-1.0, 1234.0}, true)), "W359 999\r");
    EXPECT_EQ(bytes(MakeMoveCommand({-1.0, -5.0}, false)), "W000 000\r");
}

TEST(MoveDue, ChecksOnTheSecondTickThenEveryThird) {
    TSatData sat{"NOAA 19", 100, 20, 0, 0, "", ""};
    int ticks = 0;
    std::string due;
    // The last values stay at kNoAxisSent, so each check finds a difference and the pattern shows
    // the timing alone.
    for (int i = 0; i < 12; ++i) due += MoveDue(ticks, 0, kNoAxisSent, 0, sat) ? 'M' : '.';
    EXPECT_EQ(due, ".M..M..M..M.");

    // A pending stop makes every tick a check until it is over.
    ticks = 0;
    due.clear();
    // A second argument other than 0, here on the first four ticks, holds the move back; the fifth
    // tick is already a check.
    for (int i = 0; i < 8; ++i) due += MoveDue(ticks, i < 4 ? 9 : 0, kNoAxisSent, 0, sat) ? 'M' : '.';
    EXPECT_EQ(due, "....M..M");
}

TEST(MoveDue, RepeatsOnlyWhenTheLastValuesDifferFromTheRawRecord) {
    const TSatData sat{"NOAA 19", 100, 20, 0, 0, "", ""};
    const TSatData none{"?", 100, 20, 0, 0, "", ""};
    const TSatData unnamed{"", 100, 20, 0, 0, "", ""};
    const TSatData unreadable{"NOAA 19", 0, 20, 0, 0, "", "", false};  // AZNAN
    // The comparison is exact and uses the record's own angles: MoveDue gets no RotorSetup, so
    // offsets and flip play no part. The name "?" means no data, an empty name does not.
    const struct { const char* what; const TSatData& s; double last1, last2; bool due; } cases[] = {
        {"nothing sent yet", sat, kNoAxisSent, 0, true},
        {"same values sent", sat, 100, 20, false},
        {"azimuth moved", sat, 99.9, 20, true},
        {"elevation moved", sat, 100, 20.0000001, true},
        {"no data", none, kNoAxisSent, 0, false},
        {"empty name is data", unnamed, kNoAxisSent, 0, true},
        {"angles not read", unreadable, kNoAxisSent, 0, false},
        {"angles not read, others sent", unreadable, 100, 20, false},
    };
    for (const auto& c : cases) {
        // One tick is already counted, so this call is the second one, which checks.
        int ticks = 1;
        EXPECT_EQ(MoveDue(ticks, 0, c.last1, c.last2, c.s), c.due) << c.what;
    }
}

TEST(NumberText, FixedAndShortestForms) {
    // Rounding goes to p significant digits first, then to d decimals: 123.456 with 4 and 2
    // becomes 123.5, shown as 123.50. Ties go away from zero, unlike RoundHalfEven. 12345 has more
    // digits before the point than the four allowed, so it takes an exponent.
    const struct { double v; int p, d; const char* text; } fixed[] = {
        {45, 4, 1, "45.0"},       {123.44, 4, 1, "123.4"},  {-50.7685, 4, 2, "-50.77"}, {0.75, 4, 1, "0.8"},
        {-0.04, 4, 1, "0.0"},     {-1e-15, 4, 2, "0.00"},   {123.456, 4, 2, "123.50"},  {999.96, 4, 1, "1000.0"},
        {12345, 4, 1, "1.235E4"}, {0.25, 4, 1, "0.3"}, {-0.25, 4, 1, "-0.3"}, {123.45, 4, 1, "123.5"}, {359.75, 5, 1, "359.8"},  {-2, 4, 1, "-2.0"},
    };
    for (const auto& c : fixed) EXPECT_EQ(FixedText(c.v, c.p, c.d), c.text) << c.v;
    // Any precision and any number of decimals: past the 17 digits that identify the
    // double come zeros, decimals stop at 18, a precision below 1 counts as 1.
    const int most = std::numeric_limits<int>::max();
    // 1e19 has 20 digits before the point and fits a precision of 20; 1e20 has 21 and takes an
    // exponent. Negative decimals count as none, so 0.6 rounds to 1.
    const struct { double v; int p, d; std::string text; } wide[] = {
        {0.1, 25, 3, "0.100"},
        {1e19, 20, 2, "10000000000000000000.00"},
        {1e20, 20, 0, "1E20"},
        {123456789012345678901234.0, 30, 1, "123456789012345690000000.0"},
        {-999.96, 25, 1, "-1000.0"},
        {1e22, most, 0, "1" + std::string(22, '0')},
        {1.5, most, most, "1.500000000000000000"},
        {1e-300, 30, most, "0.000000000000000000"},
        {2.5, 4, 40, "2.500000000000000000"},
        {0.6, 4, -3, "1"},
        {45, 0, 1, "5E1"},
        {45, std::numeric_limits<int>::min(), std::numeric_limits<int>::min(), "5E1"},
    };
    for (const auto& c : wide) EXPECT_EQ(FixedText(c.v, c.p, c.d), c.text) << c.v << " " << c.p << " " << c.d;
    // At most 15 significant digits are kept, so 1/3 ends after 15 threes.
    const struct { double v; const char* text; } shortest[] = {
        {0, "0"}, {-0.0, "0"}, {1.5, "1.5"}, {-2.25, "-2.25"}, {0.1, "0.1"}, {1.0 / 3, "0.333333333333333"},
        {1e20, "1E20"}, {1e-5, "1E-5"}, {123456789012.5, "123456789012.5"},
    };
    for (const auto& c : shortest) EXPECT_EQ(ShortestText(c.v), c.text) << c.v;
}
