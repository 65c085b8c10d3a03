#pragma once
// The calibration of one camera at one moment: identity strings, pinhole
// intrinsics, pose, sensor, lens model and image orientation, with derived
// projection and OpenGL matrices that every setter keeps up to date.
//
// Conventions: world +y is up. Camera x points to the image's right, y to its
// bottom, z along the view. Normalised image coordinates run from 0 to 1 across
// the width and from 0 to imageAspect down the height (both in image widths).
// Matrices are single precision and stored column by column.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class tde4_ld_plugin;

struct CamVec2 {
    float x = 0, y = 0;
};

struct CamVec3 {
    float x = 0, y = 0, z = 0;
    float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
};

// 3x3, column by column.
struct CamMat3 {
    float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float operator()(int row, int col) const { return m[col * 3 + row]; }
    float& operator()(int row, int col) { return m[col * 3 + row]; }
};

// 4x4, column by column.
struct CamMat4 {
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float operator()(int row, int col) const { return m[col * 4 + row]; }
    float& operator()(int row, int col) { return m[col * 4 + row]; }
};

class Camera {
public:
    // Bytes of the plug-in camera record filled by toPluginCamera.
    static constexpr size_t PLUGIN_CAMERA_RECORD_SIZE = 300;

    explicit Camera(const std::string& name = "Camera");
    Camera(const Camera& other);
    Camera& operator=(const Camera& other);
    ~Camera();

    // Plain fields without derived values.
    std::string name;
    std::string serialNumber;
    std::string cameraModel;
    std::vector<std::pair<float, float>> corners;
    // Where a calibration check found the corners; confirming them makes them
    // the corners.
    std::vector<std::pair<float, float>> detectedCorners;
    float intrinsicError = -1; // residual of the intrinsic calibration; -1 = not measured
    bool hasExtrinsics = true;
    // The camera films an actor's face (offered in the actor menu); no stored
    // record carries it.
    bool faceCamera = false;
    int64_t time = 0; // Unix seconds

    // Stored matrices and values.
    const CamMat4& getIntrinsics() const { return intrinsics_; }
    const CamMat4& getWorldToCamera() const { return worldToCamera_; }
    const CamMat4& getCameraToWorld() const { return cameraToWorld_; }
    const CamMat4& getProjection() const { return projection_; }
    const CamMat4& getInverseProjection() const { return inverseProjection_; }
    const CamMat4& getGLProjection() const { return glProjection_; }
    const CamMat4& getGLModelView() const { return glModelView_; }
    float getImageAspect() const { return imageAspect_; }
    // Magnification of the rendered view about the image centre: 2 shows the
    // scene and the image at half size, so twice the extent fits the view.
    float zoom() const { return zoom_; }
    void setZoom(float z) { zoom_ = z; }
    // Stored sensor width and height in mm (a height <= 0 means none is stored).
    const float* getStoredSensorSize() const { return sensorSize_; }
    float getUndistortionScale() const { return undistortionScale_; }
    const std::string& getDistortionModel() const { return distortionModel_; }
    const std::vector<float>& getDistortion() const { return distortion_; }
    float getCornerRayLength() const { return cornerRayLength_; }
    // The lens model (never null after construction); shared only with copies of
    // this pointer, never with other records.
    tde4_ld_plugin* getLensModel() const { return lensModel_.get(); }
    // Image orientation, row by row.
    const float* getOrientationMatrix() const { return orientation_; }

    // Focal length fx in image widths.
    float getFocalLength() const { return intrinsics_(0, 0); }
    // Camera centre in world coordinates.
    CamVec3 getPosition() const;
    // Effective sensor size: the stored height, or width * imageAspect.
    CamVec2 getSensorSize() const;
    CamMat4 getExtrinsicMatrix() const { return worldToCamera_; }
    void getParameters(CamMat3& K, CamMat3& R, CamVec3& t) const;
    CamVec3 getViewDirection() const;
    // EXIF-style orientation code 1..8.
    int getOrientation() const;
    // Horizontal and vertical field of view in radians.
    CamVec2 getFieldOfView() const;

    void setParameters(const CamMat3& K, const CamMat3& R, const CamVec3& t);
    void setMatrices(const CamMat4& K, const CamMat4& worldToCamera);
    void setIntrinsics(const CamMat3& K);
    void setFocalLength(float f, float pixelAspect);
    void setCenterOffset(float dx, float dy);
    void setSensorSize(float width, float height);
    void setWorldToCamera(const CamMat4& W);
    void setCameraToWorld(const CamMat4& C);
    void setPosition(const CamVec3& p);
    // The serial-number text; handing the record its own text changes nothing.
    void setSerial(const std::string& serial) {
        if (&serial != &serialNumber) serialNumber = serial;
    }
    void setRightVector(const CamVec3& v);
    void setViewDirection(const CamVec3& v);
    void setUpVector(const CamVec3& u);
    void lookAt(const CamVec3& eye, const CamVec3& target, const CamVec3& up, float fovX, float fovY, float aspect);
    void orbit(const CamVec3& pivot, float yaw, float pitch);
    // Any code outside 2..8 gives the identity. Derived values are not touched.
    void setOrientation(int code);
    // Orientation from the pose (upright, upside down, rolled 90 or 270 degrees).
    void updateOrientation();
    void setUndistortionScale(float s) { undistortionScale_ = s; }
    void setDistortionModel(const std::string& name);
    void setDistortionParameters(const std::vector<float>& parameters);

    // Recomputes every derived value and pushes the sensor values into the lens
    // model. Every setter ends with it.
    void update();

    // Normalised image coordinates in and out. ok (when given) receives the
    // lens model's answer: false where the model found no answer.
    CamVec2 distortPoint(const CamVec2& p, bool* ok = nullptr) const;
    CamVec2 undistortPoint(const CamVec2& p, bool* ok = nullptr) const;

    // Fills the 300-byte plug-in camera record (bytes 32-35 are left alone).
    void toPluginCamera(void* record) const;

    friend Camera interpolateCameras(const Camera& from, const Camera& to, float t);

private:
    void pushSensorValues();
    void initialiseModel();

    CamMat4 intrinsics_;
    CamMat4 worldToCamera_;
    CamMat4 cameraToWorld_;
    CamMat4 projection_;
    CamMat4 inverseProjection_;
    CamMat4 glProjection_;
    CamMat4 glModelView_;
    float imageAspect_ = 1;
    float sensorSize_[2] = {10, -1};
    float undistortionScale_ = 1;
    std::string distortionModel_ = "OpenCV";
    std::vector<float> distortion_;
    float cornerRayLength_ = 0;
    std::shared_ptr<tde4_ld_plugin> lensModel_;
    float orientation_[4] = {1, 0, 0, 1};
    float zoom_ = 1;
};

// A camera between two cameras for a viewport flight, t in [0, 1].
Camera interpolateCameras(const Camera& from, const Camera& to, float t);
