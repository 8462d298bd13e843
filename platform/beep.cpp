/*
 * Sounds a beep by the first means that works: the console's speaker, held for the full length,
 * then the desktop bell, which ignores pitch and length.
 */
#include "platform/beep.h"

#include "platform/headless.h"

#include <QApplication>
#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {
void (*beepObserver)(int, int) = nullptr;

bool speakerBeep(int frequencyHz, int durationMs) {
    const int fd = ::open("/dev/console", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    // The argument is a period, so a higher pitch gives a smaller number: 1000 Hz gives 1193. Beep
    // lets no zero through to this division.
    const bool ok = ::ioctl(fd, KIOCSOUND, 1193180 / frequencyHz) == 0;
    if (ok) {
        std::this_thread::sleep_for(std::chrono::milliseconds(durationMs));
        ::ioctl(fd, KIOCSOUND, 0);
    }
    ::close(fd);
    return ok;
}
}  // namespace

void SetBeepObserverForTesting(void (*observer)(int, int)) { beepObserver = observer; }

void Beep(int frequencyHz, int durationMs) {
    // Told before the range check, so a test also sees calls that make no sound.
    if (beepObserver) beepObserver(frequencyHz, durationMs);
    if (frequencyHz <= 0 || durationMs <= 0) return;
    if (speakerBeep(frequencyHz, durationMs)) return;
    if (!IsHeadless() && qApp) QApplication::beep();
}

}  // namespace platform
