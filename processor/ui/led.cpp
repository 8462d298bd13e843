/*
 * Paints a round lamp from a lit flag and a colour. The setters store a value and request a
 * repaint; painting derives all shades from those two.
 */
#include "processor/ui/led.h"

#include <QPainter>
#include <QRadialGradient>

LedRound::LedRound(QWidget* parent) : QWidget(parent) {}

void LedRound::setActive(bool active) {
    if (active_ == active) return;
    active_ = active;
    update();
}

void LedRound::setActiveColor(const QColor& color) {
    if (color_ == color) return;
    color_ = color;
    update();
}

void LedRound::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side keeps the smoothed rim inside the widget.
    const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Raised bevel: light upper left, dark lower right.
    QLinearGradient bevel(outer.topLeft(), outer.bottomRight());
    bevel.setColorAt(0, QColor(250, 250, 250));
    bevel.setColorAt(1, QColor(90, 90, 90));
    p.setPen(Qt::NoPen);
    p.setBrush(bevel);
    p.drawEllipse(outer);
    const QRectF lamp = outer.adjusted(2, 2, -2, -2);
    // darker(320) divides the brightness by 3.2: red 255 becomes about 80 when unlit.
    const QColor base = active_ ? color_ : color_.darker(320);
    // For a lamp 20 wide the highlight sits 4 up and left.
    QRadialGradient glow(lamp.center() - QPointF(lamp.width() / 5, lamp.height() / 5), lamp.width() / 1.5);
    glow.setColorAt(0, active_ ? base.lighter(160) : base.lighter(130));
    glow.setColorAt(1, base);
    p.setBrush(glow);
    p.drawEllipse(lamp);
}
