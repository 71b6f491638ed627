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
    void setPictures(int firstNumber, int width, int height, int secondNumber = 0,
                     int secondWidth = 0, int secondHeight = 0);
    void setPictures(const QPixmap &first, const QPixmap &second = {});
    void setBackgroundColor(const QColor &c);
    // The pointer shown over the button, by resource number.
    void setCursorResource(int number);
    // Sets the tip text; an inactive tip is kept but not shown.
    void setTipText(const QString &text, bool active = true);

    bool isPressedLook() const { return pressed_; }
    QColor backgroundColor() const { return back_; }
    const QImage &image() const { return image_; }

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

    QPixmap first_;
    QPixmap second_;
    QColor back_{255, 255, 255};
    bool pressed_ = false;
    bool hot_ = false;
    QString tip_;
    bool tipActive_ = false;
    QImage image_;
};
