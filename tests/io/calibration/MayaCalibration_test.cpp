/*
 * Checks the Maya text calibration reader for pose, intrinsics, rotation order and refusal of bad
 * input. A camera is a name line and a line of twelve numbers: position, three angles in degrees,
 * rotation order, focal length, two film apertures and two film offsets. The rotation test builds
 * its expected matrices with axisAngle, apart from the reader, and compares them with the camera
 * that readText returns.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/misc/VellimException.h"
#include "io/calibration/CalibrationTextFixtures.h"
#include "io/calibration/MayaCalibration.h"

using namespace calib_test;

namespace {

// Rotation by angle about a unit axis (Rodrigues), row by row.
void axisAngle(const double axis[3], double angle, double out[3][3]) {
    // Matrices act on column vectors: for the z axis the rows are (c, -s, 0), (s, c, 0), (0, 0,
    // 1). The axis must have length one, or the result is no rotation.
    const double c = std::cos(angle), s = std::sin(angle), x = axis[0], y = axis[1], z = axis[2];
    const double m[3][3] = {{c + x * x * (1 - c), x * y * (1 - c) - z * s, x * z * (1 - c) + y * s},
                            {y * x * (1 - c) + z * s, c + y * y * (1 - c), y * z * (1 - c) - x * s},
                            {z * x * (1 - c) - y * s, z * y * (1 - c) + x * s, c + z * z * (1 - c)}};
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) out[r][k] = m[r][k];
}

CalibrationMap readText(const std::string& text) {
    const std::string path = tempPath("case.mayacalibration");
    writeFile(path, text);
    CalibrationMap map;
    EXPECT_TRUE(readMayaCalibration(path, map));
    return map;
}

} // namespace

TEST(MayaCalibration, FixtureCameras) {
    CalibrationMap map;
    map[5][0] = Camera("stale");
    ASSERT_TRUE(readMayaCalibration(std::string(ORVANTI_TEST_DATA) + "/calibration/two_cameras.mayacalibration", map));
    ASSERT_EQ(map.size(), 2u);
    const Camera& a = map[0][0];
    EXPECT_EQ(a.name, "camA");
    EXPECT_EQ(map[1][0].name, "camB");
    // The last column is -R p with R = diag(1, -1, -1), so (-100, 200, 300) means a camera centre
    // of (100, 200, 300).
    const float rows[3][4] = {{1, 0, 0, -100}, {0, -1, 0, 200}, {0, 0, -1, 300}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(a.getWorldToCamera()(r, c), rows[r][c], 1e-4) << r << c;
    // Film sizes are in inches, the focal length in millimetres: 35 / 35.9918 is about 0.9724.
    // Focal lengths and principal point are in units of the film width, so y is divided by the
    // width too.
    EXPECT_NEAR(a.getIntrinsics()(0, 0), 35 / (25.4 * 1.417), 1e-6);
    EXPECT_NEAR(a.getIntrinsics()(1, 1), 35 / (25.4 * 1.417), 1e-6);
    EXPECT_NEAR(a.getIntrinsics()(0, 2), 0.5, 1e-6);
    EXPECT_NEAR(a.getIntrinsics()(1, 2), 0.5 * 0.945 / 1.417, 1e-6);
    EXPECT_NEAR(a.getSensorSize().x, 25.4 * 1.417, 1e-4);
    EXPECT_NEAR(a.getSensorSize().y, 25.4 * 0.945, 1e-4);

    const Camera& b = map[1][0];
    EXPECT_NEAR(b.getIntrinsics()(0, 2), 0.5 - 0.1, 1e-6);
    // The offset is first a fraction of the film height, then scaled by the aspect: (-0.0667 +
    // 0.5) * 0.75 = 0.325.
    EXPECT_NEAR(b.getIntrinsics()(1, 2), (-0.05 / 0.75 + 0.5) * 0.75, 1e-6);
    EXPECT_NEAR(b.getPosition().z, 500, 1e-3);
}

// Every rotation order against rotations built about the axes by Rodrigues'
// formula, applied in the order the name gives.
TEST(MayaCalibration, RotationOrders) {
    // The index in this list is the number written to the file, so the entries must keep their
    // places.
    const char* names[6] = {"xyz", "yzx", "zxy", "xzy", "yxz", "zyx"};
    const double angles[3] = {10, -35, 70};
    for (int order = 0; order < 6; ++order) {
        SCOPED_TRACE(names[order]);
        double R[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        for (int k = 0; k < 3; ++k) {
            const int axis = names[order][k] - 'x';
            double unit[3] = {0, 0, 0};
            unit[axis] = 1;
            double A[3][3], next[3][3];
            axisAngle(unit, angles[axis] * M_PI / 180, A);
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) {
                    // A multiplies from the left, so the first letter acts first: xyz gives Rz *
                    // Ry * Rx. The product goes to next because R is still being read.
                    next[r][c] = 0;
                    for (int j = 0; j < 3; ++j) next[r][c] += A[r][j] * R[j][c];
                }
            std::memcpy(R, next, sizeof(R));
        }
        CalibrationMap map = readText("name: c\n0.5 -1 2 10 -35 70 " + std::to_string(order) + " 35 1 0.75 0 0\n");
        const Camera& cam = map[0][0];
        // World to camera is the transpose of the camera's rotation, hence R[c][r] below, with the
        // y and z rows negated.
        const double flip[3] = {1, -1, -1};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(cam.getWorldToCamera()(r, c), flip[r] * R[c][r], 2e-6) << r << c;
        const CamVec3 p = cam.getPosition();
        // Positions grow by a factor of 100 on reading, 0.5 to 50, whatever the rotation order.
        EXPECT_NEAR(p.x, 50, 1e-3);
        EXPECT_NEAR(p.y, -100, 1e-3);
        EXPECT_NEAR(p.z, 200, 1e-3);
    }
}

TEST(MayaCalibration, MalformedContentIsRefused) {
    // Messages are matched as substrings. The texts fail for an order outside 0 to 5, eleven
    // numbers in place of twelve, a missing name line, a name of two words, and a zero film width,
    // which would be a divisor.
    struct Case {
        std::string text, message;
    } cases[] = {
        {"name: c\n0 0 0 0 0 0 6 35 1 1 0 0\n", "could not be parsed, unknown rotation order"},
        {"name: c\n0 0 0 0 0 0 -1 35 1 1 0 0\n", "unknown rotation order"},
        {"name: c\n0 0 0 0 0 0 0 35 1 1 0\n",
         "Error during reading camera file!\nThe input line '0 0 0 0 0 0 0 35 1 1 0' could not be parsed"},
        {"0 0 0 0 0 0 0 35 1 1 0 0\n", "could not be parsed"},
        {"name: c d\n", "could not be parsed"},
        {"name: c\n0 0 0 0 0 0 0 35 0 1 0 0\n", "could not be parsed"},
    };
    const std::string path = tempPath("bad.mayacalibration");
    for (const auto& c : cases) {
        writeFile(path, c.text);
        CalibrationMap map;
        try {
            readMayaCalibration(path, map);
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const VellimException& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // A missing file returns false, while a file of blank and comment lines is read with success
    // and gives no cameras.
    CalibrationMap map;
    EXPECT_FALSE(readMayaCalibration(tempPath("missing.mayacalibration"), map));
    EXPECT_TRUE(readText("\n# only a comment\n").empty());
}

TEST(MayaCalibration, MalformedInputGivesCleanErrors) {
    const std::string valid = readFile(std::string(ORVANTI_TEST_DATA) + "/calibration/two_cameras.mayacalibration");
    const std::string path = tempPath("robust.mayacalibration");
    expectCleanOnMalformed(valid, [&](const std::string& text) {
        writeFile(path, text);
        CalibrationMap map;
        readMayaCalibration(path, map);
    });
}
