// The curve filter kinds and the curve filter block of the chart text format.
#include "common/chart/CurveFilter.h"

#include "common/chart/ChartText.h"
#include "common/chart/ChartTypes.h"
#include "core/misc/log.h"
#include "platform/iir/ButterworthBandPass.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <exception>

namespace {

// A slot beyond the end of params reads as 0, so a filter with a short list still runs, and {2}
// compares equal to {2, 0} in operator==. paramRef is the writing counterpart: it grows the list
// with zeros up to the slot, which lets apply store a corrected kernel size.
float param(const std::vector<float>& p, size_t i) { return i < p.size() ? p[i] : 0.0f; }
float& paramRef(std::vector<float>& p, size_t i) {
    if (p.size() <= i) p.resize(i + 1, 0.0f);
    return p[i];
}

// A kernel size as an int: a float beyond the int range (or NaN) would be
// undefined to convert; such sizes are as useless as the largest one.
int truncatedInt(float v) {
    // Written as a negated comparison so that NaN lands here too and becomes 0. The limit
    // 2147483520 is the largest float below 2^31, so the cast below only sees values an int can
    // hold: 5.9 gives 5 and -1.7 gives -1.
    if (!(v > -2147483520.0f)) return v != v ? 0 : -2147483647;
    if (v > 2147483520.0f) return 2147483647;
    return static_cast<int>(v);
}

// The OpenCV kinds see the series as a one-row single-channel float image.
cv::Mat rowOf(std::vector<float>& v) { return cv::Mat(1, static_cast<int>(v.size()), CV_32F, v.data()); }

// The root mean square of w values as OpenCV computes it.
float rootMeanSquareAt(const float* first, int w) {
    // The Mat is only a header over the caller's memory, so w values must be readable from first
    // on. The const_cast is harmless because the squares go to a Mat of their own. apply and
    // extend both come through here, which keeps their results identical.
    const cv::Mat slice(1, w, CV_32F, const_cast<float*>(first));
    cv::Mat squared;
    cv::pow(slice, 2.0, squared);
    return static_cast<float>(std::sqrt(cv::mean(squared)[0]));
}

// The point-wise kinds, one value each; apply and extend share them so both
// compute each output with the same operations.
float multiplied(const std::vector<float>& p, float v) { return param(p, 0) * v; }
float added(const std::vector<float>& p, float v) { return param(p, 0) + v; }
float multipliedAdded(const std::vector<float>& p, float v) { return param(p, 0) * v + param(p, 1); }

// Kinds outside the known range count as point-wise because apply passes their values through
// unchanged. This test, the default branch of apply and the one of operator== must agree, and all
// rely on FilterRootMeanSquare having the highest number: a kind numbered above it would be taken
// for a pass-through.
bool pointWise(int kind) {
    return kind == FilterMultiplySingle || kind == FilterAddSingle || kind == FilterMultiplyAddSingle ||
           kind > FilterRootMeanSquare || kind < 0;
}

// The polygon's plane: the two axes left when the heaviest weight's axis is dropped.
int polygonAxisCode(const std::vector<float>& p) {
    // Codes 1, 2 and 4 drop x, y and z. On equal weights y wins over x and x over z, so a list
    // without weights gives 2, the x-z plane. Weights (0, 0, 1) fail both tests and give 4, the
    // x-y plane.
    const float x = param(p, 0), y = param(p, 1), z = param(p, 2);
    return (y >= x && y >= z) ? 2 : (x >= y && x >= z) ? 1 : 4;
}

} // namespace

// Runs one forward pass over values in place, with a filter built for this call, so no state is
// carried from one call to the next. Every failure is logged and reported as false instead of
// being thrown; FilterDoubleButterworth uses that result to decide on its second pass.
bool butterworthBandPass(std::vector<float>& values, float order, float lowCut, float highCut, float sampleRate) {
    // The fraction is cut before the range check, so 10.9 runs as order 10 while 0.9 is refused as
    // order 0.
    const int n = truncatedInt(order);
    if (n < 1 || n > iir::ButterworthBandPass::MAX_ORDER) {
        logNote("Curve filter: '%s' order must be from 1 to 10", curveFilterTypeName(FilterButterworth));
        return false;
    }
    try {
        iir::ButterworthBandPass filter;
        filter.setup(n, sampleRate, lowCut, highCut);
        filter.filterInPlace(values.data(), values.size());
    } catch (const std::invalid_argument& e) {
        // A band the rate cannot carry is refused like a bad order: the
        // values stay as they were and the filter still counts as applied.
        logNote("Curve filter: '%s' band %g to %g Hz at %g Hz refused: %s", curveFilterTypeName(FilterButterworth),
                lowCut, highCut, sampleRate, e.what());
        return false;
    } catch (const std::exception& e) {
        logWarning("Curve filter: IIR failure exception: %s", e.what());
        return false;
    } catch (...) {
        logWarning("Curve filter: IIR failed: unknown exception");
        return false;
    }
    return true;
}

// Copies input[k] where the projected point lies in the polygon and writes outsideValue elsewhere.
// Both refusals return before output is touched, so the caller keeps whatever it held; apply has
// put a copy of the input there.
bool polygonFilter(const std::vector<float>& input, std::vector<float>& output, const std::vector<ChartPoint3>& points,
                   const std::vector<ChartPoint3>& corners, int axisCode, float outsideValue) {
    // u and v are the indexes of the two coordinates kept. extend derives the same pair from the
    // code on its own, so a change to this mapping has to be made there as well.
    int u, v;
    switch (axisCode) {
    case 1: u = 1, v = 2; break;
    case 2: u = 0, v = 2; break;
    case 4: u = 0, v = 1; break;
    default:
        logNote("Curve filter: polygon didn't received a valid axis to exclude as a parameter!");
        return false;
    }
    if (corners.size() <= 2) {
        logNote("Curve filter: polygon must contain at least 3 points!");
        return false;
    }
    std::vector<cv::Point2f> contour;
    contour.reserve(corners.size());
    for (const ChartPoint3& c : corners) contour.emplace_back(c[u], c[v]);
    // output is only ever enlarged, never cut. Entries without a point of their own keep their
    // earlier content, which in apply is the input value.
    if (output.size() < input.size()) output.resize(input.size());
    const size_t n = std::min(points.size(), input.size());
    for (size_t k = 0; k < n; ++k) {
        const cv::Point2f p(points[k][u], points[k][v]);
        // The test gives a negative result only for points strictly outside; a point on an edge
        // gives 0 and keeps its value.
        output[k] = cv::pointPolygonTest(contour, p, false) < 0 ? outsideValue : input[k];
    }
    return true;
}

// For n = 10 and a window of 3, room is 7 and 8 windows would fit, so the result is 7: outputs 0
// to 6 are averaged and 7 to 9 stay as input, although a window starting at 7 would still fit.
// With a window of 2.5, w is 2, room is 7.5 and the result is 8.
size_t rootMeanSquareCount(size_t n, float window) {
    // The outputs i with i < n - window whose window of w values fits.
    const double room = static_cast<double>(n) - window;
    // The negated form also catches a NaN window, along with one as long as the series or longer.
    if (!(room > 0)) return 0;
    const int w = truncatedInt(window);
    if (w < 1) return 0; // a window below one sample has nothing to average
    const size_t fits = n >= static_cast<size_t>(w) ? n - static_cast<size_t>(w) + 1 : 0;
    const double below = std::ceil(room);
    // Taking the smaller of the two keeps each window of w values inside the series, so
    // rootMeanSquareAt never reads past the end.
    return below < static_cast<double>(fits) ? static_cast<size_t>(below) : fits;
}

// Output i looks forward over inputs i to i + w - 1. Only the first count outputs are written; the
// tail is left to the caller, and apply has filled it with the input. A window that yields no
// output is not an error and returns true.
bool rootMeanSquareFilter(const std::vector<float>& input, std::vector<float>& output, float window) {
    const size_t count = rootMeanSquareCount(input.size(), window);
    if (count == 0) return true;
    if (output.size() < input.size()) output.resize(input.size());
    const int w = truncatedInt(window);
    for (size_t i = 0; i < count; ++i) output[i] = rootMeanSquareAt(input.data() + i, w);
    return true;
}

// Starts from a copy of the input and lets the chosen kind overwrite it. A step that refuses its
// parameters leaves that copy in place, so the filter then acts as a pass-through and still counts
// as applied. The input must not be this filter's own filtered vector, because that is cleared
// before the input is read.
bool CurveFilter::apply(const std::vector<float>& input) {
    // The saved band-pass run belongs to the output about to be replaced. This function filters
    // with a separate object, so the next extend has to rebuild the run.
    streamValid = false;
    filtered.clear();
    if (input.empty()) {
        // Set by hand because the check at the end would call an empty output a failure. An empty
        // curve that was applied can later be grown by extend from index 0.
        applied = true;
        return true;
    }
    // Not just a buffer: a refused polygon, the tail of the root mean square and the unknown kinds
    // all rely on these values being here.
    filtered = input;
    const int kind = filterType;
    switch (kind) {
    case FilterPolygon:
        polygonFilter(input, filtered, points3Da, points3Db, polygonAxisCode(params), 0.0f);
        break;
    case FilterMultiplySingle:
        for (float& v : filtered) v = multiplied(params, v);
        break;
    case FilterAddSingle:
        for (float& v : filtered) v = added(params, v);
        break;
    case FilterMultiplyAddSingle:
        for (float& v : filtered) v = multipliedAdded(params, v);
        break;
    case FilterBilateral: {
        // rowOf needs a vector it may point into without const, hence the copy. The result goes to
        // a separate dst because the bilateral filter does not work in place.
        std::vector<float> in = input;
        cv::Mat dst;
        cv::bilateralFilter(rowOf(in), dst, truncatedInt(param(params, 0)), param(params, 1), param(params, 2),
                            cv::BORDER_DEFAULT);
        std::copy(dst.ptr<float>(0), dst.ptr<float>(0) + filtered.size(), filtered.begin());
        break;
    }
    case FilterGaussianBlur: {
        // A reference into params, so the correction below is stored with the filter and is then
        // what gets compared and serialized. A size of 4 becomes 5 and 0 becomes 1. Until apply
        // has run, a filter with size 4 is therefore unequal to an applied copy of itself.
        float& size = paramRef(params, 0);
        int k = truncatedInt(size);
        if (k % 2 == 0) {
            size += 1.0f;
            k = truncatedInt(size);
            logNote("Curve filter: '%s' ksize should be odd, new ksize value: %d", curveFilterTypeName(kind), k);
        }
        // Negative odd sizes such as -3 pass the parity test and end here, as does NaN, which
        // truncates to 0 even after the addition. The values stay unblurred.
        if (k < 1) break; // OpenCV asserts on a kernel below one; nothing to blur with
        std::vector<float> in = input;
        cv::Mat dst;
        // The kernel is k wide and one high, matching the one-row image, so the blur runs along
        // the series only.
        cv::GaussianBlur(rowOf(in), dst, cv::Size(k, 1), param(params, 1), 0.0, cv::BORDER_DEFAULT);
        std::copy(dst.ptr<float>(0), dst.ptr<float>(0) + filtered.size(), filtered.begin());
        break;
    }
    case FilterBlur: {
        float& size = paramRef(params, 0);
        if (size < 1.0f) {
            size = 1.0f;
            logNote("Curve filter: '%s' ksize should be odd, new ksize value: %d", curveFilterTypeName(kind), 1);
        }
        std::vector<float> in = input;
        cv::Mat dst;
        cv::blur(rowOf(in), dst, cv::Size(truncatedInt(size), 1), cv::Point(-1, -1), cv::BORDER_DEFAULT);
        std::copy(dst.ptr<float>(0), dst.ptr<float>(0) + filtered.size(), filtered.begin());
        break;
    }
    case FilterMedianBlur: {
        float& size = paramRef(params, 0);
        if (size != 3.0f && size != 5.0f) {
            // Anything below 3 becomes 3 and everything else becomes 5, so 4 and 7 both end up as
            // 5. As with the Gaussian size, the new value stays in params.
            size = size < 3.0f ? 3.0f : 5.0f;
            logNote("Curve filter: '%s' ksize either 3 or 5, new ksize value: %d", curveFilterTypeName(kind),
                    truncatedInt(size));
        }
        std::vector<float> in = input;
        cv::Mat dst;
        cv::medianBlur(rowOf(in), dst, truncatedInt(size));
        std::copy(dst.ptr<float>(0), dst.ptr<float>(0) + filtered.size(), filtered.begin());
        break;
    }
    case FilterButterworth:
        butterworthBandPass(filtered, param(params, 0), param(params, 1), param(params, 2), param(params, 3));
        break;
    case FilterDoubleButterworth:
        // The second pass runs over the reversed series, so its phase shift cancels that of the
        // first while the attenuation is applied twice. If the first pass is refused, the second
        // would be too, so it is skipped.
        if (butterworthBandPass(filtered, param(params, 0), param(params, 1), param(params, 2), param(params, 3))) {
            std::reverse(filtered.begin(), filtered.end());
            butterworthBandPass(filtered, param(params, 0), param(params, 1), param(params, 2), param(params, 3));
            std::reverse(filtered.begin(), filtered.end());
        }
        break;
    case FilterRootMeanSquare:
        rootMeanSquareFilter(input, filtered, param(params, 0));
        break;
    default:
        break; // an unknown kind passes the values through
    }
    // No step shortens filtered, so for a non-empty input this is true even when a step refused
    // its parameters.
    applied = !filtered.empty();
    return applied;
}

// Each branch must reproduce what apply gives for the same input, which is why both use the same
// helpers. The refusals come before filtered is resized, so after false the old output is intact
// and the caller can turn to apply.
bool CurveFilter::extend(const std::vector<float>& input, size_t unchanged, size_t& unchangedOut) {
    const size_t n = input.size(), before = filtered.size();
    if (!applied || n == 0 || before > n) return false;
    // Outputs exist only up to before, so a larger unchanged count is cut to that. Values from
    // here on are recomputed, including old ones between from and before.
    const size_t from = std::min(unchanged, before);
    const int kind = filterType;
    if (pointWise(kind)) {
        filtered.resize(n);
        for (size_t k = from; k < n; ++k) {
            const float v = input[k];
            filtered[k] = kind == FilterMultiplySingle      ? multiplied(params, v)
                          : kind == FilterAddSingle         ? added(params, v)
                          : kind == FilterMultiplyAddSingle ? multipliedAdded(params, v)
                                                            : v;
        }
        unchangedOut = from;
        return true;
    }
    switch (kind) {
    case FilterPolygon: {
        // A polygon polygonFilter refuses leaves the values with a note: apply says so.
        if (points3Db.size() <= 2) return false;
        const int code = polygonAxisCode(params);
        // Same plane as the switch in polygonFilter: code 1 gives (1, 2), code 2 gives (0, 2) and
        // code 4 gives (0, 1).
        const int u = code == 1 ? 1 : 0, v = code == 4 ? 1 : 2;
        std::vector<cv::Point2f> contour;
        contour.reserve(points3Db.size());
        for (const ChartPoint3& c : points3Db) contour.emplace_back(c[u], c[v]);
        filtered.resize(n);
        for (size_t k = from; k < n; ++k) {
            if (k < points3Da.size()) {
                const cv::Point2f p(points3Da[k][u], points3Da[k][v]);
                filtered[k] = cv::pointPolygonTest(contour, p, false) < 0 ? 0.0f : input[k];
            } else {
                // Samples beyond the list of points keep their input value, as they do in apply.
                filtered[k] = input[k];
            }
        }
        unchangedOut = from;
        return true;
    }
    case FilterButterworth: {
        // The band-pass is causal: the outputs before `from` stay, and the
        // run goes on from the state the unchanged inputs leave.
        const int order = truncatedInt(param(params, 0));
        if (order < 1 || order > iir::ButterworthBandPass::MAX_ORDER) return false;
        // The saved state fits only if it has consumed exactly the first from inputs. After a run
        // over 100 values, a call with 100 unchanged goes straight on, but one with 90 must set up
        // again and replay 90 inputs, since the filter cannot step back.
        if (!streamValid || streamed != from) {
            // Cleared before setup so that a refused band cannot leave a half-prepared stream
            // marked as usable.
            streamValid = false;
            try {
                stream.setup(order, param(params, 3), param(params, 1), param(params, 2));
            } catch (const std::exception&) {
                return false; // apply refuses the band with its note
            }
            for (size_t k = 0; k < from; ++k) stream.filter(input[k]);
        }
        filtered.resize(n);
        for (size_t k = from; k < n; ++k) filtered[k] = static_cast<float>(stream.filter(input[k]));
        streamed = n;
        streamValid = true;
        unchangedOut = from;
        return true;
    }
    case FilterRootMeanSquare: {
        // Output i averages the inputs i .. i+w-1 while it fits, else it is
        // input i; only the outputs whose window reaches a changed input, or
        // that change from one form to the other, are recomputed.
        const float window = param(params, 0);
        const int w = truncatedInt(window);
        const size_t reach = w > 1 ? static_cast<size_t>(w) - 1 : 0;
        const size_t countBefore = rootMeanSquareCount(before, window), count = rootMeanSquareCount(n, window);
        // With a window of 3, growing from 10 to 12 values with all 10 unchanged gives reach 2,
        // countBefore 7 and count 9. first is min(7, 8) = 7: outputs 7 and 8 turn from plain
        // inputs into averages, 10 and 11 are copied below, and unchangedOut becomes 7.
        const size_t first = std::min(countBefore, from > reach ? from - reach : 0);
        filtered.resize(n);
        for (size_t i = first; i < count; ++i) filtered[i] = rootMeanSquareAt(input.data() + i, w);
        // Outputs between count and from already hold their input value, because the count does
        // not fall as the series grows; copying can start at the later of the two.
        for (size_t i = std::max(count, from); i < n; ++i) filtered[i] = input[i];
        unchangedOut = first < count ? first : from;
        return true;
    }
    default:
        return false;
    }
}

// Compares settings, not results: filtered, applied, the stream and points3Da, which is the
// curve's data, play no part.
bool CurveFilter::operator==(const CurveFilter& o) const {
    if (filterType != o.filterType) return false;
    // Compares the first count slots through param, so a missing slot equals a stored 0. The
    // negated == makes NaN differ even from itself.
    auto same = [&](size_t count) {
        for (size_t i = 0; i < count; ++i)
            if (!(param(params, i) == param(o.params, i))) return false;
        return true;
    };
    switch (filterType) {
    case FilterPolygon:
        if (!same(3) || points3Db.size() != o.points3Db.size()) return false;
        for (size_t i = 0; i < points3Db.size(); ++i)
            if (!(points3Db[i][0] == o.points3Db[i][0] && points3Db[i][1] == o.points3Db[i][1] &&
                  points3Db[i][2] == o.points3Db[i][2]))
                return false;
        return true;
    case FilterMultiplyAddSingle:
    case FilterGaussianBlur: return same(2);
    case FilterBilateral:
    case FilterButterworth:
    case FilterDoubleButterworth: return same(4);
    // Unknown kinds read no parameters, so an equal type is enough. The remaining known kinds have
    // their single setting in slot 0.
    default: return filterType > FilterRootMeanSquare || filterType < 0 ? true : same(1);
    }
}

std::string CurveFilter::serializeToString(const std::string& sep, const std::string& end) const {
    std::string out;
    appendEntry(out, "version", sep, "1", end);
    appendEntry(out, "filterType", sep, chartNumber(filterType), end);
    // Each list is preceded by its size under a key of its own; the reader relies on it to know
    // how many numbered entries to ask for.
    appendEntry(out, "params float size", sep, chartNumber(static_cast<uint64_t>(params.size())), end);
    for (size_t i = 0; i < params.size(); ++i)
        appendEntry(out, "params float " + std::to_string(i), sep, chartNumber(params[i]), end);
    const char* axes[3] = {"x", "y", "z"};
    auto points = [&](const char* name, const std::vector<ChartPoint3>& list) {
        appendEntry(out, std::string(name) + " size", sep, chartNumber(static_cast<uint64_t>(list.size())), end);
        for (size_t i = 0; i < list.size(); ++i)
            for (int a = 0; a < 3; ++a)
                appendEntry(out, std::string(name) + " " + std::to_string(i) + axes[a], sep, chartNumber(list[i][a]),
                            end);
    };
    points("params 3Da", points3Da);
    points("params 3Db", points3Db);
    appendEntry(out, "filtered size", sep, chartNumber(static_cast<uint64_t>(filtered.size())), end);
    for (size_t i = 0; i < filtered.size(); ++i)
        appendEntry(out, "filtered float " + std::to_string(i), sep, chartNumber(filtered[i]), end);
    return out;
}

void CurveFilter::deserializeFromString(const std::string& text, const std::string& sep, const std::string& end) {
    const KeyValueMap map = splitKeyValues(text, sep, end);
    checkBlockVersion(map, 1, "Curve filter: Current Curve version is %d, loading Curve with version %d");
    filterType = parseChartInt(keyValue(map, "filterType"), "filterType");
    // A size can only be honoured when the block holds that many entries;
    // checking first keeps a forged size from sizing anything.
    auto size = [&](const std::string& key, size_t perElement) -> size_t {
        const uint32_t n = parseChartUnsigned(keyValue(map, key), key);
        // The product is formed in 64 bits so that it cannot wrap. Four points need 12 entries;
        // the block's total entry count is only an upper bound, and a gap within it is found later
        // by required.
        if (static_cast<uint64_t>(n) * perElement > map.size())
            throw ChartTextError("\"" + key + "\" announces " + std::to_string(n) + " entries the block does not hold");
        return n;
    };
    // Tells an absent or empty entry from a stored 0 by throwing for it. The filtered values below
    // skip this check and use the lenient parser, as apply can compute them again.
    auto required = [&](const std::string& key) {
        const std::string& v = keyValue(map, key);
        if (v.empty()) throw ChartTextError("missing entry \"" + key + "\"");
        return parseChartFloat(v, key);
    };
    params.clear();
    if (hasValue(map, "params float size")) {
        const size_t n = size("params float size", 1);
        for (size_t i = 0; i < n; ++i) params.push_back(required("params float " + std::to_string(i)));
    }
    auto points = [&](const std::string& name, std::vector<ChartPoint3>& list) {
        list.clear();
        if (!hasValue(map, name + " size")) return;
        const size_t n = size(name + " size", 3);
        for (size_t i = 0; i < n; ++i) {
            const std::string k = name + " " + std::to_string(i);
            const float z = required(k + "z"), y = required(k + "y"), x = required(k + "x");
            list.push_back({x, y, z});
        }
    };
    points("params 3Da", points3Da);
    points("params 3Db", points3Db);
    filtered.clear();
    if (hasValue(map, "filtered size")) {
        const size_t n = size("filtered size", 1);
        for (size_t i = 0; i < n; ++i)
            filtered.push_back(parseChartFloatLenient(keyValue(map, "filtered float " + std::to_string(i))));
    }
    // The output read from text has no band-pass run behind it. With applied false, extend
    // declines and the caller has to go through apply, which also resets the stream.
    applied = false;
}
