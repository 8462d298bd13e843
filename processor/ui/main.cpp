// corvana: the frame processor.
#include "platform/boxes.h"
#include "platform/headless.h"
#include "processor/ui/form1.h"

#include <QApplication>
#include <exception>

int main(int argc, char** argv) {
    const bool headless = platform::PrepareHeadless();
    QApplication app(argc, argv);
    QApplication::setApplicationName("Corvana Processor v. 0.4.6 beta");
    try {
        QStringList args = QApplication::arguments();
        args.removeFirst();
        CorvanaForms forms(args);
        forms.Form1->SetHeadless(headless);
        platform::CloseOnTerminationSignals(forms.Form1);
        forms.Form1->show();
        const int status = QApplication::exec();
        return status != 0 ? status : forms.Form1->ExitStatus();
    } catch (const std::exception& e) {
        platform::ShowException(e);
    } catch (...) {
        platform::ShowException(std::string());
    }
    return 1;
}
