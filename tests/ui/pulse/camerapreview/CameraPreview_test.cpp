// The device preview panel driven as a user drives it: the entries it lays
// out, what a tick refreshes, the clicks and the wheel on the previews, and the
// context menus with what their entries do.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QGraphicsLineItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QWheelEvent>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "camerapreview/CameraPreviewView.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "common/viewport/DrawingFunctions.h"
#include "core/devices/ForcePlate.h"
#include "core/devices/IMU.h"
#include "core/misc/VellimMutex.h"
#include "io/video/StreamManager.h"
#include "testpaths.h"
#include "ui/pulse/PulseTestSupport.h"
#include "ui/pulse/camerapreview/CameraPreviewTestSupport.h"
#include "io/video/SimulatedCamera.h"

using preview_test::Activation;
using preview_test::PreviewWindow;
using preview_test::SizedCamera;

namespace {

// Fills a recorded shot device by device. The shot takes ownership of each device, and the cameras
// vector keeps plain pointers to the adopted cameras so that tests can read their counters; they
// are good only as long as the shot lives.
struct ShotBuilder {
    std::shared_ptr<Shot> shot = std::make_shared<Shot>();
    std::vector<SizedCamera*> cameras;
    SizedCamera* camera(uint32_t w, uint32_t h, const std::string& host = "localhost") {
        // The number is the count of cameras added so far, so numbers start at 0 and match the
        // index in the vector. The panel's texts start at 1: camera 0 is shown as "Camera 1".
        auto c = std::make_unique<SizedCamera>(int(cameras.size()), w, h, host);
        cameras.push_back(shot->adoptCamera(std::move(c)));
        return cameras.back();
    }
    void plate() { shot->adoptForcePlate(std::make_unique<ForcePlateLoader>(shot->getForcePlates(), 0, "plate", shot->framerate)); }
    void imu() { shot->adoptIMU(std::make_unique<IMULoader>(shot->getIMUs(), 0, "imu", shot->framerate)); }
};

// Reads column 0 of the direct children only, in the order the tree shows them, so comparing the
// result checks the sorting as well as the names.
std::vector<std::string> childTexts(QTreeWidgetItem* item) {
    std::vector<std::string> out;
    for (int i = 0; i < item->childCount(); ++i) out.push_back(item->child(i)->text(0).toStdString());
    return out;
}

std::vector<std::string> topTexts(QTreeWidget* list) {
    std::vector<std::string> out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) out.push_back(list->topLevelItem(i)->text(0).toStdString());
    return out;
}

TEST(CameraPreviewRefresh, ResolutionLevelsHalveWhileWideAndEven) {
    // 1920 halves to 960, 480 and 240, which is level 3. 1800 ends at 450 because the next half,
    // 225, is odd, and 1282 stays whole because 641 is odd. 400 halves evenly but is already too
    // narrow, while 6400 goes down four levels to 400.
    const struct {
        int width, level;
    } cases[] = {{1920, 3}, {1000, 2}, {1800, 2}, {1282, 0}, {400, 0}, {200, 0}, {6400, 4}};
    for (const auto& c : cases) EXPECT_EQ(previewResolutionLevel(c.width), c.level) << c.width;
}

TEST(CameraPreviewDevices, TwoCamerasAndAnImuAreStackedWithTheirGroups) {
    PreviewWindow w;
    ShotBuilder b;
    b.camera(1280, 1024);
    b.camera(1280, 1024);
    b.imu();
    // The notification sent by the Activation makes the panel lay out its entries, so the devices
    // must be in the shot before this line.
    Activation active(*w.cw, b.shot);
    CWPluginCameraPreview& p = *w.panel;
    ASSERT_EQ(p.previewItems.size(), 3u);
    EXPECT_EQ(p.previewItems[0]->pos().y(), 0);
    // A 1280 x 1024 picture scaled to 500 units wide is 1024 * 500 / 1280 = 400 units tall. With
    // the spacing of 20 the second preview starts at 420 and the third at 840.
    EXPECT_EQ(p.previewItems[1]->pos().y(), 420);
    EXPECT_EQ(p.previewItems[2]->pos().y(), 840);
    EXPECT_EQ(p.scene->sceneRect(), QRectF(-20, -20, 540, 1215 + 20));
    for (QGraphicsPixmapItem* item : p.previewItems)
        EXPECT_DOUBLE_EQ(item->sceneBoundingRect().width(), 500) << "every preview is 500 units wide";
    EXPECT_EQ(p.syncLines.size(), 4u);
    EXPECT_EQ(topTexts(p.ui.deviceList), (std::vector<std::string>{"Cameras", "IMU Devices"}));
    // An entry carries its kind under UserRole + 1. The IMU is the third device here and comes
    // after both cameras.
    EXPECT_EQ(p.deviceItems[2]->data(0, Qt::UserRole + 1).toInt(), PREVIEW_IMU);
    EXPECT_EQ(p.deviceItems[2]->text(1).toStdString(), "0.0\u00b0C");
    // The group row is only a heading; if it were selectable, a selection in the list could hold a
    // row that stands for no device.
    EXPECT_FALSE(p.ui.deviceList->topLevelItem(0)->flags() & Qt::ItemIsSelectable);
    // A recorded shot has no sync devices or boards, and no drop counters.
    EXPECT_TRUE(p.dropCountItems.empty());
}

// The column of previews starts at the top of the view, however many devices
// it holds and however tall the dock is: no empty band above camera 1.
TEST(CameraPreviewDevices, TheFirstPreviewSitsAtTheTopOfTheView) {
    // One window serves all the cases, so each case also checks that the layout left by the shot
    // before it is replaced and fitted anew.
    PreviewWindow w;
    const struct {
        int cameras, height;
    } cases[] = {{1, 900}, {2, 900}, {3, 1400}, {2, 500}, {12, 900}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.cameras) + " cameras, window " + std::to_string(c.height) + " px high");
        ShotBuilder b;
        for (int i = 0; i < c.cameras; ++i) b.camera(1280, 1024);
        // Declared after the builder and so destroyed before it: the panel is told that no shot is
        // active while the builder still holds the shot.
        Activation active(*w.cw, b.shot);
        w.window.resize(1000, c.height);
        // The resize reaches the view through events, so they have to run before its transform and
        // viewport size are measured.
        QApplication::processEvents();
        CWPluginCameraPreview& p = *w.panel;
        CameraPreviewView* view = p.ui.graphicsView;
        ASSERT_TRUE(view->isVisible());
        ASSERT_FALSE(p.previewItems.empty());
        // Pixels per scene unit. The fit spreads the scene's 540 units over the viewport's width
        // less 4 pixels: a viewport 544 wide gives a scale of 1 and previews of 500 pixels. The
        // vertical factor also serves for the width check below, which relies on both axes being
        // scaled alike.
        const double scale = view->transform().m22();
        ASSERT_GT(scale, 0.0);
        // The scene's top margin is the first thing in the view, and the
        // first preview follows it at the spacing.
        EXPECT_NEAR(view->mapFromScene(QPointF(0, p.scene->sceneRect().top())).y(), 0, 1);
        // The scene starts at -20 and the first preview at 0, so the gap above it is the spacing
        // times the scale, for example 10 pixels at a scale of 0.5.
        const int firstTop = view->mapFromScene(p.previewItems.front()->sceneBoundingRect().topLeft()).y();
        EXPECT_NEAR(firstTop, p.previewSpacing * scale, 1.5);
        // A short column leaves its spare room below the last preview.
        const double columnHeight = p.scene->sceneRect().height() * scale;
        // Checked only when the whole column fits. A taller one, such as twelve cameras in a
        // window 900 high, has no spare room to place.
        if (columnHeight < view->viewport()->height()) {
            const int lastBottom =
                view->mapFromScene(p.previewItems.back()->sceneBoundingRect().bottomLeft()).y();
            EXPECT_LT(lastBottom, int(columnHeight) + 1);
        }
        // The previews keep the view's width (less the fitting's margins of 2 pixels).
        EXPECT_NEAR(p.previewItems.front()->sceneBoundingRect().width() * scale,
                    (view->viewport()->width() - 4) * 500.0 / 540.0, 1.0);
    }
}

TEST(CameraPreviewDevices, CameraRowsSortByTextAndHostsSplitTheGroup) {
    PreviewWindow w;
    {
        // The block ends this shot's activation before the next one begins, so the second half
        // starts from a panel without an active shot.
        ShotBuilder b;
        for (int i = 0; i < 10; ++i) b.camera(64, 48);
        Activation active(*w.cw, b.shot);
        QTreeWidgetItem* group = w.panel->ui.deviceList->topLevelItem(0);
        // The rows are compared as text, character by character: "Camera 10" comes before "Camera
        // 2" because '1' sorts before '2'.
        const std::vector<std::string> rows = childTexts(group);
        ASSERT_EQ(rows.size(), 10u);
        EXPECT_EQ(rows[0], "Camera 1");
        EXPECT_EQ(rows[1], "Camera 10");
        EXPECT_EQ(rows[2], "Camera 2");
        // The previews keep the shot's order.
        EXPECT_EQ(w.panel->labelItems[9]->text().toStdString(), "10");
    }
    {
        ShotBuilder b;
        b.camera(64, 48, "hostB");
        b.camera(64, 48, "hostA");
        b.camera(64, 48, "hostB");
        Activation active(*w.cw, b.shot);
        QTreeWidget* list = w.panel->ui.deviceList;
        // With more than one host, the hosts become the top rows, sorted by name, and each has its
        // own "Cameras" group. hostA comes first although its camera is the second of the shot,
        // and the rows keep the numbers of the whole shot: 2 under hostA, 1 and 3 under hostB.
        EXPECT_EQ(topTexts(list), (std::vector<std::string>{"hostA", "hostB"}));
        EXPECT_EQ(childTexts(list->topLevelItem(0)), (std::vector<std::string>{"Cameras"}));
        EXPECT_EQ(childTexts(list->topLevelItem(0)->child(0)), (std::vector<std::string>{"Camera 2"}));
        EXPECT_EQ(childTexts(list->topLevelItem(1)->child(0)), (std::vector<std::string>{"Camera 1", "Camera 3"}));
    }
}

TEST(CameraPreviewRefresh, PlaybackFreezesPicturesUntilTheFirstFrameRests) {
    PreviewWindow w;
    ShotBuilder b;
    // Wide pictures, so all six stay in sight in the dock.
    for (int i = 0; i < 6; ++i) b.camera(1280, 240);
    Activation active(*w.cw, b.shot);
    CWPluginCameraPreview& p = *w.panel;
    // Reads each counter and sets it back to 0 in one step, so a call answers the requests made
    // since the call before it.
    auto requests = [&] {
        std::vector<int> r;
        for (SizedCamera* c : b.cameras) r.push_back(c->requests.exchange(0));
        return r;
    };
    // Throws away the requests that the activation itself made, which would otherwise be counted
    // for the first tick.
    requests();
    // Playing: the first camera's frame changes on every tick.
    for (int frame = 1; frame <= 3; ++frame) {
        // Only the first camera's frame moves, yet none of the six may be asked for a picture:
        // camera 0 alone decides whether the panel takes the shot as playing.
        b.cameras[0]->setCurrentVideoFrame(videoframe_t{0, frame}, true);
        w.clock += 0.25;
        p.update();
        EXPECT_EQ(requests(), std::vector<int>(6, 0)) << "tick while playing, frame " << frame;
    }
    // Stopped: the first tick at least 0.1 s later refreshes cameras 0 to 2, the next 3 to 5.
    w.clock += 0.25;
    // The frame was last changed one clock step ago, so 0.25 s of rest is past the 0.1 s limit.
    // One tick refreshes three cameras, and the next tick goes on where it stopped, which spreads
    // the decoding over the ticks.
    p.update();
    EXPECT_EQ(requests(), (std::vector<int>{1, 1, 1, 0, 0, 0}));
    w.clock += 0.25;
    p.update();
    EXPECT_EQ(requests(), (std::vector<int>{0, 0, 0, 1, 1, 1}));
    EXPECT_EQ(b.cameras[3]->lastLevel, 2) << "1280 wide: previewed at a quarter";
    preview_test::savePanel(p, "camera_preview_recorded");
}

// A recorded camera's picture against FFmpeg's decode of the frame the play
// time names, both resized by OpenCV to the size the preview decodes at: the
// picture is that frame (PSNR at least 30 dB, and closer to it than to any
// other frame of the video).
TEST(CameraPreviewRefresh, RecordedPictureIsFfmpegsDecodeOfThePlayTimeFrame) {
    // Asks the same interpreter, /usr/bin/python3, that runs the comparison script below; a
    // python3 found elsewhere on the path could have other modules installed.
    if (std::system("command -v ffmpeg >/dev/null 2>&1 && /usr/bin/python3 -c 'import numpy, cv2' 2>/dev/null") != 0)
        ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "ffmpeg or OpenCV's Python bindings missing";
    QTemporaryDir dir;
    std::string error;
    // 960 wide: previewed two levels down, at 240 x 135.
    const std::string project =
        pulse_test::writeDemoProject(dir.path().toStdString(), {"--width=960", "--height=540", "--frames=12"}, &error);
    ASSERT_FALSE(project.empty()) << error;
    // Declared after the temporary directory and before the window: on the way out the panel goes
    // first, then the shot, and the video files last.
    auto shot = std::make_shared<Shot>();
    ASSERT_TRUE(shot->metaData(project + "/walk", 0x5801, false, false));
    ASSERT_GE(shot->cameras.size(), 2u);
    PreviewWindow w;
    Activation active(*w.cw, shot);
    CWPluginCameraPreview& p = *w.panel;
    const int frame = 7;
    // Sets the play time through the flag that the panel follows, not through the cameras. Frame 7
    // lies inside the 12 written frames, with neighbours on both sides that a picture off by one
    // would match better.
    NamedFlags::instance().setInt("playbackShot/currentFrame", frame);
    // Stopped: the pictures refresh once the first camera's frame has rested.
    for (int tick = 0; tick < 4; ++tick) {
        // Four ticks make one second on the window's clock: room for the panel to notice the new
        // frame, see it rest and refresh. Both cameras belong to the first group of three.
        w.clock += 0.25;
        p.update();
    }
    const int level = previewResolutionLevel(960);
    EXPECT_EQ(level, 2);
    for (int cam : {0, 1}) {
        SCOPED_TRACE(cam);
        ASSERT_LT(size_t(cam), p.previewItems.size());
        // The preview's pixmap has the camera's full 960 x 540 even though the picture was decoded
        // at 240 x 135, so the level is passed to the script for it to shrink its own decode
        // alike.
        const QImage picture = p.previewItems[size_t(cam)]->pixmap().toImage();
        ASSERT_EQ(picture.width(), 960);
        ASSERT_EQ(picture.height(), 540);
        const QString png = dir.path() + QString("/picture%1.png").arg(cam);
        ASSERT_TRUE(picture.save(png));
        char video[32];
        std::snprintf(video, sizeof video, "/walk/stream%02d.avi", cam);
        const std::string command = "/usr/bin/python3 '" + std::string(ORVANTI_TEST_TOOLS) + "/preview_psnr.py' '" +
                                    project + video + "' '" + png.toStdString() + "' " + std::to_string(frame) + " " +
                                    std::to_string(level);
        // std::system answers a wait status, not the exit code, so it is taken apart first. Exit
        // code 77 stands for a missing tool and leads to the skip; any other code but 0 fails the
        // test.
        const int rc = std::system(command.c_str());
        if (WIFEXITED(rc) && WEXITSTATUS(rc) == 77) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "ffprobe missing";
        EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << command;
    }
    // The flags belong to the whole process, so the frame goes back to 0 for the tests that run
    // after this one.
    NamedFlags::instance().setInt("playbackShot/currentFrame", 0);
}

TEST(CameraPreviewRefresh, OverlayNamesTheFirstAbnormalFlag) {
    // The rows fix which message wins when several apply. Disabled tracking beats everything else,
    // as the fourth row shows with all the conditions set at once; a missing calibration beats the
    // status word "Stopped"; and the word itself is drawn only when no flag is abnormal.
    const struct {
        bool tracking, calibration, calibrated, pending, floor;
        const char* word;
        const char* text;
    } cases[] = {
        {true, true, true, false, false, "", ""},
        {true, false, true, false, false, "", ""}, // a disabled calibration alone draws nothing
        {false, true, true, false, false, "", "Tracking\nDisabled"},
        {false, false, false, true, true, "Stopped", "Tracking\nDisabled"},
        {true, false, false, false, false, "", "Calibration\nDisabled"},
        {true, true, false, false, false, "Stopped", "No\nCalibration"},
        {true, true, true, true, false, "", "Check\nCalibration"},
        {true, true, true, false, true, "", "Set\nFloor"},
        {true, true, true, false, false, "Disconnected", "Disconnected"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(previewOverlayText(c.tracking, c.calibration, c.calibrated, c.pending, c.floor, c.word).toStdString(),
                  c.text)
            << c.tracking << c.calibration << c.calibrated << c.pending << c.floor << " " << c.word;
}

// A live shot holding simulated streaming cameras for the life of the object.
struct LiveCameras {
    // The objects are owned here, while the live shot holds plain pointers to them.
    std::vector<std::unique_ptr<rec_test::SimulatedCamera>> cameras;
    explicit LiveCameras(int n) {
        for (int i = 0; i < n; ++i) {
            rec_test::SimulatedCameraOptions o;
            o.number = i;
            o.id = 0x100 + uint64_t(i);
            o.width = 640;
            o.height = 480;
            cameras.push_back(std::make_unique<rec_test::SimulatedCamera>(o));
            Shot::getLiveShot()->cameras.push_back(cameras.back().get());
        }
    }
    ~LiveCameras() {
        auto& list = Shot::getLiveShot()->cameras;
        // The live shot outlives this object, so the pointers leave its list before the cameras
        // are freed. Entries that others put in the list stay.
        for (auto& c : cameras) list.erase(std::remove(list.begin(), list.end(), c.get()), list.end());
    }
};

TEST(CameraPreviewRefresh, StreamingCameraShowsTemperatureSyncAndFreshDrops) {
    PreviewWindow w;
    LiveCameras live(1);
    rec_test::SimulatedCamera& cam = *live.cameras[0];
    // Adding to the live shot's list by hand announces nothing, so the panel has to be told to
    // look at its devices again.
    w.panel->rebuildDevices();
    CWPluginCameraPreview& p = *w.panel;
    ASSERT_EQ(p.dropCountItems.size(), 1u);
    QTreeWidgetItem* row = p.deviceItems[0];
    // One value for each colour: 50 is normal, 65 is a warning and 75 is too hot. The limits lie
    // between these values and are not pinned down exactly.
    const struct {
        float temperature;
        QColor colour;
    } temperatures[] = {{50, QColor(themeTextColor)}, {65, QColor(Qt::yellow)}, {75, QColor(Qt::red)}};
    cam.syncMode = 2;
    for (const auto& t : temperatures) {
        cam.temperature = t.temperature;
        w.clock += 1.5; // the status is asked at most once a second
        p.update();
        EXPECT_EQ(row->text(1), QString::asprintf("%.1f\u00b0C", double(t.temperature)));
        EXPECT_EQ(row->foreground(1).color(), t.colour) << t.temperature;
    }
    EXPECT_EQ(row->text(3).toStdString(), "Rising Edge");

    // A rise of the counter colours it red for a second. The checks come 0.5 s after the rise was
    // seen, when it is still red, and 0.5 + 0.75 = 1.25 s after it, when it is grey again though
    // the count still reads 3.
    cam.droppedFrames = 3;
    w.clock += 0.25;
    p.update();
    EXPECT_EQ(p.dropCountItems[0]->text().toStdString(), "3");
    EXPECT_EQ(p.dropCountItems[0]->brush().color(), QColor("#be4948"));
    w.clock += 0.5;
    p.update();
    EXPECT_EQ(p.dropCountItems[0]->brush().color(), QColor("#be4948")) << "still within a second";
    w.clock += 0.75;
    p.update();
    EXPECT_EQ(p.dropCountItems[0]->brush().color(), QColor("#909090"));

    // A stopped camera shows the yellow status picture and its tooltip.
    cam.state = 2;
    // The clock is not moved before the next tick, so the stopped state has to show at once and
    // may not wait for the one-second status interval.
    cam.statusMessage = "cable ok";
    p.update();
    EXPECT_EQ(p.previewItems[0]->toolTip().toStdString(), "Status: Stopped\ncable ok");
    EXPECT_EQ(row->foreground(0).color(), QColor(Qt::yellow));
    preview_test::savePanel(p, "camera_preview_streaming");
}

// A window with six cameras as entries 0 to 5 and a force plate as entry 6. The activation is held
// by pointer because it may begin only after the constructor has added the devices, and as the
// last member it ends first.
struct ClickFixture {
    PreviewWindow w;
    ShotBuilder b;
    std::unique_ptr<Activation> active;
    ClickFixture() {
        // Flat pictures keep the column short: each is 240 * 500 / 1280 = 93.75 units tall, so the
        // clicks, which go to an item's centre, land inside the viewport without scrolling.
        for (int i = 0; i < 6; ++i) b.camera(1280, 240);
        b.plate();
        active = std::make_unique<Activation>(*w.cw, b.shot);
    }
    CameraPreviewView* view() { return w.panel->ui.graphicsView; }
    void click(QGraphicsItem* item, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        // A real mouse event at the viewport, so the view's own search for the item under the
        // cursor is tested too.
        QTest::mouseClick(view()->viewport(), Qt::LeftButton, mods, preview_test::viewPoint(*w.panel, item));
    }
    std::set<int> selection() {
        // Copied into a set because the order in which entries were selected does not matter to
        // the checks.
        return std::set<int>(view()->selectedEntries.begin(), view()->selectedEntries.end());
    }
};

TEST(CameraPreviewView, ClicksChooseCamerasAsModifiersSay) {
    ClickFixture f;
    CWPluginCameraPreview& p = *f.w.panel;
    QSignalSpy spy(f.view(), &CameraPreviewView::cameraSelected);
    // The steps build on each other, so their order matters. For example, the plate click leaves
    // camera 4 current, and the shift click on camera 1 then selects the range from 4 back to 1. A
    // current of -3 means that some other selected camera takes over, whichever it is.
    const struct {
        const char* what;
        QGraphicsItem* item;
        Qt::KeyboardModifiers mods;
        std::set<int> selection;
        int current; // camera index of the current preview, -1 none
        int emitted; // -2: nothing emitted
    } steps[] = {
        {"plain click on camera 2", p.previewItems[2], Qt::NoModifier, {2}, 2, 2},
        {"label of camera 4", p.labelItems[4], Qt::NoModifier, {4}, 4, 4},
        {"plate preview", p.previewItems[6], Qt::NoModifier, {4}, 4, -2},
        {"shift back to 1", p.previewItems[1], Qt::ShiftModifier, {1, 2, 3, 4}, 1, 1},
        {"ctrl removes the current", p.previewItems[1], Qt::ControlModifier, {2, 3, 4}, -3, -3},
        {"ctrl+shift is a plain click", p.previewItems[5], Qt::ControlModifier | Qt::ShiftModifier, {5}, 5, 5},
        {"ctrl removes the last", p.previewItems[5], Qt::ControlModifier, {}, -1, -1},
        {"shift without current", p.previewItems[3], Qt::ShiftModifier, {3}, 3, 3},
    };
    for (const auto& s : steps) {
        // Clears the signals of the steps before, so the counts below belong to this click alone.
        spy.clear();
        f.click(s.item, s.mods);
        EXPECT_EQ(f.selection(), s.selection) << s.what;
        QGraphicsItem* current = f.view()->currentItem;
        if (s.current == -1) { EXPECT_EQ(current, nullptr) << s.what; }
        if (s.current >= 0) { EXPECT_EQ(current, p.previewItems[size_t(s.current)]) << s.what; }
        if (s.current == -3) {
            // Another selected camera became current, and its index was emitted.
            ASSERT_NE(current, nullptr) << s.what;
            EXPECT_EQ(current->data(Qt::UserRole + 1).toInt(), PREVIEW_CAMERA) << s.what;
            // The item's index is within its kind, which is why the kind is checked first: index 0
            // may be a camera or a plate.
            EXPECT_TRUE(s.selection.count(current->data(Qt::UserRole).toInt())) << s.what;
            ASSERT_EQ(spy.count(), 1) << s.what;
            EXPECT_EQ(spy[0][0].toInt(), current->data(Qt::UserRole).toInt()) << s.what;
        } else if (s.emitted == -2) {
            EXPECT_EQ(spy.count(), 0) << s.what;
        } else {
            ASSERT_EQ(spy.count(), 1) << s.what;
            EXPECT_EQ(spy[0][0].toInt(), s.emitted) << s.what;
        }
    }
}

TEST(CameraPreviewView, CtrlFallbackNeverMakesAPlateCurrent) {
    ClickFixture f;
    CWPluginCameraPreview& p = *f.w.panel;
    // Cameras 0 and 2 selected, 2 current; the plate's within-kind index is 0
    // too, and the plate lies above camera 0 in the view's item order.
    f.click(p.previewItems[2]);
    // Written straight into the view, which leaves camera 2 current. The ctrl click then removes
    // 2, and the view must find the item for the remaining index 0, which both camera 0 and the
    // plate carry.
    f.view()->selectedEntries = {0, 2};
    QSignalSpy spy(f.view(), &CameraPreviewView::cameraSelected);
    f.click(p.previewItems[2], Qt::ControlModifier);
    EXPECT_EQ(f.selection(), std::set<int>{0});
    EXPECT_EQ(f.view()->currentItem, p.previewItems[0]);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].toInt(), 0);
    // A selection that only a plate's index matches leaves no current camera.
    f.view()->selectedEntries = {2, 9};
    f.view()->currentItem = nullptr;
    spy.clear();
    // This removes 2 and leaves only 9, an index that none of the six cameras has. With nothing to
    // fall back on, the view reports -1.
    f.click(p.previewItems[2], Qt::ControlModifier);
    EXPECT_EQ(f.view()->currentItem, nullptr);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].toInt(), -1);
}

TEST(CameraPreviewView, WheelTriggersTheWindowsCameraActions) {
    // The test makes the two actions itself as children of the window, under the object names by
    // which the view looks them up.
    ClickFixture f;
    auto* next = new QAction(&f.w.window);
    next->setObjectName("actionNext_Camera");
    auto* previous = new QAction(&f.w.window);
    previous->setObjectName("actionPrevious_Camera");
    QSignalSpy nextSpy(next, &QAction::triggered), previousSpy(previous, &QAction::triggered);
    const int scroll = f.view()->verticalScrollBar()->value();
    // One notch is 120, and a negative value turns the wheel towards the user, which means the
    // next camera. sendEvent delivers at once, so the spies can be read right after the calls.
    auto wheel = [&](int dy) {
        const QPoint pos(20, 20);
        QWheelEvent e(pos, f.view()->viewport()->mapToGlobal(pos), QPoint(), QPoint(0, dy), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(f.view()->viewport(), &e);
    };
    wheel(-120);
    wheel(-120);
    wheel(120);
    EXPECT_EQ(nextSpy.count(), 2);
    EXPECT_EQ(previousSpy.count(), 1);
    EXPECT_EQ(f.view()->verticalScrollBar()->value(), scroll) << "the wheel never scrolls the previews";
}

// Builds the menu of an entry and answers the action texts; "|" for a separator.
std::vector<std::string> menuOf(CWPluginCameraPreview& p, int index, int kind, bool fromView) {
    // The menu is filled but never shown, and the texts are copied out before it takes its actions
    // with it.
    QMenu menu;
    p.fillDeviceMenu(menu, index, kind, fromView);
    std::vector<std::string> out;
    for (QAction* a : menu.actions()) out.push_back(a->isSeparator() ? "|" : a->text().toStdString());
    return out;
}

// Answers the first action with exactly this text, or null. The action belongs to the menu and may
// not be used after the menu is gone.
QAction* findAction(QMenu& menu, const std::string& text) {
    for (QAction* a : menu.actions())
        if (a->text().toStdString() == text) return a;
    return nullptr;
}

// Chooses the entry from the entry's menu, as a user does.
bool choose(CWPluginCameraPreview& p, int index, int kind, bool fromView, const std::string& text) {
    QMenu menu;
    p.fillDeviceMenu(menu, index, kind, fromView);
    QAction* a = findAction(menu, text);
    if (!a) return false;
    // Qt flips a checkable action before it reports the click, so the toggle must come before
    // applyMenuChoice, which would otherwise see the old state.
    if (a->isCheckable()) a->toggle();
    p.applyMenuChoice(a);
    return true;
}

TEST(CameraPreviewMenus, EntriesFollowKindStateAndView) {
    PreviewWindow w;
    LiveCameras live(1);
    rec_test::SimulatedCamera& cam = *live.cameras[0];
    CWPluginCameraPreview& p = *w.panel;
    using V = std::vector<std::string>;
    // The part that the menus of live and recorded cameras have in common; the joins below put the
    // connection entries before it and the view entries after it.
    const V orientation = {"Mirror", "Flip", "Rotate Clockwise", "Rotate Counterclockwise", "|",
                           "Disable Tracking", "Disable Calibration"};
    auto join = [](V a, const V& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const struct {
        const char* what;
        bool connected, streaming, fromView;
        V entries;
        const char* chosen; // entry chosen afterwards, with its request kind
        int request;
    } cases[] = {
        {"streaming, list", true, true, false,
         join(join({"Stop", "Disconnect", "Reset", "|"}, orientation), {"|", "Show Previews"}), "Stop", 3},
        {"idle, list", true, false, false,
         join(join({"Start", "Disconnect", "Reset", "|"}, orientation), {"|", "Show Previews"}), "Start", 2},
        {"unconnected, list", false, false, false, join(join({"Connect", "|"}, orientation), {"|", "Show Previews"}),
         "Connect", 0},
        {"unconnected, view", false, false, true,
         join(join({"Connect+Start", "Connect", "|"}, orientation), {"|", "Show Preview Window", "|", "Show List"}),
         "Connect+Start", 4},
        {"streaming, view", true, true, true,
         join(join({"Stop", "Disconnect", "Reset", "|"}, orientation), {"|", "Show Preview Window", "|", "Show List"}),
         "Disconnect", 1},
    };
    StreamManager* manager = StreamManager::instance();
    for (const auto& c : cases) {
        // Both flags are set for each case because the first entries depend on them: an
        // unconnected camera offers "Connect", to which the view adds "Connect+Start", and a
        // connected one offers "Stop" or "Start" by whether it streams.
        cam.connected = c.connected;
        cam.streaming = c.streaming;
        EXPECT_EQ(menuOf(p, 0, PREVIEW_CAMERA, c.fromView), c.entries) << c.what;
        // Taken right before the choice, so the difference holds the request of this choice and
        // not those of earlier cases.
        const size_t before = manager->requestCount();
        ASSERT_TRUE(choose(p, 0, PREVIEW_CAMERA, c.fromView, c.chosen)) << c.what;
        EXPECT_EQ(manager->requestCount(), before + 1) << c.what << ": one request of kind " << c.request;
    }
    cam.connected = true;
    choose(p, 0, PREVIEW_CAMERA, false, "Reset");
    // Read straight after the choice without waiting, so the reset must reach the camera before
    // applyMenuChoice returns.
    EXPECT_EQ(cam.resets.load(), 1);

    // Other kinds and places, on a recorded shot.
    ShotBuilder b;
    b.camera(64, 48);
    b.plate();
    b.imu();
    Activation active(*w.cw, b.shot);
    const struct {
        const char* what;
        int index, kind;
        bool fromView;
        V entries;
    } others[] = {
        {"recorded camera, list", 0, PREVIEW_CAMERA, false, join(orientation, {"|", "Show Previews"})},
        {"force plate, list", 0, PREVIEW_FORCE_PLATE, false, {"Settings...", "Zero", "|", "Show Previews"}},
        {"force plate, view", 0, PREVIEW_FORCE_PLATE, true, {"Settings...", "Zero", "|", "Show List"}},
        {"IMU, list, no attachment", 0, PREVIEW_IMU, false, {"Set Origin", "Settings...", "|", "Show Previews"}},
        {"IMU, view", 0, PREVIEW_IMU, true, {"Set Origin", "Settings...", "|", "Show List"}},
        {"group row", 0, 8, false, {"|", "Show Previews"}},
        {"empty list space", 0, 0, false, {"Show Previews"}},
        {"view background", 0, 0, true, {"Show List"}},
        {"a plate that left the shot", 5, PREVIEW_FORCE_PLATE, false, {"|", "Show Previews"}},
    };
    // Counted anew after the live cases, to show that filling the menus below asks nothing of the
    // manager.
    const size_t before = manager->requestCount();
    for (const auto& o : others) EXPECT_EQ(menuOf(p, o.index, o.kind, o.fromView), o.entries) << o.what;
    EXPECT_EQ(manager->requestCount(), before) << "a recorded camera gets no requests";
}

TEST(CameraPreviewMenus, OrientationTogglesAndListSwitch) {
    PreviewWindow w;
    ShotBuilder b;
    SizedCamera* cam = b.camera(64, 48);
    // The settings keys end in the camera's uid in lower-case hex, so this value leads to
    // "cameraSettings/enableTracking1a2b" below.
    cam->uid = 0x1a2b;
    Activation active(*w.cw, b.shot);
    CWPluginCameraPreview& p = *w.panel;
    auto matrix = [&] {
        const float* m = cam->getCamera(-1)->getOrientationMatrix();
        return std::array<float, 4>{m[0], m[1], m[2], m[3]};
    };
    const std::array<float, 4> identity{1, 0, 0, 1};
    // Each entry undoes itself after this many uses: four quarter turns or two reflections. The
    // steps in between must differ from the identity, or an entry that does nothing would pass.
    const struct {
        const char* entry;
        int times;
    } cycles[] = {{"Rotate Clockwise", 4}, {"Mirror", 2}, {"Flip", 2}, {"Rotate Counterclockwise", 4}};
    for (const auto& c : cycles) {
        for (int i = 0; i < c.times; ++i) {
            // Odd steps use the view's menu and even ones the list's, so both have to act on the
            // same orientation.
            ASSERT_TRUE(choose(p, 0, PREVIEW_CAMERA, i % 2 == 1, c.entry));
            if (i + 1 < c.times) { EXPECT_NE(matrix(), identity) << c.entry << " " << i + 1; }
        }
        EXPECT_EQ(matrix(), identity) << c.entry << " x" << c.times;
    }
    ASSERT_TRUE(choose(p, 0, PREVIEW_CAMERA, false, "Rotate Clockwise"));
    EXPECT_EQ(matrix(), (std::array<float, 4>{0, 1, -1, 0}));
    // The camera keeps an orientation code beside the matrix; the two must agree after each
    // change.
    EXPECT_EQ(cam->getCamera(-1)->getOrientation(), orientationCodeOf({0, 1, -1, 0}));
    ASSERT_TRUE(choose(p, 0, PREVIEW_CAMERA, false, "Rotate Counterclockwise"));
    EXPECT_EQ(matrix(), identity);

    UiSettings& settings = UiSettings::instance();
    // Switched off first, because the menu names the action it would take: "Enable Tracking" is
    // offered only while tracking is off.
    cam->trackingEnabled = false;
    ASSERT_TRUE(choose(p, 0, PREVIEW_CAMERA, false, "Enable Tracking"));
    EXPECT_TRUE(cam->trackingEnabled);
    EXPECT_TRUE(settings.contains("cameraSettings/enableTracking1a2b"));
    EXPECT_TRUE(settings.getBool("cameraSettings/enableTracking1a2b"));
    QMenu again;
    p.fillDeviceMenu(again, 0, PREVIEW_CAMERA, false);
    EXPECT_TRUE(findAction(again, "Disable Tracking"));
    ASSERT_TRUE(choose(p, 0, PREVIEW_CAMERA, false, "Disable Calibration"));
    // The default of true is given so that a missing key fails here; only a stored false passes.
    EXPECT_FALSE(settings.getBool("cameraSettings/enableCalibration1a2b", true));

    // "Show List" from the view and "Show Previews" from the list swap the views.
    ASSERT_TRUE(choose(p, 0, 0, true, "Show List"));
    EXPECT_TRUE(settings.getBool("cameraPreview/showList"));
    EXPECT_FALSE(p.ui.graphicsView->isVisible());
    // Also puts the stored setting back to previews, which later windows in this process would
    // otherwise read as the list.
    ASSERT_TRUE(choose(p, 0, 0, false, "Show Previews"));
    EXPECT_FALSE(settings.getBool("cameraPreview/showList"));
    EXPECT_TRUE(p.ui.graphicsView->isVisible());
    EXPECT_FALSE(p.ui.deviceList->isVisible());
}

TEST(CameraPreviewPanel, ActivationStartsTheTimerAtTheRate) {
    PreviewWindow w;
    UiSettings& settings = UiSettings::instance();
    // The interval is 1000 / rate in whole milliseconds: 3 per second gives 333. Zero and negative
    // rates, which give no usable interval, fall back to the 250 ms of rate 4.
    const struct {
        double rate;
        int interval;
    } cases[] = {{4, 250}, {3, 333}, {0, 250}, {-2, 250}};
    for (const auto& c : cases) {
        // The rate has to be stored before the panel is activated, since that is when the timer
        // takes its interval.
        settings.setReal("cameraPreview/refreshRate", c.rate);
        w.panel->setActive(true);
        EXPECT_TRUE(w.panel->refreshTimer->isActive()) << c.rate;
        EXPECT_EQ(w.panel->refreshTimer->interval(), c.interval) << c.rate;
        w.panel->setActive(false);
        EXPECT_FALSE(w.panel->refreshTimer->isActive()) << c.rate;
    }
    // The settings are shared by the process, so the rate goes back to 4 for later tests.
    settings.setReal("cameraPreview/refreshRate", 4);
}

TEST(CameraPreviewPanel, ViewportCamerasBecomeTheSelection) {
    ClickFixture f;
    CWPluginCameraPreview& p = *f.w.panel;
    std::vector<CentralWindow*> viewports = f.w.cw->getViewports();
    ASSERT_GE(viewports.size(), 2u);
    viewports[0]->setCamera(3, *f.b.cameras[3]->getCamera(-1));
    viewports[1]->setCamera(1, *f.b.cameras[1]->getCamera(-1));
    // Two viewports show different cameras, and the focus decides which is current: viewport 0
    // makes it camera 3. It must be set before the panel is notified.
    f.w.cw->focusedViewport = viewports[0];
    p.viewportCameraChanged(viewports[0]);
    EXPECT_EQ(p.currentEntry, 3);
    EXPECT_EQ(f.view()->currentItem, p.previewItems[3]);
    EXPECT_TRUE(f.selection().count(3));
    EXPECT_TRUE(p.frameRects[3]->isVisible());
    EXPECT_FALSE(p.frameRects[1]->isVisible()) << "the frame marks the current camera only";
    // Accepts either colour for camera 1, which is shown in the unfocused viewport, as long as the
    // colour agrees with the selection.
    EXPECT_EQ(p.labelItems[1]->brush().color(), f.selection().count(1) ? QColor("#323294") : QColor("#909090"));
    EXPECT_TRUE(p.deviceItems[3]->isSelected());

    // A click while viewport 0 has the focus switches it, and the echo is ignored.
    f.click(p.previewItems[5]);
    // The other direction: the click changes the viewport's camera, and the viewport reports this
    // back to the panel. If that echo were handled, camera 1 of the second viewport could join the
    // selection, which must be 5 alone.
    EXPECT_EQ(viewports[0]->cameraIndex, 5);
    EXPECT_EQ(f.selection(), std::set<int>{5});
}

} // namespace
