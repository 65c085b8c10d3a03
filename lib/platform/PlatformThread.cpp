#include "platform/PlatformThread.h"

#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

uint32_t currentThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

void setCurrentThreadOsName(const std::string& name) {
    char shortName[16];
    std::strncpy(shortName, name.c_str(), 15);
    shortName[15] = 0;
    pthread_setname_np(pthread_self(), shortName);
}

std::string currentThreadOsName() {
    char buf[32] = {0};
    if (pthread_getname_np(pthread_self(), buf, sizeof(buf)) != 0) return std::string();
    return buf;
}

void setCurrentThreadPriorityLevel(int level) {
    int nice;
    switch (level) {
    case 0: nice = 5; break;
    case 1: nice = 0; break;
    case 2: nice = -5; break;
    default: return;
    }
    // Per-thread nice value on Linux; EPERM for raising without privileges is fine.
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(currentThreadId()), nice);
}

bool threadCpuTimeMs(uint32_t threadId, double& milliseconds) {
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/self/task/%u/stat", threadId);
    FILE* f = std::fopen(path, "r");
    if (!f) return false;
    char buf[1024];
    size_t n = std::fread(buf, 1, sizeof(buf) - 1, f);
    std::fclose(f);
    buf[n] = 0;
    // The command name may contain blanks and parentheses: fields follow the last ')'.
    const char* p = std::strrchr(buf, ')');
    if (!p) return false;
    unsigned long long utime = 0, stime = 0;
    // Fields after ')': state(3) ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime(14) stime(15)
    if (std::sscanf(p + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
        return false;
    long ticks = sysconf(_SC_CLK_TCK);
    if (ticks <= 0) ticks = 100;
    milliseconds = static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(ticks);
    return true;
}

} // namespace platform
