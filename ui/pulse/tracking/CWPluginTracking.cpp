// The tracking panel: construction, the tracking callbacks and the queue that
// carries results to the GUI thread, the end of a run and the one-frame
// optimisation.
#include "tracking/CWPluginTracking.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QMetaType>
#include <QPushButton>
#include <QSpinBox>

#include <cfloat>
#include <cmath>

#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/tracking/ActorInitializationReceiver.h"
#include "common/tracking/RealTimeNodeGraph.h"
#include "common/widgets/VellimItemDelegate.h"
#include "core/image/ComputeDevices.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"

namespace {

// The named flag that marks an offline run: startOfflineRun sets it, and a refused start or
// restoreTrackingButtons clears it.
const char* const OFFLINE_ACTIVE = "tracking/offlineTrackingActive";
const char* const FORWARD_TEXT = ">> Track >>";
const char* const BACKWARD_TEXT = "<< Track <<";
const char* const OPTIMIZE_TEXT = "Optimize Frame";

// The panel's own keys with their defaults; keys other panels share are
// declared by the settings registry.
void defineTrackingSettings() {
    UiSettings& s = UiSettings::instance();
    s.defineBool("tracking/usePostProcessingFilter", true);
    s.defineBool("tracking/useLiveFilter", true);
    s.defineBool("tracking/useFailureRecovery", true);
    s.defineBool("tracking/useFloor", true);
    s.defineBool("retracking/useFloor", true);
    s.defineBool("tracking/useARTags", false);
    s.defineInt("tracking/selectedLiveFloorContactPreset", 1);
    s.defineInt("tracking/selectedOfflineFloorContactPreset", 1);
    s.defineReal("tracking/liveFilterMinCutoff", 1.0);
    s.defineReal("tracking/liveFilterBetaMeters", 3.0);
    s.defineReal("tracking/liveFilterDCutoff", 4.0);
    s.defineBool("tracking/liveFilteringDofsOn", false);
    s.defineReal("tracking/offlineFilterButterworthCutoff", 5.0);
    s.defineText("tracking/offlineFilterType", QString("Butterworth"));
    s.defineReal("tracking/offlineFilterAdaptiveBetaMeters", 1.5);
    s.defineReal("tracking/offlineFilterAdaptiveMaxCutoff", 10.0);
    s.defineReal("tracking/offlineFilterAdaptiveMinCutoff", 1.0);
    s.defineBool("tracking/offlineFilteringDofsOn", false);
    // -1 stands for no preset; loadWidgetValues hands it to setCurrentIndex, which then selects
    // nothing.
    s.defineInt("tracking/selectedLivePreset", -1);
    s.defineInt("tracking/selectedOfflinePreset", -1);
    s.defineReal("tracking/faceBBoxFilterFactor", 0.95);
    s.defineReal("tracking/minPersonHeight", 1400);
    s.defineReal("tracking/maxPersonHeight", 2100);
    s.defineBool("tracking/enableTrackingBounds", false);
    s.defineReal("tracking/volumeCenterX", 0);
    s.defineReal("tracking/volumeCenterZ", 0);
    s.defineReal("tracking/volumeExtentX", 5000);
    s.defineReal("tracking/volumeExtentZ", 5000);
    s.defineReal("tracking/volumeHeight", 3000);
    s.defineBool("tracking/deleteStoppedSkeletons", false);
}

// Queued connections copy their arguments and find the types by name, so the names used in the
// signals must be registered before such a signal is delivered. The static local makes this happen
// once, however many panels are created.
void registerTrackingMetaTypes() {
    static const bool done = [] {
        qRegisterMetaType<trackingOutput_t>("trackingOutput_t");
        qRegisterMetaType<ActorScalingResultBuffer_p>("ActorScalingResultBuffer_p");
        registerActorInitializationMetaTypes();
        // Lets queued arguments declared under this name travel as plain int.
        qRegisterMetaType<int>("Shot::SkeletonMode");
        qRegisterMetaType<uint64_t>("uint64_t");
        qRegisterMetaType<std::string>("std::string");
        qRegisterMetaType<ActorInitializationLive::SnapParameters::SnapType>(
            "ActorInitializationLive::SnapParameters::SnapType");
        return true;
    }();
    (void)done;
}

void setChecked(QCheckBox* box, const char* key) {
    box->setChecked(UiSettings::instance().getBool(key));
}

} // namespace

// A replaceable function that checkComputeDevice asks before a run; this default answers true.
std::function<bool()> CWPluginTracking::imageEnergyHasDevice = [] { return true; };

// The graph is looked up on each call and not when this static is initialised, so defining it does
// not create the graph.
std::function<void(std::vector<ActorScalingProgress>&)> CWPluginTracking::scalingStatusSource =
    [](std::vector<ActorScalingProgress>& entries) { RealTimeNodeGraph::instance().getScalingStatus(entries); };

// The order counts. Meta types and setting defaults come before the widgets are loaded, and the
// widgets are filled before connectWidgets, so that loading them triggers none of those
// connections. The update calls after connectWidgets are then made once by hand.
CWPluginTracking::CWPluginTracking(CWInterface* interface) : CWPlugin(interface, "track", "Tracking") {
    registerTrackingMetaTypes();
    defineTrackingSettings();
    auto* content = new QWidget();
    ui.setupUi(content);
    createScrollPanel(content);
    helpText = "<h1>Tracking</h1>Snap, scale and track the actors of the shot. Drop skeleton files onto the "
               "list to add actors; the buttons of a row switch its tracking, visibility and colour.";

    characterButtonDelegate = new VellimItemDelegate(this);
    characterButtonDelegate->splitPixmap(QPixmap(":/Ravarid/toggle-on.png"), false);
    characterButtonDelegate->splitPixmap(QPixmap(":/dark/eye_open.png"), false);
    QPixmap swatch(32, 32);
    // A new QPixmap has undefined content, so it is filled before it is used.
    swatch.fill(Qt::transparent);
    characterButtonDelegate->splitPixmap(swatch, false);
    ui.characters->setItemDelegate(characterButtonDelegate);
    ui.characters->onSkeletonDropped = [this](int id, QString& path) { return droppedSkeleton(id, path); };

    // Only the interval is set here; the timer does not run yet. Once started, it calls tryToSnap
    // every second.
    searchTimer.setInterval(1000);
    loadWidgetValues();
    fillDefaultSkeletonFiles();
    fillMeshList();
    // A failure here does not stop the construction: the panel still opens, with the skeleton
    // files found above in its list.
    try {
        buildBuiltinSkeleton();
    } catch (const std::exception& e) {
        logWarning("tracking panel: the built-in skeleton could not be built: %s", e.what());
    }
    const int selected = UiSettings::instance().getInt("actors/selectedIndex");
    // Skeleton files may have gone since the index was stored, so it is checked against the
    // present list. This has to follow fillDefaultSkeletonFiles, which adds the entries.
    if (selected >= 0 && selected < ui.defaultSkeletons->count())
        ui.defaultSkeletons->setCurrentIndex(selected);
    connectWidgets();
    quickScalingChanged();
    skeletonChanged();
    updateOfflineFilterWidgets();
    updateActorList();
}

CWPluginTracking::~CWPluginTracking() {
    RealTimeNodeGraph& graph = RealTimeNodeGraph::instance();
    // trackedShot is set while a run started by this panel is under way, so without one the
    // graph's run and shot are left alone.
    if (trackedShot) {
        // The graph must not go on writing to the shot this panel handed it.
        try {
            graph.finishTracking();
        } catch (const std::exception& e) {
            logWarning("tracking panel: finishing the run failed: %s", e.what());
        }
        // Reached even if finishTracking threw. The graph was given a raw pointer, and the panel's
        // share in the shot ends with this destructor.
        graph.setInternalShot(nullptr);
    }
    // The registered callbacks hold a plain pointer to this panel, so they must be gone before it
    // is.
    if (callbackId != -1) graph.unregisterCallbacks(callbackId);
}

std::shared_ptr<Shot> CWPluginTracking::currentShot() {
    return CWInterface::shownShot();
}

// Has to run before connectWidgets; otherwise a slot could run while the later widgets still hold
// their values from setupUi.
void CWPluginTracking::loadWidgetValues() {
    UiSettings& s = UiSettings::instance();
    setChecked(ui.withFace, "actors/withFace");
    setChecked(ui.withFingers, "actors/withFingers");
    setChecked(ui.withRibs, "actors/withRibs");
    setChecked(ui.withTwistBones, "actors/withTwistBones");
    // Entry 1 of the box means quick scaling and entry 0 means none.
    ui.quickScaling->setCurrentIndex(s.getBool("actorInitialization/quickScaling") ? 1 : 0);
    ui.numScalingPoses->setValue(s.getInt("tracking/numScalingPoses"));
    ui.searchAreaX->setValue(s.getReal("actorInitialization/searchAreaX"));
    ui.searchAreaZ->setValue(s.getReal("actorInitialization/searchAreaZ"));
    ui.searchAreaRadius->setValue(s.getReal("actorInitialization/searchAreaRad"));
    ui.searchOrientation->setValue(s.getReal("actorInitialization/searchOrientation"));
    setChecked(ui.useSearchOrientation, "actorInitialization/useSearchOrientation");
    setChecked(ui.searchAreaLocked, "actorInitialization/searchAreaLocked");
    // The settings hold ten times what the boxes show: the default 1400 appears as 140. Code that
    // writes these keys back has to multiply by 10.
    ui.minPersonHeight->setValue(s.getReal("tracking/minPersonHeight") * 0.1);
    ui.maxPersonHeight->setValue(s.getReal("tracking/maxPersonHeight") * 0.1);
    setChecked(ui.continuousSearch, "tracking/alwaysSearch");
    setChecked(ui.deleteStoppedSkeletons, "tracking/deleteStoppedSkeletons");
    ui.maxActors->setValue(s.getInt("tracking/maxNumSkeletons"));
    setChecked(ui.useFloor, "tracking/useFloor");
    setChecked(ui.useFloorRetracking, "retracking/useFloor");
    setChecked(ui.useARTags, "tracking/useARTags");
    setChecked(ui.useFailureRecovery, "tracking/useFailureRecovery");
    ui.liveFloorContactPreset->setCurrentIndex(s.getInt("tracking/selectedLiveFloorContactPreset"));
    ui.offlineFloorContactPreset->setCurrentIndex(s.getInt("tracking/selectedOfflineFloorContactPreset"));
    setChecked(ui.useLiveFilter, "tracking/useLiveFilter");
    setChecked(ui.liveFilteringDofs, "tracking/liveFilteringDofsOn");
    ui.liveFilterMinCutoff->setValue(s.getReal("tracking/liveFilterMinCutoff"));
    ui.liveFilterBeta->setValue(s.getReal("tracking/liveFilterBetaMeters"));
    ui.postProcessingFilter->setChecked(s.getBool("tracking/usePostProcessingFilter"));
    const int type = ui.offlineFilterType->findText(s.getText("tracking/offlineFilterType"));
    // findText gives -1 for a stored name that is not in the list; the first entry is taken then.
    ui.offlineFilterType->setCurrentIndex(type < 0 ? 0 : type);
    ui.butterworthCutoff->setValue(s.getReal("tracking/offlineFilterButterworthCutoff"));
    ui.adaptiveBeta->setValue(s.getReal("tracking/offlineFilterAdaptiveBetaMeters"));
    ui.adaptiveMaxCutoff->setValue(s.getReal("tracking/offlineFilterAdaptiveMaxCutoff"));
    ui.adaptiveMinCutoff->setValue(s.getReal("tracking/offlineFilterAdaptiveMinCutoff"));
    setChecked(ui.offlineFilteringDofs, "tracking/offlineFilteringDofsOn");
    setChecked(ui.enableTrackingBounds, "tracking/enableTrackingBounds");
    // The same factor as for the person heights: an extent of 5000 appears as 500.
    ui.volumeCenterX->setValue(s.getReal("tracking/volumeCenterX") * 0.1);
    ui.volumeCenterZ->setValue(s.getReal("tracking/volumeCenterZ") * 0.1);
    ui.volumeExtentX->setValue(s.getReal("tracking/volumeExtentX") * 0.1);
    ui.volumeExtentZ->setValue(s.getReal("tracking/volumeExtentZ") * 0.1);
    ui.volumeHeight->setValue(s.getReal("tracking/volumeHeight") * 0.1);

    // Presets: the parameter texts stored under "tracking/<kind>Preset_<n>".
    const bool live = currentShot() && currentShot()->isLiveShot();
    // With no shot shown, the offline presets are loaded. The two kinds are numbered and selected
    // independently of each other.
    const char* kind = live ? "live" : "offline";
    for (int n = 0; n < 100; ++n) {
        const QString key = QString("tracking/%1Preset_%2").arg(kind).arg(n);
        // The numbers must have no gaps: with presets 0, 1 and 3 stored, the loop ends at 2 and
        // preset 3 is not listed.
        if (!s.contains(key)) break;
        // The parameter text travels as the item's user data; only the number is visible.
        ui.trackingPreset->addItem(QString("Preset %1").arg(n), s.getText(key));
    }
    // Needed even for -1, because a combo box selects its first item by itself when one is added
    // to an empty list.
    ui.trackingPreset->setCurrentIndex(
        s.getInt(live ? "tracking/selectedLivePreset" : "tracking/selectedOfflinePreset"));
}

void CWPluginTracking::connectWidgets() {
    // The callbacks further down emit these four signals on the tracking thread; queued delivery
    // runs the slots on the panel's own thread, where widgets may be touched.
    connect(this, &CWPluginTracking::errorDuringTrackingSignal, this,
            &CWPluginTracking::errorDuringTrackingSlot, Qt::QueuedConnection);
    connect(this, &CWPluginTracking::finishedTrackingSignal, this, &CWPluginTracking::finishedTrackingSlot,
            Qt::QueuedConnection);
    connect(this, &CWPluginTracking::receivedPoseSignal, this, &CWPluginTracking::receivedPoseSlot,
            Qt::QueuedConnection);
    connect(this, &CWPluginTracking::actorScalingSignal, this, &CWPluginTracking::actorScalingSlot,
            Qt::QueuedConnection);
    connect(&searchTimer, &QTimer::timeout, this, &CWPluginTracking::tryToSnap);

    connect(ui.trackForward, &QPushButton::clicked, this, &CWPluginTracking::trackForwardClicked);
    connect(ui.trackBackward, &QPushButton::clicked, this, &CWPluginTracking::trackBackwardClicked);
    connect(ui.optimizeFrame, &QPushButton::clicked, this, &CWPluginTracking::optimizeClicked);
    connect(ui.search, &QPushButton::clicked, this, &CWPluginTracking::startSearching);
    // QListWidget emits itemChanged for changes made by code as well, so code that edits the items
    // must block the signal or expect renameActor to run.
    connect(ui.characters, &QListWidget::itemChanged, this, &CWPluginTracking::renameActor);
    connect(ui.characters, &QWidget::customContextMenuRequested, this, &CWPluginTracking::showContextMenu);
    connect(characterButtonDelegate, &VellimItemDelegate::buttonClicked, this,
            &CWPluginTracking::clickedCharacterButton);

    connect(ui.defaultSkeletons, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &CWPluginTracking::quickScalingChanged);
    connect(ui.quickScaling, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &CWPluginTracking::quickScalingChanged);
    // The lambda discards the bool that toggled carries, so skeletonChanged is called without
    // arguments, just as in the constructor.
    for (QCheckBox* b : {ui.withFace, ui.withFingers, ui.withRibs, ui.withTwistBones})
        connect(b, &QCheckBox::toggled, this, [this] { skeletonChanged(); });
    connect(ui.minPersonHeight, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            &CWPluginTracking::personHeightRangeChanged);
    connect(ui.maxPersonHeight, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            &CWPluginTracking::personHeightRangeChanged);
    for (QDoubleSpinBox* b : {ui.searchAreaX, ui.searchAreaZ, ui.searchAreaRadius, ui.searchOrientation})
        connect(b, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
                &CWPluginTracking::updateActorInitializationSettings);
    for (QCheckBox* b : {ui.useSearchOrientation, ui.searchAreaLocked})
        connect(b, &QCheckBox::toggled, this, &CWPluginTracking::updateActorInitializationSettings);
    connect(ui.numScalingPoses, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &CWPluginTracking::updateActorInitializationSettings);

    // Takes no argument, so the one lambda fits signals that carry a bool, an int or a double. A
    // new widget that feeds the tracking parameters should be added to one of the loops below.
    auto parameters = [this] { updateParameters(false, -1, nullptr); };
    for (QCheckBox* b : {ui.useFloor, ui.useFloorRetracking, ui.useARTags, ui.useFailureRecovery,
                         ui.useLiveFilter, ui.liveFilteringDofs, ui.offlineFilteringDofs})
        connect(b, &QCheckBox::toggled, this, parameters);
    connect(ui.postProcessingFilter, &QGroupBox::toggled, this, parameters);
    for (QComboBox* b :
         {ui.liveFloorContactPreset, ui.offlineFloorContactPreset, ui.trackingPreset, ui.offlineFilterType})
        connect(b, QOverload<int>::of(&QComboBox::currentIndexChanged), this, parameters);
    for (QDoubleSpinBox* b : {ui.liveFilterMinCutoff, ui.liveFilterBeta, ui.butterworthCutoff,
                              ui.adaptiveBeta, ui.adaptiveMaxCutoff, ui.adaptiveMinCutoff})
        connect(b, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, parameters);

    connect(ui.enableTrackingBounds, &QCheckBox::toggled, this,
            &CWPluginTracking::updateTrackingVolumeExtent);
    for (QDoubleSpinBox* b :
         {ui.volumeCenterX, ui.volumeCenterZ, ui.volumeExtentX, ui.volumeExtentZ, ui.volumeHeight})
        connect(b, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
                &CWPluginTracking::updateTrackingVolumeExtent);

    // The lambdas below capture a reference to the settings singleton and not to a local object,
    // so it stays valid after this method returns.
    UiSettings& s = UiSettings::instance();
    connect(ui.continuousSearch, &QCheckBox::toggled, this,
            [&s](bool on) { s.setBool("tracking/alwaysSearch", on); });
    connect(ui.deleteStoppedSkeletons, &QCheckBox::toggled, this,
            [&s](bool on) { s.setBool("tracking/deleteStoppedSkeletons", on); });
    connect(ui.maxActors, QOverload<int>::of(&QSpinBox::valueChanged), this,
            [&s](int n) { s.setInt("tracking/maxNumSkeletons", n); });
    connect(ui.symmetricColoring, &QCheckBox::toggled, this, [] {});
}

void CWPluginTracking::fillDefaultSkeletonFiles() {
    // The skeleton files of the data folder's "skeletons" folder, after the
    // built-in entry; each is loaded when first snapped.
    QDir dir(UiSettings::instance().dataLocation() + "/skeletons");
    if (!dir.exists()) return;
    // Sorted by name, so a stored "actors/selectedIndex" keeps pointing at the same file as long
    // as the folder's content does not change.
    const QFileInfoList files = dir.entryInfoList(QStringList{"*.skel"}, QDir::Files, QDir::Name);
    for (const QFileInfo& f : files) {
        // Only the last suffix is cut: "body.v2.skel" is listed as "body.v2".
        ui.defaultSkeletons->addItem(f.completeBaseName());
        // Each file adds one element to all three lists, so that one index reaches its path,
        // skeleton and pose. The last two stay empty until the file is loaded; adding to one list
        // alone would shift the others.
        defaultSnapSkeletonPaths.push_back(f.absoluteFilePath().toStdString());
        defaultSnapSkeletons.emplace_back();
        defaultSnapPoses.emplace_back();
    }
    // Marker sets offered: the ".markerset" files of "actors/pathToDefault".
    QDir markers(UiSettings::instance().getText("actors/pathToDefault"));
    // The empty path is tested separately because QDir takes it for the working directory, which
    // exists.
    if (!UiSettings::instance().getText("actors/pathToDefault").isEmpty() && markers.exists())
        for (const QFileInfo& f : markers.entryInfoList(QStringList{"*.markerset"}, QDir::Files, QDir::Name))
            markerSetNames.push_back(f.completeBaseName().toStdString());
}

void CWPluginTracking::fillMeshList() {
    // Cleared first, so a repeated call does not list files twice; without a "meshes" folder the
    // list stays empty.
    meshList.clear();
    QDir dir(UiSettings::instance().dataLocation() + "/meshes");
    if (!dir.exists()) return;
    for (const QFileInfo& f : dir.entryInfoList(QStringList{"*.obj"}, QDir::Files, QDir::Name))
        meshList.emplace_back(f.completeBaseName(), f.absoluteFilePath());
}

// Each entry becomes a list of two strings, the name first and the full path second; readers
// depend on that order.
QVariantList CWPluginTracking::characterMeshes() const {
    QVariantList out;
    for (const auto& entry : meshList)
        out.push_back(QStringList{entry.first, entry.second});
    return out;
}

void CWPluginTracking::shotChanged() {
    // refresh has no such guard and updates the list in any case. Both catch exceptions, so a
    // failed update does not reach the caller.
    if (notifyingShotChange) return;
    try {
        updateActorList();
    } catch (const std::exception& e) {
        logWarning("tracking panel: %s", e.what());
    }
}

void CWPluginTracking::refresh() {
    try {
        updateActorList();
    } catch (const std::exception& e) {
        logWarning("tracking panel: %s", e.what());
    }
}

void CWPluginTracking::refreshUI() {}

bool CWPluginTracking::isSearching() {
    return searching;
}

void CWPluginTracking::printStatistics() {
    if (UiSettings::instance().getBool("log/cpuStats")) RealTimeNodeGraph::instance().printNodeStatistics();
}

void CWPluginTracking::errorDuringTrackingSlot(QString error_message) {
    // The message is an argument to a fixed format, so a percent sign in it is printed as it
    // stands.
    logWarning("Error during tracking: %s", error_message.toLocal8Bit().constData());
}

// ---- callbacks: tracking thread

void CWPluginTracking::poseCallback(trackingOutput_t& result) {
    {
        // The inner block releases the lock before the signal is emitted. The pose is queued
        // first, so it is already there when the slot runs, unless finishedTrackingSlot has
        // emptied the queue in between.
        VellimMutexLocker lock(poseQueueLock);
        poseQueue.push_back(result);
    }
    emit receivedPoseSignal(result);
}

void CWPluginTracking::actorScalingCallback(std::shared_ptr<ActorScalingResultBuffer> result) {
    // The shared pointer is copied into the queued event, which keeps the buffer alive until the
    // slot has run.
    emit actorScalingSignal(result);
}

void CWPluginTracking::finishedCallback() {
    emit finishedTrackingSignal();
}

void CWPluginTracking::errorCallback(const std::string& message) {
    // Latin-1 maps every byte to one character, so the decoding cannot fail, and the explicit
    // length keeps a null byte from cutting the text short.
    emit errorDuringTrackingSignal(QString::fromLatin1(message.data(), int(message.size())));
}

void CWPluginTracking::registerTrackingCallbacks() {
    using namespace std::placeholders;
    RealTimeNodeGraph& graph = RealTimeNodeGraph::instance();
    // finishedTrackingSlot leaves the callbacks registered, so a second run finds an old id here.
    // Without this step each pose would be delivered twice. -1 means that nothing is registered.
    if (callbackId != -1) graph.unregisterCallbacks(callbackId);
    callbackId = graph.registerCallbacks(std::bind(&CWPluginTracking::poseCallback, this, _1),
                                         std::bind(&CWPluginTracking::actorScalingCallback, this, _1),
                                         std::bind(&CWPluginTracking::finishedCallback, this),
                                         std::bind(&CWPluginTracking::errorCallback, this, _1));
}

bool CWPluginTracking::checkComputeDevice() {
    if (imageEnergyHasDevice()) return true;
    // Without an interface no message box can be shown, but the answer is still false.
    if (interface) {
        const std::string text =
            "No Nvidia GPU was found or the installed driver version is too low.\nYou need a "
            "driver that is compatible with Cuda " +
            ComputeDeviceManager::cudaVersionText() +
            ".\n\nSee https://docs.nvidia.com/deploy/cuda-compatibility/ for the drivers.";
        interface->showWarningMessageBox("No compatible GPU was found", text.c_str());
    }
    return false;
}

// ---- the end of a run and the one-frame optimisation: GUI thread

void CWPluginTracking::restoreTrackingButtons() {
    ui.trackForward->setText(FORWARD_TEXT);
    ui.trackBackward->setText(BACKWARD_TEXT);
    ui.optimizeFrame->setText(OPTIMIZE_TEXT);
    NamedFlags::instance().setBool(OFFLINE_ACTIVE, false);
    ui.trackForward->setEnabled(true);
    ui.trackBackward->setEnabled(true);
    ui.optimizeFrame->setEnabled(true);
    // Searching by hand stays disabled while the continuous search is ticked.
    ui.search->setEnabled(!ui.continuousSearch->isChecked());
}

void CWPluginTracking::finishedTrackingSlot() {
    try {
        logNote("CWPluginTracking::finishedTrackingSlot()!");
        // Held to the end of the try block, so a poseCallback on the tracking thread waits until
        // all the steps below are done. Poses still in the queue are dropped.
        VellimMutexLocker lock(poseQueueLock);
        poseQueue.clear();
        restoreTrackingButtons();
        // The run is over: the graph no longer needs the shot it tracked.
        if (trackedShot) {
            // The graph lets go of its raw pointer before the shared pointer that kept the shot
            // alive is reset.
            RealTimeNodeGraph::instance().setInternalShot(nullptr);
            trackedShot.reset();
        }
        std::shared_ptr<Shot> shot = currentShot();
        if (shot && !shot->isLiveShot()) {
            logNoteColored(3, "tracking finished. filtering now.");
            // A backward run has its first frame above its last: 200 and 50 become the filter
            // range 50 to 200.
            shot->startPoseFilter(std::min(trackingFirstFrame, trackingLastFrame),
                                  std::max(trackingFirstFrame, trackingLastFrame), false);
        }
    } catch (const std::exception& e) {
        logWarning("CWPluginTracking::finishedTrackingSlot: %s", e.what());
    }
}

// Starts a run over the shown offline shot and returns true only if the graph accepted it. A
// refusal or an exception from the graph's start undoes everything set up here, so the caller has
// nothing to clean up.
bool CWPluginTracking::startOfflineRun(int first, int last, trackingRunOptions options) {
    std::shared_ptr<Shot> shot = currentShot();
    if (!shot || shot->isLiveShot()) return false;
    trackingParameters p;
    // Collected before anything is registered, so an exception from here reaches the caller with
    // nothing to undo.
    getTrackingParameters(p);
    RealTimeNodeGraph& graph = RealTimeNodeGraph::instance();
    // The callbacks and the active flag are in place before the run starts: a
    // run that ends at once must still find its finished callback, and a run
    // the graph refuses leaves neither behind.
    registerTrackingCallbacks();
    NamedFlags::instance().setBool(OFFLINE_ACTIVE, true);
    // The panel takes its share in the shot before the graph gets the raw pointer, and keeps it
    // until the run is over, even if another shot is shown meanwhile.
    trackedShot = shot;
    graph.setInternalShot(shot.get());
    trackingFirstFrame = first;
    // Stays at the first frame until the graph has accepted the run; the real end is entered
    // below.
    trackingLastFrame = first;
    bool started = false;
    // An exception counts as a refusal: started stays false and the next block takes the setup
    // back.
    try {
        started = graph.startShotTracking(p, first, last, std::move(options));
    } catch (const std::exception& e) {
        logWarning("tracking could not start: %s", e.what());
    }
    if (!started) {
        // Resetting the id to -1 matters as much as unregistering: the destructor and the next
        // registration would otherwise unregister the same id again.
        if (callbackId != -1) graph.unregisterCallbacks(callbackId);
        callbackId = -1;
        NamedFlags::instance().setBool(OFFLINE_ACTIVE, false);
        graph.setInternalShot(nullptr);
        trackedShot.reset();
        return false;
    }
    // Holds the actors this run was started with. A refused start returns earlier and leaves the
    // list of the run before.
    trackedActorIds.clear();
    for (const trackingSkeletonEntry& e : p.trackingSkeletons)
        trackedActorIds.push_back(e.actorId);
    // finishedTrackingSlot is delivered through the event queue, so even for a run that ends at
    // once it sees this final range.
    trackingLastFrame = last;
    return true;
}

void CWPluginTracking::optimizeClicked() {
    try {
        // Asked before the shot is looked at, so a missing device is reported even when no offline
        // shot is shown.
        if (!checkComputeDevice()) return;
        std::shared_ptr<Shot> shot = currentShot();
        if (!shot || shot->isLiveShot()) return;
        // A negative current frame is taken as frame 0. The same frame serves as first and last,
        // which makes this a run of one frame.
        const int f = std::max(0, shot->currentFrame);
        if (!startOfflineRun(f, f, trackingRunOptions())) return;
        trackingLastFrame = f;
    } catch (const std::exception& e) {
        logWarning("CWPluginTracking::optimizeClicked: %s", e.what());
    }
}

// Fills area with x, 0, z and radius, each a thousand times the value in its box, so 1.5 becomes
// 1500. The heading comes out in radians, from 0 up to but not including a full turn.
void CWPluginTracking::getSearchArea(float area[4], float& heading) {
    area[0] = float(ui.searchAreaX->value() * 1000);
    area[1] = 0;
    area[2] = float(ui.searchAreaZ->value() * 1000);
    area[3] = float(ui.searchAreaRadius->value() * 1000);
    if (!ui.useSearchOrientation->isChecked()) {
        // FLT_MAX means that no orientation is given; callers must test for it before they use the
        // heading as an angle.
        heading = FLT_MAX;
        return;
    }
    const float twoPi = 6.2831855f;
    heading = float(ui.searchOrientation->value()) * float(M_PI / 180.0);
    // -90 degrees is -1.5708 and becomes 4.7124. This loop has to come first: a tiny negative
    // angle can round to exactly twoPi here, and the second loop then brings it back to 0.
    while (heading < 0)
        heading += twoPi;
    while (heading >= twoPi)
        heading -= twoPi;
}
