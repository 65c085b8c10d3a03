// Rotation-limit grids: angle wrapping, classification, lookup and clamping.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>

#include "core/misc/VellimException.h"
#include "core/skeleton/JointLimits.h"
#include "core/testutil/LogCapture.h"

namespace {

constexpr float PI = 3.1415927f;

// Three limit records over [lo, hi] per axis with an n x n x n grid whose
// admissible cells are given by coordinates.
std::vector<JointLimit> makeGrid(int n, float lo, float hi, const std::vector<Int3>& admissible) {
    std::vector<JointLimit> limits(3);
    for (int a = 0; a < 3; ++a) {
        limits[a].enabled = true;
        limits[a].jointIndex = a;
        limits[a].lower = lo;
        limits[a].upper = hi;
    }
    limits[0].gridSize = Int3{n, n, n};
    limits[0].gridCells.assign(static_cast<size_t>(n * n * n), GridCell{GRID_OUTSIDE, n * n * n});
    for (const Int3& c : admissible) {
        const int k = (c[0] * n + c[1]) * n + c[2];
        limits[0].gridCells[k] = GridCell{GRID_INSIDE, k};
    }
    return limits;
}

int cellIndex(int n, int i0, int i1, int i2) { return (i0 * n + i1) * n + i2; }

void expectVec(const Float3& v, float x, float y, float z) {
    EXPECT_NEAR(v[0], x, 1e-5f);
    EXPECT_NEAR(v[1], y, 1e-5f);
    EXPECT_NEAR(v[2], z, 1e-5f);
}

TEST(JointLimits, WrapAngle) {
    EXPECT_FLOAT_EQ(wrapAngle(7.0f), 7.0f - 6.2831855f);
    EXPECT_EQ(wrapAngle(2000000.0f), 0.0f);
    EXPECT_EQ(wrapAngle(-PI), -PI);
    EXPECT_FLOAT_EQ(wrapAngle(0.5f), 0.5f);
    const float big = wrapAngle(150.0f);
    EXPECT_LE(std::fabs(big), PI);
    EXPECT_NEAR(std::remainder(150.0 - big, 2 * M_PI), 0.0, 1e-4);
}

TEST(JointLimits, FullCircleGridWithEveryCellAdmissible) {
    std::vector<Int3> all;
    for (int a = 0; a < 8; ++a)
        for (int b = 0; b < 8; ++b)
            for (int c = 0; c < 8; ++c) all.push_back(Int3{a, b, c});
    auto limits = makeGrid(8, -PI, PI + 0.01f, all);
    JointLimitGrid::validate(limits, 0);
    const JointLimitGrid grid(limits, 0);
    EXPECT_TRUE(grid.isFullCircle());
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-20.0f, 20.0f);
    for (int k = 0; k < 200; ++k) {
        const Float3 d = grid.clamp(u(rng), u(rng), u(rng));
        EXPECT_EQ(d, (Float3{0, 0, 0}));
    }
}

TEST(JointLimits, FaceAndEdgeCells) {
    // Axis range [-2, 2] in 4 cells of width 1; admissible: (1,1,1) and (2,2,1).
    auto limits = makeGrid(4, -2.0f, 2.0f, {Int3{1, 1, 1}, Int3{2, 2, 1}});
    JointLimitGrid::validate(limits, 0);
    const JointLimitGrid grid(limits, 0);
    const std::vector<GridCell>& cells = limits[0].gridCells;
    // (2,1,1): -axis 0 and +axis 1 neighbours admissible, an edge cell (id 7).
    EXPECT_EQ(cells[cellIndex(4, 2, 1, 1)].type, GRID_EDGE);
    EXPECT_EQ(cells[cellIndex(4, 2, 1, 1)].ref, 7);
    // (0,1,1): only its +axis 0 neighbour is admissible.
    EXPECT_EQ(cells[cellIndex(4, 0, 1, 1)].type, GRID_FACE);
    EXPECT_EQ(cells[cellIndex(4, 0, 1, 1)].ref, 1);
    EXPECT_EQ(cells[cellIndex(4, 1, 1, 0)].ref, 5);

    // Admissible cell: no correction.
    expectVec(grid.clamp(-0.5f, -0.5f, -0.5f), 0, 0, 0);
    // Face cell (1,0,1), admissible neighbour +axis 1: moved along axis 1 onto the shared face.
    expectVec(grid.clamp(-0.5f, -1.2f, -0.4f), 0, 0.2f, 0);
    // Edge cell (2,1,1), plane through its lower-left and upper-right edges.
    expectVec(grid.clamp(0.2f, -0.2f, -0.5f), 0, 0, 0);          // admissible side
    expectVec(grid.clamp(0.8f, -0.8f, -0.5f), -0.3f, 0.3f, 0);  // foot of the perpendicular inside the cell

    // Outside cells far away refer to their nearest classified cell.
    const GridCell& far = cells[cellIndex(4, 3, 3, 3)];
    EXPECT_EQ(far.type, GRID_OUTSIDE);
    ASSERT_GE(far.ref, 0);
    EXPECT_NE(cells[far.ref].type, GRID_OUTSIDE);
    const Float3 d = grid.clamp(1.5f, 1.5f, 1.5f);
    EXPECT_GT(d[0] * d[0] + d[1] * d[1] + d[2] * d[2], 0.0f);
}

TEST(JointLimits, CornerAndInvalidCells) {
    LogCapture log;
    auto corner = makeGrid(4, -2.0f, 2.0f, {Int3{1, 2, 2}, Int3{2, 1, 2}, Int3{2, 2, 1}});
    JointLimitGrid::validate(corner, 0);
    EXPECT_EQ(corner[0].gridCells[cellIndex(4, 2, 2, 2)].type, GRID_CORNER);
    EXPECT_EQ(corner[0].gridCells[cellIndex(4, 2, 2, 2)].ref, 18);

    // Admissible on both sides along axis 0: not adjacent, type 6.
    auto invalid = makeGrid(4, -2.0f, 2.0f, {Int3{0, 1, 1}, Int3{2, 1, 1}});
    JointLimitGrid::validate(invalid, 0);
    EXPECT_EQ(invalid[0].gridCells[cellIndex(4, 1, 1, 1)].type, GRID_INVALID);
    EXPECT_EQ(log.count("grid cell (1,1,1) two neighbors are not adjacent"), 1);
    const JointLimitGrid grid(invalid, 0);
    expectVec(grid.clamp(-0.5f, -0.5f, -0.5f), 0, 0, 0);
    EXPECT_EQ(log.count("hit invalid grid cell of type 6"), 1);
}

TEST(JointLimits, LookupRangeUsesFloor) {
    auto limits = makeGrid(4, -2.0f, 2.0f, {Int3{0, 0, 0}});
    JointLimitGrid::validate(limits, 0);
    const JointLimitGrid grid(limits, 0);
    int index = -1;
    Int3 coords{};
    EXPECT_TRUE(grid.lookup(-2.0f, -2.0f, -2.0f, index, &coords));
    EXPECT_EQ(index, 0);
    // Just below the lower bound is outside (coordinate -1, clamped index 0).
    EXPECT_FALSE(grid.lookup(-2.1f, -1.5f, -1.5f, index, &coords));
    EXPECT_EQ(coords[0], -1);
    EXPECT_EQ(index, 0);
    EXPECT_FALSE(grid.lookup(2.5f, 0.0f, 0.0f, index, &coords));
    EXPECT_EQ(index, cellIndex(4, 3, 2, 2));
    // An admissible cell is admissible only inside the range: clamped in, it is
    // moved to its nearest corner.
    const Float3 d = grid.clamp(-2.5f, -1.5f, -1.5f);
    expectVec(d, 0.5f, -0.5f, -0.5f);
}

TEST(JointLimits, MalformedGridsAreRefused) {
    auto limits = makeGrid(4, -2.0f, 2.0f, {Int3{1, 1, 1}});
    limits[0].gridCells.pop_back(); // stored size disagrees with the dimensions
    EXPECT_THROW(JointLimitGrid::validate(limits, 0), VellimException);
    auto huge = makeGrid(2, -1.0f, 1.0f, {});
    huge[0].gridSize = Int3{100000, 100000, 100000};
    EXPECT_THROW(JointLimitGrid(huge, 0), VellimException);
    auto shortList = makeGrid(2, -1.0f, 1.0f, {});
    shortList.pop_back();
    EXPECT_THROW(JointLimitGrid::validate(shortList, 0), VellimException);
    // An empty range gives infinite cell steps, which clamp refuses.
    auto flat = makeGrid(2, 1.0f, 1.0f, {});
    const JointLimitGrid grid(flat, 0);
    try {
        grid.clamp(1.0f, 1.0f, 1.0f);
        FAIL();
    } catch (const VellimException& e) {
        EXPECT_EQ(e.getCode(), VELLIM_CHECK_CODE);
        EXPECT_NE(std::string(e.what()).find("!ISINF(invGridStep[0])"), std::string::npos);
    }
}

} // namespace
