/*
 * Carries one queued read through its states: BeginRead marks it pending and submits it, the
 * backend completes it, WaitForRead blocks on its event and FinishRead collects the result.
 */
#include "recorder/usb/device.h"

namespace fennick::usb {

bool Endpoint::BeginRead(uint8_t* buf, int32_t len, QueuedRead& read) {
    if (read.state.load(std::memory_order_acquire) == QueuedRead::Pending) return false;
    read.done.Reset();
    read.bytes.store(0, std::memory_order_relaxed);
    read.ok.store(false, std::memory_order_relaxed);
    // Must precede the submit: a backend may complete the read from another thread before
    // SubmitRead returns, and a later store would overwrite Done.
    read.state.store(QueuedRead::Pending, std::memory_order_release);
    if (SubmitRead(buf, len, read)) return true;
    read.state.store(QueuedRead::NotQueued, std::memory_order_release);
    read.done.Set();
    return false;
}

bool Endpoint::WaitForRead(QueuedRead& read, int timeoutMs) {
    const int state = read.state.load(std::memory_order_acquire);
    if (state == QueuedRead::NotQueued || state == QueuedRead::Idle) return false;
    if (!read.done.Wait(timeoutMs)) return false;
    return read.state.load(std::memory_order_acquire) == QueuedRead::Done;
}

bool Endpoint::FinishRead(QueuedRead& read, int32_t& n) {
    n = 0;
    // This acquire pairs with the release in Complete, making the relaxed loads below see its
    // results.
    if (read.state.load(std::memory_order_acquire) != QueuedRead::Done) return false;
    n = read.bytes.load(std::memory_order_relaxed);
    return read.ok.load(std::memory_order_relaxed);
}

}  // namespace fennick::usb
