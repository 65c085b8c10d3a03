/*
 * Adds a default value with a reset button, a drag gesture and focus-bound wheel handling to Qt's
 * integer and floating-point spin boxes. The two classes run in parallel and share the free
 * helpers, including the drag filter, which is installed on the inner line edit because that child
 * receives the mouse events. Values set by code pass through the class's own setters, while
 * typing, arrows and the wheel change the base directly and reach showOrHideReset through
 * valueChanged. Both routes call fixDefault before they compare, so a first value is taken as the
 * default and leaves the button hidden.
 */
#include "common/widgets/VellimSpinBox.h"

#include <QCursor>
#include <QEvent>
#include <QFocusEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace {

// The box owns the button as its parent. It takes no focus, so a click on it leaves the focus
// where it was.
QToolButton* makeResetButton(QWidget* box) {
    auto* b = new QToolButton(box);
    b->setIcon(QIcon(":/Ravarid/reset.png"));
    b->setIconSize(QSize(10, 10));
    b->setFixedSize(10, 10);
    b->setStyleSheet("QToolButton { background: transparent; border-style:none; }");
    b->setCursor(Qt::ArrowCursor);
    b->setFocusPolicy(Qt::NoFocus);
    b->hide();
    return b;
}

// The button is a sibling of the edit, so it has to be raised to be seen above it. For an edit of
// 60 by 20 it lands at (52, 6).
void placeButton(QToolButton* button, QLineEdit* edit) {
    button->move(edit->width() - 8, (edit->height() - 10) / 2 + 1);
    button->raise();
}

// The drag gesture shared by both kinds. Box is the spin box, T its value type.
template <class Box, class T>
bool filterSpinEvent(Box* box, QObject* watched, QEvent* event, bool& dragging, QPoint& pressPosition, T& startValue,
                     int& accumulatedOffset) {
    const QEvent::Type type = event->type();
    if (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show) return false;
    if (!box->isEnabled()) return false;
    // Events other than mouse events, such as key presses, go on to the edit untouched.
    auto* mouse = dynamic_cast<QMouseEvent*>(event);
    if (!mouse) return false;
    switch (type) {
    case QEvent::MouseButtonPress:
        // The modifiers must be Shift alone; Ctrl + Shift leaves the press to the line edit.
        // Returning true keeps the edit from moving its caret or selecting text.
        if (mouse->button() == Qt::LeftButton && mouse->modifiers() == Qt::ShiftModifier) {
            dragging = true;
            pressPosition = mouse->globalPos();
            startValue = box->value();
            accumulatedOffset = 0;
            return true;
        }
        return false;
    // Qt sends the second press of a double click as this event and not as a press, so Shift +
    // double click restores the default without starting a drag.
    case QEvent::MouseButtonDblClick:
        if (mouse->button() == Qt::LeftButton && mouse->modifiers() == Qt::ShiftModifier) {
            box->setValue(box->defaultValue());
            return true;
        }
        return false;
    case QEvent::MouseMove: {
        if (!dragging) return false;
        const int dx = mouse->globalPos().x() - pressPosition.x();
        T candidate;
        // The value is computed from the start value and the whole offset, never from the previous
        // result, so pixels lost to integer division still count later. With start 50 and step 1,
        // moves of 4 and 7 pixels give 50 + 4 / 10 = 50, then 50 + 11 / 10 = 51. The
        // floating-point kind would show 50.4 and 51.1.
        if constexpr (std::is_integral<T>::value)
            candidate = startValue + box->singleStep() * (dx + accumulatedOffset) / 10;
        else
            candidate = startValue + box->singleStep() * (dx + accumulatedOffset) / 10.0;
        // Movement beyond the range is not accumulated, so turning back acts at once. With maximum
        // 100, start 99 and 5 pixels gathered, 20 more would give 101: the value is held at 100
        // and the offset stays 5. Ten pixels back then give 99.
        if (candidate >= box->minimum() && candidate <= box->maximum())
            accumulatedOffset += dx;
        else
            candidate = std::max<T>(box->minimum(), std::min<T>(box->maximum(), candidate));
        box->setValue(candidate);
        // The cursor goes back, so the gesture never runs out of screen.
        QCursor::setPos(pressPosition);
        return true;
    }
    case QEvent::MouseButtonRelease:
        dragging = false;
        return true;
    default:
        return false;
    }
}

} // namespace

// ---- VellimSpinBox

VellimSpinBox::VellimSpinBox(QWidget* parent) : QSpinBox(parent) {
    // resetButton_ has to exist before placeResetButton runs, both here and from the event filter.
    lineEdit()->installEventFilter(this);
    resetButton_ = makeResetButton(this);
    placeResetButton();
    setFocusPolicy(Qt::StrongFocus);
    connect(resetButton_, &QToolButton::clicked, this, &VellimSpinBox::resetValueClicked);
    // Needed for changes that bypass setValue, such as typing or the arrows. The cast picks the
    // integer signal where the base has overloads.
    connect(this, static_cast<void (QSpinBox::*)(int)>(&QSpinBox::valueChanged), this,
            &VellimSpinBox::showOrHideReset);
}

void VellimSpinBox::placeResetButton() { placeButton(resetButton_, lineEdit()); }

void VellimSpinBox::fixDefault(int value) {
    if (hasDefault_) return;
    defaultValue_ = value;
    hasDefault_ = true;
}

// The base's setValue is not virtual, so a call through a QSpinBox pointer skips this method; the
// button is then updated by valueChanged alone.
void VellimSpinBox::setValue(int value) {
    fixDefault(value);
    resetButton_->setVisible(value != defaultValue_);
    QSpinBox::setValue(value);
}

void VellimSpinBox::setValueBlocked(int value, bool block) {
    fixDefault(value);
    // Updated by hand because showOrHideReset won't run while the signals are blocked.
    resetButton_->setVisible(value != defaultValue_);
    const bool was = signalsBlocked();
    if (block) blockSignals(true);
    QSpinBox::setValue(value);
    blockSignals(was);
}

void VellimSpinBox::showOrHideReset(int value) {
    fixDefault(value);
    resetButton_->setVisible(value != defaultValue_);
}

// Calls the base directly, as the button is already hidden and the default must not change.
void VellimSpinBox::resetValueClicked() {
    hasDefault_ = true;
    resetButton_->hide();
    QSpinBox::setValue(defaultValue_);
}

void VellimSpinBox::setDefaultValue(int value) {
    defaultValue_ = value;
    hasDefault_ = true;
    setValue(value);
}

void VellimSpinBox::setMinimum(int value) {
    // Narrowing the range can move the value, and that signal would fix a default through
    // showOrHideReset. Putting the flag back keeps the choice open: on a new box at 0,
    // setMinimum(10) moves the value to 10, yet a following setValue(25) still makes 25 the
    // default.
    const bool had = hasDefault_;
    QSpinBox::setMinimum(value);
    hasDefault_ = had;
}

void VellimSpinBox::setMaximum(int value) {
    const bool had = hasDefault_;
    QSpinBox::setMaximum(value);
    hasDefault_ = had;
}

bool VellimSpinBox::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type t = event->type();
    // Must come before the drag filter's verdict is used, and doesn't consume the event, which the
    // edit still needs.
    if (watched == lineEdit() && (t == QEvent::Move || t == QEvent::Resize || t == QEvent::Show)) placeResetButton();
    if (watched == lineEdit() &&
        filterSpinEvent(this, watched, event, dragging_, pressPosition_, startValue_, accumulatedOffset_))
        return true;
    return QSpinBox::eventFilter(watched, event);
}

void VellimSpinBox::focusInEvent(QFocusEvent* event) {
    setFocusPolicy(Qt::WheelFocus);
    QSpinBox::focusInEvent(event);
    // The event lives only while it is being delivered, so slots on focusedIn need a direct
    // connection and must not keep the pointer.
    if (!signalsBlocked()) emit focusedIn(event);
}

void VellimSpinBox::focusOutEvent(QFocusEvent* event) {
    setFocusPolicy(Qt::StrongFocus);
    QSpinBox::focusOutEvent(event);
}

void VellimSpinBox::wheelEvent(QWheelEvent* event) {
    if (hasFocus())
        QSpinBox::wheelEvent(event);
    else
        event->ignore();
}

QValidator::State VellimSpinBox::validate(QString& input, int& pos) const {
    QValidator::State state = QSpinBox::validate(input, pos);
    // Gives rejected text one more chance without its last character. With the range 0 to 99,
    // typing 3 after 12 makes 123, which is invalid, and the text falls back to 12. The caret is
    // pulled in so it can't lie past the shorter text.
    if (state == QValidator::Invalid && !input.isEmpty()) {
        input.chop(1);
        pos = std::min(pos, int(input.size()));
        state = QSpinBox::validate(input, pos);
    }
    return state;
}

// ---- VellimDoubleSpinBox

VellimDoubleSpinBox::VellimDoubleSpinBox(QWidget* parent) : QDoubleSpinBox(parent) {
    lineEdit()->installEventFilter(this);
    resetButton_ = makeResetButton(this);
    placeResetButton();
    setFocusPolicy(Qt::StrongFocus);
    connect(resetButton_, &QToolButton::clicked, this, &VellimDoubleSpinBox::resetValueClicked);
    connect(this, static_cast<void (QDoubleSpinBox::*)(double)>(&QDoubleSpinBox::valueChanged), this,
            &VellimDoubleSpinBox::showOrHideReset);
}

void VellimDoubleSpinBox::placeResetButton() { placeButton(resetButton_, lineEdit()); }

void VellimDoubleSpinBox::fixDefault(double value) {
    if (hasDefault_) return;
    defaultValue_ = value;
    hasDefault_ = true;
}

void VellimDoubleSpinBox::setValue(double value) {
    fixDefault(value);
    resetButton_->setVisible(value != defaultValue_);
    QDoubleSpinBox::setValue(value);
}

void VellimDoubleSpinBox::setValueBlocked(double value, bool block) {
    fixDefault(value);
    resetButton_->setVisible(value != defaultValue_);
    const bool was = signalsBlocked();
    if (block) blockSignals(true);
    QDoubleSpinBox::setValue(value);
    blockSignals(was);
}

void VellimDoubleSpinBox::showOrHideReset(double value) {
    fixDefault(value);
    resetButton_->setVisible(value != defaultValue_);
}

void VellimDoubleSpinBox::resetValueClicked() {
    hasDefault_ = true;
    // NaN differs from every value, itself included, so with a NaN default the comparisons
    // elsewhere always show the button; it stays visible here to match.
    if (!std::isnan(defaultValue_)) resetButton_->hide();
    QDoubleSpinBox::setValue(defaultValue_);
}

// While hasDefault_ is false, the next value that reaches fixDefault replaces d.
// setValueAndDefault sets the flag as well.
void VellimDoubleSpinBox::setDefaultValue(double d, bool apply) {
    defaultValue_ = d;
    if (apply) QDoubleSpinBox::setValue(d);
    resetButton_->setVisible(value() != d);
}

void VellimDoubleSpinBox::setValueAndDefault(double v, double d) {
    // The signal from this call may fix v as the default or compare with the old one, so the
    // default and the button are set afterwards. Slots on valueChanged still see the previous
    // default.
    QDoubleSpinBox::setValue(v);
    defaultValue_ = d;
    hasDefault_ = true;
    // Compares value() and not v, since the base clamps to the range and rounds to the decimals:
    // with two decimals 1.004 is held as 1.00.
    resetButton_->setVisible(value() != d);
}

void VellimDoubleSpinBox::setMinimum(double value) {
    const bool had = hasDefault_;
    QDoubleSpinBox::setMinimum(value);
    hasDefault_ = had;
}

void VellimDoubleSpinBox::setMaximum(double value) {
    const bool had = hasDefault_;
    QDoubleSpinBox::setMaximum(value);
    hasDefault_ = had;
}

bool VellimDoubleSpinBox::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type t = event->type();
    if (watched == lineEdit() && (t == QEvent::Move || t == QEvent::Resize || t == QEvent::Show)) placeResetButton();
    if (watched == lineEdit() &&
        filterSpinEvent(this, watched, event, dragging_, pressPosition_, startValue_, accumulatedOffset_))
        return true;
    return QDoubleSpinBox::eventFilter(watched, event);
}

void VellimDoubleSpinBox::focusInEvent(QFocusEvent* event) {
    setFocusPolicy(Qt::WheelFocus);
    QDoubleSpinBox::focusInEvent(event);
    if (!signalsBlocked()) emit focusedIn(event);
}

void VellimDoubleSpinBox::focusOutEvent(QFocusEvent* event) {
    setFocusPolicy(Qt::StrongFocus);
    QDoubleSpinBox::focusOutEvent(event);
}

void VellimDoubleSpinBox::wheelEvent(QWheelEvent* event) {
    if (hasFocus())
        QDoubleSpinBox::wheelEvent(event);
    else
        event->ignore();
}

QValidator::State VellimDoubleSpinBox::validate(QString& input, int& pos) const {
    const QChar point = locale().decimalPoint();
    // One character replaces one character, so pos stays valid. Under a locale with a decimal
    // comma, 1.5 becomes 1,5 before the base parses it.
    if (point == ',')
        input.replace('.', ',');
    else if (point == '.')
        input.replace(',', '.');
    QValidator::State state = QDoubleSpinBox::validate(input, pos);
    if (state == QValidator::Invalid && !input.isEmpty()) {
        input.chop(1);
        pos = std::min(pos, int(input.size()));
        state = QDoubleSpinBox::validate(input, pos);
    }
    return state;
}
