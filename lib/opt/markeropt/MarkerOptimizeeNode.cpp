/*
 * Gathers the marker term's inputs and decides which markers can be scored. updateInputs() has to
 * run first: it pulls the receivers, files cameras by number and sets the failure recovery flag
 * that switches velocity markers off. getTimestamps() then reads the pulled marker buffers, and
 * usable() tests single markers against the skeleton and the camera list. pointDerivative() stands
 * apart from this state and works from a posed skeleton alone.
 */
#include "opt/markeropt/MarkerOptimizeeNode.h"

#include <cmath>
#include <cstring>

#include "core/histogram_textures/HistogramClassifiers.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/SkeletonState.h"
#include "opt/markeropt/MarkerGeometry.h"

namespace {
// Camera numbers beyond this are refused: the list is indexed by them.
constexpr int32_t MAX_CAMERA_NUMBER = 1024;
} // namespace

// The tracker's one polynomial exponential (with its guard against results
// that are not finite) serves the marker term too.
float fastExp(float x) { return histogramFastExp(x); }

Float3 pointDerivative(const SkeletonState& state, int joint, const Float3& p) {
    const size_t j = static_cast<size_t>(joint);
    const Float3& pivot = state.joints.jointPositions[j];
    const Float3& axis = state.joints.globalAxes[j];
    switch (state.joints.jointTypes[j]) {
    case 'r': return markeropt::cross(axis, markeropt::sub(p, pivot));
    // The ln 2 factor fits a joint that scales by 2 to the power of its value: raising the value
    // by 1 doubles p - pivot.
    case 's': return markeropt::scale(markeropt::sub(p, pivot), markeropt::LN2);
    case 't': return axis;
    case 'v': return Float3{0, 0, 0};
    default: logFatalError("computing derivative of unknown joint type is hard"); return Float3{0, 0, 0};
    }
}

MarkerOptimizeeNode::MarkerOptimizeeNode() = default;
MarkerOptimizeeNode::~MarkerOptimizeeNode() = default;

bool MarkerOptimizeeNode::updateInputs() {
    // Poses are pulled over a different range from the other inputs: a poseMargin of 10 reaches 21
    // beyond both ends.
    poseReceiver.pull(start - 2 * poseMargin - 1, end + 2 * poseMargin + 1);
    cameraReceiver.pull(start, end);
    markerReceiver.pull(start, end);
    failureRecoveryReceiver.pull(start, end);
    hasFailureRecovery = !failureRecoveryReceiver.data.empty();
    speedLogged = false;
    startSecondTiming();
    for (const auto& buffer : cameraReceiver.data) {
        if (!buffer) continue;
        const int32_t n = buffer->cameraNumber;
        // Checked before the resize below, so a stray number can neither index negatively nor grow
        // the list past 1024 entries.
        if (n < 0 || n >= MAX_CAMERA_NUMBER) {
            logWarning("MarkerOpt: camera record with camera number %d ignored (node: %s)", n, name.c_str());
            continue;
        }
        if (static_cast<size_t>(n) >= cameras.size()) cameras.resize(static_cast<size_t>(n) + 1);
        // A later record for the same number replaces the earlier one, and cameras from previous
        // updates stay when no new record arrives.
        cameras[static_cast<size_t>(n)] = buffer->camera;
    }
    // Counts markers rather than buffers, so buffers that are all empty make the method return
    // false.
    size_t count = 0;
    for (const auto& buffer : markerReceiver.data)
        if (buffer) count += buffer->markers.size();
    endSecondTiming();
    return count != 0;
}

bool MarkerOptimizeeNode::getTimestamps(std::set<int64_t>& out) {
    out.clear();
    for (const auto& buffer : markerReceiver.data)
        if (buffer) out.insert(buffer->getTimestamp());
    return true;
}

bool MarkerOptimizeeNode::usable(const Marker& m, int numJoints, bool& warned) const {
    auto isJoint = [numJoints](int32_t j) { return j >= 0 && j < numJoints; };
    auto noneOrJoint = [&](int32_t j) { return j == -1 || isJoint(j); };
    // Only the marker's own joint is mandatory; -1 in the other three fields means none.
    if (!isJoint(m.joint) || !noneOrJoint(m.otherJoint) || !noneOrJoint(m.stopJoint) ||
        !noneOrJoint(m.otherStopJoint)) {
        if (!warned)
            logWarning("MarkerOpt: marker refers to joints outside the skeleton (joint %d, other %d, stops %d and %d, "
                       "%d joints); such markers are left out (node: %s)",
                       m.joint, m.otherJoint, m.stopJoint, m.otherStopJoint, numJoints, name.c_str());
        warned = true;
        return false;
    }
    // An image marker needs its camera's record; orthographic views need none.
    if ((m.type == Marker::MARKER_2D || m.type == Marker::MARKER_2D_GAUSSIAN) && m.camera >= 0 &&
        static_cast<size_t>(m.camera) >= cameras.size())
        return false;
    return true;
}
