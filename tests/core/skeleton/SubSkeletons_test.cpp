/*
 * Two actors are loaded from files, merged into one skeleton under actor ids, and extracted again,
 * which must give back the originals. Merging appends the second actor's joints, dofs, markers and
 * proxies after the first's and shifts each stored index by the matching offset; the SubSkeleton
 * record of an id keeps these offsets, so extraction can undo the shift. A field-by-field
 * comparison proves the round trip. Other tests cover refused input, pair matrices, a single
 * actor, and queries on marker and dof names.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/histogram_textures/HistogramClassifiers.h"
#include "core/misc/VellimException.h"
#include "core/skeleton/Skeleton.h"
#include "testpaths.h"

namespace {

std::shared_ptr<Skeleton> loadActor(const char* file, const char* name) {
    auto s = std::make_shared<Skeleton>();
    s->loadSkeletonFile(std::string(ORVANTI_TEST_DATA) + "/skeleton/" + file, 1.0f);
    // Merging puts this name and a point in front of every dof name of the actor, as in "alpha.".
    s->name = name;
    // Skeleton files carry no dofs: every joint gets one, named after it.
    for (Joint& j : s->joints) {
        // One dof is added per joint in joint order, so from an empty dof list dof k drives joint
        // k.
        const int d = s->getNumDofs();
        s->resizeDofs(static_cast<size_t>(d + 1));
        s->setDofName(d, j.name);
        j.influences = {Influence{d, 1.0f}};
    }
    // Comes after the loop because the joints' influences were replaced there.
    s->finalize();
    return s;
}

// Two loaded actors, with a dof name holding a point, a virtual dof and an
// optimisation task so that every stored index kind is exercised.
struct Actors {
    std::shared_ptr<Skeleton> a = loadActor("actor_a.skel", "alpha");
    std::shared_ptr<Skeleton> b = loadActor("actor_b.skel", "beta");
    // Only b is altered. It goes second in the merges of both actors, where its offsets are not
    // zero and an index left unshifted would show.
    Actors() {
        // The points inside the name check that extraction removes just the actor prefix and does
        // not cut at a later point.
        b->dofs[2].name = "dot.ted.name";
        b->dofs[4].flags = Dof::ENABLED | Dof::VIRTUAL;
        // This is the index of another dof, so merging has to shift it along with the dofs.
        b->dofs[4].virtualSource = 3;
        GlobalOptTask t;
        t.name = "reach";
        // The chains hold dof indices; the second chain, {5}, is the one followed through the
        // merge below.
        t.chains = {{0, 1, 2}, {5}};
        b->globalOptTasks.push_back(t);
        b->finalize();
    }
};

// Sizes are asserted before each loop, since the loops index both lists by the length of the
// first. A fatal failure leaves only this helper, and the calling test goes on. The skeleton's own
// name is not compared, because extraction gives it a suffix.
void expectSameSkeleton(const Skeleton& x, const Skeleton& y) {
    ASSERT_EQ(x.joints.size(), y.joints.size());
    for (size_t i = 0; i < x.joints.size(); ++i) {
        const Joint& p = x.joints[i];
        const Joint& q = y.joints[i];
        SCOPED_TRACE(p.name);
        EXPECT_EQ(p.name, q.name);
        EXPECT_EQ(p.parent, q.parent);
        EXPECT_EQ(p.type, q.type);
        EXPECT_EQ(p.axisType, q.axisType);
        EXPECT_EQ(p.offset, q.offset);
        EXPECT_EQ(p.axis, q.axis);
        ASSERT_EQ(p.influences.size(), q.influences.size());
        for (size_t k = 0; k < p.influences.size(); ++k) {
            EXPECT_EQ(p.influences[k].dof, q.influences[k].dof);
            EXPECT_EQ(p.influences[k].weight, q.influences[k].weight);
        }
    }
    ASSERT_EQ(x.dofs.size(), y.dofs.size());
    for (size_t i = 0; i < x.dofs.size(); ++i) {
        EXPECT_EQ(x.dofs[i].name, y.dofs[i].name);
        EXPECT_EQ(x.dofs[i].flags, y.dofs[i].flags);
        EXPECT_EQ(x.dofs[i].value, y.dofs[i].value);
        EXPECT_EQ(x.dofs[i].virtualSource, y.dofs[i].virtualSource);
    }
    ASSERT_EQ(x.limits.size(), y.limits.size());
    for (size_t i = 0; i < x.limits.size(); ++i) {
        const JointLimit& p = x.limits[i];
        const JointLimit& q = y.limits[i];
        EXPECT_EQ(p.jointIndex, q.jointIndex);
        EXPECT_EQ(p.enabled, q.enabled);
        EXPECT_EQ(p.lower, q.lower);
        EXPECT_EQ(p.upper, q.upper);
        EXPECT_EQ(p.weight, q.weight);
        EXPECT_EQ(p.polyLowerJoint, q.polyLowerJoint);
        EXPECT_EQ(p.polyUpperJoint, q.polyUpperJoint);
        EXPECT_EQ(p.polyLowerSlope, q.polyLowerSlope);
        EXPECT_EQ(p.polyUpperOffset, q.polyUpperOffset);
    }
    ASSERT_EQ(x.markers.size(), y.markers.size());
    for (size_t i = 0; i < x.markers.size(); ++i) {
        EXPECT_EQ(x.markers[i].name, y.markers[i].name);
        EXPECT_EQ(x.markers[i].parentJoint, y.markers[i].parentJoint);
        EXPECT_EQ(x.markers[i].offset, y.markers[i].offset);
        EXPECT_EQ(x.markers[i].locked, y.markers[i].locked);
        EXPECT_EQ(x.markers[i].weight, y.markers[i].weight);
    }
    EXPECT_EQ(x.markerPairFirst, y.markerPairFirst);
    EXPECT_EQ(x.markerPairSecond, y.markerPairSecond);
    ASSERT_EQ(x.proxies.size(), y.proxies.size());
    for (size_t i = 0; i < x.proxies.size(); ++i) {
        EXPECT_EQ(x.proxies[i].name, y.proxies[i].name);
        EXPECT_EQ(x.proxies[i].jointIndex, y.proxies[i].jointIndex);
        EXPECT_EQ(x.proxies[i].position, y.proxies[i].position);
        EXPECT_EQ(x.proxies[i].size, y.proxies[i].size);
    }
    EXPECT_EQ(x.origProxies, y.origProxies);
    // Both skeletons need classifiers, as they are dereferenced next; a pair without them fails
    // here.
    ASSERT_TRUE(x.classifiers && y.classifiers);
    ASSERT_EQ(x.classifiers->histograms.size(), y.classifiers->histograms.size());
    for (size_t i = 0; i < x.classifiers->histograms.size(); ++i) {
        EXPECT_EQ(x.classifiers->histograms[i].binsNormalized, y.classifiers->histograms[i].binsNormalized);
        EXPECT_EQ(x.classifiers->histograms[i].binsCount, y.classifiers->histograms[i].binsCount);
    }
    EXPECT_EQ(x.classifiers->background.binsNormalized, y.classifiers->background.binsNormalized);
    ASSERT_EQ(x.globalOptTasks.size(), y.globalOptTasks.size());
    // Only the chains are compared, as merging writes its own actorId into the tasks.
    for (size_t i = 0; i < x.globalOptTasks.size(); ++i) EXPECT_EQ(x.globalOptTasks[i].chains, y.globalOptTasks[i].chains);
    EXPECT_EQ(x.ballJoints, y.ballJoints);
    EXPECT_EQ(x.ballJointsDof, y.ballJointsDof);
}

} // namespace

TEST(SubSkeletons, MergeThenExtractGivesTheOriginals) {
    Actors in;
    // These three checks make sure that the loaded data has limits, a poly-limit joint and
    // classifiers; without them, later comparisons could pass with nothing to compare.
    ASSERT_FALSE(in.a->limits.empty());
    ASSERT_GE(in.b->limits[1].polyUpperJoint, 0);
    ASSERT_TRUE(in.a->classifiers && in.a->classifiers->isInitialized);
    // A full copy, held against the input at the end to show that merging left it alone.
    const Skeleton aBefore = *in.a;

    // The ids differ from the positions 0 and 1, so code that mixed up id and position would fail.
    auto merged = Skeleton::merge({in.a, in.b}, {3, 9});
    const SubSkeleton& rb = merged->getSubSkeleton(9);
    // The second actor starts where the first ends, so each of its offsets equals a count of the
    // first.
    EXPECT_EQ(rb.jointOffset, in.a->getNumJoints());
    EXPECT_EQ(rb.dofOffset, in.a->getNumDofs());
    EXPECT_EQ(rb.proxyOffset, in.a->getNumProxies());
    EXPECT_EQ(rb.markerOffset, in.a->getNumMarkers());
    EXPECT_EQ(merged->getDofName(rb.dofOffset + 2), "beta.dot.ted.name");
    // Source 3 within b becomes dofOffset + 3, just as dof 4 itself moved to dofOffset + 4.
    EXPECT_EQ(merged->dofs[static_cast<size_t>(rb.dofOffset + 4)].virtualSource, rb.dofOffset + 3);
    ASSERT_EQ(merged->globalOptTasks.size(), 1u);
    EXPECT_EQ(merged->globalOptTasks[0].actorId, 9);
    EXPECT_EQ(merged->globalOptTasks[0].chains[1][0], rb.dofOffset + 5);
    // Every poly-limit joint of the merged skeleton names the same joint as in its actor.
    for (size_t i = 0; i < in.b->limits.size(); ++i) {
        const JointLimit& own = in.b->limits[i];
        // Limits are appended in actor order, so limit i of b sits behind all the limits of a.
        const JointLimit& m = merged->limits[in.a->limits.size() + i];
        // A negative index means that no joint is named, and it must not be used to index the
        // joints.
        if (own.polyUpperJoint >= 0) {
            EXPECT_EQ(merged->joints[static_cast<size_t>(m.polyUpperJoint)].name, in.b->joints[static_cast<size_t>(own.polyUpperJoint)].name);
        }
        if (own.polyLowerJoint >= 0) {
            EXPECT_EQ(merged->joints[static_cast<size_t>(m.polyLowerJoint)].name, in.b->joints[static_cast<size_t>(own.polyLowerJoint)].name);
        }
    }
    ASSERT_TRUE(merged->classifiers);
    EXPECT_EQ(merged->classifiers->size(), 4u);

    std::shared_ptr<const Skeleton> view = merged;
    const std::shared_ptr<Skeleton> inputs[2] = {in.a, in.b};
    const uint32_t ids[2] = {3, 9};
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        auto back = Skeleton::extractSubSkeleton(ids[k], view);
        // Both start as false, so the call itself has to set them for the checks to pass.
        bool identical = false, same = false;
        areSkeletonsIdentical(back.get(), inputs[k].get(), identical, same);
        EXPECT_TRUE(identical);
        EXPECT_TRUE(same);
        expectSameSkeleton(*back, *inputs[k]);
        EXPECT_EQ(back->name, merged->name + (k == 0 ? "-3" : "-9"));
        ASSERT_TRUE(back->hasSubSkeleton(ids[k]));
        // An extracted skeleton still knows its actor id, but its single range now starts at 0.
        EXPECT_EQ(back->getSubSkeleton(ids[k]).jointOffset, 0);
        EXPECT_EQ(back->getSubSkeleton(ids[k]).numJoints, inputs[k]->getNumJoints());
    }
    // Inputs are not changed.
    expectSameSkeleton(*in.a, aBefore);
}

TEST(SubSkeletons, MergeRefusesBadInput) {
    Actors in;
    const size_t dofsBefore = in.a->dofs.size();
    // In order: a repeated id, fewer ids than skeletons, and a null skeleton.
    EXPECT_THROW(Skeleton::merge({in.a, in.b}, {4, 4}), VellimException);
    EXPECT_THROW(Skeleton::merge({in.a, in.b}, {4}), VellimException);
    EXPECT_THROW(Skeleton::merge({in.a, nullptr}, {1, 2}), VellimException);
    // Breaks the rule that there is one original proxy per proxy. It has to come after the cases
    // above, which would otherwise be refused for this reason as well.
    in.b->origProxies.clear();
    EXPECT_THROW(Skeleton::merge({in.a, in.b}, {1, 2}), VellimException);
    // The throw itself is proved by the line before; this second call only looks at the message.
    try {
        Skeleton::merge({in.a, in.b}, {1, 2});
    } catch (const VellimException& e) {
        EXPECT_NE(std::string(e.what()).find("skels[s]->getOrigProxies().size() == skels[s]->getNumProxies()"),
                  std::string::npos)
            << e.what();
    }
    // A refused merge must leave its inputs alone: no dofs added, and no actor prefix, which would
    // bring a point into the name.
    EXPECT_EQ(in.a->dofs.size(), dofsBefore);
    EXPECT_EQ(in.a->getDofName(0).find('.'), std::string::npos);
}

TEST(SubSkeletons, MarkerPairMatricesAreBlockDiagonal) {
    Actors in;
    const int na = in.a->getNumMarkers(), nb = in.b->getNumMarkers();
    // Each matrix is square over the actor's own markers, and the four fill values differ so that
    // a swapped block or matrix is noticed.
    in.a->setMarkerPairMatrices(FloatMatrix(na, na, 1.0f), FloatMatrix(na, na, 2.0f));
    in.b->setMarkerPairMatrices(FloatMatrix(nb, nb, 3.0f), FloatMatrix(nb, nb, 4.0f));
    auto merged = Skeleton::merge({in.a, in.b}, {0, 1});
    const FloatMatrix& f = merged->markerPairFirst;
    ASSERT_EQ(f.rows, na + nb);
    const float inf = std::numeric_limits<float>::infinity();
    for (int r = 0; r < f.rows; ++r)
        for (int c = 0; c < f.cols; ++c) {
            const bool ra = r < na, ca = c < na;
            // Pairs across actors are infinite, and pairs within one keep its value. If na were 2
            // and nb 3, (0, 1) would be 1, (0, 3) infinite and (4, 2) 3.
            EXPECT_EQ(f(r, c), ra != ca ? inf : (ra ? 1.0f : 3.0f));
        }
    // Cuts the lower right block back out, here checked on the second matrix, whose entries for b
    // were 4.
    auto back = Skeleton::extractSubSkeleton(1, merged);
    EXPECT_EQ(back->markerPairSecond, FloatMatrix(nb, nb, 4.0f));
}

TEST(SubSkeletons, SingleActorAndQueries) {
    Actors in;
    auto merged = Skeleton::merge({in.a}, {7});
    const SubSkeleton& r = merged->getSubSkeleton(7);
    EXPECT_EQ(r.dofOffset, 0);
    EXPECT_EQ(r.numDofs, in.a->getNumDofs());
    // Even a single actor gets the prefix; "alpha." is 6 characters long.
    for (const Dof& d : merged->dofs) EXPECT_EQ(d.name.compare(0, 6, "alpha."), 0) << d.name;
    EXPECT_EQ(Skeleton::extractSubSkeleton(7, merged)->name, merged->name + "-7");
    EXPECT_THROW(merged->getSubSkeleton(8), VellimException);
    EXPECT_FALSE(merged->hasSubSkeleton(8));
    // An unknown id throws here as in getSubSkeleton, but -1 is accepted and answers false.
    EXPECT_THROW(merged->isBodySkeleton(8), VellimException);
    EXPECT_FALSE(merged->isBodySkeleton(-1));

    // Works in place, unlike a merge: one range over the whole skeleton and the id in its tasks,
    // with the dof names left as they are.
    assignActorId(in.b, 5);
    ASSERT_EQ(in.b->getSubSkeletons().size(), 1u);
    EXPECT_EQ(in.b->getSubSkeleton(5).numJoints, in.b->getNumJoints());
    EXPECT_EQ(in.b->globalOptTasks[0].actorId, 5);
    // Extracting from the single-actor skeleton keeps its unprefixed dof names whole.
    auto same = Skeleton::extractSubSkeleton(5, in.b);
    EXPECT_EQ(same->getDofName(2), "dot.ted.name");

    Skeleton props;
    SkeletonMarker m;
    m.name = "GuitarTailLeft";
    m.offset = {-3, 0, 0};
    m.parentJoint = 0;
    props.markers.push_back(m);
    // Only the name changes, so the second marker keeps the offset and parent of the first.
    m.name = "ARTag12";
    props.markers.push_back(m);
    // The guitar's side follows from the sign of the marker's x offset, -3 here. These queries
    // take -1 although props has no sub-skeletons.
    EXPECT_TRUE(props.hasGuitarNegativeX(-1));
    EXPECT_FALSE(props.hasGuitarPositiveX(-1));
    EXPECT_TRUE(props.hasARTags(-1));
    EXPECT_FALSE(props.hasViolin(-1));
}

TEST(SubSkeletons, BlendShapeCount) {
    // Exactly 52 names ending in "_bs" count as blend shapes; one fewer or one more does not. The
    // rest of the 60 dofs keep their default name.
    for (int count : {51, 52, 53}) {
        Skeleton s;
        s.resizeDofs(60);
        for (int d = 0; d < count; ++d) s.dofs[static_cast<size_t>(d)].name = "shape" + std::to_string(d) + "_bs";
        EXPECT_EQ(s.hasBlendShapes(), count == 52) << count;
    }
}

TEST(SubSkeletons, IdentityIgnoresNamesButNotProxySizes) {
    Actors in;
    Skeleton other(*in.a);
    other.joints[3].name = "renamed";
    bool identical = false, same = false;
    areSkeletonsIdentical(in.a.get(), &other, identical, same);
    EXPECT_TRUE(identical);
    // The renamed joint was accepted just before, so the size alone must turn the result, still
    // true from the last call, to false. The step of 0.00002 has to exceed whatever tolerance the
    // comparison allows.
    other.proxies[1].size += 2e-5f;
    areSkeletonsIdentical(in.a.get(), &other, identical, same);
    EXPECT_FALSE(identical);
    EXPECT_THROW(areSkeletonsIdentical(nullptr, &other, identical, same), VellimException);
}
