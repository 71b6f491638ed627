#include "ColorRect.h"

#include "XProgressCtrl.h"

#include <QColorDialog>
#include <QMouseEvent>
#include <QPainter>

CColorRect::CColorRect(QWidget *parent) : QWidget(parent) {}

void CColorRect::setColor(const QColor &c)
{
    if (c == color_)
        return;
    color_ = c;
    update();
}

bool CColorRect::chooseColor()
{
    QColorDialog dialog(color_, this);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    const QColor chosen = dialog.selectedColor();
    if (!chosen.isValid())
        return false;
    color_ = chosen.toRgb();
    update();
    return true;
}

void CColorRect::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), color_);
    DrawSunkenEdge(p, rect());
}

void CColorRect::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        emit doubleClicked();
    QWidget::mouseDoubleClickEvent(event);
}
