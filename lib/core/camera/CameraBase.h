#pragma once
// What every camera device has: its calibration over time (one record per frame
// at which it changes), a colour-correction table, references to the shared
// distortion maps it used, and the camera-side virtual interface.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/camera/Camera.h"
#include "core/camera/Device.h"
#include "core/camera/DistortionKey.h"

namespace cv {
class Mat;
}
class Buffer;
class ImageBuffer;
struct videoframe_t;
struct distortionMap_t;

// The process-wide camera lock: guards the calibration records of every camera
// and the table of shared distortion maps.
VellimMutex& cameraLock();

class CameraBase : public Device {
public:
    CameraBase(int32_t number, const std::string& name);
    ~CameraBase() override;

    // Stores the name and writes it into every calibration record.
    void setName(const std::string& name) override;
    bool queryFlag() override { return true; }

    virtual void setCameraFlag(bool flag) { cameraFlag_ = flag; }
    // A one-byte flag the camera carries along for its owner.
    virtual void setFlag(uint8_t flag) { flagByte_ = flag; }
    uint8_t flag() const { return flagByte_; }
    // Red, green and blue tables of 256 entries each, in that order.
    virtual void setColorCorrection(const uint8_t tables[768]);
    virtual void setCalibrations(const std::map<int32_t, Camera>& records);
    virtual void setCalibration(const Camera& camera, bool keepTimeline, bool takeLock);
    virtual bool isDepthCamera() { return false; }
    // Whether the camera streams into the live pipeline now; the recorded
    // cameras of this build never do.
    virtual bool isActive() { return false; }
    // A rectangle drawn over the camera's picture under a numbered region, in
    // normalised image coordinates (x across 0..1, y down 0..aspect); no
    // device of this build draws one.
    virtual void setHighlightRegion(int32_t region, float left, float top, float width, float height) {}
    virtual void clearHighlightRegion(int32_t region) {}
    virtual int32_t getWidth() = 0;
    virtual int32_t getHeight() = 0;
    virtual bool start(int64_t) { return true; }
    virtual bool stop() { return true; }
    virtual std::shared_ptr<ImageBuffer> getImage(const videoframe_t& frame, bool undistort, int32_t level,
                                                  bool useCache) = 0;
    virtual std::shared_ptr<Buffer> getData(const videoframe_t& frame, bool undistort, int32_t level,
                                            bool useCache) = 0;
    virtual std::shared_ptr<ImageBuffer> getImage() = 0;
    virtual std::shared_ptr<Buffer> getData() = 0;
    virtual videoframe_t getCurrentVideoFrame() = 0;
    virtual int32_t getCameraNumber() = 0;
    virtual void setCurrentVideoFrame(const videoframe_t& frame, bool overrideCamera) = 0;

    // The record that applies to a frame (the nearest record; a tie goes to the
    // earlier one; -1 gives the first). A camera without records gets a
    // placeholder named "Camera". The record is shared and never changed after
    // it was installed, so it stays valid while calibrations are replaced.
    std::shared_ptr<const Camera> getCamera(int32_t frame);
    // The installed records, copied under the camera lock.
    std::map<int32_t, Camera> getCalibrations();
    // True when a calibration was installed; the placeholder getCamera hands
    // out for a camera without records does not count.
    bool isCalibrated();

    // 0 a camera on a stand, 1 a helmet camera (rides on a person), 2 a webcam.
    int32_t cameraKind = 0;
    // Set when a check found the calibration doubtful and the user has not
    // confirmed the corners the check detected.
    bool calibrationPending = false;

    // The undistorted image (same size and level) through the camera's map for
    // the record of the image's frame; the image itself when it is null, has no
    // data or is undistorted already (with a warning).
    std::shared_ptr<ImageBuffer> undistortImage(const std::shared_ptr<ImageBuffer>& image, bool bilinear);
    // The same for a caller that gives its image up. Through a map without
    // distortion, an image no one else holds is marked undistorted and handed
    // back itself instead of copied (its pixels are already the answer); an
    // image others still hold is copied, so that what they see never changes.
    std::shared_ptr<ImageBuffer> undistortImage(std::shared_ptr<ImageBuffer>&& image, bool bilinear);
    // Makes sure the map for the record of the frame and the output size exists.
    void addDistortionMap(int32_t width, int32_t height, int32_t frame);
    // The undistorted / distorted image of the same size and type through the
    // camera's map for the frame's record; bilinear or nearest lookup; black
    // outside. A camera without distortion answers the input itself.
    cv::Mat undistortMat(int32_t frame, const cv::Mat& input, bool bilinear);
    cv::Mat distortMat(int32_t frame, const cv::Mat& input, bool bilinear);
    // The map this camera holds for the key, if any.
    std::shared_ptr<distortionMap_t> heldDistortionMap(const DistortionKey& key);
    size_t heldDistortionMapCount();

    bool colorCorrectionActive() const { return colorCorrectionActive_; }
    const uint8_t* colorCorrectionTable(int channel) const { return colorTables_[channel]; }
    bool cameraFlag() const { return cameraFlag_; }
    // Memory-kind flag of the images this camera creates.
    bool hasComputeDevices() const { return hasComputeDevices_; }

private:
    using RecordMap = std::map<int32_t, std::shared_ptr<const Camera>>;
    // Record lookup for callers that hold the camera lock already (exclusively).
    std::shared_ptr<const Camera> getCameraLocked(int32_t frame);
    static std::shared_ptr<const Camera> findRecord(const RecordMap& records, int32_t frame);
    void installSingle(const Camera& camera, bool keepVariant);
    cv::Mat remapMat(int32_t frame, const cv::Mat& input, bool bilinear, bool undistort);
    void holdMap(const DistortionKey& key, const std::shared_ptr<distortionMap_t>& map);
    // givenUp: the caller let go of its reference (image is then the only one
    // it knows of).
    std::shared_ptr<ImageBuffer> undistortImageOf(const std::shared_ptr<ImageBuffer>& image, bool bilinear,
                                                  bool givenUp);

    RecordMap records_;
    std::shared_ptr<const Camera> placeholder_; // the record getCamera made up, if any
    bool cameraFlag_ = false;
    uint8_t flagByte_ = 0;
    bool colorCorrectionActive_ = false;
    uint8_t colorTables_[3][256];
    std::map<int32_t, void*> computeDeviceSlots_;
    bool hasComputeDevices_ = false;
    // The camera's references to the maps it used; its own lock, because
    // requests update it while they hold the camera lock only shared.
    VellimMutex mapRefsLock_;
    std::unordered_map<DistortionKey, std::shared_ptr<distortionMap_t>, DistortionKeyHash> mapRefs_;
};

// Forgets every entry of the shared map table (maps held by cameras stay with
// them). takeLock: take the camera lock for it.
void clearDistortionMaps(bool takeLock);
// Entries of the shared map table (expired ones included).
size_t distortionMapTableSize();
