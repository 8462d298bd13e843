/*
 * Turns fixed-length records into packets and keeps those of a single APID. Each record goes to
 * the builder, which reports how many packets it completed; that many are then fetched one by one
 * into a shared buffer, and the matching ones are written out. Init must come before the first
 * Build, and the length check before Init.
 */
#include "processor/core/apid_packets.h"

#include "platform/convert.h"
#include "processor/core/hex_line.h"
#include "processor/core/stage_file.h"

#include <array>
#include <string>

namespace corvana {

void BuildApidPacketsWith(StageHost& host, PacketBuilder& builder) {
    const std::string outputPath = StagePath("APID.pkt");
    StageFile input, output;
    OpenStageFiles(host, StagePath("mpdu_x.mpd"), input, outputPath, output);

    host.log("Starting APID packet building...");
    host.log("");

    // Read once per run; a text that is no integer raises here, with both files open.
    const Settings& s = host.settings();
    const int32_t mpduHeaderLength = platform::StrToInt(s.MPDU_header);
    const int32_t maxPkLen = platform::StrToInt(s.MaxPkLen);
    // Chosen once, before the loop, so one output file never mixes the two APIDs.
    const int apid2save = s.APID104 ? 104 : 103;

    // A slot holds 12999 packet bytes: any other length would copy and write past it.
    if (maxPkLen < 0 || maxPkLen > kPacketSlotBytes) {
        host.log(platform::Format("MAX. PACKET LENGTH %d is outside 0..%d: no packets built.",
                                  maxPkLen, kPacketSlotBytes));
        host.log("");
        return;
    }

    builder.Init(maxPkLen, mpduHeaderLength);

    std::array<uint8_t, kPacketSlotLength> packet{};
    std::string line;
    int64_t index = 0;
    const int64_t count = ForEachRecord(host, input, kMpduRecordLength, [&](const uint8_t* record) {
        // GetAPID is read again at each use, unlike the lengths and the APID, which are fixed
        // before the loop.
        if (host.settings().GetAPID) {
            line = platform::Format("*** MPDU INPUT Line %04lld  ", static_cast<long long>(index));
            AppendHex16(line, record);
            host.log(line);
        }
        const int32_t completed = builder.Build(record);
        if (host.settings().GetAPID) host.log(platform::Format("*** Packet Builder returned %d", completed));
        if (completed > 0) {
            if (host.settings().GetAPID)
                host.log(platform::Format("@ Packet Builder found packets - returned %d", completed));
            for (int32_t k = 0; k < completed; ++k) {
                // Called once for every packet reported, whether or not its APID is wanted.
                const int32_t r = builder.GetNext(packet.data(), maxPkLen);
                // An 11-bit number: the low three bits of the first byte, then the whole second
                // byte. Bytes 0x08 0x67 give 0 * 256 + 103 = 103.
                const int apid = (packet[0] & 7) * 256 + packet[1];
                if (host.settings().GetAPID) {
                    line = platform::Format("Get Line %04lld  GetNext=%d  ", static_cast<long long>(index), r);
                    AppendHex16(line, packet.data());
                    host.log(line);
                    host.log(platform::Format("Packet Builder apid=%d  apid2save=%d", apid, apid2save));
                }
                // The buffer is reused, so after a -1 its APID proves nothing and both tests are
                // needed. The write is maxPkLen bytes whatever r says, which keeps the output
                // records equal in length.
                if (r != -1 && apid == apid2save) output.write(packet.data(), static_cast<size_t>(maxPkLen));
            }
        }
        ++index;
        return true;
    });
    input.close();
    output.close();

    host.log(platform::Format("Packet building done!  %lld lines found.", static_cast<long long>(count)));
    host.log("");
    host.log(platform::Format("File '%s' contains source packets of APID %d.", outputPath.c_str(), apid2save));
    host.log("");
    host.log(kAsterisks53);
    host.log("");
    host.setProgress(0);
    // Whole division: 30 records give 2, fewer than 14 give 0.
    host.setProgressMax(count / 14);
}

void BuildApidPackets(StageHost& host, RunValues&) { BuildApidPacketsWith(host, ProgramPacketBuilder()); }

}  // namespace corvana
