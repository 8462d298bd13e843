#pragma once
// A manual-reset event private to this process (an eventfd: it has no name, so a second
// recorder can never take this one's completions). Waits can cover several events at once,
// which lets the write thread wait for a read and for a hold request together.
#include <initializer_list>

namespace fennick::usb {

class Event {
public:
    Event();
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    bool IsSet() const;
    // True when set within timeoutMs (negative: no limit).
    bool Wait(int timeoutMs) const;

private:
    friend int WaitAny(std::initializer_list<const Event*>, int);
    int fd_ = -1;
};

// Index of the first event that is set within timeoutMs, or -1 on time-out. Negative
// timeoutMs: no limit. Nothing is reset.
int WaitAny(std::initializer_list<const Event*> events, int timeoutMs);

}  // namespace fennick::usb
