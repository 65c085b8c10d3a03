#pragma once
// Comma-separated tables of an actor's joints as one calibrated camera sees
// them (image positions of every body joint and marker, or 3-D positions in
// the camera's frame), and the occupancy table: how long the actor's root
// stood in each cell of a floor layout.
//
// Body joints are the chains of one-dof records, listed from the skeleton's
// last chain to its first (the root comes last); a joint's name is that of its
// chain's last record without the dof suffix. Every cell ends with ",".
//
// The tables replace their target only when written and closed completely;
// false when the file cannot be created or a write fails.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/misc/Rational.h"
#include "io/motion/MotionFileOutput.h"

class Camera;
class PoseBuffer;
class Skeleton;
class SkeletonState;

// The last record of every body joint, from the last chain to the first.
std::vector<int> bodyJointsReversed(const Skeleton& skeleton);

// Frame number of a timestamp (us) at the frame rate: timestamp x rate / 1e6
// as an exact rational, rounded half away from zero, plus 1.
int64_t tableFrameNumber(int64_t timestamp, const Rational& frameRate);

bool write2dJointLocationsCSV(const std::string& path, const Camera& camera, SkeletonState& state,
                              const std::vector<std::shared_ptr<const PoseBuffer>>& poses, const Rational& frameRate,
                              bool distort, bool timestamps);

bool writeProjectedJointLocationsCSV(const std::string& path, const Camera& camera, SkeletonState& state,
                                     const std::vector<std::shared_ptr<const PoseBuffer>>& poses,
                                     const Rational& frameRate, float scale, const AxisMatrix& axisMatrix,
                                     bool timestamps);

// Floor layouts of the occupancy table.
enum OccupancyShape : int32_t { OCCUPANCY_RINGS = 0, OCCUPANCY_GRID = 1, OCCUPANCY_FIELD = 2 };

// The region of a floor position (dx, dz: relative to the layout's offset, mm),
// or -1 when it lies in none. Grid cells count column + gridCountX x row;
// the boxing ring's nine fields 3 x row + column, split at +-2000 mm. Rings
// come in two readings: centred (the panel's: the first j with |dx| and |dz|
// below (j + 1) x size) and the table's (the first i with dx and dz below
// i x size).
int32_t occupancyRegion(int32_t shape, float dx, float dz, int32_t ringCount, int32_t gridCountX, int32_t gridCountZ,
                        float elementSize, bool centredRings);

// Seconds per cell (count / frame rate) of the root position (record 5) on
// the x-z plane relative to (offsetX, offsetZ). Grid positions outside the
// grid are not counted.
bool writeOccupancyCSV(const std::string& path, double frameRate, SkeletonState& state,
                       const std::vector<std::shared_ptr<const PoseBuffer>>& poses, char separator, int32_t shape,
                       float offsetX, float offsetZ, int32_t ringCount, int32_t gridCountX, int32_t gridCountZ,
                       int32_t elementSize);
