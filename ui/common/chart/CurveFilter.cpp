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

float param(const std::vector<float>& p, size_t i) { return i < p.size() ? p[i] : 0.0f; }
float& paramRef(std::vector<float>& p, size_t i) {
    if (p.size() <= i) p.resize(i + 1, 0.0f);
    return p[i];
}

// A kernel size as an int: a float beyond the int range (or NaN) would be
// undefined to convert; such sizes are as useless as the largest one.
int truncatedInt(float v) {
    if (!(v > -2147483520.0f)) return v != v ? 0 : -2147483647;
    if (v > 2147483520.0f) return 2147483647;
    return static_cast<int>(v);
}

// The OpenCV kinds see the series as a one-row single-channel float image.
cv::Mat rowOf(std::vector<float>& v) { return cv::Mat(1, static_cast<int>(v.size()), CV_32F, v.data()); }

} // namespace

bool butterworthBandPass(std::vector<float>& values, float order, float lowCut, float highCut, float sampleRate) {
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

bool polygonFilter(const std::vector<float>& input, std::vector<float>& output, const std::vector<ChartPoint3>& points,
                   const std::vector<ChartPoint3>& corners, int axisCode, float outsideValue) {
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
    if (output.size() < input.size()) output.resize(input.size());
    const size_t n = std::min(points.size(), input.size());
    for (size_t k = 0; k < n; ++k) {
        const cv::Point2f p(points[k][u], points[k][v]);
        output[k] = cv::pointPolygonTest(contour, p, false) < 0 ? outsideValue : input[k];
    }
    return true;
}

bool rootMeanSquareFilter(const std::vector<float>& input, std::vector<float>& output, float window) {
    const double n = static_cast<double>(input.size());
    if (!(n - window > 0)) return true;
    const int w = truncatedInt(window);
    if (w < 1) return true; // a window below one sample has nothing to average
    if (output.size() < input.size()) output.resize(input.size());
    std::vector<float> in = input;
    for (size_t i = 0; static_cast<double>(i) < n - window && i + static_cast<size_t>(w) <= input.size(); ++i) {
        cv::Mat slice(1, w, CV_32F, in.data() + i);
        cv::Mat squared;
        cv::pow(slice, 2.0, squared);
        output[i] = static_cast<float>(std::sqrt(cv::mean(squared)[0]));
    }
    return true;
}

bool CurveFilter::apply(const std::vector<float>& input) {
    filtered.clear();
    if (input.empty()) {
        applied = true;
        return true;
    }
    filtered = input;
    const int kind = filterType;
    switch (kind) {
    case FilterPolygon: {
        const float x = param(params, 0), y = param(params, 1), z = param(params, 2);
        const int code = (y >= x && y >= z) ? 2 : (x >= y && x >= z) ? 1 : 4;
        polygonFilter(input, filtered, points3Da, points3Db, code, 0.0f);
        break;
    }
    case FilterMultiplySingle: {
        const float m = param(params, 0);
        for (float& v : filtered) v = m * v;
        break;
    }
    case FilterAddSingle: {
        const float a = param(params, 0);
        for (float& v : filtered) v = a + v;
        break;
    }
    case FilterMultiplyAddSingle: {
        const float m = param(params, 0), a = param(params, 1);
        for (float& v : filtered) v = m * v + a;
        break;
    }
    case FilterBilateral: {
        std::vector<float> in = input;
        cv::Mat dst;
        cv::bilateralFilter(rowOf(in), dst, truncatedInt(param(params, 0)), param(params, 1), param(params, 2),
                            cv::BORDER_DEFAULT);
        std::copy(dst.ptr<float>(0), dst.ptr<float>(0) + filtered.size(), filtered.begin());
        break;
    }
    case FilterGaussianBlur: {
        float& size = paramRef(params, 0);
        int k = truncatedInt(size);
        if (k % 2 == 0) {
            size += 1.0f;
            k = truncatedInt(size);
            logNote("Curve filter: '%s' ksize should be odd, new ksize value: %d", curveFilterTypeName(kind), k);
        }
        if (k < 1) break; // OpenCV asserts on a kernel below one; nothing to blur with
        std::vector<float> in = input;
        cv::Mat dst;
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
    applied = !filtered.empty();
    return applied;
}

bool CurveFilter::operator==(const CurveFilter& o) const {
    if (filterType != o.filterType) return false;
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
    default: return filterType > FilterRootMeanSquare || filterType < 0 ? true : same(1);
    }
}

std::string CurveFilter::serializeToString(const std::string& sep, const std::string& end) const {
    std::string out;
    appendEntry(out, "version", sep, "1", end);
    appendEntry(out, "filterType", sep, chartNumber(filterType), end);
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
        if (static_cast<uint64_t>(n) * perElement > map.size())
            throw ChartTextError("\"" + key + "\" announces " + std::to_string(n) + " entries the block does not hold");
        return n;
    };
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
    applied = false;
}
