/*
 * These tests pin down the basic contract of a skeleton held in memory: its default values,
 * identity and copying, lookups by index and name, checked setters, and stored poses. Small
 * skeletons are built by hand, and each test starts from its own, so only the counter behind
 * uniqueId carries over between them. The recurring rule is that a failed read answers with a
 * neutral value, while a failed write throws and leaves the state as it was.
 */
#include <gtest/gtest.h>

#include "core/histogram_textures/HistogramClassifiers.h"
#include "core/misc/VellimException.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonTestUtil.h"

using namespace skeltest;

TEST(SkeletonModel, NewSkeletonDefaults) {
    Skeleton s;
    EXPECT_EQ(s.hierarchy.size(), 1u);
    EXPECT_EQ(s.currentLevel, 0u);
    EXPECT_EQ(s.getNumJoints(), 0);
    EXPECT_EQ(s.getNumDofs(), 0);
    EXPECT_EQ(s.exportRoot, -1);
    EXPECT_EQ(s.getExportRoot(), nullptr);
    // rfind with start 0 can match only at the beginning, so this tests for a prefix.
    EXPECT_EQ(s.getName().rfind("skeleton", 0), 0u);
    EXPECT_EQ(s.markerPairFirst.rows, 0);
    EXPECT_EQ(s.hierarchy[0].classifiers, nullptr);

    Joint j;
    EXPECT_EQ(j.type, 'r');
    EXPECT_EQ(j.axisType, '-');
    EXPECT_EQ(j.label, -2);
    EXPECT_EQ(j.bodyPart, -1);
    Proxy p;
    EXPECT_EQ(p.name, "blob");
    EXPECT_EQ(p.label, -2);
}

TEST(SkeletonModel, UniqueIdsAndCopies) {
    auto a = std::make_unique<Skeleton>();
    auto b = std::make_unique<Skeleton>();
    // Ids come from a running counter, so no other skeleton may be created between these two.
    EXPECT_EQ(b->uniqueId, a->uniqueId + 1);
    a->classifiers = std::make_shared<HistogramClassifiers>();
    // One object is put in both places on purpose: a copy that kept this sharing would fail the
    // last comparison of the three below.
    a->hierarchy[0].classifiers = a->classifiers;
    addJoint(*a, "Hips_rx", -1, 'r', 'x');
    Skeleton c(*a);
    EXPECT_EQ(c.uniqueId, b->uniqueId + 1);
    EXPECT_EQ(c.getName(), a->getName());
    EXPECT_EQ(c.getNumJoints(), 1);
    // The copy owns classifiers of its own, also separate between the current
    // proxies and the current level.
    ASSERT_NE(c.classifiers, nullptr);
    EXPECT_NE(c.classifiers, a->classifiers);
    ASSERT_NE(c.hierarchy[0].classifiers, nullptr);
    EXPECT_NE(c.hierarchy[0].classifiers, a->classifiers);
    EXPECT_NE(c.hierarchy[0].classifiers, c.classifiers);

    Skeleton d;
    const int before = d.uniqueId;
    d = *a;
    // Assignment also takes a new id, although the target already had one.
    EXPECT_GT(d.uniqueId, before);
    EXPECT_NE(d.classifiers, a->classifiers);
}

TEST(SkeletonModel, IndexLookupsAnswerNoneOutsideTheList) {
    Skeleton s;
    addJoint(s, "A", -1, 'r', 'x');
    addJoint(s, "B", 0, 'r', 'y');
    // The repeated name shows that a lookup by name returns the first match, 0 and not 2.
    addJoint(s, "A", 1, 'r', 'z');
    s.finalize();
    // Joints and dofs both run from 0 to 2, so 3 is the first index past the end.
    for (int i : {-5, -1, 3, 4, 1000}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s.getJoint(i), nullptr);
        EXPECT_EQ(s.getComplexJointIndex(i), -1);
        EXPECT_EQ(s.getParentComplexJoint(i), -1);
        EXPECT_EQ(s.getComplexJointParent(i), -1);
        EXPECT_EQ(s.getDof(i), nullptr);
        EXPECT_EQ(s.getDofName(i), "");
        EXPECT_FALSE(s.isDofShared(i));
        EXPECT_THROW(s.setDofName(i, "x"), VellimException);
    }
    EXPECT_EQ(s.getJointIndex("A"), 0);
    EXPECT_EQ(s.getJointIndex(std::string("B")), 1);
    EXPECT_EQ(s.getJointIndex(""), -1);
    EXPECT_EQ(s.getJointIndex("C"), -1);
    EXPECT_EQ(s.findJoint("B"), s.getJoint(1));
    EXPECT_EQ(s.findJoint("nope"), nullptr);
    EXPECT_EQ(s.getDofIndex("B"), 1);
}

TEST(SkeletonModel, ChecksAndSetters) {
    Skeleton s;
    addJoint(s, "A", -1, 'r', 'x');
    addJoint(s, "B", 0, 'r', 'y');
    // A valid root is set first, so that the refused call can be seen to leave it at 1.
    s.setExportRoot(1);
    try {
        s.setExportRoot(2);
        FAIL();
    } catch (const VellimException& e) {
        EXPECT_EQ(e.getCode(), VELLIM_CHECK_CODE);
        EXPECT_NE(std::string(e.what()).find("jointId < (int)joints.size()"), std::string::npos);
    }
    EXPECT_EQ(s.exportRoot, 1);
    EXPECT_EQ(s.getExportRoot(), s.getJoint(1));
    // Negative values are accepted as "no export root" and stored as -1, not as given.
    s.setExportRoot(-7);
    EXPECT_EQ(s.exportRoot, -1);
    EXPECT_THROW(s.getLevel(1), VellimException);
    EXPECT_NO_THROW(s.getLevel(0));

    Joint j;
    // An axis this short is replaced by the unit x axis, while one of length 2 is kept without
    // normalising.
    j.setAxis({0.0005f, 0, 0});
    EXPECT_EQ(j.axis, (Float3{1, 0, 0}));
    j.setAxis({2, 0, 0});
    EXPECT_EQ(j.axis, (Float3{2, 0, 0}));
    j.resizeInfluences(2);
    EXPECT_EQ(j.getNumDofs(), 2);
    EXPECT_EQ(j.influences[1].dof, 0);
    EXPECT_EQ(j.influences[1].weight, 0.0f);

    Skeleton d;
    d.resizeDofs(2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(d.getDofName(i), "dof");
        EXPECT_EQ(d.getDof(i)->value, 1.0f);
        EXPECT_TRUE(d.getDof(i)->isEnabled());
        EXPECT_FALSE(d.getDof(i)->isVirtual());
        EXPECT_EQ(d.getDof(i)->virtualSource, -1);
    }
    d.setDofShared(1, true);
    // With ENABLED cleared, SHARED is the only bit left, so the flags can be compared as a whole;
    // clearing it too gives 0.
    d.setDofEnabled(1, false);
    EXPECT_TRUE(d.isDofShared(1));
    EXPECT_EQ(d.getDof(1)->flags, Dof::SHARED);
    d.setDofShared(1, false);
    EXPECT_EQ(d.getDof(1)->flags, 0);

    std::vector<Proxy> proxies(2);
    proxies[1].position = {1, 2, 3};
    proxies[1].size = 4;
    s.setProxies(proxies, true);
    ASSERT_EQ(s.origProxies.size(), 2u);
    // Position and size are packed into one Float4, with the size last.
    EXPECT_EQ(s.origProxies[1], (Float4{1, 2, 3, 4}));
}

TEST(NamedPoses, LookupAndRemoval) {
    Skeleton s;
    s.resizeDofs(30);
    std::vector<float> pose{9};
    EXPECT_FALSE(s.getNamedPose("missing", pose));
    // Even on failure the output is overwritten, with one zero per dof, so the old 9 does not
    // survive.
    EXPECT_EQ(pose, std::vector<float>(30, 0.0f));

    s.namedPoses["short"] = {1, 2, 3};
    EXPECT_TRUE(s.getNamedPose("short", pose));
    // A stored pose comes back at its own length, 3, and is not padded to the 30 dofs.
    EXPECT_EQ(pose, (std::vector<float>{1, 2, 3}));

    std::vector<Constraint> constraints(3);
    // The pose exists but has no constraints: the answer is false, and the three old entries are
    // cleared.
    EXPECT_FALSE(s.namedPosesConstraints("short", constraints));
    EXPECT_TRUE(constraints.empty());
    Constraint c;
    c.originJoint = 4;
    s.namedPoseConstraints["short"] = {c};
    EXPECT_TRUE(s.namedPosesConstraints("short", constraints));
    ASSERT_EQ(constraints.size(), 1u);
    EXPECT_EQ(constraints[0].originJoint, 4);

    s.namedPoseConstraints["onlyConstraints"] = {c};
    // Removal goes by the pose: a name that has only constraints keeps them, while "short" loses
    // both its pose and its constraints.
    s.removeNamedPose("onlyConstraints");
    EXPECT_EQ(s.namedPoseConstraints.count("onlyConstraints"), 1u);
    s.removeNamedPose("short");
    EXPECT_EQ(s.namedPoses.count("short"), 0u);
    EXPECT_EQ(s.namedPoseConstraints.count("short"), 0u);
}
