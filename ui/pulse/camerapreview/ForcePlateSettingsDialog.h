#pragma once
// Edits one force plate of the shown shot: size, cover thickness, position and
// rotation (applied to the plate at once) and the device's averaging, filter
// and sync mode (applied to the device and stored per plate when the store
// already keeps them). Deletes itself when closed.
#include <QDialog>

class CWInterface;
class ForcePlate;
class QAbstractButton;
class QCheckBox;
class QDialogButtonBox;
class QSpinBox;
class VellimComboBox;
class VellimDoubleSpinBox;

class ForcePlateSettingsDialog : public QDialog {
    Q_OBJECT
public:
    ForcePlateSettingsDialog(ForcePlate* plate, CWInterface* interface);
    ~ForcePlateSettingsDialog() override;
    using QDialog::done;

    ForcePlate* forcePlate = nullptr;
    CWInterface* interface = nullptr;
    bool changed = false;

    VellimDoubleSpinBox *width = nullptr, *length = nullptr, *coverThickness = nullptr, *x = nullptr, *z = nullptr,
                        *angle = nullptr;
    QCheckBox* onFloor = nullptr;
    QSpinBox *filter = nullptr, *numAverage = nullptr;
    VellimComboBox* syncMode = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

public slots:
    void positionChanged();
    void otherThingsChanged();
    void done();

private:
    void setupUi();
    QString key(const char* prefix) const;
};
