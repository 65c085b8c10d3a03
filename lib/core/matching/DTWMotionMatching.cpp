/*
 * Recognises which reference motion a stream of skeleton poses resembles, by comparing bone
 * directions. The record is prepared first: its reference poses become posed states and its bone
 * names joint indices. Every incoming pose then has its root normalised and is measured against
 * the reference poses, and the result feeds either a sliding window of best distances or one new
 * row of a time-warping table. The score is read from that accumulated state, so poses must arrive
 * in time order. The worker keeps a matcher per actor and motion and reports the motion with the
 * lowest score.
 */
#include "core/matching/DTWMotionMatching.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

#include <Eigen/Geometry>

#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/vellimmath/VellimMathEigen.h"

namespace {

int jointByName(const Skeleton& s, const std::string& name) {
    for (int i = 0; i < s.getNumJoints(); ++i)
        if (s.joints[size_t(i)].name == name) return i;
    return -1;
}

Eigen::Vector3f position(const SkeletonState& s, int joint) {
    const Float3& p = s.jointPositions().jointPositions.at(size_t(joint));
    return Eigen::Vector3f(p[0], p[1], p[2]);
}

Eigen::Vector3f axisOf(const Joint& j) { return Eigen::Vector3f(j.axis[0], j.axis[1], j.axis[2]); }

// First solution of the decomposition about three axes; zeros for a matrix
// that is not finite.
Eigen::Vector3f splitAbout(const Eigen::Matrix3f& R, const Eigen::Vector3f& a0, const Eigen::Vector3f& a1,
                           const Eigen::Vector3f& a2) {
    Eigen::Vector3f s1, s2;
    decomposeRotation(R, a0, a1, a2, Eigen::Vector3f::Zero(), s1, s2);
    return s1.allFinite() ? s1 : Eigen::Vector3f::Zero();
}

} // namespace

DTWMotionMatching::DTWMotionMatching(const MatchingRecord& r) : record(r) {
    // Filling the window with 1, the largest distance a pose can have with positive weights, makes
    // the score start at "no match" for a positive threshold up to 1, instead of swinging on the
    // first few frames.
    if (record.windowMode) window.assign(size_t(std::max(record.windowLength, 0)), 1.0f);
}

// Weighted mean of per-bone direction differences, 0 for alike and 1 for 45 degrees or more apart.
// Bones are paired by index, so both lists and the weights must share one order. Bone lengths drop
// out through the normalisation.
float DTWMotionMatching::poseDistance(const std::vector<std::pair<int32_t, int32_t>>& jointsA,
                                      const SkeletonState& stateA,
                                      const std::vector<std::pair<int32_t, int32_t>>& jointsB,
                                      const SkeletonState& stateB, const std::vector<float>& weights) {
    VELLIM_CHECK(jointsA.size() == jointsB.size());
    VELLIM_CHECK(jointsA.size() == weights.size());
    float sum = 0.0f, total = 0.0f;
    for (size_t i = 0; i < jointsA.size(); ++i) {
        Eigen::Vector3f a = position(stateA, jointsA[i].second) - position(stateA, jointsA[i].first);
        Eigen::Vector3f b = position(stateB, jointsB[i].second) - position(stateB, jointsB[i].first);
        if (a.squaredNorm() > 0.0f) a.normalize();
        if (b.squaredNorm() > 0.0f) b.normalize();
        const float x = a.dot(b);
        // About 3.4 degrees of difference are forgiven. Bones 0.4 rad apart leave 0.34, which
        // scales by 4/pi to about 0.43.
        float angle = std::fabs(std::acos(x)) - 0.06f;
        if (0.0f > angle) angle = 0.0f;
        // Written as a negated comparison so that a NaN angle also lands on the cap instead of
        // spreading into the sum. A zero-length bone gives a dot product of 0, a right angle, and
        // so counts as fully different.
        if (!(angle < 0.7853982f)) angle = 0.7853982f;
        sum += angle * 1.2732395f * weights[i];
        total += weights[i];
    }
    return total > 0.0f ? sum / total : 0.0f;
}

// Takes the pose by value because its root entries are rewritten below. Every call advances the
// matcher by one frame.
void DTWMotionMatching::match(const std::shared_ptr<const Skeleton>& skeleton, std::vector<float> pose) {
    VELLIM_CHECK(skeleton != nullptr);
    const Skeleton& s = *skeleton;
    std::vector<std::array<int32_t, 2>> actorJointIds(record.bones.size());
    std::vector<std::pair<int32_t, int32_t>> actorBones(record.bones.size());
    for (size_t i = 0; i < record.bones.size(); ++i) {
        actorJointIds[i] = {jointByName(s, record.bones[i].first), jointByName(s, record.bones[i].second)};
        VELLIM_CHECK(actorJointIds[i][0] >= 0);
        VELLIM_CHECK(actorJointIds[i][1] >= 0);
        actorBones[i] = {actorJointIds[i][0], actorJointIds[i][1]};
    }
    int actorRotateYJointIds[2] = {-1, -1};
    // Naming just one of the two joints is enough to switch this on, and then both must resolve.
    const bool rotateY = !record.rotateYJoint1.empty() || !record.rotateYJoint2.empty();
    if (rotateY) {
        actorRotateYJointIds[0] = s.getJointIndex(record.rotateYJoint1);
        actorRotateYJointIds[1] = s.getJointIndex(record.rotateYJoint2);
        VELLIM_CHECK(actorRotateYJointIds[0] >= 0 && actorRotateYJointIds[1] >= 0);
    }
    // The root convention: dofs 0-2 the root's position, joints 3-5 its rotations.
    VELLIM_CHECK(s.getNumJoints() >= 6 && pose.size() >= 6);
    for (int d = 0; d < 3; ++d) pose[size_t(d)] = 0.0f;
    SkeletonState state(skeleton);
    state.update(pose);
    VELLIM_CHECK(state.isValid());
    Eigen::Matrix3f R = Eigen::Matrix3f::Identity();
    for (int j = 3; j < 6; ++j)
        R = R * Eigen::AngleAxisf(*state.jointParameter(j), axisOf(s.joints[size_t(j)])).toRotationMatrix();
    // With Y split off first, a[0] is the outermost turn about the vertical, so it can be changed
    // without altering the lean held in a[1] and a[2].
    Eigen::Vector3f a = splitAbout(R, Eigen::Vector3f::UnitY(), Eigen::Vector3f::UnitZ(), Eigen::Vector3f::UnitX());
    if (rotateY) {
        const Eigen::Vector3f A = position(state, actorRotateYJointIds[0]);
        const Eigen::Vector3f B = position(state, actorRotateYJointIds[1]);
        // Adding this angle turns the horizontal line from the first joint to the second onto +X.
        // If B lies straight along +Z from A, atan2 gives 90 degrees, and that turn about Y
        // carries +Z to +X.
        a[0] += std::atan2(B.z() - A.z(), B.x() - A.x());
    } else {
        a[0] = 0.0f;
    }
    const Eigen::Matrix3f turned = Eigen::AngleAxisf(a[0], Eigen::Vector3f::UnitY()).toRotationMatrix() *
                                   Eigen::AngleAxisf(a[1], Eigen::Vector3f::UnitZ()).toRotationMatrix() *
                                   Eigen::AngleAxisf(a[2], Eigen::Vector3f::UnitX()).toRotationMatrix();
    // The adjusted rotation goes back to the skeleton's own root axes, in the same 3, 4, 5 order
    // in which R was multiplied together.
    const Eigen::Vector3f b =
        splitAbout(turned, axisOf(s.joints[3]), axisOf(s.joints[4]), axisOf(s.joints[5]));
    for (int m = 0; m < 3; ++m) {
        const Joint& j = s.joints[size_t(3 + m)];
        VELLIM_CHECK(!j.influences.empty());
        const float f = j.influences[0].weight;
        // The pose holds parameters, not angles: the joint angle is the parameter times its
        // influence weight, hence the division.
        pose[size_t(3 + m)] = f != 0.0f ? b[m] / f : 0.0f;
    }
    state.update(pose);
    VELLIM_CHECK(state.isValid());
    lastNormalised = pose;

    const size_t n = std::min(record.referencePoses.size(), record.referenceStates.size());
    std::vector<float> c(n);
    for (size_t i = 0; i < n; ++i)
        c[i] = poseDistance(actorBones, state, record.referenceJointIds, record.referenceStates[i], record.boneWeights);

    if (record.windowMode) {
        float m = 1000.0f;
        for (float v : c) m = std::min(m, v);
        // Only the closest reference pose counts here; the order of the reference poses plays no
        // part in window mode.
        window.push_back(m);
        while (window.size() > size_t(std::max(record.windowLength, 0))) window.pop_front();
        ++count;
        return;
    }
    if (n == 0) return;
    std::vector<DTWCell> w(n);
    if (rows.empty()) {
        w[0] = {c[0], 1, 2, c[0], 0, 0, c[0]};
        // On the first frame, every reference pose skipped at the start costs a full 1: with c[0]
        // = 0.2 the row runs 0.2, 1.2, 2.2.
        for (size_t i = 1; i < n; ++i)
            w[i] = {w[i - 1].cost + 1.0f, w[i - 1].length + 1, 2, 1.0f, 0, w[i - 1].horizontalRun + 1, 1.0f};
    } else {
        const std::vector<DTWCell>& p = rows.back();
        // Column 0 restarts from the current distance in every row, so a performance may begin at
        // any frame without paying for what came before.
        w[0] = {c[0], 1, 2, c[0], 0, 0, c[0]};
        const int lo = int(float(n) * 0.25f);
        const int hi = int(float(n) * 0.75f);
        for (size_t i = 1; i < n; ++i) {
            const float G = c[i];
            const bool outer = int(i) < lo || int(i) > hi;
            // Staying on one reference pose charges the largest distance of that stay, not the
            // sum. With cost 0.5 and run maximum 0.2, a distance of 0.1 keeps 0.5, while 0.3
            // raises it to 0.6. Slow performances are thus not penalised for their extra frames.
            const float J = p[i].runMaximum > G ? p[i].cost : p[i].cost - p[i].runMaximum + G;
            const float K = p[i - 1].cost + G;
            const float M = w[i - 1].cost + G;
            const DTWCell diagonal{K, p[i - 1].length + 1, 1, G, 0, 0, G};
            if (J <= K && J <= M) {
                // Near the ends of the motion a stay is cut after two repeats and the diagonal is
                // forced, even if dearer. For n = 8, lo is 2 and hi is 6, so columns 1 and 7 are
                // limited.
                if (p[i].verticalRun >= 2 && outer) w[i] = diagonal;
                else w[i] = {J, p[i].length + 1, 0, G, p[i].verticalRun + 1, 0, std::max(G, p[i].runMaximum)};
            } else if (M <= J && M <= K) {
                // At most three reference poses in a row may be passed within one frame by this
                // step.
                if (w[i - 1].horizontalRun >= 3) w[i] = diagonal;
                else w[i] = {M, w[i - 1].length + 1, 2, G, 0, w[i - 1].horizontalRun + 1, G};
            } else {
                // The diagonal, also when a cost does not compare.
                w[i] = diagonal;
            }
        }
    }
    rows.push_back(std::move(w));
    // Only the latest row is ever read.
    while (rows.size() > 1) rows.pop_front();
}

// Lower is better in both modes. In window mode, one value of four below the threshold gives 0.75.
float DTWMotionMatching::score() const {
    if (record.windowMode) {
        if (window.empty()) return 1.0f;
        int below = 0;
        for (float v : window)
            if (v < record.windowThreshold) ++below;
        return 1.0f - float(below) / float(window.size());
    }
    if (rows.empty() || rows.back().empty()) return 0.0f;
    // The last column is the cost of having reached the motion's final pose, divided by the number
    // of reference poses so that motions of different length compare.
    return rows.back().back().cost / float(rows.back().size());
}

const std::vector<DTWMotionMatching::DTWCell>& DTWMotionMatching::lastRow() const {
    static const std::vector<DTWCell> none;
    return rows.empty() ? none : rows.back();
}

std::string DTWWorker::processPose(int32_t actorId, const std::shared_ptr<const Skeleton>& skeleton,
                                   const std::vector<float>& pose) {
    float best = 1000.0f;
    std::string bestName;
    for (const auto& ref : referenceMotions) {
        // The key includes the actor, so the alignments of several actors do not mix.
        std::shared_ptr<DTWMotionMatching>& m = matchers[{actorId, ref.first}];
        if (!m) m = std::make_shared<DTWMotionMatching>(ref.second);
        m->match(skeleton, pose);
        const float s = m->score();
        if (s < best) {
            best = s;
            bestName = ref.first;
        }
    }
    logNote("DTWWorker: %s (%g)", bestName.c_str(), double(best));
    return bestName;
}

namespace {
// The slot is read by the tracking panel's GUI thread and set by whoever
// installs a worker; the worker itself is used from one thread.
std::mutex& workerSlotLock() {
    static std::mutex lock;
    return lock;
}
std::shared_ptr<DTWWorker>& workerSlot() {
    static std::shared_ptr<DTWWorker> worker;
    return worker;
}
} // namespace

// Returns a shared copy taken under the lock, so a caller's worker stays alive if another one is
// installed meanwhile. Null until one is set.
std::shared_ptr<DTWWorker> DTWWorker::instance() {
    std::lock_guard<std::mutex> guard(workerSlotLock());
    return workerSlot();
}

void DTWWorker::setInstance(std::shared_ptr<DTWWorker> worker) {
    std::lock_guard<std::mutex> guard(workerSlotLock());
    workerSlot() = std::move(worker);
}

// Must run before matching and again after the poses or bones change; the lists are cleared first,
// so repeating it is harmless. Reference poses are used as given, without the root turn that match
// applies to live ones.
void prepareMatchingRecord(MatchingRecord& record) {
    VELLIM_CHECK(record.referenceSkeleton != nullptr);
    const Skeleton& s = *record.referenceSkeleton;
    record.referenceStates.clear();
    for (const std::vector<float>& p : record.referencePoses) {
        record.referenceStates.emplace_back(std::shared_ptr<const Skeleton>(record.referenceSkeleton));
        record.referenceStates.back().update(p);
    }
    record.referenceJointIds.clear();
    for (const auto& b : record.bones) {
        const int a = jointByName(s, b.first), c = jointByName(s, b.second);
        VELLIM_CHECK(a >= 0 && c >= 0);
        record.referenceJointIds.push_back({a, c});
    }
    // A weight list of the wrong length is replaced as a whole by equal weights, which keeps the
    // size check in poseDistance satisfied.
    if (record.boneWeights.size() != record.bones.size()) record.boneWeights.assign(record.bones.size(), 1.0f);
}
