#include "dialogs/XSensSettings.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cstdlib>
#include <exception>

#include "common/settings/UiSettings.h"
#include "core/misc/log.h"

XSensSettings::XSensSettings(QWidget* parent) : QDialog(parent) {
    setObjectName("XSensSettings");
    setWindowTitle("XSens Settings");
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    streaming = new QCheckBox("Receive motion from the XSens system", this);
    streaming->setObjectName("streaming");
    form->addRow(streaming);
    port = new QSpinBox(this);
    port->setObjectName("port");
    port->setRange(0, 65535);
    form->addRow("Port", port);
    rotationOffset = new QDoubleSpinBox(this);
    rotationOffset->setObjectName("rotationOffset");
    rotationOffset->setRange(-180, 180);
    rotationOffset->setDecimals(1);
    rotationOffset->setSuffix(" deg");
    form->addRow("Rotation Offset", rotationOffset);
    positionOffsetX = new QDoubleSpinBox(this);
    positionOffsetX->setObjectName("positionOffsetX");
    positionOffsetX->setRange(-100, 100);
    positionOffsetX->setDecimals(3);
    positionOffsetX->setSingleStep(0.01);
    positionOffsetX->setSuffix(" m");
    form->addRow("Position Offset X", positionOffsetX);
    positionOffsetZ = new QDoubleSpinBox(this);
    positionOffsetZ->setObjectName("positionOffsetZ");
    positionOffsetZ->setRange(-100, 100);
    positionOffsetZ->setDecimals(3);
    positionOffsetZ->setSingleStep(0.01);
    positionOffsetZ->setSuffix(" m");
    form->addRow("Position Offset Z", positionOffsetZ);
    layout->addLayout(form);
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttonBox->setObjectName("buttonBox");
    layout->addWidget(buttonBox);

    try {
        UiSettings& settings = UiSettings::instance();
        const int stored = settings.getInt("devices/xsensStreamingPort");
        streaming->setChecked(stored > 0);
        port->setValue(std::abs(stored));
        rotationOffset->setValue(settings.getReal("devices/xsensRotationOffset"));
        positionOffsetX->setValue(settings.getReal("devices/xsensPositionOffsetX") / 1000.0);
        positionOffsetZ->setValue(settings.getReal("devices/xsensPositionOffsetZ") / 1000.0);
    } catch (const std::exception& e) {
        logWarning("XSensSettings: %s", e.what());
    }
    connect(buttonBox, &QDialogButtonBox::clicked, this, &XSensSettings::buttonBox_clicked);
    for (QDoubleSpinBox* box : {rotationOffset, positionOffsetX, positionOffsetZ})
        connect(box, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, [this](double) { offsetChanged(); });
}

void XSensSettings::buttonBox_clicked(QAbstractButton* button) {
    if (buttonBox->buttonRole(button) != QDialogButtonBox::AcceptRole) {
        reject();
        return;
    }
    try {
        UiSettings& settings = UiSettings::instance();
        const int value = port->value();
        settings.setInt("devices/xsensStreamingPort", streaming->isChecked() ? value : -value);
        settings.setReal("devices/xsensRotationOffset", rotationOffset->value());
        settings.setReal("devices/xsensPositionOffsetX", positionOffsetX->value() * 1000.0);
        settings.setReal("devices/xsensPositionOffsetZ", positionOffsetZ->value() * 1000.0);
    } catch (const std::exception& e) {
        logWarning("XSensSettings: %s", e.what());
    }
    accept();
}

void XSensSettings::offsetChanged() {}
