// The driver of the motion filter: settings, the walk over actors and runs,
// the order of the stages and the write-back into the target track.
#include "common/shot/filter/FilterMotion.h"

#include <algorithm>
#include <exception>
#include <shared_mutex>

#include "core/buffer/DataTrack.h"
#include "core/buffer/PoseBuffer.h"
#include "core/misc/SettingsAccess.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "common/shot/Shot.h"

namespace {

// A cutoff of the "Adaptive" filter that is not positive makes its kernel
// endless; such a setting falls back to the registry's default.
float positiveSetting(const char* key, double defaultValue) {
    // The test runs on the double before it is narrowed to float. It is also false for a NaN, so
    // zero, negative values and NaN all end in the warning and the default.
    const double v = settingReal(key, defaultValue);
    if (v > 0.0) return float(v);
    logWarning("FilterMotion: %s must be positive (%g); using %g.", key, v, defaultValue);
    return float(defaultValue);
}

bool endsWith(const std::string& s, const char* suffix) {
    const size_t n = std::char_traits<char>::length(suffix);
    // The size test has to come first: for a string shorter than the suffix, s.size() - n would
    // wrap round to a huge unsigned position and compare would throw.
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

} // namespace

// All settings are read and the type is checked before the object is created, so an unknown type
// never yields a half-configured filter. Only the three "Adaptive" cutoffs pass through
// positiveSetting; the Butterworth cutoff is taken as stored, and filterRotations tests it before
// it filters joint groups as rotations.
std::shared_ptr<FilterMotion> FilterMotion::fromSettings() {
    const bool use = settingBool("tracking/usePostProcessingFilter", true);
    const float cutoff = float(settingReal("tracking/offlineFilterButterworthCutoff", 5.0));
    const float dCutoff = positiveSetting("tracking/offlineFilterAdaptiveDCutoff", 2.0);
    const float beta = float(settingReal("tracking/offlineFilterAdaptiveBetaMeters", 1.5));
    const float maxCutoff = positiveSetting("tracking/offlineFilterAdaptiveMaxCutoff", 8.0);
    const float minCutoff = positiveSetting("tracking/offlineFilterAdaptiveMinCutoff", 2.0);
    const bool dofsOn = settingBool("tracking/offlineFilteringDofsOn", false);
    const int mode = settingInt("tracking/selectedOfflineFloorContactPreset", 1);
    std::string filterTypeStr = settingText("tracking/offlineFilterType", "Butterworth");
    // The filter type's earlier name.
    if (filterTypeStr == "Beauty") filterTypeStr = "Adaptive";
    // Guards the two-way choice below, which would otherwise take any unknown text for
    // "Butterworth".
    VELLIM_CHECK(filterTypeStr == "Butterworth" || filterTypeStr == "Adaptive");

    auto f = std::make_shared<FilterMotion>();
    f->filterType = filterTypeStr == "Adaptive" ? 1 : 0;
    f->usePostProcessingFilter = use;
    f->cutoffFreq = cutoff;
    f->floorContactMode = mode;
    f->adaptiveMinCutoff = minCutoff;
    f->adaptiveMaxCutoff = maxCutoff;
    f->adaptiveBeta = beta;
    f->adaptiveDCutoff = dCutoff;
    f->filteringDofsOn = dofsOn;
    return f;
}

// Scans the range of each selected actor and hands every unbroken stretch of frames with a pose to
// runPrivate. Stretches are filtered separately, so no smoothing reaches across a gap.
bool FilterMotion::run(Shot& shot, int actorId, int firstFrame, int lastFrame, bool writeToFilteredTrack,
                       const std::atomic<bool>* cancel) {
    VellimMutexLocker guard(lock);
    // A filter that is switched off counts as success and leaves the tracks as they are;
    // "filteredPoses" is not even created.
    if (!usePostProcessingFilter) return true;
    logNote("FilterMotion::run:\ncutoffFreq: %g\nfloorContactMode: %d", double(cutoffFreq), floorContactMode);
    // Forgets a request left over from an earlier run. Without this, a filter cancelled once would
    // stop at once in every later run.
    abortRequested = false;
    const int first = std::max(firstFrame, 0);
    // The last frame is inclusive: a shot of 100 frames gives 99.
    const int last = lastFrame < 0 ? int(shot.durationInFrames()) - 1 : lastFrame;

    // The actors to filter, copied under the shot's actor lock: the walk then
    // never holds an iterator into the actor map, and every step looks its
    // actor up again by id under the lock, so the GUI thread may remove or
    // replace actors meanwhile. The lock is let go while a run is filtered.
    struct Selected {
        int id;
        std::string name;
    };
    std::vector<Selected> selected;
    {
        std::shared_lock<VellimMutex> actors(shot.actorLock);
        for (auto& entry : shot.skeletons) {
            ShotActor& a = entry.second;
            if (actorId >= 0 && entry.first != actorId) continue;
            if (a.actorMode != ACTOR_MODE_SCALING && a.actorMode != ACTOR_MODE_TRACKING) continue;
            if (!a.skeletonData || a.skeletonData->findTrack("poses") < 0) continue;
            // The name serves only the log line; an actor without one is still filtered.
            auto name = a.meta.find("Name");
            selected.push_back({entry.first, name != a.meta.end() ? name->second : std::string()});
        }
    }

    for (const Selected& s : selected) {
        if (abortRequested) break;
        std::shared_lock<VellimMutex> actors(shot.actorLock);
        // The actor's tracks while the lock is held; null once it is gone.
        auto trackOf = [&shot, &s]() -> DataTrack* {
            auto it = shot.skeletons.find(s.id);
            return it == shot.skeletons.end() ? nullptr : it->second.skeletonData.get();
        };
        DataTrack* track = trackOf();
        if (!track) continue;
        const int posesIndex = track->findTrack("poses");
        if (posesIndex < 0) continue;
        logNote("filtering skeleton %x %s", unsigned(s.id), s.name.c_str());
        std::shared_ptr<DataBuffer> poses = track->getBuffer(posesIndex);
        if (!poses) continue;
        // The new track takes the rate and base offset of the poses, so both share one frame grid.
        // It has to exist before runPrivate, which writes nothing when its target track is not
        // found.
        if (writeToFilteredTrack && track->findTrack("filteredPoses") < 0)
            track->addBufferTrack(BUFFER_TYPE_POSE, "filteredPoses", poses->getFrameRate(), poses->getBaseOffset());

        int runFirst = -1;
        // The scan goes one frame past the last, where hasPose is false by definition, so a
        // stretch that reaches the end is closed by the same branch as any other. With poses on
        // frames 3 to 5 and last = 5, the step i = 6 calls runPrivate for 3..5.
        for (int i = first; i <= last + 1; ++i) {
            const bool hasPose = i <= last && track && track->getFrameBuffer(posesIndex, i) != nullptr;
            if (hasPose) {
                if (runFirst < 0) runFirst = i;
            } else if (runFirst >= 0) {
                // runPrivate takes this same lock itself for its read and its write-back, and the
                // long computation between them should not keep writers waiting.
                actors.unlock();
                runPrivate(shot, s.id, runFirst, i - 1, writeToFilteredTrack);
                actors.lock();
                // The pointer from before the unlock may dangle by now, so it is fetched again. If
                // the actor is gone it is null, hasPose stays false and the rest of the scan
                // starts no further run.
                track = trackOf();
                runFirst = -1;
            }
            // Tested after a finished run too, so a request made while runPrivate was working is
            // seen here. Stretches written back earlier stay in the track.
            if ((cancel && cancel->load()) || abortRequested) {
                logNote("cancelling pose filter at %d", i);
                return false;
            }
        }
    }
    return !abortRequested;
}

// Works in three phases: copy the poses under the lock, filter the copies without it, then take
// the lock again and look everything up anew, since the actor and its tracks may have changed
// meanwhile.
void FilterMotion::runPrivate(Shot& shot, int actorId, int firstFrame, int lastFrame, bool writeToFilteredTrack) {
    logNote("FilterMotion::runPrivate: actorId = %d, firstFrame = %d, lastFrame = %d", actorId, firstFrame, lastFrame);
    // The run's poses are copied under the shared actor lock; the filtering
    // itself runs without it.
    std::shared_ptr<Skeleton> skeleton;
    Poses input;
    std::vector<int64_t> timestamps;
    {
        std::shared_lock<VellimMutex> actors(shot.actorLock);
        auto it = shot.skeletons.find(actorId);
        if (it == shot.skeletons.end() || !it->second.skeleton) {
            // Here and in the two exits below, the lock is let go before the warning is logged.
            actors.unlock();
            logWarning("skeleton %x not found", unsigned(actorId));
            return;
        }
        // Held to the end: the skeleton outlives a removal of the actor meanwhile.
        skeleton = it->second.skeleton;
        DataTrack* track = it->second.skeletonData.get();
        if (!track) {
            actors.unlock();
            logWarning("skeleton %x doesn't have a data track", unsigned(actorId));
            return;
        }
        const int posesIndex = track->findTrack("poses");
        if (posesIndex < 0) {
            actors.unlock();
            logWarning("no poses track for skeleton %x", unsigned(actorId));
            return;
        }
        for (int i = firstFrame; i <= lastFrame; ++i) {
            const std::shared_ptr<const PoseBuffer> buf =
                std::dynamic_pointer_cast<const PoseBuffer>(track->getFrameBuffer(posesIndex, i));
            // The scan saw a pose on each of these frames, but the lock was free in between. A
            // pose that has vanished since raises an error, because skipping it would close the
            // gap and smooth over frames that are not neighbours.
            VELLIM_CHECK(buf != nullptr);
            input.push_back(buf->getPose());
            timestamps.push_back(buf->getTimestamp());
        }
    }

    const Poses output = runSimpleFilteringNew(skeleton, input, shot.framerate);

    std::shared_lock<VellimMutex> actors(shot.actorLock);
    auto it = shot.skeletons.find(actorId);
    if (it == shot.skeletons.end() || !it->second.skeletonData) {
        actors.unlock();
        logWarning("skeleton %x deleted while filtering. discarding.", unsigned(actorId));
        return;
    }
    DataTrack& track = *it->second.skeletonData;
    const int targetIndex = track.findTrack(writeToFilteredTrack ? "filteredPoses" : "poses");
    if (targetIndex < 0) return;
    const int posesIndex = track.findTrack("poses");
    const std::shared_ptr<DataBuffer> target = track.getBuffer(targetIndex);
    const std::shared_ptr<DataBuffer> poses = posesIndex >= 0 ? track.getBuffer(posesIndex) : nullptr;
    if (!target) return;
    bool added = false;
    // After a cancelled floor stage output is empty, so n is 0 and no frame is touched.
    const size_t n = std::min(output.size(), timestamps.size());
    for (size_t k = 0; k < n; ++k) {
        const int64_t t = timestamps[k];
        // Stored buffers are shared and read-only: a changed frame is a copy
        // with the new values that replaces the old one, so readers see either.
        std::unique_ptr<Buffer> fresh;
        bool replace = false;
        // The new buffer starts from the best source there is: the frame already in the target,
        // else the same moment in "poses", else a bare pose buffer. Copying keeps whatever the
        // buffer holds besides the pose values, which are overwritten below. Frames are found by
        // timestamp in each buffer separately.
        if (auto old = std::dynamic_pointer_cast<const PoseBuffer>(track.getFrameBuffer(targetIndex, target->frameOf(t)))) {
            fresh = old->copy();
            replace = true;
        } else if (auto src = poses ? std::dynamic_pointer_cast<const PoseBuffer>(
                                          track.getFrameBuffer(posesIndex, poses->frameOf(t)))
                                    : nullptr) {
            fresh = src->copy();
        } else {
            const Rational& rate = poses ? poses->getFrameRate() : target->getFrameRate();
            // Half a frame in microseconds, multiplied before dividing to keep precision: 50/1
            // gives 10000, 30000/1001 gives 16683. A zero rate gives 0 instead of a division by
            // zero.
            const int64_t half = rate.num != 0 ? int64_t(500000) * rate.den / rate.num : 0;
            fresh.reset(new PoseBuffer(output[k], t, half));
        }
        static_cast<PoseBuffer&>(*fresh).getPose() = output[k];
        if (replace) {
            track.addFrameBuffer(targetIndex, fresh);
        } else if (track.addBuffer(targetIndex, fresh)) {
            added = true;
        }
    }
    // Needed once after the loop and only when frames were added; replaced frames leave the
    // track's layout alone.
    if (added) track.consolidate(targetIndex);
}

// Runs the floor stage first and smooths its result, so jumps where a foot correction begins or
// ends are smoothed as well. An empty result for a non-empty input means the run was cancelled.
FilterMotion::Poses FilterMotion::runSimpleFilteringNew(const std::shared_ptr<Skeleton>& skeleton,
                                                        const Poses& inputPoses, const Rational& frameRate) {
    if (!usePostProcessingFilter) return inputPoses;
    if (inputPoses.empty()) return {};
    VELLIM_CHECK(skeleton != nullptr);
    // The dof switches below are set on a private copy, because the actor's skeleton is shared
    // with other users. Only the floor stage sees the copy; the smoothing stages get the original.
    auto copy = std::make_shared<Skeleton>(*skeleton);
    logNoteColored(3, "%s filtering dofs for offline filtering", filteringDofsOn ? "enabling" : "disabling");
    for (int d = 0; d < copy->getNumDofs(); ++d) {
        const std::string& name = copy->dofs[size_t(d)].name;
        if (name.size() >= 10 && endsWith(name, "_filtering")) copy->setDofEnabled(d, filteringDofsOn);
    }
    // Comes after the loop above on purpose: a shared dof whose name ends in "_filtering" ends up
    // disabled even when filtering dofs are on.
    for (int d = 0; d < copy->getNumDofs(); ++d)
        if (copy->isDofShared(d)) copy->setDofEnabled(d, false);
    logNote("filterType: %s, cutoff: %g, adaptive.mincutoff: %g, adaptive.maxcutoff: %g, adaptive.dcutoff: %g, "
            "adaptive.beta: %g",
            filterType == 1 ? "Adaptive" : "Butterworth", double(cutoffFreq), double(adaptiveMinCutoff),
            double(adaptiveMaxCutoff), double(adaptiveDCutoff), double(adaptiveBeta));
    const Poses intermediate = filterWithFloorContact(copy, inputPoses, frameRate);
    logNote("FilterMotion::runSimpleFilteringNew: inputPoses: %u, outputPoses: %u", unsigned(inputPoses.size()),
            unsigned(intermediate.size()));
    // A cancelled floor stage has nothing to hand on.
    if (intermediate.empty()) return {};
    // The rate as a plain number, 30000/1001 becoming about 29.97; a zero denominator gives 0.
    const double rate = frameRate.den != 0 ? double(frameRate.num) / double(frameRate.den) : 0.0;
    if (filterType == 1) return solveDofsFromJoints(skeleton, intermediate, rate);
    return filterRotations(skeleton, intermediate, rate);
}
