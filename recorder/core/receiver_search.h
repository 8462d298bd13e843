#pragma once
// Finding the receiver among the devices and switching its decoder: the logic behind the
// window's receiver search and decoder command, over the receiver interface only.
#include "recorder/usb/device.h"

#include <string>

namespace fennick {

struct SearchResult {
    bool found = false;
    bool panelChanged = false;  // false: the status panel keeps what it showed
    std::string panelText;
};

// Tests the devices in index order for the receiver's ids (the device open now first,
// the last one after the loop), then selects every alternate setting in turn, building the
// status line from each setting's endpoint entry 1. The device stays on the last setting.
SearchResult SearchReceiver(usb::Device& device);

// The status line for endpoint e of setting alt; empty unless e is bulk (2) or isochronous
// (1), the attributes byte taken whole.
std::string EndpointPanelText(const usb::Endpoint& e, int alt);

enum class DecoderResult { NotSent, Accepted, Failed };

// Sends row k's command byte to endpoint entry 2 (time-out 2000 ms). NotSent when k is
// no row; Failed when the transfer fails or there is no entry 2.
DecoderResult SendDecoderCommand(usb::Device& device, int k);

inline constexpr int kDecoderTimeoutMs = 2000;

}  // namespace fennick
