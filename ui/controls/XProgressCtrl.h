// A bar with optional low and high limit markers: the fill takes the zone
// colour of the limit it passes, drawn as a vertical gradient into an
// off-screen image whenever the state changes.
#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>

class CXProgressCtrl : public QWidget {
    Q_OBJECT
public:
    explicit CXProgressCtrl(QWidget *parent = nullptr);

    // Nothing happens when upper equals the stored upper (even if lower
    // differs). scale = redrawFactor * width / (upper - lower).
    void setRange(int lower, int upper, int redrawFactor = 1);
    void setPos(int position);
    // 0 means no marker. Marker positions use the scale of this moment: a
    // later setRange does not move them.
    void setMarkers(int high, int low);

    void setBackgroundColor(const QColor &c);
    void setNormalColor(const QColor &c);
    void setZoneColors(const QColor &low, const QColor &high);
    void setMarkerColors(const QColor &low, const QColor &high);

    int lower() const { return lower_; }
    int upper() const { return upper_; }
    int pos() const { return pos_; }
    int highLimit() const { return high_; }
    int lowLimit() const { return low_; }
    float scale() const { return scale_; }
    int highMarkerX() const { return highX_; }
    int lowMarkerX() const { return lowX_; }
    // The off-screen picture as last drawn.
    const QImage &image() const { return image_; }

    QSize sizeHint() const override { return {150, 16}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void redraw();
    static QRect changedColumns(const QImage &before, const QImage &after);
    void followWidth();
    void fillGradient(QImage &img, int x0, int x1, const QColor &c) const;
    bool emptyRange() const { return upper_ == lower_; }

    int lower_ = 0;
    int upper_ = 100;
    int redrawFactor_ = 1;
    bool rangeSet_ = false;
    int pos_ = 0;
    float scale_ = 1.0f;
    float markerScale_ = 1.0f;  // the scale the markers were placed with
    int markerWidth_ = 0;       // the width markerScale_ belongs to
    int high_ = 0;
    int low_ = 0;
    int highX_ = 0;
    int lowX_ = 0;
    QColor back_{208, 209, 193};
    QColor normal_{89, 219, 75};
    QColor lowZone_{255, 255, 0};
    QColor highZone_{255, 255, 0};
    QColor lowLine_{255, 0, 0};
    QColor highLine_{255, 0, 0};
    QImage image_;
};

// Draws a sunken two-pixel edge just inside r (shared by bar and swatch).
class QPainter;
void DrawSunkenEdge(QPainter &p, const QRect &r);
