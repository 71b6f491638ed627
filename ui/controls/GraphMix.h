// The history chart: up to five channels of one recording day against the
// time of day, with axes, grid, zoom, scroll, a cursor with read-outs and
// zoom to a selected stretch. Axes and channels are drawn once per view into
// a plot image; painting copies it and draws the cursor over it, so a cursor
// move or the rubber band costs no pass over the data.
//
// Two ways to feed it: hand it the day's records once (setRecords) and it
// redraws its channels itself after every view change, reducing each channel
// to the lowest and highest point per pixel column, read from a min/max
// pyramid built at load; or draw point by point (movePens, drawPoint) into
// per-channel layers after each viewChanged signal.
#pragma once

#include "GraphMixView.h"

#include <QColor>
#include <QImage>
#include <QRegion>
#include <QWidget>

#include <array>
#include <cstdint>
#include <vector>

class CGraphMix : public QWidget {
    Q_OBJECT
public:
    enum Mode { CursorMode = 1, ZoomMode = 2, AreaZoomMode = 4 };
    static constexpr int kChannels = 5;

    // One record of the day: time in seconds of the day (with a fraction for
    // the passes of a trip capture), whether the relay was linked (an
    // unlinked record breaks every line), raw channel values.
    struct Record {
        double time = 0;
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

    void setMode(int mode); // also puts the cursor at (100, 100)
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
    void zoomIn();  // at the cursor
    void zoomOut(); // at the cursor
    void zoomToSelection();
    // Centres on h:m:s and switches to cursor mode with the cursor there.
    void centreOn(int h, int m, int s);
    // Shows [from, to] (seconds of the day), widened to the least span the
    // chart zooms to.
    void showSpan(double from, double to);

    const GraphMixView &view() const { return m_view; }
    // The read-out texts the cursor would show, channel k at index k - 1
    // (empty for a channel that shows none).
    std::array<QString, kChannels> readOuts() const;
    // Where the cursor and its read-outs are painted (empty unless in cursor
    // mode): a cursor move repaints only this, before and after.
    QRegion cursorArea() const;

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
        QRect dirty; // where the layer holds lines: cleared and composed
        QPoint last;
        // The lowest and highest of each leaf of kLeaf records, then of each
        // two neighbours of those, and so on: pairs (low, high), level after
        // level, at m_levelStart.
        std::vector<int32_t> pyramid;
    };
    // Records [first, end) that fall into pixel column x.
    struct Column {
        int x;
        size_t first, end;
        bool plain; // neither the first record nor an unlinked one is in it
    };
    // The lowest and highest raw value of each channel over a column.
    struct ColumnRange {
        std::array<int32_t, kChannels> low, high;
    };
    // Records per leaf of the pyramid: fewer are read straight, and the
    // pyramid takes a sixteenth of the memory a leaf per record would.
    static constexpr size_t kLeaf = 16;

    void afterViewChange(bool changed);
    void drawGrid();
    void drawLabels(QPainter &p) const;
    void invalidatePlot();
    void rebuildPlot();
    void buildPyramids();
    std::vector<Column> visibleColumns(size_t &bandStart) const;
    void drawChannelByColumns(Channel &ch, int index, QImage &image, QRect *dirty, const std::vector<Column> &cols,
                              const std::vector<ColumnRange> &ranges, size_t bandStart);
    void drawChannelRecordByRecord(Channel &ch, int index, QImage &image, QRect *dirty);
    void rangeLowHigh(size_t first, size_t end, ColumnRange &out) const;
    void paintCursor(QPainter &p);
    Channel *channel(int k);

    GraphMixView m_view;
    std::array<Channel, kChannels> m_channels;
    std::vector<Record> m_records;
    std::vector<size_t> m_levelStart; // in pairs; the leaves first
    std::vector<size_t> m_unlinked;   // indexes of the unlinked records, ascending
    bool m_timesAscend = true;
    bool m_fedByRecords = false;
    QImage m_grid; // background, axes, ticks and grid lines of this size
    QImage m_plot; // grid, labels and channels of this view
    bool m_plotStale = true;
    QString m_caption;
    int m_mode = ZoomMode;
    QPoint m_cursor{100, 100};
    QRect m_selection;
    bool m_selecting = false; // the anchor is fixed
    QPoint m_anchor;
    int m_wheelRest = 0; // part of a wheel notch not acted on yet
};
