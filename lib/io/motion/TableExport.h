#pragma once
// The table export of one actor: a short header, then one row per exported
// pose with the centre of gravity, the positions and angles of fourteen fixed
// body groups, of the extra segments and of three head markers, and eight
// frontal-plane measures of the legs; at the end, optionally, the cameras.
//
// Numbers are "% .6f", every cell is followed by the separator. Empty poses
// (no values, or all exactly 0) write no row; two empty lines mark the gap
// before the next row. Angles are degrees (or unit quaternions x, y, z, w),
// lengths are scaled by scene scale x extra scale and pass the axis matrix.
//
// The file replaces its target only when it was written and closed
// completely; false when it cannot be created or a write fails. A pose that
// does not fit the skeleton raises VellimException, the previous file intact.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "io/motion/MotionFileOutput.h"

class Camera;
class PoseBuffer;
class SkeletonState;

// One extra column group pair of the table: a joint measured in the frame of
// a reference joint.
struct TableSegment {
    int32_t joint = -1;
    int32_t reference = -1;
    std::string name;
    bool right = false;
    float previous[3] = {0, 0, 0};
};

// The unit of the scene scale ("mm", "cm", ... "yard"), "unknown" otherwise.
const char* tableUnitText(double sceneScale);

// Annotations by row (the index of the exported pose); several on one row keep
// their order.
using TableAnnotations = std::multimap<int32_t, std::string>;

// jointLabel, when given, gives the column groups named after one of our joints
// ("Spine1", "Neck", "Head") the name of the export's naming convention; the
// measures still find the joints by our names.
bool writeTableCSV(const std::string& path, SkeletonState state,
                   const std::vector<std::shared_ptr<const PoseBuffer>>& poses, double frameRate, char separator,
                   double sceneScale, double extraScale, const AxisMatrix& axisMatrix, int64_t startTimestamp,
                   const TableAnnotations& annotations, const std::vector<Camera>& cameras,
                   const std::string& recordedWith, const std::string& versionText, bool quaternions, bool fingers,
                   const std::function<std::string(const std::string&)>& jointLabel = {});
