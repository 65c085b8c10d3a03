/*
 * Fills the metrics library's body record from an actor's poses, runs the analysis on it and
 * writes the resulting joint angles as a CSV table. For each frame prepareNuvaActor poses the
 * state, reads joint positions and rotations from it and stores two end points, a midpoint, three
 * axes and three angles per segment. The angles continue those of the frame before, so frames have
 * to be processed in order. writeNuvaAngleTable prints what the analysis left in the frames, and
 * writeNuvaAnglesCSV joins the two and owns the record.
 */
#include "io/motion/NuvaAngles.h"

#include <Eigen/Core>
#include <cmath>
#include <cstring>

#include "core/buffer/PoseBuffer.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "io/motion/MotionFileOutput.h"

// Index k means the same segment here, in nuvaProximalJoints and in SEGMENT_LINKS, so an entry
// can't be moved in one table alone. Segment 3 runs from LeftUpLeg to LeftLeg.
const char* const nuvaDistalJoints[CPROC_FILLED_SEGMENTS] = {
    "Neck",     "Spine3",       "Spine",       "LeftLeg",   "LeftFoot",     "LeftToeBase", "RightLeg",
    "RightFoot", "RightToeBase", "Head",        "HeadEE",    "RightArm",     "RightForeArm", "RightHand",
    "RightHandEE", "LeftArm",    "LeftForeArm", "LeftHand",  "LeftHandEE"};
const char* const nuvaProximalJoints[CPROC_FILLED_SEGMENTS] = {
    "Spine4",    "Spine2",   "",             "LeftUpLeg", "LeftLeg",     "LeftFoot",  "RightUpLeg",
    "RightLeg",  "RightFoot", "Neck",        "Head",      "RightShoulder", "RightArm", "RightForeArm",
    "RightHand", "LeftShoulder", "LeftArm",  "LeftForeArm", "LeftHand"};
const char* const nuvaAngleJoints[CPROC_JOINTS] = {
    "Mid Upper Spine", "Low Mid Spine",  "Left Hip",    "Left Knee",  "Left Ankle",
    "Right Hip",       "Right Knee",     "Right Ankle", "Right Shoulder Joint", "Right Elbow",
    "Right Wrist",     "Left Shoulder Joint", "Left Elbow", "Left Wrist", "Low Upper Spine"};

namespace {

// Parent, first child, second child of segments 0 to 22.
const int32_t SEGMENT_LINKS[CPROC_SEGMENTS][3] = {
    {-1, -1, 0}, {0, 2, 9},   {1, 6, 3},   {2, 4, 0},   {3, 5, 0},   {4, -1, 0},  {2, 7, 0},  {6, 8, 0},
    {7, -1, 0},  {1, 10, 0},  {9, -1, 0},  {0, 12, 0},  {11, 13, 0}, {12, 14, 0}, {13, -1, 0}, {0, 16, 0},
    {15, 17, 0}, {16, 18, 0}, {17, -1, 0}, {-1, -1, 0}, {-1, -1, 0}, {-1, -1, 0}, {-1, -1, 0}};

// Marks a segment with no earlier angles. Stored angles are a few radians plus at most one turn,
// so they can't come near 366.
constexpr double NOT_YET = 366.0;

using V3 = Eigen::Vector3f;

V3 position(const SkeletonState& st, int record) {
    const Float3& p = st.jointPositions().jointPositions[static_cast<size_t>(record)];
    return V3(p[0], p[1], p[2]);
}

// Ours (x, y, z, mm) as the partner's (z, x, y, m) when scaled.
void storePoint(double* s, const V3& p, double scale) {
    // A cyclic swap of the axes keeps the handedness. With scale 0.001 the point (100, 200, 300)
    // becomes (0.3, 0.1, 0.2); directions pass with scale 1.
    s[0] = double(p.z()) * scale;
    s[1] = double(p.x()) * scale;
    s[2] = double(p.y()) * scale;
}

double clamp1(double v) { return v < -1.0 ? -1.0 : v > 1.0 ? 1.0 : v; }

// The asin candidate, unless the acos candidate lies beyond a right angle:
// then the acos value with the asin value's sign.
double pickAngle(double asinValue, double acosValue) {
    // asin covers only -90 to 90 degrees, and the acos value tells when the angle lies outside.
    // For -120 degrees they yield -60 and 120, so the result is -120.
    if (acosValue > M_PI / 2) return asinValue == 0.0 ? asinValue : std::copysign(acosValue, asinValue);
    return asinValue;
}

} // namespace

bool prepareNuvaActor(cprocActor& record, SkeletonState& state,
                      const std::vector<std::shared_ptr<const PoseBuffer>>& poses, const Rational& frameRate) {
    VELLIM_CHECK(state.isValid());
    const Skeleton& s = *state.getRawSkeleton();
    record.bodyMass = 80;
    // The weight is the mass times about 9.80665, so the two values change together.
    record.bodyWeight = 784.5320022912;
    std::memset(record.name, 0, sizeof record.name);
    std::strncpy(record.name, s.getName().c_str(), sizeof record.name - 1);

    // The pelvis joints that exist; the centre averages them.
    std::vector<int> pelvis;
    for (const char* name : {"LeftUpLeg", "RightUpLeg", "Spine"}) {
        const int r = firstRecordOfJoint(s, name);
        if (r >= 0) pelvis.push_back(r);
    }
    auto pelvisCentre = [&](const SkeletonState& st) {
        V3 c = V3::Zero();
        for (int r : pelvis) c += position(st, r);
        return pelvis.empty() ? c : V3(c / float(pelvis.size()));
    };
    // Taken now because the frame loop poses the state anew; the segment lengths below need the
    // pose it has on entry.
    const V3 setupCentre = pelvisCentre(state);

    int distal[CPROC_FILLED_SEGMENTS], proximal[CPROC_FILLED_SEGMENTS], orientation[CPROC_FILLED_SEGMENTS];
    for (int k = 0; k < CPROC_FILLED_SEGMENTS; ++k) {
        const int d0 = firstRecordOfJoint(s, nuvaDistalJoints[k]);
        if (d0 < 0) {
            logWarning("prepareNuvaActor: bone not found! (%s)", nuvaDistalJoints[k]);
            return false;
        }
        distal[k] = chainLast(s, d0);
        // An empty name and a joint that isn't found both yield -1. Such a segment starts at the
        // pelvis centre instead of failing the preparation, unlike a missing distal joint.
        const int p0 = *nuvaProximalJoints[k] ? firstRecordOfJoint(s, nuvaProximalJoints[k]) : -1;
        proximal[k] = p0 >= 0 ? chainLast(s, p0) : -1;
        const V3 from = proximal[k] >= 0 ? position(state, proximal[k]) : setupCentre;
        const float length = (position(state, d0) - from).norm() * 0.001f;
        record.segments[k].length = length;
        logNote("joint %s: length %g", nuvaDistalJoints[k], double(length));
        // Without a proximal joint the rotation comes from the chain of record 0, otherwise from
        // whichever end has the lower record index: 12 for ends 12 and 15.
        if (proximal[k] < 0)
            orientation[k] = chainLast(s, 0);
        else
            orientation[k] = proximal[k] < distal[k] ? proximal[k] : distal[k];
    }
    for (int k = 0; k < CPROC_SEGMENTS; ++k) {
        record.segments[k].parent = SEGMENT_LINKS[k][0];
        record.segments[k].child = SEGMENT_LINKS[k][1];
        record.segments[k].secondChild = SEGMENT_LINKS[k][2];
    }
    record.segmentCount = 21;

    double previous[CPROC_FILLED_SEGMENTS][3];
    for (auto& p : previous) p[0] = p[1] = p[2] = NOT_YET;

    const int frames = int(poses.size());
    // frameCount is set only once the frames exist, so after a failed allocation a zeroed record
    // still counts no frames.
    if (frames > 0 && !cprocAllocFrames(&record, frames)) {
        logWarning("prepareNuvaActor: no memory for %d frames", frames);
        return false;
    }
    record.frameCount = frames;
    record.windowStart = 10;
    record.windowEndMargin = 10;
    // 21 frames leave a window of 1. Fewer than 20 make this negative, which is why the check on
    // NUVA_MIN_FRAMES has to return before the analysis.
    record.windowLength = frames - 20;

    const size_t dofs = static_cast<size_t>(s.getNumDofs());
    for (int i = 0; i < frames; ++i) {
        double* d = record.frames[i].d;
        const int32_t number = i;
        // The index goes in as the four bytes of an int32_t, not as a double, so a reader has to
        // copy it out the same way.
        std::memcpy(&d[CPROC_FRAME_INDEX], &number, sizeof number);
        d[CPROC_TIME] = frameTimeSeconds(i, frameRate);
        const PoseBuffer* pose = poses[size_t(i)].get();
        // A frame without a usable pose keeps its index and time, so table rows stay aligned with
        // pose indices. The next posed frame continues the angles of the last posed one.
        if (!pose) continue;
        if (pose->getPose().size() != dofs) {
            logWarning("prepareNuvaActor: pose %d holds %zu values for %zu dofs", i, pose->getPose().size(), dofs);
            continue;
        }
        state.update(pose->getPose());
        for (int k = 0; k < CPROC_FILLED_SEGMENTS; ++k) {
            double* b = cprocSegmentBlock(&record.frames[i], k);
            const V3 D = position(state, distal[k]);
            const V3 P = proximal[k] >= 0 ? position(state, proximal[k]) : pelvisCentre(state);
            const V3 C = (P + D) / 2.0f;
            storePoint(b + CPROC_SEG_ORIGIN, C, 0.001);
            b[CPROC_SEG_ORIGIN + 3] = 1.0;
            storePoint(b + CPROC_SEG_END_A, D, 0.001);
            storePoint(b + CPROC_SEG_END_B, P, 0.001);

            const Eigen::Map<const Eigen::Matrix4f> G(
                state.jointPositions().globalTransforms[size_t(orientation[k])].data());
            const V3 X = G.col(0).head<3>(), Y = G.col(1).head<3>(), Z = G.col(2).head<3>();
            V3 ax, ay, az;
            // In each case the third axis is the cross product of the first two (X x -Z = Y in the
            // last), so the set stays a rotation, as the angle formulas below require.
            if (k == cprocLeftFoot || k == cprocRightFoot) {
                ax = X, ay = Y, az = Z;
            } else if (k >= cprocRightShoulder && k <= cprocRightHand) {
                ax = Y, ay = -Z, az = -X;
            } else if (k >= cprocLeftShoulder && k <= cprocLeftHand) {
                ax = -Y, ay = -Z, az = X;
            } else {
                ax = X, ay = -Z, az = Y;
            }
            storePoint(b + CPROC_SEG_AXIS_A, ax, 1.0);
            storePoint(b + CPROC_SEG_AXIS_B, ay, 1.0);
            storePoint(b + CPROC_SEG_AXIS_C, az, 1.0);
            b[3] = b[7] = b[11] = 0.0;

            // With the axes as rows the matrix is read as Rx(e0) Ry(e1) Rz(e2): b[2] is sin e1,
            // -b[6] and b[10] are sin e0 and cos e0 times cos e1, -b[1] and b[0] the same for e2.
            // The axes must be stored first. Near e1 = 90 degrees c approaches 0, and the clamps
            // hold the quotients in range.
            const double e1 = std::asin(clamp1(b[2]));
            const double c = std::cos(e1);
            double e0 = pickAngle(std::asin(clamp1(-b[6] / c)), std::acos(clamp1(b[10] / c)));
            double e2 = pickAngle(std::asin(clamp1(-b[1] / c)), std::acos(clamp1(b[0] / c)));
            double e[3] = {e0, e1, e2};
            // These offsets come before the comparison with the previous frame, because previous
            // holds shifted angles too.
            if (k <= cprocPelvis) e[2] = -(e[2] + M_PI / 2);
            if (k == cprocNeck || k == cprocHead) {
                e[0] = M_PI - e[0];
                e[1] = -e[1];
                e[2] = e[2] + M_PI;
            }
            if (int(previous[k][0]) != int(NOT_YET))
                for (int a = 0; a < 3; ++a) {
                    // Removes the jump at half a turn: after 3.1 a raw -3.1 differs by -6.2, so a
                    // full turn is added and 3.183 is stored. At most one turn is applied per
                    // frame.
                    if (e[a] - previous[k][a] > M_PI) e[a] -= 2 * M_PI;
                    else if (e[a] - previous[k][a] < -M_PI) e[a] += 2 * M_PI;
                }
            for (int a = 0; a < 3; ++a) {
                b[CPROC_SEG_ANGLES + a] = e[a];
                previous[k][a] = e[a];
            }
        }
    }
    for (int i = 0; i < frames; ++i)
        record.frames[i].d[CPROC_FRAME_INTERVAL] =
            i == 0 ? 0.0 : record.frames[i].d[CPROC_TIME] - record.frames[i - 1].d[CPROC_TIME];
    // The library reads this field as the time between two frames.
    record.sampleInterval = frameTimeSeconds(1, frameRate);

    // Leg joints have negative Y offsets when they lie below their parent, hence the weights of
    // -1. Offsets of 100, -80, -420, -410 and -60 mm give 50 + 80 + 420 + 410 + 60 = 1020 mm,
    // stored as 1.02. A missing joint adds nothing.
    double legHeight = 0;
    const struct {
        const char* joint;
        double weight;
    } leg[] = {{"Spine", 0.5}, {"LeftUpLeg", -1}, {"LeftLeg", -1}, {"LeftFoot", -1}, {"LeftToeBase", -1}};
    for (const auto& l : leg) {
        const int r = firstRecordOfJoint(s, l.joint);
        if (r >= 0) legHeight += l.weight * double(s.joints[size_t(r)].offset[1]);
    }
    record.legLength = legHeight * 0.001;
    record.dataMode = 3;
    record.skeletonKind = 1;
    if (s.getJointIndex("LeftKnee_rz") >= 0) record.skeletonKind = 2;
    // This later test wins when both joints exist.
    if (s.getJointIndex("Spine1_ty") >= 0) record.skeletonKind = 3;
    // The analysis leaves out the first and the last ten frames: with fewer
    // than 21 there is no frame to analyse, and the table would hold zeros.
    // The record stays as filled (it still needs releasing).
    if (frames < NUVA_MIN_FRAMES) {
        logWarning("prepareNuvaActor: %d frames are too few for the joint-angle analysis (it needs at least %d)",
                   frames, NUVA_MIN_FRAMES);
        return false;
    }
    cprocAnalyzeActor(&record, 60, 2, 0.0);
    return true;
}

bool writeNuvaAngleTable(const cprocActor& record, const std::string& path, const Rational& frameRate, bool degrees) {
    MotionFileOutput f;
    if (!f.open(path)) return false;
    const char* unit = degrees ? "deg" : "rad";
    const double factor = degrees ? 57.29577951308232 : 1.0;
    f.put("Frame,Time [s]");
    for (const char* j : nuvaAngleJoints)
        f.print(",%s Angle [%s],%s Flexion [%s],%s Ab-/Adduction [%s],%s Rotation [%s]", j, unit, j, unit, j, unit, j,
                unit);
    for (int i = 0; i < record.frameCount && record.frames && !f.failed(); ++i) {
        // Each row begins with its line break, so neither the title line nor a row writes one at
        // its end.
        f.print("\n%d,%f", i, frameTimeSeconds(i, frameRate));
        cprocFrame* frame = &record.frames[i];
        for (int j = 0; j < CPROC_JOINTS; ++j) {
            const double* v = cprocJointBlock(frame, j);
            f.print(",%f,%f,%f,%f", v[CPROC_JOINT_ANGLE] * factor, v[CPROC_JOINT_FLEXION] * factor,
                    v[CPROC_JOINT_ABDUCTION] * factor, v[CPROC_JOINT_ROTATION] * factor);
        }
    }
    f.put("\n");
    return f.commit();
}

bool writeNuvaAnglesCSV(const std::string& path, SkeletonState& state,
                        const std::vector<std::shared_ptr<const PoseBuffer>>& poses, const Rational& frameRate,
                        bool degrees) {
    cprocActor record;
    // cprocFreeActor runs on every path, also when preparation stops before frames are allocated,
    // so the record must start as all zeros.
    std::memset(&record, 0, sizeof record);
    bool ok = false;
    try {
        // No file is opened when preparation fails, so an existing table stays as it was.
        if (prepareNuvaActor(record, state, poses, frameRate))
            ok = writeNuvaAngleTable(record, path, frameRate, degrees);
    } catch (...) {
        cprocFreeActor(&record);
        throw;
    }
    cprocFreeActor(&record);
    return ok;
}
