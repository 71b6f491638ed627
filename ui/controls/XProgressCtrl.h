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

    int lower() const { return m_lower; }
    int upper() const { return m_upper; }
    int pos() const { return m_pos; }
    int highLimit() const { return m_high; }
    int lowLimit() const { return m_low; }
    float scale() const { return m_scale; }
    int highMarkerX() const { return m_highX; }
    int lowMarkerX() const { return m_lowX; }
    // The off-screen picture as last drawn.
    const QImage &image() const { return m_image; }

    QSize sizeHint() const override { return {150, 16}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void redraw();
    static QRect changedColumns(const QImage &before, const QImage &after);
    void followWidth();
    void fillGradient(QImage &img, int x0, int x1, const QColor &c) const;
    bool emptyRange() const { return m_upper == m_lower; }

    int m_lower = 0;
    int m_upper = 100;
    int m_redrawFactor = 1;
    bool m_rangeSet = false;
    int m_pos = 0;
    float m_scale = 1.0f;
    float m_markerScale = 1.0f; // the scale the markers were placed with
    int m_markerWidth = 0;      // the width m_markerScale belongs to
    int m_high = 0;
    int m_low = 0;
    int m_highX = 0;
    int m_lowX = 0;
    QColor m_back{208, 209, 193};
    QColor m_normal{89, 219, 75};
    QColor m_lowZone{255, 255, 0};
    QColor m_highZone{255, 255, 0};
    QColor m_lowLine{255, 0, 0};
    QColor m_highLine{255, 0, 0};
    QImage m_image;
};

// Draws a sunken two-pixel edge just inside r (shared by bar and swatch).
class QPainter;
void DrawSunkenEdge(QPainter &p, const QRect &r);
