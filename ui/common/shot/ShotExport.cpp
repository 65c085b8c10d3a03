// The shot export driver: every exported actor is baked once and handed to the
// writers the "recording" settings enable (FBX, BVH, MVNX, C3D, the CSV
// tables), then the shot-level FBX file, the sibling-product project and the
// undistorted videos. Every output is written through its writer's temporary
// file, so a failed one leaves an earlier export in place; the result is false
// when the folder cannot be made or an enabled output failed.
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "core/bakeskeleton/BakeSkeleton.h"
#include "core/bakeskeleton/ExportNaming.h"
#include "core/buffer/DataTrack.h"
#include "core/buffer/PoseBuffer.h"
#include "core/camera/Camera.h"
#include "core/image/ImageBuffer.h"
#include "core/mesh/Character.h"
#include "core/mesh/MeshBuffer.h"
#include "core/misc/ProgramVersion.h"
#include "core/misc/Rational.h"
#include "core/misc/SettingsAccess.h"
#include "core/misc/log.h"
#include "core/misc/VellimTime.h"
#include "core/buffer/TextBuffer.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "io/fbx/WriteFBX.h"
#include "io/motion/BVHWriter.h"
#include "io/motion/C3DWriter.h"
#include "io/motion/JointTables.h"
#include "io/motion/MVNXWriter.h"
#include "io/motion/NuvaAngles.h"
#include "io/motion/TableExport.h"
#include "io/video/VideoLoader.h"
#include "io/video/VideoWriter.h"
#include "common/shot/ExportLeftovers.h"
#include "common/shot/Shot.h"
#include "common/chart/Chart.h"
#include "io/shot/FileSystemDatabase.h"
#include "platform/TemporaryFiles.h"

namespace {

using ConstPoses = std::vector<std::shared_ptr<const PoseBuffer>>;

// The new list shares the poses instead of copying them, so a timestamp changed later through the
// original list shows up here as well.
ConstPoses asConst(const std::vector<std::shared_ptr<PoseBuffer>>& poses) {
    return ConstPoses(poses.begin(), poses.end());
}

// getTime counts in microseconds, hence the 1e-6: a difference of 2500000 is logged as 2.5.
double seconds(int64_t since) { return double(getTime() - since) * 1e-6; }

// Strips the folder first and then cuts at the first dot, not the last, so "actors/lead.v2.skel"
// becomes "lead". Dots in folder names do no harm because they are gone before the search, and
// both kinds of slash count as separators.
std::string baseNameOf(const std::string& fileName) {
    std::string name = fileName;
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    const size_t dot = name.find('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// A track that is missing, unset or empty comes back as nullptr, so a caller tests one pointer
// before falling back to another track or skipping the actor.
std::shared_ptr<DataBuffer> nonEmptyTrack(DataTrack& data, const char* name) {
    const int index = data.findTrack(name);
    if (index < 0) return nullptr;
    std::shared_ptr<DataBuffer> track = data.getBuffer(index);
    return track && track->size() > 0 ? track : nullptr;
}

// Copies the camera records out, leaving out loaders that are null or have no camera. Positions in
// the result can therefore differ from those in shot.cameras: if the second of three has no
// record, the third ends up at index 1, and the numbered joint-location files follow that index.
std::vector<Camera> cameraRecords(Shot& shot) {
    std::vector<Camera> out;
    for (VideoLoader* loader : shot.cameras) {
        if (!loader) continue;
        std::shared_ptr<const Camera> c = loader->getCamera(-1);
        if (c) out.push_back(*c);
    }
    return out;
}

// The export's joint names: with convention 0 the skeleton's own stream names
// when it has any, else the rows of the convention's scheme (none for a number
// outside the schemes, so the names stay ours).
class ExportJointNames {
public:
    // stream_ points into the baked skeleton's own map, so that skeleton has to outlive this
    // object. rows_ is built by testing stream_, which works because stream_ is declared, and so
    // initialised, before it.
    ExportJointNames(const Skeleton& baked, int convention)
        : stream_(convention == 0 && !baked.streamJointNames.empty() ? &baked.streamJointNames : nullptr),
          convention_(convention), rows_(stream_ ? std::vector<NamingSchemeRow>() : exportNamingScheme(convention)) {}

    // Joints are renamed by the skeleton-level calls, while markers need their own pass through
    // nameOf. It changes the skeleton it is given, so callers pass a copy and keep the one with
    // our names for the writers that search by them.
    void rename(Skeleton& skeleton) const {
        if (stream_)
            skeleton.applyStreamJointNames();
        else
            renameJoint(skeleton, convention_);
        for (SkeletonMarker& m : skeleton.markers) m.name = nameOf(m.name);
    }

    // A joint record, joint or marker name of ours under the convention.
    std::string nameOf(const std::string& name) const {
        // Under a naming scheme the rows alone decide. Everything below deals with the stream
        // names, which are keyed by joint, so a longer name has to be split into a joint part and
        // a remainder.
        if (!stream_) return exportNameOf(name, rows_);
        std::string base = dofNameToJointName(name);
        // A name ending in an underscore whose reduced form is not in the map gets a second try
        // without that underscore. The underscore is not lost: it is part of the remainder that is
        // put back after the replacement.
        if (!stream_->count(base) && !name.empty() && name.back() == '_') base = name.substr(0, name.size() - 1);
        const auto it = stream_->find(base);
        // The base must be a real prefix of the name, because the last step cuts base.size()
        // characters off the front. If it is not, or the map lacks it, the name is returned
        // unchanged. For example, with base "Hip" mapped to "Pelvis", "Hip_rx" becomes
        // "Pelvis_rx".
        if (it == stream_->end() || name.compare(0, base.size(), base) != 0) return name;
        return it->second + name.substr(base.size());
    }

private:
    // Not owned. Null means the convention's rows are in use, and both rename and nameOf branch on
    // it, so joints and markers follow the same choice.
    const std::unordered_map<std::string, std::string>* stream_;
    int convention_;
    std::vector<NamingSchemeRow> rows_;
};

// Annotations and events sit on shot frames; an export that keeps every n-th
// pose places them by time instead: on the exported pose nearest to the
// frame's time (microseconds from the shot's start), -1 without poses.
int64_t shotFrameTime(int32_t frame, double shotRate) {
    // Frame 45 at 30 frames per second gives 45 * 1e6 / 30 = 1500000. Without a valid rate every
    // frame lands on time 0, which avoids a division by zero.
    return shotRate > 0.0 ? int64_t(std::llround(double(frame) * 1e6 / shotRate)) : 0;
}

// Scans all poses, so the list need not be sorted. Null poses are passed over but still count in
// the index, which keeps the result usable as a row number. The pose timestamps must be on the
// same clock as the time given, so callers pass the raw poses, which do not carry the shot's start
// time.
int32_t nearestExportedPose(const ConstPoses& poses, int64_t time) {
    int32_t best = -1;
    int64_t bestDistance = 0;
    for (size_t i = 0; i < poses.size(); ++i) {
        if (!poses[i]) continue;
        const int64_t distance = std::llabs(poses[i]->timestamp - time);
        // The strict comparison keeps the earlier pose on a tie: with poses at 0, 40000 and 80000
        // and a time of 60000, poses 1 and 2 are both 20000 away and 1 is returned.
        if (best < 0 || distance < bestDistance) {
            best = int32_t(i);
            bestDistance = distance;
        }
    }
    return best;
}

// The output folder: made one level deep when missing.
bool makeFolder(const std::string& folder) {
    struct stat st {};
    // Something that exists under this path but is not a directory counts as a failure. stat
    // follows symbolic links, so a link to a directory is accepted.
    if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    // mkdir does not create missing parents, so a path with two missing levels fails here, as does
    // an empty path. The mode is still narrowed by the process's umask.
    if (::mkdir(folder.c_str(), 0777) != 0) return false;
    char resolved[4096];
    logNote("Created directory %s", ::realpath(folder.c_str(), resolved) ? resolved : folder.c_str());
    return true;
}

// Collects the result over all outputs. ok only ever goes from true to false, so one failed file
// is remembered while the remaining ones are still attempted.
struct Outcome {
    bool ok = true;
    void fail(const std::string& path) {
        logWarning("Export: could not write %s", path.c_str());
        ok = false;
    }
    void check(bool written, const std::string& path) {
        if (!written) fail(path);
    }
};

// Used for the shot-level writer as well as for each per-actor one, so both kinds of file come
// from the same settings. The frame rate passed in must already be divided by the subsampling
// step, since nothing here knows about it.
void setUpFbx(FbxSceneWriter& writer, double frameRate) {
    writer.createScene(frameRate, settingReal("recording/sceneScale", 1.0), settingReal("recording/extraExportScale", 1.0),
                       settingReal("recording/extraExportRotation", 0.0),
                       signedAxisOfIndex(settingInt("recording/upAxis", 2)),
                       signedAxisOfIndex(settingInt("recording/forwardAxis", 5)),
                       settingInt("recording/rootBoneMode", 1));
    writer.setUseSkeletonName(settingBool("recording/fbxUseSkeletonName", true));
    writer.setExportEndEffectors(settingBool("recording/fbxExportEndEffectors", true));
    writer.setAscii(settingBool("recording/fbxASCII", false));
    writer.setPrimaryBoneAxis(settingInt("recording/primaryBoneAxis", 0));
    // The setting is an index but the writer takes a flag: index 0 becomes true and any other
    // value, including the default 1, becomes false.
    writer.setSecondaryBoneAxis(settingInt("recording/secondaryBoneAxis", 1) == 0);
    writer.setCompressCurves(settingBool("recording/fbxCompressCurves", false));
}

// A pose in a bake's dof order: each source dof to where the bake's dof map
// puts it, dofs the bake dropped left out, new ones 0.
std::vector<float> mapDofs(const std::vector<float>& values, const std::vector<int32_t>& dofMap, size_t bakedDofs) {
    std::vector<float> out(bakedDofs, 0.0f);
    // Both lengths are checked, so a pose longer or shorter than the map is handled without
    // reading past either. With values {1, 2, 3}, map {0, -1, 1} and three baked dofs, the result
    // is {1, 3, 0}: the second value is dropped and the last slot has no source.
    for (size_t d = 0; d < values.size() && d < dofMap.size(); ++d)
        if (dofMap[d] >= 0 && size_t(dofMap[d]) < bakedDofs) out[size_t(dofMap[d])] = values[d];
    return out;
}

} // namespace

// The list is built once, on the first call, and the reference stays valid for the rest of the
// program. Its order is the column order of the face table, since the header and the dof lookup
// both walk it; reordering it changes the file layout.
const std::vector<std::string>& faceTableNames() {
    static const std::vector<std::string> names = {
        "EyeBlinkLeft_bs",      "EyeLookDownLeft_bs",   "EyeLookInLeft_bs",     "EyeLookOutLeft_bs",
        "EyeLookUpLeft_bs",     "EyeSquintLeft_bs",     "EyeWideLeft_bs",       "EyeBlinkRight_bs",
        "EyeLookDownRight_bs",  "EyeLookInRight_bs",    "EyeLookOutRight_bs",   "EyeLookUpRight_bs",
        "EyeSquintRight_bs",    "EyeWideRight_bs",      "JawForward_bs",        "JawLeft_bs",
        "JawRight_bs",          "JawOpen_bs",           "MouthClose_bs",        "MouthFunnel_bs",
        "MouthPucker_bs",       "MouthRight_bs",        "MouthLeft_bs",         "MouthSmileLeft_bs",
        "MouthSmileRight_bs",   "MouthFrownRight_bs",   "MouthFrownLeft_bs",    "MouthDimpleLeft_bs",
        "MouthDimpleRight_bs",  "MouthStretchLeft_bs",  "MouthStretchRight_bs", "MouthRollLower_bs",
        "MouthRollUpper_bs",    "MouthShrugLower_bs",   "MouthShrugUpper_bs",   "MouthPressLeft_bs",
        "MouthPressRight_bs",   "MouthLowerDownLeft_bs", "MouthLowerDownRight_bs", "MouthUpperUpLeft_bs",
        "MouthUpperUpRight_bs", "BrowDownLeft_bs",      "BrowDownRight_bs",     "BrowInnerUp_bs",
        "BrowOuterUpLeft_bs",   "BrowOuterUpRight_bs",  "CheekPuff_bs",         "CheekSquintLeft_bs",
        "CheekSquintRight_bs",  "NoseSneerLeft_bs",     "NoseSneerRight_bs",    "TongueOut_bs"};
    return names;
}

// Resolves each face name to a dof index once, builds the whole table in memory and only then
// touches the disk. The skeleton and the poses must come from the same bake, because the indices
// found in one are used to read the other.
bool writeFaceTable(const std::string& path, const Skeleton& baked, const ConstPoses& poses) {
    std::vector<int> columns;
    for (const std::string& name : faceTableNames()) {
        int dof = -1;
        const int joint = baked.getJointIndex(name);
        // A joint of that name is preferred, read through the dof of its first influence. Only
        // when there is no such joint, or it has no usable influence, is the name looked up among
        // the dofs themselves.
        if (joint >= 0 && !baked.joints[size_t(joint)].influences.empty())
            dof = baked.joints[size_t(joint)].influences[0].dof;
        if (dof < 0) dof = baked.getDofIndex(name);
        // Names that were not found are kept as -1, so the columns stay aligned with the header
        // written from the same list.
        columns.push_back(dof);
    }
    std::string text;
    for (const std::string& name : faceTableNames()) text += name + ",";
    text += "\n";
    char buf[64];
    for (const auto& pose : poses) {
        for (int dof : columns) {
            // An unresolved column, a null pose or a pose too short for the index prints -1
            // instead of a value. A null pose still produces a full row, so row n always belongs
            // to pose n.
            const bool has = pose && dof >= 0 && size_t(dof) < pose->getPose().size();
            // %g keeps six significant digits, so 0.1234567 is written as "0.123457,". Each cell
            // brings its own comma, which means rows end in one, just like the header.
            std::snprintf(buf, sizeof buf, "%g,", has ? double(pose->getPose()[size_t(dof)]) : -1.0);
            text += buf;
        }
        text += "\n";
    }
    const std::string temporary = platform::temporaryPath(path);
    FILE* f = std::fopen(temporary.c_str(), "w+");
    if (!f) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // The file is closed even after a short write, and the result matters: buffered data may only
    // reach the disk here, so a full disk can first show up as a failing fclose.
    const bool closed = std::fclose(f) == 0;
    // The rename comes last, once the data is known to be written, so the target path never holds
    // a half-written table. Any failure up to that point removes the temporary file instead.
    if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

// Re-encodes each owned camera's frames into its own video. A camera that fails is logged and
// turns the result false, but the loop goes on with the others.
bool exportUndistortedVideos(Shot& shot, const std::string& pattern) {
    bool ok = true;
    for (size_t j = 0; j < shot.ownedCameras.size(); ++j) {
        VideoLoader* camera = shot.ownedCameras[j].get();
        if (!camera) continue;
        char name[4096];
        // The number in the file name is the camera's place in ownedCameras. Null entries are
        // skipped without renumbering, so the third camera is 02 even when the second is missing.
        std::snprintf(name, sizeof name, pattern.c_str(), int(j));
        // Written under a part name and renamed over the video once whole: a
        // failed export keeps the video there was, and a job's restore point,
        // which keeps the old video under a second name of the same bytes,
        // can put it back.
        const std::string part = exportPartPath(name);
        VideoWriterMJPEG writer(part, camera->getFramerate());
        writer.softwareName = "Orvanti Viewer";
        writer.softwareVersion = std::string("1.0.") + PROGRAM_BUILD_NUMBER;
        // Turns a null C string into an empty one, since constructing a std::string from a null
        // pointer is undefined.
        const auto text = [](const char* t) { return std::string(t ? t : ""); };
        // Our recordings keep the camera's name in the manufacturer field.
        writer.cameraManufacturer = text(camera->getName() ? camera->getName() : camera->getManufacturer());
        writer.cameraModel = text(camera->getModel());
        writer.cameraSerial = text(camera->getSerial());
        const int32_t frames = camera->getFrameCount();
        int32_t written = 0;
        bool cameraOk = true;
        for (int32_t k = 0; k < frames; ++k) {
            videoframe_t frame;
            frame.camera = int32_t(j);
            frame.frame = k;
            // Stops at the first frame that cannot be read or written. The count of frames written
            // so far still goes to close below, but the part file is then discarded, so a
            // truncated video never replaces a complete one.
            std::shared_ptr<ImageBuffer> image = camera->getImage(frame, true, 0, false);
            if (!image || !writer.writeImage(image)) {
                cameraOk = false;
                break;
            }
            ++written;
        }
        // The open state is read before closing, and close runs only on a writer that opened. The
        // same flag selects which error to ask for: the opening error if the file never opened,
        // the write error otherwise.
        const bool opened = writer.isOpen();
        const bool closed = opened && writer.close(written);
        int error = opened ? writer.writeError() : writer.openError();
        // The part file takes the final name only when it is closed, every frame went in and no
        // error is pending. errno is saved at once, before the logging below can overwrite it.
        if (!error && closed && cameraOk && std::rename(part.c_str(), name) != 0) error = errno;
        // The three conditions are separate because an unreadable frame leaves error at 0. In that
        // case the log falls back to the general text instead of printing the message for error 0.
        if (error || !closed || !cameraOk) {
            logWarning("Export: could not write %s: %s", name,
                       error ? std::strerror(error) : "a frame could not be read or written");
            std::remove(part.c_str());
            ok = false;
        }
    }
    return ok;
}

// Runs in stages: prepare the folder, read the settings, process each actor, then save the
// shot-level file, the project and the videos. withActors governs only what goes into FBX (actors
// and their annotations) and whether FBX alone is reason enough to visit the actors; the other
// per-actor files are written either way.
bool Shot::exportData(bool withActors, std::string directory, std::string prefix) {
    // Only the low 32 bits are tested, so an id such as 0x5ffffffff is refused just like one with
    // all bits set. This happens before the folder is created, leaving nothing on disk.
    if ((shotId & 0xffffffffULL) == 0xffffffffULL) return false;
    // An empty parameter selects the shot's own folder. The parameter hides the member of the same
    // name, so this->directory has to be spelled out here and below.
    const std::string folder = directory.empty() ? this->directory : directory;
    Outcome outcome;
    if (!makeFolder(folder)) {
        logWarning("Export: cannot create the folder %s", folder.c_str());
        return false;
    }
    // Ends in a slash exactly once, so file names can simply be appended. folder keeps the form
    // without an added slash for the calls that take a folder.
    const std::string dir = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    // An export folder outside the shot's holds no save of it: what a killed
    // export left there is found and removed here (the shot's own folder
    // settles its leftovers when it is opened).
    if (!directory.empty() && directory != this->directory) removeAbandonedExportFiles(folder);

    const bool writeFBX = settingBool("recording/writeFBX", true);
    const bool writeBVH = settingBool("recording/writeBVH", false);
    const bool writeMVNX = settingBool("recording/writeMVNX", false);
    const bool writeC3D = settingBool("recording/writeC3D", false);
    const bool writeCSV = settingBool("recording/writePluginGait", false);
    const bool writeOccupancy = settingBool("recording/writeOccupancy", false);
    const bool writeChart = settingBool("recording/writeChart", false);
    const bool writeFace = settingBool("recording/writeFaceCSV", false);
    const bool writeNuva = settingBool("recording/writeNuvaAngles", false);
    const bool write2d = settingBool("recording/write2dJointLocations", false);
    const bool write3d = settingBool("recording/writeProjectedJointLocations", false);
    const bool saveCameras = settingBool("recording/saveCameras", true);
    const bool useTimestamps = settingInt("recording/chartTimeLine", 0) == 0;
    const bool degrees = settingInt("recording/chartAngleUnits", 1) == 1;
    const bool exportFiltered = settingBool("recording/exportFiltered", true);
    const bool exportOriginal = settingBool("recording/exportOriginal", false);
    // The setting counts the poses left out between two kept ones: 0 gives step 1, 2 gives step 3.
    // The clamp turns negative settings into 1, which matters because rates and lengths are
    // divided by step below.
    const int step = std::max(1, settingInt("recording/exportFramerateSubsampling", 0) + 1);
    const double sceneScale = settingReal("recording/sceneScale", 1.0);
    const double extraScale = settingReal("recording/extraExportScale", 1.0);
    // The writers take the scale in different forms: BVH and the 3D joint locations get this
    // product, the CSV table gets both factors separately, and C3D gets only the extra one.
    // Folding the factors together everywhere would change the size of some outputs.
    const double exportScale = sceneScale * extraScale;
    const int namingConvention = settingInt("recording/namingConvention", 0);
    const int forwardIndex = settingInt("recording/forwardAxis", 5);
    const int upIndex = settingInt("recording/upAxis", 2);
    // A rate of 30000/1001 gives about 29.97. A zero denominator gives 0, which shotFrameTime then
    // treats as having no rate.
    const double shotRate = framerate.den != 0 ? double(framerate.num) / double(framerate.den) : 0.0;

    // These outputs all need a baked actor. A new per-actor writer has to be added to this
    // condition, or it will not run when it is the only one enabled.
    const bool perActorOutputs =
        writeBVH || writeMVNX || writeC3D || writeCSV || writeOccupancy || writeChart || writeNuva || writeFace || write2d || write3d;
    if (writeFBX || perActorOutputs) {
        const bool perActorFbx = settingBool("recording/fbxPerActor", true);
        FbxSceneWriter shotWriter;
        if (writeFBX && !perActorFbx) setUpFbx(shotWriter, shotRate / step);
        const AxisMatrix toForward = toForwardMatrix(forwardIndex, upIndex);
        logNote("ExportData: forwardAxis: %d, upAxis: %d", forwardIndex, upIndex);
        logNote("toForward:\n(%g,%g,%g)\n(%g,%g,%g)\n(%g,%g,%g)", toForward[0], toForward[3], toForward[6], toForward[1],
                toForward[4], toForward[7], toForward[2], toForward[5], toForward[8]);
        const std::vector<Camera> cameraList = cameraRecords(*this);
        bool cancel = false;

        // With FBX as the only output and withActors off, the actors are not baked at all, and
        // only the shot-level branch after the loop can still write a file.
        if (perActorOutputs || (writeFBX && withActors)) {
            for (auto& entry : skeletons) {
                ShotActor& actor = entry.second;
                // Belongs to a single pass of the loop, so it is destroyed before the next actor's
                // writer is set up, including on every early continue.
                std::unique_ptr<FbxSceneWriter> actorWriter = std::make_unique<FbxSceneWriter>();
                // When some actors of the shot are flagged, only those with replacesOriginal set
                // are exported, unless exportOriginal asks for the rest too. Without flagged
                // actors everyone passes.
                if (!(actor.replacesOriginal || !hasFlaggedActor() || exportOriginal)) continue;
                if (!actor.skeleton || !actor.skeletonData) continue;
                const auto fileName = actor.meta.find("Filename");
                // With prefix "take_" and a Filename of "actors/lead.skel" the base is
                // "take_lead", and each output below adds its own ending. Actors without that
                // entry use "actor".
                const std::string base =
                    prefix + baseNameOf(fileName != actor.meta.end() ? fileName->second : std::string("actor"));

                std::shared_ptr<DataBuffer> track;
                // The filtered track is tried only when the setting allows it, and an absent or
                // empty one falls back to "poses". An actor with neither is skipped without
                // counting as a failed output.
                if (exportFiltered) track = nonEmptyTrack(*actor.skeletonData, "filteredPoses");
                if (!track) track = nonEmptyTrack(*actor.skeletonData, "poses");
                if (!track) continue;
                // One FBX writer holds the FBX lock: the per-actor one is set up
                // only when the shot-level one is not in use.
                if (writeFBX && perActorFbx) setUpFbx(*actorWriter, shotRate / step);
                // The rest of the loop adds to whichever writer applies: one that is saved at the
                // end of this pass, or the shared one that gathers all actors and is saved after
                // the loop.
                FbxSceneWriter& fbxWriter = perActorFbx ? *actorWriter : shotWriter;

                SkeletonState source(actor.skeleton);
                source.resetPose();
                BakeResult bake;
                std::shared_ptr<Skeleton> baked =
                    bakeSkeleton(source, actor.fixedPose, bakeSkeletonOptions::forExport(*actor.skeleton), &bake);
                if (!baked) continue;
                // The writers that measure joints found by our names (MVNX, the
                // CSV measures, occupancy, the NUVA angles, the joint-location
                // tables) get the skeleton baked as tracked: re-rooted, the
                // records of the reversed leg carry their neighbours' frames
                // and the root stands at the foot. Both bakes keep every dof's
                // index.
                BakeResult plainBake;
                // Without re-rooting, plain and baked are the same object. The pointer comparison
                // further down relies on that to avoid making a second renamed copy.
                std::shared_ptr<Skeleton> plain = baked;
                if (bake.rerootJoint >= 0) {
                    bakeSkeletonOptions options = bakeSkeletonOptions::forExport(*actor.skeleton);
                    // Same export options as the first bake, with only the two re-root values
                    // cleared, so the skeletons differ in their root and not in the other choices.
                    options.setRerootChainEnd(0);
                    options.setRerootJoint(0);
                    SkeletonState plainSource(actor.skeleton);
                    plainSource.resetPose();
                    plain = bakeSkeleton(plainSource, actor.fixedPose, options, &plainBake);
                    if (!plain) continue;
                }
                // The source state stood in the reset pose for the bake. It has to be moved to the
                // fixed pose before bakeSkinning, which takes the mesh from the state as it is at
                // that moment.
                source.update(actor.fixedPose);
                // Stands on plain, not on baked, whatever its name suggests. It must be paired
                // with measuredList; bakedList belongs with namedState or baked.
                SkeletonState bakedState(plain);
                bakedState.resetPose();
                std::shared_ptr<MeshBuffer> mesh = actor.character ? bakeSkinning(source, actor.character) : nullptr;

                // The joint names of the naming convention go to the writers that
                // name joints (FBX, BVH, the joint-location tables, C3D marker
                // labels, CSV column groups); the writers that find joints by our
                // names (MVNX, the CSV measures, C3D angles, the NUVA table) keep
                // the baked skeleton with our names.
                const ExportJointNames exportNames(*baked, namingConvention);
                // Renaming works on a copy, so baked keeps our names for the face table, which
                // looks its columns up by them.
                auto named = std::make_shared<Skeleton>(*baked);
                exportNames.rename(*named);
                SkeletonState namedState(named);
                namedState.resetPose();
                // The joint-location tables measure joints too, under the
                // convention's names.
                std::shared_ptr<Skeleton> namedPlain = named;
                if (plain != baked) {
                    namedPlain = std::make_shared<Skeleton>(*plain);
                    exportNames.rename(*namedPlain);
                }
                SkeletonState namedPlainState(namedPlain);
                namedPlainState.resetPose();

                // A re-rooted bake needs every pose converted for its root
                // before the dofs are mapped over.
                const size_t bakedDofs = size_t(baked->getNumDofs());
                SkeletonState poseState(actor.skeleton);
                poseState.resetPose();
                // Works on a copy of the pose because the re-root conversion changes the values in
                // place. bake and poseState are captured by reference, so the function is usable
                // only within this pass of the loop.
                PoseBaking bakePose = [&bake, &poseState, baked, bakedDofs](const std::vector<float>& pose) {
                    std::vector<float> values = pose;
                    // The conversion needs one value per entry of the dof map. A pose of another
                    // length skips it and is only mapped.
                    if (bake.rerootJoint >= 0 && values.size() == bake.dofMap.size())
                        bakeScaleJoints(values, bake, poseState, baked);
                    return mapDofs(values, bake.dofMap, bakedDofs);
                };
                const size_t plainDofs = size_t(plain->getNumDofs());
                PoseBaking measurePose = [&bake, &plainBake, &bakePose, plainDofs](const std::vector<float>& pose) {
                    // Without a re-root the second bake never ran and plainBake's map was not
                    // filled in, so the first bake's mapping has to be used. Otherwise the pose
                    // goes straight into plain's dof order, with no root conversion.
                    if (bake.rerootJoint < 0) return bakePose(pose);
                    return mapDofs(pose, plainBake.dofMap, plainDofs);
                };
                std::vector<std::shared_ptr<PoseBuffer>> raw, bakedPoses;
                std::vector<int64_t> intervals;
                // Fills raw with poses still in the actor's own dof order and bakedPoses with the
                // same ones passed through bakePose. Both are needed later: raw for C3D, for
                // placing annotations and for the measuring poses.
                collectExportPoses(*track, step, bakePose, actor.fixedPose, raw, bakedPoses, intervals, entry.first);
                double exportRate = 0;
                // With no intervals the track's nominal rate is divided by step: 60/1 at step 2
                // gives 30. If that rate has no denominator, the shot's rate is used instead.
                if (intervals.empty()) {
                    const Rational r = track->getFrameRate();
                    exportRate = r.den != 0 ? double(r.num) / double(r.den) / step : shotRate / step;
                } else {
                    // The middle entry stands for the whole track, so 40000 microseconds gives 25
                    // poses per second. This figure is not divided by step, unlike the nominal
                    // rates.
                    const int64_t mid = intervals[intervals.size() / 2];
                    exportRate = mid > 0 ? 1000000.0 / double(mid) : shotRate / step;
                }
                const Rational exportRational = approximateRational(exportRate);
                bool present = false;
                const std::string startText = ShotMetaDataRegistry::instance().value(shotId, "StartTimestamp", &present);
                int64_t start = 0;
                if (present) {
                    char* end = nullptr;
                    // strtoll sets errno on overflow but does not clear it on success, so a stale
                    // ERANGE would make a good number look bad. Text without leading digits leaves
                    // end at the start of the string, and the start time stays 0.
                    errno = 0;
                    const long long v = std::strtoll(startText.c_str(), &end, 10);
                    if (end != startText.c_str() && errno != ERANGE) start = v;
                }
                // Moves the baked poses onto the shot's absolute clock: with a start of 1000000, a
                // pose at 40000 becomes 1040000. The raw poses stay relative to the shot, because
                // annotation times are matched against them.
                for (auto& p : bakedPoses) p->timestamp += start;
                const ConstPoses bakedList = asConst(bakedPoses);
                const ConstPoses rawList = asConst(raw);
                ConstPoses measuredList = bakedList;
                // After a re-root the baked poses no longer fit plain, so the measuring list is
                // rebuilt from the raw ones. The start is added here since raw was not shifted,
                // and extendedValue is carried over by hand because the new buffer is built from
                // the pose values alone.
                if (bake.rerootJoint >= 0) {
                    measuredList.clear();
                    for (const auto& r : raw) {
                        auto p = std::make_shared<PoseBuffer>(measurePose(r->getPose()), r->timestamp + start, 0);
                        p->extendedValue = r->extendedValue;
                        measuredList.push_back(p);
                    }
                }

                if (writeFBX && withActors) {
                    const int64_t t0 = getTime();
                    // The character keeps the actor's skeleton and its weights;
                    // the writer takes them to the baked joints through the map
                    // of the frames that carry them (once: weights already
                    // re-indexed would be mapped a second time).
                    Character character(mesh, actor.skeleton, actor.skeleton->getName());
                    // Weights are handed over only when there is one entry per mesh vertex. On a
                    // mismatch, or when setting them throws, the actor is still added to the FBX
                    // scene.
                    if (actor.character && mesh && actor.character->skinningWeights.size() == size_t(mesh->getNumVertices())) {
                        try {
                            character.setSkinningWeights(actor.character->skinningWeights);
                        } catch (const std::exception& e) {
                            logWarning("Export: skinning weights of %s: %s", base.c_str(), e.what());
                        }
                    }
                    fbxWriter.addActor(character, namedState, bake.attachmentMap(), actor.skeleton->getName(), bakedList, folder,
                                       settingBool("recording/saveMesh", true), settingBool("recording/saveProxies", false),
                                       settingBool("recording/usePreRotations", true), &cancel);
                    logNote("FBX export took %g seconds.", seconds(t0));
                }
                // Annotations of the actor: only a saved FBX file shows them.
                const int notesIndex = actor.skeletonData->findTrack("Annotations");
                if (writeFBX && withActors && notesIndex >= 0) {
                    std::shared_ptr<DataBuffer> notes = actor.skeletonData->getBuffer(notesIndex);
                    for (int32_t j = 0; notes && j < notes->size(); ++j) {
                        // The track may begin after the start of the shot: with an offset of 100,
                        // entry 3 is frame 103. That shot frame is turned into a time and then
                        // into an exported pose, so subsampling does not displace the note.
                        const int32_t frame = notes->getFrameOffset() + j;
                        auto text = std::dynamic_pointer_cast<const TextBuffer>(notes->getFrame(frame));
                        const int32_t at = nearestExportedPose(rawList, shotFrameTime(frame, shotRate));
                        if (text && at >= 0) fbxWriter.addAnnotation(named, text->text, at);
                    }
                }
                if (writeBVH) {
                    const int64_t t0 = getTime();
                    const std::string path = dir + base + ".bvh";
                    bool ok = false;
                    // An exception is treated like a failed write: ok stays false, the reason is
                    // logged, and the remaining outputs still run.
                    try {
                        ok = writeBVHFile(path, namedState, bakedList, float(exportRate), exportScale, toForward,
                                          settingBool("recording/bvhOnlyRootTranslation", true),
                                          settingInt("recording/bvhRotationOrder", 6));
                    } catch (const std::exception& e) {
                        logWarning("Export: %s: %s", path.c_str(), e.what());
                    }
                    outcome.check(ok, path);
                    logNote("BVH export took %g seconds.", seconds(t0));
                }
                if (writeMVNX) {
                    const int64_t t0 = getTime();
                    const std::string path = dir + base + ".mvnx";
                    // The leading :: is required, because the local flag writeMVNX hides the
                    // function of the same name.
                    outcome.check(::writeMVNX(path, bakedState, measuredList, float(exportRate)), path);
                    logNote("MVNX export took %g seconds.", seconds(t0));
                }
                if (writeC3D) {
                    const int64_t t0 = getTime();
                    const std::string markerSet = settingText("recording/markerSet", "Orvanti Virtual");
                    std::vector<SkeletonMarker> chosen;
                    // Tells "the set was replaced" apart from "keep the skeleton's own markers".
                    // The default set leaves it false, so the copied skeleton's markers are used
                    // as they are.
                    bool produced = false;
                    if (markerSet == "Qualisys Sports") {
                        produced = true;
                        actor.skeleton->mapToQualisysSports(markerSet, chosen, &actor.fixedPose);
                    } else if (markerSet != "Orvanti Virtual") {
                        // Any other name is read as a file in the configured folder: set "Full" is
                        // looked for as "Full.markerset" there.
                        produced = true;
                        actor.skeleton->loadMarkerset(settingText("actors/pathToDefault", "") + "/" + markerSet + ".markerset",
                                                      chosen, &actor.fixedPose);
                    }
                    // The writer gets a private copy holding the chosen markers:
                    // the actor's skeleton is read by other threads meanwhile.
                    auto character = std::make_shared<Skeleton>(*actor.skeleton);
                    if (produced) character->setMarkers(chosen);
                    // Markers named after their joints take the convention's names.
                    for (SkeletonMarker& m : character->markers) m.name = exportNames.nameOf(m.name);
                    if (!character->markers.empty()) {
                        const std::string path = dir + base + ".c3d";
                        C3DWriter writer(path, exportRational, extraScale, signedAxisOfIndex(upIndex),
                                         signedAxisOfIndex(forwardIndex));
                        writer.software = "Orvanti Viewer";
                        writer.versionLabel = PROGRAM_BUILD_TEXT;
                        writer.maximumLabelLength = settingInt("recording/c3dMaxMarkerNameLength", 4);
                        writer.jointAngles = settingBool("recording/c3dJointAngles", false);
                        writer.degrees = degrees;
                        // 57.29578 is 180 divided by pi, so an angle of 1.570796 radians is scaled
                        // to 90 degrees. A factor of 1 leaves radians alone.
                        writer.angleFactor = degrees ? 57.29578f : 1.0f;
                        // Events keep their own times; their frames are the
                        // nearest exported ones.
                        std::vector<C3DEvent> events;
                        // Event times in the file count from the first exported pose, not from the
                        // start of the shot, so a recording that begins late still has its events
                        // in step.
                        const int64_t first = rawList.empty() || !rawList.front() ? 0 : rawList.front()->timestamp;
                        for (const auto& a : annotations) {
                            const int64_t t = shotFrameTime(a.second.start, shotRate);
                            C3DEvent e;
                            // nearestExportedPose returns -1 for an empty list, and the clamp
                            // turns that into frame 0.
                            e.frame = std::max(0, nearestExportedPose(rawList, t));
                            // Rounds up so that a short event does not vanish under subsampling:
                            // length 5 at step 2 gives (5 + 1) / 2 = 3, and length 1 stays 1 at
                            // any step.
                            e.length = (a.second.length + step - 1) / step;
                            e.label = a.second.text;
                            // An event before the first exported pose would have a negative time
                            // and is placed at 0.
                            e.seconds = std::max(0.0, double(t - first) * 1e-6);
                            events.push_back(e);
                        }
                        writer.setEvents(events);
                        writer.setCharacter(character);
                        // C3D gets the raw poses because its character is a copy of the actor's
                        // own skeleton, whose dof order differs from the baked one.
                        outcome.check(writer.write(rawList), path);
                    }
                    logNote("C3D export took %g seconds.", seconds(t0));
                }
                if (writeCSV) {
                    const int64_t t0 = getTime();
                    const std::string path = dir + base + ".csv";
                    // The writer prints one annotation per row: those that land
                    // on one exported row share its cell.
                    std::map<int32_t, std::string> joined;
                    for (const auto& a : annotations) {
                        const int32_t row = nearestExportedPose(rawList, shotFrameTime(a.second.start, shotRate));
                        if (row < 0) continue;
                        std::string& text = joined[row];
                        text += (text.empty() ? "" : ", ") + a.second.text;
                    }
                    TableAnnotations notes(joined.begin(), joined.end());
                    const std::string recordedWith = ShotMetaDataRegistry::instance().value(shotId, "RecordedWith", nullptr);
                    // Measures on the skeleton with our names, and uses the callback at the end to
                    // turn them into the convention's names. The poses already include start,
                    // which is also passed on its own.
                    outcome.check(writeTableCSV(path, bakedState, measuredList, exportRate, ';', sceneScale, extraScale,
                                                toForward, start, notes, saveCameras ? cameraList : std::vector<Camera>{},
                                                recordedWith, std::string("Orvanti Viewer 1.0.") + PROGRAM_BUILD_TEXT,
                                                settingBool("recording/csvQuaternions", false),
                                                settingBool("recording/csvFingers", false),
                                                [&exportNames](const std::string& n) { return exportNames.nameOf(n); }),
                                  path);
                    logNote("CSV export took %g seconds.", seconds(t0));
                }
                if (writeOccupancy) {
                    const std::string path = dir + base + ".occupancy.csv";
                    outcome.check(writeOccupancyCSV(path, exportRate, bakedState, measuredList, ';',
                                                    settingInt("occupancy/shape", 0),
                                                    float(settingReal("occupancy/offsetX", 0)),
                                                    float(settingReal("occupancy/offsetZ", 0)),
                                                    settingInt("occupancy/ringCount", 2),
                                                    settingInt("occupancy/gridCountX", 5),
                                                    settingInt("occupancy/gridCountZ", 5),
                                                    settingInt("occupancy/elementSize", 2000)),
                                  path);
                }
                if (writeChart) {
                    const int64_t t0 = getTime();
                    const int mode = settingInt("recording/chartExportMode", 0);
                    // Modes other than 0 and 1 write nothing and do not count as failures. The
                    // chart writer is given the shot and the actor's key, not the pose lists
                    // prepared above.
                    if (mode == 0 || mode == 1) {
                        const std::string path = dir + base + (mode == 0 ? ".chart.csv" : ".curve.csv");
                        outcome.check(exportChartOfShot(*this, entry.first, path, mode), path);
                    }
                    logNote("Chart CSV export took %g seconds.", seconds(t0));
                }
                if (writeFace) {
                    const int64_t t0 = getTime();
                    const std::string path = dir + base + ".face.csv";
                    // baked and bakedList belong together here. Mixing in measuredList would break
                    // the pairing after a re-root, since those poses are made for plain.
                    outcome.check(writeFaceTable(path, *baked, bakedList), path);
                    logNote("Face CSV export took %g seconds.", seconds(t0));
                }
                if (writeNuva) {
                    const int64_t t0 = getTime();
                    const std::string path = dir + base + ".alt.csv";
                    ConstPoses nuvaPoses = measuredList;
                    bool usable = true;
                    // This table needs unfiltered poses. When the filtered track was allowed
                    // above, "poses" is collected again with the same step, and measurePose brings
                    // it directly into plain's dof order. When it was not allowed, measuredList
                    // already comes from that track.
                    if (exportFiltered) {
                        std::shared_ptr<DataBuffer> posesTrack = nonEmptyTrack(*actor.skeletonData, "poses");
                        if (!posesTrack) {
                            logWarning("Export: %s needs the unfiltered \"poses\" track, which the actor lacks; it is "
                                       "not written",
                                       path.c_str());
                            usable = false;
                            // Set directly and not through check, because the warning above
                            // already names the file and the reason.
                            outcome.ok = false;
                        } else {
                            std::vector<std::shared_ptr<PoseBuffer>> r2, b2;
                            std::vector<int64_t> i2;
                            collectExportPoses(*posesTrack, step, measurePose, actor.fixedPose, r2, b2, i2, entry.first);
                            nuvaPoses = asConst(b2);
                        }
                    }
                    if (usable) outcome.check(writeNuvaAnglesCSV(path, bakedState, nuvaPoses, exportRational, degrees), path);
                    logNote("Alt CSV export took %g seconds.", seconds(t0));
                }
                if (write2d)
                    for (size_t j = 0; j < cameraList.size(); ++j) {
                        char name[64];
                        // One file per camera, numbered by its place in cameraList, so index 3
                        // gives ".projected03.csv".
                        std::snprintf(name, sizeof name, ".projected%02d.csv", int(j));
                        const std::string path = dir + base + name;
                        outcome.check(write2dJointLocationsCSV(path, cameraList[j], namedPlainState, measuredList,
                                                               exportRational,
                                                               settingBool("recording/distort2dJointLocations", false),
                                                               useTimestamps),
                                      path);
                    }
                if (write3d)
                    for (size_t j = 0; j < cameraList.size(); ++j) {
                        char name[64];
                        std::snprintf(name, sizeof name, ".3Dprojected%02d.csv", int(j));
                        const std::string path = dir + base + name;
                        outcome.check(writeProjectedJointLocationsCSV(path, cameraList[j], namedPlainState, measuredList,
                                                                      exportRational, float(exportScale), toForward,
                                                                      useTimestamps),
                                      path);
                    }
                // Saved only after the actor and its annotations have been added, with the cameras
                // going in just before, since the file is written from what the scene holds at
                // this point.
                if (writeFBX && perActorFbx) {
                    const int64_t t0 = getTime();
                    if (saveCameras)
                        for (const Camera& c : cameraList) actorWriter->addCamera(c);
                    const std::string path = dir + base + ".fbx";
                    outcome.check(actorWriter->save(path), path);
                    logNote("per-actor FBX export took %g seconds.", seconds(t0));
                }
                // Must stay behind every writer above: bakedList, and measuredList when there was
                // no re-root, share these pose objects and would lose the start time too.
                for (auto& p : bakedPoses) p->timestamp -= start;
            }
        }
        // Runs once after the loop, when the shared writer has received every exported actor. The
        // cameras are added here a single time, not once per actor.
        if (writeFBX && !perActorFbx) {
            if (saveCameras)
                for (const Camera& c : cameraList) shotWriter.addCamera(c);
            const std::string path = dir + prefix + "motion.fbx";
            outcome.check(shotWriter.save(path), path);
        }
    }
    // The project and the videos stand outside the block above, so they are written even when FBX
    // and all per-actor outputs are switched off.
    if (settingBool("recording/writeForgeProject", false)) {
        const int64_t t0 = getTime();
        const std::string path = dir + prefix + "forge.proj";
        outcome.check(writeForgeProject(*this, path), path);
        logNote("Orvanti Forge project export took %g seconds.", seconds(t0));
    }
    if (settingBool("recording/exportUndistortedVideos", false)) {
        const int64_t t0 = getTime();
        // The result is folded in without check, because the function has already logged each
        // failed video by name. The %02d is filled in there with the camera's index.
        if (!exportUndistortedVideos(*this, dir + prefix + "undistorted%02d.avi")) outcome.ok = false;
        logNote("Undistorted video export took %g seconds.", seconds(t0));
    }
    // False means that at least one output failed, not that nothing was written: the files that
    // succeeded remain in the folder.
    return outcome.ok;
}
