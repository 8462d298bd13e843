#pragma once
// A bar of small LED segments with three coloured sections, lit from the left up to the
// position: the recorder's running light.
#include <QWidget>

namespace fennick {

class LedBar : public QWidget {
    Q_OBJECT
public:
    explicit LedBar(QWidget* parent = nullptr);

    double Position() const { return position_; }
    void SetPosition(double position);

    double PositionMax = 200;
    double SectionEnd1 = 50;
    double SectionEnd2 = 75;
    int SegmentSize = 1;
    int SegmentSpacing = 1;
    int SegmentMargin = 1;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double position_ = 0;
};

}  // namespace fennick
