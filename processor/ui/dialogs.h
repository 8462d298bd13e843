#pragma once
// The four settings dialogs of the frame processor. Modeless; OK and Cancel only hide the
// dialog, so the controls keep what the operator gave them either way.
#include <QDialog>
#include <QLineEdit>

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

// An edit with its label to the left, 8 pixels away, in bold.
class LabeledEdit : public QLineEdit {
    Q_OBJECT
public:
    LabeledEdit(const QString& label, const QString& text, int maxLength, QWidget* parent);
    void place(int left, int top, int width);
    QLabel* label() const { return label_; }

private:
    QLabel* label_;
};

class TMetop_settings : public QDialog {
    Q_OBJECT
public:
    explicit TMetop_settings(QWidget* parent = nullptr);
    QGroupBox* GroupBox1;
    LabeledEdit* VCID_Metop;
    QRadioButton* APID103;
    QRadioButton* APID104;
    LabeledEdit* MPDU_header;
    LabeledEdit* MaxPkLen;
    QPushButton* Button_OK;
    QPushButton* Button_Cancel;
};

class TFY3x_settings : public QDialog {
    Q_OBJECT
public:
    explicit TFY3x_settings(QWidget* parent = nullptr);
    QGroupBox* FY3xsettings;
    QRadioButton* VCID5;
    QRadioButton* VCID9;
    QRadioButton* VCID3;
    QPushButton* Button_OK;
    QPushButton* Button_Cancel;
};

class TMeteor_settings : public QDialog {
    Q_OBJECT
public:
    explicit TMeteor_settings(QWidget* parent = nullptr);
    QGroupBox* GroupBox1;
    QCheckBox* Manchester_box;
    QPushButton* Button1;
    QPushButton* Button2;
};

class TDebugInfo : public QDialog {
    Q_OBJECT
public:
    explicit TDebugInfo(QWidget* parent = nullptr);
    QGroupBox* GroupBox1;
    QCheckBox* GetVCDU;
    QCheckBox* GetAPID;
    QCheckBox* FY3ASM;
    QCheckBox* Full_CADU;
    QCheckBox* DFiles;
    QPushButton* ButtonOK;
};

// Looks shared by the processor's forms: sky blue, the small sans font, no maximise button.
void ApplyFormLook(QWidget* form, bool minimiseButton = true);
