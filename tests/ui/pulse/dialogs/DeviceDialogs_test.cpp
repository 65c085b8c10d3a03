// The GPU state, clock and latency dialogs: their texts, the master clock
// choice, the clock curves of cameras with and without samples, and the
// latency table read back by Python's csv module.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGraphicsView>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTreeWidget>

#include "../shotmanagement/ShotManagementTestSupport.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/widgets/ChartWidget.h"
#include "core/graph/FrameStatistics.h"
#include "core/image/ComputeDevices.h"
#include "core/misc/Clock.h"
#include "core/misc/VellimTime.h"
#include "dialogs/ClockDialog.h"
#include "dialogs/GpuStateDialog.h"
#include "dialogs/LatencyDialog.h"
#include "io/video/VideoLoaderFactory.h"
#include "testpaths.h"

namespace {

// An unset variable reads as an empty array, so ordinary runs write nothing. The result of the
// save is ignored: a folder that cannot be written to does not fail a test.
void screenshot(QWidget& w, const char* name) {
    const QByteArray dir = qgetenv("ORVANTI_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    w.grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
}

class DeviceDialogsTest : public ::testing::Test {
protected:
    void SetUp() override { sm_test::ensureApplication(); }
    // The device list lives in a singleton. Emptying it after each test, even one that stopped at
    // a failed assertion, lets the next one start without devices.
    void TearDown() override { ComputeDeviceManager::instance().setDevicesForTesting({}); }
};

TEST_F(DeviceDialogsTest, GpuStateNamesTheUsableDevicesOrSaysThereIsNone) {
    {
        GpuStateDialog d;
        EXPECT_EQ(d.deviceLabel->text(), "No compatible GPUs were detected.");
        EXPECT_EQ(d.cudaLabel->text(), "This version is built without CUDA support.");
        EXPECT_EQ(d.aiLabel->text(), "AI is disabled.");
        for (QLabel* l : {d.deviceLabel, d.cudaLabel, d.aiLabel}) EXPECT_EQ(l->styleSheet(), GpuStateDialog::BAD_STYLE);
        EXPECT_TRUE(d.progressBar->isHidden());
        d.show();
        screenshot(d, "gpu_state_dialog");
    }
    ComputeDeviceManager::instance().setDevicesForTesting(
        {{"Test GPU A", true}, {"Broken GPU", false}, {"Test GPU B", true}});
    // A new dialog is built after the list has changed, and its texts are checked without an
    // update. The device marked false is left out, and each name ends with a line break, the last
    // one included.
    GpuStateDialog d;
    EXPECT_EQ(d.deviceLabel->text(), "Test GPU A\nTest GPU B\n");
    EXPECT_EQ(d.deviceLabel->styleSheet(), GpuStateDialog::GOOD_STYLE);
}

TEST_F(DeviceDialogsTest, ClockDialogKeepsOneMasterAndFollowsTheCamerasClocks) {
    // The setting and the clock source are both reset before the dialog is built, so that it opens
    // with the first row as master whatever ran before.
    UiSettings::instance().defineInt("devices/clock", 0);
    setClockSource(0);
    ClockDialog d;
    d.show();
    QTreeWidget* tree = d.clockTree;
    ASSERT_EQ(tree->topLevelItemCount(), 4);
    EXPECT_EQ(tree->topLevelItem(0)->checkState(0), Qt::Checked);
    // Unchecking the master checks it again; checking another leaves only it.
    tree->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(tree->topLevelItem(0)->checkState(0), Qt::Checked);
    // Checking a row has to reach three places: the clock in use, the stored setting and the check
    // marks of the other rows.
    tree->topLevelItem(1)->setCheckState(0, Qt::Checked);
    EXPECT_EQ(getClockSource(), 1);
    EXPECT_EQ(UiSettings::instance().getInt("devices/clock"), 1);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(tree->topLevelItem(k)->checkState(0) == Qt::Checked, k == 1) << k;
    setClockSource(0);
    EXPECT_TRUE(d.startTimeLabel->text().startsWith("Start time: "));
    EXPECT_FALSE(tree->topLevelItem(2)->text(2).isEmpty());

    // Two cameras in the live shot: one clock with samples, one without.
    Shot* live = Shot::getLiveShot();
    ASSERT_TRUE(live);
    // The live shot may already hold cameras, so the new rows are found relative to this count.
    // The camera names count from 1, hence before + 1 for the first new one.
    const size_t before = live->cameras.size();
    VideoLoader* a = live->adoptCamera(std::make_unique<VideoLoaderDummy>(0, 0, Rational{50, 1}, 10));
    VideoLoader* b = live->adoptCamera(std::make_unique<VideoLoaderDummy>(1, 0, Rational{50, 1}, 10));
    ASSERT_TRUE(a->getClock() && b->getClock());
    // The curve shows the gaps between neighbouring samples: 160 - 100 = 60 and 230 - 160 = 70, so
    // three samples give two values. The second camera's clock has no samples and adds no curve.
    a->getClock()->entries = {100, 160, 230};
    b->getClock()->entries.clear();
    d.update();
    ASSERT_TRUE(d.camerasItem);
    ASSERT_GE(d.camerasItem->childCount(), int(before + 2));
    QTreeWidgetItem* rowA = d.camerasItem->child(int(before));
    EXPECT_EQ(rowA->text(0), QString("Camera %1").arg(before + 1));
    EXPECT_TRUE(rowA->text(1).endsWith(" (owner)"));
    EXPECT_EQ(rowA->text(2), "Disabled");
    EXPECT_EQ(rowA->text(3), "AutoSync");
    EXPECT_EQ(d.statusLabel->text(), "Some cameras are unsynchronized.");
    ASSERT_EQ(d.chart->curves.size(), 1u);
    EXPECT_EQ(d.chart->curves.begin()->second.values, (std::vector<float>{60, 70}));
    // A clock that loses its samples loses its curve.
    a->getClock()->entries.clear();
    d.update();
    EXPECT_TRUE(d.chart->curves.empty());
    screenshot(d, "clock_dialog");
    // Takes the two added cameras out of both lists, the owning one and the plain one, so that
    // later tests find the live shot as it was.
    live->ownedCameras.resize(live->ownedCameras.size() - 2);
    live->cameras.resize(before);
}

// A record with two devices (numbers 7 and 3) whose stages run from the
// frame's time on, and a message holding a quote.
void fillRecord(int64_t t) {
    FrameStatsRegistry::get(t, true);
    FrameStatsRegistry::setStageTime(t, STAGE_OPTIMIZATION_START, t + 1000);
    // Times are in microseconds: the optimization runs from t + 1000 to t + 5000, which the dialog
    // must show as 4.0 ms.
    FrameStatsRegistry::setStageTime(t, STAGE_OPTIMIZATION_END, t + 5000);
    FrameStatsRegistry::setStageTime(t, STAGE_RETARGET_START, t + 5000);
    FrameStatsRegistry::setStageTime(t, STAGE_RETARGET_END, t + 6000);
    FrameStatsRegistry::setStageTime(t, STAGE_TIMEOUT_END, t + 9000);
    // Device 7 is entered before device 3, so an ascending order in the table cannot come from the
    // order of entry. The 10 * device term keeps their times apart: slot 0 is t - 7930 for device
    // 7 and t - 7970 for device 3.
    for (int device : {7, 3})
        for (int slot = 0; slot < 4; ++slot)
            FrameStatsRegistry::setDeviceTime(t, device, slot, t - 8000 + 1500 * slot + 10 * device);
    // The quotes and the comma would break a naively written CSV row, so the field has to be
    // quoted and its inner quotes escaped.
    FrameStatsRegistry::appendMessage(t, "say \"cheese\", twice");
}

TEST_F(DeviceDialogsTest, LatencyTableKeepsItsColumnsForPythonsCsv) {
    FrameStatsRegistry::clearForTesting();
    LatencyDialog d;
    d.timeWindow = 5;
    d.update(); // hidden: nothing happens
    EXPECT_TRUE(d.frameRecords.empty());
    d.show();
    // The records the update will fetch: the last five frame times from now.
    const int64_t now = getTime() - FrameStatsRegistry::streamStartTime();
    // The records lie 20000 apart, from now + 40000 back to now - 100000. Those ahead of now cover
    // the time that passes before the update below.
    for (int j = 0; j < 8; ++j) fillRecord(now + 40000 - j * 20000);
    d.update();
    ASSERT_FALSE(d.frameRecords.empty());
    EXPECT_TRUE(d.statisticsLabel->text().startsWith("Latency: Transfer: "));
    d.selectRow(0);
    EXPECT_TRUE(d.detailsLabel->text().contains("Optimization: 4.0 ms"));
    // Compares the label with the record itself, because row 0 need not be one of the records that
    // were given a message.
    EXPECT_EQ(d.messageLabel->text().isEmpty(), d.frameRecords[0]->message.empty());
    d.zoomPlus();
    d.zoomMinus();
    // The two zoom factors do not cancel exactly: their product falls short of 1 by about 1e-13,
    // so the expected value is written as that product.
    EXPECT_NEAR(d.graphView->transform().m11(), 1.111111111111 * 0.9, 1e-12);
    screenshot(d, "latency_dialog");

    QTemporaryDir dir;
    const QString path = dir.path() + "/timings.csv";
    ASSERT_TRUE(d.saveTo(path));
    const QString script = QString::fromStdString(orvanti_test::sourceDir() + "/tests/tools/latency_csv.py");
    QProcess p;
    // The arguments go to the process as a list without a shell, so a space in the path needs no
    // quoting.
    p.start("/usr/bin/python3", {script, path});
    // Only a python3 that is not there skips; one that ran and could not read
    // the table fails the case with what it said.
    if (!p.waitForStarted(60000))
        ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 is missing: " << p.errorString().toStdString();
    ASSERT_TRUE(p.waitForFinished(60000)) << "python3 did not finish reading the table";
    ASSERT_TRUE(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
        << "python3 could not read the table (exit " << p.exitCode() << "): "
        << p.readAllStandardError().toStdString();
    const QStringList rows = QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    // The script prints one line for the table's header and one for each record, in the order of
    // the dialog's records. Its fields are separated by tabs: the number of columns, the message
    // and the first device time.
    ASSERT_EQ(rows.size(), int(d.frameRecords.size()) + 1);
    EXPECT_EQ(rows[0].section('\t', 0, 0), "36");
    for (int r = 1; r < rows.size(); ++r) {
        const auto& record = *d.frameRecords[size_t(r - 1)];
        // A row has 36 fixed columns and 13 more for each device, so a record with both devices
        // has 36 + 26 = 62. The header names the fixed ones alone.
        EXPECT_EQ(rows[r].section('\t', 0, 0).toInt(), 36 + 13 * int(record.deviceTimes.size()));
        EXPECT_EQ(rows[r].section('\t', 1, 1).toStdString(), record.message);
        // Devices by ascending number: device 3's time comes first.
        if (record.deviceTimes.count(3)) {
            EXPECT_EQ(rows[r].section('\t', 2, 2).toLongLong(), record.deviceTimes.at(3).times[0]);
        }
    }
}

} // namespace
