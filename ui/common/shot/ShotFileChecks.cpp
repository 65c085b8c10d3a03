/*
 * Turns the state of a shot's small text files into short phrases, where an empty result means
 * there is nothing to report. keyValueFileDamage loads the file through readWholeFile, passes the
 * bytes to textProblems, adds its own line check and merges the findings with joinProblems.
 * metaTxtDamage takes another path: FileSystemDatabase both reads the file and judges its text. No
 * state is kept between calls.
 */
#include "common/shot/ShotFileChecks.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "core/misc/StringUtils.h"
#include "core/misc/log.h"
#include "io/shot/FileSystemDatabase.h"
#include "platform/PlatformFiles.h"

namespace {

// Length of the UTF-8 sequence at p (at most n bytes there), 0 when it is none.
size_t utf8Sequence(const unsigned char* p, size_t n) {
    // Reads p[0] without looking at n, so the caller must pass at least one byte.
    const unsigned char c = p[0];
    if (c < 0x80) return 1;
    size_t len = 0;
    uint32_t min = 0;
    if ((c & 0xe0) == 0xc0) {
        len = 2;
        min = 0x80;
    } else if ((c & 0xf0) == 0xe0) {
        len = 3;
        min = 0x800;
    } else if ((c & 0xf8) == 0xf0) {
        len = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the data is refused here, before the loop could read past
    // it.
    if (n < len) return 0;
    // Keeps the payload bits of the lead byte. For c3 a9, len is 2 and the mask 0x1f, giving 3;
    // the loop then makes (3 << 6) | 0x29 = 0xe9.
    uint32_t v = c & (0x7f >> len);
    for (size_t k = 1; k < len; ++k) {
        if ((p[k] & 0xc0) != 0x80) return 0;
        v = (v << 6) | (p[k] & 0x3f);
    }
    // Overlong forms fail against min: c0 af decodes to 0x2f, below 0x80. Surrogates and values
    // past 0x10ffff are refused too.
    if (v < min || v > 0x10ffff || (v >= 0xd800 && v <= 0xdfff)) return 0;
    return len;
}

} // namespace

bool readableShotFile(const std::string& path) {
    int error = 0;
    if (platform::isRegularFile(path, error)) return true;
    // Only a negative error is logged; any other failure returns false silently.
    if (error < 0) logWarning("Shot: %s: %s", path.c_str(), platform::fileErrorText(error).c_str());
    return false;
}

bool readWholeFile(const std::string& path, std::string& bytes, size_t maxBytes, bool& tooLarge) {
    bytes.clear();
    tooLarge = false;
    int error = 0;
    FILE* f = platform::openRegularStream(path, error);
    if (!f) {
        if (error < 0) logWarning("Shot: %s: %s", path.c_str(), platform::fileErrorText(error).c_str());
        return false;
    }
    char chunk[65536];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        // Tested before appending, so bytes never grows past maxBytes; a file of exactly maxBytes
        // is still accepted.
        if (bytes.size() + n > maxBytes) {
            tooLarge = true;
            bytes.clear();
            break;
        }
        bytes.append(chunk, n);
    }
    std::fclose(f);
    return !tooLarge;
}

std::vector<std::string> textProblems(const std::string& bytes) {
    std::vector<std::string> problems;
    if (bytes.find('\0') != std::string::npos) {
        problems.push_back("it holds binary data");
        return problems; // the other checks would only repeat it
    }
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    for (size_t i = 0; i < bytes.size();) {
        const size_t len = utf8Sequence(p + i, bytes.size() - i);
        if (len == 0) {
            problems.push_back(formatString("it is not UTF-8 text (byte %zu)", i));
            // Only the first bad offset is reported; the check of the last line still runs.
            break;
        }
        i += len;
    }
    if (!bytes.empty() && bytes.back() != '\n') problems.push_back("its last line is cut short");
    return problems;
}

std::string keyValueFileDamage(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::string();
    std::string bytes;
    bool tooLarge = false;
    if (!readWholeFile(path, bytes, MAX_SHOT_TEXT_FILE_BYTES, tooLarge))
        return tooLarge ? formatString("it is larger than %zu bytes", MAX_SHOT_TEXT_FILE_BYTES)
                        : std::string("it cannot be read");
    if (bytes.empty()) return "it is empty";
    std::vector<std::string> problems = textProblems(bytes);
    // textProblems returns the binary finding alone, so looking at the front is enough. The
    // literal must stay identical to the one pushed there.
    if (problems.empty() || problems.front() != "it holds binary data") {
        int lineNumber = 0, bad = 0, firstBad = 0;
        size_t begin = 0;
        while (begin < bytes.size()) {
            size_t end = bytes.find('\n', begin);
            if (end == std::string::npos) end = bytes.size();
            ++lineNumber;
            std::string line = bytes.substr(begin, end - begin);
            // Without this, a blank line ending in CR LF would count as bad.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty() && line.find('\t') == std::string::npos) {
                if (!bad) firstBad = lineNumber;
                ++bad;
            }
            begin = end + 1;
        }
        if (bad == 1) problems.push_back(formatString("line %d is no key and value", firstBad));
        else if (bad > 1) problems.push_back(formatString("%d lines are no key and value (the first is line %d)", bad, firstBad));
    }
    return joinProblems(problems);
}

std::string metaTxtDamage(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::string();
    std::string bytes;
    int error = 0;
    switch (FileSystemDatabase::readFileBytes(path, FileSystemDatabase::MAX_META_FILE_BYTES, bytes, error)) {
    // The file can still vanish between the stat above and this read, which counts as missing, not
    // damaged.
    case FileSystemDatabase::FileRead::Missing: return std::string();
    case FileSystemDatabase::FileRead::Unreadable:
        return std::string("it cannot be read: ") + platform::fileErrorText(error);
    case FileSystemDatabase::FileRead::TooLarge:
        return formatString("it is larger than %zu bytes", FileSystemDatabase::MAX_META_FILE_BYTES);
    case FileSystemDatabase::FileRead::Read: break;
    }
    return FileSystemDatabase::metaTextDamage(bytes);
}

std::string joinProblems(const std::vector<std::string>& problems) {
    std::string text;
    for (const std::string& p : problems) {
        if (!text.empty()) text += "; ";
        text += p;
    }
    return text;
}
