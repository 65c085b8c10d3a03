/*
 * Supplies the steps that importers chain together: load a file into a buffer or read it line by
 * line, parse XML in that buffer, fetch attributes and turn their text into checked numbers.
 * Failures are reported through the return value, and the XML and number helpers accept missing
 * input, so a lookup and its parsing can be joined without tests in between. The matrix helpers
 * compute in double and round to float when an entry is stored.
 */
#include "io/calibration/ImportSupport.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "core/misc/log.h"
#include "platform/PlatformFiles.h"

namespace calibration_import {

namespace {
// Created on first use and kept for the life of the process. Passing it to strtod_l makes the
// decimal point a dot whatever locale the program has set.
locale_t cLocale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", nullptr);
    return loc;
}

const char* skipBlanks(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    return p;
}
} // namespace

bool readWholeFile(const std::string& path, const char* kind, int level, std::vector<char>& data) {
    data.clear();
    int error = 0;
    FILE* f = platform::openRegularStream(path, error);
    if (!f) {
        logAtLevel(level, "failed to open %s calibration file %s: %s", kind, path.c_str(),
                   platform::fileErrorText(error).c_str());
        return false;
    }
    // Stays -1 when seeking fails, which the size test below treats as a failed read.
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    // Calibration files are small; anything beyond 1 GiB is not one.
    const long maxSize = 1L << 30;
    size_t got = 0;
    if (size > 0 && size <= maxSize) {
        // One byte more than the file for the terminator: 5 bytes of content need 6, with the NUL
        // at index 5.
        data.resize(static_cast<size_t>(size) + 1);
        got = std::fread(data.data(), 1, static_cast<size_t>(size), f);
    }
    // Taken before fclose, which may change errno.
    int err = std::ferror(f) ? errno : 0;
    std::fclose(f);
    // A short read fails as well, so callers get either the whole file or an empty buffer.
    if (size <= 0 || size > maxSize || got != static_cast<size_t>(size)) {
        logAtLevel(level, "failed to read %s calibration file %s: (%d != %d) %s", kind, path.c_str(),
                   static_cast<int>(got), static_cast<int>(size < 0 ? 0 : std::min(size, 0x7fffffffL)),
                   std::strerror(err));
        data.clear();
        return false;
    }
    data[static_cast<size_t>(size)] = 0;
    return true;
}

// RapidXML writes terminators into data and its nodes point into it, so the buffer must outlive
// doc and must not be resized while doc is in use.
bool parseXml(XmlDocument& doc, std::vector<char>& data, const char* kind, const std::string& path, int level) {
    // A failed readWholeFile leaves the buffer empty, and the parser needs at least the closing
    // NUL.
    if (data.empty()) return false;
    try {
        doc.parse<0>(data.data());
    } catch (const rapidxml::parse_error& e) {
        long offset = e.where<char>() ? static_cast<long>(e.where<char>() - data.data()) : -1;
        logAtLevel(level, "failed to parse %s calibration file %s: %s at byte %ld", kind, path.c_str(), e.what(),
                   offset);
        return false;
    }
    return true;
}

// " 1.5 " gives 1.5, while "1.5mm", "1,5", blank text and "1e999", which overflows to infinity,
// are refused. value changes only on success.
bool parseReal(const char* text, double& value) {
    if (!text) return false;
    const char* p = skipBlanks(text);
    if (!*p) return false;
    char* end = nullptr;
    double v = strtod_l(p, &end, cLocale());
    if (end == p) return false;
    if (*skipBlanks(end)) return false;
    if (!std::isfinite(v)) return false;
    value = v;
    return true;
}

bool parseInteger(const char* text, int64_t& value) {
    if (!text) return false;
    const char* p = skipBlanks(text);
    if (!*p) return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it, so an older ERANGE would otherwise
    // reject a good number. "12.0" fails further down because of the text left after 12.
    errno = 0;
    long long v = std::strtoll(p, &end, 10);
    if (end == p || errno == ERANGE) return false;
    if (*skipBlanks(end)) return false;
    value = v;
    return true;
}

// What follows the number is not checked, so a caller can step over its own separators: on "3,4" p
// ends at the comma. On failure p and value stay as they were.
bool readLeadingReal(const char*& p, double& value) {
    const char* q = skipBlanks(p);
    char* end = nullptr;
    double v = strtod_l(q, &end, cLocale());
    if (end == q || !std::isfinite(v)) return false;
    value = v;
    p = end;
    return true;
}

// The extra byte is for the terminator fgets adds. With maxLength 4 the line "abcdef" comes back
// as "abcd" and then "ef".
LineReader::LineReader(const std::string& path, size_t maxLength) : buffer_(maxLength + 1) {
    int error = 0;
    file_ = platform::openRegularStream(path, error);
    if (!file_) error_ = platform::fileErrorText(error);
}

LineReader::~LineReader() {
    if (file_) std::fclose(file_);
}

// An empty line gives true with empty text, so the end must be told from the return value, not
// from line.
bool LineReader::next(std::string& line) {
    line.clear();
    if (!file_ || !std::fgets(buffer_.data(), static_cast<int>(buffer_.size()), file_)) return false;
    line = buffer_.data();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return true;
}

// Runs of blanks count as one separator, so no empty words appear; blank text gives an empty list.
std::vector<std::string> splitWords(const std::string& text) {
    std::vector<std::string> words;
    size_t i = 0;
    const char* blanks = " \t\r\n";
    while (i < text.size()) {
        size_t start = text.find_first_not_of(blanks, i);
        if (start == std::string::npos) break;
        size_t end = text.find_first_of(blanks, start);
        if (end == std::string::npos) end = text.size();
        words.push_back(text.substr(start, end - start));
        i = end;
    }
    return words;
}

// Blank text succeeds with no values. On failure the numbers before the bad one remain: "1 2x"
// returns false and leaves 1 in the list.
bool parseReals(const char* text, std::vector<double>& values) {
    values.clear();
    if (!text) return false;
    const char* p = skipBlanks(text);
    while (*p) {
        char* end = nullptr;
        double v = strtod_l(p, &end, cLocale());
        if (end == p || !std::isfinite(v)) return false;
        if (*end && *end != ' ' && *end != '\t' && *end != '\r' && *end != '\n') return false;
        values.push_back(v);
        p = skipBlanks(end);
    }
    return true;
}

// The text lies in the parsed buffer and lives as long as it does. A null node gives null, which
// the number parsers refuse, so a missing element simply fails the read.
const char* attribute(const XmlNode* node, const char* name) {
    if (!node) return nullptr;
    const rapidxml::xml_attribute<char>* a = node->first_attribute(name);
    return a ? a->value() : nullptr;
}

bool realAttribute(const XmlNode* node, const char* name, double& value) {
    return parseReal(attribute(node, name), value);
}

bool integerAttribute(const XmlNode* node, const char* name, int64_t& value) {
    return parseInteger(attribute(node, name), value);
}

bool allFinite(const double* values, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (!std::isfinite(values[i])) return false;
    return true;
}

// The product of three values at this limit is 1e36, still below the float maximum of about
// 3.4e38.
bool fitsRecord(const double* values, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (!std::isfinite(values[i]) || std::fabs(values[i]) > 1e12) return false;
    return true;
}

// Only the upper three rows are written; the last row keeps what a new CamMat4 holds.
CamMat4 makeMatrix(const double r[9], const double t[3]) {
    CamMat4 m;
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) m(row, col) = static_cast<float>(r[row * 3 + col]);
        m(row, 3) = static_cast<float>(t[row]);
    }
    return m;
}

// The product a * b applies b first to a column vector. The result is built separately, so it may
// be assigned back to either operand.
CamMat4 multiply(const CamMat4& a, const CamMat4& b) {
    CamMat4 r;
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col) {
            double s = 0;
            for (int k = 0; k < 4; ++k) s += double(a(row, k)) * double(b(k, col));
            r(row, col) = static_cast<float>(s);
        }
    return r;
}

// A positive quarter turn takes y to z.
CamMat4 rotationX(double angle) {
    // Exact values at multiples of a quarter turn keep converted axes clean.
    double c = std::cos(angle), s = std::sin(angle);
    // In floating point the cosine of a quarter turn comes out near 6e-17 instead of 0.
    if (std::fabs(c) < 1e-12) c = 0;
    if (std::fabs(s) < 1e-12) s = 0;
    const double r[9] = {1, 0, 0, 0, c, -s, 0, s, c};
    const double t[3] = {0, 0, 0};
    return makeMatrix(r, t);
}

// A positive quarter turn takes x to y, with the same rounding to zero as in rotationX.
CamMat4 rotationZ(double angle) {
    double c = std::cos(angle), s = std::sin(angle);
    if (std::fabs(c) < 1e-12) c = 0;
    if (std::fabs(s) < 1e-12) s = 0;
    const double r[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
    const double t[3] = {0, 0, 0};
    return makeMatrix(r, t);
}

void setPrincipalPoint(Camera& camera, float cx, float cy) {
    const CamMat4& K4 = camera.getIntrinsics();
    // setIntrinsics takes the whole matrix, so focal lengths and skew are copied over to survive
    // the change.
    CamMat3 K;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) K(r, c) = K4(r, c);
    K(0, 2) = cx;
    K(1, 2) = cy;
    camera.setIntrinsics(K);
}

} // namespace calibration_import
