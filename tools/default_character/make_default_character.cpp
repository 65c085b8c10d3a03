// Writes the program's own default humanoid character: a skeleton in the
// program's joint naming scheme, its dof parameters, a robot-like mesh of one
// box per body segment, its materials and the rigid skinning of every box to its
// segment. Every file goes through the program's own writers.
//
//   orvanti_make_default_character <output folder>
//
// writes defaultRobo.{skel,dofs,obj,mtl,skin} and the same set under the name
// defaultLiveHandsFace.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/mesh/Character.h"
#include "core/mesh/MeshBuffer.h"
#include "core/skeleton/Skeleton.h"
#include "io/mesh/CharacterFiles.h"

namespace {

// Lengths in millimetres; y up, the body faces -z, +x is the subject's right,
// so the left side lies at negative x.
struct Builder {
    std::shared_ptr<Skeleton> s = std::make_shared<Skeleton>();

    int add(const std::string& name, int parent, char type, char axis, Float3 offset, bool withDof = true) {
        Joint j;
        j.setName(name);
        j.parent = parent;
        j.type = type;
        j.axisType = axis == '-' ? '-' : axis;
        if (axis == 'x') j.axis = {1, 0, 0};
        if (axis == 'y') j.axis = {0, 1, 0};
        if (axis == 'z') j.axis = {0, 0, 1};
        j.offset = offset;
        if (withDof) {
            const int dof = s->getNumDofs();
            s->resizeDofs(size_t(dof) + 1);
            s->setDofName(dof, name);
            j.influences.push_back(Influence{dof, 1.0f});
        }
        s->addJoint(j);
        return s->getNumJoints() - 1;
    }
    // Three rotation records of one segment; returns the last ("<segment>_rz").
    int ball(const std::string& segment, int parent, Float3 offset) {
        int j = add(segment + "_rx", parent, 'r', 'x', offset);
        j = add(segment + "_ry", j, 'r', 'y', {0, 0, 0});
        return add(segment + "_rz", j, 'r', 'z', {0, 0, 0});
    }
};

std::shared_ptr<Skeleton> makeSkeleton() {
    Builder b;
    int j = b.add("Hips_tx", -1, 't', 'x', {0, 950, 0});
    j = b.add("Hips_ty", j, 't', 'y', {0, 0, 0});
    j = b.add("Hips_tz", j, 't', 'z', {0, 0, 0});
    const int hips = b.ball("Hips", j, {0, 0, 0});
    const int spine = b.ball("Spine", hips, {0, 100, 0});
    const int spine3 = b.ball("Spine3", spine, {0, 250, 0});
    const int neck = b.ball("Neck", spine3, {0, 150, 0});
    b.ball("Head", neck, {0, 100, 0});
    for (int side = 0; side < 2; ++side) {
        const std::string S = side == 0 ? "Left" : "Right";
        const float x = side == 0 ? -1.0f : 1.0f;
        const int shoulder = b.ball(S + "Shoulder", spine3, {x * 30, 120, 0});
        const int arm = b.ball(S + "Arm", shoulder, {x * 150, 0, 0});
        const int fore = b.ball(S + "ForeArm", arm, {x * 280, 0, 0});
        b.ball(S + "Hand", fore, {x * 250, 0, 0});
        const int up = b.ball(S + "UpLeg", hips, {x * 90, -60, 0});
        const int leg = b.ball(S + "Leg", up, {0, -420, 0});
        const int foot = b.ball(S + "Foot", leg, {0, -400, 0});
        const int scale = b.add(S + "FootScale", foot, 's', '-', {0, 0, 0}, false);
        const int toe = b.ball(S + "ToeBase", scale, {0, -60, -120});
        b.add(S + "FootEE", toe, 'a', '-', {0, 0, -60}, false);
    }
    b.s->finalize();
    return b.s;
}

struct Box {
    const char* segment; // the box rides on "<segment>_rz"
    Float3 centre;       // in the all-zero pose
    Float3 size;
    uint8_t material;
};

void addBox(const Box& box, const Skeleton& s, std::vector<Float3>& v, std::vector<Float3>& n,
            std::vector<Int3>& f, std::vector<uint8_t>& m, std::vector<VertexSkinning>& w, std::vector<SubMesh>& parts) {
    const int joint = s.getJointIndex(std::string(box.segment) + "_rz");
    if (joint < 0) {
        std::fprintf(stderr, "no joint %s_rz\n", box.segment);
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
    parts.emplace_back(int(v.size()) - firstVertex, int(f.size() - firstFace), 0, box.segment, true);
}

std::shared_ptr<Character> makeCharacter() {
    auto skeleton = makeSkeleton();
    std::vector<Box> boxes = {
        {"Hips", {0, 930, 0}, {260, 140, 170}, 0},     {"Spine", {0, 1170, 0}, {240, 220, 150}, 0},
        {"Spine3", {0, 1380, 0}, {330, 190, 180}, 0},  {"Neck", {0, 1500, 0}, {80, 100, 80}, 1},
        {"Head", {0, 1665, -10}, {180, 230, 200}, 0},
    };
    for (int side = 0; side < 2; ++side) {
        const float x = side == 0 ? -1.0f : 1.0f;
        const bool left = side == 0;
        boxes.push_back({left ? "LeftShoulder" : "RightShoulder", {x * 105, 1420, 0}, {150, 80, 90}, 1});
        boxes.push_back({left ? "LeftArm" : "RightArm", {x * 320, 1420, 0}, {270, 85, 85}, 0});
        boxes.push_back({left ? "LeftForeArm" : "RightForeArm", {x * 585, 1420, 0}, {240, 70, 70}, 0});
        boxes.push_back({left ? "LeftHand" : "RightHand", {x * 800, 1420, 0}, {170, 30, 90}, 1});
        boxes.push_back({left ? "LeftUpLeg" : "RightUpLeg", {x * 90, 680, 0}, {130, 400, 140}, 0});
        boxes.push_back({left ? "LeftLeg" : "RightLeg", {x * 90, 270, 0}, {110, 390, 110}, 0});
        boxes.push_back({left ? "LeftFoot" : "RightFoot", {x * 90, 40, -30}, {100, 80, 200}, 1});
        boxes.push_back({left ? "LeftToeBase" : "RightToeBase", {x * 90, 20, -160}, {100, 40, 80}, 1});
    }
    std::vector<Float3> v, n;
    std::vector<Int3> f;
    std::vector<uint8_t> m;
    std::vector<VertexSkinning> w;
    std::vector<SubMesh> parts;
    for (const Box& box : boxes) addBox(box, *skeleton, v, n, f, m, w, parts);
    auto mesh = std::make_shared<MeshBuffer>(v, n, f, "defaultRobo", 0);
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
    auto character = std::make_shared<Character>(mesh, skeleton, "defaultRobo");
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
    for (const char* name : {"defaultRobo", "defaultLiveHandsFace"}) {
        auto character = makeCharacter();
        character->setName(name);
        const std::vector<float> zeros(size_t(character->skeleton->getNumDofs()), 0.0f);
        if (!exportCharacter(dir + "/" + name + ".skel", character, zeros)) {
            std::fprintf(stderr, "could not write every file of %s\n", name);
            ok = false;
        }
    }
    return ok ? 0 : 1;
}
