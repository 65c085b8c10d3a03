/*
 * Checks that marker sets are read from text files and that the built-in Qualisys Sports set is
 * placed on the test humanoid. Both ways fill a list of markers, each with a parent joint and an
 * offset from it. Failures are reported by a false result and a logged warning, which
 * WarningCapture records while it is in scope.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>

#include "SkeletonTestUtil.h"
#include "core/misc/log.h"
#include "testpaths.h"

namespace {

// Shared by collect and WarningCapture, because the log callback gets no object to write to. Each
// new capture empties it, so two live captures would lose the first one's lines.
std::vector<std::string> warnings;
void collect(int level, const std::string& text) {
    if (level == 2 || level == 1) warnings.push_back(text);
}
struct WarningCapture {
    WarningCapture() {
        warnings.clear();
        addLogCallback(collect);
    }
    ~WarningCapture() { removeLogCallback(collect); }
    bool saw(const std::string& part) const {
        for (const std::string& w : warnings)
            if (w.find(part) != std::string::npos) return true;
        return false;
    }
};

std::string writeTemp(const std::string& name, const std::string& text) {
    const std::string path = testing::TempDir() + "/" + name;
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the path is returned. Binary mode keeps the random bytes of the later test unchanged.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

void expectNear(const Float3& a, const Float3& b) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], b[k], 1e-3f) << k;
}

} // namespace

TEST(MarkerSetFile, FixturePlacesMarkers) {
    auto s = skeltest::makeHumanoid();
    WarningCapture capture;
    std::vector<SkeletonMarker> list;
    ASSERT_TRUE(s->loadMarkerset(std::string(ORVANTI_TEST_DATA) + "/skeleton/sample.markerset", list));
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].name, "Chest");
    expectNear(list[0].offset, {0, 0, 10});
    EXPECT_EQ(list[0].parentJoint, s->getJointIndex("Spine3_rx"));
    EXPECT_FALSE(list[0].locked);
    EXPECT_EQ(list[0].weight, 1.0f);
    // Spine3 sits 250 above Spine in the zero pose.
    EXPECT_EQ(list[1].name, "Back");
    expectNear(list[1].offset, {0, 270, -30});
    EXPECT_TRUE(list[1].locked);
    EXPECT_EQ(list[2].weight, 0.5f);
    EXPECT_FALSE(list[2].locked);
    EXPECT_EQ(list[3].name, "Cut");
    expectNear(list[3].offset, {4, 5, 6});
    EXPECT_TRUE(capture.saw("cannot load marker Nojoint: no joint NoSuch_rx found"));
    EXPECT_TRUE(capture.saw("NoSuch_rx"));
}

TEST(MarkerSetFile, GlobalSectionAndBadHeaders) {
    auto s = skeltest::makeHumanoid();
    std::vector<SkeletonMarker> list;
    // Positions in a global section are world coordinates: Spine stands at (0, 1100, 0), so (0,
    // 1100, 5) becomes the offset (0, 0, 5).
    ASSERT_TRUE(s->loadMarkerset(writeTemp("g.markerset", "Markerset v0.1\nBEGIN markers global\nG Spine_rx x 0 1100 5\n"), list));
    ASSERT_EQ(list.size(), 1u);
    expectNear(list[0].offset, {0, 0, 5});

    struct Case {
        const char* text;
        const char* warning;
    } cases[] = {
        {"MarkerSet v0.1\nBEGIN markers\n", "Invalid header, expecting"},
        {"Markerset v0.2\nBEGIN markers\n", "Invalid header version"},
        {"Markerset v0.10\n", "Invalid header version"},
        {"", "Invalid header, expecting"},
    };
    for (const Case& c : cases) {
        WarningCapture capture;
        // The list still holds G from the load above, so it must be emptied for the check below to
        // show that a refused file adds nothing.
        list.clear();
        EXPECT_FALSE(s->loadMarkerset(writeTemp("bad.markerset", c.text), list)) << c.text;
        EXPECT_TRUE(list.empty());
        EXPECT_TRUE(capture.saw(c.warning)) << c.text;
    }
    WarningCapture capture;
    EXPECT_FALSE(s->loadMarkerset(testing::TempDir() + "/missing.markerset", list));
    EXPECT_TRUE(capture.saw("cannot load marker set from"));
}

TEST(MarkerSetFile, RandomBytesAreHandled) {
    auto s = skeltest::makeHumanoid();
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        // Odd rounds start with a valid header so that the noise reaches the marker lines; even
        // rounds give the header check noise alone. Either result of the load is accepted.
        std::string text = round % 2 ? "Markerset v0.1\nBEGIN markers\n" : "";
        for (int i = 0; i < 2000; ++i) text.push_back(static_cast<char>(rng() % 256));
        std::vector<SkeletonMarker> list;
        s->loadMarkerset(writeTemp("rnd.markerset", text), list);
        for (const SkeletonMarker& m : list) EXPECT_GE(m.parentJoint, 0);
    }
}

TEST(QualisysSports, PlacesTheSetOnAStandardSkeleton) {
    auto s = skeltest::makeHumanoid();
    std::vector<SkeletonMarker> list;
    EXPECT_FALSE(s->mapToQualisysSports("qualisys sports", list));
    EXPECT_TRUE(list.empty());
    ASSERT_TRUE(s->mapToQualisysSports("Qualisys Sports", list));
    ASSERT_EQ(list.size(), 41u);
    for (const SkeletonMarker& m : list) {
        EXPECT_EQ(m.name.compare(0, 2, "Q_"), 0);
        EXPECT_GE(m.parentJoint, 0);
    }
    // A missing name records a failure and returns a default marker, so the remaining checks still
    // run.
    auto find = [&](const char* n) {
        for (const SkeletonMarker& m : list)
            if (m.name == n) return m;
        ADD_FAILURE() << n;
        return SkeletonMarker();
    };
    // Right hip at (90, 940, 0), spine at (0, 1100, 0): waist point (125, 1015, -47.5).
    expectNear(find("Q_WaistRFront").offset, {125, -85, -47.5f});
    expectNear(find("Q_WaistLFront").offset, {-125, -85, -47.5f});
    expectNear(find("Q_WaistBack").offset, {0, -85, 0});
    EXPECT_EQ(find("Q_WaistRFront").parentJoint, s->getJointIndex("Spine_rx"));
    expectNear(find("Q_RKneeIn").offset, {-70, 0, 0});
    expectNear(find("Q_RAnkleOut").offset, {50.4f, 0, 0});
    // Toe 60 below and 120 in front of the foot joint.
    expectNear(find("Q_RForefoot5").offset, {50, -50, -120});
    expectNear(find("Q_RHeelBack").offset, {0, -50, 20});
    // Neck at 1500, Spine3 at 1350: A = (0, 1250, 0), B = (0, -250, -100).
    expectNear(find("Q_SpineThoracic2").offset, {0, 150, 100});
    expectNear(find("Q_SpineThoracic12").offset, {0, 150, 100});
    // Less Spine3 at height 1350, A + B gives (0, 1250 - 250 - 1350, -100) = (0, -350, -100). The
    // thoracic markers above fit A - B instead: 1250 + 250 - 1350 = 150, and 100.
    expectNear(find("Q_Chest").offset, {0, -350, -100});
    expectNear(find("Q_HeadFront").offset, {0, 100, -70});
    expectNear(find("Q_LHand2").offset, {-100, 0, -25});
    expectNear(find("Q_RHand2").offset, {100, 0, -25});
    expectNear(find("Q_RWristOut").offset, {250, 0, 25});
}

TEST(QualisysSports, MissingJointIsNamed) {
    auto s = skeltest::makeHumanoid();
    s->joints[static_cast<size_t>(s->getJointIndex("Head_rx"))].name = "Skull_rx";
    WarningCapture capture;
    std::vector<SkeletonMarker> list;
    // One missing joint fails the whole set, and the list stays empty rather than holding the
    // markers that could be placed.
    EXPECT_FALSE(s->mapToQualisysSports("Qualisys Sports", list));
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(capture.saw("Head_rx"));
}
