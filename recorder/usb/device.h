#pragma once
// The receiver as the recorder sees it: devices by index with their ids, the alternate
// settings of the interface with their endpoint lists, synchronous transfers with a
// time-out, and queued bulk reads that are begun, waited for, finished and aborted.
// Backends: libusb (real receivers) and a simulated receiver (tests, bench, demos).
#include "recorder/usb/event.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace fennick::usb {

inline constexpr uint16_t kReceiverVendor = 0x04B4;
inline constexpr uint16_t kReceiverProduct = 0x1003;

inline constexpr uint8_t kAttrIsochronous = 1;
inline constexpr uint8_t kAttrBulk = 2;
inline constexpr uint8_t kAttrInterrupt = 3;

// Bits 0-10 of wMaxPacketSize times one plus bits 11-12 (high-bandwidth endpoints).
inline int MaxPacketSizeOf(uint16_t wMaxPacketSize) {
    return (wMaxPacketSize & 0x7FF) * (1 + ((wMaxPacketSize >> 11) & 3));
}

// Backend bookkeeping of one queued read (for libusb, its transfer).
class ReadContext {
public:
    virtual ~ReadContext() = default;
};

// One buffer's queued read: its completion signal and what it delivered. The write thread
// owns one per buffer for the whole run; a backend fills in the result, then sets `done`.
class QueuedRead {
public:
    enum State : int { Idle, Pending, Done, NotQueued };

    Event done;  // set when the read completed, or at once when it could not be queued
    std::atomic<int> state{Idle};
    std::atomic<int32_t> bytes{0};  // placed at the start of the buffer
    std::atomic<bool> ok{false};
    std::unique_ptr<ReadContext> context;

    // Called by a backend, from any thread.
    void Complete(int32_t n, bool success) {
        bytes.store(n, std::memory_order_relaxed);
        ok.store(success, std::memory_order_relaxed);
        state.store(Done, std::memory_order_release);
        done.Set();
    }
};

class Endpoint {
public:
    Endpoint(uint8_t address, uint8_t attributes, uint16_t wMaxPacketSize)
        : address_(address), attributes_(attributes), maxPacket_(MaxPacketSizeOf(wMaxPacketSize)) {}
    virtual ~Endpoint() = default;

    uint8_t Address() const { return address_; }
    uint8_t Attributes() const { return attributes_; }  // taken whole: 2 bulk, 1 isochronous
    bool IsIn() const { return (address_ & 0x80) != 0; }
    int MaxPacketSize() const { return maxPacket_; }

    // Time-out of the synchronous transfer, ms.
    int TimeOut = 10000;

    // Queues the transfer and waits up to TimeOut; at the time-out the transfer is aborted
    // and waited for. True only when it completed successfully in time; len is then the
    // byte count moved.
    virtual bool XferData(uint8_t* buf, int32_t& len) = 0;

    // Reads of up to this size are taken; rounded up to a multiple of the packet size.
    virtual void SetXferSize(int32_t bytes) = 0;
    virtual int32_t XferSize() const = 0;

    // Queues a read of len bytes into buf. False when it could not be queued; the read is
    // then marked so that its wait and finish fail at once. A read still pending is never
    // given a new one.
    bool BeginRead(uint8_t* buf, int32_t len, QueuedRead& read);
    // True when the read completed within timeoutMs (negative: no limit); a pending read
    // stays pending.
    bool WaitForRead(QueuedRead& read, int timeoutMs);
    // Without waiting: n := bytes the read placed (0 while pending or when none). True only
    // for a read that completed successfully.
    bool FinishRead(QueuedRead& read, int32_t& n);
    // Cancels every outstanding read of this endpoint; each then completes.
    virtual void Abort() = 0;

protected:
    virtual bool SubmitRead(uint8_t* buf, int32_t len, QueuedRead& read) = 0;

    static int32_t RoundToPackets(int32_t bytes, int maxPacket) {
        if (maxPacket <= 0 || bytes <= 0) return bytes;
        const int64_t rounded = (int64_t{bytes} + maxPacket - 1) / maxPacket * maxPacket;
        return rounded > INT32_MAX ? bytes : static_cast<int32_t>(rounded);
    }

private:
    uint8_t address_;
    uint8_t attributes_;
    int maxPacket_;
};

class Device {
public:
    virtual ~Device() = default;

    // Devices present now (0-255).
    virtual int DeviceCount() = 0;
    // Closes the device open until now and opens device index; false when it cannot be
    // opened (then no device is open and the ids read 0).
    virtual bool Open(int index) = 0;
    virtual bool IsOpen() const = 0;
    virtual uint16_t VendorID() const = 0;
    virtual uint16_t ProductID() const = 0;

    // Alternate settings of the interface minus one (0 without an interface).
    virtual int AltIntfcCount() const = 0;
    virtual int AltIntfc() const = 0;
    // Switches to setting a; no request when a is already selected.
    virtual bool SetAltIntfc(int a) = 0;

    // Entries of the selected setting's endpoint list, the control endpoint 0 included.
    virtual int EndPointCount() const = 0;
    // Entry i (1, 2, ...: the setting's endpoints in descriptor order); nullptr when absent.
    // Entry 0, the control endpoint, is not offered.
    virtual Endpoint* EndPoint(int i) = 0;

    // First bulk IN endpoint of the selected setting, or nullptr.
    Endpoint* BulkInEndPoint() {
        for (int i = 1; i < EndPointCount(); ++i) {
            Endpoint* e = EndPoint(i);
            if (e && e->Attributes() == kAttrBulk && e->IsIn()) return e;
        }
        return nullptr;
    }
};

}  // namespace fennick::usb
