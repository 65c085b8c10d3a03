// Writing a shot back into a shot directory: calibration and background images,
// the actors' characters, metadata and motion, annotations, device data and
// meta.txt. Every file goes through a temporary file beside its target, so a
// failed or interrupted write leaves the previous file as it was. A save of
// the whole shot stages all its files and writes them as one set
// (StagedFileSet, ShotFileSets.h), so that no actor, annotation or key of one
// save is ever seen beside those of another; an actor written on its own goes
// as a set of its own files, so that its skeleton and motion never come from
// two different saves. A save in which the system refused any of its files (a
// full disk, a read-only folder) puts none of them into place, and says which
// file and why (Shot::saveFailure); a writer that keeps a file as it is on
// purpose does not hold back the others.
#include "common/shot/Shot.h"
#include "common/shot/ShotFileSets.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <map>
#include <memory>
#include <set>
#include <sys/stat.h>

#include "core/buffer/BackgroundModelBuffer.h"
#include "core/buffer/DataBlockWriter.h"
#include "core/devices/ForcePlate.h"
#include "core/mesh/Character.h"
#include "core/misc/Rational.h"
#include "core/misc/SettingsAccess.h"
#include "core/misc/StringUtils.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/stream/SafeFileWriter.h"
#include "io/calibration/CalibrationFile.h"
#include "io/mesh/CharacterFiles.h"
#include "io/shot/FileSystemDatabase.h"
#include "io/video/VideoLoader.h"
#include "platform/WriteRefusal.h"

namespace {

// Removed together with a stale skeleton file, in this order.
const char* const EXPORT_COMPANIONS[] = {".skel", ".skin", ".obj", ".mtl", ".dofs", ".meta", ".motion", ".fbx",
                                         ".bvh", ".c3d", ".csv", ".alt.csv", ".curve.csv", ".chart.csv",
                                         "-retargeted.csv"};

bool fileExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

size_t lastSeparator(const std::string& path) { return path.find_last_of("/\\"); }

// The path's file name put into directory; empty when the path has no separator.
std::string movedInto(const std::string& directory, const std::string& path) {
    const size_t sep = lastSeparator(path);
    if (sep == std::string::npos) return std::string();
    return directory + path.substr(sep);
}

// The folder of a path ("." for a bare name), without a trailing separator.
std::string folderOf(const std::string& path) {
    const size_t sep = lastSeparator(path);
    if (sep == std::string::npos) return ".";
    if (sep == 0) return "/";
    return path.substr(0, sep);
}

// Canonical form of an existing folder, for comparing two spellings of one folder.
std::string canonicalFolder(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return path;
    std::string result(resolved);
    std::free(resolved);
    return result;
}

// Writes bytes to path through a temporary file; false (old file kept) on any failure.
bool writeFileAtomically(const std::string& path, const void* bytes, size_t size) {
    SafeFileWriter writer;
    if (!writer.open(path)) return false;
    if (size && std::fwrite(bytes, 1, size, writer.file()) != size) writer.markFailed();
    return writer.commit();
}

// A background, noise or occluder image as PNG. swap: exchange the first and
// third channels of three- and four-channel images (the file holds BGR).
bool writePng(const std::string& path, const cv::Mat& image, bool swapChannels) {
    cv::Mat out = image;
    if (swapChannels && (image.channels() == 3 || image.channels() == 4)) {
        std::vector<cv::Mat> planes;
        cv::split(image, planes);
        std::swap(planes[0], planes[2]);
        cv::merge(planes, out);
    }
    std::vector<uchar> bytes;
    try {
        if (!cv::imencode(".png", out, bytes)) return false;
    } catch (const cv::Exception& e) {
        logWarning("Cannot encode %s: %s", path.c_str(), e.what());
        return false;
    }
    return writeFileAtomically(path, bytes.data(), bytes.size());
}

// Annotation texts are one field of a TAB-separated line: a TAB or a line
// break inside would split the line when it is read again.
std::string annotationField(const std::string& text) {
    std::string s = text;
    for (char& c : s)
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    return s;
}

// ratio = trackRate / shotRate as a reduced fraction; approximated from the
// double quotient when the exact products do not fit 64 bits.
Rational rateRatio(Rational trackRate, Rational shotRate) {
    if (shotRate.den < 0) {
        shotRate.num = -shotRate.num;
        shotRate.den = -shotRate.den;
    }
    __int128 num = static_cast<__int128>(trackRate.num) * shotRate.den;
    __int128 den = static_cast<__int128>(trackRate.den) * shotRate.num;
    if (den == 0) return Rational{0, 0};
    const __int128 limit = static_cast<__int128>(INT64_MAX);
    if (num > limit || num < -limit || den > limit || den < -limit) {
        const double q = (static_cast<double>(trackRate.num) / static_cast<double>(trackRate.den)) /
                         (static_cast<double>(shotRate.num) / static_cast<double>(shotRate.den));
        return approximateRational(q);
    }
    return makeRational(static_cast<int64_t>(num), static_cast<int64_t>(den));
}

// frame * ratio truncated towards zero; 0 when the ratio has no denominator.
int32_t scaledFrame(int32_t frame, Rational ratio) {
    if (ratio.den == 0) return 0;
    const __int128 v = static_cast<__int128>(frame) * ratio.num / ratio.den;
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// The last sample that still belongs to the frame: ceil((frame + 1) * ratio) - 1.
int32_t lastSampleOfFrame(int32_t frame, Rational ratio) {
    if (ratio.den <= 0 || ratio.num <= 0) return scaledFrame(frame, ratio);
    const __int128 next = (static_cast<__int128>(frame) + 1) * ratio.num;
    const __int128 v = (next + ratio.den - 1) / ratio.den - 1;
    return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

// A save of the whole shot: its writers write into the save's staging folder,
// and what they settle of the files the open read in part is forgotten only
// once the save is in place.
struct ShotSave {
    StagedFileSet* set = nullptr;
    std::string dir;
    std::vector<std::string> settled;
};
thread_local ShotSave* currentSave = nullptr;

// Where a writer puts path: inside a save of the whole shot, a file of the
// save's directory goes into its staging folder under its own name.
std::string stagedTarget(const std::string& path) {
    if (!currentSave) return path;
    const std::string& dir = currentSave->dir;
    if (path.size() <= dir.size() + 1 || path.compare(0, dir.size(), dir) != 0 || path[dir.size()] != '/')
        return path;
    const std::string name = path.substr(dir.size() + 1);
    if (name.empty() || name.find('/') != std::string::npos) return path;
    return currentSave->set->staging() + "/" + name;
}

// path holds all its data again once written: at once, or when the save is.
void settled(Shot& shot, const std::string& path) {
    if (currentSave) currentSave->settled.push_back(path);
    else shot.forgetPartlyRead(path);
}

struct DeviceFile {
    const char* fileName;
    const char* referenceTrack; // null: the range is not converted
    const char* failedText;
    const char* errorText;
};

} // namespace

bool Shot::write(std::string dir, int first, int last) {
    const unsigned frameCount = durationInFrames();
    if (frameCount == 0) logWarning("Shot::write: shot has no frames. Check the metadata.");
    if (first == -1) first = 0;
    if (last == -1) last = static_cast<int>(frameCount) - 1;
    if (dir.empty()) dir = directory.empty() ? std::string(".") : directory;

    saveFailure.clear();
    const std::string ownDir = directory.empty() ? std::string(".") : directory;
    // The box's text when the save fails: what the system refused, and what
    // of the save is on disk.
    const auto notSaved = [&](const std::string& reason) {
        saveFailure = "The shot could not be saved to " + dir + (reason.empty() ? "." : ":\n" + reason + ".") +
                      "\nIt stays open with its unsaved changes.";
    };
    int folderError = 0;
    if (!isDirectory(dir)) {
        if (::mkdir(dir.c_str(), 0777) == 0) {
            logNote("Created directory %s", dir.c_str());
        } else {
            folderError = errno;
            logWarning("Shot::write: cannot create directory %s: %s", dir.c_str(), std::strerror(folderError));
        }
    }

    // What an interrupted save left goes first: a whole set is completed, the
    // rest removed, so that this save starts from one consistent state. What
    // it could not do it says itself; it is no refusal of this save's files.
    recoverInterruptedSaves(dir);

    // The refusals of this save's own writes.
    platform::WriteRefusalWatch staging;
    if (folderError && folderError != EEXIST) platform::noteWriteRefusal(dir, folderError);

    StagedFileSet set(dir);
    if (!set.open()) {
        logWarning("Shot::write: cannot save into %s", dir.c_str());
        notSaved(staging.first().text());
        return false;
    }
    ShotSave save;
    save.set = &set;
    save.dir = dir;
    struct Current {
        ShotSave* previous;
        explicit Current(ShotSave* s) : previous(currentSave) { currentSave = s; }
        ~Current() { currentSave = previous; }
    } current(&save);

    bool ok = writeCalibrationAndBackgrounds(dir, false, false, false);

    std::set<std::string> written;
    for (auto& entry : skeletons) {
        ShotActor& actor = entry.second;
        const int posesIndex = actor.skeletonData ? actor.skeletonData->findTrack("poses") : -1;
        std::shared_ptr<DataBuffer> poses = posesIndex >= 0 ? actor.skeletonData->getBuffer(posesIndex) : nullptr;
        if (!poses || (poses->isEmpty() && poses->pendingCount() == 0)) continue;
        std::string path;
        if (!writeActorWithMotion(entry.first, dir, first, last, &path)) ok = false;
        // Named even when the set failed: its previous files are still the actor's.
        if (!path.empty()) written.insert(path);
    }

    // Files of removed actors go, but only those inside this directory: an actor
    // loaded from a library file elsewhere must not take that file with it.
    const std::string canonicalDir = canonicalFolder(dir);
    for (const std::string& p : removedActorFiles) {
        std::string skel = p;
        if (!skel.empty() && skel[0] != '/') skel = dir + "/" + skel;
        if (!endsWith(skel, ".skel") || !fileExists(skel)) continue;
        if (canonicalFolder(folderOf(skel)) != canonicalDir) continue;
        if (written.count(skel)) continue;
        const size_t sep = lastSeparator(skel);
        const std::string base = skel.substr(sep + 1, skel.size() - 5 - (sep + 1));
        for (const char* ext : {".skel", ".dofs", ".obj", ".skin"}) set.removeOnCommit(base + ext);
    }

    if (ok) {
        // Skeleton files still named by an actor of the shot (one with no poses
        // yet, say) are not stale.
        std::set<std::string> named = written;
        for (auto& entry : skeletons) {
            auto f = entry.second.meta.find("Filename");
            if (f != entry.second.meta.end()) named.insert(f->second);
        }
        // Nor are those of actors the open could not load: a damaged file of
        // theirs must not cost the user the others.
        named.insert(unloadedActorFiles.begin(), unloadedActorFiles.end());
        if (DIR* d = ::opendir(dir.c_str())) {
            std::vector<std::string> stale;
            while (dirent* e = ::readdir(d)) {
                const std::string name = e->d_name;
                if (!endsWith(name, ".skel") || name.size() <= 5) continue;
                const std::string path = dir + "/" + name;
                struct stat st;
                // Only regular files: a link to a library skeleton is not ours to remove.
                if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
                if (named.count(path)) continue;
                stale.push_back(name);
            }
            ::closedir(d);
            // Removed with the rest of the save, once it is whole.
            for (const std::string& name : stale) {
                const std::string base = name.substr(0, name.size() - 5);
                std::vector<std::string> victims;
                for (const char* ext : EXPORT_COMPANIONS) victims.push_back(base + ext);
                for (size_t i = 0; i < cameras.size(); ++i) {
                    victims.push_back(base + formatString(".projected%02d.csv", static_cast<int>(i)));
                    victims.push_back(base + formatString(".3Dprojected%02d.csv", static_cast<int>(i)));
                }
                for (const std::string& v : victims)
                    if (fileExists(dir + "/" + v)) set.removeOnCommit(v);
            }
        }
    }

    if (!writeAnnotations(dir, first, last)) {
        logWarning("Shot::write: could not write %s/annotations.txt", dir.c_str());
        ok = false;
    }
    if (!writeForcePlateData(dir, first, last)) ok = false;
    if (!writeADBoardData(dir, first, last)) ok = false;
    if (!writeIMUData(dir, first, last)) ok = false;
    if (!writeEMGData(dir, first, last)) ok = false;
    if (!writeARTagData(dir, first, last)) ok = false;

    // meta.txt gets this shot's changes only, through the key edit: another
    // copy of the program, a sync tool or a job may have written other keys
    // since the open, and they stay. The camera list goes in only where the
    // file has none.
    ShotMetaDataRegistry& registry = ShotMetaDataRegistry::instance();
    std::string uids;
    for (size_t i = 0; i < cameras.size(); ++i) {
        if (i) uids += ",";
        uids += formatString("%zx", static_cast<size_t>(cameras[i] ? cameras[i]->getUid() : 0));
    }
    bool entryHasUids = false;
    const std::string entryUids = registry.value(shotId, "CameraUids", &entryHasUids);
    const auto cameraList = [&](const std::map<std::string, std::string>* file, FileSystemDatabase::MetaEdit& edit) {
        if (file ? file->count("CameraUids") == 0 : !entryHasUids) edit.set["CameraUids"] = entryHasUids ? entryUids : uids;
    };
    const bool ownFolder = canonicalFolder(dir) == canonicalFolder(ownDir);
    if (staging.refused()) {
        // The system refused one of the save's files: none of them goes into
        // place (the set's staging folder goes with it), whatever the others
        // did, so the folder keeps the previous save whole.
        platform::WriteRefusal refusal = staging.first();
        refusal.path = set.finalPath(refusal.path);
        logWarning("Shot::write: the save of %s is not put into place: %s", dir.c_str(), refusal.text().c_str());
        notSaved(refusal.text());
        return false;
    }
    if (ownFolder) {
        // meta.txt's part of the set: the keys the key edit below puts into
        // the file, so that an open after a crash puts in the same ones.
        const FileSystemDatabase::MetaEdit pending = registry.pendingEdit(shotId, true);
        set.editMetaOnCommit(pending.set, pending.remove, {{"CameraUids", entryHasUids ? entryUids : uids}});
    }
    // The set goes into place as a whole; its record completes it after a crash.
    platform::WriteRefusalWatch committing;
    const bool inPlace = set.commitBeforeSync();
    // Why the set went into place with something missing: shown unless a
    // refusal below says more.
    std::string inPlaceFailure;
    if (!inPlace) {
        // Either nothing of it is applied, or its record completes it at the
        // next open (meta.txt's keys with the rest).
        logWarning("Shot::write: the save of %s did not go into place", dir.c_str());
        platform::WriteRefusal refusal = committing.first();
        refusal.path = set.finalPath(refusal.path);
        if (set.recorded()) {
            saveFailure = "The shot's files could not all be put into place in " + dir +
                          (refusal.refused() ? ":\n" + refusal.text() + "." : ".") +
                          "\nThe save is complete beside them and is finished when the shot is opened next."
                          "\nIt stays open with its unsaved changes.";
        } else {
            notSaved(refusal.text());
        }
        return false;
    }
    for (const std::string& file : save.settled) forgetPartlyRead(file);
    removedActorFiles.clear();
    if (!registry.writeFile(shotId, ownDir + "/meta.txt", true, cameraList)) {
        logWarning("Shot::write: could not write %s/meta.txt", ownDir.c_str());
        ok = false;
        const std::string reason = registry.writeFailure(shotId);
        // The other files are in place: the box says so, and that meta.txt
        // holds what it held before.
        inPlaceFailure = "The shot's files are saved in " + dir + ", but its meta.txt could not be written" +
                         (reason.empty() ? std::string(".") : ":\n" + reason + ".") +
                         "\nmeta.txt keeps its previous keys; the shot stays open with its unsaved changes.";
    }

    // The renames reach the disk with the folders' entries, each folder synced
    // once; only then may the set's record go.
    std::vector<std::string> folders{dir, ownDir}, synced;
    for (const std::string& folder : folders) {
        const std::string canonical = canonicalFolder(folder);
        if (std::find(synced.begin(), synced.end(), canonical) != synced.end()) continue;
        syncDirectory(folder);
        synced.push_back(canonical);
    }
    set.removeAfterSync();
    // A sync refused once the record was on disk (its folder's, or the
    // shot folder's after the renames) leaves the save in place, but unsure.
    if (committing.refused() && inPlaceFailure.empty()) {
        ok = false;
        platform::WriteRefusal refusal = committing.first();
        refusal.path = set.finalPath(refusal.path);
        inPlaceFailure = "The shot's files are saved in " + dir +
                         ", but the system could not confirm that they reached the disk:\n" + refusal.text() +
                         ".\nIt stays open with its unsaved changes.";
    }

    if (ok && ownFolder) needsSaving = false;
    if (!ok) {
        if (!inPlaceFailure.empty()) saveFailure = inPlaceFailure;
        else notSaved(std::string());
    }
    return ok;
}

bool Shot::writeCalibrationAndBackgrounds(std::string dir, bool forceImages, bool calibrationOnly, bool skipNoise) {
    if (dir.empty()) dir = directory.empty() ? std::string(".") : directory;
    bool ok = true;
    const std::string calib = dir + "/camera.calib";
    // Every entry goes to the index it was read from: a camera to its place
    // among the recorded cameras, the plates after all recorded cameras, and
    // what the shot read but could not open (a camera without its stream, a
    // plate without its data) back as it was read.
    std::map<uint64_t, CalibrationFileEntry> entries;
    std::string fault;
    for (size_t i = 0; i < cameras.size() && fault.empty(); ++i) {
        CalibrationFileEntry& entry = entries[uint64_t(recordedCameraPlace(i))];
        if (!cameras[i]) fault = formatString("camera %d is missing", int(i));
        else if (entry.camera) fault = formatString("two cameras at place %d", recordedCameraPlace(i));
        entry.camera = cameras[i];
    }
    const size_t plateBase = recordedCameraCount();
    for (size_t j = 0; j < forcePlates.size() && fault.empty(); ++j) {
        if (!forcePlates[j]) fault = formatString("force plate %d is missing", int(j));
        entries[uint64_t(plateBase + j)].plate = forcePlates[j];
    }
    if (keptCalibration)
        for (const auto& kept : *keptCalibration) {
            CalibrationFileEntry& entry = entries[kept.first];
            if (!entry.camera && !entry.plate) entry.kept = &kept.second;
        }
    if (!fault.empty()) {
        logWarning("Could not write the calibration %s: %s", calib.c_str(), fault.c_str());
        ok = false;
    } else {
        const PartlyReadChoice choice = partlyReadChoice(calib, PartlyRead::Calibration);
        if (choice == PartlyReadChoice::Refuse) {
            ok = false;
        } else if (choice == PartlyReadChoice::Write) {
            if (!writeCalibrationFile(stagedTarget(calib), entries, floorNotSet, unscaled)) {
                logWarning("Could not write the calibration %s", calib.c_str());
                ok = false;
            } else {
                settled(*this, calib);
            }
        }
    }
    if (calibrationOnly) return ok;
    if (!forceImages && !settingBool("recording/writeBackgroundImages", false)) return ok;

    std::vector<std::shared_ptr<BackgroundModelBuffer>> models;
    {
        VellimMutexLocker lock(backgroundLock);
        models = backgroundModelsDistorted;
    }
    const bool subtraction = settingBool("calibration/allowBackgroundSubtraction", true);
    for (size_t i = 0; i < models.size(); ++i) {
        const std::shared_ptr<BackgroundModelBuffer>& model = models[i];
        if (!model) continue;
        // Numbered by the camera's place, as the calibration entry and the reader.
        const unsigned index = static_cast<unsigned>(recordedCameraPlace(i));
        if (subtraction) {
            const cv::Mat background = model->getBackgroundImage().clone();
            if (!background.empty()) {
                const std::string path = formatString("%s/background%02u.png", dir.c_str(), index);
                if (!writePng(stagedTarget(path), background, background.channels() == 3)) {
                    logWarning("Could not write %s", path.c_str());
                    ok = false;
                }
            }
            if (!skipNoise) {
                const cv::Mat noise = model->getNoiseImage().clone();
                if (!noise.empty()) {
                    const std::string path = formatString("%s/noise%02u.png", dir.c_str(), index);
                    if (!writePng(stagedTarget(path), noise, true)) {
                        logWarning("Could not write %s", path.c_str());
                        ok = false;
                    }
                }
            }
        }
        const cv::Mat occluder = model->getOccluder().clone();
        if (occluder.total() > 0) {
            const std::string path = formatString("%s/occluder%02u.png", dir.c_str(), index);
            if (!writePng(stagedTarget(path), occluder, false)) {
                logWarning("Could not write %s", path.c_str());
                ok = false;
            }
        }
    }
    return ok;
}

bool Shot::coversWholeShot(int first, int last) {
    const unsigned frames = durationInFrames();
    return first <= 0 && (last < 0 || frames == 0 || int64_t(last) >= int64_t(frames) - 1);
}

bool Shot::actorFilePath(int id, const std::string& dir, std::string& path) {
    path.clear();
    if (dir.empty()) {
        // "/<name>.skel" would land in the file-system root.
        logWarning("Shot: no directory given to write actor %d into", id);
        return false;
    }
    auto it = skeletons.find(id);
    if (it == skeletons.end()) return false;
    ShotActor& actor = it->second;

    auto f = actor.meta.find("Filename");
    if (f != actor.meta.end()) path = f->second;
    if (!startsWith(path, dir + "/")) path = movedInto(dir, path);
    auto name = actor.meta.find("Name");
    const std::string escaped = name != actor.meta.end() ? FileSystemDatabase::escapeName(name->second) : "";
    if (path.empty()) path = dir + "/" + (name != actor.meta.end() ? escaped : std::string("actor")) + ".skel";

    if (actor.meta.count("Visible") || !actor.visible) actor.meta["Visible"] = actor.visible ? "1" : "0";
    if (actor.meta.count("Enabled") || actor.actorMode == ACTOR_MODE_INACTIVE)
        actor.meta["Enabled"] = actor.actorMode == ACTOR_MODE_INACTIVE ? "0" : "1";

    auto clashes = [&](const std::string& candidate) {
        if (std::find(unloadedActorFiles.begin(), unloadedActorFiles.end(), candidate) != unloadedActorFiles.end())
            return true;
        for (auto& other : skeletons) {
            if (other.first == id) continue;
            auto of = other.second.meta.find("Filename");
            if (of != other.second.meta.end() && of->second == candidate) return true;
        }
        return false;
    };
    if (clashes(path)) {
        bool found = false;
        for (int counter = 1; counter <= 999; ++counter) {
            path = formatString("%s/%s_%03d.skel", dir.c_str(), escaped.c_str(), counter);
            if (!clashes(path)) {
                found = true;
                break;
            }
        }
        if (!found) {
            logImportant("unable to save skeleton %s. cannot find unique name.",
                         name != actor.meta.end() ? name->second.c_str() : "");
            path.clear();
            return false;
        }
    }
    return path.size() > 5;
}

namespace {

// The files of an actor's set that the open read: each stays on disk as it is
// (its staged copy is dropped from the set) while its data is unchanged, a
// damaged one too (see ShotPartlyRead.cpp). rewritten gets the final paths of
// the others. False when a damaged file must be replaced but could not be kept
// beside: the set is then not saved. staysWhole is set when nothing of the set
// is left to write.
bool settlePartlyReadActorFiles(Shot& shot, int id, const std::string& finalBase, const std::string& stagingBase,
                                bool wholeShot, std::vector<std::string>& rewritten, bool& staysWhole,
                                const std::set<std::string>* own = nullptr) {
    struct Part {
        const char* extension;
        Shot::PartlyRead kind;
    };
    static const Part parts[] = {{".meta", Shot::PartlyRead::ActorMeta},
                                 {".dofs", Shot::PartlyRead::ActorDofs},
                                 {".motion", Shot::PartlyRead::ActorMotion}};
    for (const Part& part : parts) {
        const std::string staged = stagingBase + part.extension;
        if (!fileExists(staged)) continue;
        // Only the motion holds frames.
        const bool whole = wholeShot || part.kind != Shot::PartlyRead::ActorMotion;
        switch (shot.partlyReadChoice(finalBase + part.extension, part.kind, id, whole)) {
        case Shot::PartlyReadChoice::LeaveAsIs: std::remove(staged.c_str()); break;
        case Shot::PartlyReadChoice::Refuse: return false;
        case Shot::PartlyReadChoice::Write: rewritten.push_back(finalBase + part.extension); break;
        }
    }
    // The character's files (skeleton, mesh, material, skin, texture) go as one:
    // all stay while the character is unchanged.
    const size_t sep = lastSeparator(stagingBase);
    const std::string stagingFolder = sep == std::string::npos ? std::string(".") : stagingBase.substr(0, sep);
    const std::string name = sep == std::string::npos ? stagingBase : stagingBase.substr(sep + 1);
    const bool characterKept = fileExists(stagingBase + ".skel") &&
                               shot.partlyReadChoice(finalBase + ".skel", Shot::PartlyRead::ActorCharacter, id) ==
                                   Shot::PartlyReadChoice::LeaveAsIs;
    staysWhole = true;
    for (const std::string& entry : directoryEntries(stagingFolder)) {
        // In a save's staging folder the other actors' files lie beside this one's.
        if (!startsWith(entry, name + ".") || (own && !own->count(entry))) continue;
        const std::string extension = entry.substr(name.size());
        if (extension == ".meta" || extension == ".dofs" || extension == ".motion" || !characterKept)
            staysWhole = false;
        else
            std::remove((stagingFolder + "/" + entry).c_str());
    }
    return true;
}

// "/dir/bob.skel" -> "/dir" and "bob".
void splitBase(const std::string& skeletonPath, std::string& folder, std::string& name) {
    const std::string base = skeletonPath.substr(0, skeletonPath.size() - 5);
    const size_t sep = lastSeparator(base);
    folder = sep == std::string::npos ? std::string(".") : base.substr(0, sep);
    name = sep == std::string::npos ? base : base.substr(sep + 1);
}

} // namespace

bool Shot::writeActor(int id, const std::string& dir, std::string* writtenPath) {
    if (writtenPath) writtenPath->clear();
    std::string path;
    if (!actorFilePath(id, dir, path)) return false;
    if (writtenPath) *writtenPath = path;
    std::string folder, name;
    splitBase(path, folder, name);
    StagedFileSet set(folder, name);
    if (!set.open()) return false;
    bool ok = writeActorFiles(id, set.stagingBase());
    skeletons.at(id).meta["Filename"] = path;
    std::vector<std::string> rewritten;
    bool staysWhole = false;
    if (ok)
        ok = settlePartlyReadActorFiles(*this, id, folder + "/" + name, set.stagingBase(), true, rewritten, staysWhole);
    // Nothing changed: the files stay as they are.
    if (ok && staysWhole) return true;
    // A part that failed keeps every previous file of the set.
    if (!ok || !set.commit()) return false;
    for (const std::string& file : rewritten) forgetPartlyRead(file);
    return true;
}

bool Shot::writeActorWithMotion(int id, const std::string& dir, int first, int last, std::string* writtenPath) {
    if (writtenPath) writtenPath->clear();
    std::string path;
    if (!actorFilePath(id, dir, path)) return false;
    if (writtenPath) *writtenPath = path;
    std::string folder, name;
    splitBase(path, folder, name);
    if (currentSave && folder == currentSave->dir) return stageActorWithMotion(id, path, first, last);
    auto set = std::make_unique<StagedFileSet>(folder, name);
    if (!set->open()) return false;
    bool ok = writeActorFiles(id, set->stagingBase());
    ShotActor& actor = skeletons.at(id);
    actor.meta["Filename"] = path;
    const std::string motion = path.substr(0, path.size() - 4) + "motion";
    logNote("writing motion file: %s path %s", motion.c_str(), dir.c_str());
    // Only a whole set replaces the files on disk: a failed part keeps all of
    // the previous ones.
    if (ok) ok = writeMotionFile(actor, set->stagingBase() + ".motion", first, last);
    std::vector<std::string> rewritten;
    bool staysWhole = false;
    if (ok)
        ok = settlePartlyReadActorFiles(*this, id, folder + "/" + name, set->stagingBase(), coversWholeShot(first, last),
                                        rewritten, staysWhole);
    if (!ok) return false;
    // Nothing changed: the files stay as they are.
    if (staysWhole) return true;
    if (!set->commit()) return false;
    for (const std::string& file : rewritten) forgetPartlyRead(file);
    return true;
}

bool Shot::stageActorWithMotion(int id, const std::string& path, int first, int last) {
    std::string folder, name;
    splitBase(path, folder, name);
    const std::string staging = currentSave->set->staging();
    const std::string base = staging + "/" + name;
    const std::vector<std::string> before = directoryEntries(staging);
    bool ok = writeActorFiles(id, base);
    ShotActor& actor = skeletons.at(id);
    actor.meta["Filename"] = path;
    const std::string motion = path.substr(0, path.size() - 4) + "motion";
    logNote("writing motion file: %s path %s", motion.c_str(), folder.c_str());
    if (ok) ok = writeMotionFile(actor, base + ".motion", first, last);
    // The files this actor put into the save's staging folder.
    std::set<std::string> own;
    for (const std::string& entry : directoryEntries(staging))
        if (std::find(before.begin(), before.end(), entry) == before.end()) own.insert(entry);
    std::vector<std::string> rewritten;
    bool staysWhole = false;
    if (ok)
        ok = settlePartlyReadActorFiles(*this, id, folder + "/" + name, base, coversWholeShot(first, last), rewritten,
                                        staysWhole, &own);
    if (!ok) {
        // A failed part keeps every previous file of the actor.
        for (const std::string& entry : own) std::remove((staging + "/" + entry).c_str());
        return false;
    }
    currentSave->settled.insert(currentSave->settled.end(), rewritten.begin(), rewritten.end());
    return true;
}

bool Shot::writeActorFiles(int id, const std::string& base) {
    auto it = skeletons.find(id);
    if (it == skeletons.end()) return false;
    ShotActor& actor = it->second;
    bool ok = true;
    if (!exportCharacter(base + ".skel", actor.character, actor.fixedPose)) {
        logWarning("Could not write the character %s.skel", base.c_str());
        ok = false;
    }
    if (!FileSystemDatabase::writeMetaDataFile(base + ".meta", actor.meta, true)) {
        logWarning("Could not write %s.meta", base.c_str());
        ok = false;
    }
    actor.meta["Filename"] = base + ".skel";
    return ok;
}

bool Shot::writeMotion(int id, const std::string& dir, int first, int last) {
    if (dir.empty()) {
        logWarning("Shot: no directory given to write the motion of actor %d into", id);
        return false;
    }
    auto it = skeletons.find(id);
    if (it == skeletons.end()) return false;
    ShotActor& actor = it->second;

    std::string path;
    auto f = actor.meta.find("Filename");
    if (f != actor.meta.end()) path = f->second;
    const size_t sep = lastSeparator(path);
    if (!startsWith(path, dir) || sep != dir.size()) path = movedInto(dir, path);
    if (path.empty()) {
        auto name = actor.meta.find("Name");
        path = dir + "/" +
               (name != actor.meta.end() ? FileSystemDatabase::escapeName(name->second) : std::string("actor")) +
               ".skel";
    }
    if (path.size() < 4) return false;
    path = path.substr(0, path.size() - 4) + "motion";
    logNote("writing motion file: %s path %s", path.c_str(), dir.c_str());
    const PartlyReadChoice choice = partlyReadChoice(path, PartlyRead::ActorMotion, id, coversWholeShot(first, last));
    if (choice == PartlyReadChoice::LeaveAsIs) return true;
    if (choice == PartlyReadChoice::Refuse) return false;
    if (!writeMotionFile(actor, path, first, last)) return false;
    forgetPartlyRead(path);
    return true;
}

bool Shot::writeMotionFile(ShotActor& actor, const std::string& path, int first, int last) {
    // -1 for both ends means every frame, as for write(); the track's own
    // writer would read (-1, -1) as the empty range ending before frame 0.
    if (first < 0) first = 0;
    DataBlockWriter writer;
    if (!writer.open(path)) return false;
    if (!actor.skeletonData || !actor.skeletonData->serialize(writer, first, last)) {
        logWarning("Failed to write motion data!");
        // A half-serialised track must not replace the motion file that exists.
        writer.abandon();
        return false;
    }
    return writer.finish();
}

bool Shot::writeAnnotations(std::string dir, int first, int last) {
    if (dir.empty()) dir = directory.empty() ? std::string(".") : directory;
    const std::string path = dir + "/annotations.txt";
    if (first < 0) first = 0;
    const bool bounded = last >= first;
    const PartlyReadChoice choice = partlyReadChoice(path, PartlyRead::Annotations, -1, coversWholeShot(first, last));
    if (choice == PartlyReadChoice::LeaveAsIs) return true;
    if (choice == PartlyReadChoice::Refuse) return false;
    std::string text;
    for (const auto& entry : annotations) {
        const ShotAnnotation& a = entry.second;
        if (a.start < first || (bounded && a.start > last)) continue;
        logNote("writing annotation: %s at %d", a.text.c_str(), a.start);
        text += formatString("%d\t%s\t%d\t%f\t%f\t%f\n", a.start - first, annotationField(a.text).c_str(), a.length,
                             a.point[0], a.point[1], a.point[2]);
    }
    if (!writeFileAtomically(stagedTarget(path), text.data(), text.size())) return false;
    settled(*this, path);
    return true;
}

namespace {

bool writeDeviceGroup(DataTrack& group, const std::string& dir, int first, int last, const DeviceFile& file,
                      Rational shotRate) {
    // Pending samples count as data: file them first.
    group.consolidateAll();
    if (group.isEmpty()) return true;
    const std::string path = stagedTarget(dir + file.fileName);
    try {
        DataBlockWriter writer;
        if (!writer.open(path)) return false;
        if (file.referenceTrack) {
            const int index = group.findTrack(file.referenceTrack);
            std::shared_ptr<DataBuffer> reference = index >= 0 ? group.getBuffer(index) : nullptr;
            if (reference) {
                const Rational ratio = rateRatio(reference->getFrameRate(), shotRate);
                const int32_t firstFrame = first, lastFrame = last;
                first = scaledFrame(firstFrame, ratio);
                last = scaledFrame(lastFrame, ratio);
                // A device faster than the cameras records several samples per
                // frame: the range ends with the last sample of the last frame,
                // not its first.
                if (lastFrame >= firstFrame && lastFrame < INT32_MAX)
                    last = std::max(last, lastSampleOfFrame(lastFrame, ratio));
            }
        }
        if (!group.serialize(writer, first, last)) {
            logWarning("%s", file.failedText);
            writer.abandon();
            return false;
        }
        if (!writer.finish()) {
            logWarning("%s", file.failedText);
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        logWarning(file.errorText, e.what());
        return false;
    } catch (const std::string& e) {
        logWarning(file.errorText, e.c_str());
        return false;
    } catch (const char* e) {
        logWarning(file.errorText, e ? e : "");
        return false;
    }
}

// A device file the open read only in part stays as it is while its data is unchanged.
bool writeDeviceFile(Shot& shot, DataTrack& group, const std::string& dir, int first, int last, const DeviceFile& file,
                     Shot::PartlyRead kind) {
    const std::string path = dir + file.fileName;
    const Shot::PartlyReadChoice choice = shot.partlyReadChoice(path, kind, -1, shot.coversWholeShot(first, last));
    if (choice == Shot::PartlyReadChoice::LeaveAsIs) return true;
    if (choice == Shot::PartlyReadChoice::Refuse) return false;
    if (!writeDeviceGroup(group, dir, first, last, file, shot.framerate)) return false;
    settled(shot, path);
    return true;
}

} // namespace

bool Shot::writeForcePlateData(const std::string& dir, int first, int last) {
    static const DeviceFile file{"/forcePlate.data", "ForcePlate0", "Failed to write force plate data!",
                                 "Failed to write force plate data: %s"};
    return writeDeviceFile(*this, forcePlateTrack, dir, first, last, file, Shot::PartlyRead::ForcePlates);
}

bool Shot::writeADBoardData(const std::string& dir, int first, int last) {
    static const DeviceFile file{"/adBoard.data", "ADBoard0", "Failed to write analog digital board data!",
                                 "Failed to write analog digital board data: %s"};
    VellimMutexLocker lock(adBoardTrackLock); // the boards may still be filing buffers
    return writeDeviceFile(*this, adBoardTrack, dir, first, last, file, Shot::PartlyRead::ADBoards);
}

bool Shot::writeIMUData(const std::string& dir, int first, int last) {
    // IMUs and EMG sensors sample at rates of their own too: their ranges are
    // converted like those of force plates, so writing a shot keeps all samples.
    static const DeviceFile file{"/imu.data", "IMU0", "Failed to write IMU data!", "Failed to write IMU data: %s"};
    return writeDeviceFile(*this, imuTrack, dir, first, last, file, Shot::PartlyRead::IMUs);
}

bool Shot::writeEMGData(const std::string& dir, int first, int last) {
    static const DeviceFile file{"/emg.data", "EMG0", "Failed to write EMG data!", "Failed to write EMG data: %s"};
    return writeDeviceFile(*this, emgTrack, dir, first, last, file, Shot::PartlyRead::EMGs);
}

bool Shot::writeARTagData(const std::string& dir, int first, int last) {
    static const DeviceFile file{"/arTag.data", nullptr, "Failed to write ar-tag data!",
                                 "Failed to write ar-tag data: %s"};
    return writeDeviceFile(*this, defaultTrack, dir, first, last, file, Shot::PartlyRead::ARTags);
}
