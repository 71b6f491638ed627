// A colour swatch with a sunken edge; double click asks for a new colour
// through the doubleClicked signal (the owner decides).
#pragma once

#include <QColor>
#include <QWidget>

class CColorRect : public QWidget {
    Q_OBJECT
public:
    explicit CColorRect(QWidget *parent = nullptr);

    QColor color() const { return m_color; }
    void setColor(const QColor &c);
    // Opens the colour chooser at the current colour. OK stores the choice
    // and returns true; Cancel keeps the colour and returns false.
    bool chooseColor();

    QSize sizeHint() const override { return {40, 20}; }

signals:
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    QColor m_color{0, 0, 0};
};
