#pragma once
// Everything the remote-streaming plug-in calls in the application, as one
// table of function pointers. The plug-in's code reaches the application only
// through it: the module's entry fills it from the host's suites and exports,
// while the tests, the fuzz target and the benchmark fill it from a stand-in
// host of their own. No entry may be null once the table is in use, except
// those said to be; a stand-in host that has nothing to say answers with the
// failure value of the export.
#include <orvanti/PluginRecords.h>

#include <cstdint>

namespace remote_orvanti {

struct RemoteHost {
    // "Memory" suite
    void (*release)(void* block) = nullptr;
    // "Log" suite: called with the format "%s" and one finished line
    void (*logInfo)(const char* format, ...) = nullptr;
    void (*logWarning)(const char* format, ...) = nullptr;
    // May be null: warnings then serve.
    void (*logError)(const char* format, ...) = nullptr;
    // "NetworkLog" suite, the same way: where the server listens. May be
    // null (a host without the suite): "Log" then serves.
    void (*networkInfo)(const char* format, ...) = nullptr;
    void (*networkWarning)(const char* format, ...) = nullptr;
    // "ClientLog" suite: the lines the application writes for this thread's
    // calls go to the function given (null: to the log again). May be null
    // (a host without the suite).
    void (*setClientLineFunction)(OrvantiClientLineFunction function) = nullptr;
    // "Stream" suite
    int32_t (*getActorIds)(int32_t capacity, int32_t* ids, int32_t live) = nullptr;
    OrvantiActor* (*getActorRecord)(int32_t actorId) = nullptr;
    int32_t (*getActorMode)(int32_t actorId) = nullptr;
    int32_t (*getNumCameras)(int32_t live) = nullptr;
    int32_t (*getCameraIds)(int32_t capacity, uint32_t* ids, int32_t live) = nullptr;
    OrvantiCamera* (*getCameraRecord)(uint64_t cameraId) = nullptr;
    // "Chart" suite
    float (*getJointAngle)(int32_t actorId, int32_t angleId) = nullptr;

    // callback registries
    void (*registerPoseCallback)(OrvantiPoseCallback) = nullptr;
    void (*unregisterPoseCallback)(OrvantiPoseCallback) = nullptr;
    void (*registerARTagCallback)(OrvantiARTagCallback) = nullptr;
    void (*unregisterARTagCallback)(OrvantiARTagCallback) = nullptr;
    int32_t (*registerVideoCallback)(uint64_t cameraId, OrvantiVideoCallback) = nullptr;
    void (*unregisterVideoCallback)(uint64_t cameraId) = nullptr;

    // queries
    double (*getFramerate)(int32_t live) = nullptr;
    int64_t (*getTime)() = nullptr;
    void (*getLatency)(int64_t*, int64_t*, int64_t*) = nullptr;
    int32_t (*getScalingProgress)(int32_t actorId, int32_t live) = nullptr;
    OrvantiImage* (*getTexture)(int32_t actorId, int32_t live) = nullptr;
    int32_t (*mapJoint)(int32_t actorId, int32_t jointIndex) = nullptr;
    int32_t (*getMarkerTransform)(uint64_t actorId, int32_t index, OrvantiTransform*, uint64_t*) = nullptr;
    char* (*getStatus)() = nullptr;
    int32_t (*getBackgroundQuality)() = nullptr;

    // commands
    void (*setShotName)(const char*) = nullptr;
    int64_t (*startRecording)() = nullptr;
    void (*stopRecording)() = nullptr;
    void (*stopTracking)(int32_t actorId) = nullptr;
    void (*deleteActor)(int32_t actorId) = nullptr;
    void (*startCapturingBackground)() = nullptr;
    void (*setActorName)(int32_t actorId, const char* name) = nullptr;
    void (*rescaleActor)(int32_t actorId) = nullptr;
    void (*recolorActor)(int32_t actorId, int32_t updateColours) = nullptr;
    void (*startTracking)(int32_t actorId, float x, float z, float heading) = nullptr;
    void (*snapActor)(float x, float z, float radius, float heading, const char* name, int32_t, int32_t) = nullptr;

    // the plug-in's panel and settings
    void* (*addPanel)(PluginDescriptor*) = nullptr;
    void (*panelAddSpinBox)(PluginDescriptor*, const char*, const char*, int32_t, int32_t, int32_t*, int32_t) = nullptr;
    void (*panelAddCheckBox)(PluginDescriptor*, const char*, const char*, int32_t*) = nullptr;
    void (*panelAddLineEdit)(PluginDescriptor*, const char*, const char*) = nullptr;
    int32_t (*panelGetSpinBoxValue)(PluginDescriptor*, const char*) = nullptr;
    int32_t (*panelIsCheckBoxChecked)(PluginDescriptor*, const char*) = nullptr;
    void (*panelGetLineEditText)(PluginDescriptor*, const char*, char*, int32_t) = nullptr;
    char* (*retrieveString)(PluginDescriptor*, const char*, char*, int32_t, const char*) = nullptr;

    // The C calendar clock in seconds (stream expiry); tests step it by hand.
    int64_t (*calendarSeconds)() = nullptr;
};

} // namespace remote_orvanti
