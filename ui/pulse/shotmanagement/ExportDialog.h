#pragma once
// The small form that asks for the directory name of a shot cut from another
// one: a line edit and OK/Cancel. The caller sets the title, placeholder and
// completer and reads the name after an accepted run. GUI thread only.
#include <QDialog>

class QDialogButtonBox;
class QLineEdit;

class ExportDialog : public QDialog {
    Q_OBJECT
public:
    explicit ExportDialog(QWidget* parent = nullptr);
    ~ExportDialog() override;

    // Form widgets, by their object names.
    QLineEdit* name = nullptr;
    QDialogButtonBox* buttonBox = nullptr;
};
