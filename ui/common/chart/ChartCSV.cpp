// A chart as comma-separated text: its options or title with its gait
// figures and either its period statistics or a table of its values per
// frame; one file per curve; the stride table; reading the first form back;
// and the chart step of the shot export.
#include "common/chart/Chart.h"
#include "common/chart/ChartText.h"
#include "common/chart/DefaultCharts.h"

#include "common/shot/Shot.h"
#include "core/misc/Rational.h"
#include "core/misc/SettingsAccess.h"
#include "core/misc/log.h"
#include "core/stream/SafeFileWriter.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <locale>
#include <mutex>
#include <sstream>

namespace {

// Builds delimited text from a chart, writes it to disk and reads the key-value form back.
// exportCSVWithOptions and exportStridesCSV return a string and touch no file, exportCSV writes
// one file per visible curve, and exportChartOfShot picks among the three from the recording
// settings. Header and rows walk the same lists under the same conditions, which keeps the columns
// aligned. Samples are read through valueAt with the curve's lock held. importCSV accepts what
// exportCSVWithOptions produces, so the entry names and the inner delimiters of the two belong
// together.
const float NaN = std::numeric_limits<float>::quiet_NaN();

// I and O with the delimiter put in place of their commas (appended when
// they hold none).
std::string withDelimiter(std::string s, char d) {
    // A text that already holds the delimiter is returned as it is. With ';' the pair "-," and
    // ",-\n" becomes "-;" and ";-\n", while "=" becomes "=;". The result contains the delimiter in
    // all three cases, which importCSV demands.
    if (s.find(d) != std::string::npos) return s;
    if (s.find(',') == std::string::npos) return s + d;
    for (char& c : s)
        if (c == ',') c = d;
    return s;
}

// A default-formatted stream in the "C" locale.
struct Text : std::ostringstream {
    // A new stream takes the global locale, which may write a decimal comma or group digits.
    // Either would look like an extra delimiter inside a number.
    Text() { imbue(std::locale::classic()); }
};

template <class T> std::string str(const T& v) {
    Text t;
    t << v;
    return t.str();
}

// The scale is the number of units in one millimetre. The tolerance absorbs float rounding, as
// 0.1f is not exactly 0.1, and is far below the gap between metres and yards, about 0.00009. An
// unlisted scale gives an empty unit, while values are still multiplied by it.
std::string distanceUnit(float scale) {
    const struct {
        double scale;
        const char* unit;
    } units[] = {{1, "mm"}, {0.1, "cm"}, {0.001, "m"}, {0.0393701, "inches"}, {0.0032808399, "feet"},
                 {0.00109361, "yards"}};
    for (const auto& u : units)
        if (std::fabs(scale - u.scale) <= 1e-6) return u.unit;
    return std::string();
}

bool useTimestamps() { return settingInt("recording/chartTimeLine", 0) == 0; }
bool degrees() { return settingInt("recording/chartAngleUnits", 1) == 1; }

// Angles are held in radians and 57.29578 is 180 / pi, so 1.5708 is written as about 90. Other
// curves get the factor 1.
float angleFactor(const Curve& c) { return c.isAngular() && degrees() ? 57.29578f : 1.0f; }

// The current value j (the filtered series), NaN outside the list or the
// curve's frame window.
float valueAt(const Curve& c, size_t j) {
    // The window includes its start and excludes its end, and -1 leaves a side open: {10, 20} lets
    // through 10 to 19, {-1, 20} lets through 0 to 19. The caller must hold the curve's lock.
    const std::vector<float>& v = c.displayValues();
    if (j >= v.size()) return NaN;
    if (c.valueWindow[0] != -1 && int64_t(j) < c.valueWindow[0]) return NaN;
    if (c.valueWindow[1] != -1 && int64_t(j) >= c.valueWindow[1]) return NaN;
    return v[j];
}

// The file of index i beside the base path: i before the file name's last '.'.
std::string indexedPath(const std::string& base, size_t i) {
    // A dot before the last slash belongs to a directory and not to an extension. With index 2,
    // "out/walk.csv" becomes "out/walk2.csv" and "v1.2/walk" becomes "v1.2/walk2".
    const size_t slash = base.find_last_of('/');
    const size_t dot = base.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return base + std::to_string(i);
    return base.substr(0, dot) + std::to_string(i) + base.substr(dot);
}

// The text through a temporary file beside the path; the earlier file stays
// when anything fails.
bool writeWhole(const std::string& path, const std::string& text) {
    SafeFileWriter out;
    if (!out.open(path)) return false;
    // A short write is recorded instead of returned at once, so that commit gives the single
    // verdict on the file. An empty text skips the write and is still committed.
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), out.file()) != text.size()) out.markFailed();
    return out.commit();
}

void markReference(std::string& name, size_t i) {
    if (name.empty()) name = "reference " + std::to_string(i);
    else name += " reference";
}

} // namespace

// Bit 1 of the flags writes the full serialized options in place of the title, and bit 2 adds the
// curves. With bit 2, a non-zero N writes period statistics resampled to N, and zero writes the
// table of values per frame.
std::string Chart::exportCSVWithOptions(uint64_t N, int flags, char D, std::string I, std::string O) {
    I = withDelimiter(I, D);
    O = withDelimiter(O, D);
    const std::string Ds(1, D);
    std::string out;
    if (flags & 1) {
        appendEntry(out, "Chart Options", I, serializeToString("->", " chart\n"), O);
    } else {
        appendEntry(out, "Chart Title", I, title, O);
        // The version goes with the statistics form, and it is the number importCSV checks
        // against.
        if (N != 0) appendEntry(out, "version", I, "2", O);
    }
    if (type == ChartPeriodic && shot) {
        const bool live = shot->isLiveShot();
        const std::string U = distanceUnit(cp.distanceScale);
        // Three significant digits keep the figures short: 0.6543 is written as 0.654. The braces
        // of the initializer list guarantee that the parts are streamed from left to right, which
        // ordinary function arguments would not.
        auto figures = [](auto... parts) {
            Text t;
            t.precision(3);
            (void)std::initializer_list<int>{((void)(t << parts), 0)...};
            return t.str();
        };
        const float ds = cp.distanceScale;
        if (cp.showStridesLength) {
            float ml = 0, mr = 0;
            // The per-frame outputs are passed as null here. The stride table does the reverse and
            // asks for those two instead of the last two.
            const float speed = getStrideFigures(0, live, nullptr, nullptr, &ml, &mr);
            std::string v = figures("Length left: ", ml * ds, " ", U, "  right: ", mr * ds, " ", U, " ");
            if (speed > 0) v += figures("   estimated speed: ", speed, " m/s");
            appendEntry(out, "Strides Length", I, v, O);
        }
        if (cp.showStridesWidth) {
            float ml = 0, mr = 0;
            // The width entry is left out altogether when no step figures can be given, whereas
            // the length entry is written regardless.
            if (getStepFigures(0, live, nullptr, nullptr, &ml, &mr))
                appendEntry(out, "Strides Width", I,
                            figures("Width left: ", ml * ds, " ", U, "  right: ", mr * ds, " ", U, " "), O);
        }
        if (cp.showStridesCadence) appendEntry(out, "Strides Cadence", I, figures(getCadence(live), " steps per minute"), O);
        if (cp.showPeriodizationCount)
            appendEntry(out, "periods count", I, str(getPeriodCount(live, true, PeriodizationAll)) + " periods", O);
    }
    if (!(flags & 2)) {
        // A count of zero is written explicitly, so a reader finds the entry and looks for no
        // curves.
        appendEntry(out, "curvesCount", I, "0", O);
        return out;
    }
    if (N != 0) {
        const std::vector<Curve_p> list = crp.isRefChart ? curves : getCurvesOfShot(0, false);
        appendEntry(out, "curvesCount", I, str(list.size()), O);
        // The count is the size of the list and the key carries the list position, so a curve that
        // cannot be resampled leaves a gap. With three curves and the second skipped, the text
        // holds curve0 and curve2 under a count of 3.
        for (size_t i = 0; i < list.size(); ++i) {
            const Curve_p S = reinterpolatePeriodStats(list[i], PeriodizationAll, N);
            if (!S) continue;
            std::lock_guard<VellimMutex> guard(S->lock);
            appendEntry(out, "curve" + std::to_string(i), I,
                        S->exportCSV(D, ":,", ",;\n", false, cp.showPeriodizationAvg, cp.showPeriodizationDev,
                                     cp.showPeriodizationMinMax),
                        O);
        }
        return out;
    }
    // The frame table: live part and recorded part side by side in the header.
    const bool stamps = useTimestamps();
    const char* timeHeader = stamps ? "Timestamps" : "Frames";
    const size_t recorded = frameCount(false);
    std::vector<Curve_p> liveCurves, recordedCurves;
    std::vector<Curve3D_p> liveTracks, recordedTracks;
    // Hidden curves are dropped once, here. Header and rows then use these lists in the same
    // order.
    for (const Curve_p& c : curves)
        if (!c->hidden) (c->live ? liveCurves : recordedCurves).push_back(c);
    for (const Curve3D_p& c : curves3D)
        if (!c->hidden) (c->live ? liveTracks : recordedTracks).push_back(c);
    auto header = [&](const std::vector<Curve_p>& cs, const std::vector<Curve3D_p>& ts) {
        for (const Curve_p& c : cs) out += getCurveName(*c) + Ds;
        for (const Curve3D_p& c : ts) {
            const std::string n = getCurve3DName(*c);
            out += n + " X" + Ds + n + " Y" + Ds + n + " Z" + Ds;
        }
    };
    const std::vector<uint64_t>& liveStamps = liveBuffer.liveTimestamps;
    if (!liveStamps.empty()) {
        out += std::string(timeHeader) + "Live" + Ds;
        header(liveCurves, liveTracks);
    }
    if (recorded > 0) {
        out += std::string(timeHeader) + Ds;
        header(recordedCurves, recordedTracks);
    }
    out += "\n";
    // A frame without a timestamp gets an empty first cell, but its delimiter is still written so
    // that the later columns do not shift. Frame numbers start at 1. The signed cast brings back
    // negative stamps: a stored -1 prints as -1 and not as 18446744073709551615.
    auto rows = [&](size_t count, const std::vector<uint64_t>& times, const std::vector<Curve_p>& cs,
                    const std::vector<Curve3D_p>& ts) {
        for (size_t i = 0; i < count; ++i) {
            Text t;
            if (!stamps) t << i + 1;
            else if (i < times.size()) t << static_cast<int64_t>(times[i]);
            t << D;
            for (const Curve_p& c : cs) {
                // The lock is taken per cell, so other users of the curve can get in between rows
                // during a long export.
                std::lock_guard<VellimMutex> guard(c->lock);
                t << valueAt(*c, i) * angleFactor(*c) << D;
            }
            for (const Curve3D_p& c : ts) {
                std::lock_guard<VellimMutex> guard(c->lock);
                // A track shorter than the table fills its three cells with NaN, which keeps the
                // row as wide as the header.
                if (i < c->points.size()) t << c->points[i][0] << D << c->points[i][1] << D << c->points[i][2] << D;
                else t << NaN << D << NaN << D << NaN << D;
            }
            t << "\n";
            out += t.str();
        }
    };
    rows(liveStamps.size(), liveStamps, liveCurves, liveTracks);
    rows(recorded, timestamps, recordedCurves, recordedTracks);
    return out;
}

// A failed file does not stop the others. The result is false when at least one could not be
// written.
bool Chart::exportCSV(const std::string& base, uint64_t N, char D, std::string I, std::string O) {
    I = withDelimiter(I, D);
    O = withDelimiter(O, D);
    const std::string Ds(1, D);
    bool ok = true;
    auto write = [&](const std::string& path, const std::string& text) {
        if (writeWhole(path, text)) return;
        logWarning("Chart: could not write %s; an earlier file of that name is kept", path.c_str());
        ok = false;
    };
    if (N != 0) {
        const std::vector<Curve_p> list = getCurvesOfShot(0, false);
        for (size_t i = 0; i < list.size(); ++i) {
            const Curve_p S = reinterpolatePeriodStats(list[i], PeriodizationAll, N);
            if (!S) continue;
            std::lock_guard<VellimMutex> guard(S->lock);
            // A statistics curve holds no values of its own: it is written
            // when it carries statistics of some kind.
            bool any = false;
            for (int k = 0; k < PeriodizationKindCount; ++k) any = any || (S->avgValues[k] && !S->avgValues[k]->empty());
            if (!any) continue;
            // The new name and the file name are set before S->exportCSV runs, so the text is made
            // from the curve in its renamed state.
            markReference(S->name, i);
            S->fileName = base;
            write(indexedPath(base, i), S->exportCSV(D, ":,", ",;\n", false, cp.showPeriodizationAvg,
                                                     cp.showPeriodizationDev, cp.showPeriodizationMinMax));
        }
        return ok;
    }
    const bool stamps = useTimestamps();
    const char* timeHeader = stamps ? "Timestamps" : "Frames";
    const size_t frames = shotFrameCount();
    const std::vector<uint64_t>& times = getTimestamps();
    // The time cell follows the same rule as the first cell of the frame table: counted from 1, or
    // left empty where no stamp exists.
    auto time = [&](Text& t, size_t j) {
        if (!stamps) t << j + 1;
        else if (j < times.size()) t << static_cast<int64_t>(times[j]);
        t << D;
    };
    // The number in the file name is the position among all curves, hidden ones included. If curve
    // 1 of three is hidden, "walk.csv" yields walk0.csv and walk2.csv.
    for (size_t i = 0; i < curves.size(); ++i) {
        const Curve_p& c = curves[i];
        if (c->hidden) continue;
        std::lock_guard<VellimMutex> guard(c->lock);
        Text t;
        // The display name: a curve made from a preset has no name of its own.
        t << timeHeader << D << getCurveName(*c) << D << "\n";
        const float factor = angleFactor(*c);
        // The row count comes from the shot and not from the curve. A shorter curve is padded with
        // NaN by valueAt, so the files of one export have equal length.
        for (size_t j = 0; j < frames; ++j) {
            time(t, j);
            t << valueAt(*c, j) * factor << D << "\n";
        }
        // The rename comes after the header line was built, so the file shows the name the curve
        // had before.
        markReference(c->name, i);
        c->fileName = base;
        write(indexedPath(base, i), t.str());
    }
    for (size_t k = 0; k < curves3D.size(); ++k) {
        const Curve3D_p& c = curves3D[k];
        if (c->hidden) continue;
        std::lock_guard<VellimMutex> guard(c->lock);
        const std::string n = c->name;
        Text t;
        t << timeHeader << D << n << " X" << D << n << " Y" << D << n << " Z" << D << "\n";
        for (size_t j = 0; j < frames; ++j) {
            time(t, j);
            if (j < c->points.size()) t << c->points[j][0] << D << c->points[j][1] << D << c->points[j][2] << D;
            else t << NaN << D << NaN << D << NaN << D;
            t << "\n";
        }
        // Track numbers continue after the curves, hidden ones counted, so the names cannot
        // collide: with four curves the first track gets 4.
        write(indexedPath(base, k + curves.size()), t.str());
    }
    return ok;
}

// One row per frame, with S closing a cell and E closing a row. The flags that add a heading below
// also add its cells in the frame loop, so a new column must be added in both places.
std::string Chart::exportStridesCSV(const std::string& S, const std::string& E) {
    const std::string U = distanceUnit(cp.distanceScale);
    const float ds = cp.distanceScale;
    const bool live = shot && shot->isLiveShot();
    Text t;
    t << "Chart Title" << S << title << E;
    const int td = cp.timeDivision;
    // Divisions without a name are written as frames.
    const bool frameColumn = td < TimeSeconds || td > TimeMicroseconds;
    t << (frameColumn ? timeDivisionName(TimeFrames) : timeDivisionName(td)) << S;
    if (cp.showStridesLength) t << "Left Stride Length [" << U << "]" << S << "Right Stride Length [" << U << "]" << S;
    if (cp.showStridesWidth) t << "Left Stride Width [" << U << "]" << S << "Right Stride Width [" << U << "]" << S;
    if (cp.showStridesCadence) t << "Strides Cadence [steps/m]" << S << "Step Length [" << U << "]" << S;
    std::vector<Curve_p> shown;
    std::vector<Curve3D_p> tracks;
    for (const Curve_p& c : curves)
        if (!c->hidden) shown.push_back(c);
    for (const Curve3D_p& c : curves3D)
        if (!c->hidden) tracks.push_back(c);
    for (const Curve_p& c : shown) {
        std::string unit;
        {
            std::lock_guard<VellimMutex> guard(c->lock);
            unit = c->measurementUnit(-1);
        }
        // Distance curves are multiplied by the chart's scale in the rows, so their heading must
        // name the scaled unit.
        if (unit == "mm") unit = U;
        if (cp.anglesInRadians && c->isAngular()) unit = degrees() ? "deg" : "rad";
        t << getCurveName(*c) << " [" << unit << "]" << S;
    }
    for (const Curve3D_p& c : tracks) {
        const std::string n = getCurve3DName(*c);
        t << n << " [X mm]" << S << n << " [Y mm]" << S << n << " [Z mm]" << S;
    }
    t << E;

    const size_t frames = std::max(frameCount(false), frameCount(true));
    // Without a shot the rate is 0/1, which sends the time column to plain frame numbers below.
    const Rational rate = shot ? shot->framerate : Rational{0, 1};
    PositionList HL, HR;
    if (cp.showStridesCadence) {
        HL = getPeriodStat(live, WalkingLeft, 0);
        HR = getPeriodStat(live, WalkingRight, 0);
    }
    // The stride duration at frame j: the next heel strike minus the one
    // before it (0 before the first); none after the last strike.
    auto duration = [](const std::vector<int32_t>& H, int64_t j, int64_t& d) {
        // The strikes must be sorted in ascending order. With strikes at 10, 110 and 205, frame 50
        // gives 100, frame 110 gives 95, frame 5 gives 0, and frame 205 has no later strike and
        // fails.
        const auto next = std::upper_bound(H.begin(), H.end(), j);
        if (next == H.end()) return false;
        d = next == H.begin() ? 0 : int64_t(*next) - *(next - 1);
        return true;
    };
    const float fps = rate.den != 0 ? float(double(rate.num) / double(rate.den)) : 0.0f;
    for (size_t j = 0; j < frames; ++j) {
        // This column counts frames from 0, unlike the other tables, which start at 1.
        if (frameColumn || rate.num <= 0 || rate.den <= 0) {
            // Without a usable frame rate there is no time but the frame's.
            t << j;
        } else {
            // Each division after the first multiplies by 1000. At 100 frames per second, frame 50
            // gives 50 * 1 / 100 = 0.5 with division 1 and 50 * 1000 / 100 = 500 with division 2.
            int64_t scale = 1;
            for (int p = 1; p < td; ++p) scale *= 1000;
            // j * 1000^(division - 1) / rate as an exact fraction of 64-bit integers.
            const Rational time = multiplyRationalByInteger(invertRational(rate), int64_t(j) * scale);
            t << rationalToDouble(time);
        }
        t << S;
        if (cp.showStridesLength) {
            float l = 0, r = 0;
            getStrideFigures(int(j), live, &l, &r, nullptr, nullptr);
            t << l * ds << S << r * ds << S;
        }
        if (cp.showStridesWidth) {
            float l = 0, r = 0;
            getStepFigures(int(j), live, &l, &r, nullptr, nullptr);
            t << l * ds << S << r * ds << S;
        }
        if (cp.showStridesCadence) {
            int64_t dl = 0, dr = 0;
            // Both feet need a later strike, else two empty cells hold the columns. The mean
            // stride is (dl + dr) / 2 frames and holds two steps, hence 2 * 2 * 60 = 240: at 100
            // frames per second with strides of 100 frames on both sides, 24000 / 200 is 120 steps
            // per minute.
            if (HL && HR && duration(*HL, int64_t(j), dl) && duration(*HR, int64_t(j), dr))
                t << fps * 240.0f / float(dl + dr) << S << int((dl + dr) / 2) << S;
            else
                t << S << S;
        }
        for (const Curve_p& c : shown) {
            std::lock_guard<VellimMutex> guard(c->lock);
            // Past the end of the series the cell is blank, while a frame inside the series but
            // outside the window is written as NaN.
            if (j < c->values.size()) {
                float v = valueAt(*c, j);
                if (c->isAngular() && degrees()) v *= 57.29578f;
                else if (c->curveId.curveType == CurveDistanceAbsolute || c->curveId.curveType == CurveDistanceSigned)
                    v *= ds;
                t << v << S;
            } else {
                t << " " << S;
            }
        }
        for (const Curve3D_p& c : tracks) {
            std::lock_guard<VellimMutex> guard(c->lock);
            // The last coordinate has no delimiter because the shared one after the branch closes
            // the cell in both cases.
            if (j < c->points.size()) t << c->points[j][0] << S << c->points[j][1] << S << c->points[j][2];
            else t << " " << S << " " << S << " ";
            t << S;
        }
        t << E;
    }
    return t.str();
}

void Chart::importCSV(const std::string& text, char D, const std::string& I, const std::string& O) {
    // The check comes before anything is changed, so a mismatched delimiter leaves the chart as it
    // was.
    if (I.find(D) == std::string::npos || O.find(D) == std::string::npos) {
        logWarning("The CSV delimiter '%c' must be part of the other delimiters '%s' inside and '%s' outside!", D,
                   I.c_str(), O.c_str());
        return;
    }
    try {
        const KeyValueMap map = splitKeyValues(text, I, O);
        // The options entry describes the whole chart. When it is present the title and curve
        // entries are not looked at.
        if (hasValue(map, "Chart Options")) {
            deserializeFromString(keyValue(map, "Chart Options"), "->", " chart\n");
            return;
        }
        title = keyValue(map, "Chart Title");
        checkBlockVersion(map, 2, "Chart: Current version is %d, loading Chart with version %d");
        clearCurves(false, true);
        if (!hasValue(map, "curvesCount")) return;
        const int32_t n = parseChartInt(keyValue(map, "curvesCount"), "curvesCount");
        // Curves are appended as they are read. An error in a later one keeps those before it,
        // together with the new title.
        for (int64_t i : presentIndices(map, "curve", n)) {
            auto c = std::make_shared<Curve>(CurveReference, 0, 0, ChartColor(), std::string());
            c->deserializeFromCSV(keyValue(map, "curve" + std::to_string(i)), ',', ":,", ",;\n");
            curves.push_back(c);
        }
    } catch (const ChartTextError& e) {
        // Only errors of the text format end here. Other exceptions pass to the caller.
        logWarning("Chart: could not read the chart CSV text: %s", e.what());
    }
}

// Mode 0 writes one table and mode 1 one file per curve. Other modes write nothing and report
// success. The chart is a local one, so the renaming done by the export does not reach a chart on
// display.
bool exportChartOfShot(Shot& shot, int actorId, const std::string& path, int mode) {
    loadChartSettings();
    Chart chart(&shot, actorId, settingInt("recording/chartIndex", 0));
    chart.cp.distanceScale = static_cast<float>(settingReal("recording/sceneScale", 1.0));
    chart.cp.anglesInRadians = !degrees();
    const bool interpolate = settingBool("recording/chartInterpolate", false);
    const int count = settingInt("recording/chartInterpolateNumber", 100);
    std::string separator = settingText("recording/chartValueSeparator", ",");
    // The first character is used as the delimiter below, and an empty setting would make that a
    // zero character. The stride table takes the whole text as its separator.
    if (separator.empty()) separator = ",";
    if (mode == 0) {
        // The flags 10 have bit 2 set and bit 1 clear: title and curves, no options. A negative
        // count is clamped because the unsigned conversion would turn it into a huge sample
        // number. Zero selects the frame table.
        const std::string text = interpolate
                                     ? chart.exportCSVWithOptions(uint64_t(std::max(count, 0)), 10, separator[0], "-,",
                                                                  ",-\n")
                                     : chart.exportStridesCSV(separator, "\n");
        if (writeWhole(path, text)) return true;
        logWarning("Chart: could not write %s; an earlier file of that name is kept", path.c_str());
        return false;
    }
    if (mode == 1) {
        // The curves are resampled when interpolation is asked for, as the
        // chart table of mode 0 is.
        const uint64_t samples = interpolate ? uint64_t(std::max(count, 0)) : 0;
        return chart.exportCSV(path, samples, separator[0], "-,", ",-\n");
    }
    return true;
}
