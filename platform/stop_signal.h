#pragma once
// A stop asked for by a termination signal, readable from code without Qt. The handler
// sets it at once, before the window hears of the signal, so a blocking open or read that
// the signal interrupted can tell a stop from any other interruption.
namespace platform {

// Async-signal-safe: called from the handler.
void NoteStopSignal() noexcept;

// True once a termination signal has come; it stays set for the rest of the program.
bool StopSignalled() noexcept;

// For tests: forget the signal.
void ClearStopSignalForTesting() noexcept;

}  // namespace platform
