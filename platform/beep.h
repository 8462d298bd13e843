#pragma once
// The system beep with a pitch and a length.
namespace platform {

// Sounds the PC speaker where the console allows it, else the desktop bell; never fails.
void Beep(int frequencyHz, int durationMs);

// For tests: observe beeps (nullptr to stop).
void SetBeepObserverForTesting(void (*observer)(int frequencyHz, int durationMs));

}  // namespace platform
