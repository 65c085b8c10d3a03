#pragma once
// The combo box of the panels and dialogs: the wheel changes it only while it
// has the keyboard focus, so that scrolling a panel never changes a setting by
// accident (an unfocused wheel event goes on to the parent, typically a scroll
// area).
#include <QComboBox>

class VellimComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit VellimComboBox(QWidget* parent = nullptr);
    // Items from a text split at every separator, empty parts kept.
    VellimComboBox(QWidget* parent, const char* items, char separator);
    ~VellimComboBox() override;

protected:
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};
