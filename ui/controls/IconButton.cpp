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

void CIconButton::setPictures(int firstNumber, int width, int height, int secondNumber, int secondWidth,
                              int secondHeight)
{
    setPictures(ResourcePicture(firstNumber, {width, height}),
                secondNumber ? ResourcePicture(secondNumber, {secondWidth, secondHeight}) : QPixmap());
}

void CIconButton::setPictures(const QPixmap &first, const QPixmap &second)
{
    AssertGuiThread(this);
    m_first = first;
    m_second = second;
    updateGeometry();
    redraw();
    update();
}

void CIconButton::setBackgroundColor(const QColor &c)
{
    AssertGuiThread(this);
    m_back = c;
    redraw();
    update();
}

void CIconButton::setCursorResource(int number)
{
    setCursor(ResourceCursor(number));
}

void CIconButton::setTipText(const QString &text, bool active)
{
    m_tip = text;
    m_tipActive = active;
}

QSize CIconButton::sizeHint() const
{
    return m_first.isNull() ? QSize(24, 24) : m_first.size() + QSize(4, 4);
}

void CIconButton::redraw()
{
    const QSize sz = size().expandedTo({1, 1});
    if (m_image.size() != sz)
        m_image = QImage(sz, QImage::Format_ARGB32_Premultiplied);
    m_image.fill(m_back);

    const bool useSecond = m_pressed && !m_second.isNull();
    QPixmap picture = useSecond ? m_second : m_first;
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
    if (m_pressed)
        at = {(w + 2 - pw) / 2, (h + 2 - ph) / 2};
    else if (m_hot)
        at = {(w - 2 - pw) / 2, (h - 2 - ph) / 2};
    QPainter p(&m_image);
    p.drawPixmap(at, picture);
}

void CIconButton::setLook(bool pressed, bool hot)
{
    m_pressed = pressed;
    m_hot = hot;
    redraw();
    update();
}

void CIconButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.drawImage(0, 0, m_image);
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
    setLook(true, m_hot);
    QAbstractButton::mousePressEvent(event);
}

void CIconButton::mouseDoubleClickEvent(QMouseEvent *event)
{
    setLook(true, m_hot);
    QAbstractButton::mouseDoubleClickEvent(event);
}

void CIconButton::mouseReleaseEvent(QMouseEvent *event)
{
    setLook(false, m_hot);
    QAbstractButton::mouseReleaseEvent(event);
}

void CIconButton::mouseMoveEvent(QMouseEvent *event)
{
    if (event->buttons() & Qt::LeftButton)
        setLook(true, false);
    else if (!m_hot || m_pressed)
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
        if (m_tipActive && !m_tip.isEmpty())
            QToolTip::showText(help->globalPos(), m_tip, this);
        else
            QToolTip::hideText();
        return true;
    }
    return QAbstractButton::event(event);
}
