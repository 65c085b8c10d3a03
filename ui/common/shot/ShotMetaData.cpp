/*
 * Reads the shot's length from the metadata registry and has the registry write meta.txt, both by
 * shotId.
 */
#include "common/shot/Shot.h"

#include "io/shot/FileSystemDatabase.h"

#include "core/misc/log.h"

#include <cerrno>
#include <cstdlib>

unsigned Shot::durationInFrames() {
    bool present = false;
    const std::string text = ShotMetaDataRegistry::instance().value(shotId, "DurationInFrames", &present);
    if (!present) return 0;
    errno = 0;
    char* end = nullptr;
    const long long n = std::strtoll(text.c_str(), &end, 10);
    // No number, a negative one or one beyond 32 bits counts as 0, like a missing key; trailing
    // text is ignored, so "250 x" gives 250.
    if (end == text.c_str() || errno == ERANGE || n < 0 || n > 0xffffffffLL) return 0;
    return static_cast<unsigned>(n);
}

bool Shot::writeMetaData() {
    if (directory.empty()) {
        // Without a directory the file would land in the file-system root.
        logWarning("Shot::writeMetaData: the shot has no directory");
        return false;
    }
    return ShotMetaDataRegistry::instance().writeFile(shotId, directory + "/meta.txt", true);
}
