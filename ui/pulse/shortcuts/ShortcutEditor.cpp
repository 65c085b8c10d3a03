/*
 * Fills a grid from the shortcut registry's entries and carries finished edits back to the
 * registry. An edit runs from the field's finished signal through fieldFinished, which sorts out
 * empty sequences, to keySequenceChanged, which settles conflicts and stores the result. The grid
 * and the copied entry list share one numbering, with entry k in row k + 1, and the lookups and
 * the search depend on it. Entries registered after the dialog is built do not appear in it.
 */
#include "shortcuts/ShortcutEditor.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QSpacerItem>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/widgets/VellimKeySequenceWidget.h"
#include "common/widgets/VellimWarningDialog.h"
#include "shortcuts/ShortcutRegistry.h"

namespace {

const char* const kHeadingStyle = "QLabel { background: \"#999999\"; font-weight: 25; font-style:italic; "
                                  "color: \"#FFFFFF\"; border-radius: 4px; padding: 3px;}";

// The menu colours every panel of the program uses, with the dialog's font.
const char* const kDialogStyle =
    "QWidget { font-family: \"Roboto Condensed\"; font-size: 9pt; }\n"
    "QMenu { background: #202020; color: rgb(180, 180, 180); padding: 2px; }\n"
    "QMenu::item { padding: 4px 5px 4px 18px; }\n"
    "QMenu::item:selected { background: #303030; color: white; }";

// Reads the registry on each call instead of a cached value, so it reflects changes made moments
// ago. An unknown name gives an empty sequence, the same as an action without a shortcut.
QKeySequence currentSequence(const std::string& name) {
    return QKeySequence::fromString(ShortcutRegistry::instance().shortcutText(name), QKeySequence::PortableText);
}

} // namespace

// The actions must be registered before this runs, because the entries are copied once and the
// rows are built from that copy.
ShortcutEditor::ShortcutEditor(QWidget* parent) : QDialog(parent) {
    setObjectName("ShortcutEditor");
    setWindowTitle(tr("Edit Shortcuts"));
    resize(320, 500);
    setMinimumSize(320, 500);
    setStyleSheet(kDialogStyle);

    auto* layout = new QVBoxLayout(this);
    layout->setObjectName("verticalLayout");
    layout->setSpacing(3);
    layout->setContentsMargins(4, 4, 4, 4);

    auto* searchRow = new QHBoxLayout();
    searchRow->setObjectName("horizontalLayout");
    searchRow->addWidget(new QLabel(tr("Search:"), this));
    searchField = new QLineEdit(this);
    searchField->setObjectName("search");
    searchRow->addWidget(searchField);
    layout->addLayout(searchRow);

    scrollArea = new QScrollArea(this);
    scrollArea->setObjectName("scrollArea");
    scrollArea->setFrameShape(QFrame::NoFrame);
    // A permanent scroll bar keeps the columns from changing width when a search hides rows. Since
    // the content is resized to the viewport, no horizontal bar is needed.
    scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea->setWidgetResizable(true);
    shortcutEditor = new QWidget();
    shortcutEditor->setObjectName("shortcutEditor");
    gridLayout = new QGridLayout(shortcutEditor);
    gridLayout->setObjectName("gridLayout");
    gridLayout->setSpacing(3);
    gridLayout->setContentsMargins(3, 3, 3, 3);
    // The scroll area takes ownership of the parentless widget here. Qt requires the widget's
    // layout to exist before this call, or the widget would stay invisible; rows may still be
    // added to that layout later.
    scrollArea->setWidget(shortcutEditor);
    layout->addWidget(scrollArea);

    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttonBox->setObjectName("buttonBox");
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttonBox);

    ShortcutRegistry& registry = ShortcutRegistry::instance();
    entries_ = registry.entries();
    for (const std::string& entry : entries_) {
        // An empty grid counts one row already, so entry k lands in row k + 1.
        const int row = gridLayout->rowCount();
        // A heading drops its marker, so "%View" is shown as "View". It spans the three columns,
        // which means that a lookup in column 1 of this row finds the label; the casts to a
        // key-sequence field then give null, and that is how headings are told from actions. An
        // action name must not begin with '%'.
        if (!entry.empty() && entry[0] == '%') {
            auto* heading = new QLabel(QString::fromStdString(entry.substr(1)), shortcutEditor);
            heading->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            heading->setStyleSheet(kHeadingStyle);
            gridLayout->addWidget(heading, row, 0, 1, 3);
            continue;
        }
        auto* label = new QLabel(QString::fromStdString(entry), shortcutEditor);
        auto* field = new VellimKeySequenceWidget(shortcutEditor);
        // Filled before finished is connected, so loading the current shortcut can't be taken for
        // an edit.
        field->setKeySequence(currentSequence(entry));
        field->setSizePolicy(QSizePolicy::Expanding, field->sizePolicy().verticalPolicy());
        auto* trash = new QToolButton(shortcutEditor);
        trash->setIcon(QIcon(":/Ravarid/trash.png"));
        trash->setToolTip(tr("Remove the shortcut"));
        // The row number is captured by value and stays right because rows are appended and not
        // removed or reordered; the search just hides them.
        connect(field, &VellimKeySequenceWidget::finished, this, [this, row] { fieldFinished(row); });
        // The button touches nothing but the field. The registry changes only through the field's
        // finished signal and fieldFinished.
        connect(trash, &QToolButton::clicked, field, &VellimKeySequenceWidget::clear);
        gridLayout->addWidget(label, row, 0);
        gridLayout->addWidget(field, row, 1);
        gridLayout->addWidget(trash, row, 2);
    }
    // The spacer takes the row after the last entry and pushes the rows to the top. The grid thus
    // has one row more than there are entries, which loops over rowCount() must allow for.
    gridLayout->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), gridLayout->rowCount(),
                        0, 1, 3);

    connect(searchField, &QLineEdit::textChanged, this, &ShortcutEditor::search);
}

VellimKeySequenceWidget* ShortcutEditor::fieldOf(const std::string& actionName) const {
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i] != actionName) continue;
        QLayoutItem* item = gridLayout->itemAtPosition(rowOfEntry(int(i)), 1);
        return item ? qobject_cast<VellimKeySequenceWidget*>(item->widget()) : nullptr;
    }
    return nullptr;
}

// A non-empty sequence is applied at once, an empty one only after a check on the next pass of the
// event loop.
void ShortcutEditor::fieldFinished(int row) {
    QLayoutItem* item = gridLayout->itemAtPosition(row, 1);
    auto* field = item ? qobject_cast<VellimKeySequenceWidget*>(item->widget()) : nullptr;
    if (!field) return;
    if (!field->keySequence().isEmpty()) {
        keySequenceChanged(row);
        return;
    }
    // The field empties itself when a recording starts: an empty sequence is
    // the user's choice only when no recording follows it, which the event
    // that started the recording has settled once control returns here.
    QPointer<VellimKeySequenceWidget> guard(field);
    // The conditions are tested again because things may change before the timer fires: the field
    // may be gone, recording, or filled. Using this as context drops the call if the dialog is
    // destroyed first.
    QTimer::singleShot(0, this, [this, guard, row] {
        if (guard && !guard->isRecording() && guard->keySequence().isEmpty()) keySequenceChanged(row);
    });
}

// Accepts any row number. Row 0, heading rows and the spacer row fail the label or field test and
// are ignored.
void ShortcutEditor::keySequenceChanged(int row) {
    if (row < 0 || row >= gridLayout->rowCount()) return;
    QLayoutItem* labelItem = gridLayout->itemAtPosition(row, 0);
    QLayoutItem* fieldItem = gridLayout->itemAtPosition(row, 1);
    auto* label = labelItem ? qobject_cast<QLabel*>(labelItem->widget()) : nullptr;
    auto* field = fieldItem ? qobject_cast<VellimKeySequenceWidget*>(fieldItem->widget()) : nullptr;
    if (!label || !field) return;
    // The label text serves as the registry key, so it must stay the exact registered name; a
    // translated or shortened label would find no action.
    const std::string name = label->text().toStdString();
    const QKeySequence sequence = field->keySequence();
    const QKeySequence previous = currentSequence(name);
    // Besides saving a needless write, this ends the round when a field is reset from code below,
    // since the registry already holds the same sequence by then.
    if (sequence == previous) return;

    ShortcutRegistry& registry = ShortcutRegistry::instance();
    if (!sequence.isEmpty()) {
        for (const std::string& other : entries_) {
            // Headings, the action itself and entries whose action is null can't conflict.
            if (other.empty() || other[0] == '%' || other == name || !registry.action(other)) continue;
            if (currentSequence(other) != sequence) continue;
            // The three texts go in through one arg call, which replaces the markers in a single
            // pass. With chained calls, an action name containing "%2" would itself be
            // substituted.
            const QString text = QString("Shortcut '%1' is already used for action '%2'.\n Do you want to update "
                                         "the shortcut to action '%3'?")
                                     .arg(sequence.toString(QKeySequence::PortableText), QString::fromStdString(other),
                                          QString::fromStdString(name));
            if (!VellimWarningDialog::confirm(tr("Set Shortcut"), text, "warning/showShortCutExists", QString(), this,
                                              tr("OK"), tr("Cancel"))) {
                // Declining the move keeps this action's shortcut as it was.
                field->setKeySequence(previous);
                return;
            }
            // The registry is cleared before the field. If Ctrl+K moves from one action to
            // another, the old holder's field then matches the registry and a finished signal from
            // it changes nothing. Freeing the sequence first also keeps two actions from holding
            // it together, which Qt would treat as ambiguous.
            registry.setShortcut(other, QKeySequence());
            if (VellimKeySequenceWidget* otherField = fieldOf(other)) otherField->clear();
        }
    }
    registry.setShortcut(name, sequence);
}

// Matching ignores case, and an empty text matches every label, so clearing the search brings all
// rows back.
void ShortcutEditor::search(QString text) {
    const QString needle = text.toLower();
    QLabel* heading = nullptr;
    bool headingMatches = false;
    for (int row = 1; row < gridLayout->rowCount(); ++row) {
        QLayoutItem* labelItem = gridLayout->itemAtPosition(row, 0);
        auto* label = labelItem ? qobject_cast<QLabel*>(labelItem->widget()) : nullptr;
        // Skips the spacer row and guards the index into entries_, which is one less than the row.
        if (!label || row - 1 >= int(entries_.size())) continue;
        const bool matches = label->text().toLower().contains(needle);
        const std::string& entry = entries_[size_t(row - 1)];
        if (!entry.empty() && entry[0] == '%') {
            // Remembered for the rows that follow, up to the next heading. Rows before the first
            // heading are shown on their own match alone.
            heading = label;
            headingMatches = matches;
            label->setVisible(matches);
            continue;
        }
        // The heading was hidden earlier if its own text did not match. With "Zoom" and "Pan"
        // under "View", searching "zoom" hides "View", then shows it again at "Zoom" and hides
        // "Pan"; searching "view" shows the whole section.
        if (matches && heading) heading->show();
        const bool shown = matches || headingMatches;
        for (int column = 0; column < 3; ++column)
            if (QLayoutItem* item = gridLayout->itemAtPosition(row, column))
                if (item->widget()) item->widget()->setVisible(shown);
    }
}
