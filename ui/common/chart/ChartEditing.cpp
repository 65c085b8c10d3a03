// Chart-level edits (filters, axis masks, colours, the automatic value
// scale), copying charts, removing shots and the lookups of curves by source.
#include "common/chart/Chart.h"

#include "common/shot/Shot.h"
#include "core/misc/log.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <mutex>

namespace {

bool matches(const CurveSource& a, const CurveSource& b, int mask) {
    if ((mask & 1) && a.curveType != b.curveType) return false;
    if ((mask & 2) && (a.id != b.id || a.id2nd != b.id2nd)) return false;
    if ((mask & 4) && a.shotId != b.shotId) return false;
    if ((mask & 8) && a.skelId != b.skelId) return false;
    if ((mask & 16) && a.axis != b.axis) return false;
    if ((mask & 32) && a.group != b.group) return false;
    return true;
}

float smallestOf(const std::vector<float>& v) {
    float m = v.front();
    for (float x : v)
        if (std::isnan(m) || x < m) m = x;
    return m;
}
float largestOf(const std::vector<float>& v) {
    float m = v.front();
    for (float x : v)
        if (std::isnan(m) || x > m) m = x;
    return m;
}
bool nonEmpty(const ValueList& l) { return l && !l->empty(); }

} // namespace

bool Chart::applyFilter(const CurveFilter& filter, bool post) {
    bool result = false;
    for (size_t i = 0; i < curveCount(true); ++i) {
        const Curve_p c = curves[i];
        const Curve3D_p J = findCurve3D(c->id3D, c->curveId.skelId, Curve3DJoint);
        const bool device = isDeviceCurveType(c->curveId.curveType);
        if (device || J) {
            if (filter.filterType != FilterPolygon) {
                result = c->applyFilter(filter, nullptr, post);
            } else if (!device) {
                std::lock_guard<VellimMutex> guard(J->lock);
                result = c->applyFilter(filter, &J->points, post);
            }
            if (!result)
                logWarning("Chart: Could not apply filter '%s' to curve '%s'", curveFilterTypeName(filter.filterType),
                           getCurveName(*c).c_str());
        } else {
            logWarning("Chart: Could not apply filter '%s' to curve '%s', because it has no corresponding 3d curve",
                       curveFilterTypeName(filter.filterType), getCurveName(*c).c_str());
        }
    }
    (post ? curvePostFilters : curveFilters).push_back(filter);
    return result;
}

void Chart::setCurveAxis(const Curve_p& curve, bool live, int32_t a) {
    if (!curve || a == curve->curveId.axis) return;
    CurveSource target = curve->curveId;
    target.axis = a;
    auto same = [&](const Curve_p& c) {
        const CurveSource& s = c->curveId;
        return c->live == live && s.curveType == target.curveType && s.id == target.id && s.id2nd == target.id2nd &&
               s.skelId == target.skelId && s.shotId == target.shotId && s.axis == target.axis;
    };
    for (const Curve_p& c : curves)
        if (!c->hidden && same(c)) return;
    Curve_p inPlace = curve;
    for (Curve_p& c : curves)
        if (same(c)) {
            curve->hidden = true;
            curve->locked = false;
            c->hidden = false;
            inPlace = c;
            break;
        }
    const std::vector<Curve_p> alike = getCurves(inPlace->curveId, false, 1 | 2 | 16, false);
    for (const Curve_p& c : alike) {
        if (c->curveId.axis != a) {
            std::lock_guard<VellimMutex> guard(c->lock);
            c->curveId.axis = c->curveId.curveType == CurveDistanceSigned ? (c->curveId.axis ^ a) : a;
            c->clearValues();
        }
        computeCurve(c, c->curveId.shotId == 0 ? nullptr : findShot(c->curveId.shotId));
        copyPeriodization(c);
    }
}

void Chart::setCurveColour(const Curve_p& curve, const ChartColor& colour) {
    if (!curve || colour == curve->color) return;
    if (std::find(referenceCurves.begin(), referenceCurves.end(), curve) != referenceCurves.end()) {
        curve->color = colour;
        return;
    }
    for (const Curve_p& c : curves)
        if (!c->live && !c->hidden && !c->locked && c != curve && matches(c->curveId, curve->curveId, 1 | 2 | 16 | 32))
            c->color = colour;
    curve->color = colour;
    CurveSource key = curve->curveId;
    key.skelId = -1;
    key.shotId = 0;
    key.side = SideNone;
    auto it = statsCurves.find(key);
    if (it != statsCurves.end() && it->second) it->second->color = colour;
}

void Chart::updateAutoScale(float l, float u) {
    if (!cp.valueScaleAuto) return;
    float mn = 0, mx = 0;
    getValueRange(mn, mx);
    fitValueScale(l, u, mn, mx);
}

void Chart::fitValueScale(float l, float u, float mn, float mx) {
    if (!cp.valueScaleAuto) return;
    const float hi = std::max(u, mx), lo = std::min(l, mn);
    float scale = 1.0f / (hi - lo);
    if (cp.gridOffsetY > 0) scale = (1.0f - 2.0f * cp.gridOffsetY) * scale;
    cp.valueScale = scale;
    cp.valueOffset = (lo + hi) * 0.5f * scale + 0.5f;
}

bool Chart::isFilterIndexValid(size_t index, bool post) const {
    return index < (post ? curvePostFilters : curveFilters).size();
}

bool Chart::removeFilter(size_t index, bool post) {
    std::vector<CurveFilter>& list = post ? curvePostFilters : curveFilters;
    if (index >= list.size()) return true;
    bool result = true;
    for (const Curve_p& c : curves) {
        result = c->removeFilter(index, post);
        if (!result)
            logWarning("Chart: Could not remove filter '%s' from curve '%s'",
                       curveFilterTypeName(list[index].filterType), getCurveName(*c).c_str());
    }
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
    return result;
}

bool Chart::replaceFilter(size_t index, const CurveFilter& filter, bool post) {
    std::vector<CurveFilter>& list = post ? curvePostFilters : curveFilters;
    if (index >= list.size()) return true;
    bool result = true;
    for (const Curve_p& c : curves) {
        if (filter.filterType != FilterPolygon) {
            result = c->replaceFilter(index, filter, nullptr, post);
        } else if (!isDeviceCurveType(c->curveId.curveType)) {
            if (const Curve3D_p J = findCurve3D(c->id3D, c->curveId.skelId, Curve3DJoint)) {
                std::lock_guard<VellimMutex> guard(J->lock);
                result = c->replaceFilter(index, filter, &J->points, post);
            }
        }
        if (!result)
            logWarning("Chart: Could not replace filter '%s' in curve '%s'", curveFilterTypeName(filter.filterType),
                       getCurveName(*c).c_str());
    }
    list[index] = filter;
    return result;
}

bool Chart::removeShot(const std::shared_ptr<Shot>& s) {
    if (!s) return false;
    hideCurvesOfShot(s);
    for (auto& g : shotGroups) g.erase(s->shotId);
    shotActors.erase(s);
    return shotSkeletons.erase(s) == 1;
}

void Chart::copyFrom(const Chart& other, bool live) {
    const bool self = &other == this;
    if (!self) title = other.title;
    type = other.type;
    dci = other.dci;
    cp = other.cp;
    cqp = other.cqp;
    if (shotGroups.empty()) shotGroups.emplace_back();
    bool hasOwn = false;
    for (const auto& g : shotGroups) hasOwn = hasOwn || (!g.empty() && *g.begin() == 0);
    if (!hasOwn) shotGroups.front().insert(0);
    if (actorId == -1 && other.actorId != -1) {
        actorId = other.actorId;
        skeleton = other.skeleton;
        shot = other.shot;
        if (!self) {
            shotSkeletons = other.shotSkeletons;
            shotActors = other.shotActors;
            shotGroups = other.shotGroups;
            liveBuffer = other.liveBuffer;
            curveFilters = other.curveFilters;
            shotDisplay = other.shotDisplay;
            adBoardHistory = other.adBoardHistory;
            emgHistory = other.emgHistory;
            forcePlateHistory = other.forcePlateHistory;
            imuHistory = other.imuHistory;
            panelTableE = other.panelTableE;
        }
    }
    if (!self) curvePostFilters = other.curvePostFilters;
    // The lists of other are walked as they were: with other being this chart
    // the additions below must not be visited again.
    const std::vector<Curve_p> otherCurves = other.curves;
    const std::vector<Curve3D_p> otherTracks = other.curves3D;
    std::vector<bool> curveShown, trackShown;
    for (const Curve_p& c : otherCurves) curveShown.push_back(!c->hidden);
    for (const Curve3D_p& c : otherTracks) trackShown.push_back(!c->hidden);
    for (const Curve_p& c : curves)
        if (!c->locked) c->hidden = true;
    for (const Curve3D_p& c : curves3D)
        if (!c->locked) c->hidden = true;
    std::vector<std::shared_ptr<Shot>> shots;
    for (const auto& entry : shotSkeletons) shots.push_back(entry.first);
    for (size_t i = 0; i < otherTracks.size(); ++i) {
        if (!trackShown[i]) continue;
        const Curve3D_p& o = otherTracks[i];
        if (Curve3D_p n = addCurve3D(o->Curve3DType, o->id, live, false, nullptr, o->color, o->name)) n->name = o->name;
        for (const auto& s : shots) addCurve3D(o->Curve3DType, o->id, false, false, s, o->color, o->name);
    }
    for (size_t i = 0; i < otherCurves.size(); ++i) {
        if (!curveShown[i]) continue;
        addCurveForShot(otherCurves[i], live, false, nullptr);
        for (const auto& s : shots) addCurveForShot(otherCurves[i], false, false, s);
    }
    if (cp.valueScaleAuto) {
        float mn = 0, mx = 0;
        getValueRange(mn, mx);
        float scale = 1.0f / (mx - mn);
        if (cp.gridOffsetY > 0) scale *= 1.0f - 2.0f * cp.gridOffsetY;
        cp.valueScale = scale;
        cp.valueOffset = (mx + mn) * 0.5f * scale + 0.5f;
    }
}

void Chart::copySettingsFrom(const Chart& other) {
    if (dci != other.dci) logNote("Chart: Current chart index is %d, loading chart with index %d", dci, other.dci);
    const bool self = &other == this;
    type = other.type;
    dci = other.dci;
    if (!self) title = other.title;
    cp = other.cp;
    cqp = other.cqp;
    if (!self) curvePostFilters = other.curvePostFilters;
    const std::vector<Curve_p> otherCurves = other.curves;
    const std::vector<Curve3D_p> otherTracks = other.curves3D;
    curves.clear();
    curves3D.clear();
    for (const Curve3D_p& o : otherTracks) {
        if (o->hidden) continue;
        auto n = std::make_shared<Curve3D>(o->id, o->color, o->name);
        n->Curve3DType = o->Curve3DType;
        curves3D.push_back(n);
    }
    for (const Curve_p& o : otherCurves)
        if (!o->hidden) curves.push_back(std::make_shared<Curve>(*o));
}

Curve_p Chart::findCurve(const CurveSource& source, bool live, int mask, bool includeHidden) const {
    for (const Curve_p& c : curves)
        if (c->live == live && (includeHidden || !c->hidden) && matches(c->curveId, source, mask)) return c;
    return nullptr;
}

std::vector<Curve_p> Chart::getCurves(const CurveSource& source, bool live, int mask, bool includeHidden) const {
    std::vector<Curve_p> out;
    for (const Curve_p& c : curves)
        if (c->live == live && (includeHidden || !c->hidden) && matches(c->curveId, source, mask)) out.push_back(c);
    return out;
}

std::vector<Curve_p> Chart::getCurvesLike(const Curve_p& curve, int mask, bool includeSelf) const {
    std::vector<Curve_p> out;
    if (!curve) return out;
    for (const Curve_p& c : curves)
        if ((includeSelf || c != curve) && matches(c->curveId, curve->curveId, mask)) out.push_back(c);
    return out;
}

std::vector<Curve3D_p> Chart::getCurves3D(bool live, int32_t actor) const {
    const int32_t a = actor == -1 ? actorId : actor;
    std::vector<Curve3D_p> out;
    for (const Curve3D_p& c : curves3D)
        if (c->live == live && c->actor == a) out.push_back(c);
    return out;
}

std::vector<Curve_p> Chart::getCurvesOfShot(uint64_t shotId, bool includeHidden) const {
    std::vector<Curve_p> out;
    for (const Curve_p& c : curves)
        if (c->curveId.shotId == shotId && (includeHidden || !c->hidden)) out.push_back(c);
    return out;
}

std::vector<Curve_p> Chart::getCurvesOfActor(bool live, int32_t actor) const {
    const int32_t a = actor == -1 ? actorId : actor;
    std::vector<Curve_p> out;
    for (const Curve_p& c : curves)
        if (c->live == live && c->curveId.skelId == a) out.push_back(c);
    return out;
}

std::shared_ptr<Shot> Chart::findShot(uint64_t shotId) const {
    for (const auto& entry : shotSkeletons)
        if (entry.first && entry.first->shotId == shotId) return entry.first;
    return nullptr;
}

int Chart::findShotGroup(uint64_t shotId) const {
    for (size_t g = 0; g < shotGroups.size(); ++g)
        if (shotGroups[g].count(shotId)) return static_cast<int>(g);
    return -1;
}

const std::vector<uint64_t>& Chart::getTimestamps(bool live) const {
    return live ? liveBuffer.liveTimestamps : timestamps;
}

const std::vector<uint64_t>& Chart::getTimestamps() const {
    return shot && shot->isLiveShot() ? liveBuffer.liveTimestamps : timestamps;
}

bool Chart::hasOwnCurves(bool include3D) const {
    for (const Curve_p& c : curves)
        if (!c->hidden && c->curveId.shotId == 0) return true;
    if (include3D)
        for (const Curve3D_p& c : curves3D)
            if (!c->hidden) return true;
    return false;
}

void Chart::getValueRange(float& mn, float& mx) const {
    mn = FLT_MAX;
    mx = -FLT_MAX;
    for (const Curve_p& c : curves) {
        if (c->hidden) continue;
        std::lock_guard<VellimMutex> guard(c->lock);
        widenValueRange(*c, mn, mx);
    }
}

void Chart::widenValueRange(Curve& c, float& mn, float& mx) const {
    const int t = cp.periodizationType;
    if (type != ChartPeriodic) {
        if (c.values.size() < 2) return;
        mx = std::max(mx, c.maxValue());
        mn = std::min(mn, c.minValue());
        return;
    }
    mx = std::max(mx, c.periodMaxValue(t));
    if (t < 0 || t >= PeriodizationKindCount) {
        mn = std::min(mn, c.minValue());
    } else if (nonEmpty(c.minValues[t])) {
        mn = std::min(mn, smallestOf(*c.minValues[t]));
    } else if (nonEmpty(c.avgValues[t])) {
        const float dev = nonEmpty(c.devValues[t]) ? largestOf(*c.devValues[t]) : 0.0f;
        mn = std::min(mn, smallestOf(*c.avgValues[t]) - dev);
    } else if (nonEmpty(c.maxValues[t])) {
        mn = std::min(mn, smallestOf(*c.maxValues[t]));
    } else {
        mn = std::min(mn, c.minValue());
    }
}

bool Chart::getCurveExtremes(const Curve_p& curve, float threshold, std::vector<int32_t>& minima,
                             std::vector<int32_t>& maxima) const {
    minima.clear();
    maxima.clear();
    if (!curve) return false;
    size_t frames = curve->live ? liveBuffer.liveTimestamps.size() : timestamps.size();
    if (!curve->live && frames == 0 && !deviceTimestamps.empty()) frames = deviceTimestamps.begin()->second.size();
    if (frames < 2) return false;
    std::lock_guard<VellimMutex> guard(curve->lock);
    if (std::fabs(curve->maxValue()) + std::fabs(curve->minValue()) < 0.01f) return false;
    auto e = curve->findExtrema(threshold);
    minima = e.first;
    maxima = e.second;
    return true;
}
