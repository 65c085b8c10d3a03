// The chart's CSV forms read back with Python's csv module: the statistics
// table (101 samples per kind, values in degrees, gait lines), the stride
// table with its unit headers, the per-curve files; the import of the
// statistics; and the separators, file names and cadence fields at the edges.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "ChartShot.h"
#include "ChartTestUtil.h"
#include "common/chart/Chart.h"
#include "common/chart/DefaultCharts.h"
#include "common/shot/Shot.h"
#include "core/jointangles/ClinicalActor.h"
#include "core/misc/SettingsAccess.h"
#include "core/skeleton/Skeleton.h"

using namespace charttest;

namespace {

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) out.push_back(l);
    return out;
}

std::vector<std::string> split(const std::string& s, char c) {
    std::vector<std::string> out;
    std::string cell;
    std::istringstream in(s);
    while (std::getline(in, cell, c)) out.push_back(cell);
    if (!s.empty() && s.back() == c) out.push_back("");
    return out;
}

struct WalkChart {
    std::shared_ptr<Skeleton> skeleton = clinical::loadActor();
    WalkTruth truth;
    std::shared_ptr<Shot> shot;
    int actor = -1;
    Chart chart{0};
    Curve_p left, right;
    explicit WalkChart(uint64_t id, int cycles = 8) {
        resetDefaultChartsForTesting();
        WalkParams walkParams;
        walkParams.cycles = cycles;
        truth = makeWalk(*skeleton, walkParams);
        shot = makeShot(skeleton, truth.poses, Rational{100, 1}, id, actor);
        chart.setShot(shot.get(), actor);
        chart.type = ChartPeriodic;
        chart.title = "walk";
        left = chart.addCurve(CurvePhysiologicalLeft, 0, false, false, nullptr, -1, ChartColor(), AXIS_ALL, "");
        right = chart.addCurve(CurvePhysiologicalRight, 0, false, false, nullptr, -1, ChartColor(), AXIS_ALL, "");
        chart.cp.showStridesLength = chart.cp.showStridesWidth = chart.cp.showStridesCadence = true;
        chart.cp.showPeriodizationCount = chart.cp.showPeriodizationDev = chart.cp.showPeriodizationMinMax = true;
    }
};

// Numbers agree to the six significant digits the files carry.
void expectPrinted(double written, double value, const std::string& what) {
    EXPECT_NEAR(written, value, 1e-5 * std::max(1.0, std::fabs(value))) << what;
}

} // namespace

TEST(ChartCSV, StatisticsTableReadByPythonCsv) {
    WalkChart w(0x7100);
    ASSERT_TRUE(w.left && w.right);
    TempDir dir;
    const std::string text = w.chart.exportCSVWithOptions(101, 10, ',', "-,", ",-\n");
    writeFile(dir.file("walk.chart.csv"), text);
    bool ok = false;
    const std::string out = runPython("chart_csv.py", "options " + dir.file("walk.chart.csv"), ok);
    if (!ok && !orvanti_test::pythonHas("csv")) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 with csv is missing";
    ASSERT_TRUE(ok) << "the independent reader ran and failed";
    std::map<std::string, std::string> entries;
    std::map<std::string, std::vector<std::string>> kinds;
    for (const std::string& l : lines(out)) {
        const auto cells = split(l, '|');
        if (cells.size() == 4) kinds[cells[0] + " " + cells[1]] = {cells[2], cells[3]};
        else if (cells.size() >= 2) entries[cells[0]] = cells[1];
    }
    EXPECT_EQ(entries["Chart Title"], "walk");
    EXPECT_EQ(entries["version"], "2");
    EXPECT_EQ(entries["curvesCount"], "2");
    // Gait lines: our figures to three digits.
    float ml = 0, mr = 0, wl = 0, wr = 0;
    const float speed = w.chart.getStrideFigures(0, false, nullptr, nullptr, &ml, &mr);
    w.chart.getStepFigures(0, false, nullptr, nullptr, &wl, &wr);
    auto three = [](float v) {
        std::ostringstream s;
        s.precision(3);
        s << v;
        return s.str();
    };
    // The estimate from the nearly resting stance feet is above 0, so it is shown.
    ASSERT_GT(speed, 0.0f);
    EXPECT_EQ(entries["Strides Length"], "Length left: " + three(ml) + " mm  right: " + three(mr) + " mm " +
                                             "   estimated speed: " + three(speed) + " m/s");
    EXPECT_EQ(entries["Strides Width"], "Width left: " + three(wl) + " mm  right: " + three(wr) + " mm ");
    EXPECT_EQ(entries["Strides Cadence"], three(w.chart.getCadence(false)) + " steps per minute");
    EXPECT_NE(entries["periods count"].find(" periods"), std::string::npos);
    // Statistics: 101 rows per kind, equal to the curve's statistics in degrees.
    int index = 0;
    for (const Curve_p& c : {w.left, w.right}) {
        const Curve_p S = w.chart.reinterpolatePeriodStats(c, PeriodizationAll, 101);
        ASSERT_TRUE(S);
        for (int k : {WalkingLeft, WalkingRight}) {
            const std::string key = "curve" + std::to_string(index) + " " + (k == 0 ? "HSL" : "HSR");
            ASSERT_TRUE(kinds.count(key)) << key << "\n" << out;
            EXPECT_EQ(kinds[key][0], "101");
            const auto rows = split(kinds[key][1], ';');
            ASSERT_EQ(rows.size(), 101u);
            for (size_t j = 0; j < 101; ++j) {
                const auto n = split(rows[j], ',');
                ASSERT_EQ(n.size(), 4u);
                expectPrinted(std::stod(n[0]), (*S->avgValues[k])[j] * 57.29578, key + " avg");
                expectPrinted(std::stod(n[1]), (*S->devValues[k])[j] * 57.29578, key + " dev");
                expectPrinted(std::stod(n[2]), (*S->minValues[k])[j] * 57.29578, key + " min");
                expectPrinted(std::stod(n[3]), (*S->maxValues[k])[j] * 57.29578, key + " max");
            }
        }
        ++index;
    }
    // Reading the text back gives the statistics (in the file's units).
    Chart back(0);
    back.importCSV(text, ',', "-,", ",-\n");
    EXPECT_EQ(back.title, "walk");
    ASSERT_EQ(back.curves.size(), 2u);
    const Curve_p S = w.chart.reinterpolatePeriodStats(w.left, PeriodizationAll, 101);
    ASSERT_TRUE(back.curves[0]->avgValues[0]);
    EXPECT_EQ(back.curves[0]->periodLength[0], 101u);
    for (size_t j = 0; j < 101; ++j)
        expectPrinted((*back.curves[0]->avgValues[0])[j], (*S->avgValues[0])[j] * 57.29578, "imported avg");
}

TEST(ChartCSV, StrideTableAndCurveFilesReadByPythonCsv) {
    WalkChart w(0x7200, 4);
    TempDir dir;
    writeFile(dir.file("strides.csv"), w.chart.exportStridesCSV(",", "\n"));
    bool ok = false;
    const auto out = lines(runPython("chart_csv.py", "table " + dir.file("strides.csv"), ok));
    if (!ok && !orvanti_test::pythonHas("csv")) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 with csv is missing";
    ASSERT_TRUE(ok) << "the independent reader ran and failed";
    // The first csv row is the title; the table's header follows it.
    ASSERT_GE(out.size(), 3u);
    const auto header = split(out[2].substr(0, out[2].size()), '|');
    const std::vector<std::string> want = {"Seconds", "Left Stride Length [mm]", "Right Stride Length [mm]",
                                           "Left Stride Width [mm]", "Right Stride Width [mm]",
                                           "Strides Cadence [steps/m]", "Step Length [mm]"};
    ASSERT_GE(header.size(), want.size() + 2);
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(header[i], want[i]);
    EXPECT_NE(header[7].find("Knee Flexion/Extension Left [deg]"), std::string::npos) << header[7];
    const size_t frames = w.truth.poses.size();
    ASSERT_EQ(out.size(), 3 + frames) << "title, its row count, the header, one row per frame";
    for (size_t j = 0; j < frames; j += 37) {
        const auto cells = split(out[3 + j], '|');
        expectPrinted(std::stod(cells[0]), j / 100.0, "time");
        expectPrinted(std::stod(cells[7]), w.left->values[j] * 57.29578, "left angle");
        expectPrinted(std::stod(cells[8]), w.right->values[j] * 57.29578, "right angle");
    }
    // After the last heel strike of a side the cadence fields are empty.
    const auto lastRow = split(out.back(), '|');
    EXPECT_EQ(lastRow[5], "");
    EXPECT_EQ(lastRow[6], "");

    // One file per curve: "Timestamps", the curve's name, one row per frame.
    const std::string base = dir.file("walk.curve.csv");
    ASSERT_TRUE(w.chart.exportCSV(base, 0, ',', "-,", ",-\n"));
    const auto file = lines(runPython("chart_csv.py", "table " + dir.file("walk.curve1.csv"), ok));
    ASSERT_TRUE(ok);
    EXPECT_EQ(file[0], "Timestamps|Knee Flexion/Extension Right|");
    ASSERT_EQ(file[1], std::to_string(frames));
    const auto row = split(file[2 + 10], '|');
    EXPECT_EQ(row[0], std::to_string(w.chart.timestamps[10]));
    expectPrinted(std::stod(row[1]), w.right->values[10] * 57.29578, "file value");
    EXPECT_EQ(w.right->name, "Knee Flexion/Extension Right reference");
    // Statistics files: 101 rows per kind.
    const std::string stats = dir.file("stats.curve.csv");
    ASSERT_TRUE(w.chart.exportCSV(stats, 101, ',', "-,", ",-\n"));
    const std::string text = readFile(dir.file("stats.curve0.csv"));
    size_t rows = 0;
    for (const std::string& l : lines(text)) rows += l.rfind("HSL ", 0) == 0 && l.find(":,") != std::string::npos;
    EXPECT_EQ(rows, 101u);
}

TEST(ChartCSV, SeparatorsNamesAndFailures) {
    Chart chart(0);
    chart.shot = nullptr;
    chart.title = "t";
    // With ';' the markers take the delimiter in place of their commas.
    const std::string semi = chart.exportCSVWithOptions(0, 10, ';', "-,", ",-\n");
    EXPECT_EQ(lines(semi)[0], "Chart Title-;t;-");
    // A chart that is not periodic, or has no shot, writes no gait lines.
    chart.cp.showStridesLength = true;
    EXPECT_EQ(chart.exportCSVWithOptions(0, 8, ',', "-,", ",-\n"), "Chart Title-,t,-\ncurvesCount-,0,-\n");
    // File names: the index goes before the last dot, or at the end.
    TempDir dir;
    auto c = std::make_shared<Curve>(CurveJoint, 0, 0, ChartColor(1, 1, 1), "a");
    for (int i = 0; i < 3; ++i) chart.curves.push_back(std::make_shared<Curve>(CurveJoint, i, 0, ChartColor(1, 1, 1), "c"));
    ASSERT_TRUE(chart.exportCSV(dir.file("out.curve.csv"), 0, ',', "-,", ",-\n"));
    EXPECT_FALSE(readFile(dir.file("out.curve2.csv")).empty());
    ASSERT_TRUE(chart.exportCSV(dir.file("plain"), 0, ',', "-,", ",-\n"));
    EXPECT_FALSE(readFile(dir.file("plain2")).empty());
    EXPECT_EQ(chart.curves[0]->name, "c reference reference");
    // A file that cannot be written is named and answered false; the others are written.
    ASSERT_EQ(std::system(("mkdir -p '" + dir.file("blocked1.csv") + "/x'").c_str()), 0);
    LogCapture log;
    EXPECT_FALSE(chart.exportCSV(dir.file("blocked.csv"), 0, ',', "-,", ",-\n"));
    EXPECT_TRUE(log.contains("blocked1.csv")) << log.all();
    EXPECT_FALSE(readFile(dir.file("blocked2.csv")).empty());
    // Without a shot the stride table has no frame rate: its rows count frames.
    {
        Chart bare(0);
        bare.shot = nullptr;
        bare.timestamps = {0, 10000, 20000};
        const auto rows = lines(bare.exportStridesCSV(",", "\n"));
        ASSERT_EQ(rows.size(), 5u);
        EXPECT_EQ(rows[1], "Seconds,");
        EXPECT_EQ(rows[4], "2,");
    }
    // The reader refuses markers without the delimiter.
    Chart back(0);
    LogCapture refuse;
    back.importCSV("Chart Title-,x,-\n", ';', "-,", ",-\n");
    EXPECT_TRUE(refuse.contains("The CSV delimiter ';' must be part of the other delimiters"));
    EXPECT_TRUE(back.title.empty());
}
