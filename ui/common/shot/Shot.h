#pragma once
// One recorded take held in memory: its actors, cameras, sensor devices with
// their recorded data tracks, annotations and background models, and the state
// the shot-directory reader and writer keep. Every panel, exporter and plug-in
// function reaches shot data through a Shot.
//
// The actor map and the actors change on the GUI thread (or on the thread that
// reads the shot before it is published) under the actor lock held
// exclusively; a thread other than the GUI thread reads them only while it
// holds that lock shared (see actorLock). The camera and device lists and the
// annotations have no lock of their own: they change on the GUI thread or
// before the shot is published; worker threads read them through their own
// std::shared_ptr copy of the shot.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/buffer/DataTrack.h"
#include "core/misc/Rational.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/VellimThread.h"

class ADBoard;
class AnalogBuffer;
class ARTagBuffer;
class BackgroundModelBuffer;
class Camera;
class Character;
class DataBuffer;
class ImageBuffer;
class PoseBuffer;
struct VertexSkinning;
namespace cv {
class Mat;
}
class MeshBuffer;
class Device;
class EMG;
class Glove;
class ForcePlate;
class IMU;
struct KeptCalibrationEntry;
class Skeleton;
class VideoLoader;

using shotid_t = uint64_t;

// Actor modes, shared with the plug-in interface.
enum ActorMode : int32_t {
    ACTOR_MODE_PRELOADED = 0,
    ACTOR_MODE_INACTIVE = 1,
    ACTOR_MODE_SEARCHING = 2,
    ACTOR_MODE_SEARCHING_FOR_RECOLOR = 3,
    ACTOR_MODE_SCALING = 4,
    ACTOR_MODE_TRACKING = 5,
    ACTOR_MODE_PLAYBACK = 6
};

using ActorColor = std::array<float, 3>; // r, g, b in 0..1

// Tracking state that only the tracking panel writes; the shot carries it along.
struct ActorTrackingRecord {
    int32_t state = 0;
    std::vector<int32_t> values;
    int32_t count = 0;
    std::map<std::string, int32_t> entries;
};

struct TimedPose {
    int64_t timestamp = 0;
    std::vector<float> values;
};

// One actor of a shot. Owns its data tracks; shares character and skeleton.
struct ShotActor {
    ShotActor();
    ~ShotActor();
    ShotActor(const ShotActor&) = delete;
    ShotActor& operator=(const ShotActor&) = delete;

    std::shared_ptr<Character> character;
    std::shared_ptr<Skeleton> skeleton;
    std::map<std::string, std::string> meta; // "Name", "Color", "Visible", "Enabled", "Filename"
    int32_t actorMode = ACTOR_MODE_SEARCHING;
    bool skeletonChanged = false;
    bool replacesOriginal = false;
    bool isOriginalCopy = false;
    bool hasOriginalFile = false;
    bool visible = true;
    // The rest pose: 0 for every dof except the fixed ones, which keep the value
    // they had when the actor was added.
    std::vector<float> fixedPose;
    std::vector<float> currentPose;
    int64_t currentPoseTimestamp = INT64_MIN; // INT64_MIN: no pose
    int64_t poseEndTimestamp = INT64_MAX;
    // The shot's latest tracking time when the actor last joined a tracking
    // run; INT64_MAX until then.
    int64_t trackingTimestamp = INT64_MAX;
    int32_t retargetingCharacterId = -1;
    ActorTrackingRecord trackingRecord;
    VellimMutex poseLock; // guards poseHistory
    std::deque<TimedPose> poseHistory;
    ActorColor color{1.0f, 0.5f, 0.0f};
    // "poses" (PoseBuffer), "consistency" (DoubleBuffer) and, once filtered, "filteredPoses".
    std::unique_ptr<DataTrack> skeletonData;
    std::unique_ptr<DataTrack> secondaryData;
};

// An annotation covers frames start..start+length.
struct ShotAnnotation {
    int32_t start = 0;
    int32_t length = 0;
    std::string text;
    std::array<float, 3> point{0, 0, 0};
};

// What the shot needs of a pose filter working on it: a way to stop it. The
// filter thread attaches one while it runs; the shot's destructor cancels it and
// then waits for the thread.
class RunningPoseFilter {
public:
    virtual ~RunningPoseFilter() = default;
    // Asks the running filter to stop at its next frame check.
    virtual void cancel() = 0;
    // Progress in percent while it runs.
    virtual float progress() { return 50.0f; }
};

class Shot {
public:
    using ActorMap = std::map<int, ShotActor>;
    // An actor's mode (ActorMode) as queued calls name it.
    using SkeletonMode = int;
    // Builds the drawn character of a new actor from its skeleton, the mesh file
    // configured for new actors and the actor's name.
    using CharacterFactory = std::function<std::shared_ptr<Character>(
        const std::shared_ptr<Skeleton>& skeleton, const std::string& meshFile, const std::string& name)>;

    static constexpr int32_t FIRST_ACTOR_ID = 30000;
    static constexpr size_t POSE_HISTORY_LIMIT = 100;

    Shot();
    ~Shot();
    Shot(const Shot&) = delete;
    Shot& operator=(const Shot&) = delete;

    // The live shot, built on first use and kept for the life of the process;
    // its shotId has all bits set.
    static Shot* getLiveShot();
    // True for the live shot (without building one).
    bool isLiveShot() const;
    // Deletes the live shot; the next getLiveShot builds a new one (shut-down).
    static void releaseLiveShot();
    // The shot opened for playback, or none.
    static std::shared_ptr<Shot> getActiveShot();
    // The process-wide playback-shot slot: the shot the shot-management panel
    // loaded last. Read and swapped atomically, so a worker thread takes its own
    // copy while the GUI thread puts a new shot in; the old one lives on while a
    // copy does.
    static std::shared_ptr<Shot> getPlaybackShot();
    static void setPlaybackShot(std::shared_ptr<Shot> shot);
    // A shot with cameras that becomes active starts with an empty frame cache:
    // the frames of the shot played before are of no further use.
    static void makeActive(std::shared_ptr<Shot> shot);
    // Empties the video loaders' process-wide cache of decoded frames. Also run
    // when a shot directory or project is read, when the reference shot changes
    // and at shut-down.
    static void clearFrameCache();
    // Installed by the actor-file code, which loads the mesh file for new actors;
    // without one, new actors get a character with an empty mesh.
    static void setCharacterFactory(CharacterFactory factory);
    // A character of the skeleton and mesh (shared, not copied) under the name.
    static std::shared_ptr<Character> makeCharacter(std::shared_ptr<Skeleton> skeleton,
                                                    std::shared_ptr<MeshBuffer> mesh, const std::string& name);

    // Actors. Lookups return null, empty, false or the stated default for an
    // unknown id; only getActor inserts.
    int addSkeleton(std::shared_ptr<Skeleton> skeleton, const std::vector<float>& pose, int mode);
    int nextActorId();
    // Ids of actors added afterwards start at the low 31 bits of the shot id.
    void seedActorIds(shotid_t id);
    ShotActor& getActor(int id);
    ActorMap::iterator findActor(int id);
    Skeleton* getSkeleton(int id);
    std::shared_ptr<Skeleton> getSkeletonShared(int id);
    bool isSkeletonChanged(int id);
    int getSkeletonMode(int id);
    ActorColor getSkeletonColor(int id);
    std::map<std::string, std::string>* getActorMeta(int id);
    std::vector<float>* getCurrentPose(int id);
    int64_t getCurrentPoseTimestamp(int id);
    DataTrack* getSkeletonData(int id);
    bool hasFlaggedActor();
    ActorColor getDefaultActorColor();
    // Changes name until no other active actor carries it; true when it changed.
    bool makeUniqueActorName(std::string& name, int ownId);
    // Sets the current pose (fixed dofs keep their rest value) and records it in the history.
    bool setPose(int id, const std::vector<float>& values, int64_t timestamp);
    bool setSkeletonEnabled(int id, int mode);
    void setRetargetingCharacter(int id, int characterId);
    // Marks kept "_original" actors and the actors that replace them.
    void restoreOriginalSkeletons();

    // Cameras: the first match in camera order, null when none.
    VideoLoader* getVideoLoaderByIndex(unsigned index);
    VideoLoader* getVideoLoaderByNumber(int number);
    // A uid that fits in 32 bits is compared with the low 32 bits of each id.
    VideoLoader* getVideoLoader(uint64_t uid);
    VideoLoader* getVideoLoaderBySerial(const std::string& serial);
    VideoLoader* getVideoLoaderByName(const std::string& name);
    // The place of cameras[index] among the cameras the shot was recorded with
    // (its stream number, the order of "CameraUids"): the key of its calibration
    // entry, the number of its background images and its part of the per-camera
    // metadata. It differs from index when a recorded stream could not be opened.
    // A camera the shot was not read with keeps its list position.
    int recordedCameraPlace(size_t index) const;
    // How many cameras the shot was recorded with: at least the cameras it has.
    // The force plates' calibration entries follow this many camera entries.
    size_t recordedCameraCount() const;

    // Takes ownership of a loader and lists it. The loader class must derive from
    // the listed kind; the view lists are filled in the order of adoption.
    template <class Loader> Loader* adoptCamera(std::unique_ptr<Loader> loader) {
        return adopt<VideoLoader>(std::move(loader), ownedCameras, cameras);
    }
    template <class Loader> Loader* adoptForcePlate(std::unique_ptr<Loader> loader) {
        return adopt<ForcePlate>(std::move(loader), ownedForcePlates, forcePlates);
    }
    template <class Loader> Loader* adoptIMU(std::unique_ptr<Loader> loader) {
        return adopt<IMU>(std::move(loader), ownedImus, imus);
    }
    template <class Loader> Loader* adoptEMG(std::unique_ptr<Loader> loader) {
        return adopt<EMG>(std::move(loader), ownedEmgs, emgs);
    }
    // Empty the view and delete the owned loaders of one kind (cameras: also the uid list).
    void clearCameras();
    void clearForcePlates();
    void clearIMUs();
    void clearEMGs();

    // The recorded device data.
    DataTrack* getForcePlates() { return &forcePlateTrack; }
    DataTrack* getADBoards() { return &adBoardTrack; }
    DataTrack* getIMUs() { return &imuTrack; }
    DataTrack* getEMGs() { return &emgTrack; }

    // Annotations.
    // Updates length and point of the annotation with the same start and text, else adds one.
    void addAnnotation(int start, const std::string& text, int length, const std::array<float, 3>& point);
    ShotAnnotation* findAnnotation(int frame, const std::string& text);
    std::vector<ShotAnnotation> getAnnotationsAtFrame(int frame, bool spanning);
    std::string getAnnotationText(int frame, int offset, bool spanning, const std::string& separator);
    int removeAnnotations(int frame, const std::string& text, bool substring);

    // Pose filter. The filter thread attaches its filter while it runs and
    // detaches it when done; setFilterThread stores the thread the destructor
    // waits for.
    void setRunningFilter(std::shared_ptr<RunningPoseFilter> filter);
    std::shared_ptr<RunningPoseFilter> getRunningFilter();
    void setFilterThread(std::shared_ptr<VellimThread::HandleHolder> thread);

    void setTrackingTimestamp(int64_t t) { trackingTimestamp = t; }

    // The AR tags of the frame shown; an empty pointer clears them. Both take
    // the shot's AR-tag lock, so painters and plug-in readers see the old or
    // the new buffer, never a half-written pointer.
    void setCurrentARTags(std::shared_ptr<ARTagBuffer> tags);
    std::shared_ptr<ARTagBuffer> getCurrentARTags();

    // ---- opening a shot (shot directory, ".xcp" beside split videos, ".proj")
    // Fills this shot from the recorded shot at path. shotId keys its metadata;
    // an id whose low 32 bits are all ones first reads the metadata file into
    // the registry. skipCameras reads no cameras, calibration or backgrounds.
    // False when nothing of that name exists, or the directory cannot be listed.
    bool metaData(const std::string& path, shotid_t shotId, bool skipCameras, bool filterPoses);
    // The "CameraUids" entry of the shot id as ids (lower-case hexadecimal, ','
    // separated); true when the list is not empty.
    static bool readCameraUids(shotid_t shotId, std::vector<uint64_t>& uids);
    // Data-track readers of the shot directory P: true when the file was read and
    // its tracks are as expected; a missing file is silent.
    bool readForcePlateData(const std::string& shotPath);
    bool readADBoardData(const std::string& shotPath);
    bool readIMUData(const std::string& shotPath);
    bool readEMGData(const std::string& shotPath);
    bool readARTagData(const std::string& shotPath);
    // "annotations.txt" of the directory (empty: the shot's directory).
    bool readAnnotations(const std::string& directory);
    // An actor from a ".skel" file and its ".meta"; null (no actor) on failure.
    Skeleton* loadActor(int id, const std::string& skeletonPath, int mode);
    // The actor's ".motion" file; true when its "poses" fit the skeleton.
    bool loadActorMotion(int id, const std::string& motionPath);
    // An OBJ mesh (file or ":/" resource) with its ".mtl" and ".skin" for the
    // skeleton; false when the mesh cannot be read.
    static bool loadMesh(const std::string& meshPath, const std::shared_ptr<Skeleton>& skeleton,
                         std::shared_ptr<MeshBuffer>& mesh, std::vector<VertexSkinning>& weights);
    bool setActorMesh(int actorId, const std::string& meshPath);
    // The character factory used when none is installed: the configured mesh
    // through loadMesh, an empty mesh when it cannot be read.
    static std::shared_ptr<Character> meshCharacter(const std::shared_ptr<Skeleton>& skeleton,
                                                    const std::string& meshFile, const std::string& name);

    // Project files: the character and default pose of the track of that name
    // (the only track when there is one); null when no track matches. Throws
    // VellimException on unreadable files and tracks.
    static std::shared_ptr<Character> readTrackingProjectTracks(const std::string& path, const std::string& name,
                                                                std::vector<float>& pose);
    // The character of the four resource files ":/Ravarid/data/<name>.skel",
    // ".dofs", ".obj", ".skin"; character is replaced only when all were read.
    static void loadResourceSkeleton(std::shared_ptr<Character>& character, std::vector<float>& pose,
                                     const std::string& name);
    // Lets the calibration readers decode the cameras of project files.
    static void registerProjectDecoders();

    // Starts the pose filter of this shot (frames first..last, -1: all) through
    // the installed starter; without one, nothing is filtered.
    using PoseFilterStarter = std::function<void(Shot& shot, int first, int last, bool writeBack)>;
    static void setPoseFilterStarter(PoseFilterStarter starter);
    void startPoseFilter(int first, int last, bool writeBack);
    // Progress of the attached filter in percent, 200 when none runs.
    float getFilterProgress();

    // ---- what the shot computes from its contents
    // One image per camera (null where none) and, per delivered camera, its
    // calibration keyed by camera number.
    void getImages(std::vector<std::shared_ptr<ImageBuffer>>& images,
                   std::map<int, std::shared_ptr<const Camera>>& calibrations, bool undistort, bool onlyTracking,
                   bool onlyCalibration);
    // One camera's image of the frame the shot shows, as the file holds it
    // (the live shot: the camera's newest image). Asked for by frame rather
    // than taken from what the camera decoded last: the viewports paint a new
    // frame later, and the read-ahead decodes frames after it. Null without
    // a camera, a current frame or an image.
    std::shared_ptr<ImageBuffer> getCurrentImage(VideoLoader* camera);
    // Absolute timestamp of every frame; only selector -1 is answered.
    std::vector<int64_t> getFrameTimestamps(int selector);
    // The frame timestamps of an actor's "poses" track, one per stored frame;
    // -1: those of the first actor, or from the metadata without actors.
    // Empty for an unknown actor or an actor without poses.
    std::vector<int64_t> frameTimestamps(int actorId);
    // Replaces the poses strictly between the frames from and to by blends.
    void interpolatePoses(int from, int to);
    void getBackgroundModelsDistorted(std::map<unsigned, std::shared_ptr<BackgroundModelBuffer>>& models);
    void getBackgroundModelsUndistorted(std::map<unsigned, std::shared_ptr<BackgroundModelBuffer>>& models);
    void setOccluder(unsigned cameraIndex, const cv::Mat& occluder);
    void rebuildUndistortedBackgrounds(bool takeLock);

    // ---- exporting (ShotExport.cpp)
    // Writes the outputs the "recording" settings enable into directory (empty:
    // the shot's own), every file name led by prefix. False for the live shot
    // (nothing is written), when the folder cannot be made, or when an enabled
    // output failed (each failure a warning naming its file; the other outputs
    // are still written).
    bool exportData(bool withActors, std::string directory, std::string prefix);

    // Metadata: the shot's entry in the process-wide registry (keyed by shotId).
    // "DurationInFrames" as an unsigned number; 0 when missing, unreadable or negative.
    unsigned durationInFrames();
    // Writes the shot's entry to "meta.txt" in its directory, leaving out an empty
    // name; false (the previous file kept) when the write fails.
    bool writeMetaData();

    // ---- writing a shot directory (ShotWriting.cpp)
    // Writes the shot into directory (empty: its own, "." when it has none) for
    // frames first..last (-1: from 0 / to the last frame). True when the
    // calibration, the background images, every actor, every motion file, the
    // annotations, the device files and meta.txt were written; only then is the
    // unsaved-changes flag cleared (when directory is the shot's own). Each file
    // is written through a temporary file beside it, so a failed write keeps the
    // previous file.
    //
    // The files of one save are one set (ShotFileSets.h): a save stopped
    // anywhere, by a crash or a kill, is found at the next open either whole
    // or not at all, meta.txt's keys of the save included. A save in which the
    // system refused a write (a full disk, a read-only folder, an I/O error)
    // puts nothing into place; a writer that keeps a file as it is on purpose
    // (a missing camera's calibration, a damaged file kept) does not stop the
    // others.
    bool write(std::string directory, int firstFrame = -1, int lastFrame = -1);
    // What the last write() could not do, in words for the user's box: the
    // directory, the file the system refused with the system's reason, and
    // what of the save is on disk; empty after a write that succeeded.
    std::string saveFailure;
    // What the last open did with an interrupted save of the shot, in words for
    // the user naming the shot's directory; empty when it found none. The shot
    // only tells it: the window that opened the shot shows it.
    std::string interruptedSaveNotice;
    bool writeCalibrationAndBackgrounds(std::string directory, bool forceImages, bool calibrationOnly,
                                        bool skipNoise);
    bool writeActor(int actorId, const std::string& directory, std::string* writtenPath);
    bool writeActorFiles(int actorId, const std::string& basePath);
    bool writeMotion(int actorId, const std::string& directory, int firstFrame, int lastFrame);
    // Actor files saved as one set (ShotFileSets.h): the character, metadata and
    // motion of frames first..last are replaced together or not at all. An empty
    // directory is refused with a warning (as by writeActor and writeMotion).
    bool writeActorWithMotion(int actorId, const std::string& directory, int firstFrame, int lastFrame,
                              std::string* writtenPath);
    // The skeleton path writeActor uses for the actor in directory; false (with
    // a message) for an empty directory, an unknown actor or no free name.
    bool actorFilePath(int actorId, const std::string& directory, std::string& path);
    bool writeMotionFile(ShotActor& actor, const std::string& path, int firstFrame, int lastFrame);
    // writeActorWithMotion inside a save of the whole shot: the actor's files
    // (path: its skeleton file) go into the save's staging folder.
    bool stageActorWithMotion(int actorId, const std::string& path, int firstFrame, int lastFrame);
    bool writeAnnotations(std::string directory, int firstFrame, int lastFrame);
    bool writeForcePlateData(const std::string& directory, int firstFrame, int lastFrame);
    bool writeADBoardData(const std::string& directory, int firstFrame, int lastFrame);
    bool writeIMUData(const std::string& directory, int firstFrame, int lastFrame);
    bool writeEMGData(const std::string& directory, int firstFrame, int lastFrame);
    bool writeARTagData(const std::string& directory, int firstFrame, int lastFrame);

    // ---- editing actors and shot-wide state (ShotEditing.cpp)
    void removeActor(int actorId);
    // actorId -1 lets the shot choose. parameters come in the dof order of the
    // actor's present skeleton and are returned in the order of the new one.
    bool replaceActor(std::shared_ptr<Character> character, std::vector<float>& parameters, int actorId);
    bool replaceSkeleton(int actorId, std::shared_ptr<Skeleton> skeleton, const std::vector<float>& scalingPose);
    void updateAnthropometry(int actorId);
    bool setSkeletonName(int actorId, const std::string& name);
    bool setActorMeta(int actorId, const std::string& key, const std::string& value);
    bool setSkeletonColor(int actorId, const ActorColor& color);
    bool setActorModified(int actorId, bool modified);
    bool setActorTrackingResult(int actorId, const ActorTrackingRecord& record);
    void setCurrentFrame(const int& frame) { currentFrame = frame; }
    void setVideoLoaders(const std::vector<VideoLoader*>& list);
    // The process-wide reference shot; takes ownership and deletes the previous one.
    static void setReferenceShot(Shot* shot, float videoOpacity, float skeletonOpacity);
    static std::shared_ptr<Shot> getReferenceShot();
    static float referenceVideoOpacity();
    // The video opacity alone (the reference panel's slider), reference kept.
    static void setReferenceVideoOpacity(float opacity);
    static float referenceSkeletonOpacity();

    // ---- devices and recording tracks (ShotDevices.cpp)
    void setForcePlates(const std::vector<ForcePlate*>& list);
    void setADBoards(const std::vector<ADBoard*>& list);
    void setIMUs(const std::vector<IMU*>& list);
    void setEMGs(const std::vector<EMG*>& list);
    void setOtherDevices(const std::vector<Device*>& list);
    void createRecordingTracks(Rational rate);
    void startCameraRecording(int64_t startTime);
    void startADBoardRecording();
    void startEMGRecording(int64_t startTime);
    void startForcePlateRecording(int64_t startTime);
    void startIMURecording(int64_t startTime);
    void stopCameraRecording();
    void stopADBoardRecording();
    void stopEMGRecording();
    void stopForcePlateRecording();
    void stopIMURecording();
    // A buffer of an AD board: filed into the track of the board whose serial
    // number the buffer carries (track 0 when none is known).
    void addAnalogBuffer(std::shared_ptr<AnalogBuffer> buffer);
    // The same for a buffer known to come from the board with that device id.
    void addAnalogBuffer(std::shared_ptr<AnalogBuffer> buffer, uint64_t boardId);

    // Members, in declaration order.
    ActorMap skeletons;
    bool needsSaving = false;
    bool floorNotSet = false;
    bool unscaled = false;
    std::vector<VideoLoader*> cameras; // views of the owned lists
    std::vector<ForcePlate*> forcePlates;
    std::vector<IMU*> imus;
    std::vector<EMG*> emgs;
    // No glove driver exists yet: the list stays empty but for tests.
    std::vector<Glove*> gloves; // not owned
    std::vector<ADBoard*> adBoards; // not owned
    std::vector<Device*> otherDevices; // not owned
    std::vector<uint64_t> cameraUids;
    // The recorded camera layout read with the shot (see recordedCameraPlace):
    // the place of each camera that opened, how many cameras the shot was
    // recorded with, and the calibration entries as read, which a save writes
    // back where no opened camera or force plate stands (cameras and plates that
    // could not be opened this time keep their entries). Reset with the cameras.
    std::map<const VideoLoader*, int> recordedPlaces;
    size_t recordedCameras = 0;
    std::shared_ptr<const std::map<uint64_t, KeptCalibrationEntry>> keptCalibration;
    std::vector<std::unique_ptr<VideoLoader>> ownedCameras; // deleted through the virtual destructor
    std::vector<std::unique_ptr<Device>> ownedForcePlates;
    std::vector<std::unique_ptr<Device>> ownedImus;
    std::vector<std::unique_ptr<Device>> ownedEmgs;
    std::multimap<int, ShotAnnotation> annotations; // by start frame
    VellimMutex backgroundLock; // guards the next three members
    std::vector<std::shared_ptr<BackgroundModelBuffer>> backgroundModelsDistorted;
    std::vector<std::shared_ptr<BackgroundModelBuffer>> backgroundModelsUndistorted;
    bool undistortedStale = true;
    DataTrack forcePlateTrack{"ForcePlates"};
    DataTrack adBoardTrack{"ADBoards"};
    DataTrack imuTrack{"IMUs"};
    DataTrack emgTrack{"EMGs"};
    DataTrack defaultTrack{"Default"};
    // AD-board device id -> track index in "ADBoards". The board threads file
    // buffers while the GUI thread starts and stops recording: the map and the
    // boards this shot listens to change only under adBoardTrackLock.
    std::map<uint64_t, int> adBoardTrackIndex;
    VellimMutex adBoardTrackLock;
    std::vector<ADBoard*> listenedBoards;
    int32_t currentFrame = -1;
    int32_t inPoint = 0;
    int32_t outPoint = 2147483647;
    std::atomic<int32_t> nextActorIdCounter{FIRST_ACTOR_ID};
    Rational framerate{50, 1};
    int64_t trackingTimestamp = INT64_MIN;
    std::string directory;
    std::string defaultPath = ".";
    shotid_t shotId = 0;
    VellimMutex filterLock; // guards runningFilter
    std::shared_ptr<RunningPoseFilter> runningFilter;
    std::shared_ptr<VellimThread::HandleHolder> filterThread;
    std::string projectPluginLines;
    std::vector<std::string> removedActorFiles;
    // Skeleton files of the directory that the open could not make actors of:
    // they are still the user's, so a save neither removes them as stale nor
    // writes another actor over them.
    std::vector<std::string> unloadedActorFiles;
    // Files of the shot's directory that the open read, with a digest of what
    // the shot took from each. A save writes a file only when that data changed
    // since: an unchanged file stays on disk byte for byte (writing it again
    // would round its numbers or reorder its lines). A file the open could read
    // only in part (a damaged camera.calib, annotations.txt, actor
    // .meta/.dofs/.motion or device-data file) stays too while its data is
    // unchanged (what the open could not read is still in it); when the user
    // changed the data, the save writes it and keeps the damaged file beside it
    // as "<file>.damaged". ActorCharacter stands for the character files
    // (.skel with its mesh, material and skin), noted under the .skel path.
    enum class PartlyRead {
        Calibration,
        ActorMeta,
        ActorDofs,
        ActorMotion,
        ForcePlates,
        ADBoards,
        IMUs,
        EMGs,
        ARTags,
        Annotations,
        ActorCharacter
    };
    struct PartlyReadFile {
        std::string path;
        PartlyRead kind;
        int actorId = -1;
        uint64_t digest = 0;
        bool digestTaken = false;
        bool partly = true; // false: read whole
    };
    std::vector<PartlyReadFile> partlyReadFiles;
    void notePartlyRead(const std::string& path, PartlyRead kind, int actorId = -1);
    // A file the open read whole (a damaged one noted for the same path stays
    // noted as such).
    void noteReadWhole(const std::string& path, PartlyRead kind, int actorId = -1);
    // For a device-data file after its reader: noted when it did not read whole
    // but left data in track.
    void notePartlyReadTrack(const std::string& path, PartlyRead kind, DataTrack& track, bool readWhole);
    // Takes the digests of the files noted since the last call (the open calls
    // it once the shot holds what it read).
    void settlePartlyReadFiles();
    // partly: the digest of a file read in part, which leaves out what is
    // derived again from the rest (the filtered poses of a motion).
    uint64_t partlyReadDigest(PartlyRead kind, int actorId, bool partly = true);
    // What a writer about to replace path does. For a file the open read whole:
    // LeaveAsIs when its data is unchanged (and wholeShot), else Write, both
    // silently. For one read in part: Write when there is no such file, or its
    // data changed (or wholeShot is false: only part of the frames is written)
    // and the damaged file is kept beside it (warned); LeaveAsIs: the data is
    // unchanged, the file stays (warned); Refuse: the damaged file could not be
    // kept, so it is not replaced either (warned). A file the open did not read
    // is written.
    enum class PartlyReadChoice { Write, LeaveAsIs, Refuse };
    PartlyReadChoice partlyReadChoice(const std::string& path, PartlyRead kind, int actorId = -1,
                                      bool wholeShot = true);
    // Whether frames first..last (-1: from the start / to the end) cover the shot.
    bool coversWholeShot(int firstFrame, int lastFrame);
    // After path was written anew: it no longer holds anything unread.
    void forgetPartlyRead(const std::string& path);
    VellimMutex arTagLock; // guards currentARTags
    std::shared_ptr<ARTagBuffer> currentARTags;
    // Set when the shot's files changed under it; the next frame change of the
    // playback shot reads it again.
    std::atomic<bool> reloadNeeded{false};

    // ---- the actor lock
    // Guards `skeletons` and the fields of every actor against threads other
    // than the GUI thread. Every change of the map and of an actor's skeleton,
    // mode, pose, name or tracks holds it exclusively; the pose filter, the
    // plug-in queries and any other reader off the GUI thread hold it shared
    // while they look at an actor and keep only copies (ids, shared skeletons,
    // values) once they let it go, so an actor removed meanwhile is simply not
    // found again. Not recursive: no Shot member takes it while its caller
    // holds it, and it is taken before a DataTrack's own lock.
    VellimMutex actorLock;
    // The ids of the actors, in ascending order, taken under the shared lock.
    std::vector<int> actorIds();

private:
    void detachFromADBoards();
    friend bool readForgeProject(Shot& shot, const std::string& projectPath, const std::string& prefix,
                                 shotid_t shotId, bool skipCameras, bool filterPoses);
    template <class Kind, class Owned, class Loader>
    static Loader* adopt(std::unique_ptr<Loader> loader, std::vector<std::unique_ptr<Owned>>& owned,
                         std::vector<Kind*>& view) {
        Loader* raw = loader.get();
        owned.emplace_back(std::move(loader));
        view.push_back(raw);
        return raw;
    }
};

// TrackingProject files (".proj") of the sibling product. readForgeProject fills
// the shot from one (prefix: the project's directory with its '/', put before
// every image pattern); writeForgeProject writes the shot as one through a
// temporary file, false when that fails.
bool readForgeProject(Shot& shot, const std::string& projectPath, const std::string& prefix, shotid_t shotId,
                      bool skipCameras, bool filterPoses);
bool writeForgeProject(Shot& shot, const std::string& path);
// One payload of a project file (Base64 of a 4-byte big-endian length and a
// zlib stream) into its plain bytes; false with the reason in error.
bool decodeProjectPayload(const std::string& base64, std::string& out, std::string& error);

// Boxes (min u, min v, max u, max v; normalised image coordinates) around the
// live shot's scaling and tracking actors in the camera reporting cameraNumber;
// true when there is at least one.
bool getActorImageRegions(int cameraNumber, std::vector<std::array<float, 4>>& boxes);

// One AVI file per owned camera with every frame undistorted (pattern takes the
// camera index); false when a file could not be written.
bool exportUndistortedVideos(Shot& shot, const std::string& pattern);
// The face table: one column per blend-shape name (a joint of that name, else
// a dof of that name, else -1 in every row).
const std::vector<std::string>& faceTableNames();
bool writeFaceTable(const std::string& path, const Skeleton& baked,
                    const std::vector<std::shared_ptr<const PoseBuffer>>& poses);

// The pose lists of one actor for the export writers: every step-th stored
// frame of the track as raw and baked poses (bake converts one pose to the baked
// skeleton; empty: unchanged) with the time from each baked pose to the next;
// "recording/insertTPose" puts fixedPose first at time 0.
using PoseBaking = std::function<std::vector<float>(const std::vector<float>&)>;
void collectExportPoses(DataBuffer& track, int step, const PoseBaking& bake, const std::vector<float>& fixedPose,
                        std::vector<std::shared_ptr<PoseBuffer>>& raw, std::vector<std::shared_ptr<PoseBuffer>>& baked,
                        std::vector<int64_t>& intervals, int actorId);
