// The device preview's other devices and attachments: sync devices, boards and
// gloves of the live shot, IMU attachment entries through a tracking panel,
// and confirming a checked calibration.
#include <gtest/gtest.h>

#include <QGraphicsPixmapItem>
#include <QMenu>
#include <QDir>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <fstream>
#include <memory>
#include <sstream>

#include "camerapreview/CameraPreviewView.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/tracking/RealTimeNodeGraph.h"
#include "core/devices/ADBoard.h"
#include "core/devices/Glove.h"
#include "core/devices/IMU.h"
#include "core/skeleton/Skeleton.h"
#include "core/tracking/TrackingNodes.h"
#include "io/video/StreamManager.h"
#include "ui/pulse/camerapreview/CameraPreviewTestSupport.h"
#include "tracking/CWPluginTracking.h"
#include "io/video/SimulatedCamera.h"

using preview_test::Activation;
using preview_test::PreviewWindow;

// The tracking panel as the preview reaches it: by name, through its slots.
class TrackDouble : public CWPlugin {
    Q_OBJECT
public:
    // The preview looks its tracking panel up by name, so the double has to register as "track";
    // under another name calls would stay empty.
    explicit TrackDouble(CWInterface* cw) : CWPlugin(cw, "track", "") {}
    // One line of text per slot call, in the order of arrival, so a test compares order and
    // arguments together. Ids are written in decimal: 0xa11 appears as 2577.
    std::vector<std::string> calls;

public slots:
    // The real panel's signatures: a call by name that names other types
    // reaches nothing (checked against the panel below).
    void detachIMU(uint64_t id) { calls.push_back("detach " + std::to_string(id)); }
    // The flag leaves a trace only when it is true, as the suffix " keep". An expected line that
    // ends in it therefore also proves that the caller passed true.
    bool attachIMUToSkeletonAndJoint(uint64_t id, int actor, std::string joint, std::string stop, bool keep) {
        calls.push_back("attach " + std::to_string(id) + " " + std::to_string(actor) + " " + joint + " " + stop +
                        (keep ? " keep" : ""));
        return true;
    }
    void attachAllIMUsToSkeleton(int actor) { calls.push_back("attach all " + std::to_string(actor)); }
};

namespace {

// A board without hardware. The test flips running directly, and the context menu must follow it
// through isRunning(): "Start" while false, "Stop" while true.
class StatusBoard : public ADBoard {
public:
    StatusBoard() : ADBoard(0, "board", 0xb0a4d, Rational{1000, 1}) {}
    std::string getStatusMessage() override { return "Board Ready"; }
    bool isRunning() override { return running; }
    bool running = false;
};

class StatusSync : public rec_test::SimulatedSyncDevice {
public:
    StatusSync() : SimulatedSyncDevice(0x5c) {}
    std::string getStatusMessage() override { return "Sync OK"; }
};

class OneHandGlove : public Glove {
public:
    OneHandGlove() : Glove(0, "glove") {}
    // Covers both results a caller must cope with: a default-constructed sample for the left hand
    // and a null pointer for the right. The expected tooltip accordingly has a left section and no
    // right one.
    void getLatestHandSamples(std::shared_ptr<HandSample>& left, std::shared_ptr<HandSample>& right) override {
        left = std::make_shared<HandSample>();
        right.reset();
    }
};

// Flattens the menu into its entry texts, with "|" for a separator, so that entries, order and
// grouping are compared in one step. The menu is local, so only copied strings leave the function.
std::vector<std::string> menuOf(CWPluginCameraPreview& p, int index, int kind, bool fromView) {
    QMenu menu;
    p.fillDeviceMenu(menu, index, kind, fromView);
    std::vector<std::string> out;
    for (QAction* a : menu.actions()) out.push_back(a->isSeparator() ? "|" : a->text().toStdString());
    return out;
}

// Works on a freshly filled menu, so the entry reflects the current device state. It returns false
// when no text matches exactly, which lets ASSERT_TRUE(choose(...)) also check that the entry is
// offered.
bool choose(CWPluginCameraPreview& p, int index, int kind, bool fromView, const std::string& text) {
    QMenu menu;
    p.fillDeviceMenu(menu, index, kind, fromView);
    for (QAction* a : menu.actions())
        if (a->text().toStdString() == text) {
            // A user's click flips a checkable action before its handler runs. applyMenuChoice
            // gets the action directly, so the flip is done here first.
            if (a->isCheckable()) a->toggle();
            p.applyMenuChoice(a);
            return true;
        }
    return false;
}

TEST(PreviewDevices, LiveSyncDevicesBoardsAndGlovesGetRowsAndPictures) {
    PreviewWindow w;
    // Static because the stream manager is a process-wide singleton that receives a plain pointer
    // to the board; a local one would dangle there after the test.
    static StatusBoard board;
    static OneHandGlove glove;
    // The initializer of a function-local static runs once, so repeating the test in one process
    // does not register the devices a second time.
    static bool registered = [] {
        StreamManager::instance()->addSyncDevice(std::make_shared<StatusSync>());
        StreamManager::instance()->addLiveDevice(&board);
        return true;
    }();
    (void)registered;
    Shot* live = Shot::getLiveShot();
    live->gloves.push_back(&glove);
    CWPluginCameraPreview& p = *w.panel;
    // The window and its panel were built before the devices were added, so the rebuild is asked
    // for explicitly.
    p.rebuildDevices();
    std::vector<std::string> groups;
    for (int i = 0; i < p.ui.deviceList->topLevelItemCount(); ++i)
        groups.push_back(p.ui.deviceList->topLevelItem(i)->text(0).toStdString());
    EXPECT_EQ(groups, (std::vector<std::string>{"Sync Devices", "Analog Digital Boards", "Glove Devices"}));
    std::vector<int> kinds;
    for (QGraphicsPixmapItem* item : p.previewItems) kinds.push_back(item->data(Qt::UserRole + 1).toInt());
    // The pictures come in another order than the list groups: glove first, then sync device, then
    // board. The indexes into previewItems below rely on this order.
    EXPECT_EQ(kinds, (std::vector<int>{PREVIEW_GLOVE, PREVIEW_SYNC_DEVICE, PREVIEW_AD_BOARD}));
    EXPECT_EQ(p.labelItems[0]->text().toStdString(), "Gloves 1");
    // Compared as images because QPixmap has no equality operator, while QImage compares its
    // contents.
    const QImage syncBefore = p.previewItems[1]->pixmap().toImage();
    p.update();
    EXPECT_EQ(p.previewItems[0]->toolTip().toStdString(), "glove\nLeft Glove:\n");
    EXPECT_NE(p.previewItems[1]->pixmap().toImage(), syncBefore) << "the status text is drawn";

    // The index counts within one kind of device, so the board is 0 here although its picture is
    // the third.
    EXPECT_EQ(menuOf(p, 0, PREVIEW_AD_BOARD, true), (std::vector<std::string>{"Settings...", "Start", "|", "Show List"}));
    board.running = true;
    EXPECT_EQ(menuOf(p, 0, PREVIEW_AD_BOARD, true), (std::vector<std::string>{"Settings...", "Stop", "|", "Show List"}));
    EXPECT_EQ(menuOf(p, 0, PREVIEW_GLOVE, true), (std::vector<std::string>{"Show List"}));
    UiSettings& settings = UiSettings::instance();
    // Needs a settings store without a true value left from earlier; otherwise the check after the
    // choice would prove nothing.
    EXPECT_FALSE(settings.getBool("tracking/glovesDriveWrists", false));
    ASSERT_TRUE(choose(p, 0, PREVIEW_GLOVE, false, "Drive Wrists"));
    EXPECT_TRUE(settings.getBool("tracking/glovesDriveWrists", false));
    ASSERT_TRUE(choose(p, 0, PREVIEW_AD_BOARD, false, "Settings...")) << "the live shot passes the check";
    // The live shot is shared beyond this test and holds a plain pointer to the glove, so the
    // entry is taken out again.
    live->gloves.clear();
}

// An IMU with a settable id.
class IdImu : public IMULoader {
public:
    // The id chosen here decides the settings keys, which end in its hexadecimal digits without a
    // prefix: 0xa11 belongs to "imuSettings/jointa11".
    IdImu(DataTrack* track, uint64_t id) : IMULoader(track, 0, "imu", Rational{50, 1}), id_(id) {}
    uint64_t getUid() override { return id_; }

private:
    uint64_t id_;
};

TEST(PreviewDevices, TheTrackingPanelDoubleHasThePanelsSlotSignatures) {
    // The preview calls these slots by name; a double with other parameter
    // types would pass while the real panel receives nothing.
    for (const char* slot : {"detachIMU(uint64_t)", "attachIMUToSkeletonAndJoint(uint64_t,int,std::string,std::string,bool)",
                             "attachAllIMUsToSkeleton(int)"}) {
        // Qt's method lookup compares signatures as text. Normalizing removes differences in
        // spacing, but type names must still be spelled alike: uint64_t does not match another
        // name for the same type.
        const QByteArray normal = QMetaObject::normalizedSignature(slot);
        const int real = CWPluginTracking::staticMetaObject.indexOfMethod(normal);
        const int dbl = TrackDouble::staticMetaObject.indexOfMethod(normal);
        ASSERT_GE(real, 0) << slot;
        ASSERT_GE(dbl, 0) << slot;
        // The return type is not part of a method signature, so indexOfMethod would accept a
        // double that returns something else. It is compared separately.
        EXPECT_STREQ(CWPluginTracking::staticMetaObject.method(real).typeName(),
                     TrackDouble::staticMetaObject.method(dbl).typeName())
            << slot;
    }
}

TEST(PreviewDevices, AttachEntriesGoToTheTrackingPanel) {
    PreviewWindow w;
    auto track = std::make_shared<TrackDouble>(w.cw.get());
    w.cw->addPlugin(track);
    auto shot = std::make_shared<Shot>();
    // The unique_ptr hands the IMU to the shot, which lists it as its first, hence index 0 in the
    // menu calls below.
    shot->adoptIMU(std::make_unique<IdImu>(shot->getIMUs(), 0xa11));
    auto skeleton = std::make_shared<Skeleton>();
    Joint joint;
    joint.name = "LeftHand_rx";
    skeleton->addJoint(joint);
    skeleton->name = "bob";
    const int actor = shot->addSkeleton(skeleton, {0.0f}, ACTOR_MODE_TRACKING);
    Activation active(*w.cw, shot);
    CWPluginCameraPreview& p = *w.panel;
    UiSettings& settings = UiSettings::instance();
    using V = std::vector<std::string>;

    // No table, a joint the skeleton lacks: no attach entries.
    settings.setString("imuSettings/jointa11", "Nowhere");
    // The IMU has a joint name in the settings, but no joint of "bob" matches it, so neither
    // attach entry appears, not even the one for all IMUs.
    EXPECT_EQ(menuOf(p, 0, PREVIEW_IMU, false), (V{"Set Origin", "Settings...", "|", "Show Previews"}));
    settings.setString("imuSettings/jointa11", "LeftHand_rx");
    settings.setString("imuSettings/stopJointa11", "LeftArm_rx");
    // "LeftArm_rx" is not a joint of this skeleton, yet the entries are offered: a matching
    // attachment joint is enough for the menu.
    EXPECT_EQ(menuOf(p, 0, PREVIEW_IMU, false),
              (V{"Set Origin", "Attach to bob.LeftHand_rx", "Attach all IMUs to bob", "Settings...", "|",
                 "Show Previews"}));
    // A second tracked actor makes the choice ambiguous.
    const int other = shot->addSkeleton(std::make_shared<Skeleton>(*skeleton), {0.0f}, ACTOR_MODE_SCALING);
    // The copy has the same joint and is in scaling mode, so that mode counts as tracked too. With
    // two candidates both attach entries disappear.
    EXPECT_EQ(menuOf(p, 0, PREVIEW_IMU, false), (V{"Set Origin", "Settings...", "|", "Show Previews"}));
    // Back to a single tracked actor, so the choices below find their entries again.
    shot->removeActor(other);
    ASSERT_TRUE(choose(p, 0, PREVIEW_IMU, false, "Attach to bob.LeftHand_rx"));
    ASSERT_TRUE(choose(p, 0, PREVIEW_IMU, false, "Attach all IMUs to bob"));

    // Attached (the table filled): only the detach entry.
    auto node = std::make_unique<ImuAttachmentNode>();
    // The table is keyed by the IMU's id, and operator[] creates the entry. The joint name stored
    // here is the one shown in the detach entry.
    node->attachments[0xa11].jointName = "LeftHand_rx";
    RealTimeNodeGraph::instance().setNode(RealTimeNodeGraph::SLOT_IMU_ATTACHMENT, std::move(node));
    EXPECT_EQ(menuOf(p, 0, PREVIEW_IMU, false), (V{"Set Origin", "Detach from LeftHand_rx", "Settings...", "|",
                                                   "Show Previews"}));
    ASSERT_TRUE(choose(p, 0, PREVIEW_IMU, false, "Detach from LeftHand_rx"));
    // The node graph is a singleton. A node left in the slot would make the IMU look attached to
    // tests that run later in the same process.
    RealTimeNodeGraph::instance().setNode(RealTimeNodeGraph::SLOT_IMU_ATTACHMENT, nullptr);
    const std::string id = std::to_string(0xa11);
    // Exactly three calls in the order of the choices: filling a menu must not reach the panel by
    // itself. The attach line also shows that joint and stop joint come from the settings.
    EXPECT_EQ(track->calls, (V{"attach " + id + " " + std::to_string(actor) + " LeftHand_rx LeftArm_rx keep",
                               "attach all " + std::to_string(actor), "detach " + id}));
}

TEST(PreviewDevices, ConfirmingACheckedCalibrationWritesTheDetectedCorners) {
    PreviewWindow w;
    QTemporaryDir dir;
    auto shot = std::make_shared<Shot>();
    // The confirmed calibration is written into the shot's directory, so a temporary one keeps the
    // file apart and removes it at the end.
    shot->directory = dir.path().toStdString();
    auto* cam = shot->adoptCamera(std::make_unique<preview_test::SizedCamera>(0, 640, 480));
    Camera record("cam0");
    record.corners = {{0.1f, 0.1f}, {0.9f, 0.1f}};
    // Three detected corners against two old ones make a replacement visible by the count alone.
    // The values are exact binary fractions, so they survive the trip through text and can be
    // compared with ==.
    record.detectedCorners = {{0.125f, 0.25f}, {0.75f, 0.5f}, {0.5f, 0.875f}};
    cam->setCalibration(record, false, true);
    // Marks the calibration as waiting for confirmation, the state in which the view's menu offers
    // "Set Calibration OK".
    cam->calibrationPending = true;
    Activation active(*w.cw, shot);
    CWPluginCameraPreview& p = *w.panel;
    QMenu menu;
    // Filled as from the device list (fromView is false), where the entry must be missing; the
    // choice below passes true and must find it.
    p.fillDeviceMenu(menu, 0, PREVIEW_CAMERA, false);
    for (QAction* a : menu.actions()) EXPECT_NE(a->text().toStdString(), "Set Calibration OK") << "list menu";
    ASSERT_TRUE(choose(p, 0, PREVIEW_CAMERA, true, "Set Calibration OK"));
    const auto corners = cam->getCamera(-1)->corners;
    // ASSERT rather than EXPECT, because the next line reads the third element.
    ASSERT_EQ(corners.size(), 3u);
    EXPECT_EQ(corners[2], std::make_pair(0.5f, 0.875f));
    // The shot's calibration file, read as text, holds the confirmed corners.
    std::ifstream f(dir.path().toStdString() + "/camera.calib");
    ASSERT_TRUE(f.good());
    std::string line;
    std::vector<float> values;
    // Each line is a key followed by its values, and the key must match whole. Values of several
    // "corners" lines would be appended, so the comparison with six numbers also rules out a
    // leftover record.
    while (std::getline(f, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key != "corners") continue;
        float v;
        while (words >> v) values.push_back(v);
    }
    EXPECT_EQ(values, (std::vector<float>{0.125f, 0.25f, 0.75f, 0.5f, 0.5f, 0.875f}));
}

} // namespace

#include "PreviewDevices_test.moc"
