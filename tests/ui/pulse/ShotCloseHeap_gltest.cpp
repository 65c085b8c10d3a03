// The whole program on the demo project with shots of eight cameras beside
// the walk, one of 320 x 180 and one of 1920 x 1080. What the large shot held
// goes back when it closes:
// - within one start, the small one played tiled and the walk after it, then
//   the large one and the walk again: the heap in use with the walk played
//   afterwards is within 50 MB of what it was after the small shot. (The small
//   shot first leaves the same layout behind, eight tiles of which the walk
//   shows four, so that the comparison is of the images alone.)
// - a start that plays the large shot and then the walk, three times over,
//   has the heap in use within 50 MB of a start that plays the walk alone
//   after each of them. The start of the walk
//   alone is a process of its own (this binary, running the disabled case
//   below): a second start in one process finds what the first left behind.
// The heap in use is the allocator's own count of the bytes handed out
// (AddressSanitizer's when the tests run under it, the C library's
// otherwise), read with playback paused.
#include <gtest/gtest.h>

#include <QAction>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "testpaths.h"
#include "ui/pulse/PulseTestSupport.h"
#include "ui/pulse/ScreenGrab.h"
#include "core/image/vellimMemPool.h"
#include "io/video/VideoLoader.h"
#include "mainwindow/Recorder.h"
#include "common/framework/CWInterface.h"
#include "shotmanagement/CWPluginShotManagement.h"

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
    // A shot opened again shows the frame it was left at, near its end after
    // an earlier cycle: each play starts from the first frame.
    auto* panel = dynamic_cast<CWPluginShotManagement*>(window.cwInterface->getPlugin("shotManagement").get());
    if (!panel) return "no shot-management panel";
    if (shownFrame() != 0) {
        const int at = shownFrame();
        panel->setCurrentFrame(0);
        if (waitForFrameChange(at) != 0) return shot.toStdString() + " did not go to its first frame";
    }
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
    ASSERT_NO_FATAL_FAILURE(addEightCameraShot(demo.project, names[0], 320, 180));
    ASSERT_NO_FATAL_FAILURE(addEightCameraShot(demo.project, names[1], 1920, 1080));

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

// What one start of the program saw: the heap in use once each shot of the
// list had played, and what held image memory after the last.
struct Start {
    std::string failure;
    std::vector<double> heap;
    std::string held;
    // The frame cache when the last shot had played: how many of its frames
    // the playback had cached by then depends on the machine's load.
    int cachedImages = 0;
    double cachedMb = 0;
};

// Starts the program on the project, plays each listed shot in turn and quits.
// With a screen name, the screen is saved after each shot as <name><shot>.
Start playInOneStart(const std::string& project, const std::vector<QString>& shots,
                     const std::string& screenName = std::string()) {
    Start o;
    const int code = runProgramOnProject(
        project,
        [&](Recorder& window) {
            const std::string active = activate(window);
            if (!active.empty()) {
                o.failure = active;
                window.close();
                return;
            }
            for (const QString& shot : shots) {
                const std::string why = playListed(window, shot, 20);
                if (!why.empty()) {
                    o.failure = why;
                    window.close();
                    return;
                }
                o.heap.push_back(heapInUseMb());
                if (!screenName.empty()) pulse_test::saveScreen(screenName + shot.toStdString());
            }
            o.held = held();
            o.cachedImages = int(frameCacheEntryCount());
            o.cachedMb = double(frameCacheByteTotal()) / 1048576.0;
            window.close();
        },
        o.failure);
    if (code != 0 && o.failure.empty()) o.failure = "the program ended with " + std::to_string(code);
    return o;
}

// Where the start of the demo alone writes its figure: set by the case that
// runs it in a process of its own.
const char* const FIGURE_FILE = "ORVANTI_HEAP_FIGURE_FILE";

// The start of the demo alone, run by the case below as a fresh process (a
// second start in one process finds the first one's leftovers). The heap in
// use once the walk played goes into the file named by FIGURE_FILE, with
// what held image memory then.
TEST(DISABLED_ShotCloseHeapStart, TheDemoAlone) {
    const char* figure = std::getenv(FIGURE_FILE);
    if (!figure || !*figure) GTEST_SKIP() << "run by ShotCloseHeap.TheDemoAfterTheLargeShotHoldsWhatTheDemoAloneHolds";
    DemoStart demo;
    ASSERT_TRUE(demo.hasDisplay()) << "needs an X display";
    ASSERT_FALSE(demo.project.empty()) << demo.error;
    const Start alone = playInOneStart(demo.project, {"walk"});
    ASSERT_EQ(alone.failure, "");
    ASSERT_EQ(alone.heap.size(), 1u);
    writeFile(figure, std::to_string(alone.heap[0]) + "\n" + alone.held + "\n" + std::to_string(alone.cachedImages) + " " +
                          std::to_string(alone.cachedMb) + "\n");
}

TEST(ShotCloseHeap, TheDemoAfterTheLargeShotHoldsWhatTheDemoAloneHolds) {
    DemoStart demo;
    if (!demo.hasDisplay()) GTEST_SKIP() << "needs an X display";
    ASSERT_FALSE(demo.project.empty()) << demo.error;
    ASSERT_NO_FATAL_FAILURE(addEightCameraShot(demo.project, "large", 1920, 1080));

    // The start that opens the demo alone, as a process of its own.
    const std::string figureFile = demo.folder + "/alone.txt";
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(FIGURE_FILE, QString::fromStdString(figureFile));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QFileInfo("/proc/self/exe").canonicalFilePath(),
                {"--gtest_also_run_disabled_tests", "--gtest_filter=DISABLED_ShotCloseHeapStart.TheDemoAlone"});
    ASSERT_TRUE(child.waitForStarted(60000)) << "the start of the demo alone did not run";
    const bool ended = child.waitForFinished(600000);
    const std::string childOutput = child.readAll().toStdString();
    ASSERT_TRUE(ended && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0)
        << "the start of the demo alone failed:\n" << childOutput;
    const std::string figure = readFile(figureFile);
    const size_t lineEnd = figure.find('\n');
    ASSERT_NE(lineEnd, std::string::npos) << "the start of the demo alone wrote no figure:\n" << childOutput;
    const double alone = std::stod(figure.substr(0, lineEnd));
    const size_t heldEnd = figure.find('\n', lineEnd + 1);
    ASSERT_NE(heldEnd, std::string::npos) << "the start of the demo alone wrote no frame cache figure:\n" << childOutput;
    const std::string aloneHeld = figure.substr(lineEnd + 1, heldEnd - lineEnd - 1);
    int aloneCached = 0;
    double aloneCachedMb = 0;
    ASSERT_EQ(std::sscanf(figure.c_str() + heldEnd + 1, "%d %lf", &aloneCached, &aloneCachedMb), 2) << figure;

    // Three cycles of the large shot and the walk after it: what one cycle
    // leaves behind must not add up.
    constexpr int kCycles = 3;
    std::vector<QString> shots;
    for (int c = 0; c < kCycles; ++c) shots.insert(shots.end(), {"large", "walk"});
    const Start after = playInOneStart(demo.project, shots, "heap_after_");
    ASSERT_EQ(after.failure, "");
    ASSERT_EQ(after.heap.size(), shots.size());
    // Frames of the walk that this start's playback had cached beyond the
    // other's are the walk's own, at the size of the walk's frames; frames of
    // the large shot left in the cache are not allowed for.
    const double perImage = aloneCached > 0 ? aloneCachedMb / aloneCached : 0.0;
    const double moreOfTheWalk = std::max(0, after.cachedImages - aloneCached) * perImage;
    for (int c = 0; c < kCycles; ++c) {
        const double large = after.heap[size_t(2 * c)], walk = after.heap[size_t(2 * c + 1)];
        std::printf("cycle %d, heap in use: %.0f MB with the demo alone, %.0f MB with the large shot, %.0f MB with the "
                    "demo after it\n",
                    c + 1, alone, large, walk);
        // The large shot itself must have taken memory, or the test shows nothing.
        EXPECT_GT(large, alone + 100.0) << "cycle " << c + 1 << ": the eight cameras took no memory while they played";
        EXPECT_LE(walk, alone + 50.0 + moreOfTheWalk)
            << "cycle " << c + 1 << ": the demo played alone had " << alone
            << " MB of heap in use, after the eight 1080p cameras " << walk << " MB\nalone: " << aloneHeld
            << "\nafter the last cycle: " << after.held;
    }
}

} // namespace
