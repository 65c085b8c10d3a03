#include "common/widgets/FoldableGroupBox.h"

#include <QLayout>
#include <QMouseEvent>
#include <QToolButton>

namespace {
const char* const TITLE_PADDING = "QGroupBox::title { padding-left: 20px; }";
// Presses this far below the box's top count as presses on the title.
constexpr int TITLE_HEIGHT = 20;
} // namespace

FoldableGroupBox::FoldableGroupBox(QWidget* parent) : QGroupBox(parent) {
    arrow_ = new QToolButton(this);
    arrow_->setIcon(QIcon(":/dark/spin-down.png"));
    arrow_->setIconSize(QSize(10, 10));
    arrow_->setStyleSheet("QToolButton { background: transparent; border-style: none; }");
    arrow_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    arrow_->setGeometry(6, 6, 10, 10);
    setStyleSheet(TITLE_PADDING);
    setFocusPolicy(Qt::StrongFocus);
    connect(arrow_, &QToolButton::clicked, this, &FoldableGroupBox::openOrClose);
    connect(this, &QGroupBox::toggled, this, &FoldableGroupBox::checkedOrNot);
}

void FoldableGroupBox::setTitle(const QString& title) {
    QGroupBox::setTitle(title);
    if (!firstTitle_) return;
    if (styleSheet() != TITLE_PADDING) setStyleSheet(styleSheet() + " " + TITLE_PADDING);
    baseStyleSheet_ = styleSheet();
    setOpen(false, false);
    firstTitle_ = false;
}

void FoldableGroupBox::setOpen(bool open, bool notify) {
    open_ = open;
    arrow_->setIcon(QIcon(open ? ":/dark/spin-down.png" : ":/dark/spin-right.png"));
    if (!open) hiddenChildren_.clear();
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child == arrow_) continue;
        if (open) {
            if (!hiddenChildren_.contains(child)) child->show();
        } else if (child->isHidden()) {
            hiddenChildren_.insert(child);
        } else {
            child->hide();
        }
    }
    if (open) {
        if (layout()) layout()->setSpacing(savedSpacing_);
        closedTitle_ = title();
        if (!openTitle_.isEmpty()) QGroupBox::setTitle(openTitle_);
        setStyleSheet(baseStyleSheet_ + " QGroupBox { padding-top: 3ex; }");
    } else {
        if (layout()) {
            savedSpacing_ = layout()->spacing();
            layout()->setSpacing(0);
        }
        openTitle_ = title();
        if (!closedTitle_.isEmpty()) QGroupBox::setTitle(closedTitle_);
        setStyleSheet(baseStyleSheet_ + " QGroupBox { padding-top: 1ex; }");
    }
    if (notify) emit openedOrClosed(open);
}

void FoldableGroupBox::openOrClose() { setOpen(!open_, true); }
void FoldableGroupBox::open(bool yes) { setOpen(yes, false); }
void FoldableGroupBox::checkedOrNot(bool) { arrow_->setEnabled(true); }

void FoldableGroupBox::setOpenTitle(QString t) {
    openTitle_ = t;
    if (open_) QGroupBox::setTitle(t);
}

void FoldableGroupBox::setClosedTitle(QString t) {
    closedTitle_ = t;
    if (!open_) QGroupBox::setTitle(t);
}

void FoldableGroupBox::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && event->pos().y() <= TITLE_HEIGHT) pressOnTitle_ = true;
    QGroupBox::mousePressEvent(event);
}

void FoldableGroupBox::mouseReleaseEvent(QMouseEvent* event) {
    const bool wasChecked = isChecked();
    QGroupBox::mouseReleaseEvent(event);
    if (wasChecked == isChecked() && pressOnTitle_ && event->button() == Qt::LeftButton &&
        event->pos().y() <= TITLE_HEIGHT) {
        pressOnTitle_ = false;
        setOpen(!open_, true);
    }
}
