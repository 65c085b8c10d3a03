#pragma once
// The "Panels" dialog: one row per panel of the panel manager (by name) and
// per plug-in left inactive at start-up, with the boxes "Load" (create or
// start it at the next start), "Toolbar" (its button on the panel bar) and
// "Interactive" (its entry in the "&Panels" menu). Every tick is stored at
// once and the bar and menu follow it; OK only closes the dialog.
#include <QDialog>

class CWInterface;
class QDialogButtonBox;
class QHBoxLayout;
class QMenu;
class QTableWidget;
class QTableWidgetItem;
class QVBoxLayout;

class PluginDialog : public QDialog {
    Q_OBJECT
public:
    // Item data of the box cells: the column kind and the row's name.
    static constexpr int KIND_ROLE = Qt::UserRole;
    static constexpr int NAME_ROLE = Qt::UserRole + 1;
    enum Kind { KIND_LOAD = 0, KIND_TOOLBAR = 1, KIND_INTERACTIVE = 2 };

    // None of the three is owned; they belong to the main window.
    PluginDialog(CWInterface* panels, QHBoxLayout* toolbarLayout, QMenu* panelMenu, QWidget* parent);

    QVBoxLayout* verticalLayout = nullptr;
    QTableWidget* plugins = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

private slots:
    void checkboxChanged(QTableWidgetItem* item);

private:
    CWInterface* panels_;
    QHBoxLayout* toolbarLayout_;
    QMenu* panelMenu_;
};
