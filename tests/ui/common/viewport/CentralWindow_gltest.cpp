// Viewports that really paint: these run under xvfb-run with an OpenGL context.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMimeData>
#include <QOpenGLContext>
#include <QOpenGLWidget>
#include <QPaintEvent>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <map>
#include <set>
#include <memory>

#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/viewport/CentralWindow.h"
#include "core/misc/VellimMutex.h"
#include "ui/common/framework/panel_testutil.h"
#include "ui/common/framework/ui_testutil.h"

using uitest::RecordingPanel;

namespace {

struct ViewportFixture : uitest::MainWindowFixture {
    // Layouts other than the single view need an active shot.
    uitest::ActiveShotGuard shot{uitest::makeShot(0)};
    CWInterface& cw = make();
    std::vector<std::string> order;

    std::shared_ptr<RecordingPanel> addPanel(const std::string& name, bool activate = true) {
        auto p = std::make_shared<RecordingPanel>(&cw, name, "", false);
        p->order = &order;
        cw.addPlugin(p);
        if (activate) p->setActive(true);
        return p;
    }

    // Shows the window and waits until every shown viewport painted once.
    void showAndSettle() {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
        for (CentralWindow* v : cw.getViewports())
            if (v->isVisible()) {
                ASSERT_TRUE(QTest::qWaitFor([v] { return v->context() && v->context()->isValid(); }, 60000))
                    << "no OpenGL context";
            }
        // One round of the event loop lets pending paints happen.
        QTest::qWait(50);
    }
};

// Counts the frames each viewport paints.
struct PaintCounter : RecordingPanel {
    using RecordingPanel::RecordingPanel;
    void paintGL(CentralWindow* v) override { ++frames[v]; }
    std::map<CentralWindow*, int> frames;
};

// A panel that follows the frame as the shot-management panel does: its
// widget (the timeline) repaints and the viewports are asked to refresh.
struct FramePanel : PaintCounter {
    using PaintCounter::PaintCounter;
    void playbackFrameChanged() override {
        if (timeline) timeline->update();
        interface->requestRefresh();
    }
    QWidget* timeline = nullptr;
};

// A window in a layout whose viewports follow the frame as playback moves it,
// with the status bar's frame number.
struct FrameFollowingWindow : ViewportFixture {
    std::shared_ptr<FramePanel> counter = std::make_shared<FramePanel>(&cw, "counter", "", false);
    StatusBarWidget* frame = nullptr;
    std::vector<CentralWindow*> shown; // by showAndCollect

    explicit FrameFollowingWindow(int mode) {
        cw.addPlugin(counter);
        counter->setActive(true);
        counter->timeline = dataArea;
        frame = cw.addStatusButton("frame", "Frame: 1", QColor(Qt::transparent), QIcon());
        cw.setWindowMode(mode);
    }
    ~FrameFollowingWindow() { cw.setWindowMode(WINDOW_MODE_SINGLE); }

    void showAndCollect() {
        showAndSettle();
        for (CentralWindow* v : cw.getViewports())
            if (v->isVisible()) shown.push_back(v);
    }
    // Changes the frame from a timer's step, as playback does, and returns at
    // once: the caller waits for what it looks at.
    void changeFrameFromATimer(int frameIndex) {
        counter->frames.clear();
        step.setSingleShot(true);
        QObject::disconnect(stepLink);
        stepLink = QObject::connect(&step, &QTimer::timeout, [this, frameIndex] { cw.updateFrameDisplay(frameIndex); });
        step.start(1);
    }
    bool everyShownViewportPainted() {
        for (CentralWindow* v : shown)
            if (counter->frames[v] == 0) return false;
        return true;
    }

private:
    QTimer step;
    QMetaObject::Connection stepLink;
};

} // namespace

TEST(ViewportPainting, PanelsPaintInNameOrderInEachPhase) {
    ViewportFixture f;
    f.addPanel("liveView");
    f.addPanel("chart 2.0");
    f.addPanel("chart");
    f.addPanel("ShotInfo");
    f.addPanel("idle", false);
    f.showAndSettle();
    f.order.clear();

    CentralWindow* v = f.cw.getViewports().at(0);
    v->repaint();

    const std::vector<std::string> names = {"ShotInfo", "chart", "chart 2.0", "liveView"};
    std::vector<std::string> expected;
    for (const char* phase : {"underlay", "gl", "overlay"})
        for (const std::string& n : names) expected.push_back(n + ":" + phase);
    EXPECT_EQ(f.order, expected);
}

TEST(ViewportPainting, AnOpenFileDialogStopsPainting) {
    ViewportFixture f;
    f.addPanel("painter");
    f.showAndSettle();
    f.order.clear();
    NamedFlags::instance().setBool("fileDialogOpen", true);
    f.cw.getViewports().at(0)->repaint();
    NamedFlags::instance().setBool("fileDialogOpen", false);
    EXPECT_TRUE(f.order.empty());
}

TEST(ViewportRefresh, TenRequestsGiveOnePaintPerActiveViewport) {
    ViewportFixture f;
    auto counter = std::make_shared<PaintCounter>(&f.cw, "counter", "", false);
    f.cw.addPlugin(counter);
    counter->setActive(true);
    f.cw.setWindowMode(WINDOW_MODE_QUAD);
    f.showAndSettle();
    counter->frames.clear();

    for (int i = 0; i < 10; ++i) f.cw.requestRefresh();
    const std::vector<CentralWindow*> all = f.cw.getViewports();
    const std::vector<CentralWindow*> shown(all.begin(), all.begin() + 4);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (CentralWindow* v : shown)
                if (counter->frames[v] < 1) return false;
            return true;
        },
        60000));
    // The timer that merged the ten requests has fired: nothing else is due.
    EXPECT_FALSE(f.cw.refreshTimer.isActive());
    for (CentralWindow* v : shown) EXPECT_EQ(counter->frames[v], 1);
    f.cw.setWindowMode(WINDOW_MODE_SINGLE);
}

TEST(ViewportRefresh, CameraRefreshesOfFourViewportsAreAtLeast77msApart) {
    ViewportFixture f;
    auto counter = std::make_shared<PaintCounter>(&f.cw, "counter", "", false);
    f.cw.addPlugin(counter);
    counter->setActive(true);
    f.cw.setWindowMode(WINDOW_MODE_QUAD);
    for (int i = 0; i < 4; ++i) f.cw.getViewports()[i]->cameraIndex = 2;
    f.showAndSettle();

    std::map<CentralWindow*, std::vector<double>> paints;
    auto recordPaints = [&] {
        for (int i = 0; i < 4; ++i) {
            CentralWindow* v = f.cw.getViewports()[i];
            std::vector<double>& times = paints[v];
            if (times.empty() || times.back() != v->lastPaintTime) times.push_back(v->lastPaintTime);
        }
    };
    recordPaints();
    // New camera images arrive far more often than the viewports may repaint.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            f.cw.requestCameraRefresh(2);
            recordPaints();
            for (auto& entry : paints)
                if (entry.second.size() < 4) return false;
            return true;
        },
        20000));
    for (auto& entry : paints)
        for (size_t i = 1; i < entry.second.size(); ++i)
            EXPECT_GE(entry.second[i] - entry.second[i - 1], 0.077 - 1e-6);
    f.cw.setWindowMode(WINDOW_MODE_SINGLE);
}

// A frame change as the playback step makes it: in one turn of the event loop
// the status bar's frame number changes (and with its width the status bar's
// layout) and a viewport refresh is requested. Each composition of the window
// draws all of it again, at the cost of a whole window: one composition must
// bring both to the screen, in the single view and in a grid.
TEST(ViewportRefresh, ANewFrameNumberAndItsViewportsReachTheScreenInOneComposition) {
    for (int mode : {int(WINDOW_MODE_SINGLE), int(WINDOW_MODE_QUAD)}) {
        SCOPED_TRACE(mode == WINDOW_MODE_SINGLE ? "single view" : "four viewports");
        FrameFollowingWindow f(mode);
        f.showAndCollect();
        const std::vector<CentralWindow*>& shown = f.shown;
        ASSERT_EQ(shown.size(), mode == WINDOW_MODE_SINGLE ? 1u : 4u);

        // The compositions of the window (each one swaps every viewport) and
        // whether every shown viewport had painted by then.
        std::vector<bool> compositions;
        QObject::connect(shown.front(), &QOpenGLWidget::frameSwapped,
                         [&] { compositions.push_back(f.everyShownViewportPainted()); });
        auto change = [&](int number) {
            compositions.clear();
            f.changeFrameFromATimer(number);
            if (!QTest::qWaitFor([&] { return !compositions.empty() && compositions.back(); }, 60000)) return -1;
            // What the change left posted (a relayout, a repaint) runs now.
            for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
            for (CentralWindow* v : shown) EXPECT_EQ(f.counter->frames[v], 1);
            return int(compositions.size());
        };
        change(1); // whatever the first show left pending goes here
        EXPECT_EQ(change(99), 1) << "a wider frame number";
        EXPECT_EQ(change(100), 1) << "a frame number of the same width";
        EXPECT_EQ(f.frame->text(), "Frame: 101");
    }
}

// A new frame reaches the screen through the viewports' own textures. The
// widgets under a viewport (the window, the viewport area and the layers
// between) must not be painted again there: painted anew, each of them fills
// the viewports' whole area at every frame, and the window then uploads and
// composes that area again, only for the textures to cover it.
TEST(ViewportRefresh, ANewFrameLeavesTheWidgetsUnderTheViewportsUnpainted) {
    // What the widgets under the viewports (their ancestors) paint, in window coordinates.
    struct RasterPaints : QObject {
        std::set<QObject*> under;
        QRegion region;
        QStringList painters;
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() == QEvent::Paint && under.count(o)) {
                QWidget* w = static_cast<QWidget*>(o);
                const QRegion r = static_cast<QPaintEvent*>(e)->region().translated(w->mapTo(w->window(), QPoint()));
                region += r;
                painters << QString("%1 \"%2\" %3,%4 %5x%6")
                                .arg(o->metaObject()->className(), o->objectName())
                                .arg(r.boundingRect().x())
                                .arg(r.boundingRect().y())
                                .arg(r.boundingRect().width())
                                .arg(r.boundingRect().height());
            }
            return false;
        }
    };
    for (int mode : {int(WINDOW_MODE_SINGLE), int(WINDOW_MODE_QUAD)}) {
        SCOPED_TRACE(mode == WINDOW_MODE_SINGLE ? "single view" : "four viewports");
        FrameFollowingWindow f(mode);
        f.showAndCollect();
        ASSERT_EQ(f.shown.size(), mode == WINDOW_MODE_SINGLE ? 1u : 4u);
        QRegion viewports;
        for (CentralWindow* v : f.shown) viewports += QRect(v->mapTo(&f.window, QPoint()), v->size());

        RasterPaints paints;
        for (CentralWindow* v : f.shown)
            for (QWidget* w = v->parentWidget(); w; w = w->parentWidget()) paints.under.insert(w);
        qApp->installEventFilter(&paints);
        for (int number : {2, 3, 4}) {
            SCOPED_TRACE(number);
            paints.region = QRegion();
            paints.painters.clear();
            f.changeFrameFromATimer(number - 1);
            ASSERT_TRUE(QTest::qWaitFor([&] { return f.everyShownViewportPainted(); }, 60000));
            for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
            EXPECT_TRUE((paints.region & viewports).isEmpty())
                << "painted under the viewports: " << paints.painters.join("; ").toStdString();
        }
        qApp->removeEventFilter(&paints);
    }
}

TEST(ViewportInput, PanelsSeeInputInNameOrderUntilOneConsumesIt) {
    ViewportFixture f;
    auto a = f.addPanel("alpha");
    auto b = f.addPanel("beta");
    f.addPanel("gamma", false);
    f.showAndSettle();
    CentralWindow* v = f.cw.getViewports().at(0);

    f.order.clear();
    QTest::mouseClick(v, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    QTest::keyClick(v, Qt::Key_A);
    EXPECT_EQ(f.order, (std::vector<std::string>{"alpha:press", "beta:press", "alpha:release", "beta:release",
                                                 "alpha:key", "beta:key"}));
    EXPECT_EQ(a->lastMouse.viewport, v);

    a->consumeInput = true;
    f.order.clear();
    QTest::mousePress(v, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    QTest::keyClick(v, Qt::Key_A);
    EXPECT_EQ(f.order, (std::vector<std::string>{"alpha:press", "alpha:key"}));
    QTest::mouseRelease(v, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
}

TEST(ViewportInput, DoubleClickTogglesMaximisedUnlessAPanelTakesIt) {
    ViewportFixture f;
    auto p = f.addPanel("watcher");
    f.cw.setWindowMode(WINDOW_MODE_QUAD);
    f.showAndSettle();
    CentralWindow* third = f.cw.getViewports().at(2);

    QTest::mouseDClick(third, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    EXPECT_EQ(f.cw.windowMode, WINDOW_MODE_SINGLE);
    EXPECT_EQ(f.cw.focusedIndex, 2);
    EXPECT_TRUE(third->isVisible());
    EXPECT_FALSE(f.cw.getViewports().at(0)->isVisible());

    p->consumeInput = true;
    QTest::mouseDClick(third, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    EXPECT_EQ(f.cw.windowMode, WINDOW_MODE_SINGLE);
    p->consumeInput = false;
    QTest::mouseDClick(third, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    EXPECT_EQ(f.cw.windowMode, WINDOW_MODE_QUAD);
    f.cw.setWindowMode(WINDOW_MODE_SINGLE);
}

TEST(ViewportInput, ARefusedSkeletonDragActivatesTrackAndIsNotAccepted) {
    ViewportFixture f;
    auto track = f.addPanel("track", false);
    f.showAndSettle();
    CentralWindow* v = f.cw.getViewports().at(0);
    QMimeData data;
    data.setData("x-application/skeleton", "skeleton");
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(v, &enter);
    EXPECT_TRUE(track->active);
    EXPECT_FALSE(enter.isAccepted());

    track->consumeInput = true;
    QDragEnterEvent again(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(v, &again);
    EXPECT_TRUE(again.isAccepted());
}
