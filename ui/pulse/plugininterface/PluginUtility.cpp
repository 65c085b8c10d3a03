// Utility exports: the plug-in's own settings, rotation and rigid-transform
// maths in the record conventions (Euler (rx, ry, rz) = Rz * Ry * Rx,
// degrees; 4 x 4 matrices row by row; quaternions w, x, y, z), and a 3-D
// point from camera rays.
#include "plugininterface/PluginInterface.h"

#include <QString>

#include <cmath>
#include <cstring>
#include <vector>

#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "core/camera/Camera.h"
#include "core/vellimmath/CameraProjection.h"
#include "io/video/VideoLoader.h"
#include "orvanti/PluginExports.h"

namespace plugininterface {
namespace {

// Settings, rotation maths and ray reconstruction for plug-ins, with no state held here. The
// settings calls build a key with settingsKey and work on UiSettings inside guarded. The maths
// calls test their pointers with present, compute, and return the output pointer they were given,
// null included, so calls can be nested. eulerToRotation and matrixToQuaternion set the sign
// conventions that the reverse conversions must match. pulseReconstructRays gathers parallel lists
// of cameras and image points for triangulateRays and writes the point only on success.
constexpr float TO_RADIANS = 0.017453292f;
constexpr float TO_DEGREES = 57.29578f;

// "<plug-in name>/<key>", both read as Latin-1; empty (with a warning) when
// an argument is missing.
QString settingsKey(const char* call, const PluginDescriptor* descriptor, const char* key) {
    if (!descriptor) {
        refuse(call, "descriptor is null");
        return QString();
    }
    if (!descriptor->name) {
        refuse(call, "the descriptor has no name");
        return QString();
    }
    if (!key) {
        refuse(call, "key is null");
        return QString();
    }
    // The slash makes an accepted key non-empty whatever the two parts hold, so callers can take
    // an empty key as the sign of a refusal.
    return QString::fromLatin1(descriptor->name) + '/' + QString::fromLatin1(key);
}

void eulerToRotation(const float* e, float m[16]) {
    const float x = e[0] * TO_RADIANS, y = e[1] * TO_RADIANS, z = e[2] * TO_RADIANS;
    const float cx = std::cos(x), sx = std::sin(x), cy = std::cos(y), sy = std::sin(y), cz = std::cos(z),
                sz = std::sin(z);
    // The product is written out in full: r[8] is -sin(ry) alone, which is why the reverse
    // conversions start from that element. The result is built locally and copied last, so m may
    // overlap e.
    const float r[16] = {cz * cy, cz * sy * sx - sz * cx, cz * sy * cx + sz * sx, 0,
                         sz * cy, sz * sy * sx + cz * cx, sz * sy * cx - cz * sx, 0,
                         -sy,     cy * sx,                cy * cx,                0,
                         0,       0,                      0,                      1};
    std::memcpy(m, r, sizeof(r));
}

// Takes the branch whose divisor is largest enough to divide by: a positive trace uses w,
// otherwise the largest diagonal element picks x, y or z. A half turn about x has the diagonal 1,
// -1, -1, so the trace is -1 and w is 0; the second branch gets d = 2 * sqrt(4) = 4 and x = 1. q
// is written while m is still being read, so the two must not overlap.
void matrixToQuaternion(const float* m, float* q) {
    const float t = m[0] + m[5] + m[10];
    if (t > 0) {
        // s is twice w, since the trace plus one equals 4 * w * w for a rotation. The identity
        // gives s = 2 and so w = 1.
        const float s = std::sqrt(t + 1);
        q[0] = s / 2;
        q[1] = (m[9] - m[6]) / (2 * s);
        q[2] = (m[2] - m[8]) / (2 * s);
        q[3] = (m[4] - m[1]) / (2 * s);
    } else if (m[0] > m[5] && m[0] > m[10]) {
        const float d = 2 * std::sqrt(1 + m[0] - m[5] - m[10]);
        q[0] = (m[9] - m[6]) / d;
        q[1] = d / 4;
        q[2] = (m[4] + m[1]) / d;
        q[3] = (m[8] + m[2]) / d;
    } else if (m[5] > m[10]) {
        const float d = 2 * std::sqrt(1 + m[5] - m[0] - m[10]);
        q[0] = (m[2] - m[8]) / d;
        q[1] = (m[1] + m[4]) / d;
        q[2] = d / 4;
        q[3] = (m[6] + m[9]) / d;
    } else {
        const float d = 2 * std::sqrt(1 + m[10] - m[0] - m[5]);
        q[0] = (m[4] - m[1]) / d;
        q[1] = (m[8] + m[2]) / d;
        q[2] = (m[6] + m[9]) / d;
        q[3] = d / 4;
    }
}

// True when every pointer is there; otherwise one warning naming the call.
bool present(const char* call, std::initializer_list<const void*> pointers) {
    for (const void* p : pointers)
        if (!p) {
            refuse(call, "a matrix, vector or output pointer is null");
            return false;
        }
    return true;
}

} // namespace
} // namespace plugininterface

using namespace plugininterface;

// ---- settings

int32_t pulseStoreDouble(PluginDescriptor* descriptor, const char* key, double value) {
    return guarded<int32_t>("pulseStoreDouble", 0, [&]() -> int32_t {
        const QString k = settingsKey("pulseStoreDouble", descriptor, key);
        if (k.isEmpty()) return 0;
        UiSettings& s = UiSettings::instance();
        // The key is defined before it is set, with the same value. The converted key text is a
        // temporary that lives until the end of the set call, so its pointer must not be kept.
        s.defineReal(k, value);
        s.setReal(k.toUtf8().constData(), value);
        return 1;
    });
}

int32_t pulseStoreInt(PluginDescriptor* descriptor, const char* key, int32_t value) {
    return guarded<int32_t>("pulseStoreInt", 0, [&]() -> int32_t {
        const QString k = settingsKey("pulseStoreInt", descriptor, key);
        if (k.isEmpty()) return 0;
        UiSettings& s = UiSettings::instance();
        s.defineInt(k, value);
        s.setInt(k.toUtf8().constData(), value);
        return 1;
    });
}

int32_t pulseStoreString(PluginDescriptor* descriptor, const char* key, const char* value) {
    return guarded<int32_t>("pulseStoreString", 0, [&]() -> int32_t {
        const QString k = settingsKey("pulseStoreString", descriptor, key);
        if (k.isEmpty()) return 0;
        if (!value) {
            refuse("pulseStoreString", "value is null");
            return 0;
        }
        const QString v = QString::fromLatin1(value);
        UiSettings& s = UiSettings::instance();
        // A null value has been refused by now, before UiSettings is touched, so a failed call
        // leaves no definition behind.
        s.defineText(k, v);
        s.setString(k.toUtf8().constData(), v);
        return 1;
    });
}

// A refused key gives back defaultValue as well, so the result alone does not tell a refusal from
// a setting that holds the default.
double pulseRetrieveDouble(PluginDescriptor* descriptor, const char* key, double defaultValue) {
    return guarded<double>("pulseRetrieveDouble", defaultValue, [&]() -> double {
        const QString k = settingsKey("pulseRetrieveDouble", descriptor, key);
        if (k.isEmpty()) return defaultValue;
        UiSettings& s = UiSettings::instance();
        s.defineReal(k, defaultValue);
        return s.getReal(k, defaultValue);
    });
}

int32_t pulseRetrieveInt(PluginDescriptor* descriptor, const char* key, int32_t defaultValue) {
    return guarded<int32_t>("pulseRetrieveInt", defaultValue, [&]() -> int32_t {
        const QString k = settingsKey("pulseRetrieveInt", descriptor, key);
        if (k.isEmpty()) return defaultValue;
        UiSettings& s = UiSettings::instance();
        s.defineInt(k, defaultValue);
        return s.getValue(k, defaultValue);
    });
}

char* pulseRetrieveString(PluginDescriptor* descriptor, const char* key, char* buffer, int32_t size,
                          const char* defaultValue) {
    return guarded<char*>("pulseRetrieveString", buffer, [&]() -> char* {
        if (!buffer || size <= 0) {
            refuse("pulseRetrieveString", !buffer ? "buffer is null" : "buffer size is not positive");
            return buffer;
        }
        // Emptied before the key is examined: a refused descriptor or key leaves an empty string,
        // not the default text and not the buffer's former content.
        buffer[0] = '\0';
        const QString k = settingsKey("pulseRetrieveString", descriptor, key);
        if (k.isEmpty()) return buffer;
        UiSettings& s = UiSettings::instance();
        // A null default is allowed and stands for empty text.
        const QString fallback = defaultValue ? QString::fromLatin1(defaultValue) : QString();
        s.defineText(k, fallback);
        const QByteArray text = s.getText(k, fallback).toUtf8();
        // One byte is kept for the terminator: with size 8 at most 7 bytes of text are copied. The
        // earlier test for size <= 0 keeps the subtraction from wrapping round.
        const size_t n = std::min(size_t(text.size()), size_t(size) - 1);
        std::memcpy(buffer, text.constData(), n);
        buffer[n] = '\0';
        return buffer;
    });
}

// ---- maths

float* pulseEulerToMatrix(const float* euler, float* matrix) {
    if (!present("pulseEulerToMatrix", {euler, matrix})) return matrix;
    eulerToRotation(euler, matrix);
    return matrix;
}

float* pulseEulerToQuaternion(const float* euler, float* quaternion) {
    if (!present("pulseEulerToQuaternion", {euler, quaternion})) return quaternion;
    // The matrix is a local one, so the caller's quaternion may share memory with its angles.
    float m[16];
    eulerToRotation(euler, m);
    matrixToQuaternion(m, quaternion);
    return quaternion;
}

float* pulseMatrixToEuler(const float* m, float* euler) {
    if (!present("pulseMatrixToEuler", {m, euler})) return euler;
    // Not clamped: an element beyond +-1 gives not-a-number angles.
    const float ry = -std::asin(m[8]);
    const float c = std::cos(ry);
    float rx, rz;
    // The limit of 0.005 is reached about 0.29 degrees from ry = +-90. Nearer than that, the
    // elements divided by c are too small to give rx and rz separately.
    if (std::fabs(double(c)) > 0.005) {
        rz = std::atan2(m[4] / c, m[0] / c);
        rx = std::atan2(m[9] / c, m[10] / c);
    } else {
        // Gimbal lock: only rx + rz (ry = 90) or rx - rz (ry = -90) is
        // defined; with rz = 0 the pair of elements gives rx. At ry = -90 the
        // sine of rx is -(m[6] + m[1]) / 2: without that sign the angles would
        // describe another rotation.
        rz = 0;
        // At ry = 90, m[1] and -m[6] both hold sin(rx - rz), and m[5] and m[2] both hold cos(rx -
        // rz); each pair is averaged. Angles (30, 90, 10) therefore come back as (20, 90, 0), and
        // (30, -90, 10) as (40, -90, 0): other numbers, the same rotation.
        rx = m[8] < 0 ? std::atan2((m[1] - m[6]) / 2, (m[5] + m[2]) / 2)
                      : std::atan2(-(m[6] + m[1]) / 2, (m[5] - m[2]) / 2);
    }
    euler[0] = rx * TO_DEGREES;
    euler[1] = ry * TO_DEGREES;
    euler[2] = rz * TO_DEGREES;
    return euler;
}

float* pulseMatrixToQuaternion(const float* matrix, float* quaternion) {
    if (!present("pulseMatrixToQuaternion", {matrix, quaternion})) return quaternion;
    matrixToQuaternion(matrix, quaternion);
    return quaternion;
}

// Forms just the matrix elements that pulseMatrixToEuler would read and follows the same two
// cases, so both calls must keep the same limit and signs. The quaternion is expected to have unit
// length; it is not normalised here.
float* pulseQuaternionToEuler(const float* q, float* euler) {
    if (!present("pulseQuaternionToEuler", {q, euler})) return euler;
    const float w = q[0], x = q[1], y = q[2], z = q[3];
    // This is element 8 of the matrix, -sin(ry). Rounding can carry it slightly past +-1, where
    // asin has no result, hence the clamp.
    const float s = std::max(-1.0f, std::min(1.0f, 2 * (z * x - y * w)));
    const float ry = -std::asin(s);
    const float c = std::cos(ry);
    float rx, rz;
    if (std::fabs(double(c)) > 0.005) {
        rz = std::atan2(2 * (z * w + y * x) / c, (x * x - y * y - z * z + w * w) / c);
        rx = std::atan2(2 * (x * w + y * z) / c, (-x * x - y * y + z * z + w * w) / c);
    } else {
        rz = 0;
        float u, v;
        if (s < 0) {
            u = (x * y - w * z) - (z * y - w * x);
            v = 2 * (y * w + x * z) + (y * y - x * x - z * z + w * w);
        } else {
            // At ry = -90 the sum is -sin rx (see pulseMatrixToEuler).
            u = -((z * y - w * x) + (x * y - w * z));
            v = (y * y - x * x - z * z + w * w) - 2 * (y * w + x * z);
        }
        // u is already half the sum of its two elements, while v is still the whole sum, so only v
        // is halved.
        rx = std::atan2(u, v * 0.5f);
    }
    euler[0] = rx * TO_DEGREES;
    euler[1] = ry * TO_DEGREES;
    euler[2] = rz * TO_DEGREES;
    return euler;
}

float* pulseQuaternionToMatrix(const float* q, float* m) {
    if (!present("pulseQuaternionToMatrix", {q, m})) return m;
    const float w = q[0], x = q[1], y = q[2], z = q[3];
    // The diagonal uses the squares as they are, not 1 minus a sum, so a quaternion that is not of
    // unit length scales the 3 x 3 part by its squared length: (2, 0, 0, 0) gives 4 on the
    // diagonal.
    const float r[16] = {x * x - y * y - z * z + w * w, 2 * (x * y - z * w), 2 * (y * w + z * x), 0,
                         2 * (z * w + x * y), y * y - x * x - z * z + w * w, 2 * (z * y - w * x), 0,
                         2 * (z * x - y * w), 2 * (w * x + z * y), -x * x - y * y + z * z + w * w, 0,
                         0, 0, 0, 1};
    std::memcpy(m, r, sizeof(r));
    return m;
}

float* pulseTransformToMatrix(const OrvantiTransform* transform, float* matrix) {
    if (!present("pulseTransformToMatrix", {transform, matrix})) return matrix;
    OrvantiTransform t;
    // Working from a copy keeps the translation intact when matrix overlaps the transform, because
    // the rotation is written first.
    std::memcpy(&t, transform, sizeof(t));
    eulerToRotation(t.rotation, matrix);
    matrix[3] = t.translation[0];
    matrix[7] = t.translation[1];
    matrix[11] = t.translation[2];
    return matrix;
}

// Inverts a rigid transform only: the rotation is transposed and the translation becomes minus the
// transposed rotation times the old one. With scale or shear in the matrix the result is not its
// inverse.
float* pulseInvertMatrix(const float* m, float* out) {
    if (!present("pulseInvertMatrix", {m, out})) return out;
    float r[16] = {0};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[4 * i + j] = m[4 * j + i];
    // Uses the rotation already transposed in r, so it has to follow the loop above. A quarter
    // turn about z with translation (1, 2, 3) gives (-2, 1, -3).
    for (int i = 0; i < 3; ++i) r[4 * i + 3] = -(r[4 * i] * m[3] + r[4 * i + 1] * m[7] + r[4 * i + 2] * m[11]);
    r[15] = 1;
    std::memcpy(out, r, sizeof(r));
    return out;
}

// Gives A * B, which applies B to a point first and then A. The last row of A is not read either,
// and out may be A or B because the product is built in r.
float* pulseMatrixMatrix(const float* a, const float* b, float* out) {
    if (!present("pulseMatrixMatrix", {a, b, out})) return out;
    float r[16] = {0};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 4; ++j) {
            float sum = 0;
            for (int k = 0; k < 3; ++k) sum += a[4 * i + k] * b[4 * k + j];
            // The last row of B is taken as 0, 0, 0, 1.
            if (j == 3) sum += a[4 * i + 3];
            r[4 * i + j] = sum;
        }
    }
    r[15] = 1;
    std::memcpy(out, r, sizeof(r));
    return out;
}

// Treats p as a position, so the translation is added; a direction passed here would be shifted as
// well.
float* pulseMatrixVector(const float* m, const float* p, float* out) {
    if (!present("pulseMatrixVector", {m, p, out})) return out;
    float r[3];
    for (int i = 0; i < 3; ++i) r[i] = m[4 * i] * p[0] + m[4 * i + 1] * p[1] + m[4 * i + 2] * p[2] + m[4 * i + 3];
    std::memcpy(out, r, sizeof(r));
    return out;
}

float* pulseSwapHandedness(const float* m, float* out) {
    if (!present("pulseSwapHandedness", {m, out})) return out;
    float r[16];
    std::memcpy(r, m, sizeof(r));
    // These are the elements of row 0 and column 0 without the corner, so the effect is a
    // mirroring of x on both sides of the matrix. Element 0 would change sign twice and stays. A
    // second call restores the input.
    for (int i : {1, 2, 3, 4, 8, 12}) r[i] = -r[i];
    std::memcpy(out, r, sizeof(r));
    return out;
}

int32_t pulseReconstructRays(int32_t count, const OrvantiRay* rays, float* point, int32_t live) {
    return guarded<int32_t>("pulseReconstructRays", 0, [&]() -> int32_t {
        if (count <= 0) return 0;
        if (!rays || !point) {
            refuse("pulseReconstructRays", !rays ? "rays is null" : "point is null");
            return 0;
        }
        const std::shared_ptr<Shot> shot = chosenShot(live);
        if (!shot) return 0;
        const std::vector<VideoLoader*> cameras = shot->cameras;
        // Every ray needs a camera of the list, so more rays than cameras can
        // only repeat cameras; still, the count is bounded before allocating.
        if (size_t(count) > 4096) {
            refuse("pulseReconstructRays", "count is above 4096");
            return 0;
        }
        std::vector<std::shared_ptr<const Camera>> held;
        std::vector<const Camera*> views;
        std::vector<CamVec2> points;
        for (int32_t i = 0; i < count; ++i) {
            OrvantiRay ray;
            std::memcpy(&ray, rays + i, sizeof(ray));
            if (ray.camera < 0 || size_t(ray.camera) >= cameras.size() || !cameras[size_t(ray.camera)]) {
                refuse("pulseReconstructRays", "a ray's camera index is outside the camera list");
                return 0;
            }
            // The camera comes as a shared pointer and goes into held, which keeps it alive for
            // the raw pointers in views until the triangulation is done.
            std::shared_ptr<const Camera> camera = cameras[size_t(ray.camera)]->getCamera(-1);
            if (!camera) return 0;
            // The raw pointer has to be taken before the move below, which leaves camera null.
            // views and points must grow together, as entry i of one belongs to entry i of the
            // other.
            views.push_back(camera.get());
            held.push_back(std::move(camera));
            points.push_back(CamVec2{ray.x, ray.y});
        }
        CamVec3 p;
        if (!triangulateRays(views, points, p)) return 0;
        point[0] = p.x;
        point[1] = p.y;
        point[2] = p.z;
        return 1;
    });
}
