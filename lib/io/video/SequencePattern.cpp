/*
 * Splits a numbered file name pattern into prefix, padding width and suffix, and uses those parts
 * to build names and to read numbers back out of them. The two directory searches first parse the
 * pattern, raising when it is refused, then run each entry of its folder through match or
 * matchDigits and keep the smallest or largest number. Both list the folder once through
 * forEachEntry, in whatever order the system returns entries, so neither may rely on sorted names.
 */
#include "io/video/SequencePattern.h"

#include "core/misc/VellimException.h"
#include "core/misc/log.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Directory listing of the pattern's folder; raises when it cannot be read.
template <class Visit> void forEachEntry(const std::string& pattern, Visit visit) {
    const std::string dir = sequenceDirectory(pattern);
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
        // Saved at once, because later library calls may overwrite errno before the message is
        // built.
        const int err = errno;
        raiseError("The directory %s could not be read: %s", dir.c_str(), std::strerror(err));
    }
    // The candidate keeps the directory text as the pattern spells it, so that a
    // pattern without a folder ("img%d.png") still compares with "./" removed.
    const bool hasFolder = pattern.find_last_of("/\\") != std::string::npos;
    while (dirent* e = ::readdir(d)) visit(hasFolder ? dir + e->d_name : std::string(e->d_name));
    ::closedir(d);
}

} // namespace

// Scans for percent signs followed by optional digits and a d, and writes to out only after the
// whole text is accepted, so a refused pattern leaves it unchanged. There is no escape: in "a%%d"
// the first percent sign is literal and the second starts the conversion.
bool SequencePattern::parse(const std::string& text, SequencePattern& out, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    int conversions = 0;
    size_t at = 0, length = 0;
    int width = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        size_t j = i + 1;
        while (j < text.size() && isDigit(text[j])) ++j;
        if (j >= text.size() || text[j] != 'd') continue; // not an integer conversion: literal
        const std::string digits = text.substr(i + 1, j - i - 1);
        if (!digits.empty()) {
            // Refuses "%5d", which would pad with blanks, and "%0d", which names no width.
            if (digits[0] != '0' || digits.size() < 2)
                return fail("unsupported conversion \"" + text.substr(i, j - i + 1) + "\" (only %d and %0Nd)");
            const std::string n = digits.substr(1);
            // The length test comes first so that std::stoi sees at most two digits and cannot
            // overflow. "%010d" passes with 10, while "%011d" and "%00d" are refused.
            if (n.size() > 2 || n[0] == '0' || std::stoi(n) > kMaxWidth)
                return fail("unsupported padding in \"" + text.substr(i, j - i + 1) + "\" (at most %010d)");
            width = std::stoi(n);
        }
        if (++conversions > 1) return fail("more than one integer conversion");
        at = i;
        length = j - i + 1;
        i = j;
    }
    if (conversions == 0) return fail("no integer conversion (%d or %0Nd)");
    out.text = text;
    out.prefix = text.substr(0, at);
    out.suffix = text.substr(at + length);
    out.width = width;
    return true;
}

std::string SequencePattern::format(int64_t number) const {
    if (number < 0) return std::string();
    std::string digits = std::to_string(number);
    // Width is a minimum: with width 3, 7 becomes "007" and 1234 stays "1234".
    if (int(digits.size()) < width) digits.insert(0, size_t(width) - digits.size(), '0');
    return prefix + digits + suffix;
}

bool SequencePattern::matchDigits(const std::string& name, int32_t& number, size_t& digits) const {
    // Demands at least one character between prefix and suffix. It also keeps the two from
    // overlapping in a short name and the subtractions below from wrapping.
    if (name.size() <= prefix.size() + suffix.size()) return false;
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
    const size_t n = name.size() - prefix.size() - suffix.size();
    int64_t value = 0;
    for (size_t k = 0; k < n; ++k) {
        const char c = name[prefix.size() + k];
        if (!isDigit(c)) return false;
        value = value * 10 + (c - '0');
        // Checked after every digit, so value is at most INT32_MAX before the next multiplication
        // and the 64-bit sum cannot overflow, however long the digit run.
        if (value > INT32_MAX) return false;
    }
    number = int32_t(value);
    digits = n;
    return true;
}

bool SequencePattern::match(const std::string& name, int32_t& number) const {
    size_t digits = 0;
    int32_t n = 0;
    if (!matchDigits(name, n, digits)) return false;
    // For "img%03d.png", "img7.png" yields 7 but formats to "img007.png", so it is rejected.
    // number is written only on success.
    if (format(n) != name) return false; // the padding must match too
    number = n;
    return true;
}

// A cheap hint, not a validation: "a%0b.png" passes here and is still refused by parse.
bool looksLikeSequencePattern(const std::string& text) {
    return text.find("%d") != std::string::npos || text.find("%0") != std::string::npos;
}

std::string sequenceDirectory(const std::string& pattern) {
    const size_t slash = pattern.rfind('/');
    const size_t backslash = pattern.rfind('\\');
    size_t cut = std::string::npos;
    if (slash != std::string::npos) cut = slash;
    if (backslash != std::string::npos && (cut == std::string::npos || backslash > cut)) cut = backslash;
    if (cut == std::string::npos) return "./";
    return pattern.substr(0, cut + 1);
}

void findImageSequenceRange(const std::string& pattern, int32_t& first, int32_t& last) {
    SequencePattern p;
    std::string why;
    if (!SequencePattern::parse(pattern, p, &why)) raiseError("invalid sequence pattern %s: %s", pattern.c_str(), why.c_str());
    int32_t lo = INT32_MAX, hi = INT32_MIN;
    forEachEntry(pattern, [&](const std::string& candidate) {
        int32_t n;
        if (!p.match(candidate, n)) return;
        if (n < lo) lo = n;
        if (n > hi) hi = n;
    });
    // The start values cross, so hi stays below lo only when nothing matched; a single match makes
    // them equal.
    if (hi < lo) lo = hi = -1;
    first = lo;
    last = hi;
    logVerbose("images entries for pattern %s/%s: %d - %d", sequenceDirectory(pattern).c_str(), pattern.c_str(),
               first, last);
}

void findImageSequencePadding(const std::string& pattern, int32_t& digits) {
    SequencePattern p;
    std::string why;
    if (!SequencePattern::parse(pattern, p, &why)) raiseError("invalid sequence pattern %s: %s", pattern.c_str(), why.c_str());
    int32_t best = INT32_MAX;
    digits = 0;
    forEachEntry(pattern, [&](const std::string& candidate) {
        int32_t n;
        size_t count;
        if (!p.matchDigits(candidate, n, count)) return;
        // With img008.png, img009.png and img0010.png the smallest number is 8, so the result is 3
        // digits. matchDigits is used because match would reject zero-padded names under "%d".
        if (n < best) {
            best = n;
            digits = int32_t(count);
        }
    });
    logVerbose("for pattern %s/%s: first: %d, padding: %d", sequenceDirectory(pattern).c_str(), pattern.c_str(),
               best, digits);
}
