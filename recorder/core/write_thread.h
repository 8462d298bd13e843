#pragma once
// The write thread: two reads of the receiver's bulk IN endpoint queued at all times on two
// buffers, taken in strict turn, each completed buffer appended to the capture file.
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

    // Held: the thread exists and Execute has not begun; the first Resume begins it.
    TWriteThread(bool createSuspended, TransferParams& params, EndpointSource endpoint);
    // The program's end: the queued reads are aborted and waited for, then the thread ends.
    ~TWriteThread();
    TWriteThread(const TWriteThread&) = delete;
    TWriteThread& operator=(const TWriteThread&) = delete;

    // Release. At the first call Execute begins; later it carries on where it was held.
    void Resume();
    // Hold: the thread stops at a safe point, never inside a file write and holding no lock.
    // The two queued reads are cancelled first and what each delivered is stored, in order;
    // the release queues them again. True once held; false when the thread has not got
    // there within limitMs (negative: no limit), for instance a write that does not return
    // (a pipe nobody reads, a stalled mount). The hold stays asked for.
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

    // What the system granted: "SCHED_FIFO 99", "nice -20", or "normal".
    std::string PriorityText() const;
    // CPU time the thread has used so far.
    std::chrono::nanoseconds CpuTime() const;

private:
    // One receive buffer with its queued read.
    struct Turn {
        std::unique_ptr<uint8_t[]> buffer;
        usb::QueuedRead read;
        bool cancelled = false;  // by this thread's own abort: not a failed read
    };

    void ThreadMain();
    void Execute(usb::Endpoint& e);
    bool HoldPoint();
    bool SafePoint(usb::Endpoint& e, Turn& next, Turn& after);
    bool Step(usb::Endpoint& e, Turn& t, Turn& other);
    void CancelBoth(usb::Endpoint& e, Turn& first, Turn& second);
    bool Store(usb::Endpoint& e, Turn& t, int32_t& n);
    void Begin(usb::Endpoint& e, Turn& t);

    TransferParams& params_;
    EndpointSource endpoint_;
    Turn InBuffer1;
    Turn InBuffer2;

    mutable std::mutex m_;
    std::condition_variable cv_;
    usb::Event control_;  // set to cut a wait short: hold requested or the end
    bool begun_ = false;
    bool holdRequested_ = false;
    bool held_ = false;
    bool terminate_ = false;
    bool exited_ = false;
    std::string priority_;
    std::atomic<int> writeError_{0};
    std::atomic<int> readFailures_{0};
    std::atomic<bool> writing_{false};
    int failures_ = 0;  // reads in a row that failed without a time-out
    std::thread thread_;
};

}  // namespace fennick
