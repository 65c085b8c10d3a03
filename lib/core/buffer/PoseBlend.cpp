// Blending the poses of one skeleton.
#include "core/buffer/PoseBuffer.h"

#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/vellimmath/VellimMath.h"

#include <array>
#include <cmath>

namespace {

constexpr float PI_F = 3.1415927f;
constexpr float TWO_PI_F = 6.2831855f;

using Quat = std::array<float, 4>; // x, y, z, w

// The axis is used as given, so the result has unit length only for a unit axis. A quarter turn
// about (0, 0, 1) gives (0, 0, 0.707, 0.707).
Quat axisAngle(const Float3& a, float angle) {
    const float s = std::sin(0.5f * angle);
    return {a[0] * s, a[1] * s, a[2] * s, std::cos(0.5f * angle)};
}

// Hamilton product.
Quat multiply(const Quat& p, const Quat& q) {
    return {p[3] * q[0] + p[0] * q[3] + p[1] * q[2] - p[2] * q[1],
            p[3] * q[1] - p[0] * q[2] + p[1] * q[3] + p[2] * q[0],
            p[3] * q[2] + p[0] * q[1] - p[1] * q[0] + p[2] * q[3],
            p[3] * q[3] - p[0] * q[0] - p[1] * q[1] - p[2] * q[2]};
}

// Rotation matrix of a unit quaternion, column by column.
void toMatrix(const Quat& q, float R[9]) {
    // R[3 * c + r] is row r of column c. The quarter turn about z gives R[1] = 1 and R[3] = -1, so
    // x is carried onto y.
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    R[0] = 1 - 2 * (y * y + z * z);
    R[1] = 2 * (x * y + z * w);
    R[2] = 2 * (x * z - y * w);
    R[3] = 2 * (x * y - z * w);
    R[4] = 1 - 2 * (x * x + z * z);
    R[5] = 2 * (y * z + x * w);
    R[6] = 2 * (x * z + y * w);
    R[7] = 2 * (y * z - x * w);
    R[8] = 1 - 2 * (x * x + y * y);
}

void unitAxis(const Float3& a, float out[3]) {
    const float n = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    // A zero-length axis comes out as zeros instead of dividing by zero.
    for (int k = 0; k < 3; ++k) out[k] = n > 0 ? a[size_t(k)] / n : 0.0f;
}

// Three one-axis joints that together act as a ball joint, outermost first: joints[0] is the
// ancestor and joints[2] the one nearest the leaves. dofs[k] is the single dof that turns
// joints[k].
struct EulerTriple {
    int joints[3];
    int dofs[3];
};

} // namespace

// Works in two passes that both divide by the sum of the weights, so the weights need not add up
// to 1. Dofs outside a recognised ball joint get a weighted mean; the three dofs of a ball joint
// are turned into one quaternion per pose, averaged, and split into angles again.
std::vector<float> PoseBuffer::blendPoses(const Skeleton& skeleton, const std::vector<WeightedPose>& poses) {
    if (poses.empty()) return {};
    // This return comes before the size check and ignores the weight.
    if (poses.size() == 1) return poses.front().first;
    const size_t dofCount = size_t(skeleton.getNumDofs());
    for (const WeightedPose& p : poses)
        if (p.first.size() < dofCount) {
            logWarning("PoseBuffer - blendPoses: a pose has %zu values for a skeleton of %zu dofs", p.first.size(),
                       dofCount);
            return {};
        }
    // Sized like the first pose; values it has beyond the skeleton's dofs stay 0 in the result.
    std::vector<float> result(poses.front().first.size(), 0.0f);

    // Counts the influences that use each dof. A dof that also moves another joint cannot join a
    // ball joint, because rewriting its value from the decomposition would move that other joint
    // as well.
    std::vector<int> useCount(dofCount, 0);
    for (const Joint& j : skeleton.joints)
        for (const Influence& in : j.influences)
            if (in.dof >= 0 && size_t(in.dof) < dofCount) ++useCount[size_t(in.dof)];

    // Ball joints split into three one-axis rotations, found from the leaves up.
    const int jointCount = skeleton.getNumJoints();
    std::vector<char> visited(size_t(jointCount), 0);
    std::vector<char> euler(dofCount, 0);
    std::vector<EulerTriple> triples;
    for (int j = jointCount - 1; j >= 0; --j) {
        if (visited[size_t(j)]) continue;
        const Joint& start = skeleton.joints[size_t(j)];
        if (start.complexRotationCount != 3 || start.type != 'r') continue;
        EulerTriple t{};
        int current = j;
        bool ok = true;
        // Climbs from the start joint through its parents, filling the slots backwards: joint 5
        // with parent 4 and grandparent 3 gives joints {3, 4, 5}.
        for (int k = 2; k >= 0; --k) {
            if (current < 0 || current >= jointCount) {
                ok = false;
                break;
            }
            // Marked before the tests, so a joint reached by a walk that fails is not tried as a
            // start later.
            visited[size_t(current)] = 1;
            const Joint& joint = skeleton.joints[size_t(current)];
            if (joint.type != 'r' || joint.influences.size() != 1) {
                ok = false;
                break;
            }
            const int dof = joint.influences[0].dof;
            if (dof < 0 || size_t(dof) >= dofCount || useCount[size_t(dof)] != 1) {
                ok = false;
                break;
            }
            t.joints[k] = current;
            t.dofs[k] = dof;
            current = joint.parent;
        }
        if (!ok) continue;
        triples.push_back(t);
        // Takes these dofs out of the linear pass; the loop over triples fills them in.
        for (int dof : t.dofs) euler[size_t(dof)] = 1;
    }

    // Values 10 and 20 with weights 1 and 3 give (10 + 60) / 4 = 17.5.
    float sum = 0.0f;
    for (const WeightedPose& p : poses) sum += p.second;
    for (const WeightedPose& p : poses)
        for (size_t i = 0; i < dofCount; ++i)
            if (!euler[i]) result[i] += p.second * p.first[i];
    const float inverse = 1.0f / sum;
    for (size_t i = 0; i < dofCount && i < result.size(); ++i) result[i] *= inverse;

    for (const EulerTriple& t : triples) {
        const Joint* j[3] = {&skeleton.joints[size_t(t.joints[0])], &skeleton.joints[size_t(t.joints[1])],
                             &skeleton.joints[size_t(t.joints[2])]};
        float f[3];
        // The influence weight is the factor from dof value to joint angle; it is divided out
        // again when the blended angles are stored.
        for (int k = 0; k < 3; ++k) f[k] = j[k]->influences[0].weight;
        auto rotationOf = [&](const std::vector<float>& v) {
            // Composed from the outermost joint inwards, as each child turns within its parent's
            // frame.
            Quat q = axisAngle(j[0]->axis, f[0] * v[size_t(t.dofs[0])]);
            q = multiply(q, axisAngle(j[1]->axis, f[1] * v[size_t(t.dofs[1])]));
            return multiply(q, axisAngle(j[2]->axis, f[2] * v[size_t(t.dofs[2])]));
        };
        const Quat q0 = rotationOf(poses[0].first);
        Quat K{0, 0, 0, 0};
        for (size_t p = 0; p < poses.size(); ++p) {
            Quat q = p == 0 ? q0 : rotationOf(poses[p].first);
            // q and -q are the same rotation but cancel when summed, so each quaternion is flipped
            // to the side of the first pose's.
            const float dot = q0[0] * q[0] + q0[1] * q[1] + q0[2] * q[2] + q0[3] * q[3];
            if (p > 0 && dot < 0)
                for (float& c : q) c = -c;
            for (int c = 0; c < 4; ++c) K[size_t(c)] += poses[p].second * q[size_t(c)];
        }
        for (float& c : K) c *= inverse;
        // A mean of differing unit quaternions is shorter than 1, while toMatrix needs unit
        // length. No turn and a quarter turn about z, equally weighted, average to (0, 0, 0.354,
        // 0.854), which normalises to (0, 0, 0.383, 0.924), an eighth turn. A zero sum is left
        // alone.
        const float lengthSquared = K[0] * K[0] + K[1] * K[1] + K[2] * K[2] + K[3] * K[3];
        if (lengthSquared > 0)
            for (float& c : K) c /= std::sqrt(lengthSquared);

        float R[9], a0[3], a1[3], a2[3];
        toMatrix(K, R);
        unitAxis(j[0]->axis, a0);
        unitAxis(j[1]->axis, a1);
        unitAxis(j[2]->axis, a2);
        const float reference[3] = {0, 0, 0};
        float angles[2][3];
        // Two candidate angle triples come back; gimbal lock is only logged, and blending goes on
        // with them.
        if (decomposeRotation(R, a0, a1, a2, reference, angles[0], angles[1]))
            logVerbose("PoseBuffer - blendPoses: hit gimbal lock on joint %s", j[0]->name.c_str());
        bool allSmall = true;
        for (auto& solution : angles)
            for (float a : solution) allSmall = allSmall && std::fabs(a) <= 1e-5f;
        if (allSmall) logWarning("decomposition failed when blending poses in posebuffer");
        for (auto& solution : angles)
            for (float& a : solution) {
                // One full turn brings an angle into -pi to pi, for example 4.0 becomes -2.283;
                // the checks below raise the alarm if one turn was not enough.
                if (a > PI_F) a -= TWO_PI_F;
                if (a < -PI_F) a += TWO_PI_F;
            }
        VELLIM_CHECK(angles[0][0] >= -PI_F && angles[0][0] <= PI_F);
        VELLIM_CHECK(angles[0][1] >= -PI_F && angles[0][1] <= PI_F);
        VELLIM_CHECK(angles[0][2] >= -PI_F && angles[0][2] <= PI_F);
        VELLIM_CHECK(angles[1][0] >= -PI_F && angles[1][0] <= PI_F);
        VELLIM_CHECK(angles[1][1] >= -PI_F && angles[1][1] <= PI_F);
        VELLIM_CHECK(angles[1][2] >= -PI_F && angles[1][2] <= PI_F);
        // The candidate with the smaller sum of squares wins, which keeps the joint angles near
        // zero: (0.1, 0.2, 0.1) scores 0.06 and beats (-3.0, 2.9, -3.0) with 26.41. A tie takes
        // the second.
        float squares[2] = {0, 0};
        for (int s = 0; s < 2; ++s)
            for (float a : angles[s]) squares[s] += a * a;
        const float* chosen = squares[0] < squares[1] ? angles[0] : angles[1];
        // Back from joint angle to dof value: an angle of 1.0 with an influence weight of 0.5 is
        // stored as 2.0.
        for (int k = 0; k < 3; ++k) result[size_t(t.dofs[k])] = chosen[k] / f[k];
    }
    return result;
}
