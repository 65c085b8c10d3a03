#pragma once
// A warning with an optional details section and a "Do not show warning
// again" check box that switches it off under a bool settings key.
#include <QDialog>
#include <QString>

class QCheckBox;
class QDialogButtonBox;
class QFrame;
class QLabel;
class QTextEdit;
class QToolButton;

// The form "WarningDialog".
struct WarningDialogForm {
    QLabel* icon = nullptr;
    QLabel* warningText = nullptr;
    QFrame* infoFrame = nullptr;
    QToolButton* infoButton = nullptr;
    QTextEdit* infoText = nullptr;
    QCheckBox* doNotShowAgain = nullptr;
    QDialogButtonBox* dialogButtions = nullptr;

    void setupUi(QDialog* dialog);
};

class VellimWarningDialog : public QDialog {
    Q_OBJECT
public:
    VellimWarningDialog(QString title, QString text, QString settingsKey, QString details, QWidget* parent,
                        QString acceptText, QString rejectText);
    ~VellimWarningDialog() override;

    // True at once when the warning is switched off under the key; otherwise
    // runs the dialog, stores whether it stays on, and answers whether it was
    // accepted.
    static bool confirm(QString title, QString text, QString settingsKey, QString details, QWidget* parent,
                        QString acceptText, QString rejectText);

    QString settingsKey;
    WarningDialogForm ui;

public slots:
    void switchInfoVisibility();
};
