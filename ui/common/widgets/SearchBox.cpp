/*
 * Widens a line edit while it has the focus or holds text, and narrows it again once it is left
 * empty. Focus events and setAnimationWidths feed animateTo, which runs one shared animation of
 * the maximum width. A click on the small button or Escape goes through resetClicked, whose
 * cleared text also switches the icon back through textChanged. Until setAnimationWidths is
 * called, focus changes neither the width nor the placeholder.
 */
#include "common/widgets/SearchBox.h"

#include <QKeyEvent>
#include <QPropertyAnimation>
#include <QToolButton>

SearchBox::SearchBox(QWidget* parent, QString theme) : QLineEdit(parent), theme_(std::move(theme)) {
    button_ = new QToolButton(this);
    button_->setIcon(QIcon(":/" + theme_ + "/search.png"));
    button_->setIconSize(QSize(10, 10));
    button_->setFixedSize(10, 10);
    button_->setStyleSheet("QToolButton { background: transparent; border-style:none; }");
    button_->setCursor(Qt::ArrowCursor);
    button_->setFocusPolicy(Qt::NoFocus);
    // The button's left edge is 18 from the right, so 8 pixels stay free beside its own 10.
    button_->move(width() - 18, (height() - 10) / 2 - 2);
    setStyleSheet("QLineEdit { padding-right: 14px; }");
    animation_ = new QPropertyAnimation(this, "maximumWidth", this);
    animation_->setDuration(200);
    connect(button_, &QToolButton::clicked, this, &SearchBox::resetClicked);
    connect(this, &QLineEdit::textChanged, this, &SearchBox::textChanged);
}

void SearchBox::animateTo(int target) {
    if (target == -1) return;
    animation_->stop();
    // Starts from the width on screen, so a run cut short by a new one goes on without a jump.
    animation_->setStartValue(width());
    animation_->setEndValue(target);
    animation_->start();
}

void SearchBox::setAnimationWidths(int collapsed, int expanded) {
    collapsedWidth_ = collapsed;
    expandedWidth_ = expanded;
    animateTo(text().isEmpty() ? collapsed : expanded);
}

void SearchBox::focusInEvent(QFocusEvent* event) {
    if (expandedWidth_ > 0) {
        animateTo(expandedWidth_);
        if (text().isEmpty()) setPlaceholderText("Search");
    }
    QLineEdit::focusInEvent(event);
}

void SearchBox::focusOutEvent(QFocusEvent* event) {
    if (expandedWidth_ > 0 && text().isEmpty()) {
        animateTo(collapsedWidth_);
        setPlaceholderText(QString());
    }
    QLineEdit::focusOutEvent(event);
}

void SearchBox::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        resetClicked();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void SearchBox::resetClicked() {
    // Escape on an empty field is swallowed and keeps the focus.
    if (text().isEmpty()) return;
    // The text is emptied before the focus goes: focusOutEvent narrows the field only when it
    // finds no text.
    clear();
    clearFocus();
}

void SearchBox::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    button_->move(width() - 18, (height() - 10) / 2 - 2);
}

void SearchBox::textChanged(QString text) {
    button_->setIcon(QIcon(":/" + theme_ + (text.isEmpty() ? "/search.png" : "/close.png")));
}
