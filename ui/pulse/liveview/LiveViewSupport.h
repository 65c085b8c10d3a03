#pragma once
// Small lookups the live view's files share.
#include <memory>
#include <string>

#include "core/camera/Camera.h"

class CameraBase;
class Shot;

namespace liveview {

// Named values; a name nobody declared reads as the fallback.
bool namedBool(const char* name, bool fallback);
int namedInt(const char* name, int fallback);
// The active shot is the live shot (or there is none).
bool activeIsLive();
// The camera's default calibration when it was calibrated.
bool calibratedRecord(CameraBase* camera, Camera& out);
// Centre of the calibration (homogeneous centre divided by w).
CamVec3 cameraCentre(const Camera& c);
// P * (p, 1) to normalised image coordinates; false behind the camera (z <= 0)
// or when not finite.
bool projectInFront(const Camera& cam, const CamVec3& p, float& x, float& y);

} // namespace liveview
