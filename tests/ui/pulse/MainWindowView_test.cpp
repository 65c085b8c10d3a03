// The main window's view and camera entries driven through their keys and
// menus: cameras of a four-camera shot, axis views, focusing the selected
// actor, painting modes and the settings and named values the toggles write.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QToolButton>

#include <cmath>
#include <functional>
#include <memory>

#include "MainWindowSupport_testutil.h"
#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "core/misc/VellimMutex.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "mainwindow/Recorder.h"

using namespace mw_test;

namespace {

const std::vector<PanelSpec> shotPanel = {{"shotManagement"}, {"character"}};

class MainWindowViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApplication();
        window = makeWindow(slotPanelRows(shotPanel));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        viewport = window->cwInterface->focusedViewport;
        ASSERT_NE(viewport, nullptr);
        viewport->setFlyingCameraEnabled(false);
    }
    void TearDown() override {
        window.reset();
        Shot::makeActive(nullptr);
        Shot::setPlaybackShot(nullptr);
    }
    std::shared_ptr<Shot> fourCameraShot() {
        auto shot = std::make_shared<Shot>();
        for (int i = 0; i < 4; ++i)
            addCamera(*shot, i, 0x1000 + i, "", "cam" + std::to_string(i), 1000.0f * float(i), 1500, 5000);
        return shot;
    }
    void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier) { QTest::keyClick(window.get(), Qt::Key(k), mods); }
    // The viewport looks from eye at the origin, which is its orbit centre.
    void lookFrom(const CamVec3& eye, const CamVec3& up = CamVec3{0, 1, 0}) {
        Camera c("free");
        c.lookAt(eye, CamVec3{0, 0, 0}, up, 1.0f, 0.8f, 0.75f);
        viewport->setCamera(-1, c);
        viewport->orbitCentre[0] = viewport->orbitCentre[1] = viewport->orbitCentre[2] = 0;
    }
    float distanceToCentre() const {
        const CamVec3 c = viewport->camera.getPosition();
        const float* t = viewport->orbitCentre;
        return std::sqrt((t[0] - c.x) * (t[0] - c.x) + (t[1] - c.y) * (t[1] - c.y) + (t[2] - c.z) * (t[2] - c.z));
    }
    std::unique_ptr<Recorder> window;
    CentralWindow* viewport = nullptr;
};

void expectNear(const CamVec3& got, const CamVec3& want, float tolerance, const char* what) {
    EXPECT_NEAR(got.x, want.x, tolerance) << what;
    EXPECT_NEAR(got.y, want.y, tolerance) << what;
    EXPECT_NEAR(got.z, want.z, tolerance) << what;
}

TEST_F(MainWindowViewTest, CameraKeysOnAFourCameraShot) {
    auto shot = fourCameraShot();
    Shot::makeActive(shot);
    // A digit shows its camera; the same digit again goes back to the free view.
    key(Qt::Key_3);
    EXPECT_EQ(viewport->cameraIndex, 2);
    expectNear(viewport->camera.getPosition(), CamVec3{2000, 1500, 5000}, 1.0f, "camera 3");
    key(Qt::Key_3);
    EXPECT_EQ(viewport->cameraIndex, -1);
    // A camera the shot lacks changes nothing.
    key(Qt::Key_7);
    EXPECT_EQ(viewport->cameraIndex, -1);

    // Page Down from the free view starts at the first camera and wraps.
    const int expectedNext[] = {0, 1, 2, 3, 0};
    for (int expected : expectedNext) {
        key(Qt::Key_PageDown);
        EXPECT_EQ(viewport->cameraIndex, expected);
    }
    key(Qt::Key_PageUp);
    EXPECT_EQ(viewport->cameraIndex, 3);
    key(Qt::Key_3);
    key(Qt::Key_3);
    ASSERT_EQ(viewport->cameraIndex, -1);
    key(Qt::Key_PageUp); // from the free view: the last camera
    EXPECT_EQ(viewport->cameraIndex, 3);

    // Without cameras the keys do nothing.
    Shot::makeActive(std::make_shared<Shot>());
    viewport->setFreeCamera();
    key(Qt::Key_PageDown);
    key(Qt::Key_1);
    EXPECT_EQ(viewport->cameraIndex, -1);
}

TEST_F(MainWindowViewTest, WindowModesAreOneExclusiveGroup) {
    Shot::makeActive(fourCameraShot());
    const struct {
        const char* action;
        int mode;
    } modes[] = {{"actionMulti_Window", 1}, {"actionTiled_Window", 3}, {"actionPicture_in_Picture", 2},
                 {"actionSingle_Window", 0}, {"actionTiled_Window", 3}};
    for (const auto& m : modes) {
        window->actions[m.action]->trigger();
        EXPECT_EQ(window->cwInterface->windowMode, m.mode) << m.action;
        // The mark names the layout shown.
        for (const char* other : {"actionSingle_Window", "actionMulti_Window", "actionPicture_in_Picture",
                                  "actionTiled_Window"})
            EXPECT_EQ(window->actions[other]->isChecked(), std::string(other) == m.action) << other;
    }
    EXPECT_EQ(UiSettings::instance().getInt("windowMode"), 3);
}

const char* const modeEntries[] = {"actionSingle_Window", "actionMulti_Window", "actionPicture_in_Picture",
                                   "actionTiled_Window"};

// The View menu's entry ticked, or an empty text when none is.
std::string tickedMode(Recorder& window) {
    std::string ticked;
    for (const char* entry : modeEntries)
        if (window.actions[entry]->isChecked()) ticked += (ticked.empty() ? "" : "+") + std::string(entry);
    return ticked;
}

// The entry that names the window's mode; empty for a chosen camera list,
// which the menu has no entry for.
std::string entryOfMode(Recorder& window) {
    const int mode = window.cwInterface->windowMode;
    return mode >= 0 && mode < 4 ? modeEntries[mode] : std::string();
}

TEST_F(MainWindowViewTest, AModeQuitInComesBackWithTheFirstShotAndTheTickFollowsEveryChange) {
    // Quit in the two-by-two view.
    Shot::makeActive(fourCameraShot());
    window->cwInterface->notifyShotChanged();
    window->actions["actionMulti_Window"]->trigger();
    ASSERT_EQ(window->cwInterface->windowMode, WINDOW_MODE_QUAD);
    window->close();
    window.reset();
    Shot::makeActive(nullptr);

    // The next start lays the viewports out before any shot is open.
    window = makeWindow(slotPanelRows(shotPanel));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_EQ(UiSettings::instance().getInt("windowMode"), WINDOW_MODE_QUAD);
    EXPECT_EQ(window->cwInterface->windowMode, WINDOW_MODE_SINGLE) << "without a shot there is one view";
    EXPECT_EQ(tickedMode(*window), "actionSingle_Window");

    // Opening a shot brings the mode quit in back, ticked.
    Shot::makeActive(fourCameraShot());
    window->cwInterface->notifyShotChanged();
    EXPECT_EQ(window->cwInterface->windowMode, WINDOW_MODE_QUAD);
    EXPECT_EQ(tickedMode(*window), "actionMulti_Window");
    int shown = 0;
    for (CentralWindow* cw : window->cwInterface->getViewports()) shown += cw->isVisible() && !cw->isPreview;
    EXPECT_EQ(shown, 4);
    // A later shot change keeps what the user has chosen since.
    window->actions["actionPicture_in_Picture"]->trigger();
    window->cwInterface->notifyShotChanged();
    EXPECT_EQ(window->cwInterface->windowMode, WINDOW_MODE_PICTURE_IN_PICTURE);

    // Every way of changing the mode moves the tick with it.
    CWInterface* cwi = window->cwInterface;
    const struct {
        const char* way;
        std::function<void()> change;
    } ways[] = {
        {"menu: two by two", [&] { window->actions["actionMulti_Window"]->trigger(); }},
        {"double click: single", [&] { QTest::mouseDClick(cwi->focusedViewport, Qt::LeftButton); }},
        {"double click: back", [&] { QTest::mouseDClick(cwi->focusedViewport, Qt::LeftButton); }},
        {"menu: grid", [&] { window->actions["actionTiled_Window"]->trigger(); }},
        {"add a window", [&] { window->actions["actionAdd_Window"]->trigger(); }},
        {"close a window", [&] { window->actions["actionClose_Window"]->trigger(); }},
        {"camera selection of one", [&] { cwi->showCameraSelection({1}); }},
        {"camera selection of three", [&] { cwi->showCameraSelection({0, 2, 3}); }},
        {"menu: picture in picture", [&] { window->actions["actionPicture_in_Picture"]->trigger(); }},
        {"close down to one", [&] {
             cwi->showCameraSelection({0, 1});
             window->actions["actionClose_Window"]->trigger();
         }},
    };
    int before = cwi->windowMode;
    int changes = 0;
    for (const auto& w : ways) {
        w.change();
        changes += cwi->windowMode != before;
        before = cwi->windowMode;
        EXPECT_EQ(tickedMode(*window), entryOfMode(*window)) << w.way << ", mode " << cwi->windowMode;
    }
    EXPECT_GE(changes, 8) << "the ways above change the mode";
}

TEST_F(MainWindowViewTest, AxisKeysFlipAndKeepTheDistance) {
    struct Case {
        int key;
        CamVec3 axis, up;
    } cases[] = {{Qt::Key_X, {1, 0, 0}, {0, 1, 0}}, {Qt::Key_Y, {0, -1, 0}, {0, 0, 1}}, {Qt::Key_Z, {0, 0, 1}, {0, 1, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Looking along the axis from 3000 mm: the key turns the view to the
        // other side at the same distance, and a second press turns it back.
        lookFrom(CamVec3{-3000 * c.axis.x, -3000 * c.axis.y, -3000 * c.axis.z}, c.up);
        expectNear(viewport->camera.getViewDirection(), c.axis, 1e-4f, "start");
        key(c.key);
        EXPECT_EQ(viewport->cameraIndex, -1);
        expectNear(viewport->camera.getViewDirection(), CamVec3{-c.axis.x, -c.axis.y, -c.axis.z}, 1e-4f, "flipped");
        expectNear(viewport->camera.getPosition(), CamVec3{3000 * c.axis.x, 3000 * c.axis.y, 3000 * c.axis.z}, 0.5f,
                   "flipped");
        EXPECT_NEAR(distanceToCentre(), 3000, 0.5f);
        key(c.key);
        expectNear(viewport->camera.getViewDirection(), c.axis, 1e-4f, "back");
        expectNear(viewport->camera.getPosition(), CamVec3{-3000 * c.axis.x, -3000 * c.axis.y, -3000 * c.axis.z}, 0.5f,
                   "back");
        EXPECT_NEAR(distanceToCentre(), 3000, 0.5f);
    }
    // A view perpendicular to the axis (h exactly 0) looks along +x.
    lookFrom(CamVec3{0, 0, 2000});
    key(Qt::Key_X);
    expectNear(viewport->camera.getViewDirection(), CamVec3{1, 0, 0}, 1e-4f, "perpendicular");
    expectNear(viewport->camera.getPosition(), CamVec3{-2000, 0, 0}, 0.5f, "perpendicular");
    // Up is the negated image-down axis (second row of the world-to-camera rotation).
    const CamMat4 R = viewport->camera.getExtrinsicMatrix();
    expectNear(CamVec3{-R(1, 0), -R(1, 1), -R(1, 2)}, CamVec3{0, 1, 0}, 1e-4f, "up");
}

TEST_F(MainWindowViewTest, FocusPicksTheNeckOrAJointByCount) {
    auto chain = [](int joints) {
        auto s = std::make_shared<Skeleton>();
        int j = -1;
        for (int i = 0; i < joints; ++i)
            j = skeltest::addJoint(*s, "j" + std::to_string(i), j, 't', 'x', {0, 100, 0});
        s->finalize();
        return s;
    };
    struct Case {
        const char* what;
        std::shared_ptr<Skeleton> skeleton;
        CamVec3 focus;
    } cases[] = {{"Neck_rx", skeltest::makeHumanoid(), {0, 1500, 0}},
                 {"3 joints: joint 2", chain(3), {0, 300, 0}},
                 {"10 joints: joint 6", chain(10), {0, 700, 0}}};
    auto shot = std::make_shared<Shot>();
    Shot::makeActive(shot);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<float> pose(size_t(c.skeleton->getNumDofs()), 0.0f);
        const int id = shot->addSkeleton(c.skeleton, pose, 6);
        shot->getActor(id).currentPose = pose;
        NamedFlags::instance().setInt("skeletons/selected", id);
        lookFrom(CamVec3{0, 0, 4000});
        const CamVec3 before = viewport->camera.getPosition();
        key(Qt::Key_F);
        EXPECT_NEAR(viewport->orbitCentre[0], c.focus.x, 0.01f);
        EXPECT_NEAR(viewport->orbitCentre[1], c.focus.y, 0.01f);
        EXPECT_NEAR(viewport->orbitCentre[2], c.focus.z, 0.01f);
        // The camera moves by the same offset as the centre.
        expectNear(viewport->camera.getPosition(),
                   CamVec3{before.x + c.focus.x, before.y + c.focus.y, before.z + c.focus.z}, 0.05f, "camera");
    }

    // A pose that does not fit its skeleton, or no selection: the view stays.
    const int broken = shot->addSkeleton(chain(4), std::vector<float>(4, 0.0f), 6);
    shot->getActor(broken).currentPose = {1.0f, 2.0f};
    for (int selected : {broken, -1}) {
        NamedFlags::instance().setInt("skeletons/selected", selected);
        lookFrom(CamVec3{0, 0, 4000});
        const CamVec3 before = viewport->camera.getPosition();
        window->findAction("actionFocus_Selected_Skeleton")->trigger();
        expectNear(viewport->camera.getPosition(), before, 1e-3f, "unchanged");
        EXPECT_EQ(viewport->orbitCentre[1], 0.0f);
    }
}

TEST_F(MainWindowViewTest, PaintingModeMarksFollowTheSetting) {
    UiSettings& s = UiSettings::instance();
    // The settings keep their callbacks for the process's life: the count lives
    // on the heap, so later cases of the same process write to no stale frame.
    auto writes = std::make_shared<int>(0);
    s.addChangeCallback("rendering/skeletonPaintingMode", [writes](const QVariant&) { ++*writes; });
    auto marks = [this] {
        QString m;
        for (const char* name : {"actionShow_Proxies", "actionShow_Mesh", "actionShow_Skeleton_Only",
                                 "actionShow_Tracking_Consistency", "actionShow_Line_Skeleton"})
            m += window->actions[name]->isChecked() ? "x" : ".";
        return m;
    };
    EXPECT_EQ(marks(), "..x.."); // the default, bones only

    // A change made elsewhere moves the mark and is not written back.
    s.setInt("rendering/skeletonPaintingMode", 1);
    EXPECT_EQ(marks(), ".x...");
    EXPECT_EQ(*writes, 1);
    s.setInt("rendering/skeletonPaintingMode", 4); // marks none
    EXPECT_EQ(marks(), ".....");

    // The entries, through their keys and the menu.
    key(Qt::Key_P);
    EXPECT_EQ(s.getInt("rendering/skeletonPaintingMode"), 0);
    EXPECT_EQ(marks(), "x....");
    key(Qt::Key_P); // already proxies: stays checked
    EXPECT_EQ(marks(), "x....");
    EXPECT_EQ(s.getInt("rendering/skeletonPaintingMode"), 0);
    window->actions["actionShow_Line_Skeleton"]->trigger();
    EXPECT_EQ(s.getInt("rendering/skeletonPaintingMode"), 5);
    EXPECT_EQ(marks(), "....x");
    key(Qt::Key_M, Qt::ControlModifier);
    EXPECT_EQ(marks(), ".x...");
}

TEST_F(MainWindowViewTest, TogglesStoreTheirSettingsAndNamedValues) {
    UiSettings& s = UiSettings::instance();
    NamedFlags& flags = NamedFlags::instance();
    struct Case {
        const char* action;
        const char* key;  // setting, or named bool when flag is set
        bool flag;
    } cases[] = {{"actionShow_Markers", "rendering/showMarkers", false},
                 {"actionShow_Axes", "rendering/showAxes", false},
                 {"actionDisplay_Skeleton_Name", "rendering/displaySkeletonName", false},
                 {"actionMaya_Mode", "navigation/mayaCamera", false},
                 {"actionShow_Cameras", "rendering/showCameras", true},
                 {"actionShow_Videos", "rendering/showVideos", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        QAction* a = window->actions[c.action];
        auto value = [&] { return c.flag ? flags.getBool(c.key) : s.getBool(c.key); };
        for (int i = 0; i < 2; ++i) {
            a->trigger();
            EXPECT_EQ(value(), a->isChecked());
        }
    }
    // Written elsewhere, the name label's mark follows without a write back.
    s.setBool("rendering/displaySkeletonName", false);
    EXPECT_FALSE(window->actions["actionDisplay_Skeleton_Name"]->isChecked());

    // Hiding skeletons shows the "Hidden" button; the button unhides them.
    key(Qt::Key_H);
    EXPECT_TRUE(flags.getBool("skeletons/hidden"));
    EXPECT_TRUE(window->hiddenSkeletonsButton->isVisible());
    QTest::mouseClick(window->hiddenSkeletonsButton, Qt::LeftButton);
    EXPECT_FALSE(flags.getBool("skeletons/hidden"));
    EXPECT_FALSE(window->hiddenSkeletonsButton->isVisible());

    // Filtered or raw poses, on the status button.
    StatusBarWidget* filtered = window->cwInterface->getStatusButton("filtered");
    ASSERT_NE(filtered, nullptr);
    const bool before = s.getBool("rendering/showFilteredPoses");
    QTest::mouseClick(filtered, Qt::LeftButton);
    EXPECT_EQ(s.getBool("rendering/showFilteredPoses"), !before);
    EXPECT_EQ(filtered->text(), before ? "raw" : "filtered");

    // Orthographic: the viewport's flag and the entry's mark.
    key(Qt::Key_O, Qt::ShiftModifier);
    EXPECT_TRUE(viewport->orthographic);
    EXPECT_TRUE(window->actions["actionOrthographic_Camera"]->isChecked());
    key(Qt::Key_O, Qt::ShiftModifier);
    EXPECT_FALSE(viewport->orthographic);
}

TEST_F(MainWindowViewTest, RetrackedResultsButtonOnlyForAPlaybackShot) {
    UiSettings& s = UiSettings::instance();
    QAction* entry = window->actions["actionDisplay_Re_Tracking_Results"];
    // The live shot: the setting is stored, no button appears.
    const bool start = entry->isChecked();
    key(Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(s.getBool("rendering/displayRetrackingResults"), !start);
    EXPECT_EQ(window->cwInterface->getStatusButton("originalOrRetracked"), nullptr);

    auto shot = std::make_shared<Shot>();
    Shot::setPlaybackShot(shot);
    Shot::makeActive(shot);
    entry->setChecked(true);
    ASSERT_NE(window->cwInterface->getStatusButton("originalOrRetracked"), nullptr);
    EXPECT_EQ(window->cwInterface->getStatusButton("originalOrRetracked")->text(), "retracked");
    entry->setChecked(false);
    EXPECT_EQ(window->cwInterface->getStatusButton("originalOrRetracked")->text(), "original");
}

TEST_F(MainWindowViewTest, HeldSpacePlaysOnce) {
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    SlotPanel* shots = slotPanel(*window, "shotManagement");
    ASSERT_NE(shots, nullptr);
    QWidget* target = window->issues;
    QTest::keyPress(target, Qt::Key_Space);
    // While the key is held the system repeats it.
    for (int i = 0; i < 3; ++i) qt_sendShortcutOverrideEvent(target, 0, Qt::Key_Space, Qt::NoModifier, " ", true);
    QTest::keyRelease(target, Qt::Key_Space);
    EXPECT_EQ(shots->plays, 1);
    QTest::keyClick(target, Qt::Key_Space);
    EXPECT_EQ(shots->plays, 2);
}

TEST(MainWindowShortcuts, AStoredSequenceReplacesTheDefaultOfAWindowAction) {
    ensureApplication();
    UiSettings& s = UiSettings::instance();
    s.defineText("shortcut/Activate Camera 2", QString("2"));
    s.setString("shortcut/Activate Camera 2", "Ctrl+2");
    std::unique_ptr<Recorder> window = makeWindow(slotPanelRows(shotPanel));
    EXPECT_EQ(window->findAction("Activate Camera 2")->shortcut(), QKeySequence("Ctrl+2"));
    EXPECT_EQ(window->findAction("Activate Camera 3")->shortcut(), QKeySequence("3"));
    EXPECT_EQ(window->findAction("Toggle Show Filtered Poses")->shortcut(), QKeySequence("Ctrl+Shift+F"));
}

} // namespace
