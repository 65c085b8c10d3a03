/*
 * Tracks the actors of a shot again, starting from the poses they already have. The work splits
 * the frame range into segments in which the same set of actors has poses, runs one tracking pass
 * per segment from its first or last frame, and filters the result. Backups are written before
 * tracking, but the new motion goes to the shot directory only after the segments are done, so a
 * stop in between discards it. Actors must be prepared before they are listed, and the run is
 * recorded as processed only after the writes have succeeded.
 */
#include "postprocessing/RetrackingThread.h"

#include <algorithm>
#include <climits>

#include "common/shot/Shot.h"
#include "common/shot/filter/FilterMotion.h"
#include "core/buffer/DataBuffer.h"
#include "core/buffer/DataTrack.h"
#include "core/buffer/PoseBuffer.h"
#include "core/histogram_textures/HistogramClassifiers.h"
#include "core/misc/StringUtils.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "io/video/VideoLoader.h"
#include "postprocessing/RetrackedActors.h"

namespace {

// Up to this many consecutive frames without any pose keep a segment open.
constexpr int MAX_SKIPPED_FRAMES = 3;

// Ties an actor's id to its poses buffer and shares ownership of it, so the start poses of later
// segments can still be read while tracking goes on.
struct TrackedActor {
    int id = 0;
    std::shared_ptr<DataBuffer> poses;
};

bool hasPoseAt(const DataBuffer& poses, int frame) { return poses.getFrame(frame) != nullptr; }

} // namespace

RetrackingThread::RetrackingThread(trackingParameters p, std::string path, shotid_t id, int mode)
    : TrackingTask(std::move(p), std::move(path), id), retrackingMode(mode) {}

RetrackingThread::~RetrackingThread() {
    // The stop is requested before waiting, otherwise the destructor would block for the rest of
    // the retrack. The wait keeps the members alive until the thread no longer uses them.
    requestStop();
    wait();
    unregister();
}

// Walks the frames and notes for each actor whether it has a pose; a change in that set closes the
// open segment and starts the next. With actor 1 in frames 0 to 9 and actor 2 in 5 to 9, the
// result is 0 to 4 with actor 1 and 5 to 9 with both.
std::vector<RetrackingThread::Segment> RetrackingThread::segmentsOf(
    const std::vector<std::pair<int, std::vector<bool>>>& hasPose, int firstFrame, int lastFrame) {
    std::vector<Segment> segments;
    const auto at = [](const std::vector<bool>& v, int f) { return f >= 0 && size_t(f) < v.size() && v[size_t(f)]; };
    // Starting with no poses makes the first frame that has one count as a change, which opens the
    // first segment.
    std::vector<bool> bits(hasPose.size(), false), segmentBits;
    int segmentStart = -1, misses = 0;
    for (int frame = firstFrame; frame <= lastFrame; ++frame) {
        bool any = false;
        for (const auto& a : hasPose) any = any || at(a.second, frame);
        // Applies only when no actor has a pose; one actor dropping out beside another splits at
        // once. With poses up to frame 9 and none after, frames 10 to 12 are passed over and frame
        // 13 closes the segment as 0 to 12. The last frame is never passed over, because it has to
        // close the final segment.
        if (!any && frame < lastFrame && misses + 1 <= MAX_SKIPPED_FRAMES) {
            ++misses;
            continue;
        }
        misses = 0;
        bool changed = false;
        for (size_t k = 0; k < hasPose.size(); ++k) {
            const bool now = at(hasPose[k].second, frame);
            changed = changed || now != bits[k];
            bits[k] = now;
        }
        if (changed || frame == lastFrame) {
            if (segmentStart != -1) {
                Segment s;
                s.first = segmentStart;
                // The last frame is inclusive. closedAt is the frame that caused the closing: one
                // past the segment on a change, the last frame itself at the end of the range.
                s.last = frame == lastFrame ? lastFrame : frame - 1;
                s.closedAt = frame;
                // The bits already describe the new set here, so the ids come from the copy taken
                // when this segment opened.
                for (size_t k = 0; k < hasPose.size(); ++k)
                    if (segmentBits[k]) s.actorIds.push_back(hasPose[k].first);
                segments.push_back(s);
            }
            segmentStart = frame;
            segmentBits = bits;
        }
    }
    return segments;
}

void RetrackingThread::run() {
    // An exception must not leave the thread's run function, as that would end the program; it is
    // turned into a failed task with a message instead.
    try {
        work();
    } catch (const std::exception& e) {
        unregister();
        logWarning("Retracking failed: %s", e.what());
        endFailed(std::string("Failed to retrack: ") + e.what());
    } catch (...) {
        unregister();
        logWarning("Retracking failed: unknown error");
        endFailed("Failed to retrack: unknown error");
    }
}

void RetrackingThread::work() {
    beginRun("Retracking");
    ensureMetaData();
    if (!openShot(false)) {
        endFailed(formatString("Could not load shot %s", shotPath.c_str()));
        return;
    }
    if (shot->skeletons.empty()) {
        logImportant("Retracking failed: Shot without a skeleton!");
        endFailed("Shot without a skeleton");
        return;
    }
    // A stop before anything was written leaves the shot's files as they are.
    if (stopRequested()) {
        endStopped();
        return;
    }
    int reportedId = -1;
    ShotActor* reported = nullptr;
    bool ok = true;
    // Has to run before the actors are listed below, because it removes and merges entries of the
    // shot's actor map.
    prepareRetrackedActors(*shot, reportedId, reported, ok, &originalSkeletons);
    if (!ok) {
        logImportant("Retracking failed: Creating backup files with original motion failed!");
        endFailed("Creating backup files with original motion failed");
        return;
    }

    std::vector<TrackedActor> actors;
    int firstFrame = INT_MAX, lastFrame = 0;
    const bool anyRetracked = shot->hasFlaggedActor();
    for (auto& entry : shot->skeletons) {
        ShotActor& a = entry.second;
        if (!a.skeletonData) continue;
        const int index = a.skeletonData->findTrack("poses");
        std::shared_ptr<DataBuffer> poses = index >= 0 ? a.skeletonData->getBuffer(index) : nullptr;
        if (!poses || poses->isEmpty()) continue;
        // Checked while the actors are collected, so a missing colour model ends the run before
        // any tracking pass starts.
        if (a.isOriginalCopy && anyRetracked) {
            const auto& classifiers = a.skeleton ? a.skeleton->getClassifiers() : nullptr;
            if (!classifiers || !classifiers->isInitialized) {
                logImportant("Retracking failed: There is an actor without a color model!");
                endFailed("There is an actor without a color model");
                return;
            }
        }
        actors.push_back({entry.first, poses});
        // The range spans the actors' tracks together, both ends inclusive: offset 10 with 5
        // frames ends at 14. If no actor qualifies, the start stays at INT_MAX, which is why the
        // segment search is skipped for an empty list.
        firstFrame = std::min(firstFrame, poses->getFrameOffset());
        lastFrame = std::max(lastFrame, poses->getFrameOffset() + poses->size() - 1);
    }
    int cameraFrames = 0;
    for (VideoLoader* camera : shot->cameras)
        if (camera) cameraFrames = std::max(cameraFrames, int(camera->getFrameCount()));
    // Frames past the end of the longest camera are cut off: with 100 frames the last one is 99.
    // Without camera frames the poses alone set the range.
    if (cameraFrames > 0 && lastFrame >= cameraFrames) lastFrame = cameraFrames - 1;

    std::vector<std::pair<int, std::vector<bool>>> hasPose;
    for (const TrackedActor& a : actors) {
        // Indexed by absolute frame number, so the frames before the first pose stay false. The
        // bits are taken for the whole range before tracking starts, so new motion cannot shift
        // the segment borders.
        std::vector<bool> bits(size_t(std::max(0, lastFrame + 1)), false);
        for (int f = std::max(0, firstFrame); f <= lastFrame; ++f) bits[size_t(f)] = hasPoseAt(*a.poses, f);
        hasPose.emplace_back(a.id, std::move(bits));
    }
    const std::vector<Segment> segments = actors.empty() ? std::vector<Segment>() : segmentsOf(hasPose, firstFrame, lastFrame);

    for (const Segment& s : segments) {
        if (stopRequested()) {
            endStopped();
            return;
        }
        const bool forwards = retrackingMode == 0;
        if (retrackingMode != 0 && retrackingMode != 1)
            logWarning("Retracking: weird retracking mode (%d). going backwards.", retrackingMode);
        // Tracking starts at the segment's end when going backwards, so the start poses are read
        // from there.
        const int start = forwards ? s.first : s.last;
        std::vector<trackingSkeletonEntry> initial;
        for (int id : s.actorIds) {
            const TrackedActor* a = nullptr;
            for (const TrackedActor& t : actors)
                if (t.id == id) a = &t;
            auto pose = a ? std::dynamic_pointer_cast<const PoseBuffer>(a->poses->getFrame(start)) : nullptr;
            // An actor without a pose at the start frame has nothing to begin from and is left out
            // of this pass. If none remains, the segment is skipped; this also covers segments
            // opened by a long gap, which have no actors.
            if (!pose) continue;
            initial.push_back({id, shot->getSkeletonShared(id), pose->getPose()});
        }
        if (initial.empty()) continue;
        // The direction is given by the order of the two frames: segment 5 to 9 is passed as 5, 9
        // forwards and as 9, 5 backwards.
        if (!trackingPass(initial, forwards ? s.first : s.last, forwards ? s.last : s.first, "Retracking")) {
            // Nothing of the new motion is kept: the files stay as they were.
            endStopped();
            return;
        }
        logNote("Retracking: segment has finished!");
        std::shared_ptr<FilterMotion> filter = FilterMotion::fromSettings();
        // Filters the actors that were tracked in this pass, with closedAt as the end: 5 for a
        // segment of 0 to 4 that was closed by a change.
        for (const trackingSkeletonEntry& e : initial) {
            if (getState() != Running) break;
            filter->run(*shot, e.actorId, s.first, s.closedAt, true, nullptr);
        }
    }
    // The last point at which a stop is honoured: from here on the files change.
    if (stopRequested()) {
        endStopped();
        return;
    }

    // Failures are collected instead of ending the loop, so one actor that cannot be written does
    // not keep the others from being saved. The message names the first one.
    std::vector<std::string> failed;
    for (int id : shot->actorIds()) {
        auto it = shot->skeletons.find(id);
        if (it == shot->skeletons.end()) continue;
        const auto name = it->second.meta.find("Name");
        logNote("processed skel name: %s", name != it->second.meta.end() ? name->second.c_str() : "");
        std::string path;
        if (!shot->writeActorWithMotion(id, shot->directory, -1, -1, &path))
            failed.push_back(path.empty() ? formatString("actor %d", id) : path);
    }
    if (!exportShot("")) failed.push_back("the exports of " + shot->directory);
    // Done before the failures are looked at, because some files may have changed even when others
    // could not be written.
    reloadPlaybackIfShown(shot->directory);
    if (!failed.empty()) {
        endFailed("Could not write " + failed[0]);
        return;
    }
    // Comes after the failure check, so a run with a failed write or export is not recorded as
    // retracked.
    if (!recordProcessed("retracked")) {
        endFailed("Could not write " + shotPath + "/meta.txt");
        return;
    }
    endFinished();
}
