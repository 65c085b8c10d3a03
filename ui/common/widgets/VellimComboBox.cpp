/*
 * Lets the wheel change the choice only with keyboard focus, by a check in wheelEvent and a focus
 * policy that follows the focus.
 */
#include "common/widgets/VellimComboBox.h"

#include <QFocusEvent>
#include <QStringList>
#include <QWheelEvent>

VellimComboBox::VellimComboBox(QWidget* parent) : QComboBox(parent) { setFocusPolicy(Qt::StrongFocus); }

VellimComboBox::VellimComboBox(QWidget* parent, const char* items, char separator) : QComboBox(parent) {
    addItems(QString::fromUtf8(items ? items : "").split(QChar(separator), Qt::KeepEmptyParts, Qt::CaseSensitive));
    setFocusPolicy(Qt::StrongFocus);
}

VellimComboBox::~VellimComboBox() = default;

void VellimComboBox::wheelEvent(QWheelEvent* event) {
    if (hasFocus())
        QComboBox::wheelEvent(event);
    else
        event->ignore();
}

void VellimComboBox::focusInEvent(QFocusEvent* event) {
    setFocusPolicy(Qt::WheelFocus);
    QComboBox::focusInEvent(event);
}

void VellimComboBox::focusOutEvent(QFocusEvent* event) {
    // Back to a policy without wheel focus; otherwise Qt would focus the box on a wheel turn and
    // wheelEvent would let the change through.
    setFocusPolicy(Qt::StrongFocus);
    QComboBox::focusOutEvent(event);
}
