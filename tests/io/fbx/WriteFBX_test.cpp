// The FBX export: scene set-up, the node tree of a skeleton with its bone
// frames and root modes, animation keys and their reduction, meshes, cameras
// and annotations. Written files are checked by assimp and by the Python
// reader of tests/tools written from the format, beside our own reader.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <thread>

#include "../motion/MotionTestUtil.h"
#include "core/buffer/PoseBuffer.h"
#include "core/camera/Camera.h"
#include "core/mesh/Character.h"
#include "core/misc/VellimException.h"
#include "core/misc/VellimMutex.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "core/testutil/LogCapture.h"
#include "io/fbx/FBXReader.h"
#include "io/fbx/WriteFBX.h"
#include "io/mesh/CharacterFiles.h"
#include "platform/fbx/FbxScene.h"
#include "platform/fbx/FbxWriteScene.h"
#include "testpaths.h"

namespace {

using motiontest::Poses;
using motiontest::TempDir;

std::string tools() { return orvanti_test::sourceDir() + "/tests/tools"; }

// Runs a shell command and returns its standard output as lines without their newlines. A command
// that cannot be started and one that prints nothing both give an empty list, so callers check for
// that first.
std::vector<std::string> commandLines(const std::string& command) {
    std::vector<std::string> lines;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return lines;
    char buf[8192];
    std::string line;
    while (std::fgets(buf, sizeof(buf), p)) {
        // fgets() cuts a line longer than the buffer into pieces; they are joined until a newline
        // arrives.
        line += buf;
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
            lines.push_back(line);
            line.clear();
        }
    }
    // Keeps a last line that has no newline.
    if (!line.empty()) lines.push_back(line);
    pclose(p);
    return lines;
}

// The shell's own lookup decides, so assimp counts as present if it is on the PATH.
bool haveAssimp() { return motiontest::run("command -v assimp >/dev/null 2>&1") == 0; }

// Lines of fbx_curves.py that start with the tag.
std::vector<std::string> summary(const std::string& path, const std::string& tag = std::string()) {
    // The tag is matched as a plain prefix, so callers include the blank that ends it: "M
    // cmu:LeftUpLeg " does not match a longer node name. An empty tag keeps the full output.
    std::vector<std::string> out;
    for (const std::string& l : commandLines("python3 " + tools() + "/fbx_curves.py " + path))
        if (tag.empty() || l.compare(0, tag.size(), tag) == 0) out.push_back(l);
    return out;
}

// Turns lines such as "G UpAxis 1" into a map from "UpAxis" to "1". Values stay text, so tests
// compare them as strings.
std::map<std::string, std::string> globals(const std::string& path) {
    std::map<std::string, std::string> g;
    for (const std::string& l : summary(path, "G ")) {
        std::istringstream in(l.substr(2));
        std::string name, value;
        in >> name;
        // Takes the rest of the line, so a value may contain blanks. It still starts with the
        // separating blank, which the next line cuts off; a missing value stays empty, as
        // substr(1) would throw on it.
        std::getline(in, value);
        g[name] = value.empty() ? value : value.substr(1);
    }
    return g;
}

// A small skeleton: Hips with translations and rotations, a spine going up, a
// head at its end, and an arm going sideways.
std::shared_ptr<Skeleton> smallSkeleton(const std::string& name = "Bob") {
    auto s = std::make_shared<Skeleton>();
    // The hips are six records in one chain, three translations and three rotations. Only the
    // first carries the offset of 900, so the others start at the same point.
    int j = skeltest::addJoint(*s, "Hips_tx", -1, 't', 'x', {0, 900, 0});
    j = skeltest::addJoint(*s, "Hips_ty", j, 't', 'y');
    j = skeltest::addJoint(*s, "Hips_tz", j, 't', 'z');
    const int hips = skeltest::addBallJoint(*s, "Hips", j, {0, 0, 0});
    const int spine = skeltest::addBallJoint(*s, "Spine", hips, {0, 200, 0});
    skeltest::addJoint(*s, "Head_rx", spine, 'r', 'x', {0, 300, 0});
    // The head at (0, 300, 0) and the arm at (250, 250, 0) are both children of the spine; tests
    // below rely on the sum of the two offsets, (250, 550, 0).
    skeltest::addBallJoint(*s, "LeftArm", spine, {250, 250, 0});
    s->name = name;
    s->finalize();
    return s;
}

std::shared_ptr<const PoseBuffer> poseOf(const Skeleton& s, const std::map<std::string, float>& values,
                                         int64_t timestamp = 0) {
    // Degrees of freedom not named in values stay 0. Rotations are in radians and the timestamp is
    // in microseconds.
    std::vector<float> v(static_cast<size_t>(s.getNumDofs()), 0.0f);
    for (const auto& e : values) {
        const int d = s.getDofIndex(e.first);
        EXPECT_GE(d, 0) << e.first;
        // An unknown name fails the test above but must not be written, as a negative index would
        // land outside the vector.
        if (d >= 0) v[size_t(d)] = e.second;
    }
    return std::make_shared<PoseBuffer>(v, timestamp, 0);
}

// Owns one writer. Assigning a fresh Export destroys the old writer and so releases the FBX lock,
// which a new writer takes in createScene(). Tests that need two scenes in turn depend on this.
// scene() dereferences the context's scene, so createScene() has to come first.
struct Export {
    std::unique_ptr<FbxSceneWriter> writer = std::make_unique<FbxSceneWriter>();
    WriteFbxContext& ctx() { return writer->context(); }
    fbx::WriteScene& scene() { return *writer->context().scene; }
    const fbx::WriteNode* node(const std::string& name) {
        for (const auto& n : scene().nodes())
            if (n->name == name) return n.get();
        return nullptr;
    }
};

// An actor of the small skeleton with the given poses.
bool addSmall(Export& e, const std::shared_ptr<Skeleton>& s, const Poses& poses, const std::string& actor = "Bob",
              bool usePreRotations = true) {
    // The state and the character last just for this call, while the scene's joint nodes are
    // looked up later by the skeleton's address. The skeleton s therefore has to outlive the
    // checks. The character has no mesh, and mesh and proxies are switched off.
    SkeletonState state(s);
    Character character(nullptr, s, s->name);
    bool cancel = false;
    return e.writer->addActor(character, state, {}, actor, poses, "", false, false, usePreRotations, &cancel);
}

// ---------------------------------------------------------------- scene set-up

TEST(FbxSceneWriter, UnitFollowsTheSceneScaleAlone) {
    // A recognised scale gives 0.1 / scale centimetres per unit, as the system works in
    // millimetres: 0.01 gives 10, and 0.0393701 gives 2.54, an inch. A scale of 1.0000005 still
    // counts as 1, while 0.5 matches nothing and falls back to 1 centimetre. The extra factor 10
    // enters exportScale but leaves the unit alone.
    struct Case {
        double sceneScale, extra, centimetres;
    } cases[] = {{1.0, 1.0, 0.1},  {0.1, 1.0, 1.0},       {0.01, 1.0, 10.0}, {0.5, 1.0, 1.0},
                 {1.0000005, 1.0, 0.1}, {0.001, 1.0, 100.0}, {1.0, 10.0, 0.1},  {0.0393701, 1.0, 2.54}};
    for (const Case& c : cases) {
        Export e;
        ASSERT_TRUE(e.writer->createScene(30, c.sceneScale, c.extra, 0, 2, -3, 1));
        EXPECT_DOUBLE_EQ(e.scene().unitScaleFactor, c.centimetres) << c.sceneScale;
        EXPECT_DOUBLE_EQ(e.ctx().exportScale, c.sceneScale * c.extra);
    }
}

TEST(FbxSceneWriter, TimeModesAndOneFrame) {
    // One second is 141120000 ticks, so 30 frames per second give 4704000 ticks a frame and 120
    // give 1176000. 29.995 is near enough to count as 30. 37 has no mode of its own: it becomes
    // custom, keeps its rate, and 141120000 / 37 = 3814054.05 is rounded to whole ticks. Standard
    // modes leave the custom rate at -1.
    struct Case {
        double rate;
        int mode;
        int64_t ticks;
        double custom;
    } cases[] = {{30, fbx::TIME_30, 4704000, -1},     {29.995, fbx::TIME_30, 4704000, -1},
                 {37, fbx::TIME_CUSTOM, 3814054, 37}, {120, fbx::TIME_120, 1176000, -1},
                 {50, fbx::TIME_50, 2822400, -1},     {100, fbx::TIME_100, 1411200, -1}};
    for (const Case& c : cases) {
        Export e;
        ASSERT_TRUE(e.writer->createScene(c.rate, 1, 1, 0, 2, -3, 1));
        EXPECT_EQ(e.scene().timeMode, c.mode) << c.rate;
        EXPECT_EQ(e.scene().customFrameRate, c.custom) << c.rate;
        EXPECT_EQ(e.ctx().ticksPerFrame(), c.ticks) << c.rate;
    }
}

TEST(FbxSceneWriter, AxisSystemsAndConversion) {
    struct Case {
        // The arguments are signed and count axes from 1, while the scene counts from 0 and keeps
        // the sign apart: up 2 becomes axis 1 with sign 1. The front is the opposite of the
        // forward direction, so forward -3 becomes front axis 2 with sign 1.
        int up, forward;
        int upAxis, upSign, frontAxis, frontSign;
        float R[9]; // column-major
        int rootX, rootY, rootZ;
    } cases[] = {
        // The defaults write the system's own axes: Y up, front +Z (the
        // opposite of the forward -Z), coordinate axis +X.
        {2, -3, 1, 1, 2, 1, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 0, 2, 1},
        // Z up, +Y forward: (x, y, z) goes to (x, -z, y); front -Y.
        {3, 2, 2, 1, 1, -1, {1, 0, 0, 0, 0, 1, 0, -1, 0}, 0, 1, 2},
        {1, 2, 0, 1, 1, -1, {0, 0, -1, 1, 0, 0, 0, -1, 0}, 1, 2, 0},
        {2, 1, 1, 1, 0, -1, {0, 0, 1, 0, 1, 0, -1, 0, 0}, 0, 2, 1},
        {-2, 3, 1, -1, 2, -1, {1, 0, 0, 0, -1, 0, 0, 0, -1}, 0, 2, 1},
    };
    for (const Case& c : cases) {
        Export e;
        ASSERT_TRUE(e.writer->createScene(30, 1, 1, 0, c.up, c.forward, 1));
        const fbx::WriteScene& s = e.scene();
        EXPECT_EQ(s.upAxis, c.upAxis);
        EXPECT_EQ(s.upSign, c.upSign);
        EXPECT_EQ(s.frontAxis, c.frontAxis) << c.up << " " << c.forward;
        EXPECT_EQ(s.frontSign, c.frontSign);
        // Right-handed: coord x up = front.
        double b[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
        // The rows are the coordinate, up and front directions as signed unit vectors.
        b[0][s.coordAxis] = s.coordSign;
        b[1][s.upAxis] = s.upSign;
        b[2][s.frontAxis] = s.frontSign;
        // With three different axes the determinant is 1 or -1, and it is 0 if two settings share
        // an axis. Greater than 0 thus rules out both a mirrored system and a doubled axis.
        const double det = b[0][0] * (b[1][1] * b[2][2] - b[1][2] * b[2][1]) -
                           b[0][1] * (b[1][0] * b[2][2] - b[1][2] * b[2][0]) +
                           b[0][2] * (b[1][0] * b[2][1] - b[1][1] * b[2][0]);
        EXPECT_GT(det, 0);
        for (int k = 0; k < 9; ++k) EXPECT_FLOAT_EQ(e.ctx().axisConversion[k], c.R[k]) << c.up << " " << k;
        // The declared axes are those the data is written in: the system's
        // X, Y and -Z (forward) land on the coordinate axis, up and the
        // opposite of the front.
        const float* R = e.ctx().axisConversion;
        // The matrix is column-major, so elements 0 to 2, 3 to 5 and 6 to 8 are the images of the
        // system's X, Y and Z. Adding the axis number picks the component that must carry the
        // sign.
        EXPECT_EQ(R[s.coordAxis], s.coordSign) << "the first column is the coordinate axis";
        EXPECT_EQ(R[3 + s.upAxis], s.upSign);
        EXPECT_EQ(R[6 + s.frontAxis], s.frontSign) << "the system's +Z is the front";
        EXPECT_EQ(e.ctx().rootChannelOfX, c.rootX);
        EXPECT_EQ(e.ctx().rootChannelOfY, c.rootY);
        EXPECT_EQ(e.ctx().rootChannelOfZ, c.rootZ);
    }
}

TEST(FbxSceneWriter, SettersAndTheLock) {
    {
        Export e;
        e.writer->setUseSkeletonName(false); // before the scene: no lasting effect
        ASSERT_TRUE(e.writer->createScene(30, 1, 1, 0, 2, -3, 1));
        EXPECT_TRUE(e.ctx().useSkeletonName);
        EXPECT_TRUE(e.ctx().holdsFbxMutex);
        EXPECT_FALSE(globalFbxMutex().tryLock()) << "the writer holds the FBX lock";
        // These expectations hold the behaviour callers see: end effectors stay on after passing
        // false, and a bone axis of -2 reads back as 2.
        e.writer->setExportEndEffectors(false);
        EXPECT_TRUE(e.ctx().exportEndEffectors);
        e.writer->setPrimaryBoneAxis(-2);
        EXPECT_EQ(e.ctx().primaryBoneAxis, 2);
    }
    ASSERT_TRUE(globalFbxMutex().tryLock()) << "destroying the writer releases the lock";
    // The probe above took the lock itself and has to give it back before another writer can
    // create a scene.
    globalFbxMutex().unlock();

    // Scene operations without a scene fail the framework check.
    FbxSceneWriter w;
    // save() without createScene() has to throw. ADD_FAILURE() is reached only if it returns, and
    // the exception text must quote the failed condition.
    try {
        w.save("/tmp/never.fbx");
        ADD_FAILURE() << "no check";
    } catch (const VellimException& ex) {
        EXPECT_NE(std::string(ex.what()).find("manager != nullptr && scene != nullptr && holdsFbxMutex"),
                  std::string::npos)
            << ex.what();
    }
}

TEST(FbxSceneWriter, SaveWritesBothFormsAtomically) {
    auto s = smallSkeleton();
    TempDir dir;
    for (bool ascii : {false, true}) {
        // Created inside the loop so that the first writer releases the FBX lock before the second
        // one asks for it.
        Export e;
        ASSERT_TRUE(e.writer->createScene(30, 0.1, 1, 0, 2, -3, 1));
        e.writer->setAscii(ascii);
        ASSERT_TRUE(addSmall(e, s, {poseOf(*s, {}), poseOf(*s, {{"Spine_rx", 0.5f}})}));
        LogCapture log;
        const std::string path = dir.file(ascii ? "a.fbx" : "b.fbx");
        ASSERT_TRUE(e.writer->save(path));
        EXPECT_EQ(log.count("FBX file format FBX ascii"), ascii ? 1 : 0);
        const std::string bytes = motiontest::readFile(path);
        // A binary FBX file starts with these 18 characters and an ASCII file does not, so the
        // comparison must come out as the opposite of ascii.
        EXPECT_EQ(bytes.compare(0, 18, "Kaydara FBX Binary") == 0, !ascii);
        // A failed save reports false and keeps the earlier file.
        EXPECT_FALSE(e.writer->save(dir.file("missing/x.fbx")));
        EXPECT_EQ(log.count("FBX export failed"), 1);
    }
    EXPECT_EQ(summary(dir.file("a.fbx")), summary(dir.file("b.fbx")));
    const auto g = globals(dir.file("b.fbx"));
    // The scene scale 0.1 turns millimetres into centimetres, so one unit is 1 centimetre.
    EXPECT_EQ(g.at("UnitScaleFactor"), "1");
    // The format's code for 30 frames per second.
    EXPECT_EQ(g.at("TimeMode"), "6");
    EXPECT_EQ(g.at("UpAxis"), "1");
    EXPECT_EQ(g.at("FrontAxisSign"), "1");
    EXPECT_EQ(g.at("CoordAxisSign"), "1");
    // Our reader reports these axes as it reports any Y-up file with front +Z
    // (its forward code 1 for that front).
    for (const char* name : {"a.fbx", "b.fbx"}) {
        auto reader = loadFbxFile(dir.file(name), false);
        ASSERT_TRUE(reader->scene()) << name;
        EXPECT_EQ(reader->getUpAxis(), 2) << name;
        EXPECT_EQ(reader->getForwardAxis(), 1) << name;
        EXPECT_FALSE(reader->isLeftHanded()) << name;
    }
}

// ---------------------------------------------------------------- node tree

TEST(FbxSkeletonExport, NamesAndRootModes) {
    auto s = smallSkeleton("Skel");
    struct Case {
        // The prefix is the actor's name, or the skeleton's name if the actor has none; with
        // useName off there is no prefix at all. An empty root means no extra root node is
        // expected, which is root mode 0.
        bool useName;
        std::string actor;
        int rootMode;
        std::string hips, root;
    } cases[] = {{true, "Bob", 1, "Bob:Hips", "Bob:Root"},
                 {true, "", 1, "Skel:Hips", "Skel:Root"},
                 {false, "Bob", 1, "Hips", "Root"},
                 {true, "Bob", 0, "Bob:Hips", ""}};
    for (const Case& c : cases) {
        Export e;
        ASSERT_TRUE(e.writer->createScene(30, 1, 1, 0, 2, -3, c.rootMode));
        e.writer->setUseSkeletonName(c.useName);
        ASSERT_TRUE(addSmall(e, s, {poseOf(*s, {})}, c.actor));
        const fbx::WriteNode* hips = e.node(c.hips);
        ASSERT_TRUE(hips) << c.hips;
        // Without an extra root the hips themselves become the skeleton root directly below the
        // scene. Otherwise the extra node takes that role and the hips are an ordinary limb.
        if (c.root.empty()) {
            EXPECT_EQ(hips->attribute, fbx::WriteAttribute::SkeletonRoot);
            EXPECT_EQ(hips->parent, e.scene().root());
        } else {
            const fbx::WriteNode* root = e.node(c.root);
            ASSERT_TRUE(root);
            EXPECT_EQ(root->attribute, fbx::WriteAttribute::SkeletonRoot);
            EXPECT_EQ(hips->attribute, fbx::WriteAttribute::SkeletonLimb);
            EXPECT_EQ(hips->parent, root);
            EXPECT_EQ(root->parent, e.scene().root());
            EXPECT_EQ(root->translation.x, 0.0);
        }
        // One node per joint: the three rotation records of a joint share it.
        const auto& nodes = e.ctx().actorNodes.at(s.get());
        // The list has one entry per joint record, not per node, so entries repeat: the x and z
        // rotations of the spine point to the same node.
        ASSERT_EQ(nodes.size(), size_t(s->getNumJoints()));
        const int sx = s->getJointIndex("Spine_rx"), sz = s->getJointIndex("Spine_rz");
        EXPECT_EQ(nodes[size_t(sx)], nodes[size_t(sz)]);
        EXPECT_EQ(nodes[size_t(sx)]->name, (c.useName ? (c.actor.empty() ? "Skel" : c.actor) + ":" : "") + "Spine");
    }
}

TEST(FbxSkeletonExport, BoneFramesAlongTheBones) {
    auto s = smallSkeleton();
    Export e;
    ASSERT_TRUE(e.writer->createScene(30, 1, 1, 0, 2, -3, 1));
    ASSERT_TRUE(addSmall(e, s, {poseOf(*s, {})}));
    // The root chain never gets a computed frame.
    EXPECT_EQ(e.node("Bob:Hips")->preRotation.x, 0);
    EXPECT_EQ(e.node("Bob:Hips")->preRotation.z, 0);
    // The spine has two child chains (head and arm): its X axis points along
    // their summed offsets, nearly up, so its Y axis is the negated forward vector (+Z).
    const fbx::WriteNode* spine = e.node("Bob:Spine");
    // The columns of this matrix are the bone frame's axes as seen from the parent.
    const fbx::Matrix pre = fbx::Matrix::euler(spine->preRotation, 0);
    const Eigen::Vector3d d = Eigen::Vector3d(250, 550, 0).normalized();
    EXPECT_NEAR(pre.column(0).x, d.x(), 1e-6);
    EXPECT_NEAR(pre.column(0).y, d.y(), 1e-6);
    EXPECT_NEAR(pre.column(1).z, 1.0, 1e-6);
    // The children's rest translations are expressed in that frame.
    const fbx::WriteNode* head = e.node("Bob:Head");
    // The offset (0, 300, 0) projected on the bone direction: 550 / 604.15 is about 0.910, so x is
    // about 273.1. A rotation keeps lengths, so the whole vector must still measure 300.
    EXPECT_NEAR(head->translation.x, 300 * d.y(), 1e-3);
    EXPECT_NEAR(std::sqrt(head->translation.x * head->translation.x + head->translation.y * head->translation.y +
                          head->translation.z * head->translation.z),
                300, 1e-3);
    // A joint without children keeps the export axes: its pre-rotation undoes its parent's frame.
    const fbx::Matrix global = fbx::Matrix::euler(spine->preRotation, 0) * fbx::Matrix::euler(head->preRotation, 0);
    EXPECT_TRUE(global.nearlyEquals(fbx::Matrix(), 1e-9));
    // The arm has no child either; the hips chain has children but never gets a frame.
    EXPECT_TRUE(fbx::Matrix::euler(e.node("Bob:Hips")->preRotation, 0).nearlyEquals(fbx::Matrix(), 1e-12));
    // Releases the FBX lock; createScene() of the second export below could not take it otherwise.
    e = Export();

    Export plain;
    ASSERT_TRUE(plain.writer->createScene(30, 1, 1, 0, 2, -3, 1));
    ASSERT_TRUE(addSmall(plain, s, {poseOf(*s, {})}, "Bob", false));
    for (const auto& n : plain.scene().nodes()) {
        // The scene root and the extra root are not joints and are left out of this check.
        if (n.get() == plain.scene().root() || n->name == "Bob:Root") continue;
        EXPECT_TRUE(n->rotationActive) << n->name;
        EXPECT_EQ(n->preRotation.x, 0) << n->name;
        EXPECT_EQ(n->preRotation.z, 0) << n->name;
    }
    // Without the bone frame the head keeps its plain offset along Y.
    EXPECT_NEAR(plain.node("Bob:Head")->translation.y, 300, 1e-4);
}

// Global position of a node at frame f, from the scene's own transforms.
fbx::Vec3 positionAt(Export& e, const std::string& name, int frame) {
    // Frame 0 is written one frame after time zero, hence frame + 1.
    return e.scene().globalTransform(*e.node(name), e.ctx().ticksPerFrame() * (frame + 1)).translation();
}

TEST(FbxSkeletonExport, AnimationReproducesTheForwardKinematics) {
    auto s = smallSkeleton();
    // The two poses move different joints, so keys put at the wrong frame would give wrong
    // positions.
    const Poses poses = {poseOf(*s, {{"Hips_tx", 100}, {"Hips_ry", 0.7f}, {"Spine_rz", 0.4f}, {"LeftArm_rx", 1.1f}}),
                         poseOf(*s, {{"Hips_tz", -50}, {"Spine_rx", -0.3f}, {"LeftArm_ry", 0.9f}})};
    // The cases cover Y up and Z up, root modes 0 to 3, a scene turned by 90 degrees, and bone
    // frames switched off. World positions have to come out the same however the motion is divided
    // among nodes and pre-rotations.
    struct Case {
        int up, forward, rootMode;
        double extraRotation;
        bool preRotations;
    } cases[] = {{2, -3, 1, 0, true}, {3, 2, 1, 0, true}, {2, -3, 0, 0, false}, {2, -3, 3, 0, true},
                 {2, -3, 2, 0, true},  {3, 2, 2, 0, true}, {2, -3, 1, 90, true}};
    for (const Case& c : cases) {
        Export e;
        ASSERT_TRUE(e.writer->createScene(30, 0.1, 1, c.extraRotation, c.up, c.forward, c.rootMode));
        ASSERT_TRUE(addSmall(e, s, poses, "Bob", c.preRotations));
        const Eigen::Map<const Eigen::Matrix3f> R(e.ctx().axisConversion);
        // The extra rotation turns about the up vector of the export axes, so it applies after the
        // axis conversion.
        const Eigen::Matrix3f turn =
            Eigen::AngleAxisf(float(c.extraRotation * M_PI / 180),
                              Eigen::Vector3f(e.ctx().upVector[0], e.ctx().upVector[1], e.ctx().upVector[2]))
                .toRotationMatrix();
        SkeletonState state(s);
        for (int f = 0; f < 2; ++f) {
            state.update(poses[size_t(f)]->getPose());
            // Hips_rz is taken because the translation records come earlier in the chain; a record
            // after them stands at the moved position.
            for (const char* joint : {"Hips_rz", "Spine_rx", "Head_rx", "LeftArm_rx"}) {
                const Float3 p = state.jointPositions().jointPositions[size_t(s->getJointIndex(joint))];
                // The order is axis conversion, extra turn, then scale. With Z up, a point at (0,
                // 1000, 0) goes to (0, 0, 1000) and ends at (0, 0, 100).
                const Eigen::Vector3f want = turn * (R * Eigen::Vector3f(p[0], p[1], p[2])) * 0.1f;
                const fbx::Vec3 got = positionAt(e, "Bob:" + dofNameToJointName(joint), f);
                EXPECT_NEAR(got.x, want.x(), 1e-3) << joint << " frame " << f << " up " << c.up << " mode " << c.rootMode;
                EXPECT_NEAR(got.y, want.y(), 1e-3) << joint << " frame " << f << " up " << c.up << " mode " << c.rootMode;
                EXPECT_NEAR(got.z, want.z(), 1e-3) << joint << " frame " << f << " up " << c.up << " mode " << c.rootMode;
            }
        }
    }
}

TEST(FbxSkeletonExport, RootModesTwoAndThreeMoveTranslationToTheExtraRoot) {
    auto s = smallSkeleton();
    struct Case {
        int up, forward, mode;
        // Mode 2 moves the two horizontal translations to the extra root and leaves the height on
        // the hips, so with Z up it is z that stays. Mode 3 moves all three.
        bool onRoot[3];
    } cases[] = {{2, -3, 2, {true, false, true}}, {2, -3, 3, {true, true, true}}, {3, 2, 2, {true, true, false}}};
    for (const Case& c : cases) {
        Export e;
        ASSERT_TRUE(e.writer->createScene(30, 1, 1, 0, c.up, c.forward, c.mode));
        ASSERT_TRUE(addSmall(e, s, {poseOf(*s, {{"Hips_tx", 10}, {"Hips_ty", 20}, {"Hips_tz", 30}})}));
        const fbx::WriteNode* root = e.node("Bob:Root");
        const fbx::WriteNode* hips = e.node("Bob:Hips");
        for (int a = 0; a < 3; ++a) {
            // curves[0] holds the translations and curves[1] the rotations. Exactly one of the two
            // nodes may have a curve for an axis: with both, the movement would count twice, and
            // with neither it would be lost.
            EXPECT_EQ(root->curves[0][a] != nullptr, c.onRoot[a]) << c.mode << " axis " << a;
            EXPECT_EQ(hips->curves[0][a] != nullptr, !c.onRoot[a]) << c.mode << " axis " << a;
        }
    }
}

TEST(FbxSkeletonExport, RotationCrossingHalfATurnContinues) {
    auto s = smallSkeleton();
    Export e;
    ASSERT_TRUE(e.writer->createScene(30, 1, 1, 0, 2, -3, 1));
    const float deg = float(M_PI / 180);
    Poses poses;
    // Angles taken from a rotation normally lie within half a turn, where 181 degrees reads as
    // -179. Interpolating from 179 to -179 would spin the hips almost a full turn backwards
    // between two frames.
    for (float a : {170.0f, 179.0f, 181.0f, 190.0f}) poses.push_back(poseOf(*s, {{"Hips_rx", a * deg}}));
    ASSERT_TRUE(addSmall(e, s, poses));
    const fbx::WriteCurve* rx = e.node("Bob:Hips")->curves[1][0];
    ASSERT_TRUE(rx);
    ASSERT_EQ(rx->keys.size(), 4u);
    EXPECT_NEAR(rx->keys[1].value, 179, 1e-3);
    EXPECT_NEAR(rx->keys[2].value, 181, 1e-3);
    EXPECT_NEAR(rx->keys[3].value, 190, 1e-3);
}

TEST(FbxSkeletonExport, TakeTimecodeAndTwoActors) {
    auto a = smallSkeleton("A");
    auto b = smallSkeleton("B");
    Export e;
    ASSERT_TRUE(e.writer->createScene(30, 1, 1, 0, 2, -3, 1));
    // 01:01:01 and half a second: frame 15 at 30 frames per second.
    ASSERT_TRUE(addSmall(e, a, {poseOf(*a, {}, 3661500000LL), nullptr}, "A"));
    // A second actor joins the same scene, which keeps its one take.
    ASSERT_TRUE(addSmall(e, b, {poseOf(*b, {})}, "B"));
    EXPECT_EQ(e.ctx().actorCount, 2);
    EXPECT_EQ(e.scene().stackName, "Take 001");
    EXPECT_EQ(e.scene().layerName, "Base Layer 001");
    // The cast is for calling findUserProperty(); the test changes nothing through it.
    fbx::WriteNode* root = const_cast<fbx::WriteNode*>(e.node("A:Root"));
    struct Tc {
        const char* name;
        float first, second;
    } tcs[] = {{"TCHour", 1, 0}, {"TCMinute", 1, 0}, {"TCSecond", 1, 0}, {"TCFrame", 15, 0}};
    for (const Tc& t : tcs) {
        const fbx::WriteUserProperty* p = root->findUserProperty(t.name);
        ASSERT_TRUE(p && p->curve) << t.name;
        ASSERT_EQ(p->curve->keys.size(), 2u);
        EXPECT_EQ(p->curve->keys[0].value, t.first) << t.name;
        EXPECT_EQ(p->curve->keys[1].value, t.second) << t.name << " (a missing pose reads as zero)";
        EXPECT_EQ(p->curve->keys[0].ticks, 4704000) << "frame 0 lies at one frame";
    }
    EXPECT_EQ(root->findUserProperty("TCRate")->value, 30);
    e = Export(); // one writer at a time: the FBX lock is not re-entrant

    Export walk;
    ASSERT_TRUE(walk.writer->createScene(30, 1, 1, 0, 2, -3, 1));
    SkeletonState state(a);
    Character character(nullptr, a, "A");
    bool cancel = false;
    // A take name given to addActor() replaces the default stack name, while the layer keeps its
    // own.
    ASSERT_TRUE(walk.writer->addActor(character, state, {}, "A", {poseOf(*a, {})}, "walk", false, false, true, &cancel));
    EXPECT_EQ(walk.scene().stackName, "walk");
    EXPECT_EQ(walk.scene().layerName, "Base Layer 001");
    walk = Export();

    // A set cancel flag stops before any curve.
    Export cancelled;
    ASSERT_TRUE(cancelled.writer->createScene(30, 1, 1, 0, 2, -3, 1));
    // The flag is set before the call. addActor() must return false, yet the nodes already exist,
    // which is why A:Hips can be looked up below and is found without a rotation curve.
    cancel = true;
    EXPECT_FALSE(cancelled.writer->addActor(character, state, {}, "A", {poseOf(*a, {})}, "", false, false, true,
                                            &cancel));
    EXPECT_EQ(cancelled.node("A:Hips")->curves[1][0], nullptr);
}

TEST(FbxSkeletonExport, ProxiesAreScaledSpheres) {
    auto s = smallSkeleton();
    Proxy p;
    p.name = "blob7";
    p.size = 30;
    p.position = {0, 50, 0};
    // The proxy is attached to the last rotation record of the spine; its node must still end up
    // below the one node shared by that chain.
    p.jointIndex = s->getJointIndex("Spine_rz");
    s->proxies.push_back(p);
    Export e;
    ASSERT_TRUE(e.writer->createScene(30, 0.1, 1, 0, 2, -3, 1));
    SkeletonState state(s);
    Character character(nullptr, s, "Bob");
    bool cancel = false;
    ASSERT_TRUE(e.writer->addActor(character, state, {}, "Bob", {poseOf(*s, {})}, "", false, true, true, &cancel));
    const fbx::WriteNode* blob = e.node("blob7");
    ASSERT_TRUE(blob && blob->nurbs);
    EXPECT_EQ(blob->parent, e.node("Bob:Spine"));
    // The size becomes the node's scale: 30 times the scene scale 0.1 gives 3.
    EXPECT_NEAR(blob->scaling.x, 3, 1e-6);
    EXPECT_NEAR(blob->scaling.z, 3, 1e-6);
    // In the spine's frame the proxy lies along the bone.
    EXPECT_NEAR(blob->translation.x, 5 * Eigen::Vector3d(250, 550, 0).normalized().y(), 1e-5);
    // A grid of 8 by 7 control points with four coordinates each, 224 numbers.
    EXPECT_EQ(blob->nurbs->points.size(), 8u * 7u * 4u);
    EXPECT_EQ(blob->nurbs->knotsU.size(), 15u);
    EXPECT_EQ(blob->nurbs->knotsV.size(), 11u);
}

// ---------------------------------------------------------------- curve keys

std::vector<CurveSample> samplesOf(size_t n, double (*f)(double)) {
    // Sample k lies at frame k. f is a plain function pointer, so the lambdas passed in cannot
    // capture anything.
    std::vector<CurveSample> s(n);
    for (size_t k = 0; k < n; ++k) s[k] = CurveSample{float(k), float(f(double(k)))};
    return s;
}

TEST(CurveKeys, LinearKeysWithoutTolerance) {
    const auto samples = samplesOf(5, [](double x) { return x * x; });
    fbx::WriteCurve c;
    // The arguments after the samples are ticks per frame, frame rate and tolerance. A tolerance
    // of 0 switches the reduction off: each sample becomes a linear key, and the return value is
    // the number of keys.
    EXPECT_EQ(writeCurveKeys(c, samples, 4704000, 30, 0.0f), 5u);
    ASSERT_EQ(c.keys.size(), 5u);
    EXPECT_EQ(c.keys[0].ticks, 4704000);
    // Sample 4 lies at five frames, by the same shift of one frame as in the scene.
    EXPECT_EQ(c.keys[4].ticks, 5 * 4704000);
    EXPECT_TRUE(c.keys[2].flags & fbx::KEY_LINEAR);
    EXPECT_EQ(c.keys[3].value, 9.0f);
    // Key times stay exact where a single-precision product would drift.
    const auto many = samplesOf(20001, [](double) { return 0.0; });
    fbx::WriteCurve d;
    writeCurveKeys(d, many, 4704000, 30, 0.0f);
    // The product is about 9.4e10, far beyond 2^24, where a float no longer holds each whole
    // number.
    EXPECT_EQ(d.keys.back().ticks, int64_t(20001) * 4704000);
    // The file counts 46186158000 units per second, so one frame at 30 frames per second is
    // 1539538600 units.
    EXPECT_EQ(fbx::ticksToFileTime(d.keys.back().ticks), int64_t(20001) * 46186158000LL / 30);
}

TEST(CurveKeys, StraightAndConstantCurvesReduceToTwoKeys) {
    struct Case {
        double (*f)(double);
        float slope;
    } cases[] = {{[](double x) { return 2.0 * x + 3.0; }, 2.0f}, {[](double) { return 7.0; }, 0.0f}};
    for (const Case& c : cases) {
        const auto samples = samplesOf(1000, c.f);
        fbx::WriteCurve curve;
        EXPECT_EQ(writeCurveKeys(curve, samples, 4704000, 30, 0.1f), 2u);
        ASSERT_EQ(curve.keys.size(), 2u);
        EXPECT_EQ(curve.keys[0].ticks, 4704000);
        EXPECT_EQ(curve.keys[1].ticks, 1000 * 4704000LL);
        // The samples rise by 2 per frame, which is 60 per second at 30 frames per second. A key
        // stores its own outgoing slope and the slope with which the curve arrives at the next
        // key.
        EXPECT_NEAR(curve.keys[0].rightSlope, c.slope * 30, 1e-3) << "derivatives are per second";
        EXPECT_NEAR(curve.keys[0].nextLeftSlope, c.slope * 30, 1e-3);
        EXPECT_TRUE(curve.keys[0].flags & fbx::KEY_CUBIC);
        // Evaluated between the keys, the curve is the line.
        EXPECT_NEAR(curve.evaluate(4704000LL * 501), c.f(500), 1e-2);
    }
}

TEST(CurveKeys, LongRangesAreHalvedFirst) {
    const auto samples = samplesOf(2000, [](double x) { return 0.5 * x; });
    std::vector<FittedKey> keys;
    fitCurveKeys(samples.data(), samples.size(), 0.1, keys);
    std::vector<int> frames;
    for (const FittedKey& k : keys) frames.push_back(k.frame);
    // The line is straight, so the inner keys come from splitting alone. The range 0 to 1999 is
    // cut at 999; its first half has 1000 samples and stays whole, while 999 to 1999 has 1001 and
    // is cut again at 1499.
    EXPECT_EQ(frames, (std::vector<int>{0, 999, 1499, 1999}));
    // The outer sides of the first and last key have no segment, so slope and weight there are
    // zero.
    EXPECT_EQ(keys.front().leftSlope, 0.0f);
    EXPECT_EQ(keys.front().leftWeight, 0.0f);
    EXPECT_EQ(keys.back().rightSlope, 0.0f);
    EXPECT_EQ(keys.back().rightWeight, 0.0f);
}

TEST(CurveKeys, ReducedCurvesStayWithinTolerance) {
    // A smooth wave, a jump from 0 to 90 at frame 300, and a fast wave on a slowly rising base:
    // the jump is hard for a smooth fit, and the others have to be split at useful places.
    double (*curves[])(double) = {[](double x) { return 40.0 * std::sin(x * 0.05); },
                                  [](double x) { return x < 300 ? 0.0 : 90.0; },
                                  [](double x) { return 10.0 * std::sin(x * 0.3) + 0.001 * x * x; }};
    for (auto f : curves) {
        const auto samples = samplesOf(800, f);
        std::vector<FittedKey> keys;
        fitCurveKeys(samples.data(), samples.size(), 0.1, keys);
        ASSERT_GE(keys.size(), 2u);
        EXPECT_LT(keys.size(), samples.size());
        EXPECT_EQ(keys.front().frame, 0);
        EXPECT_EQ(keys.back().frame, 799);
        for (size_t k = 0; k < keys.size(); ++k) {
            EXPECT_NEAR(keys[k].value, samples[size_t(keys[k].frame)].value, 0.1) << k;
            // Strictly rising frames also keep the segment length L below from being zero.
            if (k > 0) { EXPECT_GT(keys[k].frame, keys[k - 1].frame); }
        }
        // Every fitted segment passes within the tolerance of its samples.
        for (size_t k = 0; k + 1 < keys.size(); ++k) {
            const int a = keys[k].frame, b = keys[k + 1].frame;
            const float L = float(b - a);
            // Rebuilds the segment's Bezier points from the keys. A weight is the handle's share
            // of the segment length, and its height is slope times that distance: from frame 10 to
            // 20, a weight of 0.3 and a slope of 2 put the handle at frame 13, 6 above the key.
            const float px[4] = {float(a), float(a) + keys[k].rightWeight * L, float(b) - keys[k + 1].leftWeight * L,
                                 float(b)};
            const float py[4] = {keys[k].value, keys[k].value + keys[k].rightSlope * keys[k].rightWeight * L,
                                 keys[k + 1].value - keys[k + 1].leftSlope * keys[k + 1].leftWeight * L,
                                 keys[k + 1].value};
            for (int i = a + 1; i < b; ++i) {
                float x, y;
                evaluateBezier(3, px, py, double(i - a) / double(b - a), x, y);
                // This is the squared distance over frame and value together, so a tolerance of
                // 0.1 allows a distance of about 0.316. The 1e-4 leaves room for single-precision
                // rounding.
                const double e = (x - samples[size_t(i)].frame) * (x - samples[size_t(i)].frame) +
                                 (y - samples[size_t(i)].value) * (y - samples[size_t(i)].value);
                EXPECT_LT(e, 0.1 + 1e-4) << "segment " << a << ".." << b << " sample " << i;
            }
        }
    }
}

TEST(CurveKeys, FewSamplesBecomeLinearKeysWithCompression) {
    // Two samples or fewer are too few to fit, so they stay linear keys although a tolerance is
    // given. No samples give no keys and a count of 0.
    for (size_t n : {size_t(0), size_t(1), size_t(2)}) {
        const auto samples = samplesOf(n, [](double x) { return x; });
        fbx::WriteCurve c;
        EXPECT_EQ(writeCurveKeys(c, samples, 1176000, 120, 0.1f), unsigned(n));
        ASSERT_EQ(c.keys.size(), n);
        for (const fbx::WriteKey& k : c.keys) EXPECT_TRUE(k.flags & fbx::KEY_LINEAR);
    }
}

// ---------------------------------------------------------------- the CMU walk

struct CmuExport {
    motiontest::CmuMotion cmu;
    // Kept in the struct so that the directory lasts as long as the paths below that point into
    // it. An empty path means the save failed or was not reached.
    TempDir dir;
    std::string binary, ascii;
    // The walk alone, for our reader.
    std::string walkOnly;
};

// The CMU 01_01 walk, baked, and the default character with its mesh, two
// cameras and an annotation, exported binary and ASCII with the default settings.
const CmuExport& cmuExport() {
    // The exports are made once, on first use, and shared by the tests below.
    static std::unique_ptr<CmuExport> e = [] {
        auto x = std::make_unique<CmuExport>();
        x->cmu = motiontest::loadCmuBaked(1);
        // Without the CMU data the skeleton stays null and the paths stay empty, so each test has
        // to look at the skeleton first.
        if (!x->cmu.skeleton) return x;
        std::vector<float> roboPose;
        auto robo = loadCharacter(orvanti_test::sourceDir() + "/resources/Ravarid/data/defaultRobo.skel", roboPose, 1.0f);
        for (bool ascii : {false, true}) {
            SkeletonState state(x->cmu.skeleton);
            Character character(nullptr, x->cmu.skeleton, "cmu");
            FbxSceneWriter w;
            w.createScene(x->cmu.frameRate, 1.0, 1.0, 0.0, 2, -3, 1);
            w.setAscii(ascii);
            bool cancel = false;
            w.addActor(character, state, {}, "cmu", x->cmu.poses, "", false, false, true, &cancel);
            // The annotation names its actor by skeleton, so it comes after the addActor() call
            // for that skeleton.
            w.addAnnotation(x->cmu.skeleton, "heel strike", 1000);
            // The default character is optional here. It has three frames against the 2752 of the
            // walk, so the scene mixes actors of different length.
            if (robo && robo->skeleton) {
                SkeletonState roboState(robo->skeleton);
                const auto p = std::make_shared<PoseBuffer>(roboPose, 0, 0);
                w.addActor(*robo, roboState, {}, "robo", {p, p, p}, "", true, false, true, &cancel);
            }
            for (int k = 0; k < 2; ++k) {
                Camera cam(k == 0 ? "front" : "side");
                cam.setSensorSize(36, 24);
                cam.lookAt({k == 0 ? 0.0f : 4000.0f, 1500, k == 0 ? -4000.0f : 0.0f}, {0, 1000, 0}, {0, 1, 0}, 1.0f,
                           0.7f, 24.0f / 36.0f);
                w.addCamera(cam);
            }
            const std::string path = x->dir.file(ascii ? "cmu_ascii.fbx" : "cmu_binary.fbx");
            (ascii ? x->ascii : x->binary) = w.save(path) ? path : std::string();
        }
        {
            // A new scope again: the writers of the loop are gone by now and the FBX lock is free.
            SkeletonState state(x->cmu.skeleton);
            Character character(nullptr, x->cmu.skeleton, "cmu");
            FbxSceneWriter w;
            w.createScene(x->cmu.frameRate, 1.0, 1.0, 0.0, 2, -3, 1);
            bool cancel = false;
            w.addActor(character, state, {}, "cmu", x->cmu.poses, "", false, false, true, &cancel);
            const std::string path = x->dir.file("cmu_walk.fbx");
            x->walkOnly = w.save(path) ? path : std::string();
        }
        return x;
    }();
    return *e;
}

TEST(FbxCmuExport, AssimpComposesTheBakedForwardKinematics) {
    const CmuExport& e = cmuExport();
    if (!e.cmu.skeleton) ORVANTI_REQUIRE_EXTERNAL(motiontest::cmuBvhPath());
    if (!haveAssimp()) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "no assimp";
    ASSERT_EQ(e.cmu.poses.size(), 2752u);
    const Skeleton& s = *e.cmu.skeleton;
    const char* joints[] = {"Head", "LeftHand", "RightFoot", "Hips"};
    for (const std::string& path : {e.binary, e.ascii}) {
        ASSERT_FALSE(path.empty());
        const auto info = commandLines("assimp info " + path + " 2>/dev/null");
        // Returns the first output line that starts with the text, or an empty string. rfind()
        // with position 0 tests the start of the line and does not search further.
        auto line = [&](const std::string& start) {
            for (const std::string& l : info)
                if (l.rfind(start, 0) == 0) return l;
            return std::string();
        };
        ASSERT_FALSE(line("Nodes:").empty()) << path;
        EXPECT_EQ(line("Cameras:"), "Cameras:            2");
        EXPECT_EQ(line("Animations:"), "Animations:         1");
        EXPECT_NE(line("Meshes:"), "Meshes:             0") << "the default character's mesh";
        const std::string json = path + ".json";
        ASSERT_EQ(motiontest::run("assimp export " + path + " " + json + " >/dev/null 2>&1"), 0);
        // Asks the script for the world positions of four nodes at the first frame, frame 1000 and
        // the last one.
        const auto lines = commandLines("python3 " + tools() + "/assjson_fk.py " + json +
                                        " 0,1000,2751 cmu:Head cmu:LeftHand cmu:RightFoot cmu:Hips");
        ASSERT_FALSE(lines.empty());
        // 31 joints, 7 end nodes and the extra root of root mode 1.
        EXPECT_EQ(lines[0], "N 39 7");
        int channels = 0;
        std::map<std::string, Eigen::Vector3d> world;
        for (const std::string& l : lines) {
            std::istringstream in(l);
            std::string tag;
            in >> tag;
            // A line tagged K gives a node's name and its number of position, rotation and scaling
            // keys. The other lines after the N line are a node name, a frame and a world
            // position, stored under keys such as "cmu:Head@1000".
            if (tag == "K") {
                std::string name;
                int p, r, sc;
                in >> name >> p >> r >> sc;
                // One key per pose: no key was dropped on the way through assimp.
                EXPECT_EQ(p, 2752) << name;
                EXPECT_EQ(r, 2752) << name;
                ++channels;
            } else if (tag != "N") {
                int frame;
                double x, y, z;
                in >> frame >> x >> y >> z;
                world[tag + "@" + std::to_string(frame)] = Eigen::Vector3d(x, y, z);
            }
        }
        // The 31 joints and the 7 end nodes.
        EXPECT_GE(channels, 38);
        SkeletonState state(e.cmu.skeleton);
        for (int frame : {0, 1000, 2751}) {
            state.update(e.cmu.poses[size_t(frame)]->getPose());
            for (const char* joint : joints) {
                // The loop runs on after a match, so index ends at the last record of that name.
                int index = -1;
                // The last record of the joint's chain: after its translations.
                for (int j = 0; j < s.getNumJoints(); ++j)
                    if (dofNameToJointName(s.joints[size_t(j)].name) == joint) index = j;
                ASSERT_GE(index, 0) << joint;
                const Float3 p = state.jointPositions().jointPositions[size_t(index)];
                const auto it = world.find(std::string("cmu:") + joint + "@" + std::to_string(frame));
                ASSERT_NE(it, world.end()) << joint;
                // Default axes and scale 1: the export coordinates are the system's.
                EXPECT_NEAR(it->second.x(), p[0], 0.01) << joint << " frame " << frame << " " << path;
                EXPECT_NEAR(it->second.y(), p[1], 0.01) << joint << " frame " << frame;
                EXPECT_NEAR(it->second.z(), p[2], 0.01) << joint << " frame " << frame;
            }
        }
    }
}

TEST(FbxCmuExport, FormatReaderFindsKeysAxesAndUnit) {
    const CmuExport& e = cmuExport();
    if (!e.cmu.skeleton) ORVANTI_REQUIRE_EXTERNAL(motiontest::cmuBvhPath());
    if (!motiontest::havePython("zlib struct")) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "no python3";
    const auto binary = summary(e.binary);
    ASSERT_FALSE(binary.empty());
    // If both lists were empty they would be equal too, which is why the binary one is checked
    // first.
    EXPECT_EQ(binary, summary(e.ascii)) << "the ASCII file holds the binary file's values";
    int curves = 0;
    for (const std::string& l : binary) {
        // The timecode curves of the extra root have names starting with TC and are not part of
        // the count.
        if (l.compare(0, 6, "K cmu:") != 0 || l.find(" TC") != std::string::npos) continue;
        ++curves;
        // 2752 keys, the first one frame after zero, one frame apart.
        EXPECT_NE(l.find(" 2752 384884650 384884650 "), std::string::npos) << l;
    }
    // At least three curves for each of the 38 joints and end nodes.
    EXPECT_GE(curves, 38 * 3);
    const auto g = globals(e.binary);
    // A scene scale of 1 keeps millimetres, and a millimetre is 0.1 centimetres.
    EXPECT_EQ(g.at("UnitScaleFactor"), "0.1");
    EXPECT_EQ(g.at("UpAxis"), "1");
    EXPECT_EQ(g.at("UpAxisSign"), "1");
    EXPECT_EQ(g.at("FrontAxis"), "2");
    EXPECT_EQ(g.at("FrontAxisSign"), "1");
    EXPECT_EQ(g.at("CoordAxis"), "0");
    EXPECT_EQ(g.at("CoordAxisSign"), "1");
    // The format's code for 120 frames per second.
    EXPECT_EQ(g.at("TimeMode"), "1");
    // Pre-rotations as the writer set them.
    bool sawPreRotation = false;
    for (const std::string& l : summary(e.binary, "M cmu:LeftUpLeg ")) {
        std::istringstream in(l);
        std::string tag, name, sub, t, r, p;
        double v[9];
        in >> tag >> name >> sub >> t >> v[0] >> v[1] >> v[2] >> r >> v[3] >> v[4] >> v[5] >> p >> v[6] >> v[7] >> v[8];
        // The last three numbers are the pre-rotation in degrees. A sum above 1 cannot be rounding
        // noise, and if no line matches, the flag stays false and the test fails.
        sawPreRotation = std::fabs(v[6]) + std::fabs(v[7]) + std::fabs(v[8]) > 1.0;
    }
    EXPECT_TRUE(sawPreRotation) << "a leg bone has a frame along the bone";
}

TEST(FbxCmuExport, OurReaderReadsTheBakedSkeletonBack) {
    const CmuExport& e = cmuExport();
    if (!e.cmu.skeleton) ORVANTI_REQUIRE_EXTERNAL(motiontest::cmuBvhPath());
    const Skeleton& s = *e.cmu.skeleton;
    SkeletonState rest(e.cmu.skeleton);
    // Both skeletons are compared at rest, so this test covers offsets and axes but not the
    // animation.
    rest.resetPose();
    for (const std::string& path : {e.walkOnly}) {
        auto reader = loadFbxFile(path, false);
        ASSERT_TRUE(reader->scene()) << path;
        ASSERT_GE(reader->getNumCharacters(), 1);
        auto character = reader->getMesh(0, false);
        ASSERT_TRUE(character && character->skeleton);
        // The character is already extracted, and the comparison needs no FBX access, so the lock
        // is given back here.
        reader->releaseFbxMutex();
        SkeletonState back(character->skeleton);
        back.resetPose();
        int compared = 0;
        for (int j = 0; j < s.getNumJoints(); ++j) {
            // Several records form one joint; taking the record that stands for its chain compares
            // each joint once.
            if (s.joints[size_t(j)].complexJointIndex != j) continue;
            const std::string name = dofNameToJointName(s.joints[size_t(j)].name);
            int k = -1;
            // The condition on k ends the search at the first record of that name.
            for (int i = 0; i < character->skeleton->getNumJoints() && k < 0; ++i)
                if (dofNameToJointName(character->skeleton->joints[size_t(i)].name) == name) k = i;
            ASSERT_GE(k, 0) << name;
            const Float3 a = rest.jointPositions().jointPositions[size_t(j)];
            const Float3 b = back.jointPositions().jointPositions[size_t(k)];
            // The file declares the axes it is written in, the system's own:
            // the reader leaves every joint where it was.
            EXPECT_NEAR(a[0], b[0], 0.01) << name << " " << path;
            EXPECT_NEAR(a[1], b[1], 0.01) << name << " " << path;
            EXPECT_NEAR(a[2], b[2], 0.01) << name << " " << path;
            ++compared;
        }
        // Makes sure the loop really compared the 31 joints and did not skip them.
        EXPECT_GE(compared, 31);
    }
}

} // namespace
