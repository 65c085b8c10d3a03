#pragma once
// The limit record of one joint value and the rotation-limit grid of a ball
// joint: a voxel map of the admissible (x, y, z) angle triples whose outside
// cells are classified so that an outside triple can be moved onto the
// boundary of the admissible region.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/skeleton/SkeletonTypes.h"

struct GridCell {
    int32_t type = 0;
    int32_t ref = 0;
};

struct JointLimit {
    enum LossFunction : int32_t { LINEAR = 0, QUADRATIC = 1 };

    bool enabled = false;
    bool rvLimits = false;
    int32_t jointIndex = -1;
    float lower = 0.0f;
    float upper = 0.0f;
    float weight = 0.0f;
    int32_t limitLossFunction = QUADRATIC;
    int32_t polyLowerJoint = -1;
    float polyLowerMin = 0.0f;
    float polyLowerMax = 0.0f;
    float polyLowerSlope = 0.0f;
    float polyLowerOffset = 0.0f;
    int32_t polyUpperJoint = -1;
    float polyUpperMin = 0.0f;
    float polyUpperMax = 0.0f;
    float polyUpperSlope = 0.0f;
    float polyUpperOffset = 0.0f;
    Int3 gridSize{0, 0, 0};
    std::vector<GridCell> gridCells;
    Float3 gridScale{1.0f, 1.0f, 1.0f};
};

// x wrapped into [-pi, pi]; |x| > 1000000 gives 0.
float wrapAngle(float x);

// Cell types of a validated grid.
enum GridCellType : int32_t {
    GRID_OUTSIDE = 0,   // outside, ref = nearest classified cell or -1
    GRID_FACE = 1,      // one admissible face neighbour, ref = direction 0..5
    GRID_EDGE = 2,      // two adjacent admissible neighbours, ref = edge id 6..17
    GRID_CORNER = 3,    // three pairwise adjacent admissible neighbours, ref = 18..25
    GRID_INNER_CORNER = 4, // three edge/corner neighbours on three axes, ref = 26..33
    GRID_INSIDE = 5,    // admissible, ref = own index
    GRID_INVALID = 6    // inconsistent neighbourhood
};

// Largest grid a file may hold: validation is quadratic in the cell count.
constexpr int32_t MAX_GRID_DIMENSION = 64;
constexpr int64_t MAX_GRID_CELLS = 32768;

// The grid stored in the limit record of a triple's first joint; axis a takes
// its range from the a-th of three consecutive limit records. The view refuses
// (raises an error) a grid whose cell count is not the product of its sizes or
// that lacks the two records after it.
class JointLimitGrid {
public:
    JointLimitGrid(const std::vector<JointLimit>& limits, size_t first);
    JointLimitGrid(const JointLimit& grid, const JointLimit& axis1, const JointLimit& axis2);

    // Classifies every cell of the grid held by limits[first]; runs once after loading.
    static void validate(std::vector<JointLimit>& limits, size_t first);

    // True when the triple lies inside the grid's range on all three axes; index
    // is the cell (coordinates clamped into the grid), coords the unclamped ones.
    bool lookup(float t0, float t1, float t2, int& index, Int3* coords = nullptr) const;
    // Correction in grid space that moves the triple onto the admissible region.
    Float3 clamp(float t0, float t1, float t2) const;

    bool isFullCircle() const { return fullCircle; }
    const Float3& getLower() const { return lower; }
    const Float3& getInvGridStep() const { return invGridStep; }
    const Float3& getGridStep() const { return gridStep; }

private:
    const JointLimit* grid;
    Float3 lower{0, 0, 0};
    Float3 upper{0, 0, 0};
    Float3 invGridStep{0, 0, 0};
    Float3 gridStep{0, 0, 0};
    bool fullCircle = false;

    void cellCoordinates(const float wrapped[3], int coords[3]) const;
};
