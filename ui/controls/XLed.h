// A picture indicator: shows its on or off picture, and can blink between
// them every 500 ms while on.
#pragma once

#include <QBasicTimer>
#include <QPixmap>
#include <QWidget>

class CXLed : public QWidget {
    Q_OBJECT
public:
    explicit CXLed(QWidget *parent = nullptr);

    // Pictures by resource number at the given size. With an off picture the
    // indicator starts off; with only an on picture it stays on.
    void setPictures(int onNumber, int onWidth, int onHeight, int offNumber = 0, int offWidth = 0, int offHeight = 0);
    void setPictures(const QPixmap &on, const QPixmap &off = {});
    void setState(int state); // 0 off, anything else on; repaints on change only
    void setBlinking(bool blinking);

    int state() const { return m_state; }
    bool isBlinking() const { return m_blinkTimer.isActive(); }
    // True when the on picture is the one drawn now.
    bool showsOnPicture() const { return m_state != 0 && !m_blinkPhase; }

    QSize sizeHint() const override;

    static constexpr int kBlinkMs = 500;

protected:
    void paintEvent(QPaintEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    int m_state = 1;
    QPixmap m_on;
    QPixmap m_off;
    bool m_blinkPhase = false;
    QBasicTimer m_blinkTimer;
};
