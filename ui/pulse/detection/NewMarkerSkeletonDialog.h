#pragma once
// Asks for the name and the marker count of a new rigid object. OK is offered
// only for a name of at least one character without ':' or ';' (the separators
// of the skeleton and marker files).
#include <QDialog>

class QDialogButtonBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class VellimSpinBox;

class NewMarkerSkeletonDialog : public QDialog {
    Q_OBJECT
public:
    explicit NewMarkerSkeletonDialog(QWidget* parent);

    QFormLayout* formLayout = nullptr;
    QLabel* label_2 = nullptr;
    QLineEdit* name = nullptr;
    QLabel* label = nullptr;
    VellimSpinBox* numMarkers = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

public slots:
    void nameChanged();
};
