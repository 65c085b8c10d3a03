// The callback registries and what the broadcasts and dispatches hand to the
// callbacks: pose records, scaled and in each time base; AR tags in degrees;
// camera images of the shown frame; removals from inside a callback; the
// streaming switch; closing at the end; and all of it at once from several
// threads.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <cmath>
#include <ctime>
#include <map>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <thread>

#include "common/shot/Shot.h"
#include "core/buffer/ARTagBuffer.h"
#include "core/graph/FrameStatistics.h"
#include "core/image/ImageBuffer.h"
#include "core/misc/SettingsAccess.h"
#include "core/misc/VellimTime.h"
#include "core/misc/log.h"
#include "io/video/LiveCameraDevice.h"
#include "io/video/StreamManager.h"
#include "io/video/VideoLoader.h"
#include "FixtureShot.h"
#include "common/settings/UiSettings.h"
#include "orvanti/Orvanti.h"
#include "plugininterface/PluginCallbacks.h"
#include "plugininterface/PluginInterface.h"
#include "plugininterface/PluginStartup.h"
#include "common/framework/CWInterface.h"
#include "mainwindow/Recorder.h"
#include "opt/retargeting/Retargeting.h"
#include "core/misc/VellimThread.h"
#include "shotmanagement/PlaybackStream.h"
#include "shotmanagement/PluginBroadcast.h"
#include "ui/pulse/plugininterface/PluginTestSupport_testutil.h"

using namespace plugininterface;

namespace {

std::mutex logMutex;
std::vector<std::string>* logLines = nullptr;
void captureLog(int, const std::string& text) {
    std::lock_guard<std::mutex> l(logMutex);
    if (logLines) logLines->push_back(text);
}
struct Log {
    std::vector<std::string> lines;
    Log() {
        maxLogCount = 1000000;
        std::lock_guard<std::mutex> l(logMutex);
        logLines = &lines;
        addLogCallback(captureLog);
    }
    ~Log() {
        removeLogCallback(captureLog);
        std::lock_guard<std::mutex> l(logMutex);
        logLines = nullptr;
    }
    int count(const std::string& text) {
        std::lock_guard<std::mutex> l(logMutex);
        int n = 0;
        for (const std::string& s : lines) n += s.find(text) != std::string::npos;
        return n;
    }
};

struct SeenPose {
    int32_t actor = 0;
    int64_t timestamp = 0;
    int32_t q = 0;
    std::vector<OrvantiTransform> transforms;
};

std::mutex seenMutex;
std::vector<SeenPose> seenA, seenB;
int selfRemovingCalls = 0;

void keep(std::vector<SeenPose>& into, OrvantiPose* p, int32_t q) {
    SeenPose s;
    s.actor = p->actor;
    s.timestamp = p->timestamp;
    s.q = q;
    s.transforms.assign(p->transforms, p->transforms + p->numTransforms);
    std::lock_guard<std::mutex> l(seenMutex);
    into.push_back(s);
}
void poseA(OrvantiPose* p, int32_t q) { keep(seenA, p, q); }
void poseB(OrvantiPose* p, int32_t q) { keep(seenB, p, q); }
void selfRemovingPose(OrvantiPose*, int32_t) {
    ++selfRemovingCalls;
    pulseUnregisterPoseCallback(selfRemovingPose);
}

struct SeenTags {
    int64_t timestamp = 0;
    std::vector<OrvantiARTag> tags;
};
std::vector<SeenTags> seenTags;
void tagsA(int64_t timestamp, int32_t count, OrvantiARTag* tags) {
    seenTags.push_back(SeenTags{timestamp, std::vector<OrvantiARTag>(tags, tags + count)});
}

void clearSeen() {
    std::lock_guard<std::mutex> l(seenMutex);
    seenA.clear();
    seenB.clear();
    seenTags.clear();
    selfRemovingCalls = 0;
}

// Each test starts with empty, open registries and the fixture shot shown.
struct Fresh {
    plugin_test::Scene& scene;
    Fresh() : scene(plugin_test::scene()) {
        resetCallbackRegistries();
        resetPluginActors();
        setStreamTimestampMode(0);
        UiSettings::instance().defineBool("streaming/useLiveShot", false);
        UiSettings::instance().setBool("streaming/useLiveShot", false);
        Shot::makeActive(scene.shot);
        clearSeen();
    }
    ~Fresh() {
        resetCallbackRegistries();
        resetPluginActors();
        setStreamTimestampMode(0);
    }
    int32_t actor() const { return scene.actorIds.at(0); }
    const std::vector<float>& values() const { return scene.truth.actors.at(0).poses.at(5); }
};

size_t seen(const std::vector<SeenPose>& v) {
    std::lock_guard<std::mutex> l(seenMutex);
    return v.size();
}

} // namespace

TEST(PluginCallbacks, PoseRegistryAndTheStreamingSwitch) {
    Fresh f;
    Log log;
    // Registered twice, held once; removed once, gone.
    pulseRegisterPoseCallback(poseA);
    pulseRegisterPoseCallback(poseA);
    pulseRegisterPoseCallback(poseB);
    EXPECT_EQ(poseCallbackCount(), 2u);
    broadcastPoseToPlugins(f.actor(), f.values(), 5000, 1, false);
    EXPECT_EQ(seen(seenA), 1u);
    EXPECT_EQ(seen(seenB), 1u);
    ASSERT_EQ(seen(seenA), 1u);
    EXPECT_EQ(seenA[0].actor, f.actor());
    EXPECT_EQ(seenA[0].q, 1);
    EXPECT_GT(seenA[0].transforms.size(), 10u);
    pulseUnregisterPoseCallback(poseA);
    broadcastPoseToPlugins(f.actor(), f.values(), 5001, 1, false);
    EXPECT_EQ(seen(seenA), 1u);
    EXPECT_EQ(seen(seenB), 2u);

    // A callback that removes itself runs once.
    pulseRegisterPoseCallback(selfRemovingPose);
    broadcastPoseToPlugins(f.actor(), f.values(), 5002, 1, false);
    broadcastPoseToPlugins(f.actor(), f.values(), 5003, 1, false);
    EXPECT_EQ(selfRemovingCalls, 1);
    EXPECT_EQ(seen(seenB), 4u);

    // No pose and no tags while streaming is off; then they flow again.
    pulseRegisterARTagCallback(tagsA);
    auto tags = std::make_shared<ARTagBuffer>(77);
    tags->tags[3].id = 3;
    setPluginStreamingEnabled(false);
    broadcastPoseToPlugins(f.actor(), f.values(), 5004, 1, false);
    broadcastARTagsToPlugins(tags);
    EXPECT_EQ(seen(seenB), 4u);
    EXPECT_TRUE(seenTags.empty());
    setPluginStreamingEnabled(true);
    broadcastPoseToPlugins(f.actor(), f.values(), 5005, 1, false);
    broadcastARTagsToPlugins(tags);
    EXPECT_EQ(seen(seenB), 5u);
    EXPECT_EQ(seenTags.size(), 1u);

    // Preferring the live shot drops poses from playback while a played shot
    // is shown.
    UiSettings::instance().setBool("streaming/useLiveShot", true);
    broadcastPoseToPlugins(f.actor(), f.values(), 5006, 1, false);
    EXPECT_EQ(seen(seenB), 5u);
    UiSettings::instance().setBool("streaming/useLiveShot", false);

    // An actor nobody knows: a note, no call.
    broadcastPoseToPlugins(987654, f.values(), 5007, 1, false);
    EXPECT_EQ(seen(seenB), 5u);
    EXPECT_EQ(log.count("PluginInterface: pulseBroadcastPose cannot assemble pose. skipping 987654 t 5007 q 1"), 1);
    // Empty values: nothing at all.
    broadcastPoseToPlugins(f.actor(), {}, 5008, 1, false);
    EXPECT_EQ(seen(seenB), 5u);
}

// The broadcast keeps the preference it read last while the store reports no
// change: every way the store can change must make it read again.
TEST(PluginCallbacks, TheLiveShotPreferenceIsFollowedWhicheverWayTheStoreChanges) {
    Fresh f;
    pulseRegisterPoseCallback(poseA);
    UiSettings& store = UiSettings::instance();
    const QString key = "streaming/useLiveShot";
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    struct Route {
        const char* name;
        std::function<void(bool)> set;
    };
    const Route routes[] = {
        {"the store's setter", [&](bool v) { store.setBool("streaming/useLiveShot", v); }},
        {"library code's provider", [&](bool v) { settingsProvider()->setBool("streaming/useLiveShot", v); }},
        {"a merged file",
         [&](bool v) {
             const QString path = QDir(scratch.path()).filePath("merge.ini");
             {
                 QSettings file(path, QSettings::IniFormat);
                 file.setValue(key, v);
             }
             ASSERT_TRUE(store.mergeFile(path));
         }},
        {"another writer of the store's file, then a sync",
         [&](bool v) {
             store.sync();
             {
                 QSettings other(store.fileName(), QSettings::IniFormat);
                 other.setValue(key, v);
                 other.sync();
             }
             store.sync();
         }},
    };
    for (const Route& route : routes) {
        SCOPED_TRACE(route.name);
        for (const bool preferLive : {true, false, true, false}) {
            clearSeen();
            route.set(preferLive);
            ASSERT_EQ(store.getBool("streaming/useLiveShot", !preferLive), preferLive);
            // A played shot is shown: preferring the live shot drops its poses.
            broadcastPoseToPlugins(f.actor(), f.values(), 6000, 1, false);
            EXPECT_EQ(seen(seenA), preferLive ? 0u : 1u) << "preferring the live shot: " << preferLive;
        }
    }
    store.setBool("streaming/useLiveShot", false);
}

// Without a pose callback no record is handed on, yet the broadcast reports an
// actor it cannot assemble and times the frame exactly as when one listens.
TEST(PluginCallbacks, ABroadcastNobodyHearsReportsAndTimesAsOneThatIsHeard) {
    Fresh f;
    const int64_t key = 7000;
    const int64_t t = streamStartTime() + key;
    struct Case {
        bool listening;
        bool knownActor;
    };
    const Case cases[] = {{true, true}, {false, true}, {true, false}, {false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "listening " << c.listening << ", known actor " << c.knownActor);
        resetCallbackRegistries();
        clearSeen();
        if (c.listening) pulseRegisterPoseCallback(poseA);
        FrameStatsRegistry::clearForTesting();
        Log log;
        const int32_t actor = c.knownActor ? f.actor() : 987654;
        const int64_t before = getTime();
        broadcastPoseToPlugins(actor, f.values(), t, 1, false);
        const int64_t after = getTime();
        EXPECT_EQ(seen(seenA), c.listening && c.knownActor ? 1u : 0u);
        const std::string note = "PluginInterface: pulseBroadcastPose cannot assemble pose. skipping " +
                                 std::to_string(actor) + " t " + std::to_string(t) + " q 1";
        EXPECT_EQ(log.count(note), c.knownActor ? 0 : 1);
        EXPECT_EQ(log.count("PluginInterface: no actor with id"), c.knownActor ? 0 : 1);
        FrameData frame;
        const bool timed = FrameStatsRegistry::snapshot(key, frame) &&
                           frame.stages[STAGE_BROADCAST_POSE] != std::numeric_limits<int64_t>::min();
        ASSERT_EQ(timed, c.knownActor);
        if (timed) {
            EXPECT_GE(frame.stages[STAGE_BROADCAST_POSE], before);
            EXPECT_LE(frame.stages[STAGE_BROADCAST_POSE], after);
        }
    }
}

TEST(PluginCallbacks, TimestampModesAndPoseScale) {
    Fresh f;
    ASSERT_TRUE(StreamManager::instance()->initStartTime() || streamStartTime() != 0);
    const int64_t start = streamStartTime();
    ASSERT_NE(start, 0);
    // The local midnight of the start day, worked out here from the C library.
    const time_t startSeconds = time_t(start / 1000000);
    std::tm day = *std::localtime(&startSeconds);
    day.tm_hour = day.tm_min = day.tm_sec = 0;
    day.tm_isdst = -1;
    const int64_t localMidnight = int64_t(std::mktime(&day)) * 1000000;

    pulseRegisterPoseCallback(poseA);
    const int64_t t = start + 1234567;
    struct ModeCase {
        int mode;
        int64_t expected;
    };
    const ModeCase modes[] = {{0, t}, {1, t - localMidnight}, {3, t - start}};
    for (const ModeCase& c : modes) {
        SCOPED_TRACE(c.mode);
        clearSeen();
        setStreamTimestampMode(c.mode);
        broadcastPoseToPlugins(f.actor(), f.values(), t, 1, false);
        ASSERT_EQ(seen(seenA), 1u);
        EXPECT_EQ(seenA[0].timestamp, c.expected);
    }
    // Mode 2 lies between mode 1 and a whole day more or less.
    clearSeen();
    setStreamTimestampMode(2);
    broadcastPoseToPlugins(f.actor(), f.values(), t, 1, false);
    ASSERT_EQ(seen(seenA), 1u);
    EXPECT_LE(std::llabs(seenA[0].timestamp - (t - localMidnight)), int64_t(14) * 3600 * 1000000);
    // A mode outside 0 to 3 is refused: no call.
    clearSeen();
    {
        Log log;
        setStreamTimestampMode(7);
        broadcastPoseToPlugins(f.actor(), f.values(), t, 1, false);
        EXPECT_EQ(seen(seenA), 0u);
        EXPECT_GE(log.count("invalid timestamp mode 7"), 1);
    }
    setStreamTimestampMode(0);

    // Scale 2 doubles every translation (times the joints' own factors) and
    // leaves the rotations; the earlier actor record stays readable and is
    // still refused by pulseFree.
    clearSeen();
    OrvantiActor* before = pulseGetActor(f.actor(), 0);
    ASSERT_NE(before, nullptr);
    const std::string name = before->name;
    broadcastPoseToPlugins(f.actor(), f.values(), t, 1, false);
    setPluginPoseScale(2.0f);
    broadcastPoseToPlugins(f.actor(), f.values(), t, 1, false);
    OrvantiActor* after = pulseGetActor(f.actor(), 0);
    ASSERT_NE(after, nullptr);
    EXPECT_NE(after, before);
    EXPECT_EQ(std::string(before->name), name);
    {
        Log log;
        pulseFree(before);
        EXPECT_EQ(log.count("DON'T"), 1);
    }
    ASSERT_EQ(seen(seenA), 2u);
    const SeenPose& one = seenA[0];
    const SeenPose& two = seenA[1];
    ASSERT_EQ(one.transforms.size(), two.transforms.size());
    ASSERT_GE(after->numJoints, int32_t(two.transforms.size()));
    double largest = 0;
    for (size_t i = 0; i < one.transforms.size(); ++i) {
        for (int k = 0; k < 3; ++k) {
            const float expected = one.transforms[i].translation[k] * 2.0f * after->joints[i].scale[k];
            EXPECT_NEAR(two.transforms[i].translation[k], expected, 1e-3 + 1e-5 * std::fabs(expected)) << i;
            EXPECT_FLOAT_EQ(two.transforms[i].rotation[k], one.transforms[i].rotation[k]) << i;
            largest = std::max(largest, double(std::fabs(one.transforms[i].translation[k])));
        }
    }
    EXPECT_GT(largest, 100.0) << "the pose has no translation worth scaling";
    setPluginPoseScale(1.0f);
}

TEST(PluginCallbacks, ARTagsInDegreesWithTheirOwnTimestamp) {
    Fresh f;
    pulseRegisterARTagCallback(tagsA);
    auto buffer = std::make_shared<ARTagBuffer>(424242);
    ARTag& tag = buffer->tags[9];
    tag.id = 9;
    tag.position[0] = 10;
    tag.position[1] = 20;
    tag.position[2] = 30;
    tag.rotation[0] = 0.1f;
    tag.rotation[1] = 0.2f;
    tag.rotation[2] = -0.3f;
    // The time base of poses does not apply to tags.
    setStreamTimestampMode(3);
    broadcastARTagsToPlugins(buffer);
    ASSERT_EQ(seenTags.size(), 1u);
    EXPECT_EQ(seenTags[0].timestamp, 424242);
    ASSERT_EQ(seenTags[0].tags.size(), 1u);
    const OrvantiARTag& got = seenTags[0].tags[0];
    EXPECT_EQ(got.id, 9);
    EXPECT_FLOAT_EQ(got.transform.translation[0], 10);
    EXPECT_FLOAT_EQ(got.transform.translation[2], 30);
    EXPECT_NEAR(got.transform.rotation[0], -0.3 * 180 / M_PI, 1e-3);
    EXPECT_NEAR(got.transform.rotation[1], 0.2 * 180 / M_PI, 1e-3);
    EXPECT_NEAR(got.transform.rotation[2], 0.1 * 180 / M_PI, 1e-3);
    // No tags, or no buffer: no call.
    broadcastARTagsToPlugins(std::make_shared<ARTagBuffer>(5));
    broadcastARTagsToPlugins(nullptr);
    EXPECT_EQ(seenTags.size(), 1u);
}

namespace {

struct SeenImage {
    int32_t width = 0, height = 0, camera = 0;
    int64_t timestamp = 0;
    int code = -2;
};
std::vector<std::pair<int, SeenImage>> seenImages; // (which callback, image)
uint64_t selfCamera = 0;

std::vector<uint8_t> firstPixels;
void keepImage(int which, OrvantiImage* image) {
    if (firstPixels.empty() && image->data)
        firstPixels.assign(static_cast<const uint8_t*>(image->data),
                           static_cast<const uint8_t*>(image->data) + size_t(image->width) * image->height * 3);
    SeenImage s;
    s.width = image->width;
    s.height = image->height;
    s.camera = image->camera;
    s.timestamp = image->timestamp;
    if (image->data) s.code = readFrameCode(static_cast<const uint8_t*>(image->data), image->width, image->height);
    seenImages.emplace_back(which, s);
}
void videoA(OrvantiImage* image) { keepImage(1, image); }
void videoB(OrvantiImage* image) { keepImage(2, image); }
void videoRemovingItsCamera(OrvantiImage* image) {
    keepImage(3, image);
    pulseUnregisterVideoCallback(selfCamera);
}
int calls(int which) {
    int n = 0;
    for (auto& s : seenImages) n += s.first == which;
    return n;
}

} // namespace

TEST(PluginCallbacks, VideoOfTheShownFrameAndRemovalsInsideADispatch) {
    ORVANTI_REQUIRE_PROGRAMS("ffmpeg");
    Fresh f;
    Log log;
    seenImages.clear();
    firstPixels.clear();
    Shot::setPlaybackShot(f.scene.shot);
    ASSERT_GE(f.scene.shot->cameras.size(), 2u);
    VideoLoader* first = f.scene.shot->cameras[0];
    VideoLoader* second = f.scene.shot->cameras[1];
    EXPECT_EQ(pulseRegisterVideoCallback(0xdead0000beefull, videoA), 0);
    EXPECT_EQ(log.count("PluginInterface: cannot register video callback: no such camera dead0000beef"), 1);

    // The image of the frame the shot shows, frame code and all, whatever
    // frame the camera decoded last (a paint of the frame before, the
    // read-ahead of the frames after it).
    const int32_t shownBefore = f.scene.shot->currentFrame;
    f.scene.shot->setCurrentFrame(7);
    videoframe_t decodedLast = first->getCurrentVideoFrame();
    decodedLast.frame = 3;
    first->setCurrentVideoFrame(decodedLast, false);
    ASSERT_EQ(pulseRegisterVideoCallback(first->getUid(), videoA), 1);
    dispatchVideoCallbacks();
    ASSERT_EQ(calls(1), 1);
    EXPECT_EQ(seenImages[0].second.camera, int32_t(uint32_t(first->getUid())));
    EXPECT_EQ(seenImages[0].second.width, int32_t(f.scene.truth.options.width));
    EXPECT_EQ(seenImages[0].second.height, int32_t(f.scene.truth.options.height));
    EXPECT_EQ(seenImages[0].second.code, 7);
    // The pixels against ffmpeg's decode of that frame.
    {
        const std::string raw = f.scene.directory + "/frame7.rgb";
        const std::string command = "ffmpeg -v error -y -i '" + f.scene.directory +
                                    "/stream00.avi' -vf 'select=eq(n\\,7)' -vframes 1 -f rawvideo -pix_fmt rgb24 '" +
                                    raw + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream in(raw, std::ios::binary);
        const std::vector<uint8_t> reference((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(reference.size(), firstPixels.size());
        double squared = 0;
        for (size_t i = 0; i < reference.size(); ++i) {
            const double d = double(reference[i]) - double(firstPixels[i]);
            squared += d * d;
        }
        const double mse = squared / double(reference.size());
        const double psnr = mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
        EXPECT_GE(psnr, 30.0);
    }

    // Two callbacks on one camera: a removal takes the one at the lower
    // address.
    ASSERT_EQ(pulseRegisterVideoCallback(first->getUid(), videoB), 1);
    EXPECT_EQ(videoCallbackCount(), 2u);
    pulseUnregisterVideoCallback(first->getUid());
    EXPECT_EQ(videoCallbackCount(), 1u);
    seenImages.clear();
    dispatchVideoCallbacks();
    const bool aLower = reinterpret_cast<uintptr_t>(&videoA) < reinterpret_cast<uintptr_t>(&videoB);
    EXPECT_EQ(calls(aLower ? 1 : 2), 0);
    EXPECT_EQ(calls(aLower ? 2 : 1), 1);
    pulseUnregisterVideoCallback(first->getUid());
    EXPECT_EQ(videoCallbackCount(), 0u);

    // A callback removing its camera's entry: every entry of this dispatch
    // still runs, the removal follows it.
    selfCamera = second->getUid();
    ASSERT_EQ(pulseRegisterVideoCallback(selfCamera, videoRemovingItsCamera), 1);
    ASSERT_EQ(pulseRegisterVideoCallback(selfCamera, videoA), 1);
    seenImages.clear();
    dispatchVideoCallbacks();
    EXPECT_EQ(calls(3), 1);
    EXPECT_EQ(calls(1), 1);
    EXPECT_EQ(videoCallbackCount(), 1u);
    char note[64];
    std::snprintf(note, sizeof note, "unsafe removing video callback %x", unsigned(uint32_t(selfCamera)));
    EXPECT_EQ(log.count(note), 1);

    // Off streaming, video still flows.
    setPluginStreamingEnabled(false);
    seenImages.clear();
    dispatchVideoCallbacks();
    EXPECT_EQ(seenImages.size(), 1u);
    setPluginStreamingEnabled(true);
    f.scene.shot->setCurrentFrame(shownBefore);
    Shot::setPlaybackShot(nullptr);
}

namespace {
std::atomic<int> blockedEntered{0};
std::atomic<bool> releaseBlocked{false};
std::atomic<int> closedPoseCalls{0};
void blockingPose(OrvantiPose*, int32_t) {
    ++blockedEntered;
    while (!releaseBlocked.load()) std::this_thread::yield();
}
void countingPose(OrvantiPose*, int32_t) { ++closedPoseCalls; }
void countingVideo(OrvantiImage*) { ++closedPoseCalls; }
} // namespace

TEST(PluginCallbacks, ClosingWaitsForTheBroadcastInFlightAndShutsEveryPath) {
    Fresh f;
    Shot::setPlaybackShot(f.scene.shot);
    pulseRegisterPoseCallback(blockingPose);
    std::thread broadcaster([&] { broadcastPoseToPlugins(f.actor(), f.values(), 1, 1, false); });
    while (blockedEntered.load() == 0) std::this_thread::yield();
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        closeBroadcasts();
        closed = true;
    });
    // The gate is shut and the callback still runs: closing waits for it.
    while (!broadcastsClosed()) std::this_thread::yield();
    EXPECT_FALSE(closed.load());
    releaseBlocked = true;
    broadcaster.join();
    closer.join();
    EXPECT_TRUE(closed.load());

    pulseUnregisterPoseCallback(blockingPose);
    pulseRegisterPoseCallback(countingPose);
    pulseRegisterARTagCallback(tagsA);
    ASSERT_EQ(pulseRegisterVideoCallback(f.scene.shot->cameras[0]->getUid(), countingVideo), 1);
    auto tags = std::make_shared<ARTagBuffer>(1);
    tags->tags[1].id = 1;
    broadcastPoseToPlugins(f.actor(), f.values(), 2, 1, false);
    broadcastARTagsToPlugins(tags);
    dispatchVideoCallbacks();
    EXPECT_EQ(closedPoseCalls.load(), 0);
    EXPECT_TRUE(seenTags.empty());
    Shot::setPlaybackShot(nullptr);
}

namespace {

// The concurrency case: counters only, every thread ends by itself.
std::atomic<int> steadyPoses{0};
std::atomic<int> churnPoses{0};
std::atomic<int> liveImages{0};
std::atomic<int> guiImages{0};
std::atomic<bool> guiRoundsDone{false};
void steadyPose(OrvantiPose* p, int32_t) {
    if (p && p->numTransforms > 0) ++steadyPoses;
}
void churnPose1(OrvantiPose*, int32_t) { ++churnPoses; }
void churnPose2(OrvantiPose*, int32_t) { ++churnPoses; }
void churnTags(int64_t, int32_t, OrvantiARTag*) {}
uint64_t liveCamera = 0;
// Called from the camera's thread and from the GUI thread's dispatch; on the
// GUI thread it removes itself, which waits for the dispatch's end; on the
// camera's thread it does so now and then.
void liveVideo(OrvantiImage*) {
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
        ++guiImages;
        pulseUnregisterVideoCallback(liveCamera);
    } else if (++liveImages % 16 == 0) {
        pulseUnregisterVideoCallback(liveCamera);
    }
}

} // namespace

TEST(PluginCallbacks, BroadcastsRegistrationsAndLiveVideoFromManyThreads) {
    Fresh f;
    // A live camera with the id of the shown shot's first camera: its images
    // are dispatched to the callbacks of that id.
    VideoLoader* shown = f.scene.shot->cameras.at(0);
    liveCamera = shown->getUid();
    LiveCameraDevice device(0, liveCamera, 8, 4, Rational{50, 1});
    Shot* live = Shot::getLiveShot();
    const std::vector<VideoLoader*> liveCamerasBefore = live->cameras;
    live->cameras = {&device};
    Shot::setPlaybackShot(f.scene.shot);

    pulseRegisterPoseCallback(steadyPose);
    ASSERT_EQ(pulseRegisterVideoCallback(liveCamera, liveVideo), 1);

    constexpr int BROADCASTS = 150, CHURN = 300, IMAGES = 200, ROUNDS = 12;
    guiRoundsDone = false;
    std::vector<std::thread> threads;
    for (int b = 0; b < 4; ++b)
        threads.emplace_back([&f, b] {
            for (int i = 0; i < BROADCASTS; ++i)
                broadcastPoseToPlugins(f.actor(), f.values(), int64_t(b) * 100000 + i, 1, false);
        });
    for (int r = 0; r < 2; ++r)
        threads.emplace_back([r] {
            OrvantiPoseCallback mine = r ? churnPose2 : churnPose1;
            for (int i = 0; i < CHURN; ++i) {
                pulseRegisterPoseCallback(mine);
                pulseRegisterARTagCallback(churnTags);
                pulseUnregisterPoseCallback(mine);
                pulseUnregisterARTagCallback(churnTags);
            }
        });
    std::vector<uint8_t> rgb(8 * 4 * 3, 128);
    // The camera streams on until the GUI thread's rounds are over, so its
    // images meet registrations the GUI thread made after each dispatch.
    threads.emplace_back([&device, &rgb] {
        for (int i = 0; i < IMAGES || !guiRoundsDone.load(); ++i) {
            videoframe_t frame;
            frame.camera = 0;
            frame.frame = i;
            device.deliver(ImageBuffer::createFromImageData(8, 4, rgb.data(), false, 1000 + i, frame, 1, false));
        }
    });
    // Meanwhile the GUI thread dispatches the shown frame, which removes the
    // callback, registers it again and changes the pose scale, which retires
    // the actor records the broadcasts read. Half-way it holds its
    // registration until the camera's thread has been called in it (a loaded
    // machine may run the whole stream inside the moments the callback is
    // away); nothing else removes it before that call. The rounds after it
    // run while the camera streams.
    for (int round = 0; round < ROUNDS; ++round) {
        setPluginPoseScale(round % 2 ? 2.0f : 1.0f);
        dispatchVideoCallbacks();
        EXPECT_EQ(pulseRegisterVideoCallback(liveCamera, liveVideo), 1);
        if (round == ROUNDS / 2) {
            // Bounded only so that a lost registration fails instead of hanging.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (liveImages.load() == 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
        }
    }
    guiRoundsDone = true;
    for (std::thread& t : threads) t.join();
    setPluginPoseScale(1.0f);

    EXPECT_EQ(steadyPoses.load(), 4 * BROADCASTS);
    EXPECT_GT(liveImages.load(), 0);
    EXPECT_LE(guiImages.load(), ROUNDS);
    live->cameras = liveCamerasBefore;
    Shot::setPlaybackShot(nullptr);
}

namespace {
// A live image whose camera index the shown shot lacks: its dispatch calls no
// callback and only carries out removals.
std::shared_ptr<ImageBuffer> strayImage;
uint64_t removedCamera = 0;
std::thread strayDispatch;
std::atomic<bool> strayDone{false};
bool strayDoneInside = false;
// Asks for its own removal, then lets a camera thread dispatch while it runs.
void removedWhileACameraDispatches(OrvantiImage*) {
    pulseUnregisterVideoCallback(removedCamera);
    strayDispatch = std::thread([] {
        dispatchLiveVideo(strayImage);
        strayDone = true;
    });
    // Bounded only so that a dispatch stuck on this one's registry lock
    // fails instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!strayDone.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    strayDoneInside = strayDone.load();
}
} // namespace

TEST(PluginCallbacks, ARemovalInsideADispatchIsCarriedOutByThatDispatchAlone) {
    // Were the removal left to whichever dispatch ends first, a camera's
    // dispatch could take it and carry it out after this thread, its dispatch
    // over, had registered the callback again: the registration would be lost.
    Fresh f;
    Shot::setPlaybackShot(f.scene.shot);
    removedCamera = f.scene.shot->cameras.at(0)->getUid();
    std::vector<uint8_t> rgb(8 * 4 * 3, 128);
    videoframe_t frame;
    frame.camera = int32_t(f.scene.shot->cameras.size());
    strayImage = ImageBuffer::createFromImageData(8, 4, rgb.data(), false, 1000, frame, 1, false);
    strayDone = false;
    ASSERT_EQ(pulseRegisterVideoCallback(removedCamera, removedWhileACameraDispatches), 1);
    dispatchVideoCallbacks();
    // Done when the dispatch returns, and by it alone: the camera's dispatch
    // ended while this one still held the registry.
    EXPECT_EQ(videoCallbackCount(), 0u);
    strayDispatch.join();
    EXPECT_TRUE(strayDoneInside);
    // Registered again, it stays.
    ASSERT_EQ(pulseRegisterVideoCallback(removedCamera, removedWhileACameraDispatches), 1);
    EXPECT_EQ(videoCallbackCount(), 1u);
    strayImage.reset();
    Shot::setPlaybackShot(nullptr);
}

namespace {
std::vector<std::pair<int32_t, bool>> steppedPoses; // actor, on the GUI thread
void steppedPose(OrvantiPose* p, int32_t) {
    steppedPoses.emplace_back(p->actor, QThread::currentThread() == QCoreApplication::instance()->thread());
}
} // namespace

TEST(PluginCallbacks, SteppingTheShownShotReachesEveryKindOfCallbackOnTheGuiThread) {
    Fresh f;
    ASSERT_NE(f.scene.window, nullptr);
    connectPluginInterface(*f.scene.window);
    Shot::setPlaybackShot(f.scene.shot);
    steppedPoses.clear();
    seenImages.clear();
    pulseRegisterPoseCallback(steppedPose);
    pulseRegisterARTagCallback(tagsA);
    ASSERT_EQ(pulseRegisterVideoCallback(f.scene.shot->cameras.at(0)->getUid(), videoA), 1);

    f.scene.window->cwInterface->updateFrameDisplay(9);
    // One pose per tracked actor, on the GUI thread.
    ASSERT_EQ(steppedPoses.size(), f.scene.actorIds.size());
    for (size_t i = 0; i < steppedPoses.size(); ++i) {
        EXPECT_TRUE(steppedPoses[i].second) << i;
        EXPECT_NE(std::find(f.scene.actorIds.begin(), f.scene.actorIds.end(), steppedPoses[i].first),
                  f.scene.actorIds.end());
    }
    // The fixture's tag of frame 9 (id 5, x = the frame).
    ASSERT_EQ(seenTags.size(), 1u);
    ASSERT_EQ(seenTags[0].tags.size(), 1u);
    EXPECT_EQ(seenTags[0].tags[0].id, 5);
    EXPECT_FLOAT_EQ(seenTags[0].tags[0].transform.translation[0], 9.0f);
    // And the shown frame's image.
    EXPECT_EQ(calls(1), 1);

    // Streaming off: no poses or tags; the image still comes.
    setPluginStreamingEnabled(false);
    f.scene.window->cwInterface->updateFrameDisplay(10);
    EXPECT_EQ(steppedPoses.size(), f.scene.actorIds.size());
    EXPECT_EQ(seenTags.size(), 1u);
    EXPECT_EQ(calls(1), 2);
    setPluginStreamingEnabled(true);
    Shot::setPlaybackShot(nullptr);
}

TEST(PluginCallbacks, AChangedRetargetingRebuildsTheActorRecord) {
    Fresh f;
    ASSERT_NE(f.scene.window, nullptr);
    connectPluginInterface(*f.scene.window);
    Log log;
    // Never baked: only a warning.
    Retargeting::instance()->notifyActorChanged(424242);
    EXPECT_EQ(log.count("cannot erase actor 67932. not found."), 1);
    EXPECT_EQ(log.count("PluginInterface: live retarget changed"), 0);

    OrvantiActor* before = pulseGetActor(plugin_test::RETARGETED_ID, 0);
    ASSERT_NE(before, nullptr);
    const std::string name = before->name;
    Retargeting::instance()->notifyActorChanged(plugin_test::RETARGETED_ID);
    char note[96];
    std::snprintf(note, sizeof note, "PluginInterface: live retarget changed %x", unsigned(plugin_test::RETARGETED_ID));
    EXPECT_EQ(log.count(note), 1);
    std::snprintf(note, sizeof note, "PluginInterface: actor %x mode changed to Tracking",
                  unsigned(plugin_test::RETARGETED_ID));
    EXPECT_EQ(log.count(note), 1);
    OrvantiActor* after = pulseGetActor(plugin_test::RETARGETED_ID, 0);
    ASSERT_NE(after, nullptr);
    EXPECT_NE(after, before);
    // The old record is still there for plug-in threads that hold it.
    EXPECT_EQ(std::string(before->name), name);
}

namespace {
struct PlayedPose {
    int32_t actor;
    int64_t timestamp;
    bool onStreamThread;
};
std::mutex playedMutex;
std::vector<PlayedPose> played;
void playedPose(OrvantiPose* p, int32_t) {
    const bool stream = QThread::currentThread() != QCoreApplication::instance()->thread();
    std::lock_guard<std::mutex> l(playedMutex);
    played.push_back(PlayedPose{p->actor, p->timestamp, stream});
}
// A clock at a quarter frame per reading: every frame is due in turn.
struct QuarterFrameClock {
    double step;
    std::atomic<long> readings{0};
    double operator()() { return double(readings++) * step; }
};
} // namespace

TEST(PluginCallbacks, PlayedShotGivesOnePosePerFrameAndActorInEachTimeBase) {
    Fresh f;
    ASSERT_TRUE(StreamManager::instance()->initStartTime() || streamStartTime() != 0);
    pulseRegisterPoseCallback(playedPose);
    // Played from the in point to the out point, as the fixture writes them.
    const int in = std::stoi(f.scene.truth.meta.at("InPoint"));
    const int out = std::stoi(f.scene.truth.meta.at("OutPoint"));
    const int frames = out - in + 1;
    const int64_t start = std::stoll(f.scene.truth.meta.at("StartTimestamp"));
    const int64_t period = 1000000 * f.scene.truth.options.frameRate.den / f.scene.truth.options.frameRate.num;
    std::map<int, std::vector<int64_t>> byMode; // timestamps of the first actor, per mode
    for (int mode : {0, 3}) {
        SCOPED_TRACE(mode);
        setStreamTimestampMode(mode);
        {
            std::lock_guard<std::mutex> l(playedMutex);
            played.clear();
        }
        PlaybackControl control;
        control.playbackStartTime.store(0.0);
        control.playbackStartFrame.store(in);
        control.setPlaying(true);
        QuarterFrameClock clock{0.25 * double(period) * 1e-6};
        auto thread = startNamedThread(
            "PlaybackStream",
            [&control, &f, &clock] { runPlaybackStream(control, f.scene.shot, 1.0, std::ref(clock)); }, 3);
        VellimThread::join(thread);
        std::lock_guard<std::mutex> l(playedMutex);
        ASSERT_EQ(played.size(), size_t(frames) * f.scene.actorIds.size());
        for (const PlayedPose& p : played) {
            EXPECT_TRUE(p.onStreamThread);
            if (p.actor == f.actor()) byMode[mode].push_back(p.timestamp);
        }
        ASSERT_EQ(byMode[mode].size(), size_t(frames));
    }
    // "StartTimestamp" + the frame's time; the internal time base is that
    // minus the stream's start.
    for (int i = 0; i < frames; ++i) EXPECT_EQ(byMode[0][size_t(i)], start + int64_t(in + i) * period) << i;
    for (int i = 0; i < frames; ++i) EXPECT_EQ(byMode[0][size_t(i)] - byMode[3][size_t(i)], streamStartTime()) << i;
    setStreamTimestampMode(0);
}
