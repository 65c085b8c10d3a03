#pragma once
// What the shot-management panel and its playback stream hand to the loaded
// plug-ins: the pose of every played actor, the AR tags of a frame and the
// mode changes of actors. Each call goes to the plug-in interface's callback
// registries and then to the sink installed here, when there is one (tests
// install one to see what playback delivers).
//
// The calls may come from the GUI thread and from "PlaybackStream"; a sink must
// accept both. Installing a sink while calls run is safe: each call works on a
// shared copy of the sink it found.
#include <cstdint>
#include <memory>
#include <vector>

class ARTagBuffer;

class PluginBroadcastSink {
public:
    virtual ~PluginBroadcastSink() = default;
    virtual void pose(int32_t actorId, const std::vector<float>& values, int64_t timestamp, int32_t q,
                      bool fromLiveShot) = 0;
    virtual void arTags(const std::shared_ptr<ARTagBuffer>& tags) = 0;
    virtual void actorModeChanged(int32_t actorId, int32_t mode) = 0;
};

// Replaces the sink; null removes it.
void setPluginBroadcastSink(std::shared_ptr<PluginBroadcastSink> sink);

void broadcastPoseToPlugins(int32_t actorId, const std::vector<float>& values, int64_t timestamp, int32_t q,
                            bool fromLiveShot);
// tags may be null.
void broadcastARTagsToPlugins(const std::shared_ptr<ARTagBuffer>& tags);
// Logs "PluginInterface: actor %x mode changed to %s" and tells the plug-ins.
void logActorStatusChange(int32_t actorId, int32_t mode);
// The name of an actor mode as the plug-ins know it ("Inactive", "Tracking" …).
const char* actorModeName(int32_t mode);
