#pragma once
// The jobs of the post-processing queue. Each job is a thread that carries out
// one piece of work on one queued shot (retrack, rescale, replace a skeleton,
// recut, export) on its own copy of the shot, so the panel's and the
// playback's shots are never touched; it reports through the queue entry's
// status and message, through `progress` / `progressPass`, and through its
// state.
//
// States: a job is Stopped until it runs; `run` makes it Running and ends it
// Finished (success or a reported failure; only then does the queue move on)
// or Stopped (a stop request honoured: the entry is back to Waiting and the
// shot's files are as they were, apart from backups of the original motion).
// The GUI thread asks for a stop with requestStop; the job looks at the
// request at its check points.
//
// Threads: the GUI thread reads getState, progress and progressPass and calls
// requestStop; the job's own thread runs `run`; a tracking job's callbacks run
// on the tracking pipeline's threads. stateMutex guards `state` and is held
// only for single reads and transitions, never while waiting, and never
// together with the queue's lock. The numbers the other side reads are
// atomics; the tracker's error text has a lock of its own.
#include <QDeadlineTimer>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/shot/ExportJobs.h"
#include "core/misc/VellimMutex.h"
#include "core/tracking/TrackingNodes.h"
#include "core/tracking/TrackingParameters.h"

class BatchProcessingList;
class CWInterface;
class Shot;
using shotid_t = uint64_t;

class BatchTask : public QThread {
    Q_OBJECT
public:
    enum State : int32_t { Running = 0, ShouldPause = 1, Paused = 2, ShouldStop = 3, Stopped = 4, Finished = 5 };

    BatchTask(std::string shotPath, shotid_t shotId);
    ~BatchTask() override;

    State getState();
    // QThread::wait; once it answers true, what the job's thread wrote is
    // ordered before the caller's next step for ThreadSanitizer too (Qt's
    // own wait is invisible to it). Read the job's results after this wait.
    bool wait(QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));
    bool wait(unsigned long milliseconds);
    // Running or ShouldPause become ShouldStop; Paused is woken once and
    // becomes ShouldStop; ShouldStop, Stopped and Finished stay.
    void requestStop();
    // Running becomes ShouldPause (the panel offers no pause; jobs with pause
    // points honour it).
    void requestPause();
    static const char* stateName(int32_t state);

    // The queue's status update for a job: the first entry of the shot that is
    // neither Failed nor Finished gets the status (and the message, when not
    // null); see BatchProcessingList::setShotStatus.
    static void setEntryStatus(BatchProcessingList& queue, shotid_t shotId, int status, const char* message);

    // Where a job asks the shot-management panel to reload the playback shot
    // (set by the panel before the start; without one the reload is skipped
    // with a warning).
    void setInterface(CWInterface* interface);

    const std::string& getShotPath() const { return shotPath; }
    shotid_t getShotId() const { return shotId; }
    // The job's own copy of the shot, once `run` has opened it (read it only
    // after the job has ended).
    std::shared_ptr<Shot> getShot() const { return shot; }

    // Fraction done, 0 to 1, and the number of the current pass.
    std::atomic<float> progress{0.0f};
    std::atomic<int32_t> progressPass{0};

signals:
    void finishedProcessing();
    void updateProgressSignal();

protected:
    // Runs on the caller's thread when a stop is asked for (after the state
    // changed): jobs that wait in a long computation cancel it here.
    virtual void onStopRequested() {}
    // The start of every job's run: thread name and priority, Running, entry Processing.
    void beginRun(const char* threadName);
    // The ends. Each sets the state (under stateMutex), updates the entry and
    // unregisters the thread name.
    void endFinished();
    void endFailed(const std::string& message);
    void endStopped();
    // A check point: honours a pause (waits until woken), then answers whether
    // a stop was asked for. Does not change a ShouldStop state.
    bool stopRequested();
    // Fills the shot's registry entry with the keys of shotPath/meta.txt it lacks.
    void ensureMetaData();
    // Opens `shot` from shotPath; false (nothing else done) when it does not open.
    bool openShot(bool skipCameras);
    // Appends step to the "Processed" value of shotPath/meta.txt through the
    // key edit, with those of alsoKeys the job changed in the entry; every
    // other line stays. False when the file could not be written.
    bool recordProcessed(const char* step, const std::set<std::string>& alsoKeys = {});
    // Asks the shot-management panel, on the GUI thread, to reload the
    // playback shot when the active shot is the one in directory.
    void reloadPlaybackIfShown(const std::string& directory);
    // Exports `shot` in every enabled format into directory (empty: its own)
    // through the export driver taken when the job was made, holding the
    // folder's claim; false when an enabled export failed.
    bool exportShot(const std::string& directory);
    // Waits at most seconds for wake() or a stop request.
    void waitForWake(double seconds);
    void wake();

    VellimSemaphore stateSemaphore{0};
    VellimMutex stateMutex;
    std::shared_ptr<Shot> shot;
    std::string shotPath;
    shotid_t shotId = 0;
    State state = Stopped;
    ExportDriver exporter;

private:
    std::mutex wakeMutex;
    std::condition_variable wakeCondition;
    bool woken = false;
    QPointer<CWInterface> interface;
};

// A job that tracks its shot again through the real-time node graph. Its four
// callbacks are registered before a pass starts and unregistered when the job
// is destroyed (or the next pass registers anew), so no result of a pass is
// lost and the pipeline never calls a job that is gone.
class TrackingTask : public BatchTask {
    Q_OBJECT
public:
    TrackingTask(trackingParameters parameters, std::string shotPath, shotid_t shotId);
    ~TrackingTask() override;

    void poseCallback(trackingOutput_t& out);
    void actorScalingCallback(std::shared_ptr<ActorScalingResultBuffer> result);
    void finishedCallback();
    void errorCallback(const std::string& text);

    std::string getErrorMessage();

    std::atomic<int32_t> callbackId{-1};
    std::atomic<bool> trackingFinished{false};
    std::atomic<int32_t> framesTotal{0};
    std::atomic<uint32_t> framesDone{0};
    trackingParameters parameters;

protected:
    // One tracking pass over from..to (reversed for backwards tracking) with
    // the start actors, on `shot`. False when a stop request ended it (the
    // tracking is finished, nothing else changed). Throws VellimException
    // (code 4789, "<who>: Tracking could not start!") when the run does not
    // start, and (code 17543) with the tracker's error text.
    bool trackingPass(const std::vector<trackingSkeletonEntry>& startActors, int from, int to, const char* who);
    void unregister();

private:
    std::mutex errorLock;
    std::string errorMessage;
};
