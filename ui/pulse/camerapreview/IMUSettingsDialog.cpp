/*
 * Turns the IMU's stored offset quaternion into three angles for the boxes and turns edited angles
 * back into a quaternion. The constructor builds the widgets, fills them from the attachment (or
 * from neutral values when there is none) and only then connects the change signals, so filling
 * writes nothing back through the slots. After that each edit slot writes the settings store and
 * the attachment, which is looked up again on every edit. The rotation order in the store, not the
 * one in the combo box, tells how the angles are read, so a change of order converts the angles
 * before it stores the new order.
 */
#include "camerapreview/IMUSettingsDialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QToolButton>

#include <Eigen/Geometry>

#include "common/framework/CWInterface.h"
#include "common/framework/CWPlugin.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/widgets/VellimComboBox.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/devices/IMU.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"

namespace {

// Gives the free helper functions below the dialog's own translation context, since they have no
// class tr() to call.
QString tr(const char* text) { return QCoreApplication::translate("IMUSettingsDialog", text); }

// Row is the order number, column the position in the product, value the axis (0 X, 1 Y, 2 Z). The
// rows must stay in step with the items added to the rotationOrder box, whose index is used as the
// row.
const int ORDER_AXES[3][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}};

// Any number outside 0 to 2 becomes 0 rather than the nearest valid one: both -1 and 7 give 0. It
// guards the table lookup against a bad stored value.
int clampOrder(int order) { return order < 0 || order > 2 ? 0 : order; }

// Whole degrees only, so a value set from code is rounded: 44.6 reads back as 45. The range of a
// full turn each way lets the user step past 180 without being stopped.
VellimDoubleSpinBox* angleBox(QWidget* parent, const char* name) {
    auto* b = new VellimDoubleSpinBox(parent);
    b->setObjectName(name);
    b->setDecimals(0);
    b->setRange(-360, 360);
    b->setSingleStep(10);
    b->setSuffix(QString::fromUtf8("\u00b0"));
    return b;
}

// The starting value of 3 is set before any signal is connected, and the constructor replaces it
// with the attachment's weight.
VellimDoubleSpinBox* weightBox(QWidget* parent, const char* name) {
    auto* b = new VellimDoubleSpinBox(parent);
    b->setObjectName(name);
    b->setDecimals(1);
    b->setMinimum(0);
    b->setSingleStep(0.5);
    b->setValue(3);
    return b;
}

QDoubleSpinBox* offsetBox(QWidget* parent, const char* name, const char* tip) {
    auto* b = new QDoubleSpinBox(parent);
    b->setObjectName(name);
    b->setDecimals(0);
    b->setRange(-10000, 10000);
    b->setSingleStep(10);
    b->setSuffix(" mm");
    b->setToolTip(tr(tip));
    return b;
}

} // namespace

// The angles are taken by position in the order, not by axis name. So {90, 0, 0} turns about X
// under order 0 and gives about (0.707, 0, 0, 0.707), but turns about Y under order 1 and gives
// about (0, 0.707, 0, 0.707).
std::array<float, 4> imuOffsetQuaternion(int order, const std::array<double, 3>& degrees) {
    const int* axes = ORDER_AXES[clampOrder(order)];
    Eigen::Quaternionf q = Eigen::Quaternionf::Identity();
    for (int i = 0; i < 3; ++i) {
        const float radians = float(degrees[size_t(i)]) * float(M_PI / 180.0);
        // Multiplying on the right builds first * second * third, the same product that
        // eulerAngles takes apart in imuOffsetAngles. Swapping the factors would break the round
        // trip.
        q = q * Eigen::Quaternionf(Eigen::AngleAxisf(radians, Eigen::Vector3f::Unit(axes[i])));
    }
    // Takes out the small length error that three float products can leave.
    q.normalize();
    return {q.x(), q.y(), q.z(), q.w()};
}

// The inverse of imuOffsetQuaternion as far as the rotation goes, not for the numbers: many
// triples describe one rotation. An angle of 270, for example, comes back as some equivalent
// triple, because each result lies within half a turn of zero.
std::array<double, 3> imuOffsetAngles(int order, const std::array<float, 4>& quaternion) {
    const int* axes = ORDER_AXES[clampOrder(order)];
    // Eigen's constructor takes w first, while the array keeps it last.
    Eigen::Quaternionf q(quaternion[3], quaternion[0], quaternion[1], quaternion[2]);
    // An all-zero quaternion has no direction to normalize, so it is read as no rotation and gives
    // three zero angles.
    if (q.norm() == 0) q = Eigen::Quaternionf::Identity();
    const Eigen::Vector3f e = q.normalized().toRotationMatrix().eulerAngles(axes[0], axes[1], axes[2]);
    // Eigen returns radians; the factor is 180 / pi.
    return {e[0] * 57.29578, e[1] * 57.29578, e[2] * 57.29578};
}

IMUSettingsDialog::IMUSettingsDialog(uint64_t id, ImuAttachmentNode* table, CWInterface* cwInterface)
    : QDialog(cwInterface ? cwInterface->mainWindow : nullptr), attachments(table), interface(cwInterface),
      imuId(id) {
    // Qt deletes the dialog on close, so it must be created with new and callers must not keep a
    // plain pointer past that.
    setAttribute(Qt::WA_DeleteOnClose);
    setupUi();
    UiSettings& settings = UiSettings::instance();
    ImuAttachmentNode::Attachment* a = attachment();
    // Without an attachment the identity quaternion stands in, which shows as three zero angles.
    const std::array<float, 4> q = a ? a->rotationOffset : std::array<float, 4>{0, 0, 0, 1};
    settings.defineReal(key("imuSettings/weight"), 3);
    settings.defineInt(key("imuSettings/rotationOrder"), 0);
    // The order is needed before the angles, because the same quaternion gives different angles
    // under each order.
    const int order = clampOrder(settings.getValue(key("imuSettings/rotationOrder")));
    rotationOrder->setCurrentIndex(order);
    const std::array<double, 3> angles = imuOffsetAngles(order, q);
    offsetX->setValue(angles[0]);
    offsetY->setValue(angles[1]);
    offsetZ->setValue(angles[2]);
    // The value is read back from the box, so the default handed to the store is the rounded whole
    // degree and not the exact angle.
    settings.defineReal(key("imuSettings/rotationOffsetX"), offsetX->value());
    settings.defineReal(key("imuSettings/rotationOffsetY"), offsetY->value());
    settings.defineReal(key("imuSettings/rotationOffsetZ"), offsetZ->value());
    transX->setValue(a ? a->positionOffset[0] : 0);
    transY->setValue(a ? a->positionOffset[1] : 0);
    transZ->setValue(a ? a->positionOffset[2] : 0);
    settings.defineReal(key("imuSettings/positionOffsetX"), transX->value());
    settings.defineReal(key("imuSettings/positionOffsetY"), transY->value());
    settings.defineReal(key("imuSettings/positionOffsetZ"), transZ->value());
    settings.defineReal(key("imuSettings/positionWeight"), 0);
    settings.defineReal(key("imuSettings/speedWeight"), 0);
    // For an unattached IMU the -1 lies below the box's minimum of 0, so Qt clamps it and the box
    // shows 0.
    rotationWeight->setValue(a ? a->weight : -1);
    transWeight->setValue(a ? a->positionWeight : -1);
    speedWeight->setValue(a ? a->speedWeight : -1);
    if (a) {
        Shot* live = Shot::getLiveShot();
        for (IMU* imu : live->imus)
            if (imu && imu->getUid() == imuId) imuName->setText(QString::fromStdString(imu->deviceName()));
        const QString joint = QString::fromStdString(a->jointName);
        settings.defineText(key("imuSettings/joint"), joint);
        // The joint is also written outright after being defined, so the store holds the
        // attachment's present joint even if another name was kept there before.
        settings.setString(key("imuSettings/joint").toUtf8().constData(), joint);
        if (Skeleton* skeleton = live->getSkeleton(a->actorId))
            skelAndJoint->setText(QString("%1.%2").arg(QString::fromStdString(skeleton->name), joint));
    }
    // Connected only after all boxes are filled. Earlier connections would run the slots with some
    // boxes still at their starting values and write those into the attachment.
    for (VellimDoubleSpinBox* b : {offsetX, offsetY, offsetZ})
        connect(b, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, &IMUSettingsDialog::offsetChanged);
    for (QDoubleSpinBox* b : {transX, transY, transZ})
        connect(b, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
                &IMUSettingsDialog::positionOffsetChanged);
    connect(rotationWeight, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            &IMUSettingsDialog::weightChanged);
    connect(transWeight, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            &IMUSettingsDialog::positionWeightChanged);
    connect(speedWeight, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            &IMUSettingsDialog::speedWeightChanged);
    connect(rotationOrder, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &IMUSettingsDialog::rotationOrderChanged);
    connect(detachButton, &QToolButton::clicked, this, &IMUSettingsDialog::detach);
    connect(reattachButton, &QToolButton::clicked, this, &IMUSettingsDialog::reattach);
}

IMUSettingsDialog::~IMUSettingsDialog() = default;

// Appends the id in lowercase hex with no separator: id 255 turns "imuSettings/weight" into
// "imuSettings/weightff". The constructor and the slots must build keys the same way to meet the
// same entry.
QString IMUSettingsDialog::key(const char* prefix) const {
    return QString(prefix) + QString::asprintf("%zx", size_t(imuId));
}

// Returns null when there is no table or no entry for this IMU, and callers then update only the
// store. The result points into the table, so it is fetched for each use and not kept: the entry
// may be removed while the dialog is open. The table itself is held by plain pointer and must
// outlive the dialog.
ImuAttachmentNode::Attachment* IMUSettingsDialog::attachment() {
    if (!attachments) return nullptr;
    auto it = attachments->attachments.find(imuId);
    return it == attachments->attachments.end() ? nullptr : &it->second;
}

// Every widget gets the dialog or a group box as parent, and Qt frees it with that parent. It must
// run before the constructor touches any box, since the member pointers are null until then.
void IMUSettingsDialog::setupUi() {
    setObjectName("IMUSettingsDialog");
    setWindowTitle(tr("IMU Settings"));
    auto* form = new QFormLayout(this);
    form->setObjectName("formLayout");
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    imuName = new QLabel(tr("IMU Name"), this);
    imuName->setObjectName("imuName");
    skelAndJoint = new QLabel(tr("Skeleton + Joint Name"), this);
    skelAndJoint->setObjectName("skelAndJoint");
    form->setWidget(0, QFormLayout::LabelRole, imuName);
    form->setWidget(0, QFormLayout::FieldRole, skelAndJoint);
    auto* buttons = new QHBoxLayout();
    buttons->setObjectName("horizontalLayout_3");
    detachButton = new QToolButton(this);
    detachButton->setObjectName("detach");
    detachButton->setText(tr("Detach"));
    reattachButton = new QToolButton(this);
    reattachButton->setObjectName("reattach");
    reattachButton->setText(tr("Measure Offset"));
    reattachButton->setEnabled(false);
    buttons->addWidget(detachButton);
    buttons->addWidget(reattachButton);
    form->setLayout(2, QFormLayout::FieldRole, buttons);

    auto* rotation = new QGroupBox(tr("Rotation"), this);
    rotation->setObjectName("groupBox");
    auto* f2 = new QFormLayout(rotation);
    f2->setObjectName("formLayout_2");
    rotationOrder = new VellimComboBox(rotation);
    rotationOrder->setObjectName("rotationOrder");
    // The index of an item is the order number that is stored and passed to the conversion
    // functions, so new items cannot be inserted or moved without changing the axis table.
    rotationOrder->addItems({"XYZ", "YZX", "ZXY"});
    f2->setWidget(0, QFormLayout::FieldRole, rotationOrder);
    auto* angles = new QHBoxLayout();
    angles->setObjectName("horizontalLayout");
    offsetX = angleBox(rotation, "offsetX");
    offsetY = angleBox(rotation, "offsetY");
    offsetZ = angleBox(rotation, "offsetZ");
    angles->addWidget(offsetX);
    angles->addWidget(offsetY);
    angles->addWidget(offsetZ);
    auto* l3 = new QLabel(tr("Offset:"), rotation);
    l3->setObjectName("label_3");
    f2->addRow(l3, angles);
    rotationWeight = weightBox(rotation, "rotationWeight");
    auto* l = new QLabel(tr("Weight:"), rotation);
    l->setObjectName("label");
    f2->addRow(l, rotationWeight);
    form->setWidget(4, QFormLayout::SpanningRole, rotation);

    auto* position = new QGroupBox(tr("Position"), this);
    position->setObjectName("groupBox_2");
    auto* f3 = new QFormLayout(position);
    f3->setObjectName("formLayout_3");
    auto* offsets = new QHBoxLayout();
    offsets->setObjectName("horizontalLayout_2");
    transX = offsetBox(position, "transX", "in joint local space (X=right)");
    transY = offsetBox(position, "transY", "in joint local space (Y=up)");
    transZ = offsetBox(position, "transZ", "in joint local space (Z=dorsal)");
    offsets->addWidget(transX);
    offsets->addWidget(transY);
    offsets->addWidget(transZ);
    auto* l4 = new QLabel(tr("Offset:"), position);
    l4->setObjectName("label_4");
    f3->addRow(l4, offsets);
    transWeight = weightBox(position, "transWeight");
    auto* l2 = new QLabel(tr("Weight:"), position);
    l2->setObjectName("label_2");
    f3->addRow(l2, transWeight);
    form->setWidget(6, QFormLayout::SpanningRole, position);

    auto* speed = new QGroupBox(tr("Speed"), this);
    speed->setObjectName("groupBox_3");
    auto* f4 = new QFormLayout(speed);
    f4->setObjectName("formLayout_4");
    speedWeight = weightBox(speed, "speedWeight");
    auto* l5 = new QLabel(tr("Weight:"), speed);
    l5->setObjectName("label_5");
    f4->addRow(l5, speedWeight);
    form->setWidget(7, QFormLayout::SpanningRole, speed);

    // OK is the only button because edits take effect as they are made. Leaving with Escape keeps
    // them just as OK does.
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok, Qt::Horizontal, this);
    box->setObjectName("buttonBox");
    form->setWidget(9, QFormLayout::SpanningRole, box);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    setTabOrder(detachButton, reattachButton);
    setTabOrder(reattachButton, offsetX);
    setTabOrder(offsetX, offsetY);
    setTabOrder(offsetY, offsetZ);
    setTabOrder(offsetZ, transX);
    setTabOrder(transX, transY);
    setTabOrder(transY, transZ);
    setTabOrder(transZ, box);
}

// Runs for a change in any of the three boxes and always writes all three, since the quaternion
// depends on them together.
void IMUSettingsDialog::offsetChanged() {
    UiSettings& settings = UiSettings::instance();
    // The store's order is the one the shown angles belong to; rotationOrderChanged updates it
    // only once the boxes hold converted angles.
    const int order = settings.getValue(key("imuSettings/rotationOrder"));
    const std::array<float, 4> q = imuOffsetQuaternion(order, {offsetX->value(), offsetY->value(), offsetZ->value()});
    settings.setReal(key("imuSettings/rotationOffsetX").toUtf8().constData(), offsetX->value());
    settings.setReal(key("imuSettings/rotationOffsetY").toUtf8().constData(), offsetY->value());
    settings.setReal(key("imuSettings/rotationOffsetZ").toUtf8().constData(), offsetZ->value());
    if (ImuAttachmentNode::Attachment* a = attachment()) a->rotationOffset = q;
}

// The boxes hold whole millimetres. The store gets them as doubles, while the attachment keeps
// floats.
void IMUSettingsDialog::positionOffsetChanged() {
    UiSettings& settings = UiSettings::instance();
    settings.setReal(key("imuSettings/positionOffsetX").toUtf8().constData(), transX->value());
    settings.setReal(key("imuSettings/positionOffsetY").toUtf8().constData(), transY->value());
    settings.setReal(key("imuSettings/positionOffsetZ").toUtf8().constData(), transZ->value());
    if (ImuAttachmentNode::Attachment* a = attachment())
        a->positionOffset = {float(transX->value()), float(transY->value()), float(transZ->value())};
}

// An unattached IMU still gets its weight stored under its key; only the write to the attachment
// is skipped. The two weight slots below follow the same pattern.
void IMUSettingsDialog::weightChanged() {
    if (ImuAttachmentNode::Attachment* a = attachment()) a->weight = float(rotationWeight->value());
    UiSettings::instance().setReal(key("imuSettings/weight").toUtf8().constData(), rotationWeight->value());
}

void IMUSettingsDialog::positionWeightChanged() {
    if (ImuAttachmentNode::Attachment* a = attachment()) a->positionWeight = float(transWeight->value());
    UiSettings::instance().setReal(key("imuSettings/positionWeight").toUtf8().constData(), transWeight->value());
}

void IMUSettingsDialog::speedWeightChanged() {
    if (ImuAttachmentNode::Attachment* a = attachment()) a->speedWeight = float(speedWeight->value());
    UiSettings::instance().setReal(key("imuSettings/speedWeight").toUtf8().constData(), speedWeight->value());
}

// Keeps the rotation and changes only how it is written. For example, 90, 0, 0 under XYZ is a
// quarter turn about X; under YZX the X axis comes third, so the boxes become 0, 0, 90. The
// attachment's quaternion is not touched.
void IMUSettingsDialog::rotationOrderChanged(int order) {
    UiSettings& settings = UiSettings::instance();
    // Must be read before the new order is stored below, since the boxes still hold angles of the
    // old one.
    const int old = settings.getValue(key("imuSettings/rotationOrder"));
    const std::array<float, 4> q = imuOffsetQuaternion(old, {offsetX->value(), offsetY->value(), offsetZ->value()});
    const std::array<double, 3> angles = imuOffsetAngles(order, q);
    VellimDoubleSpinBox* boxes[3] = {offsetX, offsetY, offsetZ};
    for (int i = 0; i < 3; ++i) {
        // With signals on, each setValue would call offsetChanged while the boxes mix old and new
        // angles and the store still has the old order, and a wrong rotation would reach the
        // attachment. The earlier blocking state is put back afterwards instead of simply being
        // cleared.
        const bool blocked = boxes[i]->blockSignals(true);
        boxes[i]->setValue(angles[size_t(i)]);
        boxes[i]->blockSignals(blocked);
    }
    settings.setInt(key("imuSettings/rotationOrder").toUtf8().constData(), order);
    // The stored angles must mean the same rotation under the stored order;
    // they are stored exactly, not as the boxes round them.
    settings.setReal(key("imuSettings/rotationOffsetX").toUtf8().constData(), angles[0]);
    settings.setReal(key("imuSettings/rotationOffsetY").toUtf8().constData(), angles[1]);
    settings.setReal(key("imuSettings/rotationOffsetZ").toUtf8().constData(), angles[2]);
}

// The detaching is left to the "track" plugin; the table is not changed here. The slot is found by
// name, so its name and argument type must match the plugin's exactly, or Qt makes no call. The
// dialog closes in either case.
void IMUSettingsDialog::detach() {
    if (interface) {
        if (std::shared_ptr<CWPlugin> track = interface->getPlugin("track"))
            QMetaObject::invokeMethod(track.get(), "detachIMU", Q_ARG(uint64_t, uint64_t(imuId)));
    }
    accept();
}

void IMUSettingsDialog::reattach() { accept(); }
