#pragma once
// Small helpers the tracking panel's files share: actor fields the shot has
// no setter for, written under the shot's actor lock.
#include "common/shot/Shot.h"

namespace tracking_panel {

inline void setActorShown(Shot& shot, int id, bool shown) {
    VellimMutexLocker lock(shot.actorLock);
    auto it = shot.skeletons.find(id);
    if (it != shot.skeletons.end()) it->second.visible = shown;
}

inline bool isActorShown(Shot& shot, int id) {
    auto it = shot.skeletons.find(id);
    return it != shot.skeletons.end() && it->second.visible;
}

} // namespace tracking_panel
