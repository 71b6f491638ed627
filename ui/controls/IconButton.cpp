#include "IconButton.h"

#include "GuiThread.h"
#include "Resources.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QToolTip>

CIconButton::CIconButton(QWidget *parent) : QAbstractButton(parent)
{
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    redraw();
}

void CIconButton::setPictures(int firstNumber, int width, int height, int secondNumber,
                              int secondWidth, int secondHeight)
{
    setPictures(ResourcePicture(firstNumber, {width, height}),
                secondNumber ? ResourcePicture(secondNumber, {secondWidth, secondHeight})
                             : QPixmap());
}

void CIconButton::setPictures(const QPixmap &first, const QPixmap &second)
{
    AssertGuiThread(this);
    first_ = first;
    second_ = second;
    updateGeometry();
    redraw();
    update();
}

void CIconButton::setBackgroundColor(const QColor &c)
{
    AssertGuiThread(this);
    back_ = c;
    redraw();
    update();
}

void CIconButton::setCursorResource(int number)
{
    setCursor(ResourceCursor(number));
}

void CIconButton::setTipText(const QString &text, bool active)
{
    tip_ = text;
    tipActive_ = active;
}

QSize CIconButton::sizeHint() const
{
    return first_.isNull() ? QSize(24, 24) : first_.size() + QSize(4, 4);
}

void CIconButton::redraw()
{
    const QSize sz = size().expandedTo({1, 1});
    if (image_.size() != sz)
        image_ = QImage(sz, QImage::Format_ARGB32_Premultiplied);
    image_.fill(back_);

    const bool useSecond = pressed_ && !second_.isNull();
    QPixmap picture = useSecond ? second_ : first_;
    if (picture.isNull())
        return;
    if (!isEnabled()) {
        QStyleOption opt;
        opt.initFrom(this);
        picture = style()->generatedIconPixmap(QIcon::Disabled, picture, &opt);
    }
    const int w = sz.width(), h = sz.height();
    const int pw = picture.width(), ph = picture.height();
    QPoint at((w - pw) / 2, (h - ph) / 2);
    if (pressed_)
        at = {(w + 2 - pw) / 2, (h + 2 - ph) / 2};
    else if (hot_)
        at = {(w - 2 - pw) / 2, (h - 2 - ph) / 2};
    QPainter p(&image_);
    p.drawPixmap(at, picture);
}

void CIconButton::setLook(bool pressed, bool hot)
{
    pressed_ = pressed;
    hot_ = hot;
    redraw();
    update();
}

void CIconButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.drawImage(0, 0, image_);
    if (hasFocus()) {
        QStyleOptionFocusRect opt;
        opt.initFrom(this);
        opt.rect = rect().adjusted(2, 2, -2, -2);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &opt, &p, this);
    }
}

void CIconButton::resizeEvent(QResizeEvent *event)
{
    redraw();
    QAbstractButton::resizeEvent(event);
}

void CIconButton::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange) {
        redraw();
        update();
    }
    QAbstractButton::changeEvent(event);
}

void CIconButton::mousePressEvent(QMouseEvent *event)
{
    setLook(true, hot_);
    QAbstractButton::mousePressEvent(event);
}

void CIconButton::mouseDoubleClickEvent(QMouseEvent *event)
{
    setLook(true, hot_);
    QAbstractButton::mouseDoubleClickEvent(event);
}

void CIconButton::mouseReleaseEvent(QMouseEvent *event)
{
    setLook(false, hot_);
    QAbstractButton::mouseReleaseEvent(event);
}

void CIconButton::mouseMoveEvent(QMouseEvent *event)
{
    if (event->buttons() & Qt::LeftButton)
        setLook(true, false);
    else if (!hot_ || pressed_)
        setLook(false, true);
    QAbstractButton::mouseMoveEvent(event);
}

void CIconButton::leaveEvent(QEvent *event)
{
    setLook(false, false);
    QAbstractButton::leaveEvent(event);
}

bool CIconButton::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        if (tipActive_ && !tip_.isEmpty())
            QToolTip::showText(help->globalPos(), tip_, this);
        else
            QToolTip::hideText();
        return true;
    }
    return QAbstractButton::event(event);
}
