// The colour-marker panel in the whole program on the demo project with a
// shot of eight cameras beside the walk: the panel active over the walk's
// four tiles, then over the eight (four tiles made by the shot change), then
// the walk again (the tiles it does not need are dropped), then the program
// closed. Each overlay texture goes with its own viewport's
// context: Qt's warning about a texture freed without a current context is
// never printed, neither at the shot change nor at the close.
#include <gtest/gtest.h>

#include <QAction>
#include <QTest>
#include <QToolButton>

#include <mutex>
#include <string>
#include <vector>

#include "colormarker/CWPluginColorMarker.h"
#include "common/framework/CWInterface.h"
#include "common/viewport/CentralWindow.h"
#include "mainwindow/Recorder.h"
#include "testpaths.h"
#include "ui/pulse/PulseTestSupport.h"
#include "ui/pulse/ScreenGrab.h"

using namespace pulse_test;

namespace {

// Qt's messages about a texture freed without its context, for the life of
// the object; every message still reaches the handler before it (the output).
class ContextlessTextureLines {
public:
    ContextlessTextureLines() { before_ = qInstallMessageHandler(&ContextlessTextureLines::handle); }
    ~ContextlessTextureLines() { qInstallMessageHandler(before_); }
    static std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (text.contains("without a current context")) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(text.toStdString());
        }
        if (before_) before_(type, context, text);
    }
    static QtMessageHandler before_;
    static std::mutex mutex_;
    static std::vector<std::string> lines_;
};
QtMessageHandler ContextlessTextureLines::before_ = nullptr;
std::mutex ContextlessTextureLines::mutex_;
std::vector<std::string> ContextlessTextureLines::lines_;

struct Seen {
    std::string failure;
    size_t tiles = 0;         // viewports shown with the eight cameras
    size_t overlays = 0;      // of them, those the panel laid its overlay over
    size_t afterChange = 0;   // contextless-texture lines once the walk was open
};

size_t shownViewports(Recorder& window) {
    size_t n = 0;
    for (CentralWindow* v : window.cwInterface->getViewports()) n += !v->isPreview && v->isVisible() && v->getActive();
    return n;
}

// The panel's Detect button, clicked once every shown tile has its context;
// waits until each of them holds its overlay.
std::string detectOnShownTiles(Recorder& window, CWPluginColorMarker& panel, size_t& overlays) {
    std::vector<CentralWindow*> shown;
    for (CentralWindow* v : window.cwInterface->getViewports())
        if (!v->isPreview && v->isVisible() && v->getActive()) shown.push_back(v);
    for (CentralWindow* v : shown)
        if (!QTest::qWaitFor([v] { return v->context() != nullptr; }, 60000)) return "a shown tile has no context";
    QTest::mouseClick(panel.form.detect, Qt::LeftButton);
    overlays = 0;
    for (CentralWindow* v : shown) {
        const size_t i = size_t(v->windowIndex);
        overlays += i < panel.overlayTextures.size() && panel.overlayTextures[i];
    }
    return "";
}

// Opens the listed shot and waits until it shows a frame.
std::string openShown(Recorder& window, const QString& shot) {
    const int before = shownFrame();
    std::string why = openListedShot(window, shot);
    if (!why.empty()) return why;
    if (shownFrame() < 0 && waitForFrameChange(before) < 0) return shot.toStdString() + " shows no frame";
    return "";
}

void scenario(Recorder& window, Seen& o) {
    auto fail = [&](const std::string& why) {
        o.failure = why;
        window.close();
    };
    std::string why = activate(window);
    if (!why.empty()) return fail(why);
    auto panel = std::dynamic_pointer_cast<CWPluginColorMarker>(openPanel(window, "colorMarker"));
    if (!panel || !panel->isActive()) return fail("the colour-marker panel did not open");
    // The walk tiled, its overlays laid.
    why = openShown(window, "walk");
    if (!why.empty()) return fail(why);
    if (!window.actions.count("actionSingle_Window") || !window.actions.count("actionTiled_Window"))
        return fail("no View menu entry for the layout");
    window.actions["actionSingle_Window"]->trigger();
    window.actions["actionTiled_Window"]->trigger();
    size_t unused = 0;
    why = detectOnShownTiles(window, *panel, unused);
    if (!why.empty()) return fail(why);

    // The eight cameras: the grid makes four more tiles as the shot changes,
    // and the panel runs its pass over them before they are first shown.
    why = openShown(window, "eight");
    if (!why.empty()) return fail(why);
    if (!QTest::qWaitFor([&] { return shownViewports(window) == 8; }, 60000)) return fail("the eight cameras were not tiled");
    o.tiles = shownViewports(window);
    why = detectOnShownTiles(window, *panel, o.overlays);
    if (!why.empty()) return fail(why);
    saveScreen("color_marker_eight_tiles");

    // The walk again: the four tiles it does not need are dropped.
    why = openShown(window, "walk");
    if (!why.empty()) return fail(why);
    if (!QTest::qWaitFor([&] { return window.cwInterface->getViewports().size() <= 4; }, 60000))
        return fail("the tiles the walk does not need stayed");
    why = detectOnShownTiles(window, *panel, unused);
    if (!why.empty()) return fail(why);
    saveScreen("color_marker_after_shot_change");
    o.afterChange = ContextlessTextureLines::lines().size();
    window.close();
}

TEST(ColorMarkerProgram, ClosedAfterAnEightTileShotChangeFreesEveryOverlayInItsContext) {
    DemoStart demo;
    if (!demo.hasDisplay()) GTEST_SKIP() << "needs an X display";
    ASSERT_FALSE(demo.project.empty()) << demo.error;
    ASSERT_NO_FATAL_FAILURE(addEightCameraShot(demo.project, "eight", 320, 180));
    ContextlessTextureLines lines;
    Seen o;
    ASSERT_EQ(runProgramOnProject(demo.project, [&](Recorder& window) { scenario(window, o); }, o.failure), 0);
    ASSERT_EQ(o.failure, "");
    EXPECT_EQ(o.tiles, 8u) << "the eight cameras were not tiled";
    EXPECT_EQ(o.overlays, o.tiles) << "the panel laid no overlay over some of the tiles";
    EXPECT_EQ(o.afterChange, 0u) << "at the shot change";
    const std::vector<std::string> seen = ContextlessTextureLines::lines();
    std::string all;
    for (const std::string& l : seen) all += l + "\n";
    EXPECT_TRUE(seen.empty()) << seen.size() << " lines:\n" << all;
}

} // namespace
