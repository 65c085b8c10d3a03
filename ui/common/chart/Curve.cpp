// Curve construction and the curve's filter chains.
#include "common/chart/Curve.h"

#include "core/misc/log.h"

#include <mutex>
#include <tuple>

// Compares the same seven fields as operator==, so ordering and equality agree. Two sources that
// differ only in side are equivalent, and a std::map or std::set keyed by source holds just one of
// them.
bool CurveSource::operator<(const CurveSource& o) const {
    return std::tie(curveType, id, id2nd, skelId, shotId, axis, group) <
           std::tie(o.curveType, o.id, o.id2nd, o.skelId, o.shotId, o.axis, o.group);
}

Curve::Curve(int32_t curveType, int32_t id, int32_t id2nd, const ChartColor& c, const std::string& n)
    : name(n), color(c) {
    curveId.curveType = curveType;
    curveId.id = id;
    curveId.id2nd = id2nd;
}

Curve::Curve(int32_t skelId, uint64_t shotId, float rate, const std::string& file, const std::string& skeleton,
             bool isLive)
    : live(isLive), fileName(file), skeletonName(skeleton), frameRate(rate) {
    curveId.skelId = skelId;
    curveId.shotId = shotId;
}

Curve::Curve(int32_t curveType, int32_t id, int32_t id2nd, int32_t skelId, uint64_t shotId, int32_t axis,
             int32_t group, int32_t side, float rate, const std::string& file, const std::string& skeleton,
             bool isLive, const ChartColor& c)
    : live(isLive), fileName(file), skeletonName(skeleton), frameRate(rate), color(c) {
    // The values are matched by position, so they must follow the field order of CurveSource;
    // swapping two neighbouring ints would still compile.
    curveId = CurveSource{curveType, id, id2nd, skelId, shotId, axis, group, side};
    id3D = (isAngleCurveType(curveType) || curveType == CurveForcePlate) ? -1 : id;
}

// Members are listed by hand, so a new one starts at its default in a copy until it is added here.
// The metadata and the locked flag are not carried over either. The period results are shared
// pointers, and copying them would make both curves refer to the same vectors.
Curve::Curve(const Curve& o)
    : live(o.live), name(o.name), fileName(o.fileName), skeletonName(o.skeletonName), frameRate(o.frameRate),
      id3D(o.id3D), id3Da(o.id3Da), id3Db(o.id3Db), curveId(o.curveId), hidden(o.hidden), scale(o.scale),
      offset(o.offset), color(o.color) {}

// Returns a reference into the curve, not a copy. It stops being usable once the filter list is
// changed, for instance when a push_back moves its elements.
const std::vector<float>& Curve::filteredValues(int index) const {
    if (preFilterResults.empty()) return values;
    if (index < 0 || static_cast<size_t>(index) >= preFilterResults.size()) return preFilterResults.back().filtered;
    return preFilterResults[static_cast<size_t>(index)].filtered;
}

const std::vector<float>& Curve::displayValues() const {
    return postFilterResults.empty() ? filteredValues(-1) : postFilterResults.back().filtered;
}

bool Curve::runFilter(CurveFilter& filter, const std::vector<float>& input, const char* failureFormat) {
    // The input may be the output of the filter before; apply copies it first.
    const bool ok = filter.apply(input);
    // The format is passed in, so each one must hold exactly two %s, first for the filter's name
    // and then for the curve's.
    if (!ok) logWarning(failureFormat, curveFilterTypeName(filter.filterType), name.c_str());
    return ok;
}

// Each filter reads the output of the one before it, so the pre filters must finish before the
// first post filter takes its input. A caller that changed a pre filter therefore passes postStart
// 0. The return value covers the last run only: if the first of two filters fails and the second
// succeeds, it is true while allOk receives false.
bool Curve::rerun(size_t preStart, size_t postStart, const char* failureFormat, bool* allOk) {
    bool last = true;
    bool all = true;
    for (size_t i = preStart; i < preFilterResults.size(); ++i) {
        const std::vector<float> input = i == 0 ? values : preFilterResults[i - 1].filtered;
        last = runFilter(preFilterResults[i], input, failureFormat);
        all = all && last;
    }
    for (size_t i = postStart; i < postFilterResults.size(); ++i) {
        const std::vector<float> input = i == 0 ? filteredValues(-1) : postFilterResults[i - 1].filtered;
        last = runFilter(postFilterResults[i], input, failureFormat);
        all = all && last;
    }
    if (allOk) *allOk = all;
    return last;
}

// The variable kept is the number of leading samples the next filter may treat as unchanged, and
// it carries on from the last pre filter to the first post filter. With 100 old values it starts
// at 100, and each successful extend replaces it with the count for its own output. Failures are
// only logged, and the periodization is left alone.
void Curve::refilterAppended(size_t unchanged) {
    const char* format = "Chart: Could not replace filter '%s' in curve '%s'";
    size_t kept = unchanged;
    auto step = [&](CurveFilter& filter, const std::vector<float>& input) {
        size_t out = 0;
        if (filter.extend(input, kept, out)) {
            kept = out;
        } else {
            runFilter(filter, input, format);
            // A full run may have changed any sample, so the next filter cannot rely on an
            // unchanged beginning.
            kept = 0;
        }
    };
    for (size_t i = 0; i < preFilterResults.size(); ++i)
        step(preFilterResults[i], i == 0 ? values : preFilterResults[i - 1].filtered);
    for (size_t i = 0; i < postFilterResults.size(); ++i)
        step(postFilterResults[i], i == 0 ? filteredValues(-1) : postFilterResults[i - 1].filtered);
}

namespace {
// The copy of a filter as a curve applies it: the curve's points for a
// polygon, the curve's rate as the band-pass sample rate.
bool prepareCopy(CurveFilter& copy, const std::vector<ChartPoint3>* points, float frameRate) {
    if (copy.filterType == FilterPolygon) {
        if (!points) return false;
        copy.points3Da = *points;
    }
    if (copy.filterType == FilterButterworth || copy.filterType == FilterDoubleButterworth) {
        // Slot 3 must exist before the rate is written: two parameters a, b become a, b, 0, rate.
        // A rate the caller had put there is overwritten.
        if (copy.params.size() < 4) copy.params.resize(4, 0.0f);
        copy.params[3] = frameRate;
    }
    return true;
}
} // namespace

// Takes no lock, so the caller must hold the curve's. A polygon without points is refused and
// leaves the curve untouched, whereas a filter that fails to run still joins the chain.
bool Curve::applyFilter(const CurveFilter& filter, const std::vector<ChartPoint3>* points, bool post) {
    CurveFilter copy = filter;
    if (!prepareCopy(copy, points, frameRate)) {
        logWarning("Chart: Could not apply filter '%s' to curve '%s' with no corresponding 3D points",
                   curveFilterTypeName(FilterPolygon), name.c_str());
        return false;
    }
    const std::vector<float> input =
        post && !postFilterResults.empty() ? postFilterResults.back().filtered : filteredValues(-1);
    bool last = runFilter(copy, input, "Chart: Could not apply filter '%s' to curve '%s'");
    if (post) {
        postFilterResults.push_back(std::move(copy));
    } else {
        preFilterResults.push_back(std::move(copy));
        // The new pre filter has already run, so starting at the list's size skips the pre chain,
        // and the post filters are redone because their input changed. The result returned is then
        // that of the last post filter.
        if (!postFilterResults.empty())
            last = rerun(preFilterResults.size(), 0, "Chart: Could not re-apply post filter '%s' to curve '%s'");
    }
    resetPeriodization();
    return last;
}

// Unlike applyFilter, this takes the lock itself and accepts a polygon without points, which keeps
// those already in the given filter. An index past the end changes nothing and returns true.
bool Curve::replaceFilter(size_t index, const CurveFilter& filter, const std::vector<ChartPoint3>* points,
                          bool post) {
    CurveFilter copy = filter;
    if (copy.filterType == FilterPolygon && points) copy.points3Da = *points;
    if (copy.filterType == FilterButterworth || copy.filterType == FilterDoubleButterworth) {
        if (copy.params.size() < 4) copy.params.resize(4, 0.0f);
        copy.params[3] = frameRate;
    }
    std::lock_guard<VellimMutex> guard(lock);
    std::vector<CurveFilter>& list = post ? postFilterResults : preFilterResults;
    if (index >= list.size()) return true;
    list[index] = std::move(copy);
    const char* format = "Chart: Could not replace filter '%s' in curve '%s'";
    // Only what depends on the replaced filter runs again. With three pre and two post filters,
    // replacing pre filter 1 runs pre filters 1 and 2 and both post filters; replacing post filter
    // 1 runs that one alone.
    const bool last = post ? rerun(preFilterResults.size(), index, format) : rerun(index, 0, format);
    resetPeriodization();
    return last;
}

bool Curve::removeFilter(size_t index, bool post) {
    std::lock_guard<VellimMutex> guard(lock);
    std::vector<CurveFilter>& list = post ? postFilterResults : preFilterResults;
    if (index >= list.size()) return true;
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
    const char* format = "Chart: Could not remove filter '%s' in curve '%s'";
    // After the erase, index names the filter that followed the removed one, so the chain restarts
    // there. If the last pre filter was removed, only the post filters run; if nothing is left to
    // run, the result is true.
    const bool last = post ? rerun(preFilterResults.size(), index, format) : rerun(index, 0, format);
    resetPeriodization();
    return last;
}

// Reports failure if any filter in either chain failed, not just the last. It neither locks nor
// resets the periodization, so both are up to the caller.
bool Curve::reapplyFilters() {
    bool all = true;
    rerun(0, 0, "Chart: Could not replace filter '%s' in curve '%s'", &all);
    return all;
}

Curve3D::Curve3D(int32_t i, const ChartColor& c, const std::string& n) : name(n), id(i), color(c) {}

// The type stays Curve3DJoint here, so a marker track needs Curve3DType set after construction.
Curve3D::Curve3D(int32_t i, int32_t a, uint64_t shot, float rate, bool isLive, const ChartColor& c,
                 const std::string& n)
    : name(n), live(isLive), id(i), actor(a), shotId(shot), frameRate(rate), color(c) {}
