/*
 * Keeps a camera's matrices, sensor size and lens model in step. The matrix and sensor setters
 * change their part, refresh the opposite pose matrix by inversion where the pose changed, and
 * finish with update(), which rebuilds the projections and hands the sensor values to the lens
 * model. Image coordinates are in image widths: x runs from 0 to 1 and y downwards from 0 to
 * imageAspect_. In camera space x points right, y down and z along the view. interpolateCameras
 * moves between two cameras by blending a focus point, a distance and a rotation.
 */
#include "core/camera/Camera.h"

#include "core/camera/LensModels.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cmath>
#include <cstring>

namespace {

using Mat4Map = Eigen::Map<Eigen::Matrix4f>;
using Mat4CMap = Eigen::Map<const Eigen::Matrix4f>;

#define ISFINITE(x) std::isfinite(x)

// Affine inverse: inverse of the 3x3 block B, translation -B^-1 t, last row 0 0 0 1.
CamMat4 affineInverse(const CamMat4& a) {
    Mat4CMap A(a.m);
    Eigen::Matrix3f B = A.topLeftCorner<3, 3>();
    // A general inverse, not a transpose, so scaled or skewed axes are still undone correctly; the
    // block must not be singular.
    Eigen::Matrix3f Bi = B.inverse();
    CamMat4 r;
    Mat4Map R(r.m);
    R.setIdentity();
    R.topLeftCorner<3, 3>() = Bi;
    R.topRightCorner<3, 1>() = -Bi * A.topRightCorner<3, 1>();
    return r;
}

// Affine product: the rotation blocks and translations composed, last row 0 0 0 1.
CamMat4 affineProduct(const CamMat4& a, const CamMat4& b) {
    Mat4CMap A(a.m), B(b.m);
    CamMat4 r;
    Mat4Map R(r.m);
    R.setIdentity();
    R.topLeftCorner<3, 3>() = A.topLeftCorner<3, 3>() * B.topLeftCorner<3, 3>();
    R.topRightCorner<3, 1>() = A.topLeftCorner<3, 3>() * B.topRightCorner<3, 1>() + A.topRightCorner<3, 1>();
    return r;
}

Eigen::Vector3f vec(const CamVec3& v) { return {v.x, v.y, v.z}; }
CamVec3 cam(const Eigen::Vector3f& v) { return {v.x(), v.y(), v.z()}; }

// A zero-length vector is left as it is.
Eigen::Vector3f normalisedOrZero(const Eigen::Vector3f& v) {
    float n = v.norm();
    return n > 0 ? Eigen::Vector3f(v / n) : v;
}

Eigen::Vector3f column(const CamMat4& m, int c) { return {m(0, c), m(1, c), m(2, c)}; }

void setColumn(CamMat4& m, int c, const Eigen::Vector3f& v) {
    m(0, c) = v.x();
    m(1, c) = v.y();
    m(2, c) = v.z();
}

CamVec3 centreOf(const CamMat4& cameraToWorld) {
    // The divisor is 1 for the affine matrices built here; it matters for a matrix given to
    // setCameraToWorld with another value in that corner.
    float w = cameraToWorld(3, 3);
    return {cameraToWorld(0, 3) / w, cameraToWorld(1, 3) / w, cameraToWorld(2, 3) / w};
}

// Rotation by angle (radians) about a world axis through the origin, as a 4x4.
CamMat4 rotationAbout(const Eigen::Vector3f& axis, float angle) {
    CamMat4 r;
    Eigen::Vector3f a = normalisedOrZero(axis);
    // A zero axis defines no rotation, so the matrix goes back as constructed. This and
    // translation() count on a new CamMat4 being the identity.
    if (a.squaredNorm() == 0) return r;
    Mat4Map(r.m).topLeftCorner<3, 3>() = Eigen::AngleAxisf(angle, a).toRotationMatrix();
    return r;
}

CamMat4 translation(const Eigen::Vector3f& t) {
    CamMat4 r;
    setColumn(r, 3, t);
    return r;
}

void copyName(uint8_t* dst, size_t capacity, const std::string& text) {
    std::memset(dst, 0, capacity);
    // One byte is kept for the terminating zero, so a 16-byte field holds at most 15 characters;
    // longer text is cut.
    size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(dst, text.data(), n);
}

void putFloat(uint8_t* record, size_t offset, float v) { std::memcpy(record + offset, &v, 4); }

} // namespace

Camera::Camera(const std::string& cameraName) : name(cameraName) {
    // The focal lengths must be set before setDistortionModel, because pushSensorValues divides by
    // the first of them.
    intrinsics_(0, 0) = 0.9f;
    intrinsics_(1, 1) = 0.9f;
    intrinsics_(0, 2) = 0.5f;
    intrinsics_(1, 2) = 0.5f;
    setDistortionModel("OpenCV");
    setDistortionParameters(std::vector<float>(8, 0.0f));
    CamMat3 K;
    K(0, 0) = 0.9f;
    K(1, 1) = 0.9f;
    K(0, 2) = 0.5f;
    K(1, 2) = 0.5f;
    // The third row of R is the view direction, (0.707, -0.707, 0). With t = (0, 0, 2500) the
    // camera stands near (-1768, 1768, 0), 2500 units from the origin and looking at it, with
    // world z to its right.
    const float r = 0.70710599f;
    CamMat3 R;
    R(0, 0) = 0, R(0, 1) = 0, R(0, 2) = 1;
    R(1, 0) = -r, R(1, 1) = -r, R(1, 2) = 0;
    R(2, 0) = r, R(2, 1) = -r, R(2, 2) = 0;
    setParameters(K, R, CamVec3{0, 0, 2500});
}

Camera::Camera(const Camera& other) { *this = other; }

Camera& Camera::operator=(const Camera& other) {
    // Needed for more than speed: setDistortionModel refills distortion_ with defaults, so
    // assigning a camera to itself would lose its lens parameters.
    if (this == &other) return *this;
    name = other.name;
    serialNumber = other.serialNumber;
    cameraModel = other.cameraModel;
    faceCamera = other.faceCamera;
    imageAspect_ = other.imageAspect_;
    sensorSize_[0] = other.sensorSize_[0];
    sensorSize_[1] = other.sensorSize_[1];
    // Intrinsics, sensor size and aspect have to be in place before the lens model is created
    // below, as its setup reads them.
    intrinsics_ = other.intrinsics_;
    worldToCamera_ = other.worldToCamera_;
    cameraToWorld_ = other.cameraToWorld_;
    projection_ = other.projection_;
    inverseProjection_ = other.inverseProjection_;
    glProjection_ = other.glProjection_;
    glModelView_ = other.glModelView_;
    corners = other.corners;
    detectedCorners = other.detectedCorners;
    std::memcpy(orientation_, other.orientation_, sizeof(orientation_));
    undistortionScale_ = other.undistortionScale_;
    intrinsicError = other.intrinsicError;
    hasExtrinsics = other.hasExtrinsics;
    time = other.time;
    cornerRayLength_ = other.cornerRayLength_;
    zoom_ = other.zoom_;
    // Each record owns its own lens model.
    setDistortionModel(other.distortionModel_);
    // Has to follow setDistortionModel, which overwrites distortion_ with the model's defaults.
    setDistortionParameters(other.distortion_);
    return *this;
}

Camera::~Camera() = default;

CamVec3 Camera::getPosition() const { return centreOf(cameraToWorld_); }

CamVec2 Camera::getSensorSize() const {
    // Without a sensor height the image aspect supplies it: width 10 and aspect 0.5625 give 5.625.
    float h = sensorSize_[1] > 0 ? sensorSize_[1] : sensorSize_[0] * imageAspect_;
    return {sensorSize_[0], h};
}

void Camera::getParameters(CamMat3& K, CamMat3& R, CamVec3& t) const {
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) {
            K(r, c) = intrinsics_(r, c);
            R(r, c) = worldToCamera_(r, c);
        }
    // This is the translation of the world-to-camera matrix, not the camera's position;
    // getPosition gives that.
    t = {worldToCamera_(0, 3), worldToCamera_(1, 3), worldToCamera_(2, 3)};
}

CamVec3 Camera::getViewDirection() const { return cam(column(cameraToWorld_, 2)); }

int Camera::getOrientation() const {
    // Reverses the table in setOrientation: the four entries are a 2x2 matrix by rows, and each of
    // the codes 1 to 8 has its own sign pattern.
    float m00 = orientation_[0], m01 = orientation_[1], m10 = orientation_[2], m11 = orientation_[3];
    if (m00 == 0) return m01 == 1 ? (m10 == 1 ? 5 : 6) : (m10 == 1 ? 8 : 7);
    if (m00 == 1) return m11 == 1 ? 1 : 4;
    return m11 == 1 ? 2 : 3;
}

// Both angles from the normalised focal lengths: the image is 1 wide and
// imageAspect high in those units.
CamVec2 Camera::getFieldOfView() const {
    // A horizontal focal length of 0.5 gives 2 * atan(1), which is 90 degrees.
    float fx = intrinsics_(0, 0), fy = intrinsics_(1, 1);
    return {2 * std::fabs(std::atan2(1.0f, 2 * fx)), 2 * std::fabs(std::atan2(imageAspect_, 2 * fy))};
}

void Camera::setParameters(const CamMat3& K, const CamMat3& R, const CamVec3& t) {
    // Both matrices start afresh, so nothing of the earlier fourth row or column survives.
    intrinsics_ = CamMat4();
    worldToCamera_ = CamMat4();
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) {
            intrinsics_(r, c) = K(r, c);
            worldToCamera_(r, c) = R(r, c);
        }
    worldToCamera_(0, 3) = t.x;
    worldToCamera_(1, 3) = t.y;
    worldToCamera_(2, 3) = t.z;
    cameraToWorld_ = affineInverse(worldToCamera_);
    undistortionScale_ = 1;
    update();
}

void Camera::setMatrices(const CamMat4& K, const CamMat4& W) {
    intrinsics_ = K;
    worldToCamera_ = W;
    cameraToWorld_ = affineInverse(W);
    update();
}

void Camera::setIntrinsics(const CamMat3& K) {
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) intrinsics_(r, c) = K(r, c);
    update();
}

void Camera::setFocalLength(float f, float pixelAspect) {
    // One focal length in image widths; pixelAspect scales only the vertical one.
    intrinsics_(0, 0) = f;
    intrinsics_(1, 1) = f * pixelAspect;
    update();
}

void Camera::setCenterOffset(float dx, float dy) {
    // Offsets count from the image centre. The vertical centre is half the aspect because y is in
    // image widths too: aspect 0.5625 with dy 0 gives 0.28125.
    intrinsics_(0, 2) = 0.5f + dx;
    intrinsics_(1, 2) = imageAspect_ * 0.5f + dy;
    update();
}

void Camera::setSensorSize(float width, float height) {
    sensorSize_[0] = width;
    sensorSize_[1] = height;
    // A zero or negative width cannot give an aspect.
    imageAspect_ = (height > 0 && width > 0) ? height / width : 1.0f;
    update();
}

void Camera::setWorldToCamera(const CamMat4& W) {
    worldToCamera_ = W;
    cameraToWorld_ = affineInverse(W);
    update();
}

void Camera::setCameraToWorld(const CamMat4& C) {
    cameraToWorld_ = C;
    worldToCamera_ = affineInverse(C);
    update();
}

void Camera::setPosition(const CamVec3& p) {
    // Works on the camera-to-world matrix, whose last column is the position itself; in the
    // inverse the translation also depends on the rotation.
    setColumn(cameraToWorld_, 3, vec(p));
    worldToCamera_ = affineInverse(cameraToWorld_);
    update();
}

void Camera::setRightVector(const CamVec3& v) {
    // Replaces one axis as given, without normalising it or adjusting the other two. The three
    // axes must stay independent for the inverse to exist.
    setColumn(cameraToWorld_, 0, vec(v));
    worldToCamera_ = affineInverse(cameraToWorld_);
    update();
}

void Camera::setViewDirection(const CamVec3& v) {
    setColumn(cameraToWorld_, 2, vec(v));
    worldToCamera_ = affineInverse(cameraToWorld_);
    update();
}

void Camera::setUpVector(const CamVec3& u) {
    // Negated because the second column points down the image.
    setColumn(cameraToWorld_, 1, -vec(u));
    worldToCamera_ = affineInverse(cameraToWorld_);
    update();
}

void Camera::lookAt(const CamVec3& eye, const CamVec3& target, const CamVec3& up, float fovX, float fovY,
                    float aspect) {
    Eigen::Vector3f view = normalisedOrZero(vec(target) - vec(eye));
    Eigen::Vector3f upN = normalisedOrZero(vec(up));
    // With y down and z forward, view x up points right. If up is parallel to the view, or target
    // equals eye, this is the zero vector and the pose cannot be inverted.
    Eigen::Vector3f right = normalisedOrZero(view.cross(upN));
    cameraToWorld_ = CamMat4();
    setColumn(cameraToWorld_, 0, right);
    setColumn(cameraToWorld_, 1, -upN);
    setColumn(cameraToWorld_, 2, view);
    setColumn(cameraToWorld_, 3, vec(eye));
    worldToCamera_ = affineInverse(cameraToWorld_);
    intrinsics_ = CamMat4();
    // A horizontal angle of 90 degrees gives 1 / (2 * tan(45 degrees)) = 0.5.
    intrinsics_(0, 0) = 1.0f / (2.0f * std::tan(fovX / 2));
    intrinsics_(1, 1) = 1.0f / (2.0f * std::tan(fovY / 2));
    intrinsics_(0, 2) = 0.5f;
    intrinsics_(1, 2) = aspect * 0.5f;
    imageAspect_ = aspect;
    undistortionScale_ = 1;
    update();
}

void Camera::orbit(const CamVec3& pivot, float yaw, float pitch) {
    Eigen::Vector3f p = vec(pivot);
    Eigen::Vector3f up = -column(cameraToWorld_, 1);
    // Multiplying on the right turns the world about the pivot before the camera sees it. The
    // pivot keeps its camera coordinates, so the viewing distance and its place in the image do
    // not change.
    worldToCamera_ = affineProduct(
        worldToCamera_, affineProduct(translation(p), affineProduct(rotationAbout(up, yaw), translation(-p))));
    cameraToWorld_ = affineInverse(worldToCamera_);
    // Read after the yaw and its inverse, so the pitch turns about the camera's new right axis.
    Eigen::Vector3f right = column(cameraToWorld_, 0);
    worldToCamera_ = affineProduct(
        worldToCamera_, affineProduct(translation(p), affineProduct(rotationAbout(right, pitch), translation(-p))));
    cameraToWorld_ = affineInverse(worldToCamera_);
    update();
}

void Camera::setOrientation(int code) {
    static const float table[9][4] = {{1, 0, 0, 1},  {1, 0, 0, 1},   {-1, 0, 0, 1}, {-1, 0, 0, -1}, {1, 0, 0, -1},
                                      {0, 1, 1, 0},  {0, 1, -1, 0},  {0, -1, -1, 0}, {0, -1, 1, 0}};
    // Codes outside 2 to 8 fall back to row 1, the identity.
    const float* m = (code >= 2 && code <= 8) ? table[code] : table[1];
    std::memcpy(orientation_, m, sizeof(orientation_));
}

void Camera::updateOrientation() {
    Eigen::Vector3f up = -column(cameraToWorld_, 1);
    Eigen::Vector3f right = column(cameraToWorld_, 0);
    // Whichever of the camera's up and right axes lies closer to the world's y axis decides: up
    // gives 1 or 3 by its sign, right gives 6 or 8. A tie goes to right.
    if (std::fabs(up.y()) > std::fabs(right.y()))
        setOrientation(up.y() > 0 ? 1 : 3);
    else
        setOrientation(right.y() > 0 ? 6 : 8);
}

// Recomputes what is derived from the intrinsics, the pose and the sensor size. The steps run in
// this order because the projections need repaired inputs, the OpenGL projection and the lens
// model need the final aspect, and the corner ray needs the inverse projection.
void Camera::update() {
    // 1. Repair non-finite intrinsics or rotation elements.
    bool badK = false, badR = false;
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) {
            if (!std::isfinite(intrinsics_(r, c))) badK = true;
            if (!std::isfinite(worldToCamera_(r, c))) badR = true;
        }
    // One NaN or infinity resets the whole 3x3 block, not just that element.
    if (badK) {
        const float K[3][3] = {{0.9f, 0, 0.5f}, {0, 0.9f, 0.5f}, {0, 0, 1}};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) intrinsics_(r, c) = K[r][c];
    }
    if (badR) {
        // Only the rotation block is reset; the translation column stays.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) worldToCamera_(r, c) = r == c ? 1.0f : 0.0f;
        // The two pose matrices stay inverses of each other.
        cameraToWorld_ = affineInverse(worldToCamera_);
    }
    // 2. A zero focal length would make the projection singular.
    if (intrinsics_(0, 0) == 0) intrinsics_(0, 0) = 1;
    if (intrinsics_(1, 1) == 0) intrinsics_(1, 1) = 1;
    // 3. Projection and its inverse.
    {
        Mat4CMap K(intrinsics_.m), W(worldToCamera_.m);
        Mat4Map P(projection_.m);
        P.setIdentity();
        P.topRows<3>() = K.topLeftCorner<3, 3>() * W.topRows<3>();
        // This last row is what lets affineInverse be used on the projection. Dividing by depth is
        // left to whoever applies the matrix.
        P.row(3) << 0, 0, 0, 1;
    }
    inverseProjection_ = affineInverse(projection_);
    // 4. OpenGL model-view: camera z flipped to OpenGL's -z viewing direction.
    glModelView_ = worldToCamera_;
    for (int c = 0; c < 4; ++c) glModelView_(2, c) = -glModelView_(2, c);
    // 5.
    if (sensorSize_[1] > 0 && sensorSize_[0] > 0) imageAspect_ = sensorSize_[1] / sensorSize_[0];
    // 6. Perspective projection with the near plane at 100 world units.
    {
        // Maps image x from 0..1 to -1..1, and image y from 0..imageAspect_ to 1..-1, since
        // OpenGL's y points up. This is why the aspect is settled in the step before.
        float fx = intrinsics_(0, 0), fy = intrinsics_(1, 1), cx = intrinsics_(0, 2), cy = intrinsics_(1, 2);
        CamMat4 g;
        std::memset(g.m, 0, sizeof(g.m));
        g(0, 0) = 2 * fx;
        g(0, 2) = 1 - 2 * cx;
        g(1, 1) = -2 * fy / imageAspect_;
        g(1, 2) = 2 * cy / imageAspect_ - 1;
        // These two entries fix the depth range: -200.04 / (-1.0004 - 1) is the near plane at 100,
        // and -200.04 / (-1.0004 + 1) is the far plane at 500100.
        g(2, 2) = -1.0004f;
        g(2, 3) = -200.04f;
        g(3, 2) = -1;
        glProjection_ = g;
    }
    // 7.
    {
        Mat4CMap Pi(inverseProjection_.m);
        // The world point at depth 1 behind image corner (0, 0). With focal lengths 0.9 and centre
        // (0.5, 0.5) its camera coordinates are (-0.556, -0.556, 1), so the stored length is about
        // 1.27.
        Eigen::Vector4f q = Pi * Eigen::Vector4f(0, 0, 1, 1);
        CamVec3 c = getPosition();
        cornerRayLength_ = (q.head<3>() - vec(c)).norm();
    }
    // 8.
    if (lensModel_) pushSensorValues();
}

void Camera::pushSensorValues() {
    float focalLength = intrinsics_(0, 0);
    const float* sensorSize = sensorSize_;
    // Stops a non-finite focal length or sensor width before it reaches the lens model.
    VELLIM_CHECK(ISFINITE(focalLength * sensorSize[0]));
    CamVec2 s = getSensorSize();
    // For a sensor 36 wide, a focal length of 0.9 becomes 36 * 0.9 * 0.1 = 3.24 and a centre x of
    // 0.52 becomes an offset of 0.072. The y offset changes sign because the lens model's y axis
    // points up. The last value is the plain ratio fy / fx.
    float fx = intrinsics_(0, 0), fy = intrinsics_(1, 1), cx = intrinsics_(0, 2), cy = intrinsics_(1, 2);
    // Every value in centimetres, as the names say.
    const double values[6] = {double(sensorSize[0]) * fx * 0.1,
                              double(s.x) * 0.1,
                              double(s.y) * 0.1,
                              (double(cx) - 0.5) * sensorSize[0] * 0.1,
                              -(double(cy) - imageAspect_ * 0.5) * sensorSize[0] * 0.1,
                              double(fy) / fx};
    // The position in values selects the parameter name, so the order must match builtinName.
    for (int i = 0; i < 6; ++i)
        if (!lensModel_->setParameterValue(ldpk::builtinName(i), values[i]))
            raiseError("unable to set parameter of undistortion plugin %s", distortionModel_.c_str());
}

void Camera::initialiseModel() {
    if (!lensModel_->initializeParameters())
        raiseError("unable to initialize parameters of undistortion plugin %s", distortionModel_.c_str());
}

// Creates a new lens model, gives it the current sensor values and resets distortion_ to the
// model's defaults. Custom parameters therefore have to be set after this call.
void Camera::setDistortionModel(const std::string& modelName) {
    distortionModel_ = modelName;
    std::shared_ptr<ldpk::ldp_builtin> model = createLensModel(modelName);
    if (!model) {
        logWarning("unknown distortion model %s, falling back to OpenCV", modelName.c_str());
        // The stored name changes as well, so later copies ask for the model really in use.
        distortionModel_ = "OpenCV";
        model = createLensModel("OpenCV");
    }
    lensModel_ = model;
    pushSensorValues();
    initialiseModel();
    int n = 0;
    lensModel_->getNumParameters(n);
    distortion_.clear();
    char pname[256];
    for (int i = 0; i < n; ++i) {
        double v = 0;
        if (lensModel_->getParameterName(i, pname, sizeof(pname))) lensModel_->getParameterDefaultValue(pname, v);
        distortion_.push_back(float(v));
    }
}

// Assigns values by the model's own parameter order. Missing values take the model's defaults and
// surplus ones are ignored after a warning. It needs a lens model, so setDistortionModel must have
// run.
void Camera::setDistortionParameters(const std::vector<float>& parameters) {
    int n = 0;
    lensModel_->getNumParameters(n);
    const int size = static_cast<int>(parameters.size());
    if (size > n)
        logWarning("invalid number of distortion parameters: found %d parameters but plugin has %d", size, n);
    char pname[256];
    char mname[256];
    for (int i = 0; i < n; ++i) {
        if (!lensModel_->getParameterName(i, pname, sizeof(pname))) pname[0] = 0;
        double v = 0;
        if (i < size)
            v = parameters[static_cast<size_t>(i)];
        else
            lensModel_->getParameterDefaultValue(pname, v);
        if (!lensModel_->setParameterValue(pname, v)) {
            if (!lensModel_->getModelName(mname, sizeof(mname))) mname[0] = 0;
            raiseError("unable to set parameter %s of undistortion plugin %s", pname, mname);
        }
    }
    initialiseModel();
    // Kept as passed in, without padding or cutting to the model's parameter count.
    distortion_ = parameters;
}

CamVec2 Camera::distortPoint(const CamVec2& p, bool* ok) const {
    if (!lensModel_) {
        if (ok) *ok = true;
        return p;
    }
    double x, y;
    // The lens model takes y upwards from 0 to 1, this class downwards from 0 to imageAspect_.
    // With aspect 0.5, y = 0.125 goes in as 0.75, and an unchanged 0.75 comes back as 0.125.
    bool r = lensModel_->distort(p.x, 1.0 - double(p.y) / imageAspect_, x, y);
    if (ok) *ok = r;
    return {float(x), float((1.0 - y) * imageAspect_)};
}

CamVec2 Camera::undistortPoint(const CamVec2& p, bool* ok) const {
    if (!lensModel_) {
        if (ok) *ok = true;
        return p;
    }
    double x, y;
    // The same change of y axis as in distortPoint, around the opposite mapping.
    bool r = lensModel_->undistort(p.x, 1.0 - double(p.y) / imageAspect_, x, y);
    if (ok) *ok = r;
    return {float(x), float((1.0 - y) * imageAspect_)};
}

// Fills a fixed record of 300 bytes, which the caller must provide; bytes 32 to 35 are not
// written.
void Camera::toPluginCamera(void* out) const {
    uint8_t* record = static_cast<uint8_t*>(out);
    copyName(record, 32, name);
    CamVec3 c = getPosition();
    putFloat(record, 36, c.x);
    putFloat(record, 40, c.y);
    putFloat(record, 44, c.z);
    Eigen::Matrix3f R = Mat4CMap(cameraToWorld_.m).topLeftCorner<3, 3>();
    Eigen::Vector3f e = R.eulerAngles(2, 1, 0); // R = Rz(e0) Ry(e1) Rx(e2)
    const float toDegrees = 57.29578f;
    putFloat(record, 48, e[2] * toDegrees);
    putFloat(record, 52, e[1] * toDegrees);
    putFloat(record, 56, e[0] * toDegrees);
    CamVec2 s = getSensorSize();
    putFloat(record, 60, s.x);
    putFloat(record, 64, s.y);
    // Focal length and centre go from image widths to sensor units. The vertical centre is scaled
    // by the width too, as it is stored in image widths.
    putFloat(record, 68, s.x * intrinsics_(0, 0));
    putFloat(record, 72, s.x * intrinsics_(0, 2));
    putFloat(record, 76, s.x * intrinsics_(1, 2));
    copyName(record + 80, 16, distortionModel_);
    // There are 30 slots: unused ones are set to 0 and parameters beyond them are dropped. They
    // end at byte 216, where the matrices begin.
    for (size_t i = 0; i < 30; ++i) putFloat(record, 96 + 4 * i, i < distortion_.size() ? distortion_[i] : 0.0f);
    size_t off = 216;
    // Column by column without the last row: 12 floats of pose, then 9 of intrinsics.
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 3; ++row, off += 4) putFloat(record, off, worldToCamera_(row, col));
    for (int col = 0; col < 3; ++col)
        for (int row = 0; row < 3; ++row, off += 4) putFloat(record, off, intrinsics_(row, col));
}

// Starts as a copy of the second camera, so what is not blended, such as the name and lens, comes
// from there. The position is not blended directly: a focus point and the distance to it are, and
// the camera is set back from that point along the blended view. This makes it swing around what
// both cameras look at.
Camera interpolateCameras(const Camera& from, const Camera& to, float t) {
    Camera result(to);
    for (int i = 0; i < 16; ++i) result.intrinsics_.m[i] = from.intrinsics_.m[i] * (1 - t) + to.intrinsics_.m[i] * t;

    Eigen::Vector3f cf = vec(from.getPosition()), ct = vec(to.getPosition());
    Eigen::Vector3f vf = column(from.cameraToWorld_, 2), vt = column(to.cameraToWorld_, 2);
    Eigen::Vector3f pf, pt;
    bool useMidpoint = false;
    {
        // Finds the closest points of the two view rays: pf on the first, pt on the second. den
        // approaches 0 for parallel views, which have no single closest pair.
        Eigen::Vector3f d1 = vf, d2 = vt, w = cf - ct;
        float a = d1.dot(d1), b = d1.dot(d2), e = d2.dot(d2);
        float den = a * e - b * b;
        if (std::fabs(den) < 1e-6f) {
            useMidpoint = true;
        } else {
            float s = (b * d2.dot(w) - e * d1.dot(w)) / den;
            pf = cf + s * d1;
            float k = (b * s + d2.dot(w)) / e;
            pt = ct + k * d2;
            // A closest point behind either camera is no use as a focus.
            if ((pf - cf).dot(vf) < 0 || (pt - ct).dot(vt) < 0) useMidpoint = true;
        }
    }
    if (useMidpoint) {
        // Fallback: the midpoint between the cameras, projected onto each view ray. If that too
        // lies behind a camera, each focus becomes the camera's own position, and the distance is
        // 0.
        Eigen::Vector3f m = (cf + ct) / 2;
        pf = cf + ((m - cf).dot(vf)) * vf;
        pt = ct + ((m - ct).dot(vt)) * vt;
        if ((pf - cf).dot(vf) < 0 || (pt - ct).dot(vt) < 0) {
            pf = cf;
            pt = ct;
        }
    }
    Eigen::Vector3f F = pf * (1 - t) + pt * t;
    float D = (cf - pf).norm() * (1 - t) + (ct - pt).norm() * t;

    // Folds the image orientation into the rotation, so cameras mounted with different rolls blend
    // as they appear. The view axis is untouched, because only the first two columns mix.
    auto oriented = [](const Camera& c) {
        Eigen::Matrix3f O = Eigen::Matrix3f::Identity();
        O(0, 0) = c.orientation_[0];
        O(0, 1) = c.orientation_[1];
        O(1, 0) = c.orientation_[2];
        O(1, 1) = c.orientation_[3];
        Eigen::Matrix3f Rc = Mat4CMap(c.cameraToWorld_.m).topLeftCorner<3, 3>();
        return Eigen::Matrix3f(Rc * O.transpose());
    };
    Eigen::Matrix3f Gf = oriented(from), Gt = oriented(to);
    // The turn from the first rotation to the second, as one axis and angle; applying the fraction
    // t of that angle gives a steady rotation.
    Eigen::Matrix3f rel = Gf.transpose() * Gt;
    Eigen::AngleAxisf aa(rel);
    Eigen::Matrix3f Rn = Gf * Eigen::AngleAxisf(t * aa.angle(), aa.axis()).toRotationMatrix();
    // Written straight into the matrix, leaving worldToCamera_ and the projections stale until
    // setPosition below rebuilds them.
    Mat4Map(result.cameraToWorld_.m).topLeftCorner<3, 3>() = Rn;
    // The roll is already part of Rn, so keeping the copied orientation would apply it twice.
    result.setOrientation(1);
    Eigen::Vector3f view = Rn.col(2);
    // At t = 0 with unit view vectors, F is pf and D its distance from the first camera, so the
    // result is exactly that camera's position.
    result.setPosition(cam(F - D * view));
    return result;
}
