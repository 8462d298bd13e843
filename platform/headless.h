#pragma once
// Running without a screen: a station runs passes unattended, often with no display.
class QWidget;

namespace platform {

// Call before the QApplication exists. With neither DISPLAY nor WAYLAND_DISPLAY set and
// no QT_QPA_PLATFORM given, selects Qt's offscreen platform. Returns IsHeadless().
bool PrepareHeadless();

// True when the windows cannot be seen: the offscreen (or minimal) platform is in use.
// Message boxes then print to standard error and return as if OK was pressed.
bool IsHeadless();

// For tests: force the answer of IsHeadless().
void SetHeadlessForTesting(bool headless);

// Call first thing in main, on the main thread. From here on SIGINT, SIGTERM and SIGHUP no
// longer end the program at once: one that comes while the windows are still being built
// waits for CloseOnTerminationSignals. The handlers do not restart an interrupted call, so
// a blocking open or read of the main thread returns with EINTR, and StopSignalled()
// (platform/stop_signal.h) says why.
void CatchTerminationSignals();

// SIGINT, SIGTERM and SIGHUP close this window as its close button would, also one caught
// before.
void CloseOnTerminationSignals(QWidget* mainWindow);

// True once a termination signal has asked the program to end (set before the window's
// close is requested, so a close handler can tell an operator's close from a signal's).
bool TerminationRequested();

}  // namespace platform
