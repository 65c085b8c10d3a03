// The export's chart step on a generated walk: which chart files each mode
// writes, that both modes resample when "recording/chartInterpolate" is set,
// and that a file that cannot be written makes the export answer false,
// names the file and keeps the earlier one.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "common/chart/DefaultCharts.h"
#include "common/shot/Shot.h"
#include "core/jointangles/ClinicalActor.h"
#include "core/misc/SettingsAccess.h"
#include "core/skeleton/Skeleton.h"
#include "core/testutil/LogCapture.h"
#include "ui/common/chart/ChartShot.h"
#include "ui/common/chart/ChartTestUtil.h"
#include "ui/common/shot/ShotExportTestUtil.h"

namespace {

using exporttest::Settings;

struct WalkShot {
    std::shared_ptr<Skeleton> skeleton = clinical::loadActor();
    std::shared_ptr<Shot> shot;
    int actor = -1;
    explicit WalkShot(const std::string& file = "walker.skel") {
        charttest::WalkParams walkParams;
        walkParams.cycles = 4;
        shot = charttest::makeShot(skeleton, charttest::makeWalk(*skeleton, walkParams).poses, Rational{100, 1}, 0x8100,
                                   actor);
        shot->getActor(actor).meta["Filename"] = "actors/" + file;
    }
};

} // namespace

TEST(ShotChartExport, ModesWriteTheirFiles) {
    resetDefaultChartsForTesting();
    struct Case {
        const char* what;
        int mode;
        bool interpolate;
        std::map<std::string, std::string> files; // name -> text it contains
        std::set<std::string> absent;
    } cases[] = {
        {"mode 0: the stride table", 0, false, {{"walker.chart.csv", "Chart Title,Knee Flexions\nSeconds,"}}, {}},
        {"mode 0 interpolated: the statistics", 0, true, {{"walker.chart.csv", "curvesCount-,2,-\ncurve0-,"}}, {}},
        {"mode 1 interpolated: statistics per curve", 1, true, {{"walker.curve0.csv", "HSL 100:,"},
                                                                {"walker.curve1.csv", "HSR 0:,"}}, {}},
        {"mode 1: values per frame", 1, false, {{"walker.curve0.csv", "Timestamps,Knee Flexion/Extension Right,\n"}},
         {"walker.chart.csv"}},
        {"mode 2: nothing", 2, false, {}, {"walker.chart.csv", "walker.curve0.csv"}},
    };
    for (const Case& k : cases) {
        WalkShot w;
        charttest::TempDir dir;
        Settings s;
        s.setBool("recording/writeFBX", false, true);
        s.setBool("recording/writeChart", true, false);
        s.setInt("recording/chartExportMode", k.mode, 0);
        s.setBool("recording/chartInterpolate", k.interpolate, false);
        s.setInt("recording/chartInterpolateNumber", 101, 100);
        s.setInt("recording/chartIndex", 1, 0);
        EXPECT_TRUE(w.shot->exportData(true, dir.path(), "")) << k.what;
        for (const auto& f : k.files) {
            const std::string text = charttest::readFile(dir.file(f.first));
            EXPECT_NE(text.find(f.second), std::string::npos) << k.what << ": " << f.first << "\n" << text.substr(0, 300);
        }
        for (const std::string& f : k.absent) EXPECT_TRUE(charttest::readFile(dir.file(f)).empty()) << k.what << f;
    }
}

TEST(ShotChartExport, AFileThatCannotBeWrittenIsReportedAndTheEarlierOneKept) {
    resetDefaultChartsForTesting();
    // The temporary file beside a target of 250 characters has a name longer
    // than the file system allows, so the target cannot be replaced.
    const std::string base(240, 'w');
    WalkShot w(base + ".skel");
    charttest::TempDir dir;
    const std::string target = dir.file(base + ".chart.csv");
    charttest::writeFile(target, "earlier");
    Settings s;
    s.setBool("recording/writeFBX", false, true);
    s.setBool("recording/writeChart", true, false);
    s.setInt("recording/chartExportMode", 0, 0);
    LogCapture log;
    EXPECT_FALSE(w.shot->exportData(true, dir.path(), ""));
    EXPECT_NE(log.text().find(base + ".chart.csv"), std::string::npos) << log.text();
    EXPECT_EQ(charttest::readFile(target), "earlier");
}
