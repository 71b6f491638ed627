// A label drawn in its own colours and font, text centred on one line. A text
// wider than the label ends in "…" and stands whole in the label's tip, so it
// is never cut in the middle of a character.
#pragma once

#include <QColor>
#include <QFont>
#include <QWidget>

class CXLabel : public QWidget {
    Q_OBJECT
public:
    explicit CXLabel(QWidget *parent = nullptr);
    explicit CXLabel(const QString &text, QWidget *parent = nullptr);

    // Each setter repaints only when something changed, so identical updates
    // from the poll loop cost nothing.
    void setText(const QString &text);
    void setColors(const QColor &text, const QColor &background);
    void setBold(bool bold);      // weight 700 / 400
    void setFontSize(int points); // keeps the face and the weight

    QString text() const { return m_text; }
    QColor textColor() const { return m_textColor; }
    QColor backgroundColor() const { return m_backColor; }
    QFont labelFont() const { return m_labelFont; }

    QSize sizeHint() const override;

    // The text does not fit and is shown shortened.
    bool elided() const { return m_elided; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void checkFit();
    int room() const; // the width a text may take

    QString m_text;
    QColor m_textColor;
    QColor m_backColor;
    QFont m_labelFont;
    bool m_fontSetHere = false;
    bool m_elided = false;
};
