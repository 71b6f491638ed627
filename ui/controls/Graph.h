// The heating strip chart: every 300 ms while running, a column of the
// current load level is added on the right and the picture moves left a pixel.
// Lines mark 100 % (30 px below the top) and 66 % of the load.
#pragma once

#include <QBasicTimer>
#include <QImage>
#include <QRegion>
#include <QWidget>

#include <cstdint>

class CGraph : public QWidget {
    Q_OBJECT
public:
    explicit CGraph(QWidget *parent = nullptr);

    // Takes the device's thermal state value (limited to 11000000) and
    // returns the load in per cent (1100000 is 100 %).
    unsigned setValue(uint32_t value);
    // Empties the level (on connecting).
    void reset();
    // Starts or stops the 300 ms strip timer.
    void start();
    void stop();
    bool isRunning() const { return m_timer.isActive(); }
    // One strip step, as the timer does it.
    void step();

    int level() const { return m_level; }
    int line66() const { return m_y66; }
    const QImage &displayImage() const { return m_display; }

    static constexpr int kStepMs = 300;
    static constexpr int kTopLine = 30;
    static constexpr uint32_t kFullScale = 1100000;
    static constexpr uint32_t kValueLimit = 11000000;

    QSize sizeHint() const override { return {200, 120}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    void rebuild();
    void followSize();
    void compose();
    int levelOf(uint32_t value) const;
    QRgb columnColour(int row) const;

    int m_w = 0;
    int m_h = 0;
    int m_level = 0;      // y of the top of the bar; m_h when empty
    bool m_empty = true;  // no value since the last reset
    uint32_t m_value = 0; // the last value, limited; the level follows it on a resize
    int m_countdown = 0;  // steps until the next vertical marker line
    int m_y66 = 0;
    QImage m_strip;      // (w + 1) x h, moved left one pixel per step
    QImage m_display;    // w x h, the strip with the level lines
    QRegion m_labelArea; // where the scale texts lie on m_display
    QBasicTimer m_timer;
};
