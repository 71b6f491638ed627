#include "ColorRect.h"

#include "XProgressCtrl.h"

#include <QColorDialog>
#include <QMouseEvent>
#include <QPainter>

CColorRect::CColorRect(QWidget *parent) : QWidget(parent) {}

void CColorRect::setColor(const QColor &c)
{
    if (c == m_color)
        return;
    m_color = c;
    update();
}

bool CColorRect::chooseColor()
{
    QColorDialog dialog(m_color, this);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    const QColor chosen = dialog.selectedColor();
    if (!chosen.isValid())
        return false;
    m_color = chosen.toRgb();
    update();
    return true;
}

void CColorRect::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), m_color);
    DrawSunkenEdge(p, rect());
}

void CColorRect::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        emit doubleClicked();
    QWidget::mouseDoubleClickEvent(event);
}
