#pragma once
// Message boxes and the platform's standard error box. With no screen (IsHeadless) a box
// prints its text to standard error and returns as if OK had been pressed.
#include <exception>
#include <string>

class QWidget;

namespace platform {

enum class BoxIcon { None, Information, Warning, Error, Question };

// A modal box with an OK button; caption may be empty.
void MessageBox(const std::string& text, const std::string& caption = {}, BoxIcon icon = BoxIcon::None,
                QWidget* parent = nullptr);

// The application's standard exception display: the exception's message, error icon,
// the application's title as caption. Non-standard throws show an empty message.
void ShowException(const std::exception& e);
void ShowException(const std::string& message);

// For tests: every box's text goes here as well (empty function to stop).
void SetBoxObserverForTesting(void (*observer)(const std::string& text));

}  // namespace platform
