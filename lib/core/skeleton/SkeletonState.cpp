/*
 * Turns a flat vector of dof values into a posed skeleton. bind() sizes the arrays for one
 * skeleton and marks the state invalid; update(), setParameters() and resetPose() fill the
 * parameters and hand over to setFromReferenceSkeleton(), which poses the joints, derives proxies,
 * markers and handles from their global transforms, and sets the valid flag. The accessors that
 * hand out pose arrays check that flag, so a pose has to come before a read. JointTransforms runs
 * the same joint pass on storage of its own, without the derived outputs.
 */
#include "core/skeleton/SkeletonState.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/JointTransforms.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonMath.h"

namespace {

inline void sinCos(float v, float& s, float& c) {
#if defined(__GLIBC__)
    ::sincosf(v, &s, &c);
#else
    s = std::sin(v);
    c = std::cos(v);
#endif
}

#if defined(__GNUC__)
// Four floats in one register: a transform column, or the three coordinates of
// a point with a spare lane. The column form of the products maps straight
// onto the vector units.
typedef float Lanes __attribute__((vector_size(16)));
inline Lanes load4(const float* p) {
    Lanes v;
    // The copy works for any float address, whereas reading through a cast pointer would demand
    // 16-byte alignment.
    std::memcpy(&v, p, sizeof(v));
    return v;
}
inline void store4(float* p, Lanes v) { std::memcpy(p, &v, sizeof(v)); }

// out = parent * [A | t] for an affine parent; A is 3 x 3 column-major. The
// parent's last row (0 0 0 1) carries over to the result.
inline void composeLinear(const float* g, const float* a, const float* t, float* out) {
    const Lanes c0 = load4(g), c1 = load4(g + 4), c2 = load4(g + 8), c3 = load4(g + 12);
    const Lanes r0 = c0 * a[0] + c1 * a[1] + c2 * a[2];
    const Lanes r1 = c0 * a[3] + c1 * a[4] + c2 * a[5];
    const Lanes r2 = c0 * a[6] + c1 * a[7] + c2 * a[8];
    // Only this column adds c3, because t is a point. With a parent whose last row is 0 0 0 1, the
    // fourth lane becomes 1 here and 0 in the other columns.
    const Lanes r3 = c0 * t[0] + c1 * t[1] + c2 * t[2] + c3;
    store4(out, r0);
    store4(out + 4, r1);
    store4(out + 8, r2);
    store4(out + 12, r3);
}

// out = parent * [s I | t].
inline void composeScaled(const float* g, float s, const float* t, float* out) {
    const Lanes c0 = load4(g), c1 = load4(g + 4), c2 = load4(g + 8), c3 = load4(g + 12);
    // The scale multiplies the three linear columns only; t is given in the parent's frame and is
    // not scaled by s.
    store4(out, c0 * s);
    store4(out + 4, c1 * s);
    store4(out + 8, c2 * s);
    store4(out + 12, c0 * t[0] + c1 * t[1] + c2 * t[2] + c3);
}

// Linear part of g applied to v, and g applied to the point v.
inline Float3 linearTimes(const float* g, const Float3& v) {
    const Lanes r = load4(g) * v[0] + load4(g + 4) * v[1] + load4(g + 8) * v[2];
    return Float3{r[0], r[1], r[2]};
}
inline Float3 pointTimes(const Transform4f& t, const Float3& v) {
    const float* g = t.data();
    const Lanes r = load4(g) * v[0] + load4(g + 4) * v[1] + load4(g + 8) * v[2] + load4(g + 12);
    return Float3{r[0], r[1], r[2]};
}
#else
// This form writes out while still reading g, so the two must not overlap. poseJoints() ensures
// that, as a parent's index is below its child's.
inline void composeLinear(const float* g, const float* a, const float* t, float* out) {
    for (int c = 0; c < 3; ++c) {
        const float a0 = a[c * 3 + 0], a1 = a[c * 3 + 1], a2 = a[c * 3 + 2];
        for (int r = 0; r < 4; ++r) out[c * 4 + r] = g[r] * a0 + g[4 + r] * a1 + g[8 + r] * a2;
    }
    for (int r = 0; r < 4; ++r) out[12 + r] = g[r] * t[0] + g[4 + r] * t[1] + g[8 + r] * t[2] + g[12 + r];
}
inline void composeScaled(const float* g, float s, const float* t, float* out) {
    for (int i = 0; i < 12; ++i) out[i] = g[i] * s;
    for (int r = 0; r < 4; ++r) out[12 + r] = g[r] * t[0] + g[4 + r] * t[1] + g[8 + r] * t[2] + g[12 + r];
}
inline Float3 linearTimes(const float* g, const Float3& v) {
    return Float3{g[0] * v[0] + g[4] * v[1] + g[8] * v[2], g[1] * v[0] + g[5] * v[1] + g[9] * v[2],
                  g[2] * v[0] + g[6] * v[1] + g[10] * v[2]};
}
inline Float3 pointTimes(const Transform4f& t, const Float3& v) { return skelmath::transformPoint(t, v); }
#endif

// Writes [A | t] as a full 4 x 4 transform for a record without a parent, spreading the nine
// entries of A over padded columns. It also supplies the last row 0 0 0 1 that the compose helpers
// pass down the chain.
inline void rootLinear(const float* a, const float* t, float* out) {
    for (int c = 0; c < 3; ++c) {
        out[c * 4 + 0] = a[c * 3 + 0];
        out[c * 4 + 1] = a[c * 3 + 1];
        out[c * 4 + 2] = a[c * 3 + 2];
        out[c * 4 + 3] = 0.0f;
    }
    out[12] = t[0];
    out[13] = t[1];
    out[14] = t[2];
    out[15] = 1.0f;
}

// Where one pass over the joint records puts its results. jointValues, trig
// (2 n floats of scratch) and global are required; the derived outputs are
// filled when scales is given (then all of them are).
struct JointPass {
    // The pointers are borrowed: the caller owns the storage and provides one entry per joint
    // record in each output array.
    float* jointValues = nullptr;
    float* trig = nullptr;
    Transform4f* global = nullptr;
    float* scales = nullptr;
    Float3* positions = nullptr;
    Float3* globalAxes = nullptr;
    uint32_t* types = nullptr;
    const Float3* axisOverrides = nullptr; // free rotation axes of the first records
    // Records from this index on use their own axis; with zero, axisOverrides is not read.
    size_t axisOverrideCount = 0;
};

// Joint values and global transforms of every record for the dof values P (m
// of them), and with scales also the records' proxy scales, positions, global
// axes and types.
void poseJoints(const Skeleton& skel, const float* P, size_t m, const JointPass& out) {
    const size_t n = skel.joints.size();
    if (n == 0) return;
    // scales stands for the whole derived group. JointTransforms leaves it null and gets only
    // joint values and transforms.
    const bool derived = out.scales != nullptr;
    float* JP = out.jointValues;
    const Joint* J = skel.joints.data();
    // Sines and cosines first, in a pass of their own: kept out of the
    // transform chain, the library calls do not stall it.
    float* sines = out.trig;
    float* cosines = sines + n;
    for (size_t i = 0; i < n; ++i) {
        // A joint value is the constant plus the weighted dof values: constant 0.5 with one
        // influence of weight 2 on a dof at 0.25 gives 0.5 + 0.25 * 2 = 1.
        float v = J[i].mapConstant;
        for (const Influence& inf : J[i].influences) {
            // The cast turns a negative dof index into a huge one, so a single comparison rejects
            // both ends of the range.
            VELLIM_CHECK(static_cast<size_t>(inf.dof) < m);
            v += P[inf.dof] * inf.weight;
        }
        JP[i] = v;
        // Slots of other joint types are left unwritten; the next pass reads them only for type
        // 'r'.
        if (J[i].type == 'r') sinCos(v, sines[i], cosines[i]);
    }

    Transform4f* G = out.global;
    for (size_t j = 0; j < n; ++j) {
        const Joint& joint = J[j];
        const Float3& a = j < out.axisOverrideCount ? out.axisOverrides[j] : joint.axis;
        const float v = JP[j];
        const int parent = joint.parent;
        // Parents must come before their children, because G[parent] has to be finished when
        // record j reads it. A negative parent passes and marks a root.
        VELLIM_CHECK(parent < static_cast<int>(j));
        const float* gp = parent >= 0 ? G[parent].data() : nullptr;
        float* g = G[j].data();
        const float* o = joint.offset.data();
        float f = 1.0f;

        switch (joint.type) {
        case 'r': {
            const float s = sines[j], c = cosines[j];
            const float C = 1.0f - c;
            const float ax = a[0], ay = a[1], az = a[2];
            // Axis-angle rotation, stored column by column; v is in radians and the axis must have
            // unit length for this to be a pure rotation. For axis (0, 0, 1) and a quarter turn, s
            // = 1 and c = 0 give the columns (0, 1, 0), (-1, 0, 0), (0, 0, 1), so x turns into y.
            const float R[9] = {c + C * ax * ax,      C * ay * ax + s * az, C * az * ax - s * ay,
                                C * ax * ay - s * az, c + C * ay * ay,      C * az * ay + s * ax,
                                C * ax * az + s * ay, C * ay * az - s * ax, c + C * az * az};
            if (gp)
                composeLinear(gp, R, o, g);
            else
                rootLinear(R, o, g);
            break;
        }
        case 't': {
            static const float I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
            // The value slides the record along its axis from its offset: offset (0, 10, 0), axis
            // (1, 0, 0) and v = 3 give (3, 10, 0).
            const float t[3] = {o[0] + v * a[0], o[1] + v * a[1], o[2] + v * a[2]};
            if (gp)
                composeScaled(gp, 1.0f, t, g);
            else
                rootLinear(I, t, g);
            break;
        }
        case 's': {
            // The value is the base-2 logarithm of a uniform scale: 0 keeps the size, 1 doubles
            // it, -1 halves it. The factor enters the transform, so it also reaches the offsets of
            // the descendants.
            const float k = std::exp2(v);
            const float K[9] = {k, 0, 0, 0, k, 0, 0, 0, k};
            if (gp)
                composeScaled(gp, k, o, g);
            else
                rootLinear(K, o, g);
            break;
        }
        default: {
            // A 'v' record leaves the geometry alone and changes only the proxy scale: v = 0.5
            // gives 1.5, while v = -2 would give -1 and is held at 0.1, so the factor stays
            // positive.
            if (joint.type == 'v') f = std::max(0.1f, 1.0f + v);
            static const float I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
            if (gp)
                composeScaled(gp, 1.0f, o, g);
            else
                rootLinear(I, o, g);
            break;
        }
        }
        if (!derived) continue;
        out.types[j] = static_cast<uint32_t>(joint.type);
        // Proxy scales multiply down the chain: a parent at 1.5 and f = 2 give 3. Only 'v' records
        // contribute a factor other than 1.
        out.scales[j] = gp ? f * out.scales[parent] : f;
        out.positions[j] = Float3{g[12], g[13], g[14]};
        // g already contains the record's own rotation, which leaves its axis unmoved. Scales
        // further up can stretch the result, so it is normalised; a zero vector is left alone
        // rather than divided by zero.
        Float3 ga = linearTimes(g, a);
        const float len = std::sqrt(ga[0] * ga[0] + ga[1] * ga[1] + ga[2] * ga[2]);
        if (len > 0.0f) {
            const float inv = 1.0f / len;
            ga[0] *= inv;
            ga[1] *= inv;
            ga[2] *= inv;
        }
        out.globalAxes[j] = ga;
    }
}

} // namespace

SkeletonState::SkeletonState() = default;

// The pointer is not owned here; the caller must keep the skeleton alive for as long as the state
// uses it.
SkeletonState::SkeletonState(const Skeleton* skeleton) { bind(skeleton); }

SkeletonState::SkeletonState(std::shared_ptr<const Skeleton> skeleton) : sharedSkeleton(std::move(skeleton)) {
    // bind() gets the pointer from the member, since the argument has just been moved from.
    bind(sharedSkeleton.get());
}

// A vector of the wrong size is logged and dropped by update(), which leaves the new state bound
// but not valid.
SkeletonState::SkeletonState(const Skeleton* skeleton, const std::vector<float>& dofValues) : SkeletonState(skeleton) {
    update(dofValues);
}

SkeletonState::SkeletonState(std::shared_ptr<const Skeleton> skeleton, const std::vector<float>& dofValues)
    : SkeletonState(std::move(skeleton)) {
    update(dofValues);
}

SkeletonState::~SkeletonState() = default;

// Sizes every joint, proxy and marker array for the skeleton and drops any earlier pose by
// clearing valid. The handle arrays are left to setFromReferenceSkeleton(), which sizes them when
// posing.
void SkeletonState::bind(const Skeleton* skeleton) {
    referenceSkeleton = skeleton;
    valid = false;
    if (!skeleton) return;
    const size_t n = skeleton->joints.size();
    parameters.assign(skeleton->dofs.size(), 0.0f);
    jointParameters.assign(n, 0.0f);
    joints.jointPositions.assign(n, Float3{0, 0, 0});
    joints.globalAxes.assign(n, Float3{0, 0, 0});
    joints.globalTransforms.assign(n, identityTransform());
    joints.proxyScales.assign(n, 1.0f);
    joints.jointTypes.assign(n, 0u);
    trigScratch.assign(2 * n, 0.0f);
    proxyState.position.assign(skeleton->proxies.size(), Float3{0, 0, 0});
    proxyState.variance.assign(skeleton->proxies.size(), 0.0f);
    markerPositions.assign(skeleton->markers.size(), Float3{0, 0, 0});
}

void SkeletonState::setSkeleton(std::shared_ptr<const Skeleton> skeleton) {
    VELLIM_CHECK(skeleton != nullptr);
    // Setting the skeleton already in use keeps the current pose. A different one zeroes the
    // parameters and needs a new pose before the next checked read.
    if (skeleton.get() == referenceSkeleton) return;
    sharedSkeleton = std::move(skeleton);
    bind(sharedSkeleton.get());
}

void SkeletonState::update(const std::vector<float>& dofValues) { update(dofValues.data(), dofValues.size()); }

void SkeletonState::update(const float* dofValues, size_t count) {
    VELLIM_CHECK(referenceSkeleton != nullptr);
    const size_t n = referenceSkeleton->dofs.size();
    // On a size mismatch nothing is changed: the former parameters, pose and valid flag stay in
    // place, and the caller learns of it only from the log.
    if (parameters.size() != n || count != parameters.size()) {
        logWarning("SkeletonState::update failed (new params.size() = %u, parameters.size() = %u, skelDofs.size() = "
                   "%u, valid = %d)",
                   static_cast<unsigned>(count), static_cast<unsigned>(parameters.size()), static_cast<unsigned>(n),
                   valid ? 1 : 0);
        return;
    }
    // An empty vector may hand over a null pointer, so a zero count skips the copy.
    if (count) std::copy(dofValues, dofValues + count, parameters.begin());
    setFromReferenceSkeleton();
}

// Picks one pose out of a vector that stores the shared dof values once, followed by one block of
// the remaining dofs per pose. This relies on the shared dofs coming first in the skeleton's
// order.
void SkeletonState::setParameters(const std::vector<float>& params, int poseIndex) {
    VELLIM_CHECK(referenceSkeleton != nullptr);
    VELLIM_CHECK(parameters.size() == referenceSkeleton->dofs.size());
    VELLIM_CHECK(params.size() >= parameters.size());
    const size_t n = parameters.size();
    // A negative index counts as pose 0. Passing n instead of params.size() lets a longer vector
    // through the size test in update().
    if (poseIndex <= 0) {
        update(params.data(), n);
        return;
    }
    size_t shared = 0;
    for (const Dof& d : referenceSkeleton->dofs)
        if (d.isShared()) ++shared;
    const size_t block = n - shared;
    // With 10 dofs of which 4 are shared, a block is 6 long; pose 2 starts at 4 + 2 * 6 = 16 and
    // ends before 22, so params needs at least 22 values.
    const size_t from = shared + static_cast<size_t>(poseIndex) * block;
    VELLIM_CHECK(from + block <= params.size());
    std::copy(params.begin(), params.begin() + static_cast<std::ptrdiff_t>(shared), parameters.begin());
    std::copy(params.begin() + static_cast<std::ptrdiff_t>(from),
              params.begin() + static_cast<std::ptrdiff_t>(from + block),
              parameters.begin() + static_cast<std::ptrdiff_t>(shared));
    setFromReferenceSkeleton();
}

void SkeletonState::resetPose() {
    VELLIM_CHECK(referenceSkeleton != nullptr);
    const size_t n = referenceSkeleton->dofs.size();
    if (parameters.size() == n) {
        // Shared dofs are zeroed as well, unlike in getExtent(), which keeps them.
        std::fill(parameters.begin(), parameters.end(), 0.0f);
        setFromReferenceSkeleton();
    } else {
        update(std::vector<float>(n, 0.0f));
    }
}

// Recomputes everything that depends on parameters. The joints come first, because proxies,
// markers and handles are placed with the global transforms from that pass.
void SkeletonState::setFromReferenceSkeleton() {
    VELLIM_CHECK(referenceSkeleton != nullptr);
    const Skeleton& skel = *referenceSkeleton;
    const size_t n = skel.joints.size();
    // The arrays were sized when the skeleton was bound; a skeleton edited since
    // then cannot be posed by this state.
    VELLIM_CHECK(jointParameters.size() == n && joints.globalTransforms.size() == n && trigScratch.size() == 2 * n);

    JointPass pass;
    pass.jointValues = jointParameters.data();
    pass.trig = trigScratch.data();
    pass.global = joints.globalTransforms.data();
    pass.scales = joints.proxyScales.data();
    pass.positions = joints.jointPositions.data();
    pass.globalAxes = joints.globalAxes.data();
    pass.types = joints.jointTypes.data();
    // Entries in localRotationAxis replace the axes of the leading records; when it is empty, each
    // record keeps its own.
    pass.axisOverrides = localRotationAxis.data();
    pass.axisOverrideCount = localRotationAxis.size();
    poseJoints(skel, parameters.data(), parameters.size(), pass);

    const int numJoints = static_cast<int>(n);
    const std::vector<Proxy>& proxies = skel.proxies;
    // Proxies, markers and handles may have been added or removed since binding, so their arrays
    // follow the current counts, whereas the joint count is held fixed by the check above.
    if (proxyState.position.size() != proxies.size()) proxyState.position.resize(proxies.size());
    if (proxyState.variance.size() != proxies.size()) proxyState.variance.resize(proxies.size());
    for (size_t k = 0; k < proxies.size(); ++k) {
        const Proxy& p = proxies[k];
        // A negative joint index means the proxy is not attached: its position is taken as given
        // and its size stays unscaled.
        if (p.jointIndex < 0) {
            proxyState.position[k] = p.position;
            proxyState.variance[k] = p.size;
        } else {
            VELLIM_CHECK(p.jointIndex < numJoints);
            proxyState.position[k] = pointTimes(joints.globalTransforms[static_cast<size_t>(p.jointIndex)], p.position);
            // The value is a scaled size, not a square: size 4 under a proxy scale of 1.5 gives 6.
            // getExtent() uses it as a radius.
            proxyState.variance[k] = joints.proxyScales[static_cast<size_t>(p.jointIndex)] * p.size;
        }
    }

    const std::vector<SkeletonMarker>& markers = skel.markers;
    if (markerPositions.size() != markers.size()) markerPositions.resize(markers.size());
    for (size_t k = 0; k < markers.size(); ++k) {
        const SkeletonMarker& mk = markers[k];
        // Markers follow the same rule as proxies, with the offset taken as the position when
        // there is no parent joint.
        if (mk.parentJoint < 0) {
            markerPositions[k] = mk.offset;
        } else {
            VELLIM_CHECK(mk.parentJoint < numJoints);
            markerPositions[k] = pointTimes(joints.globalTransforms[static_cast<size_t>(mk.parentJoint)], mk.offset);
        }
    }

    const std::vector<Handle>& handles = skel.handles;
    if (handleState.positions.size() != handles.size()) handleState.positions.resize(handles.size());
    if (handleState.orientations.size() != handles.size()) handleState.orientations.resize(handles.size());
    for (size_t k = 0; k < handles.size(); ++k) {
        const Handle& h = handles[k];
        if (h.jointIndex < 0) {
            // A handle without a joint is given in world coordinates.
            handleState.positions[k] = h.position;
            handleState.orientations[k] = h.orientation;
            continue;
        }
        VELLIM_CHECK(h.jointIndex < numJoints);
        const Transform4f& g = joints.globalTransforms[static_cast<size_t>(h.jointIndex)];
        handleState.positions[k] = pointTimes(g, h.position);
        // The handle's own orientation is applied first, in the joint's frame, and the joint's
        // global rotation after it.
        handleState.orientations[k] = skelmath::multiply(skelmath::quaternionFromTransform(g), h.orientation);
    }
    // Set last, once all the arrays belong to the same parameters.
    valid = true;
}

JointTransforms::JointTransforms(std::shared_ptr<const Skeleton> skeleton) : skeleton_(std::move(skeleton)) {
    // Checked before the sizing below, which reads the skeleton. Sharing ownership keeps it alive
    // for later pose() calls.
    VELLIM_CHECK(skeleton_ != nullptr);
    const size_t n = skeleton_->joints.size();
    jointValues_.assign(n, 0.0f);
    trig_.assign(2 * n, 0.0f);
    global_.assign(n, identityTransform());
}

// Returns false on a wrong number of values and then leaves the transforms of the previous call
// untouched.
bool JointTransforms::pose(const std::vector<float>& dofValues) {
    const Skeleton& skel = *skeleton_;
    if (dofValues.size() != skel.dofs.size()) {
        logWarning("JointTransforms::pose failed (%u values for %u dofs)", static_cast<unsigned>(dofValues.size()),
                   static_cast<unsigned>(skel.dofs.size()));
        return false;
    }
    // Sized at construction; a skeleton edited since cannot be posed here.
    VELLIM_CHECK(global_.size() == skel.joints.size());
    JointPass pass;
    pass.jointValues = jointValues_.data();
    pass.trig = trig_.data();
    pass.global = global_.data();
    poseJoints(skel, dofValues.data(), dofValues.size(), pass);
    return true;
}

void SkeletonState::checkValid() const { VELLIM_CHECK(valid); }

const std::vector<float>& SkeletonState::getParameters() const {
    checkValid();
    return parameters;
}

// Gives direct access to one stored dof value, or null for an index out of range. A write through
// the pointer does not move any joint by itself, and rebinding the state can invalidate the
// pointer.
float* SkeletonState::getParameter(int i) {
    checkValid();
    if (i < 0 || static_cast<size_t>(i) >= parameters.size()) return nullptr;
    return &parameters[static_cast<size_t>(i)];
}

// Points at a computed joint value; the next pose pass overwrites whatever is written here.
float* SkeletonState::jointParameter(int i) {
    checkValid();
    if (i < 0 || static_cast<size_t>(i) >= jointParameters.size()) return nullptr;
    return &jointParameters[static_cast<size_t>(i)];
}

const SkeletonState::JointArrays& SkeletonState::jointPositions() const {
    checkValid();
    return joints;
}

const SkeletonState::ProxyState& SkeletonState::getProxyState() const {
    checkValid();
    return proxyState;
}

const std::vector<Float3>& SkeletonState::getMarkerPositions() const {
    checkValid();
    return markerPositions;
}

const SkeletonState::HandleState& SkeletonState::getHandleState() const {
    checkValid();
    return handleState;
}

// Needs no pose: once a skeleton is bound, the array already has its size.
size_t SkeletonState::getNumProxies() const { return referenceSkeleton ? proxyState.position.size() : 0; }

// Places the proxies of one hierarchy level with the joint transforms of the current pose and
// returns them by value. An unposed state gives an empty result instead of a failed check, but on
// a posed one l must be an existing level.
SkeletonState::ProxyState SkeletonState::getLevelProxyState(uint32_t l) const {
    ProxyState result;
    if (!valid || !referenceSkeleton) return result;
    const std::vector<ProxyLevel>& hierarchy = referenceSkeleton->hierarchy;
    VELLIM_CHECK(l < hierarchy.size());
    const std::vector<Proxy>& proxies = hierarchy[l].proxies;
    const int numJoints = static_cast<int>(joints.globalTransforms.size());
    result.position.resize(proxies.size());
    result.variance.resize(proxies.size());
    for (size_t k = 0; k < proxies.size(); ++k) {
        const Proxy& p = proxies[k];
        if (p.jointIndex < 0) {
            result.position[k] = p.position;
            result.variance[k] = p.size;
        } else {
            VELLIM_CHECK(p.jointIndex < numJoints);
            result.position[k] = pointTimes(joints.globalTransforms[static_cast<size_t>(p.jointIndex)], p.position);
            result.variance[k] = joints.proxyScales[static_cast<size_t>(p.jointIndex)] * p.size;
        }
    }
    return result;
}

// Measures an actor in a neutral pose, so the result does not change with its current movement.
// With proxies it is the height along y including their radii; otherwise it is the longest side of
// the box around joints and markers. An actor id is required only when there are several
// sub-skeletons.
float SkeletonState::getExtent(int actorId) const {
    const Skeleton* skel = referenceSkeleton;
    VELLIM_CHECK(skel != nullptr);
    VELLIM_CHECK(skel->getSubSkeletons().size() <= 1 || (actorId != -1 && skel->hasSubSkeleton(actorId)));
    VELLIM_CHECK(valid);

    std::vector<float> neutral(parameters);
    // Shared dofs keep their current values and the others go to zero.
    for (size_t d = 0; d < neutral.size() && d < skel->dofs.size(); ++d)
        if (!skel->dofs[d].isShared()) neutral[d] = 0.0f;
    // A second state takes the neutral pose, so the one held here stays as it was.
    SkeletonState state(skel, neutral);
    VELLIM_CHECK(state.valid);

    size_t j0 = 0, j1 = state.joints.jointPositions.size();
    size_t p0 = 0, p1 = state.proxyState.position.size();
    size_t m0 = 0, m1 = state.markerPositions.size();
    if (skel->getSubSkeletons().size() > 1) {
        const SubSkeleton& s = skel->getSubSkeletons().at(static_cast<uint32_t>(actorId));
        auto range = [](int32_t offset, int32_t count, size_t size, size_t& b, size_t& e) {
            // Both ends are clamped to the array: offset 5 and count 10 in an array of 12 give 5
            // to 12. size is taken by value, so a caller can pass the same variable as size and as
            // the end to be written.
            b = std::min(size, static_cast<size_t>(std::max(offset, 0)));
            e = std::min(size, b + static_cast<size_t>(std::max(count, 0)));
        };
        range(s.jointOffset, s.numJoints, j1, j0, j1);
        range(s.proxyOffset, s.numProxies, p1, p0, p1);
        range(s.markerOffset, s.numMarkers, m1, m0, m1);
    }

    if (p0 < p1) {
        float top = -1000000.0f, bottom = 1000000.0f;
        for (size_t k = p0; k < p1; ++k) {
            const float y = state.proxyState.position[k][1];
            const float r = state.proxyState.variance[k];
            // For example, a proxy at y = 170 with radius 10 and one at y = 5 with radius 5 give
            // 180 - 0 = 180.
            top = std::max(top, y + r);
            bottom = std::min(bottom, y - r);
        }
        return top - bottom;
    }
    Float3 lo{1000000.0f, 1000000.0f, 1000000.0f}, hi{-1000000.0f, -1000000.0f, -1000000.0f};
    auto widen = [&](const Float3& p) {
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], p[a]);
            hi[a] = std::max(hi[a], p[a]);
        }
    };
    for (size_t k = j0; k < j1; ++k) widen(state.joints.jointPositions[k]);
    for (size_t k = m0; k < m1; ++k) widen(state.markerPositions[k]);
    // Starting at zero covers the case of no joints and no markers, where hi - lo would be
    // negative.
    float extent = 0.0f;
    for (int a = 0; a < 3; ++a) extent = std::max(extent, hi[a] - lo[a]);
    return extent;
}
