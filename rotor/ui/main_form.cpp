#include "rotor/ui/main_form.h"

#include "platform/beep.h"
#include "platform/headless.h"
#include "platform/paths.h"
#include "rotor/core/axes.h"
#include "rotor/core/number_text.h"
#include "rotor/core/rotor_timer.h"
#include "rotor/link/com_port.h"
#include "rotor/link/registry.h"
#include "rotor/link/tracking_link.h"
#include "rotor/ui/forms.h"
#include "rotor/ui/guard.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>

namespace pellmar {

namespace {
const char* const kSettingsKey = "\\Software\\Brask\\Orbitron\\Pellmar";
const char* const kTrackerKey = "\\Software\\Brask\\Orbitron";
const QColor kSkyBlue(0xA6, 0xCA, 0xF0);
constexpr size_t kShownTrackingText = 160;

QString qs(const std::string& s) { return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())); }

QLabel* heading(const char* text) {
    auto* l = new QLabel(text);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    l->setStyleSheet("color: green;");
    return l;
}

QFrame* bevel() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QLabel* value(const char* text) { return new QLabel(text); }

// Checking a radio button unchecks the other and runs its click handler; unchecking runs
// nothing and may leave both unchecked.
void setRadio(QRadioButton* button, bool checked, void (TFMain::*click)(), TFMain* form) {
    if (checked) {
        if (!button->isChecked()) {
            button->setChecked(true);
            (form->*click)();
        }
    } else {
        button->setAutoExclusive(false);
        button->setChecked(false);
        button->setAutoExclusive(true);
    }
}

void printOnStandardError(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(QApplication::applicationName()), message.c_str());
    std::fflush(stderr);
}

// A failure while the window closes: the standard error box, which prints when headless.
// A close asked for by a signal must end, so a box that waits for OK is not shown then.
void reportCloseFailure(const std::string& message) {
    if (platform::TerminationRequested() && !platform::IsHeadless()) {
        printOnStandardError(message);
        return;
    }
    platform::ShowException(message);
}

// What a window shows in a status, printed when there is no screen to show it.
void sayWhenHeadless(const std::string& message) {
    if (platform::IsHeadless()) printOnStandardError(message);
}

// Bytes up to 32 (blanks and control characters) off both ends.
std::string trimControl(const std::string& s) {
    size_t from = 0, to = s.size();
    while (from < to && static_cast<unsigned char>(s[from]) <= 32) ++from;
    while (to > from && static_cast<unsigned char>(s[to - 1]) <= 32) --to;
    return s.substr(from, to - from);
}
}  // namespace

TFMain::TFMain(std::string appDir) : AppDir(std::move(appDir)) {
    buildControls();
    try {
        FormCreate();
    } catch (const std::exception& e) {
        failed_ = true;
        platform::ShowException(e);
    }
    // Created after the main window has loaded the settings: the donate window shows Donate.
    Form1 = new TForm1(*this);
    Form2 = new TForm2(*this);
}

TFMain::~TFMain() = default;

void TFMain::buildControls() {
    setWindowTitle("Pellmar  v.1.6");
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kSkyBlue);
    setPalette(pal);
    setAutoFillBackground(true);

    auto* menu = menuBar();
    Setting1 = menu->addAction("Setting");
    Close1 = menu->addAction("About");

    auto* central = new QWidget;
    auto* grid = new QGridLayout(central);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(4);
    int row = 0;
    auto label = [&](const char* text, int r, int c) { grid->addWidget(new QLabel(text), r, c); };

    CPP = new QComboBox;
    for (const std::string& name : EnumComPorts()) CPP->addItem(qs(name));
    const int com1 = CPP->findText("COM1");
    CPP->setCurrentIndex(com1 >= 0 ? com1 : 0);
    CPP->setMinimumWidth(110);
    label("Rotor Port:", row, 0);
    grid->addWidget(CPP, row, 1);
    label("Type:", row, 2);
    RadioButton1 = new QRadioButton("Alt-Az");
    RadioButton2 = new QRadioButton("X-Y");
    RadioButton2->setChecked(true);
    auto* types = new QHBoxLayout;
    types->addWidget(RadioButton1);
    types->addWidget(RadioButton2);
    grid->addLayout(types, row++, 3);

    op = new QPushButton("Open port");
    op->setCheckable(true);
    op->setChecked(true);
    SpeedButton4 = new QPushButton("Exit");
    grid->addWidget(op, row, 0, 1, 2);
    grid->addWidget(SpeedButton4, row++, 2, 1, 2);

    // A caption and its value label; wide ones span the other column.
    auto field = [&](QLabel* caption, const char* initial, int column, bool wide) {
        grid->addWidget(caption, row, column);
        QLabel* v = value(initial);
        grid->addWidget(v, row, column + 1, 1, wide ? 3 : 1);
        if (wide || column == 2) ++row;
        return v;
    };
    auto section = [&](const char* title) {
        grid->addWidget(bevel(), row++, 0, 1, 4);
        grid->addWidget(heading(title), row++, 0, 1, 4);
    };
    QFont bold = font();
    bold.setBold(true);
    auto boldLabel = [&](const char* text) {
        auto* l = new QLabel(text);
        l->setFont(bold);
        return l;
    };

    section(" DDE ");
    l_dd = field(new QLabel("Convers. status:"), "Closed", 0, true);
    grid->addWidget(new QLabel("Received string:"), row, 0);
    l_st = value("No data");
    l_st->setWordWrap(true);
    l_st->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    l_st->setFixedHeight(2 * l_st->fontMetrics().lineSpacing() + 2);
    l_st->setFixedWidth(300);
    grid->addWidget(l_st, row++, 1, 1, 3);

    section(" Data ");
    l_na = field(new QLabel("Sat name:"), "?", 0, true);
    l_az = field(new QLabel("Azimuth:"), "?", 0, false);
    l_el = field(new QLabel("Elevation:"), "?", 2, false);
    l_uf = field(new QLabel("Offset:"), "?", 0, false);
    l_df = field(new QLabel("Offset:"), "?", 2, false);

    section(" Rotor ");
    l_um = field(boldLabel("X:"), "?", 0, false);
    l_dm = field(boldLabel("Y:"), "?", 2, false);
    Label19 = field(new QLabel("Offset:"), "?", 0, false);
    Label20 = field(new QLabel("Offset:"), "?", 2, false);
    s_te = value("Transmission error");
    QPalette red = s_te->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    s_te->setPalette(red);
    s_te->setAutoFillBackground(true);  // covers s_ac, in whose place it stands
    s_te->setVisible(false);
    grid->addWidget(s_te, row, 1, 1, 3);
    s_ac = field(new QLabel("Port status:"), "Closed", 0, true);
    s_te->raise();
    l_cm = field(new QLabel("Last command:"), "?", 0, true);
    CheckBox1 = new QCheckBox("Flip Mode");
    CheckBox1->setToolTip("Only for 180 deg. elevation rotors");
    SpeedButton1 = new QPushButton("Stop Azimuth/Flip");
    SpeedButton1->setCheckable(true);
    grid->addWidget(CheckBox1, row, 0, 1, 2);
    grid->addWidget(SpeedButton1, row++, 2, 1, 2);
    setCentralWidget(central);

    CP = new ComPort(this);
    Tracking = new TrackingLink("Orbitron", "Tracking", "TrackingData", this);
    Tracking->ServiceApplication = "orbitron";
    Timer = new QTimer(this);
    Timer->setInterval(500);
    TimeOut = new QTimer(this);
    TimeOut->setInterval(1000);
    Timer1 = new QTimer(this);
    Timer1->setInterval(1000);

    CP->OnAfterOpen = [this] { CPAfterOpen(); };
    CP->OnAfterClose = [this] { CPAfterClose(); };
    Tracking->OnOpen = [this] { TrackingOpen(); };
    Tracking->OnClose = [this] { TrackingClose(); };
    Tracking->OnNotLinked = [this](const std::string& why) {
        l_dd->setToolTip(qs(why));
        sayWhenHeadless(why);
    };
    Tracking->OnChange = [this](const std::string& text) { Guarded([&] { TrackingDataChange(text); }); };
    connect(op, &QPushButton::clicked, this, [this] { Guarded([this] { opClick(); }); });
    connect(CPP, &QComboBox::activated, this, [this] { Guarded([this] { CPPChange(); }); });
    // A click changes both stored states; the start's checking runs the handlers too, so
    // the operator's change is noted here.
    const auto typeChanged = [this] {
        SettingChanged("TypeAltAz");
        SettingChanged("TypeXY");
    };
    connect(RadioButton1, &QRadioButton::clicked, this, [this, typeChanged] {
        typeChanged();
        RadioButton1Click();
    });
    connect(RadioButton2, &QRadioButton::clicked, this, [this, typeChanged] {
        typeChanged();
        RadioButton2Click();
    });
    connect(CheckBox1, &QCheckBox::clicked, this, [this] { CheckBox1Click(); });
    connect(SpeedButton1, &QPushButton::clicked, this, [this] { SpeedButton1Click(); });
    connect(SpeedButton4, &QPushButton::clicked, this, [this] { SpeedButton4Click(); });
    connect(Setting1, &QAction::triggered, this, [this] { Setting1Click(); });
    connect(Close1, &QAction::triggered, this, [this] { Close1Click(); });
    connect(TimeOut, &QTimer::timeout, this, [this] { TimeOutTimer(); });
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    connect(Timer, &QTimer::timeout, this, [this] {
        // A port that fails every write would pile up one error box per check.
        if (timerErrorShowing_) return;
        try {
            TimerTimer();
        } catch (const std::exception& e) {
            timerErrorShowing_ = true;
            failed_ = true;
            platform::ShowException(e);
            timerErrorShowing_ = false;
        }
    });
    Timer1->start();

    layout()->setSizeConstraint(QLayout::SetFixedSize);  // fixed border
}

void TFMain::FormCreate() {
    ParseTrackingData("", SatData);
    ShowSatData(SatData);

    if (AppDir.empty()) AppDir = platform::ExecutableDir();
    if (AppDir.back() != '/') AppDir += '/';
    std::error_code ec;
    std::filesystem::current_path(AppDir, ec);

    // Each value is read on its own: one that cannot be read is reported and skipped, and
    // the start goes on. Each value read is held by the session; what could not be read,
    // and a port the list does not hold, is not, and stays in the store as it is. The start
    // only reads: missing keys are made by the close, which writes the file once.
    Registry reg;
    const auto read = [&](const char* name, const std::function<void()>& load) {
        if (!reg.ValueExists(name)) return;
        try {
            load();
            held_.Hold(name);
        } catch (const ERegistryException& e) {
            reportStartFailure(e.what());
        }
    };
    if (reg.OpenKey(kSettingsKey, false)) {
        std::string port;
        bool portRead = true;
        try {
            port = reg.ReadString("ComPort");
        } catch (const ERegistryException& e) {
            reportStartFailure(e.what());
            portRead = false;
        }
        read("AzOffset", [&] { AzOffset = reg.ReadFloat("AzOffset"); });
        read("ElOffset", [&] { ElOffset = reg.ReadFloat("ElOffset"); });
        read("XOffset", [&] { XOffset = reg.ReadFloat("XOffset"); });
        read("YOffset", [&] { YOffset = reg.ReadFloat("YOffset"); });
        read("TypeAltAz", [&] { setRadio(RadioButton1, reg.ReadBool("TypeAltAz"), &TFMain::RadioButton1Click, this); });
        read("TypeXY", [&] { setRadio(RadioButton2, reg.ReadBool("TypeXY"), &TFMain::RadioButton2Click, this); });
        read("FlipMode", [&] { FlipMode = reg.ReadBool("FlipMode"); });
        read("Donate", [&] { Donate = reg.ReadBool("Donate"); });
        CheckBox1->setChecked(FlipMode);
        // The rotor's port is the stored one or none: another device may sit on the
        // list's first port. Only a start with no port stored takes the list's own.
        const int listed = CPP->findText(qs(port), Qt::MatchFixedString);  // letter case ignored
        if (!portRead) {
            keepPortClosed("Stored port not read");
        } else if (!port.empty() && listed < 0) {
            keepPortClosed("Port " + port + " not found");
        } else if (!port.empty()) {
            CPP->setCurrentIndex(listed);
            held_.Hold("ComPort");
        }
    } else if (reg.ReadFailed()) {
        // Never written over: a file this session could not read is left as it is.
        settingsUnread_ = true;
        reportStartFailure("Cannot read the settings from " + reg.Path() + ": " + reg.LastError());
        keepPortClosed("Stored port not read");
    }
    held_.Started(settingValues());
    if (reg.LinesNotUnderstood() > 0) {
        failed_ = true;
        platform::MessageBox("Lines not understood were kept: " + std::to_string(reg.LinesNotUnderstood()),
                             QApplication::applicationName().toStdString(), platform::BoxIcon::Warning);
    }
    if (FindServiceProgram(AppDir + "orbitron").empty()) {
        makeTrackerKey_ = true;
        if (reg.OpenKey(kTrackerKey, false)) {
            try {
                Tracking->ServiceApplication = reg.ReadString("Path") + "orbitron";
                // The program runs as pellmar's user: only a file nobody else wrote may choose it.
                if (reg.ValueExists("Path") && !reg.WrittenByOthers().empty())
                    Tracking->NotToStart = "its path comes from settings that another user could have written (" +
                                           reg.WrittenByOthers() + ")";
            } catch (const ERegistryException& e) {
                reportStartFailure(e.what());
            }
        }
    }
    reg.CloseKey();

    if (!Tracking->OpenLink()) {
        // No positions will come this session, so the rotor will not move: that is said,
        // and the run fails. Another user's server is shown in a box.
        failed_ = true;
        l_dd->setText("Not linked");
        l_dd->setToolTip(qs(Tracking->NotLinked()));
        if (!Tracking->Refused().empty()) platform::ShowException(Tracking->Refused());
        else sayWhenHeadless(Tracking->NotLinked());
    }

    if (RadioButton2->isChecked()) {
        CheckBox1->setEnabled(false);
        SpeedButton1->setEnabled(false);
    }
}

void TFMain::reportStartFailure(const std::string& message) {
    failed_ = true;
    platform::ShowException(message);
}

void TFMain::keepPortClosed(const std::string& why) {
    holdPortClosed_ = true;
    op->setChecked(false);
    s_ac->setText(qs(why));
    failed_ = true;
    sayWhenHeadless(why + ": no port opened");
}

std::vector<RegistryValue> TFMain::settingValues() const {
    return {StringValue("ComPort", CPP->currentText().toLatin1().toStdString()),
            FloatValue("AzOffset", AzOffset),
            FloatValue("ElOffset", ElOffset),
            FloatValue("XOffset", XOffset),
            FloatValue("YOffset", YOffset),
            BoolValue("TypeAltAz", RadioButton1->isChecked()),
            BoolValue("TypeXY", RadioButton2->isChecked()),
            BoolValue("FlipMode", FlipMode),
            BoolValue("Donate", Donate)};
}

bool TFMain::saveSettings() {
    // Only what this session changed is written, into the store as it is at the close, so
    // another session's changes since this one started stay; values it lacks are made.
    const std::vector<RegistryValue> values = settingValues();
    Registry reg;
    bool saved = reg.OpenKey(kSettingsKey, true);
    if (saved) {
        held_.Save(reg, values);
        if (makeTrackerKey_) reg.OpenKey(kTrackerKey, true);  // the start read it, and it is made when missing
        // Only missing keys and values, where the store may not be written: a later close
        // makes them, and nothing of this session's is lost.
        saved = reg.CloseKey() || reg.NothingLost();
    }
    // A store the start could not read was reported then; it is not written now either.
    if (!saved && !(settingsUnread_ && reg.ReadFailed()))
        reportCloseFailure("Cannot save the settings to " + reg.Path() + ": " + reg.LastError());
    return saved;
}

bool TFMain::event(QEvent* e) {
    if (e->type() == QEvent::WindowActivate) Guarded([this] { FormActivate(); });
    if (e->type() == QEvent::Show && !property("placed").toBool()) {
        setProperty("placed", true);
        if (QScreen* screen = QApplication::primaryScreen())
            move(screen->availableGeometry().center() - rect().center());
    }
    return QMainWindow::event(e);
}

void TFMain::closeEvent(QCloseEvent* e) {
    if (FormCloseQuery()) {
        e->accept();
        Form1->hide();
        Form2->hide();
        // The station asked the program to end: an error box still waiting for OK (a
        // rotor write that failed) must not keep it running. Every event loop ends.
        if (platform::TerminationRequested()) QCoreApplication::exit(0);
    } else {
        e->ignore();
    }
}

void TFMain::portNotOpened(const EComPort& e) {
    op->setChecked(false);
    // The rotor will not move: said in the port status, and the run fails.
    failed_ = true;
    const bool named = !CP->Port().empty();  // the list may have no port at all
    const std::string why = named ? "Port " + CP->Port() + " cannot be opened" : "No port chosen";
    s_ac->setText(qs(why));
    s_ac->setToolTip(qs(e.what()));
    sayWhenHeadless(named ? why + " (" + CP->OpenError() + "): no port opened" : why + ": no port opened");
}

void TFMain::FormActivate() {
    if (holdPortClosed_) return;  // until the operator picks a port
    try {
        CP->SetPort(CPP->currentText().toLatin1().toStdString());
        CP->Open();
    } catch (const EComPort& e) {
        portNotOpened(e);
    }
}

bool TFMain::FormCloseQuery() {
    Timer->stop();
    if (!saveSettings()) failed_ = true;
    waitForReply();
    try {
        SendRotorCommand(Command::STOP);
    } catch (const EComPort& e) {
        failed_ = true;
        reportCloseFailure(e.what());
        // The station asked the program to end: it ends, having said what failed.
        if (platform::TerminationRequested()) return true;
        // The operator's close does not complete, so the operator learns that the rotor
        // was not stopped; a port that cannot be written is let go so the next close ends.
        CP->Close();
        return false;
    }
    return true;
}

void TFMain::waitForReply() {
    // Sleeps until an event comes; the STOP's time-out is always running while ReplyWait is set.
    while (ReplyWait != 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void TFMain::TrackingOpen() {
    l_dd->setText("Opened");
    l_dd->setToolTip({});
    if (linkLost_) {
        linkLost_ = false;
        sayWhenHeadless("Tracking link to " + Tracking->SocketPath() + " opened again");
    }
}

void TFMain::TrackingClose() {
    // The tracking program ended or restarted: the rotor stops following until it serves
    // again, which is tried for as long as the session runs.
    linkLost_ = true;
    const std::string lost = "Tracking link to " + Tracking->SocketPath() + " lost: linking again";
    l_dd->setText("Link lost");
    l_dd->setToolTip(qs(lost));
    sayWhenHeadless(lost);
    Tracking->Relink();
    l_st->setText("No data");
    ParseTrackingData("", SatData);
    ShowSatData(SatData);
}

void TFMain::TrackingDataChange(const std::string& text) {
    const std::string s = trimControl(text);
    // Two lines of the label show far less than this; shaping a megabyte would stall the window.
    l_st->setText(s.empty() ? QString("No data") : qs(s.substr(0, kShownTrackingText)));
    ParseTrackingData(s, SatData);
    ShowSatData(SatData);
}

void TFMain::opClick() {
    const bool down = op->isChecked();
    if (down == CP->Connected()) {
        op->setChecked(!down);
        return;
    }
    try {
        if (!down) {
            // A tick in the same turn as the stop's time-out would move the rotor again
            // between its stop and the port's closing; the opening resets the ticks anyway.
            Timer->stop();
            waitForReply();
            try {
                SendRotorCommand(Command::STOP);
            } catch (const EComPort&) {
                Timer->start();  // the port stays open, and so does the rotor timer
                throw;
            }
            CP->Close();
        } else {
            try {
                if (holdPortClosed_) {  // the operator asks for the port the list shows
                    holdPortClosed_ = false;
                    CP->SetPort(CPP->currentText().toLatin1().toStdString());
                }
                CP->Open();
            } catch (const EComPort& e) {
                portNotOpened(e);
            }
        }
    } catch (const EComPort&) {
        op->setChecked(false);
    }
}

void TFMain::CPPChange() {
    SettingChanged("ComPort");
    holdPortClosed_ = false;
    try {
        if (CP->Connected()) CP->Close();
        CP->SetPort(CPP->currentText().toLatin1().toStdString());
        if (op->isChecked()) CP->Open();
    } catch (const EComPort& e) {
        portNotOpened(e);
    }
}

void TFMain::CPAfterOpen() {
    s_te->setVisible(false);
    TimerTicks = 0;
    LastAxis1 = kNoAxisSent;
    s_ac->setText("Opened");
    Timer->start();
}

void TFMain::CPAfterClose() {
    Timer->stop();
    if (isVisible()) s_te->setVisible(false);
    l_cm->clear();
    s_ac->setText("Closed");
}

void TFMain::RadioButton1Click() {
    CheckBox1->setEnabled(true);
    SpeedButton1->setEnabled(true);
}

void TFMain::RadioButton2Click() {
    CheckBox1->setEnabled(false);
    SpeedButton1->setEnabled(false);
}

void TFMain::CheckBox1Click() {
    FlipMode = CheckBox1->isChecked();
    SettingChanged("FlipMode");
}

void TFMain::SpeedButton1Click() {
    QPalette pal = SpeedButton1->palette();
    pal.setColor(QPalette::ButtonText, SpeedButton1->isChecked() ? Qt::red : Qt::black);
    SpeedButton1->setPalette(pal);
    if (SpeedButton1->isChecked()) platform::Beep(800, 100);
}

void TFMain::SpeedButton4Click() { close(); }

void TFMain::Setting1Click() {
    Form1->show();
    Form1->raise();
    Form1->activateWindow();
}

void TFMain::Close1Click() { Form2->show(); }

void TFMain::Timer1Timer() {
    if (Donate) {
        Timer1->stop();
        return;
    }
    Timer1->setInterval(10000);
    if (Form2->isVisible()) {
        Form2->close();
        Timer1->stop();
    } else {
        Form2->show();
    }
}

void TFMain::ShowSatData(const TSatData& record) {
    l_na->setText(qs(record.SatName));
    l_az->setText(qs(FixedText(record.Azimuth, 4, 1)));
    l_el->setText(qs(FixedText(record.Elevation, 4, 1)));
    l_uf->setText(qs(FixedText(AzOffset, 4, 1)));
    l_df->setText(qs(FixedText(ElOffset, 4, 1)));
    const XYAngles a = ComputeXYAngles(record.Azimuth, record.Elevation, AzOffset, ElOffset);
    XAngle = a.x;
    YAngle = a.y;
    l_um->setText(qs(FixedText(XAngle, 4, 2)));
    l_dm->setText(qs(FixedText(YAngle, 4, 2)));
    Label19->setText(qs(FixedText(XOffset, 4, 1)));
    Label20->setText(qs(FixedText(YOffset, 4, 1)));
}

void TFMain::TimerTimer() {
    if (MoveDue(TimerTicks, ReplyWait, LastAxis1, LastAxis2, SatData))
        SendRotorCommand(Command::MOVE, SatData.Azimuth, MoveElevation(SatData.Elevation));
}

void TFMain::TimeOutTimer() {
    TimedOut = true;
    ReplyWait = 0;
    TimeOut->stop();
}

void TFMain::SendRotorCommand(Command kind, double axis1, double axis2) {
    if (!CP->Connected()) return;
    if (kind == Command::STOP) {
        l_cm->setText("STOP");
        LastAxis1 = kNoAxisSent;
        ReplyWait = 9;
        TimedOut = false;
        TimeOut->start();
        CP->WriteStr(kStopCommand.data(), kStopCommand.size());
        waitForReply();
        if (op->isChecked()) s_te->setVisible(TimedOut);
        return;
    }
    RotorSetup setup;
    setup.azOffset = AzOffset;
    setup.elOffset = ElOffset;
    setup.xOffset = XOffset;
    setup.yOffset = YOffset;
    setup.flipMode = FlipMode;
    setup.xyMount = RadioButton2->isChecked();
    setup.hold = SpeedButton1->isChecked();
    const MoveAxes m = ComputeMoveAxes(axis1, axis2, setup, {XAngle, YAngle}, LastAxis1, LastAxis2);
    // A sum past the largest double, or an angle of one: no such position can be sent.
    if (!std::isfinite(m.a) || !std::isfinite(m.b)) return;
    l_cm->setText(qs(MoveCaption(m)));
    const MoveCommandBytes bytes = MakeMoveCommand(m, !setup.xyMount);
    LastAxis1 = m.a;
    LastAxis2 = m.b;
    CP->WriteStr(bytes.data(), bytes.size());
}

}  // namespace pellmar
