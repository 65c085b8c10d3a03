/*
 * Runs three kinds of queue job and turns their outcome into an entry status. The remote export
 * finds the archives that hold the take, asks them to export it, then polls until the slowest is
 * done or a stop arrives. The re-export loads its own copy of the shot and exports it, and the
 * download just reports that it is unavailable. Where there is a work method, run wraps it so that
 * a thrown exception becomes a failed entry. An archive is used only under its own lock.
 */
#include "postprocessing/ExportThreads.h"

#include <QDir>
#include <QString>

#include <algorithm>

#include "common/shot/BatchProcessingList.h"
#include "common/shot/RemoteArchive.h"
#include "core/misc/SettingsAccess.h"
#include "core/misc/StringUtils.h"
#include "core/misc/log.h"

RemoteExportThread::RemoteExportThread(std::string path, shotid_t id) : BatchTask(std::move(path), id) {}
// The polling loop in work ends on a stop request, so asking first keeps the wait short. The wait
// is needed because the thread still uses this object.
RemoteExportThread::~RemoteExportThread() {
    requestStop();
    wait();
}

// The slash is added before hashing so that "a/b" and "/a/b" give the same id; a difference in
// letter case still changes it.
uint64_t RemoteExportThread::remoteTakeId(shotid_t id, const std::string& path) {
    if (id & 0x100000000ull) return id;
    const std::string p = !path.empty() && path[0] == '/' ? path : "/" + path;
    return uint64_t(murmurHash3(p.data(), p.size(), 0x12345u));
}

int RemoteExportThread::videoFormatCode(const std::string& pattern) {
    const auto endsWith = [&pattern](const char* end) {
        const std::string e(end);
        // The size test comes first because the unsigned subtraction would wrap for a pattern
        // shorter than the ending. The dot is part of the ending, so "x.zpng" does not match
        // ".png"; ".PNG" matches nothing.
        return pattern.size() >= e.size() && pattern.compare(pattern.size() - e.size(), e.size(), e) == 0;
    };
    if (endsWith(".avi")) return 1;
    if (endsWith(".raw")) return 2;
    if (endsWith(".zpng")) return 4;
    if (endsWith(".png")) return 3;
    if (endsWith(".jpg")) return 5;
    if (endsWith(".vp8")) return 7;
    logWarning("unrecognized video format: %s", pattern.c_str());
    return 0;
}

void RemoteExportThread::run() {
    try {
        work();
    } catch (const std::exception& e) {
        logWarning("Remote Export %s: %s", shotPath.c_str(), e.what());
        endFailed(e.what());
    }
}

void RemoteExportThread::work() {
    beginRun("Remote Export");
    if (shotPath.empty() || shotPath[0] != '/') shotPath.insert(shotPath.begin(), '/');
    const uint64_t takeId = remoteTakeId(shotId, shotPath);
    const std::vector<std::shared_ptr<RemoteArchive>> archives = remoteArchives();

    bool held = false;
    for (const std::shared_ptr<RemoteArchive>& archive : archives) {
        VellimMutexLocker lock(archive->lock);
        if (!archive->takes.count(takeId)) continue;
        held = true;
        const QDir base(QString::fromStdString(settingText("recording/exportGlobalPath", "")));
        // An absolute pattern is kept as it is, a relative one is joined to the base: with base
        // /data, out/a.avi becomes /data/out/a.avi.
        const auto absolute = [&base](const char* key) {
            return base.absoluteFilePath(QString::fromStdString(settingText(key, ""))).toStdString();
        };
        const std::string video = absolute("recording/exportPattern");
        const std::string metaData = absolute("recording/exportMetaDataPattern");
        const std::string timestamps = absolute("recording/exportTimestampsPattern");
        const std::string calibration = absolute("recording/exportCalibrationPattern");
        const std::string agisoft = absolute("recording/exportAgisoftPattern");
        const std::string cameraLabel = settingText("recording/cameraLabelPattern", "");
        const bool undistort = settingBool("recording/undistortOnExport", false);
        const bool rotateUp = settingBool("recording/rotateUpOnExport", false);
        const bool whiteBalance = settingBool("recording/whiteBalanceOnExport", false);
        const bool dummyImages = settingBool("recording/storeDummyImages", false);
        const int format = videoFormatCode(video);
        logNote("sending Export Take %zx to archive %s %s %s%s%s", size_t(takeId), archive->getName(), video.c_str(),
                metaData.c_str(), undistort ? " undistort" : "", rotateUp ? " rotate up" : "");
        archive->exportTake(takeId, format, 80, video, metaData, timestamps, calibration, agisoft, cameraLabel,
                            undistort, rotateUp, whiteBalance, dummyImages);
    }
    // Nothing was sent anywhere: that is no export.
    if (!held) {
        const std::string message = formatString("no remote archive holds take %zx", size_t(takeId));
        logWarning("Remote Export %s: %s", shotPath.c_str(), message.c_str());
        endFailed(message);
        return;
    }

    progress = 0;
    for (;;) {
        {
            // A pause ends this job just as a stop does: both leave the loop and cancel the take.
            // The lock is released before the wait.
            VellimMutexLocker lock(stateMutex);
            if (state == ShouldStop || state == ShouldPause) break;
        }
        // Polled every 100 ms; a stop request ends the wait at once.
        waitForWake(0.1);
        // Starts high so that the slowest archive decides: answers of 0.4, 1 and -1 give 0.4, as
        // negative ones are skipped. If all are negative, p stays 200 and passes the finish test
        // below.
        float p = 200;
        for (const std::shared_ptr<RemoteArchive>& archive : archives) {
            VellimMutexLocker lock(archive->lock);
            const float q = archive->getTakeProgress(takeId);
            if (q >= 0) p = std::min(p, q);
        }
        // While the loop runs, progress is below 1, so a p of 1 or more differs from it and
        // reaches the finish test.
        if (p != progress) {
            progress = p;
            emit updateProgressSignal();
            if (p >= 1) {
                endFinished();
                return;
            }
        }
    }
    for (const std::shared_ptr<RemoteArchive>& archive : archives) {
        VellimMutexLocker lock(archive->lock);
        archive->cancelTake(takeId);
    }
    endStopped();
}

ExportToLocalThread::ExportToLocalThread(std::string path, shotid_t id) : BatchTask(std::move(path), id) {}
ExportToLocalThread::~ExportToLocalThread() { wait(); }

void ExportToLocalThread::run() {
    logWarning("Download: not compiled with remote archive support! (WITH_REMOTE_CAMERA)");
    {
        VellimMutexLocker lock(stateMutex);
        // The thread ends Finished although its entry is marked failed: the panel takes the next
        // waiting entry only after a Finished job, so this one does not hold up the queue.
        state = Finished;
    }
    setEntryStatus(BatchProcessingList::instance(), shotId, BatchProcessingList::STATUS_FAILED,
                   "Download: not compiled with remote archive support! (WITH_REMOTE_CAMERA)");
}

ReExportThread::ReExportThread(std::string path, shotid_t id) : BatchTask(std::move(path), id) {}
ReExportThread::~ReExportThread() { wait(); }

void ReExportThread::run() {
    try {
        work();
    } catch (const std::exception& e) {
        logWarning("Re-Export %s: %s", shotPath.c_str(), e.what());
        endFailed(e.what());
    }
}

// A failing step reports through endFailed and returns, so endFinished is reached only when both
// the load and the export succeeded.
void ReExportThread::work() {
    beginRun("Re-Export");
    ensureMetaData();
    // The job exports a copy of its own, as the shot list's re-export does:
    // the playback shot is never touched from this thread.
    if (!openShot(false)) {
        endFailed(formatString("Could not load shot %s", shotPath.c_str()));
        return;
    }
    if (!exportShot(shotPath)) {
        endFailed(formatString("Could not export %s", shotPath.c_str()));
        return;
    }
    endFinished();
}
