// Imports of real calibration files written by other tools (the public sample
// data described in ../shared/external/README.md; origins: pose2sim for the
// Qualisys and TOML files, opencap-core for the Vicon file).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

#include "core/misc/StringUtils.h"
#include "io/calibration/CalibrationTestUtil.h"
#include "io/calibration/QualisysCalibration.h"
#include "io/calibration/TomlCalibration.h"
#include "io/calibration/ViconCalibration.h"

namespace {

// One camera as the file states it: centre in millimetres in the z-up world, focal lengths and
// principal point in 1/64 pixel.
struct QcaCamera {
    double centre[3];
    double focalU, focalV, centreU, centreV;
    double radial1;
};

// Values as they stand in S00_Calib.qca.txt.
const QcaCamera kQcaCameras[4] = {
    {{1460.2323709212087, -1909.1590482454608, 1896.5058524092062}, 107599.671875, 107588.828125, 34110.316406,
     60680.792969, -0.046183},
    {{2582.0136248568124, 706.5662881637625, 1690.9818366061595}, 107118.695313, 107123.023438, 34207.652344,
     61646.457031, -0.047847},
    {{-3216.86586729648, 2231.1786368869416, 2088.19103027083}, 107622.296875, 107616.632813, 32845.335938,
     61120.328125, -0.046705},
    {{}, 0, 0, 0, 0, 0}, // the fourth is checked through the TOML below
};

// The file's z-up position of a record imported through the y-up conversion.
void fileCentreFromQualisys(const Camera& c, double out[3]) {
    // Inverts the import's (x, y, z) to (x, z, -y): a file point (1, 2, 3) arrives as (1, 3, -2)
    // and comes back as (1, 2, 3).
    CamVec3 p = c.getPosition();
    out[0] = p.x;
    out[1] = -p.z;
    out[2] = p.y;
}

} // namespace

TEST(ExternalCalibration, QualisysCamerasMatchTheFile) {
    const std::string path = externalFile("calibration/qualisys/S00_Calib.qca.txt");
    // externalFile returns an empty string for an absent file, so the full path is spelled out
    // here, and the check must come before path is used.
    ORVANTI_REQUIRE_EXTERNAL(std::string(ORVANTI_EXTERNAL_DATA) + "/calibration/qualisys/S00_Calib.qca.txt");
    CalibrationMap map;
    ASSERT_TRUE(readQualisysCalibration(path, map));
    ASSERT_EQ(map.size(), 4u);
    // Serials "cam_01" ... carry no number: the cameras are keyed by their order.
    for (uint64_t i = 0; i < 4; ++i) ASSERT_EQ(map.count(i), 1u) << i;
    for (int i = 0; i < 3; ++i) {
        const Camera& c = map.at(uint64_t(i)).at(0);
        const QcaCamera& q = kQcaCameras[i];
        // Intrinsics are stored in image widths, so the vertical entries are scaled by 1088 too,
        // not by the height of 1920. For the first camera 107599.67 / 64 is 1681.245 pixels, or
        // 1.5453 widths.
        const double width = 1088;
        const CamMat4& K = c.getIntrinsics();
        // Sub-pixel units are 64 per pixel.
        EXPECT_NEAR(K(0, 0) * width, q.focalU / 64, 1e-3) << i;
        EXPECT_NEAR(K(1, 1) * width, q.focalV / 64, 1e-3) << i;
        EXPECT_NEAR(K(0, 2) * width, q.centreU / 64, 1e-3) << i;
        EXPECT_NEAR(K(1, 2) * width, q.centreV / 64, 1e-3) << i;
        double centre[3];
        fileCentreFromQualisys(c, centre);
        // The tolerance grows with the coordinate: 1460.23 mm may be off by about 1.46 mm, and the
        // added 1e-3 keeps it above zero for a coordinate near 0.
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(centre[k], q.centre[k], 1e-3 * std::fabs(q.centre[k]) + 1e-3);
        EXPECT_EQ(c.serialNumber, formatString("cam_0%d", i + 1));
        EXPECT_EQ(c.getDistortionModel(), "OpenCV");
        EXPECT_NEAR(c.getDistortion()[0], q.radial1, 1e-7);
        // Portrait sensor of 1088 x 1920 pixels.
        EXPECT_NEAR(c.getSensorSize().x, 1088 * 0.0055, 1e-4);
        // At 0.0055 mm per pixel this is 5.984 by 10.56 mm.
        EXPECT_NEAR(c.getSensorSize().y, 1920 * 0.0055, 1e-4);
    }
}

TEST(ExternalCalibration, TomlOfTheSameRigAgreesWithQualisys) {
    const std::string qca = externalFile("calibration/qualisys/S00_Calib.qca.txt");
    const std::string toml = externalFile("calibration/toml/Calib_qualisys.toml");
    ORVANTI_REQUIRE_EXTERNAL(std::string(ORVANTI_EXTERNAL_DATA) + "/calibration/qualisys/S00_Calib.qca.txt");
    ORVANTI_REQUIRE_EXTERNAL(std::string(ORVANTI_EXTERNAL_DATA) + "/calibration/toml/Calib_qualisys.toml");
    // Both readers key these cameras by 0 to 3, so equal keys can be compared as the same physical
    // camera.
    CalibrationMap q, t;
    ASSERT_TRUE(readQualisysCalibration(qca, q));
    ASSERT_TRUE(readTomlCalibration(toml, t));
    ASSERT_EQ(t.size(), 4u);
    for (uint64_t i = 0; i < 4; ++i) {
        const Camera& a = q.at(i).at(0);
        const Camera& b = t.at(i).at(0);
        EXPECT_EQ(b.name, formatString("cam_0%d", int(i) + 1));
        // Focal lengths are both in image widths.
        EXPECT_NEAR(a.getIntrinsics()(0, 0), b.getIntrinsics()(0, 0), 1e-3) << i;
        EXPECT_NEAR(a.getIntrinsics()(1, 1), b.getIntrinsics()(1, 1), 1e-3) << i;
        EXPECT_NEAR(a.getIntrinsics()(0, 2), b.getIntrinsics()(0, 2), 1e-3) << i;
        // The TOML keeps the file's metres and z-up world, turned half a turn about z.
        double qc[3];
        fileCentreFromQualisys(a, qc);
        CamVec3 p = b.getPosition();
        // A half turn about z negates x and y and is its own inverse, so this returns to the
        // file's axes. The Qualisys side is then divided by 1000 to go from millimetres to metres,
        // which makes the tolerance one millimetre.
        const double tc[3] = {-p.x, -p.y, p.z};
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(tc[k], qc[k] / 1000, 1e-3) << i << " axis " << k;
        // Both give the same viewing direction in the file's world.
        CamVec3 va = a.getViewDirection(), vb = b.getViewDirection();
        // The three lines compare x, y and z of the file's world. The Qualisys direction goes back
        // as (x, -z, y), the TOML one as (-x, -y, z); directions need no change of unit.
        EXPECT_NEAR(va.x, -vb.x, 1e-3);
        EXPECT_NEAR(-va.z, -vb.y, 1e-3);
        EXPECT_NEAR(va.y, vb.z, 1e-3);
    }
}

TEST(ExternalCalibration, ViconCamerasMatchTheFileAndScipy) {
    const std::string path = externalFile("calibration/vicon/testCalibration.xcp");
    ORVANTI_REQUIRE_EXTERNAL(std::string(ORVANTI_EXTERNAL_DATA) + "/calibration/vicon/testCalibration.xcp");
    CalibrationMap map;
    ASSERT_TRUE(readViconXcpCalibration(path, map));
    ASSERT_EQ(map.size(), 25u);
    // Keys are the DEVICEIDs, as in the names of the shot's split videos.
    ASSERT_EQ(map.count(2109510u), 1u);
    ASSERT_EQ(map.count(2141511u), 1u);
    const Camera& first = map.at(2109510u).at(0);
    EXPECT_EQ(first.serialNumber, "2109510");
    EXPECT_EQ(first.name, "2109510");
    EXPECT_EQ(first.cameraModel, "Vantage 16");
    // Multiplying by the image width of 4096 turns the stored value back into the file's pixels.
    EXPECT_NEAR(first.getIntrinsics()(0, 0) * 4096, 3962.33469727722, 1e-2);
    EXPECT_NEAR(first.getIntrinsics()(0, 2) * 4096, 2076.15844726563, 1e-2);
    EXPECT_NEAR(first.getIntrinsics()(1, 2) * 4096, 2043.34875488281, 1e-2);
    EXPECT_NEAR(first.intrinsicError, 0.178265071476324, 1e-6);
    EXPECT_EQ(first.getDistortionModel(), "Vicon");
    // The file's coefficient applies to a squared radius in pixels. With the radius in image
    // widths it grows by 4096 squared, here to about 0.0715.
    EXPECT_NEAR(first.getDistortion()[0], 4.2617029255275423e-09 * 4096.0 * 4096.0, 1e-6);
    // The distortion centre is a value of its own, slightly different from the principal point
    // above, and is scaled by the width alone.
    EXPECT_NEAR(first.getDistortion()[3], 2076.158482997856 / 4096, 1e-6);
    EXPECT_NEAR(first.getSensorSize().x, 4096 * 0.0055, 1e-4);

    const std::string script = std::string(ORVANTI_TEST_TOOLS) + "/vicon_xcp_reference.py";
    // Importing scipy in a separate run first tells a machine without it apart from a reference
    // script that fails, which is an error further down.
    FILE* probe = ::popen("/usr/bin/python3 -c 'import scipy' 2>/dev/null", "r");
    if (!probe || ::pclose(probe) != 0) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "/usr/bin/python3 with scipy not available";
    // The single quotes keep a path with spaces together as one shell argument.
    FILE* pipe = ::popen(("/usr/bin/python3 '" + script + "' '" + path + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
    // The loop above has read the pipe to its end, so the script cannot be stuck on a full pipe. A
    // nonzero exit status stops the test before partial output is compared.
    ASSERT_EQ(::pclose(pipe), 0);
    std::istringstream lines(out);
    int compared = 0;
    uint64_t id;
    while (lines >> id) {
        // One row per camera: focal length, principal point x and y, the rotation row by row in
        // v[3] to v[11], then the position in v[12] to v[14].
        double v[15];
        for (double& x : v) lines >> x;
        ASSERT_EQ(map.count(id), 1u) << id;
        const Camera& c = map.at(id).at(0);
        // Recovers each camera's own width in pixels from its sensor size, for example 22.528 /
        // 0.0055 = 4096.
        const double w = c.getStoredSensorSize()[0] / 0.0055;
        EXPECT_NEAR(c.getIntrinsics()(0, 0) * w, v[0], 1e-6 * v[0]) << id;
        EXPECT_NEAR(c.getIntrinsics()(0, 2) * w, v[1], 1e-6 * v[1]) << id;
        EXPECT_NEAR(c.getIntrinsics()(1, 2) * w, v[2], 1e-6 * v[2]) << id;
        const CamMat4& C = c.getCameraToWorld();
        // Row r, column k sits at 3 + 3r + k, so row 1, column 2 is v[8].
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(C(r, k), v[3 + r * 3 + k], 1e-5) << id << " " << r << k;
        for (int r = 0; r < 3; ++r) EXPECT_NEAR(C(r, 3), v[12 + r], 1e-3) << id;
        ++compared;
    }
    // Without this count, empty or shortened script output would pass, since the loop just ends
    // when no further id can be read.
    EXPECT_EQ(compared, 25);
}
