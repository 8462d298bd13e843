#pragma once
// The device object the recorder runs with: the simulated receiver when FENNICK_SIMULATE
// names one ("pattern" or a capture file, then optionally ",rate" in bytes per second
// with k or M), else libusb.
#include "recorder/usb/device.h"

#include <memory>

namespace fennick::usb {

// nullptr when the device object cannot be created (the no-receiver state); a bad
// FENNICK_SIMULATE is explained on standard error.
std::unique_ptr<Device> CreateUSBDevice();

}  // namespace fennick::usb
