/*
 * Turns an eventfd counter into a flag that stays set until it is reset, and waits on such flags
 * with poll. Both single-event queries go through WaitAny, so the deadline and retry rules live in
 * one place.
 */
#include "recorder/usb/event.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>

namespace fennick::usb {

Event::Event() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0) throw std::runtime_error("eventfd failed");
}

Event::~Event() {
    if (fd_ >= 0) ::close(fd_);
}

void Event::Set() {
    // The counter only ever holds 0 or a small number; any non-zero value is "set".
    const uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd_, &one, sizeof one);
}

void Event::Reset() {
    uint64_t value;
    // One read takes the whole count and zeroes it, so three Sets need one Reset. On an unset
    // event the non-blocking read fails at once.
    [[maybe_unused]] auto n = ::read(fd_, &value, sizeof value);
}

bool Event::IsSet() const { return Wait(0); }

bool Event::Wait(int timeoutMs) const { return WaitAny({this}, timeoutMs) == 0; }

int WaitAny(std::initializer_list<const Event*> events, int timeoutMs) {
    pollfd fds[4];
    int n = 0;
    for (const Event* e : events) {
        if (n == 4) break;
        fds[n++] = {e->fd_, POLLIN, 0};
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        int wait = -1;
        if (timeoutMs >= 0) {
            // Rounded up: 0.3 ms left waits 1 ms instead of spinning on 0. A poll cut short by a
            // signal resumes with the remaining time.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        const int r = ::poll(fds, n, wait);
        if (r > 0) {
            for (int i = 0; i < n; ++i)
                if (fds[i].revents & POLLIN) return i;
        }
        if (r == 0) return -1;
        if (r < 0 && errno != EINTR) return -1;
    }
}

}  // namespace fennick::usb
