/*
 * Formats and parses text, splits it into pieces, and converts colours, base64 data and rotations.
 * Formatting goes through formatStringV or vformatToBuffer, which switch the calling thread to "C"
 * number conventions for the length of the call. parseFloat and parseInt first measure the number
 * with numberPrefix, so they accept a narrower syntax than the C library functions they then call.
 * Parse failures come back as the largest value of the type, which callers must test for.
 */
#include "core/misc/StringUtils.h"

#include "core/misc/StaticTables.h"
#include "core/misc/log.h"
#include "platform/PlatformFiles.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <limits>
#include <locale>
#include <sstream>
#include <locale.h>

namespace {
// Numbers in files use a decimal point whatever locale the process runs with (a
// QCoreApplication under a comma locale switches LC_NUMERIC): formatting and
// parsing here run with the "C" conventions on the calling thread only.
locale_t cNumericLocale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", nullptr); // shared, never freed
    return loc;
}
// Switches the calling thread's locale while it lives. previous stays null if the "C" locale could
// not be created, and the destructor then has nothing to restore.
struct CNumericScope {
    locale_t previous = nullptr;
    CNumericScope() {
        if (locale_t c = cNumericLocale()) previous = uselocale(c);
    }
    ~CNumericScope() {
        if (previous) uselocale(previous);
    }
    CNumericScope(const CNumericScope&) = delete;
    CNumericScope& operator=(const CNumericScope&) = delete;
};
} // namespace

std::string formatStringV(const char* format, va_list args) {
    CNumericScope cNumbers;
    char fixed[1000];
    va_list copy;
    // A va_list can be read only once, so each formatting pass works on its own copy and args
    // stays usable for the second.
    va_copy(copy, args);
    const int n = std::vsnprintf(fixed, sizeof(fixed), format, copy);
    va_end(copy);
    if (n < 0) return std::string();
    // Up to 999 characters fit beside the terminator. With n = 1000 the text is formatted again
    // into 1001 bytes, and the resize then drops the terminator.
    if (n < static_cast<int>(sizeof(fixed))) return std::string(fixed, static_cast<size_t>(n));
    std::string out(static_cast<size_t>(n) + 1, '\0');
    va_copy(copy, args);
    std::vsnprintf(&out[0], out.size(), format, copy);
    va_end(copy);
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string formatString(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string s = formatStringV(format, ap);
    va_end(ap);
    return s;
}

void appendFormat(std::string& s, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    // The text is complete before s changes, so an argument may point into s itself.
    s += formatStringV(format, ap);
    va_end(ap);
}

int vformatToBuffer(char* buffer, size_t size, const char* format, va_list args) {
    CNumericScope cNumbers;
    // With size 0 nothing is written and the buffer may be null; the result is the length needed.
    // For other sizes too the full length is returned, so a result of at least size means the text
    // was cut.
    if (size == 0) {
        va_list copy;
        va_copy(copy, args);
        const int n = std::vsnprintf(nullptr, 0, format, copy);
        va_end(copy);
        return n;
    }
    return std::vsnprintf(buffer, size, format, args);
}

int formatToBuffer(char* buffer, size_t size, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const int n = vformatToBuffer(buffer, size, format, ap);
    va_end(ap);
    return n;
}

namespace {
bool startsComment(const std::string& piece, bool hash) {
    if (piece.size() >= 2 && piece[0] == '/' && piece[1] == '/') return true;
    return hash && !piece.empty() && piece[0] == '#';
}
} // namespace

std::vector<std::string> splitString(const std::string& text, const std::string& delimiters, bool skipEmpty) {
    std::vector<std::string> out;
    if (delimiters.empty()) {
        out.push_back(text);
        return out;
    }
    size_t start = 0;
    for (;;) {
        const size_t pos = text.find_first_of(delimiters, start);
        std::string piece = text.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
        // Tested only at the start of a piece, and before empty pieces are skipped: with "," as
        // delimiter, "a,#b,c" gives just "a", while "a#b,c" gives "a#b" and "c".
        if (startsComment(piece, true)) break;
        if (!(skipEmpty && piece.empty())) out.push_back(std::move(piece));
        // The last piece is added before this test, so "a," yields "a" and an empty piece unless
        // skipEmpty is set.
        if (pos == std::string::npos) break;
        start = pos + 1;
    }
    return out;
}

std::vector<std::string> tokenizeLine(const std::string& line, const char* delimiters, bool hashComments) {
    std::vector<std::string> out;
    const size_t n = line.size();
    size_t i = 0;
    // strchr also finds the terminator of the delimiter string, so without the zero test a null
    // character would count as a delimiter. Here it ends the line instead.
    auto isDelim = [&](char c) { return c != 0 && std::strchr(delimiters, c) != nullptr; };
    while (i < n) {
        while (i < n && isDelim(line[i])) ++i;
        if (i >= n || line[i] == 0) break;
        size_t j = i;
        while (j < n && !isDelim(line[j]) && line[j] != 0) ++j;
        std::string tok = line.substr(i, j - i);
        if (startsComment(tok, hashComments)) break;
        out.push_back(std::move(tok));
        if (j < n && line[j] == 0) break;
        i = j;
    }
    return out;
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the decimal number at the start of t (after white space, which is
// counted): sign, digits, fraction, exponent. 0 when t does not start with one.
size_t numberPrefix(const char* t, bool allowFraction) {
    size_t i = 0;
    while (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r' || t[i] == '\f' || t[i] == '\v') ++i;
    if (t[i] == '+' || t[i] == '-') ++i;
    // Digits before and after the point are counted together, so ".5" and "5." are numbers but "."
    // and "-" are not.
    size_t digits = 0;
    while (isDigit(t[i])) ++i, ++digits;
    if (allowFraction && t[i] == '.') {
        ++i;
        while (isDigit(t[i])) ++i, ++digits;
    }
    if (digits == 0) return 0;
    if (allowFraction && (t[i] == 'e' || t[i] == 'E')) {
        // The exponent is taken only if a digit follows: "2em" has length 1 and "2e3m" length 3.
        size_t j = i + 1;
        if (t[j] == '+' || t[j] == '-') ++j;
        if (isDigit(t[j])) {
            while (isDigit(t[j])) ++j;
            i = j;
        }
    }
    return i;
}

} // namespace

float parseFloat(const char* text) {
    constexpr float FAILED = 3.4028235e38f;
    if (!text) return FAILED;
    const size_t n = numberPrefix(text, true);
    if (n == 0) return FAILED;
    char local[64];
    std::string longer;
    const char* start = text;
    // Cutting the text at the measured length also keeps strtof from seeing forms that
    // numberPrefix rejects: "0x10" is copied as "0" and gives 0, not 16. Numbers of 64 characters
    // or more go through a string instead of the local buffer.
    if (text[n] != 0) {
        // strtof must not read past the number.
        if (n < sizeof(local)) {
            std::memcpy(local, text, n);
            local[n] = 0;
            start = local;
        } else {
            longer.assign(text, n);
            start = longer.c_str();
        }
    }
    errno = 0;
    const float v = cNumericLocale() ? strtof_l(start, nullptr, cNumericLocale()) : std::strtof(start, nullptr);
    // ERANGE is also set on underflow, where the tiny or zero result is kept. Only overflow to
    // infinity counts as a failure.
    if (errno == ERANGE && std::isinf(v)) return FAILED;
    return v;
}

int32_t parseInt(const char* text) {
    constexpr int32_t FAILED = 2147483647;
    if (!text) return FAILED;
    const size_t n = numberPrefix(text, false);
    // strtoll would give 0 for text without digits, which could not be told from a real zero.
    // Trailing text is allowed: "12abc" gives 12 and "3.7" gives 3.
    if (n == 0) return FAILED;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (errno == ERANGE || v > 2147483647LL || v < -2147483647LL - 1) return FAILED;
    return static_cast<int32_t>(v);
}

std::vector<std::string> tokenizeString(const std::string& text, const std::string& separator) {
    std::vector<std::string> out;
    if (separator.empty()) {
        out.push_back(text);
        return out;
    }
    size_t start = 0;
    for (;;) {
        const size_t pos = text.find(separator, start);
        if (pos == std::string::npos) break;
        out.push_back(text.substr(start, pos - start));
        start = pos + separator.size();
    }
    // The rest is added even when empty: "a::b::" split at "::" gives "a", "b" and "", and an
    // empty text gives one empty piece.
    out.push_back(text.substr(start));
    return out;
}

std::array<float, 3> hsv2rgb(float h, float s, float v) {
    float hue = h * 360.0f;
    // Black has no meaningful hue, so even an invalid one is accepted here and gives (0, 0, 0)
    // without a warning.
    if (v == 0) {
        hue = 0;
        s = 0;
    }
    // Whole turns are removed, so h = 1 is the same red as h = 0. Negative hues are not wrapped
    // and end in the default case.
    if (hue >= 360.0f && std::isfinite(hue)) hue -= 360.0f * std::floor(hue / 360.0f);
    const float sectorF = std::floor(hue / 60.0f);
    // The range is checked before the cast because converting NaN or an out-of-range float to int
    // is undefined. For h = 0.25, s = 1, v = 1 the hue is 90, the sector 1 and f 0.5, which gives
    // (0.5, 1, 0).
    const int sector = std::isfinite(sectorF) && sectorF >= 0 && sectorF < 6 ? static_cast<int>(sectorF) : -1;
    const float f = hue / 60.0f - sectorF;
    const float p = (1 - s) * v, q = (1 - f * s) * v, t = (1 - (1 - f) * s) * v;
    switch (sector) {
    case 0: return {v, t, p};
    case 1: return {q, v, p};
    case 2: return {p, v, t};
    case 3: return {p, q, v};
    case 4: return {t, p, v};
    case 5: return {v, p, q};
    default: logWarning("invalid input color to hsv2rgb"); return {1, 0, 0};
    }
}

std::array<float, 3> rgb2hsv(float r, float g, float b) {
    const float mx = std::max(r, std::max(g, b));
    const float mn = std::min(r, std::min(g, b));
    const float v = mx;
    const float s = mx == 0 ? 0 : 1 - mn / mx;
    float hue;
    // Greys take hue 0, which avoids dividing by mx - mn = 0. When red is largest and g < b the
    // angle would be negative, so 360 is added: (1, 0, 0.5) gives -30 + 360 = 330 degrees.
    if (mx == mn) hue = 0;
    else if (r == mx) hue = 60 * (g - b) / (mx - mn) + (g < b ? 360.0f : 0.0f);
    else if (g == mx) hue = 60 * (b - r) / (mx - mn) + 120;
    else hue = 60 * (r - g) / (mx - mn) + 240;
    return {hue / 360.0f, s, v};
}

std::string colorToHex(int r, int g, int b) {
    char buf[16];
    // Components must lie in 0..255, since they are not clamped and a larger one would carry into
    // its neighbour. 255, 128, 0 gives "ff8000".
    std::snprintf(buf, sizeof(buf), "%06x", static_cast<unsigned>(r * 65536 + g * 256 + b) & 0xFFFFFFu);
    return buf;
}

std::array<int, 3> hexToColor(const std::string& text) {
    if (text.size() < 6) return {0, 0, 0};
    // Reads two hex digits from position i. An invalid digit zeroes only its own component:
    // "ff80zz" gives 255, 128, 0. The digits must start at position 0, with no leading "#".
    auto pair = [&](size_t i) {
        int v = 0;
        for (size_t k = i; k < i + 2; ++k) {
            const char c = text[k];
            int d;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
            else return 0;
            v = v * 16 + d;
        }
        return v;
    };
    return {pair(0), pair(2), pair(4)};
}

uint32_t murmurHash3(const void* key, size_t len, uint32_t seed) {
    const uint8_t* data = static_cast<const uint8_t*>(key);
    const size_t nblocks = len / 4;
    uint32_t h1 = seed;
    const uint32_t c1 = 0xcc9e2d51, c2 = 0x1b873593;
    auto rotl = [](uint32_t x, int r) { return (x << r) | (x >> (32 - r)); };
    for (size_t i = 0; i < nblocks; ++i) {
        uint32_t k1;
        // memcpy allows a key at any alignment. Blocks are read in the machine's byte order, so
        // hashes differ between little-endian and big-endian machines.
        std::memcpy(&k1, data + i * 4, 4);
        k1 *= c1;
        k1 = rotl(k1, 15);
        k1 *= c2;
        h1 ^= k1;
        h1 = rotl(h1, 13);
        h1 = h1 * 5 + 0xe6546b64;
    }
    const uint8_t* tail = data + nblocks * 4;
    uint32_t k1 = 0;
    // The one to three bytes left over are gathered by falling through the cases; the mixing in
    // case 1 then runs once for all of them.
    switch (len & 3) {
    case 3: k1 ^= static_cast<uint32_t>(tail[2]) << 16; [[fallthrough]];
    case 2: k1 ^= static_cast<uint32_t>(tail[1]) << 8; [[fallthrough]];
    case 1:
        k1 ^= tail[0];
        k1 *= c1;
        k1 = rotl(k1, 15);
        k1 *= c2;
        h1 ^= k1;
    }
    // Mixing in the length separates inputs that differ only in trailing zero bytes of the tail.
    h1 ^= static_cast<uint32_t>(len);
    h1 ^= h1 >> 16;
    h1 *= 0x85ebca6b;
    h1 ^= h1 >> 13;
    h1 *= 0xc2b2ae35;
    h1 ^= h1 >> 16;
    return h1;
}

std::string base64Encode(const void* bytes, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    const char* alphabet = base64Alphabet;
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    size_t i = 0;
    // Written as i + 2 < length because length - 2 would wrap around for lengths below 2.
    for (; i + 2 < length; i += 3) {
        const uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    if (i < length) {
        // One leftover byte gives two characters and "==", two give three characters and "=": "M"
        // becomes "TQ==" and "Ma" becomes "TWE=".
        uint32_t v = uint32_t(p[i]) << 16;
        if (i + 1 < length) v |= uint32_t(p[i + 1]) << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += (i + 1 < length) ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::vector<uint8_t> base64Decode(const std::string& text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    uint32_t acc = 0;
    int have = 0;
    for (char c : text) {
        const int v = value(c);
        if (v < 0) break; // "=" or anything outside the alphabet ends the data
        acc = (acc << 6) | static_cast<uint32_t>(v);
        if (++have == 4) {
            out.push_back(static_cast<uint8_t>(acc >> 16));
            out.push_back(static_cast<uint8_t>(acc >> 8));
            out.push_back(static_cast<uint8_t>(acc));
            acc = 0;
            have = 0;
        }
    }
    // Two leftover characters hold 12 bits, of which the top 8 are data: "TQ" gives 19 * 64 + 16 =
    // 1232, and 1232 >> 4 = 77, "M". Three hold 18 bits and give two bytes. A single one holds
    // only 6 bits and is dropped. Padding is therefore not required.
    if (have == 2) out.push_back(static_cast<uint8_t>(acc >> 4));
    else if (have == 3) {
        out.push_back(static_cast<uint8_t>(acc >> 10));
        out.push_back(static_cast<uint8_t>(acc >> 2));
    }
    return out;
}

uint64_t getFreeDiskSpace(const std::string& path) { return platform::freeDiskSpace(path); }

bool createDirectory(const std::string& path) { return platform::createDirectory(path); }

std::array<float, 3> crossProduct(const std::array<float, 3>& a, const std::array<float, 3>& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

std::array<float, 16> axisAngleToMatrix(float x, float y, float z, float angle) {
    // The result is a pure rotation only if the axis has unit length; the angle is in radians.
    // About z by a quarter turn, m[1] is 1 and m[4] is -1, so x turns to y.
    const float c = std::cos(angle), s = std::sin(angle), t = 1 - c;
    std::array<float, 16> m{};
    // Column-major: m[col * 4 + row].
    m[0] = c + t * x * x;
    m[1] = t * x * y + s * z;
    m[2] = t * x * z - s * y;
    m[4] = t * x * y - s * z;
    m[5] = c + t * y * y;
    m[6] = t * y * z + s * x;
    m[8] = t * x * z + s * y;
    m[9] = t * y * z - s * x;
    m[10] = c + t * z * z;
    m[15] = 1;
    return m;
}

namespace {

template <class T> T parseWithStream(const std::string& text, T fallback) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    T value{};
    // Leading white space is skipped and text after the number ignored. Extraction also fails when
    // the number is too large for T, so that gives the fallback too.
    if (!(in >> value)) return fallback;
    return value;
}

} // namespace

int64_t parseInt64(const std::string& text) {
    return parseWithStream<int64_t>(text, std::numeric_limits<int64_t>::max());
}

uint32_t parseUnsigned(const std::string& text) {
    return parseWithStream<uint32_t>(text, std::numeric_limits<uint32_t>::max());
}
