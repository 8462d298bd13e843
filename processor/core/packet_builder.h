#pragma once
// Reassembles CCSDS source packets from the MPDUs of one virtual channel and holds the
// finished packets in a ring of six fixed slots until the caller takes them. No I/O, no
// allocation. The program uses one builder whose ring outlives every run (the free
// functions below); tests make builders of their own.
#include <cstdint>

namespace corvana {

inline constexpr int kMpduRecordLength = 886;
inline constexpr int kPacketSlotCount = 6;
inline constexpr int kPacketSlotLength = 13000;
inline constexpr int kPacketSlotBytes = kPacketSlotLength - 1;  // the last byte is the ReadyFlag

// The record written in place of an MPDU that the frame count shows lost: the pointer word
// 0xFFFF in either layout, its five spare bits set as real MPDUs never have them (they are
// zero), then zeros. The builder takes its whole zone as lost.
inline constexpr int kLostMpduMarkBytes = 4;
const uint8_t* LostMpduRecord();
bool IsLostMpdu(const uint8_t* mpdu);

class PacketBuilder {
public:
    enum State : int32_t { STARTPACKET = 0, GETHEADER = 1, READHEADER = 2, FIRSTBLOCK = 3, BUILDING = 5 };

    // 0, or -1 when mpduHeaderLength is neither 2 nor 4 (maxPacketLength is taken
    // over all the same). Only the state is reset: the ring carries on where it was.
    int32_t Init(int32_t maxPacketLength, int32_t mpduHeaderLength);
    // Consumes one 886-byte MPDU; returns the number of packets it completed. A lost MPDU
    // (IsLostMpdu) puts zeros where the packet being built lost bytes, as far as its Len
    // says it runs; a header that was lost is not guessed at: the next pointer places one.
    int32_t Build(const uint8_t* mpdu);
    // Copies the first n bytes (0..12999) of the oldest ready packet to out and marks
    // it taken; returns the number of packets still ready, or -1 when none was found.
    // Past the bytes that arrived in the packet, out is zero: a packet cut short by a
    // lost MPDU never carries what an older packet left in its slot.
    int32_t GetNext(uint8_t* out, int32_t n);

    // Read-only views for tests.
    State buildState() const { return BuildState; }
    int32_t slotIndex() const { return SlotIndex; }
    int32_t shorty() const { return SHORTY; }
    int32_t readIndex() const { return mi; }
    int32_t slotFill() const { return pi; }
    bool ready(int slot) const { return PacketRing[slot][kPacketSlotBytes] == 1; }
    const uint8_t* slot(int slot) const { return PacketRing[slot]; }

private:
    uint8_t* current() { return PacketRing[SlotIndex]; }
    // Bytes appended to a continued packet count as its own only while they fit its Len:
    // a zone that would carry it past Len + 7, or a closing piece that leaves a gap other
    // than whole lost zones, belongs to a packet whose header was lost with an MPDU.
    void appendContinued(const uint8_t* zone, int32_t n, bool closing);
    int32_t buildLost();
    // MaxPacketLength as the slot can hold it: the caller keeps to 12999, and a larger
    // value must still never write onto a ReadyFlag or past the ring.
    int32_t appendLimit() const { return MaxPacketLength < kPacketSlotBytes ? MaxPacketLength : kPacketSlotBytes; }

    int32_t SlotIndex = 0;
    int32_t pi = 0;
    int32_t HeaderByteCount = 0;
    int32_t mi = 0;
    int32_t hcnt = 0;
    State BuildState = STARTPACKET;
    int32_t SHORTY = 0;
    int32_t MaxPacketLength = 0;
    int32_t MpduDataLength = 0;
    int32_t MpduDataOffset = 0;
    int32_t MpduPointerOffset = 0;
    int32_t Len = 0;
    bool Foreign = false;      // the current packet took a zone that cannot be its own
    bool SplitHeader = false;  // its header came in two MPDUs
    int32_t PacketBytes[kPacketSlotCount] = {};
    uint8_t PacketRing[kPacketSlotCount][kPacketSlotLength] = {};
};

// The program's one builder.
PacketBuilder& ProgramPacketBuilder();

int32_t PacketBuilderInit(int32_t maxPacketLength, int32_t mpduHeaderLength);
int32_t PacketBuilderBuild(const uint8_t* mpdu);
int32_t PacketBuilderGetNext(uint8_t* out, int32_t n);

}  // namespace corvana
