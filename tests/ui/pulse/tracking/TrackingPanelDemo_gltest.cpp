// The tracking panel in the whole program on the demo project, on a real
// display: installed into the main window, its button in the panel bar, the
// walk's actors listed in three modes under the drop row, a scaling job in the
// status label; a screenshot to look at.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

#include <cstdlib>
#include <memory>
#include <string>

#include "common/framework/CWInterface.h"
#include "common/shot/Shot.h"
#include "core/skeleton/Skeleton.h"
#include "mainwindow/Recorder.h"
#include "testpaths.h"
#include "tracking/CWPluginTracking.h"
#include "ui/pulse/PulseTestSupport.h"

using namespace pulse_test;

// In a namespace of its own, so that a unity group compiles it with other test files.
namespace tracking_panel_demo {

namespace {

void saveScreen(const std::string& name) {
    const QString dir = QString::fromStdString(orvanti_test::binaryDir() + "/screenshots");
    QDir().mkpath(dir);
    QGuiApplication::primaryScreen()->grabWindow(0).save(dir + "/" + QString::fromStdString(name) + ".png");
}

struct Observed {
    bool inBar = false;
    std::vector<int> modes;
    QStringList rows;
    QString status;
    std::string failure;
};

void scenario(Recorder& window, Observed& o) {
    auto fail = [&](const std::string& why) {
        o.failure = why;
        window.close();
    };
    window.resize(1260, 1000);
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window, 30000)) return fail("the window did not become active");
    auto panel = std::make_shared<CWPluginTracking>(window.cwInterface);
    window.installPanel(panel);
    o.inBar = panel->toolButton && QTest::qWaitFor([&] { return panel->toolButton->isVisible(); }, 30000);

    if (const std::string opening = openListedShot(window, "walk"); !opening.empty()) return fail(opening);
    std::shared_ptr<Shot> shot = Shot::getActiveShot();
    if (!shot || shot->actorIds().empty()) return fail("the walk did not open with its actor");

    // The walker tracking, and two more actors of its skeleton: one inactive,
    // one being scaled.
    const int walker = shot->actorIds()[0];
    std::shared_ptr<Skeleton> skel = shot->getSkeletonShared(walker);
    const int modes[] = {ACTOR_MODE_TRACKING, ACTOR_MODE_INACTIVE, ACTOR_MODE_SCALING};
    const char* names[] = {"", "Reserve", "Newcomer"};
    for (int k = 1; k < 3; ++k) {
        auto copy = std::make_shared<Skeleton>(*skel);
        copy->name = names[k];
        const int id = shot->addSkeleton(copy, *shot->getCurrentPose(walker), modes[k]);
        shot->setPose(id, *shot->getCurrentPose(walker), 1);
    }
    shot->setSkeletonEnabled(walker, ACTOR_MODE_TRACKING);
    for (int id : shot->actorIds()) o.modes.push_back(shot->getSkeletonMode(id));
    const int scaled = shot->actorIds().back();
    CWPluginTracking::scalingStatusSource = [scaled](std::vector<ActorScalingProgress>& entries) {
        entries = {ActorScalingProgress{scaled, 0.5f, "Scaling..."}};
    };
    panel->setActive(true);
    panel->updateActorList();
    QMetaObject::invokeMethod(panel.get(), "updateActorInitializationStatus", Qt::DirectConnection);
    for (int r = 0; r < panel->ui.characters->count(); ++r) o.rows << panel->ui.characters->item(r)->text();
    o.status = panel->ui.scalingStatus->text();
    // The panel's dock wide enough to read its rows.
    widenDock(window, panel->scrollPanel, 360);
    if (const std::string r = pulse_test::waitForRepaint(window); !r.empty()) return fail(r);
    saveScreen("tracking_panel_demo");
    CWPluginTracking::scalingStatusSource = nullptr;
    // Nothing to save: closing asks nothing.
    shot->needsSaving = false;
    window.close();
}

} // namespace

TEST(TrackingPanelDemo, ActorsModesAndStatusOnTheWalk) {
    DemoStart demo;
    if (!demo.hasDisplay()) GTEST_SKIP() << "needs an X display";
    ASSERT_FALSE(demo.project.empty()) << demo.error;

    Observed o;
    ASSERT_EQ(pulse_test::runProgramOnProject(
                  demo.project, [&o](Recorder& window) { scenario(window, o); }, o.failure),
              0);
    EXPECT_EQ(o.failure, "");
    EXPECT_TRUE(o.inBar);
    EXPECT_EQ(o.modes.size(), 3u);
    ASSERT_EQ(o.rows.size(), 4);
    EXPECT_EQ(o.rows[0], "<drag new skeleton>");
    EXPECT_TRUE(o.rows.contains("Reserve"));
    EXPECT_TRUE(o.rows.contains("Newcomer"));
    EXPECT_EQ(o.status, "Newcomer: Scaling... 50%");
}

} // namespace tracking_panel_demo
