// The playback-shot slot and the shot's current AR tags.
#include "common/shot/Shot.h"

#include "core/buffer/ARTagBuffer.h"

namespace {

std::shared_ptr<Shot>& playbackShotSlot() {
    static std::shared_ptr<Shot> slot;
    return slot;
}

} // namespace

std::shared_ptr<Shot> Shot::getPlaybackShot() { return std::atomic_load(&playbackShotSlot()); }

void Shot::setPlaybackShot(std::shared_ptr<Shot> shot) {
    // The previous shot may die with this exchange; that happens here, outside
    // any lock, and only when no thread holds a copy of it any more.
    std::shared_ptr<Shot> previous = std::atomic_exchange(&playbackShotSlot(), std::move(shot));
    previous.reset();
}

void Shot::setCurrentARTags(std::shared_ptr<ARTagBuffer> tags) {
    std::shared_ptr<ARTagBuffer> previous;
    {
        VellimMutexLocker lock(arTagLock);
        previous = std::move(currentARTags);
        currentARTags = std::move(tags);
    }
}

std::shared_ptr<ARTagBuffer> Shot::getCurrentARTags() {
    VellimMutexLocker lock(arTagLock);
    return currentARTags;
}
