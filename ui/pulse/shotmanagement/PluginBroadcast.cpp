/*
 * Forwards poses, AR tags and actor mode changes to the plug-in interface and then, on the
 * caller's thread, to one process-wide sink. The sink pointer sits in a single slot that is read
 * and swapped atomically, so senders need no mutex here. A replaced sink lives on until the last
 * call still using it returns.
 */
#include "shotmanagement/PluginBroadcast.h"

#include <atomic>

#include "core/misc/log.h"
#include "plugininterface/PluginCallbacks.h"

namespace {

// Built on first use. Reach it only through std::atomic_load and std::atomic_store; a plain read
// could race with setPluginBroadcastSink.
std::shared_ptr<PluginBroadcastSink>& sinkSlot() {
    static std::shared_ptr<PluginBroadcastSink> sink;
    return sink;
}

std::shared_ptr<PluginBroadcastSink> currentSink() { return std::atomic_load(&sinkSlot()); }

} // namespace

void setPluginBroadcastSink(std::shared_ptr<PluginBroadcastSink> sink) {
    std::atomic_store(&sinkSlot(), std::move(sink));
}

void broadcastPoseToPlugins(int32_t actorId, const std::vector<float>& values, int64_t timestamp, int32_t q,
                            bool fromLiveShot) {
    plugininterface::broadcastPose(actorId, values, timestamp, q, fromLiveShot);
    if (std::shared_ptr<PluginBroadcastSink> sink = currentSink())
        sink->pose(actorId, values, timestamp, q, fromLiveShot);
}

void broadcastARTagsToPlugins(const std::shared_ptr<ARTagBuffer>& tags) {
    plugininterface::broadcastARTags(tags);
    if (std::shared_ptr<PluginBroadcastSink> sink = currentSink()) sink->arTags(tags);
}

const char* actorModeName(int32_t mode) {
    static const char* const names[] = {"Preloaded", "Inactive", "Searching", "SearchingForRecolor",
                                        "Scaling",   "Tracking", "Playback"};
    // 6 is the index of "Playback", the last name, so it must grow with the array.
    if (mode < 0 || mode > 6) return "Unknown";
    return names[mode];
}

void logActorStatusChange(int32_t actorId, int32_t mode) {
    logNote("PluginInterface: actor %x mode changed to %s", static_cast<unsigned>(actorId), actorModeName(mode));
    plugininterface::notifyActorModeChanged(actorId, mode);
    if (std::shared_ptr<PluginBroadcastSink> sink = currentSink()) sink->actorModeChanged(actorId, mode);
}
