// The display controls of the "chart" panel as a user moves them: each lands
// in the current chart and, through the rewritten presets file read by a
// reader we did not write, in the chart's preset.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QTest>

#include <functional>
#include <map>
#include <string>

#include "chart/CWPluginCurves.h"
#include "common/chart/DefaultCharts.h"
#include "common/widgets/VellimComboBox.h"
#include "common/widgets/VellimSpinBox.h"
#include "ui/pulse/PulseTestSupport.h"
#include "ui/pulse/chart/ChartsPanelSupport.h"

using charts_test::PanelWindow;

namespace {

// The preset's position in the presets file (presets are numbered by
// position, keyed by their dci).
int presetPosition(int dci) {
    int i = 0;
    for (const auto& e : DefaultCharts::instance().presets) {
        if (e.first == dci) return i;
        ++i;
    }
    return -1;
}

std::string presetValue(const PanelWindow& w, const std::string& key) {
    const auto read = charts_test::readPresetsFile(w.presetsFile());
    const std::string path = "preset[" + std::to_string(presetPosition(w.panel->currentChart->dci)) + "]." + key;
    auto it = read.find(path);
    return it == read.end() ? std::string("<missing " + path + ">") : it->second;
}

TEST(ChartsParameters, OneThicknessControlStoresAllEightAndRefreshesTheForm) {
    PanelWindow w;
    w.paintAll();
    ASSERT_TRUE(w.panel->currentChart);
    CurvesPanelForm& f = w.panel->form;
    ChartParams& cp = w.panel->currentChart->cp;
    // The controls show one set of values while the chart holds others, as
    // after a change made elsewhere.
    f.frameThickness->setValueBlocked(11, true);
    f.gridThicknessX->setValueBlocked(3, true);
    f.gridThicknessY->setValueBlocked(4, true);
    f.trackLineThickness->setValueBlocked(5, true);
    f.trackPointThickness->setValueBlocked(13, true);
    {
        const QSignalBlocker a(f.fontSize), b(f.titleSize);
        f.fontSize->setValue(9);
        f.titleSize->setValue(2);
    }
    cp.frameThickness = 40;
    cp.fontSize = 1;
    f.curveThickness->setValue(7);

    const std::map<std::string, int> expected = {{"frameThickness", 11}, {"gridThicknessX", 3},
                                                 {"gridThicknessY", 4},  {"trackLineThickness", 5},
                                                 {"trackPointThickness", 13}, {"curveThickness", 7},
                                                 {"fontSize", 9},        {"titleSize", 2}};
    const std::map<std::string, int> got = {{"frameThickness", cp.frameThickness}, {"gridThicknessX", cp.gridThicknessX},
                                            {"gridThicknessY", cp.gridThicknessY}, {"trackLineThickness", cp.trackLineThickness},
                                            {"trackPointThickness", cp.trackPointThickness}, {"curveThickness", cp.curveThickness},
                                            {"fontSize", cp.fontSize}, {"titleSize", cp.titleSize}};
    EXPECT_EQ(got, expected);
    if (!charts_test::havePython()) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 missing: the presets file is not read";
    for (const auto& e : expected) EXPECT_EQ(presetValue(w, "cp." + e.first), std::to_string(e.second)) << e.first;
    // The form was refreshed from the chart: it still shows what was stored.
    EXPECT_EQ(f.frameThickness->value(), 11);
    EXPECT_EQ(f.fontSize->value(), 9);
}

TEST(ChartsParameters, EachSingleControlLandsInTheChartAndItsPreset) {
    // A Python reader of tests/tools reads the written file back.
    ORVANTI_REQUIRE_PYTHON("sys");
    PanelWindow w;
    w.paintAll();
    ASSERT_TRUE(w.panel->currentChart);
    CurvesPanelForm& f = w.panel->form;
    const ChartParams& cp = w.panel->currentChart->cp;
    struct Case {
        const char* key;
        std::function<void()> move;
        std::function<double()> stored;
        double expected;
    };
    const Case cases[] = {
        {"timeRange", [&] { f.timeRange->setValue(3.3); }, [&] { return double(cp.timeRange); }, double(3.3f)},
        {"treadmillSpeed", [&] { f.treadmillSpeed->setValue(1.7); }, [&] { return double(cp.treadmillSpeed); },
         double(1.7f)},
        {"track3DFrameCount", [&] { f.track3DFrameCount->setValue(120); }, [&] { return double(cp.track3DFrameCount); },
         120},
        {"track3DSize", [&] { f.track3DSize->setValue(33); }, [&] { return double(cp.track3DSize); }, 33},
        {"timeDivision", [&] { f.timeDivision->setCurrentIndex(3); }, [&] { return double(cp.timeDivision); }, 3},
        // No entry selected stores seconds.
        {"timeDivision", [&] { f.timeDivision->setCurrentIndex(-1); }, [&] { return double(cp.timeDivision); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        QFile::remove(QString::fromStdString(w.presetsFile()));
        c.move();
        EXPECT_EQ(c.stored(), c.expected);
        // Every change rewrote the file, so the value is the preset's at the next start.
        EXPECT_DOUBLE_EQ(double(std::stof(presetValue(w, std::string("cp.") + c.key))), c.expected);
    }
}

TEST(ChartsParameters, ThreeDimensionalModeSwitchesOnceAndThresholdKindsEndSyncPicking) {
    // A Python reader of tests/tools reads the written file back.
    ORVANTI_REQUIRE_PYTHON("sys");
    PanelWindow w;
    w.paintAll();
    ASSERT_TRUE(w.panel->currentChart);
    CurvesPanelForm& f = w.panel->form;
    w.panel->currentChart->type = ChartPeriodic;
    f.stackedWidget->setCurrentIndex(0);
    QTest::mouseClick(f.threeDimMode, Qt::LeftButton);
    EXPECT_EQ(f.stackedWidget->currentIndex(), 2);
    EXPECT_EQ(w.panel->currentChart->type, Chart3D);
    EXPECT_EQ(presetValue(w, "type"), "2");
    // Already shown: neither stored nor refreshed.
    QFile::remove(QString::fromStdString(w.presetsFile()));
    w.panel->currentChart->type = ChartFull;
    QTest::mouseClick(f.threeDimMode, Qt::LeftButton);
    EXPECT_EQ(w.panel->currentChart->type, ChartFull);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(w.presetsFile())));

    // Only "Sync Signal" (or no entry) keeps a sync-location pick going.
    const struct {
        int index;
        bool armedAfter;
    } picks[] = {{2, true}, {1, false}, {2, true}, {0, false}, {-1, true}};
    for (const auto& p : picks) {
        w.panel->syncPickArmed = true;
        f.thresholdType->setCurrentIndex(p.index);
        EXPECT_EQ(w.panel->syncPickArmed, p.armedAfter) << p.index;
    }
}

TEST(ChartsParameters, WithoutACurrentChartTheControlsChangeNothing) {
    PanelWindow w;
    ASSERT_FALSE(w.panel->currentChart);
    QFile::remove(QString::fromStdString(w.presetsFile()));
    CurvesPanelForm& f = w.panel->form;
    f.curveThickness->setValue(9);
    f.timeRange->setValue(5);
    f.track3DSize->setValue(44);
    f.timeDivision->setCurrentIndex(2);
    QTest::mouseClick(f.threeDimMode, Qt::LeftButton);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(w.presetsFile())));
    EXPECT_NE(f.stackedWidget->currentIndex(), 2);
}

} // namespace
