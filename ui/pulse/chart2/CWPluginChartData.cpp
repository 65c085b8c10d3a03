// Data preparation: copying an actor's poses, the "Prepare Chart" workers, the
// values of the curves and the hooks that start a preparation.
#include "chart2/CWPluginChart.h"

#include <QCheckBox>
#include <QTreeWidget>

#include <cstring>
#include <shared_mutex>

#include "chart2/ChartCurveKinds.h"
#include "common/framework/CWInterface.h"
#include "common/shot/Shot.h"
#include "common/widgets/ChartWidget.h"
#include "common/widgets/VellimComboBox.h"
#include "core/bakeskeleton/BakeSkeleton.h"
#include "core/buffer/DataTrack.h"
#include "core/buffer/PoseBuffer.h"
#include "core/misc/VellimException.h"
#include "core/misc/VellimThread.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "io/motion/NuvaAngles.h"

namespace {

// A metrics record that releases its arrays with its last holder.
std::shared_ptr<cprocActor> newRecord() {
    // The struct is zeroed before the deleter is attached because a preparation that fails early
    // drops a record nobody has filled, and cprocFreeActor would otherwise be handed indeterminate
    // pointers. The deleter frees what the record points to first and the struct last.
    auto* r = new cprocActor;
    std::memset(r, 0, sizeof *r);
    return std::shared_ptr<cprocActor>(r, [](cprocActor* a) {
        cprocFreeActor(a);
        delete a;
    });
}

// A "DurationInFrames" above this is not believed: the metrics record of so
// many frames would not fit in memory anyway.
constexpr unsigned MAX_FRAMES = 2000000;

// The current shot, or null for none and for the live shot.
std::shared_ptr<Shot> recordedShot() {
    std::shared_ptr<Shot> shot = CWInterface::shownShot();
    if (!shot || shot->isLiveShot()) return nullptr;
    return shot;
}

} // namespace

void CWPluginChart::prepareData(int skelId) {
    // Called from slots and panel hooks: nothing may escape.
    try {
        prepareActor(skelId);
    } catch (const std::exception& e) {
        logWarning("CWPluginChart::prepareData: %s", e.what());
    }
}

// Gathers what a preparation needs from the shot, gives the preparation a number and hands
// everything to a worker by value. It returns before the curves are ready; the result arrives
// later through actorChanged.
void CWPluginChart::prepareActor(int skelId) {
    logNote("CWPluginChart::prepareData: skelId = %d", skelId);
    std::shared_ptr<Shot> shot = recordedShot();
    if (!shot) {
        needsPreparation = true;
        return;
    }
    std::shared_ptr<Skeleton> skeleton;
    std::vector<float> dofs;
    std::shared_ptr<DataBuffer> track;
    {
        // Skeleton, fixed pose and track are taken out under one shared lock, so they belong to
        // the same state of the actor. The shared pointers keep the objects alive after the lock
        // ends, even if the shot drops the actor meanwhile.
        std::shared_lock<VellimMutex> lock(shot->actorLock);
        auto actor = shot->findActor(skelId);
        if (actor != shot->skeletons.end()) {
            skeleton = actor->second.skeleton;
            dofs = actor->second.fixedPose;
            if (actor->second.skeletonData) {
                const int index = actor->second.skeletonData->findTrack("poses");
                if (index >= 0) track = actor->second.skeletonData->getBuffer(index);
            }
        }
    }
    if (!skeleton) {
        logWarning("CWPluginChart::prepareData: skeleton is not there!");
        return;
    }
    unsigned duration = shot->durationInFrames();
    if (duration > MAX_FRAMES) {
        logWarning("CWPluginChart::prepareData: the shot claims %u frames; charting the first %u", duration, MAX_FRAMES);
        duration = MAX_FRAMES;
    }
    // Copies of the poses, one slot per shot frame: the worker changes them,
    // the shot's own poses stay as they are.
    std::vector<std::shared_ptr<PoseBuffer>> poses(duration);
    // A frame without a PoseBuffer leaves its slot null instead of being skipped, so the index
    // stays the frame number. With no "poses" track all the slots stay null and the worker still
    // runs.
    if (track)
        for (unsigned f = 0; f < duration; ++f) {
            auto pose = std::dynamic_pointer_cast<const PoseBuffer>(track->getFrame(int32_t(f)));
            if (pose) poses[f] = std::make_shared<PoseBuffer>(*pose);
        }
    {
        VellimMutexLocker lock(actorMutex);
        // This copies the vector, not the buffers: preparedPoses and the worker hold the same
        // PoseBuffer objects until a successful preparation clears preparedPoses.
        preparedPoses = poses;
    }
    uint64_t number;
    {
        // Numbering, counting and the hold mark happen in one locked step before the thread
        // exists. Counted any later, waitForPreparations could see running at 0 while a
        // preparation is about to start.
        std::lock_guard<std::mutex> lock(preparations_->mutex);
        number = ++preparations_->started;
        ++preparations_->running;
        if (preparations_->holding) preparations_->held.insert(number);
    }
    std::shared_ptr<Preparations> shared = preparations_;
    const Rational rate = shot->framerate;
    try {
        // The lambda captures no panel pointer, since the worker may outlive the panel. It reaches
        // the panel only through shared->panel, and only while holding the shared mutex.
        startNamedThread(
            "Prepare Chart",
            [shared, number, skeleton, rate, dofs, poses] {
                prepareDataInBackground(shared, number, skeleton, rate, dofs, poses);
            },
            1);
    } catch (const std::exception& e) {
        logWarning("CWPluginChart::prepareData: could not start the preparation: %s", e.what());
        // No worker will report this number, so it is marked finished here. Without that,
        // waitForPreparation(number) and waitForPreparations would block forever.
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->finished.insert(number);
        --shared->running;
        shared->changed.notify_all();
    }
}

// Runs on the worker thread: bakes the skeleton, maps each pose onto the baked degrees of freedom,
// lets prepareNuvaActor fill the record and publishes it if it is still wanted. Each way out must
// add the number to finished and lower running exactly once.
void CWPluginChart::prepareDataInBackground(std::shared_ptr<Preparations> shared, uint64_t number,
                                            std::shared_ptr<Skeleton> skeleton, Rational frameRate,
                                            std::vector<float> dofs,
                                            std::vector<std::shared_ptr<PoseBuffer>> poses) {
    // Takes the shared mutex itself, so it must not be called while that mutex is held: std::mutex
    // is not recursive. This is why the hold step unlocks first and the publishing step repeats
    // these lines inline.
    auto finish = [&] {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->finished.insert(number);
        --shared->running;
        shared->changed.notify_all();
    };
    bool prepared = false;
    std::shared_ptr<cprocActor> record;
    try {
        record = newRecord();
        SkeletonState actorState(skeleton);
        actorState.resetPose();
        BakeResult bake;
        std::shared_ptr<Skeleton> baked =
            bakeSkeleton(actorState, dofs, bakeSkeletonOptions::forChart(*skeleton), &bake);
        if (!baked) throw VellimException(VELLIM_ERROR_CODE, "the skeleton could not be baked");
        actorState.update(dofs);
        SkeletonState bakedState(baked);
        bakedState.resetPose();
        const size_t bakedDofs = size_t(baked->getNumDofs());
        std::vector<std::shared_ptr<const PoseBuffer>> bakedPoses(poses.size());
        for (size_t f = 0; f < poses.size(); ++f) {
            // A frame without a pose stays null in bakedPoses too, which keeps both vectors
            // indexed by frame.
            if (!poses[f]) continue;
            std::vector<float>& values = poses[f]->getPose();
            // The scale joints are baked into the copied values in place, before the mapping below
            // reads them. It needs a rerooted skeleton and a pose with exactly one value per
            // dofMap entry.
            if (bake.rerootJoint >= 0 && values.size() == bake.dofMap.size())
                bakeScaleJoints(values, bake, actorState, baked);
            std::vector<float> out(bakedDofs, 0.0f);
            // dofMap[d] is the target index of source value d; negative or too large targets are
            // dropped, and targets nobody writes stay 0. With dofMap {2, -1, 0}, three baked
            // values and a pose {5, 6, 7}, the result is {7, 0, 5}.
            for (size_t d = 0; d < values.size() && d < bake.dofMap.size(); ++d)
                if (bake.dofMap[d] >= 0 && size_t(bake.dofMap[d]) < bakedDofs) out[size_t(bake.dofMap[d])] = values[d];
            bakedPoses[f] = std::make_shared<PoseBuffer>(out, poses[f]->getTimestamp(), 0);
        }
        {
            // Tests hold a preparation here; a panel that goes releases it.
            std::unique_lock<std::mutex> lock(shared->mutex);
            // Entering waiting is what wakes waitUntilHeld. The wait gives up the mutex while it
            // sleeps, so releasePreparation can take it to erase the number from held.
            if (shared->held.count(number)) {
                shared->waiting.insert(number);
                shared->changed.notify_all();
                shared->changed.wait(lock, [&] { return !shared->held.count(number) || !shared->panel; });
                shared->waiting.erase(number);
            }
            // With the panel gone nobody can take the result, so the costly prepareNuvaActor is
            // skipped.
            if (!shared->panel) {
                lock.unlock();
                finish();
                return;
            }
        }
        prepared = prepareNuvaActor(*record, bakedState, bakedPoses, frameRate);
    } catch (const std::exception& e) {
        logWarning("CWPluginChart::prepareDataInBackground: %s", e.what());
        prepared = false;
    } catch (...) {
        prepared = false;
    }
    if (!prepared) {
        logWarning("CWPluginChart::prepareDataInBackground: could not prepare NUVA actor!");
        // The partly filled record is freed before finish wakes the waiters.
        record.reset();
        finish();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        // Only the latest preparation started publishes: an older one that
        // ends later would show the curves of an actor no longer selected.
        if (shared->panel && number == shared->started) {
            CWPluginChart* panel = shared->panel;
            {
                // Lock order: the shared mutex first, then actorMutex. Code that needs both must
                // keep this order or it can deadlock with a worker that is publishing.
                VellimMutexLocker actorLock(panel->actorMutex);
                panel->metricsActor = record;
                panel->preparedPoses.clear();
            }
            // Queued, so actorChanged runs from the event loop of the panel's thread and the
            // worker touches no widget. The call only posts an event, so holding the shared mutex
            // here does not make the worker wait for the redraw.
            QMetaObject::invokeMethod(panel, "actorChanged", Qt::QueuedConnection);
        } else {
            logNote("CWPluginChart::prepareDataInBackground: preparation %llu is superseded",
                    static_cast<unsigned long long>(number));
        }
        // Gives up the worker's reference before the number is reported as finished. For a
        // superseded preparation it is the last one, and the arrays are freed here.
        record.reset();
        shared->finished.insert(number);
        --shared->running;
        shared->changed.notify_all();
    }
}

bool CWPluginChart::extractCurveData(int32_t curveType, int32_t jointIndex, int32_t boneEnd, int32_t direction,
                                     std::vector<float>& values) {
    // Held for the whole extraction, so a worker cannot replace the record while its frames are
    // being read.
    VellimMutexLocker lock(actorMutex);
    if (!metricsActor) return false;
    return chart2::extractValues(*metricsActor, curveType, jointIndex, boneEnd, direction, values);
}

// Refills the curves from the record just published. If extraction fails, the values stay empty
// and the curve is still set with them, so it does not keep those of the previous actor.
void CWPluginChart::actorChanged() {
    try {
        logNote("Chart: actor changed. redrawing charts. %zu curves", curveEntries.size());
        for (const auto& entry : curveEntries) {
            const ChartCurveEntry& c = entry.second;
            logNote("getting joint %d, type %d, dir %d", c.jointIndex, c.curveType, c.direction);
            std::vector<float> values;
            if (!extractCurveData(c.curveType, c.jointIndex, c.boneEnd, c.direction, values))
                logWarning("extractCurveData failed!");
            float lo = 3.4028235e38f, hi = -3.4028235e38f;
            for (float v : values) {
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
            logNote("curve %d: min: %g, max: %g, %u vals", entry.first, double(lo), double(hi),
                    unsigned(values.size()));
            VELLIM_CHECK(chartWidgets.find(c.chartId) != chartWidgets.end());
            ChartWidget* w = chartWidgets[c.chartId];
            // addCurve runs only for an id the widget does not have yet; a known curve just gets
            // new values.
            if (w->curves.find(entry.first) == w->curves.end())
                w->addCurve(entry.first, values, c.name, {c.color[0], c.color[1], c.color[2]}, 1);
            w->setCurveValues(entry.first, values);
        }
        {
            // The lock covers only this step, because extractCurveData takes actorMutex itself for
            // each curve above.
            VellimMutexLocker lock(actorMutex);
            if (metricsActor)
                for (auto& w : chartWidgets) w.second->settings.firstFrame = metricsActor->windowStart;
        }
        playbackFrameChanged();
        logNote("Charts:");
        for (const auto& c : chartEntries) {
            logNote("chart %d, chart group %d", c.first, c.second.groupId);
            for (int32_t id : c.second.curveIds) logNote("  curveId: %d", id);
        }
        logNote("Chart widgets:");
        for (const auto& w : chartWidgets) logNote("chart widget %d", w.first);
        logNote("Curves:");
        for (const auto& c : curveEntries)
            logNote("curve %d: chartId = %d, chartGroupId = %d (%s)", c.first, c.second.chartId,
                    c.second.chartGroupId, c.second.name.c_str());
    } catch (const std::exception& e) {
        logWarning("Chart: redrawing the charts failed: %s", e.what());
    }
}

void CWPluginChart::dropRecord() {
    VellimMutexLocker lock(actorMutex);
    metricsActor.reset();
}

void CWPluginChart::shotChanged() {
    try {
        refillForShot();
    } catch (const std::exception& e) {
        logWarning("Chart: taking in the new shot failed: %s", e.what());
    }
}

// Rebuilds the actor box and resets the charts for the shown shot. While the panel is inactive it
// only leaves needsPreparation set, and onActivated does the work later.
void CWPluginChart::refillForShot() {
    needsPreparation = true;
    if (!active) return;
    std::shared_ptr<Shot> shot = CWInterface::shownShot();
    {
        // Clearing and filling a combo box emits index signals, and a connected slot would see a
        // half-filled list. The earlier blocking state is put back afterwards rather than simply
        // switched off.
        const bool blocked = form.actors->blockSignals(true);
        form.actors->clear();
        if (shot)
            for (int id : shot->actorIds()) {
                std::string name;
                {
                    // The lock is taken per actor and only while the name is copied, not while the
                    // widget changes. An actor without a "Name" gets an empty label but keeps its
                    // id as item data.
                    std::shared_lock<VellimMutex> lock(shot->actorLock);
                    if (auto* meta = shot->getActorMeta(id)) {
                        auto n = meta->find("Name");
                        if (n != meta->end()) name = n->second;
                    }
                }
                form.actors->addItem(QString::fromStdString(name), id);
            }
        form.actors->blockSignals(blocked);
    }
    const int duration = shot ? int(shot->durationInFrames()) : 0;
    for (auto& w : chartWidgets) {
        w.second->clearCurveValues();
        w.second->settings.firstFrame = 0;
        // The last frame is inclusive: 240 frames give 239, and no shot gives -1.
        w.second->settings.lastFrame = duration - 1;
        w.second->update();
    }
    // The id comes from the item's data, not from its position in the box. The curves were emptied
    // above because the new values arrive only when the worker is done.
    if (form.actors->count() == 0)
        dropRecord();
    else
        prepareData(form.actors->currentData(Qt::UserRole).toInt());
    clearValueColumn();
}

void CWPluginChart::onActivated() {
    if (!active) {
        if (interface) interface->freezeSplitter();
        for (auto& w : chartWidgets) w.second->hide();
        return;
    }
    if (needsPreparation) {
        shotChanged();
        needsPreparation = false;
    }
    if (interface) {
        if (form.overlayOnVideo->isChecked())
            interface->freezeSplitter();
        else
            interface->restoreSplitter();
    }
    showSelectedCharts();
}

// The index passed in is ignored; the current item's data names the actor.
void CWPluginChart::selectedSkeleton(int) {
    if (form.actors->count() == 0)
        dropRecord();
    else
        prepareData(form.actors->currentData(Qt::UserRole).toInt());
}

// Affects only preparations started afterwards, because prepareActor reads the flag when it hands
// out the number. Those already held stay held until they are released one by one.
void CWPluginChart::setHoldingPreparations(bool hold) {
    std::lock_guard<std::mutex> lock(preparations_->mutex);
    preparations_->holding = hold;
}

uint64_t CWPluginChart::lastPreparation() {
    std::lock_guard<std::mutex> lock(preparations_->mutex);
    return preparations_->started;
}

// Call it only for a number started while holding was on. A preparation that fails before the hold
// point never enters waiting, and this would not return.
void CWPluginChart::waitUntilHeld(uint64_t number) {
    std::unique_lock<std::mutex> lock(preparations_->mutex);
    preparations_->changed.wait(lock, [&] { return preparations_->waiting.count(number) > 0; });
}

void CWPluginChart::releasePreparation(uint64_t number) {
    std::lock_guard<std::mutex> lock(preparations_->mutex);
    preparations_->held.erase(number);
    // All waiters are woken because they share one condition with different predicates; waking a
    // single one could pick a thread still waiting for something else.
    preparations_->changed.notify_all();
}

// Finished also covers failed, superseded and abandoned preparations. After a success actorChanged
// may still be queued, so the event loop has to run before the charts show the values.
void CWPluginChart::waitForPreparation(uint64_t number) {
    std::unique_lock<std::mutex> lock(preparations_->mutex);
    preparations_->changed.wait(lock, [&] { return preparations_->finished.count(number) > 0; });
}

void CWPluginChart::waitForPreparations() {
    std::unique_lock<std::mutex> lock(preparations_->mutex);
    preparations_->changed.wait(lock, [&] { return preparations_->running == 0; });
}
