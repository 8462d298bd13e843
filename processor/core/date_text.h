#pragma once
// Dates as text under the process-wide date format, standing in for the platform's
// short-date conversion. The FY-3 writer reads its capture's date stamp with it.
#include <chrono>
#include <string>
#include <string_view>

namespace corvana {

struct DateFormat {
    char DateSeparator = '/';
    // Letters y, m, d give the order and the width ("yyyy" four digits, "mm"/"dd" two,
    // "m"/"d" no leading zero); '/' stands for DateSeparator.
    std::string ShortDateFormat = "m/d/yyyy";
};

// The format of the whole process: once a writer sets it, it stays so.
DateFormat& ProcessDateFormat();

// Reads year, month and day in the order of ShortDateFormat, separated by DateSeparator:
// a four-digit year, month and day of one or two digits, blanks around the whole allowed.
// Raises platform::EConvertError "'<text>' is not a valid date" for anything else and for
// dates that do not exist.
std::chrono::year_month_day StrToDate(std::string_view text);

std::string DateToStr(std::chrono::year_month_day date);

}  // namespace corvana
