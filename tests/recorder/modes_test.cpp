/*
 * Pins the mode table, the capture file names and the display texts to literal values, so a change
 * to one of them fails here. The table test walks kModes by index, which makes the row order part
 * of the contract, and feeds each keyword back through the lookup. The name and display tests call
 * plain functions with fixed input and need no window or receiver.
 */
#include "recorder/core/display.h"
#include "recorder/core/modes.h"

#include <gtest/gtest.h>
#include <string>

using namespace fennick;

TEST(ModeTable, EveryRowAsTheStationUsesIt) {
    struct Row {
        const char *list, *keyword, *prefix;
        int32_t size, timeout;
        uint8_t command;
        const char *accepted, *failed;
    };
    const char* none = "No external decoder";
    const char* fy3 = "FY3x decoder ON";
    const char* man = "Manchester decoder ON";
    const char* fail = "Config decoders failed !";
    const char* fy3fail = "Config decoders FY3x failed !";
    // A row left out here would still compile, but its strings would be null and EXPECT_STREQ
    // would fail against the table's text.
    const Row expected[kModeCount] = {
        {"Metop-A", "MetopA", "MetopA_", 1048576, 10000, 0x00, none, fail},
        {"Metop-B", "MetopB", "MetopB_", 1048576, 10000, 0x00, none, fail},
        {"FY3A", "FY3A", "FY3A_", 1048576, 10000, 0x02, fy3, fy3fail},
        {"FY3B", "FY3B", "FY3B_", 1048576, 10000, 0x02, fy3, fy3fail},
        {"FY3C", "FY3C", "FY3C_", 1048576, 10000, 0x02, fy3, fy3fail},
        {"LRIT", "LRIT", "LRIT_", 20480, 5000, 0x00, none, fail},
        {"NOAA-15", "NOAA15", "N15_", 40960, 5000, 0x01, man, fail},
        {"NOAA-16", "NOAA16", "N16_", 40960, 5000, 0x01, man, fail},
        {"NOAA-18", "NOAA18", "N18_", 40960, 5000, 0x01, man, fail},
        {"NOAA-19", "NOAA19", "N19_", 40960, 5000, 0x01, man, fail},
        {"Meteor-MN1", "MetMN1", "MN1_", 40960, 5000, 0x01, man, fail},
        {"Meteor-MN2", "MetMN2", "MN2_", 40960, 5000, 0x01, man, fail},
        {"FY1D", "FY1D", "FY1D_", 102400, 8000, 0x01, man, fail},
        {"MidRate", "MidRate", "MidRate_", 102400, 8000, 0x00, none, fail},
        {"MaxRate", "MaxRate", "MaxRate_", 2097152, 20000, 0x00, none, fail},
    };
    for (int k = 0; k < kModeCount; ++k) {
        SCOPED_TRACE(k);
        const SatelliteMode& m = kModes[k];
        const Row& e = expected[k];
        EXPECT_STREQ(m.listText, e.list);
        EXPECT_STREQ(m.keyword, e.keyword);
        EXPECT_STREQ(m.prefix, e.prefix);
        EXPECT_EQ(m.xferSize, e.size);
        // Each row's transfer has to fit the buffer; MaxRate sets the bound with 2097152 bytes.
        EXPECT_LE(m.xferSize, kBufferSize);
        EXPECT_EQ(m.xferTimeout, e.timeout);
        EXPECT_EQ(m.command, e.command);
        EXPECT_STREQ(m.acceptedText, e.accepted);
        EXPECT_STREQ(m.failedText, e.failed);
        // The lookup gives back the row's index, so this also fails if two rows share a keyword.
        EXPECT_EQ(FindModeByKeyword(e.keyword), k);
    }
}

TEST(ModeTable, KeywordMatchesOnlyExactly) {
    // Near misses: wrong case, the file prefix with and without its underscore, the list text, a
    // trailing space and an empty word.
    for (const char* word : {"metopa", "METOPA", "MetopA_", "Metop-A", "MetopA ", "", "N15", "NOAA-15"})
        EXPECT_EQ(FindModeByKeyword(word), -1) << word;
}

TEST(CaptureName, StampHasEveryFieldWithLeadingZeros) {
    std::tm t{};
    // std::tm counts years from 1900 and months from 0, so the stamp has to turn 124 and 0 into
    // 2024 and 01.
    t.tm_year = 2024 - 1900;
    t.tm_mon = 0;
    t.tm_mday = 5;
    t.tm_hour = 3;
    t.tm_min = 4;
    t.tm_sec = 9;
    EXPECT_EQ(CaptureStamp(t), "2024-01-05_030409");
    t.tm_mon = 11, t.tm_mday = 31, t.tm_hour = 23, t.tm_min = 59, t.tm_sec = 59;
    EXPECT_EQ(CaptureStamp(t), "2024-12-31_235959");
}

TEST(CaptureName, LocalTimeOfStartWithBin) {
    // The name is built from local time, so the zone is fixed first; tzset makes the new TZ take
    // effect.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(CaptureFileName(1700000000), "2023-11-14_221320.bin");
}

TEST(Display, CounterIsWholeKilobytesWith64BitCounts) {
    EXPECT_EQ(CounterCaption(0), "Write to file: 0 KB");
    EXPECT_EQ(CounterCaption(1023), "Write to file: 0 KB");
    EXPECT_EQ(CounterCaption(1024), "Write to file: 1 KB");
    // 3 << 30 is 3221225472, too large for int32_t; divided by 1024 it gives 3145728.
    EXPECT_EQ(CounterCaption(int64_t{3} << 30), "Write to file: 3145728 KB");  // past 2 GiB
}

TEST(Display, DurationInMillisecondsThenTenthsOfSeconds) {
    using namespace std::chrono;
    // Part milliseconds go up (1500 us gives 2 ms), while tenths of seconds are cut: 2590 ms gives
    // 2.5 s, not 2.6 s.
    const struct {
        nanoseconds d;
        const char* text;
    } cases[] = {
        {nanoseconds(1), "1 ms"},  // never "0": it did happen
        {microseconds(1500), "2 ms"},
        {milliseconds(999), "999 ms"},
        {milliseconds(1000), "1.0 s"},
        {milliseconds(2590), "2.5 s"},
        {seconds(75), "75.0 s"},
    };
    for (const auto& c : cases) EXPECT_EQ(DurationText(c.d), c.text) << c.d.count();
}

TEST(Display, RunningLightCyclesThrough41Positions) {
    int32_t pos = 0;
    int steps = 0;
    // Position 0 is both start and end, so the test comes after the step. The values 0, 5 to 200
    // make 41 positions, and step 41 leads from 200 back to 0.
    do {
        pos = NextLedPos(pos);
        ++steps;
        ASSERT_TRUE(pos % 5 == 0 && pos >= 0 && pos <= 200);
    } while (pos != 0);
    EXPECT_EQ(steps, 41);
    EXPECT_EQ(NextLedPos(195), 200);
    EXPECT_EQ(NextLedPos(200), 0);
}
