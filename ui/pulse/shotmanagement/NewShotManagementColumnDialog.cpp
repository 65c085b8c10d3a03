#include "shotmanagement/NewShotManagementColumnDialog.h"

NewShotManagementColumnDialog::NewShotManagementColumnDialog(QWidget* parent) : QDialog(parent) {}
std::vector<std::string> NewShotManagementColumnDialog::choices() const { return {}; }
int NewShotManagementColumnDialog::columnFlags() const { return 0; }
void NewShotManagementColumnDialog::somethingChanged() {}
void NewShotManagementColumnDialog::choiceChanged(QListWidgetItem*) {}
void NewShotManagementColumnDialog::buttonBox_clicked(QAbstractButton*) {}
void NewShotManagementColumnDialog::removeChoice(int, QModelIndex) {}
void NewShotManagementColumnDialog::appendNewRow() {}
