/*
 * Checks the CSV table that writeTableCSV produces: headers, unit labels, frame rows, gaps, the
 * camera section, and what stays on disk when writing fails. A test sets fields of the Table
 * fixture, calls write() to export and read the text back, and then inspects it through lines(),
 * split() and column(). Elements 0 to 4 of the split text are header lines, so l[5] is the first
 * one after them. Expected values are literals, results of a SkeletonState posed in the test, or
 * checks run by numpy.
 */
#include "io/motion/TableExport.h"

#include <gtest/gtest.h>

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <random>
#include <sstream>

#include "core/buffer/PoseBuffer.h"
#include "core/camera/Camera.h"
#include "core/jointangles/ClinicalActor.h"
#include "core/misc/VellimException.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "io/motion/MotionTestUtil.h"

using namespace motiontest;

namespace {

// Blank lines stay as empty strings, and a newline at the very end adds no extra element. The size
// checks and the gap checks below depend on both.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Counts separators without regard to quotes, so a row whose annotation contains a ';' counts one
// too many. Compare rows without such text.
size_t cells(const std::string& line) { return size_t(std::count(line.begin(), line.end(), ';')); }

// Text after the last ';' is dropped. Table rows end with a separator, so "a;b;" gives the two
// cells a and b.
std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> out;
    std::string cell;
    for (char c : line) {
        if (c == ';') {
            out.push_back(cell);
            cell.clear();
        } else {
            cell += c;
        }
    }
    return out;
}

struct Table {
    std::shared_ptr<Skeleton> skeleton = clinical::loadActor();
    // Read column by column, as the Eigen map further down does, this turns (x, y, z) into (x, -z,
    // y): the old y becomes the new z.
    AxisMatrix axes{1, 0, 0, 0, 0, 1, 0, -1, 0}; // y up to z up
    Poses poses;
    TableAnnotations annotations;
    std::vector<Camera> cameras;
    double sceneScale = 1, extraScale = 1;
    int64_t start = 0;
    bool quaternions = false, fingers = false;

    std::string write(const std::string& path) const {
        SkeletonState st(skeleton);
        EXPECT_TRUE(writeTableCSV(path, st, poses, 50.0, ';', sceneScale, extraScale, axes, start, annotations,
                                  cameras, "Orvanti Recorder", "1.2.3", quaternions, fingers));
        return readFile(path);
    }
};

// A group name stands above its first cell and blank cells follow it, so the index found here is
// also the column of the group's first value in a row.
int column(const std::vector<std::string>& groups, const std::string& name) {
    for (size_t i = 0; i < groups.size(); ++i)
        if (groups[i] == name) return int(i);
    return -1;
}

} // namespace

TEST(TableExport, HeaderLinesAndUnits) {
    TempDir dir;
    Table t;
    t.poses = {pose(clinical::zeroPose(*t.skeleton))};
    // An all-zero pose counts as a gap and gets no row, as the next test shows. One nonzero
    // parameter makes l[5] a real row whose cells can be counted.
    t.poses[0] = pose([&] {
        auto p = clinical::zeroPose(*t.skeleton);
        p[0] = 1.0f;
        return p;
    }());
    // The start time is in microseconds. The extra 123 must not show, because the header prints
    // whole seconds.
    t.start = 1700000000LL * 1000000 + 123;
    t.extraScale = 2.5;
    const auto l = lines(t.write(dir.file("a.csv")));
    char when[64];
    const time_t sec = 1700000000;
    tm local{};
    // The header shows local time, so the expected text is built with the same conversion and the
    // test passes in any time zone.
    localtime_r(&sec, &local);
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    EXPECT_EQ(l[0], std::string("Recorded at;") + when + ";Recorded with;Orvanti Recorder;Exported with;1.2.3;Scale;2.5");
    EXPECT_EQ(l[1], "Frames;1;Frame Rate;50");
    EXPECT_EQ(l[2].substr(0, 40), ";;;CenterOfGravity;;;LWristPositions;;;L");
    EXPECT_EQ(l[3].substr(0, 33), "Frame;Sub Frame;Annotations;X;Y;Z");
    EXPECT_EQ(l[4].substr(0, 27), ";;;mm;mm;mm;mm;mm;mm;deg;de");
    // Every header line and the row have the same number of cells.
    EXPECT_EQ(cells(l[2]), cells(l[3]));
    EXPECT_EQ(cells(l[3]), cells(l[4]));
    EXPECT_EQ(cells(l[3]), cells(l[5]));
    EXPECT_NE(l[2].find("HeadEndPosition;;;HeadEndAngles;;;NosePositions"), std::string::npos);
    EXPECT_NE(l[4].find("deg;deg;deg;deg;deg;deg;Ratio;Ratio;"), std::string::npos);

    for (int64_t start : {int64_t(0), int64_t(-5), INT64_MAX}) {
        t.start = start;
        EXPECT_EQ(lines(t.write(dir.file("b.csv")))[0], "Unknown recording time");
    }
    // A scale is matched with a small tolerance: 0.0010005 is 0.05 % off a metre and still gives
    // "m", while 0.0010015 is 0.15 % off and gives "unknown".
    const struct {
        double scale;
        const char* unit;
    } units[] = {{1, "mm"}, {0.1, "cm"}, {0.01, "dm"}, {0.001, "m"}, {0.0393701, "inch"}, {0.00328083989, "foot"},
                 {0.00109361, "yard"}, {2, "unknown"}, {0.0010015, "unknown"}, {0.0010005, "m"}};
    for (const auto& u : units) EXPECT_STREQ(tableUnitText(u.scale), u.unit) << u.scale;

    // No poses: five header lines and nothing else.
    t.poses.clear();
    t.start = 0;
    const auto empty = lines(t.write(dir.file("c.csv")));
    ASSERT_EQ(empty.size(), 5u);
    EXPECT_EQ(empty[1], "Frames;0;Frame Rate;50");
}

TEST(TableExport, QuaternionsFingersGapsAnnotationsCameras) {
    TempDir dir;
    Table t;
    std::mt19937 rng(6);
    const std::vector<float> zero = clinical::zeroPose(*t.skeleton);
    t.poses = {pose(zero), pose(zero), pose(clinical::randomPose(*t.skeleton, rng, 0.3f)), nullptr, pose({}),
               pose(clinical::randomPose(*t.skeleton, rng, 0.3f))};
    // Two annotations share frame 2. The cell expected below holds the first one and closes right
    // after it, with the inner quotes written as they are.
    t.annotations.insert({2, "first; \"quoted\""});
    t.annotations.insert({2, "second"});
    t.quaternions = true;
    t.fingers = true;
    for (int c = 0; c < 3; ++c) {
        Camera cam("c" + std::to_string(c));
        cam.lookAt({float(1000 * c), 1500, -3000}, {0, 900, 0}, {0, 1, 0}, 1, 1, 0.75f);
        t.cameras.push_back(cam);
    }
    const auto l = lines(t.write(dir.file("q.csv")));
    EXPECT_NE(l[2].find("LWristAngles;;;;LElbowPositions"), std::string::npos);
    EXPECT_NE(l[2].find("LefPinky1Position;;;LefPinky1Angles;;;;"), std::string::npos);
    EXPECT_NE(l[2].find("RPinkyEndPosition"), std::string::npos);
    EXPECT_NE(l[3].find("X;Y;Z;W;"), std::string::npos);
    // Four blank cells between the millimetre groups: quaternion components carry no unit.
    EXPECT_NE(l[4].find(";mm;mm;mm;;;;;mm"), std::string::npos);
    // Two empty lines before the first row (empty poses first) and before the
    // row after the null and empty poses.
    ASSERT_GE(l.size(), 12u);
    EXPECT_EQ(l[5], "");
    EXPECT_EQ(l[6], "");
    EXPECT_EQ(l[7].substr(0, 22), "2;0;\"first; \"quoted\"\";");
    EXPECT_EQ(l[8], "");
    EXPECT_EQ(l[9], "");
    EXPECT_EQ(l[10].substr(0, 5), "5;0;;");
    EXPECT_EQ(cells(l[3]), cells(l[10]));
    // Quaternion cells are unit quaternions; a segment without a reference is the identity.
    const auto groups = split(l[2]);
    const auto row = split(l[10]);
    for (const char* g : {"LHipAngles", "RKneeAngles", "Spine1Angles", "LIndex2Angles"}) {
        const int c = column(groups, g);
        if (c < 0) continue;
        double n = 0;
        for (int k = 0; k < 4; ++k) n += std::pow(std::stod(row[size_t(c + k)]), 2);
        EXPECT_NEAR(n, 1.0, 1e-5) << g;
    }
    const int spine = column(groups, "SpineAngles");
    ASSERT_GE(spine, 0);
    // The cells run X, Y, Z, W, so the identity has its 1 last. The leading blank of each number
    // stands where a minus sign would go.
    EXPECT_EQ(row[size_t(spine)] + row[size_t(spine + 1)] + row[size_t(spine + 2)] + row[size_t(spine + 3)],
              " 0.000000 0.000000 0.000000 1.000000");
    // The camera section.
    EXPECT_EQ(l[11], "");
    EXPECT_EQ(l[12], "Camera Calibration;Origin;;;Forward;;;Right;;;Up");
    EXPECT_EQ(l[13], ";X;Y;Z;X;Y;Z;X;Y;Z;X;Y;Z");
    ASSERT_EQ(l.size(), 17u);
    EXPECT_EQ(l[16].substr(0, 9), "Camera 3;");
    const CamVec3 origin = t.cameras[1].getPosition();
    char expected[128];
    // Cameras are numbered from 1, so cameras[1] is "Camera 2". Its origin is expected just as
    // getPosition() returns it, without the axis change that joint positions get.
    std::snprintf(expected, sizeof expected, "Camera 2;% .6f;% .6f;% .6f;", double(origin.x), double(origin.y),
                  double(origin.z));
    EXPECT_EQ(l[15].substr(0, std::strlen(expected)), expected);
}

// Positions and angles read back by numpy: exported positions are M p s, the
// elbow of a straight arm is 180 degrees, measures are present for the full
// skeleton and absent without a toe.
TEST(TableExport, CellsAgainstThePosedSkeleton) {
    TempDir dir;
    Table t;
    // Both scales multiply the positions, 0.001 * 2 = 0.002, so 900 mm is written as 1.8. The unit
    // label follows sceneScale alone and stays "m".
    t.sceneScale = 0.001;
    t.extraScale = 2;
    std::mt19937 rng(12);
    for (int f = 0; f < 6; ++f) t.poses.push_back(pose(clinical::randomPose(*t.skeleton, rng, 0.2f)));
    const std::string path = dir.file("t.csv");
    const auto l = lines(t.write(path));
    const auto groups = split(l[2]);
    EXPECT_NE(l[4].find(";m;m;m;"), std::string::npos);
    SkeletonState st(t.skeleton);
    const Eigen::Matrix3f M = Eigen::Map<const Eigen::Matrix3f>(t.axes.data());
    const int hip = t.skeleton->getJointIndex("LeftUpLeg_rx");
    const int hipLast = chainLast(*t.skeleton, hip);
    const int c = column(groups, "LHipPositions");
    ASSERT_GE(c, 0);
    for (size_t f = 0; f < t.poses.size(); ++f) {
        st.update(t.poses[f]->getPose());
        const auto row = split(l[5 + f]);
        ASSERT_EQ(row.size(), groups.size());
        const Float3& p = st.jointPositions().jointPositions[size_t(hipLast)];
        const Eigen::Vector3f q = M * Eigen::Vector3f(p[0], p[1], p[2]);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(std::stod(row[size_t(c + k)]), double(q[k]) * 0.002, 2e-6);
    }
    if (havePython("numpy")) {
        // Because rows end with a separator, numpy sees one more column than there are groups, and
        // that column is NaN. The finite check starts at column 3 since the annotation cells in
        // column 2 are empty and would read as NaN too.
        const std::string script = "import numpy as np\n"
                                   "a = np.genfromtxt('" + path + "', delimiter=';', skip_header=5)\n"
                                   "assert a.shape == (6, " + std::to_string(groups.size() + 1) + "), a.shape\n"
                                   "assert np.all(np.isnan(a[:, -1]))\n"
                                   "assert np.all(np.isfinite(a[:, 3:-1])), a\n"
                                   "assert np.array_equal(a[:, 0], np.arange(6))\n";
        writeFile(dir.file("check.py"), script);
        EXPECT_EQ(run("/usr/bin/python3 '" + dir.file("check.py") + "'"), 0);
    } else {
        ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "numpy missing: the table was not read back";
    }

    // A straight arm: elbow Y of 180 degrees.
    std::vector<float> straight = clinical::zeroPose(*t.skeleton);
    straight[0] = 1.0f;
    t.poses = {pose(straight)};
    const auto s = lines(t.write(dir.file("s.csv")));
    const auto row = split(s[5]);
    const int elbow = column(split(s[2]), "LElbowAngles");
    ASSERT_GE(elbow, 0);
    EXPECT_NEAR(std::stod(row[size_t(elbow + 1)]), 180.0, 0.5);
    EXPECT_EQ(row[size_t(elbow)], " 0.000000");

    // Without "RightToeBase_rx" the rows end after the marker cells.
    auto noToe = std::make_shared<Skeleton>(*t.skeleton);
    // Renaming the joint hides it from a lookup by name and leaves the pose unchanged. It is done
    // on a copy, and the header keeps its eight measure columns while the rows lose them.
    noToe->joints[size_t(noToe->getJointIndex("RightToeBase_rx"))].setName("RightToeTip_rx");
    t.skeleton = noToe;
    const auto n = lines(t.write(dir.file("n.csv")));
    EXPECT_EQ(cells(n[3]), cells(n[5]) + 8);
    EXPECT_NE(n[2].find("Knee Ankle Ratio;"), std::string::npos);
}

TEST(TableExport, BadPoseAndFullDiskKeepThePreviousFile) {
    TempDir dir;
    Table t;
    const std::string path = dir.file("t.csv");
    writeFile(path, "previous");
    // Three values do not fit this skeleton's parameter count, so the export throws, and the file
    // already at the path must survive that.
    t.poses = {pose(std::vector<float>(3, 1.0f))};
    SkeletonState st(t.skeleton);
    EXPECT_THROW(writeTableCSV(path, st, t.poses, 50.0, ';', 1, 1, t.axes, 0, {}, {}, "", "", false, false),
                 VellimException);
    EXPECT_EQ(readFile(path), "previous");
    std::vector<float> p = clinical::zeroPose(*t.skeleton);
    p[0] = 1;
    t.poses = Poses(200, pose(p));
    auto writer = [&] {
        SkeletonState s(t.skeleton);
        return writeTableCSV(path, s, t.poses, 50.0, ';', 1, 1, t.axes, 0, {}, {}, "", "", false, false);
    };
    EXPECT_EQ(runWriter(writer, 10000), Outcome::Failed);
    EXPECT_EQ(readFile(path), "previous");
    EXPECT_EQ(runWriter(writer, 0, dir.path(), true), Outcome::Failed);
    EXPECT_EQ(readFile(path), "previous");
    // One directory entry means the failed exports left no partial or temporary file beside the
    // old table.
    EXPECT_EQ(run("test $(ls '" + dir.path() + "' | wc -l) -eq 1"), 0);
}
