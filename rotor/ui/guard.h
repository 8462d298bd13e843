#pragma once
// An exception that escapes an event handler reaches the standard error box, as in the
// form platform; the program runs on.
#include "platform/boxes.h"

#include <exception>

namespace pellmar {

template <class F>
void Guarded(F&& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        platform::ShowException(e);
    }
}

}  // namespace pellmar
