/*
 * Keeps calibration records by video frame and applies their lens distortion to images. Records
 * sit behind shared pointers and are replaced rather than edited, so a reader can keep using the
 * one it got after the lock is released. An image operation takes the record nearest its frame,
 * forms a key from it and the image size, and looks that key up in a table shared by all cameras,
 * building the map on a miss. The table has only weak references; the holds of the cameras keep
 * maps alive. One common lock guards records and table, another guards the holds.
 */
#include "core/camera/CameraBase.h"

#include "core/camera/DistortionMap.h"
#include "core/graph/FrameStatistics.h"
#include "core/image/ComputeDevices.h"
#include "core/image/ImageBuffer.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"

#include <Eigen/Core>
#include <opencv2/core.hpp>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>

namespace {

struct MapTable {
    std::unordered_map<DistortionKey, std::weak_ptr<distortionMap_t>, DistortionKeyHash> entries;
};

// Guarded by the camera lock.
MapTable& mapTable() {
    static MapTable* t = new MapTable; // outlives every camera destroyed at exit
    return *t;
}

// Null means either that the key was never entered or that the last holder of its map has let go;
// callers treat both as a miss. The table is not changed here, so a shared hold of the camera lock
// is enough.
std::shared_ptr<distortionMap_t> lookUp(const DistortionKey& key) {
    MapTable& t = mapTable();
    auto it = t.entries.find(key);
    return it == t.entries.end() ? nullptr : it->second.lock();
}

// Eigen matrices are column-major by default, which matches CamMat4, so the arrays are mapped in
// place without a transpose. The result applies b first, then a.
CamMat4 product(const CamMat4& a, const CamMat4& b) {
    CamMat4 r;
    Eigen::Map<Eigen::Matrix4f>(r.m) = Eigen::Map<const Eigen::Matrix4f>(a.m) * Eigen::Map<const Eigen::Matrix4f>(b.m);
    return r;
}

} // namespace

// One lock for all cameras, since the map table is common to them. It is never deleted, so cameras
// destroyed at exit can still take it.
VellimMutex& cameraLock() {
    static VellimMutex* lock = new VellimMutex;
    return *lock;
}

CameraBase::CameraBase(int32_t number, const std::string& name) : Device(number, name) {
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i) colorTables_[c][i] = static_cast<uint8_t>(i);
    mapRefs_.max_load_factor(1.0f);
    mapRefs_.rehash(8);
}

CameraBase::~CameraBase() = default;

void CameraBase::setName(const std::string& name) {
    Device::setName(name);
    // Installed records are shared with readers: rename copies.
    VellimMutexLocker lock(cameraLock());
    for (auto& entry : records_) {
        auto renamed = std::make_shared<Camera>(*entry.second);
        renamed->name = name;
        entry.second = renamed;
    }
}

void CameraBase::setColorCorrection(const uint8_t tables[768]) {
    std::memcpy(colorTables_, tables, 768);
    bool identity = true;
    // The break below leaves only the inner loop; the test of identity here ends the outer one.
    for (int c = 0; c < 3 && identity; ++c)
        for (int i = 0; i < 256; ++i)
            if (colorTables_[c][i] != i) {
                identity = false;
                break;
            }
    colorCorrectionActive_ = !identity;
}

// Picks the exact frame, else the nearest record; frames outside the range get the first or last
// one. With records at 10 and 20, frame 15 is 5 from both and the earlier wins, while 16 gives 20.
// The map must not be empty, because std::prev needs an element before the end.
std::shared_ptr<const Camera> CameraBase::findRecord(const RecordMap& records, int32_t frame) {
    auto it = records.lower_bound(frame);
    if (it != records.end() && (it->first == frame || it == records.begin())) return it->second;
    if (it == records.end()) return std::prev(it)->second;
    auto before = std::prev(it);
    // Widened to 64 bits because the difference of two 32-bit frame numbers can overflow.
    int64_t toLater = int64_t(it->first) - frame, toEarlier = int64_t(frame) - before->first;
    return toLater >= toEarlier ? before->second : it->second;
}

// Needs the camera lock held exclusively, as an empty camera gets a default record inserted here.
// Keeping that pointer in placeholder_ lets isCalibrated tell it from a real calibration.
std::shared_ptr<const Camera> CameraBase::getCameraLocked(int32_t frame) {
    if (records_.empty()) {
        placeholder_ = std::make_shared<const Camera>("Camera");
        records_[frame == -1 ? 0 : frame] = placeholder_;
    }
    return findRecord(records_, frame);
}

std::shared_ptr<const Camera> CameraBase::getCamera(int32_t frame) {
    {
        std::shared_lock<VellimMutex> shared(cameraLock());
        if (!records_.empty()) return findRecord(records_, frame);
    }
    // The shared hold cannot be upgraded, so it is dropped first. Another thread may install
    // records in between, which is why getCameraLocked tests for emptiness again.
    VellimMutexLocker lock(cameraLock());
    return getCameraLocked(frame);
}

std::map<int32_t, Camera> CameraBase::getCalibrations() {
    std::shared_lock<VellimMutex> shared(cameraLock());
    std::map<int32_t, Camera> out;
    for (const auto& entry : records_) out.emplace(entry.first, *entry.second);
    return out;
}

bool CameraBase::isCalibrated() {
    std::shared_lock<VellimMutex> shared(cameraLock());
    if (records_.empty()) return false;
    // Compares pointers, not contents: a real calibration equal to the default record still counts
    // as one.
    return !(records_.size() == 1 && placeholder_ && records_.begin()->second == placeholder_);
}

void CameraBase::setCalibrations(const std::map<int32_t, Camera>& records) {
    // The copies are made before the lock is taken. After the swap this map holds the old records,
    // and as it is declared before the lock it is destroyed after the release.
    RecordMap fresh;
    for (const auto& entry : records) fresh.emplace(entry.first, std::make_shared<const Camera>(entry.second));
    VellimMutexLocker lock(cameraLock());
    records_.swap(fresh);
    if (records_.empty()) return;
    const Camera& first = *records_.begin()->second;
    // The device's own serial and model win; the first record only fills in what is absent.
    if (!getSerial()) setSerial(first.serialNumber);
    if (!getModel()) setModel(first.cameraModel);
}

// Replaces all records by one at frame 0; the camera lock must be held. The device serial
// overrides the record's if keepVariant is set or its number is at least 200: "250" stays, while
// "150" gives way to the record's serial. Text without a leading number reads as 0 in atoi.
void CameraBase::installSingle(const Camera& camera, bool keepVariant) {
    auto rec = std::make_shared<Camera>(camera);
    rec->name = name_;
    const char* serial = getSerial();
    bool takeDeviceSerial = serial && (keepVariant || std::atoi(serial) >= 200);
    if (takeDeviceSerial)
        rec->serialNumber = serial;
    else
        setSerial(rec->serialNumber);
    if (const char* model = getModel())
        rec->cameraModel = model;
    else
        setModel(rec->cameraModel);
    RecordMap single;
    single.emplace(0, rec);
    records_.swap(single);
}

// With keepTimeline and more than one record, the old records keep their frames, intrinsics and
// lens values, and only the pose is taken over from the given camera. Otherwise that camera
// becomes the single record. Pass takeLock as false only when the caller already holds the camera
// lock.
void CameraBase::setCalibration(const Camera& camera, bool keepTimeline, bool takeLock) {
    std::unique_lock<VellimMutex> lock(cameraLock(), std::defer_lock);
    if (takeLock) lock.lock();
    const bool keep = keepTimeline && records_.size() > 1;
    RecordMap old;
    if (keep) old = records_;
    installSingle(camera, keep);
    if (!keep) return;
    // Copied by value, since the record it comes from is swapped out below.
    const CamMat4 W = records_.begin()->second->getWorldToCamera();
    if (takeLock) lock.unlock();

    // Move the whole old timeline rigidly so that its first record lands on the
    // new pose: every record sees the world through the same motion C * W
    // (applied before its own world-to-camera matrix).
    const CamMat4 C = old.begin()->second->getCameraToWorld();
    // For the first record, its own world-to-camera matrix times C cancels to the identity,
    // leaving exactly W.
    const CamMat4 CW = product(C, W);
    RecordMap moved;
    for (const auto& entry : old) {
        auto c = std::make_shared<Camera>(*entry.second);
        c->setWorldToCamera(product(entry.second->getWorldToCamera(), CW));
        moved.emplace(entry.first, c);
    }
    if (takeLock) lock.lock();
    records_.swap(moved);
}

// Gives this camera a strong reference, without which a map would expire once its users are done.
// addDistortionMap calls this under the camera lock, so code holding mapRefsLock_ must not go on
// to take the camera lock, or the two could deadlock.
void CameraBase::holdMap(const DistortionKey& key, const std::shared_ptr<distortionMap_t>& map) {
    VellimMutexLocker lock(mapRefsLock_);
    mapRefs_[key] = map;
}

std::shared_ptr<distortionMap_t> CameraBase::heldDistortionMap(const DistortionKey& key) {
    VellimMutexLocker lock(mapRefsLock_);
    auto it = mapRefs_.find(key);
    return it == mapRefs_.end() ? nullptr : it->second;
}

size_t CameraBase::heldDistortionMapCount() {
    VellimMutexLocker lock(mapRefsLock_);
    return mapRefs_.size();
}

namespace {

// Gives the calling thread its compute device back when the build ends, also
// by an exception.
struct ThreadDeviceRestorer {
    int32_t device = ComputeDeviceManager::getThreadDevice();
    ~ThreadDeviceRestorer() {
        if (device >= 0) ComputeDeviceManager::setThreadDevice(device);
    }
};

} // namespace

void CameraBase::addDistortionMap(int32_t width, int32_t height, int32_t frame) {
    // Declared before the lock, so the device is restored after the lock is released.
    ThreadDeviceRestorer restoreDevice;
    // The scoped hold is released on every path, exceptions included.
    VellimMutexLocker lock(cameraLock());
    std::shared_ptr<const Camera> rec = getCameraLocked(frame);
    DistortionKey key = makeDistortionKey(width, height, *rec);
    // Looked up again under the exclusive lock: of two threads that missed the same key, the
    // second finds the first one's map here instead of building another.
    if (std::shared_ptr<distortionMap_t> existing = lookUp(key)) {
        holdMap(key, existing);
        return;
    }
    std::shared_ptr<distortionMap_t> map = buildDistortionMap(*rec, width, height);
    holdMap(key, map);
    MapTable& t = mapTable();
    t.entries[key] = map;
    if (map->hasDistortion())
        logNote("CameraBase: adding distortion map for %dx%d output image (now have %d maps)%s", width, height,
                static_cast<int>(t.entries.size()), " no GPU matrix" /* device copies are never made here */);
}

cv::Mat CameraBase::remapMat(int32_t frame, const cv::Mat& input, bool bilinear, bool undistort) {
    if (input.empty() || input.total() == 0) return cv::Mat();
    std::shared_ptr<distortionMap_t> map;
    DistortionKey key;
    // A calibration change or a cleared table between the lookup and the build
    // only costs another round.
    for (int attempt = 0; !map; ++attempt) {
        std::shared_ptr<const Camera> rec = getCamera(frame);
        key = makeDistortionKey(input.cols, input.rows, *rec);
        {
            std::shared_lock<VellimMutex> shared(cameraLock());
            map = lookUp(key);
        }
        if (map) break;
        addDistortionMap(input.cols, input.rows, frame);
        // From the third round on, the camera's own reference will do, so a table that keeps being
        // cleared cannot hold up the loop. It is found only if the record still gives the same
        // key.
        if (attempt >= 2) map = heldDistortionMap(key);
        if (attempt >= 8 && !map) raiseError("CameraBase: no distortion map for %dx%d image", input.cols, input.rows);
    }
    holdMap(key, map);
    // Copying a cv::Mat shares its pixels, so without distortion the caller gets the input's own
    // data, and writing to the result changes the input.
    if (!map->hasDistortion()) return input;
    return remapWithDistortionMap(*map, input, bilinear, undistort);
}

std::shared_ptr<ImageBuffer> CameraBase::undistortImage(const std::shared_ptr<ImageBuffer>& image, bool bilinear) {
    return undistortImageOf(image, bilinear, false);
}

std::shared_ptr<ImageBuffer> CameraBase::undistortImage(std::shared_ptr<ImageBuffer>&& image, bool bilinear) {
    // Moving empties the caller's pointer without adding a reference, so a sole owner's image
    // arrives with a use count of 1 and can be reused.
    std::shared_ptr<ImageBuffer> mine = std::move(image);
    return undistortImageOf(mine, bilinear, true);
}

// The image must stay a reference parameter: passing by value would raise the use count, and the
// reuse test below would never succeed.
std::shared_ptr<ImageBuffer> CameraBase::undistortImageOf(const std::shared_ptr<ImageBuffer>& image, bool bilinear,
                                                          bool givenUp) {
    if (!image || !image->hasData()) return image;
    if (image->isUndistorted()) {
        logWarning("trying to undistort image that is already undistorted, or distort distorted image).");
        return image;
    }
    const int32_t frame = image->getVideoFrame().frame;
    const int32_t width = int32_t(image->getWidth()), height = int32_t(image->getHeight());
    std::shared_ptr<distortionMap_t> map;
    DistortionKey key;
    for (int attempt = 0; !map; ++attempt) {
        std::shared_ptr<const Camera> rec = getCamera(frame);
        key = makeDistortionKey(width, height, *rec);
        {
            std::shared_lock<VellimMutex> shared(cameraLock());
            map = lookUp(key);
        }
        if (map) break;
        const int32_t scale = image->getScale();
        VELLIM_CHECK(scale != HIGHEST && scale != INEXISTENT);
        addDistortionMap(width, height, frame);
        if (attempt >= 2) map = heldDistortionMap(key);
        if (attempt >= 8 && !map) raiseError("CameraBase: no distortion map for %dx%d image", width, height);
    }
    holdMap(key, map);
    std::shared_ptr<ImageBuffer> result;
    if (!map->hasDistortion()) {
        // The only reference is the one given up: no other holder can see the
        // image change, and no other thread can reach it any more. The fence
        // orders what earlier holders did to it before they let go before the
        // changes below.
        if (givenUp && image.use_count() == 1) {
            std::atomic_thread_fence(std::memory_order_acquire);
            result = image;
        } else {
            result = image->clone();
        }
        // Set even though no pixel was changed, so that a second call stops at the check above.
        result->setUndistorted(true);
        const int64_t now = getTime();
        result->trace[6] = now;
        FrameStatsRegistry::setDeviceTime(image->getTimestamp(), image->getVideoFrame().camera,
                                          DEVICE_SLOT_UNDISTORT_END, now);
    } else {
        result = image->undistortOrDistort(*map, bilinear, true);
    }
    result->setCreationTime(image->getCreationTime());
    return result;
}

cv::Mat CameraBase::undistortMat(int32_t frame, const cv::Mat& input, bool bilinear) {
    return remapMat(frame, input, bilinear, true);
}

// Uses the same map as undistortMat, applied in the opposite direction.
cv::Mat CameraBase::distortMat(int32_t frame, const cv::Mat& input, bool bilinear) {
    return remapMat(frame, input, bilinear, false);
}

// Empties only the table. Maps held by cameras stay alive, but the next lookup misses and builds
// anew. With takeLock false the caller must already hold the camera lock.
void clearDistortionMaps(bool takeLock) {
    std::unique_lock<VellimMutex> lock(cameraLock(), std::defer_lock);
    if (takeLock) lock.lock();
    mapTable().entries.clear();
    logNoteColored(4, "clearing distortion maps");
}

// Counts entries, including those whose map has already expired.
size_t distortionMapTableSize() {
    std::shared_lock<VellimMutex> shared(cameraLock());
    return mapTable().entries.size();
}
