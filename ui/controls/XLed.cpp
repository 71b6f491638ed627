#include "XLed.h"

#include "GuiThread.h"
#include "Resources.h"

#include <QPainter>
#include <QTimerEvent>

CXLed::CXLed(QWidget *parent) : QWidget(parent) {}

void CXLed::setPictures(int onNumber, int onWidth, int onHeight, int offNumber, int offWidth, int offHeight)
{
    const QPixmap on = ResourcePicture(onNumber, {onWidth, onHeight});
    if (offNumber == 0) {
        m_on = on;
        m_off = QPixmap();
        updateGeometry();
        update();
        return;
    }
    setPictures(on, ResourcePicture(offNumber, {offWidth, offHeight}));
    m_state = 0; // an off picture given, even one that failed to load
    update();
}

void CXLed::setPictures(const QPixmap &on, const QPixmap &off)
{
    AssertGuiThread(this);
    m_on = on;
    m_off = off;
    if (!off.isNull())
        m_state = 0;
    updateGeometry();
    update();
}

void CXLed::setState(int state)
{
    AssertGuiThread(this);
    if (state == m_state)
        return;
    m_state = state;
    update();
}

void CXLed::setBlinking(bool blinking)
{
    AssertGuiThread(this);
    const bool wasShowingOn = showsOnPicture();
    m_blinkPhase = false;
    if (blinking)
        m_blinkTimer.start(kBlinkMs, this);
    else
        m_blinkTimer.stop();
    if (wasShowingOn != showsOnPicture())
        update();
}

QSize CXLed::sizeHint() const
{
    return m_on.size().expandedTo(m_off.size()).expandedTo({1, 1});
}

void CXLed::paintEvent(QPaintEvent *)
{
    const QPixmap &picture = showsOnPicture() ? m_on : m_off;
    if (picture.isNull())
        return;
    QPainter p(this);
    p.drawPixmap(0, 0, picture);
}

void CXLed::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_blinkTimer.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    if (m_state == 0)
        return;
    m_blinkPhase = !m_blinkPhase;
    update();
}
