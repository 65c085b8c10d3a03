// The viewports a grid of a shot with many cameras made, in a shown window:
// they stay while that shot is open, whatever the layout, and go with their GL
// contexts once another shot's layout leaves them hidden. Every panel hears of
// each one while its context still exists, with it current, and the viewports
// that stay keep their numbers. A deleted preview window and the window's
// close are heard the same way, once for each viewport.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QOpenGLContext>
#include <QPointer>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "common/framework/CWInterface.h"
#include "common/framework/CWPlugin.h"
#include "common/framework/PreviewDialog.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "ui/common/framework/ui_testutil.h"

namespace {

// What a panel saw of each viewport that went.
struct Closing {
    CentralWindow* viewport = nullptr;
    int index = -1;
    int listed = -1;         // its place in the interface's list then
    bool hadContext = false; // it had a context then
    bool wasCurrent = false; // that context was current as the panel heard
    bool current = false;    // its context could be made current
};

class ClosingPanel : public CWPlugin {
public:
    explicit ClosingPanel(CWInterface* cw) : CWPlugin(cw, "closing", "") {}
    void viewportClosing(CentralWindow* v) override {
        Closing c;
        c.viewport = v;
        c.index = v->windowIndex;
        const std::vector<CentralWindow*> all = interface->getViewports();
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i] == v) c.listed = int(i);
        c.hadContext = v->context() && v->context()->isValid();
        c.wasCurrent = c.hadContext && QOpenGLContext::currentContext() == v->context();
        if (c.wasCurrent) {
            c.current = true;
        } else if (c.hadContext) {
            v->makeCurrent();
            c.current = QOpenGLContext::currentContext() == v->context();
            v->doneCurrent();
        }
        seen.push_back(c);
    }
    std::vector<Closing> seen;
};

bool hasContext(CentralWindow* v) {
    return QTest::qWaitFor([v] { return v->context() && v->context()->isValid(); }, 60000);
}

// Makes the shot active and announces it, as opening it does.
void open(CWInterface& cw, std::shared_ptr<Shot> shot) {
    Shot::makeActive(std::move(shot));
    cw.notifyShotChanged();
}

size_t mainCount(CWInterface& cw) { return size_t(cw.getNumberCentralWindows()); }

} // namespace

TEST(SurplusViewports, TheTilesOfALargerShotGoWithItAndEveryPanelHearsOfEachWhileItsContextLives) {
    const std::shared_ptr<Shot> eight = uitest::makeShot(8);
    const std::shared_ptr<Shot> three = uitest::makeShot(3);
    uitest::ActiveShotGuard guard(eight);
    uitest::MainWindowFixture f;
    CWInterface& cw = f.make();
    // Inactive: a panel hears of a viewport going whether or not it is active.
    auto panel = std::make_shared<ClosingPanel>(&cw);
    cw.addPlugin(panel);
    f.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.window));

    open(cw, eight);
    cw.setWindowMode(WINDOW_MODE_TILED);
    std::vector<CentralWindow*> tiles = cw.getViewports();
    ASSERT_EQ(tiles.size(), 8u);
    std::vector<QPointer<CentralWindow>> alive;
    std::vector<QPointer<QOpenGLContext>> contexts;
    for (CentralWindow* v : tiles) {
        ASSERT_TRUE(hasContext(v)) << "tile " << v->windowIndex << " got no context";
        alive.emplace_back(v);
        contexts.emplace_back(v->context());
    }

    // Other layouts of the same shot keep every tile: they come back with it.
    for (int mode : {WINDOW_MODE_QUAD, WINDOW_MODE_SINGLE, WINDOW_MODE_TILED}) {
        cw.setWindowMode(mode);
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    ASSERT_EQ(cw.getViewports(), tiles);
    EXPECT_TRUE(panel->seen.empty());

    // Three cameras: tiles 4 to 7 go, from the last one on.
    open(cw, three);
    ASSERT_TRUE(QTest::qWaitFor([&] { return alive[7].isNull() && alive[4].isNull(); }, 60000))
        << mainCount(cw) << " viewports left";
    EXPECT_EQ(cw.getViewports(), std::vector<CentralWindow*>(tiles.begin(), tiles.begin() + 4));
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(tiles[i]->windowIndex, int(i));
        EXPECT_EQ(alive[i].data(), tiles[i]);
    }
    EXPECT_FALSE(tiles[2]->isHidden());
    EXPECT_TRUE(tiles[3]->isHidden()); // one of the four: it stays
    ASSERT_EQ(panel->seen.size(), 4u);
    for (size_t k = 0; k < 4; ++k) {
        const size_t i = 7 - k;
        SCOPED_TRACE("tile " + std::to_string(i));
        EXPECT_EQ(panel->seen[k].viewport, tiles[i]);
        EXPECT_EQ(panel->seen[k].index, int(i));
        EXPECT_EQ(panel->seen[k].listed, int(i));
        EXPECT_TRUE(panel->seen[k].wasCurrent) << "its context was not current";
        EXPECT_TRUE(panel->seen[k].current) << "its context could not be made current";
        EXPECT_TRUE(contexts[i].isNull()) << "its context lives on";
    }

    // The eight cameras again: four new tiles, with the panels, drawing.
    panel->seen.clear();
    open(cw, eight);
    tiles = cw.getViewports();
    ASSERT_EQ(tiles.size(), 8u);
    for (size_t i = 4; i < 8; ++i) {
        EXPECT_EQ(tiles[i]->windowIndex, int(i));
        EXPECT_EQ(tiles[i]->plugins.count("closing"), 1u);
        EXPECT_TRUE(tiles[i]->getActive());
        EXPECT_TRUE(hasContext(tiles[i])) << "new tile " << i << " got no context";
        EXPECT_EQ(tiles[i]->cameraIndex, int(i));
    }

    // A tile shown alone stays with the next shot, and so does every tile
    // before it; the focus stays on it.
    cw.toggleMaximized(tiles[6]);
    ASSERT_EQ(cw.windowMode, WINDOW_MODE_SINGLE);
    ASSERT_FALSE(tiles[6]->isHidden());
    QPointer<CentralWindow> last(tiles[7]);
    open(cw, three);
    ASSERT_TRUE(QTest::qWaitFor([&] { return last.isNull(); }, 60000));
    EXPECT_EQ(cw.getViewports(), std::vector<CentralWindow*>(tiles.begin(), tiles.begin() + 7));
    EXPECT_FALSE(tiles[6]->isHidden());
    EXPECT_EQ(cw.focusedViewport, tiles[6]);
    EXPECT_EQ(cw.focusedIndex, 6);
    ASSERT_EQ(panel->seen.size(), 1u);
    EXPECT_EQ(panel->seen[0].index, 7);
}

// Whichever way a viewport goes, each panel hears of it once, with its
// context current: a preview window deleted while the interface lives, and
// every viewport left when the interface ends before them, as the main window
// ends it before its widgets. Nothing more is heard when the widgets go.
TEST(SurplusViewports, ADeletedPreviewAndTheWindowsCloseAreEachHeardOnceWithTheContextCurrent) {
    const std::shared_ptr<Shot> three = uitest::makeShot(3);
    uitest::ActiveShotGuard guard(three);
    uitest::MainWindowFixture f;
    CWInterface& cw = f.make();
    auto panel = std::make_shared<ClosingPanel>(&cw);
    cw.addPlugin(panel);
    f.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.window));
    open(cw, three);
    cw.setWindowMode(WINDOW_MODE_QUAD);
    cw.addPreview(-1);
    cw.addPreview(-1);
    const std::vector<CentralWindow*> all = cw.getViewports();
    ASSERT_EQ(all.size(), 6u);
    for (CentralWindow* v : all) ASSERT_TRUE(hasContext(v)) << "viewport " << v->windowIndex << " got no context";

    // The first preview's window goes: that viewport alone is heard, at its
    // place, and the second preview takes its index.
    QPointer<QOpenGLContext> firstPreviewContext(all[4]->context());
    delete all[4]->window();
    ASSERT_EQ(panel->seen.size(), 1u);
    EXPECT_EQ(panel->seen[0].viewport, all[4]);
    EXPECT_EQ(panel->seen[0].listed, 4);
    EXPECT_TRUE(panel->seen[0].wasCurrent) << "heard without its context current";
    EXPECT_TRUE(firstPreviewContext.isNull()) << "its context lives on";
    ASSERT_EQ(cw.getViewports().size(), 5u);
    EXPECT_EQ(all[5]->windowIndex, 4);

    // The window closes: the interface ends first, and every viewport it
    // still lists is heard once, from the last one on, each while its context
    // lives and with it current.
    panel->seen.clear();
    std::vector<QPointer<QOpenGLContext>> contexts;
    for (CentralWindow* v : cw.getViewports()) contexts.emplace_back(v->context());
    f.cwInterface.reset();
    const std::vector<CentralWindow*> left = {all[5], all[3], all[2], all[1], all[0]};
    ASSERT_EQ(panel->seen.size(), left.size());
    for (size_t k = 0; k < left.size(); ++k) {
        SCOPED_TRACE("viewport " + std::to_string(left.size() - 1 - k));
        EXPECT_EQ(panel->seen[k].viewport, left[k]);
        EXPECT_EQ(panel->seen[k].listed, int(left.size() - 1 - k));
        EXPECT_TRUE(panel->seen[k].hadContext);
        EXPECT_TRUE(panel->seen[k].wasCurrent) << "heard without its context current";
    }
    // The interface took the second preview's window with it; the main
    // viewports go with their widgets now, and no panel hears of any of them
    // again.
    EXPECT_TRUE(contexts[4].isNull()) << "the second preview's context lives on";
    for (QWidget* top : QApplication::topLevelWidgets()) EXPECT_EQ(qobject_cast<PreviewDialog*>(top), nullptr);
    const size_t heard = panel->seen.size();
    f.window.centralWidget()->deleteLater();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const QPointer<QOpenGLContext>& c : contexts) EXPECT_TRUE(c.isNull()) << "a context outlived its viewport";
    EXPECT_EQ(panel->seen.size(), heard);
}
