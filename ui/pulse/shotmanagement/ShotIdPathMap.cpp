/*
 * Composes full paths on request from two maps of id-keyed entries: an entry gives the last
 * component, and the directories above it give the rest. The public calls optionally take the
 * mutex and then use one unlocked walk over the parent links, so a single acquisition covers a
 * whole composition.
 */
#include "shotmanagement/ShotIdPathMap.h"

#include <unordered_set>

std::string shotIdPathMap::directoryPath(uint64_t id, bool lockIndex) {
    if (!lockIndex) return directoryPathUnlocked(id);
    VellimMutexLocker locker(&lock);
    return directoryPathUnlocked(id);
}

std::string shotIdPathMap::lookup(uint64_t id, bool lockIndex) {
    // The locker lives in a pointer so that it outlasts the if and is held until the return.
    std::unique_ptr<VellimMutexLocker> locker;
    if (lockIndex) locker = std::make_unique<VellimMutexLocker>(&lock);
    const auto it = entries.find(id);
    if (it == entries.end()) return std::string();
    const std::string p = directoryPathUnlocked(it->second.directoryId);
    if (p.empty()) return it->second.name;
    if (p.back() == '/') return p + it->second.name;
    return p + "/" + it->second.name;
}

// Walks up the parent links to the root. A chain that comes back to a
// directory already on it would never end: it stops there, as if that
// directory were a root.
std::string shotIdPathMap::directoryPathUnlocked(uint64_t id) {
    std::vector<const Entry*> chain;
    std::unordered_set<uint64_t> seen;
    uint64_t next = id;
    for (;;) {
        const auto it = directories.find(next);
        if (it == directories.end() || !seen.insert(next).second) break;
        chain.push_back(&it->second);
        if (it->second.directoryId == it->second.id) break;
        next = it->second.directoryId;
    }
    if (chain.empty()) return std::string();
    std::string path = chain.back()->name;
    // The chain runs from the leaf to the root, so it is read backwards: b, a, "/" becomes "/",
    // then "/a", then "/a/b".
    for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it) {
        if (path == "/")
            path = "/" + (*it)->name;
        else if (!path.empty())
            path += "/" + (*it)->name;
        else
            path = (*it)->name;
    }
    return path;
}

std::vector<std::shared_ptr<shotIdPathMap>>& shotIdPathMaps() {
    static std::vector<std::shared_ptr<shotIdPathMap>> maps;
    return maps;
}
