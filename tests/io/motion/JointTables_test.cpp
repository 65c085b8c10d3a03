/*
 * Checks the CSV tables of joint positions and of floor occupancy against independent answers:
 * strings worked out by hand, and numpy or OpenCV run through Python. The tests load or build a
 * skeleton, pose it, let a writer fill a file in a TempDir and read that file back. The projection
 * test also puts the posed points, the camera and the axes beside its tables, so the Python script
 * can work from the folder alone. The last test runs the writers in child processes that cannot
 * finish their file and expects the old content to survive.
 */
#include "io/motion/JointTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

#include "core/buffer/PoseBuffer.h"
#include "core/camera/Camera.h"
#include "core/jointangles/ClinicalActor.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "io/motion/MotionTestUtil.h"

using namespace motiontest;

namespace {

// The two focal lengths differ, the principal point is off centre and the distortion is not zero,
// so a swapped axis or a skipped lens term changes the projected numbers.
Camera lensCamera() {
    Camera c("table");
    c.setSensorSize(36, 27);
    CamMat3 K;
    K(0, 0) = 0.85f;
    K(1, 1) = 0.86f;
    K(0, 2) = 0.51f;
    K(1, 2) = 0.37f;
    c.setIntrinsics(K);
    // A level view keeps the rotation orthonormal.
    c.lookAt({300, 1000, -3500}, {0, 1000, 0}, {0, 1, 0}, 1, 1, 0.75f);
    // Repeated after lookAt so that the final lens and sensor values hold whatever that call
    // leaves behind.
    c.setIntrinsics(K);
    c.setSensorSize(36, 27);
    c.setDistortionParameters({-0.12f, 0.03f, 0.001f, -0.0015f, -0.004f, 0, 0, 0});
    return c;
}

// A final newline adds no empty entry, so a table has one entry for the header plus one per pose.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

} // namespace

// Both tables of the clinical actor against OpenCV's projection and numpy's
// transform of the same joints.
TEST(JointTables, ProjectionsAgreeWithOpenCV) {
    auto s = clinical::loadActor();
    const Camera cam = lensCamera();
    std::mt19937 rng(5);
    Poses poses;
    // Timestamps are microseconds: 40000 is exactly one frame at 25 frames per second, so pose f
    // lands in the row numbered f + 1.
    for (int f = 0; f < 12; ++f) poses.push_back(pose(clinical::randomPose(*s, rng, 0.3f), f * 40000));
    TempDir dir;
    const Rational rate{25, 1};
    // A quarter turn about x rather than the identity: a matrix that is ignored or applied
    // transposed gives other coordinates. The scale of 0.01 likewise shows up if it is left out.
    const AxisMatrix axes{1, 0, 0, 0, 0, -1, 0, 1, 0};
    const float scale = 0.01f;
    SkeletonState st(s);
    ASSERT_TRUE(write2dJointLocationsCSV(dir.file("plain.csv"), cam, st, poses, rate, false, false));
    ASSERT_TRUE(write2dJointLocationsCSV(dir.file("distorted.csv"), cam, st, poses, rate, true, true));
    ASSERT_TRUE(writeProjectedJointLocationsCSV(dir.file("camera3d.csv"), cam, st, poses, rate, scale, axes, false));

    const std::vector<int> joints = bodyJointsReversed(*s);
    // The root chain comes last.
    EXPECT_EQ(joints.back(), chainLast(*s, 0));
    const auto plain = lines(readFile(dir.file("plain.csv")));
    ASSERT_EQ(plain.size(), poses.size() + 1);
    // A name is followed by as many commas as the point has columns: two in the image tables,
    // three in the camera space table. The markers follow the joints in the 2D tables and are
    // absent from the 3D one.
    std::string header = "Frames,";
    for (int j : joints) header += dofNameToJointName(s->joints[size_t(j)].name) + ",,";
    for (const SkeletonMarker& m : s->markers) header += m.name + ",,";
    EXPECT_EQ(plain[0], header);
    EXPECT_EQ(plain[1].substr(0, 2), "1,");
    EXPECT_EQ(plain[2].substr(0, 2), "2,");
    const auto distorted = lines(readFile(dir.file("distorted.csv")));
    EXPECT_EQ(distorted[0].substr(0, 16), "Timestamps [ms],");
    // Entry 2 is the second pose, and its 40000 microseconds are printed as 40 milliseconds.
    EXPECT_EQ(distorted[2].substr(0, 3), "40,");
    std::string header3 = "Frames,";
    for (int j : joints) header3 += dofNameToJointName(s->joints[size_t(j)].name) + ",,,";
    EXPECT_EQ(lines(readFile(dir.file("camera3d.csv")))[0], header3);

    if (!havePython("numpy cv2")) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "numpy or OpenCV's Python bindings missing";
    std::ofstream pts(dir.file("points.txt"));
    // Nine significant digits bring a float back unchanged, so the text adds no error of its own
    // to the comparison.
    pts.precision(9);
    for (const auto& p : poses) {
        // Points go out one line per pose, joints in the column order of the tables and markers
        // after them; the script can match them by position only while both orders agree.
        st.update(p->getPose());
        for (int j : joints)
            for (float v : st.jointPositions().jointPositions[size_t(j)]) pts << v << " ";
        for (const Float3& m : st.getMarkerPositions())
            for (float v : m) pts << v << " ";
        pts << "\n";
    }
    pts.close();
    std::ofstream json(dir.file("case.json"));
    json.precision(9);
    CamMat3 K, R;
    CamVec3 t;
    cam.getParameters(K, R, t);
    auto rows = [&](const CamMat3& m) {
        std::ostringstream o;
        o.precision(9);
        o << "[";
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) o << (r || c ? ", " : "") << m(r, c);
        return o.str() + "]";
    };
    CamMat3 A;
    for (int k = 0; k < 9; ++k) A.m[k] = axes[size_t(k)];
    const std::vector<float>& d = cam.getDistortion();
    json << "{\"K\": " << rows(K) << ", \"R\": " << rows(R) << ", \"t\": [" << t.x << ", " << t.y << ", " << t.z
         << "], \"dist\": [" << d[0] << ", " << d[1] << ", " << d[2] << ", " << d[3] << ", " << d[4]
         << "], \"axes\": " << rows(A) << ", \"scale\": " << scale << ", \"joints\": " << joints.size() << "}\n";
    // Both streams are closed before the script starts, since buffered text would not yet be in
    // the files.
    json.close();
    EXPECT_EQ(run(std::string("/usr/bin/python3 ") + ORVANTI_TEST_TOOLS + "/joint_tables_check.py " + dir.path()), 0);
}

TEST(JointTables, FrameNumbersHeadersAndEmptyTables) {
    // Frame numbers start at 1 and round to the nearest frame, halves away from zero. At 25 fps
    // 20000 microseconds is 0.5 frames, giving 1 + 1 = 2, while 19999 stays at 1; -20000 is -0.5,
    // giving -1 + 1 = 0. The last case times 120 exceeds 64 bits, so the product needs a wider or
    // split calculation.
    const struct {
        int64_t t;
        Rational rate;
        int64_t frame;
    } cases[] = {{0, {25, 1}, 1},           {20000, {25, 1}, 2},   {19999, {25, 1}, 1},
                 {1001000, {30000, 1001}, 31}, {-20000, {25, 1}, 0}, {int64_t(1) << 62, {120, 1}, 553402322211287LL + 1}};
    for (const auto& c : cases) EXPECT_EQ(tableFrameNumber(c.t, c.rate), c.frame) << c.t;

    using namespace skeltest;
    auto s = std::make_shared<Skeleton>();
    int j = addJoint(*s, "Hips_tx", -1, 't', 'x', {0, 900, 0});
    j = addJoint(*s, "Hips_ty", j, 't', 'y');
    addBallJoint(*s, "Spine", j, {0, 100, 0});
    s->finalize();
    TempDir dir;
    SkeletonState st(s);
    const Camera cam = lensCamera();
    ASSERT_TRUE(write2dJointLocationsCSV(dir.file("a.csv"), cam, st, {}, Rational{25, 1}, false, false));
    // The two Hips records share one pair of columns under the name without its dof suffix, and
    // the root comes after Spine. With no poses the header still stands.
    EXPECT_EQ(readFile(dir.file("a.csv")), "Frames,Spine,,Hips,,\n");
    ASSERT_TRUE(writeProjectedJointLocationsCSV(dir.file("b.csv"), cam, st, {}, Rational{25, 1}, 1.0f,
                                                identityAxisMatrix(), true));
    EXPECT_EQ(readFile(dir.file("b.csv")), "Timestamps [ms],Spine,,,Hips,,,\n");
}

TEST(OccupancyTable, Layouts) {
    using namespace skeltest;
    auto s = std::make_shared<Skeleton>();
    int j = addJoint(*s, "Root_tx", -1, 't', 'x');
    j = addJoint(*s, "Root_ty", j, 't', 'y');
    j = addJoint(*s, "Root_tz", j, 't', 'z');
    addBallJoint(*s, "Root", j, {0, 0, 0});
    s->finalize();
    // Repeats one floor position; the number of copies divided by the frame rate is the time in
    // seconds that the table should show there.
    auto at = [&](float x, float z, int copies) {
        Poses out;
        std::vector<float> p = zeros(*s);
        setDof(*s, p, "Root_tx", x);
        setDof(*s, p, "Root_tz", z);
        for (int i = 0; i < copies; ++i) out.push_back(pose(p));
        return out;
    };
    auto join = [](std::initializer_list<Poses> parts) {
        Poses out;
        for (const Poses& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // The 4 x 3 grid of 1000 mm cells is centred on the origin, spanning x from -2000 to 2000 and
    // z from -1500 to 1500. Fifty poses at (0, 0) fall in column 2 of row 1 and give 50 / 25 = 2
    // seconds; x = 2000 and z = -1501 lie outside and are dropped. In the field layout the middle
    // cell still includes x = 2000, and 2000.5 belongs to the next column.
    const struct {
        const char* name;
        int shape;
        float ox, oz;
        int rings, gx, gz, size;
        Poses poses;
        const char* expected;
    } cases[] = {
        {"rings", 0, 0, 0, 3, 0, 0, 1000, join({at(-10, -10, 25), at(500, -3000, 50), at(5000, 0, 10)}), "1;2;0\n"},
        {"rings with an offset", 0, 100, 100, 2, 0, 0, 1000, join({at(90, 90, 25)}), "1;0\n"},
        {"grid 4 x 3", 1, 0, 0, 0, 4, 3, 1000,
         join({at(0, 0, 50), at(-1999, -1499, 25), at(1999, 1499, 25), at(2000, 0, 100), at(0, -1501, 100)}),
         "1;0;0;0\n0;0;2;0\n0;0;0;1\n"},
        {"field", 2, 0, 0, 0, 0, 0, 0, join({at(2000, 0, 25), at(2000.5f, 0, 50), at(-2001, -2001, 75)}),
         "3;0;0\n0;1;2\n0;0;0\n"},
        {"no poses", 2, 0, 0, 0, 0, 0, 0, {}, "0;0;0\n0;0;0\n0;0;0\n"},
        {"unknown shape", 7, 0, 0, 0, 0, 0, 0, join({at(0, 0, 5)}), ""},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SkeletonState st(s);
        const std::string path = dir.file("o.csv");
        // The cases share one path, so the empty result of the unknown shape also shows that the
        // earlier table was replaced.
        ASSERT_TRUE(writeOccupancyCSV(path, 25.0, st, c.poses, ';', c.shape, c.ox, c.oz, c.rings, c.gx, c.gz, c.size));
        EXPECT_EQ(readFile(path), c.expected);
    }
    if (havePython("numpy")) {
        // A grid read back by numpy: rows along z, columns along x, seconds.
        SkeletonState st(s);
        const std::string path = dir.file("grid.csv");
        // Three columns span x from -1500 to 1500, so x = -1500 sits on the lower edge and still
        // counts in column 0. At 50 fps the 50 and 75 poses become 1 and 1.5 seconds.
        ASSERT_TRUE(writeOccupancyCSV(path, 50.0, st, join({at(-1500, 500, 50), at(500, -500, 75)}), ';', 1, 0, 0, 0, 3,
                                      2, 1000));
        EXPECT_EQ(run("/usr/bin/python3 -c \"import numpy as np; a = np.genfromtxt('" + path +
                      "', delimiter=';'); assert a.shape == (2, 3), a.shape; "
                      "assert np.allclose(a, [[0, 0, 1.5], [1, 0, 0]]), a\""),
                  0);
    } else {
        ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "numpy missing: the table was not read back";
    }
    {
        // A skeleton without the root record is refused.
        auto tiny = std::make_shared<Skeleton>();
        addJoint(*tiny, "Root_tx", -1, 't', 'x');
        tiny->finalize();
        SkeletonState st(tiny);
        EXPECT_FALSE(writeOccupancyCSV(dir.file("t.csv"), 25.0, st, {}, ';', 0, 0, 0, 1, 0, 0, 1000));
    }
}

TEST(JointTables, FullDiskAndReadOnlyFolderKeepThePreviousFile) {
    auto s = clinical::loadActor();
    const Camera cam = lensCamera();
    const Poses poses(200, pose(clinical::zeroPose(*s)));
    TempDir dir;
    const std::string path = dir.file("t.csv");
    writeFile(path, "previous");
    // The outputs must outgrow the 4096 byte limit used below. The grid of 300 x 300 cells does so
    // by itself: 90000 cells take at least a digit and a separator apiece.
    const std::function<bool()> writers[] = {
        [&] {
            SkeletonState st(s);
            return write2dJointLocationsCSV(path, cam, st, poses, Rational{25, 1}, true, false);
        },
        [&] {
            SkeletonState st(s);
            return writeProjectedJointLocationsCSV(path, cam, st, poses, Rational{25, 1}, 1.0f, identityAxisMatrix(),
                                                   false);
        },
        [&] {
            SkeletonState st(s);
            return writeOccupancyCSV(path, 25.0, st, Poses(2000, pose(clinical::zeroPose(*s))), ';', 1, 0, 0, 0,
                                     300, 300, 10);
        },
    };
    for (const auto& w : writers) {
        EXPECT_EQ(runWriter(w, 4096), Outcome::Failed);
        EXPECT_EQ(readFile(path), "previous");
        // A limit of 0 means none, so here the folder without write access is the sole obstacle.
        EXPECT_EQ(runWriter(w, 0, dir.path(), true), Outcome::Failed);
        EXPECT_EQ(readFile(path), "previous");
    }
    // One entry means the target alone is left; a temporary file abandoned by a failed writer
    // would raise the count.
    EXPECT_EQ(run("test $(ls '" + dir.path() + "' | wc -l) -eq 1"), 0);
}
