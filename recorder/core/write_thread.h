#pragma once
// The write thread: two reads of the receiver's bulk IN endpoint queued at all times, taken
// in the order they were queued. A completed buffer waits in a bounded queue that a file
// thread of its own drains into the capture file, and a free buffer is queued as a read at
// once, so a write that blocks for a while never leaves the receiver without a read.
#include "recorder/core/capture_file.h"
#include "recorder/core/modes.h"
#include "recorder/usb/device.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace fennick {

class TWriteThread {
public:
    // The endpoint is looked up when the thread first runs (the receiver is found later).
    using EndpointSource = std::function<usb::Endpoint*()>;

    // Receive buffers of kBufferSize bytes each: the queued reads and the completed ones that
    // wait for the disk. The bound of the queue: 256 MiB of MaxRate's 2 MiB reads, some 5 s
    // at the most a USB 2.0 bulk endpoint delivers.
    static constexpr int kQueueBuffers = 128;
    static constexpr int kQueuedReads = 2;

    // Held: the thread exists and Execute has not begun; the first Resume begins it.
    TWriteThread(bool createSuspended, TransferParams& params, EndpointSource endpoint);
    // The program's end: the queued reads are aborted and waited for, what is queued for the
    // disk is written, then the threads end.
    ~TWriteThread();
    TWriteThread(const TWriteThread&) = delete;
    TWriteThread& operator=(const TWriteThread&) = delete;

    // Release. At the first call Execute begins; later it carries on where it was held.
    void Resume();
    // Hold: the thread stops at a safe point, never inside a file write and holding no lock.
    // The queued reads are cancelled first and what each delivered is queued in order; the
    // thread holds once everything queued is written. The release queues new reads. True
    // once held; false when no write returned within limitMs (negative: no limit), for
    // instance a write that does not return (a pipe nobody reads, a stalled mount); writes
    // that keep returning are waited for. The hold stays asked for.
    bool Suspend(int limitMs = -1);
    bool IsHeld() const;
    // Inside a file write now: what a hold that ran out of time waits behind.
    bool Writing() const { return writing_.load(); }

    // Bytes received since the last START, written or not (64-bit: a fast recording passes
    // 2 GiB within a minute).
    std::atomic<int64_t> TotalBytes{0};
    // Set by START and closed by STOP, only while the thread is held.
    CaptureFile FileHandle;
    std::string FileName;

    // The first write failure (errno) since the last call, 0 when none.
    int TakeWriteError() { return writeError_.exchange(0); }
    // Reads that failed since the last call (not a time-out: the receiver gone, or a
    // transfer it broke off): the capture lacks what they would have carried.
    int TakeReadFailures() { return readFailures_.exchange(0); }
    // Time in which no read was queued because every buffer waited for the disk, of the
    // stretches that ended since the last call: the receiver kept only what its own buffer
    // holds, and may have lost the rest.
    std::chrono::nanoseconds TakeUnqueuedTime() { return std::chrono::nanoseconds(unqueuedNs_.exchange(0)); }
    // The stretch going on now, 0 while reads are queued.
    std::chrono::nanoseconds UnqueuedNow() const;

    // Buffers neither read into nor waiting for the disk.
    int FreeBuffers() const;

    // What the system granted: "SCHED_FIFO 99", "nice -20", or "normal".
    std::string PriorityText() const;
    // CPU time the thread and its file thread have used so far.
    std::chrono::nanoseconds CpuTime() const;

private:
    using Clock = std::chrono::steady_clock;

    // One queued read, on a buffer of the pool.
    struct Turn {
        usb::QueuedRead read;
        int buffer = -1;
        bool cancelled = false;  // by this thread's own abort: not a failed read
    };
    // A completed read that waits for the disk.
    struct Filled {
        int buffer;
        int32_t n;
    };
    struct Unmap {
        void operator()(uint8_t* p) const;
    };

    void ThreadMain();
    void FileMain();
    void Execute(usb::Endpoint& e);
    bool HoldPoint();
    bool SafePoint(usb::Endpoint& e);
    bool Step(usb::Endpoint& e);
    void CancelQueued(usb::Endpoint& e);
    bool StoreOldest(usb::Endpoint& e, int32_t& n);
    void QueueReads(usb::Endpoint& e);
    void StartUnqueued();
    void EndUnqueued();
    uint8_t* Buffer(int i) const { return pool_.get() + static_cast<size_t>(i) * kBufferSize; }

    TransferParams& params_;
    EndpointSource endpoint_;
    // Reserved once; a page takes memory only once a read used it.
    std::unique_ptr<uint8_t, Unmap> pool_;
    Turn turns_[kQueuedReads];
    int queued_[kQueuedReads] = {};  // turns in the order their reads were queued
    int queuedCount_ = 0;

    mutable std::mutex m_;
    std::condition_variable cv_;      // hold and release; the queue drained
    std::condition_variable fileCv_;  // a completed read for the file thread
    usb::Event control_;              // set to cut a wait short: hold requested or the end
    usb::Event space_;                // a buffer came free
    bool begun_ = false;
    bool holdRequested_ = false;
    bool held_ = false;
    bool terminate_ = false;
    bool exited_ = false;
    bool fileEnd_ = false;
    // Free buffers, the one freed last on top: a recorder that keeps up reuses a few.
    int free_[kQueueBuffers] = {};
    int freeCount_ = 0;
    Filled filled_[kQueueBuffers] = {};  // in stream order, from filledHead_
    int filledHead_ = 0;
    int filledCount_ = 0;
    Clock::time_point lastWrite_{};
    std::string priority_;
    std::atomic<int> writeError_{0};
    std::atomic<int> readFailures_{0};
    std::atomic<bool> writing_{false};
    std::atomic<int64_t> unqueuedNs_{0};
    std::atomic<int64_t> unqueuedSince_{0};  // steady clock, ns; 0: reads are queued
    int failures_ = 0;  // reads in a row that failed without a time-out
    std::thread fileThread_;
    std::thread thread_;
};

}  // namespace fennick
