#pragma once
// The round LED of the main window: lit or dark, with an active colour.
#include <QColor>
#include <QWidget>

class LedRound : public QWidget {
    Q_OBJECT
public:
    explicit LedRound(QWidget* parent = nullptr);

    bool active() const { return active_; }
    void setActive(bool active);
    QColor activeColor() const { return color_; }
    void setActiveColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool active_ = false;
    QColor color_ = Qt::red;
};
