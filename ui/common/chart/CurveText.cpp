// The curve identity and source blocks, the property texts and the 3-D curve
// block of the chart text format.
#include "common/chart/ChartText.h"
#include "common/chart/Curve.h"

#include "core/misc/log.h"
#include "core/misc/StringUtils.h"

namespace {
// These marks separate the entries of the source block, which is itself stored as one value inside
// the curve block. They must differ from the outer marks, such as ":" and " curve;", or splitting
// the outer text would cut the source block apart. Writer and reader have to use the same pair.
const char* const SOURCE_SEP = " (";
const char* const SOURCE_END = ") curve id;";
const char* const CURVE_VERSION_NOTE = "Current Curve version is %d, loading Curve with version %d";
} // namespace

// Letters come out in fixed X, Y, Z order whatever the mask, so AXIS_X | AXIS_Z gives "XZ". A mask
// with none of the three bits gives an empty string.
std::string axisLetters(int32_t axis) {
    std::string s;
    if (axis & AXIS_X) s += 'X';
    if (axis & AXIS_Y) s += 'Y';
    if (axis & AXIS_Z) s += 'Z';
    return s;
}

// Display text, also returned for the "idFull" property. It leaves out group, so two sources that
// differ only there read the same.
std::string CurveSource::description() const {
    return "curveType: " + std::to_string(curveType) + " Id: " + std::to_string(id) +
           " Id2nd: " + std::to_string(id2nd) + " ShotId: " + std::to_string(shotId) +
           " SkelId: " + std::to_string(skelId) + " Axis: " + axisLetters(axis) + " Side: " + curveSideName(side);
}

std::map<std::string, int32_t> curveSourceToMap(const CurveSource& s) {
    return {{"curveType", s.curveType},
            {"id", s.id},
            {"id2nd", s.id2nd},
            {"skelId", s.skelId},
            {"shotId", static_cast<int32_t>(static_cast<uint32_t>(s.shotId & 0xFFFFFFFFu))},
            {"axis", s.axis},
            {"group", s.group},
            {"side", s.side}};
}

// A missing key gives 0 for every field, ids and axis included. deserializeSource differs: there a
// missing id becomes -1 and a missing axis AXIS_ALL.
CurveSource curveSourceFromMap(const std::map<std::string, int32_t>& map) {
    auto get = [&](const char* key) {
        const auto it = map.find(key);
        return it == map.end() ? 0 : it->second;
    };
    CurveSource s;
    s.curveType = get("curveType");
    s.id = get("id");
    s.id2nd = get("id2nd");
    s.skelId = get("skelId");
    s.shotId = static_cast<uint64_t>(static_cast<int64_t>(get("shotId")));
    s.axis = get("axis");
    s.group = get("group");
    s.side = get("side");
    return s;
}

std::string Curve::serializeSource(const std::string& sep, const std::string& end) const {
    return serializeSource(curveId, sep, end);
}

// The parameter hides the member of the same name, so this writes the source passed in. The
// overload above passes the curve's own.
std::string Curve::serializeSource(const CurveSource& curveId, const std::string& sep, const std::string& end) {
    std::string out;
    // This number has to agree with the version that deserializeSource checks for. The keys below
    // are likewise the ones it looks up.
    appendEntry(out, "version", sep, "1", end);
    appendEntry(out, "curveType", sep, chartNumber(curveId.curveType), end);
    appendEntry(out, "id", sep, chartNumber(curveId.id), end);
    appendEntry(out, "id2nd", sep, chartNumber(curveId.id2nd), end);
    appendEntry(out, "skelId", sep, chartNumber(curveId.skelId), end);
    appendEntry(out, "shotId", sep, chartNumber(curveId.shotId), end);
    appendEntry(out, "axis", sep, chartNumber(curveId.axis), end);
    appendEntry(out, "group", sep, chartNumber(curveId.group), end);
    appendEntry(out, "side", sep, chartNumber(curveId.side), end);
    return out;
}

// Keys are looked up by name, so the order of entries in the text does not matter and a missing
// one takes its default.
void Curve::deserializeSource(const std::string& text, const std::string& sep, const std::string& end) {
    const KeyValueMap map = splitKeyValues(text, sep, end);
    checkBlockVersion(map, 1, CURVE_VERSION_NOTE);
    // Here a key present with an empty value still counts as present (and
    // then fails to convert).
    auto intOr = [&](const char* key, int32_t fallback) {
        const auto it = map.find(key);
        return it == map.end() ? fallback : parseChartInt(it->second, key);
    };
    // Everything is collected in a local first and assigned in one go at the end. If a number
    // fails to convert, the exception leaves curveId as it was.
    CurveSource s;
    s.curveType = intOr("curveType", 0);
    s.id = intOr("id", -1);
    s.id2nd = intOr("id2nd", -1);
    s.skelId = intOr("skelId", -1);
    const auto shot = map.find("shotId");
    // Read with the unsigned 64-bit parser because shotId is wider than the other fields, so intOr
    // cannot serve it.
    s.shotId = shot == map.end() ? 0 : parseChartUnsigned64(shot->second, "shotId");
    s.axis = intOr("axis", AXIS_ALL);
    s.group = intOr("group", 0);
    s.side = intOr("side", 0);
    curveId = s;
}

// The source goes in as a single nested value with its own separators, the rest as plain entries.
// The caller picks sep and end, and must pass the same two to deserializeFromString.
std::string Curve::serializeToString(const std::string& sep, const std::string& end) const {
    std::string out;
    appendEntry(out, "version", sep, "1", end);
    appendEntry(out, "curveId", sep, serializeSource(SOURCE_SEP, SOURCE_END), end);
    appendEntry(out, "id3D", sep, chartNumber(id3D), end);
    appendEntry(out, "id3Da", sep, chartNumber(id3Da), end);
    appendEntry(out, "id3Db", sep, chartNumber(id3Db), end);
    appendEntry(out, "name", sep, name, end);
    appendEntry(out, "fileName", sep, fileName, end);
    appendEntry(out, "skeletonName", sep, skeletonName, end);
    appendEntry(out, "metric", sep, metric, end);
    appendEntry(out, "frameRate", sep, chartNumber(frameRate), end);
    appendEntry(out, "scale", sep, chartNumber(scale), end);
    appendEntry(out, "offset", sep, chartNumber(offset), end);
    appendEntry(out, "color", sep, chartColorToText(color), end);
    return out;
}

// Returns false only when the source block is absent or empty, and the curve is then unchanged. A
// number that does not convert raises an exception instead. Since the members are assigned one
// after another, those before the bad entry already hold their new values by then.
bool Curve::deserializeFromString(const std::string& text, const std::string& sep, const std::string& end) {
    const KeyValueMap map = splitKeyValues(text, sep, end);
    checkBlockVersion(map, 1, CURVE_VERSION_NOTE);
    if (!hasValue(map, "curveId")) {
        logWarning("Curve: curveId is missing cannot deserialize!");
        return false;
    }
    deserializeSource(keyValue(map, "curveId"), SOURCE_SEP, SOURCE_END);
    auto intOr = [&](const char* key, int32_t fallback) {
        // Unlike in deserializeSource, a key with an empty value is treated as missing here and
        // takes the fallback.
        return hasValue(map, key) ? parseChartInt(keyValue(map, key), key) : fallback;
    };
    auto floatOr = [&](const char* key) { return hasValue(map, key) ? parseChartFloat(keyValue(map, key), key) : 0.0f; };
    // The 3-D ids fall back to -1, since 0 is an id in its own right.
    id3D = intOr("id3D", -1);
    id3Da = intOr("id3Da", -1);
    id3Db = intOr("id3Db", -1);
    name = keyValue(map, "name");
    fileName = keyValue(map, "fileName");
    skeletonName = keyValue(map, "skeletonName");
    metric = keyValue(map, "metric");
    frameRate = floatOr("frameRate");
    scale = floatOr("scale");
    offset = floatOr("offset");
    color = hasValue(map, "color") ? chartColorFromText(keyValue(map, "color")) : ChartColor();
    return true;
}

// Looks up one property by its text name; an unknown name gives an empty string rather than an
// error. Floats are printed with six decimals, so a scale of 1.5 reads "1.500000", which differs
// from the form used in the serialized block.
std::string Curve::propertyText(const std::string& property) const {
    const CurveSource& s = curveId;
    if (property == "id") return std::to_string(s.id);
    if (property == "id2nd") return std::to_string(s.id2nd);
    if (property == "curveType") return chartCurveTypeName(s.curveType);
    if (property == "shotId") return std::to_string(s.shotId);
    if (property == "skelId") return std::to_string(s.skelId);
    if (property == "axis") return axisLetters(s.axis);
    if (property == "side") return curveSideName(s.side);
    if (property == "idFull") return s.description();
    if (property == "name") return name;
    if (property == "fileName") return fileName;
    if (property == "skeletonName") return skeletonName;
    if (property == "metric" || property == "measurementUnit") return metric;
    if (property == "frameRate") return formatString("%f", frameRate);
    if (property == "scale") return formatString("%f", scale);
    if (property == "offset") return formatString("%f", offset);
    if (property == "id3D") return std::to_string(id3D);
    if (property == "id3Da") return std::to_string(id3Da);
    if (property == "id3Db") return std::to_string(id3Db);
    if (property == "color") return chartColorToText(color);
    // A curve block written with these separators can only be read back with the same two.
    if (property == "serialization") return serializeToString(":", " curve;");
    return std::string();
}

std::string Curve3D::serializeToString(const std::string& sep, const std::string& end) const {
    std::string out;
    appendEntry(out, "version", sep, "1", end);
    appendEntry(out, "Curve3DType", sep, chartNumber(Curve3DType), end);
    appendEntry(out, "id", sep, chartNumber(id), end);
    appendEntry(out, "axis", sep, chartNumber(axis), end);
    appendEntry(out, "name", sep, name, end);
    appendEntry(out, "color", sep, chartColorToText(color), end);
    return out;
}

// Nothing is returned: every key has a default, so a text without any known key still yields a
// track with type 0, id 0, all axes and an empty name.
void Curve3D::deserializeFromString(const std::string& text, const std::string& sep, const std::string& end) {
    const KeyValueMap map = splitKeyValues(text, sep, end);
    // Presence decides here, also for "version": present but empty fails.
    const auto version = map.find("version");
    const int v = version == map.end() ? 0 : parseChartInt(version->second, "version");
    // A missing version counts as 0 and so is logged too. Another version is only noted, and
    // reading goes on with the same keys.
    if (v != 1) logNote("Current Curve3D version is %d, loading Curve3D with version %d", 1, v);
    auto intOr = [&](const char* key, int32_t fallback) {
        const auto it = map.find(key);
        return it == map.end() ? fallback : parseChartInt(it->second, key);
    };
    Curve3DType = intOr("Curve3DType", 0);
    id = intOr("id", 0);
    axis = intOr("axis", AXIS_ALL);
    name = keyValue(map, "name");
    const auto c = map.find("color");
    // An absent color gives the default one, while an empty color text is still passed to the
    // converter.
    color = c == map.end() ? ChartColor() : chartColorFromText(c->second);
}
