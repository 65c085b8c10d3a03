/*
 * Checks the MVNX motion document from outside and from within. The first test writes 160 frames
 * and an empty take, then lets a Python script, and xmllint where present, parse the files; the
 * script's printed pelvis is compared with the skeleton state that the writer left at the last
 * pose. The second compares the helper functions for names, orientations, timecodes and escaping
 * with known values. The third makes the writer fail in a child process and expects the earlier
 * file to remain.
 */
#include "io/motion/MVNXWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <unistd.h>
#include <fstream>
#include <random>

#include "core/buffer/PoseBuffer.h"
#include "core/jointangles/ClinicalActor.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "io/motion/MotionTestUtil.h"

using namespace motiontest;

namespace {

// Checks a written file with Python's XML parser: counts, connectors, value
// counts per frame, and frame 150's time and timecode. Prints "ok" on success.
const char* CHECK_SCRIPT = R"(
import sys, xml.etree.ElementTree as ET
ns = {'m': 'http://www.xsens.com/mvn/mvnx'}
root = ET.parse(sys.argv[1]).getroot()
assert root.get('version') == '4', root.get('version')
subject = root.find('m:subject', ns)
assert subject.get('label') == sys.argv[2], subject.get('label')
segs = subject.findall('m:segments/m:segment', ns)
assert len(segs) == 23, len(segs)
joints = subject.findall('m:joints/m:joint', ns)
assert len(joints) == 21, len(joints)
conn = {j.get('label'): [c.text for c in j.findall('m:connector1', ns)] for j in joints}
assert conn['jSpine4'] == ['T12/jSpine4', 'T8/jSpine4'], conn['jSpine4']
assert all(len(v) == 1 for k, v in conn.items() if k != 'jSpine4')
frames = subject.findall('m:frames/m:frame', ns)
kinds = [f.get('type') for f in frames]
assert kinds[:3] == ['identity', 'tpose', 'tpose-isb'], kinds[:3]
normal = [f for f in frames if f.get('type') == 'normal']
assert len(normal) == int(sys.argv[3]), len(normal)
for f in frames:
    o = f.find('m:orientation', ns).text.split()
    p = f.find('m:position', ns).text.split()
    assert len(o) == 92 and len(p) == 69, (len(o), len(p))
if len(normal) > 150:
    f = normal[150]
    assert f.get('time') == '1500' and f.get('tc') == '00:00:01:050' and f.get('index') == '150', f.attrib
    assert int(f.get('ms')) - int(normal[0].get('ms')) == 1500
pelvis = [float(x) for x in normal[-1].find('m:position', ns).text.split()[:3]] if normal else []
print('ok', ' '.join('%.9g' % v for v in pelvis))
)";

} // namespace

TEST(MVNXWriter, DocumentReadByXmlToolsAndPython) {
    auto s = clinical::loadActor();
    // The name holds characters that XML reserves; the script compares the label after parsing, so
    // it matches only if the writer escaped them.
    s->name = "Ann & \"Bo\" <actor>";
    TempDir dir;
    const std::string script = dir.file("check.py");
    writeFile(script, CHECK_SCRIPT);
    std::mt19937 rng(3);
    Poses poses;
    // The poses are stamped one microsecond apart, yet the script expects frame 150 at 1500 ms.
    // Frame times must therefore follow from the index and the rate, 150 / 100 s, and the timecode
    // from 1 second plus 50 frames.
    for (int f = 0; f < 160; ++f) poses.push_back(pose(clinical::randomPose(*s, rng, 0.3f), f));
    const std::string path = dir.file("a&b.mvnx");
    SkeletonState state(s);
    state.update(clinical::zeroPose(*s));
    ASSERT_TRUE(writeMVNX(path, state, poses, 100.0f));
    // The state holds the last pose.
    EXPECT_EQ(state.getParameters(), poses.back()->getPose());
    if (!havePython("xml.etree.ElementTree")) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 not available";
    const std::string out = dir.file("out.txt");
    // Single quotes keep the shell from acting on the ampersand in the path and on the quotes and
    // angle brackets in the label. The 160 is the number of normal frames, which leaves out the
    // calibration frames.
    ASSERT_EQ(run("/usr/bin/python3 '" + script + "' '" + path + "' 'Ann & \"Bo\" <actor>' 160 > '" + out + "'"), 0);
    const std::string text = readFile(out);
    ASSERT_EQ(text.substr(0, 2), "ok");
    // The pelvis of the last frame in metres.
    const std::array<float, 3> p = jointPositionByName(state, "Root");
    double x, y, z;
    // Skips the three characters of "ok " to reach the coordinates. They are metres, while the
    // state holds millimetres, hence the factor 0.001 below.
    ASSERT_EQ(std::sscanf(text.c_str() + 3, "%lf %lf %lf", &x, &y, &z), 3);
    EXPECT_NEAR(x, p[0] * 0.001, 1e-5);
    EXPECT_NEAR(y, p[1] * 0.001, 1e-5);
    EXPECT_NEAR(z, p[2] * 0.001, 1e-5);

    // No poses: a complete document with the calibration frames only.
    const std::string empty = dir.file("empty.mvnx");
    ASSERT_TRUE(writeMVNX(empty, state, {}, 60.0f));
    // With 0 normal frames the script has no pelvis to print, so just the leading "ok" is
    // compared.
    ASSERT_EQ(run("/usr/bin/python3 '" + script + "' '" + empty + "' 'Ann & \"Bo\" <actor>' 0 > '" + out + "'"), 0);
    EXPECT_EQ(readFile(out).substr(0, 2), "ok");

    // libxml2's own parser takes both documents as well-formed XML.
    ORVANTI_REQUIRE_PROGRAMS("xmllint");
    for (const std::string& document : {path, empty})
        EXPECT_EQ(run("xmllint --noout '" + document + "'"), 0) << document;
}

TEST(MVNXWriter, PointsOrientationsAndTimecodes) {
    auto s = clinical::loadActor();
    SkeletonState state(s);
    std::mt19937 rng(9);
    state.update(clinical::randomPose(*s, rng, 0.5f));
    // Orientation: the quaternion rotates like the record's global transform.
    const int hand = s->getJointIndex("LeftHand_rz") >= 0 ? s->getJointIndex("LeftHand_rz") : -1;
    // The quaternion is stored with w first, as the identity {1, 0, 0, 0} further down confirms.
    const std::array<float, 4> q = jointOrientationByName(state, "LeftHand");
    EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1.0f, 1e-5f);
    // Several one-dof records share the joint's name. The loop runs on to the last of them,
    // because the global transform contains the joint's whole rotation only there.
    int last = -1;
    for (int i = 0; i < s->getNumJoints(); ++i)
        if (dofNameToJointName(s->joints[size_t(i)].name) == "LeftHand") last = i;
    ASSERT_GE(last, 0);
    (void)hand;
    const Transform4f& T = state.jointPositions().globalTransforms[size_t(last)];
    const float w = q[0], x = q[1], y = q[2], z = q[3];
    // Three entries of the matrix of a unit quaternion. R10 and R21 contain products with w, so a
    // conjugated quaternion would flip those terms and fail. The transform is stored by columns,
    // four values apart: T[1] is row 1 of column 0 and T[6] row 2 of column 1.
    const float R00 = 1 - 2 * (y * y + z * z), R10 = 2 * (x * y + w * z), R21 = 2 * (y * z + w * x);
    EXPECT_NEAR(R00, T[0], 1e-4f);
    EXPECT_NEAR(R10, T[1], 1e-4f);
    EXPECT_NEAR(R21, T[6], 1e-4f);
    // Unknown names give neutral values, no rotation and the origin, rather than an error.
    EXPECT_EQ(jointOrientationByName(state, "NoSuchJoint"), (std::array<float, 4>{1, 0, 0, 0}));
    EXPECT_EQ(jointPositionByName(state, "NoSuchJoint"), (std::array<float, 3>{0, 0, 0}));

    int h, m, sec, fr;
    // 3723040000 microseconds are 3723.04 s, that is 1 h 2 min 3 s, and 0.04 s at 25 fps is frame
    // 1. In the last case 0.999999 s x 30 is 29.99997, which is cut to 29 and not carried into the
    // next minute.
    const struct {
        int64_t t;
        int rate, h, m, s, f;
    } cases[] = {{1500000, 100, 0, 0, 1, 50}, {3723040000LL, 25, 1, 2, 3, 1}, {59999999, 30, 0, 0, 59, 29}};
    for (const auto& c : cases) {
        splitTimecode(c.t, c.rate, h, m, sec, fr);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(m, c.m);
        EXPECT_EQ(sec, c.s);
        EXPECT_EQ(fr, c.f);
    }
    // The control character becomes a blank, since XML 1.0 does not allow it even in escaped form.
    EXPECT_EQ(xmlEscape("a<b>&\"c'\x01"), "a&lt;b&gt;&amp;&quot;c&apos; ");

    // pos_b: millimetres relative to the segment's joint, six decimals.
    TempDir dir;
    const std::string path = dir.file("p.mvnx");
    ASSERT_TRUE(writeMVNX(path, state, {}, 60.0f));
    const std::string text = readFile(path);
    const std::array<float, 3> root = jointPositionByName(state, "Root"), spine = jointPositionByName(state, "Spine");
    char expected[160];
    // The expected offset is the plain difference of the two global positions, read from the state
    // as the call left it. Line break and indentation are part of the searched text, so a change
    // to the writer's layout breaks this check.
    std::snprintf(expected, sizeof expected, "<point label=\"jSpine\">\n                <pos_b>%f %f %f</pos_b>",
                  double(spine[0] - root[0]), double(spine[1] - root[1]), double(spine[2] - root[2]));
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
}

TEST(MVNXWriter, FullDiskAndReadOnlyFolderKeepThePreviousFile) {
    auto s = clinical::loadActor();
    TempDir dir;
    const std::string path = dir.file("m.mvnx");
    writeFile(path, "previous");
    // Enough frames to pass the 20000 byte limit: 300 x 92 orientation values take at least two
    // bytes apiece, about 55000 bytes.
    const Poses poses(300, pose(clinical::zeroPose(*s)));
    auto writer = [&] {
        SkeletonState state(s);
        state.update(clinical::zeroPose(*s));
        return writeMVNX(path, state, poses, 60.0f);
    };
    EXPECT_EQ(runWriter(writer, 20000), Outcome::Failed);
    EXPECT_EQ(readFile(path), "previous");
    EXPECT_EQ(runWriter(writer, 0, dir.path(), true), Outcome::Failed);
    EXPECT_EQ(readFile(path), "previous");
    // A leftover temporary file from either failed run would make this count 2.
    EXPECT_EQ(run("test $(ls '" + dir.path() + "' | wc -l) -eq 1"), 0);
}
