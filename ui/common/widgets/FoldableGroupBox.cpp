#include "common/widgets/FoldableGroupBox.h"

#include <QChildEvent>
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
    folding_ = true;
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child == arrow_) continue;
        if (open) {
            if (!hiddenChildren_.contains(child)) child->show();
        } else if (child->isHidden()) {
            hiddenChildren_.insert(child);
        } else {
            hideWhileFolded(child);
        }
    }
    folding_ = false;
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

void FoldableGroupBox::childEvent(QChildEvent* event) {
    QObject* child = event->child();
    if (child && child->isWidgetType() && child != arrow_) {
        if (event->added())
            child->installEventFilter(this);
        else if (event->removed())
            hiddenChildren_.remove(static_cast<QWidget*>(child));
    }
    QGroupBox::childEvent(event);
}

// Hides a child for the fold only. Qt drops a hide() of a widget that was
// explicitly hidden already, without telling anyone; the child is left as if
// never told, so that the form's own later hide() still arrives and is kept.
void FoldableGroupBox::hideWhileFolded(QWidget* child) {
    child->hide();
    child->setAttribute(Qt::WA_WState_ExplicitShowHide, false);
}

// While folded, a child that the form shows or hides (a choice elsewhere
// decides which fields apply) only changes what unfolding will show: the
// wish is kept and the child stays hidden, so it never draws over the
// folded title or the next section.
bool FoldableGroupBox::eventFilter(QObject* watched, QEvent* event) {
    if (!open_ && !folding_ && watched->isWidgetType() && watched->parent() == this && watched != arrow_) {
        auto* child = static_cast<QWidget*>(watched);
        if (event->type() == QEvent::ShowToParent) {
            hiddenChildren_.remove(child);
            const bool wasFolding = folding_;
            folding_ = true;
            hideWhileFolded(child);
            folding_ = wasFolding;
        } else if (event->type() == QEvent::HideToParent) {
            hiddenChildren_.insert(child);
        }
    }
    return QGroupBox::eventFilter(watched, event);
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
