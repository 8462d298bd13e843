#include "recorder/core/write_thread.h"

#include "recorder/usb/thread_priority.h"

#include <algorithm>
#include <pthread.h>
#include <time.h>

namespace fennick {

namespace {

constexpr int kMaxBackoffMs = 100;

}  // namespace

TWriteThread::TWriteThread(bool createSuspended, TransferParams& params, EndpointSource endpoint)
    : params_(params), endpoint_(std::move(endpoint)), begun_(!createSuspended) {
    InBuffer1.buffer = std::make_unique_for_overwrite<uint8_t[]>(kBufferSize);
    InBuffer2.buffer = std::make_unique_for_overwrite<uint8_t[]>(kBufferSize);
    thread_ = std::thread([this] { ThreadMain(); });
}

TWriteThread::~TWriteThread() {
    {
        std::lock_guard lk(m_);
        terminate_ = true;
        control_.Set();
    }
    cv_.notify_all();
    thread_.join();
}

void TWriteThread::Resume() {
    {
        std::lock_guard lk(m_);
        begun_ = true;
        holdRequested_ = false;
    }
    cv_.notify_all();
}

bool TWriteThread::Suspend(int limitMs) {
    std::unique_lock lk(m_);
    if (!begun_ || exited_) return true;
    holdRequested_ = true;
    control_.Set();
    const auto held = [this] { return held_ || exited_; };
    if (limitMs < 0) {
        cv_.wait(lk, held);
        return true;
    }
    return cv_.wait_for(lk, std::chrono::milliseconds(limitMs), held);
}

bool TWriteThread::IsHeld() const {
    std::lock_guard lk(m_);
    return !begun_ || held_;
}

std::string TWriteThread::PriorityText() const {
    std::lock_guard lk(m_);
    return priority_;
}

std::chrono::nanoseconds TWriteThread::CpuTime() const {
    clockid_t clock;
    timespec ts{};
    if (pthread_getcpuclockid(const_cast<std::thread&>(thread_).native_handle(), &clock) != 0 ||
        clock_gettime(clock, &ts) != 0)
        return {};
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

void TWriteThread::ThreadMain() {
    usb::KeepTerminationSignalsOff();
    const std::string priority = usb::RaiseThreadPriority();
    usb::NameThread("fennick-write");
    {
        std::unique_lock lk(m_);
        priority_ = priority;
        cv_.wait(lk, [this] { return begun_ || terminate_; });
    }
    if (HoldPoint()) {
        if (usb::Endpoint* e = endpoint_ ? endpoint_() : nullptr) {
            Execute(*e);
        } else {
            // No bulk IN endpoint: nothing to queue, the file stays empty; only hold and end.
            while (HoldPoint()) control_.Wait(-1);
        }
    }
    std::lock_guard lk(m_);
    exited_ = true;
    cv_.notify_all();
}

// Holds while a hold is asked for. False when the program ends.
bool TWriteThread::HoldPoint() {
    std::unique_lock lk(m_);
    control_.Reset();
    if (!holdRequested_ || terminate_) return !terminate_;
    held_ = true;
    cv_.notify_all();
    cv_.wait(lk, [this] { return !holdRequested_ || terminate_; });
    held_ = false;
    return !terminate_;
}

// Safe point: not inside a write, no lock held but our own. A recording that ends keeps what
// the receiver delivered: before the thread holds, both queued reads are cancelled and what
// each holds is stored, `next` first as it was queued first. False when the program ends.
bool TWriteThread::SafePoint(usb::Endpoint& e, Turn& next, Turn& after) {
    {
        std::lock_guard lk(m_);
        control_.Reset();
        if (terminate_) return false;
        if (!holdRequested_) return true;
    }
    CancelBoth(e, next, after);
    int32_t n = 0;
    Store(e, next, n);
    Store(e, after, n);
    if (!HoldPoint()) return false;
    Begin(e, next);
    Begin(e, after);
    return true;
}

void TWriteThread::CancelBoth(usb::Endpoint& e, Turn& first, Turn& second) {
    // Never hand a buffer to a new read while its last one may still write into it.
    e.Abort();
    e.WaitForRead(first.read, -1);
    e.WaitForRead(second.read, -1);
    // The abort ends both queued reads: neither comes back as a failure.
    first.cancelled = second.cancelled = true;
}

void TWriteThread::Begin(usb::Endpoint& e, Turn& t) {
    e.BeginRead(t.buffer.get(), params_.XferSize.load(), t.read);
}

void TWriteThread::Execute(usb::Endpoint& e) {
    // Once per run, with the mode in force at the first START.
    e.SetXferSize(params_.XferSize.load());
    Begin(e, InBuffer1);
    Begin(e, InBuffer2);
    while (Step(e, InBuffer1, InBuffer2) && Step(e, InBuffer2, InBuffer1)) {
    }
    // Nothing may write into the buffers once the thread is gone.
    e.Abort();
    e.WaitForRead(InBuffer1.read, -1);
    e.WaitForRead(InBuffer2.read, -1);
}

// Finishes t's read and appends what it delivered. True for a successful read.
bool TWriteThread::Store(usb::Endpoint& e, Turn& t, int32_t& n) {
    const bool ok = e.FinishRead(t.read, n);
    if (!ok && !t.cancelled) readFailures_.fetch_add(1, std::memory_order_relaxed);
    t.cancelled = false;  // queued again next
    if (n > 0 && FileHandle.IsOpen()) {
        int error = 0;
        writing_ = true;
        const bool written = FileHandle.Append(t.buffer.get(), static_cast<size_t>(n), error);
        writing_ = false;
        if (!written) {
            int none = 0;
            writeError_.compare_exchange_strong(none, error);
        }
    }
    TotalBytes.fetch_add(n, std::memory_order_relaxed);
    return ok;
}

bool TWriteThread::Step(usb::Endpoint& e, Turn& t, Turn& other) {
    if (!SafePoint(e, t, other)) return false;
    bool timedOut = false;
    for (;;) {
        const int woke = usb::WaitAny({&t.read.done, &control_}, params_.XferTimeout.load());
        if (woke == 0) break;
        if (woke == 1) {
            if (!SafePoint(e, t, other)) return false;
            continue;  // released: wait for the same read, queued again
        }
        CancelBoth(e, t, other);
        timedOut = true;
        break;
    }
    int32_t n = 0;
    const bool ok = Store(e, t, n);

    // A receiver that is gone fails every read at once: do not spin at top priority. A hold
    // asked for meanwhile cuts the pause short and is taken at the next safe point.
    failures_ = (!ok && n == 0 && !timedOut) ? failures_ + 1 : 0;
    if (failures_ >= 2) control_.Wait(std::min(kMaxBackoffMs, 1 << std::min(failures_ - 2, 7)));

    Begin(e, t);
    return true;
}

}  // namespace fennick
