#include "recorder/ui/form1.h"

#include "platform/beep.h"
#include "platform/boxes.h"
#include "platform/convert.h"
#include "platform/headless.h"
#include "platform/paths.h"
#include "recorder/core/display.h"
#include "recorder/core/receiver_search.h"
#include "recorder/ui/led_bar.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <thread>

namespace fennick {

namespace {
const QColor kRed(255, 0, 0);
const QColor kGreen(0, 128, 0);
const QColor kWindowColor(185, 209, 234);  // the system's gradient active caption colour

constexpr int kFontPixels = 11;
constexpr int kLabel1Left = 224;
constexpr int kLabelGap = 4;  // between a label's text and the next control or the edge

QFont FormFont() {
    QFont f("MS Sans Serif");
    f.setPixelSize(kFontPixels);
    return f;
}

// A label as wide as its text, from its place in the design up to `right`. Where the
// system's font is wider than the design's, a text that would not fit (the Manchester
// decoder's caption, a counter of millions of KB) is drawn smaller rather than cut.
void FitLabel(QLabel* label, int right) {
    QFont f = label->font();
    f.setPixelSize(kFontPixels);
    const int room = right - label->x();
    while (f.pixelSize() > 7 && QFontMetrics(f).horizontalAdvance(label->text()) > room)
        f.setPixelSize(f.pixelSize() - 1);
    if (f != label->font()) label->setFont(f);
    label->adjustSize();
}
}  // namespace

StatusBar::StatusBar(QWidget* parent) : QWidget(parent), panel_(new QLabel(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 0, 2, 0);
    layout->addWidget(panel_);
    panel_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setAutoFillBackground(true);
}

void StatusBar::SetColor(const QColor& c) {
    QPalette pal = palette();
    pal.setColor(QPalette::Window, c);
    setPalette(pal);
}

QColor StatusBar::Color() const { return palette().color(QPalette::Window); }

void StatusBar::SetPanelText(const std::string& text) { panel_->setText(QString::fromStdString(text)); }

std::string StatusBar::PanelText() const { return panel_->text().toStdString(); }

TForm1::TForm1(std::vector<std::string> args, DeviceFactory createDevice, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      args_(std::move(args)),
      createDevice_(std::move(createDevice)) {
    setWindowTitle("Fennickers v. 0.6");
    setFixedSize(353, 122);
    move(199, 119);
    setFont(FormFont());
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kWindowColor);
    setPalette(pal);
    setAutoFillBackground(true);

    ComboBox1 = new QComboBox(this);
    ComboBox1->setGeometry(144, 16, 97, 21);
    ComboBox1->setEditable(true);
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    for (const SatelliteMode& m : kModes) ComboBox1->addItem(m.listText);
    ComboBox1->setCurrentIndex(-1);
    ComboBox1->setEditText("SATELLITE");
    ComboBox1->setToolTip("Satellite");
    QFont bold = FormFont();
    bold.setBold(true);
    ComboBox1->setFont(bold);
    SetListColor(kRed);

    SpeedButton1 = new QPushButton(this);
    SpeedButton1->setGeometry(272, 16, 57, 22);
    SpeedButton1->setCheckable(true);
    SpeedButton1->setFont(bold);
    SetButtonCaption("START", kRed);

    Counter_Label = new QLabel(this);
    Counter_Label->move(8, 24);
    SetCaption(Counter_Label, kCounterIdle);
    Filename_Label = new QLabel(this);
    Filename_Label->move(8, 56);
    SetCaption(Filename_Label, "Filename xxxxxx.bin");
    Label1 = new QLabel(this);
    Label1->move(kLabel1Left, 56);
    SetCaption(Label1, "External Decoder");

    iLedBar1 = new LedBar(this);
    iLedBar1->setGeometry(8, 88, 337, 8);

    StatusBar1 = new StatusBar(this);
    StatusBar1->setGeometry(0, 122 - 17, 353, 17);

    Timer1 = new QTimer(this);
    Timer1->setInterval(250);
    Timer2 = new QTimer(this);
    Timer2->setInterval(600);

    try {
        WriteThread = std::make_unique<TWriteThread>(true, Xfer, [this]() -> usb::Endpoint* {
            return USBDevice ? USBDevice->BulkInEndPoint() : nullptr;
        });
    } catch (const std::exception&) {
        platform::MessageBox("Error");
    }

    connect(ComboBox1, &QComboBox::activated, this, [this](int) { ComboBox1Change(); });
    connect(ComboBox1->lineEdit(), &QLineEdit::textEdited, this, [this](const QString&) { ComboBox1Change(); });
    connect(SpeedButton1, &QPushButton::clicked, this, [this](bool) { SpeedButton1Click(); });
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    connect(Timer2, &QTimer::timeout, this, &TForm1::Timer2Timer);
}

TForm1::~TForm1() = default;

void TForm1::SetCaption(QLabel* label, const std::string& text) {
    label->setText(QString::fromStdString(text));
    // The counter and the capture name end before the control to their right.
    const int right = label == Label1 ? width() : label == Counter_Label ? ComboBox1->x() : kLabel1Left;
    FitLabel(label, right - kLabelGap);
}

void TForm1::SetListColor(const QColor& c) {
    QPalette pal = ComboBox1->palette();
    pal.setColor(QPalette::Base, c);
    pal.setColor(QPalette::Button, c);
    ComboBox1->setPalette(pal);
    ComboBox1->lineEdit()->setPalette(pal);
}

// The caption's colour is for an enabled button only: disabled (no receiver), it keeps the
// style's greyed text and looks as unusable as it is.
void TForm1::SetButtonCaption(const char* caption, const QColor& c) {
    SpeedButton1->setText(caption);
    QPalette pal = SpeedButton1->palette();
    pal.setColor(QPalette::Active, QPalette::ButtonText, c);
    pal.setColor(QPalette::Inactive, QPalette::ButtonText, c);
    SpeedButton1->setPalette(pal);
}

int TForm1::SelectedIndex() const {
    const int i = ComboBox1->currentIndex();
    return i >= 0 && ComboBox1->currentText() == ComboBox1->itemText(i) ? i : -1;
}

void TForm1::Pause100ms() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

void TForm1::FormCreate() {
    const int k = args_.empty() ? -1 : FindModeByKeyword(args_[0]);
    GetStreamerDevice();
    if (k < 0) {
        if (!args_.empty()) {
            start_ = Start::UnknownKeyword;
            std::string words;
            for (const SatelliteMode& m : kModes) words += std::string(" ") + m.keyword;
            startProblem_ = "Unknown mode '" + args_[0] + "'; the modes are:" + words;
        }
        return;
    }
    if (!receiverFound_) {
        start_ = Start::NoReceiver;
        startProblem_ = "No receiver found (USB 04B4:1003)";
        return;
    }
    ComboBox1->setCurrentIndex(k);  // shows the row; the change handler does not run
    try {
        RecordSeconds = platform::StrToInt(args_.size() > 1 ? args_[1] : std::string());
        timer2IntervalMs_ = int64_t{RecordSeconds} * 1000;
        SetModeParams();
        if (args_.size() == 4) {
            move(platform::StrToInt(args_[2]), y());
            move(x(), platform::StrToInt(args_[3]));
        }
    } catch (const platform::EConvertError& e) {
        start_ = Start::BadArgument;
        startProblem_ = e.what();
        platform::ShowException(e);
        return;
    }
    platform::Beep(450, 50);
    // Recorded all the same, but not the pass its mode asks for: the run fails at its end.
    decoderFailed_ = !ConfigDecoders();
    Pause100ms();
    // A recording time of 0 (or less) never ends by itself: the operator stops it.
    if (timer2IntervalMs_ > 0) Timer2->start(static_cast<int>(std::min<int64_t>(timer2IntervalMs_, INT_MAX)));
    SpeedButton1->setChecked(true);
    SpeedButton1Click();
    start_ = Start::Recording;
}

void TForm1::GetStreamerDevice() {
    SpeedButton1->setEnabled(false);
    ComboBox1->setEnabled(false);
    StatusBar1->SetColor(kRed);
    USBDevice = createDevice_ ? createDevice_() : nullptr;
    if (!USBDevice) return;
    const SearchResult r = SearchReceiver(*USBDevice);
    if (!r.found) return;
    receiverFound_ = true;
    SpeedButton1->setEnabled(true);
    ComboBox1->setEnabled(true);
    StatusBar1->SetColor(kGreen);
    if (r.panelChanged) StatusBar1->SetPanelText(r.panelText);
}

bool TForm1::ConfigDecoders() {
    if (!USBDevice) return false;
    const int k = SelectedIndex();
    switch (SendDecoderCommand(*USBDevice, k)) {
        case DecoderResult::NotSent: return false;
        case DecoderResult::Accepted: SetCaption(Label1, kModes[k].acceptedText); return true;
        case DecoderResult::Failed:
            platform::MessageBox(kModes[k].failedText, "", platform::BoxIcon::Warning, this);
            return false;
    }
    return false;
}

void TForm1::SetModeParams() {
    const int k = SelectedIndex();
    if (!IsModeIndex(k)) return;
    SetListColor(kGreen);
    FilePrefix = kModes[k].prefix;
    Xfer.XferSize = kModes[k].xferSize;
    Xfer.XferTimeout = kModes[k].xferTimeout;
}

void TForm1::ComboBox1Change() {
    if (!IsModeIndex(SelectedIndex())) return;
    SetModeParams();
    ConfigDecoders();
    Pause100ms();
}

void TForm1::SpeedButton1Click() {
    if (SpeedButton1->isChecked()) StartRecording();
    else StopRecording(true);
}

// The thread is held here: FileHandle, FileName and TotalBytes are ours until the release.
void TForm1::StartRecording() {
    SetButtonCaption("STOP", kGreen);
    WriteThread->TotalBytes = 0;
    Timer1->start();
    WriteThread->FileName = CaptureFileName(Now());
    const std::string name = FilePrefix + WriteThread->FileName;
    const std::string path = platform::JoinPath(platform::CurrentDir(), name);
    int error = 0;
    const bool created = WriteThread->FileHandle.Create(path, error);
    SetCaption(Filename_Label, name);
    WriteThread->TakeWriteError();
    WriteThread->TakeReadFailures();
    WriteThread->TakeUnqueuedTime();
    writeWarned_ = !created;
    readWarned_ = false;
    unqueued_ = unqueuedTold_ = {};
    captureFailed_ |= !created;
    SetCounterAlarm(!created);
    // Recording goes on: the counter still shows what the receiver sends.
    if (!created) Warn("Create file failed !\n" + path + "\n" + CaptureErrorText(error));
    WriteThread->Resume();
}

bool TForm1::StopRecording(bool byOperator) {
    SetButtonCaption("START", kRed);
    Timer1->stop();
    iLedBar1->SetPosition(0);
    return HoldAndClose(byOperator);
}

// The file is closed only once the thread is held; a failure of the last writes or of the
// close itself is reported like any other write. A thread that does not hold in time is
// stuck, mostly in a write that may never return (a pipe nobody reads, a stalled mount):
// the recording has failed and the program ends, since a recorder that cannot stop one
// pass cannot record the next.
bool TForm1::HoldAndClose(bool byOperator) {
    if (stuck_) return false;  // reported once; the program is ending
    if (!WriteThread->Suspend(kHoldLimitSeconds * 1000)) {
        stuck_ = true;
        captureFailed_ = true;
        SetCounterAlarm(true);
        const std::string text = std::string("Write to file failed !\n") +
                                 (WriteThread->Writing() ? "the write did not return in " : "the write thread did not stop in ") +
                                 std::to_string(kHoldLimitSeconds) + " s";
        // A box that waits for OK only for an operator who is there: the timed end and a
        // signal must end the program.
        if (byOperator && !windowGone_)
            platform::MessageBox(text, "", platform::BoxIcon::Warning, this);
        else
            std::fprintf(stderr, "%s\n", text.c_str());
        CheckUnqueued(true);
        // The file stays open: the write may still land in it.
        close();
        return false;
    }
    const int closeError = WriteThread->FileHandle.Close();
    CheckWriteError();
    ReportWriteError(closeError);
    CheckReadFailures();
    CheckUnqueued(true);
    return true;
}

bool TForm1::FinishRun() {
    windowGone_ = true;
    if (WriteThread && SpeedButton1->isChecked() && !stuck_) HoldAndClose(false);
    return AllCapturesStored() && !decoderFailed_;
}

void TForm1::Timer1Timer() {
    SetCaption(Counter_Label, CounterCaption(WriteThread->TotalBytes.load()));
    iLedBar1->SetPosition(LedPos);
    LedPos = NextLedPos(LedPos);
    CheckWriteError();
    CheckReadFailures();
    CheckUnqueued(false);
}

void TForm1::CheckWriteError() { ReportWriteError(WriteThread->TakeWriteError()); }

void TForm1::ReportWriteError(int error) {
    if (!error) return;
    captureFailed_ = true;
    if (writeWarned_) return;
    writeWarned_ = true;
    SetCounterAlarm(true);
    Warn("Write to file failed !\n" + CaptureErrorText(error));
}

// A receiver unplugged during a recording fails every read: the capture is not the pass.
void TForm1::CheckReadFailures() {
    if (WriteThread->TakeReadFailures() == 0) return;
    captureFailed_ = true;
    if (readWarned_) return;
    readWarned_ = true;
    SetCounterAlarm(true);
    Warn("Read from receiver failed !\nThe capture lacks what the receiver sent meanwhile.");
}

// The writes fell so far behind that every buffer waited for the disk: no read was queued,
// and the receiver kept only what its own buffer holds. The counter turns red at once; the
// warning comes once the stretch is over and its length known, and at the recording's end
// once more when later stretches added to it.
void TForm1::CheckUnqueued(bool end) {
    unqueued_ += WriteThread->TakeUnqueuedTime();
    const auto now = WriteThread->UnqueuedNow();
    if (unqueued_ == std::chrono::nanoseconds{} && now == std::chrono::nanoseconds{}) return;
    captureFailed_ = true;
    SetCounterAlarm(true);
    if (now > std::chrono::nanoseconds{} || unqueued_ == unqueuedTold_) return;
    const bool again = unqueuedTold_ > std::chrono::nanoseconds{};
    if (again && !end) return;
    unqueuedTold_ = unqueued_;
    Warn("Write to file too slow !\nEvery buffer waited for the disk: no read was queued for " +
         DurationText(unqueued_) + (again ? " in all" : "") + ", and the receiver may have lost data meanwhile.");
}

void TForm1::SetCounterAlarm(bool alarm) {
    QPalette pal = Counter_Label->palette();
    pal.setColor(QPalette::WindowText, alarm ? kRed : palette().color(QPalette::WindowText));
    Counter_Label->setPalette(pal);
}

// Not modal: the recording and the timed end of an unattended run must carry on.
void TForm1::Warn(const std::string& text) {
    if (windowGone_) {
        std::fprintf(stderr, "%s\n", text.c_str());
        return;
    }
    if (platform::IsHeadless()) {
        platform::MessageBox(text, "", platform::BoxIcon::Warning, this);
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Warning, QString(), QString::fromStdString(text), QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

void TForm1::Timer2Timer() {
    Timer2->stop();
    SpeedButton1->setChecked(false);
    StopRecording(false);
    platform::Beep(1400, 50);
    timedEnd_ = true;
    close();
}

}  // namespace fennick
