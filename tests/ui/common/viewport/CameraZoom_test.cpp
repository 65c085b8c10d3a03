// A camera's own zoom widens the rendered view about the image centre: zoom 2
// shows the image (and the scene projected with it) at half size.
#include <gtest/gtest.h>

#include <cmath>

#include "common/viewport/ViewportMath.h"

namespace {

TEST(CameraZoom, WidensTheViewAboutTheImageCentre) {
    struct Case {
        float zoom;
        float scale; // of the shown image against zoom 1
    } cases[] = {{1, 1}, {2, 0.5f}, {4, 0.25f}, {0.5f, 2}, {0, 1}, {NAN, 1}, {-2, 1}};
    Camera plain;
    plain.setSensorSize(10, 7.5f);
    const float aspect = plain.getImageAspect();
    const float centre[2] = {0.5f, aspect / 2};
    const ViewMapping base = ViewMapping::of(plain, 800, 600, 1, centre);
    CamVec2 b0, b1;
    base.imageCorners(b0, b1);
    for (const Case& c : cases) {
        Camera camera(plain);
        camera.setZoom(c.zoom);
        const Camera copy = camera; // the zoom travels with the record
        const ViewMapping m = ViewMapping::of(copy, 800, 600, 1, centre);
        CamVec2 c0, c1;
        m.imageCorners(c0, c1);
        EXPECT_NEAR(c1.x - c0.x, (b1.x - b0.x) * c.scale, 1e-3) << c.zoom;
        EXPECT_NEAR(c1.y - c0.y, (b1.y - b0.y) * c.scale, 1e-3) << c.zoom;
        const CamVec2 mid = m.imageToWidget({0.5f, aspect / 2});
        EXPECT_NEAR(mid.x, 400, 1e-3) << c.zoom;
        EXPECT_NEAR(mid.y, 300, 1e-3) << c.zoom;
    }
}

} // namespace
