// The occluder panel in the main window: masks of a recorded shot stored as
// occluderNN.png beside it (a background image only where none exists yet),
// those of the live shot under the camera's device id in the data directory,
// every file read back by OpenCV's Python bindings; a cleared mask deletes its
// file; no camera, no directory and no live initialiser as the user meets them.
#include <gtest/gtest.h>

#include <QDir>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QScrollArea>
#include <QTest>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "FixtureShot.h"
#include "io/shot/FileSystemDatabase.h"
#include "testpaths.h"
#include "common/viewport/CentralWindow.h"
#include "core/buffer/BackgroundModelBuffer.h"
#include "core/misc/SettingsAccess.h"
#include "occluder/CWPluginOccluder.h"
#include "ui/common/chart/ChartShot.h"
#include "ui/pulse/MainWindowSupport_testutil.h"
#include "ui/pulse/PulseTestSupport.h"
#include "ui/pulse/ToolPanelSupport_testutil.h"

using tool_test::LogCapture;
using tool_test::ToolWindow;

namespace {

// The size of the cameras' masks in the tests with made-up shots; a full image has 64 x 48 = 3072
// pixels.
constexpr int W = 64, H = 48;

// A mask with a filled rectangle of w x h pixels.
cv::Mat mask(int w, int h) {
    // The rectangle starts at column 2, row 3, so the first pixel stays 0 and the non-zero count
    // is exactly w * h while the rectangle fits, for example 5 x 4 = 20.
    cv::Mat m(H, W, CV_8UC1, cv::Scalar(0));
    cv::rectangle(m, cv::Rect(2, 3, w, h), cv::Scalar(255), cv::FILLED);
    return m;
}

// "<name> <channels> <h> <w> <dtype> <non-zero> <first pixel>" per file, as
// OpenCV reads it; "skip" without OpenCV's Python bindings.
std::map<std::string, std::string> readPngs(const std::string& dir, const std::vector<std::string>& names) {
    std::string args;
    for (const std::string& n : names) args += " '" + dir + "/" + n + "'";
    bool ok = false;
    const std::string out = charttest::runPython("occluder_png_check.py", args, ok);
    // An empty map means that the script could not run. A file that does not exist still gets an
    // entry, with the text "missing", so the two cases can be told apart.
    std::map<std::string, std::string> files;
    if (!ok) return files;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        // Only the first blank splits the line: the bare file name becomes the key and the rest
        // stays one string to compare.
        const size_t blank = line.find(' ');
        if (blank != std::string::npos) files[line.substr(0, blank)] = line.substr(blank + 1);
    }
    return files;
}

// Waits for a scheduled store to finish. The timer must be running at the start, or the wait would
// succeed at once without anything having been stored. qWaitFor keeps processing events, which the
// timer needs in order to fire. A failed ASSERT leaves only this helper.
void waitForStore(CWPluginOccluder& panel) {
    ASSERT_TRUE(panel.storeTimer.isActive());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !panel.storeTimer.isActive(); }, 60000));
}

// Four cameras in a temporary directory. Their device ids start at 0x100 and differ from their
// positions, so a file named after the wrong one would be noticed: a recorded shot uses
// occluder01.png for position 1, not its id 0x101.
struct RecordedShot {
    QTemporaryDir dir;
    std::shared_ptr<Shot> shot = std::make_shared<Shot>();
    RecordedShot() {
        shot->directory = dir.path().toStdString();
        for (int i = 0; i < 4; ++i) mw_test::addCamera(*shot, i, 0x100 + i, "S" + std::to_string(i), "cam");
    }
};

TEST(OccluderPanel, StoresMasksBesideTheShotAndBackgroundsOnlyWhereMissing) {
    ToolWindow w;
    auto panel = w.panel<CWPluginOccluder>("occluder");
    ASSERT_TRUE(panel);
    RecordedShot r;
    const std::string dir = r.shot->directory;
    // Camera 0: no model. 1: a colour background (RGB 200, 30, 10). 2: a model
    // without background image. 3: a model whose background03.png exists.
    cv::Mat rgb(H, W, CV_8UC3, cv::Scalar(200, 30, 10));
    cv::Mat noise;
    cv::cvtColor(rgb, noise, cv::COLOR_RGB2RGBA);
    r.shot->backgroundModelsDistorted.resize(4);
    r.shot->backgroundModelsDistorted[1] = std::make_shared<BackgroundModelBuffer>(1, 0, rgb, noise);
    r.shot->backgroundModelsDistorted[2] = std::make_shared<BackgroundModelBuffer>(2, 0, cv::Mat(), cv::Mat());
    // This mask is set on the model itself, the others through the shot; both ways have to reach
    // the files.
    r.shot->backgroundModelsDistorted[2]->setOccluder(mask(5, 4));
    r.shot->setOccluder(1, mask(10, 10));
    r.shot->setOccluder(3, mask(20, 5));
    // Not a valid PNG on purpose: any rewrite of the background would change these bytes. For the
    // same reason it is left out of the files read by OpenCV below.
    pulse_test::writeFile(dir + "/background03.png", "kept as it was");
    w.show(r.shot);

    // Position 3 is asked for twice but stays pending once, at its first place, so the list reads
    // 3, 1, 2, 0.
    for (int p : {3, 1, 2, 0, 3}) panel->scheduleStore(p);
    EXPECT_EQ(panel->pendingPositions, (std::vector<int>{3, 1, 2, 0}));
    EXPECT_EQ(panel->targetDirectory, dir);
    // The store runs from the timer during the wait, so the capture has to start before it.
    LogCapture log;
    waitForStore(*panel);
    EXPECT_TRUE(panel->pendingPositions.empty());
    EXPECT_TRUE(panel->targetDirectory.empty());
    EXPECT_TRUE(log.contains("no live actor initialisation")) << "the hand-over is skipped with a note";

    EXPECT_EQ(pulse_test::readFile(dir + "/background03.png"), "kept as it was");
    // Hidden files are listed too, so a leftover temporary file with a leading dot would show up.
    // Sorting by name gives a fixed order to compare. Position 0 was scheduled as well but has no
    // mask, and so gets neither file.
    const QStringList written = QDir(QString::fromStdString(dir)).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    EXPECT_EQ(written, QStringList({"background01.png", "background02.png", "background03.png", "occluder01.png",
                                    "occluder02.png", "occluder03.png"}))
        << "nothing else, no temporary file left behind";
    const auto files = readPngs(dir, {"occluder00.png", "background00.png", "occluder01.png", "background01.png",
                                      "occluder02.png", "background02.png", "occluder03.png"});
    // Comes after the checks that need no Python, so those still run where the bindings are
    // missing.
    if (files.empty()) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 with OpenCV's bindings is missing";
    // The mask counts are the rectangle areas: 10 x 10 = 100, 5 x 4 = 20 and 20 x 5 = 100. In the
    // colour background all 3072 pixels are non-zero.
    const struct {
        const char* file;
        const char* read; // channels, height, width, type, non-zero pixels, first pixel
    } expected[] = {
        {"occluder00.png", "missing"},
        {"background00.png", "missing"},
        {"occluder01.png", "1 48 64 uint8 100 0"},
        {"background01.png", "3 48 64 uint8 3072 10,30,200"}, // BGR in the file
        {"occluder02.png", "1 48 64 uint8 20 0"},
        {"background02.png", "1 48 64 uint8 0 0"}, // black, the mask's size
        {"occluder03.png", "1 48 64 uint8 100 0"},
    };
    for (const auto& e : expected) {
        auto it = files.find(e.file);
        ASSERT_NE(it, files.end()) << e.file;
        EXPECT_EQ(it->second, e.read) << e.file;
    }
}

TEST(OccluderPanel, AClearedMaskDeletesItsFileAndNoCameraChangesNothing) {
    ToolWindow w;
    auto panel = w.panel<CWPluginOccluder>("occluder");
    RecordedShot r;
    const std::string dir = r.shot->directory;
    for (unsigned i = 0; i < 4; ++i) r.shot->setOccluder(i, mask(10, 10));
    w.show(r.shot);
    // A position of -1 schedules every camera of the shown shot, in ascending order.
    panel->scheduleStore(-1);
    EXPECT_EQ(panel->pendingPositions, (std::vector<int>{0, 1, 2, 3}));
    waitForStore(*panel);
    // The files must exist first; otherwise the checks for deleted files further down would pass
    // without any deletion.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(pulse_test::exists(dir + "/occluder0" + std::to_string(i) + ".png"));

    CentralWindow* viewport = w.cw()->mainViewport();
    ASSERT_TRUE(viewport);
    viewport->setFreeCamera();
    // The focused viewport is set by hand, so that the clear button works on the viewport whose
    // camera the test controls.
    w.cw()->focusedViewport = viewport;
    QTest::mouseClick(panel->clearButton, Qt::LeftButton);
    EXPECT_FALSE(panel->storeTimer.isActive()) << "no camera in the viewport: nothing to clear";
    EXPECT_TRUE(panel->pendingPositions.empty());

    viewport->setCamera(2, *r.shot->cameras[2]->getCamera(-1));
    ASSERT_EQ(viewport->cameraIndex, 2);
    QTest::mouseClick(panel->clearButton, Qt::LeftButton);
    // Clearing does not remove the file at once. It schedules a store for the position, and that
    // store finds no mask and deletes the file.
    EXPECT_EQ(panel->pendingPositions, (std::vector<int>{2}));
    waitForStore(*panel);
    EXPECT_FALSE(pulse_test::exists(dir + "/occluder02.png"));
    EXPECT_TRUE(pulse_test::exists(dir + "/occluder01.png"));
    EXPECT_TRUE(pulse_test::exists(dir + "/background02.png")) << "the background stays";

    // Clear All clears as many cameras as the live shot has (two here) and
    // stores every camera of the shown shot.
    Shot* live = Shot::getLiveShot();
    mw_test::addCamera(*live, 0, 0x900, "L0", "live");
    mw_test::addCamera(*live, 1, 0x901, "L1", "live");
    QTest::mouseClick(panel->clearAllButton, Qt::LeftButton);
    live->clearCameras();
    EXPECT_EQ(panel->pendingPositions, (std::vector<int>{0, 1, 2, 3}));
    waitForStore(*panel);
    // Masks 0 and 1 go because the live shot has two cameras, and 2 was cleared before. Position 3
    // is stored again with its mask intact, so its file remains.
    const bool present[] = {false, false, false, true};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(pulse_test::exists(dir + "/occluder0" + std::to_string(i) + ".png"), present[i]) << "camera " << i;
}

TEST(OccluderPanel, TheLiveShotsMaskGoesIntoTheDataDirectoryUnderTheDeviceId) {
    ToolWindow w;
    auto panel = w.panel<CWPluginOccluder>("occluder");
    QTemporaryDir home;
    // Neither "new" nor "data" exists yet, so the store has to create both levels.
    const std::string data = home.path().toStdString() + "/new/data";
    // The old directory is kept to be put back, since the setting outlives this test.
    const std::string oldData = settingText("dataDirectory", "");
    UiSettings::instance().setString("dataDirectory", QString::fromStdString(data));
    Shot* live = Shot::getLiveShot();
    // The id appears in the file name as lower-case hexadecimal digits, occluder1a2b.png, instead
    // of the position 0.
    mw_test::addCamera(*live, 0, 0x1a2b, "L0", "live");
    live->setOccluder(0, mask(6, 6));
    w.show(nullptr); // the live shot is shown
    ASSERT_EQ(CWInterface::shownShot().get(), live);
    panel->scheduleStore(0);
    EXPECT_EQ(panel->targetDirectory, data);
    waitForStore(*panel);
    const auto files = readPngs(data, {"occluder1a2b.png", "background00.png", "occluder00.png"});
    // The live shot and the setting are put back before the ASSERT and the possible skip below.
    // Either of them returns from the test, and the changes would then reach later tests.
    live->backgroundModelsDistorted.clear();
    live->clearCameras();
    UiSettings::instance().setString("dataDirectory", QString::fromStdString(oldData));
    ASSERT_TRUE(pulse_test::exists(data + "/occluder1a2b.png")) << "the missing directories are made";
    EXPECT_EQ(QDir(QString::fromStdString(data)).entryList(QDir::Files).size(), 1) << "no background file";
    if (files.empty()) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 with OpenCV's bindings is missing";
    // 6 x 6 = 36 mask pixels. The lookup with at() throws for an absent name, but the file's
    // existence was asserted above.
    EXPECT_EQ(files.at("occluder1a2b.png"), "1 48 64 uint8 36 0");
}

TEST(OccluderPanel, ADirectoryThatCannotBeMadeKeepsThePositionsPending) {
    ToolWindow w;
    auto panel = w.panel<CWPluginOccluder>("occluder");
    RecordedShot r;
    // A plain file stands where a parent folder would be needed, so creating the shot's directory
    // below it fails whatever the user's rights are.
    const std::string blocker = r.shot->directory + "/plain";
    pulse_test::writeFile(blocker, "a file, no folder");
    r.shot->directory = blocker + "/shot";
    r.shot->setOccluder(1, mask(4, 4));
    w.show(r.shot);
    LogCapture log;
    panel->scheduleStore(1);
    waitForStore(*panel);
    EXPECT_TRUE(log.contains("Cannot create application data directory " + blocker + "/shot"));
    // The timer has stopped by now while position 1 is still listed, so the failed store drops
    // nothing; waiting alone does not start another attempt.
    EXPECT_EQ(panel->pendingPositions, (std::vector<int>{1})) << "kept for the next store";
    EXPECT_FALSE(pulse_test::exists(blocker + "/shot"));
}

TEST(OccluderPanel, AMaskThatCannotBeWrittenIsReportedAndTheOthersAreStored) {
    ToolWindow w;
    auto panel = w.panel<CWPluginOccluder>("occluder");
    RecordedShot r;
    const std::string dir = r.shot->directory;
    // A folder where camera 1's mask file would go: the rename onto it fails.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir + "/occluder01.png/kept")));
    r.shot->setOccluder(1, mask(4, 4));
    r.shot->setOccluder(2, mask(4, 4));
    w.show(r.shot);
    LogCapture log;
    // All positions are stored in ascending order, so the failure at 1 comes before 2 and shows
    // that the loop goes on after an error.
    panel->scheduleStore(-1);
    waitForStore(*panel);
    EXPECT_TRUE(log.contains("Cannot write occluder mask " + dir + "/occluder01.png"));
    EXPECT_TRUE(QDir(QString::fromStdString(dir + "/occluder01.png/kept")).exists()) << "nothing is lost";
    EXPECT_TRUE(pulse_test::exists(dir + "/occluder02.png"));
    const QStringList files = QDir(QString::fromStdString(dir)).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    // background01.png is there although its mask could not be written: the two files of a camera
    // are stored independently. The folder occluder01.png is not listed because only files are
    // asked for, and cameras 0 and 3 have no mask.
    EXPECT_EQ(files, QStringList({"background01.png", "background02.png", "occluder02.png"}))
        << "no temporary file is left behind";
}

// A recorded shot opened without its first camera's stream: the mask drawn on
// the camera that opened goes to that camera's own file, and the left-out
// camera's file stays as it was.
TEST(OccluderPanel, AShotWithoutItsFirstStreamStoresTheMaskUnderTheCamerasOwnNumber) {
    ToolWindow w;
    auto panel = w.panel<CWPluginOccluder>("occluder");
    QTemporaryDir tmp;
    const std::string dir = tmp.path().toStdString() + "/shot";
    FixtureShotTruth truth;
    std::string error;
    FixtureShotOptions options;
    options.frames = 4;
    options.withActors = false;
    ASSERT_TRUE(makeFixtureShot(dir, orvanti_test::sourceDir() + "/resources/Ravarid/data", truth, error, options))
        << error;
    // The stream has to be gone before the shot is loaded, as this is what makes the first camera
    // drop out. std::remove returns 0 on success.
    ASSERT_EQ(std::remove((dir + "/stream00.avi").c_str()), 0);
    // The bytes are taken before the store and must not be empty, or the comparison at the end
    // would prove nothing.
    const std::string before00 = pulse_test::readFile(dir + "/occluder00.png");
    ASSERT_FALSE(before00.empty());
    // The shot is loaded under this fixed id, so values left in the registry from an earlier load
    // are removed first, and its own at the end.
    ShotMetaDataRegistry::instance().erase(~shotid_t(0));
    auto shot = std::make_shared<Shot>();
    ASSERT_TRUE(shot->metaData(dir, ~shotid_t(0), false, true));
    ASSERT_EQ(shot->cameras.size(), 1u);
    // Two numberings meet here: the only loaded camera has position 0 in the shot but was recorded
    // as camera 1. Masks are set and scheduled by position, while the file name takes the recorded
    // number.
    ASSERT_EQ(shot->recordedCameraPlace(0), 1);
    cv::Mat drawn(options.height, options.width, CV_8UC1, cv::Scalar(0));
    // The rectangle covers columns 300 to 349 and rows 200 to 249. The pixel checked below, row
    // 220 and column 320, lies inside it; at() takes the row first.
    cv::rectangle(drawn, cv::Rect(300, 200, 50, 50), cv::Scalar(255), cv::FILLED);
    shot->setOccluder(0, drawn);
    w.show(shot);
    panel->scheduleStore(0);
    waitForStore(*panel);
    // Compared inside EXPECT_TRUE, so that a mismatch does not print the binary content of both
    // files.
    EXPECT_TRUE(pulse_test::readFile(dir + "/occluder00.png") == before00) << "the left-out camera's mask is kept";
    const cv::Mat stored = cv::imread(dir + "/occluder01.png", cv::IMREAD_GRAYSCALE);
    // imread returns an empty matrix for a missing or unreadable file, and reading a pixel of that
    // would be out of bounds.
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(int(stored.at<uint8_t>(220, 320)), 255) << "the mask drawn on camera 1 is in its own file";
    // The window moves off the shot before its metadata is erased, so it is not still showing a
    // shot whose entry is gone.
    w.show(nullptr);
    ShotMetaDataRegistry::instance().erase(~shotid_t(0));
}

TEST(OccluderPanel, TheBrushControlsAreKeptInTheSettings) {
    ToolWindow w;
    auto panel = w.panel<CWPluginOccluder>("occluder");
    // setValue clamps to the control's range and signals only a real change, so the two values
    // must lie within range and differ from the ones already set. The settings are read back at
    // once, with no store in between.
    panel->brushSize->setValue(37);
    panel->opacity->setValue(81);
    EXPECT_EQ(UiSettings::instance().getInt("occluder/brushSize"), 37);
    EXPECT_EQ(UiSettings::instance().getInt("occluder/opacity"), 81);
    panel->scrollPanel->resize(420, 520);
    mw_test::saveScreenshot(panel->scrollPanel, "occluder_panel");
}

} // namespace
