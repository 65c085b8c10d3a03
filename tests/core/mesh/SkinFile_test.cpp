/*
 * Writes skinning weights as text and reads them back, then feeds the reader hand-written input in
 * every layout these tests know: the sectioned format, a table with a header of joint names, XML
 * with one block per joint, and a bare table of numbers. The local read() sends a string through
 * the same entry point each time. Expected joint numbers refer to the skeleton of makeSkeleton, so
 * adding or reordering joints there changes almost every expectation. Recoverable problems are
 * logged, whereas an unknown section throws.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>

#include "core/mesh/Character.h"
#include "core/mesh/MeshBuffer.h"
#include "core/mesh/SkinFile.h"
#include "core/misc/VellimException.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "core/stream/VellimIStream.h"
#include "core/stream/VellimOStream.h"
#include "core/testutil/LogCapture.h"

namespace {

// Joints 0..6: Hips, Spine, Neck, Head, LeftArm, LeftForeArm, LeftHand (one
// record each, so every joint is its own complex joint).
std::shared_ptr<Skeleton> makeSkeleton() {
    auto s = std::make_shared<Skeleton>();
    skeltest::addJoint(*s, "Hips", -1, 'r', 'x', {0, 1000, 0});
    skeltest::addJoint(*s, "Spine", 0, 'r', 'x', {0, 100, 0});
    skeltest::addJoint(*s, "Neck", 1, 'r', 'x', {0, 300, 0});
    skeltest::addJoint(*s, "Head", 2, 'r', 'x', {0, 100, 0});
    // LeftArm hangs from Spine (1) and not from the joint added before it. This makes the tree
    // branch, and the column order in the headerless case below depends on it.
    skeltest::addJoint(*s, "LeftArm", 1, 'r', 'z', {-150, 250, 0});
    skeltest::addJoint(*s, "LeftForeArm", 4, 'r', 'z', {-280, 0, 0});
    skeltest::addJoint(*s, "LeftHand", 5, 'r', 'z', {-250, 0, 0});
    s->finalize();
    return s;
}

// By default there is no reference skeleton, and names and shapes aren't asked for. The limit of
// 1000 vertices is far above what these texts hold; the XML case lowers it to reach the check.
std::vector<VertexSkinning> read(const std::string& text, const std::shared_ptr<Skeleton>& s,
                                 const std::shared_ptr<Skeleton>& ref = nullptr,
                                 std::vector<std::string>* names = nullptr,
                                 std::vector<std::vector<Float3>>* shapes = nullptr, int64_t limit = 1000) {
    VellimIStringStream in(text);
    return readSkinning(in, s, ref, names, shapes, limit);
}

// Joint k belongs to weight k, so both lists need the same length. Two empty lists describe a
// vertex without influences.
VertexSkinning vs(std::vector<int32_t> j, std::vector<float> w) {
    VertexSkinning v;
    v.jointIndices = std::move(j);
    v.weights = std::move(w);
    return v;
}

} // namespace

TEST(SkinFile, WriteAndReadBack) {
    auto s = makeSkeleton();
    auto mesh = std::make_shared<MeshBuffer>(4, 0, "body", 0);
    // The 0.0004 is there to be lost: it is written as 0 and must read back as exactly 0.
    mesh->addBlendShape({{0.0004f, 1, 2}, {3, 4, 5}, {0, 0, 0}, {-1.5f, 0, 0.25f}}, "smile");
    mesh->addBlendShape({{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}}, "blink");
    Character c(mesh, s, "body");
    // Vertex 0 has no influences, and vertex 1 names joint 5 before joint 4 to show that the order
    // within a record survives.
    const std::vector<VertexSkinning> w = {vs({}, {}), vs({5, 4}, {0.35383f, 0.64617f}), vs({6}, {1.0f}),
                                           vs({4, 5, 6}, {0.2f, 0.3f, 0.5f})};
    VellimOStringStream out(1 << 16);
    {
        LogCapture log;
        WriteCharacter(out, &c, w);
        EXPECT_EQ(log.count("WriteCharacter: some vertices have no skinning. first one at 0 in sub mesh body"), 1);
    }
    const std::string text = out.str();
    // rfind with position 0 tests that the text starts this way. The map lists only the joints in
    // use, in skeleton order, so LeftArm, LeftForeArm and LeftHand get positions 0, 1 and 2.
    EXPECT_EQ(text.rfind("Skin v0.2\n\nBEGIN skinmap\n  LeftArm LeftForeArm LeftHand \nBEGIN skin\n", 0), 0u) << text;
    EXPECT_NE(text.find("\n   0  1.00000\n"), std::string::npos) << text;       // vertex without influences
    // Rows hold map positions, not joint numbers: joints 5 and 4 of vertex 1 are written as 1 and
    // 0.
    EXPECT_NE(text.find("   1  0.35383 0  0.64617\n"), std::string::npos) << text;
    // Each vertex has one line with the offsets of all shapes side by side, here 0 1 2 from smile
    // and 1 1 1 from blink.
    EXPECT_NE(text.find("BEGIN blendShapeNames\nsmile blink \nBEGIN blendShapes\n 0 1 2 1 1 1\n"), std::string::npos)
        << text;

    std::vector<std::string> names;
    std::vector<std::vector<Float3>> shapes;
    const std::vector<VertexSkinning> r = read(text, s, nullptr, &names, &shapes);
    ASSERT_EQ(r.size(), 4u);
    // The round trip isn't exact for an empty record: the row that filled its place reads back as
    // a real influence.
    EXPECT_EQ(r[0].jointIndices, (std::vector<int32_t>{4})); // first used joint, full weight
    EXPECT_FLOAT_EQ(r[0].weights[0], 1.0f);
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(r[i].jointIndices, w[i].jointIndices);
        // Weights are written with five decimals, which sets the tolerance.
        for (size_t k = 0; k < w[i].weights.size(); ++k) EXPECT_NEAR(r[i].weights[k], w[i].weights[k], 1e-5);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"smile", "blink"}));
    ASSERT_EQ(shapes.size(), 2u);
    ASSERT_EQ(shapes[0].size(), 4u);
    EXPECT_EQ(shapes[0][0], (Float3{0, 1, 2}));
    EXPECT_EQ(shapes[0][3], (Float3{-1.5f, 0, 0.25f}));
    EXPECT_EQ(shapes[1][2], (Float3{3, 3, 3}));
}

// Rows are matched to vertices by their order, so a character without any weights must still give
// three rows. They come back on joint 0, and the result can be passed to setSkinningWeights.
TEST(SkinFile, CharacterWithoutWeightsStillReadsBackOneRecordPerVertex) {
    auto s = makeSkeleton();
    auto mesh = std::make_shared<MeshBuffer>(3, 0, "m", 0);
    Character c(mesh, s, "m");
    VellimOStringStream out(4096);
    WriteCharacter(out, &c, c.skinningWeights);
    const std::vector<VertexSkinning> r = read(out.str(), s);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[2].jointIndices, (std::vector<int32_t>{0}));
    EXPECT_NO_THROW(c.setSkinningWeights(r));
}

TEST(SkinFile, SectionedLayoutCases) {
    auto s = makeSkeleton();
    {
        // Duplicated map entry: both positions merge into one influence.
        const auto r = read("Skin v0.2\nBEGIN skinmap\n Head Head Spine\nBEGIN skin\n 0 0.25 1 0.5 2 0.25\n", s);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].jointIndices, (std::vector<int32_t>{3, 1}));
        // Positions 0 and 1 both name Head, so 0.25 + 0.5 = 0.75 goes to joint 3, and Spine keeps
        // 0.25.
        EXPECT_FLOAT_EQ(r[0].weights[0], 0.75f);
    }
    {
        // Without a skin map, positions are joint indices.
        const auto r = read("Skin v0.2\nBEGIN skin\n 6 1.0\n 2 0.5 3 0.5\n", s);
        // Each row alternates joint and weight, so the second one is joint 2 with 0.5 and joint 3
        // with 0.5.
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(r[0].jointIndices, (std::vector<int32_t>{6}));
        EXPECT_EQ(r[1].jointIndices, (std::vector<int32_t>{2, 3}));
    }
    {
        LogCapture log;
        // Seven joints make 6 the highest valid index. Text that isn't a number is reported as -1,
        // and a row left without a valid influence adds no record.
        const auto r = read("Skin v0.2\nBEGIN skin\n 7 1.0\n x 1.0\n", s);
        EXPECT_TRUE(r.empty());
        EXPECT_EQ(log.count("invalid skin joint index (7 >= 7)"), 1);
        EXPECT_EQ(log.count("invalid skin joint index (-1 >= 7)"), 1);
    }
    {
        LogCapture log;
        // Two mistakes are survived: the row before the first section is logged and skipped, and
        // the unknown name Nobody falls back to joint 0 while keeping its place in the map.
        // Without that place, position 1 would no longer mean Head.
        const auto r = read("Skin v0.2\n 0 1.0\nBEGIN skinmap\n Nobody Head\nBEGIN skin\n 0 1 1 1\n", s);
        EXPECT_EQ(log.count("readSkinning: expected BEGIN skin, found:"), 1);
        EXPECT_EQ(log.count("Invalid joint name Nobody found in skin map"), 1);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].jointIndices, (std::vector<int32_t>{0, 3}));
    }
    try {
        // An unknown section name ends the reading with an exception that quotes the line. FAIL is
        // reached only if nothing was thrown.
        read("Skin v0.2\nBEGIN skinning\n", s);
        FAIL();
    } catch (const VellimException& e) {
        EXPECT_STREQ(e.what(), "readSkinning: found invalid header:\n BEGIN skinning\n");
    }
}

// A name missing from the target skeleton is looked up in the reference skeleton and followed up
// through its parents until the target knows one of them.
TEST(SkinFile, NamesResolveThroughTheReferenceSkeleton) {
    auto s = makeSkeleton();
    auto ref = std::make_shared<Skeleton>();
    skeltest::addJoint(*ref, "Root", -1, 'r', 'x');
    skeltest::addJoint(*ref, "Hips", 0, 'r', 'x');
    skeltest::addJoint(*ref, "Spine", 1, 'r', 'x');
    skeltest::addJoint(*ref, "Spine1", 2, 'r', 'x');
    skeltest::addJoint(*ref, "Chest", 3, 'r', 'x');
    // Detached is a root in the reference, so there is no parent to climb to.
    skeltest::addJoint(*ref, "Detached", -1, 'r', 'x');
    ref->finalize();
    LogCapture log;
    const auto r = read("Skin v0.2\nBEGIN skinmap\n Chest Detached Nowhere\nBEGIN skin\n 0 1\n 1 1\n 2 1\n", s, ref);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].jointIndices[0], 1); // Chest -> Spine1 -> Spine
    EXPECT_EQ(r[1].jointIndices[0], 0);
    // The two messages tell the cases apart: Detached is known to the reference but leads nowhere,
    // while Nowhere is in neither skeleton.
    EXPECT_EQ(log.count("Invalid joint name Detached found in ref skin map..."), 1);
    EXPECT_EQ(log.count("Invalid joint name Nowhere found in skin map"), 1);
}

TEST(SkinFile, ForeignLayouts) {
    auto s = makeSkeleton();
    {
        // Commas, bars and spaces all separate columns, even mixed within a line. The two Head
        // columns add up, so the first row is 0.5 + 0.5 = 1 on joint 3.
        const auto r = read("Maya v1\nHead,Head|LeftHand\n0.5,0.5|0\n0,0,0\n0.1 0 0.9\n", s);
        // Because rows can be dropped in this layout, a record's number may be lower than the
        // number of its row.
        ASSERT_EQ(r.size(), 2u); // the all-zero row adds no record
        EXPECT_EQ(r[0].jointIndices, (std::vector<int32_t>{3}));
        EXPECT_FLOAT_EQ(r[0].weights[0], 1.0f);
        EXPECT_EQ(r[1].jointIndices, (std::vector<int32_t>{3, 6}));
    }
    {
        LogCapture log;
        const auto r = read("Maya v1\nGhost Hips\n0.5 0.5\n", s);
        EXPECT_EQ(log.count("Could not find joint with name Ghost..."), 1);
        ASSERT_EQ(r.size(), 1u);
        // An unknown column stays in the record as joint -1, unlike an unknown name in a skin map,
        // which becomes joint 0. Code that uses these records must be ready for -1.
        EXPECT_EQ(r[0].jointIndices, (std::vector<int32_t>{-1, 0}));
    }
    // XML groups points by joint and not by vertex, and points may come in any order. One vertex,
    // such as 2 here, therefore collects its influences from several blocks.
    const std::string xml = "<?xml version=\"1.0\"?>\n<deformerWeight>\n"
                            "  <weights deformer=\"skinCluster1\" source=\"ns:LeftArm\" shape=\"body\">\n"
                            "    <point index=\"2\" value=\"0.25\"/>\n"
                            "    <point index=\"0\" value=\"1\"/>\n"
                            "  </weights>\n"
                            "  <weights deformer=\"skinCluster1\" source=\"ns:Head\" shape=\"body\">\n"
                            "    <point index=\"2\" value=\"0.75\"/>\n"
                            "    <point index=\"5000\" value=\"0.75\"/>\n"
                            "  </weights>\n</deformerWeight>\n";
    {
        LogCapture log;
        // The highest index below the limit of 10 is 2, so there are three records. Vertex 1 is
        // never mentioned and stays empty, vertex 2 lists its joints in block order, and 5000 is
        // dropped without growing the result.
        const auto r = read(xml, s, nullptr, nullptr, nullptr, 10);
        ASSERT_EQ(r.size(), 3u);
        EXPECT_EQ(r[0].jointIndices, (std::vector<int32_t>{4}));
        EXPECT_TRUE(r[1].jointIndices.empty());
        EXPECT_EQ(r[2].jointIndices, (std::vector<int32_t>{4, 3}));
        EXPECT_FLOAT_EQ(r[2].weights[1], 0.75f);
        EXPECT_EQ(log.count("point index 5000 is beyond the vertex count 10"), 1);
    }
    {
        LogCapture log;
        std::string bad = xml;
        // The source needs a prefix ending in a colon. Without it the whole input is refused, not
        // just this block.
        bad.replace(bad.find("ns:LeftArm"), 10, "LeftArm");
        EXPECT_TRUE(read(bad, s).empty());
        EXPECT_EQ(log.count("Can't read xml skinning format correctly... :-("), 1);
        std::string missing = xml;
        // An unknown joint also empties the result, although the LeftArm block before it was
        // valid.
        missing.replace(missing.find("ns:Head"), 7, "ns:Tail");
        EXPECT_TRUE(read(missing, s).empty());
        EXPECT_EQ(log.count("Could not find joint Tail when reading maya xml skinning..."), 1);
    }
    {
        // Headerless: one column per later complex joint (the parent of the one
        // that ended: Hips, Spine, Neck, Spine, LeftArm), then the last joint.
        const auto r = read("0.5 0.5 0 0 0 0\n0 0 0 0.25 0 1\n0.5", s);
        ASSERT_EQ(r.size(), 3u);
        EXPECT_EQ(r[0].jointIndices, (std::vector<int32_t>{0, 1}));
        // The six columns stand for joints 0, 1, 2, 1, 4 and 6, so 0.25 in the fourth goes to
        // Spine and 1 in the last to LeftHand.
        EXPECT_EQ(r[1].jointIndices, (std::vector<int32_t>{1, 6}));
        EXPECT_EQ(r[2].jointIndices, (std::vector<int32_t>{0})); // a cut-off row ends the table
    }
}

TEST(SkinFile, FileWrapperAndDamagedInput) {
    auto s = makeSkeleton();
    LogCapture log;
    // The wrapper turns every failure tested here, a missing file as well as an exception from the
    // reader, into an empty result and one log line. The capture covers both calls, so the count
    // rises to 2.
    EXPECT_TRUE(readSkinningFile("/nonexistent/x.skin", s, nullptr).empty());
    EXPECT_EQ(log.count("could not read skinning weights!"), 1);

    const std::string path = ::testing::TempDir() + "/bad.skin";
    // The stream is a temporary, destroyed at the end of this statement, so the file is complete
    // and closed before it is read.
    std::ofstream(path) << "Skin v0.2\nBEGIN nothing\n";
    EXPECT_TRUE(readSkinningFile(path, s, nullptr).empty());
    EXPECT_EQ(log.count("could not read skinning weights!"), 2);
    std::remove(path.c_str());

    // Truncations of a valid file and random bytes never crash the readers.
    const std::string good = "Skin v0.2\nBEGIN skinmap\n Hips Head\nBEGIN skin\n 0 0.5 1 0.5\n 1 1\n"
                             "BEGIN blendShapeNames\na\nBEGIN blendShapes\n 1 2 3\n 4 5 6\n";
    for (size_t n = 0; n <= good.size(); ++n) {
        try {
            // A cut may fall inside a section header and throw, which is accepted. The full text
            // has two weight rows, so no prefix may yield more than two records.
            const auto r = read(good.substr(0, n), s);
            EXPECT_LE(r.size(), 2u);
        } catch (const VellimException&) {
        }
    }
    std::mt19937 rng(3);
    const char alphabet[] = "0123456789 .-\n\"<>=:BEGIN skinmap<weights<point Maya?xm";
    for (int round = 0; round < 300; ++round) {
        std::string text(size_t(rng() % 300), ' ');
        // Odd rounds use arbitrary bytes, and even rounds use characters from the known layouts,
        // which get further into the parsers. The -1 leaves out the terminating zero of the
        // literal.
        for (char& ch : text) ch = round % 2 ? char(rng()) : alphabet[rng() % (sizeof(alphabet) - 1)];
        // Every third round starts like an XML file, which random text would hardly ever do.
        if (round % 3 == 0) text = "<?xm" + text;
        try {
            read(text, s);
        } catch (const VellimException&) {
        }
    }
}
