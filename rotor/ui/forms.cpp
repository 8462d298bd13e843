/*
 * Builds two small dialogs over the main form and carries their input back into its fields. TForm1
 * shows four offsets as text and TForm2 a reminder with one check box. The main form holds the
 * values; the dialogs have only what their widgets show, filled from it. On Save or OK,
 * SettingChanged gets a value's name only when the widget differs from the value.
 */
#include "rotor/ui/forms.h"

#include "platform/convert.h"
#include "rotor/core/number_text.h"
#include "rotor/ui/guard.h"
#include "rotor/ui/main_form.h"

#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

namespace pellmar {

namespace {
const QColor kSkyBlue(0xA6, 0xCA, 0xF0);

void skyBlue(QWidget* w) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, kSkyBlue);
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

// Both the filling of the edits and the test in saveOffset go through this, so an untouched edit
// compares equal to its offset.
QString number(double v) { return QString::fromStdString(ShortestText(v)); }

// The edits arrive without a parent; the box's grid takes them over, and the dialog's layout then
// takes the box.
QGroupBox* offsetBox(const char* first, QLineEdit* a, const char* second, QLineEdit* b) {
    auto* box = new QGroupBox("Offset");
    auto* grid = new QGridLayout(box);
    grid->addWidget(new QLabel(first), 0, 0);
    grid->addWidget(a, 0, 1);
    grid->addWidget(new QLabel(second), 1, 0);
    grid->addWidget(b, 1, 1);
    a->setFixedWidth(80);
    b->setFixedWidth(80);
    return box;
}
}  // namespace

TForm1::TForm1(TFMain& main) : QDialog(&main), main_(main) {
    setWindowTitle("Settings");
    skyBlue(this);
    Edit1 = new QLineEdit;
    Edit2 = new QLineEdit;
    Edit3 = new QLineEdit;
    Edit4 = new QLineEdit;
    Button1 = new QPushButton("Save");
    Button2 = new QPushButton("Close");
    // An auto-default button would be pressed by Enter in an edit, saving half-finished input.
    Button1->setAutoDefault(false);
    Button2->setAutoDefault(false);

    auto* boxes = new QHBoxLayout;
    boxes->addWidget(offsetBox("delta X : ", Edit3, "delta Y :", Edit4));  // X and Y on the left
    boxes->addWidget(offsetBox("Azimuth:", Edit1, "Elevation:", Edit2));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    buttons->addStretch();
    auto* v = new QVBoxLayout(this);
    v->addLayout(boxes);
    v->addLayout(buttons);
    v->setSizeConstraint(QLayout::SetFixedSize);

    connect(Button1, &QPushButton::clicked, this, [this] { Guarded([this] { Button1Click(); }); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    FormCreate();
}

bool TForm1::event(QEvent* e) {
    if (e->type() == QEvent::Show) {
        // Centred on the main window.
        move(main_.geometry().center() - rect().center());
    }
    // Each activation refills the edits from the main form, which also replaces text typed but not
    // saved.
    if (e->type() == QEvent::WindowActivate) FormCreate();
    return QDialog::event(e);
}

void TForm1::FormCreate() {
    Edit1->setText(number(main_.AzOffset));
    Edit2->setText(number(main_.ElOffset));
    Edit3->setText(number(main_.XOffset));
    Edit4->setText(number(main_.YOffset));
}

// Compares text, not numbers: with an offset of 1.5, "1.5" returns early, while "1.50" is parsed
// and reported as changed though the value is equal. The offset is assigned only after the finite
// check, so a rejected text leaves it as it was.
void TForm1::saveOffset(const QLineEdit* edit, double& offset, const char* name) {
    // An edit left as it was filled keeps its offset exactly, and with it a stored value
    // that the start could not read.
    if (edit->text() == number(offset)) return;
    const std::string text = edit->text().toLatin1().toStdString();
    const double value = platform::StrToFloat(text);
    if (!std::isfinite(value)) throw platform::EConvertError("'" + text + "' is not a valid floating point value");
    offset = value;
    main_.SettingChanged(name);
}

void TForm1::Button1Click() {
    // One by one: a bad number leaves the offsets before it changed.
    saveOffset(Edit1, main_.AzOffset, "AzOffset");
    saveOffset(Edit2, main_.ElOffset, "ElOffset");
    saveOffset(Edit3, main_.XOffset, "XOffset");
    saveOffset(Edit4, main_.YOffset, "YOffset");
    // Reached only when all four edits pass; an exception from saveOffset skips it and the dialog
    // stays open.
    close();
}

// Refills the edits first, so abandoned typing does not remain in them after closing.
void TForm1::Button2Click() {
    FormCreate();
    close();
}

TForm2::TForm2(TFMain& main) : QDialog(&main), main_(main) {
    setWindowTitle("Donate");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);  // no system menu, no close box
    skyBlue(this);
    auto* title = new QLabel("Pellmar  v.1.6 - antenna rotor controller");
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    auto* info = new QLabel(
        "Pellmar is free for every receiving station.\n"
        "If it keeps your antenna on the satellite, please consider\n"
        "a donation to its author, so that it can be kept up.");
    CheckBox1 = new QCheckBox;
    Button1 = new QPushButton("OK");
    auto* row = new QHBoxLayout;
    row->addWidget(CheckBox1);
    row->addWidget(new QLabel("I have donated: do not remind me at start"));
    row->addStretch();
    row->addWidget(Button1);
    auto* v = new QVBoxLayout(this);
    v->addWidget(title);
    v->addWidget(info);
    v->addLayout(row);
    v->setSizeConstraint(QLayout::SetFixedSize);

    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    CheckBox1->setChecked(main_.Donate);  // FormCreate
}

void TForm2::Button1Click() {
    close();
    main_.Timer1->stop();
    // OK on the reminder with the box as it was filled changes nothing that is stored.
    if (main_.Donate != CheckBox1->isChecked()) main_.SettingChanged("Donate");
    // Assigned after the comparison above, which would otherwise always find the two equal.
    main_.Donate = CheckBox1->isChecked();
}

// QDialog takes Escape as reject, which would hide the reminder without Button1Click, so Timer1
// would not be stopped there nor the check box read.
void TForm2::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) return;
    QDialog::keyPressEvent(e);
}

}  // namespace pellmar
