// Importers of other systems' calibration files on small synthetic fixtures
// (tests/data/calibration, or files the tests write themselves).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <Eigen/Geometry>

#include "core/misc/StringUtils.h"
#include "core/misc/VellimException.h"
#include "core/testutil/LogCapture.h"
#include "io/calibration/BoujouCalibration.h"
#include "io/calibration/BtsCalibration.h"
#include "io/calibration/CalibrationTestUtil.h"
#include "io/calibration/GiantCalibration.h"
#include "io/calibration/OptiTrackCalibration.h"
#include "io/calibration/ProjectCalibration.h"
#include "io/calibration/QualisysCalibration.h"
#include "io/calibration/TomlCalibration.h"
#include "io/calibration/ViconCalibration.h"

namespace {

// The default tolerance suits positions in millimetres; the TOML test passes a smaller one because
// its positions are in metres.
void expectPosition(const Camera& c, double x, double y, double z, double tol = 1e-3) {
    CamVec3 p = c.getPosition();
    EXPECT_NEAR(p.x, x, tol);
    EXPECT_NEAR(p.y, y, tol);
    EXPECT_NEAR(p.z, z, tol);
}

// ---- giant -------------------------------------------------------------------

struct GiantTruth {
    Eigen::Matrix3d K; // record intrinsics (image widths)
    Eigen::Matrix3d R; // world to camera
    Eigen::Vector3d t; // millimetres
};

// The DLT block of a camera that should import as `truth`, for an image region
// of width x height pixels. Built by running the import's conversions backwards:
// the DLT's camera is the record's turned half a turn about its view axis, in
// inches, with pixels counted from the middle of the region.
std::string giantCameraBlock(const std::string& name, const GiantTruth& truth, double width, double height) {
    // A half turn about the view axis. It is its own inverse, so the same matrix serves for either
    // direction of the conversion.
    Eigen::Matrix3d Rz = Eigen::Vector3d(-1, -1, 1).asDiagonal();
    Eigen::Matrix3d Kp = truth.K * width;
    // Scaling the whole matrix by the width also scaled this entry, which must be 1 for a pixel
    // camera matrix.
    Kp(2, 2) = 1;
    // Moves the origin to the middle of the region: with the sample K, 0.51 * 1280 = 652.8 becomes
    // 12.8, and 0.4 * 1280 = 512 becomes 0 for a height of 1024.
    Kp(0, 2) -= width / 2;
    Kp(1, 2) -= height / 2;
    Eigen::Matrix<double, 3, 4> Rt;
    Rt.leftCols<3>() = Rz * truth.R;
    // Only the translation carries a length, so it alone is converted from millimetres to inches.
    Rt.col(3) = Rz * truth.t / 25.4;
    Eigen::Matrix<double, 3, 4> P = Kp * Rt;
    // A DLT has a free overall scale, fixed here by making the last entry 1, which is why eleven
    // numbers are enough. The divisor equals t.z / 25.4, about 98.4 for a depth of 2500 mm, so a
    // truth with t.z = 0 cannot be written.
    P /= P(2, 3);
    std::string s = "CAMERA {\n  NAME: " + name + "\n  DLT {\n";
    // Row by row: i = 4 is P(1, 0) and the last one, i = 10, is P(2, 2). Seventeen significant
    // digits let a double survive the trip through text unchanged.
    for (int i = 0; i < 11; ++i) s += formatString("    %.17g\n", P(i / 4, i % 4));
    // HeaderRulesAndParsingWarnings cuts and splices this text by searching for its block openings
    // and closing braces, so spacing and block order must stay in step with that test.
    s += "  }\n  DISTORTION {\n    RADIAL1: 2.56\n    RADIAL2: -1.28\n    CENTER_X: 12.8\n    CENTER_Y: 6.4\n  }\n";
    // The right and bottom edges are written a fraction short, 1279.5 and 1023.75 for 1280 by
    // 1024, so that a reader which cut them off instead of rounding up would get a wrong size.
    s += formatString("  IMAGE_REGION {\n    LEFT_EDGE_X: 0\n    RIGHT_EDGE_X: %g\n    TOP_EDGE_Y: 0\n"
                      "    BOTTOM_EDGE_Y: %g\n  }\n}\n",
                      width - 0.5, height - 0.25);
    return s;
}

GiantTruth sampleTruth(double yaw, double pitch, double roll, const Eigen::Vector3d& t) {
    GiantTruth g;
    // The two focal lengths differ and the skew is not zero, so swapped or dropped entries show up
    // in the comparison.
    g.K << 1.2, 0.002, 0.51, 0, 1.21, 0.4, 0, 0, 1;
    // The factors act from right to left: yaw about y first, then pitch about x, then roll about
    // z.
    g.R = (Eigen::AngleAxisd(roll, Eigen::Vector3d::UnitZ()) * Eigen::AngleAxisd(pitch, Eigen::Vector3d::UnitX()) *
           Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitY()))
              .toRotationMatrix();
    g.t = t;
    return g;
}

// Both lines are checked by the reader: another title or another version is refused.
const char* kGiantHeader = "Bio Camera Calibration File\nv1.00\n";

} // namespace

TEST(GiantCalibration, SyntheticDltReturnsItsIntrinsicsRotationAndTranslation) {
    TempFolder tmp;
    const GiantTruth a = sampleTruth(0.3, -0.2, 0.1, {120, -340, 2500});
    const GiantTruth b = sampleTruth(-2.5, 0.4, -0.05, {-800, 150, 4100});
    // The extra line after the header is neither header nor camera, and the reader has to pass
    // over it.
    const std::string path =
        tmp.write("rig.giant", std::string(kGiantHeader) + "comment line\n" + giantCameraBlock("CAM12", a, 1280, 1024) +
                                   giantCameraBlock("Left", b, 1280, 1024));
    CalibrationMap map;
    // Must be gone after the import, or the size below would be 3.
    map[99][0] = Camera();
    ASSERT_TRUE(readGiantCalibration(path, map));
    ASSERT_EQ(map.size(), 2u);
    ASSERT_EQ(map.count(12), 1u);
    // A name without a digit is numbered by its position in the file.
    ASSERT_EQ(map.count(1), 1u);
    // Key and serial both come from the digits in the name. Without digits the key is the
    // zero-based position, 1 for the second camera, and the serial stays empty.
    const struct {
        uint64_t key;
        const GiantTruth* truth;
        const char* name;
        const char* serial;
    } cases[] = {{12, &a, "CAM12", "12"}, {1, &b, "Left", ""}};
    for (const auto& c : cases) {
        const Camera& cam = map.at(c.key).at(0);
        EXPECT_EQ(cam.name, c.name);
        EXPECT_EQ(cam.serialNumber, c.serial);
        CamMat3 K, R;
        CamVec3 t;
        cam.getParameters(K, R, t);
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(K(r, k), c.truth->K(r, k), 1e-4) << c.name << " K" << r << k;
                EXPECT_NEAR(R(r, k), c.truth->R(r, k), 1e-4) << c.name << " R" << r << k;
            }
        // Relative to the length of t: for the first camera, about 2526 mm long, this allows about
        // 0.25 mm.
        EXPECT_NEAR(t.x, c.truth->t.x(), 1e-4 * c.truth->t.norm()) << c.name;
        EXPECT_NEAR(t.y, c.truth->t.y(), 1e-4 * c.truth->t.norm()) << c.name;
        EXPECT_NEAR(t.z, c.truth->t.z(), 1e-4 * c.truth->t.norm()) << c.name;
        // Region 0 ... 1280 by 0 ... 1024 (edges rounded up), pixels of 0.022 mm.
        EXPECT_NEAR(cam.getSensorSize().x, 28.16, 1e-4);
        EXPECT_NEAR(cam.getSensorSize().y, 22.528, 1e-4);
        EXPECT_EQ(cam.getDistortionModel(), "Vicon");
        ASSERT_GE(cam.getDistortion().size(), 5u);
        // Radial terms and distortion centre are all divided by the width: 2.56 / 1280 = 0.002.
        // The vertical centre uses the width as well, 6.4 / 1280 = 0.005.
        EXPECT_NEAR(cam.getDistortion()[0], 2.56 / 1280, 1e-7);
        EXPECT_NEAR(cam.getDistortion()[1], -1.28 / 1280, 1e-7);
        EXPECT_NEAR(cam.getDistortion()[3], 12.8 / 1280, 1e-7);
        EXPECT_NEAR(cam.getDistortion()[4], 6.4 / 1280, 1e-7);
    }
}

TEST(GiantCalibration, HeaderRulesAndParsingWarnings) {
    TempFolder tmp;
    CalibrationMap map;
    // A refused header still empties the map.
    map[5][0] = Camera();
    EXPECT_FALSE(readGiantCalibration(tmp.write("a.giant", "Bio Camera Calibration File\nv2.00\n"), map));
    EXPECT_TRUE(map.empty());
    EXPECT_FALSE(readGiantCalibration(tmp.write("b.giant", "Something else\nv1.00\n"), map));
    // A valid header with no cameras is a success with an empty map, not an error.
    EXPECT_TRUE(readGiantCalibration(tmp.write("c.giant", kGiantHeader), map));
    EXPECT_TRUE(map.empty());
    // Here a missing file throws, whereas the Vicon, OptiTrack, TOML and BTS readers return false
    // for one.
    EXPECT_THROW(readGiantCalibration(tmp.file("missing.giant"), map), VellimException);

    // A twelfth DLT number leaves the DLT block; its closing brace ends the camera.
    const GiantTruth a = sampleTruth(0.1, 0.1, 0.1, {0, 0, 3000});
    std::string block = giantCameraBlock("CAM3", a, 1280, 1024);
    // Move the image region first so that the camera is complete when it ends early.
    const size_t region = block.find("  IMAGE_REGION");
    // The last brace closes the camera, so the cut runs up to it and takes the region with its own
    // closing brace.
    std::string regionText = block.substr(region, block.rfind('}') - region);
    block.erase(region, regionText.size());
    // The region now stands before the DLT, so the search below for a closing brace followed by
    // DISTORTION finds the end of the DLT.
    block.insert(block.find("  DLT {"), regionText);
    block.insert(block.find("  }\n  DISTORTION"), "    1.5\n");
    // CAM4 has one unknown key in each of its two blocks, which accounts for the single DISTORTION
    // and the single IMAGE_REGION warning counted below.
    block += "CAMERA {\n  NAME: CAM4\n  DISTORTION {\n    BOGUS: 1\n  }\n  IMAGE_REGION {\n    MIDDLE: 3\n  }\n}\n";
    LogCapture log;
    ASSERT_TRUE(readGiantCalibration(tmp.write("d.giant", std::string(kGiantHeader) + block), map));
    EXPECT_EQ(log.count("parsing giant calibration failed during DLT reading"), 1);
    EXPECT_EQ(log.count("parsing giant calibration failed during DISTORTION reading"), 1);
    EXPECT_EQ(log.count("parsing giant calibration failed during IMAGE_REGION reading"), 1);
    ASSERT_EQ(map.count(3), 1u);
    // CAM4 has no DLT numbers of its own and is refused.
    EXPECT_EQ(map.count(4), 0u);
    CamMat3 K, R;
    CamVec3 t;
    map.at(3).at(0).getParameters(K, R, t);
    // The surplus number must not disturb the eleven before it: focal length and depth still match
    // the truth.
    EXPECT_NEAR(K(0, 0), 1.2, 1e-4);
    EXPECT_NEAR(t.z, 3000, 0.5);
}

// ---- Vicon -------------------------------------------------------------------

TEST(ViconCalibration, KeyFramesSensorsAndIds) {
    CalibrationMap map;
    LogCapture log;
    ASSERT_TRUE(readViconXcpCalibration(calibrationFixture("vicon_small.xcp"), map));
    EXPECT_EQ(log.count("importing Vicon calibration with skew! Ignoring sensor skew (0.5)"), 1);
    // DEVICEID 2130 is stored under 2130; DEVICEID 0 under its position among the
    // cameras with a DEVICEID (the second one); a camera without key frames adds nothing.
    ASSERT_EQ(map.size(), 2u);
    ASSERT_EQ(map.count(2130), 1u);
    ASSERT_EQ(map.count(1), 1u);
    // The inner map is keyed by the key frame's own number, here 0 and 5, not by a running count.
    const auto& frames = map.at(2130);
    // The third key frame lacks its principal point.
    ASSERT_EQ(frames.size(), 2u);
    const Camera& f0 = frames.at(0);
    EXPECT_EQ(f0.serialNumber, "2130");
    EXPECT_EQ(f0.name, "2130");
    EXPECT_EQ(f0.cameraModel, "VideoInputDevice:Blackfly S BFS-U3-31S4C");
    // 2048 pixels of 0.00345 mm. The camera with DEVICEID 0 further down gets 0.0055 mm per pixel
    // instead.
    EXPECT_NEAR(f0.getSensorSize().x, 7.0656, 1e-4);
    EXPECT_NEAR(f0.getSensorSize().y, 5.2992, 1e-4);
    EXPECT_NEAR(f0.getIntrinsics()(0, 0), 1600.0 / 2048, 1e-6);
    // The vertical focal length is the horizontal one times the pixel ratio of 1.01: 0.78125
    // becomes 0.7890625.
    EXPECT_NEAR(f0.getIntrinsics()(1, 1), 1600.0 / 2048 * 1.01, 1e-6);
    EXPECT_NEAR(f0.getIntrinsics()(0, 2), 0.5, 1e-6);
    EXPECT_NEAR(f0.getIntrinsics()(1, 2), 768.0 / 2048, 1e-6);
    EXPECT_NEAR(f0.intrinsicError, 0.25, 1e-6);
    EXPECT_EQ(f0.getDistortionModel(), "Vicon");
    const double w = 2048;
    // The coefficients belong to the second, fourth and sixth power of the radius. Going from
    // pixels to image widths multiplies them by the same power of the width, so 1e-8 becomes about
    // 0.0419.
    EXPECT_NEAR(f0.getDistortion()[0], 1e-8 * w * w, 1e-7);
    EXPECT_NEAR(f0.getDistortion()[1], 2e-15 * w * w * w * w, 1e-7);
    EXPECT_NEAR(f0.getDistortion()[2], 3e-22 * std::pow(w, 6), 1e-7);
    // The distortion centre is a length and is divided by the width once, in both directions.
    EXPECT_NEAR(f0.getDistortion()[3], 1000 / w, 1e-6);
    EXPECT_NEAR(f0.getDistortion()[4], 760 / w, 1e-6);
    // Identity orientation: the camera looks down the file's z axis, which is the
    // system's y axis pointing up; the position (x, y, z) becomes (x, z, -y).
    expectPosition(f0, 100, 300, -200);
    CamVec3 view = f0.getViewDirection();
    EXPECT_NEAR(view.y, 1, 1e-6);

    // Frame 5 keeps the distortion of frame 0.
    const Camera& f5 = frames.at(5);
    EXPECT_EQ(f5.getDistortion(), f0.getDistortion());
    EXPECT_NEAR(f5.getIntrinsics()(0, 0), 1700.0 / 2048, 1e-6);
    expectPosition(f5, 0, 1000, 0);
    // Unlike the distortion, the error of 0.25 is not carried over from frame 0.
    EXPECT_NEAR(f5.intrinsicError, 0, 1e-9);
    // A quarter turn about the file's z axis: the camera's right vector is the
    // file's -y, which is the system's +z.
    const CamMat4& C = f5.getCameraToWorld();
    // Column 0 is the right vector and row 2 its z component.
    EXPECT_NEAR(C(2, 0), 1, 1e-5);

    const Camera& zero = map.at(1).at(0);
    EXPECT_EQ(zero.serialNumber, "0");
    EXPECT_NEAR(zero.getSensorSize().x, 2432 * 0.0055, 1e-4);
    expectPosition(zero, 1, 3, -2);
}

TEST(ViconCalibration, MissingFileAndMissingCamerasElement) {
    TempFolder tmp;
    CalibrationMap map;
    map[1][0] = Camera();
    // One capture spans the whole test, so each count of 1 also shows that the other failures do
    // not repeat that message.
    LogCapture log;
    EXPECT_FALSE(readViconXcpCalibration(tmp.file("none.xcp"), map));
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(log.count("failed to open Vicon calibration file"), 1);
    // An empty file can be opened but not parsed, and is reported differently from a missing one.
    EXPECT_FALSE(readViconXcpCalibration(tmp.write("empty.xcp", ""), map));
    EXPECT_EQ(log.count("failed to read Vicon calibration file"), 1);
    // A Camera element is not enough by itself: the reader wants it inside a Cameras node.
    EXPECT_FALSE(readViconXcpCalibration(tmp.write("other.xcp", "<Other><Camera DEVICEID=\"1\"/></Other>"), map));
    EXPECT_EQ(log.count("no node 'Cameras' found in Vicon XML calibration file"), 1);
    // An empty Cameras node counts as a valid calibration without cameras.
    EXPECT_TRUE(readViconXcpCalibration(tmp.write("none.xcp", "<Cameras/>"), map));
    EXPECT_TRUE(map.empty());
}

// ---- OptiTrack ---------------------------------------------------------------

namespace {

// The contents of one binary camera record, preset to a complete 1280 by 1024 camera so that a
// test changes just what it is about.
struct CalRecord {
    uint8_t present = 1, valid = 1;
    int32_t serial = 0, model = 0;
    uint32_t width = 1280, height = 1024;
    // Principal point x and y, focal lengths x and y, five distortion coefficients, then the
    // position in metres.
    double values[12] = {640, 512, 1000, 1010, 0.1, 0.2, 0.3, 0.01, 0.02, 1, 2, 3};
    // Row by row, with the camera's axes in the columns.
    double R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
};

// Writes the low byte first whatever the host's byte order: 1024 becomes 00 04 00 00. The string
// must already reach to at + 4.
void put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + size_t(i)] = char(v >> (8 * i) & 0xFF);
}
void put64(std::string& s, size_t at, double d) {
    uint64_t v;
    // Copies the bit pattern, so the double is stored exactly and without an invalid pointer cast.
    std::memcpy(&v, &d, 8);
    for (int i = 0; i < 8; ++i) s[at + size_t(i)] = char(v >> (8 * i) & 0xFF);
}

std::string calRecord(const CalRecord& r) {
    // The filler is not zero, so a field read from a wrong offset gives a conspicuous value
    // instead of a harmless 0.
    std::string s(329, '\x55');
    s[0] = char(r.present);
    s[5] = char(r.valid);
    put32(s, 6, uint32_t(r.serial));
    put32(s, 11, uint32_t(r.model));
    put32(s, 26, r.width);
    put32(s, 31, r.height);
    // These doubles are 9 bytes apart, each followed by one filler byte: 150, 159 and so on up to
    // 222. The position continues at 231, 240 and 249.
    for (int i = 0; i < 9; ++i) put64(s, 150 + size_t(9 * i), r.values[i]);
    for (int i = 0; i < 3; ++i) put64(s, 231 + size_t(9 * i), r.values[9 + i]);
    // The rotation is packed without gaps: nine doubles from 257 end exactly at 329, the length of
    // the record.
    for (int i = 0; i < 9; ++i) put64(s, 257 + size_t(8 * i), r.R[i]);
    return s;
}

// Signature, version and six zero bytes. The version matters to the reader because it decides how
// much is skipped after a marker.
std::string calHeader(uint32_t version) {
    std::string s(14, '\0');
    put32(s, 0, 0x46FEF3D3u);
    put32(s, 4, version);
    return s;
}

// The explicit length is needed because the patterns contain zero bytes, at which a plain C string
// would end. The file below uses both patterns, so the reader has to recognise either.
const std::string kMarkerA("\x01\x00\x00\x80\x3F\x01\x00\x00\x80\x3F\x01\x00\x00\x80\x3F\x01", 16);
const std::string kMarkerB("\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x01\x01\x00\x00\x00\x01", 16);

} // namespace

TEST(OptiTrackCalibration, BinaryFileRecordsMarkersAndUids) {
    TempFolder tmp;
    CalRecord a;
    a.serial = 12345;
    a.model = 31;
    CalRecord b;
    b.serial = 777;
    b.model = 37;
    // Gives the second camera a position that differs from the first, so records cannot be mixed
    // up unnoticed.
    b.values[9] = -1;
    CalRecord c;
    c.serial = 778;
    c.model = 21;
    // The third column is (1, 0, 0), so looking along the camera's -z means looking along the
    // world's -x.
    c.R[0] = 0, c.R[1] = 0, c.R[2] = 1, c.R[3] = 0, c.R[4] = 1, c.R[5] = 0, c.R[6] = -1, c.R[7] = 0, c.R[8] = 0;
    // Between records: filler, the marker, then the bytes skipped after it
    // (11 from version 24 on, 15 more after a colour camera).
    std::string file = calHeader(24) + calRecord(a) + std::string(40, '\x07') + kMarkerA + std::string(11, 'x') +
                       calRecord(b) + std::string(7, '\x09') + kMarkerB + std::string(26, 'y') + calRecord(c) +
                       kMarkerA + std::string(11, 'z');
    CalRecord end;
    // A record not marked as present ends the list.
    end.present = 0;
    file += calRecord(end);
    CalibrationMap map;
    map[3][0] = Camera(); // the binary importer adds to what the map holds
    ASSERT_TRUE(readOptiTrackCal(tmp.write("rig.cal", file), map));
    ASSERT_EQ(map.size(), 4u);
    EXPECT_EQ(map.count(3), 1u);
    // The key is a fixed tag in the high part plus the serial number, which keeps it apart from
    // plain numeric keys such as 3.
    ASSERT_EQ(map.count(0x0B71001400000000ull + 12345), 1u);
    const Camera& ca = map.at(0x0B71001400000000ull + 12345).at(0);
    // Name and model both follow from the model code: 31 here, 37 for the colour camera and 21 for
    // the Flex 13.
    EXPECT_EQ(ca.name, "Prime 13");
    EXPECT_EQ(ca.cameraModel, "Prime 13");
    EXPECT_EQ(ca.serialNumber, "12345");
    EXPECT_NEAR(ca.getIntrinsics()(0, 0), 1000.0 / 1280, 1e-6);
    EXPECT_NEAR(ca.getIntrinsics()(1, 1), 1010.0 / 1280, 1e-6);
    EXPECT_NEAR(ca.getIntrinsics()(0, 2), 0.5, 1e-6);
    EXPECT_NEAR(ca.getIntrinsics()(1, 2), 0.4, 1e-6);
    EXPECT_NEAR(ca.getSensorSize().x, 7.04, 1e-4);
    EXPECT_NEAR(ca.getSensorSize().y, 5.632, 1e-4);
    EXPECT_EQ(ca.getDistortionModel(), "OptiTrack");
    // The file's doubles are stored as floats, so exact comparison works against float literals.
    EXPECT_EQ(ca.getDistortion(), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.01f, 0.02f}));
    // The record holds (1, 2, 3) metres and the map holds millimetres.
    expectPosition(ca, 1000, 2000, 3000);
    // An identity OptiTrack rotation looks along -z with y up.
    EXPECT_NEAR(ca.getViewDirection().z, -1, 1e-6);
    // Column 1 is the image's down direction, hence -1 for a camera with y up.
    EXPECT_NEAR(ca.getCameraToWorld()(1, 1), -1, 1e-6);
    EXPECT_EQ(map.at(0x0B71001400000000ull + 777).at(0).name, "Prime Color");
    expectPosition(map.at(0x0B71001400000000ull + 777).at(0), -1000, 2000, 3000);
    const Camera& cc = map.at(0x0B71001400000000ull + 778).at(0);
    EXPECT_EQ(cc.name, "Flex 13");
    // The columns of R are the camera's axes in the world; it looks along -z,
    // here the world's -x.
    EXPECT_NEAR(cc.getViewDirection().x, -1, 1e-6);

    // An empty first record imports nothing; a bad signature is refused.
    CalibrationMap none;
    LogCapture log;
    EXPECT_TRUE(readOptiTrackCal(tmp.write("empty.cal", calHeader(24) + calRecord(end)), none));
    EXPECT_TRUE(none.empty());
    // Fourteen bytes are a full header, so this fails on the signature and not on the length.
    EXPECT_FALSE(readOptiTrackCal(tmp.write("bad.cal", std::string(14, '\0')), none));
    EXPECT_EQ(log.count("invalid signature"), 1);
    EXPECT_FALSE(readOptiTrackCal(tmp.file("missing.cal"), none));
    EXPECT_EQ(log.count("failed to open OptiTrack calibration file"), 1);
    // A file that ends inside the skipped data keeps the cameras read so far.
    EXPECT_TRUE(readOptiTrackCal(tmp.write("cut.cal", calHeader(20) + calRecord(a) + kMarkerA + "abc"), none));
    EXPECT_EQ(none.size(), 1u);
}

TEST(OptiTrackCalibration, ModelNames) {
    // Several codes share one name, as 9, 18 and 35 do. The codes 0, 66 and -1 have no entry and
    // fall back to the plain "OptiTrack".
    const struct {
        int code;
        const char* name;
    } cases[] = {{5, "TrackIR4"}, {9, "TrackIR5"}, {18, "TrackIR5"}, {35, "TrackIR5"}, {15, "Flex 3"},
                 {29, "Prime 41"}, {37, "Prime Color"}, {57, "Active IO Base Station"},
                 {74, "Flex 13 DUO OVERMATCH"}, {75, "Wired Anchor Puck"}, {0, "OptiTrack"}, {66, "OptiTrack"},
                 {-1, "OptiTrack"}};
    for (const auto& c : cases) EXPECT_EQ(optiTrackModelName(c.code), c.name) << c.code;
}

namespace {
// Plain ASCII, so utf16le can widen it byte by byte. The three cameras are a complete one, one
// without Extrinsic and one whose serial has no digits. Attributes left out, such as k2 or the
// off-diagonal matrix entries, count as 0.
const char* kMcal = R"(<?xml version="1.0" encoding="utf-16"?>
<calibrationProfile>
  <Calibration>
    <Cameras>
      <Camera Serial="M12345">
        <Attributes ImagerPixelWidth="1280" ImagerPixelHeight="1024" Revision="51"/>
        <Intrinsic LensCenterX="640" LensCenterY="512" HorizontalFocalLength="1000" VerticalFocalLength="1010" k1="0.1" TangentialY="0.05"/>
        <Extrinsic X="1" Y="2" Z="3" OrientMatrix0="1" OrientMatrix4="1" OrientMatrix8="1"/>
      </Camera>
      <Camera Serial="M9">
        <Attributes ImagerPixelWidth="1280" ImagerPixelHeight="1024"/>
        <Intrinsic LensCenterX="640" LensCenterY="512" HorizontalFocalLength="1000" VerticalFocalLength="1010"/>
      </Camera>
      <Camera Serial="Mx">
        <Attributes ImagerPixelWidth="2048" ImagerPixelHeight="1088"/>
        <Intrinsic LensCenterX="1024" LensCenterY="544" HorizontalFocalLength="1500" VerticalFocalLength="1500"/>
        <Extrinsic X="0.5" OrientMatrix0="1" OrientMatrix4="1" OrientMatrix8="1"/>
      </Camera>
    </Cameras>
  </Calibration>
</calibrationProfile>
)";
} // namespace

TEST(OptiTrackCalibration, XmlProfile) {
    TempFolder tmp;
    CalibrationMap map;
    // In contrast to the binary importer, this one clears the map first, so 42 must be gone.
    map[42][0] = Camera();
    ASSERT_TRUE(readOptiTrackMcal(tmp.write("rig.mcal", utf16le(kMcal)), map));
    ASSERT_EQ(map.size(), 2u);
    const Camera& a = map.at(0x0B71001400000000ull + 12345).at(0);
    // The letter before the number is dropped, so a camera gets the same key from either OptiTrack
    // format.
    EXPECT_EQ(a.serialNumber, "12345");
    EXPECT_EQ(a.name, "PrimeX 13");
    EXPECT_EQ(a.getDistortionModel(), "OptiTrack");
    // Three radial terms come first, then the tangential pair, so TangentialY is the last entry
    // and the missing ones are 0.
    EXPECT_EQ(a.getDistortion(), (std::vector<float>{0.1f, 0, 0, 0, 0.05f}));
    EXPECT_NEAR(a.getIntrinsics()(0, 0), 1000.0 / 1280, 1e-6);
    EXPECT_NEAR(a.getIntrinsics()(1, 1), 1010.0 / 1280, 1e-6);
    EXPECT_NEAR(a.getIntrinsics()(1, 2), 0.4, 1e-6);
    expectPosition(a, 1000, 2000, 3000);
    EXPECT_NEAR(a.getViewDirection().z, -1, 1e-6);
    // "M9" lacks its extrinsics and is not counted; "Mx" has no number and takes
    // the count of stored cameras as its index.
    ASSERT_EQ(map.count(1), 1u);
    const Camera& x = map.at(1).at(0);
    EXPECT_EQ(x.serialNumber, "Mx");
    EXPECT_NEAR(x.getSensorSize().x, 2048 * 0.0055, 1e-4);
    expectPosition(x, 500, 0, 0);

    LogCapture log;
    // The same text as single bytes without a byte-order mark is refused, and the map filled above
    // is emptied.
    EXPECT_FALSE(readOptiTrackMcal(tmp.write("utf8.mcal", kMcal), map));
    EXPECT_EQ(log.count("not an mcal file"), 1);
    EXPECT_TRUE(map.empty());
    EXPECT_FALSE(readOptiTrackMcal(tmp.write("noprofile.mcal", utf16le("<calibrationProfile><Calibration/></calibrationProfile>")), map));
    EXPECT_EQ(log.count("found in OptiTrack calibration file"), 1);
}

// ---- Qualisys ------------------------------------------------------------------

TEST(QualisysCalibration, WindowsSerialsAndSkippedCameras) {
    CalibrationMap map;
    ASSERT_TRUE(readQualisysCalibration(calibrationFixture("qualisys_small.qca.txt"), map));
    ASSERT_EQ(map.size(), 3u);
    // A tag in the high half again keeps real serials apart from cameras that are keyed by a
    // count.
    const Camera& a = map.at(0x9A11515E00000000ull + 12345).at(0);
    EXPECT_EQ(a.serialNumber, "12345");
    EXPECT_EQ(a.cameraModel, "Miqus Video");
    EXPECT_EQ(a.name, "Camera");
    EXPECT_NEAR(a.getSensorSize().x, 10.56, 1e-4);
    EXPECT_NEAR(a.getSensorSize().y, 5.94, 1e-4);
    EXPECT_NEAR(a.getIntrinsics()(0, 0), 1799.0 / 1920, 1e-6);
    EXPECT_NEAR(a.getIntrinsics()(1, 1), 1800.0 / 1920, 1e-6);
    EXPECT_NEAR(a.getIntrinsics()(0, 2), 959.5 / 1920, 1e-6);
    EXPECT_NEAR(a.getIntrinsics()(1, 2), 539.5 / 1920, 1e-6);
    // In OpenCV's order the third radial term comes last, after the two tangential ones.
    EXPECT_EQ(a.getDistortion(), (std::vector<float>{0.1f, 0.2f, 0.01f, 0.02f, 0.3f}));
    // The file's (1000, 2000, 3000) in its z-up world.
    expectPosition(a, 1000, 3000, -2000);
    // An identity rotation: the camera looks along the file's -z, i.e. down.
    EXPECT_NEAR(a.getViewDirection().y, -1, 1e-6);
    // Serial 0 and a missing serial are keyed by the count of cameras stored
    // before them (the first one counts too); the camera without r33 is skipped
    // and not counted.
    ASSERT_EQ(map.count(1), 1u);
    ASSERT_EQ(map.count(2), 1u);
    EXPECT_NEAR(map.at(1).at(0).getIntrinsics()(0, 0), 1000.0 / 1280, 1e-6);
    expectPosition(map.at(2).at(0), 5, 7, -6);

    TempFolder tmp;
    LogCapture log;
    // Put in again so that the first failing call can be seen to clear the map.
    map[9][0] = Camera();
    EXPECT_FALSE(readQualisysCalibration(tmp.write("x.qca.txt", "<calibration/>"), map));
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(log.count("no node 'cameras' found in Qualisys XML calibration file"), 1);
    EXPECT_FALSE(readQualisysCalibration(tmp.write("y.qca.txt", "<other/>"), map));
    EXPECT_EQ(log.count("no node 'calibration' found in Qualisys XML calibration file"), 1);
    // Text that is not XML makes the reader return false instead of throwing.
    EXPECT_FALSE(readQualisysCalibration(tmp.write("z.qca.txt", "# boujou export: text\n"), map));
    EXPECT_TRUE(readQualisysCalibration(tmp.write("w.qca.txt", "<calibration><cameras/></calibration>"), map));
}

TEST(QualisysCalibration, ThirdPartyTransformIsWorldToCamera) {
    TempFolder tmp;
    // The third_party attribute is empty: its presence alone switches the meaning of the
    // transform. With the identity rotation, whatever turn shows up in the result comes from the
    // change of world axes.
    const std::string text =
        "<calibration third_party=\"\"><cameras><camera serial=\"7\">"
        "<transform x=\"10\" y=\"20\" z=\"30\" r11=\"1\" r12=\"0\" r13=\"0\" r21=\"0\" r22=\"1\" r23=\"0\" r31=\"0\" "
        "r32=\"0\" r33=\"1\"/>"
        "<intrinsic sensorMaxU=\"1280\" sensorMaxV=\"1024\" focalLengthU=\"1000\" focalLengthV=\"1000\" "
        "centerPointU=\"640\" centerPointV=\"512\" radialDistortion1=\"0\" radialDistortion2=\"0\" "
        "radialDistortion3=\"0\" tangentalDistortion1=\"0\" tangentalDistortion2=\"0\"/>"
        "</camera></cameras></calibration>";
    CalibrationMap map;
    ASSERT_TRUE(readQualisysCalibration(tmp.write("t.qca.txt", text), map));
    const CamMat4& W = map.at(0x9A11515E00000000ull + 7).at(0).getWorldToCamera();
    // [I | t] * Rx(pi/2): the translation stays, the rotation is the quarter turn.
    EXPECT_NEAR(W(0, 3), 10, 1e-5);
    EXPECT_NEAR(W(1, 3), 20, 1e-5);
    EXPECT_NEAR(W(2, 3), 30, 1e-5);
    // A quarter turn about x has the rows (1, 0, 0), (0, 0, -1) and (0, 1, 0).
    EXPECT_NEAR(W(1, 2), -1, 1e-6);
    EXPECT_NEAR(W(2, 1), 1, 1e-6);
}

// ---- TOML ----------------------------------------------------------------------

TEST(TomlCalibration, SectionsCompleteCamerasAndKeepDistortion) {
    CalibrationMap map;
    map[5][0] = Camera();
    ASSERT_TRUE(readTomlCalibration(calibrationFixture("edge_cases.toml"), map));
    // The section without a rotation is not stored.
    ASSERT_EQ(map.size(), 2u);
    const Camera& left = map.at(0).at(0);
    EXPECT_EQ(left.name, "left");
    EXPECT_NEAR(left.getSensorSize().x, 10, 1e-6);
    // The sensor is 10 wide and its height follows the image's shape: 10 * 720 / 1280 = 5.625.
    EXPECT_NEAR(left.getSensorSize().y, 5.625, 1e-6);
    EXPECT_NEAR(left.getIntrinsics()(0, 0), 1000.0 / 1280, 1e-6);
    EXPECT_NEAR(left.getIntrinsics()(1, 2), 360.0 / 1280, 1e-6);
    // This entry must stay 1 when the others are divided by the width.
    EXPECT_NEAR(left.getIntrinsics()(2, 2), 1, 1e-9);
    EXPECT_EQ(left.getDistortion(), (std::vector<float>{0.1f, 0.2f, 0.01f, 0.02f, 0.3f}));
    // No rotation and t = (1, 2, 3): centre (-1, -2, -3), turned half about z.
    expectPosition(left, 1, 2, -3, 1e-5);
    const Camera& right = map.at(1).at(0);
    EXPECT_EQ(right.name, "right");
    EXPECT_EQ(right.getDistortion(), left.getDistortion());
    EXPECT_NEAR(right.getIntrinsics()(0, 0), 1100.0 / 1280, 1e-6);
    // A half turn about y with t = (0, 0, 5): centre (0, 0, 5).
    expectPosition(right, 0, 0, 5, 1e-5);
    // The calibration date applies to the cameras read before it.
    std::tm tm{};
    // mktime takes the fields as local time, with tm_mon counted from 0, and -1 lets it work out
    // daylight saving. The expected value thus follows the time zone of the machine the test runs
    // on.
    tm.tm_year = 121, tm.tm_mon = 2, tm.tm_mday = 4, tm.tm_hour = 5, tm.tm_min = 6, tm.tm_sec = 7, tm.tm_isdst = -1;
    EXPECT_EQ(left.time, int64_t(std::mktime(&tm)));

    TempFolder tmp;
    // The map still holds the two cameras from above, so this also shows that a failed open clears
    // it.
    EXPECT_FALSE(readTomlCalibration(tmp.file("missing.toml"), map));
    EXPECT_TRUE(map.empty());
}

// ---- BTS ---------------------------------------------------------------------

TEST(BtsCalibration, CamerasAndFailures) {
    CalibrationMap map;
    LogCapture log;
    ASSERT_TRUE(readBtsCalibration(calibrationFixture("bts.xml"), map));
    // The second camera lacks most of its elements and leaves its index unused.
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(log.count("is incomplete or invalid, skipped"), 1);
    const Camera& a = map.at(0).at(0);
    EXPECT_NEAR(a.getSensorSize().x, 10.56, 1e-4);
    EXPECT_NEAR(a.getSensorSize().y, 5.94, 1e-4);
    EXPECT_NEAR(a.getIntrinsics()(0, 0), 1500.0 / 1920, 1e-6);
    EXPECT_NEAR(a.getIntrinsics()(1, 1), 1530.0 / 1920, 1e-6);
    EXPECT_NEAR(a.getIntrinsics()(0, 2), 0.5, 1e-6);
    EXPECT_NEAR(a.getIntrinsics()(1, 2), 540.0 / 1920, 1e-6);
    // The world-to-camera rotation contains the quarter turn from the file's axes, with the same
    // two entries as in the Qualisys test above.
    EXPECT_NEAR(a.getWorldToCamera()(1, 2), -1, 1e-6);
    EXPECT_NEAR(a.getWorldToCamera()(2, 1), 1, 1e-6);
    expectPosition(a, 1500, -2000, 750);
    EXPECT_EQ(a.getDistortionModel(), "OpenCV");
    // Two radial coefficients are given; the tangential pair and the third radial term are filled
    // with zeros.
    EXPECT_EQ(a.getDistortion(), (std::vector<float>{-0.1f, 0.05f, 0, 0, 0}));
    ASSERT_EQ(map.count(2), 1u);
    expectPosition(map.at(2).at(0), 0, 0, -3000);

    TempFolder tmp;
    EXPECT_FALSE(readBtsCalibration(tmp.write("empty.xml", ""), map));
    EXPECT_EQ(log.count("failed to read BTS calibration file"), 1);
    EXPECT_EQ(log.count("(0 != 0)"), 1);
    EXPECT_FALSE(readBtsCalibration(tmp.file("missing.xml"), map));
    EXPECT_EQ(log.count("failed to open BTS calibration file"), 1);
    // Well-formed XML with the wrong root is told apart from a file that cannot be read at all.
    EXPECT_FALSE(readBtsCalibration(tmp.write("other.xml", "<root/>"), map));
    EXPECT_EQ(log.count("no node 'ArrayOfEVOCalibrationParams' found in BTS calibration file"), 1);
    EXPECT_TRUE(map.empty());
}

// ---- boujou --------------------------------------------------------------------

TEST(BoujouCalibration, CameraLinesAndHeader) {
    CalibrationMap map;
    ASSERT_TRUE(readBoujouCalibration(calibrationFixture("boujou.txt"), map));
    ASSERT_EQ(map.size(), 2u);
    const Camera& a = map.at(0).at(0);
    EXPECT_EQ(a.name, "Camera");
    EXPECT_NEAR(a.getSensorSize().y, 5.625, 1e-5);
    EXPECT_NEAR(a.getIntrinsics()(0, 0), 350.0 / 1920, 1e-6);
    // Rotation as read; the centre -R^T (100 t) = (-1000, 2000, 3000) turned back about x.
    EXPECT_NEAR(a.getWorldToCamera()(1, 1), -1, 1e-6);
    expectPosition(a, -1000, 3000, -2000);
    EXPECT_NEAR(map.at(1).at(0).getIntrinsics()(0, 0), 500.0 / 1920, 1e-6);

    TempFolder tmp;
    CalibrationMap other;
    // The header has to match to its end and needs its leading #. The last file below shows what
    // is tolerated: no space after the #, a tab between the words and a Windows line end.
    EXPECT_FALSE(readBoujouCalibration(tmp.write("v.txt", "# boujou export: text 2\n"), other));
    EXPECT_FALSE(readBoujouCalibration(tmp.write("w.txt", "boujou export: text\n"), other));
    // Without an image size the focal length is not finite and falls back to the default.
    ASSERT_TRUE(readBoujouCalibration(tmp.write("x.txt", "#boujou\texport: text\r\n1 0 0 0 1 0 0 0 1 0 0 0 35\n"),
                                      other));
    // The line holds nine rotation numbers, three for the translation and the focal length 35. The
    // camera is kept even though 35 cannot be scaled without an image width.
    ASSERT_EQ(other.size(), 1u);
    EXPECT_NEAR(other.at(0).at(0).getIntrinsics()(0, 0), 0.9, 1e-6);
}

TEST(ProjectCalibration, RefusedWithoutADecoder) {
    CalibrationMap map;
    map[1][0] = Camera();
    // One entry each in the map and the tables makes it visible that the refusal leaves both as
    // they were, whereas most readers above clear their map even when they fail.
    CalibrationColorTables tables(1);
    bool floorNotSet = false, unscaled = false;
    LogCapture log;
    EXPECT_FALSE(readForgeProjectCalibration("shot.proj", map, tables, floorNotSet, unscaled));
    EXPECT_EQ(log.count("Loading calibration from Orvanti Forge 1 project files is not supported in this build"), 1);
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(tables.size(), 1u);
}
