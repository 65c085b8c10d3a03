/*
 * Builds a row widget for each keyed message that isn't hidden and removes the row when its close
 * button is clicked. The row's IssueId property ties the widget to its message: addIssueItem()
 * reads it to avoid a second row, hideItem() to know which message to hide. rows_ holds the rows
 * on show, and the parent widget is closed when the last one goes.
 */
#include "mainwindow/IssuesPanel.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariant>

#include "core/misc/log.h"

// Every widget is a child of row, so deleting the row frees them all; the members are plain
// pointers that own nothing.
void IssueItem::setupUi(QWidget* row) {
    row->setMinimumWidth(200);
    row->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    row->setStyleSheet("QWidget { background: #383838; } QLabel { border: none; } "
                       "QToolButton { color: black; border: none; } QToolButton:hover { background: #404040; } "
                       "QToolButton:checked { background: #303030; } QToolButton:checked:hover { background: #202020; }");
    horizontalLayout = new QHBoxLayout(row);
    horizontalLayout->setObjectName("horizontalLayout");
    horizontalLayout->setSpacing(2);
    horizontalLayout->setContentsMargins(4, 1, 4, 1);
    severity = new QToolButton(row);
    severity->setObjectName("severity");
    severity->setFocusPolicy(Qt::NoFocus);
    severity->setStyleSheet("QToolButton:hover { background: none; }");
    severity->setIcon(QIcon(":/dark/warning.png"));
    text = new QLabel(row);
    text->setObjectName("text");
    text->setMinimumHeight(50);
    text->setWordWrap(true);
    text->setTextFormat(Qt::RichText);
    close = new QToolButton(row);
    close->setObjectName("close");
    close->setIcon(QIcon(":/Ravarid/trash.png"));
    close->setIconSize(QSize(14, 16));
    close->setArrowType(Qt::NoArrow);
    close->setToolTip("<html><head/><body><p><span style=\" font-size:7pt;\">close</span></p></body></html>");
    horizontalLayout->addWidget(severity);
    // The stretch of 1 gives the text the spare width and keeps both buttons at their own size.
    horizontalLayout->addWidget(text, 1);
    horizontalLayout->addWidget(close);
}

IssuesPanel::IssuesPanel(QWidget* parent) : QWidget(parent, Qt::FramelessWindowHint) {
    setObjectName("IssuesPanel");
    setStyleSheet("QWidget { background: #383838; color: white; } "
                  "QListView { border-radius: 0px; border: none; } QListView::item { padding: 10px 0px; }");
    verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName("verticalLayout");
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, 0, 0);
    addIssueItem();
    // The panel is held at its layout's size hint, so it grows and shrinks with its rows.
    verticalLayout->setSizeConstraint(QLayout::SetFixedSize);
}

bool IssuesPanel::addIssueItem() {
    bool added = false;
    for (const auto& entry : getKeyedMessages()) {
        const KeyedMessage& issue = entry.second;
        if (issue.hidden) continue;
        // Cleared before the duplicate check, so an issue that already has a row loses its mark
        // too; hidden issues keep theirs.
        clearKeyedMessageChanged(entry.first);
        bool shown = false;
        for (QWidget* row : rows_) shown = shown || row->property("IssueId").toInt() == entry.first;
        if (shown) continue;
        auto* row = new QWidget(this);
        // item_ describes only the newest row; older rows are reached through rows_ and the
        // signal's sender.
        item_ = IssueItem();
        item_.setupUi(row);
        verticalLayout->addWidget(row);
        // Stored texts are UTF-8 (plug-in paths, the update answer).
        item_.text->setText(QString::fromUtf8(issue.text.c_str()));
        item_.text->setOpenExternalLinks(true);
        connect(item_.close, &QToolButton::clicked, this, &IssuesPanel::hideItem);
        row->setProperty("IssueId", entry.first);
        rows_.insert(row);
        added = true;
    }
    return added;
}

// Works only as a slot of a row's close button: the sender's parent is taken as the row, and a
// call without a sender does nothing.
void IssuesPanel::hideItem() {
    auto* button = qobject_cast<QWidget*>(sender());
    QWidget* row = button ? button->parentWidget() : nullptr;
    if (!row || !rows_.count(row)) return;
    const int id = row->property("IssueId").toInt();
    // Hidden for good, even when the text is stored again.
    if (getKeyedMessages().count(id)) setKeyedMessageHidden(id, true);
    verticalLayout->removeWidget(row);
    rows_.erase(row);
    // Deletion waits for the event loop because the clicked button, a child of this row, is still
    // emitting its signal; hide() takes the row off the screen meanwhile.
    row->deleteLater();
    row->hide();
    verticalLayout->update();
    if (rows_.empty() && parentWidget()) parentWidget()->close();
}
