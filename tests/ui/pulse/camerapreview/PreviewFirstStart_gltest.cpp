// The device preview in the whole program: a first start on the demo project
// with a fresh home shows the preview dock on the left, active; the opened walk
// fills it with the shot's cameras and plate; a click on a preview switches
// the focused viewport; the new panels are offered in the panel bar's popup.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QGraphicsPixmapItem>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

#include <cstdlib>
#include <string>
#include <vector>

#include "ui/pulse/PulseTestSupport.h"
#include "ui/pulse/ScreenGrab.h"
#include "app/Program.h"
#include "app/ShutdownHooks.h"
#include "camerapreview/CWPluginCameraPreview.h"
#include "camerapreview/CameraPreviewView.h"
#include "common/framework/CWInterface.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "mainwindow/Recorder.h"
#include "testpaths.h"

using namespace pulse_test;

namespace {

// Keeps the event loop running for about n times 10 ms, so timers, layouts and repaints of the
// program get their turn: passes(150) lasts roughly 1.5 seconds.
void passes(int n) {
    for (int i = 0; i < n; ++i) QTest::qWait(10);
}

// Filled while the program runs and checked after it has ended. The start values are ones a
// successful run does not leave behind, such as -2 for the focused camera.
struct Observed {
    bool dockShown = false, dockLeft = false, panelActive = false;
    std::vector<int> kinds;
    int focusedCamera = -2;
    std::vector<std::string> popup;
    std::vector<int> wheelCameras;
    std::vector<double> firstPreviewOffsets;
    int firstViewHeight = 0, tallViewHeight = 0;
    std::string failure;
};

// Runs inside the program's event loop, so each way out has to close the window; otherwise the
// program would keep running. A failed step records its reason first, and the steps after it are
// skipped.
void scenario(Recorder& window, Observed& o) {
    auto fail = [&](const std::string& why) {
        o.failure = why;
        window.close();
    };
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window, 30000)) return fail("the window did not become active");
    QDockWidget* dock = window.findChild<QDockWidget*>("CameraPreviewPanel");
    if (!dock) return fail("no preview dock");
    o.dockShown = QTest::qWaitFor([&] { return dock->isVisible(); }, 30000);
    o.dockLeft = window.dockWidgetArea(dock) == Qt::LeftDockWidgetArea;
    auto panel = std::dynamic_pointer_cast<CWPluginCameraPreview>(window.cwInterface->getPlugin("cameraPreview"));
    if (!panel) return fail("no preview panel");
    o.panelActive = panel->isActive();

    // An empty string means that the shot was opened; any other text is the reason for the
    // failure.
    if (const std::string opening = openListedShot(window, "walk"); !opening.empty()) return fail(opening);
    // Opening fills the panel over time, so the test waits for the four cameras and the plate
    // before it reads their kinds.
    if (!QTest::qWaitFor([&] { return panel->previewItems.size() >= 5; }, 30000)) return fail("too few previews");
    for (QGraphicsPixmapItem* item : panel->previewItems) o.kinds.push_back(item->data(Qt::UserRole + 1).toInt());
    passes(150); // a few refresh ticks
    saveScreen("preview_walk_opened");
    CameraPreviewView* view = panel->ui.graphicsView;
    // Where camera 1 sits, in the first start's window and in a tall one: at
    // the top of the view, one spacing below its edge.
    auto firstTop = [&] {
        // The spacing is in scene units, and m22 is the view's vertical scale. With a spacing of
        // 10 and a scale of 0.5 the picture should start at pixel 5, and the function returns 0.
        const double spacing = panel->previewSpacing * view->transform().m22();
        return view->mapFromScene(panel->previewItems.front()->sceneBoundingRect().topLeft()).y() - spacing;
    };
    o.firstPreviewOffsets.push_back(firstTop());
    // Remembered so that the window can go back to this size before the click is tried.
    const QSize firstSize = window.size();
    o.firstViewHeight = view->height();
    window.resize(1280, 1000);
    (void)QTest::qWaitFor([&] { return view->height() > o.firstViewHeight + 200; }, 10000);
    passes(20);
    o.tallViewHeight = view->height();
    o.firstPreviewOffsets.push_back(firstTop());
    saveScreen("preview_walk_tall_window");
    window.resize(firstSize);
    (void)QTest::qWaitFor([&] { return view->height() == o.firstViewHeight; }, 10000);
    passes(5);

    CentralWindow* focused = window.cwInterface->focusedViewport;
    if (!focused) return fail("no focused viewport");
    focused->setFlyingCameraEnabled(false);
    // Events have run since the first count and may have changed the list, so it is counted again
    // before the third entry is read.
    if (panel->previewItems.size() < 3) return fail("too few previews");
    QGraphicsPixmapItem* third = panel->previewItems[2];
    // The click goes to a position inside the viewport, so the picture is scrolled into view first
    // and its position is mapped only afterwards.
    view->ensureVisible(third);
    passes(5);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                      view->mapFromScene(third->sceneBoundingRect().center()));
    // Camera indexes start at 0, so the third preview is camera index 2.
    if (!QTest::qWaitFor([&] { return focused->cameraIndex == 2; }, 10000)) return fail("the click did not focus camera 3");
    o.focusedCamera = focused->cameraIndex;
    passes(50);
    saveScreen("preview_camera_clicked");

    // The wheel towards the user steps to the next camera, past the last to the first.
    auto wheel = [&](int dy) {
        const QPoint pos(10, 10);
        // The vertical angle is given in eighths of a degree: 120 is one notch of an ordinary
        // wheel, and a negative value turns it towards the user.
        QWheelEvent e(pos, view->viewport()->mapToGlobal(pos), QPoint(), QPoint(0, dy), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view->viewport(), &e);
        passes(5);
        // Recorded after each step, with -9 for a missing viewport, so a lost focus shows up in
        // the final comparison instead of crashing.
        o.wheelCameras.push_back(window.cwInterface->focusedViewport ? window.cwInterface->focusedViewport->cameraIndex
                                                                     : -9);
    };
    // Starting from index 2, left by the click, the steps give 3, then 0 past the last of four
    // cameras, then 3 again on the way back.
    wheel(-120);
    wheel(-120);
    wheel(120);

    // The panel bar's popup lists the panels without a button of their own.
    QToolButton* more = window.findChild<QToolButton*>("...");
    if (!more) return fail("no popup button");
    // Armed before the click, because a popup can run its own event loop and hold the click up
    // until it closes. The timer still fires in that loop, reads the entries and closes the menu.
    QTimer::singleShot(500, [&o] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* a : menu->actions()) o.popup.push_back(a->text().toStdString());
            saveScreen("preview_panel_popup");
            menu->close();
        }
    });
    QTest::mouseClick(more, Qt::LeftButton);
    passes(20);
    window.close();
}

TEST(PreviewFirstStart, TheWalkFillsTheLeftDockAndAClickSwitchesTheViewport) {
    DemoStart demo;
    if (!demo.hasDisplay()) GTEST_SKIP() << "needs an X display";
    ASSERT_FALSE(demo.project.empty()) << demo.error;

    Observed o;
    // The scenario's results are checked only after the program has returned, so a failed check
    // cannot leave it running.
    ASSERT_EQ(pulse_test::runProgramOnProject(
                  demo.project, [&o](Recorder& window) { scenario(window, o); }, o.failure),
              0);

    // Checked first, because a scenario that stopped early leaves the later fields at their start
    // values; the text here names the actual cause.
    EXPECT_EQ(o.failure, "");
    EXPECT_TRUE(o.dockShown);
    EXPECT_TRUE(o.dockLeft);
    EXPECT_TRUE(o.panelActive) << "a first start shows the preview active";
    EXPECT_EQ(o.kinds, (std::vector<int>{PREVIEW_CAMERA, PREVIEW_CAMERA, PREVIEW_CAMERA, PREVIEW_CAMERA,
                                         PREVIEW_FORCE_PLATE}));
    // The loop below would pass on an empty list, so both measurements, first window and tall
    // window, are required.
    ASSERT_EQ(o.firstPreviewOffsets.size(), 2u);
    // Mapping to the view rounds to whole pixels while the scaled spacing is fractional, hence the
    // tolerance.
    for (double offset : o.firstPreviewOffsets) EXPECT_NEAR(offset, 0.0, 1.5) << "camera 1 at the top of the preview";
    EXPECT_GT(o.tallViewHeight, o.firstViewHeight + 200) << "the preview grows with a tall window";
    EXPECT_EQ(o.focusedCamera, 2);
    EXPECT_EQ(o.wheelCameras, (std::vector<int>{3, 0, 3}));
    // Only these two panels are required; the popup may list others in any order.
    for (const char* id : {"occupancy", "colorMarker"})
        EXPECT_NE(std::find(o.popup.begin(), o.popup.end(), id), o.popup.end()) << id;
}

} // namespace
