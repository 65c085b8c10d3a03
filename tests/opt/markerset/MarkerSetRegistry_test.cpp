#include "opt/markerset/MarkerSetRegistry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "core/testutil/LogCapture.h"

namespace {

// Symmetric n x n matrices from the upper triangle (row by row); unlisted pairs
// get tolerance -1 (no measured distance).
struct Pair {
    int i, j;
    float d, t;
};
void matrices(int n, const std::vector<Pair>& pairs, FloatMatrix& D, FloatMatrix& T) {
    D = FloatMatrix(n, n, 0.0f);
    T = FloatMatrix(n, n, -1.0f);
    for (const Pair& p : pairs) {
        D(p.i, p.j) = D(p.j, p.i) = p.d;
        T(p.i, p.j) = T(p.j, p.i) = p.t;
    }
}

void expectConstraint(const DistanceConstraint& c, float d, float t, int a, int b) {
    EXPECT_FLOAT_EQ(c.distance, d);
    EXPECT_FLOAT_EQ(c.tolerance, t);
    EXPECT_EQ(c.first, a);
    EXPECT_EQ(c.second, b);
}

} // namespace

TEST(MarkerSetRegistry, ThreeMarkers) {
    // The pair 1-2 (300 +- 40) overlaps nothing; 0-1 (100 +- 10) and 0-2
    // (105 +- 10) overlap each other. 1-2 is placed first, marker 0 joins
    // through the first pair that links it, and the last pair closes the set.
    FloatMatrix D, T;
    matrices(3, {{0, 1, 100, 10}, {0, 2, 105, 10}, {1, 2, 300, 1}}, D, T);
    markerSetRegistry registry;
    registry.addMarkerSet(0, D, T);
    const MarkerSetEntry* e = registry.getEntry(0);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->order, (std::vector<int32_t>{1, 2, 0}));
    ASSERT_EQ(e->constraints.size(), 3u);
    // The tolerance 1 of 300 is raised to a tenth of the distance.
    expectConstraint(e->constraints[0], 300, 30, 0, 1);
    // 0-1 and 0-2 are equally ambiguous (0.75 each) and keep their order:
    // marker 0 joins through 0-1, and 0-2 closes the set.
    expectConstraint(e->constraints[1], 100, 10, 0, 2);
    expectConstraint(e->constraints[2], 105, 10.5f, 1, 2);
}

TEST(MarkerSetRegistry, CoveredShares) {
    struct Case {
        const char* label;
        float lo2, hi2, share;
    } cases[] = {
        {"nested inside counts 0.2 of [90, 110]", 98, 102, 0.2f},
        {"covering counts 1", 80, 120, 1.0f},
        {"identical counts 0", 90, 110, 0.0f},
        {"overlap from below", 80, 95, 0.25f},
        {"overlap from above", 105, 130, 0.25f},
        {"disjoint", 200, 210, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_FLOAT_EQ(markerSetRegistry::coveredShare(90, 110, c.lo2, c.hi2), c.share);
    }
    // A nested interval counts 1 for the pair it lies in: that pair is placed
    // after the pair that only partly overlaps the rest.
    FloatMatrix D, T;
    matrices(3, {{0, 1, 100, 2}, {0, 2, 100, 20}, {1, 2, 300, 30}}, D, T);
    markerSetRegistry registry;
    registry.addMarkerSet(4, D, T);
    EXPECT_EQ(registry.getEntry(4)->order[0], 1) << "1-2 (ambiguity 0) first";
    EXPECT_FLOAT_EQ(registry.getEntry(4)->constraints[1].tolerance, 20) << "then 0-2 (0.1), before 0-1 (1)";
}

TEST(MarkerSetRegistry, RepeatedIdsAndSetsWithoutPairs) {
    FloatMatrix D, T;
    matrices(2, {{0, 1, 50, 1}}, D, T);
    markerSetRegistry registry;
    LogCapture log;
    registry.addMarkerSet(3, D, T);
    FloatMatrix D2, T2;
    matrices(2, {{0, 1, 80, 1}}, D2, T2);
    registry.addMarkerSet(3, D2, T2);
    EXPECT_EQ(log.count("marker set id 3 already exists"), 1);
    EXPECT_FLOAT_EQ(registry.getEntry(3)->constraints[0].distance, 50);

    matrices(3, {}, D, T);
    registry.addMarkerSet(5, D, T);
    EXPECT_EQ(registry.getEntry(5)->order, (std::vector<int32_t>{-1, -1, -1}));
    EXPECT_TRUE(registry.getEntry(5)->constraints.empty());
    EXPECT_EQ(log.count("no marker pair has a measured distance"), 1);

    FloatMatrix notSquare(2, 3, 1.0f);
    registry.addMarkerSet(6, notSquare, notSquare);
    EXPECT_TRUE(registry.getEntry(6)->order.empty());
    EXPECT_EQ(registry.getEntry(7), nullptr);
}

TEST(MarkerSetRegistry, DisconnectedPairsEndTheLoop) {
    // 0-1 and 2-3 are measured, nothing links them: the loop must end with
    // markers 2 and 3 unreached. A watchdog turns a hang into a failure.
    FloatMatrix D, T;
    matrices(4, {{0, 1, 100, 5}, {2, 3, 200, 5}}, D, T);
    auto done = std::make_shared<std::promise<MarkerSetEntry>>();
    std::future<MarkerSetEntry> result = done->get_future();
    std::thread([D, T, done] {
        markerSetRegistry registry;
        registry.addMarkerSet(0, D, T);
        done->set_value(*registry.getEntry(0));
    }).detach();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(120)), std::future_status::ready) << "the registration hangs";
    const MarkerSetEntry e = result.get();
    EXPECT_EQ(e.order, (std::vector<int32_t>{0, 1, -1, -1}));
    ASSERT_EQ(e.constraints.size(), 1u);
    expectConstraint(e.constraints[0], 100, 10, 0, 1);
}
