/*
 * Builds the settings dialogs as fixed-size forms with hard-coded positions, styled by one shared
 * function and filled by small helpers that create and place each control. The constructors also
 * set the starting state of the controls, and those are the run's defaults: TForm1::AttachDialogs
 * copies them into its settings and then follows the controls' change signals. A change therefore
 * reaches the settings at once, without waiting for a button.
 */
#include "processor/ui/dialogs.h"

#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace {
const QColor kSkyBlue(0xA6, 0xCA, 0xF0);

// The button is laid out in parent, but its click hides dialog.
QPushButton* button(const QString& caption, int left, int top, QDialog* dialog, QWidget* parent) {
    auto* b = new QPushButton(caption, parent);
    b->setGeometry(left, top, 75, 25);
    // Push buttons in a QDialog are auto-default, so Enter in an edit would click one and hide the
    // dialog.
    b->setAutoDefault(false);
    QObject::connect(b, &QPushButton::clicked, dialog, &QDialog::hide);
    return b;
}

// T needs a (QString, QWidget*) constructor. Positions count from the parent's corner, so 24 in a
// group box at 8 is 32 in the dialog.
template <class T>
T* control(const QString& caption, int left, int top, int width, int height, QWidget* parent) {
    auto* c = new T(caption, parent);
    c->setGeometry(left, top, width, height);
    return c;
}
}  // namespace

void ApplyFormLook(QWidget* form, bool minimiseButton) {
    QPalette pal = form->palette();
    pal.setColor(QPalette::Window, kSkyBlue);
    form->setPalette(pal);
    form->setAutoFillBackground(true);
    QFont font = form->font();
    font.setPointSize(8);
    form->setFont(font);
    // These flags replace the whole set, window type included, so a dialog has to be given
    // Qt::Dialog again. Leaving out the maximise hint keeps that button away.
    Qt::WindowFlags flags = (qobject_cast<QDialog*>(form) ? Qt::Dialog : Qt::Window) | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (minimiseButton) flags |= Qt::WindowMinimizeButtonHint;
    // Qt hides a widget when its flags change, so this belongs before the form is shown.
    form->setWindowFlags(flags);
}

// The label is a sibling of the edit, not its child: the parent deletes both, but hiding or moving
// the edit alone leaves the label as it was.
LabeledEdit::LabeledEdit(const QString& label, const QString& text, int maxLength, QWidget* parent)
    : QLineEdit(text, parent), label_(new QLabel(label, parent)) {
    setMaxLength(maxLength);
    QFont bold = label_->font();
    bold.setBold(true);
    label_->setFont(bold);
}

// The label is sized first because its width sets its left. With the edit at 136, 20, a label 60
// by 13 lands at 68, 24. Call again after changing the label's text.
void LabeledEdit::place(int left, int top, int width) {
    setGeometry(left, top, width, 21);
    label_->adjustSize();
    label_->move(left - 8 - label_->width(), top + (21 - label_->height()) / 2);
}

TMetop_settings::TMetop_settings(QWidget* parent) : QDialog(parent) {
    setObjectName("Metop_settings");
    setWindowTitle("MetOp-A/B/C settings");
    ApplyFormLook(this);
    setFixedSize(311, 218);
    move(294, 189);
    GroupBox1 = new QGroupBox("MetOp - A/B/C", this);
    GroupBox1->setGeometry(8, 8, 295, 161);
    VCID_Metop = new LabeledEdit("VCID =", "9", 2, GroupBox1);
    VCID_Metop->setObjectName("VCID_Metop");
    VCID_Metop->place(136, 20, 33);
    APID103 = control<QRadioButton>("APID 103 ( Day )", 24, 52, 130, 17, GroupBox1);
    APID104 = control<QRadioButton>("APID 104 ( Night )", 160, 52, 130, 17, GroupBox1);
    // Radio buttons with one parent exclude each other, so checking APID104 clears this one and
    // both settings follow.
    APID103->setChecked(true);
    MPDU_header = new LabeledEdit("MPDU Header =", "4", 1, GroupBox1);
    MPDU_header->setObjectName("MPDU_header");
    MPDU_header->setToolTip("MPDU HEADER LENGTH in bytes");
    MPDU_header->place(136, 84, 33);
    MaxPkLen = new LabeledEdit("MAX. PACKET LENGTH ", "12966", 5, GroupBox1);
    MaxPkLen->setObjectName("MaxPkLen");
    // Starting at 168 instead of 136 leaves 160 pixels for the longer caption.
    MaxPkLen->place(168, 120, 57);
    Button_OK = button("OK", 64, 182, this, this);
    Button_Cancel = button("Cancel", 168, 182, this, this);
}

TFY3x_settings::TFY3x_settings(QWidget* parent) : QDialog(parent) {
    setObjectName("FY3x_settings");
    setWindowTitle("FY3A/3B settings");
    ApplyFormLook(this);
    setFixedSize(313, 213);
    move(293, 188);
    FY3xsettings = new QGroupBox("FY3A/3B", this);
    FY3xsettings->setGeometry(8, 8, 297, 153);
    VCID5 = control<QRadioButton>("VIRR (day) VCID=5", 32, 32, 200, 17, FY3xsettings);
    VCID9 = control<QRadioButton>("VIRR (night) VCID=9", 32, 72, 200, 17, FY3xsettings);
    VCID3 = control<QRadioButton>("MERSI VCID=3", 32, 112, 200, 17, FY3xsettings);
    VCID5->setChecked(true);
    Button_OK = button("OK", 64, 176, this, this);
    Button_Cancel = button("Cancel", 168, 176, this, this);
}

TMeteor_settings::TMeteor_settings(QWidget* parent) : QDialog(parent) {
    setObjectName("Meteor_settings");
    setWindowTitle("Meteor MNx settings");
    ApplyFormLook(this, false);
    setFixedSize(305, 151);
    move(306, 208);
    GroupBox1 = new QGroupBox("Meteor MNx", this);
    GroupBox1->setGeometry(8, 8, 289, 97);
    Manchester_box = control<QCheckBox>("Manchester decoder", 32, 40, 200, 17, GroupBox1);
    Manchester_box->setChecked(true);
    Button1 = button("OK", 64, 116, this, this);
    Button2 = button("Cancel", 168, 116, this, this);
}

TDebugInfo::TDebugInfo(QWidget* parent) : QDialog(parent) {
    setObjectName("DebugInfo");
    setWindowTitle("Debug Info");
    ApplyFormLook(this);
    setFixedSize(242, 261);
    move(293, 188);
    GroupBox1 = new QGroupBox("Show info during: ", this);
    GroupBox1->setGeometry(8, 8, 225, 201);
    GetVCDU = control<QCheckBox>("Get VCDU", 24, 28, 190, 17, GroupBox1);
    GetAPID = control<QCheckBox>("Get APID", 24, 60, 190, 17, GroupBox1);
    FY3ASM = control<QCheckBox>("Inner ASM search (for FY3x)", 24, 92, 190, 17, GroupBox1);
    Full_CADU = control<QCheckBox>("Fulll CADU", 24, 124, 190, 17, GroupBox1);
    DFiles = control<QCheckBox>("Delete intermediate files", 24, 164, 190, 17, GroupBox1);
    // The other boxes start unchecked.
    DFiles->setChecked(true);
    ButtonOK = button("OK", 84, 224, this, this);
}
