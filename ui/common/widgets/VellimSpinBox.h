#pragma once
// Spin boxes of the settings forms: a small reset button that appears while
// the value differs from its default, Shift + left-button drag to change the
// value (one single step per ten pixels, the cursor kept where the drag began),
// and a wheel that acts only while the box has the focus, so that scrolling a
// panel never changes a setting by accident.
//
// The first value that passes through setValue, setValueBlocked or a value
// change while no default is known becomes the default.
#include <QDoubleSpinBox>
#include <QPoint>
#include <QSpinBox>

class QToolButton;

class VellimSpinBox : public QSpinBox {
    Q_OBJECT
public:
    explicit VellimSpinBox(QWidget* parent = nullptr);

    // The value becomes the default and the value.
    void setDefaultValue(int value);
    // The range setters keep the has-default flag as it was.
    void setMinimum(int value);
    void setMaximum(int value);

    int defaultValue() const { return defaultValue_; }
    bool hasDefaultValue() const { return hasDefault_; }
    QToolButton* resetButton() const { return resetButton_; }

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void focusedIn(QFocusEvent* event);

private slots:
    void showOrHideReset(int value);

public slots:
    void setValue(int value);
    void setValueBlocked(int value, bool blockSignals);
    void resetValueClicked();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    QValidator::State validate(QString& input, int& pos) const override;

private:
    void placeResetButton();
    void fixDefault(int value);

    bool dragging_ = false;
    QPoint pressPosition_;
    int startValue_ = 0;
    int accumulatedOffset_ = 0;
    int defaultValue_ = 0;
    bool hasDefault_ = false;
    QToolButton* resetButton_ = nullptr;
};

class VellimDoubleSpinBox : public QDoubleSpinBox {
    Q_OBJECT
public:
    explicit VellimDoubleSpinBox(QWidget* parent = nullptr);

    // The default becomes d (the has-default flag stays as it is); with apply
    // the value becomes d too.
    void setDefaultValue(double d, bool apply);
    void setValueAndDefault(double value, double defaultValue);
    void setMinimum(double value);
    void setMaximum(double value);

    double defaultValue() const { return defaultValue_; }
    bool hasDefaultValue() const { return hasDefault_; }
    QToolButton* resetButton() const { return resetButton_; }

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void focusedIn(QFocusEvent* event);

private slots:
    void showOrHideReset(double value);

public slots:
    void setValue(double value);
    void setValueBlocked(double value, bool blockSignals);
    void resetValueClicked();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    // Accepts either decimal separator: the other one is turned into the
    // locale's before the input is read.
    QValidator::State validate(QString& input, int& pos) const override;

private:
    void placeResetButton();
    void fixDefault(double value);

    bool dragging_ = false;
    QPoint pressPosition_;
    double startValue_ = 0;
    int accumulatedOffset_ = 0;
    double defaultValue_ = 0;
    bool hasDefault_ = false;
    QToolButton* resetButton_ = nullptr;
};
