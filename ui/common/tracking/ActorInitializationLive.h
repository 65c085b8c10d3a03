#pragma once
// The process-wide live initialiser: snaps skeletons onto people seen in the
// cameras of a shot for the tracking panel. The panel hands over the whole
// list of pending snap jobs with the positions of the actors already tracked
// (setSnapRequests); a worker thread takes the list, snaps each job with its
// own ActorInitialization and reports each job through snapPoseFinished. A
// failed job is reported too, with the job's actor id and an empty skeleton,
// so the panel's buttons come back.
//
// snapPoseFinished is emitted on the worker thread. Panels on the GUI thread
// connect to snapPoseDelivered instead: the same report, emitted on the
// thread the initialiser belongs to. The worker leaves the report in a list
// under the lock and posts a call without arguments; the call takes it from
// the list. So the report passes between the threads under our own lock, not
// inside a queued signal's copy of its arguments, whose ordering lies in Qt's
// event queue.
//
// At most one exists: whoever creates it owns it (the application creates
// none; tests do), getInstance reads it atomically and answers null without
// one.
//
// Threads: one lock guards the pending jobs, the tracked positions, the
// current job, the waiting flag and the reports not yet delivered, and its condition variable wakes the
// worker; a second lock guards the pending cameras and backgrounds, which the
// worker hands to its ActorInitialization before its next job. The worker
// holds neither lock while it snaps.
#include <QObject>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/camera/Camera.h"
#include "core/skeleton/SkeletonState.h"
#include "opt/actorinit/ActorInitialization.h"
#include "opt/actorinit/ActorInitializationTypes.h"

class BackgroundModelBuffer;
class ImageBuffer;
class Shot;
class Skeleton;
using Skeleton_p = std::shared_ptr<Skeleton>;
using shotid_t = uint64_t;

class ActorInitializationLive : public QObject {
    Q_OBJECT
public:
    // One snap job.
    struct SnapParameters {
        enum SnapType : int32_t { SNAP_PERSON = 0, SNAP_AR_TAG_PROP = 1, SNAP_GUITAR = 2, SNAP_VIOLIN = 3 };
        Shot* shot = nullptr; // not owned: the panel's current shot
        // The actor to re-find, NEW_ACTOR, or an existing object actor.
        int32_t actorId = -1;
        Skeleton_p skeleton;
        std::vector<float> pose; // one value per dof of skeleton
        snapParams_t options;
        SnapType snapType = SNAP_PERSON;
        // The posed actor an object is snapped onto; empty otherwise.
        SkeletonState referenceState;
    };
    static constexpr int32_t NEW_ACTOR = 20000000;
    static constexpr int32_t NEW_TRACKING_ACTOR = 40000000;

    using Position = std::array<float, 3>;
    using CameraMap = std::unordered_map<uint32_t, Camera>;
    using BackgroundMap = std::unordered_map<uint32_t, std::shared_ptr<BackgroundModelBuffer>>;

    // Becomes the process's live initialiser and starts its worker; a second
    // one while the first lives is refused (VellimException). The distances
    // (mm) are the snap's test against tracked actors; without a pose
    // provider every snap fails (this build has no body-part detector).
    explicit ActorInitializationLive(float snapScaleDistance = 400.0f, float snapSimpleDistance = 300.0f,
                                     InitialPoseProvider provider = InitialPoseProvider());
    // Stops the worker (after the job it is working on), delivers the reports
    // still undelivered and clears getInstance.
    ~ActorInitializationLive() override;
    ActorInitializationLive(const ActorInitializationLive&) = delete;
    ActorInitializationLive& operator=(const ActorInitializationLive&) = delete;

    static ActorInitializationLive* getInstance() { return instance_.load(); }

    // Replaces the pending jobs by a copy of requests (less those for the
    // actor the worker is working on) and the tracked positions by a copy of
    // positions, and wakes the worker. Always true.
    bool setSnapRequests(const std::vector<SnapParameters>& requests, const std::vector<Position>& positions);
    // Kept until the worker's next job, which hands them to its initialiser.
    void setCamerasAndBackgrounds(const CameraMap& cameras, const BackgroundMap& backgrounds);

    // Copies of the pending jobs and tracked positions (for tests and status).
    std::vector<SnapParameters> pendingRequests();
    std::vector<Position> trackedPositions();
    // The actor id of the job being worked on; -1 while idle.
    int32_t currentActorId();

    // Called on the worker thread when it takes a job, before it snaps; tests
    // hold the worker there. Set before the first job.
    std::function<void(const SnapParameters&)> onJobStarted;

signals:
    void snapPoseFinished(int actorId, shotid_t shotId, Skeleton_p outputSkeleton, multiposeData_t snappedPoseData);
    // The same report on the initialiser's own thread (it needs that thread's
    // event loop), in the order of the jobs.
    void snapPoseDelivered(int actorId, shotid_t shotId, Skeleton_p outputSkeleton, multiposeData_t snappedPoseData);

private slots:
    // Emits snapPoseDelivered for every report in the list.
    void deliverReports();

private:
    // A pending job with what the worker cannot read from the shot pointer
    // later (the shot may be gone by then).
    struct Job {
        SnapParameters params;
        shotid_t shotId = 0;
        bool live = false;
    };
    struct Report {
        int32_t actorId = -1;
        shotid_t shotId = 0;
        Skeleton_p skeleton;
        multiposeData_t pose;
    };
    void run();
    void snap(const Job& job, const std::vector<Position>& positions, Skeleton_p& output, multiposeData_t& pose);

    static std::atomic<ActorInitializationLive*> instance_;

    std::unique_ptr<std::mutex> mLock;
    std::condition_variable mCondition;
    std::vector<Job> mPending;
    int32_t mCurrentActorId = -1;
    const Job* mCurrentJob = nullptr; // non-null while the worker works on a job
    std::vector<Position> mTrackedPositions;
    bool mWaiting = false;
    bool mStop = false;
    std::vector<Report> mReports; // finished, not yet delivered

    std::mutex mCameraLock;
    bool mHaveNewCameras = false;
    CameraMap mPendingCameras;
    BackgroundMap mPendingBackgrounds;

    std::unique_ptr<ActorInitialization> mActorInitialization;
    std::thread mWorker;
};
