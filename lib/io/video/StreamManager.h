#pragma once
// The process-wide registry of devices that stream in real time: cameras and seven
// further device groups, the most recent image sets, the queued connection
// requests, the stream frame rate and the stream start time. Recorded shots never
// register a device here, so the groups stay empty; creation (which sets the
// stream frame rate), the frame-rate subdivision, the timestamp conversion and the
// tear-down are what remain in effect.
#include <cstdint>
#include <list>
#include <memory>
#include <utility>
#include <vector>

#include "core/camera/CameraBase.h"
#include "core/misc/Rational.h"
#include "core/misc/VellimMutex.h"

class ADBoard;
class Glove;
class EMG;
class ForcePlate;
class IMU;
class ImageBuffer;
class SyncDevice;

// The sensor devices streaming alongside the cameras, as the live shot keeps
// them (not owned: each device outlives its registration).
struct LiveDeviceLists {
    std::vector<ForcePlate*> forcePlates;
    std::vector<ADBoard*> adBoards;
    std::vector<IMU*> imus;
    std::vector<EMG*> emgs;
    std::vector<Device*> otherDevices;
};

// What the manager asks of a device of the further groups.
class StreamedDevice {
public:
    virtual ~StreamedDevice() = default;
    virtual bool isRunning() = 0;
    virtual bool start() = 0;
    virtual bool stop() = 0;
    virtual void releaseStreams() {}
};

class StreamManager {
public:
    static constexpr int kGroupCount = 7;
    static constexpr int kImageSetCount = 10;

    static StreamManager* instance();
    static void destroyInstance();
    // Appends the cameras (false and an empty vector when no manager exists; none is created).
    static bool getCameraDevices(std::vector<Device*>& out);
    // A copy of the camera list in manager order, taken under the manager's
    // lock (false and an empty list when no manager exists; none is created).
    static bool getCameraIds(std::vector<std::shared_ptr<CameraBase>>& out);

    // Frame number of the chosen image set; its images are copied into `images`.
    int32_t getImageSet(std::vector<std::shared_ptr<ImageBuffer>>& images, bool best);
    // The stream rate divided by the smallest whole number that brings it to or
    // below the requested rate; factor receives 1/n.
    static Rational getFramerate(const Rational& requested, Rational* factor = nullptr);
    // The cameras' rate, set by the drivers once they know it.
    static void setStreamFrameRate(const Rational& rate);
    void requestCamera(uint64_t id, int32_t kind);
    size_t requestCount();
    // Mode 0: t; 1: since local midnight; 2: since GMT midnight; 3: since the stream start.
    static int64_t convertTimestamp(int64_t t, int mode);
    // The mode streamed timestamps are given in (0 at start); t in that mode.
    static void setTimestampMode(int mode);
    static int timestampMode();
    static int64_t applyTimestampMode(int64_t t);
    bool stopAllDevices();
    void disconnectAll();
    bool initStartTime();
    bool isRunning();

    // Registration of real-time devices (no device of this system registers).
    void addCamera(const std::shared_ptr<CameraBase>& camera, DeviceCallback callback);
    void addDevice(int group, const std::shared_ptr<StreamedDevice>& device);
    size_t deviceCount(int group);
    // The sensor-device lists, registered by the drivers that stream them; the
    // copy is taken under the manager's lock.
    void addLiveDevice(ForcePlate* device);
    void addLiveDevice(ADBoard* device);
    void addLiveDevice(IMU* device);
    void addLiveDevice(EMG* device);
    void addLiveDevice(Device* device);
    LiveDeviceLists liveDeviceLists();
    // The glove devices; no glove driver exists, so the list is empty.
    std::vector<Glove*> gloveDevices() { return {}; }
    // Camera device number i, read under the manager's lock; null past the end.
    std::shared_ptr<CameraBase> cameraDevice(size_t i);
    // The devices that start and stop synchronised capture; entry i is read
    // under the manager's lock (null past the end).
    void addSyncDevice(const std::shared_ptr<SyncDevice>& device);
    std::shared_ptr<SyncDevice> syncDevice(size_t i);
    size_t syncDeviceCount();

    ~StreamManager();

private:
    StreamManager();
    struct CallbackRecord;
    struct ImageSetEntry {
        std::vector<std::shared_ptr<ImageBuffer>>* set = nullptr;
        int32_t frame = 0;
    };

    std::list<std::shared_ptr<void>> ownedDevices_;
    std::vector<std::shared_ptr<CameraBase>> cameras_;
    std::vector<std::shared_ptr<CallbackRecord>> callbacks_;
    std::vector<std::shared_ptr<StreamedDevice>> groups_[kGroupCount];
    std::vector<std::vector<std::shared_ptr<ImageBuffer>>> imageSets_;
    std::vector<ImageSetEntry> ring_;
    LiveDeviceLists liveDevices_;
    std::vector<std::shared_ptr<SyncDevice>> syncDevices_;
    std::list<std::pair<uint64_t, int32_t>> requests_;
    size_t requestCount_ = 0;
    bool running_ = false;
    VellimMutex snapLock_;
    VellimMutex lostCamerasLock_;
    std::list<uint64_t> lostCameras_;
    VellimMutex connectTaskLock_;
    VellimSemaphore connectSemaphore_{0};
    VellimSemaphore secondSemaphore_{0};
    VellimMutex streamLock_;

    friend std::vector<std::shared_ptr<ClockedDevice>> streamManagerConnectedCameras();
};

// Process-wide values: 0/0 until the manager exists, then 50/1; the start times
// stay 0 until initStartTime.
Rational streamFrameRate();
int64_t streamStartTime();
int64_t streamLocalMidnight();
int64_t streamGmtMidnight();
// Number of connect-semaphore signals so far (for diagnostics and tests).
int64_t streamConnectSignalCount();
