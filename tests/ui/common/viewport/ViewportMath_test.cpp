// The viewport's geometry without a GL context: mappings, zoom window, rays and
// the free camera's orbit, pan and dolly.
#include <gtest/gtest.h>

#include <cmath>

#include "common/viewport/ViewportMath.h"
#include "common/viewport/CentralWindow.h"

namespace {

float len(const CamVec3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
CamVec3 minus(const CamVec3& a, const CamVec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

ViewMapping mappingFor(int orientation, float zoom, float cx, float cy, float aspect = 0.75f) {
    ViewMapping m;
    m.width = 800;
    m.height = 500;
    m.zoom = zoom;
    m.zoomCentre[0] = cx;
    m.zoomCentre[1] = cy;
    m.aspect = aspect;
    Camera c;
    c.setOrientation(orientation);
    for (int i = 0; i < 4; ++i) m.orientation[i] = c.getOrientationMatrix()[i];
    return m;
}

} // namespace

TEST(ViewportMapping, WidgetToImageInvertsImageToWidgetForEveryOrientation) {
    for (int orientation = 1; orientation <= 8; ++orientation)
        for (float zoom : {1.f, 2.5f})
            for (float aspect : {0.75f, 0.5625f, 0.f}) {
                const ViewMapping m = mappingFor(orientation, zoom, 0.4f, 0.3f, aspect);
                for (CamVec2 p : {CamVec2{0, 0}, CamVec2{1, 0.7f}, CamVec2{0.25f, 0.5f}}) {
                    const CamVec2 px = m.imageToWidget(p);
                    const CamVec2 back = m.widgetToImage(px);
                    EXPECT_NEAR(back.x, p.x, 1e-4) << orientation << " " << zoom << " " << aspect;
                    EXPECT_NEAR(back.y, p.y, 1e-4) << orientation << " " << zoom << " " << aspect;
                }
            }
}

TEST(ViewportMapping, ImageFitsTheWidgetAndTurnedImagesSwapTheRatio) {
    // 800 x 500 widget, 4:3 image: the height limits, the image is 666.7 wide.
    ViewMapping m = mappingFor(1, 1, 0.5f, 0.375f);
    float W, H;
    m.imageDisplaySize(W, H);
    EXPECT_NEAR(W, 500 * 4 / 3.f, 1e-3);
    EXPECT_NEAR(H, 500, 1e-3);
    CamVec2 a, b;
    m.imageCorners(a, b);
    EXPECT_NEAR(a.x, 400 - W / 2, 1e-3);
    EXPECT_NEAR(a.y, 0, 1e-3);
    // Turned by 90 degrees the image stands upright: 3:4, still 500 high.
    m = mappingFor(6, 1, 0.5f, 0.375f);
    EXPECT_NEAR(m.displayRatio(), 0.75f, 1e-6);
    m.imageDisplaySize(W, H);
    EXPECT_NEAR(H, 500, 1e-3);
    EXPECT_NEAR(m.pixelsPerUnit(), 500, 1e-3);
    // Zoom 2 doubles the scale about the zoom centre.
    m = mappingFor(1, 2, 0.5f, 0.375f);
    const CamVec2 centre = m.imageToWidget({0.5f, 0.375f});
    EXPECT_NEAR(centre.x, 400, 1e-3);
    EXPECT_NEAR(centre.y, 250, 1e-3);
    EXPECT_NEAR(m.imageToWidget({0.6f, 0.375f}).x - 400, 0.1f * 2 * 500 * 4 / 3.f, 1e-2);
}

TEST(ViewportMapping, ClampZoomKeepsTheWindowInsideTheImage) {
    struct Case {
        float zoom, x, y, ex, ey;
    } cases[] = {{1, 0.1f, 0.9f, 0.5f, 0.375f},  {2, 0.0f, 0.0f, 0.25f, 0.1875f},
                 {2, 1.0f, 1.0f, 0.75f, 0.5625f}, {4, 0.5f, 0.3f, 0.5f, 0.3f}};
    for (const Case& c : cases) {
        float centre[2] = {c.x, c.y};
        clampZoomCentre(c.zoom, 0.75f, centre);
        EXPECT_NEAR(centre[0], c.ex, 1e-6) << c.zoom;
        EXPECT_NEAR(centre[1], c.ey, 1e-6) << c.zoom;
    }
}

TEST(ViewportRay, RaysPassThroughTheProjectedPoint) {
    const Camera cam = CentralWindow::defaultCamera();
    // The default camera sits at (-3182, 3182, 0) looking at the origin.
    const CamVec3 C = cam.getPosition();
    EXPECT_NEAR(C.x, -3182, 1);
    EXPECT_NEAR(C.y, 3182, 1);
    EXPECT_NEAR(C.z, 0, 1e-3);
    CamVec3 o, d;
    EXPECT_GT(getViewRay(cam, {0.5f, 0.5f}, o, d), 0);
    EXPECT_NEAR(len(d), 1, 1e-5);
    EXPECT_NEAR(d.x, 0.7071, 1e-3);
    EXPECT_NEAR(d.y, -0.7071, 1e-3);
    // A ray through an off-centre point reaches a point that projects back onto it.
    getViewRay(cam, {0.2f, 0.6f}, o, d);
    const CamMat4& P = cam.getProjection();
    const float X[4] = {o.x + 2000 * d.x, o.y + 2000 * d.y, o.z + 2000 * d.z, 1};
    float q[3] = {0, 0, 0};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) q[r] += P(r, c) * X[c];
    EXPECT_NEAR(q[0] / q[2], 0.2f, 1e-4);
    EXPECT_NEAR(q[1] / q[2], 0.6f, 1e-4);
}

TEST(FreeCameraSteps, OrbitKeepsDistanceAndAHorizontalRightVector) {
    Camera cam = CentralWindow::defaultCamera();
    cam.setOrientation(6);
    const float centre[3] = {100, 200, -50};
    const ViewMapping m = mappingFor(1, 1, 0.5f, 0.375f);
    const float d0 = len(minus(cam.getPosition(), {centre[0], centre[1], centre[2]}));
    CamVec2 last{0.5f, 0.375f};
    for (int i = 0; i < 40; ++i) {
        const CamVec2 now{last.x + 0.013f * ((i % 7) - 3), last.y + 0.011f * ((i % 5) - 2)};
        orbitCamera(cam, centre, m, last, now, true);
        last = now;
        EXPECT_NEAR(cameraRightVector(cam).y, 0, 1e-4) << i;
        EXPECT_NEAR(len(minus(cam.getPosition(), {centre[0], centre[1], centre[2]})), d0, d0 * 1e-4) << i;
        // The camera keeps looking at the orbit centre.
        const CamVec3 v = cam.getViewDirection(), toCentre = minus({centre[0], centre[1], centre[2]}, cam.getPosition());
        const float cosAngle = (v.x * toCentre.x + v.y * toCentre.y + v.z * toCentre.z) / (len(v) * len(toCentre));
        EXPECT_NEAR(cosAngle, 1, 1e-4) << i;
    }
    EXPECT_EQ(cam.getOrientation(), 1);
    // Moving the cursor right by 100 pixels moves the camera by 0.5 of the distance to its left.
    Camera b = CentralWindow::defaultCamera();
    const float zero[3] = {0, 0, 0};
    const CamVec2 from{0.5f, 0.375f};
    const CamVec2 to = m.widgetToImage({m.imageToWidget(from).x + 100, m.imageToWidget(from).y});
    const CamVec3 before = b.getPosition();
    orbitCamera(b, zero, m, from, to, true);
    const CamVec3 after = b.getPosition();
    const CamVec3 right = cameraRightVector(CentralWindow::defaultCamera());
    const CamVec3 moved = minus(after, before);
    EXPECT_LT(moved.x * right.x + moved.y * right.y + moved.z * right.z, 0);
}

TEST(FreeCameraSteps, PanMovesCentreAndCameraAlikeAndDollyScalesTheDistance) {
    Camera cam = CentralWindow::defaultCamera();
    float centre[3] = {0, 0, 0};
    const CamVec3 before = cam.getPosition();
    panCamera(cam, centre, {0.5f, 0.375f}, {0.55f, 0.375f});
    const CamVec3 after = cam.getPosition();
    const CamVec3 moved = minus(after, before);
    EXPECT_NEAR(moved.x, centre[0], 1e-2);
    EXPECT_NEAR(moved.y, centre[1], 1e-2);
    EXPECT_NEAR(moved.z, centre[2], 1e-2);
    // Cursor to the right: the scene follows it, so the camera moves left (world -z
    // is the image's left for the default camera), by three times the ray offset:
    // 0.05 image widths at 4500 mm with fx 0.9 is 250 mm (a little less: the
    // offset is taken square to the second ray).
    EXPECT_NEAR(moved.z, -3 * 4500 * 0.05f / 0.9f, 25);
    EXPECT_LT(moved.z, -700);
    for (float k : {0.95f, 1.0526316f}) {
        Camera c = CentralWindow::defaultCamera();
        const float zero[3] = {0, 0, 0};
        dollyCamera(c, zero, k);
        EXPECT_NEAR(len(c.getPosition()), 4500 * k, 0.5);
    }
}

TEST(FollowZoom, ZeroSizeKeepsThePreviousWindow) {
    float zoom = 3, centre[2] = {0.2f, 0.1f};
    EXPECT_FALSE(followZoomFromProjection(0.75f, 0.5f, 0.4f, 0, zoom, centre));
    EXPECT_FALSE(followZoomFromProjection(0.75f, 0.5f, 0.4f, NAN, zoom, centre));
    EXPECT_EQ(zoom, 3);
    EXPECT_EQ(centre[0], 0.2f);
    ASSERT_TRUE(followZoomFromProjection(0.75f, 0.5f, 0.4f, 0.05f, zoom, centre));
    EXPECT_NEAR(zoom, 7.5f, 1e-5);
    ASSERT_TRUE(followZoomFromProjection(0.75f, 0.5f, 0.4f, 2.f, zoom, centre));
    EXPECT_EQ(zoom, 1);
}
