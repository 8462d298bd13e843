/*
 * Drives the tracking-text parser and its helpers through tables of input and expected result,
 * with no radio or tracking program involved. The parser tests overwrite a record from one text
 * and compare it field by field, while the flag that says whether the angles can be used has a
 * table of its own. The number reader, tag search and text replacement are then tested alone,
 * since their edge cases are hard to see in a whole record. The numeric locale is process-wide
 * state, changed by one test and put back at its end.
 */
#include "rotor/core/tracking_text.h"

#include <clocale>
#include <gtest/gtest.h>

using namespace pellmar;

namespace {
struct ParseCase {
    const char* what;
    const char* text;
    TSatData expected;
};

// Arguments go into TSatData by position, uplink before downlink. The defaults are what a missing
// tag must give: 0 for a number, an empty text for a mode. AnglesValid is not set here and not
// compared in the table that uses this.
TSatData sat(const char* name, double az = 0, double el = 0, double up = 0, double dn = 0, const char* um = "",
             const char* dm = "") {
    return TSatData{name, az, el, up, dn, um, dm};
}
}  // namespace

// A tag counts only after a blank or at the start. In "AZ12.5EL30" EL is therefore no tag, AZ gets
// the value "12.5EL30", that is no number, and both angles stay 0.
TEST(ParseTrackingData, ReadsEveryFieldAsTheTrackingProgramWritesIt) {
    const ParseCase cases[] = {
        {"worked example", "SN\"NOAA 19\" az123,4 EL-2.5 DN137.5 DM\"fm\"",
         sat("NOAA 19", 123.4, -2.5, 0.0, 137.5, "", "FM")},
        {"all seven tags, any order", "DMUSB UM\"lsb\" UP435,1 DN145.9 EL10 AZ20 SNiss",
         sat("ISS", 20, 10, 435.1, 145.9, "LSB", "USB")},
        {"tag inside quotes is not a tag", "SN\"TEST AZ9\" EL10", sat("TEST AZ9", 0, 10)},
        {"a real tag after the quoted one", "SN\"TEST AZ9\" AZ45", sat("TEST AZ9", 45)},
        {"tag at the very start", "AZ10 EL5", sat("", 10, 5)},
        {"tag glued to what stands before", "XAZ10", sat("")},
        {"first occurrence wins", "AZ10 AZ20", sat("", 10)},
        {"tag followed by a blank is empty", "SN AZ EL5", sat("", 0, 5)},
        {"fields run together", "AZ12.5EL30", sat("")},
        {"unclosed quote runs to the end", "AZ1 SN\"ABC DEF EL7", sat("ABC DEF EL7", 1)},
        {"quotes around part of a value", "SNNOAA\" 19\"X", sat("NOAA 19X")},
        {"trailing degree sign", "AZ12.5\xB0 EL3", sat("", 0, 3)},
        {"number forms", "AZ5. EL.5 UP+5 DN1e3", sat("", 5, 0.5, 5, 1000)},
        {"name upper-cased, commas read as points", "SNmeteor,m2", sat("METEOR.M2")},
        {"no SN field is not the no-data case", "AZ10", sat("", 10)},
        {"empty text is the no-data record", "", sat("?")},
        {"8-bit bytes pass unchanged", "SN\"\xE9t\xE9\"", sat("\xE9T\xE9")},
    };
    for (const auto& c : cases) {
        TSatData r = sat("stale", 1, 2, 3, 4, "old", "old");  // every field must be rebuilt
        ParseTrackingData(c.text, r);
        EXPECT_EQ(r.SatName, c.expected.SatName) << c.what;
        EXPECT_DOUBLE_EQ(r.Azimuth, c.expected.Azimuth) << c.what;
        EXPECT_DOUBLE_EQ(r.Elevation, c.expected.Elevation) << c.what;
        EXPECT_DOUBLE_EQ(r.UplinkFreq, c.expected.UplinkFreq) << c.what;
        EXPECT_DOUBLE_EQ(r.DownlinkFreq, c.expected.DownlinkFreq) << c.what;
        EXPECT_EQ(r.UplinkMode, c.expected.UplinkMode) << c.what;
        EXPECT_EQ(r.DownlinkMode, c.expected.DownlinkMode) << c.what;
    }
}

// Both limits are inclusive, 0 to 360 and -90 to 90, and both angles must be present and readable.
// A missing angle reads as 0, just as a real "AZ0" does, so only the flag tells them apart.
TEST(ParseTrackingData, AnglesThatAreNoFiniteNumberInRangeMarkTheRecord) {
    const struct { const char* text; bool valid; } cases[] = {
        {"SN\"NOAA 19\" AZ123.4 EL45.6", true},
        {"AZ0 EL-90", true},
        {"AZ360 EL90", true},
        {"AZ359,9 EL-0.5", true},  // decimal comma
        {"SN\"NOAA 19\" AZNAN EL30", false},
        {"AZ1E400 EL30", false},  // past the largest double
        {"AZ45 EL-INF", false},
        {"AZ45 EL1e999", false},
        {"AZ360.1 EL10", false},
        {"AZ-0.1 EL10", false},
        {"AZ45 EL90.5", false},
        {"AZ45 EL-91", false},
        {"AZ12.5EL30", false},  // run together: neither reads
        {"AZ EL30", false},     // a tag without a value
        {"SN\"NOAA 19\" EL30", false},
        {"", false},
    };
    for (const auto& c : cases) {
        TSatData r;
        ParseTrackingData(c.text, r);
        EXPECT_EQ(r.AnglesValid, c.valid) << c.text;
    }
}

// The whole text must be the number: leading blanks pass, but a tab or a trailing blank gives 0.
// Overflow gives 0 too, not infinity. A comma is refused here although the record parser accepts
// one.
TEST(StrToFloatOrZero, ReadsPlainNumbersWithAPointWhateverTheLocale) {
    const struct { const char* text; double value; } cases[] = {
        {"5.", 5.0}, {".5", 0.5}, {"+5", 5.0}, {"1e3", 1000.0}, {"1E+2", 100.0}, {"-2.5e-1", -0.25},
        {"   7", 7.0}, {"0", 0.0}, {"123.4", 123.4},
        // anything else anywhere gives 0
        {"", 0.0}, {"-", 0.0}, {"+", 0.0}, {".", 0.0}, {"7 ", 0.0}, {"1e", 0.0}, {"1e+", 0.0}, {"--1", 0.0},
        {"1,5", 0.0}, {"0x10", 0.0}, {"12.5\xB0", 0.0}, {"1.2.3", 0.0}, {"\t7", 0.0}, {"1e999", 0.0},
    };
    // German writes a decimal comma, so a reader that follows the locale would stop at the point
    // in "123.4".
    for (const char* locale : {"C", "de_DE.UTF-8"}) {
        std::setlocale(LC_NUMERIC, locale);  // may be missing on the machine: C runs anyway
        for (const auto& c : cases) EXPECT_DOUBLE_EQ(StrToFloatOrZero(c.text), c.value) << "'" << c.text << "'";
    }
    std::setlocale(LC_NUMERIC, "C");
}

// Position 0 means not found. In the second text the blank before the quoted AZ is the 6th
// character and is passed over; the one before the real tag is the 10th.
TEST(FindTag, IgnoresWhatStandsBetweenQuotesAndCountsFromOne) {
    EXPECT_EQ(FindTag(" AZ10", " AZ"), 1u);
    EXPECT_EQ(FindTag(" SN\"X AZ\" AZ1", " AZ"), 10u);
    EXPECT_EQ(FindTag(" SN\"X AZ1\"", " AZ"), 0u);
    EXPECT_EQ(FindTag("", " AZ"), 0u);
    EXPECT_EQ(GetTagValue(" SN\"X AZ\" AZ1", "az"), "1");  // the tag is upper-cased, the text is not
}

// The search goes on behind the inserted text. "aabb" with "ab" to "a" matches once and gives
// "aab", whose new "ab" stays. An empty search text changes nothing.
TEST(ReplaceAll, ReplacesLeftToRightWithoutSearchingWhatItInserted) {
    const struct { std::string text, from, to, result; } cases[] = {
        {"a,b,,c,", ",", ".", "a.b..c."},
        {"abc", "", "x", "abc"},
        {"abc", "b", "b", "abc"},
        {"", ",", ".", ""},
        {"aaa", "aa", "b", "ba"},  // occurrences do not overlap
        // an occurrence formed by the inserted text and what follows it stays
        {"aabb", "ab", "a", "aab"},
        {"\xff\xff,", "\xff,", ",,,\xff", "\xff,,,\xff"},
        // a new text that holds the old one is not replaced again
        {"aba", "a", "aa", "aabaa"},
        // searching again from the start would take 3^64 steps here
        {std::string(64, '\xff') + ",", "\xff,", ",,,\xff", std::string(63, '\xff') + ",,,\xff"},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        ReplaceAll(text, c.from, c.to);
        EXPECT_EQ(text, c.result) << c.text << " " << c.from << "->" << c.to;
    }
}
