/*
 * Skeletons are put together joint by joint: one helper fills a joint record, the next appends it
 * with a dof of the same name, and a third chains three rotations. The append helpers return the
 * index of the joint added last, which the caller hands on as the parent of the next, so parents
 * are stored before their children. The humanoid is built this way in code, while the actor
 * skeletons come from resource files. The leg measurement works on either, by evaluating a pose
 * and comparing joint positions.
 */
#include "core/skeleton/SkeletonTestUtil.h"

#include <cmath>

#include "core/skeleton/SkeletonState.h"
#include "core/skeleton/skeleton_io.h"
#include "core/stream/VellimIStream.h"
#include "testpaths.h"

namespace skeltest {

Joint makeJoint(const std::string& name, int parent, char type, char axisType, Float3 offset, int dof, float weight) {
    Joint j;
    j.setName(name);
    j.parent = parent;
    j.type = type;
    j.axisType = axisType;
    j.offset = offset;
    // Another axis type, such as the '-' of scale and end joints, leaves the axis at the Joint
    // default.
    if (axisType == 'x') j.axis = {1, 0, 0};
    if (axisType == 'y') j.axis = {0, 1, 0};
    if (axisType == 'z') j.axis = {0, 0, 1};
    if (dof >= 0) j.influences.push_back(Influence{dof, weight});
    return j;
}

int addJoint(Skeleton& s, const std::string& name, int parent, char type, char axisType, Float3 offset, bool withDof) {
    int dof = -1;
    if (withDof) {
        // The count before the resize is the new dof's index: with 6 dofs present, it becomes dof
        // 6 of 7. Naming has to follow the resize, because setDofName throws for an index outside
        // the list.
        dof = s.getNumDofs();
        s.resizeDofs(static_cast<size_t>(dof) + 1);
        s.setDofName(dof, name);
    }
    s.addJoint(makeJoint(name, parent, type, axisType, offset, dof));
    return s.getNumJoints() - 1;
}

int addBallJoint(Skeleton& s, const std::string& segment, int parent, Float3 offset) {
    // Only the first joint carries the offset; the other two add none, so all three rotations
    // share one pivot.
    int j = addJoint(s, segment + "_rx", parent, 'r', 'x', offset);
    j = addJoint(s, segment + "_ry", j, 'r', 'y');
    return addJoint(s, segment + "_rz", j, 'r', 'z');
}

std::shared_ptr<Skeleton> makeHumanoid() {
    auto s = std::make_shared<Skeleton>();
    int j = addJoint(*s, "Hips_tx", -1, 't', 'x', {0, 1000, 0});
    j = addJoint(*s, "Hips_ty", j, 't', 'y');
    j = addJoint(*s, "Hips_tz", j, 't', 'z');
    const int hips = addBallJoint(*s, "Hips", j, {0, 0, 0});
    const int spine = addBallJoint(*s, "Spine", hips, {0, 100, 0});
    const int spine3 = addBallJoint(*s, "Spine3", spine, {0, 250, 0});
    const int neck = addBallJoint(*s, "Neck", spine3, {0, 150, 0});
    addBallJoint(*s, "Head", neck, {0, 100, 0});
    for (int side = 0; side < 2; ++side) {
        const std::string S = side == 0 ? "Left" : "Right";
        // Mirrors the limbs: LeftArm lies at x = -150 from its shoulder, RightArm at +150.
        const float x = side == 0 ? -1.0f : 1.0f;
        int sh = addBallJoint(*s, S + "Shoulder", spine3, {x * 30, 120, 0});
        int arm = addBallJoint(*s, S + "Arm", sh, {x * 150, 0, 0});
        int fore = addBallJoint(*s, S + "ForeArm", arm, {x * 280, 0, 0});
        addBallJoint(*s, S + "Hand", fore, {x * 250, 0, 0});
        int up = addBallJoint(*s, S + "UpLeg", hips, {x * 90, -60, 0});
        int leg = addBallJoint(*s, S + "Leg", up, {0, -420, 0});
        int foot = addBallJoint(*s, S + "Foot", leg, {0, -400, 0});
        // No dof here, so joint and dof indices part: the left scale joint is joint 39, and
        // LeftToeBase_rx is joint 40 but dof 39.
        int scale = addJoint(*s, S + "FootScale", foot, 's', '-', {0, 0, 0}, false);
        int toe = addBallJoint(*s, S + "ToeBase", scale, {0, -60, -120});
        addJoint(*s, S + "FootEE", toe, 'a', '-', {0, 0, -60}, false);
    }
    s->finalize();
    return s;
}

std::shared_ptr<Skeleton> loadActorSkeleton(const std::string& name) {
    auto s = std::make_shared<Skeleton>();
    VellimIFileStream in(orvanti_test::sourceDir() + "/resources/Ravarid/data/" + name + ".skel");
    loadSkeleton(*s, in, 1.0f);
    std::vector<float> scaling;
    s->loadParametersFile(orvanti_test::sourceDir() + "/resources/Ravarid/data/" + name + ".dofs", scaling);
    s->name = name;
    return s;
}

std::map<std::string, double> legBones(const Skeleton& skel, const std::vector<float>& pose) {
    SkeletonState state(&skel, pose);
    const auto& p = state.jointPositions().jointPositions;
    std::map<std::string, double> out;
    for (const char* name : {"LeftLeg_ty", "LeftFoot_ty", "RightLeg_ty", "RightFoot_ty"}) {
        const int j = skel.getJointIndex(name);
        // A root has parent -1, which must not be used as an index below. The makeHumanoid legs
        // have only rotation joints, so that skeleton gives an empty map.
        if (j < 0 || skel.joints[size_t(j)].parent < 0) continue;
        const Float3 a = p[size_t(j)], b = p[size_t(skel.joints[size_t(j)].parent)];
        out[name] = std::sqrt(double(a[0] - b[0]) * (a[0] - b[0]) + double(a[1] - b[1]) * (a[1] - b[1]) +
                              double(a[2] - b[2]) * (a[2] - b[2]));
    }
    return out;
}

} // namespace skeltest
