// The program with the remote-streaming module, on 127.0.0.1 only, and the
// fixture shot of the demo project opened from the shot list: a client that
// streams the first camera's images goes with the user to frames 10 and 20
// (clicks on the timeline) and 21 (the step button). For each, the image header
// (packet 45) carries that frame's timestamp and the pixels request 47 brings
// are that frame's, by its frame code and against ffmpeg's decode of the
// camera's file.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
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
namespace remote_stepped_images {

namespace {

// Copies the bytes because a packet field need not be aligned. A packet too short for the field
// reads as 0, which matches none of the packet types compared below (6, 45, 46), so a truncated
// packet is passed over.
int32_t i32(const std::string& p, size_t at) {
    int32_t v = 0;
    if (p.size() >= at + 4) std::memcpy(&v, p.data() + at, 4);
    return v;
}

// One move of the user and what the client received for it. The -1 defaults equal no frame gone
// to, so a value that was never filled in fails the comparisons in the test.
struct Step {
    int target = 0, shown = -1; // the frame gone to, and the one the program shows
    int headers = 0;            // packets 45 the step brought
    int64_t headerTimestamp = -1;
    int width = 0, height = 0;
    std::vector<uint8_t> pixels; // as the chunks of request 47 brought them
};

// Filled by scenario() while the program runs and read by the test once it has ended. An empty
// failure means that nothing went wrong.
struct Observed {
    std::string failure, videoFile;
    std::vector<Step> steps;
};

// Plays the user and the network client on the same thread, so each wait has to go on processing
// events for the program to answer. Each way out closes the window, either through fail() or at
// the end.
void scenario(Recorder& window, Observed& o, int port) {
    auto fail = [&](const std::string& why) {
        // A later failure is often a consequence of the first, so an earlier reason is not
        // replaced here.
        if (o.failure.empty()) o.failure = why;
        window.close();
    };
    window.resize(1260, 1000);
    window.activateWindow();
    (void)QTest::qWaitForWindowActive(&window, 30000);
    const std::string opening = openListedShot(window, "Fixture shot");
    if (!opening.empty()) return fail(opening);
    const std::shared_ptr<Shot> shot = Shot::getActiveShot();
    if (!shot || shot->cameras.empty() || !shot->cameras[0]) return fail("the fixture shot has no camera");
    o.videoFile = shot->cameras[0]->getFilename();
    const uint32_t camera = uint32_t(shot->cameras[0]->getUid());
    TimelineWidget* timeline = nullptr;
    // The frames gone to reach 21, so a timeline with 30 frames or fewer is not the one wanted. If
    // several match, the last one found is used.
    for (TimelineWidget* t : window.findChildren<TimelineWidget*>())
        if (t->isVisible() && t->frameCount > 30) timeline = t;
    if (!timeline) return fail("no timeline showing the shot");

    // Non-blocking, because drain() runs inside the event loop's wait: a recv that blocked would
    // also stop the program that is to send the packets.
    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    // Room for a whole frame's chunks, which come in one burst.
    const int big = 8 << 20;
    ::setsockopt(udp, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    // The port stays 0, so bind picks a free one. getsockname then tells which it was, and request
    // 47 passes it on as the place to send the chunks.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(udp, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in mine{};
    socklen_t mineLength = sizeof mine;
    ::getsockname(udp, reinterpret_cast<sockaddr*>(&mine), &mineLength);
    // Takes over the family and the loopback address, so the port is the one field to change.
    sockaddr_in server = local;
    server.sin_port = htons(uint16_t(port));
    const auto send = [&](const std::string& p) {
        ::sendto(udp, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&server), sizeof server);
    };
    std::vector<std::string> received;
    // Appends what is waiting and stops when recv returns -1 on the empty queue. The buffer is
    // larger than the biggest UDP payload, so no datagram is cut short.
    const auto drain = [&] {
        char buffer[65536];
        for (ssize_t n; (n = ::recv(udp, buffer, sizeof buffer, 0)) >= 8;) received.emplace_back(buffer, size_t(n));
    };
    // Closes the socket on each of the early returns below as well as at the end.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{udp};

    // 5: the camera's image headers, nothing else.
    std::string stream(10, '\0');
    // The flags take bytes 0 to 3 of the body and the camera's uid bytes 4 to 7; the last two
    // bytes stay zero.
    const uint32_t flags = 0x008;
    std::memcpy(&stream[0], &flags, 4);
    std::memcpy(&stream[4], &camera, 4);
    send(pulse_test::remotePacket(5, stream));
    bool answered = false;
    (void)QTest::qWaitFor(
        [&] {
            drain();
            // The list is not cleared between polls here, so the whole of it is searched again
            // each time; once true, answered stays true.
            for (const std::string& p : received) answered = answered || i32(p, 0) == 6;
            return answered;
        },
        30000);
    if (!answered) return fail("no answer to the stream request");

    // Does one move, waits for its image header and then fetches the pixels. False means that
    // fail() has already run and the caller just returns. An image that stays incomplete still
    // gives true, with empty pixels, and is left for the test to report.
    auto step = [&](int target, const std::function<void()>& act) {
        Step s;
        s.target = target;
        // Packets already taken in for the move before must not count as this one's.
        received.clear();
        act();
        // The header goes out from the video callback of the frame change.
        (void)QTest::qWaitFor(
            [&] {
                drain();
                for (const std::string& p : received)
                    if (i32(p, 0) == 45 && p.size() >= 40) {
                        // The whole queue is gone through before the wait ends, so two headers
                        // that arrive together give 2 and fail the test's check for exactly one.
                        ++s.headers;
                        // Set directly and not through fail(), so the window stays open, the step
                        // goes on and the test reports it after the run.
                        if (uint32_t(i32(p, 8)) != camera) o.failure = "a header for another camera";
                        std::memcpy(&s.headerTimestamp, p.data() + 12, 8);
                        s.width = i32(p, 24);
                        s.height = i32(p, 28);
                    }
                received.clear();
                return s.headers > 0;
            },
            30000);
        // Read after the wait, whose event processing gives the program time to carry out the
        // frame change.
        s.shown = Shot::getActiveShot() ? Shot::getActiveShot()->currentFrame : -1;
        if (s.headers == 0) {
            o.steps.push_back(s);
            fail("no image header for frame " + std::to_string(target));
            return false;
        }
        // 47: the pixels of the frame announced, in chunks to our port. A
        // datagram may be lost on a loaded machine: the request is repeated
        // (up to five times) until every chunk has come.
        std::string ask(6, '\0');
        std::memcpy(&ask[0], &mine.sin_port, 2); // network byte order already
        std::memcpy(&ask[2], &camera, 4);
        // Three bytes per pixel: 640 by 480 would give 921600. The casts come before the products
        // so that these are not computed as int. A size that is not positive gives 0, which skips
        // the requests and leaves the image empty.
        const size_t bytes = s.width > 0 && s.height > 0 ? size_t(s.width) * size_t(s.height) * 3 : 0;
        s.pixels.assign(bytes, 0);
        // A repeated request brings chunks that came before, and only the first arrival at an
        // offset may count. With three chunks of 1000 bytes and the middle one lost, got is 2000;
        // the repeat adds 1000 for the missing one and nothing for the other two. Counting all of
        // them would reach the total while a hole remained.
        std::set<int32_t> offsets;
        size_t got = 0;
        for (int attempt = 0; attempt < 5 && got < bytes; ++attempt) {
            received.clear();
            send(pulse_test::remotePacket(47, ask));
            (void)QTest::qWaitFor(
                [&] {
                    drain();
                    for (const std::string& p : received) {
                        // A chunk has its type at byte 0, the camera at 8, the offset into the
                        // image at 12 and the pixels from 16 on.
                        if (i32(p, 0) != 46 || p.size() < 16 || uint32_t(i32(p, 8)) != camera) continue;
                        const int32_t offset = i32(p, 12);
                        const size_t n = p.size() - 16;
                        // Checked before the copy, as a chunk reaching past the announced size
                        // would write beyond the vector.
                        if (offset < 0 || size_t(offset) + n > bytes) continue;
                        std::memcpy(s.pixels.data() + offset, p.data() + 16, n);
                        if (offsets.insert(offset).second) got += n;
                    }
                    received.clear();
                    return got >= bytes;
                },
                15000);
        }
        // An incomplete image is emptied, so the test reports its size and does not compare
        // zero-filled holes with real pixels.
        if (got != bytes) s.pixels.clear();
        o.steps.push_back(s);
        return true;
    };
    // Handles pending events first, so that the pixel is worked out from the timeline's current
    // layout. A negative pixel means the frame cannot be clicked.
    auto click = [&](int target) {
        QCoreApplication::processEvents();
        const int x = pulse_test::timelinePixel(timeline, target);
        if (x < 0) {
            fail("frame " + std::to_string(target) + " has no pixel on the timeline");
            return false;
        }
        return step(target, [&] {
            QTest::mouseClick(timeline->viewport(), Qt::LeftButton, Qt::NoModifier,
                              QPoint(x, TimelineWidget::STRIP_HEIGHT / 2));
        });
    };
    if (!click(10) || !click(20)) return;
    QToolButton* stepButton = nullptr;
    // Buttons that are hidden or disabled are left out, since a click on those would not step.
    for (QToolButton* b : window.findChildren<QToolButton*>("stepRight"))
        if (b->isVisible() && b->isEnabled()) stepButton = b;
    if (!stepButton) return fail("no step button shown");
    // 21 is one step on from 20, so this depends on the click on frame 20 coming directly before
    // it.
    if (!step(21, [&] { QTest::mouseClick(stepButton, Qt::LeftButton); })) return;
    window.close();
}

} // namespace

TEST(RemoteSteppedImages, TheImageHeaderAndPixelsOfAStepAreTheSteppedToFrame) {
    DemoStart demo;
    if (!demo.hasDisplay()) GTEST_SKIP() << "needs an X display";
    const std::string module = orvanti_test::binaryDir() + "/../ui/pulse/plugins/RemoteOrvantiViewerPlugin.so";
    if (!fs::exists(module)) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "the remote-streaming module was not built";
    ASSERT_FALSE(demo.project.empty()) << demo.error;
    ORVANTI_REQUIRE_PROGRAMS("ffmpeg");

    // Chosen before the settings are written, since the program and the client must use the same
    // number.
    const int port = pulse_test::freeLoopbackPort();
    ASSERT_NE(port, 0);
    writeFile(demo.home.settingsFile, "[plugins]\nRemoteOrvanti-load=true\n[RemoteOrvanti]\nport=" +
                                          std::to_string(port) + "\nbindAddress=127.0.0.1\n");
    const fs::path folder = fs::path(demo.folder) / "plugins";
    fs::create_directories(folder);
    fs::copy_file(module, folder / "RemoteOrvantiViewerPlugin.so");
    // Has to stay alive until the program has started, so it is declared in the test's own scope.
    // The folder is captured by value.
    const pulse_test::ScopedStartupHook pluginsLoaded([folder](Recorder&) {
        plugininterface::loadPlugins(folder.string(), plugininterface::defaultPluginFilters());
    });
    // The fixture shot in the project: its frames carry their number.
    const std::string fixture = demo.project + "/fixture";
    FixtureShotTruth truth;
    std::string error;
    ASSERT_TRUE(makeFixtureShot(fixture, orvanti_test::sourceDir() + "/resources/Ravarid/data", truth, error)) << error;

    Observed o;
    ASSERT_EQ(pulse_test::runProgramOnProject(
                  demo.project, [&](Recorder& window) { scenario(window, o, port); }, o.failure),
              0);
    ASSERT_EQ(o.failure, "");
    ASSERT_EQ(o.steps.size(), 3u);
    ASSERT_TRUE(fs::exists(o.videoFile)) << o.videoFile;

    const int width = truth.options.width, height = truth.options.height;
    const size_t bytes = size_t(width) * size_t(height) * 3;
    // Microseconds per frame, rounded down. At 25/1 it is 40000, so frame 21 is expected at
    // 840000, give or take 20000. At 30000/1001 it is 33366, and the lost fraction adds up to just
    // 14 at frame 21, far below half a period.
    const int64_t period = 1000000 * int64_t(truth.options.frameRate.den) / truth.options.frameRate.num;
    for (const Step& s : o.steps) {
        SCOPED_TRACE("frame " + std::to_string(s.target));
        EXPECT_EQ(s.shown, s.target) << "the program shows another frame";
        EXPECT_EQ(s.headers, 1);
        EXPECT_EQ(s.width, width);
        EXPECT_EQ(s.height, height);
        EXPECT_NEAR(double(s.headerTimestamp), double(s.target * period), double(period) / 2);
        ASSERT_EQ(s.pixels.size(), bytes) << "request 47 brought no whole image";
        // Tells from the picture itself which frame was sent, so a correct header with another
        // frame's pixels is still caught.
        const int code = readFrameCode(s.pixels.data(), width, height);
        EXPECT_EQ(code, s.target) << "the pixels sent are frame " << code << "'s";
        // Compares the content with a separate decode of the same file. The 40 dB limit leaves
        // room for small rounding differences between the two, where an exact comparison would
        // not.
        const std::vector<uint8_t> decoded = pulse_test::ffmpegFrame(o.videoFile, s.target, bytes);
        ASSERT_EQ(decoded.size(), bytes) << "ffmpeg could not decode frame " << s.target;
        const double db = pulse_test::psnr(s.pixels, decoded);
        RecordProperty("PSNR at frame " + std::to_string(s.target) + " (dB)", std::to_string(db));
        EXPECT_GE(db, 40.0);
    }
}

} // namespace remote_stepped_images
