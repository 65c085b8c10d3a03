// The viewport's projection and navigation in a real GL context: where drawn
// points land, and what drags, wheel turns, keys and double clicks do.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "common/framework/CWInterface.h"
#include "common/framework/CWPlugin.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "core/camera/CameraBase.h"
#include "io/video/VideoLoader.h"
#include "common/viewport/CentralWindow.h"
#include "core/misc/VellimTime.h"
#include "core/skeleton/SkeletonTypes.h"
#include "testpaths.h"
#include "ui/common/framework/panel_testutil.h"
#include "ui/common/framework/ui_testutil.h"

namespace {

// Drives a real CentralWindow with synthetic mouse, wheel and key events and checks its camera,
// zoom, orbit centre and drawn pixels. Each test builds a Fixture, adds the panels it needs to cw
// and calls show(), which fills v; before that v is null. The active shot is shared state: a guard
// holds it, and useShot replaces it to change which camera indices exist. Index -1 is the free
// camera, 0 and up are the shot's cameras. The panels draw known geometry or record events, while
// projectPoint and the viewport's own mapping tell where a world point should appear.
struct Fixture : uitest::MainWindowFixture {
    // Declared before cw, so a shot without cameras is already active when make() runs. It is a
    // pointer so that useShot can end one guard before the next begins.
    std::unique_ptr<uitest::ActiveShotGuard> shot = std::make_unique<uitest::ActiveShotGuard>(uitest::makeShot(0));
    CWInterface& cw = make();
    CentralWindow* v = nullptr;

    void show() {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
        v = cw.getViewports().at(0);
        // Exposure of the window does not by itself mean the viewport has its context, so that is
        // waited for separately.
        ASSERT_TRUE(QTest::qWaitFor([this] { return v->context() && v->context()->isValid(); }, 60000))
            << "no OpenGL context";
        QTest::qWait(20);
        // With flights off, switchCamera takes effect at once and the tests can check its result
        // on the next line. The flight test turns them on again.
        v->setFlyingCameraEnabled(false);
    }
    void useShot(int cameras) {
        // The old guard must go first. Assignment alone would build the new guard and only then
        // destroy the old one, whose clean-up would run with the new shot already active.
        shot.reset();
        shot = std::make_unique<uitest::ActiveShotGuard>(uitest::makeShot(cameras));
    }
};

// Draws white 3-pixel points at world positions.
struct PointsPanel : CWPlugin {
    using CWPlugin::CWPlugin;
    std::vector<Float3> points;
    void paintGL(CentralWindow*) override {
        // Without smoothing a point is a solid block of pixels, so its centroid is not shifted by
        // faint edges.
        glDisable(GL_POINT_SMOOTH);
        // No point may be hidden by whatever else has written depth, since each one in view is
        // searched for.
        glDisable(GL_DEPTH_TEST);
        glPointSize(3);
        glColor3f(1, 1, 1);
        glBegin(GL_POINTS);
        for (const Float3& p : points) glVertex3f(p[0], p[1], p[2]);
        glEnd();
    }
};

// A large square facing the camera, for depth under the cursor.
struct WallPanel : CWPlugin {
    using CWPlugin::CWPlugin;
    // All zero until a test fills it, which gives a quad without area that draws nothing.
    float corners[4][3] = {};
    // Lets a test wait until the wall has been painted with its new corners.
    int frames = 0;
    void paintGL(CentralWindow*) override {
        ++frames;
        // The wall has to appear whichever way round its corners run.
        glDisable(GL_CULL_FACE);
        glColor3f(0.5f, 0.5f, 0.5f);
        glBegin(GL_QUADS);
        for (auto& c : corners) glVertex3fv(c);
        glEnd();
    }
};

// Multiplies the 3x4 projection by (p, 1) and divides by the third component. The result is in the
// image units that imageToWidget takes: q = (1, 0.75, 2) gives (0.5, 0.375).
bool projectPoint(const Camera& cam, const Float3& p, float& x, float& y) {
    const CamMat4& P = cam.getProjection();
    float q[3] = {0, 0, 0};
    const float h[4] = {p[0], p[1], p[2], 1};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) q[r] += P(r, c) * h[c];
    // A point behind the camera or in its plane has no image; x and y are then left untouched.
    if (q[2] <= 0) return false;
    x = q[0] / q[2];
    y = q[1] / q[2];
    return true;
}

// Centroid of the bright pixels within 4 pixels of (x, y); false when none.
bool spotCentroid(const QImage& image, float x, float y, float& cx, float& cy) {
    double sx = 0, sy = 0;
    int n = 0;
    for (int j = int(y) - 4; j <= int(y) + 4; ++j)
        for (int i = int(x) - 4; i <= int(x) + 4; ++i) {
            // Near a border the search window reaches outside the image, where pixel() must not be
            // called.
            if (i < 0 || j < 0 || i >= image.width() || j >= image.height()) continue;
            if (qRed(image.pixel(i, j)) > 200 && qGreen(image.pixel(i, j)) > 200) {
                // Pixel i covers i to i + 1, so its centre is at i + 0.5: lit columns 10, 11 and
                // 12 average to 11.5.
                sx += i + 0.5;
                sy += j + 0.5;
                ++n;
            }
        }
    if (n == 0) return false;
    cx = float(sx / n);
    cy = float(sy / n);
    return true;
}

// A calibrated camera looking from eye at target (a proper rotation: x right,
// y down, z forward), with its principal point at (cx, cy).
Camera shotCamera(float cx, float cy) {
    const float eye[3] = {2600, 1700, 3100}, target[3] = {100, 800, -200};
    float f[3] = {target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
    auto normalise = [](float* a) {
        const float n = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
        for (int i = 0; i < 3; ++i) a[i] /= n;
    };
    normalise(f);
    // The y component is 0, so the camera is not rolled. The product is shorter than 1 unless f is
    // horizontal, hence the normalising step.
    float x[3] = {-f[2], 0, f[0]}; // f x (0, 1, 0)
    normalise(x);
    // f and x are unit vectors at right angles, so f x x already has length 1.
    const float y[3] = {f[1] * x[2] - f[2] * x[1], f[2] * x[0] - f[0] * x[2], f[0] * x[1] - f[1] * x[0]};
    CamMat3 R, K;
    // The rows of R are the camera's axes in world coordinates, so R turns a world vector into
    // camera coordinates.
    for (int c = 0; c < 3; ++c) {
        R(0, c) = x[c];
        R(1, c) = y[c];
        R(2, c) = f[c];
    }
    CamVec3 t;
    // t = -R * eye, which puts the eye at the origin of the camera's coordinates.
    t.x = -(x[0] * eye[0] + x[1] * eye[1] + x[2] * eye[2]);
    t.y = -(y[0] * eye[0] + y[1] * eye[1] + y[2] * eye[2]);
    t.z = -(f[0] * eye[0] + f[1] * eye[1] + f[2] * eye[2]);
    // The unit is the image width: the picture is 1 wide and 0.75 high, with its middle at (0.5,
    // 0.375). The two focal lengths differ slightly, so mixing up the axes would show.
    K(0, 0) = 0.85f;
    K(1, 1) = 0.87f;
    K(0, 2) = cx;
    K(1, 2) = cy;
    Camera c("shot");
    c.setSensorSize(36, 27); // aspect 0.75
    c.setParameters(K, R, t);
    return c;
}

std::string json(const std::vector<float>& v) {
    std::ostringstream s;
    // Nine significant digits are enough to get the same float back from the text.
    s.precision(9);
    s << "[";
    for (size_t i = 0; i < v.size(); ++i) s << (i ? ", " : "") << v[i];
    s << "]";
    return s.str();
}

void sendMove(CentralWindow* v, QPoint p, Qt::MouseButtons buttons, Qt::KeyboardModifiers mods) {
    // A move has no button of its own; the held ones go in the buttons argument. sendEvent handles
    // the event before it returns, so the viewport's state can be checked straight away.
    QMouseEvent e(QEvent::MouseMove, p, v->mapToGlobal(p), Qt::NoButton, buttons, mods);
    QApplication::sendEvent(v, &e);
}

// A middle-button drag by (dx, dy) in steps pixels.
void middleDrag(CentralWindow* v, QPoint from, int dx, int dy, Qt::KeyboardModifiers mods, int steps = 5) {
    // Each step reaches the viewport as one move event, which matters where a move changes
    // distance or zoom by a fixed factor. A drag of 80 in 5 steps visits 16, 32, 48, 64 and 80.
    QTest::mousePress(v, Qt::MiddleButton, mods, from);
    for (int i = 1; i <= steps; ++i)
        sendMove(v, from + QPoint(dx * i / steps, dy * i / steps), Qt::MiddleButton, mods);
    QTest::mouseRelease(v, Qt::MiddleButton, mods, from + QPoint(dx, dy));
}

float distance(const CamVec3& a, const float* b) {
    return std::sqrt((a.x - b[0]) * (a.x - b[0]) + (a.y - b[1]) * (a.y - b[1]) + (a.z - b[2]) * (a.z - b[2]));
}

} // namespace

// Each case draws points with one camera, finds them in the screen picture and in an offscreen
// one, and compares their centroids with projectPoint followed by imageToWidget. The perspective
// cases are also written to a file for an independent check in Python.
TEST(ViewportProjection, DrawnPointsLandWhereTheMappingPutsTheirProjection) {
    Fixture f;
    auto panel = std::make_shared<PointsPanel>(&f.cw, "points", "");
    f.cw.addPlugin(panel);
    panel->setActive(true);
    // 5 x 5 x 2 points, 300 apart on the ground and on a second level at height 900, so depth
    // varies within a view.
    for (int i = -2; i <= 2; ++i)
        for (int k = -2; k <= 2; ++k)
            for (int j = 0; j < 2; ++j) panel->points.push_back({i * 300.f, j * 900.f, k * 300.f});
    f.show();
    CentralWindow* v = f.v;

    struct Case {
        const char* name;
        Camera camera;
        int index;
        float zoom, centre[2];
        int orientation;
        bool orthographic;
    };
    const Camera defaultCam = CentralWindow::defaultCamera();
    // Most shot cases have their principal point at (0.48, 0.36), off the picture's middle at
    // (0.5, 0.375), so a mapping that took the middle for it would miss the spots.
    std::vector<Case> cases = {
        {"default", defaultCam, -1, 1, {0.5f, 0.5f}, 1, false},
        {"shot", shotCamera(0.48f, 0.36f), 0, 1, {0.5f, 0.375f}, 1, false},
        {"zoom4", shotCamera(0.48f, 0.36f), 0, 4, {0.42f, 0.33f}, 1, false},
        {"turned", shotCamera(0.48f, 0.36f), 0, 1, {0.5f, 0.375f}, 6, false},
        {"turned zoom2", shotCamera(0.48f, 0.36f), 0, 2, {0.45f, 0.4f}, 8, false},
        {"mirrored", shotCamera(0.48f, 0.36f), 0, 1.5f, {0.5f, 0.4f}, 2, false},
        {"orthographic", shotCamera(0.5f, 0.375f), -1, 1, {0.5f, 0.375f}, 1, true},
    };
    const QString folder = QString::fromStdString(orvanti_test::binaryDir()) + "/viewport_projection";
    QDir().mkpath(folder);
    const QString casesFile = folder + "/cases.json";
    std::ofstream cvCases(casesFile.toStdString());
    cvCases << "[\n";
    bool firstCase = true;
    for (Case& c : cases) {
        // Set on the case's own camera before it is copied, so the viewport and projectPoint work
        // with the same orientation.
        c.camera.setOrientation(c.orientation);
        v->camera = c.camera;
        v->cameraIndex = c.index;
        v->zoom = c.zoom;
        v->zoomCentre[0] = c.centre[0];
        v->zoomCentre[1] = c.centre[1];
        v->orthographic = c.orthographic;
        // The fields were written directly, so the clamp has to run before drawing; the pictures
        // and the mapping then share the final values.
        v->clampZoom();
        std::vector<Float3> points = panel->points;
        if (c.orthographic) {
            // On the plane through the orbit centre the orthographic view
            // matches the perspective one.
            const CamVec3 C = c.camera.getPosition(), d = c.camera.getViewDirection();
            const CamVec3 r = cameraRightVector(c.camera), u = cameraUpVector(c.camera);
            // Puts the orbit centre 3000 in front of the camera. The indexing relies on x, y and z
            // lying next to each other in CamVec3.
            for (int k = 0; k < 3; ++k) v->orbitCentre[k] = (&C.x)[k] + 3000 * (&d.x)[k];
            points.clear();
            // 7 x 5 points in the plane through the orbit centre at right angles to the view.
            for (int i = -3; i <= 3; ++i)
                for (int j = -2; j <= 2; ++j)
                    points.push_back({v->orbitCentre[0] + 300 * i * r.x + 300 * j * u.x,
                                      v->orbitCentre[1] + 300 * i * r.y + 300 * j * u.y,
                                      v->orbitCentre[2] + 300 * i * r.z + 300 * j * u.z});
            // The panel keeps this grid, and the next case would start from it. The orthographic
            // case therefore stays last, unless the points are put back.
            panel->points = points;
        }
        const float zoomBefore = v->zoom;
        const QImage screen = v->grabFramebuffer();
        const QImage offscreen = v->renderToFramebuffer(v->width(), v->height());
        // Rendering offscreen at zoom 1 must not leave that zoom behind in the viewport.
        EXPECT_EQ(v->zoom, zoomBefore);
        ASSERT_FALSE(offscreen.isNull()) << c.name;
        // Offscreen views are unzoomed: compare them with the zoom-1 mapping.
        const float saved[3] = {v->zoom, v->zoomCentre[0], v->zoomCentre[1]};
        // Filled in step, two floats in measured and three in world for each accepted point, so
        // entry n of one belongs to entry n of the other.
        std::vector<float> measured, world;
        int checked = 0;
        for (const Float3& p : points) {
            float x, y;
            if (!projectPoint(c.camera, p, x, y)) continue;
            float px, py;
            v->imageToWidget(x, y, px, py);
            // The centroid search reaches 4 pixels out and a spot is 3 wide. Closer to the border
            // a spot could be cut off, which would shift its centroid.
            if (px < 6 || py < 6 || px > v->width() - 6 || py > v->height() - 6) continue;
            float cx, cy;
            ASSERT_TRUE(spotCentroid(screen, px, py, cx, cy)) << c.name << " no spot at " << px << ", " << py;
            EXPECT_NEAR(cx, px, 1.0) << c.name;
            EXPECT_NEAR(cy, py, 1.0) << c.name;
            ++checked;
            measured.insert(measured.end(), {cx, cy});
            world.insert(world.end(), {p[0], p[1], p[2]});
        }
        // Points out of view are skipped, so without a minimum a case that shows nothing would
        // pass.
        EXPECT_GE(checked, 6) << c.name;
        // The pictures are already taken; from here the zoom only changes what imageToWidget
        // answers.
        v->zoom = 1;
        v->clampZoom();
        int checkedOffscreen = 0;
        for (const Float3& p : points) {
            float x, y;
            if (!projectPoint(c.camera, p, x, y)) continue;
            float px, py;
            v->imageToWidget(x, y, px, py);
            if (px < 6 || py < 6 || px > v->width() - 6 || py > v->height() - 6) continue;
            float cx, cy;
            ASSERT_TRUE(spotCentroid(offscreen, px, py, cx, cy)) << c.name << " offscreen";
            EXPECT_NEAR(cx, px, 1.0) << c.name << " offscreen";
            EXPECT_NEAR(cy, py, 1.0) << c.name << " offscreen";
            ++checkedOffscreen;
        }
        EXPECT_GE(checkedOffscreen, 6) << c.name;
        // The mapping written to the file below must be the one the screen picture was drawn with.
        v->zoom = saved[0];
        v->zoomCentre[0] = saved[1];
        v->zoomCentre[1] = saved[2];

        // K, R and t describe a pinhole projection, so the orthographic case is left out of the
        // file.
        if (!c.orthographic) {
            CamMat3 K, R;
            CamVec3 t;
            c.camera.getParameters(K, R, t);
            std::vector<float> k9, r9;
            for (int r = 0; r < 3; ++r)
                for (int col = 0; col < 3; ++col) {
                    k9.push_back(K(r, col));
                    r9.push_back(R(r, col));
                }
            const ViewMapping m = v->mapping();
            cvCases << (firstCase ? "" : ",\n") << "{\"name\": \"" << c.name << "\", \"K\": " << json(k9)
                    << ", \"R\": " << json(r9) << ", \"t\": " << json({t.x, t.y, t.z})
                    << ", \"points\": " << json(world) << ", \"measured\": " << json(measured)
                    << ", \"size\": " << json({m.width, m.height}) << ", \"scale\": " << json({m.pixelsPerUnit()})
                    << ", \"zoomCentre\": " << json({m.zoomCentre[0], m.zoomCentre[1]})
                    << ", \"O\": " << json({m.orientation[0], m.orientation[1], m.orientation[2], m.orientation[3]})
                    << "}";
            firstCase = false;
        }
    }
    cvCases << "\n]\n";
    // Closing flushes the text, which the Python process is about to read.
    cvCases.close();
    v->orthographic = false;

    // The same spots through OpenCV's own projection.
    QProcess python;
    python.start("/usr/bin/python3", {QString::fromStdString(std::string(ORVANTI_TEST_TOOLS) + "/viewport_projection_check.py"),
                                       casesFile});
    if (!python.waitForStarted(10000)) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 missing";
    ASSERT_TRUE(python.waitForFinished(120000));
    const QByteArray out = python.readAllStandardOutput() + python.readAllStandardError();
    // Exit code 77 stands for missing bindings and is sorted out first, so that it is not reported
    // as a failed projection.
    if (python.exitCode() == 77) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "OpenCV's Python bindings missing";
    EXPECT_EQ(python.exitCode(), 0) << out.constData();
}

TEST(ViewportNavigation, MiddleDragsOrbitPanAndDollyTheFreeCamera) {
    Fixture f;
    auto watcher = std::make_shared<uitest::RecordingPanel>(&f.cw, "watcher", "", false);
    f.cw.addPlugin(watcher);
    watcher->setActive(true);
    f.show();
    CentralWindow* v = f.v;
    const QPoint mid = v->rect().center();

    // Orbit: the distance stays, the right vector stays horizontal, panels see no move.
    v->orbitCentre[0] = 200;
    v->orbitCentre[1] = 500;
    v->orbitCentre[2] = -100;
    const float d0 = distance(v->camera.getPosition(), v->orbitCentre);
    // Clears what earlier events recorded, so the count below covers this drag alone.
    watcher->ownOrder.clear();
    middleDrag(v, mid, 80, -60, Qt::NoModifier);
    // The tolerance is relative, a thousandth of the distance, as rounding grows with it.
    EXPECT_NEAR(distance(v->camera.getPosition(), v->orbitCentre), d0, d0 * 1e-3);
    EXPECT_NEAR(cameraRightVector(v->camera).y, 0, 1e-4);
    EXPECT_EQ(std::count(watcher->ownOrder.begin(), watcher->ownOrder.end(), "watcher:move"), 0);
    EXPECT_FALSE(v->navigating);

    // Pan: camera and orbit centre move alike.
    const CamVec3 c0 = v->camera.getPosition();
    const float o0[3] = {v->orbitCentre[0], v->orbitCentre[1], v->orbitCentre[2]};
    middleDrag(v, mid, 40, 25, Qt::ShiftModifier);
    const CamVec3 c1 = v->camera.getPosition();
    const float moved = std::hypot(c1.x - c0.x, std::hypot(c1.y - c0.y, c1.z - c0.z));
    // Makes sure the drag did something; the comparisons below would also hold if neither camera
    // nor centre had moved.
    EXPECT_GT(moved, 10);
    EXPECT_NEAR(c1.x - c0.x, v->orbitCentre[0] - o0[0], 1e-2);
    EXPECT_NEAR(c1.y - c0.y, v->orbitCentre[1] - o0[1], 1e-2);
    EXPECT_NEAR(c1.z - c0.z, v->orbitCentre[2] - o0[2], 1e-2);

    // Shift pans whatever else is held: with Alt too the distance to the
    // orbit centre stays and both move alike.
    {
        const CamVec3 a0 = v->camera.getPosition();
        const float p0[3] = {v->orbitCentre[0], v->orbitCentre[1], v->orbitCentre[2]};
        const float dist0 = distance(a0, v->orbitCentre);
        middleDrag(v, mid, 30, -40, Qt::ShiftModifier | Qt::AltModifier);
        const CamVec3 a1 = v->camera.getPosition();
        EXPECT_GT(std::hypot(a1.x - a0.x, std::hypot(a1.y - a0.y, a1.z - a0.z)), 10);
        // An unchanged distance is what tells this pan from the dolly that Alt alone would give.
        EXPECT_NEAR(distance(a1, v->orbitCentre), dist0, dist0 * 1e-3);
        EXPECT_NEAR(a1.x - a0.x, v->orbitCentre[0] - p0[0], 1e-2);
        EXPECT_NEAR(a1.y - a0.y, v->orbitCentre[1] - p0[1], 1e-2);
        EXPECT_NEAR(a1.z - a0.z, v->orbitCentre[2] - p0[2], 1e-2);
    }

    // Dolly: five moves up bring the camera 0.95^5 as close; down 1.0526316^5 as far.
    const float d1 = distance(v->camera.getPosition(), v->orbitCentre);
    // The factor applies per move event, not per pixel: five moves give 0.95^5, about 0.774 of the
    // distance.
    middleDrag(v, mid, 0, -50, Qt::AltModifier);
    EXPECT_NEAR(distance(v->camera.getPosition(), v->orbitCentre), d1 * std::pow(0.95f, 5), d1 * 1e-3);
    // 1.0526316 is 1 / 0.95, so the same number of moves down restores the first distance.
    middleDrag(v, mid, 0, 50, Qt::AltModifier);
    EXPECT_NEAR(distance(v->camera.getPosition(), v->orbitCentre), d1, d1 * 1e-3);

    // The wheel dollies by 0.9 per notch away from the user.
    uitest::wheelAsUser(v, 120);
    EXPECT_NEAR(distance(v->camera.getPosition(), v->orbitCentre), d1 * 0.9f, d1 * 1e-3);
    uitest::wheelAsUser(v, -120);
    EXPECT_NEAR(distance(v->camera.getPosition(), v->orbitCentre), d1, d1 * 1e-3);
}

TEST(ViewportNavigation, ShotCamerasZoomAndPanInTwoDimensions) {
    Fixture f;
    f.useShot(2);
    auto watcher = std::make_shared<uitest::RecordingPanel>(&f.cw, "watcher", "", false);
    f.cw.addPlugin(watcher);
    watcher->setActive(true);
    f.show();
    CentralWindow* v = f.v;
    const QPoint mid = v->rect().center();
    v->switchCamera(shotCamera(0.5f, 0.375f), 0, true);

    // Alt with the middle button zooms; the panels see those moves.
    watcher->ownOrder.clear();
    // Four moves at 1.1111112, or 1 / 0.9, bring the zoom from 1 to about 1.524.
    middleDrag(v, mid, 0, -40, Qt::AltModifier, 4);
    EXPECT_NEAR(v->zoom, std::pow(1.1111112f, 4), 1e-3);
    EXPECT_EQ(std::count(watcher->ownOrder.begin(), watcher->ownOrder.end(), "watcher:move"), 4);
    // A sideways Alt-drag zooms out by 0.9 per move, never below 1.
    const float z = v->zoom;
    // Two moves give 0.9 x 0.9 = 0.81 and a zoom of about 1.235, still above 1, so the lower limit
    // does not interfere here.
    middleDrag(v, mid, 30, 0, Qt::AltModifier, 2);
    EXPECT_NEAR(v->zoom, z * 0.81f, 1e-3);

    // Zoomed in, a plain middle drag pans the image: the image point under the
    // cursor follows it.
    v->zoom = 3;
    v->zoomCentre[0] = 0.5f;
    v->zoomCentre[1] = 0.375f;
    float x0, y0;
    // Remembers the image point under the cursor before the drag; afterwards the same point has to
    // map 30 pixels further right and 20 further down.
    v->widgetToImage(float(mid.x()), float(mid.y()), x0, y0);
    middleDrag(v, mid, 30, 20, Qt::NoModifier, 3);
    float px, py;
    v->imageToWidget(x0, y0, px, py);
    EXPECT_NEAR(px, mid.x() + 30, 1.0);
    EXPECT_NEAR(py, mid.y() + 20, 1.0);
    // Zoomed in, the drag must not leave the shot camera as it does at zoom 1.
    EXPECT_EQ(v->cameraIndex, 0);

    // The wheel zooms about the cursor; backwards at zoom 1 leaves the shot
    // camera only 0.3 s after the last zoom step.
    v->zoom = 1;
    v->clampZoom();
    uitest::wheelAsUser(v, 120);
    EXPECT_NEAR(v->zoom, 1.1111112f, 1e-5);
    uitest::wheelAsUser(v, -120);
    // Compared exactly, because leaving the shot camera depends on the zoom being 1 and not merely
    // close to it.
    EXPECT_EQ(v->zoom, 1.f);
    uitest::wheelAsUser(v, -120); // within 0.3 s of the last step
    EXPECT_EQ(v->cameraIndex, 0);
    // getTime() counts microseconds and lastZoomTime seconds. Dating the last step back by 0.31 s
    // passes the 0.3 s limit without waiting.
    v->lastZoomTime = getTime() * 1e-6 - 0.31;
    // 1.0001 x 0.9 would be about 0.9, so this turn is spent on reaching the limit of 1.
    v->zoom = 1.0001f;
    uitest::wheelAsUser(v, -120); // not exactly 1: only zooms
    EXPECT_EQ(v->cameraIndex, 0);
    EXPECT_EQ(v->zoom, 1.f);
    // The turn above was itself a zoom step, so the time has to be set back again.
    v->lastZoomTime = getTime() * 1e-6 - 0.31;
    const CamVec3 before = v->camera.getPosition();
    uitest::wheelAsUser(v, -120);
    EXPECT_EQ(v->cameraIndex, -1);
    // The same turn then dollies the free camera out.
    const float dBefore = distance(before, v->orbitCentre);
    EXPECT_NEAR(distance(v->camera.getPosition(), v->orbitCentre), dBefore * 1.1111112f, dBefore * 1e-3);

    // At zoom 1 a plain middle drag leaves the shot camera with the same view.
    v->switchCamera(shotCamera(0.5f, 0.375f), 1, true);
    const CamVec3 view = v->camera.getViewDirection();
    QTest::mousePress(v, Qt::MiddleButton, Qt::NoModifier, mid);
    EXPECT_TRUE(v->navigating);
    // One pixel is enough to leave the shot camera and turns the view so little that its direction
    // can be compared with the one before.
    sendMove(v, mid + QPoint(1, 0), Qt::MiddleButton, Qt::NoModifier);
    EXPECT_EQ(v->cameraIndex, -1);
    QTest::mouseRelease(v, Qt::MiddleButton, Qt::NoModifier, mid);
    EXPECT_NEAR(v->camera.getViewDirection().x, view.x, 1e-2);
}

// The keys walk a ring of camera indices, Up to the lower and Down to the higher one. With three
// cameras and the free one allowed the ring is -1, 0, 1, 2, so Up from 0 gives -1 and Up again
// gives 2. Without the free camera Up from 0 goes straight to 2. With Shift or Control held the
// camera stays.
TEST(ViewportNavigation, UpAndDownStepThroughTheShotCameras) {
    Fixture f;
    auto watcher = std::make_shared<uitest::RecordingPanel>(&f.cw, "watcher", "", false);
    f.cw.addPlugin(watcher);
    watcher->setActive(true);
    f.show();
    CentralWindow* v = f.v;
    struct Case {
        int cameras;
        bool freeAllowed;
        int from;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int to;
    } cases[] = {
        {3, true, 0, Qt::Key_Up, Qt::NoModifier, -1},   {3, true, -1, Qt::Key_Up, Qt::NoModifier, 2},
        {3, true, 2, Qt::Key_Down, Qt::NoModifier, -1}, {3, true, -1, Qt::Key_Down, Qt::NoModifier, 0},
        {3, true, 1, Qt::Key_Down, Qt::NoModifier, 2},  {3, false, 0, Qt::Key_Up, Qt::NoModifier, 2},
        {3, false, 2, Qt::Key_Down, Qt::NoModifier, 0}, {3, true, 1, Qt::Key_Up, Qt::ShiftModifier, 1},
        {3, true, 1, Qt::Key_Down, Qt::ControlModifier, 1}, {0, true, -1, Qt::Key_Up, Qt::NoModifier, -1},
        {0, true, -1, Qt::Key_Down, Qt::NoModifier, -1},
    };
    int lastCameras = -1;
    for (const Case& c : cases) {
        // Neighbouring cases with the same number of cameras share a shot; the start value -1
        // matches no case, so the first one builds its own.
        if (c.cameras != lastCameras) {
            f.useShot(c.cameras);
            lastCameras = c.cameras;
        }
        // The panel's answer decides whether the free camera belongs to the ring.
        watcher->allowNavigation = c.freeAllowed;
        // Set directly, so each case starts from its own index whatever the previous one ended on.
        v->cameraIndex = c.from;
        QTest::keyClick(v, c.key, c.mods);
        EXPECT_EQ(v->cameraIndex, c.to) << c.cameras << " cameras, from " << c.from << " key " << c.key;
        if (c.to >= 0) {
            // The calibration of that camera was taken over.
            const std::shared_ptr<Shot> active = Shot::getActiveShot();
            const CamVec3 expected = active->cameras[size_t(c.to)]->getCamera(-1)->getPosition();
            EXPECT_EQ(v->camera.getPosition().x, expected.x);
        }
    }
}

TEST(ViewportNavigation, MiddleDoubleClickOnGeometryMovesTheOrbitCentre) {
    Fixture f;
    auto wall = std::make_shared<WallPanel>(&f.cw, "wall", "");
    f.cw.addPlugin(wall);
    wall->setActive(true);
    f.show();
    CentralWindow* v = f.v;
    // A wall through W = (1000, 0, 0) across the default camera's view, covering
    // the left half of the picture only (world -z is the image's left).
    const float W[3] = {1000, 0, 0};
    // The wall runs 5000 either way along the camera's up vector and from z = 0 to z = -5000, so
    // its edge passes through W.
    const CamVec3 up = cameraUpVector(v->camera);
    const float corners[4][3] = {{W[0] - 5000 * up.x, W[1] - 5000 * up.y, 0},
                                 {W[0] - 5000 * up.x, W[1] - 5000 * up.y, -5000},
                                 {W[0] + 5000 * up.x, W[1] + 5000 * up.y, -5000},
                                 {W[0] + 5000 * up.x, W[1] + 5000 * up.y, 0}};
    std::memcpy(wall->corners, corners, sizeof(corners));
    const int before = wall->frames;
    v->update();
    // The depth under the cursor comes from what was drawn, so a frame with the new corners has to
    // be finished before any click.
    ASSERT_TRUE(QTest::qWaitFor([&] { return wall->frames > before; }, 60000));
    float px, py, x, y;
    // The image point of W, and a point a little to its left on the wall.
    Float3 target{W[0], W[1], -200};
    ASSERT_TRUE(projectPoint(v->camera, target, x, y));
    v->imageToWidget(x, y, px, py);

    // On empty background (the right half) nothing moves.
    const QPoint background(v->width() - 20, v->height() / 2);
    // The wall ends at z = 0, so nothing is drawn 20 pixels from the right border, and the orbit
    // centre has to stay at its starting zeros.
    QTest::mouseDClick(v, Qt::MiddleButton, Qt::NoModifier, background);
    EXPECT_EQ(v->orbitCentre[0], 0.f);
    EXPECT_EQ(v->orbitCentre[2], 0.f);

    const CamVec3 c0 = v->camera.getPosition();
    // The plane is checked through x + y, which is 1000 at W. It keeps that value along the wall
    // as long as the up vector's x and y parts cancel out.
    QTest::mouseDClick(v, Qt::MiddleButton, Qt::NoModifier, QPoint(int(px), int(py)));
    // The new centre lies on the wall's plane near the clicked point.
    EXPECT_NEAR(v->orbitCentre[0] + v->orbitCentre[1], W[0] + W[1], 15);
    EXPECT_NEAR(v->orbitCentre[2], -200, 25);
    const CamVec3 c1 = v->camera.getPosition();
    // The centre was at the origin before the click, so its new coordinates are also the distance
    // the camera has to move.
    EXPECT_NEAR(c1.x - c0.x, v->orbitCentre[0], 1e-2);
    EXPECT_NEAR(c1.z - c0.z, v->orbitCentre[2], 1e-2);
}

TEST(ViewportCameraSwitch, AFlightEndsOnTheTargetCamera) {
    Fixture f;
    f.useShot(3);
    f.show();
    CentralWindow* v = f.v;
    // In seconds, and set before the switch, since the elapsed time is checked against it below.
    v->flightTime = 0.3;
    v->setFlyingCameraEnabled(true);
    Camera target = shotCamera(0.5f, 0.375f);
    v->switchCamera(target, 2, false);
    EXPECT_TRUE(v->flying);
    EXPECT_EQ(v->cameraIndex, -1); // free while flying
    // The wait runs the event loop, which lets the flight go on. Index and camera are checked only
    // once flying is false.
    ASSERT_TRUE(QTest::qWaitFor([v] { return !v->flying; }, 60000));
    EXPECT_EQ(v->cameraIndex, 2);
    // shotCamera names its camera "shot", which shows that the target itself was taken over at the
    // end.
    EXPECT_EQ(v->camera.name, "shot");
    EXPECT_GE(getTime() * 1e-6 - v->flightStartTime, 0.3);

    // With flights off the switch is immediate.
    v->setFlyingCameraEnabled(false);
    v->switchCamera(CentralWindow::defaultCamera(), 1, false);
    EXPECT_FALSE(v->flying);
    // The index is taken as passed, although the pose is the default camera's.
    EXPECT_EQ(v->cameraIndex, 1);
}

TEST(ViewportCameraSwitch, AWantedCameraWaitsForAShotThatHasIt) {
    Fixture f;
    f.useShot(6);
    f.show();
    CentralWindow* v = f.v;
    // Index 5 is the last camera of the six in this shot, so any smaller shot lacks it.
    v->switchCamera(shotCamera(0.5f, 0.375f), 5, true);
    f.useShot(3);
    v->applyPendingCamera();
    // While camera 5 is missing the index reads -15, which differs from both a shot camera and the
    // free camera's -1.
    EXPECT_EQ(v->cameraIndex, -15);
    EXPECT_EQ(v->camera.name, "shot"); // the pose stays
    // Four cameras end at index 3, so the wish has to outlast a second shot without camera 5.
    f.useShot(4);
    v->applyPendingCamera();
    EXPECT_EQ(v->cameraIndex, -15);
    f.useShot(6);
    v->applyPendingCamera();
    EXPECT_EQ(v->cameraIndex, 5);
    // The pose now comes from the shot's own camera 5, no longer from the one handed to
    // switchCamera.
    EXPECT_NE(v->camera.name, "shot");
}

TEST(ViewportCameraSwitch, FocusOnMovesCameraAndOrbitCentreTogether) {
    Fixture f;
    f.show();
    CentralWindow* v = f.v;
    const CamVec3 c0 = v->camera.getPosition();
    v->focusOn({100, 200, 300});
    const CamVec3 c1 = v->camera.getPosition();
    // The orbit centre starts at the origin, so the camera has to move by the full coordinates of
    // the new focus.
    EXPECT_NEAR(c1.x - c0.x, 100, 1e-2);
    EXPECT_NEAR(c1.y - c0.y, 200, 1e-2);
    EXPECT_NEAR(c1.z - c0.z, 300, 1e-2);
    EXPECT_EQ(v->orbitCentre[1], 200.f);
}
