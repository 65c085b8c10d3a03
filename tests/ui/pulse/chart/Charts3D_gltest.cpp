// What the chart panel draws into a real viewport's 3-D scene, read back from
// a view looking down on a walk: the circle under the centre of mass, a
// fading joint track and the floor region, each where the camera projects it.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTest>

#include <cmath>
#include <memory>
#include <string>

#include "chart/CWPluginCurves.h"
#include "common/chart/Chart.h"
#include "common/framework/CWInterface.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "core/jointangles/ClinicalActor.h"
#include "core/misc/VellimMutex.h"
#include "core/skeleton/Skeleton.h"
#include "testpaths.h"
#include "ui/common/chart/ChartShot.h"
#include "ui/pulse/chart/ChartsPanelSupport.h"
#include "ui/pulse/liveview/LiveViewTestSupport.h"

namespace charts_scene_test {

bool near(QRgb p, const QColor& c, int tolerance) {
    return std::abs(qRed(p) - c.red()) + std::abs(qGreen(p) - c.green()) + std::abs(qBlue(p) - c.blue()) <= tolerance;
}

// Whether a pixel of the colour lies within 1.5 pixels of the point.
bool colourNear(const QImage& image, QPointF at, const QColor& c, int tolerance) {
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int x = int(std::lround(at.x())) + dx, y = int(std::lround(at.y())) + dy;
            if (x < 0 || y < 0 || x >= image.width() || y >= image.height()) continue;
            if (std::hypot(double(x) - at.x(), double(y) - at.y()) > 1.5) continue;
            if (near(image.pixel(x, y), c, tolerance)) return true;
        }
    return false;
}

void saveShot(const QImage& image, const char* name) {
    const QString dir = QString::fromStdString(orvanti_test::binaryDir() + "/screenshots");
    QDir().mkpath(dir);
    image.save(dir + "/" + name);
}

} // namespace charts_scene_test
using namespace charts_scene_test;

TEST(ChartsScene, TheCentreOfMassCircleATrackAndTheRegionLieWhereTheCameraSeesThem) {
    charts_test::PanelWindow w;
    auto skeleton = clinical::loadActor();
    charttest::WalkParams walkParams;
    walkParams.cycles = 2;
    int actor = -1;
    auto shot = charttest::makeShot(skeleton, charttest::makeWalk(*skeleton, walkParams).poses, Rational{100, 1}, 0x3d00,
                                    actor);
    Shot::makeActive(shot);
    w.window.resize(1200, 1000);
    w.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.window));
    w.cw->setWindowMode(WINDOW_MODE_SINGLE);
    w.cw->activatePlugin("chart");
    w.panel->active = true;
    CentralWindow* v = w.cw->getViewports()[0];
    w.cw->focusedViewport = v;
    NamedFlags::instance().setInt("playbackShot/currentFrame", 60);
    w.paintAll();
    w.panel->shotChanged();

    const QColor com(255, 0, 255), track(0, 255, 0);
    ChartPoint3 centre{0, 0, 0}, trackPoint{0, 0, 0}, comPast{0, 0, 0}, comFuture{0, 0, 0};
    QColor comColour;
    {
        VellimMutexLocker locker(w.panel->panelMutex);
        Chart& chart = *w.panel->viewportCharts[0];
        chart.type = Chart3D;
        chart.cp.showCenterOfGravity = true;
        chart.cp.fade3DTrack = true;
        chart.cp.track3DFrameCount = 40;
        chart.cp.track3DSize = 6;
        chart.cp.showBackground = false;
        chart.cp.showFrame = chart.cp.showGridX = chart.cp.showGridY = chart.cp.showLegend = false;
        chart.cqp.centerOfMassColor = ChartColor(com.red(), com.green(), com.blue());
        const int ankle = skeleton->getJointIndex("LeftFoot_rz");
        ASSERT_GE(ankle, 0);
        Curve3D_p t = chart.addCurve3D(Curve3DJoint, ankle, false, false, nullptr,
                                       ChartColor(track.red(), track.green(), track.blue()), "track");
        ASSERT_TRUE(t);
        trackPoint = t->pointAt(60);
        Curve3D_p c = chart.getCenterOfMassTrack(false);
        ASSERT_TRUE(c);
        centre = c->pointAt(60);
        comPast = c->pointAt(45);
        comFuture = c->pointAt(75);
        comColour = QColor(c->color.r & 255, c->color.g & 255, c->color.b & 255);
        const float x = centre[0], z = centre[2];
        w.panel->regionCorners = {{x - 600, 0, z - 400}, {x + 600, 0, z - 400}, {x + 600, 0, z + 400},
                                  {x - 600, 0, z + 400}};
        w.panel->regionDragging = true;
    }
    ASSERT_TRUE(std::isfinite(centre[0]) && std::fabs(centre[0]) + std::fabs(centre[2]) > 0);
    // Looking down at the walker from above and a little behind.
    // Its image has the viewport's shape and square pixels, so that the scene
    // fills the viewport as the camera's image does.
    const float aspect = float(v->height()) / float(v->width());
    Camera top;
    top.lookAt(CamVec3{centre[0], 8000, centre[2] + 2700}, CamVec3{centre[0], 0, centre[2]}, CamVec3{0, 1, 0}, 1.0f,
               1.0f, aspect);
    v->switchCamera(top, -1, true);
    // As the viewport does at its first mouse event: its zoom window inside the image.
    v->clampZoom();
    const QImage image = v->renderToFramebuffer(v->width(), v->height()).convertToFormat(QImage::Format_RGB32);
    saveShot(image, "chart_scene_3d.png");
    w.panel->regionDragging = false;

    // The circle: 100 mm about the centre of mass on the floor.
    int onCircle = 0;
    for (int k = 0; k < 12; ++k) {
        const float a = float(k) * 6.2831855f / 12;
        float px = 0, py = 0;
        ASSERT_TRUE(liveview_test::projectToWidget(
            *v, CamVec3{centre[0] + 100 * std::cos(a), 0, centre[2] + 100 * std::sin(a)}, px, py));
        onCircle += colourNear(image, QPointF(px, py), com, 60) ? 1 : 0;
    }
    {
        float cx = 0, cy = 0;
        liveview_test::projectToWidget(*v, CamVec3{centre[0], 0, centre[2]}, cx, cy);
        EXPECT_GE(onCircle, 11) << "of 12 points of the circle " << cx << "," << cy << " image " << image.width() << "x"
                                << image.height() << " frames " << w.panel->viewportCharts[0]->frameCount(false)
                                << " centre " << centre[0] << "," << centre[1] << "," << centre[2];
    }
    // The current point of the track, drawn opaque.
    float tx = 0, ty = 0;
    ASSERT_TRUE(liveview_test::projectToWidget(*v, CamVec3{trackPoint[0], trackPoint[1], trackPoint[2]}, tx, ty));
    EXPECT_TRUE(colourNear(image, QPointF(tx, ty), track, 60)) << tx << "," << ty;
    // The centre of mass's own track: drawn up to the current frame, faded
    // behind it, and not beyond it.
    float qx = 0, qy = 0;
    ASSERT_TRUE(liveview_test::projectToWidget(*v, CamVec3{comPast[0], comPast[1], comPast[2]}, qx, qy));
    EXPECT_TRUE(colourNear(image, QPointF(qx, qy), comColour, 200)) << "frame 45 at " << qx << "," << qy;
    ASSERT_TRUE(liveview_test::projectToWidget(*v, CamVec3{comFuture[0], comFuture[1], comFuture[2]}, qx, qy));
    EXPECT_FALSE(colourNear(image, QPointF(qx, qy), comColour, 200)) << "frame 75 at " << qx << "," << qy;
    // The region's edges, white at half strength over the scene.
    float ex = 0, ey = 0;
    ASSERT_TRUE(liveview_test::projectToWidget(*v, CamVec3{centre[0], 0, centre[2] - 400}, ex, ey));
    const QRgb edge = image.pixel(int(std::lround(ex)), int(std::lround(ey)));
    EXPECT_GT(qRed(edge) + qGreen(edge) + qBlue(edge), 300) << "the edge c0-c1 at its midpoint";
    Shot::makeActive(nullptr);
}
