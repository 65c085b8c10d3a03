// Finding and creating a chart's curves and 3-D curves, added shots and their
// groups, hiding and emptying curves, and storing a chart as a preset.
#include "common/chart/Chart.h"
#include "common/chart/DefaultCharts.h"

#include "common/shot/Shot.h"
#include "core/devices/ADBoard.h"
#include "core/devices/EMG.h"
#include "core/devices/ForcePlate.h"
#include "core/devices/IMU.h"
#include "core/jointangles/PhysiologicalAngles.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "io/shot/FileSystemDatabase.h"

#include <mutex>

namespace {

double rateOf(const Rational& r) { return r.den == 0 ? 0.0 : static_cast<double>(r.num) / static_cast<double>(r.den); }

// The shot's name from its metadata, else the last part of its folder.
std::string shotName(Shot& shot) {
    const std::string name = ShotMetaDataRegistry::instance().value(shot.shotId, "Name");
    if (!name.empty()) return name;
    const std::string& dir = shot.directory;
    const size_t slash = dir.find_last_of('/');
    return slash == std::string::npos ? dir : dir.substr(slash + 1);
}

// The device of that kind and index in the shot, with its rate and id.
bool deviceOf(Shot& shot, int kind, int index, Rational& rate, int32_t& id) {
    Device* d = nullptr;
    auto pick = [&](auto& list) {
        if (index >= 0 && static_cast<size_t>(index) < list.size()) d = list[static_cast<size_t>(index)];
    };
    if (kind == CurveForcePlate) pick(shot.forcePlates);
    else if (kind == CurveAnalogDigitalBoard) pick(shot.adBoards);
    else if (kind == CurveElectromyography) pick(shot.emgs);
    else if (kind == CurveInertialMeasurementUnit) pick(shot.imus);
    if (!d) return false;
    rate = d->getFramerate();
    id = static_cast<int32_t>(d->getUid());
    return true;
}

} // namespace

Curve_p Chart::addCurve(int32_t t, int32_t id, bool live, bool h, const std::shared_ptr<Shot>& given, int32_t id2nd,
                        ChartColor color, int32_t axis, const std::string& name) {
    const bool device = isDeviceCurveType(t);
    int32_t actor = -1;
    uint64_t shotId = 0;
    auto placeholder = [&]() {
        for (const Curve_p& c : curves) {
            const CurveSource& s = c->curveId;
            if (s.curveType == t && s.id == id && s.id2nd == id2nd && s.skelId == -1 && s.shotId == 0 &&
                s.axis == AXIS_ALL && s.group == 0)
                return Curve_p();
        }
        curves.push_back(std::make_shared<Curve>(t, id, id2nd, color, std::string()));
        return Curve_p();
    };
    if (device) {
        if (given) {
            actor = shotActors.count(given) ? shotActors[given] : -1;
            shotId = given->shotId;
        } else {
            actor = actorId;
        }
    } else if (!given) {
        if (actorId == -1) return placeholder();
        actor = actorId;
    } else {
        if (!shotSkeletons[given]) return placeholder();
        actor = shotActors[given];
        shotId = given->shotId;
    }

    for (const Curve_p& c : curves) {
        const CurveSource& s = c->curveId;
        if (c->live != live || s.curveType != t || s.id != id || s.id2nd != id2nd || s.skelId != actor ||
            s.shotId != shotId || s.axis != axis)
            continue;
        if (c->hidden) {
            c->hidden = h;
            if (h) c->locked = false;
        }
        {
            std::lock_guard<VellimMutex> guard(c->lock);
            if (!given && !device && c->values.size() != frameCount(live)) rebuildTimestamps();
        }
        syncCurveFilters(c);
        return c;
    }

    std::shared_ptr<Skeleton> skel = skeleton;
    if (!skel && given) {
        auto it = shotSkeletons.find(given);
        if (it != shotSkeletons.end()) skel = it->second;
    }
    std::string joint;
    if (skel && id >= 0 && id < skel->getNumJoints()) joint = skel->getJoint(id)->name;
    int32_t side = SideNone;
    if (t == CurvePhysiologicalLeft) side = SideLeft;
    else if (t == CurvePhysiologicalRight) side = SideRight;
    else if (t == CurveJoint || t == CurveJointVelocity || t == CurveJointAcceleration || t == CurveAngularVelocity)
        side = joint.find("Left") != std::string::npos ? SideLeft
               : joint.find("Right") != std::string::npos ? SideRight
                                                          : SideNone;
    const int32_t group = findShotGroup(given ? given->shotId : 0);
    if (color.isNone()) color = nextPaletteColor();
    std::string skeletonName, fileName;
    float rate = 0.0f;
    if (given) {
        auto it = shotSkeletons.find(given);
        if (it != shotSkeletons.end() && it->second) skeletonName = it->second->name;
        fileName = shotName(*given);
        rate = static_cast<float>(rateOf(given->framerate));
    } else {
        if (skeleton) skeletonName = skeleton->name;
        if (shot) {
            fileName = shotName(*shot);
            rate = static_cast<float>(rateOf(shot->framerate));
        }
    }
    const int32_t curveAxis = t == CurveDistanceSigned ? AXIS_Y : axis;
    auto curve = std::make_shared<Curve>(t, id, id2nd, actor, shotId, curveAxis, group, side, rate, fileName,
                                         skeletonName, live, color);
    if (device && id2nd != -1) {
        Shot* S = given ? given.get() : shot;
        Rational deviceRate;
        int32_t deviceId = 0;
        if (S && deviceOf(*S, t, id2nd, deviceRate, deviceId)) {
            curve->frameRate = static_cast<float>(rateOf(deviceRate));
            curve->curveId.skelId = deviceId;
        }
    }
    curve->hidden = h;
    if (h) curve->locked = false;

    auto track = [&](int32_t joint3D, int32_t trackAxis) {
        Curve3D_p c3 = addCurve3D(Curve3DJoint, joint3D, live, true, given, curve->color, std::string());
        if (c3 && trackAxis != -1) c3->axis = trackAxis;
    };
    if (t == CurveJointVelocity || t == CurveJointAcceleration) {
        track(id, -1);
    } else if (t == CurveDistanceAbsolute || t == CurveDistanceSigned) {
        const int32_t a3 = t == CurveDistanceSigned ? AXIS_Y : -1;
        track(id, a3);
        if (id2nd > 2) track(id2nd - 3, a3);
    } else if (t >= CurveJoint && t <= CurveCoronalAngle) {
        const std::shared_ptr<const Skeleton> constSkel = skel;
        if (t != CurveJoint) {
            const int mode = t <= CurvePhysiologicalRight ? 3 : t == CurveSagittalAngle ? 0 : 1;
            curve->id3D = getCurveSourceDofs(mode, id, constSkel, side == SideLeft, &curve->id3Da, &curve->id3Db);
        } else {
            const auto n = getAdjacentJointGroups(constSkel, curve->id3D);
            curve->id3Da = n.first;
            curve->id3Db = n.second;
        }
        if (curve->id3D == -1 || curve->id3Da == -1 || curve->id3Db == -1) return nullptr;
        track(curve->id3Da, -1);
        track(curve->id3Db, -1);
    }
    track(curve->id3D, -1);

    if (!computeCurve(curve, given)) return nullptr;
    copyPeriodization(curve);
    if (!name.empty()) curve->name = name;
    syncCurveFilters(curve);
    getCurveName(*curve);
    curves.push_back(curve);
    return curve;
}

Curve_p Chart::addCurveForShot(const Curve_p& templ, bool live, bool hidden, const std::shared_ptr<Shot>& given) {
    if (!templ) return nullptr;
    const CurveSource& s = templ->curveId;
    Curve_p c = addCurve(s.curveType, s.id, live, hidden, given, s.id2nd, templ->color, s.axis, templ->name);
    if (!c) return nullptr;
    c->name = templ->name;
    c->setScale(templ->scale);
    c->setOffset(templ->offset);
    c->metric = templ->measurementUnit(-1);
    if (isDeviceCurveType(s.curveType)) c->curveId.skelId = s.skelId;
    return c;
}

Curve3D_p Chart::addCurve3D(int32_t type, int32_t id, bool live, bool hidden, const std::shared_ptr<Shot>& given,
                            ChartColor color, const std::string& name) {
    int32_t actor = actorId;
    bool known = true;
    if (given) {
        auto it = shotSkeletons.find(given);
        known = it != shotSkeletons.end() && it->second;
        if (known) actor = shotActors[given];
    } else if (actorId == -1) {
        known = false;
    }
    if (!known) {
        for (const Curve3D_p& c : curves3D)
            if (c->id == id && c->Curve3DType == type && c->actor == actorId) return nullptr;
        auto p = std::make_shared<Curve3D>(id, color, std::string());
        p->Curve3DType = type;
        curves3D.push_back(p);
        return nullptr;
    }
    const int32_t wanted = actor == -1 ? actorId : actor;
    for (const Curve3D_p& c : curves3D)
        if (c->id == id && c->Curve3DType == type && c->actor == wanted) {
            if (c->hidden) c->hidden = hidden;
            return c;
        }
    if (color.isNone()) color = nextPaletteColor();
    Shot* S = given ? given.get() : shot;
    const float rate = S ? static_cast<float>(rateOf(S->framerate)) : 0.0f;
    auto c = std::make_shared<Curve3D>(id, actor, given ? given->shotId : 0, rate, live, color, name);
    c->Curve3DType = type;
    c->hidden = hidden;
    computeCurve3D(c, live, given);
    curves3D.push_back(c);
    return c;
}

int32_t Chart::addShot(const std::shared_ptr<Shot>& s, int32_t r) {
    if (!s) return -1;
    if (r == -1) {
        if (shot && shot->shotId == s->shotId) {
            logNote("Chart: Cannot add the active shot  to the shot list - it's added by default");
            return -1;
        }
        for (const auto& entry : shotSkeletons)
            if (entry.first && entry.first->shotId == s->shotId) {
                logNote("Chart: Shot %zx has already been added", static_cast<size_t>(s->shotId));
                return -1;
            }
    }
    int32_t chosen = -1;
    for (auto& entry : s->skeletons) {
        const ShotActor& a = entry.second;
        if (a.actorMode != ACTOR_MODE_SCALING && a.actorMode != ACTOR_MODE_TRACKING) continue;
        if (!a.skeletonData || a.skeletonData->isEmpty()) continue;
        shotSkeletons[s] = a.skeleton;
        shotActors[s] = entry.first;
        chosen = entry.first;
        if (r == -1) {
            auto name = a.meta.find("Name");
            if (name == a.meta.end() || name->second.find("_original") == std::string::npos) break;
        } else if (entry.first == r) {
            break;
        }
    }
    if (chosen == -1) return -1;
    shotGroups.push_back(std::set<uint64_t>{s->shotId});
    const std::vector<Curve_p> templates = curves;
    for (const Curve_p& c : templates)
        if (c->curveId.shotId == 0 && !c->hidden) addCurveForShot(c, false, false, s);
    for (int type : {WalkingLeft, WalkingRight, RunningLeft, RunningRight, Squat}) computePeriods(false, type, s);
    return chosen;
}

void Chart::setShotActor(uint64_t shotId, int32_t a) {
    const std::shared_ptr<Shot> s = findShot(shotId);
    if (!s) return;
    auto it = shotActors.find(s);
    if (it != shotActors.end() && it->second == a) return;
    hideCurvesOfShot(s);
    shotSkeletons[s] = s->getSkeletonShared(a);
    shotActors[s] = a;
    const std::vector<Curve_p> templates = curves;
    for (const Curve_p& c : templates)
        if (c->curveId.shotId == 0 && !c->hidden) addCurveForShot(c, false, false, s);
    computePeriods(false, PeriodizationAll, s);
}

bool Chart::setShotGroup(uint64_t shotId, int32_t g) {
    if (g < 0) return false;
    while (shotGroups.size() <= static_cast<size_t>(g)) shotGroups.emplace_back();
    if (shotGroups[static_cast<size_t>(g)].count(shotId)) return false;
    for (auto& group : shotGroups) group.erase(shotId);
    shotGroups[static_cast<size_t>(g)].insert(shotId);
    for (const Curve_p& c : curves)
        if (c->curveId.shotId == shotId) c->curveId.group = g;
    return true;
}

void Chart::hideCurvesOfShot(const std::shared_ptr<Shot>& s) {
    const uint64_t id = s ? s->shotId : 0;
    for (const Curve_p& c : curves)
        if (!c->locked && c->curveId.shotId == id) {
            c->hidden = true;
            c->locked = false;
        }
}

void Chart::clearLiveCurves(bool keepLocked) {
    for (const Curve_p& c : curves) {
        if (!c->live || (keepLocked && c->locked)) continue;
        std::lock_guard<VellimMutex> guard(c->lock);
        c->values.clear();
        c->postFilterResults.clear();
        c->resetPeriodization();
    }
    for (const Curve3D_p& c : curves3D) {
        if (!c->live || (keepLocked && c->locked)) continue;
        std::lock_guard<VellimMutex> guard(c->lock);
        c->points.clear();
    }
}

size_t Chart::curveCount(bool includeHidden) const {
    if (includeHidden) return curves.size();
    size_t n = 0;
    for (const Curve_p& c : curves) n += c->hidden ? 0 : 1;
    return n;
}

size_t Chart::curve3DCount(bool includeHidden) const {
    if (includeHidden) return curves3D.size();
    size_t n = 0;
    for (const Curve3D_p& c : curves3D) n += c->hidden ? 0 : 1;
    return n;
}

void Chart::storeAsPreset() {
    DefaultCharts& store = DefaultCharts::instance();
    Chart_p& preset = store.presets[dci];
    if (!preset) preset = std::make_shared<Chart>(dci);
    preset->copySettingsFrom(*this);
}
