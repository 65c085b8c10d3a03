// The face view without a GL context: where it frames a face model from the
// blend shapes, which models it takes, how activations deform its own copy,
// and the camera navigation driven by mouse and wheel as a user would.
#include <gtest/gtest.h>

#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <memory>
#include <vector>

#include "core/mesh/MeshBuffer.h"
#include "core/testutil/LogCapture.h"
#include "face/FaceWidget.h"
#include "ui/pulse/liveview/LiveViewTestSupport.h"

namespace {

using V3 = std::array<float, 3>;

// A face-like model: vertices at named places, shape k moving the vertices
// listed for it by (0, 0, -1) (squared length 1, counted as moved).
std::shared_ptr<MeshBuffer> model(const std::vector<Float3>& vertices,
                                  const std::vector<std::pair<int, std::vector<int>>>& moves, int shapes = 52) {
    auto m = std::make_shared<MeshBuffer>();
    m->vertices = vertices;
    for (int k = 0; k < shapes; ++k) {
        std::vector<Float3> o(vertices.size(), Float3{0, 0, 0});
        for (const auto& mv : moves)
            if (mv.first == k)
                for (int v : mv.second) o[size_t(v)] = Float3{0, 0, -1};
        m->addBlendShape(o, "s" + std::to_string(k));
    }
    return m;
}

// Vertices of a face looking toward -z, the subject's left at -x.
enum { BROW_L, BROW_R, EYE_L, EYE_R, MOUTH_L, MOUTH_R, CHIN, JAW, CROWN, NUM_POINTS };
const std::vector<Float3> kFace = {
    {-30, 50, -80}, {30, 50, -80}, {-30, 25, -90}, {30, 25, -90}, {-20, -50, -85},
    {20, -50, -85}, {0, -95, -60}, {0, -70, -75}, {0, 110, 0},
};

// Brows (41 left, 42 right), eyes (0 left, 7 right), mouth corners (23 smile
// left, 24 smile right), jaw open (17) on the chin and the jaw.
const std::vector<std::pair<int, std::vector<int>>> kMoves = {
    {41, {BROW_L}}, {42, {BROW_R}}, {0, {EYE_L}}, {7, {EYE_R}}, {23, {MOUTH_L}}, {24, {MOUTH_R}}, {17, {CHIN, JAW}},
};

void expectNear(const V3& got, const V3& want, float tol, const char* what) {
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(got[size_t(a)], want[size_t(a)], tol) << what << " axis " << a;
}

CamVec3 viewOf(const Camera& c) {
    const CamMat4& C = c.getCameraToWorld();
    return CamVec3{C(0, 2), C(1, 2), C(2, 2)};
}
float dot3(const CamVec3& a, const CamVec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float distance(const CamVec3& p, const V3& q) {
    return std::sqrt((p.x - q[0]) * (p.x - q[0]) + (p.y - q[1]) * (p.y - q[1]) + (p.z - q[2]) * (p.z - q[2]));
}

struct FaceWidgetTest : ::testing::Test, liveview_test::ApplicationFirst {};

TEST_F(FaceWidgetTest, SnapsToTheFirstBestPrincipalAxis) {
    const struct {
        V3 in, out;
    } cases[] = {
        {{0.6f, 0.8f, 0}, {0, 1, 0}},    {{-1, 0, 0}, {-1, 0, 0}},    {{0, 0, 0}, {1, 0, 0}},
        {{1, 1, 0}, {1, 0, 0}},          {{0, -0.5f, -0.5f}, {0, -1, 0}}, {{0.1f, -0.2f, -0.9f}, {0, 0, -1}},
    };
    for (const auto& c : cases) expectNear(FaceWidget::snapToMainAxis(c.in), c.out, 0, "snap");
}

TEST_F(FaceWidgetTest, FramesTheFaceFromWhereTheShapesMove) {
    const FaceFrame f = FaceWidget::computeFaceFrame(*model(kFace, kMoves));
    // Left shapes at -x: the right-to-left direction is -x.
    expectNear(f.leftRight, {-1, 0, 0}, 1e-5f, "left-right");
    // Eye group: brows and eyes, mean y 37.5; jaw group: chin and jaw, mean -82.5.
    const float ex = 0, ey = -82.5f - 37.5f, ez = (-60 - 75) / 2.0f - (-80 - 80 - 90 - 90) / 4.0f;
    const float el = std::sqrt(ex * ex + ey * ey + ez * ez);
    expectNear(f.eyesToJaw, {ex / el, ey / el, ez / el}, 1e-5f, "eyes-jaw");
    expectNear(f.snappedEyesToJaw, {0, -1, 0}, 0, "snapped eyes-jaw");
    expectNear(f.snappedForward, {0, 0, -1}, 0, "snapped forward");
    // The crown is moved by nothing but lies farthest towards the brow; the
    // chin is the lowest jaw vertex.
    EXPECT_EQ(f.topVertex, CROWN);
    EXPECT_EQ(f.chinVertex, CHIN);
    expectNear(f.pivot, {0, (110 - 95) / 2.0f, -30}, 1e-4f, "pivot");

    FaceWidget w(nullptr, model(kFace, kMoves));
    const Camera& home = w.getHomeCamera();
    const CamVec3 p = home.getPosition();
    expectNear({p.x, p.y, p.z}, {0, 7.5f, -330}, 1e-3f, "camera position");
    const CamVec3 view = viewOf(home);
    EXPECT_NEAR(view.z, 1.0f, 1e-5f);
    const CamMat4& C = home.getCameraToWorld();
    // Image right is the subject's left seen from the front; image down is -y.
    EXPECT_NEAR(C(0, 0), -1.0f, 1e-5f);
    EXPECT_NEAR(C(1, 1), -1.0f, 1e-5f);
    EXPECT_NEAR(home.getFocalLength(), FaceWidget::FOCAL_LENGTH, 1e-6f);
    EXPECT_NEAR(home.getImageAspect(), 1.5f, 1e-6f);
}

TEST_F(FaceWidgetTest, FallbackAxesWithoutSidesOrWithoutEyesAndJaw) {
    // Only centre shapes move (mouth close, cheek puff): no sides, no eye or jaw group.
    const FaceFrame f = FaceWidget::computeFaceFrame(*model(kFace, {{18, {MOUTH_L, MOUTH_R}}, {46, {BROW_L}}}));
    expectNear(f.leftRight, {1, 0, 0}, 0, "left-right");
    expectNear(f.eyesToJaw, {0, 1, 0}, 0, "eyes-jaw");
    // Left and right shapes moving mirrored vertices cancel: still (1, 0, 0).
    const FaceFrame g = FaceWidget::computeFaceFrame(*model(kFace, {{41, {BROW_L}}, {42, {BROW_L}}}));
    expectNear(g.leftRight, {1, 0, 0}, 0, "cancelled left-right");
}

TEST_F(FaceWidgetTest, TakesModelsWithAtLeast52Shapes) {
    FaceWidget w(nullptr, model(kFace, kMoves));
    ASSERT_TRUE(w.getMesh());
    const CamVec3 before = w.getHomeCamera().getPosition();
    const struct {
        int shapes;
        bool taken;
    } cases[] = {{51, false}, {0, false}, {60, true}, {52, true}};
    for (const auto& c : cases) {
        w.setFaceMesh(model(kFace, kMoves, 60));
        ASSERT_TRUE(w.getMesh());
        w.setFaceMesh(c.shapes ? model(kFace, kMoves, c.shapes) : nullptr);
        EXPECT_EQ(bool(w.getMesh()), c.taken) << c.shapes;
        // A refused model leaves the framing as it was.
        const CamVec3 after = w.getHomeCamera().getPosition();
        EXPECT_NEAR(after.z, before.z, 1e-4f) << c.shapes;
    }
    // The view keeps a copy of its own.
    auto m = model(kFace, kMoves);
    w.setFaceMesh(m);
    EXPECT_NE(w.getMesh().get(), m.get());
}

TEST_F(FaceWidgetTest, ActivationsDeformTheOwnCopyPaddedWithZeros) {
    auto m = model(kFace, kMoves, 60);
    // Shape 55 moves the crown: never reached by 52 activations.
    m->blendShapes[55][CROWN] = Float3{0, 5, 0};
    FaceWidget w(nullptr, m);
    std::vector<float> a(52, 0.0f);
    a[17] = 1.0f; // jaw open moves chin and jaw by -1 in z
    a[41] = 0.5f;
    w.updateBlendShapes(a);
    const MeshBuffer& got = *w.getMesh();
    EXPECT_FLOAT_EQ(got.vertices[CHIN][2], kFace[CHIN][2] - 1.0f);
    EXPECT_FLOAT_EQ(got.vertices[JAW][2], kFace[JAW][2] - 1.0f);
    EXPECT_FLOAT_EQ(got.vertices[BROW_L][2], kFace[BROW_L][2] - 0.5f);
    EXPECT_FLOAT_EQ(got.vertices[CROWN][1], kFace[CROWN][1]);
    EXPECT_FLOAT_EQ(m->vertices[CHIN][2], kFace[CHIN][2]) << "the panel's model is never deformed";

    // More activations than shapes: a warning, the vertices stay.
    LogCapture log;
    w.updateBlendShapes(std::vector<float>(61, 1.0f));
    EXPECT_EQ(log.count("cannot update blend shapes. more activations than blend shapes."), 1);
    EXPECT_FLOAT_EQ(w.getMesh()->vertices[CHIN][2], kFace[CHIN][2] - 1.0f);
    // Back to rest.
    w.updateBlendShapes({});
    EXPECT_FLOAT_EQ(w.getMesh()->vertices[CHIN][2], kFace[CHIN][2]);
}

TEST_F(FaceWidgetTest, SettingAModelLogsItsFrame) {
    LogCapture log;
    FaceWidget w(nullptr, model(kFace, kMoves));
    EXPECT_EQ(log.count("face center = 0 7.5 -30"), 1) << log.text();
    EXPECT_EQ(log.count("left - right = -1 0 0"), 1) << log.text();
    EXPECT_EQ(log.count("eyes - jaw = 0 -1 0"), 1) << log.text();
    EXPECT_EQ(log.count("face foward = 0 0 -1"), 1) << log.text();
}

TEST_F(FaceWidgetTest, DragOrbitsFromTheHomeViewWithPitchLimited) {
    FaceWidget w(nullptr, model(kFace, kMoves));
    w.resize(300, 300);
    const V3 pivot = w.getFrame().pivot;
    const CamVec3 homeView = viewOf(w.getHomeCamera());
    const struct {
        int dx, dy;
        float cosine; // of the angle between the home view and the dragged view
    } cases[] = {
        {0, 100, std::cos(1.0f)},           // 1 rad of pitch
        {0, 200, 0.0f},                     // 2 rad, limited to pi/2
        {0, -400, 0.0f},                    // limited to -pi/2
        {100, 0, std::cos(1.0f)},           // 1 rad of yaw
        {0, 0, 1.0f},                       // back home: each drag starts there
    };
    for (const auto& c : cases) {
        QTest::mousePress(&w, Qt::LeftButton, Qt::NoModifier, QPoint(150, 50));
        QMouseEvent move(QEvent::MouseMove, QPointF(150 + c.dx, 50 + c.dy), Qt::LeftButton, Qt::LeftButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(&w, &move);
        QTest::mouseRelease(&w, Qt::LeftButton, Qt::NoModifier, QPoint(150 + c.dx, 50 + c.dy));
        const Camera& cam = w.getCamera();
        EXPECT_NEAR(dot3(viewOf(cam), homeView), c.cosine, 1e-4f) << c.dx << " " << c.dy;
        EXPECT_NEAR(distance(cam.getPosition(), pivot), FaceWidget::CAMERA_DISTANCE, 1e-2f);
    }
    // A move without a held button does nothing; a double click returns home.
    QTest::mousePress(&w, Qt::LeftButton, Qt::NoModifier, QPoint(150, 50));
    QMouseEvent drag(QEvent::MouseMove, QPointF(150, 150), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &drag);
    QMouseEvent hover(QEvent::MouseMove, QPointF(150, 250), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &hover);
    EXPECT_NEAR(dot3(viewOf(w.getCamera()), homeView), std::cos(1.0f), 1e-4f);
    QTest::mouseDClick(&w, Qt::LeftButton, Qt::NoModifier, QPoint(150, 50));
    EXPECT_NEAR(dot3(viewOf(w.getCamera()), homeView), 1.0f, 1e-6f);
}

void wheel(FaceWidget& w, int delta, Qt::KeyboardModifiers modifiers) {
    QWheelEvent e(QPointF(100, 100), QPointF(100, 100), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers,
                  Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&w, &e);
}

TEST_F(FaceWidgetTest, WheelDolliesAndShiftWheelChangesTheFocalLength) {
    FaceWidget w(nullptr, model(kFace, kMoves));
    const V3 pivot = w.getFrame().pivot;
    auto dist = [&] { return distance(w.getCamera().getPosition(), pivot); };
    wheel(w, 120, Qt::NoModifier);
    EXPECT_NEAR(dist(), 290.0f, 1e-2f);
    wheel(w, -120, Qt::NoModifier);
    wheel(w, -120, Qt::NoModifier);
    EXPECT_NEAR(dist(), 310.0f, 1e-2f);
    // Towards the face down to 10, where a step no longer moves the camera.
    for (int k = 0; k < 40; ++k) wheel(w, 120, Qt::NoModifier);
    EXPECT_NEAR(dist(), 10.0f, 1e-2f);
    wheel(w, -120, Qt::NoModifier);
    EXPECT_NEAR(dist(), 20.0f, 1e-2f);

    LogCapture log;
    wheel(w, 120, Qt::ShiftModifier);
    EXPECT_NEAR(w.getCamera().getFocalLength(), 1.5f, 1e-5f);
    wheel(w, -120, Qt::ShiftModifier);
    wheel(w, -120, Qt::ShiftModifier);
    EXPECT_NEAR(w.getCamera().getFocalLength(), 1.3f, 1e-5f);
    EXPECT_EQ(log.count("fl 1.5"), 1) << log.text();
    EXPECT_EQ(log.count("fl 1.3"), 1) << log.text();
    EXPECT_NEAR(dist(), 20.0f, 1e-2f) << "the focal length leaves the distance alone";
}

TEST_F(FaceWidgetTest, WithoutAModelThePivotIsTheOrigin) {
    FaceWidget w(nullptr, nullptr);
    EXPECT_FALSE(w.getMesh());
    expectNear(w.getFrame().pivot, {0, 0, 0}, 0, "pivot");
    EXPECT_GE(w.minimumWidth(), FaceWidget::MIN_SIZE);
    EXPECT_GE(w.minimumHeight(), FaceWidget::MIN_SIZE);
    w.updateBlendShapes(std::vector<float>(52, 1.0f)); // no model: nothing to deform
}

TEST_F(FaceWidgetTest, ProjectionBoxOfTheImageSquare) {
    const struct {
        float w, h, a;
        std::array<float, 4> rect, box;
    } cases[] = {
        // s = min(300, 300 / 1.5) = 200, centred.
        {300, 300, 1.5f, {50, 50, 250, 250}, {-1.5f, 1.5f, -2.0f / 3.0f, 4.0f / 3.0f}},
        // s = min(200, 600) = 200: the width limits.
        {200, 600, 1.0f, {0, 200, 200, 400}, {-1.0f, 1.0f, -3.0f, 3.0f}},
    };
    for (const auto& c : cases) {
        const auto r = FaceWidget::imageRect(c.w, c.h, c.a);
        const auto b = FaceWidget::orthoBox(c.w, c.h, c.a);
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(r[size_t(k)], c.rect[size_t(k)], 1e-4f) << c.w << "x" << c.h << " rect " << k;
            EXPECT_NEAR(b[size_t(k)], c.box[size_t(k)], 1e-4f) << c.w << "x" << c.h << " box " << k;
        }
    }
}

} // namespace
