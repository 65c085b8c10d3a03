/*
 * Turns a face mesh into a framed, orbitable view drawn with fixed-function OpenGL. setFaceMesh
 * copies the model, extracts sparse offsets, measures the face and builds homeCamera;
 * updateBlendShapes then rewrites the copy's vertices and marks the render mesh dirty, and paintGL
 * draws the result. The wheel edits homeCamera, while a drag orbits a fresh copy of it held in
 * camera, the one paintGL uses. The render mesh is made from mesh, so it is dropped before mesh is
 * replaced and made again at the next paint.
 */
#include "face/FaceWidget.h"

#include <QMouseEvent>
#include <QOpenGLContext>
#include <QWheelEvent>

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <exception>

#include "common/viewport/renderSkeleton.h"
#include "core/mesh/MeshBuffer.h"
#include "core/misc/log.h"

namespace {

using V3 = std::array<float, 3>;

V3 add(const V3& a, const V3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
V3 sub(const V3& a, const V3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
V3 scale(const V3& a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }
float dot(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
V3 cross(const V3& a, const V3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
V3 of(const Float3& f) { return {f[0], f[1], f[2]}; }

constexpr float HALF_PI = 1.5707963267948966f;

bool hasExtension(QOpenGLContext* ctx, const char* name) { return ctx && ctx->hasExtension(QByteArray(name)); }

} // namespace

// The index is the shape's position in model.blendShapes. computeFaceFrame averages the vertices
// these shapes move to locate the eyes, so the result depends on the model keeping the expected
// shape order.
bool FaceWidget::inEyeGroup(int k) { return (k >= 0 && k <= 13) || (k >= 41 && k <= 45); }

bool FaceWidget::inJawGroup(int k) { return k >= 14 && k <= 17; }

// The two lists share no index, so the search order does not matter, and a number in neither,
// negative ones included, gives 0. For example 15 gives 1, 16 gives -1 and 14 gives 0.
// computeFaceFrame uses the result as a weight.
int FaceWidget::side(int k) {
    static const int left[] = {0, 1, 2, 3, 4, 5, 6, 15, 22, 23, 26, 27, 29, 35, 37, 39, 41, 44, 47, 49};
    static const int right[] = {7, 8, 9, 10, 11, 12, 13, 16, 21, 24, 25, 28, 30, 36, 38, 40, 42, 45, 48, 50};
    for (int s : left)
        if (s == k) return 1;
    for (int s : right)
        if (s == k) return -1;
    return 0;
}

std::array<float, 3> FaceWidget::snapToMainAxis(const std::array<float, 3>& v) {
    static const V3 axes[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    int best = 0;
    float bestDot = dot(v, axes[0]);
    for (int a = 1; a < 6; ++a) {
        const float d = dot(v, axes[a]);
        // The strict comparison keeps the earlier axis on a tie, so a zero vector gives +X. (0.6,
        // 0, -0.8) gives -Z, as 0.8 beats 0.6.
        if (d > bestDot) {
            bestDot = d;
            best = a;
        }
    }
    return axes[best];
}

// Works in three passes over the vertices: the first seeds the box, the second grows it and sums
// positions per shape group, and the third searches for top and chin along the axis the second one
// found. A model without vertices leaves the pivot at the origin.
FaceFrame FaceWidget::computeFaceFrame(const MeshBuffer& model) {
    FaceFrame f;
    const std::vector<Float3>& V = model.vertices;
    const size_t n = V.size();
    const size_t shapes = model.blendShapes.size();
    // A vertex counts as moved from a squared offset of 0.1, a length of about 0.32: (0.3, 0, 0)
    // gives 0.09 and is ignored, (0.4, 0, 0) gives 0.16 and counts. A shape shorter than the
    // vertex list moves nothing past its end.
    auto moves = [&](size_t k, size_t v) {
        const std::vector<Float3>& s = model.blendShapes[k];
        if (v >= s.size()) return false;
        const V3 o = of(s[v]);
        return dot(o, o) >= MOVED_SQUARED;
    };

    V3 maxC{0, 0, 0}, minC{0, 0, 0};
    // Seeds both corners with a moved vertex, because starting from zero would pull the origin
    // into the box of a model that lies elsewhere. The break leaves only the shape loop, so the
    // last moved vertex ends up as the seed.
    for (size_t v = 0; v < n; ++v)
        for (size_t k = 0; k < shapes; ++k)
            if (moves(k, v)) {
                maxC = minC = of(V[v]);
                break;
            }

    V3 eyeSum{0, 0, 0}, jawSum{0, 0, 0}, lrSum{0, 0, 0};
    int eyeCount = 0, jawCount = 0;
    std::vector<char> jawMoved(n, 0);
    for (size_t v = 0; v < n; ++v) {
        const V3 p = of(V[v]);
        // The sums take one term per pair of moved vertex and shape. A vertex moved by three eye
        // shapes enters eyeSum three times and raises eyeCount by three, so the mean leans towards
        // places where many shapes act.
        for (size_t k = 0; k < shapes; ++k) {
            if (!moves(k, v)) continue;
            for (int a = 0; a < 3; ++a) {
                maxC[a] = std::max(maxC[a], p[a]);
                minC[a] = std::min(minC[a], p[a]);
            }
            const int ki = static_cast<int>(k);
            if (inEyeGroup(ki)) {
                eyeSum = add(eyeSum, p);
                ++eyeCount;
            }
            if (inJawGroup(ki)) {
                jawSum = add(jawSum, p);
                ++jawCount;
                jawMoved[v] = 1;
            }
            // Positions moved by left shapes are added and those moved by right shapes subtracted:
            // (3, 0, 0) on the left and (-3, 0, 0) on the right leave (6, 0, 0), which points to
            // the subject's left.
            if (ki <= 50) lrSum = add(lrSum, scale(p, static_cast<float>(side(ki))));
        }
    }

    // When the two sides cancel out there is no usable direction, so below a length of about 0.03
    // the X axis is taken instead of normalising a near-zero vector.
    if (dot(lrSum, lrSum) < 0.001f) {
        f.leftRight = {1, 0, 0};
    } else {
        f.leftRight = scale(lrSum, 1.0f / std::sqrt(dot(lrSum, lrSum)));
    }
    // Each mean divides by its count, so a model lacking moved vertices in either group gets +Y.
    // If both means coincide, the l2 test leaves e as a zero vector.
    if (eyeCount == 0 || jawCount == 0) {
        f.eyesToJaw = {0, 1, 0};
    } else {
        V3 e = sub(scale(jawSum, 1.0f / static_cast<float>(jawCount)), scale(eyeSum, 1.0f / static_cast<float>(eyeCount)));
        const float l2 = dot(e, e);
        if (l2 > 0) e = scale(e, 1.0f / std::sqrt(l2));
        f.eyesToJaw = e;
    }

    const V3 centre = scale(add(maxC, minC), 0.5f);
    float topD = 0, chinD = 0;
    f.topVertex = 0;
    f.chinVertex = 0;
    for (size_t v = 0; v < n; ++v) {
        // d is positive on the eye side of the box centre and negative on the jaw side. With
        // eyesToJaw (0, -1, 0) and the centre at y 10, a vertex at y 18 gives 8 and one at y 3
        // gives -7. The top may be any vertex, but the chin must be one a jaw shape moved, which
        // keeps a neck below it from being chosen. Vertex 0 remains where none qualifies.
        const float d = dot(sub(centre, of(V[v])), f.eyesToJaw);
        if (d > 0 && d > topD) {
            topD = d;
            f.topVertex = static_cast<int>(v);
        }
        if (jawMoved[v] && d < 0 && d < chinD) {
            chinD = d;
            f.chinVertex = static_cast<int>(v);
        }
    }
    if (n > 0) {
        f.top = of(V[size_t(f.topVertex)]);
        f.chin = of(V[size_t(f.chinVertex)]);
    }
    f.pivot = scale(add(f.top, f.chin), 0.5f);

    // The operand order decides the sign. For a head with its jaw towards -Y and its left towards
    // +X, (0, -1, 0) x (1, 0, 0) is (0, 0, 1), out of the face; swapped, the camera would be
    // placed behind the head.
    const V3 forward = cross(f.eyesToJaw, f.leftRight);
    f.snappedForward = snapToMainAxis(forward);
    f.snappedEyesToJaw = snapToMainAxis(f.eyesToJaw);
    return f;
}

std::array<float, 4> FaceWidget::imageRect(float W, float H, float aspect) {
    // The side is the largest image width whose height, width times aspect, still fits. A 400 x
    // 300 widget with aspect 1.5 gives min(400, 200) = 200 and the square 100, 50, 300, 250.
    const float s = std::min(W, H / aspect);
    return {(W - s) / 2, (H - s) / 2, (W + s) / 2, (H + s) / 2};
}

// Expresses the widget's edges in the camera's normalised image coordinates, where the image spans
// -1 to 1. u and v count in image widths from the square's left top corner, hence the extra
// division by the aspect for v. With 400 x 300 and aspect 1.5, uL is -0.5 and uR is 1.5, so the
// box runs from -2 to 2 horizontally.
std::array<float, 4> FaceWidget::orthoBox(float W, float H, float a) {
    const std::array<float, 4> r = imageRect(W, H, a);
    const float s = r[2] - r[0];
    const float x0 = r[0], y0 = r[1];
    const float uL = -x0 / s, uR = (W - x0) / s, vT = -y0 / s, vB = (H - y0) / s;
    const float left = 2 * uL - 1, right = 2 * uR - 1;
    const float top = 2 * (1 - vT / a) - 1, bottom = 2 * (1 - vB / a) - 1;
    return {std::min(left, right), std::max(left, right), std::min(bottom, top), std::max(bottom, top)};
}

FaceWidget::FaceWidget(QWidget* parent, const std::shared_ptr<MeshBuffer>& faceModel) : QOpenGLWidget(parent) {
    setMinimumSize(MIN_SIZE, MIN_SIZE);
    setFaceMesh(faceModel);
}

// The render mesh has to go here, while the context can still be made current; left to member
// destruction, it would be destroyed without makeCurrent. With no valid context abandonGL must
// come before the reset.
FaceWidget::~FaceWidget() {
    if (renderMesh) {
        if (context() && context()->isValid()) {
            makeCurrent();
            renderMesh.reset();
            doneCurrent();
        } else {
            renderMesh->abandonGL();
            renderMesh.reset();
        }
    }
}

void FaceWidget::setFaceMesh(const std::shared_ptr<MeshBuffer>& faceModel) {
    if (renderMesh) {
        if (context() && context()->isValid()) {
            makeCurrent();
            renderMesh.reset();
            doneCurrent();
        } else {
            renderMesh->abandonGL();
            renderMesh.reset();
        }
    }
    // The render mesh is already gone at this point, so after an early return paintGL only clears
    // the view.
    if (!faceModel || static_cast<int>(faceModel->blendShapes.size()) < MIN_BLEND_SHAPES) {
        mesh.reset();
        sparseShapes.clear();
        update();
        return;
    }
    mesh = std::make_shared<MeshBuffer>(*faceModel);
    sparseShapes.assign(mesh->blendShapes.size(), SparseShape());
    for (size_t k = 0; k < mesh->blendShapes.size(); ++k) {
        const std::vector<Float3>& shape = mesh->blendShapes[k];
        // Offsets past the end of the vertex list are left out, which lets updateBlendShapes index
        // the vertices without a bounds check. The test below is for exact zero, not
        // MOVED_SQUARED, so small offsets still deform the face.
        const size_t n = std::min(shape.size(), mesh->vertices.size());
        for (size_t v = 0; v < n; ++v)
            if (shape[v][0] != 0 || shape[v][1] != 0 || shape[v][2] != 0) {
                sparseShapes[k].vertices.push_back(static_cast<int32_t>(v));
                sparseShapes[k].offsets.push_back(shape[v]);
            }
    }
    frame = computeFaceFrame(*mesh);
    makeHomeCamera();
    // Starting both cameras equal discards the wheel and drag changes made for the previous model.
    camera = homeCamera;
    logNote("face center = %g %g %g", double(frame.pivot[0]), double(frame.pivot[1]), double(frame.pivot[2]));
    logNote("left - right = %g %g %g", double(frame.leftRight[0]), double(frame.leftRight[1]),
            double(frame.leftRight[2]));
    logNote("eyes - jaw = %g %g %g", double(frame.snappedEyesToJaw[0]), double(frame.snappedEyesToJaw[1]),
            double(frame.snappedEyesToJaw[2]));
    logNote("face foward = %g %g %g", double(frame.snappedForward[0]), double(frame.snappedForward[1]),
            double(frame.snappedForward[2]));
    update();
}

// Puts the camera CAMERA_DISTANCE in front of the pivot, looking back at it. The first three
// matrix columns become right, down and view direction; the fourth stays as read back after
// setPosition, so the position is set first. For forward (0, 0, 1) and down (0, -1, 0), right is
// (1, 0, 0) and view is (0, 0, -1).
void FaceWidget::makeHomeCamera() {
    homeCamera.setSensorSize(SENSOR_WIDTH, SENSOR_HEIGHT);
    const V3 pos = add(frame.pivot, scale(frame.snappedForward, CAMERA_DISTANCE));
    homeCamera.setPosition(CamVec3{pos[0], pos[1], pos[2]});
    CamMat4 C = homeCamera.getCameraToWorld();
    V3 right = cross(frame.snappedForward, frame.snappedEyesToJaw);
    const float l2 = dot(right, right);
    if (l2 > 0) right = scale(right, 1.0f / std::sqrt(l2));
    const V3& down = frame.snappedEyesToJaw;
    const V3 view = scale(frame.snappedForward, -1.0f);
    for (int r = 0; r < 3; ++r) {
        C(r, 0) = right[size_t(r)];
        C(r, 1) = down[size_t(r)];
        C(r, 2) = view[size_t(r)];
    }
    homeCamera.setCameraToWorld(C);
    homeCamera.setFocalLength(FOCAL_LENGTH, 1.0f);
}

void FaceWidget::updateBlendShapes(const std::vector<float>& activations) {
    if (mesh) {
        const size_t N = mesh->blendShapes.size();
        const size_t n = activations.size();
        if (n > N) {
            logWarning("cannot update blend shapes. more activations than blend shapes.");
        } else {
            // The rest shape plus each shape's offsets times its activation,
            // missing activations being 0 (MeshBuffer::applyBlendShapes on
            // the padded vector, summed over the moved vertices only).
            std::vector<Float3>& V = mesh->vertices;
            // The rest shape is saved at the first call, while vertices still hold it. Each later
            // call starts from it again, so activations do not pile up: an offset of 2 at
            // activation 0.5 adds 1 however often it is sent.
            if (mesh->neutralVertices.size() != V.size()) mesh->neutralVertices = V;
            V = mesh->neutralVertices;
            for (size_t k = 0; k < n; ++k) {
                const float a = activations[k];
                if (a == 0.0f) continue;
                const SparseShape& s = sparseShapes[k];
                const size_t m = s.vertices.size();
                for (size_t i = 0; i < m; ++i) {
                    Float3& v = V[size_t(s.vertices[i])];
                    const Float3& o = s.offsets[i];
                    v[0] += a * o[0];
                    v[1] += a * o[1];
                    v[2] += a * o[2];
                }
            }
        }
    }
    if (renderMesh) {
        renderMesh->setAlpha(1.0f);
        renderMesh->setDirty();
    }
    update();
}

// ---- navigation

void FaceWidget::mousePressEvent(QMouseEvent* event) {
    pressX = event->x();
    pressY = event->y();
}

// homeCamera includes the wheel's changes, so a double click undoes the orbit but keeps distance
// and focal length.
void FaceWidget::mouseDoubleClickEvent(QMouseEvent*) {
    camera = homeCamera;
    update();
}

void FaceWidget::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() == Qt::NoButton) return;
    // Restarting from homeCamera makes the angles depend on the whole distance from the press
    // point, not on the number of events: 50 pixels to the right give a yaw of 0.5 radians. A new
    // drag therefore begins at the home view, not at the last orbit.
    camera = homeCamera;
    const float yaw = static_cast<float>(event->x() - pressX) * RADIANS_PER_PIXEL;
    float pitch = static_cast<float>(event->y() - pressY) * RADIANS_PER_PIXEL;
    // Pitch stops at a quarter turn, reached after 158 pixels, so the camera cannot tip over the
    // head. Yaw has no limit.
    pitch = std::max(-HALF_PI, std::min(HALF_PI, pitch));
    camera.orbit(CamVec3{frame.pivot[0], frame.pivot[1], frame.pivot[2]}, yaw, pitch);
    update();
}

// Edits homeCamera rather than camera, so that later drags keep the new distance or focal length.
// Copying it back at the end also drops the current orbit.
void FaceWidget::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    if (event->modifiers() & Qt::ShiftModifier) {
        const float fl = homeCamera.getFocalLength() + (delta > 0 ? FOCAL_STEP : -FOCAL_STEP);
        homeCamera.setFocalLength(fl, 1.0f);
        logNote("fl %g", double(fl));
    } else {
        const CamVec3 P = homeCamera.getPosition();
        const V3 toPivot = sub(frame.pivot, V3{P.x, P.y, P.z});
        float m = std::sqrt(dot(toPivot, toPivot));
        if (m > 0) {
            const V3 u = scale(toPivot, 1.0f / m);
            if (delta > 0) {
                // The limit is tested before the step: from 300 the distance falls by tens to 20,
                // then to 10, where it stays because 10 is not above 11.
                if (m > CLOSEST_DISTANCE) m -= DOLLY_STEP;
            } else {
                m += DOLLY_STEP;
            }
            const V3 p = sub(frame.pivot, scale(u, m));
            homeCamera.setPosition(CamVec3{p[0], p[1], p[2]});
        }
    }
    camera = homeCamera;
    update();
}

// ---- GL

void FaceWidget::initializeGL() {
    try {
        initializeOpenGLFunctions();
        if (mesh && !renderMesh) renderMesh = std::make_unique<RenderMesh>(mesh);
        QOpenGLContext* ctx = context();
        if (!hasExtension(ctx, "GL_EXT_framebuffer_object"))
            logWarning("Graphics card does not support framebuffer objects. Please update drivers/card.");
        if (!hasExtension(ctx, "GL_ARB_multisample")) glEnable(GL_MULTISAMPLE);
        if (hasExtension(ctx, "GL_ARB_color_buffer_float")) {
            using ClampColor = void (*)(GLenum, GLenum);
            // The function is looked up at run time and may be null, hence the check before the
            // calls that turn colour clamping off.
            auto clampColor = reinterpret_cast<ClampColor>(ctx->getProcAddress("glClampColor"));
            if (clampColor) {
                clampColor(GL_CLAMP_READ_COLOR, GL_FALSE);
                clampColor(GL_CLAMP_VERTEX_COLOR, GL_FALSE);
                clampColor(GL_CLAMP_FRAGMENT_COLOR, GL_FALSE);
            }
        } else {
            logWarning("Graphics card does not support buffer clamping. This may cause graphics errors.");
        }
        glEnable(GL_POINT_SMOOTH);
        glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, 1);
        glDisable(GL_COLOR_MATERIAL);
        resizeGL(width(), height());
    } catch (const std::exception& e) {
        logWarning("face view: %s", e.what());
    }
}

// Only a repaint is needed, as paintGL derives the projection from the current widget size each
// time.
void FaceWidget::resizeGL(int, int) { update(); }

void FaceWidget::setupProjection() {
    // orthoBox divides by the aspect, so zero must not reach it.
    const float aspect = camera.getImageAspect() != 0 ? camera.getImageAspect() : 0.75f;
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(camera.getGLModelView().m);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    const std::array<float, 4> box =
        orthoBox(static_cast<float>(width()), static_cast<float>(height()), aspect);
    // Near 1 and far -1 make glOrtho pass depth through unchanged. As OpenGL multiplies on the
    // right, vertices meet the camera's projection first and this box second, which fits the image
    // into the widget.
    glOrtho(box[0], box[1], box[2], box[3], 1, -1);
    glMultMatrixf(camera.getGLProjection().m);
    glMatrixMode(GL_MODELVIEW);
}

void FaceWidget::paintGL() {
    try {
        // The attribute stack does not hold matrix contents, so both matrices are pushed
        // separately and popped at the end.
        glPushAttrib(GL_ALL_ATTRIB_BITS);
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glLoadIdentity();

        glEnable(GL_DEPTH_TEST);
        glDisable(GL_LIGHTING);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glEnable(GL_CULL_FACE);
        glPointSize(8);
        glEnable(GL_POINT_SMOOTH);
        glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, 1);
        glDisable(GL_COLOR_MATERIAL);

        // Creation waits for this point because the context is current during a paint. This also
        // covers a model set after initializeGL ran.
        if (mesh && !renderMesh) {
            renderMesh = std::make_unique<RenderMesh>(mesh);
            renderMesh->setBackFaceCulling(false);
        }
        glClearColor(30 / 255.f, 30 / 255.f, 30 / 255.f, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        setupProjection();
        glDisable(GL_LIGHTING);
        if (renderMesh) {
            const CamMat4& C = camera.getCameraToWorld();
            // With the columns from makeHomeCamera this is the view direction plus half the down
            // direction, for instance (0, -0.5, -1). It is read from the orbited camera, so the
            // light turns with the view.
            const float light[3] = {C(0, 2) + 0.5f * C(0, 1), C(1, 2) + 0.5f * C(1, 1), C(2, 2) + 0.5f * C(2, 1)};
            renderMesh->render(light, false);
        }

        glMatrixMode(GL_MODELVIEW);
        glPopMatrix();
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
        glPopAttrib();
    } catch (const std::exception& e) {
        logWarning("face view: %s", e.what());
    }
}
