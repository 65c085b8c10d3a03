// The tracking parameters the panel builds from its widgets and the settings,
// the person-height range, and keeping the settings and a running graph in
// step with the widgets.
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QSpinBox>

#include "common/settings/UiSettings.h"
#include "common/tracking/RealTimeNodeGraph.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "tracking/CWPluginTracking.h"

// Gathers the panel's widgets, some settings and the shown shot's actors into one
// trackingParameters value, and keeps the stored settings and a running graph in step with the
// widgets. updateParameters saves the settings first and then, if the graph is tracking, calls
// applyTrackingParameters, which builds the value through getTrackingParameters and hands it to
// the graph. Building it is not a pure read: it stamps actors in the shot and can switch surplus
// live actors to inactive. Glove assignments flow both ways, since the graph's answer can replace
// the panel's. The height and volume methods only convert units between widgets and settings.
trackingParameters& CWPluginTracking::getTrackingParameters(trackingParameters& out) {
    UiSettings& s = UiSettings::instance();
    out = trackingParameters();
    // A combo box without a selection reports -1; out then keeps its default-constructed values.
    // The preset has to be loaded before the widget values below, which override parts of it.
    const int preset = ui.trackingPreset->currentIndex();
    if (preset >= 0 && preset < ui.trackingPreset->count())
        out = trackingParameters::loadFromString(
            ui.trackingPreset->itemData(preset, Qt::UserRole).toString().toStdString());

    std::shared_ptr<Shot> shot = currentShot();
    // No shot at all counts as live, so the live floor checkbox and the live preset key are used
    // then.
    const bool live = !shot || shot->isLiveShot();
    out.floorWeight = (live ? ui.useFloor : ui.useFloorRetracking)->isChecked() ? 1.0f : 0.0f;
    out.multisampling = 1;
    out.useARTags = ui.useARTags->isChecked();
    // Recovery can only be switched off here: with the box checked, the mode the preset brought
    // along stays in force.
    if (!ui.useFailureRecovery->isChecked()) out.failureRecoveryMode = 0;
    out.liveFilterFloorContactMode = ui.liveFloorContactPreset->currentIndex();
    out.offlineFilterFloorContactMode = ui.offlineFloorContactPreset->currentIndex();
    out.liveFilterMinCutoff = float(ui.liveFilterMinCutoff->value());
    out.liveFilterBeta = float(ui.liveFilterBeta->value());
    out.liveFilterDCutoff = float(s.getReal("tracking/liveFilterDCutoff"));
    out.offlineFilterButterworthCutoffFrequency = float(ui.butterworthCutoff->value());
    out.liveFilterIsFilterOn = ui.useLiveFilter->isChecked();
    out.offlineFilterIsFilterOn = ui.postProcessingFilter->isChecked();

    // Only a recorded shot overrides the preset's maximum frame rate, replacing it with the shot's
    // own. The rate is a num/den fraction, divided out for the log alone.
    if (shot && !live) {
        out.maximumTrackingFramerate = shot->framerate;
        logNote("setting maximumFramerate to %g (shot %g)",
                double(out.maximumTrackingFramerate.num) / double(out.maximumTrackingFramerate.den),
                double(shot->framerate.num) / double(shot->framerate.den));
    }

    // Entries that came with the preset are dropped, so the list holds nothing but actors of the
    // shown shot.
    out.trackingSkeletons.clear();
    if (shot) {
        for (int id : shot->actorIds()) {
            const int mode = shot->getSkeletonMode(id);
            if (mode != ACTOR_MODE_SCALING && mode != ACTOR_MODE_TRACKING) continue;
            const std::vector<float>* pose = shot->getCurrentPose(id);
            // The entry below stores a copy of the pose, so an actor that has none yet is left
            // out.
            if (!pose || pose->empty()) continue;
            out.trackingSkeletons.push_back(trackingSkeletonEntry{id, shot->getSkeletonShared(id), *pose});
            // The lock covers the lookup and the write into the actor's record, and is released at
            // the end of each pass, before setSkeletonEnabled is called further down.
            VellimMutexLocker lock(shot->actorLock);
            auto it = shot->skeletons.find(id);
            if (it != shot->skeletons.end()) it->second.trackingTimestamp = shot->trackingTimestamp;
        }
        if (live) {
            // The clamp comes before the cast because a negative count would turn into a huge
            // size_t and lift the limit.
            const size_t n = size_t(std::max(0, ui.maxActors->value()));
            // Surplus actors are taken from the front, so the ones listed last survive. With a
            // maximum of 2 and entries for actors 4, 7 and 9, actor 4 is set inactive in the shot
            // and removed, leaving 7 and 9.
            while (out.trackingSkeletons.size() > n) {
                shot->setSkeletonEnabled(out.trackingSkeletons.front().actorId, ACTOR_MODE_INACTIVE);
                out.trackingSkeletons.erase(out.trackingSkeletons.begin());
            }
        }
    }

    out.imuAttachments = imuAttachments;
    out.deviceActors.clear();
    out.deviceStates.clear();
    // Both glove maps use the same device key: one gives the actor the glove belongs to, the other
    // the skeleton state built by the last glove update in applyTrackingParameters.
    for (const auto& g : gloveAssignments)
        out.deviceActors[g.first] = g.second;
    for (const auto& g : gloveStates)
        out.deviceStates[g.first] = g.second;
    out.glovesDriveWrists = s.getBool("tracking/glovesDriveWrists");
    logNote("CWPluginTracking::getTrackingParameters():");
    trackingParameters::print(out);
    return out;
}

// The range arrives in millimetres and is shown in centimetres: 1500 appears as 150. The spin
// boxes clamp the value to their own limits.
void CWPluginTracking::setActorHeightRange(float minHeightInMM, float maxHeightInMM) {
    ui.minPersonHeight->setValue(double(minHeightInMM) * 0.1);
    ui.maxPersonHeight->setValue(double(maxHeightInMM) * 0.1);
}

// Inverse of setActorHeightRange: the widgets' centimetres are stored as millimetres, so 150 is
// saved as 1500.
void CWPluginTracking::personHeightRangeChanged() {
    UiSettings& s = UiSettings::instance();
    s.setReal("tracking/minPersonHeight", ui.minPersonHeight->value() * 10);
    s.setReal("tracking/maxPersonHeight", ui.maxPersonHeight->value() * 10);
}

// Settings are saved whether or not the graph runs, and ahead of the graph update, so they are
// kept even if that update throws. A skelId of -1 with a null injectPose means no pose is
// injected.
void CWPluginTracking::updateParameters(bool updateSkeletons, int skelId, const VectorXf* injectPose) {
    try {
        UiSettings& s = UiSettings::instance();
        s.setBool("tracking/usePostProcessingFilter", ui.postProcessingFilter->isChecked());
        s.setBool("tracking/useLiveFilter", ui.useLiveFilter->isChecked());
        s.setBool("tracking/useFailureRecovery", ui.useFailureRecovery->isChecked());
        s.setBool("tracking/useFloor", ui.useFloor->isChecked());
        s.setBool("retracking/useFloor", ui.useFloorRetracking->isChecked());
        s.setBool("tracking/useARTags", ui.useARTags->isChecked());
        s.setInt("tracking/selectedLiveFloorContactPreset", ui.liveFloorContactPreset->currentIndex());
        s.setInt("tracking/selectedOfflineFloorContactPreset", ui.offlineFloorContactPreset->currentIndex());
        s.setReal("tracking/liveFilterMinCutoff", ui.liveFilterMinCutoff->value());
        s.setReal("tracking/liveFilterBetaMeters", ui.liveFilterBeta->value());
        s.setBool("tracking/liveFilteringDofsOn", ui.liveFilteringDofs->isChecked());
        s.setReal("tracking/offlineFilterButterworthCutoff", ui.butterworthCutoff->value());
        s.setString("tracking/offlineFilterType", ui.offlineFilterType->currentText());
        s.setReal("tracking/offlineFilterAdaptiveBetaMeters", ui.adaptiveBeta->value());
        s.setReal("tracking/offlineFilterAdaptiveMaxCutoff", ui.adaptiveMaxCutoff->value());
        s.setReal("tracking/offlineFilterAdaptiveMinCutoff", ui.adaptiveMinCutoff->value());
        s.setBool("tracking/offlineFilteringDofsOn", ui.offlineFilteringDofs->isChecked());
        std::shared_ptr<Shot> shot = currentShot();
        const bool live = !shot || shot->isLiveShot();
        // Live and recorded shots remember their preset under separate keys, so a choice made for
        // one does not overwrite the other's.
        s.setInt(live ? "tracking/selectedLivePreset" : "tracking/selectedOfflinePreset",
                 ui.trackingPreset->currentIndex());

        RealTimeNodeGraph& graph = RealTimeNodeGraph::instance();
        // Nothing is pushed unless one of the two queries reports tracking. With a recorded shot,
        // a true isTracking(true) also holds the change back; it is then saved in the settings but
        // not sent to the running graph.
        if (graph.isTracking(false) || graph.isTracking(true))
            if (live || !graph.isTracking(true))
                applyTrackingParameters(updateSkeletons, false, false, skelId, injectPose);
        updateOfflineFilterWidgets();
    } catch (const std::exception& e) {
        logWarning("CWPluginTracking::updateParameters: %s", e.what());
    }
}

// Shows the widgets of the chosen filter type and hides the others; with post-processing off, both
// groups are hidden.
void CWPluginTracking::updateOfflineFilterWidgets() {
    const bool expanded = ui.postProcessingFilter->isChecked();
    // The choice goes by the text shown in the combo box, so renaming or translating that item
    // would bring up the adaptive widgets instead. Any other text selects them too.
    const bool butterworth = ui.offlineFilterType->currentText() == "Butterworth";
    for (QWidget* w : std::initializer_list<QWidget*>{ui.butterworthCutoff, ui.butterworthCutoffLabel})
        w->setVisible(expanded && butterworth);
    for (QWidget* w : std::initializer_list<QWidget*>{
             ui.adaptiveBeta, ui.adaptiveBetaLabel, ui.adaptiveMaxCutoff, ui.adaptiveMaxCutoffLabel,
             ui.adaptiveMinCutoff, ui.adaptiveMinCutoffLabel, ui.offlineFilteringDofs})
        w->setVisible(expanded && !butterworth);
}

// Sends a freshly built parameter set to the graph. With updateGloves it also rebuilds the glove
// states from the actors' current poses and afterwards adopts the device assignments the graph
// returns.
void CWPluginTracking::applyTrackingParameters(bool updateSkeletons, bool updateGloves,
                                               bool setImuAttachments, int skelId,
                                               const VectorXf* injectPose) {
    trackingParameters p;
    getTrackingParameters(p);
    // The injected pose only fills a gap: a pose already present for this actor is kept.
    if (skelId != -1 && injectPose && !p.actorPoses.count(skelId)) p.actorPoses[skelId] = *injectPose;
    if (setImuAttachments) p.imuAttachments = imuAttachments;
    std::shared_ptr<Shot> shot = currentShot();
    if (updateGloves) {
        gloveStates.clear();
        for (const auto& g : gloveAssignments) {
            std::shared_ptr<Skeleton> skel = shot ? shot->getSkeletonShared(g.second) : nullptr;
            // A glove whose actor has no skeleton keeps its assignment but gets no state. Past
            // this line shot cannot be null, because skel could only come from it.
            if (!skel) continue;
            const std::vector<float>* pose = shot->getCurrentPose(g.second);
            // Without a current pose the state starts from zeros, one per degree of freedom, to
            // match the skeleton's size.
            gloveStates[g.first] = std::make_shared<SkeletonState>(
                std::shared_ptr<const Skeleton>(skel),
                pose ? *pose : std::vector<float>(size_t(skel->getNumDofs()), 0.0f));
        }
        // getTrackingParameters filled these maps from the glove states as they were before the
        // rebuild above, so they are emptied and filled again.
        p.deviceActors.clear();
        p.deviceStates.clear();
        for (const auto& g : gloveAssignments)
            p.deviceActors[g.first] = g.second;
        for (const auto& g : gloveStates)
            p.deviceStates[g.first] = g.second;
        p.glovesDriveWrists = UiSettings::instance().getBool("tracking/glovesDriveWrists");
    }
    p.faceBBoxFilterFactor = float(UiSettings::instance().getReal("tracking/faceBBoxFilterFactor"));
    const trackingParameters applied =
        RealTimeNodeGraph::instance().setTrackingParameters(p, updateSkeletons);
    // The returned set decides: an assignment missing from it disappears from the panel, and a
    // changed one is taken over.
    if (updateGloves) {
        gloveAssignments.clear();
        for (const auto& g : applied.deviceActors)
            gloveAssignments[g.first] = g.second;
    }
}

// The graph is stopped and finished before the parameters are updated, and started again only
// after the settings are saved. updateParameters logs its own exceptions, so a failure there does
// not prevent the restart, whereas one thrown while stopping skips it.
void CWPluginTracking::updateParametersAndRestart(bool updateSkeletons) {
    try {
        RealTimeNodeGraph& graph = RealTimeNodeGraph::instance();
        graph.stopTracking();
        graph.finishTracking();
        updateParameters(updateSkeletons, -1, nullptr);
        graph.startLiveTracking(trackingRunOptions());
    } catch (const std::exception& e) {
        logWarning("CWPluginTracking::updateParametersAndRestart: %s", e.what());
    }
}

// Settings hold ten times the widget values. applyResult reads them back for each result, so
// nothing is pushed to the graph here. The extents act as half widths there: an extent of 200 in
// the widget is stored as 2000 and reaches 2000 to either side of the centre.
void CWPluginTracking::updateTrackingVolumeExtent() {
    UiSettings& s = UiSettings::instance();
    s.setBool("tracking/enableTrackingBounds", ui.enableTrackingBounds->isChecked());
    s.setReal("tracking/volumeCenterX", ui.volumeCenterX->value() * 10);
    s.setReal("tracking/volumeCenterZ", ui.volumeCenterZ->value() * 10);
    s.setReal("tracking/volumeExtentX", ui.volumeExtentX->value() * 10);
    s.setReal("tracking/volumeExtentZ", ui.volumeExtentZ->value() * 10);
    s.setReal("tracking/volumeHeight", ui.volumeHeight->value() * 10);
}
