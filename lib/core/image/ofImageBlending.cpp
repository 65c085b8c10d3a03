/*
 * Turns two camera images and a body pose into one in-between picture. The constructor brings both
 * images to one size, clones B as the holder of the result and hands matrices to warpAndBlend.
 * That method places a flat quadrilateral on the body in world space, projects it through each
 * camera, interpolates the two projections by t, and derives from them one homography per image.
 * Both warped images are then mixed with the weights 1 - t and t.
 */
#include "core/image/ofImageBlending.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <vector>

#include "core/camera/Camera.h"
#include "core/image/ImageBuffer.h"
#include "core/misc/VellimException.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"

namespace {

// Past this width an image is blended one level smaller.
constexpr uint32_t MAX_BLEND_WIDTH = 640;

cv::Vec3d toVec(const Float3& p) { return cv::Vec3d(p[0], p[1], p[2]); }

// A zero vector comes back unchanged, which avoids dividing by zero.
cv::Vec3d normalised(const cv::Vec3d& v) {
    const double n = cv::norm(v);
    return n > 0 ? v / n : v;
}

// The camera's position is the translation column of its camera-to-world matrix, divided by the
// homogeneous element; a zero there counts as 1.
cv::Vec3d centre(const Camera& c) {
    const CamMat4& M = c.getCameraToWorld();
    const double w = M(3, 3) != 0 ? M(3, 3) : 1.0;
    return cv::Vec3d(M(0, 3) / w, M(1, 3) / w, M(2, 3) / w);
}

// Gives coordinates in units of the image width, for y as well as x; the caller multiplies both by
// the width to get pixels.
cv::Point2d project(const Camera& c, const cv::Vec3d& X) {
    const CamMat4& P = c.getProjection();
    double a[3] = {0, 0, 0};
    for (int r = 0; r < 3; ++r) a[r] = P(r, 0) * X[0] + P(r, 1) * X[1] + P(r, 2) * X[2] + P(r, 3);
    return cv::Point2d(a[0] / a[2], a[1] / a[2]);
}

} // namespace

ofImageBlending::ofImageBlending(std::shared_ptr<ImageBuffer> imgA, std::shared_ptr<ImageBuffer> imgB, float t,
                                 const SkeletonState& state, const Camera& camA, const Camera& camB) {
    VELLIM_CHECK(imgA != nullptr && imgB != nullptr);
    if (imgA->getWidth() > MAX_BLEND_WIDTH) imgA = imgA->getScaled(imgA->getScale() + 1, cv::INTER_AREA);
    if (imgB->getWidth() > MAX_BLEND_WIDTH) imgB = imgB->getScaled(imgB->getScale() + 1, cv::INTER_AREA);
    // Checked again because scaling may have replaced either pointer.
    VELLIM_CHECK(imgA != nullptr && imgB != nullptr);
    cv::Mat a = imgA->convertToOpenCV();
    const cv::Mat b = imgB->convertToOpenCV();
    // B sets the size: the result is cloned from it, and warpAndBlend demands equal sizes.
    if (a.size() != b.size()) {
        cv::Mat resized;
        cv::resize(a, resized, b.size(), 0, 0, cv::INTER_LINEAR);
        a = resized;
    }
    result = imgB->clone();
    cv::Mat out = result->convertToOpenCV();
    warpAndBlend(a, b, out, t, state, camA, camB);
}

void ofImageBlending::warpAndBlend(const cv::Mat& imgA, const cv::Mat& imgB, cv::Mat& output, float t,
                                   const SkeletonState& state, const Camera& camA, const Camera& camB) {
    VELLIM_CHECK(imgA.size() == imgB.size());
    VELLIM_CHECK(state.isValid());

    const SkeletonState::ProxyState& proxies = state.getProxyState();
    cv::Vec3d weighted(0, 0, 0);
    double weight = 0;
    for (size_t i = 0; i < proxies.position.size() && i < proxies.variance.size(); ++i) {
        // Squared radii are the weights: radii of 0.1 and 0.2 weigh 0.01 and 0.04, so the second
        // proxy counts four times as much.
        const double r2 = double(proxies.variance[i]) * proxies.variance[i];
        weighted += r2 * toVec(proxies.position[i]);
        weight += r2;
    }
    if (weight == 0) return;
    const cv::Vec3d c = weighted / weight;

    // Without a skeleton each index stays -1, so the check below fails before any joint is read.
    const Skeleton* skeleton = state.getRawSkeleton();
    const int headIndex = skeleton ? skeleton->getJointIndex("HeadEE") : -1;
    const int leftFootIndex = skeleton ? skeleton->getJointIndex("LeftFoot_rx") : -1;
    const int rightFootIndex = skeleton ? skeleton->getJointIndex("RightFoot_rx") : -1;
    const int leftShoulderIndex = skeleton ? skeleton->getJointIndex("LeftArm_ry") : -1;
    const int rightShoulderIndex = skeleton ? skeleton->getJointIndex("RightArm_ry") : -1;
    VELLIM_CHECK(headIndex >= 0 && leftFootIndex >= 0 && rightFootIndex >= 0 && leftShoulderIndex >= 0 &&
                 rightShoulderIndex >= 0);

    const std::vector<Float3>& joints = state.jointPositions().jointPositions;
    VELLIM_CHECK(size_t(headIndex) < joints.size() && size_t(leftFootIndex) < joints.size() &&
                 size_t(rightFootIndex) < joints.size());
    const cv::Vec3d h = toVec(joints[size_t(headIndex)]);
    const cv::Vec3d f = 0.5 * (toVec(joints[size_t(leftFootIndex)]) + toVec(joints[size_t(rightFootIndex)]));
    const cv::Vec3d u = normalised(h - f);
    const double R = 0.4 * state.getExtent(-1);

    cv::Point2f qa[4], qb[4], d[4];
    const Camera* cams[2] = {&camA, &camB};
    cv::Point2f* quads[2] = {qa, qb};
    const double widths[2] = {double(imgA.cols), double(imgB.cols)};
    for (int k = 0; k < 2; ++k) {
        // Perpendicular to both the line of sight and the body axis, so the quadrilateral is
        // turned separately towards each camera.
        const cv::Vec3d s = normalised((c - centre(*cams[k])).cross(u));
        // Both cameras use the same corner order, since the homographies pair corners by index.
        const cv::Vec3d corners[4] = {h - s * R, h + s * R, f - s * R, f + s * R};
        for (int j = 0; j < 4; ++j) {
            const cv::Point2d p = project(*cams[k], corners[j]);
            quads[k][j] = cv::Point2f(float(p.x * widths[k]), float(p.y * widths[k]));
        }
    }
    const double wA = widths[0];
    for (int j = 0; j < 4; ++j) {
        const double ax = qa[j].x / wA, ay = qa[j].y / wA;
        const double bx = qb[j].x / widths[1], by = qb[j].y / widths[1];
        // With wA = 640, ax = 0.25, bx = 0.5 and t = 0.5, the corner lands at 640 * 0.375 = 240.
        d[j] = cv::Point2f(float(wA * (ax + t * (bx - ax))), float(wA * (ay + t * (by - ay))));
    }
    const cv::Mat HA = cv::getPerspectiveTransform(qa, d);
    const cv::Mat HB = cv::getPerspectiveTransform(qb, d);
    cv::Mat warpedA, warpedB;
    cv::warpPerspective(imgA, warpedA, HA, imgA.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    cv::warpPerspective(imgB, warpedB, HB, imgA.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    cv::Mat blended;
    // Places a warp leaves uncovered are black and still count: at t = 0.25, a value of 200
    // present only in A becomes 150.
    cv::addWeighted(warpedA, 1.0 - t, warpedB, t, 0.0, blended, imgA.depth());
    // Copying fills the existing pixels, so other headers over that memory see the blend;
    // assignment would only redirect this header.
    if (output.data && output.size() == blended.size() && output.type() == blended.type())
        blended.copyTo(output);
    else
        output = blended;
}
