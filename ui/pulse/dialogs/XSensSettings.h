#pragma once
// Settings of a motion source streamed from an Xsens system: streaming on or
// off, the port, a rotation offset and position offsets along X and Z (shown
// in metres, stored in millimetres). The stored port's sign carries the on/off
// state. Stored only when the user accepts.
#include <QDialog>

class QAbstractButton;
class QCheckBox;
class QDialogButtonBox;
class QDoubleSpinBox;
class QSpinBox;

class XSensSettings : public QDialog {
    Q_OBJECT
public:
    explicit XSensSettings(QWidget* parent = nullptr);

    QCheckBox* streaming = nullptr;
    QSpinBox* port = nullptr;
    QDoubleSpinBox* rotationOffset = nullptr;
    QDoubleSpinBox* positionOffsetX = nullptr;
    QDoubleSpinBox* positionOffsetZ = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

public slots:
    void buttonBox_clicked(QAbstractButton* button);
    void offsetChanged();
};
