// The whole program on the demo project with its face actor: the shot opens,
// the face panel shows one face view in the data pane, and playing the shot
// changes the face it paints.
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QSplitter>
#include <QTest>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "ui/pulse/PulseTestSupport.h"
#include "ui/pulse/ScreenGrab.h"
#include "common/framework/CWInterface.h"
#include "common/shot/Shot.h"
#include "core/misc/VellimMutex.h"
#include "common/widgets/VellimSlider.h"
#include "face/CWPluginFace.h"
#include "face/FaceWidget.h"
#include "mainwindow/Recorder.h"
#include "testpaths.h"

using namespace pulse_test;

// In a namespace of its own, so that a unity group compiles it with other test files.
namespace face_demo {

namespace {

int changedPixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return -1;
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) ++n;
    return n;
}

// Skin-coloured pixels of a drawn face: many more than this.
constexpr int DRAWN_FACE = 2000;

int faceColoured(const QImage& img) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb p = img.pixel(x, y);
            if (qRed(p) > qBlue(p) + 20) ++n; // skin, not the grey background
        }
    return n;
}

struct Observed {
    bool opened = false, viewShown = false;
    int views = 0, records = 0, skin = 0, changed = 0, splitterHandle = -1;
    float jawPose = -1, jawBar = -2;
    std::string failure;
};

void scenario(Recorder& window, Observed& o) {
    auto fail = [&](const std::string& why) {
        o.failure = why;
        window.close();
    };
    if (const std::string active = activate(window); !active.empty()) return fail(active);
    const std::string opening = openListedShot(window, "walk");
    o.opened = Shot::getActiveShot() != nullptr;
    if (!opening.empty()) return fail(opening);

    auto face = std::dynamic_pointer_cast<CWPluginFace>(window.cwInterface->getPlugin("face"));
    if (!face) return fail("no face panel");
    window.cwInterface->activatePlugin("face");
    face->update();
    QWidget* data = window.cwInterface->dataArea;
    const bool shown = QTest::qWaitFor(
        [&] {
            const auto views = data->findChildren<FaceWidget*>();
            return views.size() == 1 && views[0]->isVisible() && views[0]->height() > 100;
        },
        30000);
    if (!shown) return fail("the face view was not shown");
    const auto views = data->findChildren<FaceWidget*>();
    o.views = views.size();
    o.records = int(face->getFaces().size());
    o.splitterHandle = window.cwInterface->mainSplitter->handleWidth();
    if (views.size() != 1) return fail("no face view in the data pane");
    FaceWidget* view = views[0];
    o.viewShown = view->isVisible();
    // The view paints the face later: waited for, then read.
    (void)QTest::qWaitFor([&] { return faceColoured(screenPixels(view)) > DRAWN_FACE; }, 30000);
    const QImage first = screenPixels(view);
    o.skin = faceColoured(first);
    saveScreen("face_demo");
    // Play: the face follows its expressions. In a loop, so that the shot
    // still plays when the space key pauses it, however late a loaded machine
    // shows frame 40.
    if (const std::string looping = loopPlayback(window, true); !looping.empty()) return fail(looping);
    if (const std::string playing = pressSpace(window, true); !playing.empty()) return fail(playing);
    if (!QTest::qWaitFor([&] { return shownFrame() > 40; }, 120000)) return fail("playback did not pass frame 40");
    if (const std::string pausing = pressSpace(window, false); !pausing.empty()) return fail(pausing);
    // The bars show the frame's own pose, not the one before it: the panel
    // acts once shot management has stored the frame's poses, in an update
    // queued behind the frame's display. Waited for, not timed: a bar that
    // never catches up is the fault this looks for.
    auto readJaw = [&] {
        std::shared_ptr<Shot> shot = Shot::getActiveShot();
        if (!shot) return false;
        std::shared_lock<VellimMutex> lock(shot->actorLock);
        for (const auto& a : shot->skeletons)
            if (a.second.meta.count("Name") && a.second.meta.at("Name") == "Face" && a.second.currentPose.size() > 17) {
                o.jawPose = a.second.currentPose[17];
                o.jawBar = face->form.values[17]->level;
                return true;
            }
        return false;
    };
    (void)QTest::qWaitFor([&] { return readJaw() && o.jawBar == o.jawPose; }, 10000);
    (void)QTest::qWaitFor([&] { return changedPixels(first, screenPixels(view)) > 100; }, 10000);
    o.changed = changedPixels(first, screenPixels(view));
    saveScreen("face_demo_played");
    window.close();
}

TEST(FaceDemo, TheFaceActorsViewSitsInTheDataPaneAndFollowsPlayback) {
    DemoStart demo({"--face", "--frames=60"});
    if (!demo.hasDisplay()) GTEST_SKIP() << "needs an X display";
    ASSERT_FALSE(demo.project.empty()) << demo.error;
    Observed o;
    ASSERT_EQ(runProgramOnProject(demo.project, [&o](Recorder& window) { scenario(window, o); }, o.failure), 0);
    EXPECT_EQ(o.failure, "");
    EXPECT_TRUE(o.opened);
    EXPECT_EQ(o.views, 1);
    EXPECT_EQ(o.records, 1);
    EXPECT_TRUE(o.viewShown);
    EXPECT_EQ(o.splitterHandle, 6) << "the data pane is shown";
    EXPECT_GT(o.skin, DRAWN_FACE) << "the face is drawn";
    EXPECT_GT(o.changed, 100) << "the face did not move while playing";
    EXPECT_GT(o.jawPose, 0.0f);
    EXPECT_FLOAT_EQ(o.jawBar, o.jawPose);
}

} // namespace

} // namespace face_demo
