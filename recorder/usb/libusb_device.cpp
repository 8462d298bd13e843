/*
 * Drives a USB device through libusb: callers use the endpoints that Open builds, for blocking
 * transfers or queued bulk reads, while one thread per device handles libusb's events. A queued
 * read enters pending_ in SubmitRead and comes back on the event thread through Completed, which
 * frees its slot and then completes the read. Endpoints borrow the handle and the interface claim
 * from their device, so Close destroys them before it releases either.
 */
#include "recorder/usb/libusb_device.h"

#include "recorder/usb/thread_priority.h"

#include <algorithm>
#include <chrono>
#include <libusb.h>
#include <mutex>

namespace fennick::usb {

namespace {

class LibusbEndpoint;

// One queued read's transfer, allocated at its first read and reused for every later one.
class TransferContext : public ReadContext {
public:
    // No isochronous packets are needed for bulk reads. Allocation can yield null, which
    // SubmitRead checks before use.
    TransferContext() : transfer(libusb_alloc_transfer(0)) {}
    ~TransferContext() override { libusb_free_transfer(transfer); }
    libusb_transfer* transfer;
    QueuedRead* read = nullptr;
    LibusbEndpoint* endpoint = nullptr;
};

class LibusbEndpoint : public Endpoint {
public:
    LibusbEndpoint(LibusbDevice& device, const libusb_endpoint_descriptor& d)
        : Endpoint(d.bEndpointAddress, d.bmAttributes, d.wMaxPacketSize), device_(device) {}

    ~LibusbEndpoint() override {
        // A read still in flight would complete into freed memory: cancel it and let it land.
        Abort();
        // Cancelling is only a request; the slot empties when Completed runs on the event thread.
        // The wait is bounded: 400 rounds of 5 ms, about two seconds.
        for (int i = 0; i < 400 && AnyPending(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    // len is the size asked for on entry and the bytes moved on success. On failure it keeps its
    // old value, even if part of the data moved before a time-out.
    bool XferData(uint8_t* buf, int32_t& len) override {
        if (!device_.EnsureClaimed()) return false;
        const unsigned timeout = TimeOut > 0 ? static_cast<unsigned>(TimeOut) : 1;  // 0 would wait forever
        int moved = 0;
        int r;
        // The low two bits of the attributes hold the transfer type.
        switch (Attributes() & 3) {
            case LIBUSB_TRANSFER_TYPE_BULK:
                r = libusb_bulk_transfer(device_.Handle(), Address(), buf, len, &moved, timeout);
                break;
            case LIBUSB_TRANSFER_TYPE_INTERRUPT:
                r = libusb_interrupt_transfer(device_.Handle(), Address(), buf, len, &moved, timeout);
                break;
            default: return false;
        }
        if (r != 0) return false;
        len = moved;
        return true;
    }

    void SetXferSize(int32_t bytes) override { xferSize_ = RoundToPackets(bytes, MaxPacketSize()); }
    int32_t XferSize() const override { return xferSize_; }

    void Abort() override {
        std::lock_guard lk(m_);
        for (libusb_transfer* t : pending_)
            if (t) libusb_cancel_transfer(t);
    }

protected:
    bool SubmitRead(uint8_t* buf, int32_t len, QueuedRead& read) override {
        if (!IsIn() || (Attributes() & 3) != LIBUSB_TRANSFER_TYPE_BULK || !device_.EnsureClaimed()) return false;
        if (!read.context) read.context = std::make_unique<TransferContext>();
        auto& ctx = static_cast<TransferContext&>(*read.context);
        if (!ctx.transfer) return false;
        ctx.read = &read;
        ctx.endpoint = this;
        // Time-out 0 means no limit here, so an idle read stays queued until data arrives, an
        // error ends it or Abort cancels it.
        libusb_fill_bulk_transfer(ctx.transfer, device_.Handle(), Address(), buf, len, &Completed, &ctx, 0);
        // Held across the submit and the store into the slot: the transfer may complete at once on
        // the event thread, and Completed must not look for it in pending_ before it is there, or
        // the slot would stay taken.
        std::lock_guard lk(m_);
        auto* slot = std::find(std::begin(pending_), std::end(pending_), nullptr);
        // With eight reads in flight a ninth is refused. The slot is filled only after a
        // successful submit, so a failed one leaves nothing behind.
        if (slot == std::end(pending_) || libusb_submit_transfer(ctx.transfer) != 0) return false;
        *slot = ctx.transfer;
        return true;
    }

private:
    bool AnyPending() {
        std::lock_guard lk(m_);
        return std::any_of(std::begin(pending_), std::end(pending_), [](libusb_transfer* t) { return t; });
    }

    // On the event thread.
    static void LIBUSB_CALL Completed(libusb_transfer* t) {
        auto* ctx = static_cast<TransferContext*>(t->user_data);
        {
            std::lock_guard lk(ctx->endpoint->m_);
            auto& pending = ctx->endpoint->pending_;
            // Emptied before the read is reported, so a thread that reacts by queuing the next
            // read finds a free slot even if all eight were taken.
            std::replace(std::begin(pending), std::end(pending), t, static_cast<libusb_transfer*>(nullptr));
        }
        ctx->endpoint->device_.CountCompletion();
        // A cancelled or failed read still reports the bytes it received, with false.
        ctx->read->Complete(t->actual_length, t->status == LIBUSB_TRANSFER_COMPLETED);
    }

    LibusbDevice& device_;
    int32_t xferSize_ = 0;
    std::mutex m_;
    libusb_transfer* pending_[8] = {};
};

}  // namespace

std::unique_ptr<LibusbDevice> LibusbDevice::Create() {
    libusb_context* ctx = nullptr;
    if (libusb_init(&ctx) != 0) return nullptr;
    std::unique_ptr<LibusbDevice> device(new LibusbDevice(ctx));
    if (device->DeviceCount() > 0) device->Open(0);
    return device;
}

LibusbDevice::LibusbDevice(libusb_context* ctx) : ctx_(ctx) {
    // Every completed read reaches the write thread through this thread: it decides whether
    // the next read is queued in time, so it runs at the write thread's priority.
    events_ = std::thread([this] {
        KeepTerminationSignalsOff();
        RaiseThreadPriority();
        NameThread("fennick-usb");  // once raised: seen by its name, it has its priority
        // Never spin at real-time priority: a wait that keeps returning at once with nothing
        // done (an error that repeats, a device node that is always ready) starves every
        // ordinary thread on this core, so such a run of returns gets a short pause.
        using Clock = std::chrono::steady_clock;
        int idle = 0;
        while (!stopEvents_.load()) {
            // Waits at most 100 ms per call, so stopEvents_ is looked at regularly even without
            // USB traffic.
            timeval tv{0, 100000};
            const uint64_t before = completions_.load(std::memory_order_relaxed);
            const auto t0 = Clock::now();
            const int r = libusb_handle_events_timeout_completed(ctx_, &tv, nullptr);
            const bool failed = r < 0 && r != LIBUSB_ERROR_INTERRUPTED;
            // A quiet bus uses up the 100 ms and is not empty in this sense; only a return in
            // under 1 ms with no read completed counts.
            const bool empty = completions_.load(std::memory_order_relaxed) == before &&
                               Clock::now() - t0 < std::chrono::milliseconds(1);
            idle = failed || empty ? idle + 1 : 0;
            // A call that fails at once runs 100 times and then sleeps 10 ms, which keeps it below
            // 10,000 calls a second. One useful return restarts the count.
            if (idle >= 100) {
                std::this_thread::sleep_for(std::chrono::milliseconds(failed ? 10 : 1));
                idle = 0;
            }
        }
    });
}

// Close comes first because cancelled reads need the event thread to land. The thread is then
// woken and joined before the context it uses is destroyed.
LibusbDevice::~LibusbDevice() {
    Close();
    stopEvents_ = true;
    libusb_interrupt_event_handler(ctx_);
    events_.join();
    if (list_) libusb_free_device_list(list_, 1);
    libusb_exit(ctx_);
}

void LibusbDevice::RefreshList() {
    // The 1 also drops the list's reference on each device. An open handle holds its own
    // reference, so the device in use survives a refresh.
    if (list_) libusb_free_device_list(list_, 1);
    list_ = nullptr;
    const ssize_t n = libusb_get_device_list(ctx_, &list_);
    // An error counts as no devices, which makes Open refuse every index.
    count_ = n < 0 ? 0 : static_cast<int>(std::min<ssize_t>(n, 255));
}

int LibusbDevice::DeviceCount() {
    RefreshList();
    return count_;
}

void LibusbDevice::Close() {
    endpoints_.clear();  // cancels what is still in flight while the handle is open
    if (handle_ && claimed_) libusb_release_interface(handle_, interfaceNumber_);
    if (handle_) libusb_close(handle_);
    if (config_) libusb_free_config_descriptor(config_);
    handle_ = nullptr;
    config_ = nullptr;
    claimed_ = false;
    interfaceNumber_ = -1;
    vendor_ = product_ = 0;
    alt_ = 0;
}

// The index refers to the list fetched by the latest DeviceCount. Whatever was open is closed
// first, even when the new index turns out to be bad.
bool LibusbDevice::Open(int index) {
    Close();
    if (!list_ || index < 0 || index >= count_) return false;
    libusb_device* dev = list_[index];
    libusb_device_descriptor desc{};
    if (libusb_get_device_descriptor(dev, &desc) != 0 || libusb_open(dev, &handle_) != 0) {
        handle_ = nullptr;
        return false;
    }
    vendor_ = desc.idVendor;
    product_ = desc.idProduct;
    // Falls back to the first configuration when the active one cannot be read. If both fail, the
    // device still opens, with its ids but no endpoints, and EnsureClaimed refuses it.
    if (libusb_get_active_config_descriptor(dev, &config_) != 0 && libusb_get_config_descriptor(dev, 0, &config_) != 0)
        config_ = nullptr;
    if (config_ && config_->bNumInterfaces > 0) {
        const libusb_interface& intf = config_->interface[0];
        for (int a = 0; a < intf.num_altsetting; ++a) {
            const libusb_interface_descriptor& s = intf.altsetting[a];
            if (a == 0) interfaceNumber_ = s.bInterfaceNumber;
            auto& list = endpoints_.emplace_back();
            for (int e = 0; e < s.bNumEndpoints; ++e)
                list.push_back(std::make_unique<LibusbEndpoint>(*this, s.endpoint[e]));
        }
    }
    return true;
}

// The claim is made once and kept until Close. A failed claim is not remembered, so the next call
// tries again.
bool LibusbDevice::EnsureClaimed() {
    if (!handle_ || interfaceNumber_ < 0) return false;
    if (!claimed_) claimed_ = libusb_claim_interface(handle_, interfaceNumber_) == 0;
    return claimed_;
}

// One less than the number of settings, so it is also the highest index SetAltIntfc takes: a
// single setting gives 0.
int LibusbDevice::AltIntfcCount() const {
    return endpoints_.empty() ? 0 : static_cast<int>(endpoints_.size()) - 1;
}

bool LibusbDevice::SetAltIntfc(int a) {
    if (!handle_ || a < 0 || a >= static_cast<int>(endpoints_.size())) return false;
    // Selecting the current setting sends no request and does not claim the interface.
    if (a == alt_) return true;
    if (!EnsureClaimed() || libusb_set_interface_alt_setting(handle_, interfaceNumber_, a) != 0) return false;
    alt_ = a;
    return true;
}

// Counts the implied entry 0 as well: two endpoints in the current setting give 3, and EndPoint
// then accepts 1 and 2.
int LibusbDevice::EndPointCount() const {
    if (!handle_ || endpoints_.empty()) return 0;
    return static_cast<int>(endpoints_[alt_].size()) + 1;
}

// The device keeps ownership; the pointer is valid until the next Open or the device's
// destruction.
Endpoint* LibusbDevice::EndPoint(int i) {
    if (!handle_ || endpoints_.empty() || i < 1 || i > static_cast<int>(endpoints_[alt_].size())) return nullptr;
    return endpoints_[alt_][i - 1].get();
}

}  // namespace fennick::usb
