/*
 * Runs the CSV calibration reader on a complete fixture set, with files missing one at a time, and
 * on damaged text. The reader is handed the path of the extrinsic file alone and finds the
 * intrinsic, distortion and sensor-size files beside it by name, so the tests write them under one
 * shared prefix. Results land in a CalibrationMap keyed by camera id and then by a second key,
 * which is 0 here. The missing-file test adds and removes files between calls, so the order of its
 * blocks matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdio>

#include "core/misc/StringUtils.h"
#include "core/testutil/LogCapture.h"
#include "io/calibration/CalibrationTextFixtures.h"
#include "io/calibration/CsvCalibration.h"

using namespace calib_test;

namespace {

std::string fixture(const std::string& name) { return std::string(ORVANTI_TEST_DATA) + "/calibration/csv/" + name; }

} // namespace

TEST(CsvCalibration, ImportsTheFourFiles) {
    CalibrationMap map;
    // The size of 3 checked below holds only if the reader drops this earlier entry.
    map[1][0] = Camera("stale");
    ASSERT_TRUE(readCsvCalibration(fixture("camera_extrinsic.csv"), map));
    // cam_broken's intrinsic line does not match its pattern and is skipped.
    ASSERT_EQ(map.size(), 3u);
    for (const char* name : {"cam_front", "cam_side", "cam_extra"}) {
        const uint64_t id = csvCameraId(name);
        // An id is a fixed tag in the upper 32 bits and the hash of the name in the lower 32, so
        // it depends on nothing but the name.
        EXPECT_EQ(id >> 32, 0xCA909016u);
        EXPECT_EQ(id & 0xffffffffu, murmurHash3(name, std::strlen(name), 666));
        ASSERT_EQ(map.count(id), 1u) << name;
        ASSERT_EQ(map[id].count(0), 1u);
        const Camera& c = map[id][0];
        EXPECT_EQ(c.name, name);
        EXPECT_NEAR(c.getSensorSize().x, 11.5, 1e-6);
        EXPECT_NEAR(c.getSensorSize().y, 8.25, 1e-6);
    }
    EXPECT_EQ(csvCameraId("cam_front"), csvCameraId(std::string("cam_") + "front"));

    const Camera& front = map[csvCameraId("cam_front")][0];
    const CamMat4& K = front.getIntrinsics();
    EXPECT_FLOAT_EQ(K(0, 0), 0.5f);
    EXPECT_FLOAT_EQ(K(0, 1), 0.0f);
    EXPECT_FLOAT_EQ(K(0, 2), 0.5f);
    EXPECT_FLOAT_EQ(K(1, 1), 0.5f);
    // Rows are also divided by the image width: 0.375 is row 1536 of an image 4096 wide.
    EXPECT_FLOAT_EQ(K(1, 2), 0.375f);
    // Viewing along +y of a z-up world from (1, 2, 3), image down along -z: in
    // the record's y-up world the camera sits at (1, 3, -2), looks along -z and
    // its down vector is -y.
    const CamMat4& C = front.getCameraToWorld();
    // Listed by column (right, down, view, position), hence the swapped indices below.
    const float expected[4][3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}, {1, 3, -2}};
    for (int col = 0; col < 4; ++col)
        for (int r = 0; r < 3; ++r) EXPECT_NEAR(C(r, col), expected[col][r], 1e-6) << r << col;
    EXPECT_EQ(front.getDistortionModel(), "OpenCV");
    ASSERT_EQ(front.getDistortion().size(), 8u);
    EXPECT_FLOAT_EQ(front.getDistortion()[0], 0.1f);
    EXPECT_FLOAT_EQ(front.getDistortion()[3], 0.002f);

    const Camera& side = map[csvCameraId("cam_side")][0];
    EXPECT_NEAR(side.getIntrinsics()(0, 1), 1.5f / 4096, 1e-9);
    // The mapping (x, y, z) to (x, z, -y) makes this the file position (-4.5, 0.5, 1.25).
    EXPECT_NEAR(side.getPosition().x, -4.5, 1e-6);
    EXPECT_NEAR(side.getPosition().y, 1.25, 1e-6);
    EXPECT_NEAR(side.getPosition().z, -0.5, 1e-6);
    // A camera with intrinsics only keeps the default pose.
    const Camera& extra = map[csvCameraId("cam_extra")][0];
    const Camera defaults("x");
    for (int k = 0; k < 16; ++k) EXPECT_EQ(extra.getWorldToCamera().m[k], defaults.getWorldToCamera().m[k]);
    EXPECT_FLOAT_EQ(extra.getIntrinsics()(0, 0), 1.0f);
}

TEST(CsvCalibration, MissingFiles) {
    // This is a name prefix, not a folder: the files become calib_<pid>_csv_camera_extrinsic.csv
    // and so on.
    const std::string dir = tempPath("csv_");
    const std::string extrinsic = dir + "camera_extrinsic.csv";
    const std::string intrinsic = dir + "camera_intrinsic.csv";
    const std::string sensor = dir + "sensor_size.txt";
    CalibrationMap map;
    {
        LogCapture log;
        EXPECT_FALSE(readCsvCalibration(extrinsic, map));
        EXPECT_EQ(log.count("failed to open extrinsic calibration file " + extrinsic + ": No such file or directory"),
                  1);
    }
    // Position (1, 2, 3), view (0, 1, 0), down (0, 0, -1), then the camera name.
    writeFile(extrinsic, "1,2,3,0,1,0,0,0,-1,a\n");
    {
        LogCapture log;
        EXPECT_FALSE(readCsvCalibration(extrinsic, map));
        EXPECT_EQ(log.count("failed to open intrinsic calibration file " + intrinsic), 1);
        // Extrinsics without intrinsics must not leave a half-filled camera behind.
        EXPECT_TRUE(map.empty());
    }
    writeFile(intrinsic, "2048,0,2048,2048,1536,a\n");
    writeFile(sensor, "sensor size unknown\n");
    {
        LogCapture log;
        EXPECT_TRUE(readCsvCalibration(extrinsic, map));
        // Unlike the two files above, a missing distortion file is logged but does not fail the
        // import.
        EXPECT_EQ(log.count("failed to open distortion file " + dir + "camera_distortion.csv"), 1);
        ASSERT_EQ(map.size(), 1u);
        EXPECT_NEAR(map.begin()->second[0].getSensorSize().x, 10, 1e-6); // unreadable sizes give 10 by 10
        EXPECT_NEAR(map.begin()->second[0].getSensorSize().y, 10, 1e-6);
    }
    ::unlink(sensor.c_str());
    {
        LogCapture log;
        EXPECT_TRUE(readCsvCalibration(extrinsic, map));
        EXPECT_EQ(log.count("failed to open sensor size file " + sensor), 1);
    }
    {
        LogCapture log;
        EXPECT_FALSE(readCsvCalibration("a.csv", map)); // too short to derive the other names
    }
    ::unlink(extrinsic.c_str());
    ::unlink(intrinsic.c_str());
}

TEST(CsvCalibration, MalformedInputGivesCleanErrors) {
    const std::string dir = tempPath("csvrobust_");
    // Both files get the same damaged text, so each holds lines of its own kind mixed with lines
    // of the other.
    const std::string valid = readFile(fixture("camera_extrinsic.csv")) + readFile(fixture("camera_intrinsic.csv"));
    writeFile(dir + "camera_distortion.csv", readFile(fixture("camera_distortion.csv")));
    expectCleanOnMalformed(valid, [&](const std::string& text) {
        writeFile(dir + "camera_extrinsic.csv", text);
        writeFile(dir + "camera_intrinsic.csv", text);
        writeFile(dir + "sensor_size.txt", text.substr(0, text.size() / 3));
        CalibrationMap map;
        // The result is ignored on purpose: true and false are both fine, and the driver judges
        // the exceptions.
        readCsvCalibration(dir + "camera_extrinsic.csv", map);
    });
    for (const char* f : {"camera_extrinsic.csv", "camera_intrinsic.csv", "camera_distortion.csv", "sensor_size.txt"})
        ::unlink((dir + f).c_str());
}
