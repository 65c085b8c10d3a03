// The program with the test plug-in on the demo project and the fixture shot
// in it: the plug-in registers a video callback for the shot's first camera
// when the shot opens, and the user goes to frames 10 and 20 by clicking the
// timeline and on to frame 30 with the step button. Each frame the program shows
// reaches the callback with that frame's image, as ffmpeg decodes the camera's
// file at that frame, not the image of the frame shown before.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>

#include <cmath>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ui/pulse/ProgramChecks.h"
#include "ui/pulse/PulseTestSupport.h"
#include "FixtureShot.h"
#include "app/ShutdownHooks.h"
#include "common/shot/Shot.h"
#include "io/video/VideoLoader.h"
#include "mainwindow/Recorder.h"
#include "plugininterface/PluginLoader.h"
#include "shotmanagement/TimelineWidget.h"
#include "testpaths.h"

namespace fs = std::filesystem;
using namespace pulse_test;

// In a namespace of its own, so that a unity group compiles it with other test files.
namespace plugin_video_program {

namespace {

// The plug-in's "video:<n>:<width>x<height>:<timestamp>" notes, in order.
struct VideoCall {
    int n = 0, width = 0, height = 0;
    long long timestamp = 0;
};
std::vector<VideoCall> videoCalls(const std::string& events) {
    std::vector<VideoCall> out;
    std::istringstream in(readFile(events));
    for (std::string word; std::getline(in, word, ';');) {
        VideoCall c;
        if (std::sscanf(word.c_str(), "video:%d:%dx%d:%lld", &c.n, &c.width, &c.height, &c.timestamp) == 4)
            out.push_back(c);
    }
    return out;
}

struct Reached {
    int target = 0, shown = -1; // the frame gone to, and the one the program shows
    VideoCall call;             // the callback that came for it
};

struct Observed {
    std::string failure, videoFile;
    std::vector<Reached> reached;
};

void scenario(Recorder& window, Observed& o, const std::string& events) {
    auto fail = [&](const std::string& why) {
        o.failure = why;
        window.close();
    };
    window.resize(1260, 1000);
    window.activateWindow();
    (void)QTest::qWaitForWindowActive(&window, 30000);
    const std::string opening = openListedShot(window, "Fixture shot");
    if (!opening.empty()) return fail(opening);
    // The plug-in registers when the shot is announced to it.
    if (!QTest::qWaitFor([&] { return readFile(events).find("video-registered;") != std::string::npos; }, 30000))
        return fail("the plug-in registered no video callback: " + readFile(events));
    const std::shared_ptr<Shot> shot = Shot::getActiveShot();
    if (!shot || shot->cameras.empty() || !shot->cameras[0]) return fail("the fixture shot has no camera");
    o.videoFile = shot->cameras[0]->getFilename();

    TimelineWidget* timeline = nullptr;
    for (TimelineWidget* t : window.findChildren<TimelineWidget*>())
        if (t->isVisible() && t->frameCount > 30) timeline = t;
    if (!timeline) return fail("no timeline showing the shot");

    // Goes to a frame as the user does and waits for the callback it brings.
    auto reach = [&](int target, const std::function<void()>& act) {
        const size_t before = videoCalls(events).size();
        act();
        if (!QTest::qWaitFor([&] { return videoCalls(events).size() > before; }, 30000)) {
            fail("no video callback for frame " + std::to_string(target));
            return false;
        }
        return true;
    };
    auto click = [&](int target) {
        QCoreApplication::processEvents();
        const int x = pulse_test::timelinePixel(timeline, target);
        if (x < 0) {
            fail("frame " + std::to_string(target) + " has no pixel on the timeline");
            return false;
        }
        return reach(target, [&] {
            QTest::mouseClick(timeline->viewport(), Qt::LeftButton, Qt::NoModifier,
                              QPoint(x, TimelineWidget::STRIP_HEIGHT / 2));
        });
    };
    auto record = [&](int target) {
        Reached r;
        r.target = target;
        r.shown = Shot::getActiveShot() ? Shot::getActiveShot()->currentFrame : -1;
        r.call = videoCalls(events).back();
        o.reached.push_back(r);
        QCoreApplication::processEvents();
    };
    for (int target : {10, 20}) {
        if (!click(target)) return;
        record(target);
    }
    QToolButton* stepButton = nullptr;
    for (QToolButton* b : window.findChildren<QToolButton*>("stepRight"))
        if (b->isVisible() && b->isEnabled()) stepButton = b;
    if (!stepButton) return fail("no step button shown");
    for (int frame = 21; frame <= 30; ++frame) {
        if (!reach(frame, [&] { QTest::mouseClick(stepButton, Qt::LeftButton); })) return;
        QCoreApplication::processEvents();
    }
    record(30);
    window.close();
}

std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

TEST(PluginVideoProgram, EachFrameGoneToReachesTheVideoCallbackWithItsOwnImage) {
    DemoStart demo;
    if (!demo.hasDisplay()) GTEST_SKIP() << "needs an X display";
    ASSERT_FALSE(demo.project.empty()) << demo.error;
    ORVANTI_REQUIRE_PROGRAMS("ffmpeg");

    // The fixture shot in the project: its frames carry their number.
    const std::string fixture = demo.project + "/fixture";
    FixtureShotTruth truth;
    std::string error;
    ASSERT_TRUE(makeFixtureShot(fixture, orvanti_test::sourceDir() + "/resources/Ravarid/data", truth, error)) << error;

    const std::string module = orvanti_test::binaryDir() + "/plugin_modules/TestPlugin.so";
    const fs::path folder = fs::path(demo.folder) / "plugins";
    const fs::path images = fs::path(demo.folder) / "images";
    fs::create_directories(folder);
    fs::create_directories(images);
    fs::copy_file(module, folder / "VideoPlugin.so");
    const std::string events = demo.folder + "/events.txt";
    ::setenv("ORVANTI_TEST_PLUGIN_EVENTS", events.c_str(), 1);
    ::setenv("ORVANTI_TEST_PLUGIN_NAME", "VideoPlugin", 1);
    ::setenv("ORVANTI_TEST_PLUGIN_VIDEO", images.string().c_str(), 1);
    const pulse_test::ScopedStartupHook pluginsLoaded([folder](Recorder&) {
        plugininterface::loadPlugins(folder.string(), plugininterface::defaultPluginFilters());
    });

    Observed o;
    const int code = pulse_test::runProgramOnProject(
        demo.project, [&o, events](Recorder& window) { scenario(window, o, events); }, o.failure);
    for (const char* name : {"ORVANTI_TEST_PLUGIN_EVENTS", "ORVANTI_TEST_PLUGIN_NAME", "ORVANTI_TEST_PLUGIN_VIDEO"})
        ::unsetenv(name);
    ASSERT_EQ(code, 0);
    ASSERT_EQ(o.failure, "");
    ASSERT_EQ(o.reached.size(), 3u);
    ASSERT_TRUE(fs::exists(o.videoFile)) << o.videoFile;

    const int width = truth.options.width, height = truth.options.height;
    const size_t bytes = size_t(width) * size_t(height) * 3;
    const int64_t period = 1000000 * int64_t(truth.options.frameRate.den) / truth.options.frameRate.num;
    for (const Reached& r : o.reached) {
        SCOPED_TRACE("frame " + std::to_string(r.target));
        EXPECT_EQ(r.shown, r.target) << "the program shows another frame";
        EXPECT_EQ(r.call.width, width);
        EXPECT_EQ(r.call.height, height);
        EXPECT_NEAR(double(r.call.timestamp), double(r.target * period), double(period) / 2);
        const std::vector<uint8_t> got = readBytes((images / ("image" + std::to_string(r.call.n) + ".rgb")).string());
        ASSERT_EQ(got.size(), bytes) << "callback " << r.call.n << " wrote no whole image";
        const std::vector<uint8_t> decoded = pulse_test::ffmpegFrame(o.videoFile, r.target, bytes);
        ASSERT_EQ(decoded.size(), bytes) << "ffmpeg could not decode frame " << r.target;
        const double db = pulse_test::psnr(got, decoded);
        // How far the image lies from the frame before, for the record.
        const std::vector<uint8_t> before = pulse_test::ffmpegFrame(o.videoFile, r.target - 1, bytes);
        const double dbBefore = before.size() == bytes ? pulse_test::psnr(got, before) : 0.0;
        RecordProperty("PSNR at frame " + std::to_string(r.target) + " (dB)", std::to_string(db));
        std::printf("frame %d: PSNR %.1f dB against ffmpeg's frame %d, %.1f dB against frame %d; code %d\n", r.target,
                    db, r.target, dbBefore, r.target - 1, readFrameCode(got.data(), width, height));
        EXPECT_GE(db, 40.0) << "the image is not frame " << r.target << "'s; it is frame "
                            << readFrameCode(got.data(), width, height) << "'s by its code";
        EXPECT_EQ(readFrameCode(got.data(), width, height), r.target);
    }
}

} // namespace plugin_video_program
