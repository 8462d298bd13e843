// Simulated antenna rotor: reads the controller's move and stop commands from a serial
// device and logs each one with the milliseconds since start. With --pty it makes its
// own virtual serial port and links LINK to the end the controller opens.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {
// A signal handler may write this type, and volatile makes the read loop fetch it anew on each
// turn.
volatile std::sig_atomic_t stopRequested = 0;

void usage() {
    std::fprintf(stderr,
                 "usage: rotor_sim (--pty LINK | DEVICE) [--log PATH]\n"
                 "  --pty LINK   make a pseudo-terminal and link LINK to the controller's end\n"
                 "  DEVICE       read an existing serial device (9600 8N1)\n"
                 "  --log PATH   append the log to PATH instead of standard output\n"
                 "log lines: <ms> MOVE <axis1> <axis2> | <ms> STOP | <ms> JUNK <hex bytes>\n");
}

// Returns false when fd is not a terminal or the settings are refused.
bool makeRaw(int fd) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) return false;
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    // CLOCAL ignores the modem control lines, so a cable without carrier detect works. CREAD turns
    // the receiver on.
    tio.c_cflag |= CLOCAL | CREAD;
    return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

// The caller must make sure that from + n does not pass the end of `s`. main tests the length
// first.
bool isDigits(const std::string& s, size_t from, size_t n) {
    for (size_t i = from; i < from + n; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}
}  // namespace

// Exit status is 2 for wrong arguments, 1 when the log or port cannot be set up, and 0 once the
// read loop has ended for whatever reason.
int main(int argc, char** argv) {
    std::string link, device, logPath;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that lacks its value fails these tests and ends in the usage text, as does a
        // second DEVICE.
        if (a == "--pty" && i + 1 < argc) link = argv[++i];
        else if (a == "--log" && i + 1 < argc) logPath = argv[++i];
        else if (!a.empty() && a[0] != '-' && device.empty()) device = a;
        else {
            usage();
            return 2;
        }
    }
    // Equal means both given or both absent; exactly one source of commands is needed.
    if (link.empty() == device.empty()) {
        usage();
        return 2;
    }
    std::FILE* log = logPath.empty() ? stdout : std::fopen(logPath.c_str(), "a");
    if (!log) {
        std::fprintf(stderr, "rotor_sim: cannot write %s\n", logPath.c_str());
        return 1;
    }

    int fd = -1;
    if (!link.empty()) {
        fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        // The controller's end cannot be opened until grantpt and unlockpt have succeeded, so both
        // come before the link is published.
        if (fd < 0 || ::grantpt(fd) != 0 || ::unlockpt(fd) != 0) {
            std::perror("rotor_sim: pseudo-terminal");
            return 1;
        }
        const char* slave = ::ptsname(fd);
        ::unlink(link.c_str());
        // symlink does not replace an existing name, so a link left by an earlier run has to be
        // gone by now.
        if (!slave || ::symlink(slave, link.c_str()) != 0) {
            std::perror("rotor_sim: link");
            return 1;
        }
        std::fprintf(stderr, "rotor_sim: port %s (%s)\n", link.c_str(), slave);
    } else {
        fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            std::perror(("rotor_sim: " + device).c_str());
            return 1;
        }
    }
    // Raw mode stops the terminal layer from holding back input until a line is complete and from
    // translating carriage returns, which the loop below needs as the end of a command.
    makeRaw(fd);

    // The handlers only set the flag. A signal that interrupts poll is noticed at once, and one
    // that arrives just before poll is noticed when its 200 ms run out.
    std::signal(SIGTERM, [](int) { stopRequested = 1; });
    std::signal(SIGINT, [](int) { stopRequested = 1; });

    const auto start = std::chrono::steady_clock::now();
    auto logLine = [&](const std::string& what) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        std::fprintf(log, "%lld %s\n", static_cast<long long>(ms.count()), what.c_str());
        // Flushing each line lets another process follow the log while this one runs.
        std::fflush(log);
    };
    auto junk = [&](const std::string& bytes) {
        std::string hex = "JUNK";
        char b[4];
        // Taking the bytes as unsigned keeps 0xff from being sign-extended and printed as
        // ffffffff. Each piece is a space, two digits and the terminator, just the four bytes of
        // `b`.
        for (unsigned char c : bytes) {
            std::snprintf(b, sizeof b, " %02x", c);
            hex += b;
        }
        logLine(hex);
    };

    // Kept across reads, since one read may return part of a command or several of them.
    std::string command;
    char buf[256];
    while (!stopRequested) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, 200);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // poll returns immediately while the other end is hung up, so without the pause this loop
        // would spin.
        if (n < 0 && (errno == EIO || errno == EAGAIN || errno == EINTR)) {
            // No one has the port open (the controller closed it): wait for the next open.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        // End of input is final for a DEVICE, but with --pty another controller may still open the
        // port.
        if (n <= 0) {
            if (!link.empty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            break;
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] != '\r') {
                command += buf[i];
                // Input without a carriage return is logged in pieces of 65 bytes, which bounds
                // the buffer. What follows counts as a new command: 70 bytes and a return give two
                // JUNK lines.
                if (command.size() > 64) {
                    junk(command);
                    command.clear();
                }
                continue;
            }
            // A move is exactly eight characters, so "W123 045" is logged as MOVE 123 045. The
            // length test comes first because the indexing relies on it. A line feed sent after
            // the return would count as the first byte of the next command.
            if (command == "S")
                logLine("STOP");
            else if (command.size() == 8 && command[0] == 'W' && command[4] == ' ' && isDigits(command, 1, 3) &&
                     isDigits(command, 5, 3))
                logLine("MOVE " + command.substr(1, 3) + " " + command.substr(5, 3));
            else
                junk(command + '\r');
            command.clear();
        }
    }
    // Bytes still waiting for their carriage return are logged too, so nothing received is lost at
    // exit.
    if (!command.empty()) junk(command);
    if (!link.empty()) ::unlink(link.c_str());
    ::close(fd);
    if (log != stdout) std::fclose(log);
    return 0;
}
