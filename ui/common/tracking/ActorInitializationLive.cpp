/*
 * Queues snap jobs and works through them one at a time on a background thread. A new request list
 * replaces what is still pending; run takes the front job, and snap finds its shot, gathers images
 * and calibration and computes the pose. Each result then goes out twice: straight from the
 * worker, and through mReports on the object's own thread. Job state is shared under mLock and new
 * cameras under mCameraLock, while mActorInitialization belongs to the worker once the thread has
 * started.
 */
#include "common/tracking/ActorInitializationLive.h"

#include <map>

#include "common/shot/Shot.h"
#include "common/tracking/ActorInitializationReceiver.h"
#include "core/buffer/BackgroundModelBuffer.h"
#include "core/image/ImageBuffer.h"
#include "core/misc/VellimException.h"
#include "core/misc/VellimThread.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "io/video/VideoLoader.h"

std::atomic<ActorInitializationLive*> ActorInitializationLive::instance_{nullptr};

ActorInitializationLive::ActorInitializationLive(float snapScaleDistance, float snapSimpleDistance,
                                                 InitialPoseProvider provider)
    : mLock(std::make_unique<std::mutex>()),
      mActorInitialization(std::make_unique<ActorInitialization>(snapScaleDistance, snapSimpleDistance)) {
    registerActorInitializationMetaTypes();
    mActorInitialization->setInitialPoseProvider(std::move(provider));
    ActorInitializationLive* expected = nullptr;
    // Claimed before the thread starts: a refused object has no worker to join, and since its
    // destructor never runs, the first one's entry stays in place.
    if (!instance_.compare_exchange_strong(expected, this))
        raiseError("a live actor initialiser exists already");
    mWorker = std::thread([this] { run(); });
}

ActorInitializationLive::~ActorInitializationLive() {
    {
        // Set under the lock so that the worker cannot test its wait condition, miss the change
        // and then sleep through the notify.
        std::lock_guard<std::mutex> l(*mLock);
        mStop = true;
        mWaiting = false;
    }
    mCondition.notify_all();
    if (mWorker.joinable()) mWorker.join();
    // The calls posted for them die with this object: every job is reported
    // all the same.
    deliverReports();
    // Cleared last, so slots called by the final delivery still find this object through
    // getInstance.
    instance_.store(nullptr);
}

void ActorInitializationLive::deliverReports() {
    std::vector<Report> reports;
    {
        std::lock_guard<std::mutex> l(*mLock);
        // Taken out under the lock but emitted without it, since a slot may call setSnapRequests,
        // which locks mLock again. One call may empty the list for several posted ones; the later
        // calls then emit nothing.
        reports.swap(mReports);
    }
    for (Report& r : reports) emit snapPoseDelivered(r.actorId, r.shotId, r.skeleton, r.pose);
}

bool ActorInitializationLive::setSnapRequests(const std::vector<SnapParameters>& requests,
                                              const std::vector<Position>& positions) {
    // The shot pointers are the caller's current shot, alive now: what the
    // worker needs of them is read here.
    std::vector<Job> jobs;
    jobs.reserve(requests.size());
    for (const SnapParameters& r : requests) {
        Job j;
        j.params = r;
        j.live = r.shot && r.shot->isLiveShot();
        // A live job carries the all-ones id. A job with no shot gets 0 and is later reported as
        // failed, because no open shot matches a null pointer.
        j.shotId = j.live ? ~shotid_t(0) : (r.shot ? r.shot->shotId : 0);
        jobs.push_back(std::move(j));
    }
    std::lock_guard<std::mutex> l(*mLock);
    mPending = std::move(jobs);
    // Walks backwards so that an erase does not shift entries still to be checked: with actor 7 in
    // work, 7, 3, 7 loses index 2, keeps 3, then loses index 0.
    if (mCurrentJob)
        for (size_t i = mPending.size(); i-- > 0;)
            if (mPending[i].params.actorId == mCurrentActorId) mPending.erase(mPending.begin() + std::ptrdiff_t(i));
    mTrackedPositions = positions;
    if (mWaiting) {
        mWaiting = false;
        mCondition.notify_all();
    }
    return true;
}

void ActorInitializationLive::setCamerasAndBackgrounds(const CameraMap& cameras, const BackgroundMap& backgrounds) {
    std::lock_guard<std::mutex> l(mCameraLock);
    // Overwrites a set not yet taken; only the newest one counts.
    mPendingCameras = cameras;
    mPendingBackgrounds = backgrounds;
    mHaveNewCameras = true;
}

std::vector<ActorInitializationLive::SnapParameters> ActorInitializationLive::pendingRequests() {
    std::lock_guard<std::mutex> l(*mLock);
    std::vector<SnapParameters> out;
    for (const Job& j : mPending) out.push_back(j.params);
    return out;
}

std::vector<ActorInitializationLive::Position> ActorInitializationLive::trackedPositions() {
    std::lock_guard<std::mutex> l(*mLock);
    return mTrackedPositions;
}

int32_t ActorInitializationLive::currentActorId() {
    std::lock_guard<std::mutex> l(*mLock);
    return mCurrentJob ? mCurrentActorId : -1;
}

void ActorInitializationLive::run() {
    setCurrentThreadName("ActorInitializationLive");
    std::unique_lock<std::mutex> l(*mLock);
    while (!mStop) {
        if (mPending.empty()) {
            // The flag is the wait condition, so a spurious wakeup goes back to sleep. An empty
            // request list also clears it; the loop then finds nothing pending and waits again.
            mWaiting = true;
            mCondition.wait(l, [this] { return mStop || !mWaiting; });
            continue;
        }
        Job job = std::move(mPending.front());
        mPending.erase(mPending.begin());
        const std::vector<Position> positions = mTrackedPositions;
        mCurrentActorId = job.params.actorId;
        // Points at a local of this loop pass, so it must be null again before the pass ends.
        mCurrentJob = &job;
        l.unlock();
        Skeleton_p output;
        multiposeData_t pose;
        // An exception leaving the thread function would end the process, so each failure becomes
        // a report with no skeleton.
        try {
            if (onJobStarted) onJobStarted(job.params);
            snap(job, positions, output, pose);
        } catch (const std::exception& e) {
            logWarning("live snap of actor %x failed: %s", unsigned(job.params.actorId), e.what());
            output.reset();
        } catch (...) {
            logWarning("live snap of actor %x failed", unsigned(job.params.actorId));
            output.reset();
        }
        if (!output) pose = multiposeData_t();
        // A failed job is reported as well, with an empty skeleton. The
        // delivery is posted first: whoever hears of the report on this
        // thread finds its delivery on the way.
        l.lock();
        mReports.push_back(Report{job.params.actorId, job.shotId, output, pose});
        l.unlock();
        QMetaObject::invokeMethod(this, "deliverReports", Qt::QueuedConnection);
        // Sent with mLock free but the job still current: a slot running directly here that
        // requests the same actor has that request dropped.
        emit snapPoseFinished(job.params.actorId, job.shotId, output, pose);
        l.lock();
        mCurrentJob = nullptr;
        mCurrentActorId = -1;
    }
}

void ActorInitializationLive::snap(const Job& job, const std::vector<Position>& positions, Skeleton_p& output,
                                   multiposeData_t& pose) {
    const SnapParameters& p = job.params;
    if (!p.skeleton) {
        logWarning("live snap of actor %x: no skeleton to snap", unsigned(p.actorId));
        return;
    }
    // The shot is used only while it is still open: the live shot lives as
    // long as the process, a recorded one only while some holder keeps it.
    std::shared_ptr<Shot> hold;
    Shot* shot = nullptr;
    if (job.live) {
        shot = Shot::getLiveShot();
    } else {
        // The stored pointer is only compared, never followed. The id is checked too, because a
        // new shot may occupy a closed one's address.
        for (std::shared_ptr<Shot> s : {Shot::getActiveShot(), Shot::getPlaybackShot()})
            if (s && s.get() == p.shot && s->shotId == job.shotId) {
                hold = s;
                shot = s.get();
                break;
            }
    }
    if (!shot) {
        logWarning("live snap of actor %x: its shot is no longer open", unsigned(p.actorId));
        return;
    }

    std::vector<std::shared_ptr<ImageBuffer>> list;
    std::map<int, std::shared_ptr<const Camera>> calibrations;
    shot->getImages(list, calibrations, true, true, false);
    std::unordered_map<uint32_t, std::shared_ptr<ImageBuffer>> images;
    // Images pair with cameras by index but are keyed by camera number: cameras 3 and 5 with no
    // second image give just key 3.
    for (size_t i = 0; i < list.size() && i < shot->cameras.size(); ++i)
        if (list[i] && shot->cameras[i]) images[uint32_t(shot->cameras[i]->getCameraNumber())] = list[i];
    if (images.empty()) {
        logWarning("live snap of actor %x: the shot has no camera image", unsigned(p.actorId));
        return;
    }

    if (job.live) {
        std::lock_guard<std::mutex> l(mCameraLock);
        if (mHaveNewCameras) {
            mActorInitialization->setCamerasAndBackgrounds(mPendingCameras, mPendingBackgrounds);
            mHaveNewCameras = false;
        }
    } else {
        // A recorded shot brings its own calibration and background models.
        CameraMap cameras;
        for (const auto& c : calibrations)
            if (c.second) cameras[uint32_t(c.first)] = *c.second;
        std::map<unsigned, std::shared_ptr<BackgroundModelBuffer>> models;
        shot->getBackgroundModelsUndistorted(models);
        BackgroundMap backgrounds(models.begin(), models.end());
        mActorInitialization->setCamerasAndBackgrounds(cameras, backgrounds);
    }
    // A refused snap may leave a partial skeleton; dropping it makes run report a failure and
    // clear the pose.
    if (!mActorInitialization->snapPoseDNN(p.skeleton, p.pose, images, positions, p.options, output, pose,
                                           debugOutput_t()))
        output.reset();
}
