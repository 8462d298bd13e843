// pellmar: keeps the antenna on the satellite that the tracking program follows.
#include "platform/headless.h"
#include "platform/std_streams.h"
#include "rotor/ui/main_form.h"

#include <QApplication>
#include <QLocale>
#include <clocale>

namespace {
QtMessageHandler defaultHandler = nullptr;

// The offscreen platform cannot size windows and says so for every fixed-size window.
void quietHeadless(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains("propagateSizeHints")) return;
    defaultHandler(type, context, message);
}
}  // namespace

int main(int argc, char** argv) {
    platform::OpenClosedStandardStreams();  // before any descriptor takes a closed one's number
    platform::CatchTerminationSignals();  // a signal during start-up closes the program as later
    platform::IgnoreWriteSignals();
    if (platform::PrepareHeadless()) defaultHandler = qInstallMessageHandler(quietHeadless);
    QApplication app(argc, argv);
    // Every number shown or read has a point, whatever the locale.
    std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(QLocale::c());
    QApplication::setApplicationName("Pellmar v.1.6");

    pellmar::TFMain FMain;
    platform::CloseOnTerminationSignals(&FMain);
    FMain.show();
    FMain.activateWindow();
    const int status = app.exec();
    // Every failure was shown or printed when it happened; a scheduler learns from the
    // status that there was one.
    return status != 0 ? status : FMain.Failed() ? 1 : 0;
}
