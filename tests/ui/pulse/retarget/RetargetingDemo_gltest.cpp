// The whole program on the demo project: the retargeting panel listed under
// "&Panels", the bundled robot loaded as a target, paired with the walking
// actor, and the walk played: the robot takes the walker's pose of each frame
// shown.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ui/pulse/PulseTestSupport.h"
#include "ui/pulse/ScreenGrab.h"
#include "common/framework/CWInterface.h"
#include "common/shot/Shot.h"
#include "core/misc/VellimMutex.h"
#include "mainwindow/Recorder.h"
#include "opt/retargeting/Retargeting.h"
#include "retarget/CWPluginRetargeting.h"
#include "retarget/ImportFBXDialog.h"
#include "testpaths.h"

using namespace pulse_test;

// In a namespace of its own, so that a unity group compiles it with other test files.
namespace retargeting_demo {

namespace {

struct Observed {
    bool listed = false, paired = false;
    int targetPoses = 0, heldFrame = -1;
    std::vector<float> firstPose, lastPose;
    std::string failure;
};

void scenario(Recorder& window, Observed& o) {
    auto fail = [&](const std::string& why) {
        o.failure = why;
        window.close();
    };
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window, 30000)) return fail("the window did not become active");
    for (QAction* a : window.menuBar()->actions())
        if (a->menu())
            for (QAction* sub : a->menu()->actions())
                if (sub->menu() && sub->text() == "&Panels")
                    for (QAction* p : sub->menu()->actions()) o.listed = o.listed || p->text().contains("retarget", Qt::CaseInsensitive);
    auto panel = std::dynamic_pointer_cast<CWPluginRetargeting>(window.cwInterface->getPlugin("retarget"));
    if (!panel) return fail("no retargeting panel");
    if (const std::string opening = openListedShot(window, "walk"); !opening.empty()) return fail(opening);
    std::shared_ptr<Shot> shot = Shot::getActiveShot();
    if (!shot) return fail("the shot did not open");

    window.cwInterface->activatePlugin("retarget");
    // "Load Target" with the bundled robot typed into the import dialog.
    const std::string robot = orvanti_test::sourceDir() + "/resources/Ravarid/data/defaultRobo.skel";
    panel->runImportDialog = [robot](ImportFBXDialog& d) {
        d.form.fileName->setText(QString::fromStdString(robot));
        emit d.form.fileName->editingFinished();
        QTest::mouseClick(d.form.buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
        return d.result();
    };
    QTest::mouseClick(panel->form.loadTarget, Qt::LeftButton);
    panel->runImportDialog = nullptr;
    if (panel->form.sourceTarget->topLevelItemCount() != 1) return fail("the robot was not loaded");
    // "Set Source" -> Walker.
    panel->runContextMenu = [](QMenu& menu, const QPoint&) -> QAction* {
        for (QAction* a : menu.actions())
            if (a->menu())
                for (QAction* s : a->menu()->actions())
                    if (s->text() == "Walker") return s;
        return nullptr;
    };
    QTreeWidget* targets = panel->form.sourceTarget;
    panel->showContextMenu(targets->visualItemRect(targets->topLevelItem(0)).center());
    panel->runContextMenu = nullptr;
    const int t = targets->topLevelItem(0)->data(1, CWPluginRetargeting::ID_ROLE).toInt();
    o.paired = targets->topLevelItem(0)->text(0) == "Walker";
    // The robot's own mesh over the walker's bones, as the View menu shows it.
    if (auto character = window.cwInterface->getPlugin("character"))
        QMetaObject::invokeMethod(character.get(), "showRetargetingMesh", Q_ARG(bool, true));
    if (const std::string r = pulse_test::waitForRepaint(window); !r.empty()) return fail(r);
    saveScreen("retarget_paired");

    // The walk played in real time, in a loop so that it plays for as long as
    // the robot takes: a loaded machine drops frames to keep time, and a frame
    // may be overtaken by the next before the robot got its pose (retargeting
    // runs queued behind the frame's display). Each pose the robot gets is
    // waited for and must be the walker's pose of one of its frames.
    const int walker = targets->topLevelItem(0)->data(0, CWPluginRetargeting::ID_ROLE).toInt();
    const std::vector<int64_t> walkerStamps = shot->frameTimestamps(walker);
    if (walkerStamps.empty()) return fail("the walker has no poses");
    const auto walkerFrame = [&](int64_t stamp) {
        const auto at = std::find(walkerStamps.begin(), walkerStamps.end(), stamp);
        return at == walkerStamps.end() ? -1 : int(at - walkerStamps.begin());
    };
    if (const std::string looping = loopPlayback(window, true); !looping.empty()) return fail(looping);
    if (const std::string playing = pressSpace(window, true); !playing.empty()) return fail(playing);
    int64_t lastStamp = INT64_MIN;
    {
        RetargetingTarget r;
        if (Retargeting::instance()->getTarget(t, r)) lastStamp = r.poseTimestamp;
    }
    while (o.targetPoses < 25) {
        RetargetingTarget r;
        const bool posed = QTest::qWaitFor(
            [&] { return Retargeting::instance()->getTarget(t, r) && !r.pose.empty() && r.poseTimestamp != lastStamp; },
            60000);
        if (!posed) return fail("the robot got no pose while the walk played");
        if (walkerFrame(r.poseTimestamp) < 0)
            return fail("the robot got a pose of no frame of the walker: " + std::to_string(r.poseTimestamp));
        if (o.firstPose.empty()) o.firstPose = r.pose;
        o.lastPose = r.pose;
        lastStamp = r.poseTimestamp;
        ++o.targetPoses;
    }
    saveScreen("retarget_playing");
    if (const std::string pausing = pressSpace(window, false); !pausing.empty()) return fail(pausing);
    // Paused, the robot holds the walker's pose of the frame shown.
    o.heldFrame = shownFrame();
    const bool held = QTest::qWaitFor(
        [&] {
            RetargetingTarget r;
            return Retargeting::instance()->getTarget(t, r) &&
                   r.poseTimestamp == shot->getCurrentPoseTimestamp(walker) &&
                   walkerFrame(r.poseTimestamp) == o.heldFrame;
        },
        10000);
    if (!held) return fail("the paused robot does not hold the walker's pose of frame " + std::to_string(o.heldFrame));
    window.close();
}

} // namespace

TEST(RetargetingDemo, TheRobotFollowsTheWalker) {
    DemoStart demo;
    if (!demo.hasDisplay()) GTEST_SKIP() << "needs an X display";
    ASSERT_FALSE(demo.project.empty()) << demo.error;
    Observed o;
    ASSERT_EQ(runProgramOnProject(demo.project, [&o](Recorder& window) { scenario(window, o); }, o.failure), 0);
    EXPECT_EQ(o.failure, "");
    EXPECT_TRUE(o.listed) << "no retargeting entry under Panels";
    EXPECT_TRUE(o.paired);
    EXPECT_GE(o.targetPoses, 25);
    EXPECT_NE(o.firstPose, o.lastPose) << "the robot did not move";
}

} // namespace retargeting_demo
