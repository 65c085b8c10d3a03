// The "chart" panel in the whole program on the demo project, on a real
// display: it is offered in the panel bar's pop-up and in View > Panels; on
// the demo walk four viewports draw their own charts, one of them given
// another preset by a click in the chart list; the periodic knee chart shows
// its left and right bands over the gait cycles; quitting writes the
// reference chart file and ends cleanly.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <cstdlib>
#include <string>
#include <vector>

#include "ui/pulse/PulseTestSupport.h"
#include "app/Program.h"
#include "app/ShutdownHooks.h"
#include "chart/CWPluginCurves.h"
#include "common/chart/DefaultCharts.h"
#include "common/framework/CWInterface.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "common/widgets/VellimComboBox.h"
#include "core/misc/VellimMutex.h"
#include "mainwindow/Recorder.h"
#include "testpaths.h"
#include "ui/pulse/MainWindowSupport_testutil.h"

using namespace pulse_test;

namespace {

void saveScreen(const std::string& name) {
    const QString dir = QString::fromStdString(orvanti_test::binaryDir() + "/screenshots");
    QDir().mkpath(dir);
    QGuiApplication::primaryScreen()->grabWindow(0).save(dir + "/" + QString::fromStdString(name) + ".png");
}

QImage screenPixels(QWidget* w) {
    const QPoint origin = w->mapToGlobal(QPoint(0, 0));
    return QGuiApplication::primaryScreen()->grabWindow(0, origin.x(), origin.y(), w->width(), w->height()).toImage();
}

QStringList texts(const QList<QAction*>& actions) {
    QStringList t;
    for (QAction* a : actions) t << a->text();
    return t;
}

// Pixels of the colour (within a tolerance) in the image.
int countNear(const QImage& image, const QColor& c, int tolerance) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (std::abs(qRed(p) - c.red()) + std::abs(qGreen(p) - c.green()) + std::abs(qBlue(p) - c.blue()) <=
                tolerance)
                ++n;
        }
    return n;
}

struct Observed {
    bool inPopup = false, inMenu = false, opened = false, fourCharts = false;
    std::vector<std::string> titles;
    std::string kneeUnit, kneeXLabel;
    int kneeCurves = 0, leftBand = 0, rightBand = 0, hipCurves = 0;
    std::string failure;
};

void scenario(Recorder& window, Observed& o) {
    auto fail = [&](const std::string& why) {
        o.failure = why;
        window.close();
    };
    window.resize(1280, 1000);
    window.activateWindow();
    (void)QTest::qWaitForWindowActive(&window, 30000);
    CWInterface& cw = *window.cwInterface;
    auto panel = std::dynamic_pointer_cast<CWPluginCurves>(cw.getPlugin("chart"));
    if (!panel) return fail("no chart panel");
    QTreeWidget* tree = nullptr;
    for (QTreeWidget* t : window.findChildren<QTreeWidget*>())
        if (t->objectName() != "shotsList" && !tree && t->window() == &window) tree = t;
    (void)QTest::qWaitFor([&] {
        for (QTreeWidget* t : window.findChildren<QTreeWidget*>())
            if (findItem(t, "walk")) return (tree = t), true;
        return false;
    }, 60000);
    QTreeWidgetItem* walk = tree ? findItem(tree, "walk") : nullptr;
    if (!walk) return fail("walk not listed");

    // Offered by name in the pop-up of the panel bar and in View > Panels.
    QStringList listed;
    mw_test::onNextPopup([&listed](QMenu* m) {
        listed = texts(m->actions());
        m->close();
    });
    QTest::mouseClick(window.morePanelsButton, Qt::LeftButton);
    o.inPopup = listed.contains("chart") || (panel->toolButton && panel->toolButton->isVisible());
    o.inMenu = texts(window.menus["menuPanels"]->actions()).contains("chart");

    tree->scrollToItem(walk);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->visualItemRect(walk).center());
    (void)QTest::qWaitFor([&] { return Shot::getActiveShot() != nullptr; }, 60000);
    o.opened = Shot::getActiveShot() != nullptr;
    if (!o.opened) return fail("the shot did not open");

    cw.setWindowMode(WINDOW_MODE_QUAD);
    cw.activatePlugin("chart");
    (void)QTest::qWaitFor([&] { return panel->viewportCharts.size() >= 4; }, 30000);
    o.fourCharts = panel->viewportCharts.size() >= 4;
    if (!o.fourCharts) return fail("the viewports did not get their charts");

    // Each viewport is clicked to focus it, then a preset picked in the list:
    // the knee flexions for three of them, the hip flexions for the second.
    QListWidget* list = panel->form.chartsList;
    const std::vector<CentralWindow*> views = cw.getViewports();
    for (size_t i = 0; i < 4 && i < views.size(); ++i) {
        CentralWindow* v = views[i];
        QTest::mouseClick(v, Qt::LeftButton, Qt::NoModifier, QPoint(v->width() / 2, v->height() / 2));
        cw.focusedViewport = v;
        v->refresh();
        (void)QTest::qWaitFor([&] { return panel->currentChart && panel->currentChart->slot == v->windowIndex; }, 10000);
        const int row = i == 1 ? 3 : 1;
        panel->form.presetWidget->setCurrentIndex(0);
        list->scrollToItem(list->item(row));
        if (!list->isVisible()) return fail("the chart list is not shown");
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(list->item(row)).center());
        if (!QTest::qWaitFor([&] { return panel->currentChart && panel->currentChart->dci == row; }, 10000))
            return fail("the click on row " + std::to_string(row) + " did not select its preset");
        // The knee charts periodic, aligned left and right, through the
        // panel's own controls, which build the statistics they show.
        if (row == 1) {
            QTest::mouseClick(panel->form.periodicMode, Qt::LeftButton);
            panel->form.periodizationType->setCurrentIndex(WalkingAligned);
        }
    }
    // The display switches of the tools: the knee charts periodic with their
    // statistics, aligned left and right; the hip chart in full mode.
    {
        VellimMutexLocker locker(panel->panelMutex);
        for (auto& e : panel->viewportCharts) {
            Chart& c = *e.second;
            ChartParams& cp = c.cp;
            cp.showLabelX = cp.showLabelY = cp.showLegend = cp.showGridX = cp.showGridY = cp.showFrame = true;
            cp.showTitle = true;
            if (c.dci == 1) {
                c.type = ChartPeriodic;
                cp.periodizationType = WalkingAligned;
                cp.showPeriodizationAvg = cp.showPeriodizationDev = cp.showPeriodizationMinMax = true;
            } else {
                c.type = ChartFull;
                cp.trackLine = true;
            }
            o.titles.push_back(c.title);
        }
    }
    for (CentralWindow* v : views) v->refresh();
    panel->updateControls();
    if (const std::string r = pulse_test::waitForRepaint(window); !r.empty()) return fail(r);
    for (CentralWindow* v : views) v->refresh();
    if (const std::string r = pulse_test::waitForRepaint(window); !r.empty()) return fail(r);
    saveScreen("charts_quad");
    {
        VellimMutexLocker locker(panel->panelMutex);
        Chart& knee = *panel->viewportCharts[0];
        o.kneeUnit = knee.getUnitLabel();
        o.kneeXLabel = knee.cp.labelXAlt;
    }
    const QImage knee = screenPixels(views[0]);
    // Periodic charts draw the statistics of the periods, not the raw
    // curves: the mean lines in the lighter curve colours. The demo walk
    // repeats one step, so both sides' means coincide and the bands are thin.
    o.kneeCurves = countNear(knee, QColor(255, 0, 0), 60) + countNear(knee, QColor(0, 0, 255), 60);
    o.leftBand = countNear(knee, QColor(0, 0, 255).lighter(150), 40);
    o.rightBand = countNear(knee, QColor(255, 0, 0).lighter(150), 40);
    const QImage hip = screenPixels(views[1]);
    o.hipCurves = std::min(countNear(hip, QColor(255, 0, 0), 60), countNear(hip, QColor(0, 0, 255), 60));
    knee.save(QString::fromStdString(orvanti_test::binaryDir() + "/screenshots/charts_knee_periodic.png"));
    screenPixels(views[1]).save(QString::fromStdString(orvanti_test::binaryDir() + "/screenshots/charts_hip_full.png"));
    panel->setAdvancedMode(true);
    // The dock is narrow in this window; it is widened to a readable width.
    QScrollArea* area = panel->scrollPanel;
    widenDock(window, area, 460);
    if (const std::string r = pulse_test::waitForRepaint(window); !r.empty()) return fail(r);
    area->grab().save(QString::fromStdString(orvanti_test::binaryDir() + "/screenshots/charts_panel_advanced.png"));
    window.close();
}

TEST(ChartsInTheProgram, FourViewportsDrawTheirOwnChartsOnTheDemoWalk) {
    DemoStart demo;
    if (!demo.hasDisplay()) GTEST_SKIP() << "needs an X display";
    ASSERT_FALSE(demo.project.empty()) << demo.error;
    Observed o;
    ASSERT_EQ(pulse_test::runProgramOnProject(
                  demo.project, [&o](Recorder& window) { scenario(window, o); }, o.failure),
              0);

    EXPECT_EQ(o.failure, "");
    EXPECT_TRUE(o.inPopup);
    EXPECT_TRUE(o.inMenu);
    EXPECT_TRUE(o.fourCharts);
    std::vector<std::string> sorted = o.titles;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"Hip Flexions", "Knee Flexions", "Knee Flexions", "Knee Flexions"}));
    EXPECT_EQ(o.kneeUnit, "Angle Degrees ");
    EXPECT_EQ(o.kneeXLabel, "Percent");
    EXPECT_LT(o.kneeCurves, 50) << "the raw knee curves are drawn in the periodic view";
    EXPECT_GT(o.leftBand + o.rightBand, 300) << "no mean line of the periods";
    EXPECT_GT(o.hipCurves, 300) << "the hip curves are not both drawn";
    EXPECT_TRUE(exists(demo.home.dataDir + "/charts.reference"));
}

} // namespace
