// A curve's period statistics as CSV: layout, units, separators, the event
// abbreviations, reading back, and Python's csv module reading the export.
#include "common/chart/Curve.h"

#include "core/misc/SettingsAccess.h"

#include "ChartTestUtil.h"

#include <cmath>

namespace {

ValueList list(std::vector<float> v) { return std::make_shared<std::vector<float>>(std::move(v)); }

Curve statsCurve(int kind) {
    Curve c(kind, 0, 0, ChartColor(255, 128, 0), "Knee Left");
    c.frameRate = 100;
    c.periodLength[WalkingLeft] = 3;
    c.avgValues[WalkingLeft] = list({0.5f, 0.25f, -0.125f});
    c.devValues[WalkingLeft] = list({0.01f, 0.02f, 0.03f});
    c.minValues[WalkingLeft] = list({0.4f, 0.2f, -0.2f});
    c.maxValues[WalkingLeft] = list({0.6f, 0.3f, 0.1f});
    c.periodLength[Squat] = 2;
    c.avgValues[Squat] = list({1.0f, 2.0f});
    c.devValues[Squat] = list({0.1f, 0.2f});
    c.minValues[Squat] = list({0.5f, 1.5f});
    c.maxValues[Squat] = list({1.5f, 2.5f});
    return c;
}

} // namespace

TEST(CurveCSV, EventNamesAndAbbreviations) {
    struct Case {
        int kind, slot;
        const char* abbreviation;
    } cases[] = {{0, 0, "HSL"}, {1, 0, "HSR"}, {2, 0, "HSA"}, {3, 0, "FSRL"}, {4, 0, "FSRR"},
                 {5, 0, "FSRA"}, {6, 0, "SU"}, {6, 1, "SD"}, {4, 1, "TORR"}, {3, 3, "TSRL"}, {0, 7, ""}};
    for (const Case& c : cases) EXPECT_EQ(periodizationEventAbbreviation(c.kind, c.slot), c.abbreviation);
    EXPECT_EQ(capitalizeWords("heel  strike left", false), "Heel Strike Left"); // further blanks are skipped
    EXPECT_EQ(capitalizeWords("heel  strike left", true), "HSL");
    EXPECT_EQ(capitalizeWords("", true), "");
}

TEST(CurveCSV, ExportLayoutAndUnits) {
    setSettingInt("recording/chartAngleUnits", 1);
    const Curve knee = statsCurve(CurveJoint);
    const std::string text = knee.exportCSV(',', ":,", ",;\n", false, true, true, true);
    const std::string identity = knee.serializeToString(":,", ",;\n");
    EXPECT_EQ(text.rfind(identity, 0), 0u);
    const std::string rest = text.substr(identity.size());
    EXPECT_EQ(rest.rfind("raw:,0,;\nperiod stats HSL:,HSL,;\nperiod count HSL:,3,;\ntime HSL:,avg,dev,min,max,;\n"
                         "HSL 0:,28.6479,0.572958,22.9183,34.3775,,;\n",
                         0),
              0u)
        << rest;
    EXPECT_NE(rest.find("period stats SU:,SU,;\n"), std::string::npos);
    EXPECT_EQ(rest.find("HSR"), std::string::npos); // kinds without periods write nothing

    setSettingInt("recording/chartAngleUnits", 0);
    EXPECT_NE(knee.exportCSV(',', ":,", ",;\n", false, true, false, false).find("HSL 0:,0.5,,;\n"),
              std::string::npos);
    setSettingInt("recording/chartAngleUnits", 1);
    // Distances are never converted; without dev and minMax one number a row.
    const std::string dist = statsCurve(CurveDistanceAbsolute).exportCSV(',', ":,", ",;\n", false, false, false, false);
    EXPECT_NE(dist.find("time HSL:,avg,,;\nHSL 0:,0.5,,;\nHSL 1:,0.25,,;\n"), std::string::npos) << dist;

    struct Sep {
        char d;
        const char* inside;
        const char* outside;
    } seps[] = {{';', ":;", ",;\n"}, {',', ":,", ",;\n"}, {'\t', ":\t", "\t;\n"}};
    for (const Sep& s : seps) {
        const std::string t = knee.exportCSV(s.d, ":,", ",;\n", false, true, true, true);
        EXPECT_NE(t.find(std::string("raw") + s.inside + "0" + s.outside), std::string::npos) << int(s.d);
    }
}

TEST(CurveCSV, RoundTripInDegreesAndRadians) {
    for (int units : {1, 0}) {
        setSettingInt("recording/chartAngleUnits", units);
        const float c = units == 1 ? 57.29578f : 1.0f;
        // The separators the writer makes of the chart's ":," and ",;\n".
        const struct {
            char d;
            const char *inside, *outside;
        } seps[] = {{',', ":,", ",;\n"}, {';', ":;", ",;\n"}, {'\t', ":\t", "\t;\n"}};
        for (const auto& sep : seps) {
            const char d = sep.d;
            for (bool full : {true, false}) {
                const Curve knee = statsCurve(CurvePhysiologicalLeft);
                const std::string text = knee.exportCSV(d, ":,", ",;\n", false, true, full, full);
                const std::string inside = sep.inside, outside = sep.outside;
                Curve read(CurveReference, 0, 0, ChartColor(), "");
                ASSERT_TRUE(read.deserializeFromCSV(text, d, inside, outside));
                EXPECT_EQ(read.name, "Knee Left");
                EXPECT_EQ(read.color, knee.color);
                EXPECT_EQ(read.curveId.curveType, CurvePhysiologicalLeft);
                for (int k : {int(WalkingLeft), int(Squat)}) {
                    EXPECT_EQ(read.periodLength[k], knee.periodLength[k]);
                    ASSERT_EQ(read.avgValues[k]->size(), knee.avgValues[k]->size());
                    for (size_t j = 0; j < knee.avgValues[k]->size(); ++j) {
                        // Six significant digits.
                        auto near = [](float a, float b) { return std::fabs(a - b) <= 1e-5f * std::fabs(b) + 1e-7f; };
                        EXPECT_TRUE(near((*read.avgValues[k])[j], (*knee.avgValues[k])[j] * c));
                        if (full) {
                            EXPECT_TRUE(near((*read.devValues[k])[j], (*knee.devValues[k])[j] * c));
                            EXPECT_TRUE(near((*read.minValues[k])[j], (*knee.minValues[k])[j] * c));
                            EXPECT_TRUE(near((*read.maxValues[k])[j], (*knee.maxValues[k])[j] * c));
                        }
                    }
                    if (!full) {
                        EXPECT_TRUE(read.devValues[k]->empty());
                        EXPECT_TRUE(read.maxValues[k]->empty());
                    }
                }
                EXPECT_FALSE(read.avgValues[WalkingRight]);
            }
        }
    }
    setSettingInt("recording/chartAngleUnits", 1);
}

TEST(CurveCSV, ReaderEdgeCases) {
    const std::string I = ":,", O = ",;\n";
    const Curve knee = statsCurve(CurveDistanceAbsolute);
    const std::string identity = knee.serializeToString(I, O);
    {
        // A header naming avg, min and max: three numbers a row in that order.
        Curve read(CurveReference, 0, 0, ChartColor(), "");
        ASSERT_TRUE(read.deserializeFromCSV(identity + "raw:,0,;\nperiod stats HSL:,HSL,;\nperiod count HSL:,2,;\n"
                                                       "time HSL:,avg,min,max,;\nHSL 0:,1,2,3,,;\nHSL 1:,4,5,6,,;\n",
                                            ',', I, O));
        EXPECT_EQ(*read.avgValues[0], (std::vector<float>{1, 4}));
        EXPECT_EQ(*read.minValues[0], (std::vector<float>{2, 5}));
        EXPECT_EQ(*read.maxValues[0], (std::vector<float>{3, 6}));
        EXPECT_TRUE(read.devValues[0]->empty());
    }
    {
        // Rows that stop early keep what was read; the count stays; a count
        // far beyond the rows sizes nothing.
        Curve read(CurveReference, 0, 0, ChartColor(), "");
        ASSERT_TRUE(read.deserializeFromCSV(identity + "period stats SU:,SU,;\nperiod count SU:,2000000000,;\n"
                                                       "time SU:,avg,,;\nSU 0:,7,,;\nSU 1:,x,,;\nSU 3:,9,,;\n",
                                            ',', I, O));
        EXPECT_EQ(read.periodLength[Squat], 2000000000u);
        EXPECT_EQ(*read.avgValues[Squat], (std::vector<float>{7, 0}));
        // Writing it back stops with the rows it has.
        const std::string back = read.exportCSV(',', I, O, false, true, false, false);
        EXPECT_NE(back.find("SU 1:,0,,;\n"), std::string::npos);
        EXPECT_EQ(back.find("SU 2:"), std::string::npos);
    }
    {
        charttest::LogCapture log;
        Curve read(CurveReference, 0, 0, ChartColor(), "");
        EXPECT_FALSE(read.deserializeFromCSV(identity + "raw:,1,;\n", ',', I, O));
        EXPECT_EQ(read.name, "Knee Left"); // the identity was read first
        EXPECT_TRUE(log.contains("Raw deserialization from CSV not supported."));
        EXPECT_FALSE(read.deserializeFromCSV("raw:,0,;\n", ',', I, O));
        EXPECT_TRUE(log.contains("Curve: curveId is missing cannot deserialize!"));
    }
}

TEST(CurveCSV, PythonCsvReadsTheExport) {
    if (!charttest::havePython("csv")) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 is missing";
    setSettingInt("recording/chartAngleUnits", 1);
    const Curve knee = statsCurve(CurvePhysiologicalLeft);
    charttest::TempDir dir;
    for (char d : {',', ';', '\t'}) {
        charttest::writeFile(dir.file("curve.csv"), knee.exportCSV(d, ":,", ",;\n", false, true, true, true));
        const std::string delim = d == '\t' ? "\\t" : std::string(1, d);
        const std::string script =
            "import csv,sys\n"
            "rows=list(csv.reader(open(sys.argv[1],newline=''),delimiter='" + delim + "'))\n"
            "data={r[0]:r[1:] for r in rows if r}\n"
            "print(data['period count HSL:'][0].rstrip(','), data['time HSL:'][:3], data['HSL 2:'][:4], data['SU 1:'][:4])\n";
        charttest::writeFile(dir.file("read.py"), script);
        const std::string cmd =
            "/usr/bin/python3 '" + dir.file("read.py") + "' '" + dir.file("curve.csv") + "' > '" + dir.file("out") + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << int(d);
        EXPECT_EQ(charttest::readFile(dir.file("out")),
                  "3 ['avg', 'dev', 'min'] ['-7.16197', '1.71887', '-11.4592', '5.72958'] "
                  "['114.592', '11.4592', '85.9437', '143.239']\n")
            << int(d);
    }
}
