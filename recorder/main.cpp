// fennick: records the station receiver's stream into capture files.
#include "platform/boxes.h"
#include "platform/headless.h"
#include "platform/std_streams.h"
#include "recorder/ui/form1.h"
#include "recorder/usb/create_device.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <exception>

int main(int argc, char** argv) {
    platform::OpenClosedStandardStreams();  // before any descriptor takes a closed one's number
    platform::CatchTerminationSignals();  // a signal during start-up closes the program as later
    platform::IgnoreWriteSignals();
    platform::PrepareHeadless();
    QApplication app(argc, argv);  // takes its own options out of argv
    QApplication::setApplicationName("Fennicker");
    try {
        std::vector<std::string> args(argv + 1, argv + argc);
        fennick::TForm1 form(std::move(args), &fennick::usb::CreateUSBDevice);
        if (form.CreationFailed()) return 1;
        form.show();
        form.FormCreate();
        // Unattended, nobody would ever see a window that cannot record.
        using Start = fennick::TForm1::Start;
        const auto start = form.StartOutcome();
        if (platform::IsHeadless() && start != Start::Window && start != Start::Recording) {
            if (start != Start::BadArgument) std::fprintf(stderr, "%s\n", form.StartProblem().c_str());
            return 1;
        }
        platform::CloseOnTerminationSignals(&form);
        const int status = app.exec();
        // A scheduler judges the pass by this: any capture not stored whole is a failure.
        const bool stored = form.FinishRun();
        if (form.WriteThreadStuck()) {
            // Its write may never return: neither the thread nor the file can be waited for.
            std::fflush(nullptr);
            std::_Exit(1);
        }
        return stored ? status : 1;
    } catch (const std::exception& e) {
        platform::ShowException(e);
    } catch (...) {
        platform::ShowException(std::string());
    }
    return 1;
}
