// The command line and hand-applied modes, against a simulated receiver.
#include "sim_form.h"

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace fennick;
using namespace fennick::usb;

using namespace simform;

namespace {

using CommandLine = SimForm;

// The list's background as the palette holds it. The tests read it as the sign of an applied mode:
// green once a mode is in force, red before that.
QColor ListColor(const TForm1& f) { return f.ComboBox1->palette().color(QPalette::Base); }

// Pixels of the button as drawn that are this colour, give or take a little smoothing.
int PixelsOf(QPushButton* button, const QColor& c) {
    // grab() renders the button through its style, so the count reflects what is painted, greying
    // of a disabled caption included, whatever the palette holds.
    const QImage image = button->grab().toImage();
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor p = image.pixelColor(x, y);
            // The comparison adds 0 or 1. Each channel may differ by at most 7: for (255, 0, 0), a
            // pixel of (248, 7, 7) counts and (247, 0, 0) does not.
            n += std::abs(p.red() - c.red()) < 8 && std::abs(p.green() - c.green()) < 8 && std::abs(p.blue() - c.blue()) < 8;
        }
    return n;
}

}  // namespace

// Each row starts a new form with its own arguments and checks everything the start leaves behind.
// Together the rows fix the order of steps: select the list row, read the seconds, apply the
// prefix, read and apply the position, then send the command and record. A bad argument keeps the
// earlier steps and skips the later ones: a bad "10min" leaves row 11 selected but the prefix at
// "Data_", while a bad "y" leaves "MN2_" and the x of 50 in place, with no command sent.
TEST_F(CommandLine, Cases) {
    using S = TForm1::Start;
    // Where the window stays unless a position is applied. That takes exactly four arguments: with
    // three or five the position is ignored without an error, and the recording still starts.
    const QPoint design(199, 119);
    const struct {
        std::vector<std::string> args;
        S start;
        int row;             // list row shown afterwards (-1 none)
        const char* prefix;  // nullptr: "Data_"
        QPoint pos;
        bool commandSent;
        const char* box;     // the error box's text, if any
    } cases[] = {
        {{}, S::Window, -1, nullptr, design, false, nullptr},
        {{"MetMN2", "600"}, S::Recording, 11, "MN2_", design, true, nullptr},
        {{"metmn2", "600"}, S::UnknownKeyword, -1, nullptr, design, false, nullptr},
        {{"MN2_", "600"}, S::UnknownKeyword, -1, nullptr, design, false, nullptr},
        {{"Meteor-MN2", "600"}, S::UnknownKeyword, -1, nullptr, design, false, nullptr},
        {{"MetMN2"}, S::BadArgument, 11, nullptr, design, false, "'' is not a valid integer value"},
        {{"MetMN2", "10min"}, S::BadArgument, 11, nullptr, design, false, "'10min' is not a valid integer value"},
        {{"MetMN2", "600", "50"}, S::Recording, 11, "MN2_", design, true, nullptr},
        {{"MetMN2", "600", "50", "60"}, S::Recording, 11, "MN2_", QPoint(50, 60), true, nullptr},
        {{"MetMN2", "600", "50", "60", "70"}, S::Recording, 11, "MN2_", design, true, nullptr},
        {{"MetMN2", "600", "x", "60"}, S::BadArgument, 11, "MN2_", design, false, "'x' is not a valid integer value"},
        {{"MetMN2", "600", "50", "y"}, S::BadArgument, 11, "MN2_", QPoint(50, 119), false,
         "'y' is not a valid integer value"},
    };
    for (const auto& c : cases) {
        std::string name;
        for (const auto& a : c.args) name += a + " ";
        SCOPED_TRACE(name);
        // Both lists belong to the fixture and outlive the form, so without clearing them a row
        // would also see the boxes and beeps of the rows before it.
        boxes.clear();
        beeps.clear();
        // The bus counts must start afresh with each form: the row after the first recording
        // expects no commands at all, although that recording sent one.
        auto form = Make(c.args);
        form->FormCreate();
        EXPECT_EQ(form->StartOutcome(), c.start);
        EXPECT_TRUE(form->ReceiverFound());  // the search runs in every case
        EXPECT_EQ(form->SelectedIndex(), c.row);
        EXPECT_EQ(form->FilePrefix, c.prefix ? c.prefix : "Data_");
        // The colour goes with the applied prefix and not with the selected row: {"MetMN2",
        // "10min"} shows row 11 and still has a red list.
        EXPECT_EQ(ListColor(*form), c.prefix ? kGreen : kRed);
        EXPECT_EQ(form->pos(), c.pos);
        EXPECT_EQ(bus->Stats().commands, c.commandSent ? std::vector<uint8_t>{0x01} : std::vector<uint8_t>{});
        // Comparing the whole list also fails on a second box or on one that should not have
        // appeared.
        EXPECT_EQ(boxes, c.box ? std::vector<std::string>{c.box} : std::vector<std::string>{});
        const bool recording = c.start == S::Recording;
        EXPECT_EQ(form->SpeedButton1->isChecked(), recording);
        EXPECT_EQ(form->SpeedButton1->text(), recording ? "STOP" : "START");
        EXPECT_EQ(form->Timer2->isActive(), recording);
        // The outer parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ(beeps, (recording ? Beeps{{450, 50}} : Beeps{}));
        if (recording) {
            // The argument is in seconds and the timer counts milliseconds: 600 * 1000 = 600000.
            EXPECT_EQ(form->Timer2->interval(), 600000);
            EXPECT_EQ(form->Label1->text(), "Manchester decoder ON");
            EXPECT_EQ(form->Xfer.XferSize, 40960);
            EXPECT_EQ(form->Xfer.XferTimeout, 5000);
        }
    }
}

// Zero is a valid duration, unlike a missing one, which ends in BadArgument. A QTimer started with
// interval 0 would time out as soon as the event loop is idle, so the form has to leave Timer2
// stopped for the recording to go on.
TEST_F(CommandLine, ZeroSecondsRecordsUntilStopped) {
    auto form = Make({"MetopA", "0"});
    form->FormCreate();
    EXPECT_EQ(form->StartOutcome(), TForm1::Start::Recording);
    EXPECT_TRUE(form->SpeedButton1->isChecked());
    EXPECT_FALSE(form->Timer2->isActive());  // an interval of 0 never fires
}

// The arguments are valid and a device is present, but not the receiver. The search comes before
// the arguments are applied, so the list keeps no selection and no start beep sounds.
TEST_F(CommandLine, NoReceiverStopsAfterTheSearch) {
    auto form = Make({"MetopA", "600"}, SimOtherDevice(0x046D, 0xC077));
    form->FormCreate();
    EXPECT_EQ(form->StartOutcome(), TForm1::Start::NoReceiver);
    EXPECT_FALSE(form->SpeedButton1->isEnabled());
    EXPECT_FALSE(form->ComboBox1->isEnabled());
    EXPECT_EQ(form->StatusBar1->Color(), kRed);
    EXPECT_EQ(form->SelectedIndex(), -1);
    EXPECT_TRUE(beeps.empty());
}

// A refused decoder command does not end an unattended run: the box is noted, recording starts,
// and the failure shows only in the result of FinishRun().
TEST_F(CommandLine, FailedCommandWarnsThenRecordsAnyway) {
    SimDevice refusing = SimReceiver();
    refusing.commandReply = CommandReply::Refuse;
    auto form = Make({"FY3C", "600"}, refusing);
    form->FormCreate();
    EXPECT_EQ(boxes, std::vector<std::string>{"Config decoders FY3x failed !"});
    EXPECT_EQ(form->Label1->text(), "External Decoder");
    EXPECT_EQ(form->FilePrefix, "FY3C_");  // the mode stays applied
    EXPECT_EQ(form->StartOutcome(), TForm1::Start::Recording);
    EXPECT_TRUE(form->SpeedButton1->isChecked());
    // Not the pass this mode asks for: the run fails, the capture itself is stored.
    EXPECT_TRUE(form->DecoderFailed());
    EXPECT_TRUE(form->AllCapturesStored());
    EXPECT_FALSE(form->FinishRun());
}

TEST_F(CommandLine, TimedEndStopsBeepsAndCloses) {
    auto form = Make({"MetopB", "1"});
    form->FormCreate();
    // Without this check, a window that was never shown would pass the test for having closed.
    ASSERT_TRUE(form->isVisible());
    // qWaitFor runs the event loop while it waits, which Timer2 needs to fire after its one
    // second; a plain sleep would block it. The 5000 ms is only an upper limit.
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->TimedEndDone(); }, 5000));
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(form->SpeedButton1->isChecked());
    EXPECT_EQ(form->SpeedButton1->text(), "START");
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_FALSE(form->Timer2->isActive());
    // The order matters: the start beep first, then a single higher one at the timed end.
    EXPECT_EQ(beeps, (Beeps{{450, 50}, {1400, 50}}));
}

TEST_F(CommandLine, ReadyWindowShowsTheReceiver) {
    auto form = Make({});
    form->FormCreate();
    EXPECT_EQ(form->StatusBar1->Color(), kGreen);
    EXPECT_TRUE(form->SpeedButton1->isEnabled());
    EXPECT_TRUE(form->ComboBox1->isEnabled());
    EXPECT_EQ(form->StatusBar1->PanelText(), "BULK IN,       512 Bytes,   (0 - 0x86)");
    if (const char* shot = std::getenv("FENNICK_SCREENSHOT_READY")) form->grab().save(shot);
}

TEST_F(CommandLine, ModeByHandForEveryRow) {
    SimDevice refusing = SimReceiver();
    refusing.commandReply = CommandReply::Refuse;
    for (bool accept : {true, false}) {
        auto form = Make({}, accept ? SimReceiver() : refusing);
        form->FormCreate();
        // Cleared after the start, so that the boxes counted below come from the modes alone.
        boxes.clear();
        for (int k = 0; k < kModeCount; ++k) {
            SCOPED_TRACE(k);
            form->ComboBox1->setCurrentIndex(k);
            // Called by hand because setCurrentIndex() alone does not apply the mode. The refusing
            // pass proves it: each row adds exactly one box, so k + 1 boxes are there after row k.
            form->ComboBox1Change();
            EXPECT_EQ(form->FilePrefix, kModes[k].prefix);
            EXPECT_EQ(form->Xfer.XferSize, kModes[k].xferSize);
            EXPECT_EQ(form->Xfer.XferTimeout, kModes[k].xferTimeout);
            EXPECT_EQ(ListColor(*form), kGreen);
            if (accept) {
                EXPECT_EQ(form->Label1->text(), kModes[k].acceptedText);
                EXPECT_EQ(bus->Stats().commands.back(), kModes[k].command);
            } else {
                // This has to stop the test on failure, since back() on an empty list is
                // undefined.
                ASSERT_EQ(boxes.size(), size_t(k + 1));
                EXPECT_EQ(boxes.back(), kModes[k].failedText);
                EXPECT_EQ(form->Label1->text(), "External Decoder");
            }
        }
        // The same mode again sends its byte again.
        const size_t sent = bus->Stats().commands.size();
        form->ComboBox1Change();
        // Refused commands do not appear in the bus's list, so the refusing pass stays at 0
        // throughout.
        EXPECT_EQ(bus->Stats().commands.size(), accept ? sent + 1 : 0u);
        EXPECT_TRUE(form->FinishRun());  // the operator saw each box; only unattended it fails
    }
}

TEST_F(CommandLine, TypingThatLeavesNoSelectionChangesNothing) {
    auto form = Make({});
    form->FormCreate();
    form->ComboBox1->setCurrentIndex(2);
    form->ComboBox1Change();
    // The typed letter makes the text match no row, which drops the selection to -1. The mode
    // applied before stays in force, and its one command remains the only one sent.
    QTest::keyClicks(form->ComboBox1->lineEdit(), "x");
    EXPECT_EQ(form->SelectedIndex(), -1);
    EXPECT_EQ(form->FilePrefix, "FY3A_");
    EXPECT_EQ(bus->Stats().commands.size(), 1u);
}

// As drawn, not as the palette says: START in red and STOP in green while usable; with no
// receiver the caption is greyed like any disabled button's, in neither colour.
TEST_F(CommandLine, StartLooksDisabledWhenItIs) {
    auto without = Make({}, SimOtherDevice(0x046D, 0xC077));
    without->FormCreate();
    ASSERT_FALSE(without->SpeedButton1->isEnabled());
    EXPECT_EQ(PixelsOf(without->SpeedButton1, kRed), 0);
    EXPECT_EQ(PixelsOf(without->SpeedButton1, kGreen), 0);

    auto ready = Make({});
    ready->FormCreate();
    ASSERT_TRUE(ready->SpeedButton1->isEnabled());
    // A threshold above 10 asks for a drawn caption rather than a few stray pixels.
    EXPECT_GT(PixelsOf(ready->SpeedButton1, kRed), 10);
    ready->SpeedButton1->click();
    EXPECT_EQ(ready->SpeedButton1->text(), "STOP");
    EXPECT_GT(PixelsOf(ready->SpeedButton1, kGreen), 10);
    EXPECT_EQ(PixelsOf(ready->SpeedButton1, kRed), 0);
    ready->SpeedButton1->click();
    EXPECT_GT(PixelsOf(ready->SpeedButton1, kRed), 10);
}

// Every caption whole, inside the window and clear of the list, whatever the system's font:
// the decoder states of all modes and the counter of a long recording.
TEST_F(CommandLine, LabelsShowTheirWholeText) {
    auto form = Make({}, SimReceiver(std::make_shared<CountingPattern>(), 1e6));
    form->FormCreate();
    // Checks that the label is at least as wide as its text in its current font, and that its
    // right edge does not pass the given x, in window coordinates.
    const auto expectWhole = [&](const QLabel* label, int right) {
        SCOPED_TRACE(label->text().toStdString());
        EXPECT_GE(label->width(), QFontMetrics(label->font()).horizontalAdvance(label->text()));
        EXPECT_LE(label->x() + label->width(), right);
        EXPECT_GE(label->font().pixelSize(), 8);  // still readable
    };
    for (int k : {0, 2, 5, 6, 12, 14, 11}) {  // every caption, the Manchester one last
        form->ComboBox1->setCurrentIndex(k);
        form->ComboBox1Change();
        ASSERT_EQ(form->Label1->text(), kModes[k].acceptedText);
        expectWhole(form->Label1, form->width());
    }
    form->SpeedButton1->click();
    // Row 11 is still applied, so the file name is measured against the left edge of Label1 while
    // that holds the Manchester caption.
    expectWhole(form->Filename_Label, form->Label1->x());
    const char* shots = std::getenv("FENNICK_SCREENSHOT_LABELS");  // a folder, to look at them
    // The values step across digit counts, up to 1073741824 KB with ten digits. In bytes that is
    // 2^40, which needs 64 bits.
    for (const int64_t kb : {int64_t{0}, int64_t{999999}, int64_t{1000000}, int64_t{99999999}, int64_t{1} << 30}) {
        // Setting the count stands in for a long capture, and calling Timer1Timer() puts it on the
        // label without waiting for a tick. The label shows bytes / 1024.
        form->WriteThread->TotalBytes = kb * 1024;
        form->Timer1Timer();
        ASSERT_EQ(form->Counter_Label->text().toStdString(), "Write to file: " + std::to_string(kb) + " KB");
        expectWhole(form->Counter_Label, form->ComboBox1->x());
        if (shots) form->grab().save(QString("%1/labels_%2.png").arg(shots).arg(kb));
    }
    form->SpeedButton1->click();
}
