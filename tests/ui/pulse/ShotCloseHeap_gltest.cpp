// The whole program on the demo project with two shots of eight cameras beside
// the walk, one of 320 x 180 and one of 1920 x 1080: the small one played
// tiled and the walk after it, then the large one and the walk again. What the
// large shot held goes back with it: the heap in use with the walk played
// afterwards is within 50 MB of what it was after the small shot. (The small
// shot first leaves the same layout behind, eight tiles of which the walk
// shows four, so that the comparison is of the images alone.) The heap in use
// is the allocator's own count of the bytes handed out (AddressSanitizer's
// when the tests run under it, the C library's otherwise), read with
// playback paused.
#include <gtest/gtest.h>

#include <QAction>
#include <QTest>

#include <malloc.h>

#include <cstdio>
#include <string>

#include "FixtureShot.h"
#include "testpaths.h"
#include "ui/pulse/PulseTestSupport.h"
#include "core/image/vellimMemPool.h"
#include "io/video/VideoLoader.h"
#include "mainwindow/Recorder.h"

#if defined(__SANITIZE_ADDRESS__)
#define ORVANTI_HEAP_FROM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVANTI_HEAP_FROM_ASAN 1
#endif
#endif
#ifdef ORVANTI_HEAP_FROM_ASAN
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

using namespace pulse_test;

namespace {

double heapInUseMb() {
#ifdef ORVANTI_HEAP_FROM_ASAN
    return double(__sanitizer_get_current_allocated_bytes()) / 1048576.0;
#else
    return double(::mallinfo2().uordblks) / 1048576.0;
#endif
}

// The holders of image memory, for the message of a failure.
std::string held() {
    char text[200];
    std::snprintf(text, sizeof text, "image pool %zu blocks in use + %zu waiting (%.0f MB), frame cache %d images (%.0f MB)",
                  vellimMemPool::blocksInUse(), vellimMemPool::blocksWaiting(),
                  double(vellimMemPool::bytesWaiting()) / 1048576.0, int(frameCacheEntryCount()),
                  double(frameCacheByteTotal()) / 1048576.0);
    return text;
}

struct Seen {
    std::string failure;
    double before = 0, during = 0, after = 0;
    std::string beforeHeld, afterHeld;
};

// Opens the shot, shows every camera of it tiled (the single view first, so
// that the tiles are laid out for this shot's cameras, as a user picks them
// from the View menu), plays it until it has moved `frames` frames on, and
// pauses.
std::string playListed(Recorder& window, const QString& shot, int frames) {
    std::string why = openListedShot(window, shot);
    if (!why.empty()) return why;
    if (!window.actions.count("actionSingle_Window") || !window.actions.count("actionTiled_Window"))
        return "no View menu entry for the layout";
    window.actions["actionSingle_Window"]->trigger();
    window.actions["actionTiled_Window"]->trigger();
    if (shownFrame() < 0 && waitForFrameChange(-1) < 0) return shot.toStdString() + " shows no frame";
    const int from = shownFrame();
    why = pressSpace(window, true);
    if (!why.empty()) return why;
    for (int f = from; f >= 0 && f < from + frames;) {
        const int next = waitForFrameChange(f);
        if (next < 0) return shot.toStdString() + " stopped at frame " + std::to_string(f);
        // A play that reached the end stops there; far enough.
        if (next < f) break;
        f = next;
    }
    return pressSpace(window, false);
}

void playBoth(Recorder& window, const QString& small, const QString& large, Seen& o) {
    auto fail = [&](const std::string& why) {
        o.failure = why;
        window.close();
    };
    const std::string active = activate(window);
    if (!active.empty()) return fail(active);
    std::string why = playListed(window, small, 20);
    if (!why.empty()) return fail(why);
    why = playListed(window, "walk", 20);
    if (!why.empty()) return fail(why);
    o.before = heapInUseMb();
    o.beforeHeld = held();
    why = playListed(window, large, 20);
    if (!why.empty()) return fail(why);
    o.during = heapInUseMb();
    why = playListed(window, "walk", 20);
    if (!why.empty()) return fail(why);
    o.after = heapInUseMb();
    o.afterHeld = held();
    window.close();
}

TEST(ShotCloseHeap, ALargeShotPlayedAndClosedGivesItsMemoryBack) {
    DemoStart demo;
    if (!demo.hasDisplay()) GTEST_SKIP() << "needs an X display";
    ASSERT_FALSE(demo.project.empty()) << demo.error;
    // Listed by the names their meta.txt give them: "small" and "large".
    const char* const names[2] = {"small", "large"};
    for (int k = 0; k < 2; ++k) {
        FixtureShotOptions options;
        options.cameras = 8;
        options.width = k == 0 ? 320 : 1920;
        options.height = k == 0 ? 180 : 1080;
        options.frames = 40;
        options.frameRate = Rational{25, 1};
        options.withActors = false;
        options.withDevices = false;
        options.withBackgrounds = false;
        FixtureShotTruth truth;
        std::string error;
        const std::string dir = demo.project + "/" + names[k];
        ASSERT_TRUE(makeFixtureShot(dir, orvanti_test::sourceDir() + "/resources/Ravarid/data", truth, error, options))
            << error;
        std::string meta = readFile(dir + "/meta.txt");
        const std::string line = "Name\t" + truth.meta["Name"] + "\n";
        const size_t at = meta.find(line);
        ASSERT_NE(at, std::string::npos) << "no Name line in " << dir << "/meta.txt";
        meta.replace(at, line.size(), std::string("Name\t") + names[k] + "\n");
        writeFile(dir + "/meta.txt", meta);
    }

    Seen o;
    ASSERT_EQ(runProgramOnProject(
                  demo.project, [&](Recorder& window) { playBoth(window, names[0], names[1], o); }, o.failure),
              0);
    ASSERT_EQ(o.failure, "");
    std::printf("heap in use: %.0f MB with the walk after the small shot, %.0f MB with the large one, %.0f MB after it\n",
                o.before, o.during, o.after);
    // The large shot itself must have taken memory, or the test shows nothing.
    EXPECT_GT(o.during, o.before + 100.0) << "the eight cameras took no memory while they played";
    EXPECT_LE(o.after, o.before + 50.0) << "the walk played after the small shot had " << o.before << " MB of heap in use, after the "
                                        << "eight 1080p cameras " << o.after << " MB\nbefore: " << o.beforeHeld
                                        << "\nafter: " << o.afterHeld;
}

} // namespace
