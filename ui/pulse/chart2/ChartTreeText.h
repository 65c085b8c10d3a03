#pragma once
// The stored form of the "chart 2.0" panel's groups, charts and curves (the
// text setting "chart/charts"): one block per group, without separators,
//   group name "{" chart blocks "}"
//   chart name "{" curve entries separated by ";" "}"
//   curve entry "%d,%d,%d,%d,%d,%g,%g,%g": kind, joint, side, end, direction,
//   red, green, blue.
// There is no escaping: the writer puts "_" for "{", "}" and ";" in names, and
// names the user types also lose ":". Ids and curve names are not stored; the reader skips entries that do
// not hold eight numbers or whose kind, end or direction is out of range.
// Pure functions, no widgets: the fuzz target runs them directly.
#include <string>
#include <vector>

struct ChartTreeCurve {
    int curveType = 0;
    int jointIndex = 0;
    int side = 0;
    int boneEnd = 0;
    int direction = 0;
    float color[3] = {0, 0, 0};
};

struct ChartTreeChart {
    std::string name;
    std::vector<ChartTreeCurve> curves;
};

struct ChartTreeGroup {
    std::string name;
    std::vector<ChartTreeChart> charts;
};

// Curve kinds 0..12, directions 0..3, bone ends 0..2.
constexpr int CHART_CURVE_KINDS = 13;

// A typed name with ":", "{", "}" and ";" replaced by "_".
std::string chartTreeName(std::string name);

// Reads the text, logging every curve entry ("found <group> <chart> <entry>").
std::vector<ChartTreeGroup> readChartTree(const std::string& text);

// One curve entry parsed; false when it is skipped.
bool readChartTreeCurve(const std::string& entry, ChartTreeCurve& curve);

std::string writeChartTreeCurve(const ChartTreeCurve& curve);
std::string writeChartTree(const std::vector<ChartTreeGroup>& groups);
