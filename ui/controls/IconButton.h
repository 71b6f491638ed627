// A push button that shows a picture: moved a pixel down-right while pressed
// (or its second picture), a pixel up-left under the mouse, greyed when
// disabled. Drawn into an off-screen picture at state changes only.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPixmap>

class CIconButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit CIconButton(QWidget *parent = nullptr);

    // Pictures by resource number at the given size; the second is optional.
    void setPictures(int firstNumber, int width, int height, int secondNumber = 0, int secondWidth = 0,
                     int secondHeight = 0);
    void setPictures(const QPixmap &first, const QPixmap &second = {});
    void setBackgroundColor(const QColor &c);
    // The pointer shown over the button, by resource number.
    void setCursorResource(int number);
    // Sets the tip text; an inactive tip is kept but not shown.
    void setTipText(const QString &text, bool active = true);

    bool isPressedLook() const { return m_pressed; }
    QColor backgroundColor() const { return m_back; }
    const QImage &image() const { return m_image; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool event(QEvent *event) override;

private:
    void redraw();
    void setLook(bool pressed, bool hot);

    QPixmap m_first;
    QPixmap m_second;
    QColor m_back{255, 255, 255};
    bool m_pressed = false;
    bool m_hot = false;
    QString m_tip;
    bool m_tipActive = false;
    QImage m_image;
};
