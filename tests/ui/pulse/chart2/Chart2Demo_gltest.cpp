// The "chart 2.0" panel in the whole program on the demo project, on a real
// display: found in the panel bar's "..." pop-up and under View > Panels,
// opened from the pop-up on the walk, its knee and hip flexion charts drawn
// beside the viewports (a screenshot to look at), a click in a chart moves the
// playback frame and the viewports, and the program quits cleanly.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <cstdlib>
#include <memory>
#include <string>

#include "ui/pulse/MainWindowSupport_testutil.h"
#include "ui/pulse/PulseTestSupport.h"
#include "ui/pulse/ScreenGrab.h"
#include "app/Program.h"
#include "app/ShutdownHooks.h"
#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "common/widgets/ChartWidget.h"
#include "core/misc/VellimMutex.h"
#include "mainwindow/Recorder.h"
#include "testpaths.h"

using namespace pulse_test;

namespace {

int currentFrame() { return NamedFlags::instance().getInt("playbackShot/currentFrame"); }

QStringList texts(const QList<QAction*>& actions) {
    QStringList t;
    for (QAction* a : actions) t << a->text();
    return t;
}

struct Observed {
    bool inPopup = false, inMenu = false, charted = false, walker = false;
    int titles = 0;
    int asked = -1, moved = -1;
    bool viewportsPainted = false;
    std::string failure;
};

void scenario(Recorder& window, Observed& o) {
    auto fail = [&](const std::string& why) {
        o.failure = why;
        window.close();
    };
    // The window as large as the screen allows, as a user working with charts
    // makes it.
    window.resize(1260, 1000);
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window, 30000)) return fail("the window did not become active");
    if (const std::string opening = openListedShot(window, "walk"); !opening.empty()) return fail(opening);

    o.inMenu = texts(window.menus["menuPanels"]->actions()).contains("chart 2.0");
    // The panel is off the bar: the "..." pop-up lists it, and a click on it
    // opens it.
    mw_test::onNextPopup([&o](QMenu* m) {
        o.inPopup = texts(m->actions()).contains("chart 2.0");
        if (!mw_test::clickMenuEntry(m, "chart 2.0")) m->close();
    });
    QTest::mouseClick(window.morePanelsButton, Qt::LeftButton);
    std::shared_ptr<CWPlugin> panel = window.cwInterface->getPlugin("chart 2.0");
    if (!panel) return fail("no chart 2.0 panel");
    if (!QTest::qWaitFor([&] { return panel->isActive(); }, 10000)) return fail("the pop-up did not open the panel");
    auto* actors = panel->scrollPanel->findChild<QComboBox*>("actors");
    auto* charts = panel->scrollPanel->findChild<QTreeWidget*>("charts");
    if (!actors || !charts) return fail("no chart form");
    o.walker = actors->currentText() == "Walker";

    // The stored "Knees" chart; the hips are added with the Add Curve box.
    QTreeWidgetItem* hips = findItem(charts, "Hips");
    if (!hips) return fail("no Hips chart");
    charts->setCurrentItem(hips);
    panel->scrollPanel->findChild<QComboBox*>("curveType")->setCurrentIndex(0);
    panel->scrollPanel->findChild<QComboBox*>("joint")->setCurrentIndex(2);
    panel->scrollPanel->findChild<QComboBox*>("side")->setCurrentIndex(2);
    panel->scrollPanel->findChild<QComboBox*>("direction")->setCurrentIndex(0);
    QTest::mouseClick(panel->scrollPanel->findChild<QPushButton*>("addCurve"), Qt::LeftButton);

    QWidget* area = window.cwInterface->dataArea;
    auto chartWidgets = [&] { return area->findChildren<ChartWidget*>(); };
    auto filled = [&] {
        const auto widgets = chartWidgets();
        if (widgets.size() != 2) return false;
        for (ChartWidget* w : widgets)
            for (auto& c : w->curves)
                if (c.second.values.empty()) return false;
        return true;
    };
    o.charted = QTest::qWaitFor(filled, 120000);
    if (!o.charted) return fail("the curves got no values");
    for (ChartWidget* w : chartWidgets()) o.titles += w->isVisible() && !w->settings.title.empty();

    // The cursor at frame 60, then a look at the whole window.
    window.cwInterface->updateFrameDisplay(60);
    if (const std::string r = pulse_test::waitForRepaint(window); !r.empty()) return fail(r);
    saveScreen("chart2_walk");

    // A click in the middle of the knee chart goes to the middle of its window.
    ChartWidget* knees = nullptr;
    for (ChartWidget* w : chartWidgets())
        if (w->settings.title == "Knees") knees = w;
    if (!knees) return fail("no knee chart");
    const int x = 40 + (knees->width() - 60) / 2;
    o.asked = knees->settings.firstFrame +
              int(float(x - 40) * (float(knees->settings.lastFrame - knees->settings.firstFrame) / float(knees->width() - 60)));
    unsigned long long painted = 0;
    for (CentralWindow* v : window.cwInterface->getViewports()) painted += v->paintedFrames;
    QTest::mouseClick(knees, Qt::LeftButton, Qt::NoModifier, QPoint(x, knees->height() / 2));
    o.moved = currentFrame();
    o.viewportsPainted = QTest::qWaitFor(
        [&] {
            unsigned long long now = 0;
            for (CentralWindow* v : window.cwInterface->getViewports()) now += v->paintedFrames;
            return now > painted;
        },
        10000);
    if (const std::string r = pulse_test::waitForRepaint(window); !r.empty()) return fail(r);
    saveScreen("chart2_walk_clicked");
    window.close();
}

} // namespace

TEST(ChartPanelDemo, KneeAndHipChartsOfTheWalk) {
    DemoStart demo;
    if (!demo.hasDisplay()) GTEST_SKIP() << "needs an X display";
    ASSERT_FALSE(demo.project.empty()) << demo.error;

    // A model the user made earlier: both knees in one chart, an empty hip chart.
    QDir().mkpath(QFileInfo(QString::fromStdString(demo.home.settingsFile)).path());
    writeFile(demo.home.settingsFile, "[chart]\ncharts=\"Walk{Knees{0,3,0,0,0,1,0,0;0,6,1,0,0,0,0,0.6}Hips{}}\"\n");

    Observed o;
    ASSERT_EQ(pulse_test::runProgramOnProject(
                  demo.project, [&o](Recorder& window) { scenario(window, o); }, o.failure),
              0);

    EXPECT_EQ(o.failure, "");
    EXPECT_TRUE(o.inPopup);
    EXPECT_TRUE(o.inMenu);
    EXPECT_TRUE(o.walker);
    EXPECT_TRUE(o.charted);
    EXPECT_EQ(o.titles, 2);
    EXPECT_EQ(o.moved, o.asked);
    EXPECT_TRUE(o.viewportsPainted);
    EXPECT_EQ(Shot::getPlaybackShot(), nullptr);
}
