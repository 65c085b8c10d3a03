#include "common/shot/filter/PoseFilterThread.h"

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "core/misc/VellimException.h"
#include "core/misc/VellimThread.h"
#include "core/misc/log.h"
#include "common/shot/Shot.h"
#include "common/shot/filter/FilterMotion.h"

namespace {

// What the shot holds while its worker runs. It exists before the thread
// does, so a cancel request that comes before the filter is built is kept
// and handed to the run as its stop flag.
class PoseFilterRun : public RunningPoseFilter {
public:
    void cancel() override {
        logNote("PoseFilter: cancel requested.");
        cancelled = true;
        std::lock_guard<std::mutex> l(mutex);
        if (filter) filter->cancel();
    }

    void attach(std::shared_ptr<FilterMotion> f) {
        std::lock_guard<std::mutex> l(mutex);
        filter = std::move(f);
    }

    std::atomic<bool> cancelled{false};

private:
    std::mutex mutex;
    std::shared_ptr<FilterMotion> filter;
};

void clearMark(Shot& shot, const std::shared_ptr<RunningPoseFilter>& mark) {
    VellimMutexLocker lock(shot.filterLock);
    if (shot.runningFilter == mark) shot.runningFilter.reset();
}

} // namespace

void startPoseFilter(Shot& shot, int first, int last, bool writeBack) {
    auto mark = std::make_shared<PoseFilterRun>();
    {
        VellimMutexLocker lock(shot.filterLock);
        if (shot.runningFilter) {
            lock.release();
            logNote("PoseFilter is already running.");
            return;
        }
        shot.runningFilter = mark;
    }
    Shot* target = &shot;
    std::shared_ptr<VellimThread::HandleHolder> thread = startNamedThread(
        "PoseFilter", [target, first, last, writeBack]() { runPoseFilter(target, first, last, writeBack); }, 1);
    if (!thread || !thread->holdsThread()) {
        // No thread: nothing will clear the mark but us.
        logWarning("PoseFilter: the filter thread could not be started.");
        clearMark(shot, mark);
    }
    shot.setFilterThread(thread ? thread : std::make_shared<VellimThread::HandleHolder>());
}

void runPoseFilter(Shot* shot, int first, int last, bool writeBack) {
    if (!shot) return;
    std::shared_ptr<RunningPoseFilter> held = shot->getRunningFilter();
    auto mark = std::dynamic_pointer_cast<PoseFilterRun>(held);
    if (!mark) {
        // Started without the mark (by hand): take it now.
        mark = std::make_shared<PoseFilterRun>();
        VellimMutexLocker lock(shot->filterLock);
        if (shot->runningFilter) {
            lock.release();
            logNote("PoseFilter is already running.");
            return;
        }
        shot->runningFilter = mark;
    }
    bool ok = false;
    try {
        std::shared_ptr<FilterMotion> filter = FilterMotion::fromSettings();
        mark->attach(filter);
        ok = !mark->cancelled && filter->run(*shot, -1, first, last, true, &mark->cancelled);
        mark->attach(nullptr);
    } catch (const std::exception& e) {
        logWarning("PoseFilter: filtering failed (%s); no motion file is written.", e.what());
        mark->attach(nullptr);
        clearMark(*shot, mark);
        logNote("PoseFilter finished.");
        return;
    }
    if (writeBack && ok && !mark->cancelled) {
        logAtLevel(6, "writing filtered pose data.");
        for (int id : shot->actorIds()) {
            try {
                // Held shared while the motion is written: the actor and its
                // tracks cannot go away under the writer.
                std::shared_lock<VellimMutex> actors(shot->actorLock);
                shot->writeMotion(id, shot->directory, -1, -1);
            } catch (const std::exception& e) {
                logWarning("PoseFilter: writing the motion of skeleton %d failed (%s).", id, e.what());
            }
        }
    }
    // The mark stays until the write-back is done: a new request must not
    // start a second worker that writes the same files, nor replace the
    // thread handle the shot's destructor waits for.
    clearMark(*shot, mark);
    logNote("PoseFilter finished.");
}
