#pragma once
// The callbacks plug-ins register (poses, AR tags, IMU samples, editor
// cameras, camera images), the broadcasts that call them, and the actor
// notifications every loaded plug-in hears.
//
// Threads: one lock guards the five registries. Pose and AR-tag broadcasts
// copy their registry under it and call the callbacks outside it, so a
// callback may register or unregister freely and a removal counts from the
// next broadcast. Video dispatches call their callbacks while they hold the
// lock and mark the calling thread: a video callback registers without
// locking again, and a video removal it asks for waits for the dispatch to
// end. Streaming on/off is a single atomic value written on the GUI thread.
//
// At the program's end closeBroadcasts() shuts every broadcast and dispatch,
// waits for the ones in flight and only then may the plug-ins be stopped: a
// plug-in is never called after its stop.
#include <cstdint>
#include <memory>
#include <vector>

#include "orvanti/PluginRecords.h"

class ARTagBuffer;
class ImageBuffer;

namespace plugininterface {

void setPluginStreamingEnabled(bool enabled);
bool pluginStreamingEnabled();

// The pose broadcast: scaled record of one actor's dof values to every pose
// callback. timestamp is converted with the streaming timestamp mode.
void broadcastPose(int32_t actorId, const std::vector<float>& values, int64_t timestamp, int32_t q,
                   bool fromLiveShot);
// The AR tags of a frame (tags may be null) to every AR-tag callback.
void broadcastARTags(const std::shared_ptr<ARTagBuffer>& tags);
// Tells every loaded plug-in, in load order, that an actor's mode changed.
void notifyActorModeChanged(int32_t actorId, int32_t mode);
// The retargeting of this actor changed: its cached records go and every
// plug-in hears that the actor is tracking.
void pluginActorChanged(int32_t actorId);

// The shown frame's image of every registered camera of the active shot
// (GUI thread).
void dispatchVideoCallbacks();
// One image of a live camera, on the camera's delivery thread.
void dispatchLiveVideo(const std::shared_ptr<ImageBuffer>& image);

// Every plug-in hears of the active shot's change or of an export; directory
// is the shot's directory, "." for the live shot.
void forwardShotChangedToPlugins(const char* directory);
void forwardExportFinishedToPlugins(const char* directory);

// Shuts the pose and AR-tag broadcasts and both video dispatches and waits
// until none is running. Nothing reopens them.
void closeBroadcasts();
// True once closeBroadcasts ran: the plug-ins are stopped or about to be, and
// their panels call them no more either.
bool broadcastsClosed();
// Tests: opens them again and empties every registry and pending removal.
void resetCallbackRegistries();

// What the registries hold (tests).
size_t poseCallbackCount();
size_t arTagCallbackCount();
size_t videoCallbackCount();

} // namespace plugininterface
