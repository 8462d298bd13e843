/*
 * Drives the main window and its settings dialogs inside the test process, and at the end the real
 * program without a display. The fixture builds the forms from a list of arguments and gives the
 * main form a set of stage chains that the test owns, so short fake stages take the place of the
 * processing. A run begins from the button or from the command-line timer's handler, which tests
 * mostly call directly. Results are read from the log, the widgets, the settings, the recorded
 * message boxes and the window's visibility. Fake stages reach the test through namespace-scope
 * variables, which each test must set before its run.
 */
#include "corvana_process.h"
#include "platform/boxes.h"
#include "platform/convert.h"
#include "platform/paths.h"
#include "processor/ui/dialogs.h"
#include "processor/ui/form1.h"
#include "scratch_dir.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace corvana;

namespace {

// The observer is a plain function, so the texts of message boxes are collected here; SetUp
// empties the list for each test.
std::vector<std::string> boxes;
void observeBox(const std::string& text) { boxes.push_back(text); }

// Each test in a fresh current directory: the run works there.
class Form1Test : public ::testing::Test {
protected:
    void SetUp() override {
        boxes.clear();
        platform::SetBoxObserverForTesting(observeBox);
    }
    // The form holds a pointer to chains_, which is declared after forms_ and would be destroyed
    // before it, so the forms must go first. The observer is still in place while they are
    // destroyed.
    void TearDown() override {
        forms_.reset();
        platform::SetBoxObserverForTesting(nullptr);
    }
    // The arguments come without the program's name: the first is the input file. A second call in
    // one test replaces the forms, so references from the call before are no longer valid. The
    // form keeps the address of chains_, not a copy, and a test may therefore assign new chains
    // between two runs.
    TForm1& start(const QStringList& args = {}) {
        std::vector<std::string> bytes;
        for (const QString& arg : args) bytes.push_back(QFile::encodeName(arg).toStdString());
        forms_ = std::make_unique<CorvanaForms>(bytes);
        forms_->Form1->SetChainsForTesting(&chains_);
        forms_->Form1->show();
        return *forms_->Form1;
    }
    QString cwd() const { return QString::fromStdString(platform::CurrentDir()); }

    corvana::testing::ScratchDir dir_;
    std::unique_ptr<CorvanaForms> forms_;
    Chains chains_;
};

}  // namespace

TEST_F(Form1Test, StartsWithTheDesignDefaults) {
    TForm1& f = start();
    EXPECT_EQ(f.AsmIn1Edit->text().toStdString(), platform::ExpandHome("~/RAW/cadu.bin"));
    EXPECT_TRUE(f.AsmIn1Edit->toolTip().isEmpty());
    EXPECT_EQ(f.windowTitle(), "Corvana Processor 2019  v. 0.4.6  Beta  (MN2-2)");
    EXPECT_EQ(f.ASMButton->text(), "Process");
    EXPECT_FALSE(f.PNdecoding->isChecked());
    EXPECT_TRUE(f.RSolomon->isChecked());
    EXPECT_EQ(f.Label1->text(), "File size -------- bytes");
    EXPECT_EQ(f.ProgressBar1->maximum(), 100);
    EXPECT_EQ(f.Timer1->interval(), 200);
    EXPECT_TRUE(f.Timer1->isActive());
    // The command-line timer runs only when there are arguments; here there are none.
    EXPECT_FALSE(f.TimerCommLine->isActive());
    const Settings& s = f.settings();
    EXPECT_EQ(s.VCID_Metop, "9");
    EXPECT_TRUE(s.APID103);
    EXPECT_FALSE(s.APID104);
    EXPECT_EQ(s.MPDU_header, "4");
    EXPECT_EQ(s.MaxPkLen, "12966");
    EXPECT_TRUE(s.VCID5 && !s.VCID9 && !s.VCID3);
    EXPECT_TRUE(s.Manchester_box);
    EXPECT_TRUE(!s.GetVCDU && !s.GetAPID && !s.FY3ASM && !s.Full_CADU && s.DFiles);
    EXPECT_FALSE(forms_->Metop_settings->isVisible());
    // Five characters are just enough for the default "12966".
    EXPECT_EQ(forms_->Metop_settings->MaxPkLen->maxLength(), 5);
    EXPECT_EQ(forms_->Metop_settings->VCID_Metop->maxLength(), 2);
    EXPECT_EQ(forms_->Metop_settings->MPDU_header->maxLength(), 1);
}

TEST_F(Form1Test, CommandLineFlagsCountOnlyAtTheirPosition) {
    // Position 1 is the input, 2 takes DR_, 3 takes RS_, 4 takes MN_ and 5 takes MET_. Text that
    // does not fit its position leaves the default alone, so "x.bin RS_n" changes nothing while
    // "x.bin keep RS_n" switches Reed-Solomon off. MET_n moves the choice from APID103 to APID104,
    // and a sixth argument is ignored.
    const struct {
        QStringList args;
        bool pn, rs, manchester, apid104;
    } cases[] = {
        {{"x.bin"}, false, true, true, false},
        {{"x.bin", "DR_y", "RS_n"}, true, false, true, false},
        {{"x.bin", "RS_n"}, false, true, true, false},             // wrong position
        {{"x.bin", "DR_n", "rs_n"}, false, true, true, false},     // case counts
        {{"x.bin", "keep", "RS_n"}, false, false, true, false},    // a placeholder keeps position 3 usable
        {{"x.bin", "DR_y", "RS_y", "MN_n"}, true, true, false, false},
        {{"x.bin", "-", "-", "MN_y", "MET_n"}, false, true, true, true},
        {{"x.bin", "MET_n", "MET_n", "MET_n"}, false, true, true, false},
        {{"x.bin", "-", "-", "-", "MET_n", "extra"}, false, true, true, true},
    };
    for (const auto& c : cases) {
        TForm1& f = start(c.args);
        // A relative input name is completed with the current directory.
        EXPECT_EQ(f.AsmIn1Edit->text(), cwd() + "/x.bin");
        EXPECT_TRUE(f.TimerCommLine->isActive());
        EXPECT_EQ(f.TimerCommLine->interval(), 500);
        // Called by hand instead of waiting half a second. The handler stops its own timer, so the
        // run is started once.
        f.TimerCommLineTimer();
        const QString where = c.args.join(' ');
        EXPECT_FALSE(f.TimerCommLine->isActive()) << where.toStdString();
        EXPECT_TRUE(f.CommandLineRun());
        EXPECT_EQ(f.PNdecoding->isChecked(), c.pn) << where.toStdString();
        EXPECT_EQ(f.RSolomon->isChecked(), c.rs) << where.toStdString();
        EXPECT_EQ(forms_->Meteor_settings->Manchester_box->isChecked(), c.manchester) << where.toStdString();
        EXPECT_EQ(forms_->Metop_settings->APID104->isChecked(), c.apid104) << where.toStdString();
        EXPECT_EQ(forms_->Metop_settings->APID103->isChecked(), !c.apid104) << where.toStdString();
        EXPECT_EQ(f.settings().APID104, c.apid104) << where.toStdString();
        // x.bin names no family: the run was refused.
        EXPECT_TRUE(f.Memo1->toPlainText().contains("This is not Metopx_ or FY3x_ or MN2_ or MN22_ files !"));
    }
}

TEST_F(Form1Test, TheCommandLineStartsTheRunHalfASecondAfterStartUp) {
    TForm1& f = start({"x.bin"});
    EXPECT_TRUE(f.Memo1->toPlainText().isEmpty());
    // The only wait on the real timer: 800 ms leaves a margin over its 500 ms interval.
    QTest::qWait(800);
    EXPECT_TRUE(f.Memo1->toPlainText().contains("This is not Metopx_"));
    EXPECT_TRUE(f.CommandLineRun());
    EXPECT_TRUE(f.isVisible());  // a refused name leaves the program open
}

namespace {
void writeProduct(StageHost&, RunValues& v) { v.ProductRecordCount = 3; }
void writeEmptyProduct(StageHost&, RunValues& v) { v.ProductRecordCount = 0; }
}  // namespace

// The window closes by itself only if the run came from the command line and its product has
// records. A product without records leaves the window open, and so does a run started by the
// button in a program without arguments.
TEST_F(Form1Test, EndRuleClosesACommandLineRunWithAProduct) {
    const struct {
        bool commandLine;
        Stage writer;
        bool staysOpen;
    } cases[] = {
        {true, writeProduct, false},
        {true, writeEmptyProduct, true},
        {false, writeProduct, true},
    };
    for (const auto& c : cases) {
        // The first list is the chain that a Metop name runs; the others stay empty because these
        // tests do not reach them.
        chains_ = Chains{{c.writer}, {}, nullptr, {}, nullptr};
        TForm1& f = start(c.commandLine ? QStringList{"MetopA_2019-07-15_123456.bin", "DR_n"} : QStringList{});
        f.AsmIn1Edit->setText("MetopA_2019-07-15_123456.bin");
        if (c.commandLine) f.TimerCommLineTimer();
        else f.ASMButtonClick();
        EXPECT_EQ(f.isVisible(), c.staysOpen);
        EXPECT_TRUE(f.ASMButton->isEnabled());
    }
}

// The form still counts as a command-line run after that run has ended. The first run has no
// records and leaves the window open; the click then gives 3 records, and the same end rule closes
// it.
TEST_F(Form1Test, AManualRunAfterACommandLineRunAlsoCloses) {
    chains_ = Chains{{writeEmptyProduct}, {}, nullptr, {}, nullptr};
    TForm1& f = start({"MetopA_x.bin"});
    f.TimerCommLineTimer();
    ASSERT_TRUE(f.isVisible());
    chains_ = Chains{{writeProduct}, {}, nullptr, {}, nullptr};
    f.ASMButton->click();
    EXPECT_FALSE(f.isVisible());
}

namespace {
// The stages are free functions without captures and report through these variables. A stage that
// uses current needs it set before the run starts.
bool laterStageRan = false;
bool buttonEnabledDuringRun = true;
TForm1* current = nullptr;
// Notes the button's state in the middle of a run, then lets StrToInt throw, as a settings field
// with a bad number would.
void convertFails(StageHost& host, RunValues&) {
    buttonEnabledDuringRun = current->ASMButton->isEnabled();
    host.log("Starting VCDU selection...");
    platform::StrToInt("x9");
}
void later(StageHost&, RunValues&) { laterStageRan = true; }
}  // namespace

TEST_F(Form1Test, AConversionErrorEndsTheRunAndEnablesTheButton) {
    // Takes the place of an intermediate file, to show whether the deletion step ran.
    std::ofstream("cadu.pds") << "x";
    chains_ = Chains{{convertFails, later}, {}, nullptr, {}, nullptr};
    TForm1& f = start({"MetopA_x.bin"});
    current = &f;
    f.Values().ProductRecordCount = 7;  // a product of an earlier run: the end rule must not apply
    f.TimerCommLineTimer();
    EXPECT_FALSE(buttonEnabledDuringRun);
    EXPECT_FALSE(laterStageRan);
    // The error must not leave the handler: its text appears in a single box, and the run ends
    // there without its later stage.
    EXPECT_EQ(boxes, std::vector<std::string>{"'x9' is not a valid integer value"});
    EXPECT_TRUE(f.ASMButton->isEnabled());
    EXPECT_TRUE(f.isVisible());
    EXPECT_TRUE(std::filesystem::exists("cadu.pds"));  // no deletion step
    EXPECT_FALSE(f.Memo1->toPlainText().contains("Delete intermediate files"));
}

// The chains are empty, so no stage runs and only the handling around them is seen. For an MN2_
// name both frame options are cleared in the window itself, not just for the run: one was set by
// the test, the other is on by default. The deletion step still comes last.
TEST_F(Form1Test, MeteorRunLeavesFrameOptionsUncheckedInTheWindow) {
    TForm1& f = start();
    f.PNdecoding->setChecked(true);
    f.AsmIn1Edit->setText("MN2_2019-07-15_123456.bin");
    f.ASMButtonClick();
    EXPECT_FALSE(f.PNdecoding->isChecked());
    EXPECT_FALSE(f.RSolomon->isChecked());
    EXPECT_FALSE(f.settings().RSolomon);
    EXPECT_TRUE(f.Memo1->toPlainText().endsWith("Delete intermediate files...  OK!"));
}

// An empty result stands for a cancelled dialog. The input field then loses its earlier path and
// takes the dialog's preset "*.bin"; a chosen file reaches the field, its tooltip and the settings
// alike.
TEST_F(Form1Test, OpenCancelledLeavesTheDialogsFileName) {
    TForm1& f = start();
    f.SetOpenDialogForTesting([] { return std::nullopt; });
    f.Open1Click();
    EXPECT_EQ(f.AsmIn1Edit->text(), "*.bin");
    EXPECT_EQ(f.AsmIn1Edit->toolTip(), "*.bin");
    f.SetOpenDialogForTesting([] { return std::optional<QString>("/data/MetopB_2019-07-15_123456.bin"); });
    f.Open1Click();
    EXPECT_EQ(f.AsmIn1Edit->text(), "/data/MetopB_2019-07-15_123456.bin");
    EXPECT_EQ(f.AsmIn1Edit->toolTip(), "/data/MetopB_2019-07-15_123456.bin");
    EXPECT_EQ(f.settings().AsmIn1Edit, "/data/MetopB_2019-07-15_123456.bin");
}

TEST_F(Form1Test, OpenShowsTheBinFilterFirst) {
    TForm1& f = start();
    QString shown;
    QStringList filters;
    // The real dialog: read what it shows, then cancel it.
    QTimer::singleShot(0, [&] {
        // Open1Click does not return while the dialog is open, so this runs from the dialog's own
        // event loop. Without the reject the test would hang there.
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        shown = dialog->selectedNameFilter();
        filters = dialog->nameFilters();
        dialog->reject();
    });
    f.Open1Click();
    EXPECT_EQ(filters.size(), 4);
    EXPECT_TRUE(shown.endsWith("(*.bin)")) << shown.toStdString();
    EXPECT_EQ(f.AsmIn1Edit->text(), "*.bin");
}

namespace {
bool closeFromStage = false;
int recordsAfterClose = 0;
// Stands for a stage that pumps events after each record. The close comes at record 10 and the
// pump of that same record must not return, so record 11 is never counted. The upper bound lets a
// stage that is not stopped end too, and leave "not stopped" in the log.
void untilStopped(StageHost& host, RunValues&) {
    for (int record = 0; record < 1000000; ++record) {
        if (record == 10 && closeFromStage) current->Exit1->trigger();
        if (record > 10) ++recordsAfterClose;
        host.pump();
    }
    host.log("not stopped");
}
}  // namespace

// A close during a run first stops the stage from inside its pump, then closes the window. It
// counts as a stop and not as an error: no box appears, the log ends with the stop line,
// intermediate files remain and the exit status is 1.
TEST_F(Form1Test, ClosingTheWindowDuringARunStopsItThenCloses) {
    std::ofstream("cadu.pds") << "x";
    laterStageRan = false;
    closeFromStage = true;
    recordsAfterClose = 0;
    chains_ = Chains{{untilStopped, later}, {}, nullptr, {}, nullptr};
    TForm1& f = start();
    current = &f;
    f.AsmIn1Edit->setText("MetopA_2019-07-15_123456.bin");
    f.ASMButtonClick();
    closeFromStage = false;
    // The stage itself ends at its next record, not the run after the stage has ended.
    EXPECT_EQ(recordsAfterClose, 0);
    EXPECT_FALSE(f.Memo1->toPlainText().contains("not stopped"));
    EXPECT_FALSE(laterStageRan);
    EXPECT_TRUE(f.Memo1->toPlainText().endsWith("Processing run stopped!"));
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(std::filesystem::exists("cadu.pds"));  // no deletion step
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(f.ExitStatus(), 1);
}

// Qt by default ends the event loop when the last window closes, and two dialogs are still open
// here. Closing the main window must therefore end the loop itself, with status 0.
TEST_F(Form1Test, ClosingTheMainWindowEndsTheProgramWhateverDialogsAreOpen) {
    TForm1& f = start();
    f.MetopA1Click();
    f.DebugInfo1Click();
    ASSERT_TRUE(forms_->Metop_settings->isVisible());
    // Delayed to the first turn of the event loop, because there is no loop to end before exec()
    // runs.
    QTimer::singleShot(0, &f, [&] { f.close(); });
    QTimer guard;  // the fault kept the program alive for ever
    guard.setSingleShot(true);
    // Status 2 tells this emergency exit from the normal end with 0.
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    guard.start(5000);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(forms_->Metop_settings->isVisible());
    EXPECT_FALSE(forms_->DebugInfo->isVisible());
}

// A change in a dialog reaches the settings at once, so Cancel has nothing to undo and merely
// hides the dialog. The dialog object lives on and shows the changed value when it is opened
// again.
TEST_F(Form1Test, DialogsAreModelessAndCancelKeepsTheChange) {
    TForm1& f = start();
    f.MetopA1Click();
    TMetop_settings& d = *forms_->Metop_settings;
    EXPECT_TRUE(d.isVisible());
    EXPECT_FALSE(d.isModal());
    d.VCID_Metop->setText("12");
    // APID103 and APID104 exclude each other, so checking one clears the other.
    d.APID104->setChecked(true);
    d.Button_Cancel->click();
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(f.settings().VCID_Metop, "12");
    EXPECT_TRUE(f.settings().APID104);
    EXPECT_FALSE(f.settings().APID103);
    f.MetopA1Click();
    EXPECT_EQ(d.VCID_Metop->text(), "12");

    f.FY3A3B1Click();
    // The three VCID choices exclude each other in the same way: VCID5, the default, goes off.
    forms_->FY3x_settings->VCID3->setChecked(true);
    forms_->FY3x_settings->Button_OK->click();
    EXPECT_TRUE(f.settings().VCID3 && !f.settings().VCID5 && !f.settings().VCID9);
    f.DebugInfo1Click();
    forms_->DebugInfo->Full_CADU->setChecked(true);
    forms_->DebugInfo->ButtonOK->click();
    EXPECT_TRUE(f.settings().Full_CADU);
    EXPECT_FALSE(forms_->DebugInfo->isVisible());
    f.MeteorMNxClick();
    forms_->Meteor_settings->Manchester_box->setChecked(false);
    forms_->Meteor_settings->Button2->click();
    EXPECT_FALSE(f.settings().Manchester_box);
}

TEST_F(Form1Test, ProgressTimerAndLogDoubleClick) {
    TForm1& f = start();
    // The new maximum is needed for the value 250, since QProgressBar ignores values above its
    // maximum, which is 100 at the start.
    f.setProgressMax(1000);
    f.setProgress(250);
    f.Timer1Timer();
    EXPECT_EQ(f.ProgressBar1->value(), 250);
    f.log("a line");
    f.log("");
    // An empty log line is kept as a line of its own, hence the line break at the end.
    EXPECT_EQ(f.Memo1->toPlainText(), "a line\n");
    // In a Qt scroll area mouse events go to the viewport, not to the widget around it.
    QTest::mouseDClick(f.Memo1->viewport(), Qt::LeftButton);
    EXPECT_TRUE(f.Memo1->toPlainText().isEmpty());
}

// However wide the lines and wherever the operator scrolled to, a new line is in view.
TEST_F(Form1Test, TheLogFollowsTheNewestLine) {
    TForm1& f = start();
    const QScrollBar* bar = f.Memo1->verticalScrollBar();
    // The long path wraps over several rows, so the scrolling has to follow displayed rows and not
    // log lines.
    f.log("File '" + std::string(120, 'd') + "/vcdu_x.vcd' contains 892 byte VCDUs of ID = 9 only.");
    for (int line = 0; line < 40; ++line) f.log("Starting VCDU selection...");
    QCoreApplication::processEvents();
    // With nothing to scroll, value and maximum would both be 0 and the next check would prove
    // nothing.
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    // Does what an operator does who scrolls back to the top.
    f.Memo1->verticalScrollBar()->setValue(0);
    f.log("**************** MetOp processing DONE! ****************");
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_FALSE(f.Memo1->horizontalScrollBar()->isVisible());
}

// A window run is refused as a command-line run is while another run holds the folder.
TEST_F(Form1Test, ARunInAFolderAnotherRunHoldsIsRefused) {
    laterStageRan = false;
    chains_ = Chains{{later}, {}, nullptr, {}, nullptr};
    TForm1& f = start();
    // The lock belongs to this one opening of the directory, so it blocks the form's own attempt
    // even though both are in the same process. LOCK_NB makes the test fail instead of wait if the
    // folder is already locked.
    const int other = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    f.AsmIn1Edit->setText("MetopA_2019-07-15_123456.bin");
    f.ASMButtonClick();
    ::close(other);
    EXPECT_FALSE(laterStageRan);
    EXPECT_EQ(f.Memo1->toPlainText(), "Refused: another run is working in " + cwd());
    EXPECT_TRUE(f.ASMButton->isEnabled());
    EXPECT_TRUE(f.isVisible());
    // The refusal leaves nothing behind: once the lock is gone, the same window runs normally.
    f.ASMButtonClick();
    EXPECT_TRUE(laterStageRan);
}

TEST_F(Form1Test, AboutNamesProgramVersionAndDate) {
    TForm1& f = start();
    f.About1Click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Corvana Processor 2019  v. 0.4.6  (July 2019)");
}

// Unattended: no display, a command line; the log goes to standard output and the exit
// status tells whether a product with records was written.
TEST(CorvanaHeadless, RefusedNameAndMissingInputExitOne) {
    const corvana::testing::ScratchDir scratch;
    const QString dir = QString::fromStdString(scratch.path().string());
    const CorvanaResult refused = RunCorvana({"cadu.bin"}, dir, 20000);
    // In the window tests a refused name leaves the program open. With no display it must end by
    // itself, within the 20 seconds allowed and with status 1.
    EXPECT_TRUE(refused.finished);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out, "This is not Metopx_ or FY3x_ or MN2_ or MN22_ files !\n");

    const CorvanaResult missing = RunCorvana({"MetopA_2019-07-15_123456.bin", "DR_n", "RS_y"}, dir, 20000);
    EXPECT_TRUE(missing.finished);
    EXPECT_EQ(missing.exitCode, 1);
    // The log names the input with its full path, though the command line gave only the file name.
    EXPECT_EQ(missing.out, "Open input file failed!\n" + scratch.file("MetopA_2019-07-15_123456.bin") +
                               ": No such file or directory\n");
}
