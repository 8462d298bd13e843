#include "processor/core/c10_writer.h"

#include "platform/convert.h"
#include "processor/core/date_text.h"
#include "processor/core/hrpt_frame_header.h"
#include "processor/core/product_name.h"
#include "processor/core/stage_file.h"

#include <cstring>
#include <vector>

namespace corvana {

namespace {

constexpr size_t kLineCopyFrom = 436;     // line bytes 436.. go to frame bytes 2000..
constexpr size_t kFrameCopyTo = 2000;
constexpr size_t kLineTimeByte = 26044;   // time source: its low three bits, then three bytes

const char* Fy3Prefix(int fy3Index) {
    static const char* const prefixes[] = {"FY3A_", "FY3B_", "FY3C_"};
    return prefixes[fy3Index >= 0 && fy3Index <= 2 ? fy3Index : 0];
}

}  // namespace

std::string C10ProductPath(const std::string& inputPath, int fy3Index) {
    return StagePath(ProductStem(inputPath, Fy3Prefix(fy3Index), true) + ".C10");
}

std::string C10DateStampText(const std::string& inputPath, int fy3Index) {
    // The ten characters after the prefix, whatever follows them in a renamed capture.
    const std::string text = StampSource(inputPath, Fy3Prefix(fy3Index));
    const size_t from = static_cast<size_t>(TextPos(text, Fy3Prefix(fy3Index)) + 4);
    return from < text.size() ? text.substr(from, 10) : std::string();
}

void WriteC10File(StageHost& host, RunValues& values) {
    const int index = values.Fy3Index;
    const std::string outputPath = C10ProductPath(host.settings().AsmIn1Edit, index);
    StageFile input, output;
    OpenStageFiles(host, StagePath("FY3x_.fy3"), input, outputPath, output);

    host.log("Starting creating .C10 file...");
    DateFormat& format = ProcessDateFormat();
    format.DateSeparator = '-';
    format.ShortDateFormat = "yyyy/m/d";
    // A stamp that is no date raises here; both files close on the way out.
    const auto date = StrToDate(C10DateStampText(host.settings().AsmIn1Edit, index));
    host.log("Date stamp: " + DateToStr(date));

    HrptFrameHeader header;
    header.idLow = 0x0;
    header.byte8 = 0x34;
    header.dayOfYear = DayOfYear(static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                                 static_cast<unsigned>(date.day()));

    // The frame's first bytes: the header and zeros up to where the line's bytes go; after
    // them the frame ends in zeros.
    constexpr size_t kLinePart = kFy3LineBytes - kLineCopyFrom;
    constexpr size_t kTail = kC10FrameBytes - kFrameCopyTo - kLinePart;
    static_assert(kC10FrameBytes >= kFrameCopyTo + kLinePart);
    std::vector<uint8_t> head(kFrameCopyTo, 0), tail(kTail, 0);
    const int64_t count = ForEachRecord(host, input, kFy3LineBytes, [&](const uint8_t* in) {
        header.timeHigh = in[kLineTimeByte] & 0x07;
        std::memcpy(header.time, in + kLineTimeByte + 1, 3);
        header.write(head.data());
        output.write(head.data(), kFrameCopyTo);
        output.write(in + kLineCopyFrom, kLinePart);
        output.write(tail.data(), kTail);
        return true;
    });
    input.close();
    output.close();

    host.log(platform::Format("Process done!  %lld lines found.", static_cast<long long>(count)));
    host.log("");
    host.log(platform::Format("Finally, output file is '%s'", outputPath.c_str()));
    host.log("");
    host.log("*************** FY3x processing DONE! ***************");
    host.log("");
    host.setProgress(0);
    host.pumpEvents();  // the product is whole: a stop asked for now ends nothing
    values.ProductRecordCount = static_cast<int32_t>(count);
}

}  // namespace corvana
