/*
 * Builds the form, keeps its OK button in step with what is typed, and turns the finished form
 * into flags and a list of choices. Edits of the name, clicks on the kind buttons and changes to
 * the list end in somethingChanged, which decides alone whether OK is enabled. The list ends in a
 * "<new>" row: editing it turns it into a choice and puts a fresh one below, and the methods that
 * read or remove choices count on that last row being no choice.
 */
#include "shotmanagement/NewShotManagementColumnDialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "common/widgets/VellimComboBox.h"
#include "common/widgets/VellimItemDelegate.h"

namespace {

// List items are not editable by default, so the rows a user may type into need these flags set
// explicitly.
constexpr int CHOICE_FLAGS = Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled;
const char* const NEW_ROW = "<new>";

} // namespace

NewShotManagementColumnDialog::NewShotManagementColumnDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("NewShotManagementColumn");
    setWindowTitle(tr("New Column"));
    resize(488, 405);
    auto* verticalLayout_2 = new QVBoxLayout(this);
    verticalLayout_2->setObjectName("verticalLayout_2");
    auto* horizontalLayout_2 = new QHBoxLayout();
    horizontalLayout_2->setObjectName("horizontalLayout_2");
    name = new QLineEdit(this);
    name->setObjectName("name");
    name->setPlaceholderText(tr("Name"));
    name->setToolTip(tr("Name of the new column"));
    editable = new VellimComboBox(this);
    editable->setObjectName("editable");
    editable->addItems({tr("Shot Property"), tr("Directory Property"), tr("Dir&Shot Property")});
    editable->setToolTip(tr("Whether this property is editable for folders or shots"));
    horizontalLayout_2->addWidget(name);
    horizontalLayout_2->addWidget(editable);
    verticalLayout_2->addLayout(horizontalLayout_2);

    text = new QRadioButton(tr("Text"), this);
    text->setObjectName("text");
    text->setChecked(true);
    tagList = new QRadioButton(tr("Tag List"), this);
    tagList->setObjectName("tagList");
    dropDown = new QRadioButton(tr("Dropdown"), this);
    dropDown->setObjectName("dropDown");
    verticalLayout_2->addWidget(text);
    verticalLayout_2->addWidget(tagList);
    verticalLayout_2->addWidget(dropDown);

    choices_ = new QListWidget(this);
    choices_->setObjectName("choices");
    choices_->setToolTip(tr("Manage the dropdown choices here"));
    // Matches the Text button checked above; from here on the toggled signal of the drop-down
    // button switches the list on and off.
    choices_->setEnabled(false);
    delegate = new VellimItemDelegate(choices_);
    delegate->splitPixmap(QPixmap(":/Ravarid/trash.png"), false);
    choices_->setItemDelegate(delegate);
    auto* first = new QListWidgetItem(NEW_ROW);
    first->setFlags(Qt::ItemFlags(CHOICE_FLAGS));
    choices_->addItem(first);
    choices_->setCurrentRow(0);
    verticalLayout_2->addWidget(choices_);

    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttonBox->setObjectName("buttonBox");
    verticalLayout_2->addWidget(buttonBox);

    connect(dropDown, &QRadioButton::toggled, choices_, &QWidget::setEnabled);
    connect(delegate, &QAbstractItemDelegate::closeEditor, delegate,
            [this](QWidget* editor) { delegate->editingFinished(editor); });
    // textEdited and clicked report user actions only, so code that calls setText or setChecked
    // gets no new check of the OK button.
    connect(name, &QLineEdit::textEdited, this, &NewShotManagementColumnDialog::somethingChanged);
    for (QRadioButton* b : {text, tagList, dropDown})
        connect(b, &QRadioButton::clicked, this, &NewShotManagementColumnDialog::somethingChanged);
    connect(buttonBox, &QDialogButtonBox::clicked, this, &NewShotManagementColumnDialog::buttonBox_clicked);
    connect(delegate, &VellimItemDelegate::buttonClicked, this, &NewShotManagementColumnDialog::removeChoice);
    connect(choices_, &QListWidget::itemChanged, this, &NewShotManagementColumnDialog::choiceChanged);
    // The name starts empty, which somethingChanged would refuse, so OK starts disabled too.
    buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
}

std::vector<std::string> NewShotManagementColumnDialog::choices() const {
    std::vector<std::string> result;
    // Writing i + 1 < count leaves out the last row and stays correct for an empty list: "A", "B",
    // "<new>" gives A and B.
    for (int i = 0; i + 1 < choices_->count(); ++i) result.push_back(choices_->item(i)->text().toStdString());
    return result;
}

int NewShotManagementColumnDialog::columnFlags() const {
    // Indexed by the order of the entries added to editable in the constructor; reordering those
    // means reordering these. The third entry with Tag List checked gives 7 | 8 = 15.
    static const int base[] = {4, 3, 7};
    const int row = editable->currentIndex();
    if (row < 0 || row > 2) return 0;
    return base[row] | (tagList->isChecked() ? 8 : 0);
}

void NewShotManagementColumnDialog::somethingChanged() {
    // Refuses an empty name and any name holding ':' or ';'.
    static const QRegularExpression valid("^[^:;]+$");
    bool ok = valid.match(name->text()).hasMatch();
    // The count includes the "<new>" row, so a drop-down needs at least two real choices (count 3)
    // before OK is enabled.
    if (dropDown->isChecked() && choices_->count() <= 2) ok = false;
    buttonBox->button(QDialogButtonBox::Ok)->setEnabled(ok);
}

void NewShotManagementColumnDialog::choiceChanged(QListWidgetItem* item) {
    const int row = choices_->row(item);
    // Only an edit of the last row adds a choice; an edit further up leaves the number of rows,
    // and so the OK state, as it was.
    if (row != choices_->count() - 1) return;
    {
        // setFlags on an item in the list emits itemChanged. The new choice is the last row at
        // that moment, so without the blocker this slot would run again and convert it a second
        // time.
        const QSignalBlocker blocker(choices_);
        QString value = item->text();
        // Uses the same two characters the column name may not hold: "a:b;c" becomes "a_b_c".
        value.replace(';', '_').replace(':', '_');
        // takeItem hands ownership to the caller, hence the delete. item dangles from here on,
        // which is why its text was copied first.
        delete choices_->takeItem(row);
        QListWidgetItem* choice = delegate->makeListItem(value, VellimItemDelegate::BUTTONS_SHOWN);
        choices_->insertItem(row, choice);
        choice->setFlags(Qt::ItemFlags(CHOICE_FLAGS));
        choices_->setCurrentItem(choice);
        appendNewRow();
    }
    // One more row can make a drop-down valid, and the blocked signals could not have told anyone.
    somethingChanged();
}

void NewShotManagementColumnDialog::appendNewRow() {
    auto* row = new QListWidgetItem(NEW_ROW);
    row->setFlags(Qt::ItemFlags(CHOICE_FLAGS));
    choices_->addItem(row);
}

void NewShotManagementColumnDialog::buttonBox_clicked(QAbstractButton* button) {
    if (buttonBox->buttonRole(button) == QDialogButtonBox::AcceptRole)
        accept();
    else
        reject();
}

void NewShotManagementColumnDialog::removeChoice(int, QModelIndex index) {
    // The row is compared with the current count, so the last row survives even when it is the
    // only one left.
    const int row = index.row();
    // The trailing "<new>" row carries no trash button and stays.
    if (row >= 0 && row < choices_->count() - 1) delete choices_->takeItem(row);
    somethingChanged();
}
