#pragma once
// The partner body model of the movement assessment metrics: prepareNuvaActor
// fills a zeroed cprocActor from an actor's skeleton and poses (19 segments per
// frame in the partner's frame: metres, Z up, points stored as (z, x, y) of
// ours) and runs the metrics analysis on it; writeNuvaAngleTable writes the
// library's 15 joint angles per frame as a comma-separated table.
#include <memory>
#include <string>
#include <vector>

#include "core/misc/Rational.h"
#include "metrics/cproc.h"

class PoseBuffer;
class SkeletonState;

// The distal and proximal joint of each of the 19 segments ("" for the pelvis
// centre, the mean of "LeftUpLeg", "RightUpLeg" and "Spine").
extern const char* const nuvaDistalJoints[CPROC_FILLED_SEGMENTS];
extern const char* const nuvaProximalJoints[CPROC_FILLED_SEGMENTS];
// Column titles of the angle table, result slots 0 to 14.
extern const char* const nuvaAngleJoints[CPROC_JOINTS];

// The analysis window leaves out ten frames at each end: fewer poses than this
// leave nothing to analyse.
constexpr int NUVA_MIN_FRAMES = 21;

// False (warning "prepareNuvaActor: bone not found! (%s)") when a distal joint
// is missing; the record is then partly filled and still needs cprocFreeActor.
// False with a warning naming the count for fewer than NUVA_MIN_FRAMES poses:
// the record is filled but not analysed.
// The state must have been posed once; it is posed in place.
bool prepareNuvaActor(cprocActor& record, SkeletonState& state,
                      const std::vector<std::shared_ptr<const PoseBuffer>>& poses, const Rational& frameRate);

// The filled record's angles, degrees or radians; false when the file cannot
// be created or written.
bool writeNuvaAngleTable(const cprocActor& record, const std::string& path, const Rational& frameRate, bool degrees);

// prepareNuvaActor and writeNuvaAngleTable on a record of its own, released in
// every case.
bool writeNuvaAnglesCSV(const std::string& path, SkeletonState& state,
                        const std::vector<std::shared_ptr<const PoseBuffer>>& poses, const Rational& frameRate,
                        bool degrees);
