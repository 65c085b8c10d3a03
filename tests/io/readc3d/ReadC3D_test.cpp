/*
 * Tests readC3D, which turns a C3D motion capture file into a list of MarkerBuffers with
 * timestamps, labels and optional curve rows. Input comes from three sources: external sample
 * files compared with a Python reader, files a Python writer builds from JSON fixtures, and files
 * of C3DWriter. Most tests build a file, call the read() wrapper and compare markers, ids and
 * times with values worked out from the fixture. Malformed input is made by patching or cutting
 * the bytes of a good file, and refusals are checked through WarningCapture or the exception text.
 * The log callback is global, so captured warnings live in one list behind a mutex.
 */
#include "io/readc3d/ReadC3D.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <sys/stat.h>

#include "core/buffer/PoseBuffer.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/MarkerBuffer.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "io/motion/C3DWriter.h"
#include "io/motion/MotionTestUtil.h"
#include "testpaths.h"

using namespace motiontest;

namespace {

using Buffers = std::vector<std::shared_ptr<MarkerBuffer>>;

// Warnings the reader logs, for the refusals that must name the file.
std::mutex warningsLock;
// Filled by collectWarnings and guarded by warningsLock. It sits at namespace level because the
// callback is a plain function with no object to write to.
std::vector<std::string> warnings;
void collectWarnings(int level, const std::string& text) {
    if (level != LOG_WARNING) return;
    std::lock_guard<std::mutex> lock(warningsLock);
    warnings.push_back(text);
}
// Collects the warnings logged during its lifetime. Construction empties the shared list, so keep
// one instance alive at a time: a second one would wipe what the first had gathered.
struct WarningCapture {
    WarningCapture() {
        std::lock_guard<std::mutex> lock(warningsLock);
        warnings.clear();
        addLogCallback(collectWarnings);
    }
    ~WarningCapture() { removeLogCallback(collectWarnings); }
    // Matches a part of the text, so a test can name just the piece of a warning it cares about.
    // The lock is needed because the callback may append at the same time.
    bool any(const std::string& part) const {
        std::lock_guard<std::mutex> lock(warningsLock);
        for (const std::string& w : warnings)
            if (w.find(part) != std::string::npos) return true;
        return false;
    }
    std::string all() const {
        std::lock_guard<std::mutex> lock(warningsLock);
        std::string s;
        for (const std::string& w : warnings) s += w + "\n";
        return s;
    }
};

// Text that does not parse gives an empty object and no error, so callers must check that the
// content they need is there.
QJsonObject jsonFile(const std::string& path) {
    const std::string text = readFile(path);
    return QJsonDocument::fromJson(QByteArray(text.data(), int(text.size()))).object();
}

// A file of the independent writer (tests/tools/c3d_write.py) from its JSON description.
std::string writeC3D(const TempDir& dir, const std::string& name, const QJsonObject& fixture) {
    // The description is kept beside the result as name.json, so names within one test directory
    // must differ. A failing script is reported by EXPECT, since ASSERT cannot be used in a
    // function that returns a value.
    const std::string fixturePath = dir.file(name + ".json"), out = dir.file(name);
    writeFile(fixturePath, QJsonDocument(fixture).toJson().toStdString());
    const std::string cmd =
        std::string("/usr/bin/python3 '") + ORVANTI_TEST_TOOLS + "/c3d_write.py' '" + fixturePath + "' '" + out + "'";
    EXPECT_EQ(run(cmd), 0) << cmd;
    return out;
}

// The fourth number w is the residual word. The default 0 marks a valid observation, even at the
// origin.
QJsonArray point(double x, double y, double z, double w = 0) { return QJsonArray{x, y, z, w}; }

// n frames of one point at (b + 1, 2, 3): the x coordinate tells the frame.
QJsonArray framesCounting(int n) {
    QJsonArray frames;
    for (int b = 0; b < n; ++b) frames.append(QJsonArray{point(b + 1, 2, 3)});
    return frames;
}

// Argument order suited to the tests, with no curve file. A negative frameStep keeps the file's
// own frame rate, and start is the timestamp of the first output frame in microseconds.
bool read(const std::string& path, Buffers& out, std::vector<std::string>& labels,
          const std::vector<std::string>& names, double frameStep = -1.0, std::shared_ptr<Skeleton> skeleton = nullptr,
          int64_t start = 0) {
    return readC3D(skeleton, path, start, frameStep, names, out, labels, "", nullptr);
}

class ReadC3DTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!havePython("struct json")) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "no /usr/bin/python3";
    }
    TempDir dir;
};

// --- Files of other tools, against the independent reader -------------------

float unitFactor(const QJsonValue& units, double scale) {
    std::string u = units.isArray() ? units.toArray()[0].toString().toStdString() : units.toString().toStdString();
    if (units.isUndefined()) u = "mm";
    if (u == "mm") return 1.0f;
    if (u == "cm") return 10.0f;
    if (u == "m") return 1000.0f;
    if (u == "inch") return 25.4f;
    return float(1.0 / std::fabs(scale));
}

TEST_F(ReadC3DTest, FilesOfOtherToolsAgreeWithTheIndependentReader) {
    struct Case {
        const char* file;
        float factor;   // what the file's POINT:UNITS must give
        const char* up; // its Y_SCREEN ("" absent)
        bool cutShort;
    };
    const Case cases[] = {{"FP_Type1.c3d", 1000.0f, "+Y", false},
                          {"FP_Type3.c3d", 1.0f, "-Z", false},
                          {"Optotrak.c3d", 1.0f, "", true}, // UNITS is an array of "mm" rows
                          {"C3DRotationExample.c3d", 1.0f, "", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = std::string(ORVANTI_EXTERNAL_DATA) + "/c3d/" + c.file;
        ORVANTI_REQUIRE_EXTERNAL(path);
        const std::string json = dir.file(std::string(c.file) + ".json");
        ASSERT_EQ(run("/usr/bin/python3 '" + std::string(ORVANTI_TEST_TOOLS) + "/c3d_read.py' '" + path + "' '" + json +
                      "' --frames"),
                  0);
        const QJsonObject ref = jsonFile(json);
        const QJsonObject pointGroup = ref["groups"].toObject()["POINT"].toObject();
        const double scale = pointGroup["SCALE"].toObject()["value"].toDouble();
        const double rate = pointGroup["RATE"].toObject()["value"].toDouble();
        const QJsonArray refFrames = ref["frames"].toArray();
        // Also catches a reference file that could not be parsed, since that arrives here as an
        // empty object.
        ASSERT_FALSE(refFrames.isEmpty());
        std::vector<std::string> refLabels;
        for (const QJsonValue& v : pointGroup["LABELS"].toObject()["value"].toArray())
            refLabels.push_back(v.toString().toStdString());
        const float f = unitFactor(pointGroup["UNITS"].toObject()["value"], scale);
        // Holds the helper itself to a constant from the table, so that a mistake shared by
        // unitFactor and the reader cannot pass unnoticed.
        EXPECT_EQ(f, c.factor);
        EXPECT_EQ(pointGroup["Y_SCREEN"].toObject()["value"].toString().toStdString(), c.up);

        Buffers out;
        std::vector<std::string> labels;
        // Every label asked for by name: marker id k is the first point whose
        // label (or its part after ':') begins with label k.
        // Optotrak.c3d is cut: its POINT:FRAMES promises more float frames than
        // it holds, which raises at the first missing one, after the frames read.
        if (c.cutShort) {
            try {
                read(path, out, labels, refLabels, -1.0, nullptr, 1000);
                ADD_FAILURE() << "a cut file of float frames read to the end";
            } catch (const VellimException& e) {
                EXPECT_STREQ(e.what(), "Failed to parse c3d file, unexpected eof...");
            }
        } else {
            ASSERT_TRUE(read(path, out, labels, refLabels, -1.0, nullptr, 1000));
        }
        // The reader returns one label per point of the file, which may be more than LABELS lists,
        // so the comparison after this stops at the shorter list.
        ASSERT_EQ(labels.size(), refFrames[0].toArray().size());
        for (size_t i = 0; i < refLabels.size() && i < labels.size(); ++i) EXPECT_EQ(labels[i], refLabels[i]);
        ASSERT_EQ(int(out.size()), refFrames.size());
        const double step = 1e6 / rate;
        // Truncation applies to the finished sum and not to the step. At 60 Hz the third frame
        // falls on 1000 + 2 * 16666.67 = 34333.33 and is stamped 34333; a truncated step would
        // give 34332 and drift further with each frame.
        EXPECT_EQ(out.back()->timestamp, int64_t(std::trunc(1000 + (out.size() - 1) * step)));

        // Repeats the reader's choice of point for each name. With the labels "A10" and "A1", the
        // name "A1" already matches "A10", so pointOf[1] is 0. The search cannot fail, because at
        // the latest a label matches itself.
        std::vector<size_t> pointOf(refLabels.size());
        for (size_t k = 0; k < refLabels.size(); ++k) {
            pointOf[k] = k;
            for (size_t i = 0; i < refLabels.size(); ++i) {
                const std::string& l = refLabels[i];
                const size_t colon = l.rfind(':');
                if (l.compare(0, refLabels[k].size(), refLabels[k]) == 0 ||
                    (colon != std::string::npos && l.compare(colon + 1, refLabels[k].size(), refLabels[k]) == 0)) {
                    pointOf[k] = i;
                    break;
                }
            }
        }
        const std::string up = c.up;
        for (int b : {0, refFrames.size() / 2, refFrames.size() - 1}) {
            SCOPED_TRACE(b);
            const QJsonArray pts = refFrames[b].toArray();
            // Two names can lead to the same point, so selection is marked per point first and
            // then counted. That way a shared point adds one marker and not two.
            size_t expected = 0;
            std::vector<bool> selected(pts.size(), false);
            for (size_t k = 0; k < refLabels.size(); ++k) selected[pointOf[k]] = true;
            for (int i = 0; i < pts.size(); ++i) {
                const QJsonArray p = pts[i].toArray();
                const bool zero = p[0].toDouble() == 0 && p[1].toDouble() == 0 && p[2].toDouble() == 0;
                const double w = p[3].toDouble();
                // A point counts as missing when it lies at the origin and its fourth value says
                // so. In float files (negative scale) that value is truncated, so -65536.5 still
                // becomes -65536 and is missing, while -65537 is out of range and the point stays.
                const bool invalid = zero && (scale < 0 ? (w <= -1 && w > -65537) : (w == -1));
                if (selected[i] && !invalid) ++expected;
            }
            ASSERT_EQ(out[b]->markers.size(), expected);
            for (const Marker& m : out[b]->markers) {
                ASSERT_GE(m.pointId, 0);
                const QJsonArray p = pts[int(pointOf[size_t(m.pointId)])].toArray();
                // The reference scales integer coordinates by POINT:SCALE; the file's unit factor replaces it.
                const double k = scale < 0 ? 1.0 : 1.0 / scale;
                double x = f * float(p[0].toDouble() * k), y = f * float(p[1].toDouble() * k),
                       z = f * float(p[2].toDouble() * k);
                // make_pair copies both old values before tie assigns them, so y is not
                // overwritten before z needs it. For "-Z" the point (1, 2, 3) becomes (1, -3, 2).
                if (up == "-Z") std::tie(y, z) = std::make_pair(-z, y);
                if (up == "+Z") std::tie(y, z) = std::make_pair(z, -y);
                EXPECT_NEAR(m.target[0], x, 1e-3);
                EXPECT_NEAR(m.target[1], y, 1e-3);
                EXPECT_NEAR(m.target[2], z, 1e-3);
                EXPECT_EQ(m.type, Marker::MARKER_3D);
                // No skeleton is passed to these reads, so the markers keep joint 0.
                EXPECT_EQ(m.joint, 0);
            }
        }
    }
}

// --- Files of the independent writer -----------------------------------------

TEST_F(ReadC3DTest, UnitsAndUpAxisTurnPointsOntoMillimetresWithYUp) {
    struct Case {
        const char* units; // nullptr: no POINT:UNITS
        double scale;
        const char* yScreen; // nullptr: absent
        Float3 expected;     // of the point (1, 2, 3)
        const char* warning;
    };
    // The sign of scale selects the storage form: negative means float coordinates, positive means
    // integers. The unit factor is applied in both, as in the row "cm", 0.1, "+Z": (1, 2, 3) turns
    // to (1, 3, -2) and then times 10 gives (10, 30, -20).
    const Case cases[] = {
        {"mm", -1, "+Z", {1, 3, -2}, nullptr},
        {"mm", -1, "-Z", {1, -3, 2}, nullptr},
        {"mm", -1, "+X", {-2, 1, 3}, nullptr},
        {"mm", -1, "-X", {2, -1, 3}, nullptr},
        {"mm", -1, "+Y", {1, 2, 3}, nullptr},
        {"mm", -1, "+y", {1, 2, 3}, nullptr},
        {"mm", -1, "-Y", {1, -2, -3}, nullptr}, // half a turn about X
        {"mm", -1, "Z+", {1, 2, 3}, "C3D: unrecognized up-axis. assuming +Y."},
        {"mm", -1, "+Q", {1, 2, 3}, "C3D: unrecognized up-axis. assuming +Y."},
        {"mm", -1, "+ZZ", {1, 2, 3}, nullptr}, // not two characters: not used
        {"m", -1, nullptr, {1000, 2000, 3000}, nullptr},
        {"m ", -1, nullptr, {1, 2, 3}, nullptr}, // falls back to 1/|SCALE|
        {"m ", -0.5, nullptr, {2, 4, 6}, nullptr},
        {"cm", -1, nullptr, {10, 20, 30}, nullptr},
        {"inch", -1, nullptr, {25.4f, 50.8f, 76.2f}, nullptr},
        {"mm  ", -1, nullptr, {1, 2, 3}, nullptr},
        {nullptr, -0.25, nullptr, {1, 2, 3}, nullptr}, // no UNITS: millimetres
        {"mm", 0.5, nullptr, {1, 2, 3}, nullptr},      // integer form: not multiplied by SCALE
        {"xx", 0.1, nullptr, {10, 20, 30}, nullptr},   // integer form, unknown units: 1/SCALE
        {"cm", 0.1, "+Z", {10, 30, -20}, nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.units ? c.units : "(none)") + " " + std::to_string(c.scale) + " " +
                     (c.yScreen ? c.yScreen : "(none)"));
        QJsonObject fixture{{"labels", QJsonArray{"P"}},
                         {"scale", c.scale},
                         {"frames", QJsonArray{QJsonArray{point(1, 2, 3)}}}};
        // An explicit JSON null asks the writer for a file without POINT:UNITS. For Y_SCREEN the
        // key is simply left out instead.
        fixture["units"] = c.units ? QJsonValue(c.units) : QJsonValue();
        if (c.yScreen) fixture["yScreen"] = c.yScreen;
        const std::string path = writeC3D(dir, "u" + std::to_string(n++) + ".c3d", fixture);
        // Created after the file is written and once per case, so a warning from an earlier case
        // cannot satisfy this one.
        WarningCapture log;
        Buffers out;
        std::vector<std::string> labels;
        ASSERT_TRUE(read(path, out, labels, {"P"}));
        ASSERT_EQ(out.size(), 1u);
        ASSERT_EQ(out[0]->markers.size(), 1u);
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(out[0]->markers[0].target[a], c.expected[a], 1e-4) << a;
        if (c.warning) {
            EXPECT_TRUE(log.any(c.warning)) << log.all();
        }
    }
}

TEST_F(ReadC3DTest, OutputFramesCarryTheFirstFileFrameAtOrAfterTheirTime) {
    // 100 Hz: file frame b at b * 10000 us; the x coordinate is b + 1.
    const std::string path =
        writeC3D(dir, "rate.c3d", QJsonObject{{"labels", QJsonArray{"P"}}, {"rate", 100.0}, {"frames", framesCounting(10)}});
    struct Case {
        double frameStep;
        std::vector<int> carried; // file frame of each output frame
    };
    // Output k lies at k * step and takes the next file frame at or after it. With a step of
    // 33333.33 the times 0, 33333 and 66666 give frames 0, 4 and 7; the next time, 99999, is past
    // the last frame at 90000, so the output ends there.
    const Case cases[] = {
        {33333.33, {0, 4, 7}},
        {-1.0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {5000.0, {0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9}}, // repeats; none after the last
        {45000.0, {0, 5, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frameStep);
        Buffers out;
        out.push_back(std::make_shared<MarkerBuffer>(std::vector<Marker>{}, -7)); // kept: the list is appended to
        // Unlike the buffer list, the label list is replaced, so this entry must be gone after the
        // read.
        std::vector<std::string> labels{"stale"};
        ASSERT_TRUE(read(path, out, labels, {"P"}, c.frameStep, nullptr, 500));
        EXPECT_EQ(labels, std::vector<std::string>{"P"});
        ASSERT_EQ(out.size(), c.carried.size() + 1);
        EXPECT_EQ(out[0]->timestamp, -7);
        const double step = c.frameStep < 0 ? 10000.0 : c.frameStep;
        for (size_t k = 0; k < c.carried.size(); ++k) {
            ASSERT_EQ(out[k + 1]->markers.size(), 1u);
            EXPECT_EQ(out[k + 1]->markers[0].target[0], float(c.carried[k] + 1)) << k;
            // The exact step is multiplied before truncation: for k = 2 and a step of 33333.33 the
            // time is 500 + 66666.66, stamped 67166.
            EXPECT_EQ(out[k + 1]->timestamp, int64_t(std::trunc(500 + k * step))) << k;
        }
    }
}

TEST_F(ReadC3DTest, FrameLayoutFollowsCountsOfPointsAnalogValuesAndRotations) {
    struct Case {
        const char* name;
        QJsonObject extra;
        int pointsPerFrame; // written per frame
        const char* warning;
    };
    // The reader has to skip the right number of analog values to find the next frame. In
    // "analog", 2 channels at twice the point rate make 4 values per frame; in "analogint", 300 Hz
    // gives 2 * 3 = 6. Where the two point counts disagree, the rows expect the larger one and a
    // warning.
    const Case cases[] = {
        // POINT:USED 2 while the header says 3: three points per frame.
        {"used", QJsonObject{{"used", 2}}, 3, "C3D: POINT:USED = 2 while the header says it is 3"},
        {"header", QJsonObject{{"headerPoints", 2}, {"used", 3}}, 3, "C3D: POINT:USED = 3 while the header says it is 2"},
        // Analog values between frames: 2 channels at twice the point rate.
        {"analog", QJsonObject{{"analogUsed", 2}, {"analogRate", 200.0}, {"analogPerFrame", 4}}, 3, nullptr},
        // Without ANALOG:RATE the analog rate is the point rate.
        {"analognorate", QJsonObject{{"analogUsed", 3}, {"analogPerFrame", 3}}, 3, nullptr},
        {"analogint", QJsonObject{{"analogUsed", 2}, {"analogRate", 300.0}, {"analogPerFrame", 6}, {"scale", 0.1}}, 3, nullptr},
        {"rotations", QJsonObject{{"rotationUsed", 2}}, 3, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonArray frames;
        for (int b = 0; b < 4; ++b) {
            QJsonArray pts;
            // The x value encodes frame and point: 23 is point 2 of frame 2. A reader that skips
            // too much or too little between frames would show up as a wrong number here.
            for (int i = 0; i < c.pointsPerFrame; ++i) pts.append(point(10 * b + i + 1, 100 + i, 200 + b));
            frames.append(pts);
        }
        QJsonObject fixture{{"labels", QJsonArray{"A", "B", "C"}}, {"frames", frames}};
        // Keys in extra are added to the fixture or replace those already in it.
        for (auto it = c.extra.begin(); it != c.extra.end(); ++it) fixture[it.key()] = it.value();
        const std::string path = writeC3D(dir, std::string(c.name) + ".c3d", fixture);
        WarningCapture log;
        Buffers out;
        std::vector<std::string> labels;
        // The names are given in the opposite order to the points, so that ids and positions
        // differ. "B" is not asked for and yields no marker, but its label is still returned.
        ASSERT_TRUE(read(path, out, labels, {"C", "A"}));
        ASSERT_EQ(labels.size(), 3u);
        ASSERT_EQ(out.size(), 4u);
        const float k = 1.0f; // "mm": integer coordinates are not multiplied by POINT:SCALE
        for (int b = 0; b < 4; ++b) {
            ASSERT_EQ(out[b]->markers.size(), 2u);
            // Markers in point order; ids are the places in the name list.
            EXPECT_EQ(out[b]->markers[0].pointId, 1);
            EXPECT_NEAR(out[b]->markers[0].target[0], k * (10 * b + 1), 1e-3);
            EXPECT_EQ(out[b]->markers[1].pointId, 0);
            EXPECT_NEAR(out[b]->markers[1].target[0], k * (10 * b + 3), 1e-3);
            EXPECT_NEAR(out[b]->markers[1].target[2], k * (200 + b), 1e-3);
        }
        if (c.warning) {
            EXPECT_TRUE(log.any(c.warning)) << log.all();
        }
    }
}

TEST_F(ReadC3DTest, InvalidPointsAreDroppedAndNamesAndSkeletonMarkersSelect) {
    // Integer form: (0, 0, 0) with residual 0xFFFF is no observation, with 0 it is one.
    {
        // Both points lie at the origin and differ in the residual alone, so the one marker that
        // remains must be B with id 1.
        const std::string path = writeC3D(dir, "int.c3d",
                                          QJsonObject{{"labels", QJsonArray{"A", "B"}},
                                                      {"scale", 0.1},
                                                      {"units", "mm"},
                                                      {"frames", QJsonArray{QJsonArray{point(0, 0, 0, 0xFFFF), point(0, 0, 0, 0)}}}});
        Buffers out;
        std::vector<std::string> labels;
        ASSERT_TRUE(read(path, out, labels, {"A", "B"}));
        ASSERT_EQ(out.size(), 1u);
        ASSERT_EQ(out[0]->markers.size(), 1u);
        EXPECT_EQ(out[0]->markers[0].pointId, 1);
    }
    // Float form: a fourth word at the origin that truncates to -1 ... -65536
    // is invalid; -0.5 truncates to 0 and -65537 is past the 16-bit range.
    {
        const std::string path = writeC3D(
            dir, "float.c3d",
            QJsonObject{{"labels", QJsonArray{"A", "B", "C", "D", "E", "F", "G"}},
                        {"frames", QJsonArray{QJsonArray{point(0, 0, 0, -1), point(0, 0, 0, 0), point(0, 0, 0, -70000),
                                                         point(1, 0, 0, -1), point(0, 0, 0, -0.5),
                                                         point(0, 0, 0, -65536.5), point(0, 0, 0, -65537)}}}});
        Buffers out;
        std::vector<std::string> labels;
        ASSERT_TRUE(read(path, out, labels, {"A", "B", "C", "D", "E", "F", "G"}));
        ASSERT_EQ(out.size(), 1u);
        std::vector<int> ids;
        for (const Marker& m : out[0]->markers) ids.push_back(m.pointId);
        // A (-1) and F (-65536.5, truncated to -65536) are dropped. D also has -1 but is not at
        // the origin, so it is a real observation.
        EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4, 6}));
    }
    // Selection by prefix, also after a subject prefix; the name list wins over skeleton markers.
    {
        using namespace skeltest;
        auto s = std::make_shared<Skeleton>();
        int j = addJoint(*s, "Root_tx", -1, 't', 'x');
        const int spine = addBallJoint(*s, "Spine", j, {0, 100, 0});
        s->finalize();
        // LASI gets its own joint, offset and weight so the test can see all three copied onto the
        // marker. NOSE matches no label in the file and must not produce anything.
        std::vector<SkeletonMarker> ms(3);
        ms[0].name = "LASI", ms[0].parentJoint = spine, ms[0].offset = {1, 2, 3}, ms[0].weight = 0.5f;
        ms[1].name = "RASI", ms[1].parentJoint = j;
        ms[2].name = "NOSE", ms[2].parentJoint = j;
        s->setMarkers(ms);
        const std::string path =
            writeC3D(dir, "names.c3d",
                     QJsonObject{{"labels", QJsonArray{"Sub:LASI", "RASI_x", "LASI", "C7", "HEAD"}},
                                 {"descriptions", QJsonArray{"left", "right", "again", "neck", "top"}},
                                 {"frames", QJsonArray{QJsonArray{point(1, 1, 1), point(2, 2, 2), point(3, 3, 3),
                                                                  point(4, 4, 4), point(5, 5, 5)}}}});
        WarningCapture log;
        Buffers out;
        std::vector<std::string> labels;
        // "Sub:LASI" and "RASI_x" match skeleton markers, while "C7" and "HEAD" match the name
        // list. Ids count separately in each list, so 0 and 1 both occur twice in this frame, and
        // joint tells the two kinds apart.
        ASSERT_TRUE(read(path, out, labels, {"C", "HE"}, -1.0, s));
        EXPECT_EQ(labels, (std::vector<std::string>{"Sub:LASI", "RASI_x", "LASI", "C7", "HEAD"}));
        ASSERT_EQ(out.size(), 1u);
        const std::vector<Marker>& m = out[0]->markers;
        ASSERT_EQ(m.size(), 4u); // "LASI" (point 2) is not the first match: no marker
        EXPECT_EQ(m[0].target[0], 1.0f);
        EXPECT_EQ(m[0].pointId, 0);
        EXPECT_EQ(m[0].joint, spine);
        EXPECT_EQ(m[0].offset, (Float3{1, 2, 3}));
        EXPECT_EQ(m[0].weight, 0.5f);
        EXPECT_EQ(m[1].pointId, 1);
        EXPECT_EQ(m[1].joint, j);
        EXPECT_EQ(m[2].pointId, 0); // "C" picks "C7"
        EXPECT_EQ(m[2].joint, 0);
        EXPECT_EQ(m[3].pointId, 1); // "HE" picks "HEAD"
        EXPECT_EQ(m[3].target[0], 5.0f);
        // The warning quotes the label and then the point's description, here "again", which shows
        // that it means the second LASI.
        EXPECT_TRUE(log.any("C3D: there is no attachment point for marker 'LASI' again on the skeleton")) << log.all();
    }
}

TEST_F(ReadC3DTest, NoFramesGivesNoBuffersAndCurvesFollowTheFrames) {
    {
        const std::string path =
            writeC3D(dir, "empty.c3d", QJsonObject{{"labels", QJsonArray{"P"}}, {"frames", QJsonArray{}}});
        Buffers out;
        std::vector<std::string> labels;
        // A file without frames is a success with an empty result, not a refusal.
        EXPECT_TRUE(read(path, out, labels, {"P"}));
        EXPECT_TRUE(out.empty());
    }
    const std::string path =
        writeC3D(dir, "curves.c3d", QJsonObject{{"labels", QJsonArray{"P"}}, {"rate", 100.0}, {"frames", framesCounting(4)}});
    // Lines belong to file frames by position, starting at 0. The leading number is not part of
    // the row, and the unreadable "x" becomes FLT_MAX so that the value after it keeps its column.
    writeFile(dir.file("curves.txt"), "0 0.5 x 3\n\n2 1 2 3 // note\n# comment line\n");
    Buffers out;
    std::vector<std::string> labels;
    // Starts with a row that must disappear: curves is replaced and ends up with one row per
    // output frame.
    std::vector<std::vector<float>> curves{{9}};
    ASSERT_TRUE(readC3D(nullptr, path, 0, 5000.0, {"P"}, out, labels, dir.file("curves.txt"), &curves));
    // Output frames at 0, 5000, ..., 30000 carry file frames 0, 1, 1, 2, 2, 3, 3
    // and with them the curve rows of those frames.
    ASSERT_EQ(out.size(), 7u);
    ASSERT_EQ(curves.size(), 7u);
    EXPECT_EQ(curves[0], (std::vector<float>{0.5f, FLT_MAX, 3.0f}));
    EXPECT_TRUE(curves[1].empty()); // a blank line is a frame too
    EXPECT_TRUE(curves[2].empty());
    EXPECT_EQ(curves[3], (std::vector<float>{1, 2, 3})); // the comment ends the line
    EXPECT_EQ(curves[4], curves[3]);
    EXPECT_TRUE(curves[5].empty());

    // The two rows differ in length, with three values and then two after the leading number.
    writeFile(dir.file("bad.txt"), "0 1 2 3\n1 1 2\n");
    EXPECT_THROW(readC3D(nullptr, path, 0, -1, {"P"}, out, labels, dir.file("bad.txt"), &curves), VellimException);
    EXPECT_THROW(readC3D(nullptr, path, 0, -1, {"P"}, out, labels, dir.file("missing.txt"), &curves), VellimException);
}

// Files of the program's own writer read back: every marker where the posed
// skeleton has it, whichever up axis the file was written with.
TEST_F(ReadC3DTest, WriterFilesReadBackAtThePosedMarkers) {
    using namespace skeltest;
    // Three translation joints and a root ball joint carry a spine ball joint, so markers on root
    // and spine move differently once the spine bends.
    auto s = std::make_shared<Skeleton>();
    int j = addJoint(*s, "Root_tx", -1, 't', 'x', {0, 900, 0});
    j = addJoint(*s, "Root_ty", j, 't', 'y');
    j = addJoint(*s, "Root_tz", j, 't', 'z');
    const int root = addBallJoint(*s, "Root", j, {0, 0, 0});
    const int spine = addBallJoint(*s, "Spine", root, {0, 100, 0});
    s->finalize();
    const std::vector<std::string> names{"LASI", "RASI", "C7", "T10"};
    for (size_t i = 0; i < names.size(); ++i) {
        SkeletonMarker m;
        m.name = names[i];
        // Alternating parents and growing x offsets give the four markers distinct positions, so a
        // swapped marker cannot go unseen.
        m.parentJoint = (i % 2) ? spine : root;
        m.offset = {float(i) * 10.0f, 20.0f, -5.0f};
        s->markers.push_back(m);
    }
    s->name = "Walker";
    Poses poses;
    for (int f = 0; f < 6; ++f) {
        std::vector<float> p = zeros(*s);
        // Each frame moves further, up to 15 units and a turn of 1.0 about y in frame 5, so frames
        // in the wrong order would also fail.
        setDof(*s, p, "Root_tx", 3.0f * f);
        setDof(*s, p, "Root_ry", 0.2f * f);
        setDof(*s, p, "Spine_rx", -0.1f * f);
        poses.push_back(pose(p, f * 10000));
    }
    // The writer stores s (-x (A x B) + y A - z B) for up A and forward B and
    // names A in Y_SCREEN; with these forward axes turning A back onto +Y
    // gives s times the skeleton's own coordinates.
    const std::pair<int, int> axes[] = {{2, -3}, {3, 2}, {-3, -2}, {1, -3}};
    const float scale = 0.1f;
    for (const auto& ax : axes) {
        const int up = ax.first;
        SCOPED_TRACE(up);
        const std::string path = dir.file("writer" + std::to_string(up + 3) + ".c3d");
        {
            // The inner scope destroys the writer before the file is read back.
            C3DWriter w(path, Rational{100, 1}, scale, up, ax.second);
            w.setCharacter(s);
            ASSERT_TRUE(w.write(poses));
        }
        Buffers out;
        std::vector<std::string> labels;
        ASSERT_TRUE(read(path, out, labels, names));
        ASSERT_EQ(out.size(), poses.size());
        for (size_t f = 0; f < poses.size(); ++f) {
            SkeletonState state(s, poses[f]->getPose());
            const std::vector<Float3>& expected = state.getMarkerPositions();
            ASSERT_EQ(out[f]->markers.size(), names.size());
            // The names passed to read() have the same order as the skeleton's markers, so pointId
            // is a valid index into the posed positions.
            for (const Marker& m : out[f]->markers)
                for (int a = 0; a < 3; ++a)
                    EXPECT_NEAR(m.target[size_t(a)], scale * expected[size_t(m.pointId)][size_t(a)], 1e-3) << f << " " << a;
        }
    }
}

// A take far longer than what the reader holds of its file at once, written by
// the independent writer with an analog value after each frame's points (84
// bytes a frame, so that frames straddle every boundary of what is read in one
// piece): every frame comes back whole, with the invalid points dropped, also
// repeated and skipped onto another frame step. Cut in
// the middle of a late frame's points, the read ends with the format's
// exception after exactly the frames before the cut.
TEST_F(ReadC3DTest, LongTakesReadBackEveryFrameAcrossTheFile) {
    const int count = 5000, points = 5;
    QJsonArray frames;
    for (int b = 0; b < count; ++b) {
        QJsonArray f;
        for (int p = 0; p < points; ++p)
            f.append(p == 1 && b % 7 == 0 ? point(0, 0, 0, -1) : point(b + 0.25 * p, 2.0 * b, -p - 1));
        frames.append(f);
    }
    const std::string path = writeC3D(dir, "long.c3d",
                                      QJsonObject{{"labels", QJsonArray{"P0", "P1", "P2", "P3", "P4"}},
                                                  {"analogUsed", 1},
                                                  {"analogPerFrame", 1},
                                                  {"frames", frames}});
    const std::string bytes = readFile(path);
    ASSERT_GT(bytes.size(), size_t(count) * 84u);
    // Header bytes 16 and 17 hold the data section's block number, low byte first and counted from
    // 1. With blocks of 512 bytes, block 3 starts at 3 * 512 - 512 = 1024.
    const size_t dataAt = (size_t(uint8_t(bytes[16])) | size_t(uint8_t(bytes[17])) << 8) * 512 - 512;
    const std::vector<std::string> names{"P0", "P1", "P2", "P3", "P4"};
    // Counts bad frames and markers and reports them once at the end, so that a broken read gives
    // one number and not thousands of messages.
    auto expectFrames = [&](const Buffers& out, size_t n) {
        ASSERT_EQ(out.size(), n);
        int wrong = 0;
        for (size_t b = 0; b < n; ++b) {
            const size_t expected = b % 7 == 0 ? points - 1 : points;
            if (out[b]->markers.size() != expected) {
                ++wrong;
                continue;
            }
            for (const Marker& m : out[b]->markers) {
                const int p = m.pointId;
                const Float3 want{float(b) + 0.25f * float(p), 2.0f * float(b), float(-p - 1)};
                if (m.target[0] != want[0] || m.target[1] != want[1] || m.target[2] != want[2]) ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0);
    };
    {
        Buffers out;
        std::vector<std::string> labels;
        ASSERT_TRUE(read(path, out, labels, names));
        expectFrames(out, count);
    }
    // Resampled (100 Hz file frames at 10000 us): output k at trunc(k * step)
    // carries the first file frame at or after it, repeated or skipped.
    for (const double step : {3333.0, 25000.0}) {
        SCOPED_TRACE(step);
        Buffers out;
        std::vector<std::string> labels;
        ASSERT_TRUE(read(path, out, labels, names, step));
        // The last file frame lies at 4999 * 10000 us. A step of 25000 fits 1999.6 times, which
        // gives 1999 + 1 = 2000 outputs with the one at time 0.
        const size_t outputs = size_t(std::floor((count - 1) * 10000.0 / step)) + 1;
        ASSERT_EQ(out.size(), outputs);
        int wrong = 0;
        for (size_t k = 0; k < outputs; ++k) {
            const int64_t t = int64_t(std::trunc(double(k) * step));
            // Integer division rounded up: t = 25000 gives 34999 / 10000 = 3, the first frame at
            // or after that time.
            const int64_t b = (t + 9999) / 10000;
            const size_t expected = b % 7 == 0 ? points - 1 : points;
            // The marker count is tested before back() is called, so back() never meets an empty
            // list. The last marker is P4, whose y is twice the frame number.
            if (out[k]->timestamp != t || out[k]->markers.size() != expected ||
                out[k]->markers.back().target[1] != 2.0f * float(b))
                ++wrong;
        }
        EXPECT_EQ(wrong, 0);
    }
    for (const size_t cutFrame : {size_t(3999), size_t(4321)}) {
        SCOPED_TRACE(cutFrame);
        const std::string cut = dir.file("cut.c3d");
        // A frame is 5 points of 16 bytes plus one 4-byte analog value. Both cut frames are odd,
        // so the file ends 10 + 40 = 50 bytes into the frame, two bytes into its fourth point.
        writeFile(cut, bytes.substr(0, dataAt + cutFrame * 84 + 10 + (cutFrame % 2) * 40));
        Buffers out;
        std::vector<std::string> labels;
        EXPECT_THROW(read(cut, out, labels, names), VellimException);
        // Buffers appended before the exception stay in the list, and the half-read frame must not
        // be among them.
        expectFrames(out, cutFrame);
    }
}

// --- Malformed files -----------------------------------------------------------

std::string patched(const std::string& bytes, size_t at, std::initializer_list<uint8_t> with) {
    // Overwrites bytes in a copy and never inserts, so offsets found in the good file remain valid
    // in the patched one. The range from at must lie inside the string.
    std::string s = bytes;
    for (uint8_t b : with) s[at++] = char(b);
    return s;
}

// Byte position of the first parameter record of group id 1 named name.
size_t recordAt(const std::string& bytes, const std::string& name) {
    // A record starts with the length of its name, then the group id, then the name: "USED" is
    // found as 4, 1, U, S, E, D. The search starts at 512 to stay out of the header.
    const size_t at = bytes.find(std::string(1, char(name.size())) + std::string(1, '\x01') + name, 512);
    EXPECT_NE(at, std::string::npos) << name;
    return at;
}

TEST_F(ReadC3DTest, MalformedFilesAreRefusedNamingTheFile) {
    const std::string good = readFile(writeC3D(
        dir, "good.c3d", QJsonObject{{"labels", QJsonArray{"P", "Q"}}, {"frames", QJsonArray{QJsonArray{point(1, 2, 3), point(4, 5, 6)}, QJsonArray{point(1, 2, 3), point(4, 5, 6)}}}}));
    const std::string goodInt = readFile(writeC3D(
        dir, "goodint.c3d", QJsonObject{{"labels", QJsonArray{"P"}}, {"scale", 0.1}, {"frames", framesCounting(3)}}));
    // The parameter section begins here in these files. Its byte 2 holds the number of blocks and
    // its byte 3 the processor type, the two bytes patched below.
    const size_t section = 512;
    const size_t dataStart = recordAt(good, "DATA_START");
    const size_t used = recordAt(good, "USED");
    // Refusals come in two forms: FALSE is a logged warning with a false return, THROWS a
    // VellimException. Data cut short uses both, an exception for float points and a warning for
    // integer points.
    enum Outcome { FALSE, THROWS };
    struct Case {
        const char* name;
        std::string bytes;
        Outcome outcome;
        const char* message; // part of the warning or exception text
        // Whole frames read before the failure remain in out. In the float file a frame is 2 * 16
        // = 32 bytes, so the 40 bytes left hold one frame; in the integer file a frame is 8 bytes,
        // so 20 bytes hold two.
        size_t framesKept;
    };
    // Offsets count from the start of a record. After the 2 leading bytes and the 10 letters of
    // DATA_START, bytes 12 and 13 point to the next record: F0 FF reads as -16 and F0 7F as 32752.
    // For USED the pointer is at 6 and the type at 8, so byte 9 is the number of dimensions; 2,
    // 255, 255 claims 65025 elements.
    const std::vector<Case> cases = {
        {"empty", "", FALSE, "shorter than its 512-byte header", 0},
        {"short header", good.substr(0, 300), FALSE, "shorter than its 512-byte header", 0},
        {"magic", patched(good, 1, {0x51}), THROWS, "magic number is 51 and not 0x50", 0},
        {"block 0", patched(good, 0, {0}), FALSE, "parameter block 0", 0},
        {"no section", patched(good, 0, {200}), FALSE, "ends before its parameter section", 0},
        {"DEC", patched(good, section + 3, {85}), FALSE, "file format is not intel, is DEC", 0},
        {"MIPS", patched(good, section + 3, {86}), FALSE, "file format is not intel, is MIPS", 0},
        {"processor", patched(good, section + 3, {99}), THROWS, "unknown file format 99", 0},
        {"no blocks", patched(good, section + 2, {0}), FALSE, "0 blocks at offset 514", 0},
        {"section cut", patched(good, section + 2, {200}), FALSE, "ends inside its parameter section", 0},
        {"name -128", patched(good, dataStart, {0x80}), FALSE, "name length -128 at offset", 0},
        {"backwards", patched(good, dataStart + 12, {0xF0, 0xFF}), FALSE, "record pointing backwards", 0},
        {"record past", patched(good, dataStart + 12, {0xF0, 0x7F}), FALSE, "past the end of the parameter section", 0},
        {"elements past", patched(good, used + 9, {2, 255, 255}), FALSE, "parameter with more elements than", 0},
        {"no data start", patched(good, dataStart + 2, {'X'}), FALSE, "has no POINT:DATA_START", 0},
        // A parameter of group id 0 ends the walk: POINT:DATA_START after it is not seen.
        {"id 0 ends", patched(good, used + 1, {0}), FALSE, "has no POINT:DATA_START", 0},
        {"float points cut", good.substr(0, good.size() - 512 + 40), THROWS, "unexpected eof", 1},
        {"int points cut", goodInt.substr(0, goodInt.size() - 512 + 20), FALSE, "ends in the point data of frame 2", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string("bad_") + c.name + ".c3d");
        writeFile(path, c.bytes);
        WarningCapture log;
        Buffers out;
        std::vector<std::string> labels;
        if (c.outcome == THROWS) {
            try {
                read(path, out, labels, {"P"});
                ADD_FAILURE() << "no exception";
            } catch (const VellimException& e) {
                EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
                EXPECT_EQ(e.getCode(), -1);
            }
        } else {
            EXPECT_FALSE(read(path, out, labels, {"P"}));
            EXPECT_TRUE(log.any(c.message)) << log.all();
            // The refusal names the file, except the processor warning, whose text is fixed.
            if (std::string(c.name) != "DEC" && std::string(c.name) != "MIPS") {
                EXPECT_TRUE(log.any(path)) << log.all();
            }
        }
        EXPECT_EQ(out.size(), c.framesKept);
    }
    Buffers out;
    std::vector<std::string> labels;
    // A file that cannot be opened raises an exception, whereas an existing but empty one is
    // refused with false.
    EXPECT_THROW(read(dir.file("missing.c3d"), out, labels, {"P"}), VellimException);
    // A frame step of 0 would never advance.
    writeFile(dir.file("ok.c3d"), good);
    EXPECT_FALSE(read(dir.file("ok.c3d"), out, labels, {"P"}, 0.0));
}

TEST_F(ReadC3DTest, CutAndScrambledFilesFailCleanly) {
    QJsonArray frames;
    // Three points per frame, the middle one missing, plus an analog value and a rotation in the
    // fixture, so that the damage below can hit many parts of the format.
    for (int b = 0; b < 5; ++b) frames.append(QJsonArray{point(b, 1, 2), point(0, 0, 0, -1), point(3, b, 1)});
    const std::string good = readFile(writeC3D(
        dir, "base.c3d",
        QJsonObject{{"labels", QJsonArray{"A", "B", "C"}}, {"analogUsed", 1}, {"analogPerFrame", 1}, {"frames", frames}, {"rotationUsed", 1}}));
    // The fixed seed repeats the same damage in every run, so a failure can be reproduced.
    std::mt19937 rng(1234);
    const std::string path = dir.file("scrambled.c3d");
    int refused = 0;
    for (int n = 0; n < 400; ++n) {
        std::string bytes = good;
        if (n < 100) {
            // The first hundred files are prefixes of the good one, from 0 % to 99 % of its length
            // in steps of 1 %.
            bytes.resize(size_t(n) * good.size() / 100);
        } else {
            // Between 1 and 8 random bytes are replaced. Odd n aims at the first 1024 bytes, where
            // the header and the start of the parameters lie; even n hits anywhere in the file.
            for (int k = 0; k < 1 + n % 8; ++k) bytes[rng() % (n % 2 ? 1024 : bytes.size())] = char(rng());
        }
        writeFile(path, bytes);
        Buffers out;
        std::vector<std::string> labels;
        try {
            // Either form of refusal will do, and so will a successful read, as damage may land on
            // harmless bytes. Another exception type would fail the test. A third of the files is
            // also resampled to a shorter step.
            if (!read(path, out, labels, {"A", "B", "C"}, n % 3 == 0 ? 1000.0 : -1.0)) ++refused;
        } catch (const VellimException&) {
            ++refused;
        }
        // Applies to partial results too: whatever the damage does to the point count, no buffer
        // may hold more markers than the three names asked for.
        for (const auto& b : out) EXPECT_LE(b->markers.size(), 3u);
    }
    // The hundred cut files alone do not exceed this bound, so at least one scrambled file has to
    // be refused as well.
    EXPECT_GT(refused, 100); // every cut file is refused
}

} // namespace
