/*
 * Turns typed patterns and picked image files into numbered-sequence patterns, and finds serial
 * numbers in file names. A typed pattern can hold a camera and a frame placeholder; expandPattern
 * rewrites them so that the camera field has one percent sign and the frame field two.
 * formatPatternNumber can then fill in the camera number, which leaves an ordinary frame pattern
 * behind. imageSequenceFromFile goes the other way, from one image's path to a pattern, and tests
 * the result by loading it. The functions share no state and work on the strings passed in.
 */
#include "shotmanagement/NewShotInputs.h"

#include <memory>

#include "io/video/SequencePattern.h"
#include "io/video/VideoLoader.h"

namespace {

// Compares characters directly, so the locale plays no part and bytes above 127 are handled
// without the range rule of std::isdigit.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Digits at i (at most maxDigits of them are read); the count read, 0 when none.
size_t readDigits(const std::string& s, size_t i, int& value) {
    size_t n = 0;
    value = 0;
    while (i + n < s.size() && isDigit(s[i + n])) {
        // Stops adding digits once the value reaches a million, so it can't overflow an int. The
        // count still covers the whole run, which callers need to find its end.
        if (value < 1000000) value = value * 10 + (s[i + n] - '0');
        ++n;
    }
    return n;
}

// One placeholder in a text: where it starts, how many characters it covers and its padding. Width
// 0 means no padding; a missing placeholder is told by at, not by the width.
struct Match {
    size_t at = std::string::npos;
    size_t length = 0;
    int width = 0;
    bool found() const { return at != std::string::npos; }
};

// "%[name]" or "%[name-N]" at i.
bool placeholderAt(const std::string& s, size_t i, const std::string& name, Match& m) {
    const std::string open = "%[" + name;
    if (s.compare(i, open.size(), open) != 0) return false;
    size_t j = i + open.size();
    if (j < s.size() && s[j] == ']') {
        m = {i, j + 1 - i, 0};
        return true;
    }
    if (j < s.size() && s[j] == '-') {
        int value = 0;
        const size_t n = readDigits(s, j + 1, value);
        if (n > 0 && j + 1 + n < s.size() && s[j + 1 + n] == ']') {
            // The length covers the opening, the dash, the digits and the bracket: "%[camera-3]"
            // is 8 + 1 + 1 + 1 = 11 characters.
            m = {i, j + 2 + n - i, value};
            return true;
        }
    }
    return false;
}

// Gives the first well-formed placeholder and passes over malformed ones, whose percent sign
// expandPattern then reports.
Match findCamera(const std::string& s) {
    Match m;
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] == '%' && placeholderAt(s, i, "camera", m)) return m;
    return Match();
}

// The leftmost of "%[frame]", "%[frame-N]", a run of "#", "%d" and "%0Nd".
Match findFrame(const std::string& s) {
    Match m;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '#') {
            size_t n = 0;
            while (i + n < s.size() && s[i + n] == '#') ++n;
            // The length of the run is also the padding, so "####" means four digits. The limit
            // only keeps the cast to int in range.
            return {i, n, int(std::min<size_t>(n, 1000000))};
        }
        if (s[i] != '%') continue;
        if (placeholderAt(s, i, "frame", m)) return m;
        if (i + 1 < s.size() && s[i + 1] == 'd') return {i, 2, 0};
        if (i + 1 < s.size() && s[i + 1] == '0') {
            int value = 0;
            const size_t n = readDigits(s, i + 2, value);
            // For "%04d" n is 1, so the length is 4 and the width 4. "%0d" has no digits after the
            // zero and is not accepted.
            if (n > 0 && i + 2 + n < s.size() && s[i + 2 + n] == 'd') return {i, n + 3, value};
        }
    }
    return Match();
}

// The escaped form survives one round of formatting: "%%04d" becomes "%04d" when
// formatPatternNumber fills in the camera.
std::string field(int width, bool escaped) {
    std::string f = escaped ? "%%" : "%";
    if (width > 0) f += "0" + std::to_string(width);
    return f + "d";
}

// The width is a minimum: 7 with width 3 gives "007", while 1234 stays "1234".
std::string padded(int64_t number, int width) {
    std::string digits = std::to_string(number);
    if (int(digits.size()) < width) digits.insert(0, size_t(width) - digits.size(), '0');
    return digits;
}

} // namespace

// Problems are noted in usable and problem, not thrown. Apart from an overlong text, which returns
// at once, an unusable pattern is still expanded.
ExpandedPattern expandPattern(const std::string& text) {
    ExpandedPattern p;
    p.typed = text;
    if (text.size() > MAX_PATTERN_LENGTH) {
        p.usable = false;
        p.problem = "the pattern is longer than " + std::to_string(MAX_PATTERN_LENGTH) + " characters";
        p.expanded = p.display = std::string();
        return p;
    }
    const Match camera = findCamera(text);
    const Match frame = findFrame(text);
    // -1 means there is no placeholder, which differs from 0, a placeholder without padding.
    p.cameraWidth = camera.found() ? camera.width : -1;
    p.frameWidth = frame.found() ? frame.width : -1;
    if (camera.found()) {
        p.cameraAt = camera.at;
        p.cameraLength = camera.length;
    }

    // Every "%" outside the two placeholders would reach the formatter as a
    // conversion of its own.
    for (size_t i = 0; i < text.size(); ++i) {
        if (camera.found() && i >= camera.at && i < camera.at + camera.length) continue;
        if (frame.found() && i >= frame.at && i < frame.at + frame.length) continue;
        if (text[i] == '%') {
            p.usable = false;
            p.problem = "a '%' that is not part of %[camera] or %[frame]";
            break;
        }
    }
    if ((camera.found() && camera.width > SequencePattern::kMaxWidth) ||
        (frame.found() && frame.width > SequencePattern::kMaxWidth)) {
        p.usable = false;
        p.problem = "a padding wider than " + std::to_string(SequencePattern::kMaxWidth) + " digits";
    }

    std::string expanded = text;
    // The frame goes first: "%[camera-2]_####.png" becomes "%[camera-2]_%%04d.png" here and
    // "%02d_%%04d.png" after the camera is replaced.
    if (frame.found())
        expanded.replace(frame.at, frame.length, field(std::min(frame.width, 99), true));
    // Located again: the frame replacement may have moved it.
    const Match again = findCamera(expanded);
    if (again.found()) expanded.replace(again.at, again.length, field(std::min(again.width, 99), false));
    p.expanded = expanded;
    p.display = text;
    // Starts from the typed text, so the first camera position still holds, and the frame
    // placeholder stays as the user wrote it.
    if (camera.found()) p.display.replace(camera.at, camera.length, field(std::min(camera.width, 99), false));
    return p;
}

// Fills at most one number field and turns "%%" into "%": "%02d_%%04d.png" with 3 gives
// "03_%04d.png". A text without a field is accepted. On false, out may hold the part done so far.
bool formatPatternNumber(const std::string& pattern, int64_t number, std::string& out) {
    out.clear();
    if (number < 0) return false;
    bool filled = false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c != '%') {
            out += c;
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        int width = 0;
        size_t end = i + 1;
        if (end < pattern.size() && pattern[end] == '0') {
            int value = 0;
            const size_t n = readDigits(pattern, end + 1, value);
            if (n == 0 || n > 2 || value > SequencePattern::kMaxWidth) return false;
            width = value;
            end += 1 + n;
        }
        // Accepts nothing but 'd' as the conversion, and refuses a second field, since there is
        // only one number to fill in.
        if (end >= pattern.size() || pattern[end] != 'd' || filled) return false;
        out += padded(number, width);
        filled = true;
        i = end;
    }
    return true;
}

std::string cameraDisplayName(const ExpandedPattern& pattern, int camera) {
    if (pattern.cameraWidth < 0) return pattern.typed;
    std::string name = pattern.typed;
    // The position refers to the typed text, so that is the string to edit: "cam%[camera-2].avi"
    // with 4 shows as "cam04.avi".
    name.replace(pattern.cameraAt, pattern.cameraLength, padded(camera, std::min(pattern.cameraWidth, 99)));
    return name;
}

// On success display and source are both set and error is empty. When the sequence doesn't load,
// error is set and display is cleared, but source keeps the pattern that was tried.
void imageSequenceFromFile(const std::string& path, std::string& display, std::string& source, std::string& error) {
    display.clear();
    source.clear();
    error.clear();
    const size_t dot = path.rfind('.');
    const size_t lastSlash = path.find_last_of("/\\");
    // A dot in a folder name starts no extension: in "/a.b/img001" the whole path is kept as the
    // base.
    const bool dotInName = dot != std::string::npos && (lastSlash == std::string::npos || dot > lastSlash);
    const std::string base = dotInName ? path.substr(0, dot) : path;
    // The last run of digits of the file name: digits in a folder name number
    // no image.
    const size_t slash = base.find_last_of("/\\");
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // Walks back from the end of the base: "/a/img_0012_x.png" splits into "/a/img_", the digits
    // "0012" and "_x.png". The base is a prefix of the path, so the same indices cut the path.
    size_t end = base.size();
    while (end > nameStart && !isDigit(base[end - 1])) --end;
    size_t begin = end;
    while (begin > nameStart && isDigit(base[begin - 1])) --begin;
    // No digit was found in the file name, or the path has a percent sign that would be read as
    // part of the pattern.
    if (end == nameStart || path.find('%') != std::string::npos) {
        error = "Invalid filename, expected numbered image sequence, got: " + path;
        return;
    }
    const std::string before = path.substr(0, begin), after = path.substr(end);
    int32_t width = 0;
    findImageSequencePadding(before + "%d" + after, width);
    // A padding beyond the supported limit falls back to a plain "%d".
    if (width > SequencePattern::kMaxWidth) width = 0;
    source = before + (width > 0 ? "%0" + std::to_string(width) + "d" : std::string("%d")) + after;
    std::unique_ptr<VideoLoader> loader = createVideoLoader(source, 0, 0, false);
    if (loader && loader->getFrameCount() > 0) {
        // Without padding this writes "%[frame-0]", which findFrame reads back as width 0.
        display = before + "%[frame-" + std::to_string(width) + "]" + after;
        loader->close();
        return;
    }
    if (loader) loader->close();
    error = "Could not load image file sequence: " + source;
    display.clear();
}

std::string serialFromFileName(const std::string& path) {
    // Non-overlapping matches of [^0-9][0-9]{4,8}[^0-9], left to right; the last wins.
    std::string serial;
    size_t i = 0;
    while (i < path.size()) {
        if (isDigit(path[i])) {
            ++i;
            continue;
        }
        size_t n = 0;
        while (i + 1 + n < path.size() && isDigit(path[i + 1 + n])) ++n;
        // The run must have a non-digit on both sides, so digits at the very start or end of the
        // path don't count. A longer run is skipped whole, not cut to eight.
        if (n >= 4 && n <= 8 && i + 1 + n < path.size()) {
            serial = path.substr(i + 1, n);
            // Moves past the closing character too, so it can't open the next match: "_1234_5678_"
            // gives "1234".
            i += n + 2;
        } else {
            ++i;
        }
    }
    return serial;
}
