#pragma once
// Real receivers through libusb-1.0: the device list by index, the first interface's
// alternate settings, synchronous transfers and asynchronous bulk reads completed by an
// event thread of our own.
#include "recorder/usb/device.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

struct libusb_context;
struct libusb_device;
struct libusb_device_handle;
struct libusb_config_descriptor;

namespace fennick::usb {

class LibusbDevice : public Device {
public:
    // nullptr when libusb cannot start; otherwise device 0, if there is one, is open.
    static std::unique_ptr<LibusbDevice> Create();
    ~LibusbDevice() override;

    int DeviceCount() override;
    bool Open(int index) override;
    bool IsOpen() const override { return handle_ != nullptr; }
    uint16_t VendorID() const override { return vendor_; }
    uint16_t ProductID() const override { return product_; }
    int AltIntfcCount() const override;
    int AltIntfc() const override { return alt_; }
    bool SetAltIntfc(int a) override;
    int EndPointCount() const override;
    Endpoint* EndPoint(int i) override;

    // The interface is claimed only when the receiver is used, never while the search
    // merely looks at other devices' ids.
    bool EnsureClaimed();
    libusb_device_handle* Handle() const { return handle_; }
    // A queued read completed (on the event thread).
    void CountCompletion() { completions_.fetch_add(1, std::memory_order_relaxed); }

private:
    explicit LibusbDevice(libusb_context* ctx);
    void Close();
    void RefreshList();

    libusb_context* ctx_;
    libusb_device** list_ = nullptr;
    int count_ = 0;
    libusb_device_handle* handle_ = nullptr;
    libusb_config_descriptor* config_ = nullptr;
    uint16_t vendor_ = 0;
    uint16_t product_ = 0;
    int interfaceNumber_ = -1;
    bool claimed_ = false;
    int alt_ = 0;
    std::vector<std::vector<std::unique_ptr<Endpoint>>> endpoints_;  // per setting
    std::atomic<bool> stopEvents_{false};
    std::atomic<uint64_t> completions_{0};
    std::thread events_;
};

}  // namespace fennick::usb
