// Read-only questions asked of a skeleton.
#include <cmath>
#include <cstring>

#include "core/misc/VellimException.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonMath.h"
#include "core/skeleton/SkeletonState.h"

// Measures a temporary state with every dof at zero, so the box does not depend on any current
// pose. It covers joint positions and proxy centres, without proxy sizes or markers. With no
// joints and no proxies, min stays above max.
void Skeleton::getBoundingBox(Float3& min, Float3& max) const {
    const float big = 3.4028235e38f;
    min = Float3{big, big, big};
    max = Float3{-big, -big, -big};
    SkeletonState state(this, std::vector<float>(dofs.size(), 0.0f));
    auto widen = [&](const Float3& p) {
        for (int a = 0; a < 3; ++a) {
            min[a] = std::min(min[a], p[a]);
            max[a] = std::max(max[a], p[a]);
        }
    };
    for (const Float3& p : state.jointPositions().jointPositions) widen(p);
    for (const Float3& p : state.getProxyState().position) widen(p);
}

// Sums the vectors from each mirror partner to its side -1 joint in the zero pose, then turns that
// sideways direction by a quarter about y. Pairs without a valid partner index are skipped.
Float3 Skeleton::getFacingDirection() {
    buildLeftRightMap();
    SkeletonState state(this, std::vector<float>(dofs.size(), 0.0f));
    const std::vector<Float3>& pos = state.jointPositions().jointPositions;
    Float3 sum{0, 0, 0};
    for (size_t i = 0; i < joints.size(); ++i) {
        if (jointSides[i] != -1) continue;
        const int r = mirrorJoints[i];
        if (r < 0 || static_cast<size_t>(r) >= pos.size()) continue;
        sum = skelmath::add(sum, skelmath::sub(pos[i], pos[static_cast<size_t>(r)]));
    }
    const float len2 = skelmath::squaredNorm(sum);
    // A zero sum is kept as it is, which avoids a division by zero and yields a zero direction.
    Float3 v = len2 > 0.0f ? skelmath::scale(sum, 1.0f / std::sqrt(len2)) : sum;
    // A direction within about 26 degrees of the x or z axis (cosine above 0.9) snaps onto it;
    // others keep their angle.
    if (v[0] > 0.9f)
        v = Float3{1, 0, 0};
    else if (v[0] < -0.9f)
        v = Float3{-1, 0, 0};
    else if (v[2] > 0.9f)
        v = Float3{0, 0, 1};
    else if (v[2] < -0.9f)
        v = Float3{0, 0, -1};
    // For example v = (1, 0, 0) gives (0, 0, 1), and v = (0, 0, 1) gives (-1, 0, 0).
    return Float3{-v[2], 0.0f, v[0]};
}

void Skeleton::collectBoneJoints(std::vector<int32_t>& boneJoints,
                                 std::unordered_map<uint32_t, uint32_t>& positions) const {
    boneJoints.clear();
    positions.clear();
    for (size_t k = 0; k < joints.size(); ++k) {
        const Joint& J = joints[k];
        const int32_t c = J.complexJointIndex;
        if (positions.count(static_cast<uint32_t>(c))) continue;
        bool starts = J.parent < 0 || J.parent >= static_cast<int>(joints.size());
        if (!starts) {
            const Joint& P = joints[static_cast<size_t>(J.parent)];
            // 2500 is 50 squared: an offset of (0, 60, 0) gives 3600 and starts a bone even if
            // both joint names agree, while a length of exactly 50 does not.
            starts = dofNameToJointName(J.name) != dofNameToJointName(P.name) || skelmath::squaredNorm(J.offset) > 2500.0f;
        }
        if (!starts) continue;
        positions[static_cast<uint32_t>(c)] = static_cast<uint32_t>(boneJoints.size());
        boneJoints.push_back(c);
    }
}

int Skeleton::firstBlendShapeDof() const {
    // Skeletons with 51 dofs or fewer return -1 without a look at the names.
    if (dofs.size() <= 51) return -1;
    for (size_t d = 0; d < dofs.size(); ++d) {
        const std::string& n = dofs[d].name;
        if (n.size() >= 4 && n.compare(n.size() - 3, 3, "_bs") == 0) return static_cast<int>(d);
    }
    return -1;
}

// Returns an index into the whole marker array, not one relative to the actor. The actor must
// exist even when markerName is null, since that check comes first.
int Skeleton::findMarker(const char* markerName, uint32_t actorId) const {
    auto fit = subSkeletons.find(actorId);
    VELLIM_CHECK(fit != subSkeletons.end());
    if (!markerName) return -1;
    const SubSkeleton& s = fit->second;
    const int first = std::max(0, s.markerOffset);
    const int last = std::min(static_cast<int>(markers.size()), s.markerOffset + s.numMarkers);
    for (int i = first; i < last; ++i)
        if (markers[static_cast<size_t>(i)].name == markerName) return i;
    return -1;
}
