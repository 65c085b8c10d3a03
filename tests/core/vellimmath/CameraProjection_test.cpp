/*
 * Checks how spheres and image points pass through a camera: the bounds of projected spheres, the
 * label and depth pictures drawn from them, and the triangulation of rays. The cameras come from
 * one helper and stand 1000 units from their target along z, so expected depths can be worked out
 * by hand. Spheres with a negative radius stay in the lists to show that they keep their index but
 * are not drawn.
 */
#include "core/vellimmath/CameraProjection.h"

#include "core/misc/VellimException.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Image coordinates run from 0 to 1 across and from 0 to 0.75 down, so the target lands at (0.5,
// 0.375).
Camera looking(const CamVec3& eye, const CamVec3& target) {
    Camera c;
    c.lookAt(eye, target, {0, 1, 0}, 1.0f, 1.0f, 0.75f);
    return c;
}

} // namespace

TEST(CameraProjection, BoundsContainEveryProjectedCircle) {
    Camera c = looking({0, 0, -1000}, {0, 0, 0});
    ProxyState ps;
    ps.centres = {{{0, 0, 0}}, {{100, 50, 0}}, {{-80, 0, 200}}, {{0, 0, 0}}};
    ps.radii = {20, 10, 30, -1};
    // With first index 0 and last index -1 the range runs to the end of the list.
    ProxyBounds b = projectedProxyBounds(ps, c, 0.01f, false, 0, -1);
    float focal = c.getFocalLength();
    for (int i = 0; i < 3; ++i) {
        const CamMat4& P = c.getProjection();
        auto& x = ps.centres[i];
        float d = P(2, 0) * x[0] + P(2, 1) * x[1] + P(2, 2) * x[2] + P(2, 3);
        float u = (P(0, 0) * x[0] + P(0, 1) * x[1] + P(0, 2) * x[2] + P(0, 3)) / d;
        float v = (P(1, 0) * x[0] + P(1, 1) * x[1] + P(1, 2) * x[2] + P(1, 3)) / d;
        // A radius shrinks with depth: sphere 2 at z = 200 lies 1200 away, so its 30 units become
        // 0.025 focal lengths.
        float r = ps.radii[i] * focal / d;
        EXPECT_LE(b.x, u - r - 0.01f + 1e-6f);
        EXPECT_GE(b.x + b.width, u + r + 0.01f - 1e-6f);
        EXPECT_LE(b.y, v - r - 0.01f + 1e-6f);
        EXPECT_GE(b.y + b.height, v + r + 0.01f - 1e-6f);
    }
    // Only proxy 1, at world +x, which this camera sees on the image's left.
    ProxyBounds one = projectedProxyBounds(ps, c, 0, false, 1, 1);
    EXPECT_LT(one.x + one.width, 0.5f);
    EXPECT_NEAR(one.width, 2 * 10 * c.getFocalLength() / 1000, 1e-5f);
    // Only the undrawn sphere is in range, so the box stays inverted: from 100 to -100, widened by
    // the margin of 0.5 to 99.5 and -99.5, which makes the width -199.
    ProxyBounds none = projectedProxyBounds(ps, c, 0.5f, false, 3, 3);
    EXPECT_FLOAT_EQ(none.x, 99.5f);
    EXPECT_FLOAT_EQ(none.width, -199.0f);
    ProxyBounds clamped = projectedProxyBounds(ps, c, 0.0f, true, 0, -1);
    EXPECT_GE(clamped.x, 0);
    EXPECT_LE(clamped.x + clamped.width, 1);
    EXPECT_LE(clamped.y + clamped.height, 0.75f);
    // Four spheres end at index 3, so a last index of 4 is refused.
    EXPECT_THROW(projectedProxyBounds(ps, c, 0, false, 0, 4), VellimException);
}

TEST(CameraProjection, LabelsAndDepthsOfOverlappingSpheres) {
    Camera c = looking({0, 0, -1000}, {0, 0, 0});
    ProxyState ps;
    ps.centres = {{{0, 0, 0}}, {{0, 0, -300}}, {{0, 0, 5000}}};
    ps.radii = {100, 20, -5};
    std::vector<int32_t> labels;
    std::vector<float> depths;
    std::vector<PixelRect> rects;
    renderProxyLabels(ps, c, 80, 60, labels, depths, rects, 0.5f, true);
    ASSERT_EQ(labels.size(), 80u * 60u);
    ASSERT_EQ(rects.size(), 3u);
    // The near small sphere hides the big one at the centre.
    size_t centre = 30 * 80 + 40;
    EXPECT_EQ(labels[centre], 1);
    // Depth is taken at the sphere's front: its centre is 700 away and its radius 20, which gives
    // 680.
    EXPECT_NEAR(depths[centre], 700 - 20, 2.0f);
    // Beside the small sphere the big one shows; its rim gets -1; corners nothing.
    EXPECT_EQ(labels[30 * 80 + 42], 0);
    EXPECT_EQ(labels[0], -2);
    EXPECT_EQ(depths[0], std::numeric_limits<float>::max());
    int rim = 0;
    for (int32_t l : labels) rim += l == -1;
    EXPECT_GT(rim, 0);
    EXPECT_GT(rects[0].width, 0);
    EXPECT_LE(rects[0].x + rects[0].width, 80);
    EXPECT_EQ(rects[2].width, 0); // not drawn
    // Distances from the camera centre instead of depths: same on the axis.
    renderProxyLabels(ps, c, 80, 60, labels, depths, rects, 0.5f, false);
    EXPECT_NEAR(depths[centre], 680, 2.0f);
}

TEST(CameraProjection, TriangulationRefusesOneCameraAndParallelRays) {
    Camera a = looking({0, 0, -1000}, {0, 0, 0});
    Camera b = looking({1, 0, -1000}, {1, 0, 0});
    // The sevens show whether a refused call writes to its output.
    CamVec3 out{7, 7, 7};
    EXPECT_FALSE(triangulateRays({&a}, {{0.5f, 0.375f}}, out));
    // Equal image points in two cameras with the same orientation give parallel rays, which have
    // no single nearest point.
    EXPECT_FALSE(triangulateRays({&a, &b}, {{0.5f, 0.375f}, {0.5f, 0.375f}}, out));
    // Two cameras with one image point are refused as well: the lists must match in length.
    EXPECT_FALSE(triangulateRays({&a, &b}, {{0.5f, 0.375f}}, out));
    EXPECT_EQ(out.x, 7);
}
