// The chart presets store, its loader and the nine built-in chart types.
#include "common/chart/DefaultCharts.h"

#include "common/chart/ChartText.h"
#include "core/misc/SettingsAccess.h"
#include "core/misc/log.h"
#include "platform/PlatformFiles.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace {

// A presets file holds a few charts of a few kilobytes each; anything far
// larger is not one, and reading it whole would only exhaust memory.
constexpr uintmax_t MAX_PRESETS_FILE_BYTES = 64u << 20;

const char* const DEFAULT_CHARTS_NOTE =
    "Chart: Current DefaultCharts version is %d, loading DefaultCharts with version %d";

// Each chart's first argument must equal its position in the list, because resetDefaultCharts
// stores by position while readDefaultCharts stores by dci.
std::vector<Chart_p> buildBuiltIns() {
    const ChartColor blue(0, 0, 255), red(255, 0, 0), green(0, 255, 0);
    // The built-in curves differ only in kind, id and color. They all use every axis and SideNone,
    // even where the kind itself names a side.
    auto curve = [](int32_t kind, int32_t id, const ChartColor& c) {
        return std::make_shared<Curve>(kind, id, -1, -1, 0, AXIS_ALL, 0, SideNone, 0.0f, std::string(),
                                       std::string(), false, c);
    };
    auto track = [](int32_t id, const ChartColor& c) { return std::make_shared<Curve3D>(id, c, std::string()); };
    auto chart = [](int32_t dci, int32_t type, std::vector<Curve_p> curves, std::vector<Curve3D_p> tracks) {
        return std::make_shared<Chart>(dci, builtInChartName(dci), curves, tracks, type);
    };
    const int32_t L = CurvePhysiologicalLeft, R = CurvePhysiologicalRight;
    std::vector<Chart_p> charts;
    charts.push_back(chart(0, ChartFull, {}, {}));
    charts.push_back(chart(1, ChartPeriodic, {curve(R, 0, red), curve(L, 0, blue)}, {}));
    charts.push_back(chart(2, ChartPeriodic, {curve(L, 6, blue), curve(R, 6, red)}, {}));
    charts.push_back(chart(3, ChartPeriodic, {curve(L, 9, blue), curve(R, 9, red)}, {}));
    charts.push_back(chart(4, ChartPeriodic, {curve(L, 12, blue), curve(R, 12, red)}, {}));
    charts.push_back(chart(5, ChartPeriodic, {curve(L, 21, blue), curve(R, 21, red)}, {}));
    charts.push_back(chart(6, ChartFull, {curve(CurveJointVelocity, 46, blue), curve(CurveJointVelocity, 60, red)}, {}));
    charts.push_back(chart(7, Chart3D, {}, {track(-1, green), track(74, blue), track(90, red)}));
    charts.push_back(chart(8, Chart3D, {}, {track(46, blue), track(60, red)}));
    return charts;
}

// A copy whose curves and 3-D curves are the preset's own, so editing a
// preset never changes the built-in table.
Chart_p deepCopy(const Chart& source) {
    auto copy = std::make_shared<Chart>(source);
    // Copying the chart copied shared pointers, so its lists still refer to the source's curves.
    // They must be emptied before the new ones are added.
    copy->curves.clear();
    for (const Curve_p& c : source.curves) {
        auto n = std::make_shared<Curve>(*c);
        n->locked = c->locked;
        copy->curves.push_back(n);
    }
    copy->curves3D.clear();
    for (const Curve3D_p& c : source.curves3D) {
        // Built from selected fields rather than copied whole, so the points are not carried over.
        // A new field of Curve3D that presets should keep has to be added here.
        auto n = std::make_shared<Curve3D>(c->id, c->actor, c->shotId, c->frameRate, c->live, c->color, c->name);
        n->Curve3DType = c->Curve3DType;
        n->axis = c->axis;
        n->hidden = c->hidden;
        n->locked = c->locked;
        copy->curves3D.push_back(n);
    }
    return copy;
}

} // namespace

DefaultCharts& DefaultCharts::instance() {
    // Built on the first call, so code that runs during static initialization also gets a finished
    // store.
    static DefaultCharts store;
    return store;
}

// The list is const but the charts behind its pointers are not, so a change through one would
// reach every later reset. Take a copy to edit.
const std::vector<Chart_p>& builtInChartTypes() {
    static const std::vector<Chart_p> charts = buildBuiltIns();
    return charts;
}

void resetDefaultCharts() {
    DefaultCharts& store = DefaultCharts::instance();
    // Drops every preset, the user's own included, before filling keys 0 to 8.
    store.presets.clear();
    const std::vector<Chart_p>& builtIns = builtInChartTypes();
    for (int32_t i = 0; i < static_cast<int32_t>(builtIns.size()); ++i) store.presets[i] = deepCopy(*builtIns[i]);
    store.currentIndex = 0;
}

Chart_p builtInChartCopy(int32_t index) {
    const std::vector<Chart_p>& builtIns = builtInChartTypes();
    if (index < 0 || index >= static_cast<int32_t>(builtIns.size())) return nullptr;
    return deepCopy(*builtIns[size_t(index)]);
}

void resetDefaultChartsForTesting() {
    DefaultCharts& store = DefaultCharts::instance();
    store.presets.clear();
    store.currentIndex = 0;
    // Both the flag and the presets must be cleared, as either one alone makes loadChartSettings
    // return at once.
    store.loaded = false;
}

// The outer block holds one entry per chart, whose value is a nested block with separators of its
// own. Without a count entry the presets already in the store are kept.
void readDefaultCharts(const std::string& text, const std::string& sep, const std::string& end) {
    DefaultCharts& store = DefaultCharts::instance();
    const KeyValueMap map = splitKeyValues(text, sep, end);
    checkBlockVersion(map, 1, DEFAULT_CHARTS_NOTE);
    store.currentIndex =
        hasValue(map, "DefaultCharts Index") ? parseChartInt(keyValue(map, "DefaultCharts Index"), "DefaultCharts Index")
                                             : 0;
    if (hasValue(map, "DefaultCharts Count")) {
        const int32_t n = parseChartInt(keyValue(map, "DefaultCharts Count"), "DefaultCharts Count");
        // Cleared only after the count has converted, so a bad count leaves the old presets in
        // place.
        store.presets.clear();
        if (n < 1) {
            resetDefaultCharts();
            return;
        }
        for (int64_t i : presentIndices(map, "DefaultChart_", n)) {
            auto chart = std::make_shared<Chart>(0);
            // These separators must match those in writeDefaultCharts.
            chart->deserializeFromString(keyValue(map, "DefaultChart_" + std::to_string(i)), "->", " chart\n");
            // Keyed by the chart's own dci, not by its place in the file. Of two charts with the
            // same dci the later one stays.
            store.presets[chart->dci] = chart;
        }
    }
    // An index that names no preset brings back the whole built-in set, even if charts were read:
    // presets 0 to 3 with index 7 end as the nine built-ins with index 0.
    if (store.presets.empty() || !store.presets.count(store.currentIndex)) resetDefaultCharts();
}

// Entries are numbered by position, not by key: presets 0, 3 and 12 are written as DefaultChart_0,
// _1 and _2. The reader gets the keys back from each chart's dci.
std::string writeDefaultCharts(const std::string& sep, const std::string& end) {
    const DefaultCharts& store = DefaultCharts::instance();
    std::string out;
    appendEntry(out, "version", sep, "1", end);
    appendEntry(out, "DefaultCharts Index", sep, chartNumber(store.currentIndex), end);
    appendEntry(out, "DefaultCharts Count", sep, chartNumber(static_cast<uint64_t>(store.presets.size())), end);
    size_t i = 0;
    for (const auto& entry : store.presets)
        appendEntry(out, "DefaultChart_" + std::to_string(i++), sep, entry.second->serializeToString("->", " chart\n"),
                    end);
    return out;
}

void loadChartSettings() {
    DefaultCharts& store = DefaultCharts::instance();
    if (store.loaded || !store.presets.empty()) return;
    // Set before any reading, so a failed load is not tried again on the next call.
    store.loaded = true;
    const std::string path = settingText("dataDirectory", "") + "/charts.settings";
    std::error_code ec;
    // The error code form does not throw. Its result is only looked at once the file is open, so a
    // missing file takes the quieter path below.
    const uintmax_t size = std::filesystem::file_size(path, ec);
    // Only a regular file reaches the stream, whose open of a FIFO waits for
    // its writer.
    int error = 0;
    std::ifstream in;
    if (platform::isRegularFile(path, error)) in.open(path, std::ios::binary);
    else if (error < 0) logWarning("Chart: %s: %s", path.c_str(), platform::fileErrorText(error).c_str());
    if (!in.is_open()) {
        logNote("Chart: No chart types stored at %s, loading defaults", path.c_str());
        resetDefaultCharts();
        return;
    }
    std::string text;
    bool readable = !ec && size <= MAX_PRESETS_FILE_BYTES;
    if (readable) {
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // Reaching the end of the file is the normal way out, so only bad() counts as a read
        // failure.
        readable = !in.bad();
    }
    if (readable) {
        // Read as text: a carriage return before a line feed is dropped.
        std::string unix;
        unix.reserve(text.size());
        // The separators contain line feeds, so a file with "\r\n" line ends would not split
        // without this. A lone carriage return is kept.
        for (size_t i = 0; i < text.size(); ++i)
            if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) unix += text[i];
        text.swap(unix);
        // An empty file means the defaults, with no warning and no copy kept.
        if (text.empty()) {
            resetDefaultCharts();
            return;
        }
    }
    std::string problem = readable ? std::string() : std::string("the file is not a presets file of a usable size");
    if (readable) {
        try {
            // The separators have to be the ones the file was written with.
            readDefaultCharts(text, " default\n", " DefaultChart\n\n");
            return;
        } catch (const std::exception& e) {
            // The store may be half filled at this point; the reset at the end replaces whatever
            // was read.
            problem = e.what();
        }
    }
    // The next save would overwrite the user's presets with the built-in
    // set: keep what was there beside it.
    const std::string keep = path + ".unreadable";
    // Must come before anything can save over the file. A copy kept from an earlier failure is
    // overwritten, and a failed copy only changes the warning.
    std::filesystem::copy_file(path, keep, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec)
        logWarning("Chart: could not read the chart types in %s (%s), loading defaults; a copy could not be kept: %s",
                   path.c_str(), problem.c_str(), ec.message().c_str());
    else
        logWarning("Chart: could not read the chart types in %s (%s), loading defaults; the file is kept as %s",
                   path.c_str(), problem.c_str(), keep.c_str());
    resetDefaultCharts();
}
