/*
 * Writes the table export of one actor as separated text: five header lines, one row per pose that
 * holds data, then the cameras. writeTableCSV prints titles, column names and units, while
 * TableMeasures computes the numbers of each row. The two have to agree on the order and count of
 * cells, since only its place links a value to its title. Output goes through one
 * MotionFileOutput, committed at the end or abandoned when a pose doesn't fit the skeleton.
 */
#include "io/motion/TableExport.h"

#include <cmath>
#include <cstring>
#include <ctime>

#include "core/buffer/PoseBuffer.h"
#include "core/camera/Camera.h"
#include "core/misc/VellimException.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "io/motion/TableExportMeasures.h"

namespace {

// The order repeats that in which TableMeasures::row appends its cells: centre of gravity, then
// wrist, elbow and shoulder of the left and of the right side, then toe, ankle, knee and hip
// likewise.
const char* const FIXED_GROUPS[29] = {
    "CenterOfGravity", "LWristPositions", "LWristAngles", "LElbowPositions", "LElbowAngles", "LShoulderPositions",
    "LShoulderAngles", "RWristPositions", "RWristAngles", "RElbowPositions", "RElbowAngles", "RShoulderPositions",
    "RShoulderAngles", "LToePositions", "LToeAngles", "LAnklePositions", "LAnkleAngles", "LKneePositions",
    "LKneeAngles", "LHipPositions", "LHipAngles", "RToePositions", "RToeAngles", "RAnklePositions", "RAnkleAngles",
    "RKneePositions", "RKneeAngles", "RHipPositions", "RHipAngles"};

// The ending alone decides whether a group takes three cells or, with quaternions, four.
bool isAngleGroup(const char* name) {
    const size_t n = std::strlen(name);
    return n >= 6 && std::strcmp(name + n - 6, "Angles") == 0;
}

bool emptyPose(const PoseBuffer* pose) {
    if (!pose || pose->getPose().empty()) return true;
    for (float v : pose->getPose())
        if (v != 0.0f) return false;
    return true;
}

} // namespace

// The tolerance absorbs a scale that went through float (0.1f is off by about 1.5e-9) and is far
// below the smallest gap between two entries, 0.00009361 from metre to yard.
const char* tableUnitText(double sceneScale) {
    const struct {
        double scale;
        const char* unit;
    } units[] = {{1, "mm"}, {0.1, "cm"}, {0.01, "dm"}, {0.001, "m"}, {0.0393701, "inch"}, {0.00328083989, "foot"},
                 {0.00109361, "yard"}};
    for (const auto& u : units)
        if (std::fabs(sceneScale - u.scale) <= 1e-6) return u.unit;
    return "unknown";
}

bool writeTableCSV(const std::string& path, SkeletonState state,
                   const std::vector<std::shared_ptr<const PoseBuffer>>& poses, double frameRate, char S,
                   double sceneScale, double extraScale, const AxisMatrix& axisMatrix, int64_t startTimestamp,
                   const TableAnnotations& annotations, const std::vector<Camera>& cameras,
                   const std::string& recordedWith, const std::string& versionText, bool quaternions, bool fingers,
                   const std::function<std::string(const std::string&)>& jointLabel) {
    const Skeleton* skeleton = state.getRawSkeleton();
    VELLIM_CHECK(skeleton != nullptr);
    const char* unit = tableUnitText(sceneScale);
    MotionFileOutput f;
    if (!f.open(path)) return false;
    // Lives for the whole export, because it remembers the last angles of its groups to continue
    // them in the next row.
    TableMeasures measures(*skeleton, axisMatrix, sceneScale * extraScale, quaternions, fingers);
    const int angleCells = quaternions ? 4 : 3;

    // Line 1: when and with what the shot was recorded.
    if (startTimestamp >= 1 && startTimestamp <= INT64_MAX - 1) {
        char when[64] = "invalid time";
        // The timestamp counts microseconds; the text is in the local time zone.
        const time_t seconds = time_t(startTimestamp / 1000000);
        tm local{};
        if (localtime_r(&seconds, &local) == nullptr ||
            std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local) == 0)
            std::snprintf(when, sizeof when, "invalid time");
        f.print("Recorded at%c%s%cRecorded with%c%s%cExported with%c%s%cScale%c%g\n", S, when, S, S,
                recordedWith.c_str(), S, S, versionText.c_str(), S, S, extraScale);
    } else {
        f.put("Unknown recording time\n");
    }
    f.print("Frames%c%d%cFrame Rate%c%g\n", S, int(poses.size()), S, S, frameRate);

    // Line 3: group names over their first cell.
    f.print("%c%c%c", S, S, S);
    for (const char* g : FIXED_GROUPS) {
        // A title is followed by as many separators as its group has cells, so the next title
        // lands on the next group's first column.
        f.put(g);
        const int n = isAngleGroup(g) ? angleCells : 3;
        for (int k = 0; k < n; ++k) f.print("%c", S);
    }
    for (const TableSegment& seg : measures.segments()) {
        std::string label = seg.name;
        // A segment without a joint, or one whose name differs from its joint's, such as LClavicle
        // on LeftShoulder_rz, keeps its own name.
        const bool namedAfterJoint = seg.joint >= 0 && seg.joint < skeleton->getNumJoints() &&
                                     dofNameToJointName(skeleton->joints[size_t(seg.joint)].name) == seg.name;
        if (jointLabel && namedAfterJoint) label = jointLabel(seg.name);
        f.print("%sPosition%c%c%c", label.c_str(), S, S, S);
        f.print("%sAngles%c%c%c", label.c_str(), S, S, S);
        if (quaternions) f.print("%c", S);
    }
    f.print("NosePositions%c%c%cLeftEarPositions%c%c%cRightEarPositions%c%c%c", S, S, S, S, S, S, S, S, S);
    // Two cells for each of the first two titles and one for each of the other four make the eight
    // measures.
    f.print("Frontal Plane Knee Angle%c%cFrontal Plane Projection Angle%c%cLeft Toe Out%cRight Toe Out%cKnee Hip "
            "Ratio%cKnee Ankle Ratio%c",
            S, S, S, S, S, S, S, S);

    // Line 4: column names.
    f.print("\nFrame%cSub Frame%cAnnotations%c", S, S, S);
    auto xyz = [&] { f.print("X%cY%cZ%c", S, S, S); };
    auto angleNames = [&] {
        if (quaternions)
            f.print("X%cY%cZ%cW%c", S, S, S, S);
        else
            xyz();
    };
    for (const char* g : FIXED_GROUPS) isAngleGroup(g) ? angleNames() : xyz();
    for (size_t k = 0; k < measures.segments().size(); ++k) {
        xyz();
        angleNames();
    }
    for (int m = 0; m < 3; ++m) xyz();
    f.print("Left%cRight%cLeft%cRight%c%c%c%c%c", S, S, S, S, S, S, S, S);

    // Line 5: units.
    f.print("\n%c%c%c", S, S, S);
    auto units = [&](const char* u, int n) {
        for (int k = 0; k < n; ++k) f.print("%s%c", u, S);
    };
    auto angleUnits = [&] {
        if (quaternions)
            units("", 4);
        else
            units("deg", 3);
    };
    for (const char* g : FIXED_GROUPS) isAngleGroup(g) ? angleUnits() : units(unit, 3);
    for (size_t k = 0; k < measures.segments().size(); ++k) {
        units(unit, 3);
        angleUnits();
    }
    // Three markers of three cells, then four knee angles and two toe angles, then two ratios.
    units(unit, 9);
    units("deg", 6);
    units("Ratio", 2);
    f.put("\n");

    // Rows.
    const size_t dofs = static_cast<size_t>(skeleton->getNumDofs());
    bool gap = false;
    std::vector<double> cells;
    for (size_t i = 0; i < poses.size() && !f.failed(); ++i) {
        const PoseBuffer* pose = poses[i].get();
        // Tested before the size, so a pose of zeros is skipped whatever its length. With poses 2
        // and 3 of five empty the file gets rows 0 and 1, one gap mark and row 4; empty poses at
        // the end leave no mark.
        if (emptyPose(pose)) {
            gap = true;
            continue;
        }
        if (pose->getPose().size() != dofs) {
            // The output is given up before raising, so a partial table doesn't replace the
            // target.
            f.abandon();
            raiseError("writeTableCSV: pose %zu holds %zu values for %zu dofs; '%s' was not written", i,
                       pose->getPose().size(), dofs, path.c_str());
        }
        if (gap) f.put("\n\n");
        state.update(pose->getPose());
        const auto a = annotations.find(int32_t(i));
        if (a != annotations.end())
            f.print("%d%c0%c\"%s\"%c", int(i), S, S, a->second.c_str(), S);
        else
            f.print("%d%c0%c%c", int(i), S, S, S);
        // Rows have to be computed in pose order, since the angles follow on from the previous
        // call.
        measures.row(state, cells);
        for (double v : cells) f.print("% .6f%c", v, S);
        f.put("\n");
        gap = false;
    }

    if (!cameras.empty()) {
        f.print("\nCamera Calibration%cOrigin%c%c%cForward%c%c%cRight%c%c%cUp\n", S, S, S, S, S, S, S, S, S, S);
        f.print("%cX%cY%cZ%cX%cY%cZ%cX%cY%cZ%cX%cY%cZ\n", S, S, S, S, S, S, S, S, S, S, S, S);
        for (size_t c = 0; c < cameras.size(); ++c) {
            // The columns of this matrix are the camera's axes and position: column 2 is written
            // as forward, 0 as right, 1 negated as up. Unlike the rows above, these values take
            // neither scale nor axis matrix.
            const CamMat4& P = cameras[c].getCameraToWorld();
            // Column 3 is homogeneous: (200, 0, 400) with w = 2 is the point (100, 0, 200). A w of
            // 0 counts as 1 to avoid the division.
            const float w = P(3, 3) != 0.0f ? P(3, 3) : 1.0f;
            f.print("Camera %d%c% .6f%c% .6f%c% .6f%c", int(c + 1), S, double(P(0, 3) / w), S, double(P(1, 3) / w), S,
                    double(P(2, 3) / w), S);
            f.print("% .6f%c% .6f%c% .6f%c", double(P(0, 2)), S, double(P(1, 2)), S, double(P(2, 2)), S);
            f.print("% .6f%c% .6f%c% .6f%c", double(P(0, 0)), S, double(P(1, 0)), S, double(P(2, 0)), S);
            f.print("% .6f%c% .6f%c% .6f%c\n", double(-P(0, 1)), S, double(-P(1, 1)), S, double(-P(2, 1)), S);
        }
    }
    return f.commit();
}
