#pragma once
// "Add Column" of the shot list's header menu: the user names the column,
// chooses on which rows its value can be edited and its kind (free text, tag
// list or drop-down with choices). The dialog only collects and validates.
#include <QDialog>
#include <QModelIndex>

#include <string>
#include <vector>

class QAbstractButton;
class QDialogButtonBox;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QRadioButton;
class VellimComboBox;
class VellimItemDelegate;

class NewShotManagementColumnDialog : public QDialog {
    Q_OBJECT
public:
    explicit NewShotManagementColumnDialog(QWidget* parent = nullptr);

    // Every choice row but the trailing "<new>", whatever kind is selected.
    std::vector<std::string> choices() const;
    // 4 shot rows, 3 directory rows, 7 both; plus 8 for a tag list; 0 with no row.
    int columnFlags() const;

    // The form.
    QLineEdit* name = nullptr;
    VellimComboBox* editable = nullptr;
    QRadioButton* text = nullptr;
    QRadioButton* tagList = nullptr;
    QRadioButton* dropDown = nullptr;
    QListWidget* choicesList = nullptr;
    QDialogButtonBox* buttonBox = nullptr;
    VellimItemDelegate* delegate = nullptr;

private slots:
    void somethingChanged();
    void choiceChanged(QListWidgetItem* item);
    void buttonBox_clicked(QAbstractButton* button);
    void removeChoice(int button, QModelIndex index);

private:
    void appendNewRow();
};
