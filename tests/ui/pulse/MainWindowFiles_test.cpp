// The main window's file operations, invoked by name as nothing in the window
// reaches them otherwise: calibration import and export through the file
// dialog filled as a user would, the background check and shot saving.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>

#include <cmath>
#include <fstream>
#include <memory>

#include "MainWindowSupport_testutil.h"
#include "PulseTestSupport.h"
#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "core/misc/VellimMutex.h"
#include "io/calibration/CalibrationDispatch.h"
#include "io/calibration/CalibrationFile.h"
#include "io/video/StreamManager.h"
#include "mainwindow/Recorder.h"
#include "ui/pulse/liveview/LiveViewTestSupport.h"
#include "ui/pulse/shotmanagement/ShotManagementTestSupport.h"

using namespace mw_test;

namespace {

// The one panel placed in the test window. Its counters of calibrations and exports show whether
// the window passed an operation on.
const std::vector<PanelSpec> panels = {{"shotManagement"}};

// Gives each test a shown window and a temporary folder. The tests arm the answer to a dialog
// first and then invoke the slot that opens it.
class MainWindowFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApplication();
        ASSERT_TRUE(dir.isValid());
        // Qt's own dialog is made of widgets that a test can fill in and click, which a native
        // dialog does not offer.
        UiSettings::instance().setInt("qfileDialogFlags", int(QFileDialog::DontUseNativeDialog));
        window = makeWindow(slotPanelRows(panels));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override {
        // The active, playback and live shots are shared by the whole process, so they are put
        // back for the next test. The window goes first, before the shots it works with are let
        // go.
        window.reset();
        Shot::makeActive(nullptr);
        Shot::setPlaybackShot(nullptr);
        Shot::getLiveShot()->clearCameras();
    }
    // The slot runs directly in this thread, so the call returns after the slot and its modal
    // dialogs have finished. An answer armed after this call would come too late. A slot name that
    // does not exist fails the assertion.
    void invoke(const char* slot) { ASSERT_TRUE(QMetaObject::invokeMethod(window.get(), slot)); }
    QString path(const QString& name) const { return dir.path() + "/" + name; }
    // A calibration file written by our writer from cameras of a scratch shot.
    void writeFile(const QString& file, Shot& from) {
        // The list holds pointers to the scratch shot's cameras and owns nothing, so that shot
        // must outlive the write.
        std::vector<CameraBase*> list(from.cameras.begin(), from.cameras.end());
        ASSERT_TRUE(writeCalibrationFile(file.toStdString(), list, {}, false, false));
    }
    SlotPanel* shots() { return slotPanel(*window, "shotManagement"); }

    QTemporaryDir dir;
    std::unique_ptr<Recorder> window;
};

// Compares with a tolerance of 0.5, as positions pass through a file and float arithmetic before
// they come back.
void expectAt(VideoLoader* c, float x, float y, float z, const char* what) {
    const CamVec3 p = c->getCamera(-1)->getPosition();
    EXPECT_NEAR(p.x, x, 0.5f) << what;
    EXPECT_NEAR(p.y, y, 0.5f) << what;
    EXPECT_NEAR(p.z, z, 0.5f) << what;
}

TEST_F(MainWindowFilesTest, ImportOfTwoCamerasIntoFourUpdatesTheMatchedTwo) {
    // Our writer numbers the file's cameras 0 and 1. Camera 0 finds the shot
    // camera whose 64-bit id ends in 32 zero bits; camera 1 (no such id, and
    // our reader keeps no serial numbers) the camera numbered 1.
    Shot source;
    addCamera(source, 0, 0, "X-0", "left", 111, 222, 3333);
    addCamera(source, 1, 1, "S-B", "right", -444, 555, 6666);
    writeFile(path("two.calib"), source);

    auto shot = std::make_shared<Shot>();
    // The low 32 bits of this id are zero, so it matches file camera 0 although its own number is
    // 10. The other three ids end in 77, 78 and 79 and cannot match that way.
    VideoLoader* a = addCamera(*shot, 10, 0xabcd000000000000ull, "S-A", "a", 0, 1500, 5000);
    VideoLoader* b = addCamera(*shot, 1, 0x1234000000000077ull, "S-B", "b", 100, 1500, 5000);
    VideoLoader* c = addCamera(*shot, 12, 0x1234000000000078ull, "S-C", "c", 200, 1500, 5000);
    VideoLoader* d = addCamera(*shot, 13, 0x1234000000000079ull, "S-D", "d", 300, 1500, 5000);
    Shot::makeActive(shot);

    uitest_log::Capture log;
    answerNextFileDialog(path("two.calib"));
    invoke("loadCalibration");
    EXPECT_FALSE(NamedFlags::instance().getBool("fileDialogOpen"));
    // Different camera counts are reported but do not stop the import: the two matched cameras
    // below still move.
    EXPECT_EQ(log.count("Import calibration: wrong number of cameras (file has 2, system has 4)"), 1);
    expectAt(a, 111, 222, 3333, "by id");
    expectAt(b, -444, 555, 6666, "by number");
    expectAt(c, 200, 1500, 5000, "untouched");
    expectAt(d, 300, 1500, 5000, "untouched");
    EXPECT_EQ(log.count("Import Calibration: File has"), 1);
    EXPECT_EQ(log.count("Failed to match some cameras. "), 0);
    EXPECT_EQ(log.count("  uid: 0 serial:  name: left"), 1);
    EXPECT_EQ(log.count("  uid: 1 serial:  name: right"), 1);
    EXPECT_EQ(log.count("Import Calibration: System has"), 1);
    // (A record without a serial number replaces a non-numeric device serial.)
    EXPECT_EQ(log.count("  uid: abcd000000000000 serial:  name: a index: 0"), 1);
    // No record matched this camera, so it keeps its serial number, unlike the first one above.
    EXPECT_EQ(log.count("  uid: 1234000000000079 serial: S-D name: d index: 3"), 1);
    EXPECT_EQ(log.count("clearing distortion maps"), 1);
    EXPECT_EQ(shots()->calibrations, 1);
    EXPECT_EQ(UiSettings::instance().getText("directories/calibration"), dir.path());
}

// Sets up three cameras that each match the same record by a different property, so the one that
// moves shows which property has priority.
TEST_F(MainWindowFilesTest, ImportMatchesBySerialBeforeNumberAndName) {
    // A Vicon file names its camera by device id 2222 and gives it that serial.
    std::ofstream(path("rig.xcp").toStdString())
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Cameras>\n"
           " <Camera DEVICEID=\"2222\" SENSOR=\"cam\" SENSOR_SIZE=\"1000 800\" PIXEL_ASPECT_RATIO=\"1\">\n"
           "  <KeyFrames><KeyFrame FRAME=\"0\" FOCAL_LENGTH=\"1200\" PRINCIPAL_POINT=\"500 400\"\n"
           "   ORIENTATION=\"0 0 0 1\" POSITION=\"100 -3000 700\"/></KeyFrames>\n"
           " </Camera>\n</Cameras>\n";
    auto shot = std::make_shared<Shot>();
    // The first camera would match by name, the second by number; the serial wins.
    VideoLoader* byName = addCamera(*shot, 7, 0x9900000000000011ull, "S-X", "2222", 0, 1500, 5000);
    // The number equals the file's device id: 2222 fits in 31 bits, so the mask leaves it
    // unchanged.
    VideoLoader* byNumber = addCamera(*shot, 2222 & 0x7fffffff, 0x9900000000000012ull, "S-Y", "n", 10, 1500, 5000);
    VideoLoader* bySerial = addCamera(*shot, 9, 0x9900000000000013ull, "2222", "s", 20, 1500, 5000);
    Shot::makeActive(shot);
    uitest_log::Capture log;
    answerNextFileDialog(path("rig.xcp"));
    invoke("loadCalibration");
    // The log prints ids in hexadecimal, and 2222 is 8ae.
    EXPECT_EQ(log.count("  uid: 8ae serial: 2222 name: 2222"), 1);
    expectAt(byName, 0, 1500, 5000, "by name");
    expectAt(byNumber, 10, 1500, 5000, "by number");
    const CamVec3 p = bySerial->getCamera(-1)->getPosition();
    // Asks for a clear move away from the starting z of 5000, not for an exact position.
    EXPECT_GT(std::fabs(p.z - 5000.0f), 100.0f) << "the serial's camera takes the record";
}

TEST_F(MainWindowFilesTest, ImportWithAnUnmatchedCameraSaysSo) {
    Shot source;
    addCamera(source, 0, 0, "", "nobody", 1, 2, 3000);
    writeFile(path("one.calib"), source);
    auto shot = std::make_shared<Shot>();
    // Rules out each kind of match: the low half of the id is 55 and not 0, the number is 5 and
    // not 0, and neither the serial nor the name agrees with the file.
    VideoLoader* a = addCamera(*shot, 5, (0x77ull << 40) | 0x55, "S-A", "a", 0, 1500, 5000);
    Shot::makeActive(shot);

    uitest_log::Capture log;
    answerNextFileDialog(path("one.calib"));
    invoke("loadCalibration");
    EXPECT_EQ(log.count("Import Calibration: failed to match calibration 0"), 1);
    EXPECT_EQ(log.count("Import Calibration: Failed to match some cameras. File has"), 1);
    // One camera in the file and one in the shot, so the counts agree and the matching failure is
    // the sole complaint.
    EXPECT_EQ(log.count("wrong number of cameras"), 0);
    expectAt(a, 0, 1500, 5000, "unmatched file camera changes nothing");
}

TEST_F(MainWindowFilesTest, AReaderThatThrowsShowsTheFailureAndKeepsTheFolder) {
    {
        std::ofstream out(path("broken.calib").toStdString());
        // A calibration header followed by a frame entry whose value is not a number, so reading
        // fails after the file has been opened.
        out << "ov camera calibration v0.3\ncamera\t99999999\tx\n\tframe\tnope\n";
    }
    auto shot = std::make_shared<Shot>();
    addCamera(*shot, 0, 1, "", "a");
    Shot::makeActive(shot);
    QString title;
    // The failure box follows the file dialog.
    answerNextFileDialog(path("broken.calib"), [&title] { answerNextMessageBox(QMessageBox::Ok, &title); });
    invoke("loadCalibration");
    EXPECT_EQ(title, "Calibration loading failed");
    // The folder is remembered as soon as a file is chosen, even when that file cannot be read.
    EXPECT_EQ(UiSettings::instance().getText("directories/calibration"), dir.path());
    // The flag must be cleared on the failure path as well, or the program would go on believing
    // that a dialog is open.
    EXPECT_FALSE(NamedFlags::instance().getBool("fileDialogOpen"));
}

TEST_F(MainWindowFilesTest, CancelledDialogChangesNothing) {
    // A folder that no dialog here could produce, so any overwrite by a cancelled import or export
    // would show.
    UiSettings::instance().setString("directories/calibration", "/somewhere");
    // An empty path stands for the user cancelling the file dialog.
    answerNextFileDialog(QString());
    invoke("loadCalibration");
    answerNextFileDialog(QString());
    invoke("saveCalibration");
    EXPECT_EQ(UiSettings::instance().getText("directories/calibration"), "/somewhere");
    EXPECT_FALSE(NamedFlags::instance().getBool("fileDialogOpen"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 0);
}

TEST_F(MainWindowFilesTest, ExportWritesTheShotCamerasByNumber) {
    auto shot = std::make_shared<Shot>();
    // Listed out of number order: the file follows the numbers.
    addCamera(*shot, 2, 0x30, "S-2", "two", 300, 1000, 4000);
    addCamera(*shot, 0, 0x10, "S-0", "zero", 100, 1000, 4000);
    addCamera(*shot, 1, 0x20, "S-1", "one", 200, 1000, 4000);
    Shot::makeActive(shot);
    answerNextFileDialog(path("x.CALIB"));
    invoke("saveCalibration");
    // The check for the ending is case-sensitive: "x.CALIB" does not count as having it, so
    // ".calib" is appended.
    const QString written = path("x.CALIB.calib");
    ASSERT_TRUE(QFileInfo::exists(written));
    EXPECT_FALSE(QFileInfo::exists(path("x.CALIB")));

    CameraMap cameras;
    CalibrationColorTables tables;
    // Both start as true, so the false values below must have been set by the reader.
    bool floorNotSet = true, unscaled = true;
    readCalibrationFile(written.toStdString(), cameras, tables, floorNotSet, unscaled);
    EXPECT_FALSE(floorNotSet);
    EXPECT_FALSE(unscaled);
    ASSERT_EQ(cameras.size(), 3u);
    const char* names[] = {"zero", "one", "two"};
    for (uint64_t i = 0; i < 3; ++i) {
        ASSERT_EQ(cameras.count(i), 1u);
        EXPECT_EQ(cameras[i].name, names[i]);
        // The positions were chosen to follow the numbers: camera 0 is at x = 100, camera 1 at 200
        // and camera 2 at 300.
        EXPECT_NEAR(cameras[i].getPosition().x, 100.0f * float(i + 1), 0.5f);
        EXPECT_NEAR(cameras[i].getPosition().z, 4000.0f, 0.5f);
    }
    // The one-record reader skips serial numbers; the text carries them in order.
    const std::string text = pulse_test::readFile(written.toStdString());
    const size_t s0 = text.find("\tserialNumber\tS-0\n"), s1 = text.find("\tserialNumber\tS-1\n"),
                 s2 = text.find("\tserialNumber\tS-2\n");
    EXPECT_NE(s0, std::string::npos);
    EXPECT_LT(s0, s1);
    EXPECT_LT(s1, s2);
    // npos is the largest size_t, so a missing S-2 would still pass s1 < s2. This check closes
    // that gap.
    EXPECT_NE(s2, std::string::npos);
    EXPECT_EQ(text.find("warning"), std::string::npos);
}

TEST_F(MainWindowFilesTest, FailedExportWarnsWithThePath) {
    auto shot = std::make_shared<Shot>();
    addCamera(*shot, 0, 0x10, "S-0", "zero");
    Shot::makeActive(shot);
    {
        // With a plain file of this name in place, no folder "file" can exist, so writing
        // "file/x.calib" must fail.
        std::ofstream blocker(path("file").toStdString()); // a file where a folder would be needed
    }
    QString title, text;
    // The message box appears while the slot is still running, so its answer is armed from within
    // the answer to the file dialog.
    answerNextFileDialog(path("file/x.calib"), [&] { answerNextMessageBox(QMessageBox::Ok, &title, &text); });
    invoke("saveCalibration");
    EXPECT_EQ(title, "Saving calibration failed");
    EXPECT_TRUE(text.contains(path("file/x.calib"))) << text.toStdString();
}

TEST_F(MainWindowFilesTest, BackgroundCheckCountsTheLiveCameras) {
    Shot* live = Shot::getLiveShot();
    for (int i = 0; i < 3; ++i) addCamera(*live, i, 0x100 + i, "", "live" + std::to_string(i));
    // Three background images but two noise images for three live cameras: the set is one image
    // short, so the warning must come.
    for (const char* name : {"background00.png", "background01.png", "background02.png", "noise00.png", "noise01.png"})
        std::ofstream(path(name).toStdString()) << "png";
    QString title, text;
    answerNextFileDialog(path("background00.png"), [&] { answerNextMessageBox(QMessageBox::Ok, &title, &text); });
    invoke("loadBackground");
    EXPECT_EQ(title, "Warning");
    EXPECT_EQ(text, "There aren't enough background images in the selected folder (expected 3).");

    // Complete: no warning. A box would be closed and counted.
    std::ofstream(path("noise02.png").toStdString()) << "png";
    int unexpected = 0;
    QPointer<QTimer> guard;
    answerNextFileDialog(path("background00.png"), [&] {
        // No box is expected, so the timer may still be waiting when the slot returns. QPointer
        // turns null if the timer is already gone, which makes the delete below valid in both
        // cases.
        guard = onNextModal([&unexpected](QWidget* modal) {
            ++unexpected;
            modal->close();
        });
    });
    invoke("loadBackground");
    // Stops a timer that is still waiting; otherwise it would close the message box of the
    // playback check below.
    delete guard.data();
    EXPECT_EQ(unexpected, 0);

    // During playback the background cannot change.
    auto shot = std::make_shared<Shot>();
    // An active shot other than the live one puts the window in playback mode. The slot then shows
    // its message without opening a file dialog, so just a message box answer is armed.
    Shot::makeActive(shot);
    answerNextMessageBox(QMessageBox::Ok, &title, &text);
    invoke("loadBackground");
    EXPECT_EQ(text, "The background cannot be changed while in playback mode!");
}

TEST_F(MainWindowFilesTest, SavingThePlaybackShotClearsTheFlagAndExports) {
    // The live shot current: nothing is written or exported.
    invoke("actionSaveShot_triggered");
    // With no playback shot set, the save must not reach the panel. This also gives the later
    // count of 1 a known start.
    EXPECT_EQ(shots()->exports, 0);

    auto shot = sm_test::makeMemoryShot();
    shot->directory = path("take").toStdString();
    QDir().mkpath(path("take"));
    shot->needsSaving = true;
    // Saving is about the playback shot, which must also be the active one, so both are set to the
    // same shot.
    Shot::setPlaybackShot(shot);
    Shot::makeActive(shot);
    // Marks the window as unsaved first, so that the missing suffix afterwards shows that saving
    // removed it.
    window->cwInterface->setNeedsSaving(true);
    invoke("actionSaveShot_triggered");
    EXPECT_FALSE(shot->needsSaving);
    EXPECT_FALSE(window->windowTitle().endsWith(" - unsaved"));
    EXPECT_TRUE(QFileInfo::exists(path("take/meta.txt")));
    EXPECT_EQ(shots()->exports, 1);
}

TEST_F(MainWindowFilesTest, AFailedSaveKeepsTheFlagAndExportsNothing) {
    auto shot = sm_test::makeMemoryShot();
    // The plain file blocks the creation of a folder beneath it, so the shot has no place to be
    // saved.
    std::ofstream(path("file").toStdString()) << "x";
    shot->directory = path("file/take").toStdString(); // cannot be created
    shot->needsSaving = true;
    Shot::setPlaybackShot(shot);
    Shot::makeActive(shot);
    QString title, text;
    answerNextMessageBox(QMessageBox::Ok, &title, &text);
    invoke("actionSaveShot_triggered");
    EXPECT_EQ(title, "Saving failed");
    EXPECT_TRUE(text.contains(path("file/take"))) << text.toStdString();
    EXPECT_TRUE(shot->needsSaving);
    EXPECT_TRUE(window->windowTitle().endsWith(" - unsaved")) << window->windowTitle().toStdString();
    // Exporting follows a successful save, so after a failure the panel must not be asked.
    EXPECT_EQ(shots()->exports, 0);

    // Closing then asks, reports the failure once and stays open.
    int boxes = 0;
    // A std::function, so that the lambda can refer to itself by name and arm itself again. It
    // captures local variables by reference, so it must not be called after this test ends.
    std::function<void(QWidget*)> answer = [&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        ++boxes;
        if (QAbstractButton* yes = box->button(QMessageBox::Yes)) {
            // Armed before the click, because clicking Yes starts the save, and its failure box
            // opens before mouseClick returns. The second box has no Yes button, so the chain ends
            // there.
            onNextModal(answer);
            QTest::mouseClick(yes, Qt::LeftButton);
        } else {
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        }
    };
    onNextModal(answer);
    // A refused close returns false. The two boxes are the question and one failure report, so the
    // save was tried once.
    EXPECT_FALSE(window->close());
    EXPECT_EQ(boxes, 2);
    EXPECT_TRUE(shot->needsSaving);
}

TEST_F(MainWindowFilesTest, ConnectAndStartAsksForEveryCameraOnce) {
    // Without a stream manager there is nothing to ask.
    StreamManager::destroyInstance();
    invoke("connectAndStartAllCameras");
    StreamManager* manager = StreamManager::instance();
    EXPECT_EQ(manager->requestCount(), 0u);
    // Two cameras with different numbers and ids, so the request count shows one request per
    // camera: 2 after the first call and still 2 after the second.
    manager->addCamera(std::make_shared<TestCamera>(0, 0x5100, "", "a"), DeviceCallback());
    manager->addCamera(std::make_shared<TestCamera>(1, 0x5101, "", "b"), DeviceCallback());
    invoke("connectAndStartAllCameras");
    EXPECT_EQ(manager->requestCount(), 2u);
    // A request already waiting is not asked again.
    invoke("connectAndStartAllCameras");
    EXPECT_EQ(manager->requestCount(), 2u);
    // The manager is shared by the whole process, so it is removed along with its test cameras and
    // waiting requests.
    StreamManager::destroyInstance();
}

} // namespace
