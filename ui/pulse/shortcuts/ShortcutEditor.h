#pragma once
// The "Edit Shortcuts" dialog: one row per entry of the shortcut registry,
// headings between them, a search over the names, and a key-sequence field
// per action whose finished edits are applied and stored at once (OK only
// closes). Taking a shortcut that another action holds asks first.
//
// GUI thread only.
#include <QDialog>

#include <string>
#include <vector>

class QDialogButtonBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QScrollArea;
class VellimKeySequenceWidget;

class ShortcutEditor : public QDialog {
    Q_OBJECT
public:
    explicit ShortcutEditor(QWidget* parent = nullptr);

    // The form.
    QLineEdit* searchField = nullptr; // object name "search"
    QScrollArea* scrollArea = nullptr;
    QWidget* shortcutEditor = nullptr;
    QGridLayout* gridLayout = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

    // The key-sequence field of an action's row (null for a heading or an
    // unknown name).
    VellimKeySequenceWidget* fieldOf(const std::string& actionName) const;
    // The grid row of an entry of the registry (entry k sits in row k + 1).
    static int rowOfEntry(int entry) { return entry + 1; }

public slots:
    // A row's field finished an edit: applies its sequence to the row's action.
    void keySequenceChanged(int row);
    void search(QString text);

private:
    void fieldFinished(int row);

    // The registry's entries as the rows were built from them.
    std::vector<std::string> entries_;
};
