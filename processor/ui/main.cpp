// corvana: the frame processor.
#include "platform/boxes.h"
#include "platform/headless.h"
#include "platform/std_streams.h"
#include "processor/ui/form1.h"

#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {
constexpr const char* kUsage = "Usage: corvana CAPTURE [DR_y|DR_n] [RS_y|RS_n] [MN_y|MN_n] [MET_n]\n";
}  // namespace

int main(int argc, char** argv) {
    platform::OpenClosedStandardStreams();  // before any descriptor takes a closed one's number
    platform::CatchTerminationSignals();  // a signal during start-up closes the program as later
    platform::IgnoreWriteSignals();
    const bool headless = platform::PrepareHeadless();
    QApplication app(argc, argv);
    QApplication::setApplicationName("Corvana Processor v. 0.4.6 beta");
    try {
        // The arguments as the system gave them (Qt has taken its own out): a path is bytes,
        // whatever they decode to.
        const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
        // Without a screen nobody can give a run its capture: waiting would be for ever.
        if (headless && (args.empty() || args[0].empty())) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        CorvanaForms forms(args);
        forms.Form1->SetHeadless(headless);
        platform::CloseOnTerminationSignals(forms.Form1);
        forms.Form1->show();
        const int status = QApplication::exec();
        // Unattended, the log on standard output is the run's record: losing it is a failure.
        if (headless && (std::fflush(stdout) != 0 || std::ferror(stdout))) {
            std::perror("Writing the log to standard output failed");
            return 1;
        }
        return status != 0 ? status : forms.Form1->ExitStatus();
    } catch (const std::exception& e) {
        platform::ShowException(e);
    } catch (...) {
        platform::ShowException(std::string());
    }
    return 1;
}
