/*
 * Turns a skeleton into plug-in records in two stages. createActor bakes the skeleton once, fills
 * one heap block with joints, proxies and blend shape names, and leaves the baked skeleton and its
 * maps in a BakedActor. convertToOrvantiPose takes that BakedActor for each pose, moves the dof
 * values onto the baked skeleton, poses it and writes global transforms into a block of their own.
 * The two stages must agree on frames: joint offsets are expressed relative to the same bind
 * rotations that the pose conversion multiplies in. Posing goes through skeleton states cached per
 * thread, so threads don't share one.
 */
#include "core/bakeskeleton/PluginActorRecords.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/histogram_textures/HistogramClassifiers.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/BodyParts.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"

namespace {

// Copies at most size - 1 characters and always ends with 0.
void copyName(char* target, size_t size, const std::string& text) {
    // size must be at least 1, because 0 - 1 wraps around in size_t and the limit is lost. A
    // 64-byte field keeps up to 63 characters; a longer name is cut without notice.
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(target, text.data(), n);
    target[n] = '\0';
}

// Offset rotated by the inverse of q (x, y, z, w), the conjugate over the
// squared norm; for the sandwich product that is the rotation by the
// normalised conjugate. A zero quaternion leaves the offset as it is.
Float3 rotateByInverse(const Float4& q, const Float3& v) {
    const float n2 = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    // Written as a negated comparison so that a NaN norm also returns the offset unchanged.
    if (!(n2 > 0.0f)) return v;
    // Eigen's constructor takes w first, while the arrays here hold it last.
    const Eigen::Quaternionf inverse = Eigen::Quaternionf(q[3], q[0], q[1], q[2]).normalized().conjugate();
    const Eigen::Vector3f r = inverse * Eigen::Vector3f(v[0], v[1], v[2]);
    return Float3{r.x(), r.y(), r.z()};
}

// A state bound to the skeleton, kept per thread so that converting every
// frame's pose binds no new state. A slot is reused only for the same object
// with the same identity and counts.
SkeletonState& boundState(const Skeleton& skeleton) {
    struct Slot {
        const Skeleton* skeleton = nullptr;
        int32_t identity = 0;
        int joints = -1, dofs = -1;
        std::unique_ptr<SkeletonState> state;
    };
    thread_local Slot slots[4];
    thread_local unsigned next = 0;
    // The address alone isn't enough: a new skeleton can be allocated where a deleted one was. An
    // unused slot holds a null pointer and so can't match.
    for (Slot& slot : slots)
        if (slot.skeleton == &skeleton && slot.identity == skeleton.uniqueId && slot.joints == skeleton.getNumJoints() &&
            slot.dofs == skeleton.getNumDofs())
            return *slot.state;
    // Slots are replaced in turn, so the fifth distinct skeleton on a thread takes the slot of the
    // first. A returned reference is good only until later misses come round to its slot.
    Slot& slot = slots[next++ % 4];
    // The state is built before the key is written. If building throws, the slot still pairs its
    // old key with its old state.
    slot.state = std::make_unique<SkeletonState>(&skeleton);
    slot.skeleton = &skeleton;
    slot.identity = skeleton.uniqueId;
    slot.joints = skeleton.getNumJoints();
    slot.dofs = skeleton.getNumDofs();
    return *slot.state;
}

template <class T> T* at(uint8_t* base, size_t offset) { return reinterpret_cast<T*>(base + offset); }

} // namespace

// Must add up the same parts, in the same order, as the offsets in createActor: prefix, actor,
// joints, proxies, then 64 bytes per blend shape name. Counts are widened to size_t before
// multiplying and must not be negative.
size_t orvantiActorBlockSize(int32_t numJoints, int32_t numProxies, int32_t numBlendShapes) {
    return ORVANTI_ACTOR_BLOCK_PREFIX + sizeof(OrvantiActor) + sizeof(OrvantiJoint) * size_t(numJoints) +
           sizeof(OrvantiProxy) * size_t(numProxies) + 64 * size_t(numBlendShapes);
}

size_t orvantiPoseBlockSize(int32_t numTransforms, int32_t numBlendShapes) {
    return sizeof(OrvantiPose) + sizeof(OrvantiTransform) * size_t(numTransforms) + sizeof(float) * size_t(numBlendShapes);
}

void freeOrvantiActor(OrvantiActor* actor) {
    if (!actor) return;
    // The joints, proxies and names live in the same block as the actor, so this one call releases
    // them too. The pointer must be stepped back first because free() accepts only the address
    // that calloc returned.
    std::free(reinterpret_cast<uint8_t*>(actor) - ORVANTI_ACTOR_BLOCK_PREFIX);
}

// Works in a fixed order: bake, number the joints that get a record, gather their scales, then
// allocate and fill. The caller owns the result and releases it with freeOrvantiActor. baked is
// overwritten before the later checks, so it may already be changed when an exception leaves here.
OrvantiActor* createActor(int32_t actorId, const Skeleton& skeleton, std::vector<float> pose, BakedActor& baked,
                          bool keepUnscaled, const std::unordered_map<std::string, Float4>* orientationOverrides,
                          const std::unordered_set<std::string>* keptJoints) {
    // Only the shared dofs (body proportions) shape the record; the motion dofs
    // are the poses' business.
    pose.resize(size_t(skeleton.getNumDofs()), 0.0f);
    for (size_t d = 0; d < pose.size(); ++d)
        if (!skeleton.dofs[d].isShared()) pose[d] = 0.0f;
    SkeletonState state(&skeleton, pose);

    const bakeSkeletonOptions options = bakeSkeletonOptions::forActorRecord(
        skeleton, keptJoints ? *keptJoints : std::unordered_set<std::string>());
    // Clears an earlier bake. sourceJoints is only appended to below, so without this a reused
    // BakedActor would keep its old entries in front.
    baked = BakedActor();
    std::shared_ptr<Skeleton> B = bakeSkeleton(state, pose, options, &baked.bake);
    VELLIM_CHECK(B != nullptr);
    baked.skeleton = B;

    std::vector<int32_t> bones;
    std::unordered_map<uint32_t, uint32_t> position;
    B->collectBoneJoints(bones, position);
    const int32_t G = int32_t(bones.size());
    // Turns a complex joint of the baked skeleton into its record index, or -1 when it has no
    // record or the argument is already negative (the parent of a root).
    auto outputIndex = [&position](int complexJoint) -> int {
        if (complexJoint < 0) return -1;
        auto it = position.find(uint32_t(complexJoint));
        return it == position.end() ? -1 : int(it->second);
    };

    // Each record joint's scale: the x scale of the actor joint's global frame.
    std::vector<float> scales(size_t(G), -1.0f);
    const std::vector<Transform4f>& global = state.jointPositions().globalTransforms;
    const std::vector<int32_t>& jointMap = baked.bake.jointMap;
    for (int v = 0; v < skeleton.getNumJoints(); ++v) {
        const int F = size_t(v) < jointMap.size() ? jointMap[size_t(v)] : BakeResult::NO_JOINT;
        if (F < 0 || F >= B->getNumJoints()) {
            logWarning("Create Actor: joint %s (%d) is baked away", skeleton.joints[size_t(v)].name.c_str(), v);
            continue;
        }
        const int D = B->joints[size_t(F)].complexJointIndex;
        const int H = outputIndex(D);
        if (H >= 0) {
            // Jumps to the last joint of the complex joint, whose frame includes the whole group.
            // With v = 4 and a count of 3, the scale is read at joint 6 and the loop goes on at 7.
            // The max with 0 matters: a count of 0 would step v back and the loop would visit the
            // same joint for ever.
            v += std::max(skeleton.joints[size_t(v)].complexJointCount - 1, 0);
            v = std::min(v, skeleton.getNumJoints() - 1);
            if (H >= G)
                logWarning("Create Actor: invalid scale mapping %d->%d->%d", v, D, H);
            else if (size_t(v) < global.size())
                scales[size_t(H)] = global[size_t(v)][0];
        } else {
            logWarning("Create Actor: joint %s (%d->%d) is baked away", skeleton.joints[size_t(v)].name.c_str(), v, D);
        }
    }

    std::vector<std::string> blendNames;
    if (B->hasBlendShapes()) {
        const int a = B->firstBlendShapeDof();
        for (int k = 0; k < ORVANTI_NUM_BLEND_SHAPES; ++k) {
            std::string n = B->getDofName(a + k);
            // Blend shape names are sent without the dof suffix: "smile_bs" becomes "smile".
            if (n.size() >= 3 && n.compare(n.size() - 3, 3, "_bs") == 0) n.erase(n.size() - 3);
            blendNames.push_back(n);
        }
    }

    // At least five characters are required so that something stands before the extension;
    // "body.FBX" counts as fbx after lowering, a bare ".fbx" does not.
    std::string ext = B->fileName.size() >= 5 ? B->fileName.substr(B->fileName.size() - 4) : std::string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    const bool fbx = ext == ".fbx";
    std::vector<Float4> rest;
    B->computeRestOrientations(rest, fbx ? 1 : 0, nullptr);
    // Guarantees an entry for each record joint, as rest is indexed by g without a check below.
    rest.resize(size_t(G), identityQuaternion());

    const int32_t P = B->getNumProxies();
    const HistogramClassifiers* classifiers = B->getClassifiers().get();
    // A colour per proxy needs a histogram per proxy: refuse before allocating.
    if (classifiers && P > 0) VELLIM_CHECK(size_t(P) - 1 < classifiers->size());

    const int32_t NB = int32_t(blendNames.size());
    uint8_t* block = static_cast<uint8_t*>(std::calloc(1, orvantiActorBlockSize(G, P, NB)));
    if (!block) throw std::bad_alloc();
    const size_t actorAt = ORVANTI_ACTOR_BLOCK_PREFIX;
    const size_t jointsAt = actorAt + sizeof(OrvantiActor);
    const size_t proxiesAt = jointsAt + sizeof(OrvantiJoint) * size_t(G);
    const size_t namesAt = proxiesAt + sizeof(OrvantiProxy) * size_t(P);
    OrvantiActor* actor = at<OrvantiActor>(block, actorAt);
    copyName(actor->name, sizeof(actor->name), B->name);
    actor->id = actorId;
    actor->numJoints = G;
    // These pointers refer to places inside this same block. Copying the bytes elsewhere would
    // leave the copy pointing back here.
    actor->joints = at<OrvantiJoint>(block, jointsAt);
    actor->numProxies = P;
    actor->proxies = at<OrvantiProxy>(block, proxiesAt);
    actor->numBlendShapes = NB;
    actor->blendShapes = reinterpret_cast<char(*)[64]>(block + namesAt);

    for (int32_t g = 0; g < G; ++g) {
        const int s = bones[size_t(g)];
        const Joint& J = B->joints[size_t(s)];
        OrvantiJoint record;
        // The whole struct is copied bytewise into the block, so padding and fields not set below
        // must be zero rather than stack leftovers.
        std::memset(&record, 0, sizeof(record));

        // Two names are in play: the anatomical one selects the type, the streaming one is written
        // out and is also the key for the orientation lookups below. A mapping for "Root" in
        // streamJointNames wins over "Hips".
        const std::string anatomical = dofNameToJointName(J.name);
        auto mapped = B->streamJointNames.find(anatomical);
        const std::string name = mapped != B->streamJointNames.end() ? mapped->second
                                 : anatomical == "Root"               ? std::string("Hips")
                                                                      : anatomical;
        copyName(record.name, sizeof(record.name), name);
        // -1 (no standard id) is the byte 255.
        record.type = int8_t(standardJointId(anatomical));

        int parent = -1;
        const int p = B->getParentComplexJoint(s);
        if (p >= 0) {
            parent = outputIndex(p);
            // When the parent has no record, the grandparent is tried, and failing that the joint
            // hangs on record 0. Thus -1 is left to joints that have no parent at all.
            if (parent < 0) parent = std::max(outputIndex(B->getParentComplexJoint(p)), 0);
        }
        record.parent = parent;

        float n = 1.0f;
        // Global scales are turned into scales relative to the parent: 1.2 under a parent of 1.5
        // gives 0.8. An offset of 8 is then stored as 10, and the scale of 0.8 brings it back to
        // 8.
        if (!keepUnscaled) n = parent >= 0 ? scales[size_t(g)] / scales[size_t(parent)] : scales[size_t(g)];
        // A zero scale would turn the offset into infinities.
        if (n == 0.0f || !std::isfinite(n)) n = 1.0f;
        Float3 offset = keepUnscaled ? J.offset : Float3{J.offset[0] / n, J.offset[1] / n, J.offset[2] / n};
        // Poses report each joint's frame with its bind rotation multiplied on the right. The
        // offset has to be undone by the parent's bind rotation, or the child would land in the
        // wrong place when it is applied in that frame.
        if (parent >= 0 && size_t(parent) < B->bindRotations.size())
            offset = rotateByInverse(B->bindRotations[size_t(parent)], offset);
        std::memcpy(record.offset, offset.data(), sizeof(record.offset));

        // The caller's override comes first, then the skeleton's own streaming orientation, then
        // the computed rest orientation.
        Float4 q = rest[size_t(g)];
        if (orientationOverrides && orientationOverrides->count(name))
            q = orientationOverrides->at(name);
        else if (B->streamJointOrientations.count(name))
            q = B->streamJointOrientations.at(name);
        const float q2 = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
        if (q2 > 0.0f) {
            const float inv = 1.0f / std::sqrt(q2);
            for (float& c : q) c *= inv;
        }
        // Only x, y and z are stored, so w must be non-negative for a reader to recover it from
        // the unit length. q and -q are the same rotation: (0, 0, 0.6, -0.8) is stored as (0, 0,
        // -0.6).
        if (q[3] < 0.0f)
            for (float& c : q) c = -c;
        record.orientation[0] = q[0];
        record.orientation[1] = q[1];
        record.orientation[2] = q[2];

        Float3 scale{n, n, n};
        // Joint scales are read at the last joint of the complex joint: s = 4 with a count of 3
        // uses entry 6.
        const size_t scaleEntry = size_t(s) + size_t(std::max(J.complexJointCount - 1, 0));
        if (scaleEntry < B->jointScales.size())
            for (int k = 0; k < 3; ++k) scale[size_t(k)] *= B->jointScales[scaleEntry][size_t(k)];
        std::memcpy(record.scale, scale.data(), sizeof(record.scale));
        std::memcpy(&actor->joints[g], &record, sizeof(record));

        int32_t source = -1;
        // The first actor joint that was baked into s decides the source, which is then moved to
        // the end of its complex joint. One entry is pushed per record, found or not, so the
        // indices stay in step with the records.
        auto first = std::find(jointMap.begin(), jointMap.end(), s);
        if (first != jointMap.end()) {
            const Joint& S = skeleton.joints[size_t(first - jointMap.begin())];
            source = S.complexJointIndex + S.complexJointCount - 1;
        }
        baked.sourceJoints.push_back(source);
    }

    for (int32_t i = 0; i < P; ++i) {
        const Proxy& proxy = B->proxies[size_t(i)];
        OrvantiProxy record;
        std::memset(&record, 0, sizeof(record));
        // A proxy whose joint has no record is attached to record 0.
        record.joint = std::max(outputIndex(B->getParentComplexJoint(proxy.jointIndex)), 0);
        std::memcpy(record.position, proxy.position.data(), sizeof(record.position));
        record.radius = proxy.size;
        if (classifiers) {
            const Float3 c = classifiers->getColor(size_t(i));
            std::memcpy(record.colour, c.data(), sizeof(record.colour));
        }
        std::memcpy(&actor->proxies[i], &record, sizeof(record));
    }
    for (int32_t k = 0; k < NB; ++k) copyName(actor->blendShapes[k], 64, blendNames[size_t(k)]);
    return actor;
}

// Poses the baked skeleton when there is one and otherwise the actor's own. A short pose is filled
// up with zeros and surplus values are dropped. The block has no prefix, so the caller passes the
// returned pointer straight to free().
OrvantiPose* convertToOrvantiPose(int32_t actorId, int64_t timestamp, const Skeleton& skeleton,
                                  const BakedActor& baked, const std::vector<float>& pose) {
    std::vector<float> q = pose;
    q.resize(size_t(skeleton.getNumDofs()), 0.0f);
    const Skeleton* O = &skeleton;
    if (baked.skeleton) {
        const Skeleton& B = *baked.skeleton;
        O = &B;
        if (B.getNumDofs() == skeleton.getNumDofs()) {
            // Re-rooting poses the actor's skeleton itself (bakeScaleJoints
            // updates the state); otherwise only the baked one is posed.
            if (baked.bake.rerootJoint >= 0)
                bakeScaleJoints(q, baked.bake, boundState(skeleton), baked.skeleton);
            // Runs after the re-rooting, which works on q in the actor's dof order. Dofs mapped to
            // a negative index are dropped, baked dofs that nothing maps to stay 0, and if two
            // share a target the later one wins.
            std::vector<float> mapped(size_t(B.getNumDofs()), 0.0f);
            for (size_t d = 0; d < q.size() && d < baked.bake.dofMap.size(); ++d) {
                const int32_t t = baked.bake.dofMap[d];
                if (t >= 0 && size_t(t) < mapped.size()) mapped[size_t(t)] = q[d];
            }
            q.swap(mapped);
        } else {
            logWarning("skeleton has changed (number of dofs). cannot generate correct OrvantiPose. creating dummy pose.");
            q.assign(size_t(B.getNumDofs()), 0.0f);
        }
    }
    SkeletonState& state = boundState(*O);
    // The cached state still holds the pose of an earlier call, so it must be updated before its
    // transforms are read.
    state.update(q);

    // One entry per complex joint, by its last joint. A count below 1 (a joint
    // that finalize passed over) moves on by one joint so that the walk ends.
    std::vector<int> last;
    for (int j = 0; j < O->getNumJoints();) {
        const int c = std::max(O->joints[size_t(j)].complexJointCount, 1);
        last.push_back(std::min(j + c - 1, O->getNumJoints() - 1));
        j += c;
    }

    const int32_t T = int32_t(last.size());
    const int32_t NB = O->hasBlendShapes() ? ORVANTI_NUM_BLEND_SHAPES : 0;
    uint8_t* block = static_cast<uint8_t*>(std::calloc(1, orvantiPoseBlockSize(T, NB)));
    if (!block) throw std::bad_alloc();
    OrvantiPose* record = at<OrvantiPose>(block, 0);
    record->actor = actorId;
    record->timestamp = timestamp;
    record->numTransforms = T;
    record->transforms = at<OrvantiTransform>(block, sizeof(OrvantiPose));
    record->numBlendShapes = NB;
    record->blendShapes = at<float>(block, sizeof(OrvantiPose) + sizeof(OrvantiTransform) * size_t(T));

    if (NB > 0) {
        // Values past the end of the caller's pose (a dummy pose of a changed
        // skeleton) are 0.
        const int a = O->firstBlendShapeDof();
        for (int k = 0; k < NB; ++k) {
            // A missing first dof (negative a) also gives 0 instead of an index before the start
            // of the pose.
            const long d = long(a) + k;
            const float v = a >= 0 && d < long(pose.size()) ? pose[size_t(d)] : 0.0f;
            std::memcpy(record->blendShapes + k, &v, sizeof(v));
        }
    }

    const std::vector<Transform4f>& global = state.jointPositions().globalTransforms;
    // The root's x scale, read at the last joint of its complex joint; 1 whenever that entry
    // doesn't exist. Only the first transform is divided by it: a root at 10 with scale 2 is
    // reported at 5.
    const float rootScale = !O->jointScales.empty() && O->getNumJoints() > 0 &&
                                    O->joints[0].complexJointCount >= 1 &&
                                    size_t(O->joints[0].complexJointCount - 1) < O->jointScales.size()
                                ? O->jointScales[size_t(O->joints[0].complexJointCount - 1)][0]
                                : 1.0f;
    for (int32_t i = 0; i < T; ++i) {
        const Transform4f& M = global[size_t(last[size_t(i)])];
        OrvantiTransform t;
        t.translation[0] = M[12];
        t.translation[1] = M[13];
        t.translation[2] = M[14];
        if (i == 0 && !O->jointScales.empty() && rootScale != 0.0f)
            for (float& c : t.translation) c /= rootScale;
        Eigen::Matrix3f R;
        // The transform is stored by columns with the translation in elements 12 to 14: row 1,
        // column 2 comes from element 9.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) R(r, c) = M[size_t(c * 4 + r)];
        if (size_t(i) < O->bindRotations.size()) {
            const Float4& b = O->bindRotations[size_t(i)];
            // Must match the frame used for the offsets in createActor; the bind rotation goes on
            // the right because it acts within the joint's own frame.
            R = R * Eigen::Quaternionf(b[3], b[0], b[1], b[2]).toRotationMatrix();
        }
        // R = Rz * Ry * Rx with the angle about z in [0, pi].
        const Eigen::Vector3f e = R.eulerAngles(2, 1, 0);
        // Eigen returns the angles in the order z, y, x, so they are stored reversed, in degrees.
        // Because z can't be negative, a turn of -90 degrees about z comes out as z = 90 with x
        // and y at 180 in size.
        t.rotation[0] = e[2] * 57.29578f;
        t.rotation[1] = e[1] * 57.29578f;
        t.rotation[2] = e[0] * 57.29578f;
        std::memcpy(&record->transforms[i], &t, sizeof(t));
    }
    return record;
}
