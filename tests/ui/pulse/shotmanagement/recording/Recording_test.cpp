// Recording into shots from simulated cameras: the shot chosen or made, the
// videos' lengths against ffprobe, the magenta gaps against OpenCV, the
// timestamps files, the metadata, and the shot reopened and played.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QRegularExpression>
#include <QCoreApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidgetItem>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "../ShotListTestSupport.h"
#include "io/video/SimulatedCamera.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "core/image/ImageBuffer.h"
#include "core/misc/StringUtils.h"
#include "io/shot/FileSystemDatabase.h"
#include "io/video/StreamManager.h"
#include "common/shot/ExportJobs.h"
#include "shotmanagement/CWPluginShotManagement.h"
#include "shotmanagement/ExportDialog.h"
#include "shotmanagement/NewProjectDialog.h"
#include "shotmanagement/TimelineWidget.h"
#include "shotmanagement/ShotManagementPanelForm.h"
#include "shotmanagement/ShotTreeWidget.h"
#include "shotmanagement/recording/VideoRecorder.h"
#include "testpaths.h"

using namespace shot_test;
using namespace rec_test;
using SM = CWPluginShotManagement;

namespace {

std::string run(const QString& program, const QStringList& args, bool* ok) {
    QProcess p;
    p.start(program, args);
    *ok = p.waitForStarted(30000) && p.waitForFinished(300000) && p.exitStatus() == QProcess::NormalExit &&
          p.exitCode() == 0;
    return QString::fromLocal8Bit(p.readAllStandardOutput()).toStdString();
}

// Frame count of the first video stream as ffprobe decodes it; -1 when ffprobe is missing.
long ffprobeFrames(const std::string& path) {
    bool ok = false;
    const std::string out = run("ffprobe",
                                {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                 "stream=nb_read_frames", "-of", "csv=p=0", QString::fromStdString(path)},
                                &ok);
    if (!ok) return -1;
    return std::atol(out.c_str());
}

// What the video's header tells a player, as ffprobe reads it: the stream's
// frame count and its duration in seconds; found is false when ffprobe is
// missing or fails.
struct HeaderLength {
    bool found = false;
    long frames = -1;
    double seconds = -1;
};
HeaderLength ffprobeHeader(const std::string& path) {
    bool ok = false;
    const std::string out = run("ffprobe",
                                {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=nb_frames,duration",
                                 "-of", "default=nw=1", QString::fromStdString(path)},
                                &ok);
    HeaderLength h;
    h.found = ok;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("nb_frames=", 0) == 0) h.frames = std::atol(line.c_str() + 10);
        if (line.rfind("duration=", 0) == 0) h.seconds = std::atof(line.c_str() + 9);
    }
    return h;
}

// Every listed video's header claims the frames the recording has, at 25 per second.
void expectHeaderLength(const std::string& folder, const std::vector<std::string>& streams, int frames) {
    ORVANTI_REQUIRE_PROGRAMS("ffprobe");
    for (const std::string& stream : streams) {
        const HeaderLength h = ffprobeHeader(folder + "/" + stream);
        if (!h.found) ADD_FAILURE() << "ffprobe could not read " << stream;
        if (!h.found) continue;
        EXPECT_EQ(h.frames, frames) << stream;
        EXPECT_NEAR(h.seconds, frames / 25.0, 1e-6) << stream;
    }
}

// Mean colour (R, G, B) of each listed frame, decoded by OpenCV's Python
// bindings; empty when they are missing.
std::vector<std::array<double, 3>> openCvColours(const std::string& path, const std::vector<int>& frames) {
    std::string list;
    for (int f : frames) list += (list.empty() ? "" : ",") + std::to_string(f);
    const std::string script = "import cv2,sys\n"
                               "c=cv2.VideoCapture(sys.argv[1])\n"
                               "want=[int(x) for x in sys.argv[2].split(',')]\n"
                               "i=0\n"
                               "while True:\n"
                               "  ok,f=c.read()\n"
                               "  if not ok: break\n"
                               "  if i in want:\n"
                               "    m=f.reshape(-1,3).mean(axis=0)\n"
                               "    print(i,m[2],m[1],m[0])\n"
                               "  i+=1\n";
    bool ok = false;
    const std::string out =
        run("/usr/bin/python3", {"-c", QString::fromStdString(script), QString::fromStdString(path),
                                 QString::fromStdString(list)},
            &ok);
    std::vector<std::array<double, 3>> colours;
    if (!ok) return colours;
    std::istringstream in(out);
    int index;
    std::array<double, 3> c;
    while (in >> index >> c[0] >> c[1] >> c[2]) colours.push_back(c);
    return colours;
}

bool isMagenta(const std::array<double, 3>& c) {
    return std::abs(c[0] - 255) <= 10 && std::abs(c[1]) <= 10 && std::abs(c[2] - 255) <= 10;
}

std::vector<std::string> lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// Runs the event loop until the condition holds; the deadline only stops a hung test.
bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer deadline;
    deadline.start();
    while (!condition()) {
        if (deadline.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(5);
    }
    return true;
}

int framesOfSpan(int64_t span, int64_t fps) { return int(span * fps / 1000000); }

// Stands in for the export writers: notes the order in which calls enter and
// leave, and holds every call while held.
class HeldDriver {
public:
    HeldDriver() : previous_(exportDriver()) {
        exportDriver() = [this](Shot& shot, bool withActors, const std::string& directory, const std::string&) {
            std::unique_lock<std::mutex> lock(mutex_);
            const int n = int(entered_.size());
            entered_.push_back(shot.directory + (withActors ? " with actors" : "") +
                               (directory.empty() ? "" : " to " + directory));
            events_.push_back("enter " + std::to_string(n));
            ++inside_;
            changed_.wait(lock, [&] { return !held_; });
            events_.push_back("leave " + std::to_string(n));
            --inside_;
            changed_.notify_all();
            return true;
        };
    }
    // Lets held calls go and waits until they have left (a failed test may end
    // while one is held).
    ~HeldDriver() {
        release();
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return inside_ == 0; });
        exportDriver() = previous_;
    }
    void hold() {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    std::vector<std::string> entered() {
        std::lock_guard<std::mutex> lock(mutex_);
        return entered_;
    }
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

private:
    ExportDriver previous_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    int inside_ = 0;
    std::vector<std::string> entered_, events_;
};

class RecordingTest : public ShotManagementTest {
protected:
    void SetUp() override {
        ShotManagementTest::SetUp();
        UiSettings& s = UiSettings::instance();
        s.setBool("recording/recordTimestamps", true);
        // Generous: the start must stay in the future on a loaded machine.
        s.setInt("recording/startTimeDelay", 600000);
        s.setInt("recording/stopTimeDelay", 20000);
        s.setInt("recording/maxRecorderThreadCount", 4);
        s.setInt("recording/videoQueueSize", 200);
        s.setInt("recording/videoQuality", 90);
        StreamManager::destroyInstance();
        StreamManager::instance();
        StreamManager::setStreamFrameRate(Rational{25, 1});
        StreamManager::instance()->initStartTime();
    }
    void TearDown() override {
        for (auto& c : cameras) c->halt();
        if (panel) {
            for (int i = 0; i < 600 && panel->recordingItem; ++i)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        }
        Shot::getLiveShot()->setVideoLoaders({});
        ShotManagementTest::TearDown();
        cameras.clear();
        StreamManager::destroyInstance();
    }

    // Streaming cameras, listed by the stream manager (the first `devices`
    // of them) and by the live shot, each with its recording format; stepped
    // by the test instead of streaming on the clock when told so.
    void startCameras(const std::vector<SimulatedCameraOptions>& options, std::vector<int> formats = {},
                      size_t devices = SIZE_MAX, bool stepped = false) {
        std::vector<VideoLoader*> loaders;
        for (size_t i = 0; i < options.size(); ++i) {
            SimulatedCameraOptions o = options[i];
            o.number = int(i);
            if (o.id == 0) o.id = 0xc0ffee00 + i;
            auto cam = std::make_shared<SimulatedCamera>(o);
            UiSettings::instance().setInt(formatString("recording/recordingFormat%zx", size_t(o.id)).c_str(),
                                          i < formats.size() ? formats[i] : 0);
            if (i < devices) StreamManager::instance()->addCamera(cam, DeviceCallback());
            loaders.push_back(cam.get());
            cameras.push_back(cam);
        }
        Shot::getLiveShot()->setVideoLoaders(loaders);
        panel->streamsDetected();
        if (!stepped)
            for (auto& c : cameras) c->run();
    }

    struct Recorded {
        std::string path;
        int u = 0;
        shotid_t id = 0;
    };

    // Selects the item, clicks Record, clicks Stop once the recording has run
    // the span on the stream clock (running whileRecording just before), and
    // waits for the finished export unless told not to.
    Recorded record(QTreeWidgetItem* target, int64_t span, const std::function<void()>& whileRecording = nullptr,
                    bool waitForExport = true) {
        Recorded r;
        panel->form->shotList->setCurrentItem(target);
        EXPECT_TRUE(panel->form->record->isVisible() || !panel->form->record->isHidden());
        QTest::mouseClick(panel->form->record, Qt::LeftButton);
        EXPECT_TRUE(panel->recordingItem);
        if (!panel->recordingItem) return r;
        EXPECT_EQ(panel->form->record->text(), "Stop");
        r.id = panel->recordingItem->data(0, SM::SHOT_DATA_ID).toULongLong();
        r.path = panel->shotPaths[r.id];
        const int64_t until = panel->recordingStartTime + span;
        for (auto& c : cameras)
            if (c->isAlive()) c->waitUntilDelivered(until);
        EXPECT_TRUE(waitFor([&] { return streamNow() >= until; }, 60000));
        if (whileRecording) whileRecording();
        QTest::mouseClick(panel->form->record, Qt::LeftButton);
        // The click has stopped the recorder: the length is settled here,
        // however far the recorder threads have got.
        EXPECT_TRUE(recorderStopRequested.load());
        const int64_t stop = recorderStopTime.load();
        r.u = framesOfSpan(stop - recorderStartTime.load(), 25);
        if (!waitForExport) return r;
        EXPECT_TRUE(waitFor([&] { return panel->recordingItem == nullptr; }, 300000)) << "the recording did not end";
        EXPECT_EQ(panel->form->record->text(), "Record");
        EXPECT_TRUE(panel->form->record->isEnabled());
        EXPECT_EQ(recorderStopTime.load(), stop);
        return r;
    }

    std::vector<std::shared_ptr<SimulatedCamera>> cameras;
};

TEST_F(RecordingTest, TwoCamerasRecordIntoNumberedShotsWithMagentaGapsAndEqualLengths) {
    mkdir("Session");
    makePanel(root);
    SimulatedCameraOptions jpeg, bayer;
    jpeg.kind = FrameKind::Jpeg;
    jpeg.skipped = {5, 6, 7};
    bayer.kind = FrameKind::BayerRG8;
    bayer.lateFrames = 2;
    startCameras({jpeg, bayer});
    auto sync = std::make_shared<SimulatedSyncDevice>(7);
    StreamManager::instance()->addSyncDevice(sync);
    ASSERT_FALSE(panel->form->record->isHidden());

    const Recorded first = record(itemAt("Session"), 2000000);
    ASSERT_EQ(first.path, root + "/Session/shot_001");
    ASSERT_GT(first.u, 40);
    EXPECT_EQ(sync->calls.load(), 2); // started at the start time, stopped at the stop

    for (const char* stream : {"stream00.avi", "stream01.avi"}) {
        const long frames = ffprobeFrames(first.path + "/" + stream);
        if (frames < 0) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "ffprobe is not available";
        EXPECT_EQ(frames, first.u) << stream;
    }
    expectHeaderLength(first.path, {"stream00.avi", "stream01.avi"}, first.u);
    const std::vector<std::string> ts0 = lines(first.path + "/stream00.txt");
    const std::vector<std::string> ts1 = lines(first.path + "/stream01.txt");
    ASSERT_EQ(int(ts0.size()), first.u);
    ASSERT_EQ(int(ts1.size()), first.u);
    for (int i = 0; i < first.u; ++i) {
        EXPECT_EQ(ts0[size_t(i)] == "-1;-1", i >= 5 && i <= 7) << "stream00 line " << i << ": " << ts0[size_t(i)];
        EXPECT_EQ(ts1[size_t(i)] == "-1;-1", i < 2) << "stream01 line " << i << ": " << ts1[size_t(i)];
    }
    // A written line holds the image time on the stream clock and the frame number.
    const int64_t t8 = std::stoll(ts0[8].substr(0, ts0[8].find(';')));
    EXPECT_EQ(t8, recorderStartTime.load() + 8 * 40000);

    const auto c0 = openCvColours(first.path + "/stream00.avi", {4, 5, 6, 7, 8});
    const auto c1 = openCvColours(first.path + "/stream01.avi", {0, 1, 2});
    if (!c0.empty()) {
        ASSERT_EQ(c0.size(), 5u);
        ASSERT_EQ(c1.size(), 3u);
        const bool expected0[] = {false, true, true, true, false};
        for (size_t i = 0; i < 5; ++i) EXPECT_EQ(isMagenta(c0[i]), expected0[i]) << "stream00 frame " << i + 4;
        EXPECT_TRUE(isMagenta(c1[0]));
        EXPECT_TRUE(isMagenta(c1[1]));
        EXPECT_FALSE(isMagenta(c1[2]));
    }

    std::map<std::string, std::string> meta;
    ASSERT_TRUE(FileSystemDatabase::readMetaData(first.path + "/meta.txt", meta));
    EXPECT_EQ(meta["DurationInFrames"], std::to_string(first.u));
    EXPECT_EQ(meta["Framerate"], "25/1");
    EXPECT_EQ(meta["RecordedWith"].rfind("Orvanti Viewer ", 0), 0u);
    EXPECT_EQ(meta["SubFrame"], "0/1;0/1");
    EXPECT_EQ(meta["StartTimestamp"], std::to_string(streamStartTime() + recorderStartTime.load()));
    EXPECT_NE(meta["Time"], "2000-01-01 00:00:00");

    // The shot opens and plays its frames.
    {
        Shot shot;
        ASSERT_TRUE(shot.metaData(first.path, first.id, false, false));
        ASSERT_EQ(shot.cameras.size(), 2u);
        EXPECT_EQ(shot.cameras[0]->getFrameCount(), first.u);
        for (int f : {0, 5, first.u - 1}) {
            videoframe_t frame;
            frame.camera = 0;
            frame.frame = f;
            auto img = shot.cameras[0]->getImage(frame, false, 0, false);
            ASSERT_TRUE(img) << f;
            EXPECT_EQ(img->getWidth(), 64u);
        }
    }

    // The recorded shot is never recorded over: the next take is shot_002 beside it.
    const Recorded second = record(itemAt("Session/shot_001"), 1000000);
    EXPECT_EQ(second.path, root + "/Session/shot_002");
    EXPECT_EQ(ffprobeFrames(second.path + "/stream01.avi"), second.u);
    EXPECT_EQ(int(lines(first.path + "/stream00.txt").size()), first.u); // the first take is untouched
}

TEST_F(RecordingTest, DeadAndWideCamerasArePaddedToTheRecordedLength) {
    mkdir("Session");
    makePanel(root);
    SimulatedCameraOptions dying, wide;
    dying.dieAfter = 10;
    wide.kind = FrameKind::RgbAtLevel;
    wide.width = 4096;
    wide.height = 32;
    wide.level = 1;
    wide.skipped = {3};
    startCameras({dying, wide}, {0, 12});
    const Recorded r = record(itemAt("Session"), 1200000);
    ASSERT_GT(r.u, 20);
    const long f0 = ffprobeFrames(r.path + "/stream00.avi");
    if (f0 < 0) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "ffprobe is not available";
    EXPECT_EQ(f0, r.u);
    EXPECT_EQ(ffprobeFrames(r.path + "/stream01.avi"), r.u);
    // The dead camera's video is closed where its padding ends, the other one's at the stop.
    expectHeaderLength(r.path, {"stream00.avi", "stream01.avi"}, r.u);
    const std::vector<std::string> ts0 = lines(r.path + "/stream00.txt");
    ASSERT_EQ(int(ts0.size()), r.u);
    for (int i = 0; i < r.u; ++i) EXPECT_EQ(ts0[size_t(i)] == "-1;-1", i >= 10) << i;
    const auto c0 = openCvColours(r.path + "/stream00.avi", {9, 10, r.u - 1});
    if (!c0.empty()) {
        ASSERT_EQ(c0.size(), 3u);
        EXPECT_FALSE(isMagenta(c0[0]));
        EXPECT_TRUE(isMagenta(c0[1]));
        EXPECT_TRUE(isMagenta(c0[2]));
    }
    // The wide camera's video is at half resolution, its gap a magenta frame of that size.
    const auto c1 = openCvColours(r.path + "/stream01.avi", {3});
    if (!c1.empty()) {
        EXPECT_TRUE(isMagenta(c1[0]));
    }
    Shot shot;
    ASSERT_TRUE(shot.metaData(r.path, r.id, false, false));
    ASSERT_EQ(shot.cameras.size(), 2u);
    EXPECT_EQ(shot.cameras[1]->getWidth(), 2048);
}

// Whether the recorder has written every image queued for the camera: no
// image waits in its queue and no thread holds one of them.
bool writtenAllQueued(size_t camera) {
    std::lock_guard<std::mutex> l(recorderLock);
    const CameraRecording& rec = cameraRecordings.at(camera);
    return !rec.busy && (!rec.queue || rec.queue->size() == 0);
}

// A stop that reaches the recorder after one camera wrote frames past the
// stop time it asks for (the GUI thread held up on a loaded machine, here
// frames stamped ahead of the clock): the frames written stay, and the stop
// moves to the end of the last of them, so that both videos, their timestamps
// files and meta.txt hold that many frames; the camera behind is recorded up
// to the same stop.
TEST_F(RecordingTest, AStopAfterFramesPastItsTimeRecordsUpToTheLastFrameWritten) {
    mkdir("Session");
    makePanel(root);
    startCameras({SimulatedCameraOptions(), SimulatedCameraOptions()}, {}, SIZE_MAX, true);
    panel->form->shotList->setCurrentItem(itemAt("Session"));
    LogLines log;
    QTest::mouseClick(panel->form->record, Qt::LeftButton);
    ASSERT_TRUE(panel->recordingItem);
    const shotid_t id = panel->recordingItem->data(0, SM::SHOT_DATA_ID).toULongLong();
    const std::string path = panel->shotPaths[id];
    const int64_t start = panel->recordingStartTime;
    ASSERT_TRUE(waitFor([&] { return streamNow() >= start; }, 60000)) << "the recording did not start";

    // Camera 0 runs 2 s ahead of the clock, camera 1 delivers its first 10 frames.
    const auto frameTime = [start](int k) { return start + int64_t(k) * 40000; };
    int ahead = 0, behind = 0;
    const auto step = [&](size_t camera, int& k) { ASSERT_EQ(cameras[camera]->step(frameTime(k++)), 1); };
    for (; behind < 10; ) step(1, behind);
    for (;;) {
        while (frameTime(ahead - 1) < streamNow() + 2000000) step(0, ahead);
        ASSERT_TRUE(waitFor([] { return writtenAllQueued(0) && writtenAllQueued(1); }, 120000))
            << "the recorder did not write the queued frames";
        // Written, and still ahead of the clock: the stop asks for a time before them.
        if (frameTime(ahead - 1) > streamNow() + 1000000) break;
    }
    QTest::mouseClick(panel->form->record, Qt::LeftButton);
    const int64_t clickedBy = streamNow();
    const int64_t stop = recorderStopTime.load();
    ASSERT_TRUE(recorderStopRequested.load());
    const int u = framesOfSpan(stop - start, 25);
    // The stop asked for a time before the frames written: it moved to the end of the last one.
    ASSERT_LT(clickedBy + 20000 + 40000, frameTime(ahead - 1));
    EXPECT_EQ(u, ahead);
    EXPECT_EQ(stop, frameTime(ahead));
    EXPECT_TRUE(log.contains("came after camera 0 wrote frames up to"));

    // Each camera's next frame at or after the stop ends its video.
    while (frameTime(behind) < stop) step(1, behind);
    step(1, behind);
    step(0, ahead);
    ASSERT_TRUE(waitFor([&] { return panel->recordingItem == nullptr; }, 300000)) << "the recording did not end";
    EXPECT_EQ(recorderStopTime.load(), stop);

    for (const char* stream : {"stream00", "stream01"}) {
        const std::string video = path + "/" + stream + ".avi";
        const long frames = ffprobeFrames(video);
        if (frames < 0) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "ffprobe is not available";
        EXPECT_EQ(frames, u) << stream;
        const std::vector<std::string> ts = lines(path + "/" + stream + ".txt");
        ASSERT_EQ(int(ts.size()), u) << stream;
        for (int i = 0; i < u; ++i)
            EXPECT_EQ(ts[size_t(i)], std::to_string(frameTime(i)) + ";" + std::to_string(i)) << stream << " line " << i;
    }
    expectHeaderLength(path, {"stream00.avi", "stream01.avi"}, u);
    std::map<std::string, std::string> meta;
    ASSERT_TRUE(FileSystemDatabase::readMetaData(path + "/meta.txt", meta));
    EXPECT_EQ(meta["DurationInFrames"], std::to_string(u));
    const int64_t ms = int64_t(u) * 40;
    char duration[32];
    std::snprintf(duration, sizeof duration, "%02d.%03d", int(ms / 1000), int(ms % 1000));
    EXPECT_EQ(meta["Duration"], duration);
}

TEST_F(RecordingTest, CamerasWithoutStreamingDeviceAndFoldersWithStreamsAreHandled) {
    // A shot whose folder holds a stream already, though its metadata calls it
    // unrecorded, and a live shot with more cameras than streaming devices.
    makeShot("Session/take", {{"Time", "2000-01-01 00:00:00"}});
    writeFile("Session/take/stream00.avi", "not ours to overwrite");
    makePanel(root);
    startCameras({SimulatedCameraOptions(), SimulatedCameraOptions()}, {}, 1);
    LogLines log;
    const Recorded r = record(itemAt("Session/take"), 600000);
    EXPECT_EQ(r.path, root + "/Session/take_002");
    EXPECT_EQ(readFile("Session/take/stream00.avi"), "not ours to overwrite");
    EXPECT_TRUE(log.contains("camera 1 has no streaming device, not recorded"));
    const long frames = ffprobeFrames(r.path + "/stream00.avi");
    if (frames >= 0) {
        EXPECT_EQ(frames, r.u);
    }
}

// The export after a recording and a "Re-Export" of the recorded shot started
// while it runs write into one folder: the Re-Export waits for the folder and
// runs when the recording's export has ended, and both complete.
TEST_F(RecordingTest, TheRecordingsExportAndAReExportOfTheShotRunOneAfterTheOther) {
    mkdir("Session");
    makePanel(root);
    HeldDriver driver;
    driver.hold();
    startCameras({SimulatedCameraOptions()});
    LogLines log;
    const Recorded r = record(itemAt("Session"), 600000, nullptr, false);
    ASSERT_FALSE(r.path.empty());
    // The recorded shot is written; its export is held in the driver.
    ASSERT_TRUE(waitFor([&] { return driver.entered().size() == 1; }, 300000)) << "the recording was not exported";
    EXPECT_TRUE(panel->recordingItem) << "the recording ended before its export";
    panel->reexportShot(r.id);
    ASSERT_TRUE(waitFor([] { return exportsWaitingForFolder() == 1; }, 120000)) << "the Re-Export did not wait";
    EXPECT_EQ(driver.entered().size(), 1u);
    driver.release();
    ASSERT_TRUE(waitFor([&] { return !panel->recordingItem && panel->runningExports.load() == 0 &&
                                     driver.entered().size() == 2; },
                        300000));
    EXPECT_EQ(driver.entered(), (std::vector<std::string>{r.path + " with actors", r.path + " with actors"}));
    EXPECT_EQ(driver.events(), (std::vector<std::string>{"enter 0", "leave 0", "enter 1", "leave 1"}));
    ASSERT_TRUE(waitFor([&] { return log.contains("Export finished."); }, 120000));
    EXPECT_FALSE(log.contains("could not be"));
    EXPECT_EQ(exportsWaitingForFolder(), 0);
}

// A recorded shot (also while it records), a shot cut from it and a shot made
// by the new-shot dialog show their lengths in one form in the shot list.
TEST_F(RecordingTest, TheDurationColumnShowsOneFormForRecordedCutAndNewShots) {
    bool haveFfmpeg = false;
    runTool("ffmpeg", {"-version"}, &haveFfmpeg);
    if (!haveFfmpeg) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "ffmpeg is not available";
    UiSettings::instance().setString("recording/columns", "Name:7:0;Duration:0:0;DurationInFrames:0:0");
    const std::string session = mkdir("Session");
    // The new shot: a video of 2 s.
    const std::string media = QDir::cleanPath(QString::fromStdString(mkdir("../media"))).toStdString();
    bool made = false;
    runTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-frames:v", "50",
                       "-c:v", "mjpeg", "-q:v", "2", media + "/a.avi"},
            &made);
    ASSERT_TRUE(made);
    ASSERT_EQ(makeShotWithDialog(session, "imported", {media + "/a.avi"}, NewProjectDialog::Copy), "");

    makePanel(root);
    QWidget* window = panel->form->shotList->window();
    window->resize(900, 500);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const auto at = std::find(panel->columnNames.begin(), panel->columnNames.end(), "Duration");
    ASSERT_NE(at, panel->columnNames.end());
    const int column = int(at - panel->columnNames.begin());
    const auto cell = [column](QTreeWidgetItem* item) { return item ? item->text(column).toStdString() : "no item"; };
    const QRegularExpression form("^(\\d+:)?\\d\\d\\.\\d\\d\\d$");
    const auto inForm = [&form](const std::string& text) {
        return form.match(QString::fromStdString(text)).hasMatch();
    };

    startCameras({SimulatedCameraOptions()});
    LogLines log;
    std::string whileRecording;
    const Recorded recorded = record(itemAt("Session"), 1200000, [&] {
        QTreeWidgetItem* item = panel->recordingItem;
        EXPECT_TRUE(waitFor([&] { return !cell(item).empty(); }, 60000));
        whileRecording = cell(item);
    });
    EXPECT_TRUE(inForm(whileRecording)) << whileRecording;
    ASSERT_GT(recorded.u, 0);
    const int64_t ms = int64_t(recorded.u) * 40;
    char expected[32];
    std::snprintf(expected, sizeof expected, "%02d.%03d", int(ms / 1000), int(ms % 1000));
    QTreeWidgetItem* shot = itemAt("Session/shot_001");
    EXPECT_EQ(cell(shot), expected);
    EXPECT_TRUE(log.contains(std::string("ShotManagement: Recorded ") + expected));

    // Frames 5 to 14 of the recorded shot, cut as "Export In to Out..." does.
    ShotTreeWidget* tree = panel->form->shotList;
    tree->scrollToItem(shot);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->visualItemRect(shot).center());
    ASSERT_TRUE(Shot::getActiveShot() && Shot::getActiveShot()->directory == recorded.path);
    panel->form->tickLabels->inPoint = 5;
    panel->form->tickLabels->outPoint = 14;
    ModalAnswer answer("ExportDialog", [](QWidget* w) {
        auto* dialog = static_cast<ExportDialog*>(w);
        QTest::keyClicks(dialog->name, "cut");
        QTest::mouseClick(dialog->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    panel->exportSubSequence(nullptr);
    ASSERT_TRUE(answer.handled());
    ASSERT_TRUE(waitFor([&] { return log.contains("is written and exported") || log.contains("is incomplete"); },
                        300000));
    EXPECT_TRUE(log.contains("ShotManagement: the cut " + session + "/cut is written and exported"));

    const std::vector<std::pair<const char*, std::string>> cells = {
        {"Session/shot_001", expected}, {"Session/cut", "00.400"}, {"Session/imported", "02.000"}};
    for (const auto& c : cells) {
        EXPECT_EQ(cell(itemAt(c.first)), c.second) << c.first;
        EXPECT_TRUE(inForm(cell(itemAt(c.first)))) << c.first;
    }
    EXPECT_TRUE(window->grab().save(QString::fromStdString(screenshotPath("shot_list_durations"))));
}

} // namespace
