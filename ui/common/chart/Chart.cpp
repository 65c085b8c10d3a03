// Chart construction, curve clearing, and the names and unit labels built
// from curve sources.
#include "common/chart/Chart.h"

#include "common/shot/Shot.h"
#include "core/misc/StringUtils.h"
#include "core/skeleton/Skeleton.h"

#include <set>

// The shot is held as a raw pointer, so the chart does not keep it alive.
Chart::Chart(int32_t s) : slot(s), shot(Shot::getActiveShot().get()) {}

// Copying the lists copies shared pointers, so the chart and its caller refer to the same curve
// objects. A null params or qparams leaves that record at its defaults.
Chart::Chart(int32_t d, const std::string& t, const std::vector<Curve_p>& c, const std::vector<Curve3D_p>& c3,
             int32_t ty, const ChartParams* params, const ChartQParams* qparams)
    : type(ty), dci(d), title(t), curves(c), curves3D(c3) {
    if (params) cp = *params;
    if (qparams) cqp = *qparams;
}

// The chart index must be in dci before setShot runs, because the preset is chosen by it.
Chart::Chart(Shot* s, int32_t actor, int32_t chartIndex) : type(ChartFull), dci(chartIndex) { setShot(s, actor); }

// The counter advances before it is used, so a new chart's first colour is entry 1 and entry 0
// comes after the wrap.
ChartColor Chart::nextPaletteColor() {
    colourCounter = (colourCounter + 1) % CHART_PALETTE_SIZE;
    // The remainder of a negative number is not positive in C++, so a counter of -5 would give -4
    // here; it restarts at 0 to stay a valid index.
    if (colourCounter < 0) colourCounter = 0;
    return chartPaletteColor(colourCounter);
}

// Dropping ignores the locks: without markOnly, locked curves go too. Marking keeps every curve in
// its list and spares the locked ones.
void Chart::clearCurves(bool markOnly, bool include3D) {
    if (!markOnly) {
        curves.clear();
        if (include3D) curves3D.clear();
        return;
    }
    for (const Curve_p& c : curves)
        if (c && !c->locked) c->hidden = true;
    if (include3D)
        for (const Curve3D_p& c : curves3D)
            if (c && !c->locked) c->hidden = true;
}

namespace {
// An id without a joint gives an empty string, so callers can append the result unchecked.
std::string jointName(const Skeleton& skeleton, int id) {
    const Joint* j = skeleton.getJoint(id);
    return j ? j->name : std::string();
}
} // namespace

// A stored name wins over a built one. The name is stored without " live", which is added on
// return, so repeated calls never double the suffix.
std::string Chart::getCurveName(Curve& curve) {
    const char* live = " live";
    if (!curve.name.empty()) return curve.live ? curve.name + live : curve.name;
    const CurveSource& s = curve.curveId;
    const int kind = s.curveType;
    std::string t;
    if (!isDeviceCurveType(kind)) {
        if (skeleton) {
            t = jointName(*skeleton, s.id);
            // id2nd says what the distance is measured to: -1 nothing named, 0 to 2 the fixed
            // references, and from 3 on a joint shifted by three, so 7 means joint 4.
            if ((kind == CurveDistanceAbsolute || kind == CurveDistanceSigned) && s.id2nd != -1) {
                if (s.id2nd == 0) t += " - origin";
                else if (s.id2nd == 1) t += " - floor";
                else if (s.id2nd == 2) t += " - center of mass";
                else t += " - " + jointName(*skeleton, s.id2nd - 3);
            }
            switch (kind) {
            case CurveJoint: t += " Angle"; break;
            case CurveJointVelocity: t += " Velocity"; break;
            case CurveJointAcceleration: t += " Acceleration"; break;
            case CurveDistanceAbsolute:
            case CurveDistanceSigned: t += " Distance"; break;
            case CurveAngularVelocity: t += " Angular Velocity"; break;
            default: break;
            }
        } else {
            t = std::string(chartCurveTypeName(kind)) + " id: " + std::to_string(s.id);
            if (kind == CurveDistanceAbsolute || kind == CurveDistanceSigned) t += " id: " + std::to_string(s.id2nd);
        }
    }
    // These kinds replace whatever was built above, since their id indexes a table of its own and
    // not the joints. Device kinds arrive here with an empty text; kinds without a case keep the
    // text they have.
    switch (kind) {
    case CurvePhysiologicalLeft: t = std::string(clinicalAngleName(s.id)) + " Left"; break;
    case CurvePhysiologicalRight: t = std::string(clinicalAngleName(s.id)) + " Right"; break;
    case CurveSagittalAngle: t = sagittalAngleName(s.id); break;
    case CurveCoronalAngle: t = coronalAngleName(s.id); break;
    case CurveForcePlate: t = formatString("Force Plate #%d %s", s.id2nd, forcePlateChannelName(s.id)); break;
    case CurveAnalogDigitalBoard: t = formatString("Analog Digital Board #%d %d", s.id2nd, s.id); break;
    case CurveInertialMeasurementUnit: t = formatString("IMU #%d %s", s.id2nd, imuChannelName(s.id)); break;
    case CurveElectromyography: t = formatString("EMG #%d", s.id2nd); break;
    default: break;
    }
    // Without a skeleton the name may be a mere id text, so it is not stored and a later call with
    // a skeleton can still build the proper one.
    if (skeleton) curve.name = t;
    return curve.live ? t + live : t;
}

// Names found through the skeleton are stored in the curve without the live suffix. The type and
// id fallback is built anew on each call, so it gives way once a skeleton can supply a name.
std::string Chart::getCurve3DName(Curve3D& curve) {
    auto withLive = [&](const std::string& n) { return curve.live ? n + " live" : n; };
    if (!curve.name.empty()) return withLive(curve.name);
    if (skeleton) {
        if (curve.Curve3DType == Curve3DJoint && curve.id < skeleton->getNumJoints()) {
            // Id -1 is the centre of gravity, which has no joint to look up.
            curve.name = curve.id == -1 ? std::string("Center of Gravity")
                                        : dofNameToJointName(jointName(*skeleton, curve.id));
            return withLive(curve.name);
        }
        if (curve.Curve3DType == Curve3DMarker && curve.id >= 0 &&
            static_cast<size_t>(curve.id) < skeleton->markers.size()) {
            curve.name = skeleton->markers[static_cast<size_t>(curve.id)].name;
            return withLive(curve.name);
        }
    }
    return std::string(curve3DTypeName(curve.Curve3DType)) + " id: " + std::to_string(curve.id);
}

// The first curve with an equal source decides, hidden or not, and its name may get stored on the
// way. No match gives an empty string.
std::string Chart::getCurveNameBySource(const CurveSource& source) {
    for (const Curve_p& c : curves)
        if (c && c->curveId == source) return getCurveName(*c);
    return std::string();
}

std::string Chart::getTitle() const {
    if (!title.empty()) return title;
    if (skeleton) return skeleton->name;
    return std::string();
}

// Hidden and null curves are passed over, so a list holding nothing else still gives true, while
// an empty list gives false.
bool Chart::hasOnlyAngleCurves() const {
    if (curves.empty()) return false;
    for (const Curve_p& c : curves) {
        if (!c || c->hidden) continue;
        const int k = c->curveId.curveType;
        // The range test depends on the order of the curve kinds: a new kind placed between these
        // two would count as an angle.
        if (!((k >= CurveJoint && k <= CurveCoronalAngle) || k == CurveAngularVelocity)) return false;
    }
    return true;
}

// A label set by the user replaces the built one. Otherwise each quantity shown adds its unit
// once, however many curves share it, and each part ends in a space that separates it from the
// next.
std::string Chart::getUnitLabel() const {
    if (!cp.labelY.empty()) return cp.labelY;
    std::set<int> kinds;
    for (const Curve_p& c : curves)
        if (c && !c->hidden) kinds.insert(c->curveId.curveType);
    // Both ends are included, so lo must not come after hi in the order of the kinds.
    auto any = [&](int lo, int hi) {
        for (int k = lo; k <= hi; ++k)
            if (kinds.count(k)) return true;
        return false;
    };
    std::string label;
    // Degrees are named only while every shown curve is an angle or an angular velocity; one curve
    // of another kind turns the wording to radians. A joint angle shown with an angular velocity
    // gives "Angle Degrees Angular Velocity [Degrees per Second] ".
    if (any(CurveJoint, CurveCoronalAngle)) label += hasOnlyAngleCurves() ? "Angle Degrees " : "Angle Radians ";
    if (kinds.count(CurveJointVelocity)) label += "Velocity [Meters per Second] ";
    if (kinds.count(CurveJointAcceleration)) label += "Acceleration [Meters per square Second] ";
    if (kinds.count(CurveAngularVelocity)) label += "Angular Velocity [Degrees per Second] ";
    if (any(CurveDistanceAbsolute, CurveDistanceSigned)) label += "Distance [Millimeters] ";
    if (kinds.count(CurveForcePlate)) label += "Force [Newtons] ";
    if (kinds.count(CurveAnalogDigitalBoard)) label += "Millivolts ";
    return label;
}
