// The chart panel's viewport charts when viewports go, through real tiles and
// a preview window: a viewport's chart follows that viewport to its new
// number when one before it closes, and goes with it when it closes itself;
// the tiles a shot change drops take their charts with them, and tiles made
// again later start from the selected preset.
#include <gtest/gtest.h>

#include <QOpenGLContext>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "chart/CWPluginCurves.h"
#include "common/chart/DefaultCharts.h"
#include "common/framework/CWInterface.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "core/misc/SettingsAccess.h"
#include "core/misc/VellimMutex.h"
#include "ui/pulse/liveview/LiveViewTestSupport.h"

using namespace liveview_test;

namespace {

// The live-view window with the chart panel active over a private data
// folder (the presets are the built-in ones).
struct ChartWindow {
    ChartWindow() {
        setSettingText("dataDirectory", data.path().toStdString());
        resetDefaultChartsForTesting();
        panel = std::make_shared<CWPluginCurves>(w.interface.get());
        w.interface->addPlugin(panel);
        panel->setActive(true);
    }
    ~ChartWindow() {
        Shot::makeActive(nullptr);
        w.cw().notifyShotChanged();
        panel->setActive(false);
        resetDefaultChartsForTesting();
        setSettingText("dataDirectory", "");
    }
    Chart_p chartOf(CentralWindow* v) {
        VellimMutexLocker locker(panel->panelMutex);
        const auto it = panel->viewportCharts.find(v->windowIndex);
        return it == panel->viewportCharts.end() ? Chart_p() : it->second;
    }
    // Paints every shown viewport until each has its chart, as a user sees them.
    ::testing::AssertionResult chartsDrawn() {
        for (CentralWindow* v : w.cw().getViewports()) {
            if (v->isHidden() || !v->getActive()) continue;
            v->update();
            if (!QTest::qWaitFor([&] { return v->context() && chartOf(v); }, 60000))
                return ::testing::AssertionFailure() << "viewport " << v->windowIndex << " drew no chart";
        }
        return ::testing::AssertionSuccess();
    }
    LiveViewWindow w;
    QTemporaryDir data;
    std::shared_ptr<CWPluginCurves> panel;
};

// A preset whose title differs from the given one; -1 when there is none.
int presetTitledOtherThan(const std::string& title) {
    for (const auto& entry : DefaultCharts::instance().presets)
        if (entry.second && entry.second->title != title) return entry.first;
    return -1;
}

TEST(ChartsClosedViewports, AChartFollowsItsViewportAndGoesWithIt) {
    ChartWindow c;
    CWInterface& cw = c.w.cw();
    const std::shared_ptr<Shot> six = standInShot(6), two = standInShot(2);
    openShot(cw, six);
    // The preview takes index 4; the grid's tiles five and six come after it.
    cw.addPreview(0);
    ASSERT_EQ(cw.getViewports().size(), 5u);
    CentralWindow* preview = c.w.viewport(4);
    ASSERT_TRUE(preview && preview->isPreview);
    ASSERT_TRUE(QTest::qWaitFor([&] { return preview->context() && preview->context()->isValid(); }, 60000));
    cw.setWindowMode(WINDOW_MODE_TILED);
    const std::vector<CentralWindow*> all = cw.getViewports();
    ASSERT_EQ(all.size(), 7u);
    ASSERT_TRUE(c.chartsDrawn());
    Chart_p previewChart = c.chartOf(preview);
    ASSERT_TRUE(previewChart);
    const std::string previewTitle = previewChart->title;

    // The tile after the preview gets another chart, picked while it has the focus.
    CentralWindow* tile = all[5];
    const int picked = presetTitledOtherThan(previewTitle);
    ASSERT_GE(picked, 0) << "the built-in presets all have one title";
    const std::string pickedTitle = DefaultCharts::instance().presets.at(picked)->title;
    cw.focusedViewport = tile;
    tile->update();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const Chart_p own = c.chartOf(tile);
            VellimMutexLocker locker(c.panel->panelMutex);
            return own && c.panel->currentChart == own;
        },
        60000))
        << "the focused tile's chart is not the one the form edits";
    c.panel->selectChart(picked);
    const Chart_p tileChart = c.chartOf(tile);
    ASSERT_TRUE(tileChart);
    ASSERT_EQ(tileChart->title, pickedTitle);
    ASSERT_EQ(c.chartOf(preview), previewChart) << "the preview's chart changed with the tile's";
    ASSERT_NE(previewChart->title, pickedTitle);
    const std::weak_ptr<Chart> closedChart = previewChart;
    previewChart.reset();
    const Chart_p lastTileChart = c.chartOf(all[6]);

    // The preview closes: its chart goes; the tile takes its chart to index 4.
    delete preview->window();
    ASSERT_EQ(cw.getViewports().size(), 6u);
    ASSERT_EQ(c.w.viewport(4), tile);
    EXPECT_EQ(c.chartOf(tile).get(), tileChart.get()) << "the tile at index 4 now has the closed preview's chart";
    EXPECT_EQ(c.chartOf(all[6]).get(), lastTileChart.get());
    {
        VellimMutexLocker locker(c.panel->panelMutex);
        EXPECT_EQ(c.panel->viewportCharts.size(), 6u);
        EXPECT_EQ(c.panel->viewportCharts.count(6), 0u) << "a chart is kept for a viewport that is not there";
    }
    const QImage drawn = tile->renderToFramebuffer(640, 480);
    {
        VellimMutexLocker locker(c.panel->panelMutex);
        EXPECT_EQ(c.panel->drawnChart.get(), tileChart.get()) << "the tile draws another chart than its own";
    }
    EXPECT_FALSE(drawn.isNull());
    saveShot(drawn, "chart_tile_after_the_preview_closed");
    saveShot(c.w.window.grab().toImage(), "chart_tiles_after_the_preview_closed");
    EXPECT_TRUE(closedChart.expired()) << "the closed preview's chart is still held";

    // Two cameras: the tiles after the fourth go, and their charts with them;
    // the six cameras again make new tiles with charts of the selected preset.
    QPointer<CentralWindow> fifth(tile), sixth(all[6]);
    const std::weak_ptr<Chart> droppedChart = tileChart;
    openShot(cw, two);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fifth.isNull() && sixth.isNull(); }, 60000));
    {
        VellimMutexLocker locker(c.panel->panelMutex);
        EXPECT_EQ(c.panel->viewportCharts.count(4), 0u) << "a dropped tile's chart is kept";
        EXPECT_EQ(c.panel->viewportCharts.count(5), 0u) << "a dropped tile's chart is kept";
    }
    openShot(cw, six);
    ASSERT_EQ(cw.getViewports().size(), 6u);
    ASSERT_TRUE(c.chartsDrawn());
    EXPECT_NE(c.chartOf(c.w.viewport(4)).get(), droppedChart.lock().get()) << "a new tile took a dropped tile's chart";
    saveShot(c.w.window.grab().toImage(), "chart_tiles_made_again");
}

} // namespace
