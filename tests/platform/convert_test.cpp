/*
 * Pins down which texts the integer and floating point conversions accept, and which they refuse
 * with an EConvertError that quotes the input unchanged.
 */
#include "platform/convert.h"

#include <clocale>
#include <gtest/gtest.h>

using platform::EConvertError;
using platform::StrToFloat;
using platform::StrToInt;

TEST(StrToInt, AcceptsDecimalIntegers) {
    // Blanks may lead, but the refusal of "4 " below shows they may not trail. The minimum is
    // written as a subtraction because 2147483648 alone exceeds int.
    const struct { const char* text; int32_t value; } cases[] = {
        {"9", 9}, {"0", 0}, {"-1", -1}, {"+12", 12}, {"  64", 64}, {"12966", 12966},
        {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1},
    };
    for (const auto& c : cases) EXPECT_EQ(StrToInt(c.text), c.value) << c.text;
}

TEST(StrToInt, RefusesWithThePlatformMessage) {
    // The two long numbers lie one past each end of int32_t, so wrapping or clamping fails here.
    for (const char* text : {"", "x9", "9x", "4 ", "-", "1.5", "2147483648", "-2147483649", " "}) {
        try {
            StrToInt(text);
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const EConvertError& e) {
            EXPECT_EQ(std::string(e.what()), "'" + std::string(text) + "' is not a valid integer value");
        }
    }
}

TEST(StrToFloat, ReadsAPointWhateverTheLocale) {
    const struct { const char* text; double value; } cases[] = {
        {"1.5", 1.5}, {"-2", -2.0}, {" 0.75 ", 0.75}, {"5.", 5.0}, {".5", 0.5}, {"+5", 5.0}, {"1e3", 1000.0},
        {"-2.25E-1", -0.225},
    };
    // German uses a decimal comma, so a locale-dependent parser would stop at the point in "1.5".
    for (const char* locale : {"C", "de_DE.UTF-8"}) {
        std::setlocale(LC_NUMERIC, locale);  // may fail on machines without it: C is tested anyway
        for (const auto& c : cases) EXPECT_DOUBLE_EQ(StrToFloat(c.text), c.value) << c.text << " " << locale;
    }
    // The locale is process-wide and would otherwise leak into later tests.
    std::setlocale(LC_NUMERIC, "C");
}

TEST(StrToFloat, RefusesWithThePlatformMessage) {
    // A valid prefix is not enough: "12.5x" must not yield 12.5.
    for (const char* text : {"", "1,5", "abc", "-", ".", "1e", "12.5x", "1 2"}) {
        try {
            StrToFloat(text);
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const EConvertError& e) {
            EXPECT_EQ(std::string(e.what()), "'" + std::string(text) + "' is not a valid floating point value");
        }
    }
}
