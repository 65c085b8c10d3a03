/*
 * Reads flags, the active shot and camera calibrations without keeping state of its own, and
 * reports a failed lookup or projection as a fallback or false.
 */
#include "liveview/LiveViewSupport.h"

#include <cmath>
#include <stdexcept>

#include "common/shot/Shot.h"
#include "core/camera/CameraBase.h"
#include "core/misc/VellimMutex.h"

namespace liveview {

// Only std::out_of_range turns into the fallback; another exception passes through to the caller.
bool namedBool(const char* name, bool fallback) {
    try {
        return NamedFlags::instance().getBool(name);
    } catch (const std::out_of_range&) {
        return fallback;
    }
}

int namedInt(const char* name, int fallback) {
    try {
        return NamedFlags::instance().getInt(name);
    } catch (const std::out_of_range&) {
        return fallback;
    }
}

bool activeIsLive() {
    std::shared_ptr<Shot> shot = Shot::getActiveShot();
    return !shot || shot.get() == Shot::getLiveShot();
}

bool calibratedRecord(CameraBase* camera, Camera& out) {
    // out keeps its old value on every false return.
    if (!camera || !camera->isCalibrated()) return false;
    std::shared_ptr<const Camera> record = camera->getCamera(-1);
    if (!record) return false;
    out = *record;
    return true;
}

CamVec3 cameraCentre(const Camera& c) {
    const CamMat4& M = c.getCameraToWorld();
    // A zero w counts as 1 so the division stays defined; a column (2, 4, 6) with w = 2 gives (1,
    // 2, 3).
    const float w = M(3, 3) != 0 ? M(3, 3) : 1.f;
    return CamVec3{M(0, 3) / w, M(1, 3) / w, M(2, 3) / w};
}

bool projectInFront(const Camera& cam, const CamVec3& p, float& x, float& y) {
    const CamMat4& P = cam.getProjection();
    const float h[4] = {p.x, p.y, p.z, 1};
    float q[3] = {0, 0, 0};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) q[r] += P(r, c) * h[c];
    // The negated comparison refuses a NaN depth as well; x and y are still untouched here.
    if (!(q[2] > 0)) return false;
    x = q[0] / q[2];
    y = q[1] / q[2];
    return std::isfinite(x) && std::isfinite(y);
}

} // namespace liveview
