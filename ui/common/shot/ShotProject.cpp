// TrackingProject files (".proj") of the sibling product: reading one as a shot,
// writing a shot as one, and the characters embedded in their tracks.
#include "common/shot/Shot.h"

#include "core/misc/log.h"

bool readForgeProject(Shot& shot, const std::string& projectPath, const std::string& prefix, shotid_t shotId,
                      bool skipCameras, bool filterPoses) {
    (void)shot;
    (void)prefix;
    (void)shotId;
    (void)skipCameras;
    (void)filterPoses;
    logWarning("reading the project file %s is not supported yet", projectPath.c_str());
    return false;
}
