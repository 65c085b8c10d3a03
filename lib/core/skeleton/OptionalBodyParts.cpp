// Stripping optional detail from an actor's skeleton: fingers, ribs and twist bones.
#include <set>

#include "core/misc/VellimException.h"
#include "core/skeleton/Skeleton.h"

// Removes the joints whose reduced name begins with LeftHand or RightHand, apart from the hand and
// its EE joint, and then the dofs that drove them. The pose loses the same entries.
void Skeleton::removeFingers(std::vector<float>& pose) {
    std::vector<int> selected;
    for (size_t i = 0; i < joints.size(); ++i) {
        const std::string& own = joints[i].name;
        const std::string b = dofNameToJointName(own);
        if (b.compare(0, 8, "LeftHand") != 0 && b.compare(0, 9, "RightHand") != 0) continue;
        const bool handItself = b == "LeftHand" || b == "RightHand" || b == "LeftHandEE" || b == "RightHandEE";
        // The two scale joints go even when their reduced name is that of the hand.
        if (handItself && own != "LeftHandScale" && own != "RightHandScale") continue;
        selected.push_back(static_cast<int>(i));
    }
    // Collected before the joints go, because the influences disappear with them. A dof that also
    // drives a remaining joint is removed there too.
    std::set<int> dofSet;
    for (int j : selected) {
        const auto& infl = joints[static_cast<size_t>(j)].influences;
        for (size_t d = 0; d < infl.size(); ++d) {
            VELLIM_CHECK(infl[d].dof < (int)dofs.size());
            dofSet.insert(infl[d].dof);
        }
    }
    // Highest index first, so the indices still waiting stay valid.
    for (auto it = selected.rbegin(); it != selected.rend(); ++it) removeJoint(*it);
    removeDofs(*this, dofSet, pose);
}

void Skeleton::removeRibs() {
    // Walking down means joint i + 1 below is a neighbour that has already survived this pass.
    for (int i = static_cast<int>(joints.size()) - 1; i >= 0; --i) {
        const std::string n = joints[static_cast<size_t>(i)].name;
        if (n.find("Rib") != std::string::npos || n.find("InnerUpLeg") != std::string::npos) {
            removeJoint(i);
            continue;
        }
        // With the pelvis joint directly before the upper leg, the pelvis joint takes over as the
        // leg's tx joint. It moves 10 units outward in x, and the next joint's own offset is
        // cleared.
        if ((n == "LeftPelvis_tx" || n == "RightPelvis_tx") && i + 1 < static_cast<int>(joints.size()) &&
            joints[static_cast<size_t>(i + 1)].name.find("UpLeg_ty") != std::string::npos) {
            Joint& j = joints[static_cast<size_t>(i)];
            const bool left = n == "LeftPelvis_tx";
            j.setName(left ? "LeftUpLeg_tx" : "RightUpLeg_tx");
            j.offset[0] += left ? 10.0f : -10.0f;
            joints[static_cast<size_t>(i + 1)].offset = Float3{0, 0, 0};
        }
    }
}

void Skeleton::removeTwistBones() {
    // Runs downwards so that a removal shifts just the joints already visited.
    for (int i = static_cast<int>(joints.size()) - 1; i >= 0; --i)
        if (joints[static_cast<size_t>(i)].name.find("Twist") != std::string::npos) removeJoint(i);
}
