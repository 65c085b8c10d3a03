// Checks the file layout against an independent reader written in Python.
#include "core/buffer/ARTagBuffer.h"
#include "core/buffer/DataBlockReader.h"
#include "core/buffer/DataBlockWriter.h"
#include "core/buffer/DataTrack.h"
#include "core/buffer/ForcePlateBuffer.h"
#include "core/buffer/IMUBuffer.h"
#include "core/buffer/PoseBuffer.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

const char* const PYTHON = "/usr/bin/python3";

// Writes one line per group, depth first, in the same text form as the script, since the two
// outputs are compared as whole strings. The caller must have opened the enclosing DataTrack in
// the reader, because tracks are looked up by name inside the current group.
std::string describe(DataBlockReader& r, const DataBlockGroup& g, int depth, const std::string& parentType) {
    std::string s = "group " + std::to_string(depth) + " " + g.type + " " + g.name + " " + std::to_string(g.chunks.size()) +
                    " " + std::to_string(g.children.size()) + "\n";
    if (g.type == "Track" && parentType == "DataTrack") {
        // Read the track the way the program does and print what it found.
        DataBuffer t(0, "", Rational{50, 1}, 0);
        r.openGroup(g.name);
        t.deserialize(r);
        r.closeGroup();
        int stored = 0;
        // Counts the slots that hold a buffer, which differs from size() when the track has gaps.
        for (const auto& b : t.data) stored += b ? 1 : 0;
        char line[512];
        std::snprintf(line, sizeof(line), "track %s %d %lld/%lld %lld %d %d %d\n", t.name.c_str(), t.typeId,
                      static_cast<long long>(t.frameRate.num), static_cast<long long>(t.frameRate.den),
                      static_cast<long long>(t.baseOffset), t.frameOffset, t.size(), stored);
        s += line;
    }
    for (const auto& c : g.children) {
        // Only data tracks are entered here. A track group is opened by the branch above, just for
        // the time it is read.
        if (c->type == "DataTrack") r.openGroup(c->name);
        s += describe(r, *c, depth + 1, g.type);
        if (c->type == "DataTrack") r.closeGroup();
    }
    return s;
}

TEST(DataBlockIndex, IndependentReaderAgrees) {
    if (access(PYTHON, X_OK) != 0) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 not installed";
    std::string tests = ORVANTI_TEST_DATA; // <source>/tests/data
    // Cuts off the last path component, so that <source>/tests/data becomes <source>/tests.
    tests = tests.substr(0, tests.rfind('/'));
    const std::string script = tests + "/tools/datablock_index.py";
    if (access(script.c_str(), R_OK) != 0) GTEST_SKIP() << "index script missing";

    // Poses starting at frame 0 so that the stored base offset is that of the
    // first buffer (the reader recomputes it from there).
    DataTrack t("shot 7");
    const int poses = t.addBufferTrack(BUFFER_TYPE_POSE, "poses", Rational{30000, 1001}, 1000);
    const int plate = t.addBufferTrack(BUFFER_TYPE_FORCE_PLATE, "ForcePlate0", Rational{1000, 1}, 1000);
    const int imu = t.addBufferTrack(BUFFER_TYPE_IMU, "IMU0", Rational{100, 1}, 1000);
    t.addBufferTrack(BUFFER_TYPE_ARTAG, "artags", Rational{25, 1}, 0);
    // Has the rate and base of the poses track and serves only to turn frame numbers into
    // timestamps.
    DataBuffer probe(0, "", Rational{30000, 1001}, 1000);
    for (int f = 0; f < 20; ++f) {
        // Leaves a gap, so that the file also contains an inactive entry.
        if (f == 5) continue;
        std::unique_ptr<Buffer> b = std::make_unique<PoseBuffer>(std::vector<float>(4, f * 1.f), probe.timestampOf(f), 0);
        t.addBuffer(poses, b);
    }
    for (int f = 0; f < 7; ++f) {
        // At 1000 frames per second a frame lasts 1000 microseconds, at 100 per second 10000, so
        // both tracks get the frames 0 to 6.
        std::unique_ptr<Buffer> b = std::make_unique<ForcePlateBuffer>(1000 + f * 1000);
        t.addBuffer(plate, b);
        std::unique_ptr<Buffer> m = std::make_unique<IMUBuffer>(1000 + f * 10000);
        t.addBuffer(imu, m);
    }
    t.consolidateAll();
    const std::string path = ::testing::TempDir() + "/index_" + std::to_string(getpid()) + ".data";
    {
        // The block ends before the script starts because the writer completes the file in its
        // destructor.
        DataBlockWriter w(path);
        ASSERT_TRUE(t.serialize(w, 0, -1));
    }
    FILE* p = popen((std::string(PYTHON) + " " + script + " '" + path + "'").c_str(), "r");
    ASSERT_TRUE(p);
    std::string fromScript;
    char buf[512];
    while (fgets(buf, sizeof(buf), p)) fromScript += buf;
    // pclose() waits for the script; a nonzero status fails the test with the script's output as
    // the message.
    ASSERT_EQ(pclose(p), 0) << fromScript;

    DataBlockReader r(path);
    const std::string fromReader = describe(r, *r.getRoot(), 0, "");
    EXPECT_EQ(fromScript, fromReader);
    // Depth 1, no chunks of its own and four children: the track without buffers is written as
    // well.
    EXPECT_NE(fromReader.find("group 1 DataTrack shot 7 0 4"), std::string::npos) << fromReader;
    // Type 3, the rate, base 1000 and first frame 0, then 20 slots of which 19 are filled, because
    // frame 5 was left out.
    EXPECT_NE(fromReader.find("track poses 3 30000/1001 1000 0 20 19"), std::string::npos) << fromReader;
}

} // namespace
