/*
 * Finds the correction that brings a triple of joint angles back onto the admissible region of a
 * voxel grid. The static pass classifies the cells once and writes type and ref into the limit
 * record itself; later queries only read them, so it has to run before the first correction. A
 * query wraps the angles, picks a cell, follows at most one reference to another cell and then
 * measures the distance to that cell's corners or boundary polygon. The classification and the
 * queries share one polygon table and one nearest-point routine, so ids, corner numbers and
 * directions must agree between them.
 */
#include "core/skeleton/JointLimits.h"

#include <cmath>
#include <limits>

#include "core/misc/VellimException.h"
#include "core/misc/log.h"

namespace {

constexpr float PI_F = 3.1415927f;
constexpr float TWO_PI_F = 6.2831855f;
constexpr float FULL_CIRCLE_CELLS = 8.0f;

#define ISINF(x) (std::isinf(x))
#define ISNAN(x) (std::isnan(x))

// Boundary polygon of every cell reference id, as cell corner numbers (bit a of
// a corner number selects the upper end on axis a); -1 closes a triangle.
const int8_t POLYGONS[34][4] = {
    {0, 4, 2, 6}, {1, 3, 5, 7}, {0, 1, 4, 5}, {2, 6, 3, 7}, {0, 2, 1, 3}, {4, 5, 6, 7}, {1, 5, 2, 6},
    {0, 4, 3, 7}, {1, 4, 3, 6}, {0, 5, 2, 7}, {0, 3, 4, 7}, {1, 2, 5, 6}, {0, 2, 5, 7}, {1, 3, 4, 6},
    {2, 3, 4, 5}, {0, 1, 6, 7}, {0, 6, 1, 7}, {2, 4, 3, 5}, {3, 5, 6, -1}, {7, 4, 2, -1}, {1, 4, 7, -1},
    {0, 6, 5, -1}, {1, 7, 2, -1}, {0, 3, 6, -1}, {0, 5, 3, -1}, {1, 2, 4, -1}, {1, 4, 2, -1}, {0, 3, 5, -1},
    {0, 6, 3, -1}, {1, 2, 7, -1}, {0, 5, 6, -1}, {1, 7, 4, -1}, {2, 4, 7, -1}, {3, 6, 5, -1}};

// Edge id of two adjacent face directions (directions on different axes).
int edgeId(int a, int b) {
    // A direction is 2 * axis, plus 1 for the upper side. The table is filled only for a < b,
    // hence the swap: directions 3 and 0 become ids[0][3] = 7. Two directions on one axis give -1,
    // so callers test adjacency first.
    if (a > b) std::swap(a, b);
    static const int ids[6][6] = {{-1, -1, 6, 7, 8, 9},     {-1, -1, 10, 11, 12, 13}, {-1, -1, -1, -1, 14, 15},
                                  {-1, -1, -1, -1, 16, 17}, {-1, -1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1, -1}};
    return ids[a][b];
}

// Code b0 + 2 b1 + 4 b2 of three directions on the three axes.
int cornerCode(const int dirs[3]) {
    // Each direction sets the bit of its own axis, so their order does not matter. Directions 1, 2
    // and 5 give 1 + 0 + 4 = 5.
    int code = 0;
    for (int k = 0; k < 3; ++k)
        if (dirs[k] % 2 == 1) code |= 1 << (dirs[k] / 2);
    return code;
}

// For three directions, true means exactly one per axis, which cornerCode needs to give an
// unambiguous code.
bool pairwiseAdjacent(const int* dirs, int n) {
    for (int a = 0; a < n; ++a)
        for (int b = a + 1; b < n; ++b)
            if (dirs[a] / 2 == dirs[b] / 2) return false;
    return true;
}

struct Vec {
    float x[3];
    float& operator[](int i) { return x[i]; }
    float operator[](int i) const { return x[i]; }
};
Vec sub(const Vec& a, const Vec& b) { return Vec{{a[0] - b[0], a[1] - b[1], a[2] - b[2]}}; }
Vec add(const Vec& a, const Vec& b) { return Vec{{a[0] + b[0], a[1] + b[1], a[2] + b[2]}}; }
Vec mul(const Vec& a, float s) { return Vec{{a[0] * s, a[1] * s, a[2] * s}}; }
float dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec cross(const Vec& a, const Vec& b) {
    return Vec{{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}};
}

// The eight corners of the box lo + [0, step] on each axis.
void boxCorners(const Vec& lo, const Vec& step, Vec corners[8]) {
    // Corner 5 is binary 101, so it takes the upper end on axes 0 and 2 and the lower end on axis
    // 1.
    for (int c = 0; c < 8; ++c)
        for (int a = 0; a < 3; ++a) corners[c][a] = lo[a] + ((c >> a) & 1 ? step[a] : 0.0f);
}

// Nearest point to x on the polygon of reference id (its plane when the foot of
// the perpendicular lies in the box, else its edges). m receives n . (A - x).
Vec nearestOnPolygon(const Vec& x, const Vec corners[8], int id, const Vec& lo, const Vec& step, float& m) {
    const int8_t* p = POLYGONS[id];
    const Vec& A = corners[p[0]];
    const Vec& B = corners[p[1]];
    const Vec& C = corners[p[2]];
    // The order of the first three corners decides which way n points: towards the admissible
    // side. For id 0 the corners 0, 4, 2 give n = (-1, 0, 0), facing the lower neighbour on axis
    // 0. Reordering a table row can flip n and with it the sign test on m in clamp.
    Vec n = cross(sub(B, A), sub(C, A));
    const float len = std::sqrt(dot(n, n));
    // A triangle without area leaves n at zero, so m becomes 0 and y is x itself.
    if (len > 0.0f) n = mul(n, 1.0f / len);
    m = dot(n, sub(A, x));
    const Vec y = add(x, mul(n, m));
    bool inBox = true;
    for (int a = 0; a < 3; ++a) {
        // Rounding of the projection must not push a point on a cell face out of the box.
        const float tol = 1e-5f * std::fabs(step[a]);
        if (y[a] < lo[a] - tol || y[a] > lo[a] + step[a] + tol) inBox = false;
    }
    if (inBox) return y;

    // Four-corner rows are not listed around the rim: corners 1 and 2 are diagonal, so the rim is
    // 0-1, 0-2, 1-3 and 2-3. A triangle uses 1-2 as its third edge, and its fourth entry holds the
    // -1 marker, so edgeCount must keep the loop away from it.
    const int edges[4][2] = {{p[0], p[1]}, {p[0], p[2]}, {p[1], p[3] < 0 ? p[2] : p[3]}, {p[2], p[3]}};
    const int edgeCount = p[3] < 0 ? 3 : 4;
    Vec best = corners[p[0]];
    float bestDist = std::numeric_limits<float>::infinity();
    for (int e = 0; e < edgeCount; ++e) {
        const Vec& P = corners[edges[e][0]];
        const Vec& Q = corners[edges[e][1]];
        const Vec pq = sub(Q, P);
        const float l2 = dot(pq, pq);
        // An edge of zero length takes u = 0 rather than dividing by zero; the limit to [0, 1]
        // below keeps the foot on the segment.
        float u = l2 > 0.0f ? dot(sub(x, P), pq) / l2 : 0.0f;
        u = u < 0.0f ? 0.0f : (u > 1.0f ? 1.0f : u);
        const Vec q = add(P, mul(pq, u));
        const Vec d = sub(q, x);
        const float dist = dot(d, d);
        if (dist < bestDist) {
            bestDist = dist;
            best = q;
        }
    }
    return best;
}

} // namespace

float wrapAngle(float x) {
    // Large values are first reduced in one step so that the loops below stay short: 1000 loses
    // 159 turns and becomes about 0.97. Infinity falls under the 0 result, while NaN fails every
    // comparison and comes back as NaN.
    if (std::fabs(x) > 100.0f) {
        if (std::fabs(x) > 1000000.0f) return 0.0f;
        x = x - std::floor(x / TWO_PI_F) * TWO_PI_F;
    }
    if (x > PI_F) {
        while (x > PI_F) x -= TWO_PI_F;
    } else {
        while (x < -PI_F) x += TWO_PI_F;
    }
    return x;
}

namespace {
const JointLimit& tripleRecord(const std::vector<JointLimit>& limits, size_t first, size_t k) {
    // The second test catches first + 2 wrapping around, which would otherwise pass as a small
    // index.
    if (first + 2 >= limits.size() || first + 2 < first)
        raiseError("joint limit grid: the grid of limit %zu needs the limits of the two joints after it", first);
    return limits[first + k];
}
} // namespace

JointLimitGrid::JointLimitGrid(const std::vector<JointLimit>& limits, size_t first)
    : JointLimitGrid(tripleRecord(limits, first, 0), tripleRecord(limits, first, 1), tripleRecord(limits, first, 2)) {}

// Keeps a pointer to g, so the record must outlive the view and stay in place; growing the vector
// that holds it would leave the pointer dangling. The other two records are read only here, for
// their ranges.
JointLimitGrid::JointLimitGrid(const JointLimit& g, const JointLimit& axis1, const JointLimit& axis2) : grid(&g) {
    const Int3& n = g.gridSize;
    int64_t cells = 1;
    for (int a = 0; a < 3; ++a) {
        // Checking each size before multiplying bounds the product by 64 * 64 * 64 = 262144. The
        // value -1 marks a bad size and fails the test below.
        if (n[a] < 1 || n[a] > MAX_GRID_DIMENSION) {
            cells = -1;
            break;
        }
        cells *= n[a];
    }
    if (cells < 0 || cells > MAX_GRID_CELLS || static_cast<int64_t>(g.gridCells.size()) != cells)
        raiseError("joint limit grid: %zu cells do not fill a %d x %d x %d grid", g.gridCells.size(), n[0], n[1], n[2]);

    const JointLimit* axes[3] = {&g, &axis1, &axis2};
    // The first record alone decides this for all three axes.
    fullCircle = g.upper - g.lower >= TWO_PI_F;
    for (int a = 0; a < 3; ++a) {
        if (fullCircle) {
            // A full circle has eight cells of pi / 4 each, and the ranges in the records are not
            // used.
            lower[a] = -PI_F;
            upper[a] = PI_F;
            invGridStep[a] = FULL_CIRCLE_CELLS / TWO_PI_F;
            gridStep[a] = g.gridScale[a] * (PI_F / 4.0f);
        } else {
            lower[a] = axes[a]->lower;
            upper[a] = axes[a]->upper;
            // invGridStep counts cells per unscaled radian, while gridStep is a cell's width after
            // gridScale. With range [-1, 1], four cells and scale 0.5 they are 2 and 0.25. A range
            // of zero width makes invGridStep infinite, which clamp checks for.
            invGridStep[a] = static_cast<float>(n[a]) / (upper[a] - lower[a]);
            gridStep[a] = (upper[a] - lower[a]) * g.gridScale[a] / static_cast<float>(n[a]);
        }
    }
}

void JointLimitGrid::cellCoordinates(const float wrapped[3], int coords[3]) const {
    for (int a = 0; a < 3; ++a) {
        // Floor, so that a value just below the lower bound is outside the grid.
        float v = std::floor((wrapped[a] - lower[a]) * invGridStep[a]);
        // NaN is the one value unequal to itself; it becomes -1 and so counts as outside. The
        // bounds below keep the conversion to int defined, since a float beyond the range of int
        // has no defined result.
        if (!(v == v)) v = -1.0f;
        if (v < -1000000.0f) v = -1000000.0f;
        if (v > 1000000.0f) v = 1000000.0f;
        coords[a] = static_cast<int>(v);
    }
}

bool JointLimitGrid::lookup(float t0, float t1, float t2, int& index, Int3* coords) const {
    const float w[3] = {wrapAngle(t0), wrapAngle(t1), wrapAngle(t2)};
    int c[3];
    cellCoordinates(w, c);
    if (coords) *coords = Int3{c[0], c[1], c[2]};
    const Int3& n = grid->gridSize;
    bool inside = true;
    // Coordinates are pulled to the nearest border cell after the test, so index is valid even
    // when the answer is false.
    for (int a = 0; a < 3; ++a) {
        if (c[a] < 0 || c[a] >= n[a]) inside = false;
        c[a] = c[a] < 0 ? 0 : (c[a] >= n[a] ? n[a] - 1 : c[a]);
    }
    // The last axis runs fastest. In a 4 x 3 x 2 grid cell (2, 1, 0) is (2 * 3 + 1) * 2 + 0 = 14,
    // and clamp and validate undo this by division and remainder.
    index = (c[0] * n[1] + c[1]) * n[2] + c[2];
    return inside;
}

Float3 JointLimitGrid::clamp(float t0, float t1, float t2) const {
    // Only limited ranges divide by their own width, so only they can produce infinite or NaN
    // steps this way.
    if (!fullCircle) {
        VELLIM_CHECK(!ISINF(invGridStep[0]) && !ISINF(invGridStep[1]) && !ISINF(invGridStep[2]));
        VELLIM_CHECK(!ISNAN(invGridStep[0]) && !ISNAN(invGridStep[1]) && !ISNAN(invGridStep[2]));
        VELLIM_CHECK(!ISINF(gridStep[0]) && !ISINF(gridStep[1]) && !ISINF(gridStep[2]));
        VELLIM_CHECK(!ISNAN(gridStep[0]) && !ISNAN(gridStep[1]) && !ISNAN(gridStep[2]));
    }
    const Float3 zero{0, 0, 0};
    const float w[3] = {wrapAngle(t0), wrapAngle(t1), wrapAngle(t2)};
    int index = 0;
    bool inside = lookup(t0, t1, t2, index);
    const Int3& n = grid->gridSize;
    const std::vector<GridCell>& cells = grid->gridCells;
    const GridCell* cell = &cells[static_cast<size_t>(index)];
    // An outside cell has no polygon of its own and hands over to the cell it refers to. From then
    // on the triple is not in the cell being measured, so inside is cleared to stop the early zero
    // results below. A ref of -1, or one leading to another outside cell, means no correction.
    if (cell->type == GRID_OUTSIDE) {
        if (cell->ref < 0 || static_cast<size_t>(cell->ref) >= cells.size()) return zero;
        index = cell->ref;
        cell = &cells[static_cast<size_t>(index)];
        inside = false;
        if (cell->type == GRID_OUTSIDE) return zero;
    }
    const int c[3] = {index / (n[1] * n[2]), (index / n[2]) % n[1], index % n[2]};

    Vec X, lo, step;
    for (int a = 0; a < 3; ++a) {
        // Scaling is done about the lower bound, so X and the cell corners share one space. With
        // lower -1, scale 0.5 and four cells up to 1, angle 0 falls in cell 2, whose lower end is
        // -1 + 2 * 0.25 = -0.5, and X is -0.5 too.
        X[a] = lower[a] + (w[a] - lower[a]) * grid->gridScale[a];
        lo[a] = lower[a] + static_cast<float>(c[a]) * gridStep[a];
        step[a] = gridStep[a];
    }
    Vec corners[8];
    boxCorners(lo, step, corners);

    // An admissible cell needs no correction if the triple is really in it. Otherwise the triple
    // was out of range or redirected here, and it moves to the nearest corner of the cell.
    if (cell->type == GRID_INSIDE) {
        if (inside) return zero;
        int best = 0;
        float bestDist = std::numeric_limits<float>::infinity();
        for (int k = 0; k < 8; ++k) {
            const Vec d = sub(corners[k], X);
            const float dist = dot(d, d);
            if (dist < bestDist) {
                bestDist = dist;
                best = k;
            }
        }
        const Vec d = sub(corners[best], X);
        return Float3{d[0], d[1], d[2]};
    }
    if (cell->type >= GRID_FACE && cell->type <= GRID_INNER_CORNER && cell->ref >= 0 && cell->ref < 34) {
        float m = 0.0f;
        const Vec q = nearestOnPolygon(X, corners, cell->ref, lo, step, m);
        // A negative m puts X on the admissible side of the polygon that cuts its own cell, so it
        // may stay.
        if (inside && m < 0.0f) return zero;
        const Vec d = sub(q, X);
        return Float3{d[0], d[1], d[2]};
    }
    // Reached by cells marked GRID_INVALID and by refs outside the polygon table; the triple is
    // left uncorrected.
    logWarning("hit invalid grid cell of type %d", cell->type);
    return zero;
}

void JointLimitGrid::validate(std::vector<JointLimit>& limits, size_t first) {
    // Building the view first raises the error for a bad grid before a cell is touched, and its
    // size limits keep total within int.
    const JointLimitGrid view(limits, first);
    JointLimit& g = limits[first];
    const Int3 n = g.gridSize;
    std::vector<GridCell>& cells = g.gridCells;
    const bool cyclic = view.fullCircle;
    const int total = n[0] * n[1] * n[2];

    auto neighbour = [&](const int c[3], int d) -> int {
        int x[3] = {c[0], c[1], c[2]};
        const int a = d / 2;
        x[a] += (d % 2) ? 1 : -1;
        if (x[a] < 0 || x[a] >= n[a]) {
            // Only a full circle joins its opposite borders; in a limited grid a step over the
            // border has no neighbour.
            if (!cyclic) return -1;
            x[a] = x[a] < 0 ? n[a] - 1 : 0;
        }
        return (x[0] * n[1] + x[1]) * n[2] + x[2];
    };
    auto decode = [&](int k, int c[3]) {
        c[0] = k / (n[1] * n[2]);
        c[1] = (k / n[2]) % n[1];
        c[2] = k % n[2];
    };

    // Pass 1: cells next to admissible cells.
    for (int k = 0; k < total; ++k) {
        GridCell& cell = cells[static_cast<size_t>(k)];
        // This pass reads only GRID_INSIDE and never assigns it, so rewriting cells in place
        // cannot affect the ones visited later.
        if (cell.type == GRID_INSIDE) {
            cell.ref = k;
            continue;
        }
        int c[3];
        decode(k, c);
        int dirs[6];
        int count = 0;
        for (int d = 0; d < 6; ++d) {
            const int nb = neighbour(c, d);
            if (nb >= 0 && cells[static_cast<size_t>(nb)].type == GRID_INSIDE) dirs[count++] = d;
        }
        // Four directions on three axes must include an opposite pair, for which no single
        // boundary polygon exists.
        if (count >= 4) {
            cell.type = GRID_INVALID;
            logWarning("grid cell (%d,%d,%d) has more than three neighbors", c[0], c[1], c[2]);
        } else if (count == 3) {
            if (pairwiseAdjacent(dirs, 3)) {
                cell.type = GRID_CORNER;
                // Neighbours 1, 2 and 4 have code 1 and give ref 19, the triangle 7, 4, 2 that
                // cuts off corner 6, the one farthest from them.
                cell.ref = 18 + cornerCode(dirs);
            } else {
                cell.type = GRID_INVALID;
                logWarning("grid cell (%d,%d,%d) three neighbors are not adjacent", c[0], c[1], c[2]);
            }
        } else if (count == 2) {
            if (pairwiseAdjacent(dirs, 2)) {
                cell.type = GRID_EDGE;
                cell.ref = edgeId(dirs[0], dirs[1]);
            } else {
                cell.type = GRID_INVALID;
                logWarning("grid cell (%d,%d,%d) two neighbors are not adjacent", c[0], c[1], c[2]);
            }
        } else if (count == 1) {
            cell.type = GRID_FACE;
            cell.ref = dirs[0];
        }
    }

    // Pass 2: outside cells in the hollow of three edge or corner cells.
    for (int k = 0; k < total; ++k) {
        GridCell& cell = cells[static_cast<size_t>(k)];
        if (cell.type != GRID_OUTSIDE) continue;
        int c[3];
        decode(k, c);
        int dirs[6];
        int count = 0;
        for (int d = 0; d < 6; ++d) {
            const int nb = neighbour(c, d);
            if (nb < 0) continue;
            const int t = cells[static_cast<size_t>(nb)].type;
            if (t == GRID_EDGE || t == GRID_CORNER) dirs[count++] = d;
        }
        if (count == 3 && pairwiseAdjacent(dirs, 3)) {
            cell.type = GRID_INNER_CORNER;
            // The same directions 1, 2 and 4 give ref 27 here, the triangle 0, 3, 5 around corner
            // 1, the one nearest to them. Cells set here do not count as neighbours in this pass,
            // so the scan order does not matter.
            cell.ref = 26 + cornerCode(dirs);
        }
    }

    // Pass 3: every remaining outside cell refers to the nearest classified cell.
    Vec s;
    for (int a = 0; a < 3; ++a) {
        if (cyclic)
            s[a] = g.gridScale[a] * (PI_F / 4.0f);
        else {
            const float range = view.upper[a] - view.lower[a];
            const float span = a == 0 ? range : (range < TWO_PI_F ? range : TWO_PI_F);
            s[a] = span * g.gridScale[a] / static_cast<float>(n[a]);
        }
    }
    for (int k = 0; k < total; ++k) {
        GridCell& cell = cells[static_cast<size_t>(k)];
        if (cell.type != GRID_OUTSIDE) continue;
        int c[3];
        decode(k, c);
        // The lower bounds are left out on both sides, as they cancel in the differences.
        const Vec centre{{(c[0] + 0.5f) * s[0], (c[1] + 0.5f) * s[1], (c[2] + 0.5f) * s[2]}};
        int best = -1;
        float bestScore = std::numeric_limits<float>::infinity();
        for (int j = 0; j < total; ++j) {
            const GridCell& other = cells[static_cast<size_t>(j)];
            // Outside and invalid cells cannot be targets, so clamp needs to follow only one
            // reference.
            if (other.type < GRID_FACE || other.type > GRID_INSIDE) continue;
            int oc[3];
            decode(j, oc);
            const Vec lo{{oc[0] * s[0], oc[1] * s[1], oc[2] * s[2]}};
            Vec corners[8];
            boxCorners(lo, s, corners);
            float score;
            if (other.type == GRID_INSIDE) {
                score = std::numeric_limits<float>::infinity();
                for (int q = 0; q < 8; ++q) {
                    const Vec d = sub(corners[q], centre);
                    // The small surcharge lets a boundary polygon win over an admissible cell's
                    // corner at the same distance.
                    score = std::min(score, dot(d, d) + 0.001f);
                }
            } else {
                if (other.ref < 0 || other.ref >= 34) continue;
                float m = 0.0f;
                const Vec d = sub(nearestOnPolygon(centre, corners, other.ref, lo, s, m), centre);
                score = dot(d, d);
            }
            if (score < bestScore) {
                bestScore = score;
                best = j;
            }
        }
        // Equal scores keep the lowest index, and -1 remains when the grid has no classified cell.
        cell.ref = best;
    }
}
