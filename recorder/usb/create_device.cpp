/*
 * Picks the backend at run time from an environment variable, so the caller gets a Device without
 * knowing which kind it is.
 */
#include "recorder/usb/create_device.h"

#include "recorder/usb/libusb_device.h"
#include "recorder/usb/simulated.h"

#include <cstdio>
#include <cstdlib>

namespace fennick::usb {

std::unique_ptr<Device> CreateUSBDevice() {
    const char* simulate = std::getenv("FENNICK_SIMULATE");
    if (!simulate || !*simulate) return LibusbDevice::Create();
    std::string error;
    auto setting = ParseSimulateSetting(simulate, error);
    // A bad setting does not fall back to libusb: the caller gets no device at all.
    if (!setting) {
        std::fprintf(stderr, "FENNICK_SIMULATE: %s\n", error.c_str());
        return nullptr;
    }
    SimDevice receiver = SimReceiver(setting->stream, setting->bytesPerSecond);
    receiver.commandReply = setting->commandReply;
    std::vector<SimDevice> devices{std::move(receiver)};
    return std::make_unique<SimulatedBus>(std::move(devices));
}

}  // namespace fennick::usb
