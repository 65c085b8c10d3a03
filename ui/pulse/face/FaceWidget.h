#pragma once
// The OpenGL view of one tracked actor's face: the widget's own copy of a face
// model (a mesh with at least 52 blend shapes in the face panel's shape
// order), deformed by the activations the face panel hands it, seen through a
// camera that the widget frames on the face by itself from where the blend
// shapes move the model. Dragging orbits the camera about the face, the wheel
// moves it towards or away from the face, Shift and the wheel change the focal
// length, a double click returns to the framed view.
//
// Everything runs on the GUI thread; the render mesh is made lazily with the
// widget's context current.
#include <QOpenGLFunctions>
#include <QOpenGLWidget>

#include <array>
#include <memory>
#include <vector>

#include "core/camera/Camera.h"
#include "core/skeleton/SkeletonTypes.h"

class MeshBuffer;
class RenderMesh;

// Where the blend shapes say the face is: the moved vertices' box, the
// direction from the subject's right to left, from the eyes to the jaw (both
// before snapping), and the points the camera frames.
struct FaceFrame {
    std::array<float, 3> leftRight{1, 0, 0};
    std::array<float, 3> eyesToJaw{0, 1, 0};
    // Both snapped to the nearest principal axis.
    std::array<float, 3> snappedEyesToJaw{0, 1, 0};
    std::array<float, 3> snappedForward{0, 0, 1};
    std::array<float, 3> top{0, 0, 0};
    std::array<float, 3> chin{0, 0, 0};
    std::array<float, 3> pivot{0, 0, 0};
    int topVertex = 0;
    int chinVertex = 0;
};

class FaceWidget : public QOpenGLWidget, protected QOpenGLFunctions {
    Q_OBJECT
public:
    static constexpr int MIN_BLEND_SHAPES = 52;
    static constexpr float MOVED_SQUARED = 0.1f;
    static constexpr float CAMERA_DISTANCE = 300.0f;
    static constexpr float SENSOR_WIDTH = 10.0f;
    static constexpr float SENSOR_HEIGHT = 15.0f;
    static constexpr float FOCAL_LENGTH = 1.4f;
    static constexpr float RADIANS_PER_PIXEL = 0.01f;
    static constexpr float DOLLY_STEP = 10.0f;
    static constexpr float CLOSEST_DISTANCE = 11.0f;
    static constexpr float FOCAL_STEP = 0.1f;
    static constexpr int MIN_SIZE = 200;

    FaceWidget(QWidget* parent, const std::shared_ptr<MeshBuffer>& faceModel);
    ~FaceWidget() override;

    // Shows a copy of the model and frames it; null or fewer than 52 blend
    // shapes empties the view (frame and cameras keep their values).
    void setFaceMesh(const std::shared_ptr<MeshBuffer>& faceModel);
    // One activation per blend shape in model order; fewer are padded with
    // zeros, more leave the vertices unchanged with a warning.
    void updateBlendShapes(const std::vector<float>& activations);

    // The classification of the face panel's first 52 shapes.
    static bool inEyeGroup(int shape);
    static bool inJawGroup(int shape);
    // +1 for the subject's left, -1 for the right, 0 for neither.
    static int side(int shape);
    // Of +X, -X, +Y, -Y, +Z, -Z the first with the largest dot product.
    static std::array<float, 3> snapToMainAxis(const std::array<float, 3>& v);
    static FaceFrame computeFaceFrame(const MeshBuffer& model);
    // The square the camera image fills in a W x H widget for an image aspect
    // (height over width): left, top, right, bottom in pixels.
    static std::array<float, 4> imageRect(float width, float height, float aspect);
    // glOrtho's left, right, bottom, top of the projection.
    static std::array<float, 4> orthoBox(float width, float height, float aspect);

    // For inspection.
    std::shared_ptr<MeshBuffer> getMesh() const { return mesh; }
    bool hasRenderMesh() const { return renderMesh != nullptr; }
    const Camera& getHomeCamera() const { return homeCamera; }
    const Camera& getCamera() const { return camera; }
    const FaceFrame& getFrame() const { return frame; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

private:
    void setupProjection();
    void makeHomeCamera();

    std::shared_ptr<MeshBuffer> mesh;
    // Each blend shape as the vertices it moves and their offsets: a face
    // shape moves a small part of the head, so the per-frame sums skip the
    // rest. Same sums, in the same order per vertex, as the dense form.
    struct SparseShape {
        std::vector<int32_t> vertices;
        std::vector<Float3> offsets;
    };
    std::vector<SparseShape> sparseShapes;
    std::unique_ptr<RenderMesh> renderMesh;
    // The pivot starts at the origin until a model frames it.
    FaceFrame frame;
    Camera homeCamera{"Camera"};
    Camera camera{"Camera"};
    int pressX = 0, pressY = 0;
};
