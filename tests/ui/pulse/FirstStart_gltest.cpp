// What a new user meets: the whole program started in this process on the demo
// project with a fresh home, driven with clicks and keys on a real display, and
// quit through the window's close. The process's own exit (no sanitizer report)
// is part of the test.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QGuiApplication>
#include <QMainWindow>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QWindow>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "PulseTestSupport.h"
#include "ScreenGrab.h"
#include "app/Program.h"
#include "app/ShutdownHooks.h"
#include "common/framework/CWInterface.h"
#include "common/framework/CWPlugin.h"
#include "common/framework/PanelForms.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "core/misc/VellimMutex.h"
#include "mainwindow/Recorder.h"
#include "testpaths.h"

using namespace pulse_test;

namespace {

// Share of pixels that differ by more than a small tolerance.
double changedShare(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.isNull()) return 1.0;
    long changed = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q)) > 24)
                ++changed;
        }
    return double(changed) / double(a.width() * a.height());
}

unsigned long long paintedFrames(Recorder& window) {
    unsigned long long n = 0;
    for (CentralWindow* v : window.cwInterface->getViewports()) n += v->paintedFrames;
    return n;
}

// One pass of the event loop as a user leaves it: ten milliseconds of events.
void passes(int n) {
    for (int i = 0; i < n; ++i) QTest::qWait(10);
}

int currentFrame() { return NamedFlags::instance().getInt("playbackShot/currentFrame"); }

// Warnings and errors a start, a played shot and a quit may log with the
// settings of a fresh home: none.
std::vector<std::string> unexpectedWarnings(const std::string& log) {
    std::vector<std::string> out;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line))
        if (line.find("Warning:") != std::string::npos || line.find("Error:") != std::string::npos ||
            line.find("Fatal:") != std::string::npos)
            out.push_back(line);
    return out;
}

struct Observed {
    bool shotListShown = false, shotListAtBottom = false, walkListed = false;
    unsigned long long idlePaints = ~0ull;
    bool opened = false, played = false;
    double movedShare = 0;
    int framesAdvanced = 0;
    unsigned long long playPaints = 0;
    bool cameraShown = false, freeViewPainted = false;
    double freeViewChange = 0;
    bool helpInside = false;
    // Samples per pixel of the window's own surface and of a viewport's
    // drawing (-1: not read).
    int windowSamples = -1, viewportSamples = -1;
    std::string failure, trace;
};

void scenario(Recorder& window, Observed& o, bool withReference, const std::string& project) {
    auto fail = [&](const std::string& why) {
        o.failure = why;
        window.close();
    };
    // Keys reach the window's shortcuts once it has the focus, as when the
    // user clicks into it.
    if (const std::string active = activate(window); !active.empty()) return fail(active);
    QDockWidget* dock = window.findChild<QDockWidget*>("ShotManagementPanel");
    if (!dock) return fail("no shot-management dock");
    // The restored layout is applied by a queued call; the scanner fills the tree.
    o.shotListShown = QTest::qWaitFor([&] { return dock->isVisible(); }, 30000);
    o.shotListAtBottom = window.dockWidgetArea(dock) == Qt::BottomDockWidgetArea;
    QTreeWidget* tree = dock->findChild<QTreeWidget*>();
    if (!tree) return fail("no shot tree");
    o.walkListed = QTest::qWaitFor([&] { return findItem(tree, "walk") != nullptr; }, 60000);
    QTreeWidgetItem* walk = findItem(tree, "walk");
    if (!walk) return fail("walk not listed");
    tree->scrollToItem(walk);
    saveScreen("first_start");

    // Idle: nothing changes, so nothing is painted. Measured once the start's
    // own paints are over: a second without a paint, however long a loaded
    // machine takes to get there.
    for (int round = 0; round < 60; ++round) {
        const unsigned long long start = paintedFrames(window);
        passes(100);
        if (paintedFrames(window) == start) break;
    }
    const unsigned long long before = paintedFrames(window);
    passes(300);
    o.idlePaints = paintedFrames(window) - before;

    // A click on the shot opens it; Space plays it.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->visualItemRect(walk).center());
    o.opened = QTest::qWaitFor([&] { return Shot::getActiveShot() != nullptr; }, 60000);
    if (!o.opened) return fail("the shot did not open");
    CentralWindow* view = window.cwInterface->focusedViewport;
    if (!view) return fail("no focused viewport");
    passes(20);
    if (QWindow* surface = window.windowHandle()) o.windowSamples = surface->format().samples();
    view->makeCurrent();
    if (QOpenGLContext* gl = QOpenGLContext::currentContext()) {
        GLint samples = -1;
        gl->functions()->glGetIntegerv(GL_SAMPLES, &samples);
        o.viewportSamples = samples;
    }
    view->doneCurrent();
    const QImage early = screenPixels(view);
    saveScreen("first_start_opened");
    // In a loop, so that the shot still plays when Space pauses it, however
    // late a loaded machine gets there.
    if (const std::string looping = loopPlayback(window, true); !looping.empty()) return fail(looping);
    if (const std::string playing = pressSpace(window, true); !playing.empty()) return fail(playing);
    // Paints per shown frame while it plays.
    const int f0 = currentFrame();
    const unsigned long long p0 = view->paintedFrames;
    if (!QTest::qWaitFor([&] { return currentFrame() > 25 && currentFrame() - f0 >= 10; }, 120000))
        o.trace += "playback stopped short; ";
    o.framesAdvanced = currentFrame() - f0;
    o.trace += "frames " + std::to_string(f0) + ".." + std::to_string(currentFrame()) + "; ";
    o.playPaints = view->paintedFrames - p0;
    o.played = currentFrame() > 25;
    passes(5);
    o.movedShare = changedShare(early, screenPixels(view));
    saveScreen("first_start_playing");

    // Pause, then a camera digit twice: the camera's image, then the free view.
    if (const std::string pausing = pressSpace(window, false); !pausing.empty()) return fail(pausing);
    passes(20);
    view->setFlyingCameraEnabled(false);
    const unsigned long long beforeCamera = view->paintedFrames;
    if (const std::string pressed = pressKey(window, Qt::Key_1); !pressed.empty()) return fail(pressed);
    if (!QTest::qWaitFor([&] { return view->cameraIndex == 0 && view->paintedFrames > beforeCamera; }, 10000))
        o.trace += "camera 1 not shown; ";
    passes(5);
    o.cameraShown = view->cameraIndex == 0;
    const QImage camera = screenPixels(view);
    const unsigned long long beforeFree = view->paintedFrames;
    if (const std::string pressed = pressKey(window, Qt::Key_1); !pressed.empty()) return fail(pressed);
    o.freeViewPainted = QTest::qWaitFor([&] { return view->paintedFrames > beforeFree; }, 10000);
    passes(5);
    o.freeViewChange = changedShare(camera, screenPixels(view));
    saveScreen("first_start_free_view");

    // The help of the bottom-docked shot list opens inside the screen.
    std::shared_ptr<CWPlugin> panel = window.cwInterface->getPlugin("shotManagement");
    if (panel && panel->titleBarForm && panel->helpWindow) {
        QTest::mouseClick(panel->titleBarForm->help, Qt::LeftButton);
        o.helpInside = QTest::qWaitFor([&] { return panel->helpWindow->isVisible(); }, 10000) &&
                       QGuiApplication::primaryScreen()->availableGeometry().contains(panel->helpWindow->geometry());
        passes(20);
        saveScreen("first_start_help");
        QTest::mouseClick(panel->titleBarForm->help, Qt::LeftButton);
    }

    if (withReference) {
        // A reference shot read from the same directory, held to the end.
        auto* reference = new Shot();
        reference->metaData(project + "/walk", 77, false, false);
        Shot::setReferenceShot(reference, 0.5f, 0.5f);
    }
    window.close();
}

void runProgram(bool withReference) {
    // A real window on the X display, so that what the screen shows can be
    // read back without asking the viewports to paint again.
    DemoStart demo;
    if (!demo.hasDisplay()) GTEST_SKIP() << "needs an X display";
    ASSERT_FALSE(demo.project.empty()) << demo.error;

    Observed o;
    ASSERT_EQ(pulse_test::runProgramOnProject(
                  demo.project, [&o, withReference, project = demo.project](Recorder& window) { scenario(window, o, withReference, project); }, o.failure),
              0);

    EXPECT_EQ(o.failure, "") << o.trace;
    EXPECT_TRUE(o.shotListShown);
    EXPECT_TRUE(o.shotListAtBottom);
    EXPECT_TRUE(o.walkListed);
    EXPECT_LE(o.idlePaints, 3u) << "an idle program keeps painting";
    EXPECT_TRUE(o.opened);
    EXPECT_TRUE(o.played) << o.trace;
    EXPECT_GT(o.movedShare, 0.001) << "the figure did not move";
    // One paint per shown frame; the frame of the click and a repaint of the
    // layout may add one each.
    EXPECT_LE(o.playPaints, (unsigned long long)(o.framesAdvanced + 2));
    EXPECT_TRUE(o.cameraShown);
    EXPECT_TRUE(o.freeViewPainted) << "pressing the camera's digit again did not repaint";
    EXPECT_GT(o.freeViewChange, 0.05) << "the camera image stayed on screen";
    EXPECT_TRUE(o.helpInside);
    // The viewports draw multisampled; the window only composes what its
    // widgets drew, pixel for pixel, so its own surface has no samples to
    // resolve at every frame.
    EXPECT_GE(o.viewportSamples, 2);
    EXPECT_EQ(o.windowSamples, 0);

    const std::string log = demo.home.logFile();
    EXPECT_EQ(unexpectedWarnings(log), std::vector<std::string>()) << log;
    EXPECT_EQ(Shot::getPlaybackShot(), nullptr);
    EXPECT_EQ(Shot::getReferenceShot(), nullptr);
}

} // namespace

TEST(FirstStart, TheDemoShotListsPlaysAndQuitsCleanly) { runProgram(false); }

TEST(FirstStart, AReferenceShotHeldAtTheQuitIsReleasedCleanly) { runProgram(true); }
