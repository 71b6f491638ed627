#include "XLed.h"

#include "GuiThread.h"
#include "Resources.h"

#include <QPainter>
#include <QTimerEvent>

CXLed::CXLed(QWidget *parent) : QWidget(parent) {}

void CXLed::setPictures(int onNumber, int onWidth, int onHeight, int offNumber, int offWidth,
                        int offHeight)
{
    const QPixmap on = ResourcePicture(onNumber, {onWidth, onHeight});
    if (offNumber == 0) {
        on_ = on;
        off_ = QPixmap();
        updateGeometry();
        update();
        return;
    }
    setPictures(on, ResourcePicture(offNumber, {offWidth, offHeight}));
    state_ = 0;  // an off picture given, even one that failed to load
    update();
}

void CXLed::setPictures(const QPixmap &on, const QPixmap &off)
{
    AssertGuiThread(this);
    on_ = on;
    off_ = off;
    if (!off.isNull())
        state_ = 0;
    updateGeometry();
    update();
}

void CXLed::setState(int state)
{
    AssertGuiThread(this);
    if (state == state_)
        return;
    state_ = state;
    update();
}

void CXLed::setBlinking(bool blinking)
{
    AssertGuiThread(this);
    const bool wasShowingOn = showsOnPicture();
    blinkPhase_ = false;
    if (blinking)
        blinkTimer_.start(kBlinkMs, this);
    else
        blinkTimer_.stop();
    if (wasShowingOn != showsOnPicture())
        update();
}

QSize CXLed::sizeHint() const
{
    return on_.size().expandedTo(off_.size()).expandedTo({1, 1});
}

void CXLed::paintEvent(QPaintEvent *)
{
    const QPixmap &picture = showsOnPicture() ? on_ : off_;
    if (picture.isNull())
        return;
    QPainter p(this);
    p.drawPixmap(0, 0, picture);
}

void CXLed::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != blinkTimer_.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    if (state_ == 0)
        return;
    blinkPhase_ = !blinkPhase_;
    update();
}
