// The FY-3 product writer: naming, date stamp, frames.
#include "processor/core/c10_writer.h"

#include "platform/convert.h"
#include "platform/paths.h"
#include "processor/core/date_text.h"
#include "processor/core/plain_host.h"
#include "processor/core/stage_file.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <random>

using namespace corvana;
using namespace corvana::testing;
using Bytes = std::vector<uint8_t>;

namespace {

// The writer's own format, whatever an earlier test left.
struct FormatGuard {
    // The date functions read one process-wide format through this reference, so a test's change
    // would outlast the test. The copy goes back when the scope ends, after an early return or an
    // exception too.
    FormatGuard() : saved(ProcessDateFormat()) {}
    ~FormatGuard() { ProcessDateFormat() = saved; }
    DateFormat saved;
};

}  // namespace

TEST(StrToDate, YearMonthDayWithDashes) {
    FormatGuard guard;
    ProcessDateFormat() = {'-', "yyyy/m/d"};
    // The '/' in the pattern stands for the separator, so with '-' set the dashed texts are read
    // and "2019/07/15" is refused below. Month and day may have one or two digits, and blanks
    // around the date are ignored.
    const struct { const char* text; int y; unsigned m, d; } good[] = {
        {"2019-07-15", 2019, 7, 15}, {"2019-7-5", 2019, 7, 5}, {" 2020-02-29 ", 2020, 2, 29},
        {"2021-12-31", 2021, 12, 31}, {"0001-01-01", 1, 1, 1},
    };
    for (const auto& g : good) {
        const auto date = StrToDate(g.text);
        EXPECT_EQ(date, std::chrono::year{g.y} / g.m / g.d) << g.text;
    }
    // Dates that the calendar lacks are refused as well as wrong layouts: 29 February exists in
    // 2020 but not in 2019. The year needs four digits and may not be 0.
    for (const char* bad : {"2019-02-30", "2019-02-29", "2019-13-01", "2019-00-10", "2019-07-00",
                            "19-07-15", "2019/07/15", "2019-07-15x", "abcd-07-15", "2019-07", "",
                            "2019-007-15", "0000-01-01", "2019--07", "-2019-07-15", "2019-07-1 5",
                            "12019-07-15"}) {
        // EXPECT_THROW would not give the message to check. ADD_FAILURE does not leave the loop,
        // so the remaining texts are still tried.
        try {
            StrToDate(bad);
            ADD_FAILURE() << "accepted '" << bad << "'";
        } catch (const platform::EConvertError& e) {
            EXPECT_EQ(std::string(e.what()), "'" + std::string(bad) + "' is not a valid date");
        }
    }
}

TEST(StrToDate, FollowsTheProcessFormat) {
    FormatGuard guard;
    ProcessDateFormat() = {'.', "dd/mm/yyyy"};
    EXPECT_EQ(StrToDate("15.07.2019"), std::chrono::year{2019} / 7 / 15);
    // Doubled letters pad to two digits, so 5 July gives "05.07.2019"; the single m in the pattern
    // below gives "2019-7-15".
    EXPECT_EQ(DateToStr(std::chrono::year{2019} / 7 / 5), "05.07.2019");
    EXPECT_THROW(StrToDate("2019-07-15"), platform::EConvertError);
    ProcessDateFormat() = {'-', "yyyy/m/d"};
    EXPECT_EQ(DateToStr(std::chrono::year{2019} / 7 / 15), "2019-7-15");
}

TEST(C10Naming, ProductAndDateStampFromTheCapturePath) {
    // The product name is the file name without ".bin" and the two characters before it:
    // "123456.bin" leaves "1234". A name without ".bin" is kept whole. The stamp is at most ten
    // characters after the prefix and is not checked here, so the nine of "pass7.dat" come back as
    // they are. The index picks the prefix: 0 for FY3A_, 1 for FY3B_, 2 for FY3C_.
    const struct { const char* input; int index; const char* product; const char* stamp; } cases[] = {
        {"D:/RAW/FY3B_2019-07-15_123456.bin", 1, "FY3B_2019-07-15_1234.C10", "2019-07-15"},
        {"FY3A_2020-12-31_235959.bin", 0, "FY3A_2020-12-31_2359.C10", "2020-12-31"},
        {"/cap/FY3C_2019-07-15_123456.bin", 2, "FY3C_2019-07-15_1234.C10", "2019-07-15"},
        {"/cap/FY3B_pass7.dat", 1, "FY3B_pass7.dat.C10", "pass7.dat"},
        // a renamed capture: only the ten characters after the prefix are the stamp
        {"/cap/FY3B_2019-07-15_123456_north_copy_2_from_the_old_disk.bin", 1,
         "FY3B_2019-07-15_123456_north_copy_2_from_the_old_di.C10", "2019-07-15"},
        // folders never steer the product out of the current directory
        {"/FY3B_old/FY3B_2019-07-15_123456.bin", 1, "FY3B_2019-07-15_1234.C10", "2019-07-15"},
        {"/x/FY3A_../../etc/FY3A_2019-07-15_123456.bin", 0, "FY3A_2019-07-15_1234.C10", "2019-07-15"},
    };
    const std::string cwd = platform::CurrentDir();
    for (const auto& c : cases) {
        EXPECT_EQ(C10ProductPath(c.input, c.index), platform::JoinPath(cwd, c.product)) << c.input;
        EXPECT_EQ(C10DateStampText(c.input, c.index), c.stamp) << c.input;
    }
}

class WriteC10FileTest : public ::testing::Test {
protected:
    // The writer is given no path for its input: it reads FY3x_.fy3 from the current directory.
    // The copy in input serves to build the expected frames.
    void writeLines(size_t bytes) {
        input = RandomBytes(bytes, 17);
        WriteBytes(dir.file("FY3x_.fy3"), input);
    }

    FormatGuard guard;
    ScratchDir dir;
    PlainHost host;
    RunValues values;
    Bytes input;
};

// Day of year from the date stamp in every frame; time bits from the end of each line.
TEST_F(WriteC10FileTest, FramesCarryTheStampsDayAndTheLine) {
    const struct { const char* stamp; const char* logged; int doy; } cases[] = {
        {"2019-07-15", "2019-7-15", 196}, {"2019-12-31", "2019-12-31", 365},
        {"2020-12-31", "2020-12-31", 366}, {"2019-01-01", "2019-1-1", 1},
    };
    // Two complete lines and five bytes over, which must not give a third frame.
    writeLines(2 * kFy3LineBytes + 5);
    input[26044] = 0xFF;  // only its low three bits reach the header
    WriteBytes(dir.file("FY3x_.fy3"), input);
    values.Fy3Index = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stamp);
        host.lines.clear();
        host.s.AsmIn1Edit = std::string("/cap/FY3C_") + c.stamp + "_123456.bin";
        WriteC10File(host, values);

        const std::string product = dir.file(std::string("FY3C_") + c.stamp + "_1234.C10");
        const Bytes out = ReadBytes(product);
        ASSERT_EQ(out.size(), 2 * kC10FrameBytes);
        for (size_t n = 0; n < 2; ++n) {
            const uint8_t* f = out.data() + n * kC10FrameBytes;
            const uint8_t* line = input.data() + n * kFy3LineBytes;
            Bytes expected(kC10FrameBytes, 0);
            const Bytes head = {0xA1, 0x16, 0xFD, 0x71, 0x9D, 0x83, 0xC9, 0x50, 0x34, 0x00};
            std::copy(head.begin(), head.end(), expected.begin());
            // The day of year takes nine bits: the upper eight fill byte 10, the lowest is the top
            // bit of byte 11. Day 365 gives 182 and 0x80, day 196 gives 98 and 0.
            expected[10] = static_cast<uint8_t>(c.doy >> 1);
            expected[11] = static_cast<uint8_t>(((c.doy & 1) << 7) | 0x28 | (line[26044] & 7));
            std::copy_n(line + 26045, 3, expected.begin() + 12);
            std::copy_n(line + 436, 25614, expected.begin() + 2000);
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), f)) << "frame " << n;
        }
        // The block copied from offset 436 includes the time bytes, so byte 26044 also lands at
        // 2000 + 26044 - 436 = 27608, there with all eight bits.
        EXPECT_EQ(out[27608], 0xFF);
        EXPECT_EQ(out[11], (c.doy & 1) ? 0xAF : 0x2F);
        const std::vector<std::string> lines = {
            "Starting creating .C10 file...", std::string("Date stamp: ") + c.logged,
            "Process done!  2 lines found.", "", "Finally, output file is '" + product + "'", "",
            "*************** FY3x processing DONE! ***************", ""};
        EXPECT_EQ(host.lines, lines);
        EXPECT_EQ(values.ProductRecordCount, 2);
    }
    // The writer sets the process format itself and leaves it set; the fixture's guard restores
    // the earlier one.
    EXPECT_EQ(ProcessDateFormat().DateSeparator, '-');
    EXPECT_EQ(ProcessDateFormat().ShortDateFormat, "yyyy/m/d");
}

// The product is created before the stamp is parsed, so the exception leaves an empty file, no
// "Date stamp" line and the record count of the earlier run.
TEST_F(WriteC10FileTest, AStampThatIsNoDateEndsTheWriterWithAnEmptyProduct) {
    writeLines(kFy3LineBytes);
    host.s.AsmIn1Edit = "/cap/FY3B_2019-02-30_123456.bin";
    values.Fy3Index = 1;
    values.ProductRecordCount = 7;
    try {
        WriteC10File(host, values);
        FAIL() << "no conversion error";
    } catch (const platform::EConvertError& e) {
        EXPECT_EQ(std::string(e.what()), "'2019-02-30' is not a valid date");
    }
    EXPECT_EQ(host.lines, std::vector<std::string>{"Starting creating .C10 file..."});
    EXPECT_TRUE(Exists(dir.file("FY3B_2019-02-30_1234.C10")));
    EXPECT_TRUE(ReadBytes(dir.file("FY3B_2019-02-30_1234.C10")).empty());
    EXPECT_EQ(values.ProductRecordCount, 7);
}

TEST_F(WriteC10FileTest, EmptyInputAndOpenFailures) {
    host.s.AsmIn1Edit = "FY3A_2019-07-15_123456.bin";
    values.ProductRecordCount = 7;
    // With no input file the writer fails before it sets its own format, so the default separator
    // is still there afterwards.
    ProcessDateFormat() = DateFormat{};
    EXPECT_THROW(WriteC10File(host, values), OpenFailed);
    EXPECT_EQ(ProcessDateFormat().DateSeparator, '/');  // no date was read

    // One byte short of a line: the writer runs to its end without a frame, and the old count of 7
    // becomes 0.
    writeLines(kFy3LineBytes - 1);
    host.lines.clear();
    WriteC10File(host, values);
    EXPECT_TRUE(ReadBytes(dir.file("FY3A_2019-07-15_1234.C10")).empty());
    EXPECT_EQ(host.lines[2], "Process done!  0 lines found.");
    EXPECT_EQ(values.ProductRecordCount, 0);
}
