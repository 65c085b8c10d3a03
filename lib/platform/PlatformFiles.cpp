#include "platform/PlatformFiles.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace platform {

uint64_t freeDiskSpace(const std::string& path) {
    struct statvfs st;
    if (statvfs(path.c_str(), &st) != 0) return 0;
    return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

bool createDirectory(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0; }

} // namespace platform
