#pragma once
// The tracking program's text, read into one record. Plain text processing: nothing is
// ever reported; what does not parse reads as empty text or 0.0.
#include <string>
#include <string_view>

namespace pellmar {

struct TSatData {
    std::string SatName;  // "?" means no data: no move command is sent while it is
    double Azimuth = 0.0;
    double Elevation = 0.0;
    double UplinkFreq = 0.0;
    double DownlinkFreq = 0.0;
    std::string UplinkMode;
    std::string DownlinkMode;
    // The AZ and EL texts spelled finite numbers, the azimuth within 0..360 and the
    // elevation within -90..90 degrees. When not, the two read as 0.0 as any text that is
    // no number does, and no move command is made from the record.
    bool AnglesValid = true;
};

// Rebuilds all seven fields; an empty text is the no-data record.
void ParseTrackingData(std::string_view text, TSatData& record);

// The value after the two-letter tag (quotes dropped), or "" when the tag is not there.
std::string GetTagValue(std::string_view text, std::string_view tag);

// 1-based position of key in text with everything between double quotes ignored; 0 if absent.
size_t FindTag(std::string_view text, std::string_view key);

// Every occurrence of oldText becomes newText, left to right; an occurrence formed with
// inserted text is left as it stands (ab -> a turns aabb into aab).
void ReplaceAll(std::string& text, std::string_view oldText, std::string_view newText);

// A plain decimal number with a point (whatever the locale), else 0.0.
double StrToFloatOrZero(std::string_view text);
// The same reading; false (value 0.0) when the text is no number or past the doubles.
bool ReadDecimal(std::string_view text, double& value);

}  // namespace pellmar
