// A close asked for by SIGTERM while pellmar shows its window. In a binary of its own: a
// termination request is never taken back, and it ends every event loop of the process.
#include "platform/headless.h"
#include "pty_pair.h"
#include "rotor/link/com_port.h"
#include "rotor/link/registry.h"
#include "rotor/ui/main_form.h"
#include "test_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QTimer>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace pellmar;
namespace fs = std::filesystem;

TEST(PellmarSignalClose, EndsWithTheRotorGoneWhileAnErrorBoxWaitsForOk) {
    TempDir tmp("pellmar-signal");
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    fs::create_directories(tmp.path() + "/cfg/pellmar");
    fs::create_directories(tmp.path() + "/app");
    qputenv("XDG_CONFIG_HOME", (tmp.path() + "/cfg").c_str());
    qputenv("TMPDIR", tmp.path().c_str());
    qputenv("PELLMAR_EXTRA_PORTS", pty.slavePath().c_str());
    std::ofstream(tmp.path() + "/cfg/pellmar/registry.reg")
        << "[\\Software\\Brask\\Orbitron\\Pellmar]\n\"ComPort\"=\"" << pty.slavePath() << "\"\n";
    const fs::path cwd = fs::current_path();

    platform::SetHeadlessForTesting(false);  // boxes wait for OK, as on a screen
    {
        TFMain f(tmp.path() + "/app");
        platform::CloseOnTerminationSignals(&f);
        f.show();
        f.FormActivate();
        ASSERT_TRUE(f.CP->Connected());
        f.TrackingDataChange("SN\"NOAA 19\" AZ45 EL30");
        pty.hangUp();  // the rotor goes away: the next move cannot be written

        // Once the failed move has put up its error box, the station asks pellmar to end.
        bool boxShown = false, failsafe = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!QApplication::activeModalWidget()) return;
            boxShown = true;
            watch.stop();
            ::kill(::getpid(), SIGTERM);
        });
        watch.start(50);
        QEventLoop loop;  // stands for the program's own loop
        QTimer::singleShot(10000, [&] {
            failsafe = true;
            if (QWidget* box = QApplication::activeModalWidget()) box->close();
            loop.exit();
        });
        QElapsedTimer elapsed;
        elapsed.start();
        loop.exec();
        EXPECT_TRUE(boxShown);
        EXPECT_FALSE(failsafe) << "the program did not end on SIGTERM";
        EXPECT_FALSE(f.isVisible());
        EXPECT_TRUE(f.Failed());
    }
    platform::SetHeadlessForTesting(true);
    Registry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\Brask\\Orbitron\\Pellmar", false));
    EXPECT_TRUE(reg.ValueExists("TypeXY"));  // the settings were written at the close
    fs::current_path(cwd);
}
