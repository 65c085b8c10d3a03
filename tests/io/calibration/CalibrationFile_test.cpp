/*
 * Checks the camera calibration text format by writing it, reading it back and feeding it damaged
 * input. makeRecord builds a filled record, writeText turns devices into text, readText turns text
 * into a Readback, and expectSameRecord compares the two ends. Tests about partial results,
 * prefilled lists or the single-record reader own the map, colour list and two flags themselves
 * instead of going through readText. Several tests also pin log messages; there a LogCapture has
 * to exist before the call whose messages it counts.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/buffer/DataTrack.h"
#include "core/camera/CameraTestUtil.h"
#include "core/devices/ForcePlate.h"
#include "core/misc/VellimException.h"
#include "core/stream/VellimIStream.h"
#include "core/stream/VellimOStream.h"
#include "core/testutil/LogCapture.h"
#include "io/calibration/CalibrationFile.h"
#include "io/calibration/CalibrationTextFixtures.h"

using namespace calib_test;

namespace {

struct Readback {
    CalibrationMap records;
    std::vector<ColorCorrectionTables> colors;
    // Both flags start as false, so a true value after reading was set by the reader because of
    // the text.
    bool floorNotSet = false, unscaled = false;
};

// An exception from the reader passes straight through, and whatever had been read by then is lost
// with the local Readback. A test about partial results has to call readCameraCalibration with its
// own containers.
Readback readText(const std::string& text) {
    Readback r;
    VellimIStringStream in(text);
    readCameraCalibration(in, r.records, r.colors, r.floorNotSet, r.unscaled);
    return r;
}

// Works on raw pointers without taking ownership, so the devices and plates must outlive the call.
std::string writeText(const std::vector<CameraBase*>& cameras, const std::vector<ForcePlate*>& plates, bool floor,
                      bool unscaled) {
    VellimOStringStream out(1000);
    writeCalibration(out, cameras, plates, floor, unscaled, true);
    return out.str();
}

// A calibration record with every field away from its default.
Camera makeRecord(const std::string& lens, float seed) {
    Camera c("cam");
    // The seed moves the numeric fields so that records can be told apart: seed 0 gives a sensor
    // of 11.264 by 7.04, seed 4 one of 15.264 by 9.04.
    c.setSensorSize(11.264f + seed, 7.04f + seed * 0.5f);
    CamMat3 K, R;
    K(0, 0) = 0.82f + 0.01f * seed;
    // The two focal values differ slightly, 0.82 against 0.82123 for seed 0. That gap is far above
    // the 2e-6 tolerance of expectSameRecord, so mixing up the axes would show.
    K(1, 1) = K(0, 0) * 1.0015f;
    K(0, 2) = 0.503f - 0.002f * seed;
    K(1, 2) = 0.31f + 0.001f * seed;
    // A rotation about an oblique axis.
    const float a = 0.4f + seed * 0.1f, ca = std::cos(a), sa = std::sin(a);
    const float b = -0.7f, cb = std::cos(b), sb = std::sin(b);
    // R = Rx(b) * Rz(a)
    const float Rz[3][3] = {{ca, -sa, 0}, {sa, ca, 0}, {0, 0, 1}};
    const float Rx[3][3] = {{1, 0, 0}, {0, cb, -sb}, {0, sb, cb}};
    for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 3; ++col) {
            // Sums row r of Rx times column col of Rz. Row 0 of Rx is 1 0 0, so row 0 of R is
            // simply ca, -sa, 0; the other rows mix both angles.
            float v = 0;
            for (int k = 0; k < 3; ++k) v += Rx[r][k] * Rz[k][col];
            R(r, col) = v;
        }
    c.setParameters(K, R, CamVec3{120.5f * seed, -1800.25f, 3500.125f});
    c.setDistortionModel(lens);
    // The lens model has to be set before this line, because the number of coefficients is taken
    // from the vector the camera returns. The loop then fills it with 0.001, -0.002, 0.003 and so
    // on, so order and sign both matter in the comparison.
    std::vector<float> d = c.getDistortion();
    for (size_t i = 0; i < d.size(); ++i) d[i] = 0.001f * float(i + 1) * (i % 2 ? -1.0f : 1.0f);
    c.setDistortionParameters(d);
    c.corners = {{0.1f, 0.2f}, {0.9f, 0.25f}, {0.5f, 0.6f}};
    c.intrinsicError = 0.25f + seed;
    // The cast drops the fraction: seeds 2 and 2.5 both give 1700000002, so the two records of one
    // camera share their time.
    c.time = 1700000000 + int64_t(seed);
    // Seeds up to 1 give orientation 1, larger ones 3, so both values pass through the file when
    // seeds 0 to 4 are used.
    c.setOrientation(seed > 1 ? 3 : 1);
    return c;
}

// The tolerances follow the size of the values: positions in the thousands get 1e-3, since
// neighbouring floats near 3500 are already about 0.00024 apart, while normalised values get about
// 1e-6. Counts, flags and strings must match exactly.
void expectSameRecord(const Camera& want, const Camera& got, const std::string& where) {
    SCOPED_TRACE(where);
    const CamVec2 ws = want.getSensorSize(), gs = got.getSensorSize();
    EXPECT_NEAR(gs.x, ws.x, 1e-6);
    EXPECT_NEAR(gs.y, ws.y, 1e-6);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(got.getIntrinsics()(r, c), want.getIntrinsics()(r, c), 2e-6) << r << c;
    EXPECT_EQ(got.hasExtrinsics, want.hasExtrinsics);
    // The pose is compared only if the expected record has one. The flag itself was compared just
    // before, so a pose that was lost or invented still fails.
    if (want.hasExtrinsics) {
        const CamVec3 wp = want.getPosition(), gp = got.getPosition();
        EXPECT_NEAR(gp.x, wp.x, 1e-3);
        EXPECT_NEAR(gp.y, wp.y, 1e-3);
        EXPECT_NEAR(gp.z, wp.z, 1e-3);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(got.getWorldToCamera()(r, c), want.getWorldToCamera()(r, c), 1e-6) << r << c;
    }
    EXPECT_EQ(got.getDistortionModel(), want.getDistortionModel());
    // The sizes are asserted because the loop below indexes both vectors. A mismatch leaves this
    // helper only, skipping its remaining checks, and the calling test carries on.
    ASSERT_EQ(got.getDistortion().size(), want.getDistortion().size());
    for (size_t i = 0; i < want.getDistortion().size(); ++i)
        EXPECT_NEAR(got.getDistortion()[i], want.getDistortion()[i], 1e-9);
    ASSERT_EQ(got.corners.size(), want.corners.size());
    for (size_t i = 0; i < want.corners.size(); ++i) {
        EXPECT_NEAR(got.corners[i].first, want.corners[i].first, 1e-6);
        EXPECT_NEAR(got.corners[i].second, want.corners[i].second, 1e-6);
    }
    EXPECT_EQ(got.getOrientation(), want.getOrientation());
    EXPECT_NEAR(got.intrinsicError, want.intrinsicError, 1e-6);
    EXPECT_EQ(got.time, want.time);
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.serialNumber, want.serialNumber);
    EXPECT_EQ(got.cameraModel, want.cameraModel);
}

// Three keywords are enough for a complete record. sensorSize must come first, since the reader
// refuses focalLength and centerOffset without it, and leaving out centerOffset counts as a
// missing intrinsic matrix. There is no frame line, so callers put their own in front, and no
// pose, so hasExtrinsics stays false.
const char* const kMinimalBlock =
    "\t\tsensorSize\t\t10 7.5\n"
    "\t\tfocalLength\t\t9\n"
    "\t\tcenterOffset\t\t0 0\n";

} // namespace

TEST(CalibrationFile, WrittenShotReadsBackWithEveryField) {
    const char* lenses[] = {"OpenCV", "Nuke", "OptiTrack", "SynthEyes", "3DE_Classic_LD_Model"};
    std::vector<std::unique_ptr<TestCamera>> devices;
    std::vector<std::map<int32_t, Camera>> expected;
    for (int i = 0; i < 5; ++i) {
        devices.push_back(std::make_unique<TestCamera>(i, "cam"));
        std::map<int32_t, Camera> records;
        Camera first = makeRecord(lenses[i], float(i));
        first.name = "Camera " + std::to_string(i) + " left";
        // Camera 1 has no serial number and camera 2 no model, so empty strings must survive the
        // round trip as well.
        first.serialNumber = i == 1 ? "" : "SN-" + std::to_string(40 + i);
        first.cameraModel = i == 2 ? "" : "Model X";
        records[0] = first;
        // Even cameras get a second record with the next lens; for camera 4, (4 + 1) % 5 wraps to
        // lens 0. The five cameras therefore hold 2, 1, 2, 1 and 2 records.
        if (i % 2 == 0) {
            Camera later = makeRecord(lenses[(i + 1) % 5], float(i) + 0.5f);
            // The name and serial number stand in the camera's section ahead of its frames, so
            // they are shared by its records. Giving the later record other values would make the
            // comparison fail.
            later.name = first.name;
            later.serialNumber = first.serialNumber;
            later.cameraModel = first.cameraModel;
            records[1] = later;
        }
        devices.back()->setCalibrations(records);
        uint8_t tables[768];
        // The factor i + 3 differs per camera, so a table stored under the wrong camera is
        // noticed. At k = 100 camera 0 gets 300 & 0xff = 44 and camera 1 gets 400 & 0xff = 144.
        for (int k = 0; k < 768; ++k) tables[k] = static_cast<uint8_t>((k * (i + 3)) & 0xff);
        devices.back()->setColorCorrection(tables);
        expected.push_back(records);
    }
    DataTrack noTracks;
    ForcePlateLoader plate(&noTracks, 0, "Plate A", makeRational(50, 1));
    plate.coverThickness = 4.5f;
    // The first and third numbers come back below as the sensor size, 400 by 600, and
    // coverThickness comes back as the first intrinsic element.
    plate.size = {400, 50, 600};
    plate.plateToWorld(0, 3) = 250;
    plate.plateToWorld(2, 3) = -125.5f;

    std::vector<CameraBase*> cams;
    // The pointers are borrowed; devices keeps ownership and must stay alive for the colour
    // comparison further down.
    for (auto& d : devices) cams.push_back(d.get());
    const std::string text = writeText(cams, {&plate}, true, true);
    // Searching backwards from position 0 can only match at the start, so this tests the beginning
    // of the text. It fixes the order: version line, warnings, then the first camera with the name
    // from its record.
    EXPECT_EQ(text.rfind("ov camera calibration v0.3\nwarning\tFloor not set\nwarning\tUnscaled\ncamera\t0\tCamera 0 left\n", 0),
              0u);

    Readback r = readText(text);
    EXPECT_TRUE(r.floorNotSet);
    EXPECT_TRUE(r.unscaled);
    // Cameras take the keys 0 to 4 and the plate the next one, 5.
    ASSERT_EQ(r.records.size(), 6u);
    for (int i = 0; i < 5; ++i) {
        // Indexing the map creates an empty entry for an absent camera. That entry has size 0,
        // while each expected map holds at least one record, so the absence still fails here.
        ASSERT_EQ(r.records[uint64_t(i)].size(), expected[size_t(i)].size()) << i;
        for (const auto& rec : expected[size_t(i)])
            expectSameRecord(rec.second, r.records[uint64_t(i)][rec.first],
                             "camera " + std::to_string(i) + " record " + std::to_string(rec.first));
        ASSERT_EQ(r.colors.size(), 6u);
        // A colour entry is one flat list with the channels one after another: value k of channel
        // c sits at c * 256 + k, so channel 2 starts at 512.
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 256; ++k)
                EXPECT_EQ(r.colors[size_t(i)][size_t(c * 256 + k)], devices[size_t(i)]->colorCorrectionTable(c)[k]);
    }
    // The force plate's entry: its name, identity tables, size and placement.
    const Camera& p = r.records[5][0];
    EXPECT_EQ(p.name, "Plate A");
    EXPECT_EQ(r.colors[5], identityColorCorrection());
    EXPECT_NEAR(p.getSensorSize().x, 400, 1e-4);
    EXPECT_NEAR(p.getSensorSize().y, 600, 1e-4);
    EXPECT_NEAR(p.getIntrinsics()(0, 0), 4.5f, 1e-6);
    EXPECT_NEAR(p.getPosition().x, -250, 1e-3); // the plate-to-world transform is stored as the record's pose
    EXPECT_NEAR(p.getWorldToCamera()(0, 3), 250, 1e-3);
    EXPECT_NEAR(p.getWorldToCamera()(2, 3), -125.5, 1e-3);
}

TEST(CalibrationFile, FileWriteReportsFailureAndKeepsThePreviousFile) {
    const std::string path = tempPath("shot.calib");
    // The device is called c but its record cam, and the header check below expects cam: the
    // record's name goes into the file.
    TestCamera cam(0, "c");
    Camera rec = makeRecord("OpenCV", 1);
    cam.setCalibrations({{0, rec}});
    {
        LogCapture log;
        EXPECT_TRUE(writeCameraListCalibration(path.c_str(), {&cam}, false, true));
        EXPECT_EQ(log.count("writing camera calibration with 1 cameras"), 1);
    }
    // Kept as the reference for the failed write below, which must leave exactly these bytes in
    // place.
    const std::string good = readFile(path);
    EXPECT_EQ(good.rfind("ov camera calibration v0.3\nwarning\tUnscaled\ncamera\t0\tcam\n", 0), 0u);
    Readback r = readText(good);
    ASSERT_EQ(r.records.size(), 1u);
    EXPECT_FALSE(r.floorNotSet);

    // A failure half-way (a missing device) leaves the earlier file as it was.
    EXPECT_FALSE(writeCalibrationFile(path, {&cam, nullptr}, {}, true, false));
    EXPECT_EQ(readFile(path), good);

    // A target that cannot be created: false and the stream's message.
    LogCapture log;
    EXPECT_FALSE(writeCameraListCalibration("/nonexistent-dir/x/camera.calib", {&cam}, false, false));
    EXPECT_EQ(log.count("VellimOFileStream: cannot open '/nonexistent-dir/x/camera.calib'"), 1);
    ::unlink(path.c_str());
}

TEST(CalibrationFile, CameraWithoutRecordsStoresADummy) {
    TestCamera cam(0, "c");
    LogCapture log;
    // A camera without records still produces a readable entry. Its name is Camera, not the
    // device's c, and reading it back gives exactly one record.
    const std::string text = writeText({&cam}, {}, false, false);
    EXPECT_EQ(log.count("no calibration for camera 0. storing dummy."), 1);
    EXPECT_NE(text.find("camera\t0\tCamera\n"), std::string::npos);
    Readback r = readText(text);
    ASSERT_EQ(r.records[0].size(), 1u);
    EXPECT_EQ(r.records[0][0].name, "Camera");
}

TEST(CalibrationFile, RecordBlockKeywords) {
    // Sensor 1 by 1 stores a width without height.
    {
        Readback r = readText(std::string("ov camera calibration v0.3\ncamera 0 a\n\tframe 0\n\t\tsensorSize 1 1\n"
                                          "\t\tfocalLength 0.8\n\t\tcenterOffset 0 0\n"));
        const Camera& c = r.records[0][0];
        // The stored height of -1 marks the missing side, yet the aspect must still be 1. With
        // equal sides the image centre then lies at 0.5 vertically too.
        EXPECT_EQ(c.getStoredSensorSize()[0], 1);
        EXPECT_EQ(c.getStoredSensorSize()[1], -1);
        EXPECT_EQ(c.getImageAspect(), 1);
        EXPECT_NEAR(c.getIntrinsics()(1, 2), 0.5f, 1e-7);
        EXPECT_FALSE(c.hasExtrinsics); // no pose lines
    }
    // Orientation 9 warns and stores 1; pose lines without orientation derive it.
    {
        LogCapture log;
        // Frame 0 shows that a bad orientation is only a warning and that an orientation alone
        // does not count as a pose. Frame 1 gives a pose without orientation, and the reader works
        // it out from the up and right vectors.
        Readback r = readText(std::string("ov camera calibration v0.3\ncamera 0 a\n\tframe 0\n") + kMinimalBlock +
                              "\t\torientation 9\n\tframe 1\n" + kMinimalBlock +
                              "\t\torigin 0 0 0\n\t\tup 0 -1 0\n\t\tright 1 0 0\n");
        EXPECT_EQ(log.count("invalid orientation: expected number 1 <= X <= 8"), 1);
        EXPECT_EQ(r.records[0][0].getOrientation(), 1);
        EXPECT_FALSE(r.records[0][0].hasExtrinsics);
        // Upside down: up points to -y.
        EXPECT_EQ(r.records[0][1].getOrientation(), 3);
        EXPECT_TRUE(r.records[0][1].hasExtrinsics);
    }
    // Serial number tokens joined by single blanks; a block without pose writes
    // back without pose lines and comments.
    {
        // The serial number is split at blanks and tabs and joined again, so the three blanks and
        // the tab each shrink to one blank.
        Readback r = readText(std::string("ov camera calibration v0.3\ncamera 0 a b\n\tserialNumber AB   12\tx\n"
                                          "\tframe 0\n") +
                              kMinimalBlock);
        const Camera& c = r.records[0][0];
        EXPECT_EQ(c.serialNumber, "AB 12 x");
        EXPECT_EQ(c.name, "a b");
        VellimOStringStream out(100);
        writeCameraRecord(out, c);
        const std::string block = out.str();
        EXPECT_EQ(block.find("origin"), std::string::npos);
        EXPECT_EQ(block.find("#    extrinsics"), std::string::npos);
        // Pins the column layout: numbers have nine decimals and are padded to 13 characters, so
        // 10 gets one leading blank and 7.5 two.
        EXPECT_NE(block.find("\t\tsensorSize\t\t 10.000000000\t  7.500000000\t# in mm\n"), std::string::npos);
        EXPECT_NE(block.find("\t\tfocalLength\t\t  9.000000000\t\t\t\t\t# in mm\n"), std::string::npos);
    }
    // Extrinsics and intrinsics rows; a pending centre offset applies after the intrinsics.
    {
        Readback r = readText(std::string("ov camera calibration v0.3\ncamera 0 a\n\tframe 0\n\t\tsensorSize 10 5\n"
                                          "\t\tcenterOffset 1 0.5\n\t\tintrinsics\n0.8 0 0.5\n0 0.8 0.25\n0 0 1\n"
                                          "\t\textrinsics\n1 0 0 10\n0 1 0 20\n0 0 1 30\n"));
        const Camera& c = r.records[0][0];
        // The offset is divided by the sensor width on both axes: 0.5 + 1 / 10 = 0.6 and 0.25 +
        // 0.5 / 10 = 0.3. Dividing the second by the height of 5 would give 0.35.
        EXPECT_NEAR(c.getIntrinsics()(0, 2), 0.6f, 1e-6);
        EXPECT_NEAR(c.getIntrinsics()(1, 2), 0.3f, 1e-6);
        EXPECT_NEAR(c.getWorldToCamera()(1, 3), 20, 1e-6);
        EXPECT_TRUE(c.hasExtrinsics);
    }
}

TEST(CalibrationFile, MalformedContentIsRefused) {
    // Ends inside an open frame 0, so a case can append block lines directly or finish the block
    // and start another frame.
    const std::string head = "ov camera calibration v0.3\ncamera 0 a\n\tframe 0\n";
    struct Case {
        std::string text;
        std::string message;
        // Errors raised by the reader carry -1. The jump from frame 0 to frame 2 trips a
        // VELLIM_CHECK instead, which carries -12345.
        int code;
    } cases[] = {
        {head + "\t\tsensorSize 10 7\n\t\tfocalLength 9\n",
         "The definition of camera 0 at frame 0 is missing required parameters:\nIntrinsic matrix\n", -1},
        {head + "\t\tfocalLength 9\n", "sensorSize must be set before setting focalLength", -1},
        {head + "\t\tcenterOffset 0 0\n", "sensorSize must be set before setting centerOffset", -1},
        {head + "\t\tsensorSize 10 7\n\t\textrinsics\n1 0 0\n", "Error during reading extrinsics of camera!", -1},
        {head + "\t\tsensorSize 10 7\n\t\tintrinsics\n1 x\n", "Error during reading intrinsics of camera!", -1},
        {head + kMinimalBlock + "\tframe 2\n" + kMinimalBlock, "VELLIM_CHECK", -12345},
        {head + kMinimalBlock + "\tframe -1\n", "Invalid frame number -1", -1},
        {"ov camera calibration v0.3\ncamera abc x\n", "Invalid camera index 'abc'", -1},
        {"ov camera calibration v0.3\ncamera 99999999999 x\n", "Invalid camera index", -1},
        {"ov camera calibration v0.3\ncamera -3 x\n", "Invalid camera index", -1},
        {"ov camera calibration v0.3\ncamera 1024 x\n", "Invalid camera index", -1},
        {"ov camera calibration v0.3\n\tcolorCorrection\n", "before the first camera", -1},
        {"ov camera calibration v0.3\ncamera 0 a\n\tcolorCorrection\n\t\tred 1 2 3\n",
         "Expected red channel color correction values\nThe input line '\t\tred 1 2 3' could not be parsed", -1},
        {head + kMinimalBlock + "\t\tdistortion 0.1 inf\n", "Invalid distortion parameter 'inf'", -1},
        {"0\n1 0 0.5\n0 1 0.5\n0 0 1\n0.0 0.0\n1 0 0 0\n0 1 0 0\n0 0 1\nxx\n",
         "Error during reading extrinsics of camera 0!", -1},
        {"0\n1 0 0.5\n0 1 0.5\n", "Error during reading intrinsics of camera 0!", -1},
        {"0\n1 0 0.5\n0 1 0.5\n0 0 1\nx y\n", "reading old camera format: 0.0 0.0 expected!", -1},
        {"0\n1 0 0.5\n0 1 0.5\n0 0 1\n0.0 0.0\n1 0 0 0\n0 1 0 0\n0 0 1 0\nnot empty\n",
         "reading old camera format: empty line expected!", -1},
        {"5000\n", "Invalid camera index '5000'", -1},
    };
    for (const auto& c : cases) {
        // Only VellimException is caught. Another exception type leaves the loop and fails the
        // test, and a text that is accepted reaches ADD_FAILURE.
        try {
            readText(c.text);
            ADD_FAILURE() << "no error for:\n" << c.text;
        } catch (const VellimException& e) {
            // The expected message is a fragment, so text around it may change without breaking
            // the case.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what() << "\nfor:\n" << c.text;
            EXPECT_EQ(e.getCode(), c.code) << c.text;
        }
    }
}

TEST(CalibrationFile, RecordNumberMayGrowByOne) {
    Readback r = readText(std::string("ov camera calibration v0.3\ncamera 0 a\n\tframe 0\n") + kMinimalBlock +
                          "\tframe 1\n" + kMinimalBlock);
    EXPECT_EQ(r.records[0].size(), 2u);
    // What was read before an error stays.
    CalibrationMap records;
    std::vector<ColorCorrectionTables> colors;
    bool f = false, u = false;
    // Camera 1 gives focalLength before sensorSize and so raises an error after camera 0 is
    // complete.
    VellimIStringStream in(std::string("ov camera calibration v0.3\ncamera 0 a\n\tframe 0\n") + kMinimalBlock +
                           "camera 1 b\n\tframe 0\n\t\tfocalLength 2\n");
    EXPECT_THROW(readCameraCalibration(in, records, colors, f, u), VellimException);
    // Camera 1 already has its entry when the error is raised, hence two, and camera 0 keeps its
    // full record.
    EXPECT_EQ(records.size(), 2u);
    EXPECT_NEAR(records[0][0].getSensorSize().x, 10, 1e-6);
}

TEST(CalibrationFile, HeaderVariants) {
    CalibrationMap records;
    // Key 7 and the two colour entries are markers carried through the blocks below, which
    // therefore depend on their order: the project file must leave them alone, and the next
    // calibration replaces the records.
    records[7][0] = Camera("kept");
    std::vector<ColorCorrectionTables> colors(2, identityColorCorrection());
    bool f = false, u = false;
    {
        VellimIStringStream in("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TrackingProject/>\n");
        readCameraCalibration(in, records, colors, f, u);
        EXPECT_EQ(records.size(), 1u);
        EXPECT_EQ(records[7][0].name, "kept");
        EXPECT_EQ(colors.size(), 2u);
    }
    {
        LogCapture log;
        // Between camera and frame an unknown line is logged and skipped.
        VellimIStringStream in(std::string("ov camera calibration v9\ncamera 0 a\nbogus line\n\tframe 0\n") +
                               kMinimalBlock + "bogus in a block is ignored\n");
        readCameraCalibration(in, records, colors, f, u);
        EXPECT_EQ(log.count("unrecognized version of calibration file, expected v0.2 or v0.3, got v9"), 1);
        EXPECT_EQ(log.count("trying to continue as v0.3..."), 1);
        EXPECT_EQ(log.count("The input line 'bogus line' could not be parsed"), 1);
        // Camera 0 is now the only entry. Had the reader kept the old key 7 as well, there would
        // be two.
        EXPECT_EQ(records.size(), 1u);
        EXPECT_EQ(colors.size(), 2u); // no colour section: the list stays as it was
    }
    {
        LogCapture log;
        std::map<uint64_t, Camera> single;
        // The single-record reader logs that it cannot handle a project file and returns without
        // an exception.
        VellimIStringStream in("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
        readCameraCalibrationSingle(in, single, colors, f, u);
        EXPECT_EQ(log.count("cannot read calibration from project files yet!"), 1);
    }
}

TEST(CalibrationFile, OlderFormatNormalisesPixelIntrinsics) {
    const std::string text =
        "0\n1000 0 648\n0 1000 486\n0 0 1\n0.0 0.0\n1 0 0 10\n0 1 0 20\n0 0 1 30\n\n"
        "1\n0.8 0 0.5\n0 0.8 0.375\n0 0 1\n0.0 0.0\n1 0 0 0\n0 1 0 0\n0 0 1 40\n";
    Readback r = readText(text);
    ASSERT_EQ(r.records.size(), 2u);
    // Pixel values are divided by twice the horizontal centre, 2 * 648 = 1296, which puts that
    // centre at 0.5. The vertical centre uses the same divisor: 486 / 1296 = 0.375. Camera 1 is
    // already normalised and must keep its 0.8.
    const CamMat4& K = r.records[0][0].getIntrinsics();
    EXPECT_NEAR(K(0, 0), 1000.0f / 1296, 1e-6);
    EXPECT_NEAR(K(0, 2), 0.5f, 1e-6);
    EXPECT_NEAR(K(1, 2), 486.0f / 1296, 1e-6);
    EXPECT_NEAR(r.records[0][0].getWorldToCamera()(2, 3), 30, 1e-6);
    EXPECT_NEAR(r.records[1][0].getIntrinsics()(0, 0), 0.8f, 1e-6);

    // The single-record reader needs no empty line and grows the colour list.
    std::map<uint64_t, Camera> single;
    std::vector<ColorCorrectionTables> colors;
    bool f = false, u = false;
    VellimIStringStream in("3\n0.8 0 0.5\n0 0.8 0.375\n0 0 1\n0.0 0.0\n1 0 0 0\n0 1 0 0\n0 0 1 40\n"
                           "4\n0.7 0 0.5\n0 0.7 0.375\n0 0 1\n0.0 0.0\n1 0 0 0\n0 1 0 0\n0 0 1 50\n");
    readCameraCalibrationSingle(in, single, colors, f, u);
    ASSERT_EQ(single.size(), 2u);
    EXPECT_NEAR(single[4].getWorldToCamera()(2, 3), 50, 1e-6);
    // The list grows up to the highest index read, so camera 4 needs five entries.
    EXPECT_EQ(colors.size(), 5u);
}

TEST(CalibrationFile, SingleReaderKeepsTheLastBlockPerCamera) {
    std::map<uint64_t, Camera> single;
    std::vector<ColorCorrectionTables> colors;
    bool f = false, u = false;
    std::string tables = "\tcolorCorrection\n\t\tred";
    // Each channel needs its full 256 values; a short row such as red 1 2 3 is refused. The
    // falling ramp runs from 255 to 0 and so differs from the identity table.
    for (int c = 0; c < 3; ++c) {
        if (c == 1) tables += "\n\t\tgreen";
        if (c == 2) tables += "\n\t\tblue";
        for (int k = 0; k < 256; ++k) tables += " " + std::to_string(255 - k);
    }
    tables += "\n";
    // The single-record reader accepts an unknown version word and a jump from frame 0 to frame 5,
    // which readCameraCalibration refuses.
    VellimIStringStream in(std::string("ov camera calibration anything\ncamera 2 x\n") + tables + "\tframe 0\n" +
                           kMinimalBlock + "\tframe 5\n\t\tsensorSize 20 10\n\t\tfocalLength 9\n\t\tcenterOffset 1 0\n");
    readCameraCalibrationSingle(in, single, colors, f, u);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[2].name, "x");
    EXPECT_NEAR(single[2].getSensorSize().x, 20, 1e-6);
    // Comes from the last block: 0.5 + 1 / 20 = 0.55. Frame 0, with no offset, would not give this
    // value.
    EXPECT_NEAR(single[2].getIntrinsics()(0, 2), 0.55f, 1e-6);
    ASSERT_EQ(colors.size(), 3u);
    EXPECT_EQ(colors[2][0], 255);
    EXPECT_EQ(colors[2][767], 0);
    // Camera 2 makes the list three long, and the entries below it are filled with identity
    // tables.
    EXPECT_EQ(colors[0], identityColorCorrection());
}

TEST(CalibrationFile, CheckCameraDefinitionMessages) {
    std::string m = "untouched";
    // The return value is true when something is missing. A complete definition gives false and
    // leaves the message as it was.
    EXPECT_FALSE(checkCameraDefinition(3, 0, true, true, m));
    EXPECT_EQ(m, "untouched");
    EXPECT_TRUE(checkCameraDefinition(3, 0, false, true, m));
    EXPECT_EQ(m, "The definition of camera 3 at frame 0 is missing required parameters:\nIntrinsic matrix\n");
    // The message is replaced, not appended to: the text of the previous call is still in m, yet
    // the heading may appear only once.
    EXPECT_TRUE(checkCameraDefinition(3, 0, false, false, m));
    EXPECT_EQ(m, "The definition of camera 3 at frame 0 is missing required parameters:\nIntrinsic matrix\n"
                 "Sensor size\n");
}

TEST(CalibrationFile, ReferenceDataIsSkipped) {
    // The payload for two patches of 224 bytes. Announcing 2 patches fits its 448 bytes, while
    // announcing 3 does not and brings the warning.
    const std::string patch(224 * 2, 'x');
    struct Case {
        std::string data;
        int warnings;
    } cases[] = {
        {"scale 1 width 625 height 400 patches 2\n" + base64Encode(patch.data(), patch.size()) + "\n", 0},
        {"scale 1 width 625 height 400 patches 3\n" + base64Encode(patch.data(), patch.size()) + "\n", 1},
        {"scale 1 width 0 height 400 patches 99999999999999999\nAAAA\n", 1},
        {"scale 1 width 17 height 400 patches 3\nAAAA\n", 0}, // not decoded
    };
    for (const auto& c : cases) {
        LogCapture log;
        Readback r = readText(std::string("ov camera calibration v0.3\ncamera 0 a\nreference data 1\n") + c.data +
                              "\tframe 0\n" + kMinimalBlock);
        EXPECT_EQ(log.count("Encountered corrupted background patch data in camera calibration, ignoring."), c.warnings)
            << c.data;
        // The data lines must be consumed together with their header even when the content is
        // rejected. A leftover line would be reported as unparsable here.
        EXPECT_EQ(log.count("could not be parsed"), 0) << c.data;
        EXPECT_EQ(r.records[0].size(), 1u);
    }
}

TEST(CalibrationFile, MalformedInputGivesCleanErrors) {
    TestCamera cam(0, "c");
    cam.setCalibrations({{0, makeRecord("OpenCV", 1)}, {10, makeRecord("Nuke", 2)}});
    DataTrack none;
    ForcePlateLoader plate(&none, 0, "P", makeRational(50, 1));
    const std::string valid = writeText({&cam}, {&plate}, true, false);
    // Both readers get the same text. The second one receives the colour list and flags the first
    // has filled, so it does not start from empty containers.
    expectCleanOnMalformed(valid, [](const std::string& text) {
        Readback r = readText(text);
        std::map<uint64_t, Camera> single;
        VellimIStringStream in(text);
        readCameraCalibrationSingle(in, single, r.colors, r.floorNotSet, r.unscaled);
    });
    // The older layout has no version line and takes its own path through the reader, so it gets a
    // separate run.
    const std::string older = "0\n1000 0 648\n0 1000 486\n0 0 1\n0.0 0.0\n1 0 0 10\n0 1 0 20\n0 0 1 30\n\n";
    expectCleanOnMalformed(older, [](const std::string& text) { readText(text); });
}
