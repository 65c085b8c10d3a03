// The dof table, fixit and manual scaling panels in the whole program on the
// demo project, on a real display: installed into the main window, the walk
// opened from the shot list, its walker tracked with one limit violated at the
// shown frame; a screenshot of each panel to look at.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QScrollArea>
#include <QScreen>
#include <QTableWidget>
#include <QTest>

#include <cmath>
#include <memory>
#include <string>

#include "common/framework/CWInterface.h"
#include "common/shot/Shot.h"
#include "common/widgets/VellimSlider.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "dofs/CWPluginDofs.h"
#include "fixit/CWPluginFixit.h"
#include "mainwindow/Recorder.h"
#include "manualscaling/CWPluginManualScaling.h"
#include "testpaths.h"
#include "ui/pulse/PulseTestSupport.h"

using namespace pulse_test;

// In a namespace of its own, so that a unity group compiles it with other test files.
namespace tool_panels_demo {

namespace {

// Window id 0 grabs the whole screen, not just the program's window, so anything lying over the
// panel is in the picture too. An earlier picture of the same name is replaced.
void saveScreen(const std::string& name) {
    const QString dir = QString::fromStdString(orvanti_test::binaryDir() + "/screenshots");
    QDir().mkpath(dir);
    QGuiApplication::primaryScreen()->grabWindow(0).save(dir + "/" + QString::fromStdString(name) + ".png");
}

// Carries the findings out of the program run to the test body. Apart from the empty failure text,
// the defaults differ from what the test expects, so a scenario that stops early cannot pass.
struct Observed {
    int violatedLimitRow = -1;
    QString violatedColour;
    QString dofText;
    int fixitSliders = 0;
    bool scalingEnabled = false;
    double hipY = 0;
    std::string failure;
};

void scenario(Recorder& window, Observed& o) {
    // Notes the reason and closes the window, so that the run ends and the test can report it. It
    // returns void, which lets each check leave the scenario with "return fail(...)".
    auto fail = [&](const std::string& why) {
        o.failure = why;
        window.close();
    };
    window.resize(1260, 1000);
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window, 30000)) return fail("the window did not become active");
    auto dofs = std::make_shared<CWPluginDofs>(window.cwInterface);
    auto fixit = std::make_shared<CWPluginFixit>(window.cwInterface);
    auto scaling = std::make_shared<CWPluginManualScaling>(window.cwInterface);
    window.installPanel(dofs);
    window.installPanel(fixit);
    window.installPanel(scaling);

    // The helper returns an empty string on success and the reason otherwise; waitForRepaint below
    // is read the same way.
    if (const std::string opening = openListedShot(window, "walk"); !opening.empty()) return fail(opening);
    std::shared_ptr<Shot> shot = Shot::getActiveShot();
    if (!shot || shot->actorIds().empty()) return fail("the walk did not open with its actor");
    const int walker = shot->actorIds()[0];
    shot->setSkeletonEnabled(walker, ACTOR_MODE_TRACKING);
    std::shared_ptr<Skeleton> skeleton = shot->getSkeletonShared(walker);
    const std::vector<float>* pose = shot->getCurrentPose(walker);
    if (!skeleton || !pose || pose->empty()) return fail("the walker has no pose");

    // A limit the walker's knee breaks at this frame, added in front.
    const SkeletonState state(skeleton.get(), *pose);
    int joint = -1;
    // The first name the skeleton knows wins. The arm and spine entries are fallbacks for a
    // skeleton without the leg joints, as any joint with a limit will do for the display.
    for (const char* name : {"LeftLeg_rx", "RightLeg_rx", "LeftArm_rx", "Spine_rx"}) {
        const int j = skeleton->getJointIndex(name);
        if (j >= 0) {
            joint = j;
            break;
        }
    }
    if (joint < 0) return fail("no knee joint");
    JointLimit limit;
    limit.enabled = true;
    limit.jointIndex = joint;
    // The lower bound is put 0.2 above the joint's present value, so the pose breaks it whatever
    // that value is. A joint at 0.3 gets the range 0.5 to 1.0 and lies 0.2 below it.
    limit.lower = state.jointParameters[size_t(joint)] + 0.2f;
    limit.upper = limit.lower + 0.5f;
    limit.weight = 1;
    // Goes to the front because the checks below look at row 0 of the limits table.
    skeleton->limits.insert(skeleton->limits.begin(), limit);

    dofs->setActive(true);
    dofs->update();
    widenDock(window, dofs->scrollPanel, 420);
    // The panel lists the violated limit on its next refresh (bounded wait).
    (void)QTest::qWaitFor(
        [&] {
            // The table may still be empty, or the cell unset, while the wait polls; both count as
            // not yet listed.
            const QTableWidgetItem* item = dofs->limitsTable->rowCount() > 0 ? dofs->limitsTable->item(0, 1) : nullptr;
            return item && item->foreground().color() == QColor("#be4948");
        },
        10000);
    // Says only that the table has a row. Whether the violation was marked in time shows in the
    // colour read next, which is how a wait that ran out reaches the test.
    o.violatedLimitRow = dofs->limitsTable->rowCount() > 0 ? 0 : -1;
    if (o.violatedLimitRow == 0) {
        o.violatedColour = dofs->limitsTable->item(0, 1)->foreground().color().name();
        // Looks for the dof whose value cell has the violation colour and keeps the text of its
        // first column. If several are marked, the last one is kept. Scrolling brings the row into
        // the screenshot.
        for (int d = 0; d < dofs->dofTable->rowCount(); ++d)
            if (dofs->dofTable->item(d, 1) && dofs->dofTable->item(d, 1)->foreground().color() == QColor("#be4948")) {
                o.dofText = dofs->dofTable->item(d, 0)->text();
                dofs->dofTable->scrollToItem(dofs->dofTable->item(d, 0));
            }
    }
    // The grab reads what is on the screen, so the new panel contents must be painted first.
    if (const std::string r = pulse_test::waitForRepaint(window); !r.empty()) return fail(r);
    saveScreen("dofs_panel_demo");
    dofs->setActive(false);

    fixit->setActive(true);
    widenDock(window, fixit->scrollPanel, 420);
    // Indexes 4 and 0 rely on the panel having its sliders by now; the test expects nine.
    fixit->sliders[4]->setValueBlocked(12.0, true);
    fixit->sliders[0]->setValueBlocked(-40.0, true);
    o.fixitSliders = int(fixit->sliders.size());
    if (const std::string r = pulse_test::waitForRepaint(window); !r.empty()) return fail(r);
    saveScreen("fixit_panel_demo");
    fixit->setActive(false);

    scaling->setActive(true);
    // Filled here directly, so the enabled state and the hip value read below do not depend on
    // when the panel refreshes itself.
    scaling->fillActors();
    widenDock(window, scaling->scrollPanel, 420);
    o.scalingEnabled = scaling->editingArea->isEnabled();
    o.hipY = scaling->hipY->value();
    if (const std::string r = pulse_test::waitForRepaint(window); !r.empty()) return fail(r);
    saveScreen("manualscaling_panel_demo");
    scaling->setActive(false);

    // Nothing to save: closing asks nothing.
    shot->needsSaving = false;
    window.close();
}

} // namespace

TEST(ToolPanelsDemo, DofTableFixitAndManualScalingOnTheWalk) {
    DemoStart demo;
    if (!demo.hasDisplay()) GTEST_SKIP() << "needs an X display";
    ASSERT_FALSE(demo.project.empty()) << demo.error;

    Observed o;
    // The scenario runs inside the program's run and writes to o by reference, so o is declared
    // outside it and read once the run has returned. A scenario that gives up still closes the
    // window, and its reason is then reported by the first check below.
    ASSERT_EQ(pulse_test::runProgramOnProject(
                  demo.project, [&o](Recorder& window) { scenario(window, o); }, o.failure),
              0);
    EXPECT_EQ(o.failure, "");
    EXPECT_EQ(o.violatedLimitRow, 0);
    EXPECT_EQ(o.violatedColour, "#be4948");
    EXPECT_FALSE(o.dofText.isEmpty()) << "the knee's dof shows the violation";
    EXPECT_EQ(o.fixitSliders, 9);
    EXPECT_TRUE(o.scalingEnabled);
    EXPECT_GT(o.hipY, 0.0) << "the hip sits above the floor";
}

} // namespace tool_panels_demo
