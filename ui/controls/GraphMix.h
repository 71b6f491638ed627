// The history chart: up to five channels of one recording day against the
// time of day, with axes, grid, zoom, scroll, a cursor with read-outs and
// zoom to a selected stretch. Axes and each channel live in images of their
// own; painting only composes them, so the cursor and the rubber band cost
// no pass over the data.
//
// Two ways to feed it: hand it the day's records once (setRecords) and it
// redraws its channels itself after every view change, reducing each channel
// to the lowest and highest point per pixel column; or draw point by point
// (movePens, drawPoint) after each viewChanged signal.
#pragma once

#include "GraphMixView.h"

#include <QColor>
#include <QImage>
#include <QWidget>

#include <array>
#include <cstdint>
#include <vector>

class CGraphMix : public QWidget {
    Q_OBJECT
public:
    enum Mode { CursorMode = 1, ZoomMode = 2, AreaZoomMode = 4 };
    static constexpr int kChannels = 5;

    // One record of the day: time in seconds of the day, whether the relay
    // was linked (an unlinked record breaks every line), raw channel values.
    struct Record {
        int32_t time = 0;
        bool linked = true;
        std::array<int32_t, kChannels> values{};
    };

    explicit CGraphMix(QWidget *parent = nullptr);

    // Channels are numbered 1..5.
    void setChannelColor(int k, const QColor &c);
    void setChannelShown(int k, bool shown);
    void setLargest(const std::array<int32_t, kChannels> &values);
    void setSmallest(const std::array<int32_t, kChannels> &values);
    void setDivisors(const std::array<double, kChannels> &divisors);
    QColor channelColor(int k) const;
    bool channelShown(int k) const;

    // Keeps the records and draws the channels from them at every change.
    void setRecords(std::vector<Record> records);
    const std::vector<Record> &records() const { return m_records; }

    // Point-by-point drawing into the channel layers.
    void clearLayers();
    void movePens(double t);
    void drawPoint(int k, int32_t raw, double t, const QColor &colour);

    void setMode(int mode);           // also puts the cursor at (100, 100)
    int mode() const { return m_mode; }
    void setCaption(const QString &caption);
    QString caption() const { return m_caption; }
    // Where the cursor stands, always on the axes.
    QPoint cursorPoint() const;
    void setCursorPoint(const QPoint &p);
    QRect selection() const { return m_selection; }

    void wholeDay();
    void scrollLeft();
    void scrollRight();
    void zoomIn();                    // at the cursor
    void zoomOut();                   // at the cursor
    void zoomToSelection();
    // Centres on h:m:s and switches to cursor mode with the cursor there.
    void centreOn(int h, int m, int s);

    const GraphMixView &view() const { return m_view; }
    // The read-out texts the cursor would show, channel k at index k - 1
    // (empty for a channel that shows none).
    std::array<QString, kChannels> readOuts() const;

    QSize sizeHint() const override { return {640, 320}; }

signals:
    // After every zoom, scroll, whole day or centring.
    void viewChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    struct Channel {
        QColor colour{0, 0, 0};
        bool shown = true;
        int32_t largest = 0;
        int32_t smallest = 0;
        double divisor = 1;
        QImage layer;
        QRect dirty;   // where the layer holds lines: cleared and composed
        QPoint last;
    };

    void afterViewChange(bool changed);
    void drawAxes();
    void drawChannelsFromRecords();
    void drawChannelFromRecords(Channel &ch, int index, const std::vector<int> &xs);
    void paintCursor(QPainter &p);
    Channel *channel(int k);

    GraphMixView m_view;
    std::array<Channel, kChannels> m_channels;
    std::vector<Record> m_records;
    bool m_fedByRecords = false;
    QImage m_axes;
    QString m_caption;
    int m_mode = ZoomMode;
    QPoint m_cursor{100, 100};
    QRect m_selection;
    bool m_selecting = false;          // the anchor is fixed
    QPoint m_anchor;
    int m_wheelRest = 0;               // part of a wheel notch not acted on yet
};
