/*
 * SetPosition stores a clamped value and schedules a repaint; paintEvent then redraws the whole
 * bar from that stored position.
 */
#include "recorder/ui/led_bar.h"

#include <QPainter>
#include <algorithm>

namespace fennick {

LedBar::LedBar(QWidget* parent) : QWidget(parent) {}

void LedBar::SetPosition(double position) {
    position = std::clamp(position, 0.0, PositionMax);
    if (position == position_) return;
    position_ = position;
    update();
}

void LedBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    const int usable = width() - 2 * SegmentMargin;
    const int step = std::max(1, SegmentSize + SegmentSpacing);
    if (usable <= 0) return;
    for (int x = 0; x + SegmentSize <= usable; x += step) {
        // The segment's right edge on the position scale: with 335 usable pixels and the default
        // maximum of 200, x = 82 gives 83 * 200 / 335 = 49.6, still in the first section.
        const double value = (x + SegmentSize) * PositionMax / usable;
        QColor on = value <= SectionEnd1 ? QColor(0, 255, 0) : value <= SectionEnd2 ? QColor(255, 255, 0) : QColor(255, 0, 0);
        const bool lit = position_ > 0 && value <= position_;
        p.fillRect(SegmentMargin + x, SegmentMargin, SegmentSize, height() - 2 * SegmentMargin,
                   lit ? on : on.darker(400));
    }
}

}  // namespace fennick
