// One rest orientation per bone, with the bone along the frame's x axis.
#include <cmath>

#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonMath.h"

namespace {

// The arguments become the columns of a row-major matrix, that is, the directions of the frame's
// x, y and z axes. They need to be perpendicular unit vectors in right-handed order to describe a
// rotation.
Float4 quaternionOfColumns(const Float3& c0, const Float3& c1, const Float3& c2) {
    const float m[3][3] = {{c0[0], c1[0], c2[0]}, {c0[1], c1[1], c2[1]}, {c0[2], c1[2], c2[2]}};
    return skelmath::quaternionFromMatrix(m);
}

} // namespace

// The results run parallel to the list from collectBoneJoints. For each bone a stored stream
// orientation wins, then the rotation axes if requested, and otherwise the mean direction to its
// children.
void Skeleton::computeRestOrientations(std::vector<Float4>& orientations, int useRotationAxes,
                                       std::vector<std::string>* boneNames) {
    std::vector<int32_t> bones;
    std::unordered_map<uint32_t, uint32_t> position;
    collectBoneJoints(bones, position);

    const Float3 f = getFacingDirection();
    // h is the horizontal axis the skeleton mainly faces along and o the other one; index 1 is up.
    // A facing of (0, 0, -1) gives h = 2, o = 0 and facingPositive false.
    const int h = std::fabs(f[0]) > std::fabs(f[2]) ? 0 : 2;
    const int o = h == 0 ? 2 : 0;
    const bool facingPositive = f[h] > 0.0f;

    const size_t B = bones.size();
    std::vector<int> childCount(B, 0);
    std::vector<Float3> direction(B, Float3{0, 0, 0});
    std::vector<bool> degenerate(B, false);
    for (const auto& entry : position) {
        const int c = static_cast<int>(entry.first);
        const Joint* J = getJoint(c);
        if (!J) continue;
        const Joint* P = getJoint(J->parent);
        if (!P) continue;
        const int cp = P->complexJointIndex;
        if (cp < 0) continue;
        auto q = position.find(static_cast<uint32_t>(cp));
        if (q == position.end()) continue;
        // The offset is credited to the complex joint that holds the parent, since a bone may
        // consist of several joints.
        ++childCount[q->second];
        direction[q->second] = skelmath::add(direction[q->second], J->offset);
    }
    for (size_t p = 0; p < B; ++p) {
        // A bone without children gets a horizontal direction at right angles to the facing: (0,
        // 0, -1) yields (-1, 0, 0). Child offsets that cancel out, such as (10, 0, 0) and (-10, 0,
        // 0), leave no direction and mark the bone degenerate.
        Float3 d = childCount[p] == 0 ? Float3{f[2], 0.0f, -f[0]}
                                      : skelmath::scale(direction[p], 1.0f / static_cast<float>(childCount[p]));
        const float len2 = skelmath::squaredNorm(d);
        if (len2 < 0.000001f)
            degenerate[p] = true;
        else
            d = skelmath::scale(d, 1.0f / std::sqrt(len2));
        direction[p] = d;
    }

    orientations.assign(B, identityQuaternion());
    if (boneNames) boneNames->assign(B, std::string());

    for (size_t F = 0; F < B; ++F) {
        const int G = bones[F];
        const Joint* first = getJoint(G);
        if (!first) continue;
        const std::string b = dofNameToJointName(first->name);
        if (boneNames) (*boneNames)[F] = b;

        auto stored = streamJointOrientations.find(b);
        if (stored != streamJointOrientations.end()) {
            orientations[F] = stored->second;
            continue;
        }

        if (useRotationAxes) {
            Float3 axes[2];
            int found = 0;
            const int count = std::max(1, first->complexJointCount);
            // Only the first two rotation axes count; translations in the complex joint are
            // skipped.
            for (int k = G; k < G + count && k < getNumJoints() && found < 2; ++k)
                if (joints[static_cast<size_t>(k)].type == 'r') axes[found++] = joints[static_cast<size_t>(k)].axis;
            if (found == 0) {
                orientations[F] = identityQuaternion();
            } else if (found == 1) {
                const Float3& a = axes[0];
                // The helper is the coordinate axis with the smallest share in a, which keeps the
                // cross product well away from zero. For a = (1, 0, 0) y and z tie, y is taken,
                // and the columns come out as x, y, z.
                const float x = std::fabs(a[0]), y = std::fabs(a[1]), z = std::fabs(a[2]);
                Float3 c;
                if (x < y && x < z)
                    c = Float3{1, 0, 0};
                else if (y < x && y < z)
                    c = Float3{0, 1, 0};
                else if (z < x && z < y)
                    c = Float3{0, 0, 1};
                else if (x <= y && x <= z)
                    // Two equal smallest components: take the first of them.
                    c = Float3{1, 0, 0};
                else if (y <= z)
                    c = Float3{0, 1, 0};
                else
                    c = Float3{0, 0, 1};
                const Float3 col2 = skelmath::cross(a, c);
                const Float3 col1 = skelmath::cross(col2, a);
                orientations[F] = quaternionOfColumns(a, col1, col2);
            } else {
                orientations[F] = quaternionOfColumns(axes[0], axes[1], skelmath::cross(axes[0], axes[1]));
            }
            continue;
        }

        if (degenerate[F]) {
            orientations[F] = Float4{0.0f, 0.7071068f, 0.7071068f, 0.0f};
            continue;
        }

        const Float3& d = direction[F];
        int c;
        // c is the world axis that the frame's y axis should follow. Up serves unless the bone is
        // mainly vertical, where the facing axis takes over. Either way d[c] squared is at most
        // about one half, so cc below stays near 0.7 or more.
        if (std::fabs(d[h]) >= std::fabs(d[1])) {
            c = 1;
        } else if (std::fabs(d[o]) > std::fabs(d[h]) && std::fabs(d[o]) > std::fabs(d[1])) {
            logNote("%s.%s: orientation computation changed to using up", name.c_str(), first->name.c_str());
            c = 1;
        } else {
            c = h;
        }
        Float3 col1{0, 0, 0};
        // This is axis c with its part along d removed, scaled to length 1. For d = (0, 0.6, 0.8)
        // with h = 2, c is 1, cc is 0.8 and col1 is (0, 0.8, -0.6), which is perpendicular to d.
        // The max guards the root against rounding below zero.
        float cc = std::sqrt(std::max(0.0f, 1.0f - d[c] * d[c]));
        // With the facing axis as guide, col1 points the way the skeleton faces while d[h] is
        // above -0.5 and the opposite way otherwise. Changing the sign of cc turns the whole
        // vector, so it stays perpendicular to d.
        if (c == h) {
            if (facingPositive) cc = -cc;
            if (d[h] > -0.5f) cc = -cc;
        }
        col1[c] = cc;
        for (int k = 0; k < 3; ++k)
            if (k != c) col1[k] = cc != 0.0f ? -d[k] * d[c] / cc : 0.0f;
        const Float3 col2 = skelmath::cross(d, col1);
        orientations[F] = quaternionOfColumns(d, col1, col2);
    }
}
