/*
 * Shows a modal box, or prints its text to standard error when there is no screen or no
 * QApplication. Both ShowException forms end in MessageBox, so the observer and the headless rule
 * cover errors too.
 */
#include "platform/boxes.h"

#include "platform/headless.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>

namespace platform {

namespace {
void (*boxObserver)(const std::string&) = nullptr;

QMessageBox::Icon toQt(BoxIcon icon) {
    switch (icon) {
        case BoxIcon::Information: return QMessageBox::Information;
        case BoxIcon::Warning: return QMessageBox::Warning;
        case BoxIcon::Error: return QMessageBox::Critical;
        case BoxIcon::Question: return QMessageBox::Question;
        case BoxIcon::None: break;
    }
    // Reached for BoxIcon::None, and for a value outside the enum.
    return QMessageBox::NoIcon;
}
}  // namespace

void SetBoxObserverForTesting(void (*observer)(const std::string&)) { boxObserver = observer; }

void MessageBox(const std::string& text, const std::string& caption, BoxIcon icon, QWidget* parent) {
    if (boxObserver) boxObserver(text);
    // A QMessageBox needs a QApplication, so an error raised before one exists is printed as well.
    if (IsHeadless() || !qApp) {
        std::fprintf(stderr, "%s%s%s\n", caption.c_str(), caption.empty() ? "" : ": ", text.c_str());
        std::fflush(stderr);
        return;
    }
    QMessageBox box(toQt(icon), QString::fromStdString(caption), QString::fromStdString(text),
                    QMessageBox::Ok, parent);
    // Blocks in a nested event loop until the box is closed; other events of the program can run
    // meanwhile.
    box.exec();
}

void ShowException(const std::string& message) {
    const std::string title = qApp ? QApplication::applicationName().toStdString() : std::string();
    MessageBox(message, title, BoxIcon::Error);
}

void ShowException(const std::exception& e) { ShowException(std::string(e.what())); }

}  // namespace platform
