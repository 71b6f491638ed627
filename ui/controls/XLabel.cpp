#include "XLabel.h"

#include "GuiThread.h"

#include <QEvent>
#include <QPainter>

CXLabel::CXLabel(QWidget *parent) : CXLabel(QString(), parent) {}

CXLabel::CXLabel(const QString &text, QWidget *parent)
    : QWidget(parent), text_(text), textColor_(palette().color(QPalette::WindowText)),
      backColor_(palette().color(QPalette::Button)), labelFont_(font())
{
}

void CXLabel::setText(const QString &text)
{
    AssertGuiThread(this);
    if (text == text_)
        return;
    text_ = text;
    update();
}

void CXLabel::setColors(const QColor &text, const QColor &background)
{
    AssertGuiThread(this);
    if (text == textColor_ && background == backColor_)
        return;
    textColor_ = text;
    backColor_ = background;
    update();
}

void CXLabel::setBold(bool bold)
{
    AssertGuiThread(this);
    const int weight = bold ? QFont::Bold : QFont::Normal;
    if (labelFont_.weight() == weight)
        return;
    labelFont_.setWeight(QFont::Weight(weight));
    fontSetHere_ = true;
    updateGeometry();
    update();
}

void CXLabel::setFontSize(int points)
{
    AssertGuiThread(this);
    if (points <= 0 || labelFont_.pointSize() == points)
        return;
    labelFont_.setPointSize(points);
    fontSetHere_ = true;
    updateGeometry();
    update();
}

QSize CXLabel::sizeHint() const
{
    const QFontMetrics fm(labelFont_);
    return {fm.horizontalAdvance(text_) + 8, fm.height() + 4};
}

void CXLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), backColor_);
    p.setFont(labelFont_);
    p.setPen(textColor_);
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text_);
}

void CXLabel::changeEvent(QEvent *event)
{
    // Until the label's own font is set it follows the form's font.
    if (event->type() == QEvent::FontChange && !fontSetHere_) {
        labelFont_ = font();
        update();
    }
    QWidget::changeEvent(event);
}
