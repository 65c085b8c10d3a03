/*
 * Reduces a pose or a set of markers to twelve leg-direction numbers and uses the distance between
 * two such sets to line up a shot with a reference track. matchShotToReference picks the method: a
 * plain stretch, a sliding offset, or a comparison with the key frames that
 * compressReferenceMotion thins out of the reference. Except for the plain stretch, the methods
 * get their costs from frameDistance, which loads poses into scratch states owned by the caller.
 * Results land in frameMapping, which the next match or selectFrames call overwrites; selectFrames
 * fills it from annotation texts alone, without looking at poses.
 */
#include "core/matching/ReferenceShot.h"

#include <algorithm>
#include <cmath>

#include "core/buffer/DataBuffer.h"
#include "core/buffer/PoseBuffer.h"
#include "core/misc/log.h"
#include "core/skeleton/MarkerBuffer.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"

namespace {

// The order is tied to Slot below: a position in this table is also the index into the joint and
// point arrays of the feature functions, so the two must change together.
const char* const FEATURE_JOINTS[12] = {"LeftArm",   "LeftForeArm", "LeftHand",   "RightArm",
                                        "RightForeArm", "RightHand", "LeftUpLeg", "LeftLeg",
                                        "LeftFoot",  "RightUpLeg",  "RightLeg",   "RightFoot"};
// R_ARM is 3 because the three left arm joints take 0 to 2, and the legs follow from 6 in the same
// left-then-right pattern.
enum Slot { L_ARM = 0, R_ARM = 3, L_UPLEG = 6, L_LEG = 7, L_FOOT = 8, R_UPLEG = 9, R_LEG = 10, R_FOOT = 11 };
// The four leg segments that make the features: start and end slots.
const int LEG_SEGMENTS[4][2] = {{L_UPLEG, L_LEG}, {L_LEG, L_FOOT}, {R_UPLEG, R_LEG}, {R_LEG, R_FOOT}};

constexpr float HALF_PI_F = 1.5707964f;
constexpr float PI_F = 3.1415927f;

Float3 sub(const Float3& a, const Float3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Float3 add(const Float3& a, const Float3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
// A zero vector comes back unchanged, so two joints at the same point give a zero direction
// instead of a division by zero.
Float3 normalised(Float3 v) {
    const float q = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    if (q > 0.0f) {
        const float l = std::sqrt(q);
        v = {v[0] / l, v[1] / l, v[2] / l};
    }
    return v;
}

std::shared_ptr<const Buffer> bufferAt(DataBuffer& track, int frame) {
    // Frames are numbered from the track's offset. With offset 100 and size 50, frame 100 is k =
    // 0, frame 149 is the last one, and frame 150 gives null. The 64-bit difference cannot
    // overflow for extreme frame numbers.
    const int64_t k = int64_t(frame) - track.getFrameOffset();
    if (k < 0 || k >= track.size()) return nullptr;
    return track.getFrame(frame);
}

// Overwrites the scratch state with the frame's pose, so nothing may rely on what the state held
// before. An empty result means that the frame has no usable data: it lies outside the track, its
// pose is invalid, or the buffer is of another kind.
std::vector<float> featuresOf(const std::vector<int>& clearing, SkeletonState& state, DataBuffer& track, int frame) {
    const std::shared_ptr<const Buffer> b = bufferAt(track, frame);
    if (!b) return {};
    if (auto pose = std::dynamic_pointer_cast<const PoseBuffer>(b)) {
        std::vector<float> values = pose->getPose();
        // The zeroing works on a copy, so the pose stored in the track keeps its values.
        // Out-of-range dofs in the list are skipped.
        for (int d : clearing)
            if (d >= 0 && size_t(d) < values.size()) values[size_t(d)] = 0.0f;
        state.update(values);
        if (!state.isValid()) return {};
        return ReferenceShot::poseFeatures(state);
    }
    // Markers already carry positions, so the state only lends its skeleton here and the clearing
    // list plays no part.
    if (auto markers = std::dynamic_pointer_cast<const MarkerBuffer>(b)) {
        if (!state.getRawSkeleton()) return {};
        return ReferenceShot::markerFeatures(*markers, *state.getRawSkeleton());
    }
    return {};
}

bool hasBuffer(DataBuffer& track, int frame) { return bufferAt(track, frame) != nullptr; }

} // namespace

// ------------------------------------------------------------------ features

void ReferenceShot::findFeatureJoints(const Skeleton& skeleton, std::vector<int32_t>& joints) {
    // Only entries added by resize become -1, so callers pass an empty vector; a filled one would
    // keep stale indices for joints that are not found.
    joints.resize(12, -1);
    const int n = skeleton.getNumJoints();
    int i = 0;
    while (i < n) {
        const Joint& j = skeleton.joints[size_t(i)];
        const std::string name = dofNameToJointName(j.name);
        for (int s = 0; s < 12; ++s) {
            if (name == FEATURE_JOINTS[s]) {
                joints[size_t(s)] = i;
                break;
            }
        }
        // Steps over the further joints of a complex joint, so a slot gets the index of the
        // group's first joint. The lower bound of 1 keeps the loop moving when the count is 0.
        i += std::max(j.complexJointCount, 1);
    }
}

// Turns the four directions about the Y axis so that the lateral (right to left) axis points along
// +X, which removes the heading. Heights are left alone. A zero lateral gives angle 0 and so no
// turn.
std::vector<float> ReferenceShot::alignToHeading(const Float3 directions[4], const Float3& lateral) {
    const float a = std::atan2(lateral[2], lateral[0]);
    // Worked case: lateral (0, 0, 1) gives a = pi/2, so c = 0 and s = -1. A direction (0, 0, 1)
    // then becomes (1, 0, 0), and (1, 0, 0) becomes (0, 0, -1).
    const float c = std::cos(-a), s = std::sin(-a);
    std::vector<float> out(12);
    for (int k = 0; k < 4; ++k) {
        const Float3& v = directions[k];
        out[size_t(3 * k)] = c * v[0] - s * v[2];
        out[size_t(3 * k + 1)] = v[1];
        out[size_t(3 * k + 2)] = s * v[0] + c * v[2];
    }
    return out;
}

std::vector<float> ReferenceShot::poseFeatures(const SkeletonState& state) {
    std::vector<int32_t> joints;
    if (!state.getRawSkeleton()) return {};
    findFeatureJoints(*state.getRawSkeleton(), joints);
    const std::vector<Float3>& p = state.jointPositions().jointPositions;
    // A skeleton without one of the feature joints contributes a zero point there.
    auto at = [&](int slot) {
        const int j = joints[size_t(slot)];
        return j >= 0 && size_t(j) < p.size() ? p[size_t(j)] : Float3{0, 0, 0};
    };
    Float3 d[4];
    for (int k = 0; k < 4; ++k) d[k] = normalised(sub(at(LEG_SEGMENTS[k][1]), at(LEG_SEGMENTS[k][0])));
    // Hips and shoulders are normalised before they are added, so both have equal say in the
    // heading however wide each is. Left minus right is the order markerFeatures uses too;
    // swapping it in one place would turn those features by half a circle.
    const Float3 h = normalised(sub(at(L_UPLEG), at(R_UPLEG)));
    const Float3 s = normalised(sub(at(L_ARM), at(R_ARM)));
    return alignToHeading(d, normalised(add(h, s)));
}

// Counterpart of poseFeatures for frames that hold only markers. The results share one layout, so
// a marker frame can be compared with a pose frame.
std::vector<float> ReferenceShot::markerFeatures(const MarkerBuffer& markers, const Skeleton& skeleton) {
    std::vector<int32_t> joints;
    findFeatureJoints(skeleton, joints);
    Float3 point[12] = {};
    bool present[12] = {};
    // If several markers name the same joint, the last one wins. The test for >= 0 keeps a marker
    // whose joint is -1 from matching a slot that was not found.
    for (const Marker& m : markers.markers)
        for (int s = 0; s < 12; ++s)
            if (joints[size_t(s)] >= 0 && m.joint == joints[size_t(s)]) {
                point[s] = m.target;
                present[s] = true;
            }
    Float3 d[4];
    for (int k = 0; k < 4; ++k) {
        const int a = LEG_SEGMENTS[k][0], b = LEG_SEGMENTS[k][1];
        // A segment needs both ends. With one end missing, the difference would measure the
        // distance from the origin, so a zero direction is used instead.
        d[k] = present[a] && present[b] ? normalised(sub(point[b], point[a])) : Float3{0, 0, 0};
    }
    Float3 sum{0, 0, 0};
    int count = 0;
    if (present[L_UPLEG] && present[R_UPLEG]) {
        sum = add(sum, normalised(sub(point[L_UPLEG], point[R_UPLEG])));
        ++count;
    }
    if (present[L_ARM] && present[R_ARM]) {
        sum = add(sum, normalised(sub(point[L_ARM], point[R_ARM])));
        ++count;
    }
    // Works with hips, shoulders or both. With neither pair there is no heading to remove, and the
    // +X axis makes alignToHeading leave the directions as they are.
    const Float3 lateral = count > 0 ? Float3{sum[0] / float(count), sum[1] / float(count), sum[2] / float(count)}
                                     : Float3{1, 0, 0};
    return alignToHeading(d, lateral);
}

double ReferenceShot::frameDistance(const std::vector<int>& clearA, SkeletonState& stateA, DataBuffer& trackA,
                                    int frameA, const std::vector<int>& clearB, SkeletonState& stateB,
                                    DataBuffer& trackB, int frameB) {
    const std::vector<float> a = featuresOf(clearA, stateA, trackA, frameA);
    const std::vector<float> b = featuresOf(clearB, stateB, trackB, frameB);
    float sum = 0.0f;
    for (size_t k = 0; k < a.size(); ++k) {
        // A frame without features cannot be compared: each missing entry
        // counts as far apart as two directions can be.
        if (k >= b.size()) {
            sum += HALF_PI_F;
            continue;
        }
        // Differences above pi/2 are folded back: 2.0 becomes |2.0 - 3.1416| = 1.1416, while 1.2
        // stays as it is. One entry can therefore add at most pi/2 to the sum.
        float d = std::fabs(a[k] - b[k]);
        while (d > HALF_PI_F) d = std::fabs(d - PI_F);
        sum += d;
    }
    return double(sum);
}

std::vector<int> ReferenceShot::clearingList(const Skeleton& skeleton) {
    std::vector<int> out;
    for (int d = 0; d < skeleton.getNumDofs(); ++d)
        if (d < 6 || skeleton.isDofShared(d)) out.push_back(d);
    return out;
}

// ------------------------------------------------------------------ matching

int ReferenceShot::compressReferenceMotion(const std::vector<int>& clearing, SkeletonState& state, DataBuffer& track,
                                           std::vector<int>& out) {
    // Keeps the first frame and then each frame that lies further than compressionThreshold from
    // the last one kept. An empty track appends nothing and gives 0.
    const int n = track.size();
    if (n <= 0) return 0;
    const int f0 = track.getFrameOffset();
    const int last = f0 + n - 1;
    SkeletonState other = state;
    int anchor = f0;
    int count = 1;
    out.push_back(f0);
    float diameter = 0.0f;
    for (int i = f0 + 1; i <= last; ++i) {
        // The comparison is with the last key frame, not the previous frame, so slow drift still
        // adds up to a new key. With threshold 0.3 and distances 0.1, 0.25 and 0.35 from the
        // anchor, the third frame becomes the next key.
        if (frameDistance(clearing, state, track, anchor, clearing, other, track, i) > compressionThreshold) {
            out.push_back(i);
            ++count;
            anchor = i;
            // The diameter feeds the log line only. It compares the new key with all later frames,
            // so the work grows with the number of keys times the length of the track.
            for (int j = i + 1; j <= last; ++j)
                diameter = std::max(diameter, float(frameDistance(clearing, state, track, anchor, clearing, other,
                                                                  track, j)));
        }
    }
    logNote("compressed reference motion from %d to %d frames (threshold %g, diameter %g)", n, count,
            double(compressionThreshold), double(diameter));
    return count;
}

const std::vector<int32_t>& ReferenceShot::matchShotToReference(DataBuffer& shotTrack, const Skeleton& shotSkeleton,
                                                                DataBuffer& refTrack, const Skeleton& refSkeleton,
                                                                int method) {
    const int H = shotTrack.size();
    const int nRef = refTrack.size();
    frameMapping.clear();
    keyFrames.clear();
    if (H <= 0) return frameMapping;
    // From here on the mapping has one entry per shot frame, and the early returns below leave the
    // entries at -1.
    frameMapping.assign(size_t(H), -1);
    if (nRef <= 0) return frameMapping;
    if (method == LINEAR) {
        const float q = float(nRef) / float(H);
        for (int i = 0; i < H; ++i) frameMapping[size_t(i)] = int32_t(std::round(float(i) * q));
        return frameMapping;
    }
    // MATCH_ANNOTATIONS also ends here, because it needs annotations rather than tracks and is
    // served by selectFrames.
    if (method < CROSS_CORRELATION || method > BEST_MATCH) {
        logWarning("matching method %d not implemented", method);
        return frameMapping;
    }
    // Features are matched by joint role, but skeletons with different joint counts are still
    // refused, and the mapping stays at -1.
    if (shotSkeleton.getNumJoints() != refSkeleton.getNumJoints()) return frameMapping;

    SkeletonState shotState(&shotSkeleton, std::vector<float>(size_t(shotSkeleton.getNumDofs()), 0.0f));
    SkeletonState refState(&refSkeleton, std::vector<float>(size_t(refSkeleton.getNumDofs()), 0.0f));
    const std::vector<int> shotClear = clearingList(shotSkeleton);
    const std::vector<int> refClear = clearingList(refSkeleton);
    const int f0 = refTrack.getFrameOffset();
    // Both scratch states are captured by reference and rewritten on each call. The arguments are
    // track frame numbers, so callers add s0 to shot indices first.
    auto distance = [&](int shotFrame, int refFrame) {
        return float(frameDistance(shotClear, shotState, shotTrack, shotFrame, refClear, refState, refTrack, refFrame));
    };
    // Shot frames are numbered from 0; the shot track's own frames start at its offset.
    const int s0 = shotTrack.getFrameOffset();
    auto shotHas = [&](int i) { return hasBuffer(shotTrack, s0 + i); };

    // Slides the whole reference along a longer shot and keeps the offset with the lowest mean
    // distance. If the shot is not longer, no offset is tried and best stays 0.
    if (method == CROSS_CORRELATION) {
        const int Q = std::min(nRef, H);
        const int R = H - nRef;
        int best = 0;
        double bestMean = 1e9;
        for (int S = 0; S < R; ++S) {
            double sum = 0.0;
            int count = 0;
            for (int W = 0; W < Q; ++W) {
                const double d = distance(s0 + W + S, f0 + W);
                if (d > 1e10) continue;
                sum += d;
                ++count;
            }
            const double mean = count > 0 ? sum / double(count) : 0.0;
            logNote("xcorr: % 4d: %g", S, mean);
            if (mean < bestMean) {
                bestMean = mean;
                best = S;
            }
        }
        for (int U = 0; U < H; ++U) {
            // With 40 reference frames and best = 25, shot frame 30 shows reference frame f0 + 5,
            // while frame 70 gives r = 45, past the end, and gets -1.
            const int r = U - best;
            frameMapping[size_t(U)] = r >= 0 && r < nRef ? f0 + r : -1;
        }
        return frameMapping;
    }

    // keyFrames was cleared at the start, which matters because this call appends. The reference
    // has at least one frame here, so P is at least 1 and cell (0, 0) exists.
    compressReferenceMotion(refClear, refState, refTrack, keyFrames);
    const int P = int(keyFrames.size());
    // Only key frames get columns: a table over every reference frame would
    // hold nothing more.
    costs = Eigen::MatrixXf::Constant(H, P, UNREACHED);
    backPointers = Eigen::MatrixXi::Constant(H, P, -1);
    // The time warps are anchored: shot frame 0 is tied to the first key, and the other cells of
    // row 0 stay unreached.
    if (method != BEST_MATCH) {
        costs(0, 0) = distance(s0, keyFrames[0]);
        frameMapping[0] = keyFrames[0];
    }

    if (method == GREEDY_TIMEWARP) {
        int position = 0;
        for (int i = 1; i < H; ++i) {
            if (!shotHas(i)) {
                logNote("ReferenceShot: no reference for frame %d", i);
                continue;
            }
            float bestCost = UNREACHED;
            int bestKey = position;
            int k = position;
            // Looks at ten keys starting with the current one, so the match can stay or move ahead
            // but not step back, except by wrapping. With P = 12, position 8 and cyclic set, the
            // keys tried are 8 to 11 and then 0 to 5.
            for (int t = 0; t < 10; ++t, ++k) {
                if (k >= P) {
                    if (!cyclic) break;
                    k = 0;
                }
                const float d = distance(s0 + i, keyFrames[size_t(k)]);
                logNote("%d -> %d (%g)", i, k, double(d));
                // The strict comparison lets the earlier key win a tie, so a still pose does not
                // push the match forward.
                if (d < bestCost) {
                    bestCost = d;
                    bestKey = k;
                    frameMapping[size_t(i)] = keyFrames[size_t(k)];
                }
            }
            logNote("ReferenceShot: matched frame %d to %d (%g) prev %d", i, bestKey, double(bestCost), -1);
            position = bestKey;
        }
        return frameMapping;
    }

    // Each frame is matched on its own against all keys, so neighbouring frames may jump back and
    // forth in the reference.
    if (method == BEST_MATCH) {
        for (int i = 1; i < H; ++i) {
            if (!shotHas(i)) {
                logNote("ReferenceShot: no reference for frame %d", i);
                continue;
            }
            float bestCost = UNREACHED;
            for (int k = 0; k < P; ++k) {
                const float d = distance(s0 + i, keyFrames[size_t(k)]);
                if (k == 0 || d < bestCost) {
                    bestCost = d;
                    frameMapping[size_t(i)] = keyFrames[size_t(k)];
                }
            }
            logNote("%d -> %d (%g)", i, frameMapping[size_t(i)], double(bestCost));
        }
        return frameMapping;
    }

    // Methods 3 and 5: the warping rows.
    std::vector<float> local(static_cast<size_t>(P));
    for (int i = 1; i < H; ++i) {
        if (!shotHas(i)) {
            logNote("ReferenceShot: no reference for frame %d", i);
            for (int k = 0; k < P; ++k)
                if (backPointers(i - 1, k) != -1) {
                    backPointers(i, k) = k;
                    costs(i, k) = costs(i - 1, k);
                }
            continue;
        }
        int bestLocal = 0;
        for (int k = 0; k < P; ++k) {
            local[size_t(k)] = distance(s0 + i, keyFrames[size_t(k)]);
            if (local[size_t(k)] < local[size_t(bestLocal)]) bestLocal = k;
        }
        bool stored = false;
        float rowBest = REACHABLE;
        int chosen = -1;
        for (int k = 0; k < P; ++k) {
            // Starting from REACHABLE rather than UNREACHED keeps unreached cells from being
            // chosen as predecessors, and so keeps their huge value out of the sums.
            float best = REACHABLE;
            int from = -1;
            // A path may stay on its key, advance one, or skip one. In a cyclic match with P = 8,
            // key 0 can be reached from keys 0, 7 and 6, which lets a new cycle begin.
            for (int back = 0; back <= 2; ++back) {
                int p = k - back;
                if (p < 0) p = cyclic ? p + P : 0;
                // With a single key frame two keys back is still outside the row.
                if (p < 0 || p >= P) continue;
                if (costs(i - 1, p) < best) {
                    best = costs(i - 1, p);
                    from = p;
                }
            }
            if (from < 0) continue;
            const float c = best + local[size_t(k)];
            if (c < costs(i, k)) {
                costs(i, k) = c;
                backPointers(i, k) = from;
                stored = true;
                // The incremental method settles each frame at once on the cheapest cell of its
                // row. Later frames do not revise it, unlike the backward pass of TIMEWARP.
                if (method == INCREMENTAL_TIMEWARP && c < rowBest) {
                    rowBest = c;
                    chosen = k;
                    frameMapping[size_t(i)] = keyFrames[size_t(k)];
                }
            }
        }
        if (!stored) {
            logNote("ReferenceShot: no reference for frame %d", i);
            for (int k = 0; k < P; ++k)
                if (backPointers(i - 1, k) != -1) backPointers(i, k) = k;
        }
        if (method == INCREMENTAL_TIMEWARP) {
            const float cycle = local[size_t(P - 1)];
            if (stored && cycle < endOfCycleThreshold) logNote("frame %d is end of cycle: %g", i, double(cycle));
            const int bp = chosen >= 0 ? backPointers(i, chosen) : -1;
            logNote("%d -> %d (%.2f) prev %d (%.2f) local %d (%.2f) inc tw, cyc %.2f", i, chosen,
                    chosen >= 0 ? double(costs(i, chosen)) : 0.0, bp, bp >= 0 ? double(costs(i - 1, bp)) : 0.0,
                    bestLocal, chosen >= 0 ? double(local[size_t(chosen)]) : 0.0, double(cycle));
        }
    }
    // Walks back from the last key at the last shot frame. The entry is written before the pointer
    // is followed, because backPointers(S, U) names the key used at frame S - 1.
    if (method == TIMEWARP) {
        int U = P - 1;
        for (int S = H - 1; S >= 0; --S) {
            frameMapping[size_t(S)] = costs(S, U) < REACHABLE ? keyFrames[size_t(U)] : -1;
            const int b = backPointers(S, U);
            if (b >= 0 && b < P) U = b;
        }
    }
    return frameMapping;
}

const std::vector<int32_t>& ReferenceShot::selectFrames(const std::multimap<int, std::string>& shotAnnotations,
                                                        const std::multimap<int, std::string>& refAnnotations, int N) {
    frameMapping.assign(size_t(std::max(N, 0)), -1);
    if (shotAnnotations.empty() || refAnnotations.empty()) return frameMapping;
    int a = -1, b = -1;
    // The multimap yields shot frames in ascending order. (a, b) holds the last pair as reference
    // and shot frame, and b = -1 means that there is none yet.
    for (const auto& s : shotAnnotations) {
        for (const auto& r : refAnnotations) {
            if (s.second != r.second) continue;
            const int fShot = s.first, fRef = r.first;
            // Requiring a different shot frame avoids a division by zero when one shot annotation
            // matches several reference ones; the last of those then supplies a.
            if (b != -1 && fShot != b) {
                const float q = float(fRef - a) / float(fShot - b);
                // Pairs 10 -> 100 and 20 -> 130 give q = 3, so shot frame 14 maps to 112. The
                // segment stops before fShot, which belongs to the next one, and fractions are cut
                // off.
                for (int j = b; j < fShot; ++j)
                    if (j >= 0 && j < N) frameMapping[size_t(j)] = int32_t(float(j - b) * q + float(a));
            }
            a = fRef;
            b = fShot;
        }
    }
    return frameMapping;
}
