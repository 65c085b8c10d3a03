// "Export In to Out...": the frames between the in and out points become a new
// shot beside the source, exported like any shot.
//
// The command runs on the GUI thread up to the new tree entry and its metadata;
// the copying runs on an "Export SubSequence" thread that gets everything it
// needs in its job (the directories included), so it never reads the panel's
// maps while the GUI thread changes them. The new shot is built in a staging
// folder beside the entry's (empty) directory and takes its name once every
// file is written (shotmanagement/NewShotStaging.h): a cut killed halfway is
// never listed as a shot. A recorded source stays alive through the job's
// shared pointer even when another shot is loaded meanwhile.
#include "shotmanagement/CWPluginShotManagement.h"

#include <QCompleter>
#include <QLineEdit>
#include <QStringList>
#include <QTreeWidgetItem>

#include <QSignalBlocker>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cinttypes>
#include <map>
#include <memory>
#include <stdexcept>
#include <cstring>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include "common/settings/UiSettings.h"
#include "common/shot/ExportJobs.h"
#include "common/shot/Shot.h"
#include "common/shot/ShotDuration.h"
#include "common/shot/ShotFileSets.h"
#include "core/buffer/DataTrack.h"
#include "core/image/ImageBuffer.h"
#include "core/misc/Rational.h"
#include "core/misc/ThreadWarnings.h"
#include "core/misc/StringUtils.h"
#include "core/misc/VellimTime.h"
#include "core/misc/log.h"
#include "io/shot/FileSystemDatabase.h"
#include "io/video/AviStreamReader.h"
#include "io/video/VideoLoaderMJPEG.h"
#include "io/video/StreamCopy.h"
#include "io/video/VideoWriter.h"
#include "platform/TemporaryFiles.h"
#include "platform/WriteObserver.h"
#include "platform/WriteRefusal.h"
#include "shotmanagement/DirectoryScannerThread.h"
#include "shotmanagement/ExportDialog.h"
#include "shotmanagement/NewShotStaging.h"
#include "shotmanagement/PlaybackStream.h"
#include "shotmanagement/ShotManagementPanelForm.h"
#include "shotmanagement/ShotTreeWidget.h"
#include "shotmanagement/TimelineWidget.h"

namespace {

constexpr int MAX_RECENT_NAMES = 20;
const char* const RECENT_NAMES_KEY = "recording/subSequenceNames";
// The writers' own lines name temporary files and repeat the reason; the box
// says what the user needs and leaves them to the log.
const char* const NOTHING_KEPT = "Nothing of it is kept; the log holds what each writer said.";
const char* const SOFTWARE_VERSION = "1.0.267v 2025-04-08 16:30:17 +0200 f9a7e907f";

// frames x 10^6 / rate microseconds, each product reduced, then truncated.
int64_t framesToMicroseconds(int64_t frames, Rational rate) {
    if (rate.num == 0) return 0;
    const Rational us =
        multiplyRationalByInteger(multiplyRationalByInteger(invertRational(rate), frames), 1000000);
    return us.den == 0 ? 0 : us.num / us.den;
}

// The recent names after using name: stored split at ";" (empty parts kept),
// name moved or put to the front, at most MAX_RECENT_NAMES kept.
QStringList updatedRecentNames(const QString& stored, const QString& name) {
    QStringList names = stored.split(';');
    const int at = names.indexOf(name);
    if (at >= 0) names.removeAt(at);
    names.prepend(name);
    while (names.size() > MAX_RECENT_NAMES) names.removeLast();
    return names;
}

// "camera 2" or "cameras 0, 1 and 3".
std::string cameraList(const std::vector<int>& cameras) {
    std::string text = cameras.size() == 1 ? "camera " : "cameras ";
    for (size_t k = 0; k < cameras.size(); ++k) {
        if (k > 0) text += k + 1 == cameras.size() ? " and " : ", ";
        text += std::to_string(cameras[k]);
    }
    return text;
}

// The staging folder beside the new shot's reserved directory; empty (with
// a warning) when it cannot be made.
std::string stageCut(const std::string& finalPath) {
    const size_t slash = finalPath.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : finalPath.substr(0, slash);
    const std::string name = slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
    const std::string staging = createStagingFolder(folder, name);
    if (staging.empty()) logWarning("ShotManagement: no folder to build the cut %s in", finalPath.c_str());
    return staging;
}

// A cut that failed before it took its name leaves nothing half written.
void dropStagedCut(const std::string& staging) {
    if (staging.empty()) return;
    removeStagedShot(staging);
    releaseStagingFolder(staging);
}

// The first write of a cut that the system refused: the file as it would be
// named in the finished shot, and why, in words.
struct RefusedWrite {
    std::string file;
    std::string reason;
    bool refused() const { return !file.empty(); }
};

// What the writers name in the staging folder is named as the user will
// look for it: in the shot's own folder.
std::string inPlace(const std::string& text, const std::string& staging, const std::string& finalPath) {
    if (staging.empty()) return text;
    std::string out = text;
    for (size_t at = out.find(staging); at != std::string::npos; at = out.find(staging, at + finalPath.size()))
        out.replace(at, staging.size(), finalPath);
    return out;
}

// The errors by which a system refuses to create, write, sync or rename a file.
const int REFUSALS[] = {ENOSPC, EDQUOT, EIO,     EROFS, EACCES,       EPERM,  EFBIG, ENOENT, ENOTDIR, EISDIR,
                        EEXIST, ENOLCK, EBADF,  EBUSY, ENAMETOOLONG, EMFILE, ENFILE, EXDEV, ETXTBSY, ENOTEMPTY};

// The writers answer only whether they wrote. The reason in words is the
// refusal the writers at the bottom noted for this thread, else in what they
// logged (their lines name the file and the system's text), else in errno
// right after the call.
std::string systemReason(const platform::WriteRefusal& noted, const std::vector<std::string>& said, int error) {
    if (noted.refused()) return std::strerror(noted.error);
    for (const std::string& line : said)
        for (int refusal : REFUSALS)
            if (line.find(std::strerror(refusal)) != std::string::npos) return std::strerror(refusal);
    for (int refusal : REFUSALS)
        if (error == refusal) return std::strerror(refusal);
    return "it could not be written";
}

bool isFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool hasPoses(ShotActor& actor) {
    if (!actor.skeletonData) return false;
    const int track = actor.skeletonData->findTrack("poses");
    std::shared_ptr<DataBuffer> poses = track >= 0 ? actor.skeletonData->getBuffer(track) : nullptr;
    return poses && poses->size() > 0;
}

// The actors with poses, their motion of in..out and the annotations of the
// range. The actor writer updates the actors' records as it writes, and the
// user edits actors and annotations on the GUI thread, so this runs there.
// Every writer here writes a new file into the empty staging folder, so a
// writer that answers false was refused by the system: the cut is not whole.
RefusedWrite writeCutActorsAndAnnotations(Shot& source, const std::string& newDir, int in, int out,
                                          const ThreadWarnings& said) {
    RefusedWrite refused;
    const platform::WriteRefusalWatch watch;
    for (auto& entry : source.skeletons) {
        if (!hasPoses(entry.second)) continue;
        // The actor writer records where it wrote; the source's actor must go on
        // naming its own file, not the cut's.
        std::map<std::string, std::string>& actorMeta = entry.second.meta;
        const auto named = actorMeta.find("Filename");
        const bool hadFile = named != actorMeta.end();
        const std::string file = hadFile ? named->second : std::string();
        std::string written;
        errno = 0;
        bool ok = source.writeActor(entry.first, newDir, &written);
        int error = errno;
        std::string failed = written.empty() ? newDir + "/" : written;
        if (ok) {
            errno = 0;
            ok = source.writeMotion(entry.first, newDir, in, out);
            error = errno;
            if (!written.empty()) failed = written.substr(0, written.size() - 4) + "motion";
        }
        if (hadFile)
            actorMeta["Filename"] = file;
        else
            actorMeta.erase("Filename");
        if (!ok) return {failed, systemReason(watch.first(), said.lines(), error)};
    }
    errno = 0;
    if (!source.writeAnnotations(newDir, in, out))
        refused = {newDir + "/annotations.txt", systemReason(watch.first(), said.lines(), errno)};
    return refused;
}

// The calibration writer also answers false for a calibration it leaves out
// by design (a camera it has no record of): only a file it began and that is
// not there afterwards is a refused write.
RefusedWrite writeCutCalibration(Shot& source, const std::string& newDir, const ThreadWarnings& said) {
    std::vector<std::string> begun;
    const platform::WriteRefusalWatch watch;
    const platform::WriteObserver outer =
        platform::setThreadWriteObserver([&begun](const std::string& target) { begun.push_back(target); });
    errno = 0;
    const bool ok = source.writeCalibrationAndBackgrounds(newDir, true, false, false);
    const int error = errno;
    platform::setThreadWriteObserver(outer);
    if (ok) return {};
    for (const std::string& target : begun)
        if (!isFile(target)) return {target, systemReason(watch.first(), said.lines(), error)};
    return {};
}

} // namespace

void CWPluginShotManagement::exportSubSequence(Shot_p shot) {
    try {
        // The shot to cut: the given one, else the active one, else the live shot
        // (which lives as long as the program and needs no holder).
        Shot_p holder = shot ? shot : Shot::getActiveShot();
        Shot* source = holder ? holder.get() : Shot::getLiveShot();
        if (!source) return;

        TimelineWidget* timeline = form->tickLabels;
        int in = timeline->inPoint;
        if (in < 0) {
            logNote("ShotManagement: In point not set, exporting from the beginning");
            in = 0;
        }
        const int n = int(std::min<unsigned>(source->durationInFrames(), unsigned(INT32_MAX)));
        int out = timeline->outPoint;
        if (out < 0 || out >= n) {
            if (n == 0) {
                logNote("ShotManagement: Shot has no frames to export");
                return;
            }
            out = n - 1;
        }
        // An in point behind the out point would make a shot of a negative
        // number of frames.
        if (in > out) {
            logImportant("ShotManagement: the in point (frame %d) lies after the out point (frame %d), nothing "
                         "to export",
                         in + 1, out + 1);
            return;
        }

        UiSettings& settings = UiSettings::instance();
        const QString stored = settings.getText(RECENT_NAMES_KEY, QString());
        // Over the main window: it inherits the window's sheet and stays in front of it.
        ExportDialog dialog(interface ? interface->mainWindow : nullptr);
        dialog.setWindowTitle("Export As...");
        dialog.name->setPlaceholderText("directory name");
        auto* completer = new QCompleter(stored.split(';'), dialog.name);
        completer->setCaseSensitivity(Qt::CaseInsensitive);
        dialog.name->setCompleter(completer);
        if (dialog.exec() != QDialog::Accepted) return;

        QString typed = dialog.name->text();
        if (typed.isEmpty()) {
            logImportant("ShotManagement: Please specify a name for the new shot");
            return;
        }
        typed.replace(';', '-');
        settings.setString(RECENT_NAMES_KEY, updatedRecentNames(stored, typed).join(';'));

        if (!recordTargetItem) return;
        std::string name = typed.toStdString();
        // The entry's directory only reserves the name until the cut is whole.
        std::string notMade;
        QTreeWidgetItem* entry = createShotEntryAfter(recordTargetItem, false, name, false, &notMade);
        if (!entry) {
            // A read-only project, a folder of another user's: the user asked
            // for a shot and must hear that there is none.
            logWarning("ShotManagement: the new shot %s cannot be made: %s", name.c_str(), notMade.c_str());
            showPanelWarning("Export As New Shot",
                             QString::fromStdString("The new shot " + name + " cannot be made: its folder " + notMade +
                                                    "."));
            return;
        }

        SubSequenceJob job;
        job.shot = holder;
        job.source = source;
        job.in = in;
        job.out = out;
        job.newId = shotid_t(entry->data(0, SHOT_DATA_ID).toULongLong());
        job.driver = exportDriver();
        job.link = exportLink.link;
        const auto newPath = shotPaths.find(job.newId);
        if (newPath == shotPaths.end()) return;
        job.newDirectory = newPath->second;
        {
            ThreadWarnings why;
            job.stagingDirectory = stageCut(job.newDirectory);
            if (job.stagingDirectory.empty()) {
                // The staging folder's name means nothing to the user; the
                // reason the system gave does ("could not create <path>: <why>").
                std::string reason = "no folder could be made beside it";
                for (const std::string& line : why.lines()) {
                    const size_t colon = line.rfind(": ");
                    if (line.compare(0, 17, "could not create ") == 0 && colon != std::string::npos)
                        reason = line.substr(colon + 2);
                }
                dropCutEntry(job.newId, job.newDirectory);
                showPanelWarning("Export As New Shot",
                                 QString::fromStdString("The new shot " + job.newDirectory +
                                                        " was not made: its files cannot be written there: " + reason +
                                                        "."));
                return;
            }
        }
        const auto sourcePath = shotPaths.find(source->shotId);
        job.sourceDirectory = sourcePath != shotPaths.end() ? sourcePath->second : source->directory;

        const int64_t offset = framesToMicroseconds(in, source->framerate);
        int64_t start = 0;
        if (__builtin_add_overflow(shotStartTimestamp(*source), offset, &start)) start = INT64_MAX;
        const int count = out - in + 1;
        ShotMetaDataRegistry& registry = ShotMetaDataRegistry::instance();
        registry.with(job.newId, [&](ShotMetaData& meta) {
            meta["CutFrom"] = job.sourceDirectory;
            meta["CutFrames"] = formatString("%d:%d", in, out);
            meta["DurationInFrames"] = formatString("%d", count);
            meta["Duration"] = shotDurationText(framesToMicroseconds(count, source->framerate));
            meta["Time"] = formatLocalTime(start, true);
            meta["StartTimestamp"] = formatString("%" PRId64, start);
        });
        updateItemColumns(entry, registry.get(job.newId));

        logNote("ShotManagement: cutting frames %d to %d of %s into %s", in, out, job.sourceDirectory.c_str(),
                job.newDirectory.c_str());
        ThreadWarnings said;
        const RefusedWrite refused = writeCutActorsAndAnnotations(*source, job.stagingDirectory, in, out, said);
        if (refused.refused()) {
            const std::string file = inPlace(refused.file, job.stagingDirectory, job.newDirectory);
            logWarning("ShotManagement: the cut %s is not made: %s could not be written: %s", job.newDirectory.c_str(),
                       file.c_str(), refused.reason.c_str());
            dropStagedCut(job.stagingDirectory);
            dropCutEntry(job.newId, job.newDirectory);
            showPanelWarning("Export As New Shot",
                             QString::fromStdString("The new shot " + job.newDirectory + " was not made: " + file +
                                                    " could not be written: " + refused.reason + ".\n" +
                                                    NOTHING_KEPT));
            return;
        }
        startNamedThread("Export SubSequence", [job]() mutable { runSubSequenceExport(std::move(job)); }, 1);
    } catch (const std::exception& e) {
        logWarning("ShotManagement: exporting the sub-sequence failed: %s", e.what());
    }
}

void CWPluginShotManagement::runSubSequenceExport(SubSequenceJob job) {
    // What the writers say during the cut is what the user is told when it fails.
    ThreadWarnings capture;
    const char* const title = "Export As New Shot";
    bool named = false; // the cut took its name: it is the user's shot from then on
    try {
        Shot& source = *job.source;
        // Everything is written into the staging folder, which takes the
        // shot's name once the shot is whole.
        const std::string& newDir = job.stagingDirectory;
        const bool live = job.source == Shot::getLiveShot();
        const std::vector<VideoLoader*> cameras = source.cameras;
        std::vector<int> notCut, cutShort;
        for (size_t i = 0; i < cameras.size(); ++i) {
            const int camera = int(i);
            auto* avi = dynamic_cast<VideoLoaderMJPEG*>(cameras[i]);
            if (!avi) {
                if (live) {
                    logWarning("ShotManagement: trying to cut a live shot or what?");
                } else {
                    // Videos of other containers and codecs (an MP4 copied into
                    // a new shot, MPEG-4) have frames that depend on each
                    // other: they cannot be cut without decoding.
                    const std::string file = cameras[i] ? cameras[i]->getFilename() : std::string();
                    logWarning("ShotManagement: the video of camera %d (%s) is not an AVI stream of single frames; "
                               "its frames cannot be copied without decoding, so the cut %s has no video of it",
                               camera, file.empty() ? "no file" : file.c_str(), job.newDirectory.c_str());
                }
                notCut.push_back(camera);
                continue;
            }
            // The copy keeps the camera's number among the recorded cameras:
            // its calibration entry and images are written under that number.
            const std::string path = formatString("%s/stream%02d.avi", newDir.c_str(), source.recordedCameraPlace(i));
            int error = 0;
            const platform::WriteRefusalWatch watch;
            const StreamCopy copied = copyStream(*avi, path, job.in, job.out, SOFTWARE_VERSION, &error);
            if (copied == StreamCopy::refused) {
                refusedCut(job, path, systemReason(watch.first(), capture.lines(), error));
                return;
            }
            if (copied == StreamCopy::notCopied) notCut.push_back(camera);
            if (copied == StreamCopy::short_) cutShort.push_back(camera);
        }

        const platform::WriteRefusalWatch metaWatch;
        if (!ShotMetaDataRegistry::instance().writeFile(job.newId, newDir + "/meta.txt", true)) {
            // The registry's reason names the file: "<path>: <why>".
            std::string why = ShotMetaDataRegistry::instance().writeFailure(job.newId);
            const std::string prefix = newDir + "/meta.txt: ";
            if (why.compare(0, prefix.size(), prefix) == 0) why = why.substr(prefix.size());
            refusedCut(job, newDir + "/meta.txt", why.empty() ? systemReason(metaWatch.first(), capture.lines(), 0)
                                                                 : why);
            return;
        }
        const RefusedWrite calibration = writeCutCalibration(source, newDir, capture);
        if (calibration.refused()) {
            refusedCut(job, calibration.file, calibration.reason);
            return;
        }

        std::string reason;
        if (!moveStagedShotIntoPlace(newDir, job.newDirectory, reason)) {
            refusedCut(job, job.newDirectory, reason);
            return;
        }
        releaseStagingFolder(newDir);
        named = true;

        const bool complete = notCut.empty() && cutShort.empty();
        bool exported = false;
        if (complete) {
            auto cut = std::make_unique<Shot>();
            cut->metaData(job.newDirectory, job.newId, false, true);
            // The new folder is a tree entry already: a Re-Export of it must
            // not write there at the same time.
            FolderClaim claim(job.newDirectory);
            exported = job.driver && job.driver(*cut, true, std::string(), std::string());
        }
        // The last line comes after the source is let go, so whoever waits for
        // it finds the thread done with every shot.
        job.shot.reset();
        if (!complete) {
            // Exports of a shot whose videos are missing or end early would
            // pass for a whole cut.
            std::string why;
            if (!notCut.empty()) why = "no video of " + cameraList(notCut);
            if (!cutShort.empty())
                why += (why.empty() ? "the video of " : "; the video of ") + cameraList(cutShort) + " ends early";
            tellExportFailure(job.link, title,
                              "The new shot " + job.newDirectory + " is incomplete and was not exported: " + why + ".",
                              capture.lines());
            logWarning("ShotManagement: the cut %s is incomplete and was not exported: %s",
                       job.newDirectory.c_str(), why.c_str());
        } else if (exported) {
            logNote("ShotManagement: the cut %s is written and exported", job.newDirectory.c_str());
        } else {
            tellExportFailure(job.link, title,
                              "The new shot " + job.newDirectory + " is written, but its export failed:",
                              capture.lines());
            logWarning("ShotManagement: the cut %s is written, but its export failed", job.newDirectory.c_str());
        }
    } catch (const std::exception& e) {
        job.shot.reset();
        if (!named) {
            dropStagedCut(job.stagingDirectory);
            queueDropCutEntry(job);
        }
        logWarning("ShotManagement: cutting into %s failed: %s", job.newDirectory.c_str(), e.what());
        tellExportFailure(job.link, title, "Cutting into " + job.newDirectory + " failed:", capture.lines());
    } catch (...) {
        job.shot.reset();
        if (!named) {
            dropStagedCut(job.stagingDirectory);
            queueDropCutEntry(job);
        }
        logWarning("ShotManagement: cutting into %s failed", job.newDirectory.c_str());
        tellExportFailure(job.link, title, "Cutting into " + job.newDirectory + " failed:", capture.lines());
    }
}

void CWPluginShotManagement::queueDropCutEntry(const SubSequenceJob& job) {
    // The row and the reserved folder go on the GUI thread, which owns the tree.
    const shotid_t id = job.newId;
    const std::string folder = job.newDirectory;
    onPanelLater(job.link, [id, folder](CWPluginShotManagement& panel) { panel.dropCutEntry(id, folder); });
}

void CWPluginShotManagement::refusedCut(SubSequenceJob& job, const std::string& file, const std::string& reason) {
    job.shot.reset();
    const std::string shown = inPlace(file, job.stagingDirectory, job.newDirectory);
    dropStagedCut(job.stagingDirectory);
    logWarning("ShotManagement: the cut %s is not made: %s could not be written: %s", job.newDirectory.c_str(),
               shown.c_str(), reason.c_str());
    queueDropCutEntry(job);
    tellExportFailure(job.link, "Export As New Shot",
                      "The new shot " + job.newDirectory + " was not made: " + shown + " could not be written: " +
                          reason + ".",
                      {NOTHING_KEPT});
}

void CWPluginShotManagement::dropCutEntry(shotid_t id, const std::string& folder) {
    // The reserved folder goes only while empty. Files the user put into the
    // listed entry meanwhile (a rating) keep it, and its row, as they are.
    if (folder.empty() || (::rmdir(folder.c_str()) != 0 && errno != ENOENT)) return;
    if (QTreeWidgetItem* item = findShotItem(form->shotList->invisibleRootItem(), id)) {
        ShotTreeWidget* tree = form->shotList;
        if (recordTargetItem == item) recordTargetItem = item->parent();
        const QSignalBlocker blocker(tree);
        delete item;
    }
    shotPaths.erase(id);
    ShotMetaDataRegistry::instance().erase(id);
}
