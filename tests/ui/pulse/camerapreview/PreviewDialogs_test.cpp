// The force-plate and IMU dialogs of the device preview: what they show, what
// each edit does to the device, the attachment and the settings store.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>

#include "camerapreview/ForcePlateSettingsDialog.h"
#include "camerapreview/IMUSettingsDialog.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/widgets/VellimComboBox.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/devices/ForcePlate.h"
#include "core/tracking/TrackingNodes.h"
#include "testpaths.h"
#include "ui/pulse/camerapreview/CameraPreviewTestSupport.h"

using preview_test::Activation;
using preview_test::PreviewWindow;

namespace {

// Stands for any panel that listens to calibration changes. It counts instead of setting a flag,
// so a test can tell one further notification from none.
class CalibrationCounter : public CWPlugin {
public:
    explicit CalibrationCounter(CWInterface* cw) : CWPlugin(cw, "zzCalibration", "") {}
    void calibrationChanged() override { ++changes; }
    int changes = 0;
};

// A plate whose device side keeps what it is given.
class DevicePlate : public ForcePlateLoader {
public:
    DevicePlate(DataTrack* track, uint64_t id) : ForcePlateLoader(track, 0, "plate", Rational{50, 1}), id_(id) {}
    uint64_t getUid() override { return id_; }
    // The comma expression stores the value and returns true, so the dialog sees a device that
    // accepts each setting.
    bool setAverage(int v) override { return average = v, true; }
    bool setFilter(int v) override { return filter = v, true; }
    bool setSyncMode(int v) override { return syncMode = v, true; }
    // No test sets -1, so a field that still holds it shows that its setter was not called.
    int average = -1, filter = -1, syncMode = -1;

private:
    uint64_t id_;
};

// Edits through real key events, so the spin box parses and commits the text as for a user; Return
// finishes the edit. Selecting everything first makes the typed text replace the old value. The
// base class parameter admits integer and floating-point boxes.
void typeInto(QAbstractSpinBox* box, const QString& text) {
    box->setFocus();
    QLineEdit* edit = box->findChild<QLineEdit*>();
    // In a helper, ASSERT leaves only the helper; the calling test goes on with the box unedited.
    ASSERT_TRUE(edit);
    edit->selectAll();
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
}

void saveDialog(QWidget* d, const std::string& name) {
    const QString dir = QCoreApplication::applicationDirPath() + "/screenshots";
    QDir().mkpath(dir);
    // The picture is only for looking at: nothing compares it with a reference.
    d->grab().save(dir + "/" + QString::fromStdString(name) + ".png");
}

struct DialogWindow : PreviewWindow {
    std::shared_ptr<CalibrationCounter> counter;
    DialogWindow() {
        // The interface belongs to the PreviewWindow base, which is complete when this body runs.
        // The shared pointer is kept so that tests can read the count.
        counter = std::make_shared<CalibrationCounter>(cw.get());
        cw->addPlugin(counter);
    }
};

TEST(ForcePlateDialog, OpensOnTheDefaultPlacementAndAppliesEdits) {
    DialogWindow w;
    Shot shot;
    // Declared after the shot whose track it uses, so it is destroyed before that track.
    DevicePlate plate(shot.getForcePlates(), 0xf00d1);
    // The dialog deletes itself when closed. QPointer turns null at that moment, which makes the
    // deletion testable and leaves no dangling pointer.
    QPointer<ForcePlateSettingsDialog> d = new ForcePlateSettingsDialog(&plate, w.cw.get());
    d->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
    EXPECT_EQ(d->x->value(), 0);
    EXPECT_EQ(d->z->value(), 0);
    EXPECT_EQ(d->angle->value(), 0);
    EXPECT_FALSE(d->onFloor->isChecked()) << "translation y is -50";
    EXPECT_EQ(d->width->value(), 400);
    EXPECT_EQ(d->length->value(), 600);
    EXPECT_EQ(d->coverThickness->value(), 0);
    // No average is stored for this plate, so the three device settings stay locked. The next test
    // stores one and finds the box enabled.
    EXPECT_FALSE(d->numAverage->isEnabled());
    EXPECT_FALSE(d->filter->isEnabled());
    EXPECT_FALSE(d->syncMode->isEnabled());
    EXPECT_EQ(w.counter->changes, 0) << "opening applies nothing";

    typeInto(d->coverThickness, "5");
    typeInto(d->angle, "90");
    saveDialog(d, "force_plate_dialog");
    // Elements 0 to 2 are the plate's x axis, 8 to 10 its z axis and 12 to 14 its position. A turn
    // of 90 degrees about y sends x to (0, 0, -1) and z to (1, 0, 0).
    const float* m = plate.plateToWorld.m;
    EXPECT_TRUE(plate.transformSet);
    EXPECT_NEAR(m[0], 0, 1e-6);
    EXPECT_NEAR(m[1], 0, 1e-6);
    EXPECT_NEAR(m[2], -1, 1e-6);
    EXPECT_NEAR(m[8], 1, 1e-6);
    EXPECT_NEAR(m[9], 0, 1e-6);
    EXPECT_NEAR(m[10], 0, 1e-6);
    // The cover lowers the plate: the default height of -50 less a thickness of 5 gives -55.
    EXPECT_FLOAT_EQ(m[13], -55);
    EXPECT_EQ(plate.coverThickness, 5);
    EXPECT_GT(w.counter->changes, 0) << "every applied edit notifies the panels";

    // "On the floor" alone applies nothing; the next position edit puts y at 0.
    d->onFloor->click();
    ASSERT_TRUE(d->onFloor->isChecked());
    EXPECT_FLOAT_EQ(plate.plateToWorld.m[13], -55);
    typeInto(d->x, "120");
    // Exactly 0 although the cover is still 5 thick: with the box checked, the thickness does not
    // enter the height.
    EXPECT_FLOAT_EQ(plate.plateToWorld.m[13], 0);
    EXPECT_FLOAT_EQ(plate.plateToWorld.m[12], 120);
    const int beforeOk = w.counter->changes;
    QTest::mouseClick(d->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
    // Deferred deletions wait for an event loop, and none runs between these statements, so they
    // are delivered by hand before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(d.isNull()) << "Ok closes and deletes the dialog";
    EXPECT_EQ(w.counter->changes, beforeOk + 1) << "Ok after a change announces it once more";

    // Reopened, the plate is on the floor; Ok without a change announces nothing.
    d = new ForcePlateSettingsDialog(&plate, w.cw.get());
    d->show();
    EXPECT_TRUE(d->onFloor->isChecked());
    // The angle is worked out again from the plate's matrix, so a small rounding error is allowed.
    EXPECT_NEAR(d->angle->value(), 90, 1e-3);
    const int reopened = w.counter->changes;
    QTest::mouseClick(d->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(w.counter->changes, reopened);
}

TEST(ForcePlateDialog, DeviceValuesAreStoredOnlyBesideAnExistingAverage) {
    DialogWindow w;
    Shot shot;
    DevicePlate plate(shot.getForcePlates(), 0xabc42);
    UiSettings& settings = UiSettings::instance();
    // Stored before the dialog is created, because it reads the keys while opening. The key ends
    // in the plate's id in hexadecimal.
    settings.setInt("forcePlates/averageabc42", 7);
    settings.setInt("forcePlates/syncModeabc42", 2);
    // No filter key: the box keeps its default.
    QPointer<ForcePlateSettingsDialog> d = new ForcePlateSettingsDialog(&plate, w.cw.get());
    d->show();
    EXPECT_TRUE(d->numAverage->isEnabled());
    EXPECT_EQ(d->numAverage->value(), 7);
    EXPECT_EQ(d->syncMode->currentIndex(), 2);
    EXPECT_EQ(d->filter->value(), 1);
    typeInto(d->filter, "4");
    // Only the filter was typed, yet the plate ends up with average and sync mode as well: the
    // stored values are sent along with the edit and do not stay at -1.
    EXPECT_EQ(plate.filter, 4);
    EXPECT_EQ(plate.average, 7);
    EXPECT_EQ(plate.syncMode, 2);
    EXPECT_EQ(settings.getInt("forcePlates/filterabc42", -1), 4);
    EXPECT_EQ(settings.getInt("forcePlates/averageabc42", -1), 7);
    d->close();
}

TEST(ForcePlateDialog, ClosesWhenTheShownShotChanges) {
    // The dialog edits a plate of the shown shot; a shot change frees it.
    PreviewWindow w;
    auto shot = std::make_shared<Shot>();
    shot->adoptForcePlate(std::make_unique<ForcePlateLoader>(shot->getForcePlates(), 0, "plate", shot->framerate));
    auto active = std::make_unique<Activation>(*w.cw, shot);
    QPointer<QWidget> opened;
    // The panel creates the dialog itself; this hook is how the test gets hold of it. The QPointer
    // does not keep it alive.
    w.panel->dialogOpened = [&](QWidget* d) { opened = d; };
    QMenu menu;
    w.panel->fillDeviceMenu(menu, 0, PREVIEW_FORCE_PLATE, false);
    ASSERT_FALSE(menu.actions().isEmpty());
    w.panel->applyMenuChoice(menu.actions().first());
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->isVisible());
    // Ending the activation changes the shown shot while the test still holds its own reference.
    // Only then is that reference dropped, so the dialog can close before its plate goes away.
    active.reset();
    shot.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(opened.isNull());
}

// What scipy makes of stored angles, as a quaternion x, y, z, w; empty when
// scipy is missing.
std::vector<double> scipyQuaternion(const std::string& order, double a, double b, double c) {
    QTemporaryDir dir;
    const std::string out = dir.path().toStdString() + "/q.txt";
    char command[512];
    // Upper-case axis letters make scipy turn about the moving axes, each turn relative to the one
    // before. Its quaternion puts the scalar last, as the attachment's array does. Nine
    // significant digits are enough to carry a float unchanged.
    std::snprintf(command, sizeof command,
                  "/usr/bin/python3 -c \"from scipy.spatial.transform import Rotation as R; "
                  "q = R.from_euler('%s', [%.9g, %.9g, %.9g], degrees=True).as_quat(); "
                  "open('%s', 'w').write(' '.join(repr(float(v)) for v in q))\" 2>/dev/null",
                  order.c_str(), a, b, c, out.c_str());
    // A missing interpreter or module ends the command with a non-zero status, reported as an
    // empty vector.
    if (std::system(command) != 0) return {};
    std::ifstream f(out);
    std::vector<double> q(4);
    for (double& v : q) f >> v;
    // The stream is still good only if all four numbers were read, so a short file also gives an
    // empty result.
    return f ? q : std::vector<double>{};
}

void expectSameRotation(const std::array<float, 4>& ours, const std::vector<double>& theirs, const std::string& what) {
    ASSERT_EQ(theirs.size(), 4u) << what;
    double dot = 0;
    for (int i = 0; i < 4; ++i) dot += ours[size_t(i)] * theirs[size_t(i)];
    // A quaternion and its negative describe the same rotation. With (0, 0, 0, 1) against (0, 0,
    // 0, -1) the dot product is -1, so the second is flipped before the components are compared.
    const double sign = dot < 0 ? -1 : 1;
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(ours[size_t(i)], sign * theirs[size_t(i)], 1e-5) << what << " " << i;
}

TEST(IMUSettingsDialog, StoredAnglesMeanTheAttachmentsRotationInEveryOrder) {
    if (scipyQuaternion("XYZ", 0, 0, 0).empty()) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "scipy is missing";
    PreviewWindow w;
    ImuAttachmentNode node;
    const uint64_t id = 0x1e5;
    node.attachments[id].jointName = "LeftForeArm";
    UiSettings& settings = UiSettings::instance();
    const char* names[3] = {"XYZ", "YZX", "ZXY"};
    auto stored = [&](const char* axis) { return settings.getReal(QString("imuSettings/rotationOffset%1%2").arg(axis).arg("1e5")); };
    for (int order = 0; order < 3; ++order) {
        settings.setInt("imuSettings/rotationOrder1e5", order);
        // Back to no rotation, so each pass has to produce its result from the angles typed in it.
        node.attachments[id].rotationOffset = {0, 0, 0, 1};
        QPointer<IMUSettingsDialog> d = new IMUSettingsDialog(id, &node, w.cw.get());
        EXPECT_EQ(d->rotationOrder->currentIndex(), order);
        typeInto(d->offsetX, "30");
        typeInto(d->offsetY, "-20");
        typeInto(d->offsetZ, "50");
        // Uses the angles in the settings store, not the typed ones, so it proves that store and
        // attachment agree under the chosen order.
        expectSameRotation(node.attachments[id].rotationOffset,
                           scipyQuaternion(names[order], stored("X"), stored("Y"), stored("Z")), names[order]);
        // A new order keeps the rotation; the stored angles follow the new order.
        const int next = (order + 1) % 3;
        // Kept for an exact comparison: changing the order may rewrite the stored angles, for
        // instance from XYZ to YZX, but must not recompute the attachment's rotation.
        const std::array<float, 4> before = node.attachments[id].rotationOffset;
        d->rotationOrder->setCurrentIndex(next);
        EXPECT_EQ(settings.getInt("imuSettings/rotationOrder1e5"), next);
        EXPECT_EQ(node.attachments[id].rotationOffset, before) << "the attachment is not touched";
        expectSameRotation(before, scipyQuaternion(names[next], stored("X"), stored("Y"), stored("Z")),
                           std::string(names[order]) + " -> " + names[next]);
        // The dialog works on a node that lives on this test's stack, so it must be closed before
        // the test ends.
        d->close();
    }
    // "YZX" with 30 in the first box is 30 degrees about Y.
    settings.setInt("imuSettings/rotationOrder1e5", 1);
    QPointer<IMUSettingsDialog> d = new IMUSettingsDialog(id, &node, w.cw.get());
    typeInto(d->offsetX, "30");
    typeInto(d->offsetY, "0");
    typeInto(d->offsetZ, "0");
    const std::array<float, 4> q = node.attachments[id].rotationOffset;
    EXPECT_NEAR(q[0], 0, 1e-6);
    // A quaternion holds the sine of half the angle: 30 degrees about y gives sin(15°), about
    // 0.2588, in the y component. The absolute value admits either sign of the quaternion.
    EXPECT_NEAR(std::fabs(q[1]), std::sin(15 * M_PI / 180), 1e-6);
    EXPECT_NEAR(q[2], 0, 1e-6);
    d->show();
    saveDialog(d, "imu_settings_dialog");
    typeInto(d->transY, "15");
    EXPECT_EQ(settings.getReal("imuSettings/positionOffsetY1e5"), 15);
    EXPECT_EQ(node.attachments[id].positionOffset[1], 15);
    typeInto(d->speedWeight, "2.5");
    EXPECT_EQ(node.attachments[id].speedWeight, 2.5f);
    EXPECT_EQ(settings.getText(QString("imuSettings/joint1e5")).toStdString(), "LeftForeArm");
    d->close();
}

TEST(IMUSettingsDialog, AnUnattachedImuOpensAtRestAndDeclaresItsKeys) {
    PreviewWindow w;
    const uint64_t id = 0x7777;
    // Without a node there is no attachment to read, so the dialog has to open from its defaults.
    QPointer<IMUSettingsDialog> d = new IMUSettingsDialog(id, nullptr, w.cw.get());
    d->show();
    EXPECT_EQ(d->rotationOrder->currentText().toStdString(), "XYZ");
    // The boxes have different classes; the casts give the list one element type.
    for (QDoubleSpinBox* b : {static_cast<QDoubleSpinBox*>(d->offsetX), static_cast<QDoubleSpinBox*>(d->offsetY),
                              static_cast<QDoubleSpinBox*>(d->offsetZ), d->transX, d->transY, d->transZ,
                              static_cast<QDoubleSpinBox*>(d->rotationWeight)})
        EXPECT_EQ(b->value(), 0) << b->objectName().toStdString();
    UiSettings& settings = UiSettings::instance();
    // The fallback of -1 would come back for a missing key. Getting 3 here and 0 below shows that
    // opening the dialog wrote the defaults to the store.
    EXPECT_EQ(settings.getReal("imuSettings/weight7777", -1), 3);
    EXPECT_EQ(settings.getInt("imuSettings/rotationOrder7777", -1), 0);
    EXPECT_EQ(settings.getReal("imuSettings/rotationOffsetX7777", -1), 0);
    EXPECT_EQ(settings.getReal("imuSettings/positionOffsetZ7777", -1), 0);
    EXPECT_EQ(settings.getReal("imuSettings/positionWeight7777", -1), 0);
    EXPECT_EQ(settings.getReal("imuSettings/speedWeight7777", -1), 0);
    EXPECT_FALSE(d->reattachButton->isEnabled());
    // Detach must work without a node as well: there is nothing to remove, but the dialog still
    // closes.
    QTest::mouseClick(d->detachButton, Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(d.isNull()) << "Detach closes the dialog";
}

} // namespace
