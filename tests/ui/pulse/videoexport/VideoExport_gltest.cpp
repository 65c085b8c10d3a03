// Rendered video export in the whole program on the demo project, on a real
// display: File > Export > "Export Video..." through the dialog, the files
// checked by readers we did not write (ffprobe, OpenCV's Python bindings),
// the exported images against fresh renders of their frames, and the ways an
// export ends early. The shot information and status panels are looked at on
// the way.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QFileInfo>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <sys/wait.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <functional>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "../PulseTestSupport.h"
#include "../MainWindowSupport_testutil.h"
#include "../ScreenGrab.h"
#include "../WriterMarks.h"
#include "app/Program.h"
#include "app/ShutdownHooks.h"
#include "common/framework/CWInterface.h"
#include "common/framework/CWPlugin.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "common/widgets/VellimComboBox.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/misc/log.h"
#include "io/video/VideoLoader.h"
#include "mainwindow/Recorder.h"
#include "platform/TemporaryFiles.h"
#include "shotmanagement/CWPluginShotManagement.h"
#include "shotmanagement/ShotToolHooks.h"
#include "status/CWPluginStatus.h"
#include "support/FaultInjection.h"
#include "testpaths.h"
#include "videoexport/ExportVideoDialog.h"
#include "videoexport/ProgressDialog.h"
#include "videoexport/VideoExportFile.h"

using namespace pulse_test;

namespace {

std::mutex g_logLock;
std::vector<std::string> g_log;
void captureLog(int, const std::string& text) {
    std::lock_guard<std::mutex> lock(g_logLock);
    g_log.push_back(text);
}
bool logged(const std::string& part) {
    std::lock_guard<std::mutex> lock(g_logLock);
    for (const auto& l : g_log)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

std::string run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(300000) || p.exitCode() != 0) return std::string();
    return p.readAllStandardOutput().toStdString();
}

// The stream facts ffprobe reads, by key ("codec_name", "width", "height",
// "r_frame_rate", "nb_read_frames" counted by decoding, and the header's
// "nb_frames" and "duration" of the stream, "format_duration" of the file);
// empty when ffprobe is missing or fails.
std::map<std::string, std::string> probe(const std::string& path) {
    std::map<std::string, std::string> out;
    auto read = [&](const QString& entries, const std::string& prefix) {
        const std::string text = run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-count_frames",
                                                 "-show_entries", entries, "-of", "default=nw=1",
                                                 QString::fromStdString(path)});
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            const size_t eq = line.find('=');
            if (eq != std::string::npos) out[prefix + line.substr(0, eq)] = line.substr(eq + 1);
        }
    };
    read("stream=codec_name,width,height,r_frame_rate,nb_read_frames,nb_frames,duration", "");
    read("format=duration", "format_");
    return out;
}

// A duration ffprobe printed, in seconds; NaN when it printed none.
double seconds(const std::string& text) {
    return text.empty() || text == "N/A" ? std::nan("") : std::atof(text.c_str());
}

bool haveTools() {
    return !run("ffprobe", {"-version"}).empty() &&
           !run("/usr/bin/python3", {"-c", "import cv2, numpy; print(1)"}).empty();
}

std::string fileText(const std::string& path) {
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

// Reads the text of the next message box once it is shown modally, then
// closes it as the user does with its button.
void onNextMessageBox(std::string& text) {
    auto* timer = new QTimer();
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, &text] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        text = box->text().toStdString();
        QApplication::processEvents();
        mw_test::saveScreenshot(box, "video_export_failure_box");
        box->accept();
    });
    timer->start();
}

struct Observed {
    std::string failure;
    bool shotInfoInBar = false, statusInPopup = false;
    int pngs = 0;
    int exactFrames = 0, comparedFrames = 0;
    std::map<std::string, std::string> avi[2];
    std::string psnr[2];
    std::map<std::string, std::string> cameraRate;
    std::map<std::string, std::string> cancelled;
    std::string untouched2, untouched3;
    bool missingFolderWarned = false, missingFolderNoFile = false;
    std::string missingFolderBox;
    bool typedNames = false;
    bool otherShotRefused = false, otherShotNoFile = false;
    bool tools = false;
    std::string trace;
    std::string firstPattern, firstNoteAfterTick;
    bool firstOkBeforeTick = true, firstOkAfterTick = false, firstVideoWritten = false;
    std::map<std::string, std::string> firstVideo;
};

void scenario(Recorder& window, Observed& o, const std::string& out, const std::string& firstVideo) {
    auto fail = [&](const std::string& why) {
        o.failure = why;
        window.close();
    };
    window.resize(1260, 900);
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window, 30000)) return fail("the window did not become active");
    if (const std::string opening = openListedShot(window, "walk"); !opening.empty()) return fail(opening);
    Shot_p shot = Shot::getActiveShot();
    if (!shot || shot->cameras.size() < 3) return fail("the demo shot did not open with its cameras");
    CWInterface* ui = window.cwInterface;
    auto panel = std::dynamic_pointer_cast<CWPluginShotManagement>(ui->getPlugin("shotManagement"));
    CentralWindow* V = ui->mainViewport();
    if (!panel || !V) return fail("no shot-management panel or main viewport");

    // The two panels: "SHOTINFO" in the bar, "status" in the "..." pop-up.
    for (QToolButton* b : window.findChildren<QToolButton*>())
        if (b->text() == "SHOTINFO" && b->isVisible()) o.shotInfoInBar = true;
    if (auto* more = window.findChild<QToolButton*>("...")) {
        // Read once the pop-up is up: its menu runs a loop of its own.
        auto* poll = new QTimer();
        poll->setInterval(20);
        QObject::connect(poll, &QTimer::timeout, [poll, &o] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu || !menu->isVisible()) return;
            poll->stop();
            poll->deleteLater();
            for (QAction* a : menu->actions()) o.statusInPopup = o.statusInPopup || a->text() == "status";
            saveScreen("video_export_more_panels");
            menu->close();
        });
        poll->start();
        QTest::mouseClick(more, Qt::LeftButton);
    }
    for (const char* name : {"ShotInfo", "status"})
        if (auto p = ui->getPlugin(name)) p->setActive(true);
    if (auto* info = window.findChild<QDockWidget*>("ShotInfoPanel")) window.resizeDocks({info}, {300}, Qt::Horizontal);
    if (const std::string r = pulse_test::waitForRepaint(window); !r.empty()) return fail(r);
    // An important message for the status overlay.
    logImportant("Export test: overlay message");
    if (const std::string r = pulse_test::waitForRepaint(window); !r.empty()) return fail(r);
    saveScreen("video_export_panels");
    // The overlay fades with the clock: renders of one frame would differ.
    if (auto status = std::dynamic_pointer_cast<CWPluginStatus>(ui->getPlugin("status"))) status->recent.clear();

    QAction* exportAction = window.findChild<QAction*>("actionExport_Video");
    if (!exportAction) return fail("no Export Video action");

    // The first export of a new user: the dialog as it opens, one camera
    // ticked, OK. A short range and a small size keep it quick.
    shot->inPoint = 0;
    shot->outPoint = 9;
    onNextExportDialog([&](ExportVideoDialog* d) {
        o.firstPattern = d->fileName->text().toStdString();
        o.firstOkBeforeTick = d->buttonBox->button(QDialogButtonBox::Ok)->isEnabled();
        QTest::mouseClick(d->cameraBoxes[0], Qt::LeftButton, Qt::NoModifier, QPoint(6, d->cameraBoxes[0]->height() / 2));
        o.firstNoteAfterTick = d->note->isVisible() ? d->note->text().toStdString() : std::string();
        o.firstOkAfterTick = d->buttonBox->button(QDialogButtonBox::Ok)->isEnabled();
        d->exportRange->setCurrentIndex(1);
        d->width->setValue(320);
        d->height->setValue(180);
        if (o.firstOkAfterTick)
            QTest::mouseClick(d->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
        else
            d->reject();
    });
    exportAction->trigger();
    if (haveTools()) o.firstVideo = probe(firstVideo);
    o.firstVideoWritten = QFileInfo(QString::fromStdString(firstVideo)).size() > 0;

    shot->inPoint = 10;
    shot->outPoint = 59;
    auto exportThroughDialog = [&](const QString& pattern, const char* screenshot) {
        onNextExportDialog([&, pattern, screenshot](ExportVideoDialog* d) {
            d->cameraBoxes[0]->setChecked(true);
            d->cameraBoxes[1]->setChecked(true);
            d->exportRange->setCurrentIndex(1);
            d->width->setValue(640);
            d->height->setValue(360);
            d->fileName->setText(pattern);
            d->update_ok_button_enabled();
            if (screenshot) {
                if (const std::string r = pulse_test::waitForRepaint(window); !r.empty()) return fail(r);
                saveScreen(screenshot);
                // The progress dialog once it shows.
                QTimer::singleShot(1500, [] {
                    for (QWidget* w : QApplication::topLevelWidgets())
                        if (qobject_cast<ProgressDialog*>(w) && w->isVisible()) saveScreen("video_export_progress");
                });
            }
            QTest::mouseClick(d->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
        });
        exportAction->trigger();
    };

    // Image files of two cameras, shot frames 10 to 59.
    exportThroughDialog(QString::fromStdString(out + "/png/cam%[camera]_####.png"), "video_export_dialog");
    for (int c = 1; c <= 2; ++c)
        for (int k = 10; k <= 59; ++k)
            o.pngs += QFile::exists(QString::fromStdString(out + "/png/cam" + std::to_string(c) + "_00" +
                                                           std::to_string(k) + ".png"));
    // Each file is the frame the viewport renders through that camera.
    V->setFlyingCameraEnabled(false);
    for (int c : {0, 1})
        for (int k : {10, 33, 59}) {
            Camera record = *shot->cameras[size_t(c)]->getCamera(-1);
            V->setCamera(c, record);
            panel->playbackPositionChanged(k);
            const QImage fresh = V->renderToFramebuffer(640, 360);
            const cv::Mat file = cv::imread(out + "/png/cam" + std::to_string(c + 1) + "_00" + std::to_string(k) +
                                                ".png",
                                            cv::IMREAD_UNCHANGED);
            ++o.comparedFrames;
            if (fresh.isNull() || file.empty() || file.cols != 640 || file.rows != 360 || file.channels() != 4)
                continue;
            int differing = 0;
            for (int y = 0; y < 360; ++y)
                for (int x = 0; x < 640 * 4; ++x) differing += fresh.constScanLine(y)[x] != file.ptr(y)[x];
            o.exactFrames += differing == 0;
            o.trace += "camera " + std::to_string(c) + " frame " + std::to_string(k) + ": " +
                       std::to_string(differing) + " bytes differ; ";
        }

    // One AVI per camera, then checked by ffprobe and OpenCV against the images.
    exportThroughDialog(QString::fromStdString(out + "/avi/take_%[camera-2].avi"), nullptr);
    o.tools = haveTools();
    if (o.tools)
        for (int c = 0; c < 2; ++c) {
            const std::string avi = out + "/avi/take_0" + std::to_string(c + 1) + ".avi";
            o.avi[c] = probe(avi);
            o.psnr[c] = run("/usr/bin/python3",
                            {QString::fromStdString(orvanti_test::sourceDir() + "/tests/tools/video_export_check.py"),
                             QString::fromStdString(avi),
                             QString::fromStdString(out + "/png/cam" + std::to_string(c + 1) + "_%04d.png"), "10"})
                            .c_str();
        }

    ShotToolHooks& hooks = shotToolHooks();
    auto follow = [&](int frame) { panel->playbackPositionChanged(frame); };
    auto task = [&](const std::string& pattern, std::vector<bool> cameras, bool cameraRate,
                    const std::function<void(int)>& extra = nullptr, Shot* which = nullptr) {
        VideoExportTaskArguments a;
        a.pattern = convertExportPattern(pattern, pattern.size() > 4 && pattern.substr(pattern.size() - 4) == ".avi"
                                                      ? 1
                                                      : 2);
        a.width = 320;
        a.height = 180;
        a.shot = which ? which : shot.get();
        a.interface = ui;
        a.imageSequence = pattern.substr(pattern.size() - 4) != ".avi";
        a.cameras = cameras;
        a.inToOut = true;
        a.cameraFrameRate = cameraRate;
        hooks.runVideoExportTask(
            a,
            [&](int f) {
                follow(f);
                if (extra) extra(f);
            },
            &window);
    };

    // A 50/1 camera in a 25/1 shot, at the camera's rate.
    VideoLoader* third = shot->cameras[2];
    const Rational rate = third->getFramerate();
    third->setFramerate(Rational{50, 1});
    task(out + "/rate/fast_%[camera].avi", {false, false, true}, true);
    third->setFramerate(rate);
    if (o.tools) o.cameraRate = probe(out + "/rate/fast_3.avi");

    // Cancel during the first of three cameras: its file holds the frames so
    // far, the other two names keep what they held.
    QDir().mkpath(QString::fromStdString(out + "/cancel"));
    for (int c = 1; c <= 3; ++c) writeFile(out + "/cancel/c_0" + std::to_string(c) + ".avi", "old file");
    int seen = 0;
    task(out + "/cancel/c_%[camera-2].avi", {true, true, true}, false, [&](int) {
        if (++seen != 6) return;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* p = qobject_cast<ProgressDialog*>(w))
                if (p->isVisible()) QTest::mouseClick(p->buttonBox->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    });
    if (o.tools) o.cancelled = probe(out + "/cancel/c_01.avi");
    o.untouched2 = fileText(out + "/cancel/c_02.avi");
    o.untouched3 = fileText(out + "/cancel/c_03.avi");

    // A missing folder: a warning naming the file, a box that says so to the
    // user, and the export stops.
    shot->outPoint = 12;
    onNextMessageBox(o.missingFolderBox);
    task(out + "/missing/sub/m_%[camera]_####.png", {true}, false);
    o.missingFolderWarned = logged("failed to write image file " + out + "/missing/sub/m_1_0010.png");
    o.missingFolderNoFile = !QDir(QString::fromStdString(out + "/missing")).exists();

    // '%' in the name and '#' in a folder stay as typed.
    QDir().mkpath(QString::fromStdString(out + "/typed#1"));
    task(out + "/typed#1/take100%_cam%[camera]_####.png", {true}, false);
    o.typedNames = QFile::exists(QString::fromStdString(out + "/typed#1/take100%_cam1_0010.png")) &&
                   QFile::exists(QString::fromStdString(out + "/typed#1/take100%_cam1_0012.png")) &&
                   QDir(QString::fromStdString(out + "/typed#1")).entryList(QDir::Files).size() == 3;

    // The context menu opens a tree entry's shot afresh: another shot than the
    // one shown is refused.
    auto other = std::make_shared<Shot>();
    other->metaData(shot->directory, shot->shotId + 12345, true, false);
    hooks.runVideoExportDialog = [&](CWInterface*, QWidget*, VideoExportChoice& choice) {
        choice.pattern = convertExportPattern(out + "/other/o_%[camera]_####.png", 2);
        choice.width = 320;
        choice.height = 180;
        choice.cameras = {true};
        return true;
    };
    panel->exportVideo(other);
    o.otherShotRefused = logged("is not the one shown, its video is not exported");
    o.otherShotNoFile = !QDir(QString::fromStdString(out + "/other")).exists();
    window.close();
}

TEST(VideoExport, TheDemoShotExportsThroughTheDialogAndStopsWhereItMust) {
    DemoStart demo({"--frames=60"});
    if (!demo.hasDisplay()) GTEST_SKIP() << "needs an X display";
    ASSERT_FALSE(demo.project.empty()) << demo.error;
    const std::string out = demo.folder + "/exports";
    QDir().mkpath(QString::fromStdString(out + "/png"));
    QDir().mkpath(QString::fromStdString(out + "/avi"));
    QDir().mkpath(QString::fromStdString(out + "/rate"));
    addLogCallback(&captureLog);
    // The folder the export key names at first start, missing as on a new
    // account: the first export makes it.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    ASSERT_FALSE(documents.isEmpty());
    ASSERT_FALSE(QFileInfo::exists(documents)) << documents.toStdString();
    const std::string firstVideo = QDir::cleanPath(documents + "/video_1.avi").toStdString();

    Observed o;
    ASSERT_EQ(pulse_test::runProgramOnProject(
                  demo.project, [&o, out, firstVideo](Recorder& window) { scenario(window, o, out, firstVideo); },
                  o.failure),
              0);
    removeLogCallback(&captureLog);

    ASSERT_EQ(o.failure, "");
    // At first start the dialog offers a pattern that works once a camera is ticked.
    EXPECT_FALSE(o.firstOkBeforeTick);
    EXPECT_EQ(o.firstNoteAfterTick, "") << "pattern " << o.firstPattern;
    EXPECT_TRUE(o.firstOkAfterTick) << "pattern " << o.firstPattern;
    EXPECT_TRUE(o.firstVideoWritten) << firstVideo;
    EXPECT_TRUE(o.shotInfoInBar);
    EXPECT_TRUE(o.statusInPopup);
    EXPECT_EQ(o.pngs, 100);
    EXPECT_EQ(o.comparedFrames, 6);
    EXPECT_EQ(o.exactFrames, 6) << "an exported image differs from a render of its frame: " << o.trace;
    EXPECT_TRUE(o.missingFolderWarned);
    EXPECT_TRUE(o.missingFolderNoFile);
    EXPECT_NE(o.missingFolderBox.find(out + "/missing/sub/m_1_0010.png"), std::string::npos) << o.missingFolderBox;
    EXPECT_NE(o.missingFolderBox.find("does not exist"), std::string::npos) << o.missingFolderBox;
    EXPECT_TRUE(o.typedNames);
    EXPECT_TRUE(o.otherShotRefused);
    EXPECT_TRUE(o.otherShotNoFile);
    EXPECT_EQ(o.untouched2, "old file");
    EXPECT_EQ(o.untouched3, "old file");
    if (!o.tools) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "ffprobe or OpenCV's Python bindings are missing";
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(o.avi[c]["codec_name"], "mjpeg");
        EXPECT_EQ(o.avi[c]["width"], "640");
        EXPECT_EQ(o.avi[c]["height"], "360");
        EXPECT_EQ(o.avi[c]["r_frame_rate"], "25/1");
        EXPECT_EQ(o.avi[c]["nb_read_frames"], "50");
        // What players show as the length comes from the header.
        EXPECT_EQ(o.avi[c]["nb_frames"], "50");
        EXPECT_NEAR(seconds(o.avi[c]["duration"]), 2.0, 1e-6);
        EXPECT_NEAR(seconds(o.avi[c]["format_duration"]), 2.0, 1e-6);
        std::istringstream in(o.psnr[c]);
        int frames = 0, w = 0, h = 0;
        double psnr = 0;
        in >> frames >> w >> h >> psnr;
        EXPECT_EQ(frames, 50) << o.psnr[c];
        EXPECT_EQ(w, 640);
        EXPECT_EQ(h, 360);
        EXPECT_GE(psnr, 30.0) << o.psnr[c];
    }
    EXPECT_EQ(o.firstVideo["codec_name"], "mjpeg");
    EXPECT_EQ(o.firstVideo["width"], "320");
    EXPECT_EQ(o.firstVideo["nb_read_frames"], "10");
    EXPECT_EQ(o.cameraRate["r_frame_rate"], "50/1");
    EXPECT_EQ(o.cameraRate["nb_read_frames"], "60");
    EXPECT_EQ(o.cameraRate["nb_frames"], "60");
    EXPECT_NEAR(seconds(o.cameraRate["duration"]), 1.2, 1e-6);
    EXPECT_EQ(o.cancelled["codec_name"], "mjpeg");
    EXPECT_EQ(o.cancelled["nb_read_frames"], "6");
    EXPECT_EQ(o.cancelled["nb_frames"], "6");
    EXPECT_NEAR(seconds(o.cancelled["duration"]), 0.24, 1e-6);
}

// Starts the program on the project, opens "walk" in a window of the tests'
// size and runs one export through the dialog, which fill sets up before its
// OK is clicked; what went wrong, or an empty text.
std::string exportFromTheWalk(const std::string& project, const std::function<void(ExportVideoDialog*)>& fill) {
    std::string failure;
    const int code = pulse_test::runProgramOnProject(
        project,
        [&](Recorder& window) {
            window.resize(1260, 900);
            window.activateWindow();
            failure = QTest::qWaitForWindowActive(&window, 30000) ? openListedShot(window, "walk")
                                                                  : "the window did not become active";
            QAction* exportAction = window.findChild<QAction*>("actionExport_Video");
            if (failure.empty() && (!Shot::getActiveShot() || !exportAction))
                failure = "no shot or no Export Video action";
            if (failure.empty()) {
                onNextExportDialog([&](ExportVideoDialog* d) {
                    fill(d);
                    QTest::mouseClick(d->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
                });
                exportAction->trigger();
            }
            window.close();
        },
        failure);
    if (failure.empty() && code != 0) failure = "the program ended with " + std::to_string(code);
    return failure;
}

// The first export of a new account whose documents folder cannot be made (a
// file holds its name): the export fails, and a box tells the user the path
// and why; nothing is written.
TEST(VideoExport, AFirstExportWhoseFolderCannotBeMadeSaysSo) {
    DemoStart demo({"--frames=20"});
    if (!demo.hasDisplay()) GTEST_SKIP() << "needs an X display";
    ASSERT_FALSE(demo.project.empty()) << demo.error;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    ASSERT_FALSE(documents.isEmpty());
    writeFile(documents.toStdString(), "not a folder");
    std::string pattern, box;
    const std::string failure = exportFromTheWalk(demo.project, [&](ExportVideoDialog* d) {
        pattern = d->fileName->text().toStdString();
        QTest::mouseClick(d->cameraBoxes[0], Qt::LeftButton, Qt::NoModifier, QPoint(6, d->cameraBoxes[0]->height() / 2));
        d->width->setValue(160);
        d->height->setValue(90);
        onNextMessageBox(box);
    });
    ASSERT_EQ(failure, "");
    EXPECT_EQ(pattern.rfind(QDir::cleanPath(documents).toStdString() + "/", 0), 0u) << pattern;
    EXPECT_NE(box.find(QDir::cleanPath(documents).toStdString()), std::string::npos) << box;
    EXPECT_NE(box.find("could not be created"), std::string::npos) << box;
    EXPECT_EQ(readFile(documents.toStdString()), "not a folder");
}

// The whole demo shot (150 frames at 25 per second) through the dialog into
// one AVI: its header tells players the length the file holds. The folder
// holds the part file of an export of the same name that a program killed
// halfway left (its writer has ended), and the part of one whose writer
// still runs: the export removes the first, leaves the second alone and
// writes a part of its own.
TEST(VideoExport, TheWholeDemoShotsVideoClaimsTheFramesItHolds) {
    ORVANTI_REQUIRE_PROGRAMS("ffprobe");
    // The writer marks of a process that has ended and of one that runs
    // until the test ends, both made before this process has a display.
    WriterMarks marks;
    ASSERT_TRUE(marks.ok());
    const std::string& endedMark = marks.ended;
    const std::string& runningMark = marks.running;
    DemoStart demo;
    if (!demo.hasDisplay()) GTEST_SKIP() << "needs an X display";
    ASSERT_FALSE(demo.project.empty()) << demo.error;
    const std::string out = demo.folder + "/whole";
    QDir().mkpath(QString::fromStdString(out));
    const std::string endedPart = "whole_1.avi" + endedMark + ".part";
    const std::string runningPart = "whole_1.avi" + runningMark + ".part";
    pulse_test::writeFile(out + "/" + endedPart, "RIFF and half a video");
    pulse_test::writeFile(out + "/" + runningPart, "RIFF and a video being written");
    // Every write of the export, as the C library sees it.
    orvanti_test::faults::watch(out, orvanti_test::faults::Write);
    int frames = 0;
    const std::string failure = exportFromTheWalk(demo.project, [&](ExportVideoDialog* d) {
        frames = Shot::getActiveShot()->durationInFrames();
        d->cameraBoxes[0]->setChecked(true);
        d->exportRange->setCurrentIndex(0);
        d->width->setValue(320);
        d->height->setValue(180);
        d->fileName->setText(QString::fromStdString(out + "/whole_%[camera].avi"));
        d->update_ok_button_enabled();
    });
    const std::vector<orvanti_test::faults::Call> writes = orvanti_test::faults::log();
    orvanti_test::faults::stop();
    ASSERT_EQ(failure, "");
    ASSERT_EQ(frames, 150);
    // Each write went into the one part file the export made for itself.
    std::set<std::string> written;
    for (const orvanti_test::faults::Call& w : writes) written.insert(w.path);
    ASSERT_EQ(written.size(), 1u) << "the export wrote into more than its own part";
    const std::string ownPart = *written.begin();
    EXPECT_EQ(ownPart.rfind(out + "/whole_1.avi", 0), 0u) << ownPart;
    EXPECT_EQ(ownPart.substr(ownPart.size() - 5), ".part") << ownPart;
    EXPECT_NE(ownPart, out + "/" + endedPart) << "the export wrote into a part it did not make";
    EXPECT_NE(ownPart, out + "/" + runningPart) << "the export wrote into a part it did not make";
    EXPECT_GE(writes.size(), size_t(2 * frames)) << "a frame's chunk never reached the file";
    std::set<std::string> left;
    for (const QString& name : QDir(QString::fromStdString(out)).entryList(QDir::Files))
        left.insert(name.toStdString());
    EXPECT_EQ(left, (std::set<std::string>{runningPart, "whole_1.avi"}));
    std::map<std::string, std::string> avi = probe(out + "/whole_1.avi");
    EXPECT_EQ(avi["codec_name"], "mjpeg");
    EXPECT_EQ(avi["r_frame_rate"], "25/1");
    EXPECT_EQ(avi["nb_read_frames"], "150");
    EXPECT_EQ(avi["nb_frames"], "150");
    EXPECT_NEAR(seconds(avi["duration"]), 6.0, 1e-6);
    EXPECT_NEAR(seconds(avi["format_duration"]), 6.0, 1e-6);
}

} // namespace
