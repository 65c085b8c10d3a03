#include "chart2/ChartTreeText.h"

#include <gtest/gtest.h>

#include <random>

#include "core/misc/log.h"

namespace {

ChartTreeCurve curve(int kind, int joint, int side, int end, int dir, float r, float g, float b) {
    ChartTreeCurve c;
    c.curveType = kind;
    c.jointIndex = joint;
    c.side = side;
    c.boneEnd = end;
    c.direction = dir;
    c.color[0] = r, c.color[1] = g, c.color[2] = b;
    return c;
}

void expectSameCurve(const ChartTreeCurve& a, const ChartTreeCurve& b) {
    EXPECT_EQ(a.curveType, b.curveType);
    EXPECT_EQ(a.jointIndex, b.jointIndex);
    EXPECT_EQ(a.side, b.side);
    EXPECT_EQ(a.boneEnd, b.boneEnd);
    EXPECT_EQ(a.direction, b.direction);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(a.color[i], b.color[i]);
}

} // namespace

// Two groups, the first with a chart of two curves and a chart without
// curves, the second without charts: the stored text, read back into the same
// tree, and the same text again after a further cycle. A colour of 0.5 stays 0.5.
TEST(ChartTreeText, TwoGroupsRoundTrip) {
    const std::string text = "Gait{Knees{0,3,0,0,0,1,0,0;0,6,1,0,0,0,0,0.6}Empty{}}Other{}";
    const auto groups = readChartTree(text);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].name, "Gait");
    ASSERT_EQ(groups[0].charts.size(), 2u);
    EXPECT_EQ(groups[0].charts[0].name, "Knees");
    ASSERT_EQ(groups[0].charts[0].curves.size(), 2u);
    expectSameCurve(groups[0].charts[0].curves[0], curve(0, 3, 0, 0, 0, 1, 0, 0));
    expectSameCurve(groups[0].charts[0].curves[1], curve(0, 6, 1, 0, 0, 0, 0, 0.6f));
    EXPECT_EQ(groups[0].charts[1].name, "Empty");
    EXPECT_TRUE(groups[0].charts[1].curves.empty());
    EXPECT_EQ(groups[1].name, "Other");
    EXPECT_TRUE(groups[1].charts.empty());
    EXPECT_EQ(writeChartTree(groups), text);
    EXPECT_EQ(writeChartTree(readChartTree(writeChartTree(groups))), text);

    const auto half = readChartTree("G{C{3,21,0,1,3,0.5,0.25,1}}");
    ASSERT_EQ(half.at(0).charts.at(0).curves.size(), 1u);
    EXPECT_EQ(half[0].charts[0].curves[0].color[0], 0.5f);
    EXPECT_EQ(writeChartTree(half), "G{C{3,21,0,1,3,0.5,0.25,1}}");
}

// Entries that are skipped leave nothing behind; the ones after them are read.
TEST(ChartTreeText, BadEntriesAreSkipped) {
    struct Case {
        const char* entry;
        bool kept;
    } cases[] = {
        {"0,3,0,0,0,1,0,0", true},
        {"12,3,0,2,3,1,1,1", true},
        {"0,3,0,0,0,1,0", false},    // seven numbers
        {"", false},                 // empty between two ";"
        {"13,3,0,0,0,1,0,0", false}, // kind
        {"-1,3,0,0,0,1,0,0", false},
        {"0,3,0,0,4,1,0,0", false},  // direction
        {"0,3,0,3,0,1,0,0", false},  // end past distal
        {"0,3,0,-1,0,1,0,0", false},
        {"x,3,0,0,0,1,0,0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        const auto groups = readChartTree(std::string("G{C{1,0,0,0,0,0,1,0;") + c.entry + ";4,7,1,0,2,0,0,1}}");
        ASSERT_EQ(groups.size(), 1u);
        const auto& curves = groups[0].charts.at(0).curves;
        ASSERT_EQ(curves.size(), c.kept ? 3u : 2u);
        EXPECT_EQ(curves.front().curveType, 1);
        EXPECT_EQ(curves.back().curveType, 4);
        EXPECT_EQ(curves.back().jointIndex, 7);
    }
}

// Names: typed names lose ":", "{", "}" and ";"; the writer keeps the
// structural characters out of any name, so what it writes always reads back.
TEST(ChartTreeText, NamesAlwaysReadBack) {
    EXPECT_EQ(chartTreeName("a:b{c}d;e"), "a_b_c_d_e");
    std::vector<ChartTreeGroup> groups(1);
    groups[0].name = "g{1}";
    groups[0].charts.push_back(ChartTreeChart{"}c;", {curve(0, 3, 0, 0, 0, 1, 0, 0)}});
    const std::string text = writeChartTree(groups);
    EXPECT_EQ(text, "g_1_{_c_{0,3,0,0,0,1,0,0}}");
    const auto back = readChartTree(text);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].name, "g_1_");
    ASSERT_EQ(back[0].charts.size(), 1u);
    EXPECT_EQ(back[0].charts[0].name, "_c_");
    EXPECT_EQ(back[0].charts[0].curves.size(), 1u);
}

// Random, truncated and very long texts read without a crash (the sanitizers
// watch), and the writer's text of whatever was read reads back to itself.
TEST(ChartTreeText, RobustAgainstAnyText) {
    logLevel = 0;
    const std::string good = "Gait{Knees{0,3,0,0,0,1,0,0;0,6,1,0,0,0,0,0.6}Empty{}}Other{}";
    std::vector<std::string> texts;
    for (size_t n = 0; n <= good.size(); ++n) texts.push_back(good.substr(0, n));
    std::mt19937 rng(5);
    const std::string alphabet = "{};,.-0123456789ab";
    for (int i = 0; i < 300; ++i) {
        std::string t(size_t(rng() % 80), ' ');
        for (char& c : t) c = i % 2 ? alphabet[rng() % alphabet.size()] : char(rng() % 256);
        texts.push_back(t);
    }
    std::string many;
    for (int g = 0; g < 10000; ++g) many += "G" + std::to_string(g) + "{C{0,3,0,0,0,1,0,0}}";
    texts.push_back(many);
    for (const std::string& t : texts) {
        const std::string written = writeChartTree(readChartTree(t));
        ASSERT_EQ(writeChartTree(readChartTree(written)), written) << t;
    }
    const auto groups = readChartTree(many);
    ASSERT_EQ(groups.size(), 10000u);
    EXPECT_EQ(groups[9999].name, "G9999");
    EXPECT_EQ(writeChartTree(groups), many);
    logLevel = 4;
}
