/*
 * Converts the panel's groups, charts and curves to one line of text and back. The reader walks
 * the text with one position that only moves forward, cutting names at "{" and handing each curve
 * entry to the entry parser; the writer builds the same shape from the outside in. Damaged text is
 * read as far as it goes: a bad entry is dropped on its own, and an early end returns what was
 * read so far.
 */
#include "chart2/ChartTreeText.h"

#include <cstdio>

#include "core/misc/log.h"

std::string chartTreeName(std::string name) {
    for (char& c : name)
        if (c == ':' || c == '{' || c == '}' || c == ';') c = '_';
    return name;
}

namespace {

// What the writer must keep out of a name so that the text reads back.
std::string storedName(std::string name) {
    // ":" stays here, since the reader never splits at it: "a:b;c" is stored as "a:b_c".
    for (char& c : name)
        if (c == '{' || c == '}' || c == ';') c = '_';
    return name;
}

} // namespace

bool readChartTreeCurve(const std::string& entry, ChartTreeCurve& curve) {
    // Filled in a local copy, so the caller's curve is unchanged when the entry is refused.
    ChartTreeCurve c;
    // An empty or short entry such as "1,2,3" yields fewer than eight values and is refused; text
    // after the eighth number is ignored. Joint and side are taken as they stand.
    if (std::sscanf(entry.c_str(), "%d,%d,%d,%d,%d,%f,%f,%f", &c.curveType, &c.jointIndex, &c.side, &c.boneEnd,
                    &c.direction, &c.color[0], &c.color[1], &c.color[2]) != 8)
        return false;
    // An end outside proximal, centre and distal would address past the
    // segment's values.
    if (c.curveType < 0 || c.curveType >= CHART_CURVE_KINDS || c.direction < 0 || c.direction > 3 || c.boneEnd < 0 ||
        c.boneEnd > 2)
        return false;
    curve = c;
    return true;
}

std::vector<ChartTreeGroup> readChartTree(const std::string& text) {
    std::vector<ChartTreeGroup> groups;
    const size_t n = text.size();
    size_t p = 0;
    for (;;) {
        const size_t open = text.find('{', p);
        // Text left over without a "{" is no group and is dropped.
        if (open == std::string::npos) break;
        groups.push_back(ChartTreeGroup{text.substr(p, open - p), {}});
        ChartTreeGroup& group = groups.back();
        p = open + 1;
        // A group without charts, "G{}", has to be caught here, or its "}" would be read as the
        // start of a chart name.
        if (p < n && text[p] == '}') {
            ++p;
            continue;
        }
        bool more = true;
        while (more && p < n) {
            const size_t chartOpen = text.find('{', p);
            if (chartOpen == std::string::npos) return groups;
            group.charts.push_back(ChartTreeChart{text.substr(p, chartOpen - p), {}});
            ChartTreeChart& chart = group.charts.back();
            size_t close = text.find('}', chartOpen + 1);
            // A chart that is never closed takes the rest of the text as its curves.
            if (close == std::string::npos) close = n;
            const std::string curves = text.substr(chartOpen + 1, close - chartOpen - 1);
            p = close < n ? close + 1 : n;
            // Split at ";", keeping empty parts.
            size_t start = 0;
            for (;;) {
                const size_t semi = curves.find(';', start);
                const std::string part = curves.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
                logNote("found %s %s %s", group.name.c_str(), chart.name.c_str(), part.c_str());
                ChartTreeCurve curve;
                if (readChartTreeCurve(part, curve)) chart.curves.push_back(curve);
                if (semi == std::string::npos) break;
                start = semi + 1;
            }
            // A second "}" in a row closes the group. In "G{A{}B{}}" the text after A's block is
            // "B", so the loop goes on; after B's block it is "}", so the group ends.
            if (p < n && text[p] == '}') {
                ++p;
                more = false;
            }
        }
    }
    return groups;
}

std::string writeChartTreeCurve(const ChartTreeCurve& c) {
    char text[256];
    // %g keeps six significant digits, so a colour of 0.1234567 comes back as 0.123457.
    std::snprintf(text, sizeof text, "%d,%d,%d,%d,%d,%g,%g,%g", c.curveType, c.jointIndex, c.side, c.boneEnd,
                  c.direction, double(c.color[0]), double(c.color[1]), double(c.color[2]));
    return text;
}

std::string writeChartTree(const std::vector<ChartTreeGroup>& groups) {
    std::string out;
    for (const ChartTreeGroup& g : groups) {
        out += storedName(g.name) + "{";
        for (const ChartTreeChart& c : g.charts) {
            out += storedName(c.name) + "{";
            for (size_t i = 0; i < c.curves.size(); ++i) {
                if (i) out += ";";
                out += writeChartTreeCurve(c.curves[i]);
            }
            out += "}";
        }
        out += "}";
    }
    return out;
}
