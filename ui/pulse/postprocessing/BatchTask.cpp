/*
 * Carries one queued shot's job through its life and keeps its state, its queue entry and the
 * shot's meta.txt in step. A run goes from beginRun through the work, with stopRequested as its
 * check point, to one of the three end methods, while requestStop and requestPause change the
 * state from outside under stateMutex. A sleeping job waits on the woken flag, which stop requests
 * and the tracking finish set through wake. TrackingTask adds the tracking pass: it registers
 * callbacks with the node graph, starts the run, stores the poses in the job's own shot and sleeps
 * until the finish or a stop.
 */
#include "postprocessing/BatchTask.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>

#include <chrono>
#include <climits>

#include "common/framework/CWInterface.h"
#include "common/framework/CWPlugin.h"
#include "common/shot/BatchProcessingList.h"
#include "common/shot/Shot.h"
#include "common/tracking/RealTimeNodeGraph.h"
#include "core/buffer/DataBuffer.h"
#include "core/buffer/DataTrack.h"
#include "core/buffer/PoseBuffer.h"
#include "core/misc/SanitizerHandOver.h"
#include "core/misc/VellimException.h"
#include "core/misc/VellimThread.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "io/shot/FileSystemDatabase.h"
#include "io/video/VideoLoaderScheduler.h"

namespace {

// Two spellings of one folder must compare equal as text: with /data as the current directory,
// "shots/../shots/a/" becomes "/data/shots/a". Links are not resolved. An empty name becomes the
// current directory, which is why the active shot's directory is tested for empty before it gets
// here.
std::string cleanDirectory(const std::string& directory) {
    return QDir::cleanPath(QDir(QString::fromStdString(directory)).absolutePath()).toStdString();
}

} // namespace

BatchTask::BatchTask(std::string shotPath_, shotid_t shotId_)
    : shotPath(std::move(shotPath_)), shotId(shotId_), exporter(exportDriver()) {
    // Emitted on the job's thread once run has returned, before a wait for
    // the thread answers: the hand-over that wait takes up.
    connect(this, &QThread::finished, this, [this] { handOverRelease(this); }, Qt::DirectConnection);
}

// QThread::wait is not virtual, so a call through a QThread pointer bypasses this hand-over. A
// time-out answers false and takes nothing up.
bool BatchTask::wait(QDeadlineTimer deadline) {
    if (!QThread::wait(deadline)) return false;
    handOverAcquire(this);
    return true;
}

// ULONG_MAX stands for no limit. Where unsigned long has 32 bits, converting it like the other
// values would give a limit of about 49.7 days instead.
bool BatchTask::wait(unsigned long milliseconds) {
    return wait(milliseconds == ULONG_MAX ? QDeadlineTimer(QDeadlineTimer::Forever)
                                          : QDeadlineTimer(qint64(milliseconds)));
}

BatchTask::~BatchTask() {
    // A job dropped while its thread runs would be freed under it (the jobs
    // stop and wait in their own destructors; this is the last guard).
    wait();
}

BatchTask::State BatchTask::getState() {
    VellimMutexLocker lock(stateMutex);
    return state;
}

void BatchTask::requestStop() {
    {
        VellimMutexLocker lock(stateMutex);
        if (state == Running || state == ShouldPause) {
            state = ShouldStop;
        } else if (state == Paused) {
            // Signalling before the state changes is fine: the paused thread needs stateMutex to
            // go on, so it can only read ShouldStop.
            stateSemaphore.signal();
            state = ShouldStop;
        }
    }
    // Runs without stateMutex and in every state, even after the job has ended, so an override
    // must cope with having nothing to cancel.
    onStopRequested();
    wake();
}

void BatchTask::requestPause() {
    VellimMutexLocker lock(stateMutex);
    // Only Running changes, so a pause request cannot overwrite a stop that was already asked for.
    if (state == Running) state = ShouldPause;
}

const char* BatchTask::stateName(int32_t s) {
    // Indexed by State, so the order must match the enum: 3 gives "ShouldStop", while -1 and 6
    // give "unknown".
    static const char* const names[] = {"Running", "ShouldPause", "Paused", "ShouldStop", "Stopped", "Finished"};
    return s >= 0 && s <= Finished ? names[s] : "unknown";
}

void BatchTask::setEntryStatus(BatchProcessingList& queue, shotid_t id, int status, const char* message) {
    queue.setShotStatus(id, status, message);
}

void BatchTask::setInterface(CWInterface* i) { interface = i; }

// Call it on the job's own thread, since name and priority apply to the calling thread.
void BatchTask::beginRun(const char* threadName) {
    setCurrentThreadName(threadName);
    setCurrentThreadPriority(0);
    {
        VellimMutexLocker lock(stateMutex);
        state = Running;
    }
    setEntryStatus(BatchProcessingList::instance(), shotId, BatchProcessingList::STATUS_PROCESSING, nullptr);
}

void BatchTask::endFinished() {
    {
        VellimMutexLocker lock(stateMutex);
        state = Finished;
    }
    setEntryStatus(BatchProcessingList::instance(), shotId, BatchProcessingList::STATUS_FINISHED, nullptr);
    unregisterCurrentThread();
}

// getState cannot tell this end from a success; only the entry's status and message do.
void BatchTask::endFailed(const std::string& message) {
    {
        VellimMutexLocker lock(stateMutex);
        state = Finished;
    }
    setEntryStatus(BatchProcessingList::instance(), shotId, BatchProcessingList::STATUS_FAILED, message.c_str());
    unregisterCurrentThread();
}

void BatchTask::endStopped() {
    {
        VellimMutexLocker lock(stateMutex);
        state = Stopped;
    }
    setEntryStatus(BatchProcessingList::instance(), shotId, BatchProcessingList::STATUS_WAITING, nullptr);
    unregisterCurrentThread();
}

// Locks by hand because stateMutex must be free during the semaphore wait: requestStop needs it to
// wake the job.
bool BatchTask::stopRequested() {
    stateMutex.lock();
    if (state == ShouldPause) {
        state = Paused;
        stateMutex.unlock();
        // A signal that arrives between the unlock and this wait is counted by the semaphore, not
        // lost.
        stateSemaphore.wait();
        stateMutex.lock();
        if (state != ShouldStop) state = Running;
    }
    const bool stop = state == ShouldStop;
    stateMutex.unlock();
    return stop;
}

void BatchTask::ensureMetaData() {
    // An entry may exist with only some keys (a lookup creates one): the
    // file's keys it lacks are added, the entry's own values stay.
    const std::string path = shotPath + "/meta.txt";
    if (!QFileInfo::exists(QString::fromStdString(path))) return;
    ShotMetaDataRegistry::instance().readFile(shotId, path, true);
}

bool BatchTask::openShot(bool skipCameras) {
    // The new Shot is stored before it is opened, so a non-null shot does not prove that opening
    // worked; go by the return value.
    shot = std::make_shared<Shot>();
    // The job filters the motion it makes itself; no background filter may
    // work on its copy meanwhile.
    return shot->metaData(shotPath, shotId, skipCameras, false);
}

bool BatchTask::recordProcessed(const char* step, const std::set<std::string>& alsoKeys) {
    // The step is appended to what the file holds when it is written, and only
    // "Processed" (with the job's own keys) changes: a rating or comment given
    // while the job ran stays.
    ShotMetaDataRegistry& registry = ShotMetaDataRegistry::instance();
    const std::string path = shotPath + "/meta.txt";
    const std::string stepText = step;
    const auto append = [&stepText](const std::string& processed) {
        // "A" followed by step "B" gives "A;B"; an empty history gives "B" without a leading
        // semicolon.
        return processed.empty() ? stepText : processed + ";" + stepText;
    };
    std::set<std::string> keys;
    // Keys the job may have touched but did not change are left out, so the file's values for them
    // stay.
    const std::set<std::string> changed = registry.changedKeys(shotId);
    for (const std::string& k : alsoKeys)
        if (changed.count(k)) keys.insert(k);
    // A copy from before the step is added, needed to undo it when the write fails.
    const ShotMetaData entry = registry.get(shotId);
    // A history this process changed and did not write yet is the one to go on.
    if (!QFileInfo::exists(QString::fromStdString(path)) || changed.count("Processed")) {
        // A shot without meta.txt gets one from its entry (the step goes on the
        // entry's history).
        registry.setValue(shotId, "Processed", append(registry.value(shotId, "Processed")));
        keys.insert("Processed");
        if (registry.writeFile(shotId, path, true, nullptr, &keys)) return true;
        // Without this undo the entry would keep a step the file never got, and a second try would
        // turn "A;B" into "A;B;B".
        registry.with(shotId, [&](ShotMetaData& m) {
            const auto found = entry.find("Processed");
            if (found != entry.end()) m["Processed"] = found->second;
            else m.erase("Processed");
        });
        logWarning("PostProcessing: could not write %s", path.c_str());
        return false;
    }
    // The job's own keys go first: if they cannot be written, the history does not claim the step.
    if (!keys.empty() && !registry.writeFile(shotId, path, true, nullptr, &keys)) {
        logWarning("PostProcessing: could not write %s", path.c_str());
        return false;
    }
    const bool ok = registry.editFile(shotId, path, [&](const std::map<std::string, std::string>* file) {
        FileSystemDatabase::MetaEdit edit;
        // Without file contents the iterator is only a placeholder; the next line tests file
        // before it compares, and the history then starts with this step.
        const auto found = file ? file->find("Processed") : std::map<std::string, std::string>::const_iterator();
        edit.set["Processed"] = append(file && found != file->end() ? found->second : std::string());
        return edit;
    });
    if (!ok) logWarning("PostProcessing: could not write %s", path.c_str());
    return ok;
}

void BatchTask::reloadPlaybackIfShown(const std::string& directory) {
    std::shared_ptr<Shot> active = Shot::getActiveShot();
    if (!active || active->directory.empty() || cleanDirectory(active->directory) != cleanDirectory(directory))
        return;
    // A QPointer turns null when the interface is destroyed, so the queued call below can test it
    // again when it finally runs.
    QPointer<CWInterface> target = interface;
    QCoreApplication* app = QCoreApplication::instance();
    if (!target || !app) {
        logWarning("PostProcessing: can't load shotManagement plugin");
        return;
    }
    // The panel map belongs to the GUI thread: look the panel up there.
    QMetaObject::invokeMethod(
        app,
        [target] {
            std::shared_ptr<CWPlugin> panel = target ? target->getPlugin("shotManagement") : nullptr;
            if (!panel) {
                logWarning("PostProcessing: can't load shotManagement plugin");
                return;
            }
            // The slot is found by its name at run time, so renaming it in the panel would still
            // compile but no longer reload.
            QMetaObject::invokeMethod(panel.get(), "reloadPlaybackShot", Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

bool BatchTask::exportShot(const std::string& directory) {
    if (!shot || !exporter) return false;
    // The claim needs a real folder name, so an empty directory is resolved here, while the
    // exporter gets the argument as given. The claim lives until the export has returned.
    const std::string folder = directory.empty() ? shot->directory : directory;
    FolderClaim claim(folder.empty() ? std::string(".") : folder);
    return exporter(*shot, true, directory, "");
}

void BatchTask::waitForWake(double seconds) {
    std::unique_lock<std::mutex> lock(wakeMutex);
    // The flag lets a wake that came before the wait end it at once, and several early wakes count
    // as one. A time-out looks the same to the caller, who must check its own condition.
    wakeCondition.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return woken; });
    woken = false;
}

void BatchTask::wake() {
    {
        std::lock_guard<std::mutex> lock(wakeMutex);
        woken = true;
    }
    wakeCondition.notify_all();
}

// ---- TrackingTask

TrackingTask::TrackingTask(trackingParameters p, std::string path, shotid_t id)
    : BatchTask(std::move(path), id), parameters(std::move(p)) {}

TrackingTask::~TrackingTask() {
    // During destruction the call reaches no override of a further derived class, so such a class
    // has to stop and wait in its own destructor.
    requestStop();
    wait();
    unregister();
}

void TrackingTask::unregister() {
    // The exchange hands the id out once, so repeated calls unregister it a single time.
    const int32_t id = callbackId.exchange(-1);
    if (id != -1) RealTimeNodeGraph::instance().unregisterCallbacks(id);
}

std::string TrackingTask::getErrorMessage() {
    std::lock_guard<std::mutex> lock(errorLock);
    return errorMessage;
}

void TrackingTask::finishedCallback() {
    // Set before the wake, so the loop in trackingPass finds it true.
    trackingFinished = true;
    wake();
}

void TrackingTask::errorCallback(const std::string& text) {
    // Only keeps the latest text; trackingPass throws it after the run has finished.
    std::lock_guard<std::mutex> lock(errorLock);
    errorMessage = text;
}

void TrackingTask::actorScalingCallback(std::shared_ptr<ActorScalingResultBuffer>) {
    throw VellimException(-1, "RetrackingThread::actorScalingCallback: this should never happen!");
}

void TrackingTask::poseCallback(trackingOutput_t& out) {
    // Counts frames without a pose too. The panel hears of each eighth frame: of 100 frames the
    // 8th reports 0.08 and the 96th, the last report, 0.96.
    const uint32_t done = ++framesDone;
    if (done % 8 == 0) {
        progressPass = 2;
        const int32_t total = framesTotal;
        progress = total > 0 ? float(done) / float(total) : 0.0f;
        emit updateProgressSignal();
    }
    if (!out.pose || !out.filteredPose || !shot) return;
    const PoseBuffer& raw = *out.pose;
    const PoseBuffer& filtered = *out.filteredPose;
    const std::vector<PoseBuffer::SubPose>& rawSubposes = raw.getSubposes();
    const std::vector<PoseBuffer::SubPose>& filteredSubposes = filtered.getSubposes();
    VELLIM_CHECK(rawSubposes.size() == filteredSubposes.size());
    for (size_t i = 0; i < filteredSubposes.size(); ++i) {
        const int id = filteredSubposes[i].id;
        // Copies, because the shared values are overwritten below and the tracker's own buffers
        // must stay as they are.
        std::vector<float> rawSubpose(raw.subposeValues(i), raw.subposeValues(i) + rawSubposes[i].count);
        std::vector<float> filteredSubpose(filtered.subposeValues(i),
                                           filtered.subposeValues(i) + filteredSubposes[i].count);
        VellimMutexLocker lock(shot->actorLock);
        const auto found = shot->skeletons.find(id);
        if (found == shot->skeletons.end() || found->second.actorMode == ACTOR_MODE_PRELOADED) {
            logWarning("Retracking: skeleton %d not found in retracking shot!", id);
            continue;
        }
        ShotActor& actor = found->second;
        const std::shared_ptr<Skeleton> skel = actor.skeleton;
        VELLIM_CHECK(skel && skel->getNumDofs() == int(filteredSubpose.size()));
        VELLIM_CHECK(rawSubpose.size() == filteredSubpose.size());
        // Shared degrees of freedom take the actor's fixed value in both the raw and the filtered
        // pose.
        for (int j = 0; j < skel->getNumDofs(); ++j)
            if (skel->getDof(j)->isShared() && size_t(j) < actor.fixedPose.size())
                rawSubpose[size_t(j)] = filteredSubpose[size_t(j)] = actor.fixedPose[size_t(j)];
        DataTrack* track = actor.skeletonData.get();
        if (!track) continue;
        // Both tracks get the raw pose's time stamps, so their samples line up. A track that does
        // not exist is skipped.
        const auto add = [&](const char* name, const std::vector<float>& values) {
            const int index = track->findTrack(name);
            if (index < 0) return false;
            std::unique_ptr<Buffer> b(new PoseBuffer(values, raw.getTimestamp(), raw.extendedValue));
            b->setEndTimestamp(raw.getEndTimestamp());
            track->addBuffer(index, b);
            track->consolidate(index);
            return true;
        };
        add("poses", rawSubpose);
        add("filteredPoses", filteredSubpose);
    }
}

bool TrackingTask::trackingPass(const std::vector<trackingSkeletonEntry>& startActors, int from, int to,
                                const char* who) {
    VideoLoaderScheduler::instance().start();
    {
        std::lock_guard<std::mutex> lock(errorLock);
        // Otherwise a second pass would throw the error of the first.
        errorMessage.clear();
    }
    trackingFinished = false;
    // Both ends count: 10 to 19 and 19 to 10 are 10 frames each.
    framesTotal = (to >= from ? to - from : from - to) + 1;
    framesDone = 0;

    // The start actors go into a copy, so they do not pile up in parameters from pass to pass.
    trackingParameters p = parameters;
    for (const trackingSkeletonEntry& e : startActors) p.trackingSkeletons.push_back(e);

    RealTimeNodeGraph& graph = RealTimeNodeGraph::instance();
    // Registered before the start, so the run's first results reach the job.
    unregister();
    callbackId = graph.registerCallbacks([this](trackingOutput_t& o) { poseCallback(o); },
                                         [this](std::shared_ptr<ActorScalingResultBuffer> r) {
                                             actorScalingCallback(std::move(r));
                                         },
                                         [this] { finishedCallback(); },
                                         [this](const std::string& e) { errorCallback(e); });
    graph.setInternalShot(shot.get());
    // The graph holds a plain pointer to the shot; this takes it back on every way out, the throws
    // included.
    struct InternalShotRelease {
        RealTimeNodeGraph& g;
        ~InternalShotRelease() { g.setInternalShot(nullptr); }
    } release{graph};

    if (!graph.startShotTracking(p, from, to, trackingRunOptions())) {
        unregister();
        throw VellimException(4789, std::string(who) + ": Tracking could not start!");
    }
    while (!trackingFinished) {
        // Woken by the finish and by a stop request; the time-out only bounds
        // how long a missed wake-up could hold the job.
        waitForWake(1.0);
        // Tested before the state, so a run that finished just as a stop was asked for counts as
        // finished.
        if (trackingFinished) break;
        const State s = getState();
        if (s == ShouldStop || s == Stopped) {
            graph.finishTracking();
            VideoLoaderScheduler::instance().cancelAll();
            return false;
        }
    }
    graph.finishTracking();
    VideoLoaderScheduler::instance().cancelAll();
    const std::string error = getErrorMessage();
    if (!error.empty()) throw VellimException(17543, error);
    return true;
}
