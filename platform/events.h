#pragma once
// Letting the window process its pending events during long work on the UI thread.
#include "platform/pump.h"

namespace platform {

// QCoreApplication::processEvents(), if an application exists.
void ProcessMessages();

// A ThrottledPump over ProcessMessages.
ThrottledPump MakeEventPump(std::chrono::milliseconds interval = std::chrono::milliseconds(30));

}  // namespace platform
