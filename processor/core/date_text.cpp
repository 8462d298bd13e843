/*
 * Converts dates to and from text under one mutable format shared by the whole process. Both
 * directions fetch it through ProcessDateFormat at each call, so a caller sets the separator and
 * pattern first, and the change also holds for later conversions elsewhere. Reading takes just the
 * field order from the pattern, while writing also follows the length of each letter run. Text
 * that cannot be read ends in an exception, never in a default date.
 */
#include "processor/core/date_text.h"

#include "platform/convert.h"

namespace corvana {

DateFormat& ProcessDateFormat() {
    static DateFormat format;
    return format;
}

namespace {

[[noreturn]] void NotADate(std::string_view text) {
    throw platform::EConvertError("'" + std::string(text) + "' is not a valid date");
}

// 'y', 'm', 'd' in the order the format names them; false when one is missing.
bool FieldOrder(const std::string& format, char order[3]) {
    int n = 0;
    for (char c : format) {
        // Setting bit 0x20 folds upper case to lower, so "YYYY/M/D" gives the same order as
        // "yyyy/m/d".
        c = static_cast<char>(c | 0x20);
        if (c != 'y' && c != 'm' && c != 'd') continue;
        bool seen = false;
        for (int k = 0; k < n; ++k) seen = seen || order[k] == c;
        if (!seen) order[n++] = c;
        if (n == 3) return true;
    }
    return false;
}

}  // namespace

std::chrono::year_month_day StrToDate(std::string_view text) {
    const DateFormat& format = ProcessDateFormat();
    char order[3];
    if (!FieldOrder(format.ShortDateFormat, order)) NotADate(text);

    std::string_view rest = text;
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);

    int year = 0;
    unsigned month = 0, day = 0;
    for (int field = 0; field < 3; ++field) {
        size_t digits = 0;
        unsigned value = 0;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
            // Stopping at a fifth digit keeps the value at 9999 or below, so a long run of digits
            // cannot overflow it.
            if (digits == 4) NotADate(text);
            value = value * 10 + static_cast<unsigned>(rest[digits] - '0');
            ++digits;
        }
        const size_t width = order[field] == 'y' ? 4 : 2;
        if (digits == 0 || digits > width || (order[field] == 'y' && digits != 4)) NotADate(text);
        rest.remove_prefix(digits);
        if (field < 2) {
            if (rest.empty() || rest.front() != format.DateSeparator) NotADate(text);
            rest.remove_prefix(1);
        }
        if (order[field] == 'y') year = static_cast<int>(value);
        else if (order[field] == 'm') month = value;
        else day = value;
    }
    // Leftover characters reject the whole text: under "yyyy/m/d" with '-', "2015-03-07" passes
    // but "2015-3-7_1" raises.
    if (!rest.empty()) NotADate(text);
    const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{month},
                                           std::chrono::day{day}};
    // The calendar check catches dates such as 2023-02-29; year 0 needs its own test because
    // chrono accepts it.
    if (year < 1 || !date.ok()) NotADate(text);
    return date;
}

std::string DateToStr(std::chrono::year_month_day date) {
    const DateFormat& format = ProcessDateFormat();
    const int year = static_cast<int>(date.year());
    const unsigned month = static_cast<unsigned>(date.month());
    const unsigned day = static_cast<unsigned>(date.day());
    std::string out;
    const std::string& f = format.ShortDateFormat;
    // Each pass consumes one run of the same letter. With "yyyy/m/d" and '-', 7 March 2015 comes
    // out as "2015-3-7".
    for (size_t i = 0; i < f.size();) {
        const char c = static_cast<char>(f[i] | 0x20);
        size_t run = 1;
        while (i + run < f.size() && static_cast<char>(f[i + run] | 0x20) == c) ++run;
        if (c == 'y') {
            out += run >= 3 ? platform::Format("%04d", year) : platform::Format("%02d", year % 100);
        } else if (c == 'm' || c == 'd') {
            const unsigned v = c == 'm' ? month : day;
            out += platform::Format(run >= 2 ? "%02u" : "%u", v);
        } else if (f[i] == '/') {
            out.append(run, format.DateSeparator);
        } else {
            // Copied from the pattern itself rather than from the folded character, so literal
            // text keeps its case.
            out.append(f, i, run);
        }
        i += run;
    }
    return out;
}

}  // namespace corvana
