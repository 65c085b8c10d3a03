/*
 * Collects poses of tracked actors until there are enough to scale or colour a skeleton, then runs
 * that job and emits the result. A quest starts in addActorScalingQuest, which prepares a private
 * skeleton copy and the floor constraints. Each process call adds at most one entry per quest and
 * takes at most one full quest off the list, which finishQuest then works on outside the lock.
 * questLock guards the quest list and the creation of the shared ActorInitialization.
 * boneDirectionCosine stands apart from the quests and scores how alike two poses are.
 */
#include "opt/actorinit/ActorScalingNode.h"

#include <algorithm>
#include <cmath>

#include "core/buffer/ConstraintsBuffer.h"
#include "core/misc/VellimException.h"
#include "core/misc/VellimTime.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/tracking/ConstraintMarkers.h"
#include "opt/actorinit/ActorInitialization.h"

// addActorScalingQuest compares marker names with these exactly, including case. A skeleton that
// carries too few of them falls back to the constraints of its named pose.
const char* const FOOT_MARKER_NAMES[12] = {"LeftHeelOuter",     "LeftHeelInner",     "RightHeelOuter",
                                           "RightHeelInner",    "LeftToeBaseOuter",  "LeftToeBaseInner",
                                           "RightToeBaseOuter", "RightToeBaseInner", "LeftFootEEOuter",
                                           "LeftFootEEInner",   "RightFootEEOuter",  "RightFootEEInner"};

namespace {

// Fewer foot markers than this cannot hold both feet on the floor.
constexpr size_t MIN_FOOT_CONSTRAINTS = 8;
constexpr float FOOT_CONSTRAINT_WEIGHT = 20.0f;
// Entries a quest gathers per pose it scales from.
constexpr int ENTRIES_PER_POSE = 3;

bool isFootMarker(const std::string& name) {
    for (const char* n : FOOT_MARKER_NAMES)
        if (name == n) return true;
    return false;
}

// Snap entries and tracked entries count alike. With numPoses 4 the goal is 12 entries, so one
// snap entry and five tracked ones give 6 / 12 = 0.5. While a quest is on the list, questLock must
// be held, because process grows these lists.
float questProgress(const actorScalingRequest_t& q) {
    const float p = float(q.firstPoses.size() + q.secondPoses.size()) / float(ENTRIES_PER_POSE * q.parameters.numPoses);
    // Not a number (no poses asked for) counts as done, like anything beyond.
    return std::isnan(p) || p > 1.0f ? 1.0f : p;
}

// The actor's own dof values in a pose: its sub-pose when the pose has them,
// else the whole pose; empty when they do not fit the skeleton.
std::vector<float> actorValues(const PoseBuffer& pose, int32_t actorId, size_t dofs) {
    for (size_t i = 0; i < pose.subposes.size(); ++i) {
        const PoseBuffer::SubPose& s = pose.subposes[i];
        if (s.id != actorId) continue;
        // A sub-pose with the right id but the wrong size ends the search with an empty result;
        // the whole pose is not tried instead.
        if (s.count != dofs || size_t(s.offset) + s.count > pose.pose.size()) return {};
        return std::vector<float>(pose.pose.begin() + s.offset, pose.pose.begin() + s.offset + s.count);
    }
    return pose.pose.size() == dofs ? pose.pose : std::vector<float>();
}

} // namespace

ActorScalingNode::ActorScalingNode() {
    setName("actorScaling");
    resultEmitter.setCacheSize(4);
}

ActorScalingNode::~ActorScalingNode() = default;

// The lock covers only the creation and the copy of the pointer. The cameras are handed over
// outside it, so users of the quest list do not wait for that.
void ActorScalingNode::setCamerasAndBackgrounds(
    const std::unordered_map<uint32_t, Camera>& cameras,
    const std::unordered_map<uint32_t, std::shared_ptr<BackgroundModelBuffer>>& backgrounds) {
    std::shared_ptr<ActorInitialization> init;
    {
        VellimMutexLocker lock(questLock);
        // The snap distances play no part in scaling.
        if (!initialization) initialization = std::make_shared<ActorInitialization>(0.0f, 0.0f);
        init = initialization;
    }
    init->setCamerasAndBackgrounds(cameras, backgrounds);
}

// The quest is built completely before it enters the list, so the early returns leave the list
// unchanged and process cannot meet a half-filled quest. snapData may be null; the quest then
// starts with no entries.
void ActorScalingNode::addActorScalingQuest(int32_t actorId, std::shared_ptr<Skeleton> skeleton, std::vector<float> pose,
                                            const std::shared_ptr<multiposeData_t>& snapData,
                                            const multiposeParameters& params, std::shared_ptr<Skeleton> instrument) {
    if (!skeleton) {
        logWarning("cannot add scaling quest. something went wrong.");
        return;
    }
    auto quest = std::make_shared<actorScalingRequest_t>();
    quest->actorId = actorId;
    quest->pose = std::move(pose);
    // A copy, so later changes to the caller's skeleton do not reach the quest, and the actor id
    // assigned below does not reach the caller.
    quest->actorSkeleton = std::make_shared<Skeleton>(*skeleton);
    quest->parameters = params;
    quest->instrumentSkeleton = std::move(instrument);
    Skeleton& s = *quest->actorSkeleton;

    // A guitar or violin takes precedence over AR tags when a skeleton has both.
    if (s.hasGuitarPositiveX(-1) || s.hasGuitarNegativeX(-1) || s.hasViolin(-1))
        quest->instrumentMode = 2;
    else if (s.hasARTags(-1))
        quest->instrumentMode = 1;

    logNote("adding scaling quest: color %d, scaling %d, sym %d, update %d, poses %d, histogramSize: (%d, %d, %d)",
            int(params.doColoring), int(params.doScaling), int(params.useSymmetricColoring), int(params.updateColors),
            params.numPoses, params.histogramSize[0], params.histogramSize[1], params.histogramSize[2]);

    // An id is assigned only if there are no sub-skeletons yet. A skeleton whose sub-skeletons all
    // belong to other actors is therefore refused by the next test.
    if (s.getSubSkeletons().empty()) assignActorId(quest->actorSkeleton, uint32_t(actorId));
    if (!s.hasSubSkeleton(uint32_t(actorId))) {
        logWarning("cannot add scaling quest. something went wrong.");
        return;
    }

    if (snapData && snapData->pose) {
        const std::shared_ptr<PoseBuffer>& snapped = snapData->pose;
        quest->posesByTimestamp[snapped->getTimestamp()] = snapped;
        // The snap counts as the first entry towards the goal, and its presence later makes
        // finishQuest set startTracking.
        quest->secondPoses.push_back(*snapData);
        std::vector<float> values = snapped->pose;
        // Zeroes the first six values in a copy, so the stored pose keeps them and only
        // skeletonState is computed without them. The minimum keeps the fill inside a pose with
        // fewer values.
        std::fill_n(values.begin(), std::min<size_t>(6, values.size()), 0.0f);
        SkeletonState state(std::shared_ptr<const Skeleton>(quest->actorSkeleton));
        state.update(values);
        quest->secondPoses[0].skeletonState = state;
    } else if (snapData) {
        logWarning("ActorScalingNode::addActorScalingQuest: the snap data hold no pose; starting without it");
    }

    std::vector<Constraint> constraints;
    for (const SkeletonMarker& m : s.markers) {
        if (!isFootMarker(m.name)) continue;
        Constraint c;
        // Each foot marker is tied to the half plane along the y axis at value 0, the height on
        // which makeSnapPose sets the lowest proxy. The target indices of -1 name no actor or
        // joint.
        c.type = int32_t(ConstraintType::HALFPLANE);
        c.originActor = actorId;
        c.originJoint = m.parentJoint;
        c.originOffset = {m.offset[0], m.offset[1], m.offset[2]};
        c.targetActor = -1;
        c.targetJoint = -1;
        c.targetOffset = {0, 0, 0};
        c.vector = {0, 1, 0};
        c.value = 0;
        c.weight = FOOT_CONSTRAINT_WEIGHT;
        constraints.push_back(c);
    }
    // The markers found are dropped altogether, not topped up: with 7 of them the list is cleared
    // and filled from the named pose "Snap" alone.
    if (constraints.size() < MIN_FOOT_CONSTRAINTS) {
        logWarning("ActorScalingNode::addActorScalingQuest: using legacy floor constraints!");
        constraints.clear();
        s.namedPosesConstraints("Snap", constraints);
    }
    const std::vector<Constraint>& constr = constraints;
    for (size_t i = 0; i < constr.size(); ++i) {
        const Constraint& c = constr[i];
        // Guards the joint lookup below against an index past the end, which matters for
        // constraints that come from the named pose.
        VELLIM_CHECK(constr[i].originJoint < (int)quest->actorSkeleton->getNumJoints());
        // A constraint on no joint cannot hold a foot.
        if (c.originJoint < 0) continue;
        const std::string& name = s.joints[size_t(c.originJoint)].name;
        if (c.type != int32_t(ConstraintType::HALFPLANE)) continue;
        if (name.find("Toe") == std::string::npos && name.find("Foot") == std::string::npos) continue;
        // The copy is bound to this actor for the conversion, while the pair stored below keeps
        // the constraint as it was given.
        Constraint local = c;
        local.originActor = actorId;
        // Constraints are converted one at a time, so the first marker returned belongs to this
        // constraint.
        auto markers = createPluginConstraints(std::make_shared<ConstraintsBuffer>(std::vector<Constraint>{local}, 0), 0,
                                               quest->actorSkeleton);
        if (!markers || markers->markers.empty()) continue;
        quest->floorConstraints.emplace_back(c, markers->markers[0]);
    }

    quest->creationTime = double(getTime()) * 1e-6;
    VellimMutexLocker lock(questLock);
    questList.push_back(std::move(quest));
}

// Removes the first quest of the actor and leaves any further one. A quest that process has
// already taken off the list is not found here, so its result can still be emitted after this
// call.
void ActorScalingNode::deleteActorScalingQuest(int32_t actorId) {
    {
        VellimMutexLocker lock(questLock);
        for (auto it = questList.begin(); it != questList.end(); ++it)
            if ((*it)->actorId == actorId) {
                questList.erase(it);
                return;
            }
    }
    logWarning("ActorScalingNode::deleteActorScalingQuest: could not delete scaling quest for actor %x",
               unsigned(actorId));
}

// Replaces the contents of entries with one line per waiting quest. A quest that does both scaling
// and colouring is shown as scaling.
void ActorScalingNode::progressText(std::vector<ActorScalingProgress>& entries) {
    entries.clear();
    VellimMutexLocker lock(questLock);
    for (const auto& q : questList) {
        ActorScalingProgress p;
        p.actorId = q->actorId;
        p.progress = questProgress(*q);
        p.text = q->parameters.doColoring && !q->parameters.doScaling ? "Coloring..." : "Scaling...";
        entries.push_back(std::move(p));
    }
}

// The returned list is a copy, but its quests are the shared objects that process keeps filling
// under questLock.
std::vector<std::shared_ptr<actorScalingRequest_t>> ActorScalingNode::quests() {
    VellimMutexLocker lock(questLock);
    return questList;
}

void ActorScalingNode::process(int64_t startTime, int64_t endTime) {
    // The sum is formed in 128 bits because two large 64-bit timestamps could overflow before the
    // division.
    const int64_t mid = int64_t((__int128(startTime) + endTime) / 2);
    std::vector<std::shared_ptr<ImageBuffer>> images;
    for (const auto& image : imageReceiver.data)
        if (image) images.push_back(image);
    std::shared_ptr<PoseBuffer> pose;
    // Picks the pose nearest to the middle of the time span; on a tie the earlier one in the list
    // stays.
    for (const auto& p : poseReceiver.data)
        if (p && (!pose || std::llabs(p->getTimestamp() - mid) < std::llabs(pose->getTimestamp() - mid))) pose = p;

    std::shared_ptr<actorScalingRequest_t> finished;
    {
        VellimMutexLocker lock(questLock);
        for (const auto& q : questList) {
            // Without a pose nothing is added, yet the search below still runs, so a quest that is
            // already full can finish in this call.
            if (questProgress(*q) >= 1.0f || !pose) continue;
            std::vector<float> values = actorValues(*pose, q->actorId, q->actorSkeleton->dofs.size());
            if (values.empty()) continue;
            multiposeData_t entry;
            entry.images = images;
            // The entry gets a new pose buffer with just this actor's values, so its length
            // matches the dofs of the quest's skeleton.
            entry.pose = std::make_shared<PoseBuffer>(values, pose->getTimestamp(), pose->getLength());
            q->posesByTimestamp[pose->getTimestamp()] = entry.pose;
            q->firstPoses.push_back(std::move(entry));
        }
        // Stops after the first full quest: erasing invalidates the iterator, and one scaling run
        // per call is enough work for this thread. Other full quests wait for later calls.
        for (auto it = questList.begin(); it != questList.end(); ++it)
            if (questProgress(**it) >= 1.0f) {
                finished = *it;
                questList.erase(it);
                break;
            }
    }
    if (!finished) return;
    // Runs after the lock is released, so adding, deleting and listing quests do not block during
    // the scaling. A null result emits nothing.
    if (auto result = finishQuest(finished, mid)) resultEmitter.addData(result);
}

// Thins the gathered entries, runs the scaling on them and packs the result. It returns null when
// there is no pose or when the scaling fails, and the quest is not put back on the list.
std::shared_ptr<ActorScalingResultBuffer> ActorScalingNode::finishQuest(
    const std::shared_ptr<actorScalingRequest_t>& quest, int64_t timestamp) {
    // The quest is off the list: nobody else reaches its pose lists now.
    std::vector<multiposeData_t> all = quest->secondPoses;
    // The snap entry goes in front, so it has index 0 and is always among the chosen ones.
    all.insert(all.end(), quest->firstPoses.begin(), quest->firstPoses.end());
    std::vector<multiposeData_t> chosen;
    // Takes every third entry, which spreads the poses over the gathering time: 12 entries give
    // indices 0, 3, 6 and 9, the four poses asked for.
    for (size_t i = 0; i < all.size(); i += ENTRIES_PER_POSE) chosen.push_back(all[i]);
    if (chosen.empty()) {
        logWarning("ActorScalingNode: the scaling quest of actor %x ends without poses", unsigned(quest->actorId));
        return nullptr;
    }
    std::shared_ptr<ActorInitialization> init;
    {
        VellimMutexLocker lock(questLock);
        // Covers a quest that fills up before setCamerasAndBackgrounds has created the object.
        if (!initialization) initialization = std::make_shared<ActorInitialization>(0.0f, 0.0f);
        init = initialization;
    }
    std::shared_ptr<Skeleton> scaled;
    try {
        if (!init->doScaling(quest->actorSkeleton, chosen, scaled, quest->parameters, debugOutput_t(), nullptr, nullptr) ||
            !scaled) {
            logWarning("ActorScalingNode: the scaling of actor %x did not finish", unsigned(quest->actorId));
            return nullptr;
        }
    } catch (const std::exception& e) {
        // The tracking thread carries on; the quest is given up.
        logAtLevel(LOG_ERROR, "ActorScalingNode: scaling actor %x failed: %s", unsigned(quest->actorId), e.what());
        return nullptr;
    }
    auto result = std::make_shared<ActorScalingResultBuffer>(timestamp);
    result->actorId = quest->actorId;
    result->skeleton = scaled;
    // Uses the latest chosen pose, or the one given when the quest was added if that entry has
    // none.
    result->pose = chosen.back().pose ? chosen.back().pose->pose : quest->pose;
    result->startTracking = !quest->secondPoses.empty();
    return result;
}

// Returns a score, not a cosine: the geometric mean over all bones of pi/2 minus the angle between
// the two directions, weighted by bone length in the first pose. Equal poses give about 1.526. If
// a bone of length 300 agrees and one of length 100 is turned by 90 degrees, the score falls to
// about 0.65.
float boneDirectionCosine(const SkeletonState& sstate1, const SkeletonState& sstate2) {
    VELLIM_CHECK(sstate1.getRawSkeleton() != nullptr && sstate2.getRawSkeleton() != nullptr);
    // The joints and parents of the first skeleton index the positions of both states, so the two
    // must have the same layout.
    VELLIM_CHECK(sstate1.getRawSkeleton()->getNumDofs() == sstate2.getRawSkeleton()->getNumDofs());
    VELLIM_CHECK(sstate1.getRawSkeleton()->getNumJoints() == sstate2.getRawSkeleton()->getNumJoints());
    const Skeleton& skel = *sstate1.getRawSkeleton();
    const std::vector<Float3>& pa = sstate1.jointPositions().jointPositions;
    const std::vector<Float3>& pb = sstate2.jointPositions().jointPositions;
    const float halfPi = float(M_PI) / 2.0f;
    float sum = 0.0f, weight = 0.0f;
    for (int j = 0; j < skel.getNumJoints(); ++j) {
        const int p = skel.joints[size_t(j)].parent;
        if (p == -1) continue;
        float u[3], v[3];
        for (int k = 0; k < 3; ++k) {
            u[k] = pa[size_t(j)][size_t(k)] - pa[size_t(p)][size_t(k)];
            v[k] = pb[size_t(j)][size_t(k)] - pb[size_t(p)][size_t(k)];
        }
        const float uu = u[0] * u[0] + u[1] * u[1] + u[2] * u[2];
        const float vv = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
        // Skips bones shorter than 0.001 in either pose, which have no usable direction and would
        // lead to a division by almost zero.
        if (uu < 1e-6f || vv < 1e-6f) continue;
        const float lu = std::sqrt(uu), lv = std::sqrt(vv);
        float cosine = (u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) / (lu * lv);
        // Rounding may push the quotient slightly past 1, which is tolerated here and clamped
        // below so that acos stays defined. A NaN fails this check.
        VELLIM_CHECK(cosine > -1.001f && cosine < 1.001f);
        cosine = std::min(std::max(cosine, -0.999f), 0.999f);
        const float theta = std::acos(cosine);
        // The lower bound of 0.05 keeps the logarithm defined for bones turned by 90 degrees or
        // more, so one such bone lowers the score without forcing it to zero.
        sum += lu * std::log(std::max(halfPi - theta, 0.05f));
        weight += lu;
    }
    // With no measurable bone the weight is 0, and the result is 1 instead of a division by zero.
    return weight != 0.0f ? std::exp(sum / weight) : 1.0f;
}
