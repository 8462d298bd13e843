#pragma once
// The rotor controller's main window: tracking data in, rotor commands out.
#include "rotor/core/tracking_text.h"
#include "rotor/link/held_settings.h"

#include <QMainWindow>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTimer;

namespace pellmar {

class ComPort;
class EComPort;
class TrackingLink;
class TForm1;
class TForm2;

class TFMain : public QMainWindow {
    Q_OBJECT
public:
    // appDir: the program's folder (made the current directory); empty: the executable's.
    explicit TFMain(std::string appDir = {});
    ~TFMain() override;

    // Controls, named as in the form design.
    QComboBox* CPP;
    QRadioButton* RadioButton1;
    QRadioButton* RadioButton2;
    QPushButton* op;
    QPushButton* SpeedButton4;
    QLabel* l_dd;
    QLabel* l_st;
    QLabel* l_na;
    QLabel* l_az;
    QLabel* l_el;
    QLabel* l_uf;
    QLabel* l_df;
    QLabel* l_um;
    QLabel* l_dm;
    QLabel* Label19;
    QLabel* Label20;
    QLabel* s_ac;
    QLabel* s_te;
    QLabel* l_cm;
    QCheckBox* CheckBox1;
    QPushButton* SpeedButton1;
    QAction* Setting1;
    QAction* Close1;
    TrackingLink* Tracking;
    ComPort* CP;
    QTimer* Timer;
    QTimer* TimeOut;
    QTimer* Timer1;
    TForm1* Form1 = nullptr;
    TForm2* Form2 = nullptr;

    // Settings: read at start, written when the window closes.
    double AzOffset = 0.0;
    double ElOffset = 0.0;
    double XOffset = 0.0;
    double YOffset = 0.0;
    bool FlipMode = false;
    bool Donate = false;
    std::string AppDir;

    // Rotor logic.
    TSatData SatData;
    double XAngle = 0.0;
    double YAngle = 0.0;
    double LastAxis1 = 0.0;
    double LastAxis2 = 0.0;
    int TimerTicks = 0;
    int ReplyWait = 0;
    bool TimedOut = false;

    enum class Command { STOP, MOVE };

    // Handlers (public so that tests can fire them as the controls would).
    void FormActivate();
    bool FormCloseQuery();  // false: the close did not complete
    void TrackingOpen();
    void TrackingClose();
    void TrackingDataChange(const std::string& text);
    void opClick();
    void CPPChange();
    void CPAfterOpen();
    void CPAfterClose();
    void RadioButton1Click();
    void RadioButton2Click();
    void CheckBox1Click();
    void SpeedButton1Click();
    void SpeedButton4Click();
    void Setting1Click();
    void Close1Click();
    void Timer1Timer();
    void TimerTimer();
    void TimeOutTimer();

    void ShowSatData(const TSatData& record);
    void SendRotorCommand(Command kind, double axis1 = 0.0, double axis2 = 0.0);

    // The operator changed a stored setting (its value name): it is written at close even
    // when it was not loaded at start.
    void SettingChanged(const char* name) { held_.Hold(name); }
    // This run has reported a failure: settings that could not be read or saved, no
    // tracking link at start, or a link lost and not made again, a port that could not be
    // opened, a rotor command that could not be written.
    bool Failed() const { return failed_ || linkLost_; }

protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void buildControls();
    void FormCreate();
    bool saveSettings();
    // The nine stored settings as the session holds them, in the order they are written.
    std::vector<RegistryValue> settingValues() const;
    void waitForReply();
    // An open of the rotor's port failed: said, and op released.
    void portNotOpened(const EComPort& e);
    void reportStartFailure(const std::string& message);
    // No port opens by itself until the operator picks one: the stored one is not there.
    void keepPortClosed(const std::string& why);

    bool timerErrorShowing_ = false;
    HeldSettings held_;
    bool failed_ = false;
    bool linkLost_ = false;  // the tracking link was lost and is not made again yet
    bool holdPortClosed_ = false;
    bool settingsUnread_ = false;  // the start could not read the store
    bool makeTrackerKey_ = false;  // the start looked for the tracking program's path
};

}  // namespace pellmar
