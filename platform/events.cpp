/*
 * Lets long work on the UI thread handle pending events, at a throttled rate if wanted.
 */
#include "platform/events.h"

#include <QCoreApplication>

namespace platform {

void ProcessMessages() {
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

ThrottledPump MakeEventPump(std::chrono::milliseconds interval) {
    return ThrottledPump(&ProcessMessages, interval);
}

}  // namespace platform
