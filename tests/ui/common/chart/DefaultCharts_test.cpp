// The chart presets store, its loader and the built-in chart types.
#include "common/chart/DefaultCharts.h"

#include "common/chart/ChartText.h"
#include "core/misc/SettingsAccess.h"

#include "ChartTestUtil.h"

#include <filesystem>
#include <random>
#include <thread>

using charttest::LogCapture;

namespace {

// One entry reads as name, SEP, value, END, for example "version default", a line break, "1
// DefaultChart" and an empty line. Files built here are read by loadChartSettings, so both strings
// have to match the separators the loader looks for.
const std::string SEP = " default\n", END = " DefaultChart\n\n";

// The block comes from the chart's own serializer, so the test files follow its format without
// spelling it out.
std::string chartBlock(int dci, const std::string& title) {
    Chart c(0);
    c.dci = dci;
    c.title = title;
    return c.serializeToString("->", " chart\n");
}

// An empty index or count leaves that entry out altogether. The number in each pair is the record
// number in the file, which is independent of the dci inside the block: record 2 may hold chart
// 12.
std::string presetsFile(const std::string& index, const std::string& count,
                        const std::vector<std::pair<int, std::string>>& entries) {
    std::string s = "version" + SEP + "1" + END;
    if (!index.empty()) s += "DefaultCharts Index" + SEP + index + END;
    if (!count.empty()) s += "DefaultCharts Count" + SEP + count + END;
    for (const auto& e : entries) s += "DefaultChart_" + std::to_string(e.first) + SEP + e.second + END;
    return s;
}

// The keys come in the order the store iterates them, and the expected lists are written in
// ascending order.
std::vector<int> keys() {
    std::vector<int> k;
    for (const auto& e : DefaultCharts::instance().presets) k.push_back(e.first);
    return k;
}

const std::vector<int> BUILT_IN_KEYS = {0, 1, 2, 3, 4, 5, 6, 7, 8};

// The store is shared by the whole process, so it is reset before and after each test; otherwise a
// store that is already loaded would make the next loadChartSettings do nothing. The data
// directory points to a temporary one, which is where the loader looks for charts.settings and
// where the tests write it.
class DefaultChartsTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetDefaultChartsForTesting();
        setSettingText("dataDirectory", dir.path());
    }
    void TearDown() override {
        resetDefaultChartsForTesting();
        setSettingText("dataDirectory", "");
    }
    charttest::TempDir dir;
};

TEST_F(DefaultChartsTest, BuiltInChartTypes) {
    const auto& charts = builtInChartTypes();
    ASSERT_EQ(charts.size(), 9u);
    struct Expected {
        const char* title;
        int type;
        std::vector<std::array<int, 2>> curves; // kind, id
        std::vector<int> tracks;
    } expected[] = {{"Custom", 1, {}, {}},
                    {"Knee Flexions", 0, {{2, 0}, {1, 0}}, {}},
                    {"Knee Rotations", 0, {{1, 6}, {2, 6}}, {}},
                    {"Hip Flexions", 0, {{1, 9}, {2, 9}}, {}},
                    {"Hip Ab- & Adductions", 0, {{1, 12}, {2, 12}}, {}},
                    {"Ankle Pronation & Supinations", 0, {{1, 21}, {2, 21}}, {}},
                    {"Hand Velocity", 1, {{5, 46}, {5, 60}}, {}},
                    {"Foot Positions", 2, {}, {-1, 74, 90}},
                    {"Hand Positions", 2, {}, {46, 60}}};
    // The position in the table has to equal the chart's dci, because the presets are keyed by dci
    // and other tests reach the same chart by index, such as 1 for Knee Flexions.
    for (int i = 0; i < 9; ++i) {
        const Chart& c = *charts[static_cast<size_t>(i)];
        EXPECT_EQ(c.dci, i);
        EXPECT_EQ(c.title, expected[i].title);
        EXPECT_EQ(c.type, expected[i].type);
        EXPECT_EQ(c.shot, nullptr);
        ASSERT_EQ(c.curves.size(), expected[i].curves.size()) << i;
        for (size_t k = 0; k < c.curves.size(); ++k) {
            const Curve& cv = *c.curves[k];
            EXPECT_EQ(cv.curveId.curveType, expected[i].curves[k][0]);
            EXPECT_EQ(cv.curveId.id, expected[i].curves[k][1]);
            EXPECT_EQ(cv.curveId.id2nd, -1);
            EXPECT_EQ(cv.curveId.skelId, -1);
            EXPECT_EQ(cv.curveId.axis, 7);
            EXPECT_TRUE(cv.name.empty());
        }
        ASSERT_EQ(c.curves3D.size(), expected[i].tracks.size()) << i;
        for (size_t k = 0; k < c.curves3D.size(); ++k) EXPECT_EQ(c.curves3D[k]->id, expected[i].tracks[k]);
    }
    // Colours: the first of a pair blue, the second red (Knee Flexions: red, blue).
    EXPECT_EQ(charts[1]->curves[0]->color, ChartColor(255, 0, 0));
    EXPECT_EQ(charts[1]->curves[1]->color, ChartColor(0, 0, 255));
    EXPECT_EQ(charts[3]->curves[0]->color, ChartColor(0, 0, 255));
    EXPECT_EQ(charts[7]->curves3D[0]->color, ChartColor(0, 255, 0));
    EXPECT_EQ(charts[8]->curves3D[1]->color, ChartColor(255, 0, 0));
    // Built once: every call answers the same table, from any thread.
    const std::vector<Chart_p>* seen[4] = {};
    std::vector<std::thread> threads;
    // Each thread writes only its own slot and all are joined before the slots are read, so the
    // array needs no lock.
    for (auto& s : seen) threads.emplace_back([&s] { s = &builtInChartTypes(); });
    for (auto& t : threads) t.join();
    for (auto s : seen) EXPECT_EQ(s, &charts);
}

TEST_F(DefaultChartsTest, MissingFileLoadsTheBuiltInSetWithTheNote) {
    LogCapture log;
    loadChartSettings();
    EXPECT_EQ(keys(), BUILT_IN_KEYS);
    EXPECT_EQ(DefaultCharts::instance().currentIndex, 0);
    EXPECT_TRUE(log.contains("Chart: No chart types stored at " + dir.file("charts.settings") + ", loading defaults"))
        << log.all();
    // The presets are copies: changing one leaves the built-in table alone.
    DefaultCharts::instance().presets[1]->curves[0]->color = ChartColor(1, 1, 1);
    // Charts and their curves are held by shared pointers. Had only the pointers been copied, the
    // colour set through the preset would show up here as well.
    EXPECT_EQ(builtInChartTypes()[1]->curves[0]->color, ChartColor(255, 0, 0));
    // A second call after a change does nothing.
    DefaultCharts::instance().presets.erase(3);
    loadChartSettings();
    EXPECT_EQ(DefaultCharts::instance().presets.count(3), 0u);
}

// The presets are keyed by the dci in each block, not by the record number, and records that are
// missing are skipped. The current index has to name a chart that was loaded: index 5 with only
// chart 3 in the file drops that chart and loads the nine built-in ones with index 0. A missing
// index entry counts as 0, while a missing count means no charts, which again gives the built-in
// set.
TEST_F(DefaultChartsTest, PresetFilesAsTable) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<int> keys;
        int current;
    } cases[] = {
        {"count 0", presetsFile("0", "0", {}), BUILT_IN_KEYS, 0},
        {"count 3, index 12, record 1 missing",
         presetsFile("12", "3", {{0, chartBlock(0, "a")}, {2, chartBlock(12, "b")}}), {0, 12}, 12},
        {"same dci twice: the later record wins",
         presetsFile("4", "2", {{0, chartBlock(4, "first")}, {1, chartBlock(4, "second")}}), {4}, 4},
        {"index without a chart", presetsFile("5", "1", {{0, chartBlock(3, "c")}}), BUILT_IN_KEYS, 0},
        {"no count", presetsFile("0", "", {{0, chartBlock(0, "d")}}), BUILT_IN_KEYS, 0},
        {"no index: 0", presetsFile("", "1", {{0, chartBlock(0, "e")}}), {0}, 0},
        {"count beyond the records", presetsFile("7", "2000000000", {{1, chartBlock(7, "f")}}), {7}, 7},
        {"CR LF line ends", [] {
             // The separators themselves contain line breaks, so a reader that compares them byte
             // for byte would find no entry in this text and fall back to the built-in set instead
             // of {2}.
             std::string s = presetsFile("2", "1", {{0, chartBlock(2, "g")}});
             std::string crlf;
             for (char c : s) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return crlf;
         }(),
         {2}, 2},
        {"empty file", "", BUILT_IN_KEYS, 0},
    };
    for (const Case& c : cases) {
        // Without the reset only the first case would be read, since loading happens once per
        // store.
        resetDefaultChartsForTesting();
        charttest::writeFile(dir.file("charts.settings"), c.text);
        LogCapture log;
        loadChartSettings();
        EXPECT_EQ(keys(), c.keys) << c.what;
        EXPECT_EQ(DefaultCharts::instance().currentIndex, c.current) << c.what;
        // Falling back to the built-in set because of a missing chart or count is not a read
        // error, so no case may log one.
        EXPECT_FALSE(log.contains("could not read")) << c.what << log.all();
    }
    // The table compares keys only, and both records share key 4. Loading that file once more
    // shows by the title which record stayed.
    resetDefaultChartsForTesting();
    charttest::writeFile(dir.file("charts.settings"),
                         presetsFile("4", "2", {{0, chartBlock(4, "first")}, {1, chartBlock(4, "second")}}));
    loadChartSettings();
    EXPECT_EQ(DefaultCharts::instance().presets[4]->title, "second");
}

// Record 0 is good and record 1 has a dci that is not a number. One bad record rejects the whole
// file: chart 0 ends up as the built-in "Custom", not as "mine". The user's text survives byte for
// byte under the .unreadable name, and the store still counts as loaded.
TEST_F(DefaultChartsTest, UnreadableFileIsKeptAndTheBuiltInSetLoaded) {
    const std::string bad = presetsFile("0", "2", {{0, chartBlock(0, "mine")}, {1, "version->2 chart\ndci->x chart\n"}});
    charttest::writeFile(dir.file("charts.settings"), bad);
    LogCapture log;
    loadChartSettings();
    EXPECT_EQ(keys(), BUILT_IN_KEYS);
    EXPECT_EQ(DefaultCharts::instance().presets[0]->title, "Custom");
    EXPECT_TRUE(log.contains("Chart: could not read the chart types in " + dir.file("charts.settings"))) << log.all();
    EXPECT_EQ(charttest::readFile(dir.file("charts.settings.unreadable")), bad);
    EXPECT_TRUE(DefaultCharts::instance().loaded);
}

TEST_F(DefaultChartsTest, ResetAfterUserPresetsLeavesTheNine) {
    resetDefaultCharts();
    // Key 40 lies outside the built-in range, so a reset that only overwrote the nine keys would
    // leave it behind, and the current index with it.
    DefaultCharts::instance().presets[40] = std::make_shared<Chart>(0);
    DefaultCharts::instance().currentIndex = 40;
    resetDefaultCharts();
    EXPECT_EQ(keys(), BUILT_IN_KEYS);
    EXPECT_EQ(DefaultCharts::instance().currentIndex, 0);
}

TEST_F(DefaultChartsTest, WrittenPresetsReadBack) {
    resetDefaultCharts();
    auto mine = std::make_shared<Chart>(0);
    mine->dci = 21;
    mine->title = "Mine";
    // A filter on the chart makes the round trip cover a nested list as well as plain fields.
    mine->curvePostFilters.push_back(CurveFilter(FilterGaussianBlur, {5, 1, 0, 0}));
    DefaultCharts::instance().presets[21] = mine;
    DefaultCharts::instance().currentIndex = 21;
    const std::string text = writeDefaultCharts(SEP, END);
    // The store is emptied between writing and reading, so whatever is found afterwards can only
    // come from the text.
    resetDefaultChartsForTesting();
    readDefaultCharts(text, SEP, END);
    std::vector<int> expected = BUILT_IN_KEYS;
    expected.push_back(21);
    EXPECT_EQ(keys(), expected);
    EXPECT_EQ(DefaultCharts::instance().currentIndex, 21);
    EXPECT_EQ(DefaultCharts::instance().presets[21]->curvePostFilters.size(), 1u);
    // Writing the charts again has to give the same text, which also covers the fields not
    // compared one by one above.
    EXPECT_EQ(writeDefaultCharts(SEP, END), text);
}

// Mutated presets files and CSV files: every one loads (built-in set or the
// file's charts) or is refused with a message, never a crash.
TEST_F(DefaultChartsTest, MutatedFilesNeverCrash) {
    resetDefaultCharts();
    // The seed chart carries curves, 3-D tracks and a polygon filter with points, so that the
    // edits also hit the text of these nested parts and not just the plain fields.
    Chart rich(0);
    rich.dci = 3;
    rich.curves = builtInChartTypes()[1]->curves;
    rich.curves3D = builtInChartTypes()[7]->curves3D;
    CurveFilter poly(FilterPolygon, {0, 1, 0, 0});
    poly.points3Db = {{{0, 0, 0}}, {{1, 0, 0}}, {{1, 0, 1}}};
    rich.curvePostFilters = {poly};
    DefaultCharts::instance().presets[3] = std::make_shared<Chart>(rich);
    const std::string seedPresets = writeDefaultCharts(SEP, END);
    // The period length of 3 matches the three values in each statistics list, so the seed itself
    // is consistent before it is mutated.
    Curve stats(CurveJoint, 1, 0, ChartColor(), "s");
    stats.periodLength[0] = 3;
    for (auto* l : {&stats.avgValues[0], &stats.devValues[0], &stats.minValues[0], &stats.maxValues[0]})
        *l = std::make_shared<std::vector<float>>(std::vector<float>{1, 2, 3});
    const std::string seedCsv = "Chart Options-," + rich.serializeToString("->", " chart\n") +
                                ",-\ncurvesCount-,1,-\ncurve0-," +
                                stats.exportCSV(',', ":,", ",;\n", false, true, true, true) + ",-\n";
    // The fixed seed repeats the same edits on every run of a build, so a failing round can be
    // reproduced.
    std::mt19937 rng(40);
    // Digits, separators and pieces of the format's own words keep many edits close to valid
    // input, which gets further into the parsers than random bytes would.
    const std::string alphabet = "0123456789-e.x ,;:\n()=>abcfilter curve chart";
    auto mutate = [&](std::string s) {
        const int edits = 1 + static_cast<int>(rng() % 8);
        // The check for an empty string is needed because an erase can remove everything, and the
        // next remainder by the size would divide by zero.
        for (int e = 0; e < edits && !s.empty(); ++e) {
            const size_t at = rng() % s.size();
            switch (rng() % 4) {
            case 0: s[at] = alphabet[rng() % alphabet.size()]; break;
            case 1: s.erase(at, 1 + rng() % 16); break;
            case 2: s.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
            // Inserts a copy of up to 63 characters of the text itself, which can duplicate
            // separators or parts of records. substr returns a new string, so inserting into its
            // source is fine.
            default: s.insert(at, s.substr(rng() % s.size(), rng() % 64)); break;
            }
        }
        return s;
    };
    logLevel = 1; // thousands of notes would only slow the run
    for (int i = 0; i < 1500; ++i) {
        resetDefaultChartsForTesting();
        charttest::writeFile(dir.file("charts.settings"), mutate(seedPresets));
        loadChartSettings();
        // Whatever the file held, two rules of the store must hold after loading: it is not empty,
        // and the current index names one of its charts.
        ASSERT_FALSE(DefaultCharts::instance().presets.empty());
        ASSERT_TRUE(DefaultCharts::instance().presets.count(DefaultCharts::instance().currentIndex));
        Chart chart(0);
        chart.importCSVWithOptions(mutate(seedCsv), ',', "-,", ",-\n", "mutated.csv");
        // Whether the import accepts or refuses the text is left open; it just must not leave a
        // null curve in the chart.
        for (const Curve_p& c : chart.curves) ASSERT_TRUE(c);
    }
    logLevel = 4;
}

} // namespace
