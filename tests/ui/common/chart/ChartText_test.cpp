// The chart text format: framing, exact bytes, the readers' defaults and
// refusals, round trips, and an independent reader of the presets file.
#include "common/chart/Chart.h"
#include "common/chart/ChartText.h"
#include "common/chart/DefaultCharts.h"

#include "ChartTestUtil.h"

#include <cmath>

using charttest::LogCapture;

namespace {

// These frame the records of the chart itself. The blocks nested in a record, such as a curve or
// the display parameters, use other separators, so that a block's own ends do not close the
// chart's record.
const std::string CHART_SEP = "->", CHART_END = " chart\n";

// The values differ from what the reader puts in for absent fields, for example axis 5 against 7
// and scale 2.5 against 0, so a field lost on the way shows up. The fields are assigned directly
// rather than through setScale and setOffset, and the metric is given outright.
Curve_p makeCurve(int kind, int id, int id2nd, uint64_t shot, const std::string& name, ChartColor c) {
    auto curve = std::make_shared<Curve>(kind, id, id2nd, 2, shot, 5, 1, SideLeft, 120.0f, "walk_03", "Actor 1",
                                         false, c);
    curve->name = name;
    curve->id3Da = 4;
    curve->id3Db = 9;
    curve->scale = 2.5f;
    curve->offset = -0.25f;
    curve->metric = "mm";
    return curve;
}

// Fills each block of a chart with values that are easy to tell from the defaults. The curves have
// shot id 0 because curves of a recorded shot would not be written. The small floats 0.0254 and
// 0.00001 test the number format in both its plain and its exponent form, and one curve and the
// marker have empty names.
Chart sampleChart() {
    Chart chart(0);
    chart.dci = 12;
    chart.title = "Gait of the day";
    chart.type = ChartFull;
    chart.cp.showGridX = false;
    chart.cp.gridsCountX = 7;
    chart.cp.distanceScale = 0.0254f;
    chart.cp.treadmillSpeed = 0.00001f;
    chart.cp.labelY = "Knee [deg]";
    chart.cqp.backColor = ChartColor(255, 128, 0);
    chart.cqp.backOpacity = 0.5f;
    chart.crp.isRefChart = true;
    chart.crp.interpolation = 51;
    chart.curves.push_back(makeCurve(CurvePhysiologicalLeft, 0, -1, 0, "Knee", ChartColor(255, 128, 0)));
    chart.curves.push_back(makeCurve(CurveDistanceSigned, 12, 2, 0, "", ChartColor(0, 0, 255)));
    chart.curves.push_back(makeCurve(CurveForcePlate, 4, 1, 0, "Plate", ChartColor(1, 2, 3)));
    auto track = std::make_shared<Curve3D>(74, ChartColor(0, 255, 0), "LeftFoot");
    track->axis = 5;
    auto marker = std::make_shared<Curve3D>(3, ChartColor(9, 8, 7), "");
    marker->Curve3DType = Curve3DMarker;
    chart.curves3D = {track, marker};
    CurveFilter band(FilterDoubleButterworth, {4, 2, 10, 100});
    CurveFilter poly(FilterPolygon, {0, 1, 0, 0});
    // The two point lists differ in length and content, so mixing up 3Da and 3Db would be noticed.
    // filtered is filled too, since the format carries computed values along with the parameters.
    poly.points3Db = {{{0, 0, 0}}, {{100.5f, 0, 0}}, {{100.5f, 0, -20}}};
    poly.points3Da = {{{1, 2, 3}}};
    poly.filtered = {0.5f, 1.5f};
    chart.curvePostFilters = {band, poly};
    return chart;
}

// Compares the fields the text format carries; samples and filter results are not looked at. The
// side gets its own line because looking up a curve by its source disregards it, so equal ids
// alone would not prove an equal side.
void expectSameCurve(const Curve& a, const Curve& b) {
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.fileName, b.fileName);
    EXPECT_EQ(a.skeletonName, b.skeletonName);
    EXPECT_EQ(a.frameRate, b.frameRate);
    EXPECT_EQ(a.id3D, b.id3D);
    EXPECT_EQ(a.id3Da, b.id3Da);
    EXPECT_EQ(a.id3Db, b.id3Db);
    EXPECT_EQ(a.curveId, b.curveId);
    EXPECT_EQ(a.curveId.side, b.curveId.side);
    EXPECT_EQ(a.scale, b.scale);
    EXPECT_EQ(a.offset, b.offset);
    EXPECT_EQ(a.metric, b.metric);
    EXPECT_EQ(a.color, b.color);
}

} // namespace

TEST(ChartText, ChartRoundTripsFieldForField) {
    const Chart chart = sampleChart();
    Chart read(0);
    read.deserializeFromString(chart.serializeToString(CHART_SEP, CHART_END), CHART_SEP, CHART_END);
    EXPECT_EQ(read.dci, 12);
    EXPECT_EQ(read.title, chart.title);
    EXPECT_EQ(read.type, ChartFull);
    // Writing the chart again and comparing the texts covers every written field, including those
    // not checked one by one below. The single checks are still needed: a field that the writer
    // leaves out would be missing from both texts.
    EXPECT_EQ(read.serializeToString(CHART_SEP, CHART_END), chart.serializeToString(CHART_SEP, CHART_END));
    EXPECT_FALSE(read.cp.showGridX);
    EXPECT_EQ(read.cp.gridsCountX, 7);
    EXPECT_EQ(read.cp.distanceScale, 0.0254f);
    EXPECT_EQ(read.cp.treadmillSpeed, 0.00001f);
    EXPECT_EQ(read.cp.labelY, "Knee [deg]");
    EXPECT_EQ(read.cqp.backColor, ChartColor(255, 128, 0));
    EXPECT_EQ(read.cqp.backOpacity, 0.5f);
    EXPECT_TRUE(read.crp.isRefChart);
    EXPECT_EQ(read.crp.interpolation, 51u);
    ASSERT_EQ(read.curves.size(), 3u);
    for (size_t i = 0; i < 3; ++i) expectSameCurve(*read.curves[i], *chart.curves[i]);
    ASSERT_EQ(read.curves3D.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(read.curves3D[i]->Curve3DType, chart.curves3D[i]->Curve3DType);
        EXPECT_EQ(read.curves3D[i]->id, chart.curves3D[i]->id);
        EXPECT_EQ(read.curves3D[i]->axis, chart.curves3D[i]->axis);
        EXPECT_EQ(read.curves3D[i]->name, chart.curves3D[i]->name);
        EXPECT_EQ(read.curves3D[i]->color, chart.curves3D[i]->color);
    }
    ASSERT_EQ(read.curvePostFilters.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const CurveFilter &a = read.curvePostFilters[i], &b = chart.curvePostFilters[i];
        EXPECT_EQ(a.filterType, b.filterType);
        EXPECT_EQ(a.params, b.params);
        EXPECT_EQ(a.points3Da, b.points3Da);
        EXPECT_EQ(a.points3Db, b.points3Db);
        EXPECT_EQ(a.filtered, b.filtered);
        // Filtered values are read back, but the filter counts as not yet applied.
        EXPECT_FALSE(a.applied);
    }
}

// Files on disk depend on these bytes, so the test looks at the text itself and not at what the
// reader makes of it. A round trip alone would still pass if writer and reader changed together.
TEST(ChartText, WritesTheExactBytes) {
    const Chart chart = sampleChart();
    const std::string text = chart.serializeToString(CHART_SEP, CHART_END);
    // rfind with position 0 can only match at the very start, so this is a prefix test that also
    // fixes the order of the first records.
    EXPECT_EQ(text.rfind("version->2 chart\ndci->12 chart\ntitle->Gait of the day chart\ntype->1 chart\n", 0), 0u)
        << text.substr(0, 80);
    // A default-built block pins both the format and the default values. An empty text is still
    // written as a record, as labelY shows.
    const std::string cp = ChartParams().serializeToString("=", " chartparams\n");
    EXPECT_EQ(cp.rfind("version=1 chartparams\nshowMinimas=0 chartparams\n", 0), 0u);
    struct Piece {
        const char* bytes;
    } pieces[] = {
        {"showGridX=1 chartparams\n"},
        {"gridOffsetX=0.08 chartparams\n"},
        {"gridOffsetY=0.1 chartparams\n"},
        {"distanceScale=1 chartparams\n"},
        {"labelX=Time chartparams\n"},
        {"labelY= chartparams\n"},
    };
    for (const Piece& p : pieces) EXPECT_NE(cp.find(p.bytes), std::string::npos) << p.bytes;
    // Each piece pins one detail of the nesting. The curve record holds a block with ":" and "
    // curve;", whose curveId is in turn a block with " (" and ") curve id;". Colors are hex, so
    // 255, 128, 0 becomes ff8000. Points are numbered from 0 with the coordinate behind the
    // number: "1x" is the x of the second point, 100.5.
    for (const char* p : {"distanceScale=0.0254 chartparams\n", "treadmillSpeed=1e-05 chartparams\n",
                          "backColor=ff8000 chartqparams\n", "crp->isRefChart=1 chartreferenceparams\nversion=1",
                          "extremesColor=00ff00 chartqparams\n", "curvesCount->3 chart\n",
                          "curve0->version:1 curve;curveId:version (1) curve id;curveType (1) curve id;",
                          "shotId (0) curve id;axis (5) curve id;group (1) curve id;side (1) curve id; curve;",
                          "color:ff8000 curve;", "curve3D0->version:1 curve3D;Curve3DType:0 curve3D;id:74 curve3D;",
                          "curve post filters count->2 chart\n",
                          "curve post filter1->version-:-1 curve filter;filterType-:-0 curve filter;",
                          "params 3Db 1x-:-100.5 curve filter;params 3Db 1y-:-0 curve filter;",
                          "filtered float 1-:-1.5 curve filter;"})
        EXPECT_NE(text.find(p), std::string::npos) << p;
    // The presets live in one shared instance, so the test first clears what earlier tests may
    // have left, then loads the standard set. The clearing at the end does the same for the tests
    // that follow.
    resetDefaultChartsForTesting();
    resetDefaultCharts();
    const std::string presets = writeDefaultCharts(" default\n", " DefaultChart\n\n");
    // Here the key stands on a line of its own and the value on the next, with an empty line after
    // it. The standard set has 9 presets and starts with index 0 selected.
    EXPECT_EQ(presets.rfind("version default\n1 DefaultChart\n\nDefaultCharts Index default\n0 DefaultChart\n\n"
                            "DefaultCharts Count default\n9 DefaultChart\n\nDefaultChart_0 default\nversion->2 chart\n",
                            0),
              0u);
    resetDefaultChartsForTesting();
}

// The splitter looks for a separator, takes the text before it as the key and reads the value up
// to the next end mark. In "a=x=y;" the first separator ends the key and the second stays in the
// value. A last record without an end mark is kept if it has some value, so "b=rest of text"
// counts and "b=" does not.
TEST(ChartText, SplitKeyValuesEdgeCases) {
    struct Case {
        const char* text;
        std::map<std::string, std::string> expected;
    } cases[] = {
        {"a=1;b=2;a=3;", {{"a", "1"}, {"b", "2"}}},       // the first occurrence wins
        {"a=1;trailing", {{"a", "1"}}},                    // no separator after the last end
        {"a=1;b=rest of text", {{"a", "1"}, {"b", "rest of text"}}},
        {"a=1;b=", {{"a", "1"}}},                          // separator at the very end
        {"a=x=y;", {{"a", "x=y"}}},                        // values may hold the separator
        {"junk a=1;", {{"junk a", "1"}}},                  // text without a separator joins the key
        {"", {}},
        {"=v;", {{"", "v"}}},
    };
    for (const Case& c : cases) {
        const KeyValueMap m = splitKeyValues(c.text, "=", ";");
        // The expected pairs are copied into a KeyValueMap so that both sides have the same type;
        // the comparison then also catches extra keys, not just missing ones.
        EXPECT_EQ(m, (KeyValueMap(c.expected.begin(), c.expected.end()))) << c.text;
    }
    // An absent key gives the same empty text as a key with an empty value, so a reader that has
    // to tell the two apart must look into the map itself.
    EXPECT_EQ(keyValue(splitKeyValues("a=1;", "=", ";"), "b"), "");
}

// Number readers skip leading blanks and ignore text after the number, so "12abc" is 12. They
// throw when there is no number at the start or when it does not fit: 2147483647 is the largest
// 32-bit int and one more is refused, not wrapped around.
TEST(ChartText, ValueConversions) {
    struct IntCase {
        const char* text;
        bool ok;
        int32_t value;
    } ints[] = {{"12", true, 12},      {"12abc", true, 12}, {"  -7 px", true, -7}, {"+3", true, 3},
                {"abc", false, 0},     {"", false, 0},      {"2147483647", true, 2147483647},
                {"2147483648", false, 0}, {"-2147483649", false, 0}, {"99999999999999999999", false, 0}};
    for (const IntCase& c : ints) {
        if (c.ok) EXPECT_EQ(parseChartInt(c.text, "k"), c.value) << c.text;
        else EXPECT_THROW(parseChartInt(c.text, "k"), ChartTextError) << c.text;
    }
    EXPECT_EQ(parseChartUnsigned("4294967295", "k"), 4294967295u);
    EXPECT_THROW(parseChartUnsigned("4294967296", "k"), ChartTextError);
    // A minus sign is refused here; a plain C conversion would wrap -1 around to the largest
    // value.
    EXPECT_THROW(parseChartUnsigned("-1", "k"), ChartTextError);
    EXPECT_EQ(parseChartFloat("1e-05", "k"), 0.00001f);
    EXPECT_EQ(parseChartFloat(" 0.08xyz", "k"), 0.08f);
    // The largest float is about 3.4e38, so 1e39 is out of range for the float reader. The next
    // reader parses a double, where 1e39 fits, and narrowing that to float gives infinity; 1e999
    // is too large even for a double.
    EXPECT_THROW(parseChartFloat("1e39", "k"), ChartTextError);
    EXPECT_THROW(parseChartFloat("x1", "k"), ChartTextError);
    EXPECT_EQ(parseChartDoubleAsFloat("1e39", "k"), INFINITY);
    EXPECT_THROW(parseChartDoubleAsFloat("1e999", "k"), ChartTextError);
    // The lenient reader marks a bad number as NaN where the others throw.
    EXPECT_TRUE(std::isnan(parseChartFloatLenient("nope")));

    struct ColorCase {
        const char* text;
        ChartColor color;
    } colors[] = {{"ff8000", {255, 128, 0}}, {"FF8000", {255, 128, 0}}, {"ff80", {0, 0, 0}},
                  {"ff8000ff", {255, 128, 0}}, {"zz8000", {0, 128, 0}}, {"", {0, 0, 0}}};
    // A color is read as three pairs of hex digits in either case. Fewer than six characters give
    // black, further ones are ignored, and a pair that is not hex counts as 0 without spoiling the
    // others: "zz8000" is 0, 128, 0.
    for (const ColorCase& c : colors) EXPECT_EQ(chartColorFromText(c.text), c.color) << c.text;
    EXPECT_EQ(chartColorToText(ChartColor(255, 128, 0)), "ff8000");
    EXPECT_EQ(chartColorToText(ChartColor(0, 255, 0)), "00ff00");

    ChartParams cp;
    struct FlagCase {
        const char* text;
        bool value;
    } flags[] = {{"2", true}, {"-1", true}, {"0", false}, {"1", true}};
    for (const FlagCase& f : flags) {
        // Flags are read as integers and any value but 0 is true, so -1 and 2 count as set. The
        // same object is used throughout, which is why 0 stands between true values: it has to
        // clear the flag, and the following 1 has to set it again.
        cp.deserializeFromString(std::string("showGridY=") + f.text + " chartparams\n", "=", " chartparams\n");
        EXPECT_EQ(cp.showGridY, f.value) << f.text;
    }
}

TEST(ChartText, BlockReadersDefaultsAndNotes) {
    {
        // Only showGridX: every other field keeps its default; no version: note.
        LogCapture log;
        ChartParams cp;
        cp.deserializeFromString("showGridX=0 chartparams\n", "=", " chartparams\n");
        EXPECT_FALSE(cp.showGridX);
        // The expected text comes from a default block with the same one change, so any other
        // field the reader touched would make the two differ.
        EXPECT_EQ(cp.serializeToString("=", " chartparams\n"),
                  [] {
                      ChartParams d;
                      d.showGridX = false;
                      return d.serializeToString("=", " chartparams\n");
                  }());
        EXPECT_TRUE(log.contains("Chart: Current ChartParams version is 1, loading ChartParams with version 0"));
    }
    {
        ChartParams cp;
        cp.labelX = "Frames";
        cp.deserializeFromString("labelX= chartparams\n", "=", " chartparams\n");
        EXPECT_EQ(cp.labelX, "Frames"); // an empty value leaves the field
        // An empty value is passed over, but one that is present and not a number is an error.
        // With a leading number, as in "12abc", the rest is ignored.
        EXPECT_THROW(cp.deserializeFromString("gridsCountX=abc chartparams\n", "=", " chartparams\n"),
                     ChartTextError);
        cp.deserializeFromString("gridsCountX=12abc chartparams\n", "=", " chartparams\n");
        EXPECT_EQ(cp.gridsCountX, 12);
    }
    {
        LogCapture log;
        Curve3D track(5, ChartColor(1, 1, 1), "old");
        track.axis = 2;
        // A track is read differently from the display parameters: fields absent from the text are
        // reset instead of kept. Axis 2 becomes 7, id 5 becomes 0 and the name "old" is emptied.
        track.deserializeFromString("version:1 curve3D;", ":", " curve3D;");
        EXPECT_EQ(track.axis, 7);
        EXPECT_EQ(track.id, 0);
        EXPECT_EQ(track.name, "");
        EXPECT_EQ(track.color, ChartColor());
        // The text names the current version, so nothing is logged. An absent version counts as 0
        // and leads to the note checked further down.
        EXPECT_EQ(log.count(), 0u);
        // An absent id reads as 0, but an id that is present and empty is refused.
        EXPECT_THROW(track.deserializeFromString("version:1 curve3D;id: curve3D;x:1 curve3D;", ":", " curve3D;"),
                     ChartTextError);
        track.deserializeFromString("id:3 curve3D;", ":", " curve3D;");
        EXPECT_TRUE(log.contains("Current Curve3D version is 1, loading Curve3D with version 0"));
    }
    {
        ChartReferenceParams crp;
        // Records are found by key, so their order in the text does not matter.
        crp.deserializeFromString("interpolation=33 chartreferenceparams\nisRefChart=1 chartreferenceparams\n", "=",
                                  " chartreferenceparams\n");
        EXPECT_EQ(crp.interpolation, 33u);
        EXPECT_TRUE(crp.isRefChart);
    }
}

TEST(ChartText, ChartReaderEdgeCases) {
    // These records hold three levels: the curveId block ends with ") curve id;", the curve block
    // around it with " curve;" and the chart record with " chart\n". The curve types 3 and 4 tell
    // the two apart after reading.
    const std::string curve0 = "curve0->curveId:curveType (3) curve id; curve; chart\n";
    const std::string curve2 = "curve2->curveId:curveType (4) curve id; curve; chart\n";
    {
        // Count 3 with entries 0 and 2: two curves in that order; no "cp":
        // the display parameters stay at their defaults.
        Chart chart(0);
        // The text has curve2 before curve0 on purpose: the curves must come out by index, not by
        // place in the text, and the gap at 1 is skipped.
        chart.deserializeFromString("version->2 chart\ncurvesCount->3 chart\n" + curve2 + curve0, CHART_SEP, CHART_END);
        ASSERT_EQ(chart.curves.size(), 2u);
        EXPECT_EQ(chart.curves[0]->curveId.curveType, 3);
        EXPECT_EQ(chart.curves[1]->curveId.curveType, 4);
        EXPECT_EQ(chart.curves[0]->frameRate, 0.0f); // the block read sets it; absent reads 0
        EXPECT_EQ(chart.cp.serializeToString("=", ";"), ChartParams().serializeToString("=", ";"));
    }
    {
        // A count far beyond the entries present reads the present ones.
        Chart chart(0);
        // Trying every index up to two billion would take far too long, so the reader has to go by
        // the keys that exist. curve1999999999 is just below the count and is read. "curve01" is
        // not how index 1 is written, so it is ignored; the id 1 checked below belongs to the
        // other curve.
        chart.deserializeFromString("curvesCount->2000000000 chart\n" + curve0 + "curve1999999999->curveId:id (1) "
                                    "curve id; curve; chart\ncurve01->curveId:id (5) curve id; curve; chart\n",
                                    CHART_SEP, CHART_END);
        ASSERT_EQ(chart.curves.size(), 2u);
        EXPECT_EQ(chart.curves[1]->curveId.id, 1);
    }
    {
        // A curve without "curveId" is dropped; the chart reads on.
        LogCapture log;
        Chart chart(0);
        chart.deserializeFromString("curvesCount->2 chart\ncurve0->name:x curve; chart\n" +
                                        std::string("curve1->curveId:id (2) curve id; curve; chart\n"),
                                    CHART_SEP, CHART_END);
        // The one curve left is the second record, since a gap in the numbering does not stop the
        // reader. The missing version is reported in the same pass.
        ASSERT_EQ(chart.curves.size(), 1u);
        EXPECT_TRUE(log.contains("Curve: curveId is missing cannot deserialize!"));
        EXPECT_TRUE(log.contains("Chart: Current version is 2, loading Chart with version 0"));
    }
    {
        // A title holding the record separator ends early.
        Chart chart(0);
        chart.title = "two chart\nlines";
        Chart read(0);
        // The title contains " chart\n", which is the end mark of a chart record. Nothing is
        // escaped, so the value stops there and only "two" comes back.
        read.deserializeFromString(chart.serializeToString(CHART_SEP, CHART_END), CHART_SEP, CHART_END);
        EXPECT_EQ(read.title, "two");
    }
    {
        // Curves of a recorded shot (neither 0 nor all ones) are counted but
        // not written; hidden curves are neither.
        Chart chart(0);
        chart.curves.push_back(makeCurve(CurveJoint, 1, 0, 77, "a", ChartColor()));
        chart.curves.push_back(makeCurve(CurveJoint, 2, 0, 78, "b", ChartColor()));
        auto hidden = makeCurve(CurveJoint, 3, 0, 0, "c", ChartColor());
        hidden->hidden = true;
        chart.curves.push_back(hidden);
        const std::string text = chart.serializeToString(CHART_SEP, CHART_END);
        // The count is 2, for the curves of shots 77 and 78, although no curve record follows. A
        // reader must therefore accept a count larger than the number of records.
        EXPECT_NE(text.find("curvesCount->2 chart\n"), std::string::npos);
        EXPECT_EQ(text.find("curve0->"), std::string::npos);
        Chart read(0);
        read.deserializeFromString(text, CHART_SEP, CHART_END);
        EXPECT_TRUE(read.curves.empty());
        // An id with all bits set is the other one that is written. The count goes up to 3, but
        // the record is called curve0, because the numbering runs over the written curves and not
        // over the chart's list.
        chart.curves.push_back(makeCurve(CurveJoint, 4, 0, ~uint64_t(0), "live", ChartColor()));
        const std::string live = chart.serializeToString(CHART_SEP, CHART_END);
        EXPECT_NE(live.find("curvesCount->3 chart\ncurve0->"), std::string::npos);
        EXPECT_EQ(live.find("curve1->"), std::string::npos);
    }
    {
        // Post filters are appended to those the chart holds.
        Chart chart(0);
        chart.curvePostFilters.push_back(CurveFilter(FilterBlur, {3}));
        // One filter was there and two are read, which makes 3. Reading into a chart that is not
        // empty thus adds filters, and whoever wants only those of the text has to clear the list
        // first.
        chart.deserializeFromString(sampleChart().serializeToString(CHART_SEP, CHART_END), CHART_SEP, CHART_END);
        EXPECT_EQ(chart.curvePostFilters.size(), 3u);
    }
}

TEST(ChartText, CurveBlocks) {
    Curve curve(CurveJoint, 0, 0, ChartColor(), "");
    curve.name = "before";
    curve.scale = 3;
    // Only the type and the shot id are given. The other fields are overwritten, not kept: the
    // scale 3 becomes 0 and the name "before" is emptied. Inside curveId, absent ids become -1 and
    // the axis 7, meaning x, y and z. The shot id is larger than 32 bits and must survive whole.
    ASSERT_TRUE(curve.deserializeFromString("curveId:curveType (2) curve id;shotId (5000000000) curve id; curve;", ":",
                                            " curve;"));
    EXPECT_EQ(curve.scale, 0.0f); // without "scale": 0, not 1
    EXPECT_EQ(curve.frameRate, 0.0f);
    EXPECT_EQ(curve.name, "");
    EXPECT_EQ(curve.curveId.axis, 7);
    EXPECT_EQ(curve.curveId.id, -1);
    EXPECT_EQ(curve.curveId.id2nd, -1);
    EXPECT_EQ(curve.curveId.skelId, -1);
    EXPECT_EQ(curve.curveId.group, 0);
    EXPECT_EQ(curve.curveId.shotId, 5000000000u);
    EXPECT_EQ(curve.id3D, -1);
    {
        LogCapture log;
        // A version newer than the current one is noted in the log but does not stop the reading.
        curve.deserializeSource("version (2) curve id;", " (", ") curve id;");
        EXPECT_TRUE(log.contains("Current Curve version is 1, loading Curve with version 2"));
        EXPECT_THROW(curve.deserializeSource("axis () curve id;x (1) curve id;", " (", ") curve id;"),
                     ChartTextError);
    }
    {
        LogCapture log;
        // Without a curveId the whole block is refused before anything is assigned, so the name
        // stays "keep" although the text holds another one.
        Curve untouched(CurveJoint, 4, 0, ChartColor(), "keep");
        EXPECT_FALSE(untouched.deserializeFromString("name:other curve;", ":", " curve;"));
        EXPECT_EQ(untouched.name, "keep");
        EXPECT_TRUE(log.contains("Curve: curveId is missing cannot deserialize!"));
    }
    // Copying out of the shared pointer drops the metric, so it is set again below; scale, offset
    // and id3Da come along with the copy.
    Curve full = *makeCurve(CurveForcePlate, 3, 1, 0, "Plate", ChartColor(10, 20, 30));
    full.frameRate = 100;
    full.metric = "mm";
    struct Prop {
        const char* name;
        std::string text;
    } props[] = {{"id", "3"},
                 {"id2nd", "1"},
                 {"curveType", "Force Plate"},
                 {"shotId", "0"},
                 {"skelId", "2"},
                 {"axis", "XZ"},
                 {"side", "left"},
                 {"idFull", "curveType: 9 Id: 3 Id2nd: 1 ShotId: 0 SkelId: 2 Axis: XZ Side: left"},
                 {"name", "Plate"},
                 {"metric", "mm"},
                 {"measurementUnit", "mm"},
                 {"frameRate", "100.000000"},
                 {"scale", "2.500000"},
                 {"id3D", "-1"},
                 {"id3Da", "4"},
                 {"color", "0a141e"},
                 {"nonsense", ""},
                 {"serialization", full.serializeToString(":", " curve;")}};
    // Property texts are meant for display: the type and the side appear as words and the axis
    // mask as letters, while idFull keeps the type as a number. Floats have six decimals. An
    // unknown property gives an empty text and no error. id3D is -1 because a force plate is no
    // joint.
    for (const Prop& p : props) EXPECT_EQ(full.propertyText(p.name), p.text) << p.name;
    struct Axes {
        int mask;
        const char* letters;
    } axes[] = {{7, "XYZ"}, {5, "XZ"}, {6, "YZ"}, {0, ""}, {1, "X"}};
    // The mask has one bit per axis, 1 for x, 2 for y and 4 for z, so 5 = 1 + 4 gives XZ and 6 = 2
    // + 4 gives YZ.
    for (const Axes& a : axes) EXPECT_EQ(axisLetters(a.mask), a.letters);
    // An empty map leaves the ids and the axis at 0, unlike the text reader, which uses -1 and 7
    // for absent values.
    const CurveSource zero = curveSourceFromMap({});
    EXPECT_EQ(zero.id, 0);
    EXPECT_EQ(zero.id2nd, 0);
    EXPECT_EQ(zero.skelId, 0);
    EXPECT_EQ(zero.axis, 0);
    CurveSource s = full.curveId;
    // The map carries the shot id as a signed 32-bit number. The low half of 0x1FFFFFFFF is all
    // ones, which is -1, and widening that to 64 bits sets every bit. Ids above 32 bits therefore
    // do not survive the map, though they do survive the text.
    s.shotId = 0x1FFFFFFFFull;
    const CurveSource back = curveSourceFromMap(curveSourceToMap(s));
    EXPECT_EQ(back.shotId, ~uint64_t(0)); // low 32 bits, sign-extended
    EXPECT_EQ(back.curveType, s.curveType);
}

TEST(ChartText, FilterBlockRefusals) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"version-:-1 curve filter;params float size-:-1 curve filter;params float 0-:-2 curve filter;", false},
        {"filterType-:-3 curve filter;params float size-:-2 curve filter;params float 0-:-2 curve filter;", false},
        {"filterType-:-3 curve filter;params float size-:-4000000000 curve filter;", false},
        {"filterType-:-3 curve filter;params 3Da size-:-1 curve filter;params 3Da 0x-:-1 curve filter;", false},
        {"filterType-:-3 curve filter;filtered size-:-2 curve filter;filtered float 0-:-x curve filter;"
         "filtered float 1-:-2 curve filter;",
         true},
        {"filterType-:-abc curve filter;", false},
    };
    // A filter needs a type that is a number, and each announced parameter has to be there: size 2
    // with one value is refused, and so is a size of four billion with none. A point with only its
    // x is refused as well. Filtered values are the exception, where a bad one becomes NaN and the
    // rest is still read.
    for (const Case& c : cases) {
        CurveFilter f;
        if (c.ok) {
            EXPECT_NO_THROW(f.deserializeFromString(c.text, "-:-", " curve filter;")) << c.text;
            ASSERT_EQ(f.filtered.size(), 2u);
            EXPECT_TRUE(std::isnan(f.filtered[0]));
            EXPECT_EQ(f.filtered[1], 2.0f);
        } else {
            EXPECT_THROW(f.deserializeFromString(c.text, "-:-", " curve filter;"), ChartTextError) << c.text;
        }
    }
}

TEST(ChartText, CsvImportWithOptions) {
    const Chart options = sampleChart();
    Curve stats(CurveJoint, 3, 0, ChartColor(4, 5, 6), "stats");
    stats.periodLength[WalkingLeft] = 2;
    stats.avgValues[WalkingLeft] = std::make_shared<std::vector<float>>(std::vector<float>{0.5f, 0.25f});
    // The curve block gets its own separators, ":," and ",;\n", which differ from the "-," and
    // ",-\n" of the file around it. All of them contain the comma, so that a table program splits
    // the file into cells at the same places.
    const std::string curveText = stats.exportCSV(',', ":,", ",;\n", false, true, false, false);
    const std::string file = "Chart Options-," + options.serializeToString(CHART_SEP, CHART_END) +
                             ",-\ncurvesCount-,1,-\ncurve0-," + curveText + ",-\n";
    {
        Chart chart(0);
        // The options are a complete chart text with its own curves, yet the curves come only from
        // the curve records that follow. Otherwise the sample's three curves would join the one
        // that was exported.
        ASSERT_TRUE(chart.importCSVWithOptions(file, ',', "-,", ",-\n"));
        EXPECT_EQ(chart.title, options.title);
        EXPECT_EQ(chart.curvePostFilters.size(), 2u); // the options' filters stay
        ASSERT_EQ(chart.curves.size(), 1u);           // the options' curves do not
        EXPECT_TRUE(chart.curves3D.empty());
        EXPECT_EQ(chart.curves[0]->name, "stats");
        EXPECT_EQ(chart.curves[0]->periodLength[WalkingLeft], 2u);
        ASSERT_TRUE(chart.curves[0]->avgValues[WalkingLeft]);
        // The values were put in as radians and come back as degrees: 0.5 * 57.29578 is about
        // 28.65.
        EXPECT_NEAR((*chart.curves[0]->avgValues[WalkingLeft])[0], 0.5f * 57.29578f, 1e-3);
    }
    {
        LogCapture log;
        Chart chart(0);
        chart.title = "kept";
        // ":" and "\n" do not contain the comma, so the import is refused before the chart is
        // changed and the title stays.
        EXPECT_FALSE(chart.importCSVWithOptions(file, ',', ":", "\n"));
        EXPECT_EQ(chart.title, "kept");
        EXPECT_TRUE(log.contains("The CSV delimiter ',' must be part of the other delimiters ':' inside and '\n' "
                                 "outside!"));
    }
    {
        LogCapture log;
        Chart chart(0);
        // A title alone is enough for a successful import. No version is given, which counts as 0
        // and is logged.
        EXPECT_TRUE(chart.importCSVWithOptions("Chart Title-,Plain,-\n", ',', "-,", ",-\n"));
        EXPECT_EQ(chart.title, "Plain");
        EXPECT_TRUE(log.contains("Chart: Current version is 2, loading Chart with version 0"));
    }
    {
        // A number that does not parse: an empty chart and a warning naming the file.
        LogCapture log;
        Chart chart(0);
        std::string bad = file;
        // Both texts are 13 characters long, so only the digit changes and the rest of the file
        // stays well-formed. The error thrown by the number reader must not leave the import,
        // which answers with false.
        bad.replace(bad.find("gridsCountX=7"), 13, "gridsCountX=q");
        EXPECT_FALSE(chart.importCSVWithOptions(bad, ',', "-,", ",-\n", "/tmp/ref.csv"));
        EXPECT_TRUE(chart.curves.empty());
        EXPECT_TRUE(chart.curvePostFilters.empty());
        EXPECT_TRUE(log.contains("/tmp/ref.csv")) << log.all();
    }
}

TEST(ChartText, PythonReaderParsesOurPresetsFile) {
    if (!charttest::havePython("sys")) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 is missing";
    resetDefaultChartsForTesting();
    resetDefaultCharts();
    // Key 12 leaves a gap after the standard presets 0 to 8. It makes the count 10, and the sample
    // chart is the tenth one written, so the script reports it as preset[9] while the selected
    // index stays 12.
    DefaultCharts::instance().presets[12] = std::make_shared<Chart>(sampleChart());
    DefaultCharts::instance().currentIndex = 12;
    charttest::TempDir dir;
    charttest::writeFile(dir.file("charts.settings"), writeDefaultCharts(" default\n", " DefaultChart\n\n"));
    const std::string cmd = "/usr/bin/python3 '" + std::string(ORVANTI_TEST_TOOLS) + "/chart_text.py' '" +
                            dir.file("charts.settings") + "' > '" + dir.file("out.txt") + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::map<std::string, std::string> fields;
    std::istringstream lines(charttest::readFile(dir.file("out.txt")));
    std::string line;
    while (std::getline(lines, line)) {
        // The line is split at the first "=", so a value may contain further ones.
        const size_t eq = line.find('=');
        if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    // The values come from a reader that shares no code with the writer, so a mistake made the
    // same way in our writer and our reader would still show. Colors appear here as decimal
    // numbers and points as x,y,z groups divided by semicolons.
    const std::map<std::string, std::string> expected = {
        {"defaults.version", "1"},
        {"defaults.index", "12"},
        {"defaults.count", "10"},
        {"preset[1].title", "Knee Flexions"},
        {"preset[1].type", "0"},
        {"preset[1].curve[0].curveType", "2"},
        {"preset[1].curve[0].id", "0"},
        {"preset[1].curve[0].id2nd", "-1"},
        {"preset[1].curve[0].color", "255,0,0"},
        {"preset[1].curve[1].color", "0,0,255"},
        {"preset[5].curve[1].id", "21"},
        {"preset[6].curve[1].curveType", "5"},
        {"preset[6].curve[1].id", "60"},
        {"preset[7].type", "2"},
        {"preset[7].curve3D[0].id", "-1"},
        {"preset[7].curve3D[2].id", "90"},
        {"preset[7].curve3D[2].color", "255,0,0"},
        {"preset[9].dci", "12"},
        {"preset[9].cp.distanceScale", "0.0254"},
        {"preset[9].cp.gridOffsetX", "0.08"},
        {"preset[9].cqp.backColor", "255,128,0"},
        {"preset[9].crp.interpolation", "51"},
        {"preset[9].curve[1].skelId", "2"},
        {"preset[9].curve[1].axis", "5"},
        {"preset[9].curve[2].scale", "2.5"},
        {"preset[9].filter[0].filterType", "9"},
        {"preset[9].filter[0].params", "4,2,10,100"},
        {"preset[9].filter[1].points3Db", "0,0,0;100.5,0,0;100.5,0,-20"},
    };
    // A key the script did not print reads as an empty text here, so it fails as a mismatch with
    // its name shown.
    for (const auto& e : expected) EXPECT_EQ(fields[e.first], e.second) << e.first;
    resetDefaultChartsForTesting();
}
