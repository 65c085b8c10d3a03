// Actor and pose records for plug-ins: poses checked against numpy/scipy
// forward kinematics of the unbaked skeleton, and the record rules that the
// layout alone does not show, as one table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <Eigen/Geometry>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "core/bakeskeleton/BakeTestUtil.h"
#include "core/bakeskeleton/PluginActorRecords.h"
#include "core/histogram_textures/HistogramClassifiers.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/SkeletonState.h"
#include "core/skeleton/SkeletonTestUtil.h"

namespace {

using baketest::LogCapture;

// Owns the actor. The ASSERT macros return from the test at once, so the release sits in a
// destructor to happen on that path too. Do not copy a block: both copies would free the same
// actor.
struct ActorBlock {
    OrvantiActor* actor = nullptr;
    ~ActorBlock() { freeOrvantiActor(actor); }
};
// The same for a pose, which is released with plain free. A block that was never filled is fine,
// because free ignores a null pointer.
struct PoseBlock {
    OrvantiPose* pose = nullptr;
    ~PoseBlock() { std::free(pose); }
};

// The bake humanoid (export root, foot scale joints on a shared dof) with 52
// face dofs "Face<k>_bs" on joints of their own under the head.
std::shared_ptr<Skeleton> makeFaceHumanoid() {
    auto s = baketest::makeBakeHumanoid();
    const int head = s->getJointIndex("Head_rz");
    for (int k = 0; k < 52; ++k) {
        // The count before the resize is the index of the dof that the resize adds, so names and
        // joints can refer to it straight away.
        const int dof = s->getNumDofs();
        s->resizeDofs(size_t(dof) + 1);
        s->setDofName(dof, "Face" + std::to_string(k) + "_bs");
        // The parent is the head's last rotation record, so the face joints follow the complete
        // head rotation.
        Joint j = skeltest::makeJoint("Face" + std::to_string(k) + "_bs", head, 't', 'x', {0, 0, 0}, dof, 0.0f);
        s->insertJoint(j, s->getNumJoints() - 1);
    }
    s->finalize();
    return s;
}

// Every joint's world transform (row by row) for each pose, from
// tests/tools/fk_reference.py; empty (and a message) without numpy/scipy.
std::vector<std::vector<Eigen::Matrix4d>> numpyTransforms(const Skeleton& skel,
                                                          const std::vector<std::vector<float>>& poses,
                                                          std::string& message) {
    // The skeleton and poses go to the script as a text file, and the matrices come back the same
    // way. An empty result always comes with a message, which the callers print.
    std::vector<std::vector<Eigen::Matrix4d>> out;
    // Tries the imports first, so that a machine without the modules is told apart from a script
    // that fails.
    if (std::system("/usr/bin/python3 -c 'import numpy, scipy' >/dev/null 2>&1") != 0) {
        message = "python3 with numpy and scipy is not available";
        return out;
    }
    const std::string script =
        (std::filesystem::path(ORVANTI_TEST_DATA).parent_path() / "tools" / "fk_reference.py").string();
    // The process id keeps test processes that run at the same time out of each other's files.
    const auto dir = std::filesystem::temp_directory_path() / ("orvanti_plugin_fk_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto in = dir / "input.txt", result = dir / "output.txt";
    {
        // The stream lives in a block of its own, so it is flushed and closed before the script
        // opens the file.
        std::ofstream f(in);
        // Nine significant digits are enough to restore a float exactly; the default of six would
        // add an error of its own to the comparison.
        f.precision(10);
        f << "joints " << skel.getNumJoints() << "\n";
        for (const Joint& jt : skel.joints) {
            // The cast writes the joint type as its letter, not as a number.
            f << jt.parent << " " << char(jt.type) << " " << jt.axis[0] << " " << jt.axis[1] << " " << jt.axis[2] << " "
              << jt.offset[0] << " " << jt.offset[1] << " " << jt.offset[2] << " " << jt.mapConstant << " "
              << jt.influences.size();
            for (const Influence& inf : jt.influences) f << " " << inf.dof << " " << inf.weight;
            f << "\n";
        }
        f << "markers 0\nposes " << poses.size() << " " << skel.getNumDofs() << "\n";
        for (const auto& pose : poses) {
            for (float v : pose) f << v << " ";
            f << "\n";
        }
    }
    const std::string cmd =
        "/usr/bin/python3 '" + script + "' '" + in.string() + "' '" + result.string() + "' --transforms";
    if (std::system(cmd.c_str()) != 0) {
        message = "fk_reference.py failed";
        std::filesystem::remove_all(dir);
        return out;
    }
    std::ifstream r(result);
    for (size_t p = 0; p < poses.size(); ++p) {
        std::vector<Eigen::Matrix4d> joints(size_t(skel.getNumJoints()));
        for (Eigen::Matrix4d& m : joints) {
            // A joint's line has 19 numbers. The first three are read only to get past them; the
            // other 16 are the matrix.
            double v[19];
            for (double& x : v) r >> x;
            // The matrix is stored row by row: k = 6 goes to row 1, column 2.
            for (int k = 0; k < 16; ++k) m(k / 4, k % 4) = v[3 + k];
        }
        out.push_back(joints);
    }
    std::filesystem::remove_all(dir);
    // A failed read leaves the stream in its failed state, so one check after the loops covers
    // them all. Partly read matrices are dropped rather than compared.
    if (!r) {
        message = "fk_reference.py wrote too few lines";
        out.clear();
    }
    return out;
}

// scipy's Rotation.from_euler('xyz', r, degrees=True) for each triple.
std::vector<Eigen::Matrix3d> scipyRotations(const std::vector<std::array<float, 3>>& triples, std::string& message) {
    std::vector<Eigen::Matrix3d> out;
    const auto dir = std::filesystem::temp_directory_path() / ("orvanti_plugin_euler_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto in = dir / "e.txt", result = dir / "m.txt";
    {
        std::ofstream f(in);
        f.precision(9);
        for (const auto& t : triples) f << t[0] << " " << t[1] << " " << t[2] << "\n";
    }
    // The reshape matters for a single triple, which loadtxt returns as a flat array. Matrices
    // come back as nine numbers, row by row.
    const std::string cmd = "/usr/bin/python3 -c \"import numpy as np, sys\nfrom scipy.spatial.transform import "
                            "Rotation\ne=np.loadtxt(sys.argv[1]).reshape(-1,3)\nnp.savetxt(sys.argv[2],Rotation.from_"
                            "euler('xyz',e,degrees=True).as_matrix().reshape(-1,9),fmt='%.12f')\" '" +
                            in.string() + "' '" + result.string() + "'";
    if (std::system(cmd.c_str()) != 0) {
        message = "scipy failed";
        std::filesystem::remove_all(dir);
        return out;
    }
    std::ifstream r(result);
    for (size_t i = 0; i < triples.size(); ++i) {
        Eigen::Matrix3d m;
        for (int k = 0; k < 9; ++k) r >> m(k / 3, k % 3);
        out.push_back(m);
    }
    std::filesystem::remove_all(dir);
    return out;
}

// Poses go two ways: through the bake and the record conversion, and through the script's own
// kinematics. Positions are compared directly, rotations as matrices at the end.
TEST(PluginActorRecords, PosesMatchNumpyKinematicsOfTheUnbakedSkeleton) {
    auto skel = makeFaceHumanoid();
    ASSERT_GE(skel->exportRoot, 0);
    ASSERT_TRUE(skel->hasBlendShapes());
    std::mt19937 rng(2122);
    // This pose fixes the values of the shared dofs in the bake, so it has to be kept for the test
    // poses below.
    std::vector<float> bakePose = baketest::randomPose(*skel, rng);
    BakedActor baked;
    ActorBlock actor;
    actor.actor = createActor(30001, *skel, bakePose, baked, false);
    ASSERT_NE(actor.actor, nullptr);
    ASSERT_TRUE(baked.skeleton);
    const Skeleton& B = *baked.skeleton;
    // The EXPECT macros take their arguments by reference; the unary plus gives them a copy of the
    // field's value instead.
    EXPECT_EQ(+actor.actor->numBlendShapes, 52);
    // The "_bs" ending is dropped, and the shapes keep the order of their dofs.
    EXPECT_STREQ(actor.actor->blendShapes[0], "Face0");
    EXPECT_STREQ(actor.actor->blendShapes[51], "Face51");

    // Shared dofs were folded into the bake: the poses keep the bake's values.
    std::vector<std::vector<float>> poses;
    std::uniform_real_distribution<float> weight(0.0f, 1.0f);
    for (int p = 0; p < 25; ++p) {
        std::vector<float> pose = baketest::randomPose(*skel, rng);
        for (size_t d = 0; d < pose.size(); ++d) {
            if (skel->dofs[d].isShared()) pose[d] = bakePose[d];
            const std::string& n = skel->dofs[d].name;
            // Blend shape dofs get weights between 0 and 1 in place of the random pose values.
            if (n.size() > 3 && n.compare(n.size() - 3, 3, "_bs") == 0) pose[d] = weight(rng);
        }
        poses.push_back(pose);
    }
    std::string message;
    const auto truth = numpyTransforms(*skel, poses, message);
    if (truth.empty()) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << message;
    // The frames of the baked joints (re-rooting turns some round) come from
    // numpy too, with the poses carried over to the baked dofs.
    std::vector<std::vector<float>> bakedPoses;
    for (const auto& pose : poses) {
        // Works on a copy, because poses must still hold the original values when they are
        // converted below.
        std::vector<float> q = pose;
        SkeletonState st(skel.get(), q);
        bakeScaleJoints(q, baked.bake, st, baked.skeleton);
        std::vector<float> mapped(size_t(B.getNumDofs()), 0.0f);
        for (size_t d = 0; d < q.size(); ++d)
            if (baked.bake.dofMap[d] >= 0) mapped[size_t(baked.bake.dofMap[d])] = q[d];
        bakedPoses.push_back(mapped);
    }
    const auto bakedTruth = numpyTransforms(B, bakedPoses, message);
    ASSERT_EQ(bakedTruth.size(), poses.size()) << message;

    std::vector<std::array<float, 3>> triples;
    std::vector<Eigen::Matrix3d> expected;
    const int first = skel->firstBlendShapeDof();
    for (size_t p = 0; p < poses.size(); ++p) {
        PoseBlock pose;
        pose.pose = convertToOrvantiPose(30001, int64_t(p) * 1000, *skel, baked, poses[p]);
        ASSERT_NE(pose.pose, nullptr);
        ASSERT_EQ(+pose.pose->numBlendShapes, 52);
        // Weights are compared exactly, so they have to pass through unscaled. Face k is expected
        // at dof first + k, which relies on the face dofs being consecutive.
        for (int k = 0; k < 52; ++k) EXPECT_EQ(+pose.pose->blendShapes[k], poses[p][size_t(first + k)]);
        // Walk B's complex joints as the record does, by their last joint.
        int i = 0;
        // i counts complex joints, as the record does, while j counts single joint records. The
        // max keeps the loop moving where the count is 0.
        for (int j = 0; j < B.getNumJoints(); j += std::max(B.joints[size_t(j)].complexJointCount, 1), ++i) {
            // The last record carries the whole joint's transform: three rotation records starting
            // at j = 3 give e = 5.
            const int e = j + std::max(B.joints[size_t(j)].complexJointCount, 1) - 1;
            ASSERT_LT(i, +pose.pose->numTransforms);
            // Baked and unbaked indices can differ, so the joint is matched by name.
            const int source = skel->getJointIndex(B.joints[size_t(e)].name);
            ASSERT_GE(source, 0) << B.joints[size_t(e)].name;
            const Eigen::Matrix4d& M = bakedTruth[p][size_t(e)];
            // Off the path that re-rooting turned round, the baked joint sits
            // where the unbaked one does.
            if (baked.bake.attachmentMap()[size_t(source)] == baked.bake.jointMap[size_t(source)]) {
                for (int k = 0; k < 3; ++k) EXPECT_NEAR(M(k, 3), truth[p][size_t(source)](k, 3), 1e-2);
            }
            const OrvantiTransform& t = pose.pose->transforms[i];
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(+t.translation[k], M(k, 3), 1e-3) << "pose " << p << " joint " << B.joints[size_t(e)].name;
            // Euler angles are not unique: (x, y, z) and (x + 180, 180 - y, z + 180) are the same
            // rotation. The record uses the form with z between 0 and 180, which is why rotations
            // are compared as matrices and not angle by angle.
            EXPECT_GE(+t.rotation[2], 0.0f);
            EXPECT_LE(+t.rotation[2], 180.0f);
            Eigen::Matrix3d R = bakedTruth[p][size_t(e)].topLeftCorner<3, 3>();
            // Bind rotations are indexed by complex joint, not by record, and the list may be
            // shorter than the number of joints.
            if (size_t(i) < B.bindRotations.size()) {
                const Float4& b = B.bindRotations[size_t(i)];
                // Eigen's constructor takes w first, while Float4 keeps it last. The bind rotation
                // is multiplied on the right, so it acts within the joint's own frame.
                R = R * Eigen::Quaterniond(b[3], b[0], b[1], b[2]).toRotationMatrix();
            }
            // Triples are collected over all the poses and converted together, so python starts
            // once instead of once per joint.
            triples.push_back({t.rotation[0], t.rotation[1], t.rotation[2]});
            expected.push_back(R);
        }
        // The walk must end exactly at the record's count, otherwise trailing transforms would go
        // unchecked.
        EXPECT_EQ(i, +pose.pose->numTransforms);
        EXPECT_EQ(+pose.pose->numTransforms, +actor.actor->numJoints);
    }
    const auto rotations = scipyRotations(triples, message);
    ASSERT_EQ(rotations.size(), expected.size()) << message;
    for (size_t k = 0; k < rotations.size(); ++k)
        EXPECT_LT((rotations[k] - expected[k]).cwiseAbs().maxCoeff(), 1e-4) << "rotation " << k;
}

// A chain Root -> Spine -> Head with a ball joint each; 100 mm bones.
std::shared_ptr<Skeleton> makeChain() {
    auto s = std::make_shared<Skeleton>();
    s->name = "chain";
    int root = skeltest::addBallJoint(*s, "Root", -1, {0, 0, 0});
    int spine = skeltest::addBallJoint(*s, "Spine", root, {0, 100, 0});
    skeltest::addBallJoint(*s, "Head", spine, {0, 100, 0});
    s->finalize();
    return s;
}

// Each row may change a fresh chain before the actor is built, then checks the one rule it names.
TEST(PluginActorRecords, RecordRules) {
    // A null edit leaves the chain as it is. keepUnscaled is handed on to createActor.
    struct Case {
        const char* what;
        std::function<void(Skeleton&)> edit;
        std::function<void(const OrvantiActor&, const BakedActor&, const Skeleton&, const LogCapture&)> check;
        bool keepUnscaled = false;
    };
    const Case cases[] = {
        {"a root named Root without a streaming name is Hips", nullptr,
         [](const OrvantiActor& a, const BakedActor&, const Skeleton&, const LogCapture&) {
             EXPECT_STREQ(a.joints[0].name, "Hips");
             EXPECT_EQ(+a.joints[0].parent, -1);
             EXPECT_EQ(+a.joints[1].parent, 0);
         }},
        {"a streaming name wins over Hips",
         [](Skeleton& s) { s.streamJointNames["Root"] = "pelvis"; },
         [](const OrvantiActor& a, const BakedActor&, const Skeleton&, const LogCapture&) {
             // The streaming name is filed under the plain joint name "Root", without a dof
             // ending.
             EXPECT_STREQ(a.joints[0].name, "pelvis");
         }},
        {"no blend shapes: count 0", nullptr,
         [](const OrvantiActor& a, const BakedActor&, const Skeleton&, const LogCapture&) {
             EXPECT_EQ(+a.numBlendShapes, 0);
         }},
        {"an orientation with negative w is stored negated",
         [](Skeleton& s) { s.streamJointOrientations["Spine"] = Float4{0.5f, 0.5f, 0.5f, -0.5f}; },
         [](const OrvantiActor& a, const BakedActor&, const Skeleton&, const LogCapture&) {
             // A quaternion and its negative are the same rotation. Here (0.5, 0.5, 0.5, -0.5)
             // becomes (-0.5, -0.5, -0.5, 0.5), so a reader can take w as non-negative.
             EXPECT_FLOAT_EQ(+a.joints[1].orientation[0], -0.5f);
             EXPECT_FLOAT_EQ(+a.joints[1].orientation[1], -0.5f);
             EXPECT_FLOAT_EQ(+a.joints[1].orientation[2], -0.5f);
         }},
        {"kept unscaled: scale is the joint scale, offset the baked offset",
         [](Skeleton& s) {
             // One entry per joint record, not per complex joint, so the three records of a ball
             // joint carry the same scale.
             s.jointScales.assign(size_t(s.getNumJoints()), Float3{2, 3, 4});
         },
         [](const OrvantiActor& a, const BakedActor& b, const Skeleton&, const LogCapture&) {
             for (int j = 0; j < a.numJoints; ++j) {
                 EXPECT_FLOAT_EQ(+a.joints[j].scale[0], 2);
                 EXPECT_FLOAT_EQ(+a.joints[j].scale[2], 4);
             }
             // Compared with the baked skeleton's offset, not with that of the chain handed in.
             EXPECT_FLOAT_EQ(+a.joints[1].offset[1], b.skeleton->joints[size_t(b.skeleton->getJointIndex("Spine_rx"))].offset[1]);
         },
         true},
        {"a standard joint name has its id, others 255",
         [](Skeleton& s) { s.joints[size_t(s.getJointIndex("Head_rx"))].name = "Hat_rx"; s.finalize(); },
         [](const OrvantiActor& a, const BakedActor&, const Skeleton&, const LogCapture&) {
             EXPECT_NE(uint8_t(+a.joints[0].type), 255);
             // Joint 2 was renamed to Hat, which is no standard name. The cast to an unsigned byte
             // makes the comparison with 255 work even for a signed field.
             EXPECT_EQ(uint8_t(a.joints[2].type), 255);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new chain for each row, because the edits change it in place.
        auto s = makeChain();
        if (c.edit) c.edit(*s);
        LogCapture log;
        BakedActor baked;
        ActorBlock actor;
        actor.actor = createActor(7, *s, std::vector<float>(size_t(s->getNumDofs()), 0.0f), baked, c.keepUnscaled);
        ASSERT_NE(actor.actor, nullptr);
        // Nine rotation records make three joints in the actor, one for each ball joint.
        ASSERT_EQ(+actor.actor->numJoints, 3);
        EXPECT_STREQ(actor.actor->name, "chain");
        EXPECT_EQ(+actor.actor->id, 7);
        c.check(*actor.actor, baked, *s, log);
    }
}

TEST(PluginActorRecords, PoseRules) {
    auto s = makeChain();
    BakedActor baked;
    ActorBlock actor;
    actor.actor = createActor(7, *s, std::vector<float>(size_t(s->getNumDofs()), 0.0f), baked, false);

    // 90 degrees about x of the root: (90, 0, 0); angles about z never negative.
    std::vector<float> pose(size_t(s->getNumDofs()), 0.0f);
    // Dofs hold radians, the record holds degrees.
    pose[size_t(s->getDofIndex("Root_rx"))] = float(M_PI / 2);
    PoseBlock p;
    p.pose = convertToOrvantiPose(7, 42, *s, baked, pose);
    ASSERT_EQ(+p.pose->numTransforms, 3);
    EXPECT_EQ(+p.pose->timestamp, 42);
    EXPECT_NEAR(+p.pose->transforms[0].rotation[0], 90, 1e-3);
    EXPECT_NEAR(+p.pose->transforms[0].rotation[1], 0, 1e-3);
    EXPECT_NEAR(+p.pose->transforms[0].rotation[2], 0, 1e-3);
    // The head lies 200 mm along y from the root. A quarter turn about x carries y onto z, so the
    // 200 shows up in the z component.
    EXPECT_NEAR(+p.pose->transforms[2].translation[2], 200, 1e-3);

    // The x angle is cleared so that only the turn about z remains.
    pose[size_t(s->getDofIndex("Root_rx"))] = 0;
    pose[size_t(s->getDofIndex("Root_rz"))] = float(-M_PI / 3);
    PoseBlock q;
    q.pose = convertToOrvantiPose(7, 0, *s, baked, pose);
    // A turn of -60 degrees about z has the equal form (180, 180, 120), which keeps the third
    // angle non-negative.
    EXPECT_GE(+q.pose->transforms[0].rotation[2], 0.0f);

    // A skeleton that gained dofs after the bake: the baked zero pose, a
    // warning, and no read past the caller's shorter pose.
    auto grown = std::make_shared<Skeleton>(*s);
    grown->resizeDofs(size_t(grown->getNumDofs()) + 1);
    grown->setDofName(grown->getNumDofs() - 1, "extra");
    LogCapture log;
    PoseBlock d;
    // The pose is all ones on purpose: the values would bend the chain if they were used. An
    // upright head at 200 mm along y shows that the zero pose took their place.
    d.pose = convertToOrvantiPose(7, 0, *grown, baked, std::vector<float>(size_t(grown->getNumDofs()), 1.0f));
    EXPECT_TRUE(log.has(LOG_WARNING, "skeleton has changed (number of dofs). cannot generate correct OrvantiPose. "
                                     "creating dummy pose."));
    EXPECT_NEAR(+d.pose->transforms[2].translation[1], 200, 1e-3);
}

// Leaves out the last joint of the chain, which has a kept joint above it and so needs no
// renumbering of the others.
TEST(PluginActorRecords, JointsLeftOutOfTheBakeGetNoRecord) {
    auto s = makeChain();
    // Holds joint names without dof endings; one entry keeps all records of its joint.
    const std::unordered_set<std::string> kept = {"Root", "Spine"};
    BakedActor baked;
    ActorBlock actor;
    actor.actor = createActor(7, *s, std::vector<float>(size_t(s->getNumDofs()), 0.0f), baked, false, nullptr, &kept);
    ASSERT_NE(actor.actor, nullptr);
    ASSERT_EQ(+actor.actor->numJoints, 2);
    EXPECT_STREQ(actor.actor->joints[0].name, "Hips");
    EXPECT_STREQ(actor.actor->joints[1].name, "Spine");
    // Stays in step with the actor: one source joint for each joint that has a record.
    EXPECT_EQ(baked.sourceJoints.size(), 2u);
}

// A kept-joint list without the root: the root has no kept joint above it to
// be folded into, so it is named as baked away; the record starts at the next
// joint and the actor's poses still convert.
TEST(PluginActorRecords, ARootLeftOutOfTheBakeIsReportedBakedAway) {
    auto s = makeChain();
    const std::unordered_set<std::string> kept = {"Spine", "Head"};
    // Captures from before the bake, since createActor logs the warnings. The comparison below is
    // on the whole list, so further warnings would fail it too.
    LogCapture log;
    BakedActor baked;
    ActorBlock actor;
    actor.actor = createActor(7, *s, std::vector<float>(size_t(s->getNumDofs()), 0.0f), baked, false, nullptr, &kept);
    ASSERT_NE(actor.actor, nullptr);
    // Each of the root's three rotation records.
    EXPECT_EQ(log.at(LOG_WARNING), (std::vector<std::string>{"Create Actor: joint Root_rx (0) is baked away",
                                                              "Create Actor: joint Root_ry (1) is baked away",
                                                              "Create Actor: joint Root_rz (2) is baked away"}));
    ASSERT_EQ(+actor.actor->numJoints, 2);
    // Parents are renumbered within the record: Spine has lost its parent and becomes a root with
    // -1, and Head points to Spine at index 0.
    EXPECT_EQ(+actor.actor->joints[0].parent, -1);
    EXPECT_EQ(+actor.actor->joints[1].parent, 0);

    // Posed with the root turned, the pose still converts to finite transforms.
    std::vector<float> pose(size_t(s->getNumDofs()), 0.0f);
    // Only the dofs that drive the first of the root's rotation records are turned, by 0.3
    // radians. They are looked up through the influences, not by a fixed index.
    for (const Influence& inf : s->joints[0].influences) pose[size_t(inf.dof)] = 0.3f;
    PoseBlock d;
    d.pose = convertToOrvantiPose(7, 0, *s, baked, pose);
    ASSERT_NE(d.pose, nullptr);
    for (int j = 0; j < 2; ++j)
        for (int k = 0; k < 3; ++k) {
            // Asks for finite numbers only; where the joints end up without their root is not laid
            // down here.
            EXPECT_TRUE(std::isfinite(+d.pose->transforms[j].translation[k])) << j;
            EXPECT_TRUE(std::isfinite(+d.pose->transforms[j].rotation[k])) << j;
        }
}

// Two proxies meet a newly made classifier set to which no histogram was added. The mismatch has
// to end in an exception, not in an actor.
TEST(PluginActorRecords, MoreProxiesThanHistogramsIsRefused) {
    auto s = makeChain();
    Proxy p;
    p.jointIndex = 0;
    p.size = 50;
    s->proxies = {p, p};
    s->setProxies(s->proxies, true);
    auto classifiers = std::make_shared<HistogramClassifiers>();
    s->setClassifiers(classifiers);
    BakedActor baked;
    // The result needs no ActorBlock, because a call that throws returns no actor.
    EXPECT_THROW(createActor(7, *s, std::vector<float>(size_t(s->getNumDofs()), 0.0f), baked, false), VellimException);
}

} // namespace
