#pragma once
// A pseudo-terminal for tests: the code under test opens slavePath() as its serial port,
// the test reads what was written from the master side.
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string>
#include <termios.h>
#include <unistd.h>

class PtyPair {
public:
    PtyPair() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) slave_ = ::ptsname(master_);
        // Keep one slave descriptor so the master never sees a hang-up between opens.
        if (!slave_.empty()) hold_ = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios tio{};
        if (hold_ >= 0 && ::tcgetattr(hold_, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(hold_, TCSANOW, &tio);
        }
    }
    ~PtyPair() {
        if (hold_ >= 0) ::close(hold_);
        if (master_ >= 0) ::close(master_);
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool ok() const { return hold_ >= 0; }
    // The device end goes away (a rotor switched off, an adapter pulled): writes fail.
    void hangUp() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }
    const std::string& slavePath() const { return slave_; }

    // Everything that arrives within the wait (collected until the line is quiet).
    std::string readAvailable(int waitMs = 100) {
        std::string out;
        char buf[256];
        pollfd p{master_, POLLIN, 0};
        while (::poll(&p, 1, waitMs) > 0 && (p.revents & POLLIN)) {
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
            waitMs = 20;
        }
        return out;
    }

private:
    int master_ = -1;
    int hold_ = -1;
    std::string slave_;
};
