/*
 * Turns a tracking-parameter record into key=value text and back through a table of pointers to
 * its fields. Reading has two stages: the text is first split into a string map, then the values
 * are looked up in the table, converted to the field's type and stored. Writing walks the same
 * table in key order and hands finished lines to a stream or the log. The table owns nothing, so
 * the record it was built from has to outlive it. The loaders start from a default record, so a
 * key missing from the text keeps its default.
 */
#include "core/tracking/TrackingParameters.h"

#include <fstream>
#include <locale>
#include <set>
#include <sstream>

#include "core/misc/StringUtils.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/SkeletonState.h"
#include "core/stream/VellimOStream.h"
#include "platform/PlatformFiles.h"

// The struct has no in-class initialisers, so this list is the sole source of its defaults. A
// field added without an entry here would start with an indeterminate value, which writing would
// then print.
gaussOptParameters::gaussOptParameters()
    : pruningThreshold(200.0f), textureThreshold(0.8f), pixelResolution(25.0f), colorRelativeWeight(1.0f),
      bodyPartRelativeWeight(1.0f), markerRelativeWeight(20.0f), feetWeight(1.0f), useSilhouettes(false),
      useDynamicLighting(false), useSigmoidEnergy(false), usePreciseMode(true), useBackgroundSubtraction(false),
      useNegativeBlobs(true), useNegativeEnergyPruning(true), useImplicitNegativeEnergy(false),
      negativeEnergyWeight(0.5f) {}

trackingParameters::trackingParameters() = default;

// The maps hold raw addresses inside p. Copying the record does not rebind them: a table built for
// one record keeps reading and writing that record. A field without an entry, such as
// faceBBoxFilterFactor or liveFilteringDofs, is untouched by the text form and keeps its default
// after a load. Put a new key in exactly one of the five maps; in two, it would be written twice
// but read into just one field.
trackingParameterMap::trackingParameterMap(trackingParameters& p) {
    gaussOptParameters& g = p.goParams;
    floatMap = {
        {"goParams/pruningThreshold", &g.pruningThreshold},
        {"goParams/textureThreshold", &g.textureThreshold},
        {"goParams/pixelResolution", &g.pixelResolution},
        {"goParams/colorRelativeWeight", &g.colorRelativeWeight},
        {"goParams/bodyPartRelativeWeight", &g.bodyPartRelativeWeight},
        {"goParams/markerRelativeWeight", &g.markerRelativeWeight},
        {"goParams/feetWeight", &g.feetWeight},
        {"goParams/negativeEnergyWeight", &g.negativeEnergyWeight},
        {"limitWeight", &p.limitWeight},
        {"smoothnessWeight", &p.smoothnessWeight},
        {"floorWeight", &p.floorWeight},
        {"markerWeight", &p.markerWeight},
        {"convergence", &p.convergence},
        {"maximumMovementSpeed", &p.maximumMovementSpeed},
        {"intervalMultiplier", &p.intervalMultiplier},
        {"solveFractionOfFrame", &p.solveFractionOfFrame},
        {"liveFilter/filterMinCutoff", &p.liveFilterMinCutoff},
        {"liveFilter/filterBeta", &p.liveFilterBeta},
        {"liveFilter/filterDCutoff", &p.liveFilterDCutoff},
        {"offlineFilter/butterworthCutoffFrequency", &p.offlineFilterButterworthCutoffFrequency},
        {"offlineFilter/adaptiveMinCutoffFreq", &p.offlineFilterAdaptiveMinCutoffFreq},
        {"offlineFilter/adaptiveMaxCutoffFreq", &p.offlineFilterAdaptiveMaxCutoffFreq},
        {"offlineFilter/adaptiveBeta", &p.offlineFilterAdaptiveBeta},
        {"offlineFilter/adaptiveDCutoff", &p.offlineFilterAdaptiveDCutoff},
        {"forge1/refinementWeight", &p.forge1RefinementWeight},
    };
    intMap = {
        {"resolution", &p.resolution},
        {"minIterations", &p.minIterations},
        {"maxIterations", &p.maxIterations},
        {"failureRecoveryMode", &p.failureRecoveryMode},
        {"polyOrder", &p.polyOrder},
        {"numAiTasksPerActor", &p.numAiTasksPerActor},
        {"multisampling", &p.multisampling},
        {"liveFilter/floorContactMode", &p.liveFilterFloorContactMode},
        {"offlineFilter/floorContactMode", &p.offlineFilterFloorContactMode},
        {"forge1/scale", &p.forge1Scale},
    };
    boolMap = {
        {"goParams/useSilhouettes", &g.useSilhouettes},
        {"goParams/useDynamicLighting", &g.useDynamicLighting},
        {"goParams/useSigmoidEnergy", &g.useSigmoidEnergy},
        {"goParams/usePreciseMode", &g.usePreciseMode},
        {"goParams/useBackgroundSubtraction", &g.useBackgroundSubtraction},
        {"goParams/useNegativeBlobs", &g.useNegativeBlobs},
        {"goParams/useNegativeEnergyPruning", &g.useNegativeEnergyPruning},
        {"goParams/useImplicitNegativeEnergy", &g.useImplicitNegativeEnergy},
        {"useColorModelUpdating", &p.useColorModelUpdating},
        {"useInt8AI", &p.useInt8AI},
        {"useARTags", &p.useARTags},
        {"liveFilter/isFilterOn", &p.liveFilterIsFilterOn},
        {"offlineFilter/isFilterOn", &p.offlineFilterIsFilterOn},
        {"glovesDriveWrists", &p.glovesDriveWrists},
        {"forge1/isRefinement", &p.forge1IsRefinement},
        {"forge1/useCuda", &p.forge1UseCuda},
    };
    rationalMap = {{"maximumTrackingFramerate", &p.maximumTrackingFramerate}};
    textMap = {{"debugDirectory", &p.debugDirectory}};
}

namespace {

// The leading number of a value, read like a C stream read in the "C" locale.
// False when the value does not start with a number or the number does not
// fit the type.
template <class T> bool readNumber(const std::string& text, T& out) {
    // Extraction goes into a local because a failed one overwrites its target with zero or the
    // type's limit; out changes solely on success. Reaching the end of the text is no failure, so
    // "12" is accepted. For an int32_t, "3000000000" fails as out of range, while "1e3" gives 1
    // because the integer stops at the "e"; a float reads the same text as 1000.
    std::istringstream in(text);
    // With another global locale the decimal sign could be a comma, and "0.5" would then read as
    // 0.
    in.imbue(std::locale::classic());
    T v{};
    in >> v;
    if (in.fail()) return false;
    out = v;
    return true;
}

void refuse(const std::string& key, const std::string& value) {
    logWarning("trackingParameters::readFromFile: value \"%s\" of key %s is not a number, keeping the current value",
               value.c_str(), key.c_str());
}

// Every key of the table in ascending byte order.
std::set<std::string> allKeys(const trackingParameterMap& map, bool logBoolKeys) {
    // The set merges the five separately sorted maps into one order, which makes the output
    // independent of a field's type. Byte order puts capitals before small letters, so "useARTags"
    // comes before "useColorModelUpdating".
    std::set<std::string> keys;
    for (const auto& kv : map.boolMap) {
        if (logBoolKeys) logNote("bMapKey: %s", kv.first.c_str());
        keys.insert(kv.first);
    }
    for (const auto& kv : map.floatMap) keys.insert(kv.first);
    for (const auto& kv : map.rationalMap) keys.insert(kv.first);
    for (const auto& kv : map.intMap) keys.insert(kv.first);
    for (const auto& kv : map.textMap) keys.insert(kv.first);
    return keys;
}

// Emits the lines of the record through `line` (format, key, value...).
template <class Emit> void emitLines(const trackingParameters& params, bool verbose, bool lineEnds, Emit&& emit) {
    // The table needs non-const pointers and params is const, so it is bound to a local copy. The
    // copy is declared first and therefore outlives the table.
    trackingParameters copy(params);
    const trackingParameterMap map(copy);
    const char* nl = lineEnds ? "\n" : "";
    for (const std::string& key : allKeys(map, verbose)) {
        if (verbose) logNote("key: %s", key.c_str());
        auto b = map.boolMap.find(key);
        if (b != map.boolMap.end()) emit(formatString("%s=%d%s", key.c_str(), *b->second ? 1 : 0, nl));
        auto f = map.floatMap.find(key);
        // Two decimals lose small values: 0.004 is written as 0.00 and reads back as 0.
        if (f != map.floatMap.end())
            emit(formatString("%s=%.2f%s", key.c_str(), static_cast<double>(*f->second), nl));
        auto r = map.rationalMap.find(key);
        if (r != map.rationalMap.end())
            emit(formatString("%s=%lld/%lld%s", key.c_str(), static_cast<long long>(r->second->num),
                              static_cast<long long>(r->second->den), nl));
        auto i = map.intMap.find(key);
        if (i != map.intMap.end()) emit(formatString("%s=%d%s", key.c_str(), *i->second, nl));
        auto t = map.textMap.find(key);
        // An empty text gets no line at all, because a key without a value would not make the two
        // parts the readers demand. Loading then leaves the default, which is empty as well.
        if (t != map.textMap.end() && !t->second->empty())
            emit(formatString("%s=%s%s", key.c_str(), t->second->c_str(), nl));
    }
}

// A "key=value" token: exactly two parts.
void addKeyValue(const std::string& token, std::map<std::string, std::string>& out) {
    std::vector<std::string> tokens = splitString(token, "= \n\r", true);
    VELLIM_CHECK(tokens.size() == 2);
    out[tokens[0]] = tokens[1];
}

} // namespace

void trackingParameters::readFromFile(const trackingParameterMap& map, const std::map<std::string, std::string>& values) {
    for (const auto& kv : values) {
        const std::string& key = kv.first;
        const std::string& value = kv.second;
        // The order of the lookups matters only for a key present in two maps. Booleans are read
        // as integers: "2" gives true, "0.5" stops at the point and gives false, and "true" is
        // refused.
        if (auto b = map.boolMap.find(key); b != map.boolMap.end()) {
            int32_t n;
            if (readNumber(value, n))
                *b->second = n != 0;
            else
                refuse(key, value);
        } else if (auto f = map.floatMap.find(key); f != map.floatMap.end()) {
            float v;
            if (readNumber(value, v))
                *f->second = v;
            else
                refuse(key, value);
        } else if (auto r = map.rationalMap.find(key); r != map.rationalMap.end()) {
            // "30000/1001" gives both parts; "25" leaves den at 1 and becomes 25/1. The parts are
            // integers, so "29.97" reads as 29/1. A failed check here comes after smaller keys
            // were already stored; the loaders are unaffected because their half-filled record is
            // a local that is dropped.
            std::vector<std::string> toks = splitString(value, "/", true);
            VELLIM_CHECK(toks.size() == 2 || toks.size() == 1);
            int64_t num = 0, den = 1;
            if (!readNumber(toks[0], num) || (toks.size() == 2 && !readNumber(toks[1], den))) {
                refuse(key, value);
                // Skips the assignment below, so a bad denominator does not let a good numerator
                // through.
                continue;
            }
            *r->second = makeRational(num, den); // a negative denominator moves its sign up
        } else if (auto i = map.intMap.find(key); i != map.intMap.end()) {
            int32_t v;
            if (readNumber(value, v))
                *i->second = v;
            else
                refuse(key, value);
        } else if (auto t = map.textMap.find(key); t != map.textMap.end()) {
            *t->second = value;
        } else {
            logWarning("trackingParameters::readFromFile: unknown key %s", key.c_str());
        }
    }
}

void trackingParameters::writeToFile(const trackingParameters& params, VellimOStream& out) {
    // The line is passed as an argument, not as the format, so a percent sign in a text value is
    // printed as it stands.
    emitLines(params, true, true, [&](const std::string& line) { out.printf("%s", line.c_str()); });
}

void trackingParameters::print(const trackingParameters& params) {
    emitLines(params, false, false, [](const std::string& line) { logNote("%s", line.c_str()); });
}

std::map<std::string, std::string> trackingParameters::readLine(const std::string& text) {
    std::map<std::string, std::string> out;
    // Blanks separate the pairs here, so "resolution = 2" falls into three pieces and the first
    // fails the two-part check. Empty text gives an empty map, hence plain defaults.
    for (const std::string& piece : splitString(text, " \t\n\r", true)) addKeyValue(piece, out);
    return out;
}

std::map<std::string, std::string> readParameterFile(const std::string& path) {
    // The stream's own open of a FIFO waits for its writer.
    int error = 0;
    if (!platform::isRegularFile(path, error) && error < 0)
        raiseError("cannot read the parameter file %s: %s", path.c_str(), platform::fileErrorText(error).c_str());
    // Binary mode keeps the measured size equal to the bytes on disk. Carriage returns then stay
    // in the lines, which is why the split below lists them as delimiters.
    std::ifstream ifs(path, std::ios::binary);
    VELLIM_CHECK(ifs.is_open());
    ifs.seekg(0, std::ios::end);
    const std::streamoff size = ifs.tellg();
    ifs.seekg(0, std::ios::beg);
    // A failed position query gives -1 and is refused too. Exactly 1048576 bytes still pass.
    if (size < 0 || size > MAX_PARAMETER_FILE_SIZE)
        raiseError("tracking parameter file %s: %lld bytes is larger than the %lld bytes a parameter file may hold",
                   path.c_str(), static_cast<long long>(size), static_cast<long long>(MAX_PARAMETER_FILE_SIZE));
    std::map<std::string, std::string> out;
    std::string line;
    int lineNumber = 0;
    while (std::getline(ifs, line)) {
        ++lineNumber;
        if (line.empty() || line[0] == '#') continue;
        // Unlike in a preset text, blanks around '=' are allowed: "resolution = 2" gives two
        // tokens. A value cannot itself contain a blank or '=', as that would make a third token.
        std::vector<std::string> tokens = splitString(line, "= \n\r", true);
        if (tokens.empty()) continue; // blanks only, or a comment after blanks
        // Logged ahead of the check so that the path, line number and text are on record when it
        // fails.
        if (tokens.size() != 2)
            logWarning("tracking parameter file %s, line %d: expected one key=value pair, found \"%s\"", path.c_str(),
                       lineNumber, line.c_str());
        VELLIM_CHECK(tokens.size() == 2);
        out[tokens[0]] = tokens[1];
    }
    return out;
}

trackingParameters trackingParameters::loadFromFile(const std::string& path) {
    const std::map<std::string, std::string> values = readParameterFile(path);
    // Created after the text has been split, so a malformed line ends the call before a record
    // exists. The table is bound to this local and is not used once the record is returned.
    trackingParameters p;
    const trackingParameterMap map(p);
    readFromFile(map, values);
    return p;
}

trackingParameters trackingParameters::loadFromString(const std::string& text) {
    const std::map<std::string, std::string> values = readLine(text);
    trackingParameters p;
    const trackingParameterMap map(p);
    readFromFile(map, values);
    return p;
}
