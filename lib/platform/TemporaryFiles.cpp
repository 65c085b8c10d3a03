#include "platform/TemporaryFiles.h"
#include "platform/WriteObserver.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

namespace platform {

namespace {

std::atomic<unsigned> counter{0};

// A /proc/<pid>/stat line is a few hundred bytes; the command name is at most
// 64 bytes inside it.
constexpr size_t MAX_STAT_BYTES = 4096;
constexpr size_t MAX_PID_DIGITS = 9;
constexpr size_t MAX_START_DIGITS = 20;
constexpr size_t BOOT_TAG_DIGITS = 8;
constexpr size_t MACHINE_TAG_DIGITS = 8;
// A machine id is 32 hex digits and a line feed.
constexpr size_t MAX_MACHINE_ID_BYTES = 64;

std::string readSmallFile(const char* path, size_t limit) {
    std::string text;
    FILE* f = std::fopen(path, "rb");
    if (!f) return text;
    char chunk[1024];
    size_t n = 0;
    while (text.size() < limit && (n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
    std::fclose(f);
    if (text.size() > limit) text.resize(limit);
    return text;
}

std::string currentBootTag() {
    const std::string id = readSmallFile("/proc/sys/kernel/random/boot_id", 64);
    std::string tag;
    for (char c : id) {
        if (tag.size() == BOOT_TAG_DIGITS) break;
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) tag += c;
        else if (c >= 'A' && c <= 'F') tag += char(c - 'A' + 'a');
    }
    return tag.size() == BOOT_TAG_DIGITS ? tag : std::string();
}

// The first digits of this computer's id; empty when it has none (a
// container without one, a first boot that has not written it yet: the file
// then says "uninitialized").
std::string currentMachineTag() {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::string id = readSmallFile(path, MAX_MACHINE_ID_BYTES);
        const size_t end = id.find('\n');
        if (end != std::string::npos) id.resize(end);
        if (id.size() != 32) continue;
        std::string tag;
        for (char c : id) {
            if (c >= 'A' && c <= 'F') c = char(c - 'A' + 'a');
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
                tag.clear();
                break;
            }
            tag += c;
        }
        if (!tag.empty()) return tag.substr(0, MACHINE_TAG_DIGITS);
    }
    return std::string();
}

bool allDigits(const std::string& s, size_t begin, size_t end, size_t maxDigits) {
    if (begin >= end || end - begin > maxDigits) return false;
    for (size_t i = begin; i < end; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

bool allHex(const std::string& s, size_t begin, size_t end, size_t digits) {
    if (begin > end || end - begin != digits) return false;
    for (size_t i = begin; i < end; ++i)
        if (!((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f'))) return false;
    return true;
}

TemporaryOwner makeCurrentOwner() {
    TemporaryOwner o;
    o.pid = static_cast<long>(::getpid());
    o.boot = currentBootTag();
    o.pinned = !o.boot.empty() && processStartTime(o.pid, o.startTime);
    if (!o.pinned) {
        o.startTime = 0;
        o.boot.clear();
    }
    // Known even where the names cannot carry it: another computer's names
    // are told by it all the same.
    o.machine = currentMachineTag();
    return o;
}

} // namespace

bool processStartTime(long pid, uint64_t& startTime, bool* zombie) {
    if (pid <= 0) return false;
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const std::string text = readSmallFile(path.c_str(), MAX_STAT_BYTES);
    // "pid (command) state ppid ...": the command may hold spaces and
    // parentheses, so the fields are counted from the last ')'.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return false;
    size_t at = close + 1;
    std::string fields[20];
    for (int i = 0; i < 20; ++i) {
        while (at < text.size() && text[at] == ' ') ++at;
        const size_t end = text.find(' ', at);
        if (at >= text.size()) return false;
        fields[i] = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end;
    }
    // fields[0] is the state (field 3 of the line), fields[19] the start time (field 22).
    const std::string& start = fields[19];
    if (!allDigits(start, 0, start.size(), MAX_START_DIGITS)) return false;
    errno = 0;
    const unsigned long long v = std::strtoull(start.c_str(), nullptr, 10);
    if (errno == ERANGE) return false;
    startTime = v;
    if (zombie) *zombie = fields[0] == "Z" || fields[0] == "X";
    return true;
}

namespace {

TemporaryOwner& ownerSlot();

// A forked child is a process of its own; it runs a single thread here, so
// the identity is simply made again.
void renewOwnerInChild() { ownerSlot() = makeCurrentOwner(); }

TemporaryOwner& ownerSlot() {
    static TemporaryOwner owner = [] {
        ::pthread_atfork(nullptr, nullptr, renewOwnerInChild);
        return makeCurrentOwner();
    }();
    return owner;
}

} // namespace

const TemporaryOwner& currentTemporaryOwner() { return ownerSlot(); }

std::string temporarySuffix() {
    const TemporaryOwner& o = currentTemporaryOwner();
    std::string mark = ".tmp" + std::to_string(o.pid);
    if (o.pinned) {
        mark += "-" + std::to_string(o.startTime) + "-" + o.boot;
        if (!o.machine.empty()) mark += "-" + o.machine;
    }
    return mark + "_" + std::to_string(counter.fetch_add(1));
}

std::string temporaryPath(const std::string& target) {
    // A writer asks for a temporary name just before it writes target.
    announceWrite(target);
    return target + temporarySuffix();
}

bool parseTemporaryName(const std::string& name, TemporaryOwner& owner, std::string* stem) {
    const size_t tmp = name.rfind(".tmp");
    if (tmp == std::string::npos || tmp == 0) return false;
    const size_t underscore = name.find('_', tmp + 4);
    if (underscore == std::string::npos || !allDigits(name, underscore + 1, name.size(), 12)) return false;
    TemporaryOwner o;
    const size_t dash = name.find('-', tmp + 4);
    if (dash == std::string::npos || dash > underscore) {
        if (!allDigits(name, tmp + 4, underscore, MAX_PID_DIGITS)) return false;
        o.pid = std::stol(name.substr(tmp + 4, underscore - tmp - 4));
    } else {
        const size_t dash2 = name.find('-', dash + 1);
        if (dash2 == std::string::npos || dash2 > underscore) return false;
        // The machine tag is missing from the names of earlier versions.
        size_t bootEnd = name.find('-', dash2 + 1);
        if (bootEnd == std::string::npos || bootEnd > underscore) bootEnd = underscore;
        if (!allDigits(name, tmp + 4, dash, MAX_PID_DIGITS) || !allDigits(name, dash + 1, dash2, MAX_START_DIGITS) ||
            !allHex(name, dash2 + 1, bootEnd, BOOT_TAG_DIGITS) ||
            (bootEnd != underscore && !allHex(name, bootEnd + 1, underscore, MACHINE_TAG_DIGITS)))
            return false;
        o.pid = std::stol(name.substr(tmp + 4, dash - tmp - 4));
        errno = 0;
        o.startTime = std::strtoull(name.substr(dash + 1, dash2 - dash - 1).c_str(), nullptr, 10);
        if (errno == ERANGE) return false;
        o.boot = name.substr(dash2 + 1, bootEnd - dash2 - 1);
        if (bootEnd != underscore) o.machine = name.substr(bootEnd + 1, underscore - bootEnd - 1);
        o.pinned = true;
    }
    owner = o;
    if (stem) *stem = name.substr(0, tmp);
    return true;
}

bool temporaryOwnerRunning(const TemporaryOwner& owner) {
    if (owner.pid <= 0) return false;
    if (isCurrentTemporaryOwner(owner)) return true;
    const TemporaryOwner& self = currentTemporaryOwner();
    // Another computer's name (a project folder they share): its process table
    // is not ours to ask, and it may be writing right now. A machine without
    // an id of its own cannot tell its names from others' and leaves them too.
    if (owner.pinned && !owner.machine.empty() && owner.machine != self.machine) return true;
    // Our own pid in a name of the earlier form: this process signs its names
    // in full, so the writer was an earlier process that had our id.
    if (owner.pid == self.pid) return false;
    uint64_t start = 0;
    bool zombie = false;
    const bool listed = processStartTime(owner.pid, start, &zombie);
    if (owner.pinned) {
        // Written in an earlier boot: nothing of that boot runs any more.
        if (self.pinned && owner.boot != self.boot) return false;
        if (listed) return !zombie && start == owner.startTime;
    } else if (listed) {
        return !zombie;
    }
    // Not in the process table we can read: ask the kernel (a table hidden
    // from us still answers EPERM for a running process of another user).
    if (::kill(static_cast<pid_t>(owner.pid), 0) == 0) return true;
    return errno == EPERM;
}

bool isCurrentTemporaryOwner(const TemporaryOwner& owner) {
    const TemporaryOwner& self = currentTemporaryOwner();
    if (owner.pid != self.pid) return false;
    if (!owner.pinned) return !self.pinned;
    return self.pinned && owner.startTime == self.startTime && owner.boot == self.boot &&
           owner.machine == self.machine;
}

} // namespace platform
