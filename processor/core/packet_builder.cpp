#include "processor/core/packet_builder.h"

#include <algorithm>
#include <cstring>

namespace corvana {

namespace {
constexpr uint8_t kZeros[kMpduRecordLength] = {};

const uint8_t* MakeLostMpdu() {
    static uint8_t record[kMpduRecordLength] = {};
    std::fill_n(record, kLostMpduMarkBytes, uint8_t{0xFF});
    return record;
}
}  // namespace

const uint8_t* LostMpduRecord() {
    static const uint8_t* record = MakeLostMpdu();
    return record;
}

bool IsLostMpdu(const uint8_t* mpdu) {
    for (int k = 0; k < kLostMpduMarkBytes; ++k)
        if (mpdu[k] != 0xFF) return false;
    return std::memcmp(mpdu + kLostMpduMarkBytes, kZeros, kMpduRecordLength - kLostMpduMarkBytes) == 0;
}

int32_t PacketBuilder::Init(int32_t maxPacketLength, int32_t mpduHeaderLength) {
    MaxPacketLength = maxPacketLength;
    if (mpduHeaderLength == 2) {
        MpduDataLength = 884;
        MpduPointerOffset = 0;
        MpduDataOffset = 2;
    } else if (mpduHeaderLength == 4) {
        MpduDataLength = 882;
        MpduPointerOffset = 2;
        MpduDataOffset = 4;
    } else {
        return -1;
    }
    BuildState = STARTPACKET;
    return 0;
}

int32_t PacketBuilder::Build(const uint8_t* mpdu) {
    if (MpduDataLength > 0 && IsLostMpdu(mpdu)) return buildLost();
    int32_t pb = 0;
    hcnt = ((mpdu[MpduPointerOffset] << 8) | mpdu[MpduPointerOffset + 1]) & 0x7FF;
    const uint8_t* zone = mpdu + MpduDataOffset;

    if (hcnt < MpduDataLength || BuildState == GETHEADER) {
        mi = 0;
        // A header split across MPDUs is finished from this zone's first bytes.
        bool resumed = BuildState == GETHEADER;
        // Every pass takes at least one zone byte, so this ends after MpduDataLength passes.
        do {
            if (BuildState == BUILDING) {
                // The continued packet ends where this MPDU's first header begins.
                uint8_t* slot = current();
                if (pi + hcnt <= appendLimit()) {
                    appendContinued(zone, hcnt, true);
                    // A split header finished from the wrong MPDU shows in a Len that the
                    // packet never fits: its header is not its own, and it is not handed out.
                    if (SplitHeader && Foreign) {
                        slot[kPacketSlotBytes] = 0;
                    } else {
                        slot[kPacketSlotBytes] = 1;
                        ++pb;
                    }
                } else {
                    slot[kPacketSlotBytes] = 0;
                }
                BuildState = STARTPACKET;
            }
            if (BuildState == STARTPACKET) {
                pi = 0;
                if (++SlotIndex > kPacketSlotCount - 1) SlotIndex = 0;
                current()[kPacketSlotBytes] = 0;
                PacketBytes[SlotIndex] = 0;
                Foreign = false;
                SplitHeader = false;
                HeaderByteCount = 0;
                if (SHORTY == 0)
                    mi = hcnt;
                else
                    SHORTY = 0;  // the next header follows the packet just ended
                BuildState = GETHEADER;
            }
            if (BuildState == GETHEADER) {
                current()[pi++] = zone[mi++];
                PacketBytes[SlotIndex] = pi;
                if (++HeaderByteCount == 6) BuildState = READHEADER;
            }
            if (BuildState == READHEADER) {
                Len = current()[4] * 256 + current()[5];
                BuildState = FIRSTBLOCK;
                if (resumed) {
                    // The pointer of the MPDU that really follows names where this packet
                    // ends, or that it runs on. When it does not, the MPDU in between was
                    // lost and the header's end is another packet's bytes: the packet is
                    // abandoned and the pointer followed.
                    resumed = false;
                    SplitHeader = true;
                    const int32_t end = mi + Len + 7 - pi;
                    if (end < MpduDataLength ? hcnt != end : hcnt < MpduDataLength) {
                        BuildState = STARTPACKET;
                        mi = hcnt < MpduDataLength ? hcnt : MpduDataLength;
                    }
                }
            }
            if (BuildState == FIRSTBLOCK && mi < MpduDataLength) {
                // Copy up to the packet's end or the zone's end, whichever comes first.
                uint8_t* slot = current();
                const int32_t packetLeft = Len + 7 - pi;
                const int32_t zoneLeft = MpduDataLength - mi;
                const int32_t n = packetLeft < zoneLeft ? packetLeft : zoneLeft;
                std::memcpy(slot + pi, zone + mi, static_cast<size_t>(n));
                pi += n;
                mi += n;
                PacketBytes[SlotIndex] = pi;
                if (pi > Len + 6) {
                    slot[kPacketSlotBytes] = 1;
                    ++pb;
                    BuildState = STARTPACKET;
                    if (mi < MpduDataLength) SHORTY = 1;
                }
            }
        } while (mi < MpduDataLength);
        if (BuildState == FIRSTBLOCK) BuildState = BUILDING;
    } else if (hcnt == 2047 && BuildState == BUILDING) {
        uint8_t* slot = current();
        if (pi + MpduDataLength <= appendLimit()) {
            appendContinued(zone, MpduDataLength, false);
        } else {
            slot[kPacketSlotBytes] = 0;
            BuildState = STARTPACKET;
        }
    }
    return pb;
}

int32_t PacketBuilder::buildLost() {
    if (BuildState == GETHEADER) {
        // The header's end was lost: the packet cannot be told, and is not handed out.
        current()[kPacketSlotBytes] = 0;
        BuildState = STARTPACKET;
        return 0;
    }
    if (BuildState != BUILDING) return 0;  // no packet open: the next pointer places one
    uint8_t* slot = current();
    const int32_t left = std::max(0, Len + 7 - pi);
    if (left > MpduDataLength) {  // the packet runs on through the lost zone
        if (pi + MpduDataLength <= appendLimit()) {
            appendContinued(kZeros, MpduDataLength, false);
        } else {
            slot[kPacketSlotBytes] = 0;
            BuildState = STARTPACKET;
        }
        return 0;
    }
    // The packet ends in the lost zone, and whatever began behind it there was lost with it.
    BuildState = STARTPACKET;
    if (pi + left > appendLimit()) {
        slot[kPacketSlotBytes] = 0;
        return 0;
    }
    appendContinued(kZeros, left, true);
    if (SplitHeader && Foreign) {
        slot[kPacketSlotBytes] = 0;
        return 0;
    }
    slot[kPacketSlotBytes] = 1;
    return 1;
}

void PacketBuilder::appendContinued(const uint8_t* zone, int32_t n, bool closing) {
    const int32_t gap = Len + 7 - (pi + n);
    if (gap < 0 || (closing && gap % MpduDataLength != 0)) Foreign = true;
    std::memcpy(current() + pi, zone, static_cast<size_t>(n));
    pi += n;
    if (!Foreign) PacketBytes[SlotIndex] = pi;
}

int32_t PacketBuilder::GetNext(uint8_t* out, int32_t n) {
    if (n < 0 || n > kPacketSlotBytes) return -1;
    int gap = -1;
    for (int k = 0; k < kPacketSlotCount - 1; ++k)
        if (PacketRing[k][kPacketSlotBytes] != 1) {
            gap = k;
            break;
        }
    if (gap < 0) return -1;  // slots 0..4 all ready: slot 5 is not looked at
    for (int step = 1; step < kPacketSlotCount; ++step) {
        const int k = (gap + step) % kPacketSlotCount;
        uint8_t* slot = PacketRing[k];
        if (slot[kPacketSlotBytes] != 1) continue;
        const int32_t own = PacketBytes[k] < n ? PacketBytes[k] : n;
        std::memcpy(out, slot, static_cast<size_t>(own));
        std::memset(out + own, 0, static_cast<size_t>(n - own));
        slot[kPacketSlotBytes] = 0;
        int32_t stillReady = 0;
        for (const auto& s : PacketRing) stillReady += s[kPacketSlotBytes] == 1;
        return stillReady;
    }
    return -1;
}

PacketBuilder& ProgramPacketBuilder() {
    static PacketBuilder builder;
    return builder;
}

int32_t PacketBuilderInit(int32_t maxPacketLength, int32_t mpduHeaderLength) {
    return ProgramPacketBuilder().Init(maxPacketLength, mpduHeaderLength);
}

int32_t PacketBuilderBuild(const uint8_t* mpdu) { return ProgramPacketBuilder().Build(mpdu); }

int32_t PacketBuilderGetNext(uint8_t* out, int32_t n) { return ProgramPacketBuilder().GetNext(out, n); }

}  // namespace corvana
