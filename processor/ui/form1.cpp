#include "processor/ui/form1.h"

#include "platform/boxes.h"
#include "platform/events.h"
#include "platform/headless.h"
#include "platform/paths.h"
#include "platform/stop_signal.h"
#include "processor/ui/dialogs.h"
#include "processor/ui/led.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <limits>

namespace {

constexpr const char* kCaption = "Corvana Processor 2019  v. 0.4.6  Beta  (MN2-2)";
constexpr const char* kAboutText = "Corvana Processor 2019  v. 0.4.6  (July 2019)";
constexpr const char* kDefaultInput = "~/RAW/cadu.bin";
constexpr const char* kOpenFolder = "~/RAW";
// Caption|pattern pairs as the form design has them.
constexpr const char* kOpenFilter =
    "Any file  (*.*)|*.*|Rx output  (*.bin)|*.bin|Rx output  (*.dat)|*.dat|CADU files (*.cad)|*.cad";
constexpr int kOpenFilterIndex = 2;  // 1-based: "Rx output  (*.bin)"
const QColor kLime(0x00, 0xFF, 0x00);
const QColor kRed(0xFF, 0x00, 0x00);

int clampToInt(int64_t v) {
    return static_cast<int>(std::clamp<int64_t>(v, 0, std::numeric_limits<int>::max()));
}

QString fromText(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

template <class T>
T* place(T* control, int left, int top, int width, int height) {
    // Fonts differ from the design's: never cut a caption short.
    control->setGeometry(left, top, std::max(width, control->sizeHint().width()), height);
    return control;
}

void makeBold(QWidget* w) {
    QFont f = w->font();
    f.setBold(true);
    w->setFont(f);
}

void showDialog(QDialog* dialog) {
    if (!dialog) return;
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

}  // namespace

void LogMemo::mouseDoubleClickEvent(QMouseEvent* e) {
    QPlainTextEdit::mouseDoubleClickEvent(e);
    emit doubleClicked();
}

TForm1::TForm1(std::vector<std::string> args, QWidget* parent)
    : QMainWindow(parent), args_(std::move(args)), pump_([this] {
          showProgressPosition();
          platform::ProcessMessages();
      }) {
    setObjectName("Form1");
    setWindowTitle(kCaption);
    ApplyFormLook(this);
    auto* client = new QWidget(this);
    setCentralWidget(client);

    AsmIn1Edit = place(new QLineEdit(fromText(platform::ExpandHome(kDefaultInput)), client), 40, 8, 273, 21);
    AsmIn1Edit->setObjectName("AsmIn1Edit");
    makeBold(AsmIn1Edit);
    ASMButton = place(new QPushButton("Process", client), 456, 24, 75, 25);
    ASMButton->setObjectName("ASMButton");
    makeBold(ASMButton);
    Memo1 = new LogMemo(client);
    Memo1->setObjectName("Memo1");
    Memo1->setGeometry(8, 72, 545, 209);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The design's memo has a vertical scroll bar only and wraps its lines.
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ProgressBar1 = new QProgressBar(client);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setGeometry(8, 288, 545, 16);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    PNdecoding = place(new QCheckBox("De-Randomization", client), 328, 8, 105, 17);
    PNdecoding->setObjectName("PNdecoding");
    RSolomon = place(new QCheckBox("Reed-Solomon", client), 328, 40, 97, 17);
    RSolomon->setObjectName("RSolomon");
    RSolomon->setChecked(true);
    Label1 = new QLabel("File size -------- bytes", client);
    Label1->setObjectName("Label1");
    Label1->move(8, 48);
    Label1->adjustSize();
    iLed = new LedRound(client);
    iLed->setObjectName("iLed");
    iLed->setGeometry(12, 11, 15, 15);
    iLed->setToolTip("ASM synchronizations.");
    setTabOrder(AsmIn1Edit, ASMButton);
    setTabOrder(ASMButton, Memo1);
    setTabOrder(Memo1, ProgressBar1);
    setTabOrder(ProgressBar1, PNdecoding);
    setTabOrder(PNdecoding, RSolomon);

    File1 = menuBar()->addMenu("File");
    Open1 = File1->addAction("Open...");
    File1->addSeparator();
    Exit1 = File1->addAction("Exit");
    Settings1 = menuBar()->addMenu("Settings");
    MetopA1 = Settings1->addAction("MetOp-A/B/C");
    FY3A3B1 = Settings1->addAction("FY3A/3B/3C");
    MeteorMNx = Settings1->addAction("MeteorMN2x");
    Settings1->addSeparator();
    DebugInfo1 = Settings1->addAction("Debug");
    About1 = menuBar()->addAction("About");

    Timer1 = new QTimer(this);
    Timer1->setInterval(200);
    TimerCommLine = new QTimer(this);
    TimerCommLine->setInterval(500);
    TimerCommLine->setSingleShot(true);

    connect(ASMButton, &QPushButton::clicked, this, &TForm1::ASMButtonClick);
    connect(Memo1, &LogMemo::doubleClicked, this, &TForm1::Memo1DblClick);
    connect(Open1, &QAction::triggered, this, &TForm1::Open1Click);
    connect(Exit1, &QAction::triggered, this, &TForm1::Exit1Click);
    connect(MetopA1, &QAction::triggered, this, &TForm1::MetopA1Click);
    connect(FY3A3B1, &QAction::triggered, this, &TForm1::FY3A3B1Click);
    connect(MeteorMNx, &QAction::triggered, this, &TForm1::MeteorMNxClick);
    connect(DebugInfo1, &QAction::triggered, this, &TForm1::DebugInfo1Click);
    connect(About1, &QAction::triggered, this, &TForm1::About1Click);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    connect(TimerCommLine, &QTimer::timeout, this, &TForm1::TimerCommLineTimer);

    // A path is bytes: what the operator types or picks is encoded as the system names
    // files, and a path from the command line is taken as it came (setInputPath).
    settings_.AsmIn1Edit = QFile::encodeName(AsmIn1Edit->text()).toStdString();
    connect(AsmIn1Edit, &QLineEdit::textChanged, this,
            [this](const QString& text) { settings_.AsmIn1Edit = QFile::encodeName(text).toStdString(); });
    bindCheck(PNdecoding, &corvana::Settings::PNdecoding);
    bindCheck(RSolomon, &corvana::Settings::RSolomon);

    const QSize clientSize(561, 312);
    setFixedSize(clientSize.width(), clientSize.height() + menuBar()->sizeHint().height());
    move(229, 127);
    Timer1->start();
    FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::AttachDialogs(TMetop_settings* metop, TFY3x_settings* fy3, TDebugInfo* debug,
                           TMeteor_settings* meteor) {
    using S = corvana::Settings;
    Metop_settings_ = metop;
    FY3x_settings_ = fy3;
    DebugInfo_ = debug;
    Meteor_settings_ = meteor;
    bindText(metop->VCID_Metop, &S::VCID_Metop);
    bindCheck(metop->APID103, &S::APID103);
    bindCheck(metop->APID104, &S::APID104);
    bindText(metop->MPDU_header, &S::MPDU_header);
    bindText(metop->MaxPkLen, &S::MaxPkLen);
    bindCheck(fy3->VCID5, &S::VCID5);
    bindCheck(fy3->VCID9, &S::VCID9);
    bindCheck(fy3->VCID3, &S::VCID3);
    bindCheck(meteor->Manchester_box, &S::Manchester_box);
    bindCheck(debug->GetVCDU, &S::GetVCDU);
    bindCheck(debug->GetAPID, &S::GetAPID);
    bindCheck(debug->FY3ASM, &S::FY3ASM);
    bindCheck(debug->Full_CADU, &S::Full_CADU);
    bindCheck(debug->DFiles, &S::DFiles);
}

void TForm1::bindCheck(QAbstractButton* control, bool corvana::Settings::*field) {
    settings_.*field = control->isChecked();
    connect(control, &QAbstractButton::toggled, this, [this, field](bool on) { settings_.*field = on; });
    checks_.emplace_back(field, control);
}

void TForm1::bindText(QLineEdit* control, std::string corvana::Settings::*field) {
    settings_.*field = control->text().toStdString();
    connect(control, &QLineEdit::textChanged, this,
            [this, field](const QString& text) { settings_.*field = text.toStdString(); });
}

void TForm1::FormCreate() {
    if (args_.empty() || args_[0].empty()) return;
    // A scheduler passes absolute paths; a relative one is taken from the current directory.
    const std::string& arg = args_[0];
    setInputPath(arg[0] == '/' ? arg : platform::JoinPath(platform::CurrentDir(), arg));
    TimerCommLine->start();
}

void TForm1::setInputPath(const std::string& path) {
    // The edit shows the path as well as it can; the run takes its bytes unchanged, which a
    // name that is no text in the system's encoding would not survive through the edit.
    AsmIn1Edit->setText(QFile::decodeName(QByteArray::fromStdString(path)));
    settings_.AsmIn1Edit = path;
}

void TForm1::TimerCommLineTimer() {
    TimerCommLine->stop();
    auto arg = [this](size_t position) { return position <= args_.size() ? args_[position - 1] : std::string(); };
    if (arg(2) == "DR_y") PNdecoding->setChecked(true);
    if (arg(2) == "DR_n") PNdecoding->setChecked(false);
    if (arg(3) == "RS_y") RSolomon->setChecked(true);
    if (arg(3) == "RS_n") RSolomon->setChecked(false);
    if (Meteor_settings_ && arg(4) == "MN_y") Meteor_settings_->Manchester_box->setChecked(true);
    if (Meteor_settings_ && arg(4) == "MN_n") Meteor_settings_->Manchester_box->setChecked(false);
    if (Metop_settings_ && arg(5) == "MET_n") Metop_settings_->APID104->setChecked(true);
    commandLineRun_ = true;
    ASMButton->click();
    if (headless_) endCommandLineRunHeadless();
}

void TForm1::endCommandLineRunHeadless() {
    // Nobody can see the window: the run's outcome is the exit status.
    if (lastEnd_ != corvana::RunEnd::Completed || values_.ProductRecordCount <= 0) exitStatus_ = 1;
    std::fflush(stdout);
    close();
    QCoreApplication::exit(exitStatus_);
}

void TForm1::ASMButtonClick() {
    ASMButton->setEnabled(false);
    running_ = true;
    stop_ = false;
    corvana::RunEnd end = corvana::RunEnd::ConversionError;
    try {
        end = corvana::ProcessingRun(*this, values_, chains_ ? *chains_ : corvana::DefaultChains());
    } catch (const std::exception& e) {
        showException(e.what());
    }
    running_ = false;
    lastEnd_ = end;
    showProgressPosition();
    // Enabled again on every end, a conversion error's included.
    ASMButton->setEnabled(true);
    if (stopRequested()) {
        // The window was closed during the run (or a signal stopped a call that waited
        // before the window heard of it), which has now ended: the program ends.
        if (end != corvana::RunEnd::Completed) exitStatus_ = 1;
        close();
        return;
    }
    if (end == corvana::RunEnd::Completed && commandLineRun_ && values_.ProductRecordCount > 0) close();
}

bool TForm1::stopRequested() const {
    return stop_ || platform::TerminationRequested() || platform::StopSignalled();
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (running_) {
        stop_ = true;
        event->ignore();
        // A signal while a box waits for an answer (a failed run's error box): nobody may be
        // there to give it.
        if (platform::TerminationRequested())
            if (QWidget* box = QApplication::activeModalWidget()) box->close();
        return;
    }
    // A command-line run that has not started never will: its pass went unprocessed.
    if (TimerCommLine->isActive()) {
        TimerCommLine->stop();
        exitStatus_ = 1;
    }
    // The dialogs go with the main window, so the program ends whatever was left open.
    const std::initializer_list<QWidget*> dialogs = {Metop_settings_, FY3x_settings_, DebugInfo_, Meteor_settings_};
    for (QWidget* dialog : dialogs)
        if (dialog) dialog->hide();
    QMainWindow::closeEvent(event);
}

void TForm1::Open1Click() {
    std::optional<QString> chosen;
    if (openDialog_) {
        chosen = openDialog_();
    } else {
        QStringList filters;
        const QStringList parts = QString(kOpenFilter).split('|');
        for (int i = 0; i + 1 < parts.size(); i += 2) filters << parts[i];
        QFileDialog dialog(this, QString(), fromText(platform::ExpandHome(kOpenFolder)));
        dialog.setNameFilters(filters);
        // Qt tidies the captions' double blanks: select from its own list, not by our text.
        dialog.selectNameFilter(dialog.nameFilters().value(kOpenFilterIndex - 1));
        dialog.setDefaultSuffix("bin");
        dialog.selectFile("*.bin");
        dialog.setFileMode(QFileDialog::ExistingFile);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            chosen = dialog.selectedFiles().first();
    }
    // Cancel leaves the dialog's file name as it was set: "*.bin".
    const QString name = chosen.value_or("*.bin");
    AsmIn1Edit->setText(name);
    AsmIn1Edit->setToolTip(name);
}

void TForm1::Exit1Click() { close(); }
void TForm1::MetopA1Click() { showDialog(Metop_settings_); }
void TForm1::FY3A3B1Click() { showDialog(FY3x_settings_); }
void TForm1::MeteorMNxClick() { showDialog(Meteor_settings_); }
void TForm1::DebugInfo1Click() { showDialog(DebugInfo_); }

void TForm1::About1Click() { platform::MessageBox(kAboutText, "About", platform::BoxIcon::Information, this); }

void TForm1::Timer1Timer() {
    showProgressPosition();
    ProgressBar1->setValue(clampToInt(progressCounter_));
}

void TForm1::Memo1DblClick() { Memo1->clear(); }

void TForm1::log(std::string_view line) {
    showProgressPosition();
    Memo1->appendPlainText(fromText(line));
    // The newest line is always in view, whatever the operator scrolled to or how wide the
    // lines are (the edit follows the end only while it is shown at the bottom).
    Memo1->verticalScrollBar()->setValue(Memo1->verticalScrollBar()->maximum());
    if (headless_) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
}

void TForm1::setProgressMax(int64_t max) {
    showProgressPosition();
    ProgressBar1->setMaximum(clampToInt(max));
}

void TForm1::setProgressPosition(int64_t position) {
    progressPosition_ = position;
    progressPositionPending_ = true;
}

void TForm1::showProgressPosition() {
    if (!progressPositionPending_) return;
    progressPositionPending_ = false;
    ProgressBar1->setValue(clampToInt(progressPosition_));
}

void TForm1::setFileSizeLabel(const std::string& caption) {
    Label1->setText(fromText(caption));
    Label1->adjustSize();
}

bool TForm1::ledActive() const { return iLed->active(); }

corvana::LedColor TForm1::ledColor() const {
    return iLed->activeColor() == kLime ? corvana::LedColor::Lime : corvana::LedColor::Red;
}

void TForm1::setLedActive(bool active) { iLed->setActive(active); }

void TForm1::setLedColor(corvana::LedColor color) {
    iLed->setActiveColor(color == corvana::LedColor::Lime ? kLime : kRed);
}

void TForm1::setCheck(bool corvana::Settings::*box, bool checked) {
    for (const auto& [field, control] : checks_)
        if (field == box) {
            control->setChecked(checked);  // its signal updates the settings
            return;
        }
    settings_.*box = checked;
}

void TForm1::showException(const std::string& message) { platform::ShowException(message); }

CorvanaForms::CorvanaForms(std::vector<std::string> args)
    : Form1(new TForm1(std::move(args))),
      // Owned by the main window: a dialog left open does not keep the program alive.
      Metop_settings(new TMetop_settings(Form1)),
      FY3x_settings(new TFY3x_settings(Form1)),
      DebugInfo(new TDebugInfo(Form1)),
      Meteor_settings(new TMeteor_settings(Form1)) {
    Form1->AttachDialogs(Metop_settings, FY3x_settings, DebugInfo, Meteor_settings);
}

CorvanaForms::~CorvanaForms() {
    delete Meteor_settings;
    delete DebugInfo;
    delete FY3x_settings;
    delete Metop_settings;
    delete Form1;
}
