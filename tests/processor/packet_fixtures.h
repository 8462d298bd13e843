#pragma once
// Source packets and MPDU records made by hand for the packet-layer tests.
#include "processor/core/packet_builder.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <set>
#include <vector>

namespace corvana::testing {

using Bytes = std::vector<uint8_t>;

// A source packet: primary header with the APID and Len, then Len + 1 data bytes that
// tell the packet apart.
inline Bytes Packet(int apid, int len, uint8_t seed) {
    Bytes p(static_cast<size_t>(len) + 7);
    p[0] = static_cast<uint8_t>(0x08 | ((apid >> 8) & 7));
    p[1] = static_cast<uint8_t>(apid);
    p[2] = 0xC0;
    p[3] = seed;
    p[4] = static_cast<uint8_t>(len >> 8);
    p[5] = static_cast<uint8_t>(len);
    for (size_t i = 6; i < p.size(); ++i) p[i] = static_cast<uint8_t>(seed * 31 + i * 7);
    return p;
}

// An 886-byte MPDU record: pointer word and data zone in the layout of the header length.
inline Bytes Mpdu(int pointer, const Bytes& zone, int headerLength = 4) {
    Bytes m(kMpduRecordLength, 0x5A);
    const size_t pointerAt = headerLength == 4 ? 2 : 0;
    m[pointerAt] = static_cast<uint8_t>(pointer >> 8);
    m[pointerAt + 1] = static_cast<uint8_t>(pointer);
    std::copy(zone.begin(), zone.end(), m.begin() + pointerAt + 2);
    return m;
}

// Packets packed back to back into data zones, each zone with the pointer to its first
// header (2047 when none begins in it), and where every packet lies in the zones, so that a
// test that loses MPDUs knows which bytes of each packet still arrive. Zones are padded
// with 0xFF, which reads as a header whose packet never ends inside the zone.
struct PackedStream {
    std::vector<Bytes> mpdus;
    std::vector<size_t> starts;  // where each packet begins in the zones laid end to end
    size_t zoneLength = 882;

    size_t firstMpdu(size_t packet) const { return starts[packet] / zoneLength; }
    size_t lastMpdu(size_t packet, size_t size) const { return (starts[packet] + size - 1) / zoneLength; }
    // The bytes of `packet` that MPDUs not in `lost` carry, in order.
    Bytes arrived(const Bytes& packet, size_t index, const std::set<size_t>& lost) const {
        Bytes out;
        for (size_t k = 0; k < packet.size(); ++k)
            if (!lost.count((starts[index] + k) / zoneLength)) out.push_back(packet[k]);
        return out;
    }
    // `packet` with zeros in the place of the bytes that MPDUs in `lost` carried.
    Bytes zeroed(const Bytes& packet, size_t index, const std::set<size_t>& lost) const {
        Bytes out = packet;
        for (size_t k = 0; k < packet.size(); ++k)
            if (lost.count((starts[index] + k) / zoneLength)) out[k] = 0;
        return out;
    }
    // Whether the MPDUs that carried the packet's primary header all arrived.
    bool headerArrived(size_t index, const std::set<size_t>& lost) const {
        return !lost.count(starts[index] / zoneLength) && !lost.count((starts[index] + 5) / zoneLength);
    }
};

inline PackedStream PackStream(const std::vector<Bytes>& packets, int zoneLength = 882, int headerLength = 4,
                               size_t lead = 0) {
    PackedStream packed;
    packed.zoneLength = static_cast<size_t>(zoneLength);
    Bytes stream(lead, 0xEE);
    for (const Bytes& p : packets) {
        packed.starts.push_back(stream.size());
        stream.insert(stream.end(), p.begin(), p.end());
    }
    size_t next = 0;
    for (size_t at = 0; at < stream.size(); at += zoneLength) {
        while (next < packed.starts.size() && packed.starts[next] < at) ++next;
        int pointer = 2047;
        if (next < packed.starts.size() && packed.starts[next] < at + zoneLength)
            pointer = static_cast<int>(packed.starts[next] - at);
        Bytes zone(stream.begin() + at, stream.begin() + std::min(stream.size(), at + zoneLength));
        zone.resize(zoneLength, 0xFF);
        packed.mpdus.push_back(Mpdu(pointer, zone, headerLength));
    }
    return packed;
}

inline std::vector<Bytes> Pack(const std::vector<Bytes>& packets, int zoneLength = 882, int headerLength = 4,
                               size_t lead = 0) {
    return PackStream(packets, zoneLength, headerLength, lead).mpdus;
}

inline Bytes Zone(std::initializer_list<Bytes> parts, size_t at = 0) {
    Bytes z(at, 0xEE);
    for (const Bytes& p : parts) z.insert(z.end(), p.begin(), p.end());
    z.resize(882, 0xFF);
    return z;
}

}  // namespace corvana::testing
