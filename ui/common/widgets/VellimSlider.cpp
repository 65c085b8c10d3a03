/*
 * Turns mouse, key, wheel and focus events into slider values, for a hand-painted bar and for a
 * slider that keeps a fraction beside Qt's integer position. Outside precise mode the second one
 * leaves the work to QSlider and relays its integer signal through valueChange. In precise mode it
 * computes position and fraction itself, measuring from the state stored by takePressState, which
 * therefore has to run before the first precise move. Both classes widen their focus policy on
 * focus in and narrow it again on focus out, so a wheel turn over an unfocused slider can't give
 * it the focus.
 */
#include "common/widgets/VellimSlider.h"

#include <QCursor>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdlib>

// ---- VellimFaceSlider

VellimFaceSlider::VellimFaceSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setFocusPolicy(Qt::StrongFocus);
}

void VellimFaceSlider::setCaption(const QString& text) {
    caption.setText(text);
    caption.prepare(QTransform(), font());
}

// The earlier blocking state is put back rather than cleared, so a caller that had already blocked
// the signals keeps them blocked. With block false the signals go out as usual.
void VellimFaceSlider::setValueBlocked(int val, bool block) {
    const bool was = signalsBlocked();
    if (block) blockSignals(true);
    setValue(val);
    blockSignals(was);
}

// Scales the pixel to 0..maximum: with maximum 200 and width 400, x = 100 gives 50. A drag past an
// edge yields a value outside the range, which setValue then clamps. The max() guards against a
// zero width.
int VellimFaceSlider::valueAt(int x) const {
    return int(double(maximum()) * double(x) / double(std::max(1, width())));
}

// QSlider's own handler is not called, so the value jumps to the pressed point instead of moving
// by a page step.
void VellimFaceSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    setValue(valueAt(event->pos().x()));
    event->accept();
}

void VellimFaceSlider::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) return;
    int v = valueAt(event->pos().x());
    // The neutral middle is easy to hit.
    const int middle = maximum() / 2;
    // With maximum 200 the middle is 100, and 99, 100 and 101 all become 100.
    if (std::abs(v - middle) < 2) v = middle;
    setValue(v);
    event->accept();
}

void VellimFaceSlider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const float w = float(width() - 1), h = float(height() - 1);
    p.setPen(QColor(48, 48, 48));
    p.setBrush(QColor(56, 56, 56));
    p.drawRoundedRect(QRectF(0, 0, w, h), 5, 5);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#49be48"));
    // The scale is fixed, not taken from maximum(): a value of 100 fills half the width and 200
    // all of it.
    p.drawRoundedRect(QRectF(1, 1, int(value() * (w * 0.5f) / 100.f), int(h * 0.75f)), 3, 3);
    const float barTop = h * 0.75f + 1;
    // The peak bar is drawn before the level bar at the same place, so just the part beyond the
    // level stays visible. Both scales put 1.0 at the centre line and stop at 2.0, the right end.
    if (peakLevel > level && peakLevel != 0) {
        p.setBrush(QColor("#224eff"));
        p.drawRoundedRect(QRectF(1, barTop, int(w * 0.5f * std::min(peakLevel, 2.f)), int(h * 0.25f)), 3, 3);
    }
    p.setBrush(QColor("#be4948"));
    p.drawRoundedRect(QRectF(1, barTop, int(w * 0.5f * std::min(level, 2.f)), int(h * 0.25f)), 3, 3);
    p.setPen(Qt::black);
    const float centre = (w - 2) * 0.5f + 1;
    p.drawLine(QPointF(centre, 1), QPointF(centre, h + 1));
    p.setPen(palette().color(QPalette::WindowText));
    p.drawStaticText(3, 2, caption);
}

// An ignored wheel event goes on to the parent, which lets a surrounding scroll area move.
void VellimFaceSlider::wheelEvent(QWheelEvent* event) {
    if (hasFocus())
        QSlider::wheelEvent(event);
    else
        event->ignore();
}

void VellimFaceSlider::focusInEvent(QFocusEvent* event) {
    setFocusPolicy(Qt::WheelFocus);
    QSlider::focusInEvent(event);
}

void VellimFaceSlider::focusOutEvent(QFocusEvent* event) {
    setFocusPolicy(Qt::StrongFocus);
    QSlider::focusOutEvent(event);
}

// ---- VellimSlider

VellimSlider::VellimSlider(QWidget* parent) : VellimSlider(Qt::Horizontal, parent) {}

VellimSlider::VellimSlider(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent) {
    setFocusPolicy(Qt::StrongFocus);
    connect(this, static_cast<void (QSlider::*)(int)>(&QSlider::valueChanged), this, &VellimSlider::valueChange);
}

int VellimSlider::unit() const {
    int u = 1;
    for (int i = 0; i < decimals; ++i) u *= 10;
    return u;
}

// Position 3 with fraction 25 and two decimals is 3.25. The fraction may be negative: 3 with -5 is
// 2.95.
double VellimSlider::realValue() const { return QSlider::value() + double(fraction) / unit(); }

void VellimSlider::valueChange(int val) {
    if (!signalsBlocked()) emit valueChanged(double(val));
}

// The fraction is cleared first, so a slot run by the base's signal already reads a whole
// realValue().
void VellimSlider::setValue(int val) {
    fraction = 0;
    QSlider::setValue(val);
}

void VellimSlider::setValue(double val) {
    const double whole = std::trunc(val);
    fraction = int(unit() * (val - whole));
    QSlider::setValue(int(whole));
    // QSlider signals only when the whole position changes, so a step from 2.25 to 2.50 would go
    // unreported without this emit.
    if (!signalsBlocked()) emit valueChanged(val);
}

void VellimSlider::setValueBlocked(double val, bool block) {
    const bool was = signalsBlocked();
    if (block) blockSignals(true);
    setValue(val);
    blockSignals(was);
}

void VellimSlider::setPreciseSliding(bool on) {
    if (on == precise) return;
    // Without decimals there is no fraction to drag, so the mode stays off.
    precise = on && decimals != 0;
}

void VellimSlider::takePressState(const QPoint& globalPos) {
    pressX = globalPos.x();
    pressY = globalPos.y();
    fractionAtPress = fraction;
    valueAtPress = QSlider::value();
    accumulatedOffset = 0;
}

void VellimSlider::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Control) {
        // Ctrl may go down in the middle of a normal drag, so the reference point is taken here
        // and not just on a mouse press.
        takePressState(QCursor::pos());
        if (decimals != 0) precise = true;
        event->accept();
        return;
    }
    QSlider::keyPressEvent(event);
}

void VellimSlider::keyReleaseEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Control) {
        precise = false;
        event->accept();
        return;
    }
    QWidget::keyReleaseEvent(event);
}

void VellimSlider::focusInEvent(QFocusEvent* event) {
    setFocusPolicy(Qt::WheelFocus);
    QSlider::focusInEvent(event);
    if (!signalsBlocked()) emit focusedIn(event);
}

void VellimSlider::focusOutEvent(QFocusEvent* event) {
    setFocusPolicy(Qt::StrongFocus);
    QSlider::focusOutEvent(event);
}

void VellimSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        pressed = true;
        if (precise) takePressState(event->globalPos());
    }
    // In precise mode the base must not see the press, or it would start its own handle drag.
    if (!precise) QSlider::mousePressEvent(event);
}

void VellimSlider::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) pressed = false;
    QSlider::mouseReleaseEvent(event);
}

int VellimSlider::pixelOf(int v) const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    const int span = orientation() == Qt::Horizontal ? width() : height();
    return QStyle::sliderPositionFromValue(minimum(), maximum(), v, span, false);
}

void VellimSlider::mouseMoveEvent(QMouseEvent* event) {
    if (!precise || !pressed) {
        QSlider::mouseMoveEvent(event);
        return;
    }
    // The offset is measured from where the cursor was put last: the press
    // point shifted by the handle's displacement.
    const int expectedX = pressX + pixelOf(QSlider::value()) - pixelOf(valueAtPress);
    // Adds just the movement since the cursor was last placed, so the move event caused by setPos
    // below counts as zero.
    accumulatedOffset += event->globalPos().x() - expectedX;
    const int u = unit();
    // From value 3, fraction 95 and two decimals, ten pixels to the right give a = 105: one step
    // and a remainder of 5, so 4.05. From 3.05, ten pixels to the left give a = -5: no step and
    // fraction -5, so 2.95.
    const int a = fractionAtPress + accumulatedOffset;
    const int steps = a / u; // toward zero
    const int position = std::max(minimum(), std::min(maximum(), valueAtPress + steps));
    // At either end of the range the fraction is dropped, so the real value can't pass the limit.
    fraction = position == valueAtPress + steps ? a - steps * u : 0;
    {
        // Blocked so that valueChange doesn't first announce the bare whole position; the emit
        // below reports the full value once. Slots on the base's integer signal hear nothing of a
        // precise drag.
        const bool was = blockSignals(true);
        QSlider::setValue(position);
        blockSignals(was);
    }
    QCursor::setPos(pressX + pixelOf(position) - pixelOf(valueAtPress), pressY);
    if (!signalsBlocked()) emit valueChanged(realValue());
    event->accept();
}

void VellimSlider::wheelEvent(QWheelEvent* event) {
    if (!hasFocus()) {
        event->ignore();
        return;
    }
    if (precise) {
        // A usual wheel notch of 120 with two decimals changes the value by 1.2.
        const double v = realValue() + double(event->angleDelta().y()) / unit();
        setValue(v);
        event->accept();
        return;
    }
    QSlider::wheelEvent(event);
}
