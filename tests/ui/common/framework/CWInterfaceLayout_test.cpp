/*
 * Drives the panel manager's viewport layouts and cameras, and reads the outcome back from grid
 * cells, active flags, camera indexes and stored settings. Each test builds a LayoutFixture, which
 * makes the shot active, stores the window mode and sizes the area before it creates the manager,
 * because the manager starts from all three. A later change of shot takes two steps,
 * Shot::makeActive and then notifyShotChanged. UiSettings outlives a fixture, so what one manager
 * stores is there for the next one in the same test; the restore tests build on that.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QTest>
#include <QGridLayout>
#include <QLayout>
#include <QResizeEvent>

#include <memory>

#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "core/misc/VellimException.h"
#include "io/video/VideoLoader.h"
#include "ui/common/framework/panel_testutil.h"
#include "ui/common/framework/ui_testutil.h"

using uitest::ActiveShotGuard;

namespace {

// The panel manager over a viewport area of a given size (not shown, so the
// size stays as given) and an active shot.
struct LayoutFixture : uitest::MainWindowFixture {
    // As a member it is set up before the constructor body runs, so the shot is already active
    // when make() creates the manager.
    ActiveShotGuard shot;
    CWInterface* cw = nullptr;

    explicit LayoutFixture(std::shared_ptr<Shot> s, QSize area = QSize(800, 400), int storedMode = 0)
        : shot(std::move(s)) {
        // Has to come before make(): the manager lays out the stored mode while it starts, which
        // is how AStoredTiledModeStartsWithTheGrid gets its tiles without calling setWindowMode.
        UiSettings::instance().setInt("windowMode", storedMode);
        viewportArea->resize(area);
        cw = &make();
        // The splitter settles its panes once the manager collapsed the data pane.
        viewportArea->resize(area);
    }

    CentralWindow* viewport(int i) const { return cw->getViewports().at(size_t(i)); }
    int activeCount() const {
        int n = 0;
        for (CentralWindow* v : cw->getViewports()) n += v->getActive();
        return n;
    }
    // Grid cell of a viewport, (-1, -1) when it is not in the grid.
    std::pair<int, int> cell(CentralWindow* v) const {
        // A viewport that sits in the inset frame, or was taken out of the layout, has no index in
        // this grid.
        const int i = grid->indexOf(v);
        if (i < 0) return {-1, -1};
        int r, c, rs, cs;
        grid->getItemPosition(i, &r, &c, &rs, &cs);
        return {r, c};
    }
};

} // namespace

// The tiles follow the area and the picture's aspect, given as height by width: 480 / 640 is 0.75.
// Six 4:3 cameras in 800 x 400 take three columns and two rows, tiles of about 266 x 200, which is
// nearly 4:3 again. Five square cameras in a square area would be shown equally large in two
// columns of three; three columns are expected.
TEST(ViewportLayouts, GridsOfTheShotsCameras) {
    struct Case {
        const char* what;
        int cameras;
        QSize area;
        int imageWidth, imageHeight; // 0: only the calibration's aspect
        float sensorAspect;
        int columns, rows, shown;
    };
    const Case cases[] = {
        {"wide area, 4:3 cameras, 6", 6, QSize(800, 400), 640, 480, 0.75f, 3, 2, 6},
        {"square area, square cameras, 5", 5, QSize(600, 600), 100, 100, 1.f, 3, 2, 5},
        {"aspect from the calibration", 6, QSize(800, 400), 0, 0, 0.75f, 3, 2, 6},
        {"two cameras", 2, QSize(800, 400), 640, 480, 0.75f, 2, 1, 2},
        {"thirty cameras show 24", 30, QSize(1200, 800), 640, 480, 0.75f, 5, 5, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LayoutFixture f(uitest::makeShot(c.cameras, c.imageWidth, c.imageHeight, c.sensorAspect), c.area);
        f.cw->setWindowMode(WINDOW_MODE_TILED);
        EXPECT_EQ(f.cw->windowMode, WINDOW_MODE_TILED);
        EXPECT_EQ(UiSettings::instance().getInt("windowMode"), WINDOW_MODE_TILED);
        EXPECT_EQ(f.activeCount(), c.shown);
        // There can be more viewports than tiles, as with two cameras; the loop at the end checks
        // that the spare ones are inactive and hidden.
        EXPECT_GE(int(f.cw->getViewports().size()), c.shown);
        int maxColumn = 0, maxRow = 0;
        for (int i = 0; i < c.shown; ++i) {
            CentralWindow* v = f.viewport(i);
            EXPECT_TRUE(v->getActive());
            EXPECT_FALSE(v->isHidden());
            EXPECT_EQ(v->cameraIndex, i);
            const auto rc = f.cell(v);
            // Cameras fill the grid row by row: with three columns, camera 4 is in row 4 / 3 = 1
            // and column 4 % 3 = 1.
            EXPECT_EQ(rc.first, i / c.columns);
            EXPECT_EQ(rc.second, i % c.columns);
            maxRow = std::max(maxRow, rc.first);
            maxColumn = std::max(maxColumn, rc.second);
        }
        EXPECT_EQ(maxColumn + 1, c.columns);
        EXPECT_EQ(maxRow + 1, c.rows);
        for (size_t i = size_t(c.shown); i < f.cw->getViewports().size(); ++i) {
            EXPECT_FALSE(f.cw->getViewports()[i]->getActive());
            EXPECT_TRUE(f.cw->getViewports()[i]->isHidden());
        }
    }
}

// The mode in use falls back to single while the stored one stays tiled. That keeps the user's
// choice for a later shot with cameras, which TheStoredCamerasComeBackOnTheFirstShot relies on for
// its tiled round.
TEST(ViewportLayouts, WithoutCamerasTheTiledModeShowsOneViewportAndKeepsTheSetting) {
    for (bool withShot : {false, true}) {
        SCOPED_TRACE(withShot);
        LayoutFixture f(withShot ? uitest::makeShot(0) : nullptr);
        f.cw->setWindowMode(WINDOW_MODE_TILED);
        EXPECT_EQ(f.cw->windowMode, WINDOW_MODE_SINGLE);
        EXPECT_EQ(UiSettings::instance().getInt("windowMode"), WINDOW_MODE_TILED);
        EXPECT_EQ(f.activeCount(), 1);
        EXPECT_TRUE(f.viewport(0)->getActive());
    }
}

TEST(ViewportLayouts, QuadAndSingle) {
    LayoutFixture f(uitest::makeShot(2));
    EXPECT_EQ(f.activeCount(), 1);
    f.cw->setWindowMode(WINDOW_MODE_QUAD);
    EXPECT_EQ(f.activeCount(), 4);
    // Two columns, filled row by row: viewport 2 is at (1, 0) and viewport 3 at (1, 1).
    for (int i = 0; i < 4; ++i) EXPECT_EQ(f.cell(f.viewport(i)), std::make_pair(i / 2, i % 2));
    f.cw->setWindowMode(WINDOW_MODE_SINGLE);
    EXPECT_EQ(f.activeCount(), 1);
    EXPECT_EQ(f.cell(f.viewport(0)), std::make_pair(0, 0));
    EXPECT_TRUE(f.viewport(1)->isHidden());
}

TEST(ViewportLayouts, TheInsetAfterTheLastViewportIsTheFirst) {
    LayoutFixture f(uitest::makeShot(2), QSize(1000, 500));
    // The focused viewport fills the grid and the one after it goes into the inset. After 3, the
    // last one, the count starts again at 0.
    f.cw->focusedIndex = 3;
    f.cw->setWindowMode(WINDOW_MODE_PICTURE_IN_PICTURE);
    EXPECT_EQ(f.activeCount(), 2);
    EXPECT_EQ(f.cell(f.viewport(3)), std::make_pair(0, 0));
    EXPECT_GE(f.cw->insetFrame->layout()->indexOf(f.viewport(0)), 0);
    EXPECT_FALSE(f.cw->insetFrame->isHidden());
    // In the area of 1000 x 500 the inset takes 30 percent each way, 300 x 150. Its right edge is
    // at 960 and its lower edge at 480, which leaves 4 percent of the area free on both sides.
    EXPECT_EQ(f.cw->insetFrame->geometry(), QRect(660, 330, 300, 150));
    f.cw->setWindowMode(WINDOW_MODE_SINGLE);
    EXPECT_TRUE(f.cw->insetFrame->isHidden());
    // Hiding the frame is not enough: viewport 0 also has to leave the inset's layout, or it would
    // stay inside a hidden parent.
    EXPECT_EQ(f.cw->insetFrame->layout()->indexOf(f.viewport(0)), -1);
}

TEST(ViewportLayouts, DoubleClickMaximisesAndRestores) {
    LayoutFixture f(uitest::makeShot(2));
    f.cw->setWindowMode(WINDOW_MODE_QUAD);
    // The clicked viewport becomes the focused one, and the mode to return to is kept in
    // lastMultiWindowMode. The second call finds the single view and goes back to that mode.
    f.cw->toggleMaximized(f.viewport(2));
    EXPECT_EQ(f.cw->windowMode, WINDOW_MODE_SINGLE);
    EXPECT_EQ(f.cw->focusedIndex, 2);
    EXPECT_EQ(UiSettings::instance().getInt("lastMultiWindowMode"), WINDOW_MODE_QUAD);
    EXPECT_TRUE(f.viewport(2)->getActive());
    EXPECT_EQ(f.activeCount(), 1);
    f.cw->toggleMaximized(f.viewport(2));
    EXPECT_EQ(f.cw->windowMode, WINDOW_MODE_QUAD);
    EXPECT_EQ(f.activeCount(), 4);

    // A preview viewport does not toggle anything.
    f.viewport(1)->isPreview = 1;
    f.cw->toggleMaximized(f.viewport(1));
    EXPECT_EQ(f.cw->windowMode, WINDOW_MODE_QUAD);
    f.viewport(1)->isPreview = 0;
}

// A double click on either viewport swaps the two cameras and keeps the mode. The main view starts
// on camera 0 and the inset on the free one (-1); the click on the main view gives -1 and 0, the
// click on the inset gives 0 and -1 again.
TEST(ViewportLayouts, DoubleClickInPictureInPictureSwapsTheCameras) {
    auto shot = uitest::makeShot(2);
    LayoutFixture f(shot);
    f.cw->setWindowMode(WINDOW_MODE_PICTURE_IN_PICTURE);
    CentralWindow* main = f.viewport(0);
    CentralWindow* inset = f.viewport(1);
    main->switchCamera(*shot->cameras[0]->getCamera(-1), 0, true);
    inset->switchCamera(CentralWindow::defaultCamera(), -1, true);
    for (CentralWindow* clicked : {main, inset}) {
        const int before = main->cameraIndex;
        f.cw->toggleMaximized(clicked);
        EXPECT_EQ(f.cw->windowMode, WINDOW_MODE_PICTURE_IN_PICTURE);
        EXPECT_EQ(inset->cameraIndex, before);
        EXPECT_EQ(main->cameraIndex, before == 0 ? -1 : 0);
    }
    // The camera itself has to move along with its index, so after two swaps the position is that
    // of the shot's first camera again.
    EXPECT_EQ(main->camera.getPosition().x, shot->cameras[0]->getCamera(-1)->getPosition().x);
}

TEST(ViewportLayouts, AddWindowAddsAFreeViewport) {
    auto shot = uitest::makeShot(3);
    LayoutFixture f(shot);
    // Camera 2 differs from the viewport's own position in the list, so the checks below can tell
    // a kept camera from one assigned by position.
    f.viewport(0)->switchCamera(*shot->cameras[2]->getCamera(-1), 2, true);
    f.cw->addWindow();
    EXPECT_EQ(f.cw->windowMode, WINDOW_MODE_SELECTION);
    EXPECT_EQ(f.activeCount(), 2);
    EXPECT_EQ(f.viewport(0)->cameraIndex, 2);
    EXPECT_EQ(f.viewport(1)->cameraIndex, -1);
    EXPECT_EQ(f.viewport(1)->camera.name, "Camera");
    EXPECT_EQ(f.cell(f.viewport(1)).first, f.cell(f.viewport(0)).first);
    EXPECT_EQ(UiSettings::instance().getInt("windowMode"), WINDOW_MODE_SINGLE) << "addWindow stores nothing";

    // Closing the current viewport brings back the single view.
    f.cw->focusedViewport = f.viewport(0);
    f.cw->closeFocusedCW();
    EXPECT_EQ(f.cw->windowMode, WINDOW_MODE_SINGLE);
    EXPECT_EQ(f.activeCount(), 1);
    ASSERT_NE(f.cw->focusedViewport, nullptr);
    EXPECT_TRUE(f.cw->focusedViewport->getActive());
    EXPECT_EQ(f.cw->focusedViewport->cameraIndex, -1);
    // Every viewport's index follows its place in the list.
    for (size_t i = 0; i < f.cw->getViewports().size(); ++i) EXPECT_EQ(f.cw->getViewports()[i]->windowIndex, int(i));
}

// Choosing no camera or one gives the single view, several give a grid in the chosen order: {0, 2,
// 1} puts camera 2 into viewport 1. Unlike addWindow, this also stores the mode.
TEST(ViewportLayouts, CameraSelection) {
    struct Case {
        std::vector<int> cameras;
        int mode, shown;
    };
    const Case cases[] = {{{}, WINDOW_MODE_SINGLE, 1}, {{1}, WINDOW_MODE_SINGLE, 1}, {{0, 2, 1}, WINDOW_MODE_SELECTION, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cameras.size());
        LayoutFixture f(uitest::makeShot(3));
        f.cw->showCameraSelection(c.cameras);
        EXPECT_EQ(f.cw->windowMode, c.mode);
        EXPECT_EQ(UiSettings::instance().getInt("windowMode"), c.mode);
        EXPECT_EQ(f.activeCount(), c.shown);
        if (c.mode == WINDOW_MODE_SELECTION) {
            for (int i = 0; i < 3; ++i) EXPECT_EQ(f.viewport(i)->cameraIndex, c.cameras[size_t(i)]);
        }
    }
    // A grid entry beyond the shot's cameras gets a free viewport.
    LayoutFixture f(uitest::makeShot(2));
    f.cw->showCameraSelection({1, 7});
    EXPECT_EQ(f.viewport(0)->cameraIndex, 1);
    EXPECT_EQ(f.viewport(1)->cameraIndex, -1);
}

// A grid of cameras chosen in the camera preview stores its mode, not its
// list: the next start shows the single view, on the first chosen camera.
TEST(ViewportLayouts, AStoredSelectionGridFallsBackToTheSingleView) {
    {
        // The inner block ends this manager before the next one is created, because the viewport
        // cameras are stored when the manager goes. The 2 stored for viewport 0 is what the second
        // one restores.
        LayoutFixture f(uitest::makeShot(3));
        f.cw->showCameraSelection({2, 0});
        ASSERT_EQ(f.activeCount(), 2);
        ASSERT_EQ(UiSettings::instance().getInt("windowMode"), WINDOW_MODE_SELECTION);
    }
    LayoutFixture f(uitest::makeShot(3), QSize(800, 400), WINDOW_MODE_SELECTION);
    f.cw->restoreViewports();
    EXPECT_EQ(f.cw->windowMode, WINDOW_MODE_SINGLE);
    EXPECT_EQ(f.activeCount(), 1);
    ASSERT_TRUE(f.viewport(0)->getActive());
    EXPECT_EQ(f.viewport(0)->cameraIndex, 2);
}

TEST(ViewportLayouts, AStoredTiledModeStartsWithTheGrid) {
    LayoutFixture f(uitest::makeShot(6), QSize(800, 400), WINDOW_MODE_TILED);
    EXPECT_EQ(f.cw->windowMode, WINDOW_MODE_TILED);
    EXPECT_EQ(f.activeCount(), 6);
}

TEST(ViewportLayouts, UnknownModesAreReported) {
    LayoutFixture f(uitest::makeShot(2));
    uitest::LogCapture log;
    // An unknown mode has no layout to fall back to: the old layout is already cleared when the
    // message is logged.
    f.cw->setWindowMode(9);
    EXPECT_TRUE(log.contains("Unknown window mode selected."));
    // The viewports are only taken out of the layout.
    EXPECT_EQ(f.cell(f.viewport(0)), std::make_pair(-1, -1));
}

TEST(ViewportCameras, StoredAtTheEndAndRestoredAtStart) {
    auto shot = uitest::makeShot(2);
    {
        LayoutFixture f(shot);
        f.viewport(0)->switchCamera(*shot->cameras[0]->getCamera(-1), 0, true);
        f.viewport(1)->switchCamera(*shot->cameras[1]->getCamera(-1), 1, true);
        // Sets the index directly, as the shot has no camera 3. The stored text holds one entry
        // per viewport in list order, whether or not the shot has that camera.
        f.viewport(3)->cameraIndex = 3;
        EXPECT_EQ(f.cw->viewportsSettingText(), "0; 1; -1; 3; ");
    }
    EXPECT_EQ(UiSettings::instance().getText("viewports"), "0; 1; -1; 3; ");

    // Two cameras: entries 0 and 1 are restored, -1 and 3 leave their viewports alone.
    LayoutFixture f(shot);
    // Two different values that no restore would write. If an entry of -1 or 3 were applied or
    // reset to -1, it would show.
    f.viewport(2)->cameraIndex = -5;
    f.viewport(3)->cameraIndex = -7;
    f.cw->restoreViewports();
    EXPECT_EQ(f.viewport(0)->cameraIndex, 0);
    EXPECT_EQ(f.viewport(1)->cameraIndex, 1);
    EXPECT_EQ(f.viewport(1)->camera.name, shot->cameras[1]->getCamera(-1)->name);
    EXPECT_EQ(f.viewport(2)->cameraIndex, -5);
    EXPECT_EQ(f.viewport(3)->cameraIndex, -7);

    // Blanks around a number are ignored. Entries that are empty or not a number are skipped but
    // still count as positions, so the final 0 belongs to viewport 3 and not to viewport 1.
    UiSettings::instance().setString("viewports", " 1 ;x;;0");
    f.cw->restoreViewports();
    EXPECT_EQ(f.viewport(0)->cameraIndex, 1);
    EXPECT_EQ(f.viewport(3)->cameraIndex, 0);
}

TEST(ViewportCameras, AShotWithFewerCamerasKeepsTheWantedCamera) {
    auto six = uitest::makeShot(6);
    auto two = uitest::makeShot(2);
    LayoutFixture f(six);
    CentralWindow* v = f.viewport(0);
    v->flyingCameraEnabled = false;
    v->switchCamera(*six->cameras[5]->getCamera(-1), 5, true);
    Shot::makeActive(two);
    f.cw->notifyShotChanged();
    // The value is negative because camera 5 does not exist in this shot, yet it still remembers
    // the 5: the viewport is back on that camera once the larger shot is active again.
    EXPECT_EQ(v->cameraIndex, -15);
    Shot::makeActive(six);
    f.cw->notifyShotChanged();
    EXPECT_EQ(v->cameraIndex, 5);
}

// The tiled view shows the cameras of the shot it shows: opening a shot with
// more or fewer cameras while it is on lays the grid out again.
TEST(ViewportLayouts, TheTiledViewFollowsTheCameraCountOfTheNextShot) {
    auto four = uitest::makeShot(4);
    auto eight = uitest::makeShot(8);
    auto two = uitest::makeShot(2);
    LayoutFixture f(four);
    f.cw->setWindowMode(WINDOW_MODE_TILED);
    ASSERT_EQ(f.activeCount(), 4);
    // The steps grow, shrink and grow again. Going from 4 to 8 needs further viewports, going to 2
    // has to release tiles, and going back to 4 has to use released ones again.
    const std::pair<std::shared_ptr<Shot>, int> steps[] = {{eight, 8}, {two, 2}, {four, 4}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.second);
        Shot::makeActive(step.first);
        f.cw->notifyShotChanged();
        EXPECT_EQ(f.cw->windowMode, WINDOW_MODE_TILED);
        EXPECT_EQ(f.activeCount(), step.second);
        for (int i = 0; i < step.second; ++i) {
            EXPECT_NE(f.cell(f.viewport(i)).first, -1) << "camera " << i << " has no tile";
            EXPECT_EQ(f.viewport(i)->cameraIndex, i);
        }
    }
}

TEST(ViewportCameras, ActivatingAPanelThatForbidsNavigationBringsBackTheLastCamera) {
    auto shot = uitest::makeShot(2);
    LayoutFixture f(shot);
    CentralWindow* v = f.viewport(0);
    v->switchCamera(*shot->cameras[1]->getCamera(-1), 1, true);
    // The order matters: the viewport first shows camera 1 and then leaves it for the free camera,
    // so camera 1 is the last shot camera it had and the one the panel has to bring back.
    v->switchCamera(CentralWindow::defaultCamera(), -1, true);
    auto p = std::make_shared<uitest::RecordingPanel>(f.cw, "fixedView", "", false);
    // Set before the panel is activated, since activation is the moment at which the camera is
    // brought back.
    p->allowNavigation = false;
    f.cw->addPlugin(p);
    f.cw->activatePlugin("fixedView");
    EXPECT_EQ(v->cameraIndex, 1);
}

// The fixture's area is not shown: it gets the resize event a shown one gets.
void resizeArea(LayoutFixture& f, QSize size) {
    // Taken before the resize, because the event has to carry the previous size.
    const QSize old = f.viewportArea->size();
    f.viewportArea->resize(size);
    // Qt holds back the resize event of a hidden widget until it is shown, so it is sent by hand
    // here. A visible area gets it from resize itself, and a second one would be a duplicate.
    if (!f.viewportArea->isVisible()) {
        QResizeEvent event(size, old);
        QApplication::sendEvent(f.viewportArea, &event);
    }
}

// A grid laid out in a small area (the start lays the stored mode out before
// the window has its restored size) follows the area once it grows, and each
// tile keeps the camera it shows.
TEST(ViewportLayouts, TheGridFollowsTheAreaItIsShownIn) {
    auto four = uitest::makeShot(4);
    LayoutFixture f(four, QSize(600, 70));
    f.cw->setWindowMode(WINDOW_MODE_TILED);
    ASSERT_EQ(f.cell(f.viewport(3)), std::make_pair(0, 3)) << "one row in a flat area";
    // Cameras 0 and 2 trade places, so a new layout that simply numbered the tiles again would
    // give 0, 1, 2, 3 instead of the expected 2, 1, 0, 3.
    f.viewport(0)->switchCamera(*four->cameras[2]->getCamera(-1), 2, true);
    f.viewport(2)->switchCamera(*four->cameras[0]->getCamera(-1), 0, true);

    // The cell of the fourth tile gives away the number of columns: (1, 1) means two, (3, 0) one,
    // and (1, 0) three, as 3 / 3 = 1 and 3 % 3 = 0.
    const struct Step {
        QSize area;
        std::pair<int, int> lastCell;
    } steps[] = {{QSize(800, 600), {1, 1}}, {QSize(300, 900), {3, 0}}, {QSize(1600, 600), {1, 0}}};
    for (const Step& step : steps) {
        SCOPED_TRACE(std::to_string(step.area.width()) + " x " + std::to_string(step.area.height()));
        resizeArea(f, step.area);
        // The grid may follow the new size later, from the event loop, so the test keeps events
        // running for up to five seconds and goes on as soon as the tile is in place.
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.cell(f.viewport(3)) == step.lastCell; }, 5000))
            << "last tile at " << f.cell(f.viewport(3)).first << ", " << f.cell(f.viewport(3)).second;
        EXPECT_EQ(f.cw->windowMode, WINDOW_MODE_TILED);
        EXPECT_EQ(f.activeCount(), 4);
        EXPECT_EQ(f.viewport(0)->cameraIndex, 2);
        EXPECT_EQ(f.viewport(1)->cameraIndex, 1);
        EXPECT_EQ(f.viewport(2)->cameraIndex, 0);
        EXPECT_EQ(f.viewport(3)->cameraIndex, 3);
    }
    // Other modes do not follow: quad stays two by two.
    f.cw->setWindowMode(WINDOW_MODE_QUAD);
    resizeArea(f, QSize(600, 70));
    // Gives a pending new layout the chance to run, so that the check would notice one.
    QApplication::processEvents();
    EXPECT_EQ(f.cell(f.viewport(3)), std::make_pair(1, 1));
}

// The start asks for the stored cameras before any shot is open: they come
// back on the first shot that becomes active, after its layout, and only then.
TEST(ViewportCameras, TheStoredCamerasComeBackOnTheFirstShot) {
    auto four = uitest::makeShot(4);
    UiSettings::instance().setString("viewports", "3; 2; 1; 0; ");
    for (int mode : {WINDOW_MODE_SINGLE, WINDOW_MODE_QUAD, WINDOW_MODE_PICTURE_IN_PICTURE, WINDOW_MODE_TILED}) {
        SCOPED_TRACE(mode);
        // Stored again in each round, because the manager of the round before has written its own
        // viewport cameras over it when it ended.
        UiSettings::instance().setString("viewports", "3; 2; 1; 0; ");
        LayoutFixture f(nullptr, QSize(800, 600), mode);
        for (int i = 0; i < 4; ++i) f.viewport(i)->flyingCameraEnabled = false;
        f.cw->restoreViewports();
        // Without a shot there is nothing to restore yet, so no viewport may show a shot camera at
        // this point.
        for (int i = 0; i < 4; ++i) EXPECT_LT(f.viewport(i)->cameraIndex, 0);

        Shot::makeActive(four);
        f.cw->notifyShotChanged();
        EXPECT_EQ(f.cw->windowMode, mode);
        // The stored order is the reverse of what tiling assigns, 3, 2, 1, 0 against 0, 1, 2, 3.
        // In the tiled round this holds only if the cameras are restored after the tiles are laid
        // out.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(f.viewport(i)->cameraIndex, 3 - i) << "viewport " << i;

        // A later shot does not bring them back again.
        f.viewport(0)->switchCamera(*four->cameras[1]->getCamera(-1), 1, true);
        f.cw->notifyShotChanged();
        // Tiling assigns the cameras by position again, which puts camera 0 back into viewport 0,
        // while the other modes keep the camera just chosen. The stored 3 must not return in
        // either case.
        EXPECT_EQ(f.viewport(0)->cameraIndex, mode == WINDOW_MODE_TILED ? 0 : 1);
        // The next round has to start without an active shot again.
        Shot::makeActive(nullptr);
    }
}
