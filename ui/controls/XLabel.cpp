#include "XLabel.h"

#include "GuiThread.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

CXLabel::CXLabel(QWidget *parent) : CXLabel(QString(), parent) {}

CXLabel::CXLabel(const QString &text, QWidget *parent)
    : QWidget(parent), m_text(text), m_textColor(palette().color(QPalette::WindowText)),
      m_backColor(palette().color(QPalette::Button)), m_labelFont(font())
{
}

void CXLabel::setText(const QString &text)
{
    AssertGuiThread(this);
    if (text == m_text)
        return;
    m_text = text;
    checkFit();
    update();
}

void CXLabel::setColors(const QColor &text, const QColor &background)
{
    AssertGuiThread(this);
    if (text == m_textColor && background == m_backColor)
        return;
    m_textColor = text;
    m_backColor = background;
    update();
}

void CXLabel::setBold(bool bold)
{
    AssertGuiThread(this);
    const int weight = bold ? QFont::Bold : QFont::Normal;
    if (m_labelFont.weight() == weight)
        return;
    m_labelFont.setWeight(QFont::Weight(weight));
    m_fontSetHere = true;
    checkFit();
    updateGeometry();
    update();
}

void CXLabel::setFontSize(int points)
{
    AssertGuiThread(this);
    if (points <= 0 || m_labelFont.pointSize() == points)
        return;
    m_labelFont.setPointSize(points);
    m_fontSetHere = true;
    checkFit();
    updateGeometry();
    update();
}

QSize CXLabel::sizeHint() const
{
    const QFontMetrics fm(m_labelFont);
    return {fm.horizontalAdvance(m_text) + 8, fm.height() + 4};
}

void CXLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), m_backColor);
    p.setFont(m_labelFont);
    p.setPen(m_textColor);
    const QString shown = m_elided ? QFontMetrics(m_labelFont).elidedText(m_text, Qt::ElideRight, room()) : m_text;
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, shown);
}

void CXLabel::resizeEvent(QResizeEvent *event)
{
    checkFit();
    QWidget::resizeEvent(event);
}

int CXLabel::room() const
{
    return std::max(0, width() - 4); // a glyph's overhang stays inside
}

void CXLabel::checkFit()
{
    const bool elided = QFontMetrics(m_labelFont).horizontalAdvance(m_text) > room();
    // The tip holds the whole text only while it is shortened.
    if (elided != m_elided || (elided && toolTip() != m_text))
        setToolTip(elided ? m_text : QString());
    m_elided = elided;
}

void CXLabel::changeEvent(QEvent *event)
{
    // Until the label's own font is set it follows the form's font.
    if (event->type() == QEvent::FontChange && !m_fontSetHere) {
        m_labelFont = font();
        checkFit();
        update();
    }
    QWidget::changeEvent(event);
}
