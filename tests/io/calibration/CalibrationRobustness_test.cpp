// Damaged input for every importer: truncated files, malformed XML, absurd
// numbers and random bytes must give a clean answer (checked under the
// address and undefined-behaviour sanitizers), never a crash or an exception.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "io/calibration/BoujouCalibration.h"
#include "io/calibration/BtsCalibration.h"
#include "io/calibration/CalibrationTestUtil.h"
#include "io/calibration/GiantCalibration.h"
#include "io/calibration/OptiTrackCalibration.h"
#include "io/calibration/QualisysCalibration.h"
#include "io/calibration/TomlCalibration.h"
#include "io/calibration/ViconCalibration.h"

namespace {

struct Importer {
    const char* name;
    // Takes the path of a file, not its content, and fills the map; the result tells whether the
    // import succeeded.
    std::function<bool(const std::string&, CalibrationMap&)> read;
    std::string sample; // a valid file of the format
};

// The eleven DLT numbers are the usual form of a 3 by 4 projection whose last element is fixed at
// 1.
std::string giantSample() {
    return "Bio Camera Calibration File\nv1.00\nCAMERA {\n NAME: CAM1\n DLT {\n"
           "-10\n0\n0.5\n640\n0\n10\n0.5\n512\n0\n0\n0.001\n }\n DISTORTION {\n  RADIAL1: 0.5\n }\n"
           " IMAGE_REGION {\n  LEFT_EDGE_X: 0\n  RIGHT_EDGE_X: 1280\n  TOP_EDGE_Y: 0\n  BOTTOM_EDGE_Y: 1024\n }\n}\n";
}

// Plain text here; importers() converts it to UTF-16. Only elements 0, 4 and 8 of the orientation
// are given and Y and Z are left out, yet SamplesImport requires the import to succeed.
std::string mcalSample() {
    return "<calibrationProfile><Calibration><Cameras><Camera Serial=\"C77\">"
           "<Attributes ImagerPixelWidth=\"1280\" ImagerPixelHeight=\"1024\" Revision=\"21\"/>"
           "<Intrinsic LensCenterX=\"640\" LensCenterY=\"512\" HorizontalFocalLength=\"1000\" "
           "VerticalFocalLength=\"1000\" k1=\"0.1\"/><Extrinsic X=\"1\" OrientMatrix0=\"1\" OrientMatrix4=\"1\" "
           "OrientMatrix8=\"1\"/></Camera></Cameras></Calibration></calibrationProfile>";
}

std::string calSample() {
    // The layout adds up to 699 bytes: a header of 14, a record of 329 from 14, a gap of 16 + 11
    // from 343, and a second record from 370 to the end. Bytes not set below stay zero.
    std::string s(14 + 329 * 2 + 16 + 11, '\0');
    const uint32_t sig = 0x46FEF3D3u, version = 24;
    std::memcpy(&s[0], &sig, 4);
    std::memcpy(&s[4], &version, 4);
    for (size_t base : {size_t(14), size_t(14 + 329 + 27)}) {
        s[base] = 1;
        s[base + 5] = 1;
        const uint32_t w = 1280, h = 1024;
        // memcpy is used because the fields are not aligned: in the first record the width starts
        // at byte 40 and the height at byte 45.
        std::memcpy(&s[base + 26], &w, 4);
        std::memcpy(&s[base + 31], &h, 4);
        const double v[4] = {640, 512, 1000, 1000};
        // Each 8-byte double takes a 9-byte step, so the four values start at 150, 159, 168 and
        // 177 within the record.
        for (int i = 0; i < 4; ++i) std::memcpy(&s[base + 150 + 9 * size_t(i)], &v[i], 8);
    }
    const char marker[16] = {1, 0, 0, char(0x80), 0x3F, 1, 0, 0, char(0x80), 0x3F, 1, 0, 0, char(0x80), 0x3F, 1};
    std::memcpy(&s[14 + 329], marker, 16);
    return s;
}

// The list is built anew on each call, including reading the fixtures. The cal entry has to stay
// last, because AbsurdNumbers fetches it with back().
std::vector<Importer> importers() {
    auto mcal = [](const std::string& p, CalibrationMap& m) { return readOptiTrackMcal(p, m); };
    return {
        {"vicon", readViconXcpCalibration, readBytes(calibrationFixture("vicon_small.xcp"))},
        {"qualisys", readQualisysCalibration, readBytes(calibrationFixture("qualisys_small.qca.txt"))},
        {"bts", readBtsCalibration, readBytes(calibrationFixture("bts.xml"))},
        {"boujou", readBoujouCalibration, readBytes(calibrationFixture("boujou.txt"))},
        {"toml", readTomlCalibration, readBytes(calibrationFixture("edge_cases.toml"))},
        {"giant", readGiantCalibration, giantSample()},
        {"mcal", mcal, utf16le(mcalSample())},
        {"cal", readOptiTrackCal, calSample()},
    };
}

// The importer's result is ignored on purpose: damaged input may be accepted or refused, as long
// as no exception comes out. A fresh map per call keeps earlier results out.
void expectClean(const Importer& imp, const std::string& path, const std::string& what) {
    CalibrationMap map;
    EXPECT_NO_THROW(imp.read(path, map)) << imp.name << ": " << what;
}

} // namespace

// Proves that the undamaged samples import. Without this, the damage tests could pass on samples
// that are turned down at the first line.
TEST(CalibrationRobustness, SamplesImport) {
    TempFolder tmp;
    for (const Importer& imp : importers()) {
        CalibrationMap map;
        EXPECT_TRUE(imp.read(tmp.write(std::string("sample_") + imp.name, imp.sample), map)) << imp.name;
        EXPECT_FALSE(map.empty()) << imp.name;
    }
}

TEST(CalibrationRobustness, TruncatedFiles) {
    TempFolder tmp;
    for (const Importer& imp : importers()) {
        const size_t n = imp.sample.size();
        // Spreads the cuts over the file: 699 bytes give a step of 699 / 61 = 11 and 64 cuts.
        // Samples under 61 bytes are cut at each length, and cut 0 gives an empty file.
        for (size_t cut = 0; cut < n; cut += std::max<size_t>(1, n / 61))
            expectClean(imp, tmp.write(imp.name, imp.sample.substr(0, cut)), "cut at " + std::to_string(cut));
    }
}

TEST(CalibrationRobustness, MalformedXml) {
    TempFolder tmp;
    const std::vector<std::pair<std::string, std::string>> damage = {
        {"\"", ""}, {">", ""}, {"<", "<<"}, {"/>", ">"}, {"=", " "}, {"</", "<"}};
    for (const Importer& imp : importers()) {
        // Leaves out the formats without tags. The UTF-16 sample stays in, but two-character
        // patterns are not found there because a zero byte follows each character.
        if (imp.sample.find('<') == std::string::npos) continue;
        for (const auto& d : damage) {
            std::string text = imp.sample;
            // Damage every occurrence after the first few so that the document starts fine.
            size_t pos = text.find(d.first, text.size() / 3);
            if (pos == std::string::npos) continue;
            // Changes one place per file, the first match from a third of the text onward. In the
            // UTF-16 sample, removing or adding a single byte also shifts the character pairs
            // after it.
            text.replace(pos, d.first.size(), d.second);
            expectClean(imp, tmp.write(imp.name, text), "replacing '" + d.first + "'");
        }
        // An element cut in the middle of an attribute value, and unbalanced tags.
        expectClean(imp, tmp.write(imp.name, imp.sample + "<Camera DEVICEID=\"1"), "open attribute");
        expectClean(imp, tmp.write(imp.name, "</Cameras>" + imp.sample), "closing tag first");
    }
}

TEST(CalibrationRobustness, AbsurdNumbers) {
    TempFolder tmp;
    const char* numbers[] = {"1e308", "-1e308", "nan", "inf", "0", "-0", "99999999999999999999", "1e-320", "-5"};
    for (const Importer& imp : importers()) {
        // Digit runs only make sense in single-byte text. In UTF-16 a zero byte splits 1280 into
        // four runs, and in the binary format digits are chance byte values.
        if (std::string(imp.name) == "cal" || std::string(imp.name) == "mcal") continue;
        for (const char* number : numbers) {
            // Replace every number of the sample by the absurd one, one digit run at a time.
            std::string text = imp.sample;
            std::string out;
            bool inNumber = false;
            for (char c : text) {
                const bool digit = c >= '0' && c <= '9';
                // The replacement is written once at the start of a run and the remaining digits
                // are dropped: with nan, 0.5 becomes nan.nan and CAM1 becomes CAMnan.
                if (digit && !inNumber) out += number;
                if (!digit) out += c;
                inNumber = digit;
            }
            expectClean(imp, tmp.write(imp.name, out), number);
        }
    }
    // Absurd values in the binary records.
    std::string cal = calSample();
    // Offsets within the first record: width, height, the first and third double, and one place
    // the sample leaves at zero.
    for (size_t off : {size_t(14 + 26), size_t(14 + 31), size_t(14 + 150), size_t(14 + 168), size_t(14 + 257)}) {
        std::string bad = cal;
        // Eight bytes of 0xFF make a double NaN and a 4-byte unsigned field 4294967295. Starting
        // at the width, they also reach into the height.
        for (size_t i = 0; i < 8; ++i) bad[off + i] = char(0xFF);
        expectClean(importers().back(), tmp.write("cal", bad), "bytes at " + std::to_string(off));
    }
}

TEST(CalibrationRobustness, RandomBytes) {
    TempFolder tmp;
    // The fixed seed repeats the same sequence on each run, so a failing round can be reproduced.
    // Adding an importer or another draw changes the inputs that follow.
    std::mt19937 rng(1234);
    for (const Importer& imp : importers()) {
        for (int round = 0; round < 12; ++round) {
            std::string bytes(size_t(rng() % 4096), '\0');
            for (char& c : bytes) c = char(rng() & 0xFF);
            // Half of the rounds keep the format's first bytes so that parsing goes deeper.
            if (round % 2) bytes = imp.sample.substr(0, std::min<size_t>(imp.sample.size(), 64)) + bytes;
            expectClean(imp, tmp.write(imp.name, bytes), "random round " + std::to_string(round));
            // Random flips inside a valid file.
            std::string flipped = imp.sample;
            // The check for an empty string also prevents a modulo by zero. Positions may repeat,
            // so at most eight bytes change.
            for (int k = 0; k < 8 && !flipped.empty(); ++k) flipped[rng() % flipped.size()] = char(rng() & 0xFF);
            expectClean(imp, tmp.write(imp.name, flipped), "flip round " + std::to_string(round));
        }
    }
}
