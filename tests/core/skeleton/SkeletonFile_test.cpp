// Skeleton file: fixtures of three versions, round trips, the reader's rules and
// errors, the writer's forms and the file wrappers.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <unistd.h>

#include "core/histogram_textures/HistogramClassifiers.h"
#include "core/misc/VellimException.h"
#include "core/skeleton/JointLimits.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "core/skeleton/skeleton_io.h"
#include "core/stream/VellimIStream.h"
#include "core/stream/VellimOStream.h"
#include "core/testutil/LogCapture.h"

namespace {

std::string fixture(const std::string& name) { return std::string(ORVANTI_TEST_DATA) + "/skeleton/" + name; }

// Binary mode keeps the bytes unchanged for exact comparison. A file that can't be opened gives an
// empty string.
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Reads a skeleton from memory. Errors of the reader pass through to the caller; readError turns
// them into text.
std::shared_ptr<Skeleton> readText(const std::string& text, float scale = 1.0f) {
    auto s = std::make_shared<Skeleton>();
    VellimIStringStream in(text);
    loadSkeleton(*s, in, scale);
    return s;
}

std::string writeText(const Skeleton& s) {
    VellimOStringStream out(1 << 16);
    s.writeSkeleton(out, true);
    // Built from pointer and size, so the result does not depend on a terminating zero.
    return std::string(out.str(), static_cast<size_t>(out.size()));
}

// The message of the error a text raises, or "" when it reads.
std::string readError(const std::string& text) {
    try {
        readText(text);
    } catch (const VellimException& e) {
        return e.what();
    }
    return "";
}

// A valid base text to which the tests append sections or further joint lines. Positions are
// global, so B_rx at height 150 below A at 100 gets a local offset of 50. The joints take indices
// 0 to 3, so the first appended joint is number 4.
const char* JOINTS = "Skeleton v0.13\n\nBEGIN joints global\n"
                     "  A_rx -1 r 0 100 0 1 0 0 x\n"
                     "  A_ry A_rx r 0 100 0 0 1 0 y\n"
                     "  A_rz A_ry r 0 100 0 0 0 1 z\n"
                     "  B_rx A_rz r 0 150 0 1 0 0 x\n";

// Swaps the five characters of "v0.13" for another version word of any length, then appends the
// rest. The joints stay valid, so a failure comes from the version or the appended part.
std::string withVersion(const std::string& version, const std::string& rest) {
    std::string t = JOINTS;
    t.replace(t.find("v0.13"), 5, version);
    return t + rest;
}

// Expected counts for one fixture. histograms tells whether the classifiers of the current level
// are filled; the classifiers object itself must exist either way.
struct FixtureCase {
    const char* file;
    int joints;
    int limits;
    int markers;
    size_t levels;
    int proxies; // of the current (last) level
    bool histograms;
};

class SkeletonFixtures : public ::testing::TestWithParam<FixtureCase> {};

// Compares the first written text with the second, not with the fixture, because the writer puts
// out v0.13 whichever version was read. Writing must therefore be a fixed point: once written,
// another read and write changes no byte.
TEST_P(SkeletonFixtures, LoadAndWriteReadWriteIsByteIdentical) {
    const FixtureCase& c = GetParam();
    Skeleton s;
    s.loadSkeletonFile(fixture(c.file), 1.0f);
    EXPECT_EQ(s.fileName, fixture(c.file));
    EXPECT_EQ(s.getNumJoints(), c.joints);
    EXPECT_EQ(s.getNumLimits(), c.limits);
    EXPECT_EQ(s.getNumMarkers(), c.markers);
    ASSERT_EQ(s.hierarchy.size(), c.levels);
    // After loading, the last level is the current one, so the proxies and classifiers held
    // directly by the skeleton are those of that level.
    EXPECT_EQ(s.currentLevel, c.levels - 1);
    EXPECT_EQ(s.getNumProxies(), c.proxies);
    EXPECT_EQ(s.origProxies.size(), s.proxies.size());
    ASSERT_NE(s.classifiers, nullptr);
    EXPECT_EQ(s.classifiers->isInitialized, c.histograms);

    const std::string first = writeText(s);
    auto again = readText(first);
    const std::string second = writeText(*again);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first.compare(0, 16, "Skeleton v0.13\n\n"), 0);
    // Reading the own text gives the same skeleton.
    EXPECT_EQ(again->getNumJoints(), c.joints);
    // Identical text alone would not catch a value lost already in the first write, so the joints
    // are also compared with those loaded from the fixture.
    for (int j = 0; j < c.joints; ++j) {
        for (int a = 0; a < 3; ++a) {
            EXPECT_FLOAT_EQ(again->joints[j].offset[a], s.joints[j].offset[a]);
            EXPECT_FLOAT_EQ(again->joints[j].restPosition[a], s.joints[j].restPosition[a]);
        }
        EXPECT_EQ(again->joints[j].bodyPart, s.joints[j].bodyPart);
    }
}

// Each row is file, joints, limits, markers, levels, proxies of the last level, and filled
// histograms. The v0.7 fixture has none of the last, but its classifiers still have to exist.
INSTANTIATE_TEST_SUITE_P(Versions, SkeletonFixtures,
                         ::testing::Values(FixtureCase{"fixture_v07.skel", 5, 0, 0, 1, 2, false},
                                           FixtureCase{"fixture_v08.skel", 4, 4, 0, 2, 3, true},
                                           FixtureCase{"fixture_v13.skel", 13, 6, 3, 2, 2, true}));

TEST(SkeletonFile, Version13FixtureContent) {
    Skeleton s;
    s.loadSkeletonFile(fixture("fixture_v13.skel"), 1.0f);
    EXPECT_EQ(s.version, "fixture-13");
    EXPECT_EQ(s.exportRoot, 5);
    // Body part numbers rise along the joint list: a joint line with the bodyPart keyword raises
    // the number, as the C_rx line in ReaderRules shows with part 1.
    EXPECT_EQ(s.joints[0].bodyPart, 0);
    EXPECT_EQ(s.joints[6].bodyPart, 1);
    EXPECT_EQ(s.joints[9].bodyPart, 2);
    EXPECT_EQ(s.joints[12].type, 's');
    EXPECT_FLOAT_EQ(s.joints[6].offset[1], 300.5f);
    EXPECT_FLOAT_EQ(s.joints[9].restPosition[0], 150.25f);

    // Chest: an 8 x 8 x 8 grid with a 4 x 4 x 4 admissible block, classified.
    const JointLimit& chest = s.limits[0];
    EXPECT_TRUE(chest.enabled);
    EXPECT_FALSE(chest.rvLimits);
    EXPECT_EQ(chest.gridSize, (Int3{8, 8, 8}));
    // A convex block has face cells around it; the cells off its edges and
    // corners touch it by no face and refer to their nearest classified cell.
    int inside = 0, face = 0, other = 0;
    for (const GridCell& c : chest.gridCells) {
        inside += c.type == GRID_INSIDE;
        face += c.type == GRID_FACE;
        other += c.type == GRID_OUTSIDE && c.ref >= 0;
    }
    EXPECT_EQ(inside, 64);
    EXPECT_EQ(face, 6 * 16);
    EXPECT_EQ(other, 512 - 64 - 96);
    EXPECT_EQ(s.limits[2].limitLossFunction, JointLimit::LINEAR);
    EXPECT_FLOAT_EQ(s.limits[2].weight, 2.0f);
    // Arm: a 4 x 4 x 4 grid in run-length form with a stretched first axis.
    const JointLimit& arm = s.limits[3];
    EXPECT_TRUE(arm.rvLimits);
    EXPECT_EQ(arm.gridSize, (Int3{4, 4, 4}));
    // In a 4 x 4 x 4 grid cell 21 is (1, 1, 1), since 1 + 4 + 16 = 21. All three coordinates are
    // equal, so the check holds for either axis order.
    EXPECT_EQ(arm.gridCells[21].type, GRID_INSIDE);
    EXPECT_FLOAT_EQ(arm.gridScale[0], 1.5f);
    EXPECT_EQ(s.limits[4].polyLowerJoint, 6);
    EXPECT_EQ(s.limits[4].polyUpperJoint, 7);
    EXPECT_FLOAT_EQ(s.limits[4].polyUpperSlope, -0.75f);
    EXPECT_FLOAT_EQ(s.limits[5].polyLowerOffset, 0.125f);
    // A translation limit whose target is not a joint is kept by name under a "__proxy" prefix
    // instead of joining the limits list, so it isn't part of getNumLimits().
    ASSERT_EQ(s.proxyLimits.count("__proxyBlob_tx"), 1u);
    EXPECT_FLOAT_EQ(s.proxyLimits["__proxyBlob_tx"].upper, 10.0f);

    EXPECT_EQ(s.markers[1].name, "Color1");
    EXPECT_EQ(s.markers[1].color, (Float3{255, 0, 16}));
    EXPECT_TRUE(s.markers[0].locked);
    EXPECT_FLOAT_EQ(s.markers[0].offset[2], 50.5f);
    // The pair matrices have one row and one column per marker, and the diagonal entry checked
    // here stays 0.
    ASSERT_EQ(s.markerPairFirst.rows, 3);
    EXPECT_FLOAT_EQ(s.markerPairFirst(0, 0), 0.0f);
    EXPECT_FLOAT_EQ(s.markerPairFirst(0, 2), 20.5f);
    EXPECT_FLOAT_EQ(s.markerPairSecond(2, 1), 8.5f);
    EXPECT_FLOAT_EQ(s.markerPairSecond(1, 0), 2.5f);

    ASSERT_EQ(s.handles.size(), 2u);
    EXPECT_EQ(s.handles[1].tag, -3);
    EXPECT_FLOAT_EQ(s.handles[1].position[1], 100.0f);
    ASSERT_EQ(s.preRotations.size(), 2u);
    // The 16 floats are stored column by column: index = 4 * column + row. Index 12 is therefore
    // row 0 of column 3, the x translation, and 15 is the corner element.
    EXPECT_FLOAT_EQ(s.preRotations[1][4], -1.0f); // row 0, column 1
    EXPECT_FLOAT_EQ(s.preRotations[1][12], 0.5f);
    EXPECT_FLOAT_EQ(s.preRotations[1][15], 1.0f);
    EXPECT_EQ(s.streamJointNames.at("Arm"), "UpperArm");
    EXPECT_FLOAT_EQ(s.streamJointOrientations.at("Arm")[1], 0.707107f);

    // Level 0: three proxies with colour textures; level 1 (current): two with histograms.
    ASSERT_EQ(s.hierarchy[0].proxies.size(), 3u);
    EXPECT_EQ(s.hierarchy[0].classifiers, nullptr);
    EXPECT_TRUE(s.hierarchy[0].proxies[1].locked);
    EXPECT_FLOAT_EQ(s.hierarchy[0].origProxies[2][0], 51.75f); // 202 minus the joint's 150.25
    EXPECT_EQ(s.proxies[1].name, "q1");
    EXPECT_FLOAT_EQ(s.proxies[1].position[0], 149.75f);
    ASSERT_NE(s.classifiers, nullptr);
    EXPECT_TRUE(s.classifiers->isNewFormat);
    EXPECT_EQ(s.classifiers->histSize, (Int3{32, 32, 32}));
    const HistogramClassifier& h0 = s.classifiers->histograms[0];
    EXPECT_FLOAT_EQ(h0.binsNormalized[h0.binIndex(5, 9, 30)], 0.25f);
    EXPECT_FLOAT_EQ(h0.binsNormalized[h0.binIndex(3, 3, 3)], 0.125f);
    EXPECT_FLOAT_EQ(h0.color[2], 0.125f);
    EXPECT_FLOAT_EQ(s.classifiers->background.binsNormalized[1], 0.0625f);
}

// With scale 2 the offset of B_rx becomes (150 - 100) * 2 = 100 and its rest height 150 * 2 = 300.
// The proxy's z goes from 10 to 20 and its size from 20 to 40. The limit of 2 belongs to a
// rotation and stays 2.
TEST(SkeletonFile, ScaleMultipliesLengthsOnly) {
    auto s = readText(std::string(JOINTS) + "BEGIN limits\n  B_rx 1 -2 2\nBEGIN proxies global level 0\n"
                                            "  p B_rx 0 150 10 20\nBEGIN textures color level 0\n   0.0000  0.0000  1.0000\n",
                      2.0f);
    EXPECT_FLOAT_EQ(s->joints[3].offset[1], 100.0f);
    EXPECT_FLOAT_EQ(s->joints[3].restPosition[1], 300.0f);
    EXPECT_FLOAT_EQ(s->limits[0].upper, 2.0f);
    EXPECT_FLOAT_EQ(s->proxies[0].position[2], 20.0f);
    EXPECT_FLOAT_EQ(s->proxies[0].size, 40.0f);
}

TEST(SkeletonFile, WritingLeavesTheSkeletonUnchanged) {
    Skeleton s;
    s.loadSkeletonFile(fixture("fixture_v13.skel"), 1.0f);
    // Fewer initial values than proxies: written without them, with a warning.
    s.origProxies.pop_back();
    // The snapshot is taken after the pop, so it already has the missing entry. Writing must drop
    // the initial values only from the output, not from the skeleton itself.
    const Skeleton before(s);
    LogCapture log;
    const std::string text = writeText(s);
    EXPECT_EQ(log.count("origProxies are not the right size. removing all origProxies."), 1);
    EXPECT_EQ(s.origProxies.size(), before.origProxies.size());
    EXPECT_EQ(s.currentLevel, before.currentLevel);
    EXPECT_EQ(s.hierarchy[0].proxies.size(), before.hierarchy[0].proxies.size());
    EXPECT_EQ(s.hierarchy[1].origProxies.size(), before.hierarchy[1].origProxies.size());
    auto back = readText(text);
    // The text holds no initial values, yet the reader fills origProxies again to one entry per
    // proxy.
    EXPECT_EQ(back->origProxies.size(), back->proxies.size());
}

// A proxy line may carry four more numbers, its initial position and size, and may omit the name,
// which then becomes "blob". On writing, the initial values appear only when they differ enough:
// 0.5 against 0 is dropped, 1.5 against 0 is kept. Junk texture lines ahead of a valid last one do
// not stop the read.
TEST(SkeletonFile, ProxyLineForms) {
    Skeleton s = *readText(std::string(JOINTS) + "BEGIN proxies global level 0\n"
                                                 "  near B_rx 0 150 0 10 0.5 150 0 10\n"
                                                 "  far  B_rx 0 150 0 10 1.5 150 0 10\n"
                                                 "  B_rx 0 160 0 5\n"
                                                 "BEGIN textures color level 0\n"
                                                 "junk\njunk\n   0.0000  0.0000  1.0000\n");
    ASSERT_EQ(s.proxies.size(), 3u);
    EXPECT_EQ(s.proxies[2].name, "blob");
    EXPECT_FLOAT_EQ(s.origProxies[0][0], 0.5f);
    const std::string text = writeText(s);
    EXPECT_NE(text.find("  near             B_rx                         0.00000  150.00000    0.00000   10.00000\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  far              B_rx                         0.00000  150.00000    0.00000   10.00000"
                        "    1.50000  150.00000    0.00000   10.00000\n"),
              std::string::npos)
        << text;
}

// Pins column widths and number formats character by character, so a change of padding breaks
// these strings. Tail_ty names no joint: it is held as a proxy limit and written after an empty
// line, without the "__proxy" prefix it has in memory.
TEST(SkeletonFile, WriterLineFormats) {
    Skeleton s = *readText(std::string(JOINTS) +
                           "BEGIN limits\n  A_rx L-0.5 -1 1\n  B_rx 2 -1.5 1.5\n  Tail_ty 1 -3 3\nBEGIN markers global\n"
                           "  M B_rx 1 150 2 locked\n");
    const std::string text = writeText(s);
    EXPECT_NE(text.find("BEGIN joints global\n  A_rx                    -1                       r     0.00000  100.00000"
                        "    0.00000      1.00000    0.00000    0.00000   x\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  A_rx                       L-0.50000   -1.00000    1.00000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  B_rx                         2.00000   -1.50000    1.50000\n\n  Tail_ty"), std::string::npos)
        << text;
    EXPECT_NE(text.find("  M                                    B_rx                         1.00000  150.00000    2.00000 locked\n"),
              std::string::npos)
        << text;
}

// The log capture lives for the whole test, so its counts add up across the blocks. A new block
// that triggers a message already counted with EXPECT_EQ can upset a later check.
TEST(SkeletonFile, ReaderRules) {
    LogCapture log;
    // Comments, "# version" anywhere, "//" ends a line, "#version" is an ordinary token.
    auto s = readText(std::string(JOINTS) + "  C_rx B_rx r 0 150 0 1 0 0 x // trailing words\n# version 42 extra\n");
    EXPECT_EQ(s->getNumJoints(), 5);
    EXPECT_EQ(s->version, "42");
    EXPECT_EQ(log.count("skeleton version set: 42"), 1);
    // Inside the joints section an unknown first word is taken as the start of a joint line, which
    // is why the error speaks of a joint description.
    EXPECT_NE(readError(std::string(JOINTS) + "#version 3\n").find("loadSkeleton: found invalid joint description:\n #version"),
              std::string::npos);

    // A rejected header makes the rest inert, the read still completes.
    auto r = readText("Skeleton v0.13\nBEGIN markers global\nBEGIN joints global\n  A_rx -1 r 0 0 0 1 0 0\n");
    EXPECT_EQ(r->getNumJoints(), 0);
    EXPECT_GE(log.count("loadSkeleton: found invalid skeleton header:\n BEGIN"), 2);
    EXPECT_EQ(log.count("loadSkeleton: expected BEGIN joints, found:"), 0);
    readText("Skeleton v0.13\nstray line\nBEGIN joints global\n");
    // A plain line before any section is only warned about. The count is 1 here because the
    // previous read, checked just above, must not have logged this message.
    EXPECT_EQ(log.count("loadSkeleton: expected BEGIN joints, found:\n stray"), 1);

    // Unknown version words are read as 0.13.
    readText(withVersion("v2.0", ""));
    EXPECT_EQ(log.count("loadSkeleton: Unknown header version: found Skeleton v2.0, trying to continue as v0.13"), 1);

    // Limits: proxy translation limits wait by name, other unknown targets are skipped.
    auto l = readText(std::string(JOINTS) + "BEGIN limits\n  Ghost_tz 1 -1 1\n  Ghost_rx 1 -1 1\n");
    EXPECT_EQ(l->proxyLimits.count("__proxyGhost_tz"), 1u);
    EXPECT_EQ(l->getNumLimits(), 0);
    EXPECT_EQ(log.count("loadSkeleton: unrecognized limit target:\n Ghost_rx"), 1);

    // Both keywords on one joint line.
    auto k = readText(std::string(JOINTS) + "  C_rx B_rx r 0 150 0 1 0 0 x exportRoot bodyPart\n");
    // exportRoot holds a joint index; C_rx follows the four base joints and so is 4.
    EXPECT_EQ(k->exportRoot, 4);
    EXPECT_EQ(k->joints[4].bodyPart, 1);

    // A marker without "Color" keeps its suffixed name.
    auto m = readText(std::string(JOINTS) + "BEGIN markers local\n  Dot-1,2,3 B_rx 0 0 0\n");
    EXPECT_EQ(m->markers[0].name, "Dot-1,2,3");
    EXPECT_EQ(m->markers[0].color, (Float3{0, 0, 0}));

    // A file without proxies gets one empty level and new-format classifiers.
    auto e = readText(JOINTS);
    EXPECT_EQ(e->hierarchy.size(), 1u);
    EXPECT_EQ(e->currentLevel, 0u);
    ASSERT_NE(e->classifiers, nullptr);
    EXPECT_TRUE(e->classifiers->isNewFormat);
    EXPECT_EQ(e->classifiers->histograms.size(), 0u);

    // "BEGIN proxies global" in a v0.9 file keeps the previous mode and level.
    auto p = readText(withVersion("v0.9", "BEGIN proxies local level 1\n  a B_rx 0 5 0 1\nBEGIN textures color level 1\n"
                                          "   0.0000  0.0000  1.0000\nBEGIN proxies global\n  b B_rx 0 7 0 1\n"
                                          "BEGIN textures color\n   0.0000  0.0000  1.0000\n"));
    ASSERT_EQ(p->hierarchy.size(), 2u);
    EXPECT_FLOAT_EQ(p->hierarchy[1].proxies[0].position[1], 7.0f);

    // Pairs on a v0.12 marker line; matrices follow the marker count.
    auto pr = readText(withVersion("v0.12", "BEGIN markers local\n  M1 B_rx 0 0 0 1 2\n  M2 B_rx 0 0 0 3 4 5 6\n"));
    ASSERT_EQ(pr->markerPairFirst.rows, 2);
    EXPECT_FLOAT_EQ(pr->markerPairFirst(0, 1), 1.0f);
    EXPECT_FLOAT_EQ(pr->markerPairSecond(1, 0), 4.0f);
    EXPECT_GE(log.count("marker pair values do not match"), 1);
}

// message is only the beginning of the expected error; the text after it, such as the rest of the
// offending line, is not checked.
struct ErrorCase {
    std::string text;
    const char* message;
};

TEST(SkeletonFile, ErrorsEndTheRead) {
    const std::string H = JOINTS;
    // Most cases append one bad section or line to the valid base joints, so the error names the
    // appended entry. Others change the header or the version, because the same section can be
    // legal in one version and an error in another. In the case with two proxy levels, level 0 has
    // its one histogram but level 1 has two proxies and no textures section, so the shortage is
    // found only after the sections are read.
    const ErrorCase cases[] = {
        {"Skeleton v0.6\n", "loadSkeleton: Too old skeleton version: found Skeleton v0.6"},
        {"Skelet v0.13\n", "loadSkeleton: Invalid header, expecting: Skeleton v0.x, found Skelet v0.13"},
        {"", "loadSkeleton: Invalid header, expecting: Skeleton v0.x"},
        {H + "  C_rx B_rx rr 0 0 0 1 0 0\n", "loadSkeleton: joint does not have a valid type:\n C_rx"},
        {H + "  C_rx D_rx r 0 0 0 1 0 0\n", "loadSkeleton: joint does not have a valid parent:\n C_rx"},
        {H + "  C_rx B_rx r 0 0 0 1 0 0 q\n", "loadSkeleton: joint axis does not have a valid type:\n C_rx"},
        {H + "  C_rx B_rx r 0 0 0 1 0 0 x shiny\n", "loadSkeleton: found invalid keyword:\nC_rx"},
        {H + "  C_rx B_rx r 0 0 0 1 0 0 x exportRoot\n  D_rx C_rx r 0 0 0 1 0 0 x exportRoot\n",
         "loadSkeleton: exportRoot set more than once:\nD_rx\nalready set to "},
        {H + "BEGIN limits\n  A_rx 1 2\n", "loadSkeleton: found invalid limit description:\n A_rx"},
        {H + "BEGIN limits\n  A_rx 1 -1 1 gridLimits 0 1 2\n", "loadSkeleton: invalid grid limits for joint A_rx"},
        {H + "BEGIN limits\n  A_rx 1 -1 1 gridLimits -100000 100000 100000 5\n",
         "loadSkeleton: invalid grid limits for joint A_rx"},
        {H + "BEGIN limits\n  A_rx 1 -1 1 gridLimits -4 4 4 10 10\n",
         "loadSkeleton: invalid grid limits for joint A_rx"},
        {H + "BEGIN limits\n  A_rx 1 -1 1 gridLimits -4 4 4 10 60\n",
         "loadSkeleton: invalid grid limits for joint A_rx"},
        {H + "BEGIN limits\n  B_rx 1 -1 1 gridLimits -2 2 2 8\n",
         "loadSkeleton: invalid grid limits for joint B_rx"},
        {withVersion("v0.8", "BEGIN markers global\n"), "loadSkeleton: found marker section in old file version, this should not happen\n"},
        {withVersion("v0.9", "BEGIN handles global\n"), "loadSkeleton: found marker section in old file version"},
        {withVersion("v0.11", "BEGIN markers global\n  M B_rx 0 0 0 1 2\n"), "loadSkeleton: found invalid marker description:\n M"},
        {H + "BEGIN markers global\n  M Z_rx 0 0 0\n", "loadSkeleton: marker does not have a valid parent:\n M"},
        {H + "BEGIN proxies global level 0\n  p B_rx 0 0\n", "loadSkeleton: found invalid proxy description:\n p"},
        {H + "BEGIN proxies global level 0\n  p Z_rx 0 0 0 1\n", "loadSkeleton: proxy does not have a valid parent:\n p"},
        {H + "BEGIN proxies global level 0\n  p B_rx 0 0 0 1\nBEGIN textures color level 0\n 0 0 1\n",
         "invalid file format while reading proxy texture"},
        {H + "BEGIN proxies global level 99999999\n  p B_rx 0 0 0 1\nBEGIN textures color level 99999999\n"
             "   0.0000  0.0000  1.0000\n",
         "loadSkeleton: invalid proxy level"},
        {H + "BEGIN proxies global level 0\n  p B_rx 0 0 0 1\nBEGIN textures histogramNew level 0\n 0.5 x\n",
         "invalid file format while reading histogram"},
        {H + "BEGIN proxies global level 0\n  p B_rx 0 0 0 1\nBEGIN textures histogram level 0\n   32 32 32 -1 0 0 0\n"
             "BEGIN proxies global level 1\n  p B_rx 0 0 0 1\n  q B_rx 0 0 0 1\n",
         "loadSkeleton: skeleton did not have sufficient texture descriptors, some may be uninitialized"},
        {H + "BEGIN handles global\n  B_rx 0 0 0 0 0 0 1\n", "loadSkeleton: found invalid handle description:\n B_rx"},
        {H + "BEGIN handles global\n  Z_rx 0 0 0 0 0 0 1 1\n", "loadSkeleton: handle does not have a valid parent:\n Z_rx"},
        {H + "BEGIN preRotations\n  1 0 0 0 0 1 0 0 0 0 1\n", "loadSkeleton: found invalid pre-rotation description:\n 1"},
        {H + "BEGIN postRotations\n  1 0\n", "loadSkeleton: found invalid post-rotation description:\n 1"},
        {H + "BEGIN bindRotations\n  1 0\n", "loadSkeleton: found invalid bind-rotation description:\n 1"},
        {H + "BEGIN streamJointNames\n  a\n", "loadSkeleton: found invalid joint streaming name:\n a"},
        {H + "BEGIN streamJointOrientations\n  a 1 2\n", "loadSkeleton: found invalid joint streaming orientation:\n a"},
    };
    for (const ErrorCase& c : cases) {
        // A text that reads without error gives "", in which no message is found, so a case that
        // stops failing is reported here.
        const std::string e = readError(c.text);
        EXPECT_EQ(e.find(c.message), 0u) << "text:\n" << c.text << "\nerror: " << e;
    }
    // A v0.7 file rejects a limits section with a warning but reads.
    LogCapture log;
    // The empty string means the read went through: here an unsupported section costs only a
    // warning, while the v0.8 markers section above ends the read.
    EXPECT_EQ(readError(withVersion("v0.7", "BEGIN limits\n  A_rx 1 -1 1\n")), "");
    EXPECT_EQ(log.count("loadSkeleton: found invalid skeleton header:\n BEGIN"), 1);
}

TEST(SkeletonFile, CompactGridRoundTrip) {
    // Cells 146 and 147 are the only admissible cells.
    std::string cells;
    // The list has one number for each cell of the 8 x 8 x 8 grid: an admissible cell holds its
    // own index, and the others hold 512, one past the last index 511.
    for (int k = 0; k < 512; ++k) cells += " " + std::to_string(k == 146 || k == 147 ? k : 512);
    auto s = readText(std::string(JOINTS) + "BEGIN limits\n  A_rx 1 -1 1 gridLimits" + cells +
                      "\n  A_ry 1 -1 1\n  A_rz 1 -1 1\n");
    int admissible = 0;
    for (const GridCell& c : s->limits[0].gridCells) admissible += c.type == GRID_INSIDE;
    EXPECT_EQ(admissible, 2);
    EXPECT_EQ(s->limits[0].gridCells[146].type, GRID_INSIDE);
    EXPECT_EQ(s->limits[0].gridCells[147].type, GRID_INSIDE);
    const std::string text = writeText(*s);
    // The newline in the searched string makes sure that nothing follows the 512 numbers, so the
    // compact form is written back exactly as it was read.
    EXPECT_NE(text.find("gridLimits" + cells + "\n"), std::string::npos);
}

TEST(SkeletonFile, FileWrappers) {
    // mkdtemp replaces the six X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/skelfileXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/out.skel";
    Skeleton s;
    s.loadSkeletonFile(fixture("fixture_v08.skel"), 1.0f);
    ASSERT_TRUE(s.writeSkeletonFile(path, true));
    EXPECT_EQ(slurp(path), writeText(s));
    // Writing reports an unusable path by returning false, whereas loading a missing file, further
    // down, throws.
    EXPECT_FALSE(s.writeSkeletonFile(std::string(dir) + "/missing/out.skel", true));

    // A writer that fails half-way leaves the previous file as it was.
    const std::string before = slurp(path);
    Skeleton broken(s);
    // The mismatch stops the writer, and the target must still hold the earlier contents, so a
    // failed save never costs the user the last good file.
    broken.classifiers->histograms.pop_back(); // fewer histograms than proxies
    EXPECT_FALSE(broken.writeSkeletonFile(path, true));
    EXPECT_EQ(slurp(path), before);

    Skeleton missing;
    EXPECT_THROW(missing.loadSkeletonFile(std::string(dir) + "/none.skel", 1.0f), VellimException);
    // The file name is not set when loading fails, so a non-empty name does not point to a file
    // that was never read.
    EXPECT_TRUE(missing.fileName.empty());
    // The file has to go first, since rmdir removes only empty directories.
    std::remove(path.c_str());
    rmdir(dir);
}

// Damaged text may be read or refused, but a refusal has to be a VellimException. Another
// exception type passes the handler and fails the test, as a crash would. The fixed seed gives the
// same inputs on each run, so a failure can be repeated.
TEST(SkeletonFile, DamagedInputsAreRefusedCleanly) {
    const std::string texts[] = {slurp(fixture("fixture_v07.skel")), slurp(fixture("fixture_v08.skel")),
                                 slurp(fixture("fixture_v13.skel"))};
    std::mt19937 rng(1234);
    int refused = 0, read = 0;
    // Each attempt uses a new skeleton, so leftovers of a refused read cannot influence the next.
    auto attempt = [&](const std::string& t) {
        try {
            Skeleton s;
            VellimIStringStream in(t);
            loadSkeleton(s, in, 1.0f);
            ++read;
        } catch (const VellimException&) {
            ++refused;
        }
    };
    LogCapture quiet;
    // The cut step of 1 + size / 41 gives at most 41 truncations for each fixture, whatever its
    // length.
    for (const std::string& text : texts) {
        // Truncations.
        for (size_t cut = 0; cut < text.size(); cut += 1 + text.size() / 41) attempt(text.substr(0, cut));
        // Replaced tokens: absurd counts, negative numbers, words.
        const char* replacements[] = {"2147483647", "-2147483647", "-1", "1e38", "nan", "x", "BEGIN", "-64"};
        for (int k = 0; k < 60; ++k) {
            std::string t = text;
            // The random position moves on to the next space, and the token behind that space is
            // the one replaced. If a second space follows directly, the token is empty and the
            // replacement is inserted instead.
            size_t at = rng() % t.size();
            while (at < t.size() && t[at] != ' ') ++at;
            size_t end = at + 1;
            while (end < t.size() && t[end] != ' ' && t[end] != '\n') ++end;
            // With no space left, at equals the size and at + 1 would lie outside the string, so
            // the text is then tried unchanged.
            if (at < t.size()) t.replace(at + 1, end - at - 1, replacements[rng() % 8]);
            attempt(t);
        }
        // Random bytes.
        for (int k = 0; k < 30; ++k) {
            std::string t = text;
            for (int b = 0; b < 8; ++b) t[rng() % t.size()] = static_cast<char>(rng() % 256);
            attempt(t);
        }
    }
    std::string noise(4000, ' ');
    for (char& c : noise) c = static_cast<char>(rng() % 256);
    attempt(noise);
    // Bare noise already fails at the header line. With a valid header in front, the same bytes
    // get to the code that reads the sections.
    attempt("Skeleton v0.13\n" + noise);
    // Both outcomes must occur; otherwise the damage was too weak or too strong to test anything.
    EXPECT_GT(refused, 0);
    EXPECT_GT(read, 0);
}

} // namespace
