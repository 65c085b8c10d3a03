// The store itself: singleton, graph, lookups, and the bakes that make and
// refresh a mapping.
#include "opt/retargeting/Retargeting.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "core/bakeskeleton/BakeSkeleton.h"
#include "core/mesh/Character.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "opt/markeropt/MarkerOptimizeeNode.h"
#include "opt/optimizer/LsOptimizer.h"

namespace {
std::mutex& singletonMutex() {
    static std::mutex m;
    return m;
}
std::atomic<Retargeting*>& singleton() {
    static std::atomic<Retargeting*> p{nullptr};
    return p;
}
} // namespace

// ---------------------------------------------------------------------------
// Filter node

RetargetingFilterNode::RetargetingFilterNode() = default;
RetargetingFilterNode::~RetargetingFilterNode() = default;

void RetargetingFilterNode::setConstraints(const std::vector<RetargetingConstraint>& list) {
    VellimMutexLocker guard(constraintsLock);
    constraints = list;
}

std::vector<RetargetingConstraint> RetargetingFilterNode::getConstraints() {
    VellimMutexLocker guard(constraintsLock);
    return constraints;
}

// ---------------------------------------------------------------------------
// Singleton

Retargeting* Retargeting::instance() {
    Retargeting* p = singleton().load(std::memory_order_acquire);
    if (p) return p;
    std::lock_guard<std::mutex> guard(singletonMutex());
    p = singleton().load(std::memory_order_relaxed);
    if (!p) {
        // A constructor that throws leaves nothing behind: the next call tries again.
        p = new Retargeting();
        singleton().store(p, std::memory_order_release);
    }
    return p;
}

void Retargeting::destroyInstance() {
    std::lock_guard<std::mutex> guard(singletonMutex());
    Retargeting* p = singleton().exchange(nullptr);
    delete p;
}

// ---------------------------------------------------------------------------
// Construction: the graph the solver drives

Retargeting::Retargeting() {
    sourceSkeletonEmitter = std::make_shared<EmitterNode<SkeletonBuffer>>("emitterNode");
    targetSkeletonEmitter = std::make_shared<EmitterNode<SkeletonBuffer>>("emitterNode");
    sourcePoseEmitter = std::make_shared<EmitterNode<PoseBuffer>>("emitterNode");
    initPoseEmitter = std::make_shared<EmitterNode<PoseBuffer>>("emitterNode");
    for (Node* n : {static_cast<Node*>(sourceSkeletonEmitter.get()), static_cast<Node*>(targetSkeletonEmitter.get()),
                    static_cast<Node*>(sourcePoseEmitter.get()), static_cast<Node*>(initPoseEmitter.get())})
        n->setCacheSize("emitter", 1);

    optimizedPoseReceiver = std::make_shared<receiver<PoseBuffer>>("pose", nullptr, 1);

    filterNode = std::make_shared<RetargetingFilterNode>();
    filterNode->setCacheSize("marker", 1);

    optimizer = std::make_shared<ls_optimizer>();
    optimizer->setMultiPose(false);
    optimizer->setPolyOrder(0);
    optimizer->setCacheSize("pose", 1);
    optimizer->setConvergence(1.0f);
    optimizer->setMinIterations(50);
    optimizer->setMaxIterations(100);

    markerOptimizee = std::make_shared<MarkerOptimizeeNode>();
    markerOptimizee->setWeight(1.0f);
    optimizer->addOptimizee(markerOptimizee.get());

    connectNodes(filterNode.get(), "sourceSkeleton", sourceSkeletonEmitter.get(), "emitter");
    connectNodes(filterNode.get(), "targetSkeleton", targetSkeletonEmitter.get(), "emitter");
    connectNodes(filterNode.get(), "sourcePose", sourcePoseEmitter.get(), "emitter");
    connectNodes(markerOptimizee.get(), "marker", filterNode.get(), "marker");
    connectNodes(optimizer.get(), "initpose", initPoseEmitter.get(), "emitter");
    connectNodes(optimizer.get(), "skeleton", targetSkeletonEmitter.get(), "emitter");
    connectReceiverDirectly(optimizedPoseReceiver.get(), optimizer.get(), "pose");
}

Retargeting::~Retargeting() {
    // The free receiver goes first, so that no port outlives the node it listens to.
    optimizedPoseReceiver.reset();
}

std::vector<Node*> Retargeting::graphNodes() const {
    return {sourceSkeletonEmitter.get(), targetSkeletonEmitter.get(), sourcePoseEmitter.get(), initPoseEmitter.get(),
            filterNode.get(), optimizer.get(), markerOptimizee.get()};
}

void Retargeting::notifyActorChanged(int32_t actorId) const {
    if (actorChanged) actorChanged(actorId);
}

// ---------------------------------------------------------------------------
// Lookups

bool Retargeting::getMapping(int32_t targetActorId, RetargetingTarget& out) const {
    std::shared_lock<VellimMutex> guard(lock);
    auto it = targets.find(targetActorId);
    if (it == targets.end()) return false;
    out = it->second;
    return true;
}

int Retargeting::getTargetActorId(int32_t sourceActorId) const {
    std::shared_lock<VellimMutex> guard(lock);
    auto it = mappings.find(sourceActorId);
    return it == mappings.end() ? -1 : it->second.targetActorId;
}

std::vector<RetargetingConstraint>& Retargeting::getConstraintsForMappping(int32_t sourceActorId) {
    auto it = mappings.find(sourceActorId);
    if (it != mappings.end()) return it->second.constraints;
    logWarning("Retargeting::getConstraintsForMappping: mapping for actor %x not found", sourceActorId);
    // Callers may have edited the list handed out on an earlier miss.
    noConstraints.clear();
    return noConstraints;
}

RetargetingMapping* Retargeting::findMapping(int32_t sourceActorId) {
    auto it = mappings.find(sourceActorId);
    return it == mappings.end() ? nullptr : &it->second;
}

void Retargeting::removeMapping(int32_t sourceActorId) {
    std::unique_lock<VellimMutex> guard(lock);
    mappings.erase(sourceActorId);
}

bool Retargeting::getActor(int32_t targetActorId, std::unordered_set<std::string>& out) const {
    std::shared_lock<VellimMutex> guard(lock);
    const RetargetingMapping* found = nullptr;
    for (const auto& entry : mappings) {
        if (entry.second.targetActorId == targetActorId) {
            found = &entry.second;
            break;
        }
    }
    if (!found) return false;
    out.clear();
    const Skeleton* skel = found->targetSkel.get();
    if (!skel) return true;
    const int numJoints = skel->getNumJoints();
    for (int index : found->mappedTargetJoints) {
        // From complex joint to parent complex joint; each step moves to a lower
        // record index, so the walk ends.
        int r = index;
        while (r >= 0 && r < numJoints) {
            const std::string name = dofNameToJointName(skel->getJoint(r)->getName());
            if (!out.insert(name).second) break;
            const int next = skel->getComplexJointParent(r);
            if (next >= r) break;
            r = next;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Mapping creation and rebakes

void Retargeting::bakeRetargetingSkeletons(int32_t sourceActorId, int32_t targetActorId,
                                           std::shared_ptr<Skeleton> sourceSkel, std::shared_ptr<Skeleton> targetSkel) {
    if (!sourceSkel || !targetSkel)
        raiseError("Retargeting: no %s skeleton for actor %x", sourceSkel ? "target" : "source",
                   sourceSkel ? targetActorId : sourceActorId);

    RetargetingMapping m;
    m.sourceActorId = sourceActorId;
    m.targetActorId = targetActorId;
    m.sourceSkel = sourceSkel;
    m.targetSkel = targetSkel;

    // The solver must not vary the target's shared dofs (its bone scales).
    for (int i = 0; i < targetSkel->getNumDofs(); ++i)
        if (targetSkel->isDofShared(i)) targetSkel->setDofEnabled(i, false);

    if (targetSkel->getExportRoot()) {
        m.bakedSourceSkel = sourceSkel;
    } else {
        m.sourceState = SkeletonState(std::shared_ptr<const Skeleton>(sourceSkel));
        if (sourceSkel->getExportRoot()) {
            const bakeSkeletonOptions options = bakeSkeletonOptions::forRetargetingSource(*sourceSkel);
            std::vector<float> zeros(static_cast<size_t>(sourceSkel->getNumDofs()), 0.0f);
            std::shared_ptr<Skeleton> baked = bakeSkeleton(m.sourceState, zeros, options, &m.sourceBakeRecord);
            baked->setExportRoot(-1);
            m.bakedSourceSkel = baked;
        } else {
            // Posed at zero as a bake would leave it, so that edits can read it.
            m.sourceState.resetPose();
            m.bakedSourceSkel = sourceSkel;
        }
    }

    std::unique_lock<VellimMutex> guard(lock);
    for (auto it = mappings.begin(); it != mappings.end();) {
        if (it->second.targetActorId == targetActorId)
            it = mappings.erase(it);
        else
            ++it;
    }
    mappings[sourceActorId] = std::move(m);
}

void Retargeting::rebakeActor(RetargetingMapping& m) {
    if (!m.targetSkel) raiseError("Retargeting::rebakeActor: mapping of actor %x has no target skeleton", m.sourceActorId);
    m.targetState = SkeletonState(std::shared_ptr<const Skeleton>(m.targetSkel));
    const bakeSkeletonOptions options = bakeSkeletonOptions::forRebake();

    const size_t numDofs = static_cast<size_t>(m.targetSkel->getNumDofs());
    std::vector<float> bindPose;
    std::shared_ptr<Character> registered;
    bool haveTarget = false;
    {
        std::shared_lock<VellimMutex> guard(lock);
        auto it = targets.find(m.targetActorId);
        if (it != targets.end()) {
            haveTarget = true;
            bindPose = it->second.bindPose;
            registered = it->second.registeredCharacter;
        }
    }
    // A target that was never registered (or a bind pose made for another
    // skeleton) bakes at the zero pose instead of failing the bake.
    if (bindPose.size() != numDofs) bindPose.assign(numDofs, 0.0f);

    m.bakedTargetSkel = bakeSkeleton(m.targetState, bindPose, options, &m.targetBakeRecord);

    if (!haveTarget) return;
    // The character's weights and bind matrices index the joints of the
    // skeleton it was registered with. Handing it the baked skeleton alone
    // would skin vertices with the matrices of other joints (and leave those
    // of joints past the baked count in the rest pose), so the drawn character
    // is rebound to the baked skeleton instead; the registered one stays as it
    // is for the next rebake.
    std::shared_ptr<Character> bound;
    if (registered && registered->inverseBindMatrices.size() == static_cast<size_t>(m.targetSkel->getNumJoints())) {
        bound = bakeCharacter(*registered, m.targetState, m.targetBakeRecord, m.bakedTargetSkel);
    } else if (registered) {
        // Weights of another skeleton cannot be carried over: drawn without mesh.
        logWarning("Retargeting: the character of target %x is bound to another skeleton; its mesh is not shown",
                   m.targetActorId);
        bound = std::make_shared<Character>(nullptr, m.bakedTargetSkel, registered->getName());
    }
    auto bakedState = std::make_shared<SkeletonState>(std::shared_ptr<const Skeleton>(m.bakedTargetSkel));
    std::unique_lock<VellimMutex> guard(lock);
    auto it = targets.find(m.targetActorId);
    if (it == targets.end()) return;
    RetargetingTarget& t = it->second;
    if (bound) t.character = std::move(bound);
    t.state = std::move(bakedState);
    t.skeleton = m.targetSkel;
}
