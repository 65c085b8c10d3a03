#pragma once
// The process-wide store of chart presets: the nine built-in chart types and
// any chart the user saved, kept in "charts.settings" in the data directory.
// Filled once per process by loadChartSettings; changed afterwards by the
// chart panels on the GUI thread. No lock of its own.
#include "common/chart/Chart.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

struct DefaultCharts {
    std::map<int32_t, Chart_p> presets;
    int32_t currentIndex = 0;
    bool loaded = false;

    static DefaultCharts& instance();
};

// The nine built-in charts, indices 0..8, built once and shared read-only.
const std::vector<Chart_p>& builtInChartTypes();

// Fills the store from "<dataDirectory>/charts.settings" the first time it
// finds it empty. A file that does not parse is kept as
// "charts.settings.unreadable" (the next save would overwrite the user's
// presets) and the built-in set is loaded, with a warning naming the file.
void loadChartSettings();
// Reads the outer block of a presets file into the store; ChartTextError on a
// conversion failure (the store keeps what was read until then).
void readDefaultCharts(const std::string& text, const std::string& sep, const std::string& end);
// The DefaultCharts block of the store.
std::string writeDefaultCharts(const std::string& sep, const std::string& end);
// Copies of the built-in set, current index 0.
void resetDefaultCharts();
// A copy of built-in chart i with curves of its own; empty outside 0..8.
Chart_p builtInChartCopy(int32_t index);
// Empties the store and clears the loaded flag. For tests.
void resetDefaultChartsForTesting();
