#include "postprocessing/RecuttingThread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/shot/ShotFileSets.h"
#include "common/shot/ShotPaths.h"
#include "common/shot/Shot.h"
#include "core/buffer/DataBuffer.h"
#include "core/buffer/DataTrack.h"
#include "core/misc/StringUtils.h"
#include "core/misc/log.h"
#include "io/shot/FileSystemDatabase.h"
#include "io/video/StreamCopy.h"
#include "io/video/VideoLoaderMJPEG.h"
#include "postprocessing/ShotFolderRestorePoint.h"
#include "platform/WriteObserver.h"

namespace {

bool recutActorHasPoses(ShotActor& actor) {
    if (!actor.skeletonData) return false;
    const int index = actor.skeletonData->findTrack("poses");
    std::shared_ptr<DataBuffer> poses = index >= 0 ? actor.skeletonData->getBuffer(index) : nullptr;
    return poses && !poses->isEmpty();
}

// Recorded cameras a shot can have (its streams are "stream00" to "stream99"
// and beyond, three digits at most).
constexpr int MAX_RECORDED_CAMERAS = 1000;

// A camera's place among the shot's recorded cameras, the number its stream
// file carries: the number of the "stream<NN>.<ext>" file it was read from,
// else the place of its id in the shot's "CameraUids" (ids of the recorded
// cameras, in recording order); -1 when neither tells.
int recordedCameraPlace(VideoLoader& camera, const std::vector<uint64_t>& recordedUids) {
    const std::string path = camera.getFilename();
    const size_t slash = path.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string prefix = "stream";
    const size_t dot = name.find('.');
    if (name.compare(0, prefix.size(), prefix) == 0 && dot != std::string::npos && dot > prefix.size() &&
        dot - prefix.size() <= 3) {
        int place = 0;
        bool digits = true;
        for (size_t k = prefix.size(); k < dot; ++k) {
            if (name[k] < '0' || name[k] > '9') digits = false;
            else place = place * 10 + (name[k] - '0');
        }
        if (digits && place < MAX_RECORDED_CAMERAS) return place;
    }
    const uint64_t uid = camera.getUid();
    for (size_t k = 0; k < recordedUids.size() && k < size_t(MAX_RECORDED_CAMERAS); ++k)
        if (recordedUids[k] == uid) return int(k);
    return -1;
}

} // namespace

const char* const RecuttingThread::VIDEO_SOFTWARE_VERSION = "1.0.267v";

RecuttingThread::RecuttingThread(std::string path, shotid_t id, bool videos, bool calibration, bool motions,
                                 bool annotations)
    : BatchTask(std::move(path), id), reImportVideos(videos), reImportCalibration(calibration),
      reImportMotions(motions), reImportAnnotations(annotations) {}

RecuttingThread::~RecuttingThread() { wait(); }

void RecuttingThread::run() {
    try {
        work();
    } catch (const std::exception& e) {
        logWarning("Recutting %s: %s", shotPath.c_str(), e.what());
        endFailed(e.what());
    } catch (...) {
        logWarning("Recutting %s: unknown error", shotPath.c_str());
        endFailed("Recutting failed");
    }
}

void RecuttingThread::work() {
    beginRun("Recut");
    ensureMetaData();
    ShotMetaDataRegistry& registry = ShotMetaDataRegistry::instance();

    std::string cutFrom, cutFrames;
    bool haveFrom = false, haveFrames = false;
    cutFrom = registry.value(shotId, "CutFrom", &haveFrom);
    cutFrames = registry.value(shotId, "CutFrames", &haveFrames);
    if (!haveFrom || !haveFrames) {
        std::map<std::string, std::string> file;
        FileSystemDatabase::readMetaData(shotPath + "/meta.txt", file);
        if (!file.count("CutFrom") || !file.count("CutFrames")) {
            logWarning("Recutting %s: Shot was not cut from another shot", shotPath.c_str());
            endFailed("Shot was not cut from another shot");
            return;
        }
        cutFrom = file["CutFrom"];
        cutFrames = file["CutFrames"];
    }
    int first = 0, last = 0;
    if (std::sscanf(cutFrames.c_str(), "%d:%d", &first, &last) < 2) {
        logWarning("Recutting %s: Could not parse frame numbers, this shot was cut from, expecting <start>:<end>, e.g. "
                   "CutFrames 1031:145",
                   shotPath.c_str());
        endFailed("Could not parse frame numbers, this shot was cut from");
        return;
    }
    // An empty range would replace every video with one without frames.
    if (last < first) {
        logWarning("Recutting %s: the cut range %s ends before it begins", shotPath.c_str(), cutFrames.c_str());
        endFailed(formatString("The cut range %s ends before it begins", cutFrames.c_str()));
        return;
    }

    // The original is opened under the id of its own directory, so its
    // metadata never lands in another shot's entry.
    auto original = std::make_unique<Shot>();
    if (!original->metaData(cutFrom, normalizeShotPath(cutFrom), false, false)) {
        const std::string candidate =
            QDir(QString::fromStdString(shotPath + "/../") + QDir(QString::fromStdString(cutFrom)).dirName())
                .absolutePath()
                .toStdString();
        logWarning("Recutting %s: Could not load original shot from %s, trying %s", shotPath.c_str(), cutFrom.c_str(),
                   candidate.c_str());
        original = std::make_unique<Shot>();
        if (!original->metaData(candidate, normalizeShotPath(candidate), false, false)) {
            logWarning("Recutting %s: Could not load original shot from %s", shotPath.c_str(), candidate.c_str());
            endFailed(formatString("Could not load original shot %s or %s", cutFrom.c_str(), candidate.c_str()));
            return;
        }
        cutFrom = candidate;
        registry.setValue(shotId, "CutFrom", candidate);
    }

    // What an interrupted recut left goes first; then everything this one
    // writes is one change of the cut shot: a step that fails takes the steps
    // before it back.
    recoverInterruptedSaves(shotPath);
    ShotFolderRestorePoint restorePoint(shotPath);
    if (!restorePoint.take()) {
        endFailed("Could not prepare " + shotPath + " for the recut");
        return;
    }
    const auto fail = [&](const std::string& message) {
        logWarning("Recutting %s: %s", shotPath.c_str(), message.c_str());
        endFailed(restorePoint.restore() ? message : message + "; " + restorePoint.failure());
    };

    if (reImportVideos) {
        // Every new video is written beside its target and put in place only
        // when all of them are complete: a crash half-way leaves the old videos.
        std::vector<std::pair<std::string, std::string>> staged;
        const auto discard = [&staged] {
            for (const auto& s : staged) QFile::remove(QString::fromStdString(s.first));
        };
        for (size_t i = 0; i < original->cameras.size(); ++i) {
            auto* avi = dynamic_cast<VideoLoaderMJPEG*>(original->cameras[i]);
            if (!avi) {
                logWarning("Recutting %s: trying to cut a live shot or what?", shotPath.c_str());
                continue;
            }
            // The stream keeps the camera's place among the recorded cameras:
            // with an earlier stream missing, its place is not its position
            // among the cameras that opened.
            const int place = recordedCameraPlace(*avi, original->cameraUids);
            if (place < 0) {
                discard();
                fail(formatString("Could not tell which recorded camera %s is", avi->getFilename().c_str()));
                return;
            }
            const std::string target = formatString("%s/stream%02d.avi", shotPath.c_str(), place);
            const std::string temporary = target + ".recut";
            // Written by a copy and a rename of their own: the restore point
            // learns of both names here.
            platform::announceWrite(target);
            platform::announceWrite(temporary);
            staged.emplace_back(temporary, target);
            if (copyStream(*avi, temporary, first, last, VIDEO_SOFTWARE_VERSION) != StreamCopy::copied) {
                discard();
                fail(formatString("Could not copy frames %d to %d of camera %d into %s", first, last, place,
                                  target.c_str()));
                return;
            }
        }
        for (const auto& s : staged)
            if (std::rename(s.first.c_str(), s.second.c_str()) != 0) {
                logWarning("Recutting %s: could not move %s to %s: %s", shotPath.c_str(), s.first.c_str(),
                           s.second.c_str(), std::strerror(errno));
                discard();
                fail("Could not write " + s.second);
                return;
            }
    }
    logNote("Recutting %s from %s: re-exporting %s%s%s", shotPath.c_str(), cutFrom.c_str(),
            reImportCalibration ? " calibration" : "", reImportMotions ? " motion" : "",
            reImportAnnotations ? " annotations" : "");
    if (reImportCalibration && !original->writeCalibrationAndBackgrounds(shotPath, true, false, false)) {
        fail("Could not write the calibration and background images into " + shotPath);
        return;
    }
    if (reImportMotions) {
        if (original->skeletons.empty()) logNote("no skeletons to recut in original shot");
        for (int id : original->actorIds()) {
            auto it = original->skeletons.find(id);
            if (it == original->skeletons.end() || !recutActorHasPoses(it->second)) continue;
            std::string path;
            if (!original->writeActorWithMotion(id, shotPath, first, last, &path)) {
                const std::string name = path.size() > 5 ? QFileInfo(QString::fromStdString(path))
                                                               .completeBaseName()
                                                               .toStdString()
                                                         : std::to_string(id);
                fail("Could not write the skeleton and motion of actor " + name + " into " + shotPath);
                return;
            }
        }
    }
    if (reImportAnnotations && !original->writeAnnotations(shotPath, first, last)) {
        fail("Could not write " + shotPath + "/annotations.txt");
        return;
    }
    if (!recordProcessed("recut", {"CutFrom"})) {
        fail("Could not write " + shotPath + "/meta.txt");
        return;
    }
    restorePoint.keep();
    // Only a whole recut is shown: the playback shot is reloaded once it is complete.
    if (reImportMotions) reloadPlaybackIfShown(shotPath);
    endFinished();
}
