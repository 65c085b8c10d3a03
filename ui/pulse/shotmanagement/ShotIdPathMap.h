#pragma once
// An index of shots and directories kept under ids, from which the full path of
// a shot is composed on request. A directory whose parent id is its own id is a
// root; a root named "/" gives absolute paths.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/misc/VellimMutex.h"

class shotIdPathMap {
public:
    struct Entry {
        uint64_t id = 0;
        uint64_t directoryId = 0;
        std::string name;
    };

    // The full path of the shot with that id, empty when there is none. With
    // lock set the index's lock is held for the whole lookup; a caller that
    // already holds it passes false.
    std::string lookup(uint64_t id, bool lock);
    // The path of the directory with that id, empty when there is none.
    std::string directoryPath(uint64_t id, bool lock);

    std::map<uint64_t, Entry> entries;
    std::map<uint64_t, Entry> directories;
    VellimMutex lock;

private:
    std::string directoryPathUnlocked(uint64_t id);
};

// Every index the panel consults when it looks a shot up by id or full path.
// Nothing registers one yet, so the panel's loops find nothing.
std::vector<std::shared_ptr<shotIdPathMap>>& shotIdPathMaps();
