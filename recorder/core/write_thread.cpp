#include "recorder/core/write_thread.h"

#include "recorder/usb/thread_priority.h"

#include <algorithm>
#include <new>
#include <pthread.h>
#include <sys/mman.h>
#include <time.h>

namespace fennick {

namespace {

constexpr int kMaxBackoffMs = 100;
constexpr size_t kPoolBytes = size_t{TWriteThread::kQueueBuffers} * kBufferSize;

int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::chrono::nanoseconds CpuTimeOf(std::thread& t) {
    clockid_t clock;
    timespec ts{};
    if (pthread_getcpuclockid(t.native_handle(), &clock) != 0 || clock_gettime(clock, &ts) != 0) return {};
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace

void TWriteThread::Unmap::operator()(uint8_t* p) const { ::munmap(p, kPoolBytes); }

TWriteThread::TWriteThread(bool createSuspended, TransferParams& params, EndpointSource endpoint)
    : params_(params), endpoint_(std::move(endpoint)), begun_(!createSuspended) {
    void* pool = ::mmap(nullptr, kPoolBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pool == MAP_FAILED) throw std::bad_alloc();
    pool_.reset(static_cast<uint8_t*>(pool));
    // The lowest buffers on top: they are the ones used first, and again and again.
    for (int i = kQueueBuffers - 1; i >= 0; --i) free_[freeCount_++] = i;
    fileThread_ = std::thread([this] { FileMain(); });
    try {
        thread_ = std::thread([this] { ThreadMain(); });
    } catch (...) {
        {
            std::lock_guard lk(m_);
            fileEnd_ = true;
        }
        fileCv_.notify_all();
        fileThread_.join();
        throw;
    }
}

TWriteThread::~TWriteThread() {
    {
        std::lock_guard lk(m_);
        terminate_ = true;
        control_.Set();
    }
    cv_.notify_all();
    thread_.join();
    {
        std::lock_guard lk(m_);
        fileEnd_ = true;
    }
    fileCv_.notify_all();
    fileThread_.join();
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
    // What was queued is stored before the capture ends: writes that keep returning are
    // waited for, one that does not return within the limit is not.
    const auto limit = std::chrono::milliseconds(limitMs);
    auto deadline = Clock::now() + limit;
    for (;;) {
        if (cv_.wait_until(lk, deadline, held)) return true;
        if (lastWrite_ + limit <= deadline) return false;
        deadline = lastWrite_ + limit;
    }
}

bool TWriteThread::IsHeld() const {
    std::lock_guard lk(m_);
    return !begun_ || held_;
}

std::chrono::nanoseconds TWriteThread::UnqueuedNow() const {
    const int64_t since = unqueuedSince_.load();
    return std::chrono::nanoseconds(since ? std::max<int64_t>(SteadyNs() - since, 1) : 0);
}

int TWriteThread::FreeBuffers() const {
    std::lock_guard lk(m_);
    return freeCount_;
}

std::string TWriteThread::PriorityText() const {
    std::lock_guard lk(m_);
    return priority_;
}

std::chrono::nanoseconds TWriteThread::CpuTime() const {
    auto& self = const_cast<TWriteThread&>(*this);
    return CpuTimeOf(self.thread_) + CpuTimeOf(self.fileThread_);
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

// The file writes, in the order the reads were queued. Below the reads' priority: a read
// that completes is handed on and queued again before anything is written.
void TWriteThread::FileMain() {
    usb::KeepTerminationSignalsOff();
    usb::RaiseThreadPriority(1);
    usb::NameThread("fennick-file");
    std::unique_lock lk(m_);
    for (;;) {
        fileCv_.wait(lk, [this] { return filledCount_ > 0 || fileEnd_; });
        if (filledCount_ == 0) return;
        const Filled f = filled_[filledHead_];
        const bool open = FileHandle.IsOpen();
        writing_ = open;
        lk.unlock();
        int error = 0;
        const bool written = !open || FileHandle.Append(Buffer(f.buffer), static_cast<size_t>(f.n), error);
        lk.lock();
        writing_ = false;
        if (!written) {
            int none = 0;
            writeError_.compare_exchange_strong(none, error);
        }
        filledHead_ = (filledHead_ + 1) % kQueueBuffers;
        --filledCount_;
        free_[freeCount_++] = f.buffer;
        lastWrite_ = Clock::now();
        space_.Set();
        cv_.notify_all();
    }
}

// Holds while a hold is asked for, once everything queued is written. False when the
// program ends.
bool TWriteThread::HoldPoint() {
    std::unique_lock lk(m_);
    control_.Reset();
    if (!holdRequested_ || terminate_) return !terminate_;
    cv_.wait(lk, [this] { return filledCount_ == 0 || !holdRequested_ || terminate_; });
    if (!holdRequested_ || terminate_) return !terminate_;
    held_ = true;
    cv_.notify_all();
    cv_.wait(lk, [this] { return !holdRequested_ || terminate_; });
    held_ = false;
    return !terminate_;
}

// Safe point: not inside a write, no lock held but our own. A recording that ends keeps what
// the receiver delivered: before the thread holds, the queued reads are cancelled and what
// each holds is queued for the disk in order. False when the program ends.
bool TWriteThread::SafePoint(usb::Endpoint& e) {
    {
        std::lock_guard lk(m_);
        control_.Reset();
        if (terminate_) return false;
        if (!holdRequested_) return true;
    }
    EndUnqueued();  // a recording that ends needs no read
    CancelQueued(e);
    int32_t n = 0;
    while (queuedCount_ > 0) StoreOldest(e, n);
    if (!HoldPoint()) return false;
    QueueReads(e);
    return true;
}

void TWriteThread::CancelQueued(usb::Endpoint& e) {
    // Never hand a buffer to a new read while its last one may still write into it.
    e.Abort();
    for (int i = 0; i < queuedCount_; ++i) {
        Turn& t = turns_[queued_[i]];
        e.WaitForRead(t.read, -1);
        t.cancelled = true;  // the abort ends the queued reads: none comes back as a failure
    }
}

// Queues reads on free buffers until two are queued. A buffer freed after the look sets
// space_ again. A buffer counts as free until its read is queued.
void TWriteThread::QueueReads(usb::Endpoint& e) {
    space_.Reset();
    while (queuedCount_ < kQueuedReads) {
        std::lock_guard lk(m_);
        if (freeCount_ == 0) return;
        int turn = 0;
        while (turns_[turn].buffer >= 0) ++turn;
        Turn& t = turns_[turn];
        t.buffer = free_[--freeCount_];
        e.BeginRead(Buffer(t.buffer), params_.XferSize.load(), t.read);
        queued_[queuedCount_++] = turn;
        EndUnqueued();
    }
}

void TWriteThread::StartUnqueued() {
    if (unqueuedSince_.load() == 0) unqueuedSince_ = SteadyNs();
}

void TWriteThread::EndUnqueued() {
    const int64_t since = unqueuedSince_.load();
    if (since == 0) return;
    unqueuedNs_.fetch_add(std::max<int64_t>(SteadyNs() - since, 1));
    unqueuedSince_ = 0;
}

void TWriteThread::Execute(usb::Endpoint& e) {
    // Once per run, with the mode in force at the first START.
    e.SetXferSize(params_.XferSize.load());
    QueueReads(e);
    while (Step(e)) {
    }
    // Nothing may write into the buffers once the thread is gone.
    e.Abort();
    for (int i = 0; i < queuedCount_; ++i) e.WaitForRead(turns_[queued_[i]].read, -1);
}

// Finishes the read queued first and hands what it delivered to the file thread. True for
// a successful read.
bool TWriteThread::StoreOldest(usb::Endpoint& e, int32_t& n) {
    Turn& t = turns_[queued_[0]];
    std::copy(queued_ + 1, queued_ + queuedCount_, queued_);
    --queuedCount_;
    const bool ok = e.FinishRead(t.read, n);
    if (!ok && !t.cancelled) readFailures_.fetch_add(1, std::memory_order_relaxed);
    t.cancelled = false;
    TotalBytes.fetch_add(n, std::memory_order_relaxed);
    {
        std::lock_guard lk(m_);
        if (n > 0) {
            filled_[(filledHead_ + filledCount_) % kQueueBuffers] = {t.buffer, n};
            ++filledCount_;
        } else {
            free_[freeCount_++] = t.buffer;
        }
    }
    if (n > 0) fileCv_.notify_one();
    t.buffer = -1;
    return ok;
}

bool TWriteThread::Step(usb::Endpoint& e) {
    if (!SafePoint(e)) return false;
    if (queuedCount_ == 0) {
        // Every buffer waits for the disk: the receiver has no read, and keeps only what its
        // own buffer holds until one comes free.
        StartUnqueued();
        usb::WaitAny({&space_, &control_}, -1);
        QueueReads(e);
        return true;
    }
    Turn& t = turns_[queued_[0]];
    const auto deadline = Clock::now() + std::chrono::milliseconds(params_.XferTimeout.load());
    bool timedOut = false;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        const int ms = static_cast<int>(std::max<int64_t>(left.count(), 0));
        // A buffer that comes free is queued at once while the oldest read is waited for.
        const int woke = queuedCount_ < kQueuedReads ? usb::WaitAny({&t.read.done, &control_, &space_}, ms)
                                                     : usb::WaitAny({&t.read.done, &control_}, ms);
        if (woke == 0) break;
        if (woke == 1) return true;  // the hold or the end, at the safe point
        if (woke == 2) {
            QueueReads(e);
            continue;
        }
        CancelQueued(e);
        timedOut = true;
        break;
    }
    int32_t n = 0;
    const bool ok = StoreOldest(e, n);

    // A receiver that is gone fails every read at once: do not spin at top priority. A hold
    // asked for meanwhile cuts the pause short and is taken at the next safe point.
    failures_ = (!ok && n == 0 && !timedOut) ? failures_ + 1 : 0;
    if (failures_ >= 2) control_.Wait(std::min(kMaxBackoffMs, 1 << std::min(failures_ - 2, 7)));

    QueueReads(e);
    return true;
}

}  // namespace fennick
