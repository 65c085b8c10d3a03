// The files of the "chart" panel: the presets file rewritten at each change
// (through a temporary file, so a failed write keeps the old one), the
// reference chart written at destruction and read at the next start, and the
// CSV export typed into the save dialog as a user does.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <string>

#include "ui/pulse/PulseTestSupport.h"
#include "chart/CWPluginCurves.h"
#include "common/chart/DefaultCharts.h"
#include "common/framework/CWInterface.h"
#include "common/widgets/VellimComboBox.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/misc/SettingsAccess.h"
#include "testpaths.h"
#include "ui/pulse/chart/ChartsPanelSupport.h"
#include "ui/pulse/liveview/LiveViewTestSupport.h"

using charts_test::PanelWindow;

namespace {

std::string run(const std::string& command, bool& ok) {
    FILE* p = popen(command.c_str(), "r");
    std::string out;
    ok = false;
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ok = pclose(p) == 0;
    return out;
}

// Types the file name into the next file dialog and accepts it.
void typeIntoNextFileDialog(const QString& name) {
    auto* timer = new QTimer(qApp);
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, [timer, name] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        QLineEdit* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
        if (!edit) return;
        timer->stop();
        timer->deleteLater();
        edit->setText(name);
        QTest::keyClick(edit, Qt::Key_Return);
    });
    timer->start();
}

TEST(ChartsFiles, EveryChangeRewritesThePresetsFileAndItReadsBack) {
    if (!charts_test::havePython()) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "needs python3";
    PanelWindow w;
    w.paintAll();
    QListWidget* list = w.panel->form.chartsList;
    list->item(0)->setText("Knee Flexions renamed");
    auto read = charts_test::readPresetsFile(w.presetsFile());
    ASSERT_FALSE(read.empty());
    EXPECT_EQ(read.at("defaults.version"), "1");
    EXPECT_EQ(read.at("defaults.count"), "9");
    EXPECT_EQ(read.at("preset[0].title"), "Knee Flexions renamed");
    EXPECT_EQ(read.at("preset[1].title"), DefaultCharts::instance().presets[1]->title);
    // The file starts as the format says, bytes and all.
    EXPECT_EQ(pulse_test::readFile(w.presetsFile()).rfind("version default\n1 DefaultChart\n\nDefaultCharts Index default\n0", 0), 0u);

    // Presets 0, 1, 2 and 5 with 5 selected: numbered by position, keyed by dci.
    DefaultCharts& store = DefaultCharts::instance();
    for (int k : {3, 4, 6, 7, 8}) store.presets.erase(k);
    w.panel->selectChart(5);
    w.panel->saveChartSettings();
    read = charts_test::readPresetsFile(w.presetsFile());
    EXPECT_EQ(read.at("defaults.count"), "4");
    EXPECT_EQ(read.at("defaults.index"), "5");
    EXPECT_EQ(read.at("preset[3].dci"), "5");
    EXPECT_EQ(read.count("preset[4].dci"), 0u);
    resetDefaultChartsForTesting();
    loadChartSettings();
    std::vector<int> keys;
    for (const auto& e : DefaultCharts::instance().presets) keys.push_back(e.first);
    EXPECT_EQ(keys, (std::vector<int>{0, 1, 2, 5}));
    EXPECT_EQ(DefaultCharts::instance().currentIndex, 5);
}

TEST(ChartsFiles, AWriteThatFailsKeepsTheOldFileAndWarnsNamingIt) {
    PanelWindow w;
    w.paintAll();
    w.panel->saveChartSettings();
    const std::string before = pulse_test::readFile(w.presetsFile());
    ASSERT_GT(before.size(), 1000u);

    // The file size limit cuts the write short.
    w.panel->currentChart->title = "cut short";
    {
        uitest_log::Capture log;
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        small.rlim_cur = 512;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        w.panel->saveChartSettings();
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, previous);
        EXPECT_EQ(pulse_test::readFile(w.presetsFile()), before);
        EXPECT_EQ(log.count("Chart: cannot save settings to chart file '" + w.presetsFile() + "'"), 1);
    }
    // A data folder that cannot hold files.
    const std::string notAFolder = w.data.path().toStdString() + "/plain";
    pulse_test::writeFile(notAFolder, "x");
    setSettingText("dataDirectory", notAFolder);
    {
        uitest_log::Capture log;
        w.panel->saveChartSettings();
        EXPECT_EQ(log.count("Chart: cannot save settings to chart file '" + notAFolder + "/charts.settings'"), 1);
    }
    setSettingText("dataDirectory", w.data.path().toStdString());
    w.panel->saveChartSettings();
    EXPECT_NE(pulse_test::readFile(w.presetsFile()), before);
}

TEST(ChartsFiles, TheReferenceChartWrittenAtTheEndIsReadAtTheNextStart) {
    // A Python reader of tests/tools reads the written file back.
    ORVANTI_REQUIRE_PYTHON("sys");
    std::unique_ptr<PanelWindow> first(new PanelWindow);
    const std::string data = first->data.path().toStdString();
    EXPECT_TRUE(first->panel->referenceChart->crp.isRefChart);
    EXPECT_FALSE(pulse_test::exists(first->referenceFile()));
    first->panel->referenceChart->title = "Normal gait";
    // The destructor writes the file; the viewports hold the panel until the
    // window goes.
    first->data.setAutoRemove(false);
    first.reset();
    ASSERT_TRUE(pulse_test::exists(data + "/charts.reference"));
    {
        bool ok = false;
        const std::string out =
            run("/usr/bin/python3 " + std::string(ORVANTI_TEST_TOOLS) + "/chart_csv.py options '" + data +
                    "/charts.reference'",
                ok);
        EXPECT_TRUE(ok) << out;
        EXPECT_NE(out.find("Chart Options|"), std::string::npos) << out;
    }
    // The next start in the same data folder.
    const std::string text = pulse_test::readFile(data + "/charts.reference");
    PanelWindow second;
    pulse_test::writeFile(second.referenceFile(), text);
    second.panel->loadReferenceChart();
    EXPECT_EQ(second.panel->referenceChart->title, "Normal gait");
    EXPECT_TRUE(second.panel->referenceChart->crp.isRefChart);
    // A missing file gives an empty reference chart.
    EXPECT_EQ(second.panel->importChart(second.data.path().toStdString() + "/missing.csv"), nullptr);
    QDir(QString::fromStdString(data)).removeRecursively();
}

TEST(ChartsFiles, ExportTypedIntoTheSaveDialogAppendsCsvAndReadsBack) {
    // A Python reader of tests/tools reads the written file back.
    ORVANTI_REQUIRE_PYTHON("sys");
    PanelWindow w;
    w.paintAll();
    setSettingInt("qfileDialogFlags", int(QFileDialog::DontUseNativeDialog));
    const std::string folder = w.data.path().toStdString();
    setSettingText("directories/export", folder);
    w.panel->currentChart->title = "Exported chart";
    w.panel->form.exportInterpolate->setValue(100);
    const struct {
        const char* typed;
        const char* written;
    } names[] = {{"walk", "walk.csv"}, {"walk.CSV", "walk.CSV.csv"}, {"again.csv", "again.csv"}};
    for (const auto& n : names) {
        typeIntoNextFileDialog(QString::fromStdString(folder + "/" + n.typed));
        w.panel->exportChart();
        const std::string path = folder + "/" + n.written;
        ASSERT_TRUE(pulse_test::exists(path)) << n.written;
        EXPECT_EQ(settingText("directories/export", ""), path) << "the next dialog starts at the exported file";
        {
            bool ok = false;
            const std::string out =
                run("/usr/bin/python3 " + std::string(ORVANTI_TEST_TOOLS) + "/chart_csv.py options '" + path + "'", ok);
            EXPECT_TRUE(ok) << out;
            EXPECT_NE(out.find("Chart Title|Exported chart"), std::string::npos) << out;
        }
        Chart_p back = w.panel->importChart(path);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->title, "Exported chart");
    }
    // A file that cannot be written is said so, naming it.
    std::string message;
    charts_test::answerNextMessageBox(QMessageBox::Ok, &message);
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder + "/blocked.csv")));
    typeIntoNextFileDialog(QString::fromStdString(folder + "/blocked"));
    w.panel->exportChart();
    EXPECT_NE(message.find(folder + "/blocked.csv"), std::string::npos) << message;
    setSettingInt("qfileDialogFlags", 0);
}

} // namespace
