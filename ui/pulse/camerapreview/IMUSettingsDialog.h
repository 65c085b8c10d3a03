#pragma once
// Edits how one IMU is fixed to an actor's joint: the rotation offset (three
// angles in a chosen order), the position offset in the joint's frame and the
// rotation, position and speed weights. Every edit goes at once to the settings
// store under per-IMU keys and, when the IMU is attached, to its attachment.
// Deletes itself when closed.
#include <QDialog>

#include <array>
#include <cstdint>

#include "core/tracking/TrackingNodes.h"

class CWInterface;
class QDoubleSpinBox;
class QLabel;
class QToolButton;
class VellimComboBox;
class VellimDoubleSpinBox;

// The rotation R(first, a0) R(second, a1) R(third, a2) of an order (0 "XYZ",
// 1 "YZX", 2 "ZXY"), angles in degrees, as a quaternion x, y, z, w; and back.
std::array<float, 4> imuOffsetQuaternion(int order, const std::array<double, 3>& degrees);
std::array<double, 3> imuOffsetAngles(int order, const std::array<float, 4>& quaternion);

class IMUSettingsDialog : public QDialog {
    Q_OBJECT
public:
    IMUSettingsDialog(uint64_t imuId, ImuAttachmentNode* attachments, CWInterface* interface);
    ~IMUSettingsDialog() override;

    ImuAttachmentNode* attachments = nullptr;
    CWInterface* interface = nullptr;
    uint64_t imuId = 0;

    QLabel *imuName = nullptr, *skelAndJoint = nullptr;
    QToolButton *detachButton = nullptr, *reattachButton = nullptr;
    VellimComboBox* rotationOrder = nullptr;
    VellimDoubleSpinBox *offsetX = nullptr, *offsetY = nullptr, *offsetZ = nullptr;
    VellimDoubleSpinBox *rotationWeight = nullptr, *transWeight = nullptr, *speedWeight = nullptr;
    QDoubleSpinBox *transX = nullptr, *transY = nullptr, *transZ = nullptr;

public slots:
    void offsetChanged();
    void positionOffsetChanged();
    void weightChanged();
    void positionWeightChanged();
    void speedWeightChanged();
    void rotationOrderChanged(int order);
    void detach();
    void reattach();

private:
    ImuAttachmentNode::Attachment* attachment();
    QString key(const char* prefix) const;
    void setupUi();
};
