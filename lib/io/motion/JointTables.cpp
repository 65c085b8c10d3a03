/*
 * Poses the caller's SkeletonState once per entry of a pose list and turns the resulting positions
 * into CSV: a row of camera-related coordinates per pose, or a floor table of time spent per cell.
 * The writers share poseState, which leaves the last accepted pose in the state, so a later row
 * can depend on an earlier one and the state is changed when a writer returns. bodyJointsReversed
 * sets the column order for both header and rows, so the two cannot drift apart. Output goes
 * through MotionFileOutput, and the result of its commit is the writer's answer.
 */
#include "io/motion/JointTables.h"

#include <Eigen/Core>
#include <cmath>

#include "core/buffer/PoseBuffer.h"
#include "core/camera/Camera.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"

namespace {

// Poses the state; a pose that does not fit the skeleton keeps the previous one
// (the state says so in the log) rather than reading past its values.
bool poseState(SkeletonState& state, const PoseBuffer* pose, const char* who, size_t index) {
    const size_t dofs = static_cast<size_t>(state.getRawSkeleton()->getNumDofs());
    // The result tells whether the state holds a usable pose, not whether this one was taken: a
    // null pose after a good one still gives true and the earlier pose stands.
    if (!pose) return state.isValid();
    if (pose->getPose().size() != dofs) {
        logWarning("%s: pose %zu holds %zu values for %zu dofs", who, index, pose->getPose().size(), dofs);
        return state.isValid();
    }
    state.update(pose->getPose());
    return state.isValid();
}

void timeCell(MotionFileOutput& f, const PoseBuffer* pose, const Rational& rate, bool timestamps) {
    // A null pose still fills its cell, as time 0 or as frame 1, so the row keeps its columns.
    const int64_t t = pose ? pose->getTimestamp() : 0;
    if (timestamps)
        f.print("%g,", double(t) * 0.001);
    else
        f.print("%zd,", ssize_t(tableFrameNumber(t, rate)));
}

} // namespace

// Jumps from chain to chain: with chains 0..5 and 6..8 it starts at record 8, finds first record
// 6, stores 8, goes on at 5, finds 0 and stores 5. chainFirst never answers more than the record
// it is given, so i shrinks on every pass and the loop ends. A skeleton without joints gives an
// empty list.
std::vector<int> bodyJointsReversed(const Skeleton& s) {
    std::vector<int> out;
    int i = s.getNumJoints() - 1;
    while (i >= 0) {
        const int first = chainFirst(s, i);
        out.push_back(chainLast(s, first));
        i = first - 1;
    }
    return out;
}

// At 50 frames per second, 20000 us is exactly 1 and gives frame 2. 10000 us is 0.5, which rounds
// to 1 and also gives frame 2; -10000 us rounds to -1 and gives frame 0.
int64_t tableFrameNumber(int64_t timestamp, const Rational& frameRate) {
    const Rational r = multiplyRationals(makeRational(timestamp, 1000000), frameRate);
    if (r.den == 0) return 1;
    // The sign moves to the numerator so that q is positive and the remainder test below holds for
    // both signs. The wide type leaves room for negating and for doubling the remainder.
    const __int128 p = r.num, q = r.den < 0 ? -__int128(r.den) : __int128(r.den);
    const __int128 num = r.den < 0 ? -p : p;
    __int128 n = num / q;
    const __int128 rem = num % q;
    if (2 * (rem < 0 ? -rem : rem) >= q) n += num < 0 ? -1 : 1;
    return int64_t(n) + 1;
}

bool write2dJointLocationsCSV(const std::string& path, const Camera& camera, SkeletonState& state,
                              const std::vector<std::shared_ptr<const PoseBuffer>>& poses, const Rational& frameRate,
                              bool distort, bool timestamps) {
    const Skeleton* s = state.getRawSkeleton();
    VELLIM_CHECK(s != nullptr);
    MotionFileOutput f;
    if (!f.open(path)) return false;
    const std::vector<int> joints = bodyJointsReversed(*s);
    f.put(timestamps ? "Timestamps [ms]," : "Frames,");
    // Two commas follow each name because every joint and marker fills two cells; the name stands
    // above the first.
    for (int j : joints) f.print("%s,,", dofNameToJointName(s->joints[size_t(j)].name).c_str());
    for (const SkeletonMarker& m : s->markers) f.print("%s,,", m.name.c_str());
    f.put("\n");
    // Eigen matrices are column-major by default, so the map reads the projection's values column
    // by column.
    const Eigen::Map<const Eigen::Matrix4f> P(camera.getProjection().m);
    auto project = [&](const Float3& x) {
        const Eigen::Vector4f h = P * Eigen::Vector4f(x[0], x[1], x[2], 1.0f);
        // The divisor is the third component, not the fourth: h = (640, 360, 2, 1) gives the image
        // point (320, 180).
        CamVec2 uv{h.x() / h.z(), h.y() / h.z()};
        if (distort) uv = camera.distortPoint(uv);
        f.print("%g,%g,", double(uv.x), double(uv.y));
    };
    // A failed write ends the loop early, since commit will answer false whatever the remaining
    // rows hold.
    for (size_t i = 0; i < poses.size() && !f.failed(); ++i) {
        timeCell(f, poses[i].get(), frameRate, timestamps);
        // Until a first pose has been accepted there is nothing to repeat, so the row shows the
        // reset pose instead.
        if (!poseState(state, poses[i].get(), "write2dJointLocationsCSV", i)) state.resetPose();
        const auto& X = state.jointPositions().jointPositions;
        for (int j : joints) project(X[size_t(j)]);
        const auto& M = state.getMarkerPositions();
        // Both sizes bound the loop, so a position list shorter than the marker list is not read
        // past its end.
        for (size_t m = 0; m < s->markers.size() && m < M.size(); ++m) project(M[m]);
        f.put("\n");
    }
    return f.commit();
}

bool writeProjectedJointLocationsCSV(const std::string& path, const Camera& camera, SkeletonState& state,
                                     const std::vector<std::shared_ptr<const PoseBuffer>>& poses,
                                     const Rational& frameRate, float scale, const AxisMatrix& axisMatrix,
                                     bool timestamps) {
    const Skeleton* s = state.getRawSkeleton();
    VELLIM_CHECK(s != nullptr);
    MotionFileOutput f;
    if (!f.open(path)) return false;
    const std::vector<int> joints = bodyJointsReversed(*s);
    f.put(timestamps ? "Timestamps [ms]," : "Frames,");
    for (int j : joints) f.print("%s,,,", dofNameToJointName(s->joints[size_t(j)].name).c_str());
    f.put("\n");
    Eigen::Matrix4f A = Eigen::Matrix4f::Identity();
    // Only the rotation block is replaced. The last row and column stay those of the identity, so
    // the axis change adds no translation of its own.
    A.topLeftCorner<3, 3>() = Eigen::Map<const Eigen::Matrix3f>(axisMatrix.data());
    // The right-hand factor acts first: a point goes from world to camera space and then to the
    // file's axes. Scaling comes last, when printing, so it also covers the camera's translation;
    // 1500 with scale 0.001 prints 1.5.
    const Eigen::Matrix4f T = A * Eigen::Map<const Eigen::Matrix4f>(camera.getWorldToCamera().m);
    for (size_t i = 0; i < poses.size() && !f.failed(); ++i) {
        timeCell(f, poses[i].get(), frameRate, timestamps);
        if (!poseState(state, poses[i].get(), "writeProjectedJointLocationsCSV", i)) state.resetPose();
        const auto& X = state.jointPositions().jointPositions;
        for (int j : joints) {
            const Float3& x = X[size_t(j)];
            const Eigen::Vector4f e = T * Eigen::Vector4f(x[0], x[1], x[2], 1.0f);
            f.print("%g,%g,%g,", double(e.x() * scale), double(e.y() * scale), double(e.z() * scale));
        }
        f.put("\n");
    }
    return f.commit();
}

int32_t occupancyRegion(int32_t shape, float dx, float dz, int32_t ringCount, int32_t gridCountX, int32_t gridCountZ,
                        float size, bool centredRings) {
    if (shape == OCCUPANCY_RINGS) {
        for (int32_t r = 0; r < ringCount; ++r) {
            // Rings are tested from the inside out and the first match wins. With size 500 and a
            // centred position (-700, 200), ring 0 fails because 700 is not below 500, and ring 1
            // matches below 1000. The other reading compares signed values, so large negative
            // offsets fall in ring 0.
            if (centredRings ? (std::fabs(dx) < float(r + 1) * size && std::fabs(dz) < float(r + 1) * size)
                             : (dx < float(r) * size && dz < float(r) * size))
                return r;
        }
        return -1;
    }
    if (shape == OCCUPANCY_GRID) {
        if (size == 0) return -1;
        // Half the grid's extent is added so that the offset lies at the grid's centre. For 4 x 3
        // cells of size 500, dx = 100 gives floor(1100 / 500) = 2 and dz = 100 gives floor(850 /
        // 500) = 1, which is cell 2 + 4 x 1 = 6. Rounding down rather than towards zero keeps a
        // position just left of the grid out of column 0.
        const double column = std::floor((double(dx) + double(gridCountX) * size / 2.0) / size);
        const double row = std::floor((double(dz) + double(gridCountZ) * size / 2.0) / size);
        // Positions off the grid have no cell.
        if (column >= 0 && column < gridCountX && row >= 0 && row < gridCountZ)
            return int32_t(int64_t(column) + int64_t(gridCountX) * int64_t(row));
        return -1;
    }
    if (shape == OCCUPANCY_FIELD) {
        // Both limits belong to the middle field: 2000 exactly is column 1. A position (2500, 0)
        // gives column 2, row 1, field 5.
        const int column = dx < -2000.0f ? 0 : dx > 2000.0f ? 2 : 1;
        const int row = dz < -2000.0f ? 0 : dz > 2000.0f ? 2 : 1;
        return column + 3 * row;
    }
    return -1;
}

bool writeOccupancyCSV(const std::string& path, double frameRate, SkeletonState& state,
                       const std::vector<std::shared_ptr<const PoseBuffer>>& poses, char separator, int32_t shape,
                       float offsetX, float offsetZ, int32_t ringCount, int32_t gridCountX, int32_t gridCountZ,
                       int32_t elementSize) {
    const Skeleton* s = state.getRawSkeleton();
    VELLIM_CHECK(s != nullptr);
    constexpr int ROOT_RECORD = 5;
    constexpr int64_t MAX_CELLS = 1 << 24;
    if (s->getNumJoints() <= ROOT_RECORD) {
        logWarning("writeOccupancyCSV: the skeleton has no root record %d; '%s' was not written", ROOT_RECORD,
                   path.c_str());
        return false;
    }
    // An unknown shape or a negative count leaves zero cells. The grid product is formed in 64
    // bits so that two large counts reach the size check below without wrapping.
    int64_t cells = 0;
    if (shape == OCCUPANCY_RINGS) cells = std::max(0, ringCount);
    if (shape == OCCUPANCY_GRID) cells = int64_t(std::max(0, gridCountX)) * int64_t(std::max(0, gridCountZ));
    if (shape == OCCUPANCY_FIELD) cells = 9;
    if (cells > MAX_CELLS) {
        logWarning("writeOccupancyCSV: a layout of %lld cells is too large; '%s' was not written", (long long)cells,
                   path.c_str());
        return false;
    }
    MotionFileOutput f;
    if (!f.open(path)) return false;
    std::vector<int32_t> counts(static_cast<size_t>(cells), 0);
    for (size_t i = 0; i < poses.size(); ++i) {
        // A pose is skipped only while the state has no valid pose. After that, a null or
        // ill-fitting entry counts the previous position once more, so it still adds its frame's
        // time.
        if (!poseState(state, poses[i].get(), "writeOccupancyCSV", i)) continue;
        const Float3& p = state.jointPositions().jointPositions[ROOT_RECORD];
        const float dx = p[0] - offsetX, dz = p[2] - offsetZ;
        const int64_t cell =
            occupancyRegion(shape, dx, dz, ringCount, gridCountX, gridCountZ, float(elementSize), false);
        if (cell >= 0 && cell < cells) ++counts[size_t(cell)];
    }
    // Each counted pose stands for one frame: 75 poses in a cell at 25 frames per second give 3
    // seconds.
    auto value = [&](int64_t c) { return double(counts[size_t(c)]) / frameRate; };
    if (shape == OCCUPANCY_RINGS) {
        for (int64_t r = 0; r < cells; ++r) {
            // The separator goes before every value but the first, so lines do not end with one.
            if (r) f.print("%c", separator);
            f.print("%g", value(r));
        }
        f.put("\n");
    } else if (shape == OCCUPANCY_GRID) {
        for (int32_t row = 0; row < gridCountZ; ++row) {
            for (int32_t col = 0; col < gridCountX; ++col) {
                if (col) f.print("%c", separator);
                f.print("%g", value(int64_t(col) + int64_t(gridCountX) * row));
            }
            f.put("\n");
        }
    } else if (shape == OCCUPANCY_FIELD) {
        for (int row = 0; row < 3; ++row)
            f.print("%g%c%g%c%g\n", value(3 * row), separator, value(3 * row + 1), separator, value(3 * row + 2));
    }
    return f.commit();
}
