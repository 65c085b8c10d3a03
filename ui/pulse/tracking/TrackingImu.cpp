// IMUs attached to actor joints, with the per-IMU settings of their rotation
// offset and weights.
#include <Eigen/Geometry>

#include <cstdio>

#include "common/settings/UiSettings.h"
#include "core/camera/Device.h"
#include "core/devices/IMU.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "tracking/CWPluginTracking.h"

namespace {

// "imuSettings/<name><id in lower-case hexadecimal>".
std::string imuKey(const char* name, uint64_t imuId) {
    // The prefix takes 12 characters, the id at most 16 and the terminator 1, which leaves 67 for
    // the name; snprintf cuts off anything longer. For example, "weight" with id 255 gives
    // "imuSettings/weightff".
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "imuSettings/%s%llx", name, static_cast<unsigned long long>(imuId));
    return buffer;
}

} // namespace

// Builds one attachment from the IMU's stored settings and appends it to imuAttachments. It does
// not look for an existing entry with the same id; attachAllIMUsToSkeleton does that before
// calling. Returns false, with no setting touched, if the shot, skeleton or joint is not there.
bool CWPluginTracking::attachIMUToSkeletonAndJoint(uint64_t imuId, int skelId, std::string joint,
                                                   std::string stopJoint, bool callSetTrackingParameters) {
    try {
        std::shared_ptr<Shot> shot = currentShot();
        Skeleton* skel = shot ? shot->getSkeleton(skelId) : nullptr;
        if (!skel || skel->getJointIndex(joint) < 0) return false;
        UiSettings& s = UiSettings::instance();
        s.defineText(imuKey("stopJoint", imuId), QString::fromStdString(stopJoint));
        const std::string orderKey = imuKey("rotationOrder", imuId);
        // Each setting is defined with its default before it is read, here and for the offsets and
        // weights below.
        s.defineInt(QString::fromStdString(orderKey), 0);
        const int order = s.getInt(orderKey.c_str());
        const std::string xKey = imuKey("rotationOffsetX", imuId), yKey = imuKey("rotationOffsetY", imuId),
                          zKey = imuKey("rotationOffsetZ", imuId);
        for (const std::string& k : {xKey, yKey, zKey})
            s.defineReal(k, 0.0);
        const float ax = float(s.getReal(xKey.c_str())), ay = float(s.getReal(yKey.c_str())),
                    az = float(s.getReal(zKey.c_str()));

        // Orders 0, 1 and 2 turn the axes (X, Y, Z) cyclically; any other
        // order is read as 0.
        const Eigen::Vector3f X = Eigen::Vector3f::UnitX(), Y = Eigen::Vector3f::UnitY(),
                              Z = Eigen::Vector3f::UnitZ();
        // The offsets belong to the first, second and third axis of the chosen order, not to fixed
        // axes. With order 1, rotationOffsetX turns about Y, rotationOffsetY about Z and
        // rotationOffsetZ about X.
        Eigen::Vector3f A1 = X, A2 = Y, A3 = Z;
        if (order == 1) {
            A1 = Y;
            A2 = Z;
            A3 = X;
        } else if (order == 2) {
            A1 = Z;
            A2 = X;
            A3 = Y;
        }
        const float toRadians = 0.017453292f;
        // Offsets are stored in degrees. In a quaternion product the rightmost factor acts first
        // on a vector, so the turn about A3 comes first and the one about A1 last. Order 1 with
        // offsets 90, 0, 0 gives x, y, z, w of about 0, 0.707, 0, 0.707.
        const Eigen::Quaternionf q = Eigen::Quaternionf(Eigen::AngleAxisf(ax * toRadians, A1)) *
                                     Eigen::Quaternionf(Eigen::AngleAxisf(ay * toRadians, A2)) *
                                     Eigen::Quaternionf(Eigen::AngleAxisf(az * toRadians, A3));

        const std::string wKey = imuKey("weight", imuId), pKey = imuKey("positionWeight", imuId),
                          vKey = imuKey("speedWeight", imuId);
        s.defineReal(wKey, 3.0);
        s.defineReal(pKey, 0.0);
        s.defineReal(vKey, 0.0);
        imuAttachment_t a;
        a.imuId = imuId;
        a.actorId = skelId;
        a.weight = float(s.getReal(wKey.c_str()));
        a.positionWeight = float(s.getReal(pKey.c_str()));
        a.speedWeight = float(s.getReal(vKey.c_str()));
        a.jointName = joint;
        a.stopJointName = stopJoint;
        // Stored with w last, whereas Eigen's four-number constructor takes w first.
        a.rotationOffset = {q.x(), q.y(), q.z(), q.w()};
        imuAttachments.push_back(a);
        if (callSetTrackingParameters) applyTrackingParameters(false, false, true, -1, nullptr);
        return true;
    } catch (const std::exception& e) {
        logWarning("CWPluginTracking::attachIMUToSkeletonAndJoint: %s", e.what());
        return false;
    }
}

void CWPluginTracking::attachAllIMUsToSkeleton(int skelId) {
    try {
        std::shared_ptr<Shot> shot = currentShot();
        Skeleton* skel = shot ? shot->getSkeleton(skelId) : nullptr;
        if (!skel) return;
        UiSettings& s = UiSettings::instance();
        bool attached = false;
        for (IMU* imu : shot->imus) {
            if (!imu) continue;
            const uint64_t id = imu->getUid();
            // An IMU attached to any actor is passed over, not just one on this skeleton. Since
            // each attachment is appended at once, an id that occurs twice in the shot is attached
            // once.
            bool known = false;
            for (const imuAttachment_t& a : imuAttachments)
                known = known || a.imuId == id;
            if (known) continue;
            // An IMU nobody has given a joint is left out.
            const QString jointKey = QString::fromStdString(imuKey("joint", id)),
                          stopKey = QString::fromStdString(imuKey("stopJoint", id));
            if (!s.contains(jointKey)) continue;
            const std::string joint = s.getText(jointKey).toStdString();
            const std::string stop = s.contains(stopKey) ? s.getText(stopKey).toStdString() : std::string();
            if (joint.empty() || skel->getJointIndex(joint) < 0) continue;
            // The call stands left of || so that it still runs after an earlier success; the other
            // way round, only the first IMU would be attached. Passing false puts off the
            // parameter update to the single one after the loop.
            attached = attachIMUToSkeletonAndJoint(id, skelId, joint, stop, false) || attached;
        }
        if (attached) applyTrackingParameters(false, false, true, -1, nullptr);
    } catch (const std::exception& e) {
        logWarning("CWPluginTracking::attachAllIMUsToSkeleton: %s", e.what());
    }
}

// Removes the first entry with this id and leaves the stored settings alone, so
// attachAllIMUsToSkeleton can attach the IMU again from its joint key. An unknown id changes
// nothing.
void CWPluginTracking::detachIMU(uint64_t imuId) {
    try {
        for (auto it = imuAttachments.begin(); it != imuAttachments.end(); ++it)
            if (it->imuId == imuId) {
                imuAttachments.erase(it);
                applyTrackingParameters(false, false, true, -1, nullptr);
                // Returning at once is needed, because erase invalidates the iterator the loop
                // would go on to use.
                return;
            }
    } catch (const std::exception& e) {
        logWarning("CWPluginTracking::detachIMU: %s", e.what());
    }
}
