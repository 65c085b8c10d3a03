// Which reader the calibration dispatch picks for a path, through both entry
// points, over every row of its table, unknown extensions and unreadable files.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "core/misc/VellimException.h"
#include "core/testutil/LogCapture.h"
#include "io/calibration/CalibrationDispatch.h"
#include "io/calibration/CalibrationTestUtil.h"

namespace {

// Bases of the expected camera keys, to which a row adds the camera's serial number: serial 4242
// gives OPTITRACK + 4242.
constexpr uint64_t OPTITRACK = 0x0B71001400000000ull;
constexpr uint64_t QUALISYS = 0x9A11515E00000000ull;

// The file content a row uses.
enum class Content { None, Fixture, Giant, OptiTrackCal, OptiTrackMcal, NotCalibration };

// One path and what both entry points must do with it. The flags choose the branch of the test:
// native is looked at before throws, and fileFallsBack concerns readCalibrationFile alone.
struct Row {
    const char* label;
    const char* fileName;
    Content content;
    const char* fixture;
    std::set<uint64_t> keys; // entries readCalibration must produce
    bool floorNotSet;
    bool throws;         // readCalibration raises (an unreadable file on a route that raises)
    bool native;         // the system's own reader (or a reader built beside the dispatch) is reached
    bool fileFallsBack;  // readCalibrationFile goes on to the system's own reader
    const char* message; // a log line the row must produce
};

// The eleven DLT numbers fill a 3x4 matrix row by row, with 1 as its last entry. The origin
// therefore lands at (640, 512), the middle of the image region. The digits in CAM12 give the key
// 12 that the table expects.
std::string giantFile() {
    // One camera named CAM12: a plain DLT of a camera 2.5 m in front of the origin.
    return "Bio Camera Calibration File\nv1.00\nCAMERA {\n NAME: CAM12\n DLT {\n"
           "-10\n0\n0.5\n640\n0\n10\n0.5\n512\n0\n0\n0.001\n }\n"
           " IMAGE_REGION {\n  LEFT_EDGE_X: 0\n  RIGHT_EDGE_X: 1280\n  TOP_EDGE_Y: 0\n  BOTTOM_EDGE_Y: 1024\n }\n}\n";
}

// Builds a header of 14 bytes and one camera record of 329 bytes, with zeros wherever nothing is
// written. The fields sit at odd offsets, so they are copied bytewise with memcpy instead of
// through typed pointers.
std::string optiTrackCal() {
    std::string s(14, '\0');
    const uint32_t sig = 0x46FEF3D3u, version = 24;
    std::memcpy(&s[0], &sig, 4);
    std::memcpy(&s[4], &version, 4);
    std::string r(329, '\0');
    r[0] = 1;
    r[5] = 1;
    const int32_t serial = 4242;
    const uint32_t w = 1280, h = 1024;
    std::memcpy(&r[6], &serial, 4);
    std::memcpy(&r[26], &w, 4);
    std::memcpy(&r[31], &h, 4);
    const double values[4] = {640, 512, 1000, 1000};
    // The doubles lie 9 bytes apart, which leaves one byte between neighbours: 150, 159, 168 and
    // 177.
    for (int i = 0; i < 4; ++i) std::memcpy(&r[150 + 9 * i], &values[i], 8);
    const double one = 1;
    // Nine doubles from offset 257 end exactly at byte 329. Ones at 0, 4 and 8 make them an
    // identity matrix.
    for (int i : {0, 4, 8}) std::memcpy(&r[257 + 8 * i], &one, 8);
    return s + r;
}

// Describes a camera with the same picture size, lens centre and focal lengths as the binary form,
// but as UTF-16 text. Serial C77 has to come out as the number 77.
std::string optiTrackMcal() {
    return utf16le("<calibrationProfile><Calibration><Cameras><Camera Serial=\"C77\">"
                   "<Attributes ImagerPixelWidth=\"1280\" ImagerPixelHeight=\"1024\"/>"
                   "<Intrinsic LensCenterX=\"640\" LensCenterY=\"512\" HorizontalFocalLength=\"1000\" "
                   "VerticalFocalLength=\"1000\"/><Extrinsic OrientMatrix0=\"1\" OrientMatrix4=\"1\" "
                   "OrientMatrix8=\"1\"/></Camera></Cameras></Calibration></calibrationProfile>");
}

// Several rows share an extension on purpose. The files track.txt, rig.txt and notes.txt give keys
// {0, 1}, {12} and none, so for text files the content counts as well. Missing files also differ
// by route: missing.xml is logged and leaves an empty map, while missing.txt raises from
// readCalibration.
const Row kRows[] = {
    {"fbx", "scene.fbx", Content::NotCalibration, nullptr, {}, false, false, false, false,
     "Unable to initialize FBX Importer"},
    {"fbxUpperCaseIsNative", "scene.FBX", Content::NotCalibration, nullptr, {}, false, false, true, true, nullptr},
    {"maya", "rig.mayacalibration", Content::NotCalibration, nullptr, {}, false, false, true, true, nullptr},
    {"lookAt", "rig.gcalib", Content::NotCalibration, nullptr, {}, false, false, true, true, nullptr},
    {"optiTrackCal", "rig.cal", Content::OptiTrackCal, nullptr, {OPTITRACK + 4242}, false, false, false, false,
     nullptr},
    {"bts", "rig.xml", Content::Fixture, "bts.xml", {0, 2}, false, false, false, false, nullptr},
    {"btsUnreadable", "missing.xml", Content::None, nullptr, {}, false, false, false, true,
     "failed to open BTS calibration file"},
    {"qualisysTxt", "rig.qca.txt", Content::Fixture, "qualisys_small.qca.txt", {1, 2, QUALISYS + 12345}, false,
     false, false, false, nullptr},
    {"boujouTxt", "track.txt", Content::Fixture, "boujou.txt", {0, 1}, false, false, false, false, nullptr},
    {"giantTxt", "rig.txt", Content::Giant, nullptr, {12}, false, false, false, false, nullptr},
    {"unreadableTxt", "missing.txt", Content::None, nullptr, {}, false, true, false, true,
     "failed to open Qualisys calibration file"},
    {"plainTextTxt", "notes.txt", Content::NotCalibration, nullptr, {}, false, false, false, true, nullptr},
    {"project", "shot.proj", Content::NotCalibration, nullptr, {}, false, false, false, true,
     "Loading calibration from Orvanti Forge 1 project files is not supported in this build"},
    {"vicon", "rig.xcp", Content::Fixture, "vicon_small.xcp", {1, 2130}, false, false, false, false, nullptr},
    {"viconUnreadable", "missing.xcp", Content::None, nullptr, {}, false, false, false, true,
     "failed to open Vicon calibration file"},
    {"optiTrackMcal", "rig.mcal", Content::OptiTrackMcal, nullptr, {OPTITRACK + 77}, false, false, false, false,
     nullptr},
    {"giantCalibration", "rig.giant_calibration", Content::Giant, nullptr, {12}, false, false, false, false, nullptr},
    {"giant", "rig.giant", Content::Giant, nullptr, {12}, false, false, false, false, nullptr},
    {"giantUnreadable", "missing.giant", Content::None, nullptr, {}, false, true, false, true, nullptr},
    {"toml", "rig.toml", Content::Fixture, "edge_cases.toml", {0, 1}, true, false, false, false, nullptr},
    {"tomlUnreadable", "missing.toml", Content::None, nullptr, {}, true, false, false, true, nullptr},
    {"csvExtrinsic", "camera_extrinsic.csv", Content::NotCalibration, nullptr, {}, true, false, true, true, nullptr},
    {"otherCsvIsNative", "joints.csv", Content::NotCalibration, nullptr, {}, false, false, true, true, nullptr},
    {"calibIsNative", "camera.calib", Content::NotCalibration, nullptr, {}, false, false, true, true, nullptr},
    {"noFullStopIsNative", "calibration", Content::NotCalibration, nullptr, {}, false, false, true, true, nullptr},
    {"unknownExtensionIsNative", "rig.unknownext", Content::NotCalibration, nullptr, {}, false, false, true, true,
     nullptr},
    {"unreadableNative", "missing.calib", Content::None, nullptr, {}, false, true, false, true, nullptr},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Row.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.label << " (" << row.fileName << ")"; }

// Recognised by the message text alone. If that wording changed, the rows for native readers would
// count as passed instead of skipped, because their other exceptions are accepted.
bool isStandIn(const VellimException& e) { return std::strstr(e.what(), "not available in this build") != nullptr; }

class CalibrationDispatch : public testing::TestWithParam<Row> {};

TEST_P(CalibrationDispatch, ChoosesTheReaderByExtension) {
    const Row& row = GetParam();
    TempFolder tmp;
    std::string path = tmp.file(row.fileName);
    // Content::None writes nothing, so the path then names a file that does not exist.
    switch (row.content) {
    case Content::None: break;
    case Content::Fixture: tmp.write(row.fileName, readBytes(calibrationFixture(row.fixture))); break;
    case Content::Giant: tmp.write(row.fileName, giantFile()); break;
    case Content::OptiTrackCal: tmp.write(row.fileName, optiTrackCal()); break;
    case Content::OptiTrackMcal: tmp.write(row.fileName, optiTrackMcal()); break;
    case Content::NotCalibration: tmp.write(row.fileName, "no calibration in here\n"); break;
    }

    // readCalibration
    {
        CalibrationMap map;
        CalibrationColorTables tables;
        // Both flags start as true, so a row that expects false shows that the call really cleared
        // them.
        bool floorNotSet = true, unscaled = true;
        // Has to exist before the call, since the row's message is counted from what is logged
        // during it.
        LogCapture log;
        if (row.native) {
            try {
                readCalibration(path, map, tables, {1280}, {1024}, floorNotSet, unscaled);
            } catch (const VellimException& e) {
                if (isStandIn(e)) {
                    // GTEST_SKIP returns from the whole test body, so readCalibrationFile is not
                    // tried for this row either.
                    GTEST_SKIP() << "the reader behind this row is built beside the dispatch and not merged yet: "
                                 << e.what();
                }
                // The real reader refuses text that is no calibration; that is fine here.
            }
            if (std::string(row.fileName) == "camera_extrinsic.csv") {
                // The flag started as true, so it must not have been cleared, whether the reader
                // returned or raised.
                EXPECT_TRUE(floorNotSet);
            }
        } else if (row.throws) {
            EXPECT_THROW(readCalibration(path, map, tables, {}, {}, floorNotSet, unscaled), VellimException);
        } else {
            // Not raising does not mean that cameras were found: a row for a missing file can end
            // here with an empty key set and a logged message.
            ASSERT_NO_THROW(readCalibration(path, map, tables, {}, {}, floorNotSet, unscaled));
            std::set<uint64_t> keys;
            for (const auto& e : map) keys.insert(e.first);
            // Comparing whole sets catches extra cameras as well as lost ones.
            EXPECT_EQ(keys, row.keys);
            EXPECT_EQ(floorNotSet, row.floorNotSet);
            EXPECT_FALSE(unscaled);
        }
        if (row.message) {
            EXPECT_GE(log.count(row.message), 1) << row.message;
        }
    }

    // readCalibrationFile
    {
        CameraMap cameras;
        // Starts with two entries, so the check for emptiness below proves that the call clears
        // old tables.
        CalibrationColorTables tables(2);
        bool floorNotSet = true, unscaled = true;
        if (row.fileFallsBack) {
            try {
                readCalibrationFile(path, cameras, tables, floorNotSet, unscaled);
                // For a missing file the fallback has to raise, so returning normally is the
                // failure. For other contents both outcomes are accepted, because the text may or
                // may not be refused.
                if (row.content == Content::None) {
                    ADD_FAILURE() << "an unreadable file must raise the stream's error";
                }
            } catch (const VellimException& e) {
                if (isStandIn(e)) {
                    GTEST_SKIP() << "the system's own reader is built beside the dispatch and not merged yet";
                }
            }
        } else {
            // Here the first reader's answer is final, so both entry points must agree on the keys
            // and on the floor flag.
            ASSERT_NO_THROW(readCalibrationFile(path, cameras, tables, floorNotSet, unscaled));
            EXPECT_TRUE(tables.empty());
            std::set<uint64_t> keys;
            for (const auto& e : cameras) keys.insert(e.first);
            EXPECT_EQ(keys, row.keys);
            EXPECT_EQ(floorNotSet, row.floorNotSet);
        }
    }
}

// The label becomes part of the test's name, so each must be unique and consist of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Rows, CalibrationDispatch, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.label); });

TEST(CalibrationDispatchFile, OneRecordPerCameraTakesTheLowestRecordNumber) {
    CameraMap cameras;
    // An entry already stored under the same key must be replaced: the name checked at the end is
    // "2130", not "old".
    cameras[2130] = Camera("old");
    CalibrationColorTables tables;
    bool floorNotSet = false, unscaled = false;
    // The focal length is stored divided by 2048, so frame 0 gives 1600 / 2048 = 0.78125. Picking
    // frame 5 would give about 0.830 and fail.
    readCalibrationFile(calibrationFixture("vicon_small.xcp"), cameras, tables, floorNotSet, unscaled);
    ASSERT_EQ(cameras.count(2130), 1u);
    // Frame 0 of the two key frames (frame 5 has a focal length of 1700 pixels).
    EXPECT_NEAR(cameras.at(2130).getIntrinsics()(0, 0), 1600.0 / 2048, 1e-6);
    EXPECT_EQ(cameras.at(2130).name, "2130");
}

// The rows whose readers live beside the dispatch must give what those readers
// give when called directly.
TEST(CalibrationDispatchRows, OwnAndSimpleFormatsReachTheirReaders) {
    // Reduces a map to its camera keys. The comparisons below are about which cameras arrive, not
    // about their parameters.
    const auto keysOf = [](const CalibrationMap& m) {
        std::set<uint64_t> keys;
        for (const auto& e : m) keys.insert(e.first);
        return keys;
    };
    CalibrationColorTables tables;
    bool floorNotSet = false, unscaled = false;

    CalibrationMap viaDispatch, direct;
    readCalibration(calibrationFixture("two_cameras.mayacalibration"), viaDispatch, tables, {}, {}, floorNotSet,
                    unscaled);
    ASSERT_TRUE(readMayaCalibration(calibrationFixture("two_cameras.mayacalibration"), direct));
    // Two empty maps would agree as well, so the direct reader must have found something.
    EXPECT_FALSE(direct.empty());
    EXPECT_EQ(keysOf(viaDispatch), keysOf(direct));

    // Emptied so that cameras from the previous format cannot mix into this comparison.
    viaDispatch.clear();
    direct.clear();
    // This format is read with picture sizes passed in, one width and height per camera, and both
    // calls must get the same ones.
    readCalibration(calibrationFixture("two_cameras.gcalib"), viaDispatch, tables, {1280, 1280}, {1024, 1024},
                    floorNotSet, unscaled);
    ASSERT_TRUE(readLookAtCalibration(calibrationFixture("two_cameras.gcalib"), direct, {1280, 1280}, {1024, 1024}));
    EXPECT_FALSE(direct.empty());
    EXPECT_EQ(keysOf(viaDispatch), keysOf(direct));

    // A native file written by our own writer, under a name without extension.
    TempFolder tmp;
    const std::string path = tmp.file("camera.calib");
    ASSERT_TRUE(writeCameraListCalibration(path.c_str(), {}, true, false));
    viaDispatch.clear();
    // Reset to false, so that the true expected below must come from reading the file.
    floorNotSet = false;
    readCalibration(path, viaDispatch, tables, {}, {}, floorNotSet, unscaled);
    // The file was written from an empty camera list, so an empty map is the right answer here,
    // not a failed read.
    EXPECT_TRUE(viaDispatch.empty());
    EXPECT_TRUE(floorNotSet);
}

} // namespace
