// libFuzzer target: the chart text format and the chart and curve CSV files,
// through every reader of outside chart text: the presets file's outer block,
// a chart block, a chart CSV file with options or statistics, a curve of a chart CSV file,
// a 3-D curve and a curve filter block. Conversion failures (ChartTextError)
// are the readers' refusals; everything else is a finding.
// seeds: tests/data/chart/*
#include "FuzzSupport.h"
#include "common/chart/Chart.h"
#include "common/chart/ChartText.h"
#include "common/chart/DefaultCharts.h"

#include "core/misc/log.h"

template <class F> static void refused(F&& f) {
    try {
        f();
    } catch (const ChartTextError&) {
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        logLevel = 1;
        return true;
    }();
    (void)quiet;
    const std::string text(reinterpret_cast<const char*>(data), size);
    refused([&] {
        resetDefaultChartsForTesting();
        readDefaultCharts(text, " default\n", " DefaultChart\n\n");
    });
    refused([&] {
        Chart chart(0);
        chart.deserializeFromString(text, "->", " chart\n");
        chart.serializeToString("->", " chart\n");
    });
    {
        Chart chart(0);
        chart.importCSVWithOptions(text, ',', "-,", ",-\n", "fuzz.csv");
        for (const Curve_p& c : chart.curves) c->exportCSV(',', ":,", ",;\n", false, true, true, true);
    }
    {
        // The chart table reader of the chart panels' import.
        Chart chart(0);
        chart.importCSV(text, ',', "-,", ",-\n");
    }
    refused([&] {
        Curve curve(CurveReference, 0, 0, ChartColor(), std::string());
        curve.deserializeFromCSV(text, ';', ":;", ",;\n");
    });
    refused([&] {
        Curve3D track(0, ChartColor(), std::string());
        track.deserializeFromString(text, ":", " curve3D;");
    });
    refused([&] {
        CurveFilter filter;
        filter.deserializeFromString(text, "-:-", " curve filter;");
    });
    resetDefaultChartsForTesting();
    return 0;
}
