// The module's only export. It fills the plug-in's table of host functions
// from the application's suites and exports, then hands over to the plug-in.
#include "RemotePlugin.h"

#include <orvanti/Orvanti.h>

#include <ctime>

using remote_orvanti::RemoteHost;
using remote_orvanti::RemotePlugin;

namespace {

// Binds the plug-in to the application when the library is loaded. initPlugin checks the
// descriptor, asks it for the suites, copies their functions and the direct exports into a
// RemoteHost, and gives that table to a new RemotePlugin, whose init fills in the descriptor. Each
// refusal returns 0, and those before the plug-in is created leave nothing behind.
int64_t calendarSeconds() { return int64_t(std::time(nullptr)); }

template <typename Suite>
const Suite* suite(PluginDescriptor* d, const char* name) {
    // The cast is unchecked, so the name and the Suite type at each call must belong together. A
    // descriptor without getHostSuite counts as having no suites.
    return d->getHostSuite ? static_cast<const Suite*>(d->getHostSuite(name)) : nullptr;
}

} // namespace

extern "C" __attribute__((visibility("default"))) uint8_t initPlugin(PluginDescriptor* d) {
    if (!d || d->interfaceVersion != ORVANTI_INTERFACE_VERSION) return 0;
    // The constructor of RemotePlugin registers the instance, so a second call in the same process
    // is refused here.
    if (RemotePlugin::instance()) return 0;
    // The suites in the order the application expects them to be asked for.
    const auto* memory = suite<OrvantiMemorySuite>(d, "Memory");
    const auto* log = suite<OrvantiLogSuite>(d, "Log");
    const auto* stream = suite<OrvantiStreamSuite>(d, "Stream");
    (void)suite<OrvantiConfigSuite>(d, "Config");
    const auto* chart = suite<OrvantiChartSuite>(d, "Chart");
    // These four are required because their members are read below without a further test.
    if (!memory || !log || !stream || !chart) return 0;
    // Optional suites: when one is absent its table entries stay null, and the code that uses them
    // falls back or does nothing.
    const auto* networkLog = suite<OrvantiNetworkLogSuite>(d, "NetworkLog");
    const auto* clientLog = suite<OrvantiClientLogSuite>(d, "ClientLog");

    RemoteHost h;
    h.release = memory->release;
    h.logInfo = log->logInfo;
    h.logWarning = log->logWarning;
    // May be null even though the suite exists; RemotePlugin::hostLine tests it before use.
    h.logError = log->logError;
    if (networkLog) {
        h.networkInfo = networkLog->logInfo;
        h.networkWarning = networkLog->logWarning;
    }
    if (clientLog) h.setClientLineFunction = clientLog->setClientLineFunction;
    h.getActorIds = stream->getActorIds;
    h.getActorRecord = stream->getActorRecord;
    h.getActorMode = stream->getActorMode;
    h.getNumCameras = stream->getNumCameras;
    h.getCameraIds = stream->getCameraIds;
    h.getCameraRecord = stream->getCameraRecord;
    h.getJointAngle = chart->getJointAngle;
    // From here on the entries are exports linked directly, with no suite lookup that could fail.
    h.registerPoseCallback = pulseRegisterPoseCallback;
    h.unregisterPoseCallback = pulseUnregisterPoseCallback;
    h.registerARTagCallback = pulseRegisterARTagCallback;
    h.unregisterARTagCallback = pulseUnregisterARTagCallback;
    h.registerVideoCallback = pulseRegisterVideoCallback;
    h.unregisterVideoCallback = pulseUnregisterVideoCallback;
    h.getFramerate = pulseGetFramerate;
    h.getTime = pulseGetTime;
    h.getLatency = pulseGetLatency;
    h.getScalingProgress = pulseGetScalingProgress;
    h.getTexture = pulseGetTexture;
    h.mapJoint = pulseMapJoint;
    h.getMarkerTransform = pulseGetMarkerTransform;
    h.getStatus = pulseGetStatus;
    h.getBackgroundQuality = pulseGetBackgroundQuality;
    h.setShotName = pulseSetShotName;
    h.startRecording = pulseStartRecording;
    h.stopRecording = pulseStopRecording;
    h.stopTracking = pulseStopTracking;
    h.deleteActor = pulseDeleteActor;
    h.startCapturingBackground = pulseStartCapturingBackground;
    h.setActorName = pulseSetActorName;
    h.rescaleActor = pulseRescaleActor;
    h.recolorActor = pulseRecolorActor;
    h.startTracking = pulseStartTracking;
    h.snapActor = pulseSnapActor;
    h.addPanel = pulseAddPanel;
    h.panelAddSpinBox = pulsePanelAddSpinBox;
    h.panelAddCheckBox = pulsePanelAddCheckBox;
    h.panelAddLineEdit = pulsePanelAddLineEdit;
    h.panelGetSpinBoxValue = pulsePanelGetSpinBoxValue;
    h.panelIsCheckBoxChecked = pulsePanelIsCheckBoxChecked;
    h.panelGetLineEditText = pulsePanelGetLineEditText;
    h.retrieveString = pulseRetrieveString;
    // The one entry that comes from this module and not from the application. Stream expiry and
    // the log limiter both read time through it.
    h.calendarSeconds = calendarSeconds;

    // One plug-in per process, alive until the process ends: the application
    // keeps the library loaded and may call the descriptor to the last.
    auto* plugin = new RemotePlugin(h);
    // init runs after the constructor has registered the instance, because the callbacks it puts
    // into the descriptor look the plug-in up there.
    if (!plugin->init(d)) return 0;
    return 1;
}
