// The whole program on the demo project: the retargeting panel listed under
// "&Panels", the bundled robot loaded as a target, paired with the walking
// actor, and the walk played: the robot follows.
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

#include <cstdlib>
#include <memory>
#include <string>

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
    int targetPoses = 0;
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
    QTest::qWait(200);
    saveScreen("retarget_paired");

    QTest::keyClick(&window, Qt::Key_Space);
    int64_t lastStamp = INT64_MIN;
    const bool posed = QTest::qWaitFor(
        [&] {
            RetargetingTarget r;
            if (Retargeting::instance()->getTarget(t, r) && r.poseTimestamp != lastStamp && !r.pose.empty()) {
                if (o.firstPose.empty()) o.firstPose = r.pose;
                o.lastPose = r.pose;
                lastStamp = r.poseTimestamp;
                ++o.targetPoses;
            }
            return o.targetPoses >= 25;
        },
        120000);
    if (!posed) return fail("the target got fewer than 25 poses");
    saveScreen("retarget_playing");
    QTest::keyClick(&window, Qt::Key_Space);
    QTest::qWait(100);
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
