// Golden files of the chart text: the presets file and a chart CSV file with
// options as today's writers make them (also the fuzz target's seeds). A
// change of the written bytes shows here; files written by earlier versions
// must keep loading. ORVANTI_REGENERATE_FIXTURES=1 rewrites them.
#include "common/chart/Chart.h"
#include "common/chart/DefaultCharts.h"

#include "core/misc/SettingsAccess.h"

#include "ChartTestUtil.h"

#include <cstdlib>

namespace {

// Both golden files are written from this one chart, so changing a value here changes the expected
// bytes of charts.settings and reference.csv together. The title, the reference flag, the order
// and type of the curves and the number of filters are also checked again after loading.
Chart referenceChart() {
    Chart chart(0);
    chart.dci = 14;
    chart.title = "Reference walk";
    chart.type = ChartPeriodic;
    chart.cp.showPeriodizationDev = true;
    chart.cp.showPeriodizationMinMax = true;
    chart.cp.distanceScale = 0.001f;
    chart.crp.isRefChart = true;
    auto knee = std::make_shared<Curve>(CurvePhysiologicalLeft, 0, -1, -1, 0, AXIS_ALL, 0, SideLeft, 100.0f, "walk",
                                        "Actor", false, ChartColor(0, 0, 255));
    auto foot = std::make_shared<Curve>(CurveDistanceAbsolute, 74, 1, -1, 0, AXIS_Y, 0, SideNone, 100.0f, "walk",
                                        "Actor", false, ChartColor(255, 0, 0));
    chart.curves = {knee, foot};
    chart.curves3D = {std::make_shared<Curve3D>(74, ChartColor(0, 255, 0), "LeftFoot")};
    CurveFilter band(FilterDoubleButterworth, {4, 2, 10, 100});
    CurveFilter poly(FilterPolygon, {0, 1, 0, 0});
    poly.points3Db = {{{-200, 0, -300}}, {{200, 0, -300}}, {{200, 0, 300}}, {{-200, 0, 300}}};
    chart.curvePostFilters = {band, poly};
    return chart;
}

// The presets live in one shared instance, so they are reset before the text is made, to keep out
// what an earlier test left, and again afterwards, so that the reference chart does not stay in
// slot 14. That slot, the chart's dci and currentIndex all use 14.
std::string presetsText() {
    resetDefaultChartsForTesting();
    resetDefaultCharts();
    DefaultCharts::instance().presets[14] = std::make_shared<Chart>(referenceChart());
    DefaultCharts::instance().currentIndex = 14;
    const std::string text = writeDefaultCharts(" default\n", " DefaultChart\n\n");
    resetDefaultChartsForTesting();
    return text;
}

std::string csvText() {
    // This setting outlives the call, so it is fixed before anything is serialized; the text then
    // does not depend on the value an earlier test left.
    setSettingInt("recording/chartAngleUnits", 1);
    const Chart chart = referenceChart();
    // A record is a name, "-,", its content and ",-" with a line end. The import in the second
    // test is given the same two separators, so both places must change together.
    std::string text = "Chart Options-," + chart.serializeToString("->", " chart\n") + ",-\n";
    text += "curvesCount-,2,-\n";
    for (size_t i = 0; i < chart.curves.size(); ++i) {
        // The statistics go onto a copy because the chart shares its curves by pointer; the curve
        // in the chart stays without them.
        Curve c(*chart.curves[i]);
        // The length of 4 matches the four samples in each list below.
        c.periodLength[WalkingLeft] = 4;
        c.avgValues[WalkingLeft] = std::make_shared<std::vector<float>>(std::vector<float>{0.1f, 0.5f, 0.9f, 0.2f});
        c.devValues[WalkingLeft] = std::make_shared<std::vector<float>>(std::vector<float>{0.01f, 0.02f, 0.03f, 0.01f});
        c.minValues[WalkingLeft] = std::make_shared<std::vector<float>>(std::vector<float>{0.0f, 0.4f, 0.8f, 0.1f});
        c.maxValues[WalkingLeft] = std::make_shared<std::vector<float>>(std::vector<float>{0.2f, 0.6f, 1.0f, 0.3f});
        text += "curve" + std::to_string(i) + "-," + c.exportCSV(',', ":,", ",;\n", false, true, true, true) + ",-\n";
    }
    return text;
}

std::string fixture(const char* name) { return std::string(ORVANTI_TEST_DATA) + "/chart/" + name; }

void compareOrRegenerate(const char* name, const std::string& text) {
    // Only the presence of the variable counts, so a value of 0 rewrites the file too. After a
    // rewrite the comparison below reads the new file back, and so checks the writing alone.
    if (std::getenv("ORVANTI_REGENERATE_FIXTURES")) charttest::writeFile(fixture(name), text);
    EXPECT_EQ(charttest::readFile(fixture(name)), text) << name << " differs from what the writer makes";
}

} // namespace

TEST(ChartFixtures, PresetsFileIsWhatTheWriterMakes) {
    compareOrRegenerate("charts.settings", presetsText());
    charttest::TempDir dir;
    // The stored file is loaded, not the text just made, so this also shows that the bytes on disk
    // can be read.
    charttest::writeFile(dir.file("charts.settings"), charttest::readFile(fixture("charts.settings")));
    resetDefaultChartsForTesting();
    setSettingText("dataDirectory", dir.path());
    loadChartSettings();
    EXPECT_EQ(DefaultCharts::instance().presets.size(), 10u);
    EXPECT_EQ(DefaultCharts::instance().currentIndex, 14);
    EXPECT_EQ(DefaultCharts::instance().presets[14]->curvePostFilters.size(), 2u);
    setSettingText("dataDirectory", "");
    resetDefaultChartsForTesting();
}

TEST(ChartFixtures, ChartCsvFileIsWhatTheWriterMakes) {
    compareOrRegenerate("reference.csv", csvText());
    Chart chart(0);
    ASSERT_TRUE(chart.importCSVWithOptions(charttest::readFile(fixture("reference.csv")), ',', "-,", ",-\n"));
    EXPECT_EQ(chart.title, "Reference walk");
    EXPECT_TRUE(chart.crp.isRefChart);
    ASSERT_EQ(chart.curves.size(), 2u);
    EXPECT_EQ(chart.curves[1]->curveId.curveType, CurveDistanceAbsolute);
    ASSERT_TRUE(chart.curves[1]->maxValues[WalkingLeft]);
    EXPECT_EQ(*chart.curves[1]->maxValues[WalkingLeft], (std::vector<float>{0.2f, 0.6f, 1.0f, 0.3f}));
}
