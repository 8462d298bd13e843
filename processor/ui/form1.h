#pragma once
// The frame processor's main window. It is also the host the stages talk to: it keeps a
// plain copy of the controls' settings in step with them for the stages to read.
#include "platform/pump.h"
#include "processor/core/run.h"
#include "processor/core/run_values.h"
#include "processor/core/stage_host.h"

#include <QMainWindow>
#include <QPlainTextEdit>
#include <QStringList>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class LedRound;
class QAbstractButton;
class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QTimer;
class TDebugInfo;
class TFY3x_settings;
class TMeteor_settings;
class TMetop_settings;

// The log: a double click clears it.
class LogMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    using QPlainTextEdit::QPlainTextEdit;
signals:
    void doubleClicked();

protected:
    void mouseDoubleClickEvent(QMouseEvent* e) override;
};

class TForm1 : public QMainWindow, public corvana::StageHost {
    Q_OBJECT
public:
    // args: the command line after the program name, as bytes. FormCreate runs in the constructor.
    explicit TForm1(std::vector<std::string> args, QWidget* parent = nullptr);
    ~TForm1() override;

    // The dialogs exist after the main window (created in this order by the program entry).
    void AttachDialogs(TMetop_settings* metop, TFY3x_settings* fy3, TDebugInfo* debug, TMeteor_settings* meteor);

    // Headless: every log line is copied to standard output, and a command-line run ends
    // the program at its end with exit status 0 when it completed with a product holding
    // records, else 1.
    void SetHeadless(bool headless) { headless_ = headless; }

    // The program's exit status once the window has closed: 1 when the close stopped a run,
    // or a command-line run never started or (headless) gave no product; else 0.
    int ExitStatus() const { return exitStatus_; }

    // Controls (the form design's names).
    QLineEdit* AsmIn1Edit;
    QPushButton* ASMButton;
    LogMemo* Memo1;
    QProgressBar* ProgressBar1;
    QCheckBox* PNdecoding;
    QCheckBox* RSolomon;
    QLabel* Label1;
    LedRound* iLed;
    QTimer* Timer1;
    QTimer* TimerCommLine;
    QMenu* File1;
    QAction* Open1;
    QAction* Exit1;
    QMenu* Settings1;
    QAction* MetopA1;
    QAction* FY3A3B1;
    QAction* MeteorMNx;
    QAction* DebugInfo1;
    QAction* About1;

    // Handlers.
    void ASMButtonClick();
    void Open1Click();
    void Exit1Click();
    void MetopA1Click();
    void FY3A3B1Click();
    void MeteorMNxClick();
    void DebugInfo1Click();
    void About1Click();
    void Timer1Timer();
    void Memo1DblClick();
    void TimerCommLineTimer();

    // Values of the window shared with the stages.
    int64_t ProgressCounter() const { return progressCounter_; }
    bool CommandLineRun() const { return commandLineRun_; }
    corvana::RunValues& Values() { return values_; }

    // For tests: the chains a run calls, and the open dialog's answer (nullopt = Cancel).
    void SetChainsForTesting(const corvana::Chains* chains) { chains_ = chains; }
    void SetOpenDialogForTesting(std::function<std::optional<QString>()> dialog) { openDialog_ = std::move(dialog); }

    // StageHost
    void log(std::string_view line) override;
    void setProgress(int64_t counter) override { progressCounter_ = counter; }
    void setProgressMax(int64_t max) override;
    void setProgressPosition(int64_t position) override;
    void setFileSizeLabel(const std::string& caption) override;
    bool ledActive() const override;
    corvana::LedColor ledColor() const override;
    void setLedActive(bool active) override;
    void setLedColor(corvana::LedColor color) override;
    void pumpEvents() override { pump_(); }
    bool stopRequested() const override;
    const corvana::Settings& settings() const override { return settings_; }
    void setCheck(bool corvana::Settings::*box, bool checked) override;
    void showException(const std::string& message) override;

protected:
    // Closing the window during a run (its close button, "Exit", a termination signal)
    // stops the run at its next record; the window closes once the run has ended.
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void setInputPath(const std::string& path);
    void bindCheck(QAbstractButton* control, bool corvana::Settings::*field);
    void bindText(QLineEdit* control, std::string corvana::Settings::*field);
    void endCommandLineRunHeadless();
    void showProgressPosition();

    std::vector<std::string> args_;
    corvana::Settings settings_;
    corvana::RunValues values_;
    int64_t progressCounter_ = 0;
    // The sync-marker search moves the bar at every kilobyte; the bar is redrawn with the pump.
    int64_t progressPosition_ = 0;
    bool progressPositionPending_ = false;
    bool commandLineRun_ = false;
    bool headless_ = false;
    bool running_ = false;
    corvana::RunEnd lastEnd_ = corvana::RunEnd::Refused;
    bool stop_ = false;   // the run in progress is to end at its next record
    int exitStatus_ = 0;
    platform::ThrottledPump pump_;
    std::vector<std::pair<bool corvana::Settings::*, QAbstractButton*>> checks_;
    const corvana::Chains* chains_ = nullptr;
    std::function<std::optional<QString>()> openDialog_;

    TMetop_settings* Metop_settings_ = nullptr;
    TFY3x_settings* FY3x_settings_ = nullptr;
    TDebugInfo* DebugInfo_ = nullptr;
    TMeteor_settings* Meteor_settings_ = nullptr;
};

// The program's five forms, created in the order of the entry: main window first (its
// FormCreate runs before any dialog exists), then the four dialogs, hidden.
struct CorvanaForms {
    explicit CorvanaForms(std::vector<std::string> args);
    ~CorvanaForms();
    TForm1* Form1;
    TMetop_settings* Metop_settings;
    TFY3x_settings* FY3x_settings;
    TDebugInfo* DebugInfo;
    TMeteor_settings* Meteor_settings;
};
