/*
 * Reads the tracking program's tagged text into a TSatData record. ParseTrackingData normalises a
 * copy of the text, GetTagValue cuts out the value behind each tag with the help of FindTag, and
 * ReadDecimal converts the numeric ones. Normalising has to come first, because tags are searched
 * in upper case and numbers need a point. A field that cannot be read becomes empty or 0.0, and
 * AnglesValid tells an unreadable angle from a real zero.
 */
#include "rotor/core/tracking_text.h"

#include <charconv>

namespace pellmar {

namespace {
bool isDigit(char c) { return c >= '0' && c <= '9'; }

void upperCaseAscii(std::string& text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}
}  // namespace

void ReplaceAll(std::string& text, std::string_view oldText, std::string_view newText) {
    // An empty oldText would be found at the same place again and again, and the loop below would
    // never end.
    if (oldText.empty() || oldText == newText) return;
    // One pass, left to right: what was inserted is never searched again, so a new text
    // that forms another occurrence with its surroundings cannot make the text grow for ever.
    size_t at = text.find(oldText);
    if (at == std::string::npos) return;
    std::string out;
    out.reserve(text.size());
    size_t from = 0;
    for (; at != std::string::npos; from = at + oldText.size(), at = text.find(oldText, from))
        out.append(text, from, at - from).append(newText);
    out.append(text, from);
    text.swap(out);
}

size_t FindTag(std::string_view text, std::string_view key) {
    // Masking replaces characters one for one, so a position in the masked copy also holds in
    // text. An unclosed quote hides everything after it.
    std::string masked(text);
    bool inQuotes = false;
    for (char& c : masked) {
        if (c == '"') inQuotes = !inQuotes;
        else if (inQuotes) c = '-';
    }
    const size_t at = masked.find(key);
    return at == std::string::npos ? 0 : at + 1;
}

std::string GetTagValue(std::string_view text, std::string_view tag) {
    std::string copy;
    copy.reserve(text.size() + 1);
    // The space before both text and key lets a tag match only at the start of a word, the first
    // word included.
    copy.append(1, ' ').append(text);
    std::string key(1, ' ');
    key.append(tag);
    // Only the key is raised to upper case here; the text must already be.
    upperCaseAscii(key);

    const size_t pos = FindTag(copy, key);
    std::string value;
    if (pos == 0) return value;
    bool inQuotes = false;
    // For "AZ123.4" the copy is " AZ123.4" and pos is 1, so reading starts at index 3, the digit
    // 1.
    for (size_t i = pos + 2; i < copy.size(); ++i) {  // pos + 3, 1-based
        const char c = copy[i];
        if (c == '"') inQuotes = !inQuotes;
        else if (c == ' ' && !inQuotes) break;
        else value += c;
    }
    return value;
}

bool ReadDecimal(std::string_view text, double& result) {
    result = 0.0;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && text[i] == ' ') ++i;
    bool negative = false;
    // The sign is taken off here because from_chars does not accept a leading plus.
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const size_t numberAt = i;
    // Checking the spelling by hand keeps out "inf" and "nan", which from_chars would accept.
    size_t digits = 0;
    while (i < n && isDigit(text[i])) ++i, ++digits;
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && isDigit(text[i])) ++i, ++digits;
    }
    if (digits == 0) return false;  // also "." alone, which would read as 0 anyway
    if (i < n && (text[i] == 'E' || text[i] == 'e')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        size_t expDigits = 0;
        while (i < n && isDigit(text[i])) ++i, ++expDigits;
        if (expDigits == 0) return false;
    }
    if (i != n) return false;
    double value = 0.0;
    // A number beyond the range of double sets r.ec, so result stays 0.0.
    const auto r = std::from_chars(text.data() + numberAt, text.data() + n, value, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != text.data() + n) return false;
    result = negative ? -value : value;
    return true;
}

double StrToFloatOrZero(std::string_view text) {
    double value;
    // ReadDecimal sets value to 0.0 before anything can fail, so its return value is not needed.
    ReadDecimal(text, value);
    return value;
}

void ParseTrackingData(std::string_view text, TSatData& record) {
    if (text.empty()) {
        record = TSatData{};
        record.SatName.assign(1, '?');
        record.AnglesValid = false;
        return;
    }
    std::string prepared(text);
    upperCaseAscii(prepared);
    ReplaceAll(prepared, ",", ".");
    record.SatName = GetTagValue(prepared, "SN");
    // Both angles are read before they are combined, so a bad azimuth does not leave an old
    // elevation in the record.
    const bool azimuthRead = ReadDecimal(GetTagValue(prepared, "AZ"), record.Azimuth);
    const bool elevationRead = ReadDecimal(GetTagValue(prepared, "EL"), record.Elevation);
    // The range alone would not do: an unreadable angle is 0.0, which lies within it.
    record.AnglesValid = azimuthRead && elevationRead && record.Azimuth >= 0.0 && record.Azimuth <= 360.0 &&
                         record.Elevation >= -90.0 && record.Elevation <= 90.0;
    record.UplinkFreq = StrToFloatOrZero(GetTagValue(prepared, "UP"));
    record.DownlinkFreq = StrToFloatOrZero(GetTagValue(prepared, "DN"));
    record.UplinkMode = GetTagValue(prepared, "UM");
    record.DownlinkMode = GetTagValue(prepared, "DM");
}

}  // namespace pellmar
