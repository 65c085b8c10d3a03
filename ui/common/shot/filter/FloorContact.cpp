// The floor-contact stage of the motion filter: finds, from twelve foot
// markers, the frames in which a foot touches or stands on the floor, and
// re-solves those frames with the pose optimiser so that touching markers lie
// on the floor, planted ones stay in place and the knee stays where it was.
// Only the joints below the hip move (the chain stops).
#include <algorithm>
#include <cmath>

#include "common/shot/filter/FilterMotion.h"
#include "core/buffer/PoseBuffer.h"
#include "core/filters/OrvantiSignalFilter.h"
#include "core/graph/Emitter.h"
#include "core/graph/Receiver.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/MarkerBuffer.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonBuffer.h"
#include "core/skeleton/SkeletonMath.h"
#include "core/skeleton/SkeletonState.h"
#include "opt/markeropt/MarkerOptimizeeNode.h"
#include "opt/optimizer/LsOptimizer.h"

namespace {

// The order is a rule: entries 0 to 5 belong to the left foot and 6 to 11 to the right, and the
// code below tells the feet apart by m < 6 alone.
const char* const FOOT_MARKERS[12] = {"LeftHeelInner",     "LeftHeelOuter",     "LeftToeBaseInner",
                                      "LeftToeBaseOuter",  "LeftFootEEInner",   "LeftFootEEOuter",
                                      "RightHeelInner",    "RightHeelOuter",    "RightToeBaseInner",
                                      "RightToeBaseOuter", "RightFootEEInner",  "RightFootEEOuter"};

constexpr float MARKER_CUTOFF = 2.5f;
constexpr float SOFT_VERTICAL_SPEED = 50.0f;
constexpr float PLANTED_SPEED = 55.0f;
// Compared with squared distances to save the root; the radius itself is 25, in the unit of the
// marker positions.
constexpr float PLANTED_RADIUS_SQUARED = 625.0f;

// Fills one constraint for the optimiser. For a point constraint, target is the position to reach
// and value is 0. For a plane constraint, target carries the plane's normal and value its distance
// along that normal. The joint at which the movable chain ends travels in stop.
Marker record(int type, const Float3& target, int joint, int marker, const Float3& offset, float value, float weight,
              int stop) {
    Marker m;
    m.target = target;
    m.joint = joint;
    m.camera = -1;
    m.pointId = marker;
    m.offset = offset;
    m.size = value;
    m.orientation = {0, 0, 0, 1};
    m.type = type;
    m.weight = weight;
    m.stopJoint = stop;
    return m;
}

} // namespace

FilterMotion::MarkerContacts FilterMotion::detectFloorContacts(const std::vector<std::array<float, 3>>& positions,
                                                               float frameRate, int floorContactMode) {
    // Any mode other than 1 or 2 leaves both limits at 0, so only heights below the floor could
    // count as contact.
    float hard = 0.0f, soft = 0.0f;
    if (floorContactMode == 1) hard = 20.0f, soft = 40.0f;
    else if (floorContactMode == 2) hard = 30.0f, soft = 60.0f;
    const size_t n = positions.size();
    MarkerContacts out;
    // Targets start as the unfiltered positions. The smoothed curves below serve the decisions and
    // the planted means, so a touching marker keeps its raw horizontal position.
    out.targets = positions;
    out.states.assign(n, 0);
    if (n == 0) return out;

    std::vector<float> x(n), y(n), z(n);
    for (size_t i = 0; i < n; ++i) x[i] = positions[i][0], y[i] = positions[i][1], z[i] = positions[i][2];
    const ButterworthSignalFilter filter(frameRate, MARKER_CUTOFF);
    const std::vector<float> fx = filter.filterWithMask(x, {});
    const std::vector<float> fy = filter.filterWithMask(y, {});
    const std::vector<float> fz = filter.filterWithMask(z, {});

    // Touching: low, or near the floor and hardly moving vertically, for long enough.
    const int minimum = int(frameRate * 0.333f);
    int start = -1;
    for (size_t j = 0; j < n; ++j) {
        const float v = j == 0 ? 0.0f : (fy[j] - fy[j - 1]) * frameRate;
        // In mode 1 a height of 30 counts only while the vertical speed is below 50. At 30 frames
        // per second, a rise of 1 per frame is a speed of 30 and passes, while 2 per frame is 60
        // and does not.
        const bool candidate = fy[j] < hard || (fy[j] < soft && std::fabs(v) < SOFT_VERTICAL_SPEED);
        if (candidate) {
            if (start < 0) start = int(j);
        } else if (start >= 0) {
            if (int(j) - start >= minimum)
                for (size_t k = size_t(start); k < j; ++k) out.states[k] = 1;
            start = -1;
        }
    }
    // A stretch still open at the end of the run is accepted whatever its length, because its true
    // end is not known.
    if (start >= 0)
        for (size_t k = size_t(start); k < n; ++k) out.states[k] = 1;
    for (size_t j = 0; j < n; ++j)
        if (out.states[j] > 0) out.targets[j][1] = 0.0f;

    // Planted: touching and still, within a small radius of the stretch's mean.
    int sStart = -1, count = 0;
    float sumX = 0, sumZ = 0, meanX = 0, meanZ = 0;
    // Ends the open stretch at frame end, inclusive, and writes its mean over all its frames, so
    // the foot is held at one spot. Does nothing when no stretch is open, which lets the callers
    // skip that test.
    auto close = [&](int end) {
        if (sStart < 0) return;
        for (int k = sStart; k <= end; ++k) {
            out.targets[size_t(k)][0] = meanX;
            out.targets[size_t(k)][2] = meanZ;
            out.states[size_t(k)] = 2;
        }
        sStart = -1;
    };
    auto open = [&](size_t j) {
        sStart = int(j);
        count = 1;
        sumX = meanX = fx[j];
        sumZ = meanZ = fz[j];
    };
    // Starts at 1 because the speed needs a previous frame; frame 0 can be touching but not
    // planted.
    for (size_t j = 1; j < n; ++j) {
        const float dx = fx[j] - fx[j - 1], dz = fz[j] - fz[j - 1];
        const bool candidate = std::sqrt(dx * dx + dz * dz) * frameRate < PLANTED_SPEED && out.states[j] >= 1;
        if (!candidate) {
            close(int(j) - 1);
            continue;
        }
        if (sStart < 0) {
            open(j);
            continue;
        }
        const int c = count + 1;
        // The mean is tried out with frame j included, and sums and mean are taken over only if
        // the whole stretch still fits.
        const float mx = (sumX + fx[j]) / float(c), mz = (sumZ + fz[j]) / float(c);
        bool inside = true;
        // Every earlier frame is tested again, since the new mean may have moved away from the
        // first ones. With a drift of 1 per frame, frames 0 to 50 have their mean at 25 and just
        // fit; frame 51 moves it to 25.5, which leaves frame 0 outside.
        for (size_t k = size_t(sStart); k <= j && inside; ++k) {
            const float ax = fx[k] - mx, az = fz[k] - mz;
            inside = ax * ax + az * az <= PLANTED_RADIUS_SQUARED;
        }
        if (inside) {
            count = c;
            meanX = mx, meanZ = mz;
            sumX += fx[j], sumZ += fz[j];
        } else {
            // The frame that broke the radius is itself slow and touching, so it opens the next
            // stretch at once. A slowly sliding foot is thereby held in successive steps.
            close(int(j) - 1);
            open(j);
        }
    }
    close(int(n) - 1);
    return out;
}

FilterMotion::Poses FilterMotion::filterWithFloorContact(const std::shared_ptr<Skeleton>& skeleton,
                                                         const Poses& inputPoses, const Rational& frameRate) {
    VELLIM_CHECK(skeleton != nullptr);
    Skeleton& skel = *skeleton;
    Poses output = inputPoses;
    const size_t n = inputPoses.size();

    // The chain stops at the parent of the thigh's first rotation joint, so the hip itself can
    // still turn. An unknown joint name gives -1.
    auto parentOf = [&](const char* name) {
        const int j = skel.getJointIndex(name);
        return j >= 0 ? skel.joints[size_t(j)].parent : -1;
    };
    const int stops[2] = {parentOf("LeftUpLeg_rx"), parentOf("RightUpLeg_rx")};
    const int knees[2] = {skel.getJointIndex("LeftLeg_rx"), skel.getJointIndex("RightLeg_rx")};
    int markers[12];
    bool all = true;
    for (int m = 0; m < 12; ++m) {
        markers[m] = skel.getMarkerIndex(FOOT_MARKERS[m]);
        all = all && markers[m] >= 0;
    }
    // Without the full set of markers, with contact handling off or with no frames, the poses pass
    // through unchanged. That result is not empty for a non-empty input, so the caller does not
    // take it for a cancel.
    if (!all || floorContactMode <= 0 || n == 0) return output;

    std::vector<SkeletonState> states;
    states.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        VELLIM_CHECK(size_t(skel.getNumDofs()) == inputPoses[i].size());
        states.emplace_back(&skel, inputPoses[i]);
    }
    const double fps = frameRate.den != 0 ? double(frameRate.num) / double(frameRate.den) : 0.0;
    std::vector<MarkerContacts> contacts(12);
    // One touching marker out of six is enough to count the foot as down in that frame.
    std::vector<std::array<bool, 2>> footDown(n, {false, false});
    for (int m = 0; m < 12; ++m) {
        std::vector<std::array<float, 3>> positions(n);
        for (size_t i = 0; i < n; ++i) {
            const Float3 p = states[i].getMarkerPositions().at(size_t(markers[m]));
            positions[i] = {p[0], p[1], p[2]};
        }
        contacts[size_t(m)] = detectFloorContacts(positions, float(fps), floorContactMode);
        for (size_t i = 0; i < n; ++i)
            if (contacts[size_t(m)].states[i] >= 1) footDown[i][m < 6 ? 0 : 1] = true;
    }
    if (abortRequested) return {};

    // A small processing graph: three sources feed the skeleton, the start poses and the
    // constraints into the optimiser, and poses are pulled from it one at a time further down.
    EmitterNode<SkeletonBuffer> skeletonSource("emitterNode");
    EmitterNode<PoseBuffer> poseSource("emitterNode");
    EmitterNode<MarkerBuffer> constraintSource("emitterNode");
    skeletonSource.setName("skeleton emitter filter motion");
    poseSource.setName("pose emitter filter motion");
    ls_optimizer optimizer;
    optimizer.setName("optimizer filter motion");
    MarkerOptimizeeNode markerTerm;
    markerTerm.setName("markerOpt filter motion");
    markerTerm.setWeight(1.0f);
    skeletonSource.setCacheSize("emitter", 1);
    // Both caches span the whole run, because all poses and constraints are put in before the
    // first one is pulled.
    poseSource.setCacheSize("emitter", unsigned(n));
    constraintSource.setCacheSize("emitter", unsigned(n));
    optimizer.setCacheSize("pose", 1);
    optimizer.setCacheSize("intermediatePose", 1);
    connectNodes(&optimizer, "skeleton", &skeletonSource, "emitter");
    connectNodes(&optimizer, "initpose", &poseSource, "emitter");
    connectNodes(&markerTerm, "marker", &constraintSource, "emitter");
    optimizer.addOptimizee(&markerTerm);
    // Equal limits fix the effort at 200 iterations for each frame.
    optimizer.setMinIterations(200);
    optimizer.setMaxIterations(200);
    optimizer.setConvergence(0.0f);

    // The graph runs on its own clock starting at 0, separate from the timestamps in the track. At
    // 30 frames per second, frame 2 lies at 66666 microseconds with a half width of 16666.
    const double period = fps > 0.0 ? 1e6 / fps : 0.0;
    const int64_t half = int64_t(period * 0.5);
    std::vector<int64_t> times(n);
    for (size_t v = 0; v < n; ++v) {
        const int64_t t = int64_t(double(v) * period);
        times[v] = t;
        poseSource.addBuffer(std::make_shared<PoseBuffer>(inputPoses[v], t, half));
        std::vector<Marker> records;
        for (int m = 0; m < 12; ++m) {
            const int foot = m < 6 ? 0 : 1;
            // A foot in the air gets no constraints, even when the other one is being corrected.
            if (!footDown[v][size_t(foot)]) continue;
            const SkeletonMarker& sm = skel.markers[size_t(markers[m])];
            const int state = contacts[size_t(m)].states[v];
            const std::array<float, 3>& T = contacts[size_t(m)].targets[v];
            const Float3 target{T[0], T[1], T[2]};
            // Touching pins the height with full weight and only hints at the horizontal position
            // with 0.2, so the foot may still slide. Three planes are used because a point
            // constraint has one weight for all directions.
            if (state == 1) {
                records.push_back(record(Marker::MARKER_PLANE, {0, 1, 0}, sm.parentJoint, -1, sm.offset, T[1], 1.0f,
                                         stops[foot]));
                records.push_back(record(Marker::MARKER_PLANE, {1, 0, 0}, sm.parentJoint, -1, sm.offset, T[0], 0.2f,
                                         stops[foot]));
                records.push_back(record(Marker::MARKER_PLANE, {0, 0, 1}, sm.parentJoint, -1, sm.offset, T[2], 0.2f,
                                         stops[foot]));
            } else {
                // A planted marker is pulled to its fixed spot with weight 2. A marker without
                // contact on a foot that is down is held loosely at its input position, so the
                // rest of the foot does not swing away while the others are corrected.
                records.push_back(record(Marker::MARKER_3D, target, sm.parentJoint, markers[m], sm.offset, 0.0f,
                                         state == 2 ? 2.0f : 0.2f, stops[foot]));
            }
        }
        for (int foot = 0; foot < 2; ++foot) {
            if (!footDown[v][size_t(foot)] || knees[foot] < 0) continue;
            // The target is the knee's position in the input pose, so the leg above it changes as
            // little as possible.
            const Float3 k = states[v].jointPositions().jointPositions.at(size_t(knees[foot]));
            records.push_back(record(Marker::MARKER_3D, k, knees[foot], -1, {0, 0, 0}, 0.0f, 1.0f, stops[foot]));
        }
        if (!records.empty()) constraintSource.addBuffer(std::make_shared<MarkerBuffer>(records, t));
    }
    // The body's shape (shared dofs: bone lengths, the overall scale) belongs to
    // the actor, not to a frame: the correction moves only the pose.
    std::shared_ptr<Skeleton> posing = skeleton;
    // One enabled shared dof is enough to require a copy, on which all shared dofs are then
    // switched off. The caller's skeleton keeps its flags.
    for (const Dof& d : skel.dofs)
        if (d.isShared() && d.isEnabled()) {
            posing = std::make_shared<Skeleton>(skel);
            for (Dof& c : posing->dofs)
                if (c.isShared()) c.flags = static_cast<uint8_t>(c.flags & ~Dof::ENABLED);
            break;
        }
    skeletonSource.emitter.addBuffer(std::make_shared<SkeletonBuffer>(posing, 0));
    if (abortRequested) return {};

    receiver<PoseBuffer> poseReceiver("pose");
    connectReceiverDirectly(&poseReceiver, &optimizer, "pose");
    Poses corrected = output;
    for (size_t k = 0; k < n; ++k) {
        // Frames without a foot on the floor keep their pose: no solve needed.
        if (!footDown[k][0] && !footDown[k][1]) continue;
        try {
            // Emptied before every pull, so the size test below counts this frame's result alone.
            // Anything other than exactly one pose leaves the input pose in place.
            poseReceiver.clearData();
            poseReceiver.pull(times[k] - half, times[k] + half);
            if (poseReceiver.data.size() == 1) {
                // A wrong size throws inside the try block, so it too costs only this frame's
                // correction and not the whole run.
                VELLIM_CHECK(poseReceiver.data[0]->getPose().size() == size_t(skel.getNumDofs()));
                corrected[k] = poseReceiver.data[0]->getPose();
            }
        } catch (const VellimException& e) {
            // The correction is a refinement: a frame the optimiser cannot pose
            // keeps its pose and is still smoothed by the next stage.
            logWarning("FilterMotion: floor-contact correction of actor %s failed at frame %zu (%s); the frame keeps "
                       "its pose.",
                       skel.getName().c_str(), k, e.what());
        }
    }
    return corrected;
}
