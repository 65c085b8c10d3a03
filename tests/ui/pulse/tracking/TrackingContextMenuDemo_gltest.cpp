// The actor menu of the tracking panel in the whole program on the demo
// project, on a real display: right-clicking the tracked walker opens the
// menu over the list; a screenshot to look at.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QScrollArea>
#include <QTest>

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

namespace {

struct Observed {
    QStringList entries;
    bool shown = false;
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

    if (const std::string opening = openListedShot(window, "walk"); !opening.empty()) return fail(opening);
    std::shared_ptr<Shot> shot = Shot::getActiveShot();
    if (!shot || shot->actorIds().empty()) return fail("the walk did not open with its actor");
    const int walker = shot->actorIds()[0];
    shot->setSkeletonEnabled(walker, ACTOR_MODE_TRACKING);
    panel->setActive(true);
    panel->updateActorList();
    widenDock(window, panel->scrollPanel, 360);

    // The menu is shown as exec would show it, photographed and closed.
    CWPluginTracking::menuRunner = [&o](QMenu& menu, const QPoint& pos) -> QAction* {
        menu.popup(pos);
        o.shown = QTest::qWaitForWindowExposed(&menu, 30000);
        for (QAction* a : menu.actions())
            o.entries << (a->isSeparator() ? QString("---") : a->text());
        QTest::qWait(300);
        const QString dir = QString::fromStdString(orvanti_test::binaryDir() + "/screenshots");
        QDir().mkpath(dir);
        QGuiApplication::primaryScreen()->grabWindow(0).save(dir + "/tracking_actor_menu.png");
        menu.close();
        return nullptr;
    };
    QListWidget* list = panel->ui.characters;
    QListWidgetItem* row = nullptr;
    for (int r = 0; r < list->count(); ++r)
        if (list->item(r)->data(CWPluginTracking::ACTOR_ID_ROLE).toInt() == walker) row = list->item(r);
    if (!row) return fail("the walker has no row");
    list->scrollToItem(row);
    // Clicked once the widened dock and the scroll have reached the list.
    if (!QTest::qWaitFor([&] { return list->viewport()->rect().contains(list->visualItemRect(row).center()); }, 10000))
        return fail("the walker's row is not in view");
    const QPoint at = list->visualItemRect(row).center();
    // A right click on the row, as the user gives it.
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &click);
    CWPluginTracking::menuRunner = [](QMenu& menu, const QPoint& pos) { return menu.exec(pos); };
    shot->needsSaving = false;
    window.close();
}

} // namespace

TEST(TrackingContextMenuDemo, TheWalkersMenuOverTheList) {
    DemoStart demo;
    if (!demo.hasDisplay()) GTEST_SKIP() << "needs an X display";
    ASSERT_FALSE(demo.project.empty()) << demo.error;

    Observed o;
    ASSERT_EQ(pulse_test::runProgramOnProject(
                  demo.project, [&o](Recorder& window) { scenario(window, o); }, o.failure),
              0);
    EXPECT_EQ(o.failure, "");
    EXPECT_TRUE(o.shown);
    // A recorded shot, the walker tracking, nothing running.
    ASSERT_GE(o.entries.size(), 5);
    EXPECT_EQ(o.entries[0], "Rename");
    EXPECT_EQ(o.entries[1], "---");
    EXPECT_EQ(o.entries[2], "Rescale");
    EXPECT_TRUE(o.entries.contains("Add Instrument"));
    EXPECT_TRUE(o.entries.contains("Change Mesh"));
    EXPECT_TRUE(o.entries.contains("Remove"));
    EXPECT_FALSE(o.entries.contains("Stop Tracking")) << "offered on the live shot only";
}
