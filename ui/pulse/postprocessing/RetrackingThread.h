#pragma once
// Tracks the actors of a recorded shot again with the current tracking
// parameters and replaces their motion, keeping the previous motion as the
// actors' "_original" backups. The frame range is cut into segments in which
// the set of actors with poses stays the same; each segment is tracked in one
// pass from the actors' existing poses (forwards from the segment's first
// frame, or backwards from its last) and filtered.
#include <map>

#include "postprocessing/BatchTask.h"

class Skeleton;

class RetrackingThread : public TrackingTask {
    Q_OBJECT
public:
    // retrackingMode: 0 forwards, 1 backwards.
    RetrackingThread(trackingParameters parameters, std::string shotPath, shotid_t shotId, int retrackingMode);
    ~RetrackingThread() override;

    // One segment the frame loop tracks: the actors with poses in it and its frames.
    struct Segment {
        std::vector<int> actorIds;
        int first = 0, last = 0;
        // The frame that closed the segment (the filter runs up to it).
        int closedAt = 0;
    };
    // The segments of the frame loop for the actors' "poses" tracks (each the
    // frame numbers at which an actor has a pose), over firstFrame..lastFrame.
    // Up to three consecutive frames without any pose are passed over.
    static std::vector<Segment> segmentsOf(const std::vector<std::pair<int, std::vector<bool>>>& hasPose,
                                           int firstFrame, int lastFrame);

    std::vector<trackingOutput_t> trackingOutputs;
    // The skeletons the retracked actors had before their first retrack (from
    // their backups), by actor id.
    std::map<int, std::shared_ptr<Skeleton>> originalSkeletons;
    int retrackingMode = 0;

protected:
    void run() override;

private:
    void work();
};
