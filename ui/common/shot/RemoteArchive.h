#pragma once
// A remote take archive: a store of recorded takes elsewhere that can export a
// take on request and report how far the export is. This build ships no
// archive; the process-wide list starts empty, and whoever adds an archive
// (tests do) keeps it alive through the list's shared pointers.
//
// Threads: every call on an archive, and every look at its take map, holds
// the archive's own lock.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/misc/VellimMutex.h"

class RemoteArchive {
public:
    virtual ~RemoteArchive() = default;

    virtual const char* getName() = 0;
    // Starts exporting a take; patterns are absolute, quality a JPEG quality.
    virtual void exportTake(uint64_t takeId, int formatCode, int quality, const std::string& videoPattern,
                            const std::string& metaDataPattern, const std::string& timestampsPattern,
                            const std::string& calibrationPattern, const std::string& agisoftPattern,
                            const std::string& cameraLabelPattern, bool undistort, bool rotateUp, bool whiteBalance,
                            bool storeDummyImages) = 0;
    // 0 to 1 while known; negative when the archive knows nothing of the take.
    virtual float getTakeProgress(uint64_t takeId) = 0;
    virtual void cancelTake(uint64_t takeId) = 0;

    VellimMutex lock;
    // The takes the archive holds, by take id (value: the take's name).
    std::map<uint64_t, std::string> takes;
};

// A copy of the process-wide list, in the order the archives were added.
std::vector<std::shared_ptr<RemoteArchive>> remoteArchives();
void addRemoteArchive(std::shared_ptr<RemoteArchive> archive);
// Empties the list (shut-down and tests).
void clearRemoteArchives();
