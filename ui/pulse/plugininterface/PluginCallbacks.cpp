// The callback registries, the broadcasts and dispatches that call them, and
// the actor notifications of the loaded plug-ins.
#include "plugininterface/PluginCallbacks.h"

#include "plugininterface/PluginInterface.h"
#include "plugininterface/PluginLoader.h"

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include <sys/types.h>

#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "core/buffer/ARTagBuffer.h"
#include "core/graph/FrameStatistics.h"
#include "core/image/ImageBuffer.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/VellimTime.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "io/video/LiveCameraDevice.h"
#include "io/video/StreamManager.h"
#include "io/video/VideoLoader.h"
#include "opt/retargeting/Retargeting.h"
#include "orvanti/PluginExports.h"
#include "shotmanagement/PluginBroadcast.h"

namespace plugininterface {
namespace {

struct VideoEntry {
    OrvantiVideoCallback callback = nullptr;
    std::shared_ptr<BufferQueue> consumer; // set for a live-shot camera
};
// Ordered by camera id, then by the callback's address.
using VideoKey = std::pair<uint64_t, uintptr_t>;

struct Registries {
    VellimMutex lock;
    std::set<OrvantiPoseCallback> pose;
    // The pose set in its order, replaced at every change: a broadcast takes
    // it under the lock without copying the set node by node.
    std::shared_ptr<const std::vector<OrvantiPoseCallback>> poseSnapshot;
    std::set<OrvantiARTagCallback> arTag;
    std::set<OrvantiIMUCallback> imu;
    std::set<OrvantiEditorCameraCallback> editorCamera;
    std::map<VideoKey, VideoEntry> video;
};

Registries& registries() {
    static auto* r = new Registries(); // plug-in threads may outlive static destruction
    return *r;
}

// Set for exactly the time one video callback runs on this thread.
thread_local bool dispatchMark = false;
// The video removals the callbacks of the dispatch running on this thread
// asked for. Each dispatch carries out its own before it returns: with one
// list for all threads, a camera's dispatch could take the removal another
// thread's dispatch asked for and carry it out after that thread, its
// dispatch over, had registered the callback again.
thread_local std::vector<uint64_t> pendingRemovals;

std::atomic<bool> streamingEnabled{true};

// Broadcasts and dispatches in flight, and whether they are shut.
struct Gate {
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
    bool closed = false;
};
Gate& gate() {
    static auto* g = new Gate();
    return *g;
}

// Holds the gate open for one broadcast; false when it is shut.
class Passage {
public:
    Passage() {
        Gate& g = gate();
        std::lock_guard<std::mutex> l(g.mutex);
        open_ = !g.closed;
        if (open_) ++g.running;
    }
    ~Passage() {
        if (!open_) return;
        Gate& g = gate();
        std::lock_guard<std::mutex> l(g.mutex);
        if (--g.running == 0) g.idle.notify_all();
    }
    Passage(const Passage&) = delete;
    Passage& operator=(const Passage&) = delete;
    explicit operator bool() const { return open_; }

private:
    bool open_ = false;
};

// Changes a set under the registry lock, or without it on a thread inside a
// video callback, whose dispatch holds the lock already.
template <class F> void changeRegistry(F&& change) {
    Registries& r = registries();
    if (dispatchMark) {
        change(r);
        return;
    }
    VellimMutexLocker l(r.lock);
    change(r);
}

void fillImage(OrvantiImage& record, ImageBuffer* image, uint64_t cameraId, std::vector<uint8_t>& tight) {
    std::memset(&record, 0, sizeof record);
    if (!image) {
        record.camera = -1;
        return;
    }
    uint8_t* data = image->getCpuData();
    record.width = int32_t(image->getWidth());
    record.height = int32_t(image->getHeight());
    record.camera = int32_t(uint32_t(cameraId));
    record.timestamp = image->getTimestamp();
    // The record promises tight rows of width x 3 bytes; rows stored with
    // another step are copied tight.
    const size_t row = size_t(record.width) * 3;
    const ImageBuffer::dataBlob_t& blob = image->imageData();
    if (data && blob.step > 0 && size_t(blob.step) != row && size_t(blob.step) > row) {
        tight.resize(row * size_t(record.height));
        for (int32_t y = 0; y < record.height; ++y)
            std::memcpy(tight.data() + size_t(y) * row, data + size_t(y) * size_t(blob.step), row);
        data = tight.data();
    }
    record.data = data;
}

void callVideo(OrvantiVideoCallback callback, OrvantiImage& record) {
    dispatchMark = true;
    try {
        callback(&record);
    } catch (...) {
        logWarning("PluginInterface: a video callback raised an exception");
    }
    dispatchMark = false;
}

// After the registry lock is released: each removal takes it again.
void carryOutPendingRemovals() {
    std::vector<uint64_t> pending;
    pending.swap(pendingRemovals);
    for (uint64_t id : pending) pulseUnregisterVideoCallback(id);
}

// The per-joint scale triples of a retargeting mapping kept for the id.
std::vector<Float3> retargetScales(int32_t actorId) {
    Retargeting* r = Retargeting::instance();
    if (!r) return {};
    RetargetingTarget target;
    if (!r->getMapping(actorId, target) || !target.skeleton) return {};
    return target.skeleton->jointScales;
}

bool actorInShot(const std::shared_ptr<Shot>& shot, int32_t actorId) {
    if (!shot) return false;
    std::shared_lock<VellimMutex> shared(shot->actorLock);
    return shot->skeletons.count(actorId) != 0;
}

void scalePose(OrvantiPose& pose, int32_t actorId, bool fromLiveShot) {
    std::vector<Float3> scales;
    if (!actorInShot(chosenShot(fromLiveShot ? 1 : 0), actorId)) scales = retargetScales(actorId);
    const float scale = pluginPoseScale();
    if (!(scale != 1.0f || std::isnan(scale) || scales.size() >= size_t(std::max(pose.numTransforms, 0)))) return;
    if (pose.numTransforms <= 0 || !pose.transforms) return;
    const OrvantiActor* actor = pulseGetActor(actorId, fromLiveShot ? 1 : 0);
    const bool perJoint = actor && actor->joints && actor->numJoints >= pose.numTransforms;
    for (int32_t i = 0; i < pose.numTransforms; ++i) {
        float* t = pose.transforms[i].translation;
        for (int k = 0; k < 3; ++k) t[k] *= perJoint ? scale * actor->joints[i].scale[k] : scale;
    }
}

void refreshPoseSnapshot(Registries& r) {
    r.poseSnapshot = std::make_shared<const std::vector<OrvantiPoseCallback>>(r.pose.begin(), r.pose.end());
}

// "streaming/useLiveShot" as the store holds it now. Looking a key up in the
// store costs a fifth of a broadcast, so the value read last is kept while
// the store reports no change.
bool useLiveShotSetting() {
    // (store generation + 1) * 2 + value; 0 before the first read.
    static std::atomic<uint64_t> cached{0};
    UiSettings& settings = UiSettings::instance();
    const uint64_t generation = settings.generation();
    const uint64_t c = cached.load(std::memory_order_acquire);
    if (c != 0 && (c >> 1) == generation + 1) return (c & 1) != 0;
    bool value = false;
    try {
        value = settings.getBool("streaming/useLiveShot", false);
    } catch (const std::exception&) {
        // Not declared (a store without the program's settings): off.
    }
    cached.store(((generation + 1) << 1) | (value ? 1u : 0u), std::memory_order_release);
    return value;
}

// Plug-ins hear nothing more once the broadcasts are shut: they are about
// to be stopped, or have been.
template <class Descriptor> void eachPlugin(Descriptor&& call) {
    if (broadcastsClosed()) return;
    for (PluginDescriptor* d : loadedPlugins()) {
        try {
            call(d);
        } catch (...) {
            logWarning("PluginInterface: plugin %s raised an exception", d && d->name ? d->name : "");
        }
    }
}

} // namespace

void setPluginStreamingEnabled(bool enabled) { streamingEnabled.store(enabled); }
bool pluginStreamingEnabled() { return streamingEnabled.load(); }

void broadcastPose(int32_t actorId, const std::vector<float>& values, int64_t timestamp, int32_t q,
                   bool fromLiveShot) {
    guardedVoid("broadcastPoseToPlugins", [&] {
        if (!streamingEnabled.load() || values.empty()) return;
        Passage passage;
        if (!passage) return;
        if (useLiveShotSetting() != fromLiveShot) {
            // No open shot: the live shot is the one shown.
            const std::shared_ptr<Shot> active = chosenShot(0);
            if (!active || active.get() != Shot::getLiveShot()) return;
        }
        const int64_t converted = StreamManager::convertTimestamp(timestamp, streamTimestampMode());
        std::shared_ptr<const std::vector<OrvantiPoseCallback>> callbacks;
        {
            Registries& r = registries();
            VellimMutexLocker l(r.lock);
            callbacks = r.poseSnapshot;
        }
        const int32_t live = fromLiveShot ? 1 : 0;
        auto cannotAssemble = [&] {
            logNote("PluginInterface: pulseBroadcastPose cannot assemble pose. skipping %d t %zd q %d", actorId,
                    static_cast<ssize_t>(timestamp), q);
        };
        if (!callbacks || callbacks->empty()) {
            // Nobody to hand a record to: converting the pose (a forward
            // kinematics of the actor) would be thrown away unseen, but what
            // it reports and the frame statistics stay those of a broadcast.
            if (!canMakePluginPose(actorId, live)) return cannotAssemble();
        } else {
            OrvantiPose* pose = makePluginPose(actorId, values, converted, live);
            if (!pose) return cannotAssemble();
            std::unique_ptr<OrvantiPose, void (*)(void*)> owned(pose, std::free);
            scalePose(*pose, actorId, fromLiveShot);
            for (OrvantiPoseCallback callback : *callbacks) callback(pose, q);
        }
        FrameStatsRegistry::setStageTime(timestamp - streamStartTime(), 26, getTime());
    });
}

void broadcastARTags(const std::shared_ptr<ARTagBuffer>& tags) {
    guardedVoid("broadcastARTagsToPlugins", [&] {
        if (!streamingEnabled.load()) return;
        Passage passage;
        if (!passage) return;
        std::set<OrvantiARTagCallback> callbacks;
        {
            Registries& r = registries();
            VellimMutexLocker l(r.lock);
            callbacks = r.arTag;
        }
        if (!tags || tags->tags.empty() || callbacks.empty()) return;
        std::vector<OrvantiARTag> records;
        records.reserve(tags->tags.size());
        for (const auto& entry : tags->tags) {
            const ARTag& tag = entry.second;
            OrvantiARTag record{};
            record.id = tag.id;
            for (int k = 0; k < 3; ++k) record.transform.translation[k] = tag.position[k];
            record.transform.rotation[0] = tag.rotation[2] * 57.29578f;
            record.transform.rotation[1] = tag.rotation[1] * 57.29578f;
            record.transform.rotation[2] = tag.rotation[0] * 57.29578f;
            records.push_back(record);
        }
        for (OrvantiARTagCallback callback : callbacks)
            callback(tags->getTimestamp(), int32_t(records.size()), records.data());
    });
}

void notifyActorModeChanged(int32_t actorId, int32_t mode) {
    eachPlugin([&](PluginDescriptor* d) {
        if (d->forwardActorModeChanged) d->forwardActorModeChanged(d, actorId, mode);
    });
}

void pluginActorChanged(int32_t actorId) {
    guardedVoid("pluginActorChanged", [&] {
        if (!forgetBakedActor(actorId)) {
            logWarning("cannot erase actor %x. not found.", unsigned(actorId));
            return;
        }
        logNote("PluginInterface: actor %x mode changed to %s", unsigned(actorId), actorModeName(5));
        notifyActorModeChanged(actorId, 5);
    });
}

void dispatchVideoCallbacks() {
    guardedVoid("dispatchVideoCallbacks", [&] {
        Passage passage;
        if (!passage) return;
        Registries& r = registries();
        {
            VellimMutexLocker l(r.lock);
            const std::shared_ptr<Shot> shot = chosenShot(0);
            // Entries may be added by the callbacks meanwhile: map iterators
            // stay valid, and removals wait for the end of the dispatch.
            for (auto it = r.video.begin(); it != r.video.end(); ++it) {
                VideoLoader* camera = shot ? shot->getVideoLoader(it->first.first) : nullptr;
                if (!camera) continue;
                // The image of the frame being shown: the dispatch follows the
                // frame change before any viewport has painted that frame.
                std::shared_ptr<ImageBuffer> image;
                try {
                    image = shot->getCurrentImage(camera);
                } catch (const std::exception& e) {
                    logWarning("PluginInterface: no image of camera %zx: %s", size_t(it->first.first), e.what());
                }
                OrvantiImage record;
                std::vector<uint8_t> tight;
                fillImage(record, image.get(), it->first.first, tight);
                callVideo(it->second.callback, record);
            }
        }
        carryOutPendingRemovals();
    });
}

void dispatchLiveVideo(const std::shared_ptr<ImageBuffer>& image) {
    guardedVoid("dispatchLiveVideo", [&] {
        Passage passage;
        if (passage && image) {
            const std::shared_ptr<Shot> shot = chosenShot(0);
            const int32_t index = image->getCamera();
            VideoLoader* camera =
                shot && index >= 0 && size_t(index) < shot->cameras.size() ? shot->cameras[size_t(index)] : nullptr;
            if (camera) {
                const uint64_t id = camera->getUid();
                OrvantiImage record;
                std::vector<uint8_t> tight;
                fillImage(record, image.get(), id, tight);
                Registries& r = registries();
                VellimMutexLocker l(r.lock);
                for (auto it = r.video.begin(); it != r.video.end(); ++it)
                    if (uint32_t(it->first.first) == uint32_t(id)) callVideo(it->second.callback, record);
            }
        }
        carryOutPendingRemovals();
    });
}

void forwardShotChangedToPlugins(const char* directory) {
    eachPlugin([&](PluginDescriptor* d) {
        if (d->forwardShotChanged) d->forwardShotChanged(d, "", directory ? directory : ".");
    });
}

void forwardExportFinishedToPlugins(const char* directory) {
    eachPlugin([&](PluginDescriptor* d) {
        if (d->exportFinished) d->exportFinished(d, directory ? directory : ".");
    });
}

void closeBroadcasts() {
    Gate& g = gate();
    std::unique_lock<std::mutex> l(g.mutex);
    g.closed = true;
    // A broadcast in flight may wait for the GUI thread (a plug-in's blocking
    // command inside its callback): the GUI thread keeps serving its queue
    // while it waits.
    const bool gui = onGuiThread();
    while (g.running > 0) {
        if (!gui) {
            g.idle.wait(l, [&] { return g.running == 0; });
            break;
        }
        g.idle.wait_for(l, std::chrono::milliseconds(20));
        if (g.running == 0) break;
        l.unlock();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        l.lock();
    }
}

bool broadcastsClosed() {
    Gate& g = gate();
    std::lock_guard<std::mutex> l(g.mutex);
    return g.closed;
}

void resetCallbackRegistries() {
    {
        Gate& g = gate();
        std::lock_guard<std::mutex> l(g.mutex);
        g.closed = false;
    }
    Registries& r = registries();
    {
        VellimMutexLocker l(r.lock);
        r.pose.clear();
        refreshPoseSnapshot(r);
        r.arTag.clear();
        r.imu.clear();
        r.editorCamera.clear();
        r.video.clear();
    }
    // Other threads hold none: their dispatches carried theirs out.
    pendingRemovals.clear();
    streamingEnabled.store(true);
}

size_t poseCallbackCount() {
    Registries& r = registries();
    VellimMutexLocker l(r.lock);
    return r.pose.size();
}
size_t arTagCallbackCount() {
    Registries& r = registries();
    VellimMutexLocker l(r.lock);
    return r.arTag.size();
}
size_t videoCallbackCount() {
    Registries& r = registries();
    VellimMutexLocker l(r.lock);
    return r.video.size();
}

} // namespace plugininterface

using namespace plugininterface;

void pulseRegisterPoseCallback(OrvantiPoseCallback callback) {
    if (!callback) return refuse("pulseRegisterPoseCallback", "callback is null");
    changeRegistry([&](Registries& r) {
        if (r.pose.insert(callback).second) refreshPoseSnapshot(r);
    });
}
void pulseUnregisterPoseCallback(OrvantiPoseCallback callback) {
    changeRegistry([&](Registries& r) {
        if (r.pose.erase(callback)) refreshPoseSnapshot(r);
    });
}
void pulseRegisterARTagCallback(OrvantiARTagCallback callback) {
    if (!callback) return refuse("pulseRegisterARTagCallback", "callback is null");
    changeRegistry([&](Registries& r) { r.arTag.insert(callback); });
}
void pulseUnregisterARTagCallback(OrvantiARTagCallback callback) {
    changeRegistry([&](Registries& r) { r.arTag.erase(callback); });
}
void pulseRegisterIMUCallback(OrvantiIMUCallback callback) {
    if (!callback) return refuse("pulseRegisterIMUCallback", "callback is null");
    changeRegistry([&](Registries& r) { r.imu.insert(callback); });
}
void pulseUnregisterIMUCallback(OrvantiIMUCallback callback) {
    changeRegistry([&](Registries& r) { r.imu.erase(callback); });
}
void pulseRegisterEditorCameraCallback(OrvantiEditorCameraCallback callback) {
    if (!callback) return refuse("pulseRegisterEditorCameraCallback", "callback is null");
    changeRegistry([&](Registries& r) { r.editorCamera.insert(callback); });
}
void pulseUnregisterEditorCameraCallback(OrvantiEditorCameraCallback callback) {
    changeRegistry([&](Registries& r) { r.editorCamera.erase(callback); });
}

int32_t pulseRegisterVideoCallback(uint64_t cameraId, OrvantiVideoCallback callback) {
    return guarded<int32_t>("pulseRegisterVideoCallback", 0, [&]() -> int32_t {
        if (!callback) {
            refuse("pulseRegisterVideoCallback", "callback is null");
            return 0;
        }
        Shot* live = Shot::getLiveShot();
        VideoLoader* camera = live ? live->getVideoLoader(cameraId) : nullptr;
        const bool inLiveShot = camera != nullptr;
        if (!camera) {
            const std::shared_ptr<Shot> played = Shot::getPlaybackShot();
            camera = played ? played->getVideoLoader(cameraId) : nullptr;
        }
        if (!camera) {
            logWarning("PluginInterface: cannot register video callback: no such camera %zx", size_t(cameraId));
            return 0;
        }
        VideoEntry entry;
        entry.callback = callback;
        if (inLiveShot) {
            if (auto* device = dynamic_cast<LiveCameraDevice*>(camera)) {
                entry.consumer = device->createRecordingQueue("Plugin Interface", 0, -1, true, Rational{1, 1});
                std::weak_ptr<BufferQueue> weak = entry.consumer;
                // The consumer hands each image on and keeps none.
                entry.consumer->setPushCallback([weak](const std::shared_ptr<ImageBuffer>& image) {
                    dispatchLiveVideo(image);
                    if (std::shared_ptr<BufferQueue> q = weak.lock())
                        while (q->size()) q->pop(true);
                });
            }
        }
        const VideoKey key{cameraId, reinterpret_cast<uintptr_t>(callback)};
        if (dispatchMark) {
            logNote("unsafe adding video callback %x", unsigned(uint32_t(cameraId)));
            registries().video.emplace(key, std::move(entry));
        } else {
            Registries& r = registries();
            VellimMutexLocker l(r.lock);
            r.video.emplace(key, std::move(entry));
        }
        return 1;
    });
}

void pulseUnregisterVideoCallback(uint64_t cameraId) {
    guardedVoid("pulseUnregisterVideoCallback", [&] {
        Registries& r = registries();
        if (dispatchMark) {
            logNote("unsafe removing video callback %x", unsigned(uint32_t(cameraId)));
            pendingRemovals.push_back(cameraId);
            return;
        }
        VellimMutexLocker l(r.lock);
        for (auto it = r.video.begin(); it != r.video.end(); ++it) {
            if (uint32_t(it->first.first) != uint32_t(cameraId)) continue;
            // The consumer stays attached to its camera.
            r.video.erase(it);
            return;
        }
    });
}
