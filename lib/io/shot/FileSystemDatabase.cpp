#include "io/shot/FileSystemDatabase.h"

#include "core/misc/log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isTrailing(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

} // namespace

bool FileSystemDatabase::readMetaData(const std::string& path, ShotMetaData& data) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) {
        const int err = errno;
        logWarning("FileSystemDatabase: couldn't open file to read meta data '%s': %s", path.c_str(),
                   std::strerror(err));
        return false;
    }
    // Lines longer than the buffer arrive in pieces; each piece is taken as a line.
    char buffer[5000];
    while (std::fgets(buffer, sizeof(buffer), f)) {
        const size_t length = std::strlen(buffer);
        const char* tab = static_cast<const char*>(std::memchr(buffer, '\t', length));
        if (!tab) continue;
        std::string key(buffer, size_t(tab - buffer));
        if (key == "Servers" || key == "CameraCount") continue;
        const char* begin = tab + 1;
        const char* end = buffer + length;
        while (begin < end && isBlank(*begin)) ++begin;
        while (end > begin && isTrailing(end[-1])) --end;
        data[key] = std::string(begin, size_t(end - begin));
    }
    std::fclose(f);
    return true;
}
