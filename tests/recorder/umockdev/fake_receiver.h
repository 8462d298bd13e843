#pragma once
// The receiver as the kernel's usbfs shows it to libusb, inside a umockdev testbed in this
// process (run under umockdev-wrapper): descriptors from receiver.umockdev, and a handler
// for the usbfs requests that keeps every submitted read pending until the test makes the
// receiver send bytes. A discarded read is reaped as the kernel reaps it: cancelled, with
// the bytes it had already received. The stream is CountingPattern's.
#include "recorder/usb/stream_source.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <deque>
#include <linux/usbdevice_fs.h>
#include <mutex>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <umockdev.h>
#include <vector>

class FakeReceiverUsbfs {
public:
    static constexpr const char* kNode = "/dev/bus/usb/001/002";

    // A USB file system with no device yet.
    FakeReceiverUsbfs() : testbed_(umockdev_testbed_new()), handler_(umockdev_ioctl_base_new()) {
        g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&FakeReceiverUsbfs::OnIoctl), this);
    }
    // The receiver is plugged in: its sysfs entry and descriptors from the umockdev file.
    void Plug(const std::string& deviceFile) {
        GError* error = nullptr;
        if (!umockdev_testbed_add_from_file(testbed_, deviceFile.c_str(), &error) ||
            !umockdev_testbed_attach_ioctl(testbed_, kNode, handler_, &error)) {
            const std::string text = error ? error->message : "umockdev";
            if (error) g_error_free(error);
            throw std::runtime_error(text);
        }
        plugged_ = true;
    }
    ~FakeReceiverUsbfs() {
        if (plugged_) umockdev_testbed_detach_ioctl(testbed_, kNode, nullptr);
        std::lock_guard lk(m_);
        for (Urb& u : pending_) u.Release();
        for (Urb& u : reapable_) u.Release();
        g_object_unref(handler_);
        g_object_unref(testbed_);
    }

    // The receiver has sent the stream's bytes up to this position; reads take them in the
    // order they were submitted and are reapable once full.
    void SendUpTo(uint64_t position) {
        std::lock_guard lk(m_);
        sent_ = std::max(sent_, position);
        Fill();
    }

    int InFlight() const {
        std::lock_guard lk(m_);
        return static_cast<int>(pending_.size());
    }
    int MaxInFlight() const {
        std::lock_guard lk(m_);
        return maxInFlight_;
    }
    int Discards() const {
        std::lock_guard lk(m_);
        return discards_;
    }

private:
    struct Urb {
        UMockdevIoctlData* urb;     // the caller's usbdevfs_urb
        UMockdevIoctlData* buffer;  // its buffer
        int length;
        int filled;
        int status;
        void Release() {
            g_object_unref(buffer);
            g_object_unref(urb);
        }
    };

    static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
        return static_cast<FakeReceiverUsbfs*>(self)->Handle(client);
    }

    gboolean Handle(UMockdevIoctlClient* client) {
        const gulong request = umockdev_ioctl_client_get_request(client);
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        std::lock_guard lk(m_);
        switch (request) {
            case USBDEVFS_GET_CAPABILITIES: {
                // One request per read, however long, as on a current kernel.
                guint32 caps = USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_BULK_SCATTER_GATHER;
                Update(arg, 0, &caps, sizeof caps);
                return Complete(client, 0, 0);
            }
            case USBDEVFS_SUBMITURB: return Submit(client, arg);
            case USBDEVFS_REAPURBNDELAY: return Reap(client, arg);
            case USBDEVFS_DISCARDURB: return Discard(client, arg);
            default: return Complete(client, 0, 0);  // claim, release, set interface...
        }
    }

    gboolean Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
        GError* error = nullptr;
        UMockdevIoctlData* urb = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &error);
        if (!urb) return Fail(client, error, EFAULT);
        const auto* u = reinterpret_cast<const usbdevfs_urb*>(urb->data);
        UMockdevIoctlData* buffer =
            umockdev_ioctl_data_resolve(urb, offsetof(usbdevfs_urb, buffer), static_cast<gsize>(u->buffer_length), &error);
        if (!buffer) {
            g_object_unref(urb);
            return Fail(client, error, EFAULT);
        }
        Urb entry{urb, buffer, u->buffer_length, 0, 0};
        if (u->endpoint & 0x80) {
            pending_.push_back(entry);
            maxInFlight_ = std::max(maxInFlight_, static_cast<int>(pending_.size()));
            Fill();
        } else {
            entry.filled = entry.length;  // the receiver takes every command byte
            reapable_.push_back(entry);
        }
        return Complete(client, 0, 0);
    }

    gboolean Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
        if (reapable_.empty()) return Complete(client, -1, EAGAIN);
        Urb u = reapable_.front();
        reapable_.pop_front();
        GError* error = nullptr;
        UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), &error);
        if (!slot) {
            u.Release();
            return Fail(client, error, EFAULT);
        }
        Update(u.urb, offsetof(usbdevfs_urb, status), &u.status, sizeof u.status);
        Update(u.urb, offsetof(usbdevfs_urb, actual_length), &u.filled, sizeof u.filled);
        umockdev_ioctl_data_set_ptr(slot, 0, u.urb);
        Complete(client, 0, 0);
        g_object_unref(slot);
        u.Release();
        return TRUE;
    }

    gboolean Discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
        gulong address = 0;
        std::copy_n(arg->data, std::min<size_t>(sizeof address, static_cast<size_t>(arg->data_len)),
                    reinterpret_cast<guint8*>(&address));
        const auto it = std::find_if(pending_.begin(), pending_.end(),
                                     [&](const Urb& u) { return u.urb->client_addr == address; });
        if (it == pending_.end()) return Complete(client, -1, EINVAL);  // already done
        ++discards_;
        it->status = -ENOENT;
        reapable_.push_back(*it);
        pending_.erase(it);
        return Complete(client, 0, 0);
    }

    // Hands the bytes sent so far to the pending reads, in order.
    void Fill() {
        while (!pending_.empty() && delivered_ < sent_) {
            Urb& u = pending_.front();
            const auto n = static_cast<int>(std::min<uint64_t>(sent_ - delivered_, uint64_t(u.length - u.filled)));
            std::vector<uint8_t> bytes(static_cast<size_t>(n));
            fennick::usb::CountingPattern::Fill(delivered_, bytes.data(), bytes.size());
            Update(u.buffer, static_cast<gsize>(u.filled), bytes.data(), bytes.size());
            u.filled += n;
            delivered_ += static_cast<uint64_t>(n);
            if (u.filled < u.length) break;
            reapable_.push_back(u);
            pending_.pop_front();
        }
    }

    static void Update(UMockdevIoctlData* data, gsize offset, const void* bytes, size_t n) {
        umockdev_ioctl_data_update(data, offset, static_cast<guint8*>(const_cast<void*>(bytes)), static_cast<gint>(n));
    }
    static gboolean Complete(UMockdevIoctlClient* client, glong result, gint error) {
        umockdev_ioctl_client_complete(client, result, error);
        return TRUE;
    }
    static gboolean Fail(UMockdevIoctlClient* client, GError* error, gint errnum) {
        if (error) g_error_free(error);
        return Complete(client, -1, errnum);
    }

    UMockdevTestbed* testbed_;
    UMockdevIoctlBase* handler_;
    bool plugged_ = false;
    mutable std::mutex m_;
    std::deque<Urb> pending_;   // submitted reads, not yet full
    std::deque<Urb> reapable_;  // done (full, or discarded), in the order the kernel gives them
    uint64_t sent_ = 0;
    uint64_t delivered_ = 0;
    int maxInFlight_ = 0;
    int discards_ = 0;
};
