#pragma once
// The recorder's one window: the mode list, START/STOP, the counter, the capture name,
// the decoder state, the running light and the receiver's status bar; the command line
// that records one pass unattended.
#include "recorder/core/modes.h"
#include "recorder/core/write_thread.h"
#include "recorder/usb/device.h"

#include <QWidget>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QTimer;

namespace fennick {

class LedBar;

// The bottom bar: one text panel, coloured by the receiver's state.
class StatusBar : public QWidget {
    Q_OBJECT
public:
    explicit StatusBar(QWidget* parent);
    void SetColor(const QColor& c);
    QColor Color() const;
    void SetPanelText(const std::string& text);
    std::string PanelText() const;

private:
    QLabel* panel_;
};

class TForm1 : public QWidget {
    Q_OBJECT
public:
    using DeviceFactory = std::function<std::unique_ptr<usb::Device>()>;

    // args: the command line after the program's name. The factory creates the device
    // object (device 0 open if there is one), or returns nullptr when it cannot.
    TForm1(std::vector<std::string> args, DeviceFactory createDevice, QWidget* parent = nullptr);
    ~TForm1() override;

    // How the command line ended, for the unattended (headless) start.
    enum class Start { Window, Recording, UnknownKeyword, NoReceiver, BadArgument };
    Start StartOutcome() const { return start_; }
    // Why a command-line start cannot record, for standard error.
    std::string StartProblem() const { return startProblem_; }

    void FormCreate();
    void GetStreamerDevice();
    // True when the receiver took the command.
    bool ConfigDecoders();
    void ComboBox1Change();
    void SetModeParams();
    void SpeedButton1Click();
    void Timer1Timer();
    void Timer2Timer();

    // The list's selected index: -1 when its edit text is no item's.
    int SelectedIndex() const;
    bool ReceiverFound() const { return receiverFound_; }
    bool TimedEndDone() const { return timedEnd_; }
    // The write thread could not be created: "Error" was shown, the program must end.
    bool CreationFailed() const { return !WriteThread; }
    // False once a capture of this run could not be created, or a write or its close
    // failed: what the receiver sent is then not all stored.
    bool AllCapturesStored() const { return !captureFailed_; }
    // The decoder command of the command line was not taken: the pass is recorded with
    // another decoder than its mode asks for.
    bool DecoderFailed() const { return decoderFailed_; }
    // After the window closed: a recording still running (the window closed by the operator
    // or a signal) is held and its file closed, with its failures reported on standard
    // error. Returns the program's exit status: true when every capture was stored and the
    // command line's decoder command was taken.
    bool FinishRun();
    // A hold ran out of time (a write that never returns: a pipe nobody reads, a stalled
    // mount). The failure is reported and the window closed; the program must then end
    // without waiting for the write thread.
    bool WriteThreadStuck() const { return stuck_; }

    // How long STOP, the timed end and the program's end wait for the write thread to hold.
    static constexpr int kHoldLimitSeconds = 5;

    QComboBox* ComboBox1;
    QPushButton* SpeedButton1;
    QLabel* Counter_Label;
    QLabel* Filename_Label;
    QLabel* Label1;
    LedBar* iLedBar1;
    StatusBar* StatusBar1;
    QTimer* Timer1;
    QTimer* Timer2;

    // Module-level state of the recorder (one window per program).
    std::string FilePrefix = kDefaultPrefix;
    TransferParams Xfer;  // XferSize, XferTimeout
    int32_t RecordSeconds = 0;
    int32_t LedPos = 0;
    std::unique_ptr<usb::Device> USBDevice;
    std::unique_ptr<TWriteThread> WriteThread;  // after USBDevice: it ends first

    // The clock START names its file by (tests fix it).
    std::function<std::time_t()> Now = [] { return std::time(nullptr); };

private:
    void StartRecording();
    bool StopRecording(bool byOperator);
    bool HoldAndClose(bool byOperator);
    void SetCaption(QLabel* label, const std::string& text);
    void Pause100ms();
    void SetListColor(const QColor& c);
    void SetButtonCaption(const char* caption, const QColor& c);
    void CheckWriteError();
    void ReportWriteError(int error);
    void CheckReadFailures();
    void CheckUnqueued(bool end);
    void Warn(const std::string& text);
    void SetCounterAlarm(bool alarm);

    std::vector<std::string> args_;
    DeviceFactory createDevice_;
    bool receiverFound_ = false;
    bool timedEnd_ = false;
    enum Start start_ = Start::Window;
    std::string startProblem_;
    int64_t timer2IntervalMs_ = 600;
    bool writeWarned_ = false;  // one warning per recording
    bool readWarned_ = false;   // the same for failed reads
    // Time without a queued read in this recording, and how much of it the operator was told.
    std::chrono::nanoseconds unqueued_{};
    std::chrono::nanoseconds unqueuedTold_{};
    bool captureFailed_ = false;
    bool decoderFailed_ = false;
    bool stuck_ = false;
    bool windowGone_ = false;   // warnings go to standard error only
};

}  // namespace fennick
