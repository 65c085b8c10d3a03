/*
 * Splits chart text into a map of keys and values and converts between numbers and their text.
 * Readers first split a block, then look values up and pass them to a parser, which throws
 * ChartTextError through one shared helper; only the lenient float parser reports a missing number
 * as NaN. Nested blocks stay plain values until their own reader splits them again. The only
 * shared state is a C locale object and an empty string, both created on first use.
 */
#include "common/chart/ChartText.h"

#include "core/misc/log.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <sstream>

namespace {

// Numbers in chart files use a decimal point whatever LC_NUMERIC the GUI set.
locale_t cLocale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", nullptr); // shared, never freed
    return loc;
}

// Never returns, so the parsers need no result after calling it. Line breaks become spaces to keep
// the excerpt on one line, as in: invalid stoi argument for "type": "abc".
[[noreturn]] void conversionFailure(const char* what, const std::string& key, const std::string& value) {
    std::string shown = value.substr(0, 40);
    for (char& c : shown)
        if (c == '\n' || c == '\r') c = ' ';
    throw ChartTextError(std::string(what) + " for \"" + key + "\": \"" + shown + "\"");
}

enum class IntRead { Ok, NoNumber, OutOfRange };

// Reads the leading signed decimal integer.
IntRead leadingInteger(const std::string& value, long long& out) {
    const char* s = value.c_str();
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise look like a failure.
    errno = 0;
    out = strtoll_l(s, &end, 10, cLocale());
    if (end == s) return IntRead::NoNumber;
    return errno == ERANGE ? IntRead::OutOfRange : IntRead::Ok;
}

} // namespace

KeyValueMap splitKeyValues(const std::string& text, const std::string& keySeparator,
                           const std::string& recordSeparator) {
    KeyValueMap map;
    // With both separators empty, the loop below would find matches at pos forever without
    // advancing.
    if (keySeparator.empty() || recordSeparator.empty()) return map;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t sep = text.find(keySeparator, pos);
        if (sep == std::string::npos) break;
        const size_t valueStart = sep + keySeparator.size();
        if (valueStart >= text.size()) break;
        const size_t end = text.find(recordSeparator, valueStart);
        const size_t valueEnd = end == std::string::npos ? text.size() : end;
        // For "a=1;b=2" with "=" and ";", this stores a as "1", moves on to position 4, and then
        // stores b as "2" from the rest of the text. emplace does not replace a key already
        // present.
        map.emplace(text.substr(pos, sep - pos), text.substr(valueStart, valueEnd - valueStart));
        if (end == std::string::npos) break;
        pos = end + recordSeparator.size();
    }
    return map;
}

// The result refers into the map or to the shared empty string, so it must not outlive the map.
const std::string& keyValue(const KeyValueMap& map, const std::string& key) {
    static const std::string empty;
    const auto it = map.find(key);
    return it == map.end() ? empty : it->second;
}

int32_t parseChartInt(const std::string& value, const std::string& key) {
    long long v = 0;
    const IntRead r = leadingInteger(value, v);
    if (r == IntRead::NoNumber) conversionFailure("invalid stoi argument", key, value);
    // The value was read as long long, so "3000000000" arrives intact and is refused here before
    // the cast could change it.
    if (r == IntRead::OutOfRange || v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        conversionFailure("stoi argument out of range", key, value);
    return static_cast<int32_t>(v);
}

uint32_t parseChartUnsigned(const std::string& value, const std::string& key) {
    long long v = 0;
    const IntRead r = leadingInteger(value, v);
    if (r == IntRead::NoNumber) conversionFailure("invalid stoul argument", key, value);
    if (r == IntRead::OutOfRange || v < 0 || v > static_cast<long long>(std::numeric_limits<uint32_t>::max()))
        conversionFailure("stoul argument out of range", key, value);
    return static_cast<uint32_t>(v);
}

// Needs the unsigned conversion because values above the long long range are valid. strtoull also
// accepts a minus sign and wraps: "-1" reads as 18446744073709551615.
uint64_t parseChartUnsigned64(const std::string& value, const std::string& key) {
    const char* s = value.c_str();
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = strtoull_l(s, &end, 10, cLocale());
    if (end == s) conversionFailure("invalid stoull argument", key, value);
    if (errno == ERANGE) conversionFailure("stoull argument out of range", key, value);
    return static_cast<uint64_t>(v);
}

float parseChartFloat(const std::string& value, const std::string& key) {
    const char* s = value.c_str();
    char* end = nullptr;
    errno = 0;
    const float v = strtof_l(s, &end, cLocale());
    if (end == s) conversionFailure("invalid stof argument", key, value);
    // Underflow to a denormal or zero is a number too; only overflow refuses.
    if (errno == ERANGE && std::isinf(v)) conversionFailure("stof argument out of range", key, value);
    return v;
}

float parseChartDoubleAsFloat(const std::string& value, const std::string& key) {
    const char* s = value.c_str();
    char* end = nullptr;
    errno = 0;
    const double v = strtod_l(s, &end, cLocale());
    if (end == s) conversionFailure("invalid stod argument", key, value);
    if (errno == ERANGE && std::isinf(v)) conversionFailure("stod argument out of range", key, value);
    // Narrowing a double beyond the float range is undefined; it reads as the
    // infinity of its sign, which is what the narrowing gives on every target.
    if (v > FLT_MAX) return std::numeric_limits<float>::infinity();
    if (v < -FLT_MAX) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(v);
}

float parseChartFloatLenient(const std::string& value) {
    const char* s = value.c_str();
    char* end = nullptr;
    const float v = strtof_l(s, &end, cLocale());
    return end == s ? std::numeric_limits<float>::quiet_NaN() : v;
}

std::vector<int64_t> presentIndices(const KeyValueMap& map, const std::string& prefix, int64_t count) {
    std::vector<int64_t> indices;
    if (count <= 0) return indices;
    // The map is sorted, so keys sharing the prefix lie side by side and the first one without it
    // ends the scan.
    for (auto it = map.lower_bound(prefix); it != map.end(); ++it) {
        const std::string& key = it->first;
        if (key.compare(0, prefix.size(), prefix) != 0) break;
        const std::string digits = key.substr(prefix.size());
        // Decimal without leading zeros, short enough to be an index.
        if (digits.empty() || digits.size() > 18) continue;
        // Skipping "01" keeps index 1 from appearing twice.
        if (digits.size() > 1 && digits[0] == '0') continue;
        if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        // At most 18 digits remain, which always fit in int64_t.
        const int64_t i = std::strtoll(digits.c_str(), nullptr, 10);
        if (i < count && !it->second.empty()) indices.push_back(i);
    }
    // Map order is textual, with "curve10" before "curve2", so the indices need a numeric sort.
    std::sort(indices.begin(), indices.end());
    return indices;
}

std::string chartNumber(float value) {
    std::ostringstream s;
    // The classic locale keeps the decimal point and leaves out digit grouping, whatever the
    // global locale is.
    s.imbue(std::locale::classic());
    s << value;
    return s.str();
}

std::string chartNumber(int64_t value) { return std::to_string(value); }
std::string chartNumber(uint64_t value) { return std::to_string(value); }

void checkBlockVersion(const KeyValueMap& map, int expected, const char* noteFormat) {
    const std::string& v = keyValue(map, "version");
    // An empty version becomes 0, but one that is not a number throws and so stops the block's
    // read.
    const int version = v.empty() ? 0 : parseChartInt(v, "version");
    if (version != expected) logNote(noteFormat, expected, version);
}
