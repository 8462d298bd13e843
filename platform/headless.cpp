#include "platform/headless.h"

#include "platform/stop_signal.h"

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {
std::optional<bool> forcedHeadless;
int signalPipe[2] = {-1, -1};
bool terminationRequested = false;
pthread_t mainThread;
constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP};

bool envSet(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

void onSignal(int signal) {
    const int savedErrno = errno;
    NoteStopSignal();
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(signalPipe[1], &byte, 1);
    // The signal may land on any thread; the call that waits for a stop is the main thread's.
    if (!::pthread_equal(::pthread_self(), mainThread)) ::pthread_kill(mainThread, signal);
    errno = savedErrno;
}
}  // namespace

bool PrepareHeadless() {
    if (!envSet("DISPLAY") && !envSet("WAYLAND_DISPLAY") && !envSet("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (IsHeadless() && !envSet("XDG_RUNTIME_DIR")) {
        // What Qt would pick itself, without its warning on every unattended run.
        const std::string dir = "/tmp/runtime-" + std::to_string(::getuid());
        struct stat st {};
        if ((::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) && ::stat(dir.c_str(), &st) == 0 &&
            st.st_uid == ::getuid() && (st.st_mode & 0777) == 0700)
            ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
    return IsHeadless();
}

bool IsHeadless() {
    if (forcedHeadless) return *forcedHeadless;
    const char* qpa = std::getenv("QT_QPA_PLATFORM");
    if (!qpa) return false;
    return std::strncmp(qpa, "offscreen", 9) == 0 || std::strncmp(qpa, "minimal", 7) == 0;
}

void SetHeadlessForTesting(bool headless) { forcedHeadless = headless; }

void CatchTerminationSignals() {
    // Close-on-exec: programs the suite starts must not hold the pair. Non-blocking: the
    // handler never waits on a full pair.
    if (signalPipe[0] >= 0 ||
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0)
        return;
    mainThread = ::pthread_self();
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    for (int signal : kTerminationSignals) sigaddset(&sa.sa_mask, signal);
    sa.sa_flags = 0;  // no SA_RESTART: a blocking open or read returns and sees the stop
    for (int signal : kTerminationSignals) ::sigaction(signal, &sa, nullptr);
}

void CloseOnTerminationSignals(QWidget* mainWindow) {
    CatchTerminationSignals();
    if (signalPipe[0] < 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, mainWindow);
    QPointer<QWidget> target(mainWindow);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [target] {
        char buf[16];
        while (::read(signalPipe[0], buf, sizeof buf) > 0) {
        }
        terminationRequested = true;
        if (target) target->close();
    });
}

bool TerminationRequested() { return terminationRequested; }

}  // namespace platform
