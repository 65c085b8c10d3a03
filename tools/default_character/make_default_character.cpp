// Writes the program's own default humanoid characters: a skeleton in the
// program's joint naming scheme (pelvis "Root", spine "Spine".."Spine4",
// "Neck", "Head", "HeadEE", per side shoulder to "HandEE" with a forearm roll,
// and hip to "FootEE"), body-part proxies, its dof parameters, a robot-like
// mesh of one box per body segment, its materials and the rigid skinning of
// every box to its segment. Every file goes through the program's own writers.
//
//   orvanti_make_default_character <output folder>
//
// writes defaultLive.{skel,dofs,obj,mtl,skin}, the same body as defaultRobo
// (the mesh the viewport shows by default) and defaultLiveHandsFace, which adds
// three-segment fingers and fingertip end effectors to both hands.
//
// Dofs: the root moves by "translate_x", "translate_y" and "translate_z" in
// metres (its records "Root_tx" .. stay in millimetres, so each record takes
// its dof times 1000); every rotation record has its own dof of its name. The
// body's shape is held by shared dofs (the same value in every frame), listed
// after the pose dofs and all 0 at rest:
//   "global_scale"  log2 of the scale of the whole body about the hips (the
//                   scale record "GlobalScale" between the root's translation
//                   and its rotations);
//   the bone-length dofs, each a relative change of the rest length (0.1 makes
//   the bone 10 % longer) carried by translation records along the bone at the
//   start of its child segment: "spine_stretch" (the four spine bones),
//   "neck_length", "hip_updown" (the hip joints' drop below the pelvis),
//   "hip_width", "shoulder_width" (shoulder to upper-arm joint),
//   "upper_arm_length", "lower_arm_length", "upper_leg_length" and
//   "lower_leg_length"; both sides share one dof, so the body stays symmetric.
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/mesh/Character.h"
#include "core/mesh/MeshBuffer.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "io/mesh/CharacterFiles.h"

namespace {

// Lengths in millimetres; y up, the body faces -z, +x is the subject's right,
// so the left side lies at negative x. The all-zero pose is a T-pose standing on
// the floor (heels at y = 0) with the top of the head ("HeadEE") at 1.75 m.
struct Builder {
    std::shared_ptr<Skeleton> s = std::make_shared<Skeleton>();
    std::vector<Proxy> proxies;
    int bodyPart = 0;

    // Shared dofs are numbered after every pose dof: a record driven by one
    // keeps the shape's index here until finish() appends them.
    std::vector<std::string> sharedNames;
    struct SharedUse {
        int joint;
        int shape;
    };
    std::vector<SharedUse> sharedUses;

    int shape(const std::string& dofName) {
        for (size_t k = 0; k < sharedNames.size(); ++k)
            if (sharedNames[k] == dofName) return int(k);
        sharedNames.push_back(dofName);
        return int(sharedNames.size()) - 1;
    }
    // A record driven by a shared dof with the given weight.
    int addShared(const std::string& name, int parent, char type, Float3 axis, Float3 offset,
                  const std::string& dofName, float weight) {
        const int j = add(name, parent, type, '-', offset, false);
        Joint& joint = s->joints[size_t(j)];
        joint.axis = axis;
        joint.influences.push_back(Influence{-1, weight});
        sharedUses.push_back({j, shape(dofName)});
        return j;
    }
    // The translation record at the start of a segment that lengthens the bone
    // from the parent's joint (the record's offset) by the dof times its length.
    int lengthRecord(const std::string& name, int parent, Float3 bone, const std::string& dofName) {
        const float length = std::sqrt(bone[0] * bone[0] + bone[1] * bone[1] + bone[2] * bone[2]);
        return addShared(name, parent, 't', {bone[0] / length, bone[1] / length, bone[2] / length}, bone, dofName,
                         length);
    }
    void finish() {
        const int first = s->getNumDofs();
        s->resizeDofs(size_t(first) + sharedNames.size());
        for (size_t k = 0; k < sharedNames.size(); ++k) {
            s->setDofName(first + int(k), sharedNames[k]);
            s->dofs[size_t(first) + k].flags |= Dof::SHARED;
        }
        for (const SharedUse& u : sharedUses) s->joints[size_t(u.joint)].influences[0].dof = first + u.shape;
    }

    int add(const std::string& name, int parent, char type, char axis, Float3 offset, bool withDof = true,
            const std::string& dofName = std::string(), float weight = 1.0f) {
        Joint j;
        j.setName(name);
        j.parent = parent;
        j.type = type;
        j.axisType = axis;
        if (axis == 'x') j.axis = {1, 0, 0};
        if (axis == 'y') j.axis = {0, 1, 0};
        if (axis == 'z') j.axis = {0, 0, 1};
        j.offset = offset;
        j.bodyPart = parent < 0 ? 0 : s->joints[size_t(parent)].bodyPart;
        if (withDof) {
            const int dof = s->getNumDofs();
            s->resizeDofs(size_t(dof) + 1);
            s->setDofName(dof, dofName.empty() ? name : dofName);
            j.influences.push_back(Influence{dof, weight});
        }
        s->addJoint(j);
        return s->getNumJoints() - 1;
    }
    // Starts a new body part: the joint and the records below it until the next part.
    int part(const std::string& name, int parent, char type, char axis, Float3 offset, bool withDof = true) {
        const int j = add(name, parent, type, axis, offset, withDof);
        s->joints[size_t(j)].bodyPart = ++bodyPart;
        return j;
    }
    // Rotation records of one segment in the order given ("xyz" for a ball
    // joint); returns the last, whose frame is the segment's complete frame.
    int segment(const std::string& name, int parent, Float3 offset, const char* axes = "xyz") {
        return rotations(name, part(name + "_r" + axes[0], parent, 'r', axes[0], offset), axes);
    }
    // A segment whose bone from the parent's joint is lengthened by a shared
    // dof: the length record starts the body part, the rotations follow at its end.
    int stretchedSegment(const std::string& name, int parent, Float3 bone, const std::string& dofName,
                         char boneAxis) {
        const int t = lengthRecord(name + "_t" + boneAxis, parent, bone, dofName);
        s->joints[size_t(t)].bodyPart = ++bodyPart;
        return rotations(name, add(name + "_rx", t, 'r', 'x', {0, 0, 0}), "xyz");
    }
    int rotations(const std::string& name, int first, const char* axes) {
        int j = first;
        for (const char* a = axes + 1; *a; ++a) j = add(name + "_r" + *a, j, 'r', *a, {0, 0, 0});
        return j;
    }
    // A body-part proxy riding on joint, at offset in the joint's frame.
    void proxy(const std::string& name, int joint, Float3 offset, float size) {
        Proxy p;
        p.name = name;
        p.jointIndex = joint;
        p.position = offset;
        p.size = size;
        proxies.push_back(p);
    }
};

struct Finger {
    const char* name;
    Float3 base;          // from the wrist, for the right hand
    float lengths[3];     // of the three phalanges
};
const Finger fingers[] = {
    {"Thumb", {25, -10, -35}, {35, 30, 25}},
    {"Index", {95, 0, -30}, {45, 28, 22}},
    {"Middle", {100, 0, -8}, {50, 30, 23}},
    {"Ring", {95, 0, 14}, {45, 28, 22}},
    {"Pinky", {85, 0, 34}, {35, 22, 18}},
};

std::shared_ptr<Skeleton> makeSkeleton(bool withFingers) {
    Builder b;
    // The root's translation in metres on records in millimetres.
    int j = b.add("Root_tx", -1, 't', 'x', {0, 950, 0}, true, "translate_x", 1000.0f);
    j = b.add("Root_ty", j, 't', 'y', {0, 0, 0}, true, "translate_y", 1000.0f);
    j = b.add("Root_tz", j, 't', 'z', {0, 0, 0}, true, "translate_z", 1000.0f);
    // The whole body scales about the hips, below the root's translation.
    j = b.addShared("GlobalScale", j, 's', {1, 0, 0}, {0, 0, 0}, "global_scale", 1.0f);
    const int root = b.segment("Root", j, {0, 0, 0});
    const int pelvis = root;
    const int spine = b.stretchedSegment("Spine", root, {0, 100, 0}, "spine_stretch", 'y');
    const int spine2 = b.stretchedSegment("Spine2", spine, {0, 100, 0}, "spine_stretch", 'y');
    const int spine3 = b.stretchedSegment("Spine3", spine2, {0, 100, 0}, "spine_stretch", 'y');
    const int spine4 = b.stretchedSegment("Spine4", spine3, {0, 100, 0}, "spine_stretch", 'y');
    const int neck = b.stretchedSegment("Neck", spine4, {0, 130, 0}, "neck_length", 'y');
    const int head = b.segment("Head", neck, {0, 100, 0});
    b.add("HeadEE", head, 'a', '-', {0, 170, 0}, false);
    b.proxy("BodyPelvis", pelvis, {0, 0, 0}, 110);
    b.proxy("BodyBelly", spine2, {0, 0, 0}, 105);
    b.proxy("BodyChest", spine4, {0, 0, 0}, 115);
    b.proxy("Neck", neck, {0, 50, 0}, 45);
    b.proxy("Head", head, {0, 80, 10}, 95);
    b.proxy("Face", head, {0, 60, -70}, 50);
    for (int side = 0; side < 2; ++side) {
        const std::string S = side == 0 ? "Left" : "Right";
        const float x = side == 0 ? -1.0f : 1.0f;
        const int shoulder = b.segment(S + "Shoulder", spine4, {x * 30, 80, 0});
        const int arm = b.stretchedSegment(S + "Arm", shoulder, {x * 150, 0, 0}, "shoulder_width", 'x');
        const int fore = b.stretchedSegment(S + "ForeArm", arm, {x * 280, 0, 0}, "upper_arm_length", 'x');
        // The forearm's twist half-way to the wrist, about the forearm's own
        // axis; the forearm's length record sits past it, so the twist stays a
        // lone record and both halves of the forearm change by the same amount.
        const int roll = b.add(S + "ForeArmRoll", fore, 'r', 'x', {x * 125, 0, 0});
        const int wrist = b.lengthRecord(S + "Hand_tx", roll, {x * 125, 0, 0}, "lower_arm_length");
        b.s->joints[size_t(wrist)].bodyPart = ++b.bodyPart;
        b.s->joints[size_t(wrist)].influences[0].weight = 250.0f;
        const int hand = b.rotations(S + "Hand", b.add(S + "Hand_rx", wrist, 'r', 'x', {0, 0, 0}), "xyz");
        b.add(S + "HandEE", hand, 'a', '-', {x * 170, 0, 0}, false);
        if (withFingers) {
            for (const Finger& f : fingers) {
                const std::string name = S + "Hand" + f.name;
                const Float3 dir = f.name[0] == 'T' ? Float3{x * 0.7f, 0, -0.7f} : Float3{x, 0, 0};
                int k = b.segment(name + "1", hand, {x * f.base[0], f.base[1], f.base[2]}, "yz");
                k = b.segment(name + "2", k, {dir[0] * f.lengths[0], 0, dir[2] * f.lengths[0]}, "z");
                k = b.segment(name + "3", k, {dir[0] * f.lengths[1], 0, dir[2] * f.lengths[1]}, "z");
                b.add(name + "EE", k, 'a', '-', {dir[0] * f.lengths[2], 0, dir[2] * f.lengths[2]}, false);
            }
        }
        // The hip joint: its sideways part from the pelvis changes with
        // "hip_width", its drop below the pelvis with "hip_updown"; one offset
        // carries both, so the thigh keeps a single segment.
        const int hipSide = b.addShared(S + "UpLeg_tx", root, 't', {x, 0, 0}, {x * 90, -60, 0}, "hip_width", 90.0f);
        b.s->joints[size_t(hipSide)].bodyPart = ++b.bodyPart;
        const int hipDrop = b.addShared(S + "UpLeg_ty", hipSide, 't', {0, -1, 0}, {0, 0, 0}, "hip_updown", 60.0f);
        const int up = b.rotations(S + "UpLeg", b.add(S + "UpLeg_rx", hipDrop, 'r', 'x', {0, 0, 0}), "xyz");
        const int leg = b.stretchedSegment(S + "Leg", up, {0, -420, 0}, "upper_leg_length", 'y');
        const int foot = b.stretchedSegment(S + "Foot", leg, {0, -400, 0}, "lower_leg_length", 'y');
        const int scale = b.add(S + "FootScale", foot, 's', '-', {0, 0, 0}, false);
        const int toe = b.segment(S + "ToeBase", scale, {0, -60, -120});
        b.add(S + "FootEE", toe, 'a', '-', {0, 0, -60}, false);

        b.proxy(S + "Shoulder", shoulder, {x * 75, 0, 0}, 50);
        b.proxy(S + "Arm", arm, {x * 70, 0, 0}, 50);
        b.proxy(S + "Arm2", arm, {x * 210, 0, 0}, 45);
        b.proxy(S + "ForeArm", fore, {x * 60, 0, 0}, 42);
        b.proxy(S + "ForeArm2", roll, {x * 60, 0, 0}, 38);
        b.proxy(S + "Hand", hand, {x * 80, 0, 0}, 45);
        b.proxy(S + "UpLeg", up, {0, -120, 0}, 75);
        b.proxy(S + "UpLeg2", up, {0, -300, 0}, 65);
        b.proxy(S + "Leg", leg, {0, -110, 0}, 55);
        b.proxy(S + "Leg2", leg, {0, -290, 0}, 48);
        b.proxy(S + "Foot", foot, {0, -35, -30}, 45);
        b.proxy(S + "Toes", toe, {0, 0, -30}, 35);
    }
    b.finish();
    b.s->setProxies(b.proxies, true);
    b.s->finalize();
    b.s->buildLeftRightMap();
    return b.s;
}

struct Box {
    std::string joint; // the box rides on this joint
    Float3 centre;     // in the all-zero pose
    Float3 size;
    uint8_t material;
};

void addBox(const Box& box, const Skeleton& s, std::vector<Float3>& v, std::vector<Float3>& n,
            std::vector<Int3>& f, std::vector<uint8_t>& m, std::vector<VertexSkinning>& w, std::vector<SubMesh>& parts) {
    const int joint = s.getJointIndex(box.joint);
    if (joint < 0) {
        std::fprintf(stderr, "no joint %s\n", box.joint.c_str());
        std::exit(1);
    }
    const int firstVertex = int(v.size());
    const size_t firstFace = f.size();
    // Four corners per side, so that each side is shaded flat.
    for (int axis = 0; axis < 3; ++axis) {
        for (int sign = -1; sign <= 1; sign += 2) {
            const int u = (axis + 1) % 3, t = (axis + 2) % 3;
            const int base = int(v.size());
            const float du[4] = {-1, 1, 1, -1}, dt[4] = {-1, -1, 1, 1};
            for (int c = 0; c < 4; ++c) {
                Float3 p = box.centre;
                p[size_t(axis)] += sign * box.size[size_t(axis)] / 2;
                p[size_t(u)] += du[c] * box.size[size_t(u)] / 2;
                p[size_t(t)] += dt[c] * (sign > 0 ? 1.0f : -1.0f) * box.size[size_t(t)] / 2;
                v.push_back(p);
                Float3 normal{0, 0, 0};
                normal[size_t(axis)] = float(sign);
                n.push_back(normal);
                VertexSkinning vs;
                vs.jointIndices = {joint};
                vs.weights = {1.0f};
                w.push_back(vs);
            }
            f.push_back(Int3{base, base + 1, base + 2});
            f.push_back(Int3{base, base + 2, base + 3});
            m.push_back(box.material);
            m.push_back(box.material);
        }
    }
    std::string part = box.joint;
    if (part.size() > 3 && part[part.size() - 3] == '_') part.resize(part.size() - 3);
    parts.emplace_back(int(v.size()) - firstVertex, int(f.size() - firstFace), 0, part, true);
}

std::shared_ptr<Character> makeCharacter(const std::string& name, bool withFingers) {
    auto skeleton = makeSkeleton(withFingers);
    std::vector<Box> boxes = {
        {"Root_rz", {0, 950, 0}, {260, 140, 170}, 0},    {"Spine_rz", {0, 1085, 0}, {250, 130, 150}, 0},
        {"Spine2_rz", {0, 1200, 0}, {250, 100, 150}, 0}, {"Spine3_rz", {0, 1300, 0}, {300, 100, 170}, 0},
        {"Spine4_rz", {0, 1405, 0}, {340, 110, 180}, 0}, {"Neck_rz", {0, 1510, 0}, {80, 100, 80}, 1},
        {"Head_rz", {0, 1655, -10}, {180, 190, 200}, 0},
    };
    for (int side = 0; side < 2; ++side) {
        const float x = side == 0 ? -1.0f : 1.0f;
        const std::string S = side == 0 ? "Left" : "Right";
        boxes.push_back({S + "Shoulder_rz", {x * 105, 1430, 0}, {150, 80, 90}, 1});
        boxes.push_back({S + "Arm_rz", {x * 320, 1430, 0}, {280, 85, 85}, 0});
        boxes.push_back({S + "ForeArm_rz", {x * 522.5f, 1430, 0}, {125, 70, 70}, 0});
        boxes.push_back({S + "ForeArmRoll", {x * 647.5f, 1430, 0}, {125, 65, 65}, 0});
        if (withFingers)
            boxes.push_back({S + "Hand_rz", {x * 760, 1430, 0}, {100, 30, 90}, 1});
        else
            boxes.push_back({S + "Hand_rz", {x * 795, 1430, 0}, {170, 30, 90}, 1});
        boxes.push_back({S + "UpLeg_rz", {x * 90, 680, 0}, {130, 420, 140}, 0});
        boxes.push_back({S + "Leg_rz", {x * 90, 270, 0}, {110, 400, 110}, 0});
        boxes.push_back({S + "Foot_rz", {x * 90, 40, -30}, {100, 80, 180}, 1});
        boxes.push_back({S + "ToeBase_rz", {x * 90, 20, -150}, {100, 40, 60}, 1});
    }
    if (withFingers) {
        // One box per phalanx, between its joint and the next one of the chain.
        SkeletonState state(skeleton.get());
        state.resetPose();
        const std::vector<Float3>& at = state.jointPositions().jointPositions;
        for (const char* S : {"Left", "Right"})
            for (const Finger& f : fingers)
                for (int k = 1; k <= 3; ++k) {
                    const std::string seg = std::string(S) + "Hand" + f.name;
                    const std::string from = seg + std::to_string(k) + (k == 1 ? "_ry" : "_rz");
                    const std::string ride = seg + std::to_string(k) + "_rz";
                    const std::string to = k < 3 ? seg + std::to_string(k + 1) + "_rz" : seg + "EE";
                    const Float3 a = at[size_t(skeleton->getJointIndex(from))];
                    const Float3 b = at[size_t(skeleton->getJointIndex(to))];
                    const Float3 c{(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2};
                    boxes.push_back({ride, c, {std::abs(b[0] - a[0]) + 16, 18, std::abs(b[2] - a[2]) + 16}, 1});
                }
    }
    std::vector<Float3> v, n;
    std::vector<Int3> f;
    std::vector<uint8_t> m;
    std::vector<VertexSkinning> w;
    std::vector<SubMesh> parts;
    for (const Box& box : boxes) addBox(box, *skeleton, v, n, f, m, w, parts);
    auto mesh = std::make_shared<MeshBuffer>(v, n, f, name, 0);
    mesh->subMeshes = parts;
    MeshMaterial shell(0), joints(0);
    shell.name = "shell";
    shell.ambient = {0.1f, 0.1f, 0.1f};
    shell.diffuse = {0.7f, 0.72f, 0.75f};
    shell.specular = {0.3f, 0.3f, 0.3f};
    joints.name = "joints";
    joints.ambient = {0.1f, 0.1f, 0.1f};
    joints.diffuse = {0.95f, 0.55f, 0.1f};
    joints.specular = {0.2f, 0.2f, 0.2f};
    mesh->materials = {shell, joints};
    mesh->faceMaterials = m;
    auto character = std::make_shared<Character>(mesh, skeleton, name);
    character->setSkinningWeights(w);
    return character;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    bool ok = true;
    const struct {
        const char* name;
        bool fingers;
    } sets[] = {{"defaultLive", false}, {"defaultRobo", false}, {"defaultLiveHandsFace", true}};
    for (const auto& set : sets) {
        auto character = makeCharacter(set.name, set.fingers);
        const std::vector<float> zeros(size_t(character->skeleton->getNumDofs()), 0.0f);
        if (!exportCharacter(dir + "/" + set.name + ".skel", character, zeros)) {
            std::fprintf(stderr, "could not write every file of %s\n", set.name);
            ok = false;
        }
    }
    return ok ? 0 : 1;
}
