#pragma once
// The sessions of a project and the shots in them, as the training tool lists
// them: every sub-directory of the project directory is a session, every
// sub-directory of a session holding a meta.txt one of its shots (an exercise).
// update reads the shots' meta.txt into the metadata registry (the tool reads
// the subject keys from there) and names each shot by its "Name" value, or by
// its directory when it has none.
#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>

#include "core/misc/VellimMutex.h"

class ShotDatabase {
public:
    struct Session {
        std::string directory; // relative to the project directory
        std::unordered_set<uint64_t> shots;
    };
    struct ShotEntry {
        uint64_t id = 0;
        std::string name;
    };

    // Reads the project directory (the text setting "directories/projects")
    // again. A session or shot whose directory cannot be listed is left out.
    void update(bool force);

    // Held while sessions and shots are read or replaced.
    VellimMutex mutex;
    std::map<uint32_t, Session> sessions;
    std::map<uint64_t, ShotEntry> shots;
    // Sub-directories listed at most per level (a project is no deeper tree).
    static constexpr size_t MAX_ENTRIES = 100000;
};
