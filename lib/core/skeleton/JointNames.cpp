// Anatomical joint names and the operations that carry data between skeletons.
#include <cmath>
#include <cstring>

#include "core/misc/VellimException.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonMath.h"
#include "core/skeleton/SkeletonState.h"

namespace {

bool endsWith(const std::string& s, const char* suffix) {
    // The size test must come first, because s.size() - n would wrap around for a name shorter
    // than the suffix.
    const size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

bool isSeparator(char c) { return c == '_' || c == '.' || c == '-'; }
bool isAxisLetter(char c) { return c == 'x' || c == 'y' || c == 'z' || c == 's'; }
bool isKindLetter(char c) { return c == 't' || c == 'r' || c == 's' || c == 'v' || c == 'b'; }

// Inverse of the 3 x 3 linear part of an affine transform, as entries [row][col];
// false when it is singular.
bool invertLinear(const Transform4f& g, float inv[3][3]) {
    // The matrix is stored column by column, so the first row is g[0], g[4], g[8]. The translation
    // in the last column takes no part.
    const float a = g[0], b = g[4], c = g[8];
    const float d = g[1], e = g[5], f = g[9];
    const float h = g[2], i = g[6], k = g[10];
    const float det = a * (e * k - f * i) - b * (d * k - f * h) + c * (d * i - e * h);
    // Written as a negated comparison so that a NaN determinant also counts as singular. inv is
    // then left as the caller set it.
    if (!(std::fabs(det) > 1e-20f)) return false;
    const float s = 1.0f / det;
    inv[0][0] = (e * k - f * i) * s;
    inv[0][1] = (c * i - b * k) * s;
    inv[0][2] = (b * f - c * e) * s;
    inv[1][0] = (f * h - d * k) * s;
    inv[1][1] = (a * k - c * h) * s;
    inv[1][2] = (c * d - a * f) * s;
    inv[2][0] = (d * i - e * h) * s;
    inv[2][1] = (b * h - a * i) * s;
    inv[2][2] = (a * e - b * d) * s;
    return true;
}

Float3 applyMatrix(const float m[3][3], const Float3& v) {
    return Float3{m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
                  m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

} // namespace

// Strips at most one suffix, and the length tests always leave at least one character before it.
// "LeftArm_rx" and "LeftArm_x" both give "LeftArm"; a name without a known ending comes back
// unchanged.
std::string dofNameToJointName(const std::string& n) {
    const size_t L = n.size();
    if (L > 3 && isSeparator(n[L - 3]) && isKindLetter(n[L - 2]) && isAxisLetter(n[L - 1])) return n.substr(0, L - 3);
    if (L > 2 && isSeparator(n[L - 2]) && isAxisLetter(n[L - 1])) return n.substr(0, L - 2);
    if (L >= 5 && endsWith(n, "Roll")) return n.substr(0, L - 4);
    // Longer endings must be tested first, as each of these also ends in the shorter ones.
    // "LeftLowLegScale" becomes "LeftLeg" here; the next test would turn it into "LeftLowUpLeg".
    if (L >= 12 && endsWith(n, "LowLegScale")) return n.substr(0, L - 11) + "Leg";
    if (L >= 9 && endsWith(n, "LegScale")) return n.substr(0, L - 8) + "UpLeg";
    if (L >= 6 && endsWith(n, "Scale")) return n.substr(0, L - 5);
    return n;
}

void Skeleton::applyStreamJointNames() {
    if (streamJointNames.empty()) return;
    for (Joint& j : joints) {
        const std::string base = dofNameToJointName(j.name);
        auto it = streamJointNames.find(base);
        if (it == streamJointNames.end()) continue;
        const std::string rest = base.size() < j.name.size() ? j.name.substr(base.size()) : std::string();
        // Goes through setName so that the label follows the new name. If the map renames
        // "LeftArm" to "Arm", then "LeftArm_rx" becomes "Arm_rx".
        j.setName(it->second + rest);
    }
}

// Gives for each dof of this skeleton the index of the same-named dof in the other, or -1 when
// there is none. The inner loop does not stop at a match, so the last of several equal names wins.
// Weights are 1 throughout, also for unmatched dofs.
void Skeleton::mapDofsByName(const Skeleton& other, std::vector<int32_t>& dofMap, std::vector<float>& weights) const {
    dofMap.assign(dofs.size(), -1);
    weights.assign(dofs.size(), 1.0f);
    for (size_t i = 0; i < dofs.size(); ++i)
        for (size_t j = 0; j < other.dofs.size(); ++j)
            if (dofs[i].name == other.dofs[j].name) dofMap[i] = static_cast<int32_t>(j);
}

// Returns a changed copy in which the joints move by the given world displacements while proxies,
// markers and handles keep their world positions. Those positions are therefore taken from the
// zero pose of the input before new local values are worked out.
std::shared_ptr<Skeleton> displaceJoints(const Skeleton& skeleton, const std::vector<Float3>& jointDisplacement) {
    SkeletonState state(&skeleton, std::vector<float>(skeleton.dofs.size(), 0.0f));
    const std::vector<Float3> proxyWorld = state.getProxyState().position;
    const std::vector<Float3> markerWorld = state.getMarkerPositions();
    const std::vector<Float3> handleWorld = state.getHandleState().positions;
    const SkeletonState::JointArrays& zero = state.jointPositions();

    auto output = std::make_shared<Skeleton>(skeleton);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
    VELLIM_CHECK(output->getNumJoints() == jointDisplacement.size());
#pragma GCC diagnostic pop

    const size_t n = output->joints.size();
    std::vector<Float3> p(n);
    // All target positions are ready before any offset is rewritten, so the joint loop below does
    // not depend on parents coming first.
    for (size_t i = 0; i < n; ++i) p[i] = skelmath::add(zero.jointPositions[i], jointDisplacement[i]);

    // New offsets and local positions are expressed in the frame of the joint
    // that carries them. The displacements change only translations, so every
    // joint keeps the orientation and scale it has in the zero pose.
    std::vector<std::array<std::array<float, 3>, 3>> inverse(n);
    std::vector<bool> invertible(n, false);
    for (size_t i = 0; i < n; ++i) {
        float m[3][3] = {};
        invertible[i] = invertLinear(zero.globalTransforms[i], m);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) inverse[i][static_cast<size_t>(r)][static_cast<size_t>(c)] = m[r][c];
    }
    // Takes a world difference into a joint's frame. A joint with a singular frame, such as one
    // scaled to zero, has no inverse, and the caller's old local value is kept.
    auto toLocal = [&](size_t joint, const Float3& worldDelta, const Float3& fallback) {
        if (!invertible[joint]) return fallback;
        float m[3][3];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) m[r][c] = inverse[joint][static_cast<size_t>(r)][static_cast<size_t>(c)];
        return applyMatrix(m, worldDelta);
    };

    for (size_t i = 0; i < n; ++i) {
        Joint& j = output->joints[i];
        if (j.parent >= 0) {
            const size_t par = static_cast<size_t>(j.parent);
            // With an unrotated parent of scale 2 at the origin and a child 10 away on x, moving
            // only the parent by 1 gives (10 - 1) / 2 = 4.5 as the new offset.
            Float3 local = toLocal(par, skelmath::sub(p[i], p[par]), j.offset);
            // A translation joint adds its own value along its axis after the offset.
            if (j.type == 't') local = skelmath::sub(local, skelmath::scale(j.axis, state.jointParameters[i]));
            // For a translation joint the subtraction above has already altered the fallback, so
            // storing it would shift the old offset. The test leaves that offset untouched.
            if (invertible[par]) j.offset = local;
        } else {
            // A root moves by its own displacement: its offset is given in world space.
            j.offset = skelmath::add(j.offset, jointDisplacement[i]);
        }
        j.restPosition = p[i];
    }
    for (size_t k = 0; k < output->proxies.size(); ++k) {
        Proxy& px = output->proxies[k];
        // Entries without a valid joint keep their position; the marker and handle loops do the
        // same.
        if (px.jointIndex < 0 || static_cast<size_t>(px.jointIndex) >= n) continue;
        const size_t J = static_cast<size_t>(px.jointIndex);
        // Measured from the joint's new position, so the local value absorbs the displacement and
        // the world position stays.
        px.position = toLocal(J, skelmath::sub(proxyWorld[k], p[J]), px.position);
    }
    for (size_t k = 0; k < output->markers.size(); ++k) {
        SkeletonMarker& mk = output->markers[k];
        if (mk.parentJoint < 0 || static_cast<size_t>(mk.parentJoint) >= n) continue;
        const size_t J = static_cast<size_t>(mk.parentJoint);
        mk.offset = toLocal(J, skelmath::sub(markerWorld[k], p[J]), mk.offset);
    }
    for (size_t k = 0; k < output->handles.size(); ++k) {
        Handle& h = output->handles[k];
        if (h.jointIndex < 0 || static_cast<size_t>(h.jointIndex) >= n) continue;
        const size_t J = static_cast<size_t>(h.jointIndex);
        h.position = toLocal(J, skelmath::sub(handleWorld[k], p[J]), h.position);
    }
    // Must follow the edits above so that it works on the final offsets and local positions.
    output->finalize();
    return output;
}
