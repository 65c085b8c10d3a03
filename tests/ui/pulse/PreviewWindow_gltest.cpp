// Preview windows over a shown main window with real viewports: their place in
// the viewport list, staying out of the layouts, what they look through, the
// panels they serve, and their end with the interface.
#include <gtest/gtest.h>

#include <QFrame>
#include <QGridLayout>
#include <QImage>
#include <QLayout>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QSurfaceFormat>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FixtureShot.h"
#include "common/framework/CWInterface.h"
#include "common/framework/CWPlugin.h"
#include "common/framework/PreviewDialog.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "io/video/VideoLoader.h"
#include "liveview/CWPluginLiveView.h"
#include "ui/pulse/liveview/LiveViewTestSupport.h"
#include "ui/pulse/shotmanagement/ShotListTestSupport.h"
#include "testpaths.h"

using namespace liveview_test;

namespace {

// A panel that notes in which viewports it painted and was clicked.
class NotingPanel : public CWPlugin {
public:
    // The panel is a plain CWPlugin with the given name; the tests find it again in each
    // viewport's plugin map under that name.
    NotingPanel(CWInterface* cw, const std::string& name) : CWPlugin(cw, name, "") {}
    // Painting is counted per viewport, because one panel serves the main viewports and the
    // previews alike. A test can then ask about a single preview.
    void paintGL(CentralWindow* v) override { ++painted[v]; }
    bool mousePressEvent(const MouseEventRecord& r) override {
        ++pressed[r.viewport];
        return false;
    }
    // Reading a viewport that has no entry yet creates one with the count 0, so a test can poll
    // before the first paint or click.
    std::map<CentralWindow*, int> painted, pressed;
};

::testing::AssertionResult sameProjection(const Camera& a, const Camera& b) {
    // The whole 3x4 matrix is compared with a tolerance that grows with the expected value: 0.0001
    // for an expected 0, but about 0.1 for an expected 1000. The first entry that differs ends the
    // comparison and is reported.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) {
            const float x = a.getProjection()(r, c), y = b.getProjection()(r, c);
            if (std::abs(x - y) > 1e-4f * (1 + std::abs(y)))
                return ::testing::AssertionFailure()
                       << "projections differ at (" << r << ", " << c << "): " << x << " and " << y;
        }
    return ::testing::AssertionSuccess();
}

// The dialog is found as the top-level window around the viewport. Null comes back for a null
// viewport and for one whose window is not a PreviewDialog, so callers check the result.
PreviewDialog* dialogOf(CentralWindow* v) {
    return v ? qobject_cast<PreviewDialog*>(v->window()) : nullptr;
}

// Two waits are needed, up to a minute each: the dialog must be exposed, and QOpenGLWidget makes
// its context only once it is shown. Grabbing frames or asking GL for values makes sense after
// both.
bool shownWithContext(CentralWindow* v) {
    PreviewDialog* d = dialogOf(v);
    return d && QTest::qWaitForWindowExposed(d, 60000) &&
           QTest::qWaitFor([v] { return v->context() && v->context()->isValid(); }, 60000);
}

} // namespace

TEST(PreviewWindows, TakeTheIndicesAfterTheMainViewportsAndStayOutOfEveryLayout) {
    LiveViewWindow w;
    FixtureShot f;
    ASSERT_TRUE(f.ok);
    ShotActivation active(w.cw(), f.shot);
    CWInterface& cw = w.cw();
    // The focused viewport is noted before the previews open, to show further down that opening
    // them does not move the focus.
    CentralWindow* mainBefore = cw.focusedViewport;
    cw.addPreview(-1);
    cw.addPreview(1);

    const std::vector<CentralWindow*> all = cw.getViewports();
    // Four main viewports come first, at 0 to 3, so the two previews must be the entries 4 and 5.
    ASSERT_EQ(all.size(), 6u);
    CentralWindow* preview[2] = {all[4], all[5]};
    PreviewDialog* dialog[2] = {dialogOf(preview[0]), dialogOf(preview[1])};
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(dialog[k]);
        EXPECT_EQ(preview[k]->isPreview, 1);
        EXPECT_EQ(preview[k]->windowIndex, 4 + k);
        EXPECT_EQ(preview[k]->getInterface(), &cw);
        EXPECT_EQ(dialog[k]->parentWidget(), cw.viewportArea);
        EXPECT_EQ(cw.previewWindows.count(dialog[k]), 1u);
        EXPECT_TRUE(shownWithContext(preview[k]));
    }
    EXPECT_EQ(cw.previewWindows.size(), 2u);
    EXPECT_EQ(cw.getNumberCentralWindows(), 4);
    EXPECT_EQ(cw.focusedViewport, mainBefore);
    EXPECT_EQ(cw.viewportsSettingText().count(';'), 4) << "previews are not stored";

    auto* grid = qobject_cast<QGridLayout*>(cw.viewportArea->layout());
    ASSERT_TRUE(grid);
    // Counts the main viewports a layout uses. isHidden() tells whether the viewport itself was
    // hidden, whatever its parents do, so the count does not depend on the main window being
    // mapped.
    auto mainsShown = [&] {
        int n = 0;
        for (CentralWindow* v : cw.getViewports())
            n += !v->isPreview && v->getActive() && !v->isHidden();
        return n;
    };
    // One change of the layout with the number of main viewports it must leave shown. The steps
    // run in order on the same window, so each starts from what the one before left behind.
    struct Step {
        const char* what;
        std::function<void()> act;
        int mainsShown;
        int insetAt = -1; // list entry in the inset of picture in picture
    };
    const Step steps[] = {
        {"two by two", [&] { cw.setWindowMode(WINDOW_MODE_QUAD); }, 4},
        {"picture in picture", [&] { cw.setWindowMode(WINDOW_MODE_PICTURE_IN_PICTURE); }, 2, 1},
        {"grid of the shot's cameras", [&] { cw.setWindowMode(WINDOW_MODE_TILED); }, 2},
        {"grid of an empty selection", [&] { cw.setWindowMode(WINDOW_MODE_SELECTION); }, 0},
        {"single view", [&] { cw.setWindowMode(WINDOW_MODE_SINGLE); }, 1},
        {"single view on a preview's index",
         [&] {
             // Entry 5 is the second preview. The single view must still show one main viewport
             // and must not take the preview into its layout.
             cw.focusedIndex = 5;
             cw.layoutViewports({});
         },
         1},
        {"a grid of five",
         [&] {
             // Five cells need more than the four main viewports, so a fifth is made. It is
             // appended behind the previews and gets the list index 6.
             cw.showCameraSelection({0, 1, 0, 1, 0});
         },
         5},
        {"picture in picture from the last main viewport",
         [&] {
             cw.setWindowMode(WINDOW_MODE_SINGLE);
             // The list now has seven entries: mains at 0 to 3, previews at 4 and 5, the fifth
             // main at 6. Focusing 6 makes the inset wrap round to entry 0, which the step
             // expects.
             cw.focusedIndex = int(cw.getViewports().size()) - 1;
             cw.setWindowMode(WINDOW_MODE_PICTURE_IN_PICTURE);
         },
         2, 0},
        {"two by two after the grid", [&] { cw.setWindowMode(WINDOW_MODE_QUAD); }, 4},
        {"one more window", [&] { cw.addWindow(); }, 5},
        {"closing the current window", [&] { cw.closeFocusedCW(); }, 4},
        {"focus in a preview",
         [&] {
             // The slot is called by its name through the meta-object system. Within one thread
             // the call is direct, so its effect is in place when the checks run.
             QMetaObject::invokeMethod(&cw, "focusChanged", Q_ARG(QWidget*, nullptr),
                                       Q_ARG(QWidget*, preview[0]));
         },
         4},
        {"double click in a preview", [&] { QTest::mouseDClick(preview[1], Qt::LeftButton); }, 4},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        EXPECT_EQ(mainsShown(), s.mainsShown);
        // The two previews are the difference between the list and the number of central windows:
        // with seven entries there are five main viewports.
        EXPECT_EQ(cw.getNumberCentralWindows(), int(cw.getViewports().size()) - 2);
        for (int k = 0; k < 2; ++k) {
            // An index of -1 means that the layout does not hold the widget. Both the main grid
            // and the inset must have left the preview with its dialog as parent.
            EXPECT_EQ(grid->indexOf(preview[k]), -1);
            EXPECT_EQ(cw.insetFrame->layout()->indexOf(preview[k]), -1);
            EXPECT_EQ(preview[k]->parentWidget(), dialog[k]);
            EXPECT_TRUE(preview[k]->getActive());
            EXPECT_TRUE(preview[k]->isVisible());
            EXPECT_NE(cw.focusedViewport, preview[k]);
            // A viewport's windowIndex must stay its position in the list, also when another step
            // inserted or moved entries.
            EXPECT_EQ(cw.getViewports()[size_t(preview[k]->windowIndex)], preview[k]);
        }
        // The inset of picture in picture is the main viewport after the
        // focused one; after the last main viewport comes the first.
        if (s.insetAt >= 0) {
            // Asserted rather than expected, since the next line uses the first layout item, which
            // is null in an empty layout.
            ASSERT_EQ(cw.insetFrame->layout()->count(), 1);
            EXPECT_EQ(cw.insetFrame->layout()->itemAt(0)->widget(), cw.getViewports()[size_t(s.insetAt)]);
        }
    }
    // The grid made its fifth viewport after the previews, and the previews kept
    // their places until a closed viewport moved behind them.
    EXPECT_EQ(cw.getViewports().size(), 7u);
    // The last explicit mode change asked for two by two, so the selection mode found here comes
    // from the steps after it.
    EXPECT_EQ(cw.windowMode, WINDOW_MODE_SELECTION);
}

TEST(PreviewWindows, ACameraPreviewShowsThatCamerasViewAndAFreeOneNavigatesOnItsOwn) {
    LiveViewWindow w;
    FixtureShot f;
    ASSERT_TRUE(f.ok);
    ASSERT_EQ(f.shot->cameras.size(), 2u);
    ShotActivation active(w.cw(), f.shot);
    CWInterface& cw = w.cw();
    CentralWindow* main = w.viewport(0);
    // The main view is set to camera 0 first, so that a preview of camera 1 cannot match it by
    // chance and the free preview later has a known start.
    main->setCamera(0, *f.shot->cameras[0]->getCamera(-1));
    cw.updateFrameDisplay(7);

    // The program's default format: viewports that draw multisampled.
    struct DefaultFormat {
        // The member initializer runs before the constructor's body, so this holds the default
        // format as it was before the change. The destructor puts it back even when an ASSERT
        // leaves the test early.
        QSurfaceFormat before = QSurfaceFormat::defaultFormat();
        DefaultFormat() {
            QSurfaceFormat f = before;
            f.setSamples(10);
            QSurfaceFormat::setDefaultFormat(f);
        }
        ~DefaultFormat() { QSurfaceFormat::setDefaultFormat(before); }
    } multisampled;
    // The preview has to be made after the default format changed, because a QOpenGLWidget takes
    // that format over when it is constructed.
    cw.addPreview(1);
    CentralWindow* camera1 = w.viewport(4);
    ASSERT_TRUE(camera1 && camera1->isPreview);
    EXPECT_EQ(camera1->cameraIndex, 1);
    // The record is camera 1's calibration as the generator wrote it.
    EXPECT_EQ(camera1->camera.name, f.shot->cameras[1]->getCamera(-1)->name);
    EXPECT_TRUE(sameProjection(camera1->camera, f.truth.calibrations[1]));
    EXPECT_FALSE(sameProjection(camera1->camera, f.truth.calibrations[0])) << "the two cameras must differ";
    EXPECT_EQ(main->cameraIndex, 0);
    ASSERT_TRUE(shownWithContext(camera1));

    // It paints camera 1's image at the shown frame.
    const QImage image = camera1->renderToFramebuffer(640, 360).convertToFormat(QImage::Format_RGB888);
    ASSERT_FALSE(image.isNull());
    std::vector<uint8_t> rgb(size_t(640) * 360 * 3);
    // QImage may pad its rows to a multiple of four bytes, while the reader takes one packed
    // block. The rows are therefore copied one at a time, each 640 * 3 = 1920 bytes long.
    for (int y = 0; y < 360; ++y)
        std::memcpy(&rgb[size_t(y) * 640 * 3], image.constScanLine(y), 640 * 3);
    EXPECT_EQ(readFrameCode(rgb.data(), 640, 360), 7);
    PreviewDialog* window = dialogOf(camera1);
    // Its viewport draws multisampled; the dialog's own surface, which only
    // composes it, has no samples.
    camera1->makeCurrent();
    // GL_SAMPLES describes the framebuffer bound now, so the viewport's context must be current
    // around the query. Starting at -1 makes a query that writes nothing fail the check.
    GLint samples = -1;
    QOpenGLContext::currentContext()->functions()->glGetIntegerv(GL_SAMPLES, &samples);
    camera1->doneCurrent();
    // The driver may choose another number of samples than the ten asked for, so any multisampling
    // passes.
    EXPECT_GE(samples, 2);
    ASSERT_TRUE(window->windowHandle());
    EXPECT_EQ(window->windowHandle()->format().samples(), 0);
    // The window as the user sees it, once a frame has reached the screen.
    QSignalSpy swapped(camera1, &QOpenGLWidget::frameSwapped);
    // The spy exists before the update is requested, so the frame cannot slip by unseen. The count
    // is looked at first because wait() reacts to new signals and not to earlier ones.
    camera1->update();
    EXPECT_TRUE(swapped.count() > 0 || swapped.wait(60000));
    // What the X server shows of the window, not a re-rendering of it.
    const QImage seen = window->screen()->grabWindow(window->winId()).toImage();
    EXPECT_FALSE(seen.isNull());
    EXPECT_TRUE(seen.save(QString::fromStdString(shot_test::screenshotPath("preview_window_camera1"))));

    // Without a camera it starts from the main view and then goes its own way.
    cw.addPreview(-1);
    CentralWindow* copy = w.viewport(5);
    ASSERT_TRUE(copy && copy->isPreview);
    EXPECT_EQ(copy->cameraIndex, 0);
    EXPECT_TRUE(sameProjection(copy->camera, main->camera));
    ASSERT_TRUE(shownWithContext(copy));
    // The key goes to the preview alone: it steps from camera 0 to camera 1, while the main view
    // must still be on camera 0 afterwards.
    QTest::keyClick(copy, Qt::Key_Down);
    EXPECT_EQ(copy->cameraIndex, 1);
    EXPECT_TRUE(sameProjection(copy->camera, f.truth.calibrations[1]));
    EXPECT_EQ(main->cameraIndex, 0);
    EXPECT_TRUE(sameProjection(main->camera, f.truth.calibrations[0]));
}

TEST(PreviewWindows, ACameraTheShotLacksKeepsTheSourceViewWithAWarning) {
    LiveViewWindow w;
    FixtureShot f;
    ASSERT_TRUE(f.ok);
    ShotActivation active(w.cw(), f.shot);
    CentralWindow* main = w.viewport(0);
    // The main view stands on camera 1 here, so that a preview that takes its view over can be
    // told from one left at camera 0.
    main->setCamera(1, *f.shot->cameras[1]->getCamera(-1));
    uitest_log::Capture log;
    // The shot has two cameras, so it lacks both indices. They differ in the viewport list: 2 is
    // below its size of 4, while 9 lies beyond the 5 entries of the second pass.
    for (int camIndex : {2, 9}) {
        SCOPED_TRACE(camIndex);
        // The size is read before the call, since it decides below which viewport was the source
        // and the new preview itself makes the list longer.
        const size_t before = w.cw().getViewports().size();
        w.cw().addPreview(camIndex);
        ASSERT_EQ(w.cw().getViewports().size(), before + 1);
        CentralWindow* v = w.cw().getViewports().back();
        EXPECT_TRUE(v->isPreview);
        EXPECT_TRUE(dialogOf(v) && dialogOf(v)->isVisible());
        // Source: viewport 2 (hidden, on its own camera) for 2; the main one for 9.
        CentralWindow* source = camIndex < int(before) ? w.viewport(size_t(camIndex)) : main;
        EXPECT_EQ(v->cameraIndex, source->cameraIndex);
        EXPECT_TRUE(sameProjection(v->camera, source->camera));
        EXPECT_EQ(log.count("the current shot has no camera " + std::to_string(camIndex)), 1);
    }
}

TEST(PreviewWindows, APanelAddedAfterThePreviewOpenedPaintsThereAndHearsItsInput) {
    LiveViewWindow w;
    w.cw().addPreview(-1);
    CentralWindow* preview = w.viewport(4);
    ASSERT_TRUE(preview && preview->isPreview);
    ASSERT_TRUE(shownWithContext(preview));

    auto late = std::make_shared<NotingPanel>(&w.cw(), "late");
    w.cw().addPlugin(late);
    late->setActive(true);
    ASSERT_EQ(preview->plugins.count("late"), 1u);
    // The preview must hold the very same panel object, or the counts read below would not be
    // those of the panel added here.
    EXPECT_EQ(preview->plugins.at("late"), late);

    w.cw().requestRefresh();
    EXPECT_TRUE(QTest::qWaitFor([&] { return late->painted[preview] > 0; }, 60000));
    QTest::mouseClick(preview, Qt::LeftButton, Qt::NoModifier, preview->rect().center());
    EXPECT_EQ(late->pressed[preview], 1);
    // The main viewports have it too.
    EXPECT_EQ(w.viewport(0)->plugins.count("late"), 1u);
}

TEST(PreviewWindows, ClosingHidesAndTheInterfaceDeletesThem) {
    LiveViewWindow w;
    CWInterface& cw = w.cw();
    cw.addPreview(-1);
    cw.addPreview(-1);
    // A QPointer turns null when its object is destroyed, which lets the test look at the dialogs
    // and viewports after their end.
    std::vector<QPointer<PreviewDialog>> dialogs;
    std::vector<QPointer<CentralWindow>> viewports;
    for (size_t i : {4u, 5u}) {
        viewports.emplace_back(w.viewport(i));
        dialogs.emplace_back(dialogOf(w.viewport(i)));
        ASSERT_TRUE(dialogs.back());
        ASSERT_TRUE(shownWithContext(w.viewport(i)));
    }

    EXPECT_TRUE(viewports[0]->getActive());
    dialogs[0]->close();
    // Closing must hide the dialog without destroying it, so the pointer is still set and the
    // viewport keeps its place in the list.
    ASSERT_TRUE(dialogs[0]);
    EXPECT_FALSE(dialogs[0]->isVisible());
    // A hidden preview takes no refreshes and does not count among the shown viewports.
    EXPECT_FALSE(viewports[0]->getActive());
    EXPECT_TRUE(viewports[1]->getActive());
    EXPECT_EQ(cw.previewWindows.size(), 2u);
    EXPECT_EQ(cw.getViewports().size(), 6u);

    // A new request makes a new window; the hidden one is not brought back.
    cw.addPreview(-1);
    ASSERT_EQ(cw.getViewports().size(), 7u);
    dialogs.emplace_back(dialogOf(w.viewport(6)));
    viewports.emplace_back(w.viewport(6));
    ASSERT_TRUE(dialogs.back());
    EXPECT_NE(dialogs.back(), dialogs[0]);
    EXPECT_EQ(w.viewport(6)->windowIndex, 6);
    EXPECT_FALSE(dialogs[0]->isVisible());
    EXPECT_EQ(cw.previewWindows.size(), 3u);

    // A window deleted by someone else leaves the list, and the indices follow.
    delete dialogs[1].data();
    EXPECT_TRUE(viewports[1].isNull());
    ASSERT_EQ(cw.getViewports().size(), 6u);
    EXPECT_EQ(cw.previewWindows.size(), 2u);
    EXPECT_EQ(w.viewport(5), viewports[2].data());
    EXPECT_EQ(viewports[2]->windowIndex, 5);
    cw.setWindowMode(WINDOW_MODE_QUAD);
    // A refresh after the deletion must run over the shortened list and come to rest, which shows
    // in the timer stopping.
    cw.requestRefresh();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !cw.refreshTimer.isActive(); }, 60000));

    // The listeners are unregistered while the interface still exists; the next line destroys it.
    w.panel->unregisterImageListeners();
    w.interface.reset();
    // The loop covers all three kinds: the hidden dialog, the one deleted above and the one still
    // shown.
    for (size_t i = 0; i < dialogs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(dialogs[i].isNull());
        EXPECT_TRUE(viewports[i].isNull());
    }
}
