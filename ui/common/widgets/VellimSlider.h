#pragma once
// Sliders of the panels. Both react to the wheel only while focused.
//
// VellimFaceSlider: a blend-shape weight (0 to maximum, the middle neutral)
// drawn as a bar, with the owner's level and peak level behind it; dragging
// snaps to the middle when it comes within 2 of it.
//
// VellimSlider: an integer slider with a fractional part of `decimals` digits;
// holding Ctrl (or setPreciseSliding) drags the real value by one unit of the
// last digit per pixel.
#include <QSlider>
#include <QStaticText>

class VellimFaceSlider : public QSlider {
    Q_OBJECT
public:
    explicit VellimFaceSlider(QWidget* parent = nullptr);

    void setCaption(const QString& text);

    float level = 0;
    float peakLevel = 0;
    QStaticText caption;

public slots:
    void setValueBlocked(int val, bool blockSignals);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    int valueAt(int x) const;
};

class VellimSlider : public QSlider {
    Q_OBJECT
public:
    explicit VellimSlider(QWidget* parent = nullptr);
    explicit VellimSlider(Qt::Orientation orientation, QWidget* parent = nullptr);

    Q_INVOKABLE int value() const { return QSlider::value(); }
    // The position plus fraction / 10^decimals.
    double realValue() const;

    int decimals = 2;
    int fraction = 0;
    bool pressed = false;
    bool precise = false;
    int pressX = 0, pressY = 0;
    int fractionAtPress = 0, valueAtPress = 0;
    int accumulatedOffset = 0;

signals:
    void valueChanged(double value);
    void focusedIn(QFocusEvent* event);

public slots:
    void setValue(int val);
    void setValue(double val);
    void setValueBlocked(double val, bool blockSignals);
    void setPreciseSliding(bool on);

private slots:
    void valueChange(int val);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void takePressState(const QPoint& globalPos);
    int pixelOf(int value) const;
    int unit() const;
};
