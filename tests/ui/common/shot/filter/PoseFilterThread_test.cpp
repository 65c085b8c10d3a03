/*
 * Opens a recorded shot whose filtered poses no longer match its poses and checks the background
 * worker that this starts. A settings provider holds the worker at the moment it reads its filter
 * type, so a test can look at the running state, ask for further runs or destroy the shot while
 * the worker stands still. Log lines are the signal back to the test for the end of a run and for
 * a cancel request. Results are judged on disk, by comparing the motion files' bytes before and
 * after. A test that installs the gate has to release it, or the worker stays blocked.
 */
#include "common/shot/filter/PoseFilterThread.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "FixtureShot.h"
#include "common/shot/Shot.h"
#include "core/buffer/PoseBuffer.h"
#include "core/misc/SettingsAccess.h"
#include "core/misc/VellimThread.h"
#include "core/testutil/LogCapture.h"
#include "io/shot/FileSystemDatabase.h"
#include "io/video/LoaderTestUtil.h"

namespace {

std::string resourceDir() { return orvanti_test::sourceDir() + "/resources/Ravarid/data"; }

// Binary mode keeps the bytes as they are on disk, so two snapshots compare exactly. A file that
// cannot be opened gives an empty string, not an error.
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// A shot whose "DurationInFrames" is shorter than its poses: the reader cuts
// the poses, the filtered poses no longer line up and the filter is asked for.
struct UnfilteredShot {
    ScratchDir dir;
    FixtureShotTruth truth;
    UnfilteredShot() {
        FixtureShotOptions o;
        o.frames = 6;
        o.cameras = 1;
        o.withBackgrounds = false;
        o.withDevices = false;
        std::string error;
        EXPECT_TRUE(makeFixtureShot(dir.file("shot"), resourceDir(), truth, error, o)) << error;
        ShotMetaData m = truth.meta;
        // The fixture wrote 6 frames, so announcing 5 leaves one filtered pose too many after the
        // cut.
        m["DurationInFrames"] = "5";
        FileSystemDatabase::writeMetaData(truth.directory, m, true);
    }
    // Keyed by file name in a sorted map, so two snapshots can be compared directly with ==.
    std::map<std::string, std::string> motionFiles() const {
        std::map<std::string, std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(truth.directory))
            if (e.path().extension() == ".motion") files[e.path().filename().string()] = slurp(e.path().string());
        return files;
    }
    std::unique_ptr<Shot> open() {
        // Each open uses the same id, so an entry left by an earlier shot is removed first.
        ShotMetaDataRegistry::instance().erase(~shotid_t(0));
        auto shot = std::make_unique<Shot>();
        EXPECT_TRUE(shot->metaData(truth.directory, ~shotid_t(0), true, true));
        return shot;
    }
};

// Settings whose filter type is read only when the test lets it: the worker
// stops there, on its own thread, before it filters anything.
class GateSettings : public SettingsProvider {
public:
    bool getBool(const std::string&, bool d) override { return d; }
    int getInt(const std::string&, int d) override { return d; }
    double getReal(const std::string&, double d) override { return d; }
    // Waiting on the condition variable gives up the mutex, which lets waitUntilEntered and
    // release take it meanwhile. Once open is set it stays set, so later reads pass straight
    // through.
    std::string getText(const std::string& key, const std::string& d) override {
        if (key != "tracking/offlineFilterType") return d;
        std::unique_lock<std::mutex> l(m);
        // Listed before entered is set, so a test that returns from waitUntilEntered finds the
        // list complete.
        threadsSeen = listRunningThreads();
        entered = true;
        cv.notify_all();
        cv.wait(l, [this] { return open; });
        return d;
    }
    std::array<int, 4> getColor(const std::string&, const std::array<int, 4>& d) override { return d; }
    void setBool(const std::string&, bool) override {}
    void setInt(const std::string&, int) override {}
    void setReal(const std::string&, double) override {}
    void setText(const std::string&, const std::string&) override {}
    void setColor(const std::string&, const std::array<int, 4>&) override {}

    void waitUntilEntered() {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [this] { return entered; });
    }
    void release() {
        std::lock_guard<std::mutex> l(m);
        open = true;
        cv.notify_all();
    }

    std::mutex m;
    std::condition_variable cv;
    bool entered = false;
    bool open = false;
    std::vector<std::string> threadsSeen;
};

// Lets the test wait for a log line written on another thread.
struct LineWaiter {
    // The sink is a plain function without an object to point to, so its state is static. That
    // allows one waiter at a time.
    static std::mutex& m() {
        static std::mutex x;
        return x;
    }
    static std::condition_variable& cv() {
        static std::condition_variable c;
        return c;
    }
    static std::string& wanted() {
        static std::string w;
        return w;
    }
    static bool& seen() {
        static bool s = false;
        return s;
    }
    static void sink(int, const std::string& text) {
        std::lock_guard<std::mutex> l(m());
        // An empty search text is found in every string, so without the first test each line would
        // count as seen.
        if (!wanted().empty() && text.find(wanted()) != std::string::npos) {
            seen() = true;
            cv().notify_all();
        }
    }
    explicit LineWaiter(const std::string& line) {
        {
            std::lock_guard<std::mutex> l(m());
            wanted() = line;
            seen() = false;
        }
        addLogCallback(&LineWaiter::sink);
    }
    ~LineWaiter() {
        removeLogCallback(&LineWaiter::sink);
        std::lock_guard<std::mutex> l(m());
        wanted().clear();
    }
    // The predicate also covers a line that was logged before the wait began.
    void wait() {
        std::unique_lock<std::mutex> l(m());
        cv().wait(l, [] { return seen(); });
    }
};

// A failed ASSERT returns from the test early; the destructor still takes the provider out.
struct ProviderReset {
    ~ProviderReset() { setSettingsProvider(nullptr); }
};

TEST(PoseFilterThread, OpeningAnUnfilteredShotStartsOneWorkerThatRewritesTheMotion) {
    UnfilteredShot s;
    const auto before = s.motionFiles();
    ASSERT_EQ(before.size(), s.truth.actors.size());
    auto gate = std::make_shared<GateSettings>();
    ProviderReset reset;
    setSettingsProvider(gate);
    std::unique_ptr<Shot> shot;
    {
        LogCapture log; // first: it resets the log's sinks
        LineWaiter finished("PoseFilter finished.");
        maxLogCount = 1 << 20;
        shot = s.open();
        gate->waitUntilEntered();
        EXPECT_NE(std::find(gate->threadsSeen.begin(), gate->threadsSeen.end(), "PoseFilter"), gate->threadsSeen.end());
        // The worker has filtered nothing yet but the progress already reads 50, and it reads 200
        // after the end: it is not a plain percentage.
        EXPECT_EQ(shot->getFilterProgress(), 50.0f);
        // Requests made during a run are refused with a log line, whatever their arguments; they
        // neither block nor start a second worker.
        shot->startPoseFilter(-1, -1, true);
        shot->startPoseFilter(0, 3, false);
        EXPECT_EQ(log.count("PoseFilter is already running."), 2) << log.text();
        gate->release();
        finished.wait();
        EXPECT_EQ(shot->getFilterProgress(), 200.0f);
        // The filtered poses are the filter's, not the fixture's own.
        for (const FixtureActor& a : s.truth.actors) {
            for (auto& entry : shot->skeletons) {
                if (entry.second.meta["Name"] != a.name) continue;
                DataTrack& t = *entry.second.skeletonData;
                auto fp = t.getBuffer(t.findTrack("filteredPoses"));
                ASSERT_NE(fp, nullptr);
                auto b = std::dynamic_pointer_cast<const PoseBuffer>(fp->getFrame(2));
                ASSERT_NE(b, nullptr);
                EXPECT_NE(b->getPose(), a.filteredPoses[2]) << a.name;
            }
        }
        shot.reset();
        // Counted after the shot is gone, so writes made while it is being destroyed are included.
        EXPECT_EQ(log.count("writing motion file"), int(s.truth.actors.size())) << log.text();
    }
    setSettingsProvider(nullptr);
    const auto after = s.motionFiles();
    ASSERT_EQ(after.size(), before.size());
    for (const auto& kv : after) EXPECT_NE(kv.second, before.at(kv.first)) << kv.first;

}

TEST(PoseFilterThread, DestroyingTheShotMidRunCancelsWaitsAndWritesNothing) {
    UnfilteredShot s;
    const auto before = s.motionFiles();
    auto gate = std::make_shared<GateSettings>();
    ProviderReset reset;
    setSettingsProvider(gate);
    maxLogCount = 1 << 20;
    std::unique_ptr<Shot> shot = s.open();
    gate->waitUntilEntered();
    {
        LogCapture log;
        LineWaiter cancelled("PoseFilter: cancel requested.");
        // Destroying the shot waits for the worker, which is held at the gate, so it happens on a
        // thread of its own. The gate opens only after the cancel line was seen; opened earlier,
        // the worker could finish its run before the cancel.
        std::thread closer([&shot] { shot.reset(); });
        cancelled.wait();
        gate->release();
        closer.join();
        EXPECT_EQ(log.count("writing motion file"), 0) << log.text();
    }
    EXPECT_EQ(s.motionFiles(), before);
    const std::vector<std::string> threads = listRunningThreads();
    EXPECT_EQ(std::find(threads.begin(), threads.end(), "PoseFilter"), threads.end());
}

TEST(PoseFilterThread, AFailingFilterClearsTheMarkAndWritesNothing) {
    UnfilteredShot s;
    const auto before = s.motionFiles();
    setSettingText("tracking/offlineFilterType", "no such filter");
    LogCapture log;
    maxLogCount = 1 << 20;
    std::unique_ptr<Shot> shot = s.open();
    shot.reset();
    // Set back only after the shot is gone, because its worker may read the setting until then.
    setSettingText("tracking/offlineFilterType", "Butterworth");
    EXPECT_EQ(log.count("PoseFilter: filtering failed"), 1) << log.text();
    EXPECT_EQ(s.motionFiles(), before);
}

} // namespace
