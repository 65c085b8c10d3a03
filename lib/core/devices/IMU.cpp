/*
 * Keeps an inertial unit's newest sample, the data mask of each listener and the origin that
 * counts as zero. Samples come in through setLatestSample, and resetOrigin works out a new origin
 * from the newest one. Masks and latest values have separate locks, so changing a mask does not
 * wait for a sample being stored. The loader reads recorded samples by shot frame instead.
 */
#include "core/devices/IMU.h"

#include "core/buffer/DataBuffer.h"
#include "core/buffer/IMUBuffer.h"
#include "core/misc/log.h"

namespace {

using Q = IMU::Quaternion;
using V = IMU::Vec3;

V cross(const V& a, const V& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Hamilton product a * b of quaternions stored x, y, z, w.
Q multiply(const Q& a, const Q& b) {
    // The order of the factors matters: x times y gives z, but y times x gives minus z.
    return {a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1],
            a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
            a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3],
            a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
}

} // namespace

IMU::IMU(int32_t number, const std::string& name) : Device(number, name) {}

IMU::~IMU() = default;

void IMU::setDataMask(const void* listener, uint8_t mask) {
    VellimMutexLocker guard(dataMaskLock_);
    dataMasks_[listener] = mask;
}

void IMU::removeDataMask(const void* listener) {
    VellimMutexLocker guard(dataMaskLock_);
    dataMasks_.erase(listener);
}

bool IMU::dataMask(const void* listener, uint8_t& mask) {
    VellimMutexLocker guard(dataMaskLock_);
    const auto it = dataMasks_.find(listener);
    // On false the caller's mask is left untouched.
    if (it == dataMasks_.end()) return false;
    mask = it->second;
    return true;
}

bool IMU::getTemperature(float& value) {
    VellimMutexLocker guard(latestLock_);
    value = temperature_;
    return true;
}

bool IMU::getStatusValue(int& value) {
    VellimMutexLocker guard(latestLock_);
    value = statusValue_;
    return true;
}

std::shared_ptr<IMUBuffer> IMU::getLatestSample() {
    VellimMutexLocker guard(latestLock_);
    // The caller gets shared ownership, so its sample stays alive after setLatestSample has
    // replaced it here.
    return latest_;
}

void IMU::setLatestSample(std::shared_ptr<IMUBuffer> sample, float temperature, int statusValue) {
    VellimMutexLocker guard(latestLock_);
    latest_ = std::move(sample);
    temperature_ = temperature;
    statusValue_ = statusValue;
}

void IMU::setOrigin(const Quaternion& orientation, const Vec3& position) {
    originOrientation_ = orientation;
    originPosition_ = position;
}

// Composes the inverse of the latest pose with the current origin. If samples are reported with
// the origin applied (rotated by it, then shifted by its position), the same raw reading
// afterwards gives the identity orientation and position zero. Without a sample or a valid
// orientation the origin stays unchanged.
void IMU::resetOrigin() {
    std::shared_ptr<IMUBuffer> latest = getLatestSample();
    if (!latest) return;
    if (!(latest->flags & IMUBuffer::FLAG_ORIENTATION_VALID)) {
        logWarning("Cannot set IMU origin. Orientation is not set.");
        return;
    }
    const float* q = latest->orientation;
    const float n2 = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    Q inverse{0, 0, 0, 0};
    // Dividing the conjugate by the squared length also inverts quaternions that are not of unit
    // length: (0, 0, 0, 2) has n2 = 4 and gives (0, 0, 0, 0.5).
    if (n2 != 0) inverse = {-q[0] / n2, -q[1] / n2, -q[2] / n2, q[3] / n2};
    if (latest->flags & IMUBuffer::FLAG_POSITION_VALID) {
        // Rotates v by the inverse without building a matrix: t = 2(u x v), result v + w*t + u x
        // t. With the latest orientation at 90 degrees about z, position (1, 0, 0) and origin (0,
        // 0, 0), v is (-1, 0, 0) and the new origin position is (0, 1, 0).
        const V v{originPosition_[0] - latest->position[0], originPosition_[1] - latest->position[1],
                  originPosition_[2] - latest->position[2]};
        const V u{inverse[0], inverse[1], inverse[2]};
        const float w = inverse[3];
        V t = cross(u, v);
        for (float& c : t) c *= 2;
        const V ut = cross(u, t);
        originPosition_ = {v[0] + w * t[0] + ut[0], v[1] + w * t[1] + ut[1], v[2] + w * t[2] + ut[2]};
    }
    originOrientation_ = multiply(inverse, originOrientation_);
}

void IMU::startRecording(std::shared_ptr<DataBuffer> target, int64_t startTimestamp) {
    recording_.start(std::move(target), startTimestamp);
}

void IMU::stopRecording() { recording_.stop(); }

IMULoader::IMULoader(DataTrack* track, int32_t number, const std::string& name, Rational shotFrameRate)
    : IMU(number, name), source_(track, number, shotFrameRate) {}

IMULoader::~IMULoader() = default;

bool IMULoader::start() {
    started_ = true;
    return true;
}

bool IMULoader::stop() {
    started_ = false;
    stopped_ = true;
    return true;
}

std::shared_ptr<const IMUBuffer> IMULoader::getSampleAtFrame(int frame) {
    return std::dynamic_pointer_cast<const IMUBuffer>(source_.sampleAtFrame(frame));
}
