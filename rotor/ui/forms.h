#pragma once
// The offsets dialog and the donate window; both modeless, both live as long as the program.
#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace pellmar {

class TFMain;

class TForm1 : public QDialog {
    Q_OBJECT
public:
    explicit TForm1(TFMain& main);
    QLineEdit* Edit1;  // azimuth offset
    QLineEdit* Edit2;  // elevation offset
    QLineEdit* Edit3;  // X offset
    QLineEdit* Edit4;  // Y offset
    QPushButton* Button1;
    QPushButton* Button2;

    void FormCreate();   // fills the edits: at creation and at every activation
    void Button1Click(); // Save
    void Button2Click(); // Close

protected:
    bool event(QEvent* e) override;

private:
    void saveOffset(const QLineEdit* edit, double& offset, const char* name);
    TFMain& main_;
};

class TForm2 : public QDialog {
    Q_OBJECT
public:
    explicit TForm2(TFMain& main);
    QCheckBox* CheckBox1;  // checked: no reminder at start
    QPushButton* Button1;

    void Button1Click();  // OK

protected:
    void keyPressEvent(QKeyEvent* e) override;  // no close box: Escape does not close it either

private:
    TFMain& main_;
};

}  // namespace pellmar
