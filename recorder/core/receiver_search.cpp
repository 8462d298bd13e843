/*
 * Finds the receiver by its ids, describes its endpoints and sends the decoder command. The search
 * leaves the device open on its last setting, and SendDecoderCommand then works on whatever
 * endpoints that setting offers.
 */
#include "recorder/core/receiver_search.h"

#include "platform/convert.h"
#include "recorder/core/modes.h"

namespace fennick {

namespace {
bool IsReceiver(const usb::Device& d) {
    // The ids are read only once the device is known to be open.
    return d.IsOpen() && d.VendorID() == usb::kReceiverVendor && d.ProductID() == usb::kReceiverProduct;
}
}  // namespace

std::string EndpointPanelText(const usb::Endpoint& e, int alt) {
    const char* kind = e.Attributes() == usb::kAttrBulk ? "BULK "
                       : e.Attributes() == usb::kAttrIsochronous ? "ISOC "
                                                                 : nullptr;
    if (!kind) return {};
    return platform::Format("%s%s%d Bytes,   (%d - 0x%02X)", kind, e.IsIn() ? "IN,       " : "OUT,   ",
                            e.MaxPacketSize(), alt, e.Address());
}

SearchResult SearchReceiver(usb::Device& device) {
    SearchResult result;
    const int n = device.DeviceCount();
    // Each pass tests before it opens, so the device opened last is tested after the loop.
    for (int i = 0; i < n; ++i) {
        if (IsReceiver(device)) break;
        device.Open(i);
    }
    if (!IsReceiver(device)) return result;
    result.found = true;
    // Setting 0 is not in the count: a count of 3 means settings 0 to 3.
    const int settings = device.AltIntfcCount() + 1;
    for (int a = 0; a < settings; ++a) {
        device.SetAltIntfc(a);
        const usb::Endpoint* e = device.EndPointCount() > 1 ? device.EndPoint(1) : nullptr;
        if (!e) continue;
        std::string text = EndpointPanelText(*e, a);
        if (text.empty()) continue;
        // A later setting overwrites an earlier one, so the last describable setting is shown.
        result.panelText = std::move(text);
        result.panelChanged = true;
    }
    return result;
}

DecoderResult SendDecoderCommand(usb::Device& device, int k) {
    usb::Endpoint* e = device.EndPointCount() > 2 ? device.EndPoint(2) : nullptr;
    if (e) e->TimeOut = kDecoderTimeoutMs;
    // Checked before the endpoint: a k of -1 gives NotSent even without entry 2.
    if (!IsModeIndex(k)) return DecoderResult::NotSent;
    if (!e) return DecoderResult::Failed;
    uint8_t command = kModes[k].command;
    int32_t len = 1;
    return e->XferData(&command, len) ? DecoderResult::Accepted : DecoderResult::Failed;
}

}  // namespace fennick
