// Torso chains paired by normalised height, on vertical chains of one record
// per entry.
#include "opt/OptTestUtil.h"
#include "opt/retargeting/RetargetingGeometry.h"

namespace {
struct Entry {
    const char* cls;
    float y;     // world height
    int parent;  // entry index, -1 for a root
};

struct Chain {
    std::shared_ptr<Skeleton> skel;
    std::vector<std::string> classes;
    std::vector<int> parents, firstRecords;
};

// One translation record per entry, placed at its height.
Chain makeChain(const std::vector<Entry>& entries) {
    Chain c;
    c.skel = std::make_shared<Skeleton>();
    std::vector<float> worldY;
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        const float parentY = e.parent >= 0 ? worldY[size_t(e.parent)] : 0.0f;
        opttest::addDofJoint(*c.skel, "J" + std::to_string(i), e.parent, 'r', '-', {0, e.y - parentY, float(i)},
                             {1, 0, 0});
        worldY.push_back(e.y);
        c.classes.push_back(e.cls);
        c.parents.push_back(e.parent);
        c.firstRecords.push_back(int(i));
    }
    c.skel->finalize();
    return c;
}

std::vector<TorsoChainMatch> match(const Chain& s, const Chain& t, const std::vector<std::string>* sourceNames = nullptr,
                                   const std::vector<std::string>* targetNames = nullptr) {
    std::vector<TorsoChainMatch> out(3); // replaced, not appended to
    matchTorsoChains(s.classes, t.classes, s.skel, std::vector<float>(size_t(s.skel->getNumDofs()), 0.0f), t.skel,
                     s.parents, t.parents, s.firstRecords, t.firstRecords, out, sourceNames, targetNames);
    return out;
}

// hips 0, spine 0.5, spine1 1, neck 1.5, head 2
const std::vector<Entry> SOURCE = {{"hips", 0, -1}, {"spine", 100, 0}, {"spine1", 200, 1}, {"neck", 300, 2},
                                   {"head", 400, 3}};
} // namespace

TEST(TorsoChainMatching, Heights) {
    struct Expected {
        int target, lower, upper;
        float lowerWeight, upperWeight;
    };
    struct Case {
        const char* what;
        std::vector<Entry> target;
        std::vector<Expected> matches;
    };
    const Case cases[] = {
        {"same proportions, other size",
         {{"hips", 0, -1}, {"spine", 50, 0}, {"spine1", 100, 1}, {"neck", 150, 2}, {"head", 200, 3}},
         {{0, 0, -1, 1, 0}, {1, 1, -1, 1, 0}, {2, 2, -1, 1, 0}, {3, 3, -1, 1, 0}, {4, 4, -1, 1, 0}}},
        {"halfway and a quarter of the way",
         {{"hips", 0, -1}, {"spine", 25, 0}, {"spine2", 200, 1}, {"neck", 250, 2}, {"head", 400, 3}},
         // spine at 0.125: between hips (0) and spine (0.5); neck at 1.25 between spine1 and neck.
         {{0, 0, -1, 1, 0}, {1, 0, 1, 0.75f, 0.25f}, {2, 2, -1, 1, 0}, {3, 2, 3, 0.5f, 0.5f}, {4, 4, -1, 1, 0}}},
        {"a longer neck",
         {{"hips", 0, -1}, {"spine", 100, 0}, {"neck", 150, 1}, {"neck1", 170, 2}, {"head", 200, 3}},
         // top spine is entry 1: neck at 1.5, neck1 at 1.7
         {{0, 0, -1, 1, 0}, {1, 2, -1, 1, 0}, {2, 3, -1, 1, 0}, {3, 3, 4, 0.6f, 0.4f}, {4, 4, -1, 1, 0}}},
        {"no head", {{"hips", 0, -1}, {"spine", 100, 0}}, {}},
        {"no spine in the chain", {{"hips", 0, -1}, {"neck", 100, 0}, {"head", 200, 1}}, {}},
        {"spine at the hips' height", {{"hips", 0, -1}, {"spine", 0, 0}, {"head", 200, 1}}, {}},
        {"head at the spine's height", {{"hips", 0, -1}, {"spine", 100, 0}, {"head", 100, 1}}, {}},
        {"head before the hips", {{"head", 200, -1}, {"hips", 0, 0}, {"spine", 100, 1}}, {}},
    };
    const Chain source = makeChain(SOURCE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<TorsoChainMatch> got = match(source, makeChain(c.target));
        ASSERT_EQ(got.size(), c.matches.size());
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].targetEntry, c.matches[i].target);
            EXPECT_EQ(got[i].lowerSource, c.matches[i].lower);
            EXPECT_EQ(got[i].upperSource, c.matches[i].upper);
            EXPECT_NEAR(got[i].lowerWeight, c.matches[i].lowerWeight, 1e-5);
            EXPECT_NEAR(got[i].upperWeight, c.matches[i].upperWeight, 1e-5);
        }
    }
}

TEST(TorsoChainMatching, EndsAndTies) {
    // Several hips: the last counts; several heads: the first counts.
    const Chain target = makeChain({{"hips", -50, -1}, {"hips", 0, 0}, {"spine", 100, 1}, {"head", 200, 2},
                                    {"head", 300, 3}});
    std::vector<TorsoChainMatch> got = match(makeChain(SOURCE), target);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got.front().targetEntry, 1);
    EXPECT_EQ(got.back().targetEntry, 3);

    // No hips: the walk goes down to the root entry.
    got = match(makeChain(SOURCE), makeChain({{"root", 0, -1}, {"spine", 100, 0}, {"head", 200, 1}}));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].targetEntry, 0);
    EXPECT_EQ(got[0].lowerSource, 0);

    // Two source joints at one height below a target joint: the lower in the chain stays.
    const Chain twins = makeChain({{"hips", 0, -1}, {"spine", 100, 0}, {"spine1", 100, 1}, {"spine2", 200, 2},
                                   {"head", 400, 3}});
    got = match(twins, makeChain({{"hips", 0, -1}, {"spine", 150, 0}, {"spine1", 200, 1}, {"head", 400, 2}}));
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[1].lowerSource, 1);
    EXPECT_EQ(got[1].upperSource, 3);
    EXPECT_NEAR(got[1].lowerWeight, 0.5f, 1e-5);
}

// Joints that sit on their parents (a lower back on the hips, a neck on the top
// spine joint) share one height. Among source joints at a target joint's
// height the one of the target joint's name wins; without one, the first.
TEST(TorsoChainMatching, ExactTiesPreferTheTargetJointsName) {
    // hips = lowerback at 0, spine at 0.5, spine1 = neck at 1, neck1 at 1.5, head at 2.
    const std::vector<Entry> shape = {{"hips", 0, -1},    {"spine1", 0, 0}, {"spine2", 100, 1}, {"spine3", 200, 2},
                                      {"neck1", 200, 3},  {"neck2", 300, 4}, {"head", 400, 5}};
    const std::vector<std::string> cmu = {"hips", "lowerback", "spine", "spine1", "neck", "neck1", "head"};
    const std::vector<std::string> other = {"pelvis", "spine_01", "spine_02", "spine_03", "neck_01", "neck_02", "head"};
    // Only the first three target names differ from the source's.
    const std::vector<std::string> mixed = {"hips", "spine", "lowerback", "spine1", "neck", "neck1", "head"};
    struct Case {
        const char* what;
        const std::vector<std::string>* sourceNames;
        const std::vector<std::string>* targetNames;
        std::vector<int> lower; // per target chain joint; every match exact
    };
    const Case cases[] = {
        {"the same names", &cmu, &cmu, {0, 1, 2, 3, 4, 5, 6}},
        {"no namesakes: the first at the height", &cmu, &other, {0, 0, 2, 3, 3, 5, 6}},
        {"no names given: the first at the height", nullptr, nullptr, {0, 0, 2, 3, 3, 5, 6}},
        // Target "spine" sits at 0 with hips and lowerback: no namesake there
        // (the source's spine is higher up), so the first.
        {"a namesake elsewhere in the chain does not count", &cmu, &mixed, {0, 0, 2, 3, 4, 5, 6}},
    };
    const Chain chain = makeChain(shape);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<TorsoChainMatch> got = match(chain, chain, c.sourceNames, c.targetNames);
        ASSERT_EQ(got.size(), c.lower.size());
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].targetEntry, int(i));
            EXPECT_EQ(got[i].lowerSource, c.lower[i]);
            EXPECT_EQ(got[i].upperSource, -1);
            EXPECT_EQ(got[i].lowerWeight, 1.0f);
            EXPECT_EQ(got[i].upperWeight, 0.0f);
        }
    }

    // Between two source joints names change nothing: a target "lowerback" at
    // 0.25 blends the lower of the two source joints at 0 (the hips) with the
    // spine above.
    const Chain half = makeChain({{"hips", 0, -1}, {"spine", 50, 0}, {"spine1", 200, 1}, {"head", 400, 2}});
    const std::vector<std::string> halfNames = {"hips", "lowerback", "spine1", "head"};
    const std::vector<TorsoChainMatch> got = match(chain, half, &cmu, &halfNames);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[1].lowerSource, 0);
    EXPECT_EQ(got[1].upperSource, 2);
    EXPECT_NEAR(got[1].lowerWeight, 0.5f, 1e-5);
    EXPECT_NEAR(got[1].upperWeight, 0.5f, 1e-5);
}
