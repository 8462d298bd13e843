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
    : params_(params),
      endpoint_(std::move(endpoint)),
      InBuffer1(std::make_unique_for_overwrite<uint8_t[]>(kBufferSize)),
      InBuffer2(std::make_unique_for_overwrite<uint8_t[]>(kBufferSize)),
      begun_(!createSuspended) {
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

void TWriteThread::Suspend() {
    std::unique_lock lk(m_);
    if (!begun_ || exited_) return;
    holdRequested_ = true;
    control_.Set();
    cv_.wait(lk, [this] { return held_ || exited_; });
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

// Safe point: not inside a write, no lock held but our own. False when the program ends.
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

bool TWriteThread::Pause(int ms) {
    if (control_.Wait(ms)) return HoldPoint();
    return true;
}

void TWriteThread::Execute(usb::Endpoint& e) {
    // Once per run, with the mode in force at the first START.
    e.SetXferSize(params_.XferSize.load());
    e.BeginRead(InBuffer1.get(), params_.XferSize.load(), read1_);
    e.BeginRead(InBuffer2.get(), params_.XferSize.load(), read2_);
    while (Step(e, InBuffer1.get(), read1_) && Step(e, InBuffer2.get(), read2_)) {
    }
    // Nothing may write into the buffers once the thread is gone.
    e.Abort();
    e.WaitForRead(read1_, -1);
    e.WaitForRead(read2_, -1);
}

bool TWriteThread::Step(usb::Endpoint& e, uint8_t* buffer, usb::QueuedRead& read) {
    if (!HoldPoint()) return false;
    bool timedOut = false;
    for (;;) {
        const int woke = usb::WaitAny({&read.done, &control_}, params_.XferTimeout.load());
        if (woke == 0) break;
        if (woke == 1) {
            if (!HoldPoint()) return false;
            continue;  // released: keep waiting for the same read
        }
        // Never hand the buffer to a new read while this one may still write into it.
        e.Abort();
        e.WaitForRead(read, -1);
        // The abort cancels both queued reads: neither comes back as a failure.
        cancelled1_ = cancelled2_ = true;
        timedOut = true;
        break;
    }
    int32_t n = 0;
    const bool ok = e.FinishRead(read, n);
    bool& cancelled = &read == &read1_ ? cancelled1_ : cancelled2_;
    if (!ok && !cancelled) readFailures_.fetch_add(1, std::memory_order_relaxed);
    cancelled = false;  // queued again below
    if (n > 0) {
        int error = 0;
        if (FileHandle.IsOpen() && !FileHandle.Append(buffer, static_cast<size_t>(n), error)) {
            int none = 0;
            writeError_.compare_exchange_strong(none, error);
        }
    }
    TotalBytes.fetch_add(n, std::memory_order_relaxed);

    // A receiver that is gone fails every read at once: do not spin at top priority.
    failures_ = (!ok && n == 0 && !timedOut) ? failures_ + 1 : 0;
    if (failures_ >= 2 && !Pause(std::min(kMaxBackoffMs, 1 << std::min(failures_ - 2, 7)))) return false;

    e.BeginRead(buffer, params_.XferSize.load(), read);
    return true;
}

}  // namespace fennick
