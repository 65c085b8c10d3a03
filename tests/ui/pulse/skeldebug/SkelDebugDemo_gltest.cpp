// The skeleton debug panel in the whole program on the demo project, on a real
// display: a skeleton file read into the panel is drawn in the viewport in the
// panel's orange while the panel is active, and no longer once it is not.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <memory>
#include <string>

#include "common/framework/CWInterface.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "core/skeleton/Skeleton.h"
#include "mainwindow/Recorder.h"
#include "skeldebug/CWPluginSkelDebug.h"
#include "testpaths.h"
#include "ui/pulse/PulseTestSupport.h"
#include "ui/pulse/ScreenGrab.h"

using namespace pulse_test;

// In a namespace of its own, so that a unity group compiles it with other test files.
namespace skel_debug_demo {

namespace {

// Pixels of the debug skeleton's orange (1.0, 0.6, 0.1) under any shading
// (red well above green, green well above blue) in the middle third of the
// view, where the zero pose stands: the walker, drawn in a similar orange,
// stands at the view's edge at the first frame.
int orangePixels(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = image.width() / 3; x < image.width() * 2 / 3; ++x) {
            const int r = qRed(row[x]), g = qGreen(row[x]), b = qBlue(row[x]);
            if (r > 90 && g > r * 4 / 10 && g < r * 8 / 10 && b < g * 4 / 10) ++n;
        }
    }
    return n;
}

struct Observed {
    bool loaded = false;
    int joints = 0;
    int orangeBefore = -1, orangeActive = -1, orangeAfter = -1;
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
    auto debug = std::make_shared<CWPluginSkelDebug>(window.cwInterface);
    window.installPanel(debug);
    widenDock(window, debug->scrollPanel, 260);

    if (const std::string opening = openListedShot(window, "walk"); !opening.empty()) return fail(opening);
    CentralWindow* view = window.cwInterface->focusedViewport;
    if (!view) return fail("no focused viewport");

    // An idle view paints only when asked: each pass asks once and waits for
    // that paint, so the grab shows what the panel's state gives.
    auto waitForPaints = [&](int count) {
        for (int i = 0; i < count; ++i) {
            const unsigned long long start = view->paintedFrames;
            view->update();
            if (!QTest::qWaitFor([&] { return view->paintedFrames > start; }, 30000) && o.failure.empty())
                o.failure = "the view did not paint when asked";
        }
        QTest::qWait(100);
    };
    waitForPaints(2);
    o.orangeBefore = orangePixels(screenPixels(view));

    // The file the dialog would have chosen (the dialog itself is driven by the
    // offscreen panel test); Reload reads it as Load does.
    debug->skeletonPath = orvanti_test::sourceDir() + "/resources/Ravarid/data/defaultLive.skel";
    QTest::mouseClick(debug->reloadButton, Qt::LeftButton);
    o.loaded = debug->debugSkeletonState.getSkeleton() != nullptr;
    if (!o.loaded) return fail("the skeleton was not read");
    o.joints = debug->debugSkeletonState.getSkeleton()->getNumJoints();
    window.cwInterface->activatePlugin("skelDebug");
    debug->setActive(true);
    waitForPaints(3);
    o.orangeActive = orangePixels(screenPixels(view));
    saveScreen("skeldebug_demo");

    debug->setActive(false);
    waitForPaints(3);
    o.orangeAfter = orangePixels(screenPixels(view));

    if (std::shared_ptr<Shot> shot = Shot::getActiveShot()) shot->needsSaving = false;
    window.close();
}

} // namespace

TEST(SkelDebugDemo, TheLoadedSkeletonIsDrawnWhileThePanelIsActive) {
    DemoStart demo;
    if (!demo.hasDisplay()) GTEST_SKIP() << "needs an X display";
    ASSERT_FALSE(demo.project.empty()) << demo.error;

    Observed o;
    ASSERT_EQ(runProgramOnProject(demo.project, [&o](Recorder& window) { scenario(window, o); }, o.failure), 0);
    EXPECT_EQ(o.failure, "");
    EXPECT_TRUE(o.loaded);
    EXPECT_GT(o.joints, 20);
    // The zero pose stands at the origin, in the free view's middle: a figure
    // of a thousand pixels or more, gone again when the panel is switched off.
    EXPECT_LT(o.orangeBefore, 50);
    EXPECT_GT(o.orangeActive, 500);
    EXPECT_LT(o.orangeAfter, 50);
}

} // namespace skel_debug_demo
