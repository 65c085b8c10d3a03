#pragma once
// The nested key/value text in which charts, their parameters, curves, 3-D
// curves and filters are stored ("charts.settings", the options of a chart CSV
// file, "charts.reference").
//
// A block is a run of entries KEY SEP VALUE END with nothing between them and
// no quoting. SEP and END are chosen by the enclosing block, one pair per
// nesting level, so the reader of an outer block finds the end of an entry
// whose value is a whole inner block:
//
//   DefaultCharts         " default\n"  " DefaultChart\n\n"
//   Chart                 "->"          " chart\n"
//   ChartParams           "="           " chartparams\n"
//   ChartQParams          "="           " chartqparams\n"
//   ChartReferenceParams  "="           " chartreferenceparams\n"
//   Curve                 ":"           " curve;"
//   Curve source          " ("          ") curve id;"
//   Curve3D               ":"           " curve3D;"
//   curve filter          "-:-"         " curve filter;"
//   chart CSV             "-,"          ",-\n"   (curves inside: ":," ",;\n")
//
// Numbers are written by a default-formatted stream in the "C" locale (six
// significant digits for reals) and read back leniently: leading white space
// is skipped and text after the number is ignored ("12 px" is 12). A value
// that does not start with a number, or does not fit its type, is a
// conversion failure: ChartTextError, which abandons the read of the whole
// outer text. The outer readers (the presets loader, the CSV import) catch it.
//
// Nothing in the text sizes an allocation: indexed entries ("curve" + i ...)
// are looked up among the entries present, never by counting up to a count
// read from the text.
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

typedef std::map<std::string, std::string> KeyValueMap;

// A value that does not parse as the number its key expects.
class ChartTextError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Splits one block: the first occurrence of a key wins; a key separator at the
// very end drops its key; a last entry without END takes the rest of the text.
KeyValueMap splitKeyValues(const std::string& text, const std::string& keySeparator,
                           const std::string& recordSeparator);

// Absent keys read as the empty text.
const std::string& keyValue(const KeyValueMap& map, const std::string& key);
inline bool hasValue(const KeyValueMap& map, const std::string& key) { return !keyValue(map, key).empty(); }

// Conversions; the key only names the entry in the error.
int32_t parseChartInt(const std::string& value, const std::string& key);
uint32_t parseChartUnsigned(const std::string& value, const std::string& key);
uint64_t parseChartUnsigned64(const std::string& value, const std::string& key);
float parseChartFloat(const std::string& value, const std::string& key);
// Parsed in double precision, then narrowed (the ChartParams reals).
float parseChartDoubleAsFloat(const std::string& value, const std::string& key);
// The float of a "filtered float" entry: never fails; no number gives NaN.
float parseChartFloatLenient(const std::string& value);

// The indices i, ascending and below count, for which prefix + i (decimal,
// without leading zeros) is a key with a value.
std::vector<int64_t> presentIndices(const KeyValueMap& map, const std::string& prefix, int64_t count);

// Number formats of the writers.
std::string chartNumber(float value);
std::string chartNumber(int64_t value);
std::string chartNumber(uint64_t value);
inline std::string chartNumber(int32_t value) { return chartNumber(static_cast<int64_t>(value)); }
inline std::string chartNumber(uint32_t value) { return chartNumber(static_cast<uint64_t>(value)); }
inline std::string chartNumber(bool value) { return value ? "1" : "0"; }

// Appends KEY SEP VALUE END.
inline void appendEntry(std::string& out, const std::string& key, const std::string& sep, const std::string& value,
                        const std::string& end) {
    out += key;
    out += sep;
    out += value;
    out += end;
}

// The version check common to every block: the note (expected first) when the
// "version" read differs; an absent version counts as 0.
void checkBlockVersion(const KeyValueMap& map, int expected, const char* noteFormat);
