// START and STOP from the window: the capture name, the counter, what the operator is told
// when the file cannot be created or written, and mode changes while recording.
#include "recorder/core/display.h"
#include "recorder/ui/led_bar.h"
#include "sim_form.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <gtest/gtest.h>
#include <atomic>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <sys/resource.h>
#include <unistd.h>

using namespace fennick;
using namespace fennick::usb;
using namespace simform;

namespace {

using Recording = SimForm;

constexpr std::time_t kStart = 1700000000;

SimDevice PatternReceiver(double rate) { return SimReceiver(std::make_shared<CountingPattern>(), rate); }

void Press(TForm1& f) {
    f.SpeedButton1->click();  // toggles, then runs the click handler
}

QColor CounterColor(const TForm1& f) { return f.Counter_Label->palette().color(QPalette::WindowText); }

std::vector<std::string> CaptureFiles(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST_F(Recording, StartBeforeAnyModeUsesDataPrefixAndFullReads) {
    auto form = Make({}, PatternReceiver(20e6));
    form->FormCreate();
    form->Now = [] { return kStart; };
    Press(*form);
    EXPECT_EQ(form->SpeedButton1->text(), "STOP");
    EXPECT_TRUE(form->Timer1->isActive());
    QTest::qWait(300);
    if (const char* shot = std::getenv("FENNICK_SCREENSHOT_RECORDING")) form->grab().save(shot);
    Press(*form);
    EXPECT_EQ(form->SpeedButton1->text(), "START");
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_EQ(form->iLedBar1->Position(), 0);
    const std::string name = "Data_" + CaptureFileName(kStart);
    EXPECT_EQ(form->Filename_Label->text().toStdString(), name);  // kept after STOP
    EXPECT_EQ(CaptureFiles(dir), std::vector<std::string>{name});
    const auto data = ReadAll(dir / name);
    EXPECT_EQ(static_cast<int64_t>(data.size()), form->WriteThread->TotalBytes.load());
    EXPECT_EQ(CountingPattern::Mismatch(0, data.data(), data.size()), data.size());
    EXPECT_EQ(bus->Stats().readLengths.front(), 2097152);
    EXPECT_EQ(form->Xfer.XferTimeout, 20000);
    form->Timer1Timer();  // the display refresh, once more while held
    EXPECT_EQ(form->Counter_Label->text().toStdString(), CounterCaption(static_cast<int64_t>(data.size())));
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(form->FinishRun());
}

TEST_F(Recording, NewStartInTheSameSecondReplacesTheFile) {
    auto form = Make({}, PatternReceiver(8e6));
    form->FormCreate();
    form->Now = [] { return kStart; };
    Press(*form);
    QTest::qWait(400);  // 2 MiB reads take 260 ms each
    Press(*form);
    const size_t first = ReadAll(dir / ("Data_" + CaptureFileName(kStart))).size();
    ASSERT_GT(first, 0u);
    Press(*form);
    QTest::qWait(600);
    Press(*form);
    EXPECT_EQ(CaptureFiles(dir).size(), 1u);
    const auto data = ReadAll(dir / ("Data_" + CaptureFileName(kStart)));
    ASSERT_GE(data.size(), 4u);
    // The replacement, not the first recording: it goes on from where the first one ended.
    EXPECT_EQ(CountingPattern::Mismatch(first, data.data(), 4), 4u);
}

TEST_F(Recording, ModeChangeWhileRecordingKeepsTheOpenFilesName) {
    auto form = Make({"MetopA", "0"}, PatternReceiver(8e6));
    form->Now = [] { return kStart; };
    form->FormCreate();
    ASSERT_TRUE(form->SpeedButton1->isChecked());
    form->ComboBox1->setCurrentIndex(9);  // NOAA-19
    form->ComboBox1Change();
    EXPECT_EQ(bus->Stats().commands, (std::vector<uint8_t>{0x00, 0x01}));  // sent at once
    EXPECT_EQ(form->Filename_Label->text().toStdString(), "MetopA_" + CaptureFileName(kStart));
    QTest::qWait(200);
    Press(*form);
    EXPECT_EQ(bus->Stats().readLengths.back(), 40960);
    form->Now = [] { return kStart + 1; };
    Press(*form);
    EXPECT_EQ(form->Filename_Label->text().toStdString(), "N19_" + CaptureFileName(kStart + 1));
    Press(*form);
}

TEST_F(Recording, CaptureDirectoryThatCannotTakeTheFile) {
    auto form = Make({}, PatternReceiver(8e6));
    form->FormCreate();
    // Root writes anywhere: a directory that is gone refuses every new file for anyone.
    const auto sub = dir.path / "gone";
    std::filesystem::create_directory(sub);
    std::filesystem::current_path(sub);
    if (::geteuid() == 0) std::filesystem::remove(sub);
    else std::filesystem::permissions(sub, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    Press(*form);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].rfind("Create file failed !\n", 0), 0u) << boxes[0];
    EXPECT_NE(boxes[0].find("Data_"), std::string::npos);
    EXPECT_EQ(CounterColor(*form), kRed);
    // Recording goes on: the counter shows what the receiver sends.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const QString t = form->Counter_Label->text();
            return t.endsWith(" KB") && t != "Write to file: 0 KB";
        },
        3000));
    EXPECT_GT(form->WriteThread->TotalBytes.load(), 0);
    Press(*form);
    EXPECT_EQ(boxes.size(), 1u);  // writes into no file are not reported again
    std::filesystem::current_path(dir.path);
    EXPECT_FALSE(form->FinishRun());
}

TEST_F(Recording, FileAnotherProgramHoldsIsLeftAlone) {
    auto form = Make({}, PatternReceiver(8e6));
    form->FormCreate();
    form->Now = [] { return kStart; };
    const std::string path = dir / ("Data_" + CaptureFileName(kStart));
    std::ofstream(path) << "someone else's";
    const int holder = ::open(path.c_str(), O_RDONLY);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    Press(*form);
    QTest::qWait(100);
    Press(*form);
    ::close(holder);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("in use by another program"), std::string::npos) << boxes[0];
    EXPECT_EQ(ReadAll(path).size(), std::string("someone else's").size());
}

TEST_F(Recording, WriteThatFailsIsReportedOnceAndCountingGoesOn) {
    auto form = Make({}, PatternReceiver(20e6));
    form->FormCreate();
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);  // as the program does (tested through it)
    rlimit small = old;
    small.rlim_cur = 3 << 20;  // the second 2 MiB buffer comes up short
    ::setrlimit(RLIMIT_FSIZE, &small);
    Press(*form);
    QTest::qWait(700);
    const int64_t counted = form->WriteThread->TotalBytes.load();
    Press(*form);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Write to file failed !\nFile too large");
    EXPECT_EQ(CounterColor(*form), kRed);
    EXPECT_GT(counted, int64_t{3} << 20);  // bytes received count whether written or not
    EXPECT_EQ(ReadAll(dir / form->Filename_Label->text().toStdString()).size(), size_t{3} << 20);
    // A new START begins with a clear counter; the run stays one that lost data.
    Press(*form);
    EXPECT_NE(CounterColor(*form), kRed);
    Press(*form);
    EXPECT_FALSE(form->FinishRun());
}

// The receiver pulled out mid-recording: the operator is told once, the counter turns red,
// and the run ends as one that lost data.
TEST_F(Recording, ReceiverUnpluggedDuringARecordingIsReportedOnce) {
    auto form = Make({}, PatternReceiver(8e6));
    form->FormCreate();
    Press(*form);
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->WriteThread->TotalBytes.load() > 0; }, 3000));
    EXPECT_TRUE(boxes.empty());
    bus->Unplug();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !boxes.empty(); }, 5000));
    QTest::qWait(300);  // more failed reads, no more boxes
    Press(*form);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Read from receiver failed !\nThe capture lacks what the receiver sent meanwhile.");
    EXPECT_EQ(CounterColor(*form), kRed);
    EXPECT_FALSE(form->FinishRun());
}

TEST_F(Recording, WindowClosedDuringARecordingStillReportsAFailedWrite) {
    auto form = Make({"MaxRate", "0"}, PatternReceiver(20e6));
    form->Now = [] { return kStart; };
    std::filesystem::create_symlink("/dev/full", dir / ("MaxRate_" + CaptureFileName(kStart)));
    form->FormCreate();
    ASSERT_TRUE(form->SpeedButton1->isChecked());
    form->Timer1->stop();  // no display refresh looks at the writes: only the end can
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->WriteThread->TotalBytes.load() > 0; }, 3000));
    form->close();
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(form->FinishRun());
    EXPECT_TRUE(form->WriteThread->IsHeld());
}

TEST_F(Recording, TimedEndAfterTheOperatorStoppedClosesNothingTwice) {
    auto form = Make({"MetopB", "1"}, PatternReceiver(4e6));
    form->FormCreate();
    Press(*form);  // the operator's STOP
    ASSERT_FALSE(form->SpeedButton1->isChecked());
    const std::string name = form->Filename_Label->text().toStdString();
    const auto before = ReadAll(dir / name);
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->TimedEndDone(); }, 5000));
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(ReadAll(dir / name), before);
}

// The operator's STOP while a write blocks (the capture name leads to a pipe whose reader
// stopped reading): the hold gives up at its limit, the operator is told why, the window
// closes and the run has failed.
TEST_F(Recording, StopThatAWriteBlocksEndsTheRun) {
    auto form = Make({}, PatternReceiver(20e6));
    form->FormCreate();
    form->Now = [] { return kStart; };
    const std::string path = dir / ("Data_" + CaptureFileName(kStart));
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    Press(*form);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->WriteThread->Writing(); }, 3000));
    Press(*form);
    EXPECT_EQ(boxes, std::vector<std::string>{"Write to file failed !\nthe write did not return in 5 s"});
    EXPECT_TRUE(form->WriteThreadStuck());
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(CounterColor(*form), kRed);
    EXPECT_FALSE(form->FinishRun());
    EXPECT_EQ(boxes.size(), 1u);  // the program's end does not wait a second time

    // Only for the test's own end: the write returns, and the thread can be joined.
    std::atomic<bool> done{false};
    std::thread drain([&] {
        char buf[1 << 16];
        while (!done)
            if (::read(reader, buf, sizeof buf) <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    form.reset();
    done = true;
    drain.join();
    ::close(reader);
}

// Writes that stop for longer than the queue holds (the capture's pipe is not read): while no
// read is queued the counter is red; once reads are queued again the operator is told for
// how long, once; the run ends as one that lost data.
TEST_F(Recording, WriterThatFallsPastTheQueueIsReported) {
    auto clock = std::make_shared<ManualClock>();
    SimDevice d = PatternReceiver(8e6);
    d.clock = clock;
    auto form = Make({"LRIT", "0"}, d);  // 20 KiB reads: the queue holds 2.5 MiB
    form->Now = [] { return kStart; };
    const std::string path = dir / ("LRIT_" + CaptureFileName(kStart));
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::atomic<bool> flowing{false};
    std::atomic<bool> done{false};
    std::thread drain([&] {
        char buf[1 << 16];
        while (!done)
            if (!flowing || ::read(reader, buf, sizeof buf) <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    // However the test ends, the pipe is read again, so that the window's writes return.
    const std::unique_ptr<void, std::function<void(void*)>> finally(&done, [&](void*) {
        flowing = true;
        form.reset();
        done = true;
        drain.join();
        ::close(reader);
    });

    form->FormCreate();
    ASSERT_TRUE(form->SpeedButton1->isChecked());
    TWriteThread& thread = *form->WriteThread;
    // The receiver's time moves only once the reads are queued again, or cannot be.
    for (int ms = 0; ms < 1000 && thread.UnqueuedNow() == std::chrono::nanoseconds{}; ++ms) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return bus->Stats().queued == 2 || thread.FreeBuffers() == 0; }, 5000));
        clock->Advance(std::chrono::milliseconds(1));
    }
    ASSERT_GT(thread.UnqueuedNow(), std::chrono::nanoseconds{});
    EXPECT_TRUE(QTest::qWaitFor([&] { return CounterColor(*form) == kRed; }, 3000));
    EXPECT_TRUE(boxes.empty());  // how long is known once it is over

    flowing = true;
    EXPECT_TRUE(QTest::qWaitFor([&] { return !boxes.empty(); }, 5000));
    Press(*form);
    ASSERT_EQ(boxes.size(), 1u);
    const std::string head = "Write to file too slow !\nEvery buffer waited for the disk: no read was queued for ";
    const std::string tail = ", and the receiver may have lost data meanwhile.";
    EXPECT_EQ(boxes[0].rfind(head, 0), 0u) << boxes[0];
    EXPECT_TRUE(boxes[0].ends_with(tail)) << boxes[0];
    EXPECT_FALSE(form->FinishRun());
}
