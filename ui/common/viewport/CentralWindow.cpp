// The viewport widget: construction and GL set-up, the frame with its three
// panel phases, the viewport's own decorations, the drawing operations panels
// call, offscreen rendering, and the forwarding of input to the panels.
#include "common/viewport/CentralWindow.h"

#include <QDragEnterEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLPaintDevice>
#include <QOpenGLShaderProgram>
#include <QOpenGLTexture>
#include <QPainter>
#include <QSurface>
#include <QSurfaceFormat>
#include <QWheelEvent>
#include <QWindow>

#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glu.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <memory>
#include <vector>

#include "common/framework/CWInterface.h"
#include "common/framework/CWPlugin.h"
#include "common/settings/UiSettings.h"
#include "common/viewport/renderSkeleton.h"
#include "core/image/ImageBuffer.h"
#include "core/misc/VellimException.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/VellimTime.h"
#include "core/misc/log.h"

namespace {

bool namedBool(const char* name) {
    try {
        return NamedFlags::instance().getBool(name);
    } catch (const std::exception&) {
        return false; // never declared: off
    }
}

// The constructor reads its settings through this and colorSetting, where an exception would mean
// no viewport at all. A value that cannot be read gives the fallback instead.
double realSetting(const char* key, double fallback) {
    try {
        return UiSettings::instance().getReal(key, fallback);
    } catch (const std::exception&) {
        return fallback;
    }
}

QColor colorSetting(const char* key, int r, int g, int b) {
    try {
        return UiSettings::instance().getColor(key, SettingsColor(r, g, b)).to<QColor>();
    } catch (const std::exception&) {
        return QColor(r, g, b);
    }
}

bool hasExtension(QOpenGLContext* context, const char* name) { return context && context->hasExtension(name); }

} // namespace

CentralWindow::CentralWindow(QWidget* parent) : QOpenGLWidget(parent, Qt::WindowFlags()), camera(defaultCamera()) {
    flightTime = realSetting("navigation/cameraFlightTime", 0.3);
    lightColors[0] = colorSetting("rendering/light1", 150, 150, 150);
    lightColors[1] = colorSetting("rendering/light2", 150, 75, 0);
    lightColors[2] = colorSetting("rendering/light3", 0, 75, 150);
    lastPaintTime = now();
    connect(&flyingCameraTimer, &QTimer::timeout, this, &CentralWindow::flyingCameraTimerTimeout);
    // Move events are wanted without a button held too: mouseMoveEvent uses them to keep
    // lastMousePos current and to let panels react to hovering.
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    quadric = gluNewQuadric();
    setAcceptDrops(true);
    // The viewport's texture covers all of it. Without this the window would
    // paint every widget under the viewport at each of its repaints (at each
    // shown frame while playing), and upload that area again for the
    // composition, only for the texture to cover it.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

CentralWindow::~CentralWindow() {
    // The panels release what they made in this context while it exists.
    if (interface) interface->removeViewport(this);
    flyingCameraTimer.stop();
    if (quadric) gluDeleteQuadric(quadric);
    // The shader program has to be freed with its context current. Without a context, or without a
    // shader, the plain delete remains, and deleting null does nothing.
    if (backgroundShader && context()) {
        makeCurrent();
        delete backgroundShader;
        doneCurrent();
    } else {
        delete backgroundShader;
    }
}

double CentralWindow::now() const { return getTime() * 1e-6; }

void CentralWindow::addPlugin(std::shared_ptr<CWPlugin> plugin) {
    if (!plugin) return;
    plugins.emplace(plugin->name, plugin);
}

void CentralWindow::copyViewFrom(const CentralWindow& other) {
    // The orbit centre belongs to the view: without it the first orbit of a
    // copied free camera would swing round the origin instead of what the
    // source looked at.
    setCamera(other.cameraIndex, other.camera);
    for (int i = 0; i < 3; ++i) orbitCentre[i] = other.orbitCentre[i];
    // Shares the panel objects and does not duplicate them, so one panel may serve several
    // viewports. A panel must therefore go by the viewport passed to its hooks and not assume a
    // single one.
    plugins = other.plugins;
}

void CentralWindow::setActive(bool a) {
    active = a;
    // paint returns at once while this is false. Offscreen rendering goes through paint as well,
    // so it too needs an active viewport.
    paintingEnabled = a;
}

// ---- GL set-up

void CentralWindow::initializeGL() {
    initializeOpenGLFunctions();
    QOpenGLContext* ctx = context();
    if (!hasExtension(ctx, "GL_EXT_framebuffer_object")) {
        const char* text = "Graphics card does not support framebuffer objects. Please update drivers/card.";
        storeKeyedMessage(15, "No framebuffer support", "%s", text);
        logWarning("%s", text);
    }
    if (!hasExtension(ctx, "GL_ARB_multisample")) {
        glEnable(GL_MULTISAMPLE);
        enableMultisample = true;
    }
    if (!hasExtension(ctx, "GL_ARB_texture_rectangle")) {
        const char* text = "Graphics card does not support rectangular textures. Please update drivers/card.";
        storeKeyedMessage(16, "No rectangular texture support", "%s", text);
        logWarning("%s", text);
    }
    bool clamped = false;
    if (hasExtension(ctx, "GL_ARB_color_buffer_float")) {
        using ClampColor = void (*)(GLenum, GLenum);
        // The entry point is tested before use because looking it up can give null even where the
        // extension is listed. With clamping off, values outside 0 to 1 survive in floating-point
        // buffers.
        auto clampColor = reinterpret_cast<ClampColor>(ctx->getProcAddress("glClampColor"));
        if (clampColor) {
            clampColor(GL_CLAMP_READ_COLOR, GL_FALSE);
            clampColor(GL_CLAMP_VERTEX_COLOR, GL_FALSE);
            clampColor(GL_CLAMP_FRAGMENT_COLOR, GL_FALSE);
            clamped = true;
        }
    }
    if (!clamped) logWarning("Graphics card does not support buffer clamping. This may cause graphics errors.");
    glEnable(GL_POINT_SMOOTH);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, 1);
    glDisable(GL_COLOR_MATERIAL);
    resizeGL(width(), height());
    // Qt calls initializeGL again when the widget gets a new context, so a program from an earlier
    // call is dropped before the new one is made.
    delete backgroundShader;
    backgroundShader = new QOpenGLShaderProgram();
    prepareShaderProgram(backgroundShader, ":/Ravarid/shaders/background.vs", ":/Ravarid/shaders/badColor.fs");
}

void CentralWindow::resizeGL(int, int) {
    // Needs no projection set-up, since paintFrame loads its matrices afresh in each frame. A
    // resize that arrives during a paint asks for no further one.
    if (!isPainting) update();
}

void CentralWindow::paintGL() {
    QPainter painter(this);
    paint(&painter);
}

// Sets the fixed-function state for the panels' 3D phase. paintFrame calls it after pushing the
// attributes, so the changes end with that phase, and before loadCameraMatrices, because GL
// transforms light positions by the model-view matrix current at the call.
void CentralWindow::setupGLState() {
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_CULL_FACE);
    glEnable(GL_TEXTURE_RECTANGLE);
    glPointSize(8);
    glEnable(GL_POINT_SMOOTH);
    // Directions given while the model-view is the identity stay fixed to the eye.
    const CamVec3 v = camera.getViewDirection(), r = cameraRightVector(camera);
    auto unit = [](CamVec3 a) {
        const float n = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
        // A zero vector comes back unchanged, which avoids a division by zero.
        return n > 0 ? CamVec3{a.x / n, a.y / n, a.z / n} : a;
    };
    const CamVec3 vn = unit(v), rn = unit(r);
    // The fourth component 0 makes these directional lights: the direction counts, and there is no
    // position or falloff with distance.
    const GLfloat directions[3][4] = {{-vn.x, -vn.y, -vn.z, 0}, {-rn.x, -rn.y, -rn.z, 0}, {rn.x, rn.y, rn.z, 0}};
    for (int i = 0; i < 3; ++i) {
        const GLenum light = GLenum(GL_LIGHT0 + i);
        const GLfloat colour[4] = {float(lightColors[i].redF()), float(lightColors[i].greenF()),
                                   float(lightColors[i].blueF()), float(lightColors[i].alphaF())};
        glLightfv(light, GL_POSITION, directions[i]);
        glLightfv(light, GL_AMBIENT, colour);
        glLightfv(light, GL_DIFFUSE, colour);
        glEnable(light);
    }
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, 1);
    glDisable(GL_COLOR_MATERIAL);
    if (enableMultisample) glEnable(GL_MULTISAMPLE);
}

// ---- the frame

void CentralWindow::paint(QPainter* painter) {
    // Tested before the time and the frame count are updated, so a skipped paint does not count as
    // a frame.
    if (!paintingEnabled || namedBool("fileDialogOpen")) return;
    lastPaintTime = now();
    ++paintedFrames;
    isPainting = true;
    // These two flags mirror what paintFrame has open. It updates them right after its begins,
    // pushes, pops and ends, which lets the failure branch below undo just what is still open.
    frameNativePainting_ = false;
    frameStacksPushed_ = false;
    framePainter_ = painter;
    const char* failure = nullptr;
    std::string message;
    try {
        paintFrame(painter);
    } catch (const std::exception& e) {
        failure = "failed";
        message = e.what();
    } catch (...) {
        failure = "failed";
        message = "unknown error";
    }
    if (failure) {
        // Whatever the frame had pushed is taken back, so the next one starts clean.
        if (!frameNativePainting_ && frameStacksPushed_ && painter) {
            painter->beginNativePainting();
            frameNativePainting_ = true;
        }
        if (frameStacksPushed_) {
            glMatrixMode(GL_PROJECTION);
            glPopMatrix();
            glMatrixMode(GL_MODELVIEW);
            glPopMatrix();
            glPopAttrib();
            frameStacksPushed_ = false;
        }
        if (frameNativePainting_ && painter) painter->endNativePainting();
        frameNativePainting_ = false;
        logWarning("viewport %d: frame abandoned: %s", windowIndex, message.c_str());
    }
    // Reached after success and failure alike, since exceptions are caught above. If isPainting
    // stayed true, refresh and resizeGL would turn down repaint requests from then on.
    framePainter_ = nullptr;
    isPainting = false;
}

// Draws one frame in three phases: underlays with the painter, 3D content with raw GL, overlays
// with the painter again. The frame's own GL calls sit between beginNativePainting and
// endNativePainting, because QPainter keeps GL state of its own that both calls synchronise.
void CentralWindow::paintFrame(QPainter* painter) {
    if (cameraFollows()) followPerson();
    clampZoom();
    if (!painter || !context() || !context()->isValid()) raiseError("invalid rendering context");

    int w, h;
    getRenderSize(w, h);
    painter->beginNativePainting();
    frameNativePainting_ = true;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    // Pixel coordinates with the origin at the top left: the bottom is h and the top 0, so y grows
    // downwards as in the widget.
    glOrtho(0, w, h, 0, 1, -1);
    glMatrixMode(GL_MODELVIEW);
    glClearColor(30 / 255.f, 30 / 255.f, 30 / 255.f, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    painter->endNativePainting();
    frameNativePainting_ = false;

    for (auto& entry : plugins)
        if (entry.second->active) entry.second->paintUnderlay(this, painter);

    painter->beginNativePainting();
    frameNativePainting_ = true;
    // Attributes are pushed before the matrices, and the pops below run the other way round. The
    // flag is set once the three pushes are done, so a set flag means there are three things to
    // pop.
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    frameStacksPushed_ = true;
    setupGLState();
    glClearColor(0, 0, 0, 0);
    // The colour buffer is left alone so that the underlays stay visible, while the depth they may
    // have written no longer hides the 3D content.
    glClear(GL_DEPTH_BUFFER_BIT);
    loadCameraMatrices();

    // Marks the orbit centre while a camera with a negative index is being navigated. The radius
    // shrinks as the zoom grows, from 20 at zoom 1 to 5 at zoom 4, which keeps the marker about
    // the same size on screen.
    if (cameraIndex < 0 && navigating && quadric) {
        glPushMatrix();
        glTranslatef(orbitCentre[0], orbitCentre[1], orbitCentre[2]);
        glColor3f(0.3f, 0.3f, 0.8f);
        gluSphere(quadric, 20.0 / zoom, 8, 4);
        glPopMatrix();
    }

    for (auto& entry : plugins)
        if (entry.second->active) entry.second->paintGL(this);

    // Projection and model-view have separate stacks, so the mode is selected before each pop. The
    // attribute pop at the end also restores the matrix mode that was current before the phase.
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glPopAttrib();
    frameStacksPushed_ = false;
    painter->endNativePainting();
    frameNativePainting_ = false;

    for (auto& entry : plugins)
        if (entry.second->active) entry.second->paintOverlay(this, painter);

    // Left out offscreen, so that rendered images do not carry the focus frame. The rectangle is
    // drawn one pixel inside the edge to keep the pen, two pixels wide, within the viewport.
    if (interface && interface->focusedViewport == this && !renderingToFramebuffer) {
        painter->setPen(QPen(QColor("#323294"), 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(painter->viewport().adjusted(1, 1, -1, -1));
    }
    if (zoom > 1.001f) drawZoomInset(painter);
}

bool CentralWindow::cameraFollows() const { return namedBool("cameraFollowsPerson"); }

void CentralWindow::drawZoomInset(QPainter* painter) {
    int w, h;
    getRenderSize(w, h);
    painter->setWindow(0, 0, painter->viewport().width(), painter->viewport().height());
    const QColor white(255, 255, 255, 20);
    painter->setPen(white);
    painter->setBrush(white);
    // The inset spans 15 percent of b and ends 10 pixels from the right and bottom edges. For a
    // viewport of 1010 x 810 pixels and an aspect of 0.5, b is 1000 and c is 800, and outer runs
    // from (850, 725) to (1000, 800).
    const float b = float(painter->viewport().width() - 10), c = float(painter->viewport().height() - 10);
    const float aspect = camera.getImageAspect();
    const QRectF outer(QPointF(0.85 * b, c - 0.15 * b * aspect), QPointF(b, c));
    CamVec2 r0, r1;
    getVisibleImageRect(r0, r1);
    // Image coordinates are in units of the image width on both axes, 0 to 1 across and 0 to the
    // aspect downwards, so one scale serves both. In the example above, x = 0.2 lands at 850 + 30
    // = 880.
    auto mapX = [&](float x) { return 0.85 * b + x * 0.15 * b; };
    auto mapY = [&](float y) { return outer.top() + y * 0.15 * b; };
    // The corners are sorted, so inner has no negative width or height whichever way round r0 and
    // r1 come.
    const QRectF inner(QPointF(mapX(std::min(r0.x, r1.x)), mapY(std::min(r0.y, r1.y))),
                       QPointF(mapX(std::max(r0.x, r1.x)), mapY(std::max(r0.y, r1.y))));
    painter->drawRect(outer);
    painter->drawRect(inner);
    (void)w;
    (void)h;
}

// Centres the label over the anchor, 15 pixels above it, and moves it below when the top margin of
// 5 would be crossed. With tw 100, th 14 and an anchor at (20, 20) in a large viewport, left is
// -30 raised to 5, and top is -9, so the label goes to 35. The limits at the right and bottom are
// applied last and win where a label is too large for both margins.
QRectF CentralWindow::labelRect(float ax, float ay, float tw, float th, int w, int h) {
    const float left = std::min(std::max(ax - tw / 2.f, 5.f), float(w) - tw - 5);
    float top = ay - th - 15;
    if (top < 5) top = std::max(5.f, ay + 15);
    top = std::min(top, float(h) - th - 5);
    return QRectF(left, top, tw, th);
}

void CentralWindow::drawLabel(float x, float y, const QString& text, QPainter* painter) {
    if (!painter) return;
    int w, h;
    getRenderSize(w, h);
    float ax, ay;
    imageToWidget(x, y, ax, ay);
    // Serves for the size of the text alone; labelRect decides the place, in widget pixels.
    const QRect box = painter->fontMetrics().boundingRect(QRect(0, 0, 1000, 1000), Qt::AlignCenter, text);
    const QRectF r = labelRect(ax, ay, float(box.width()), float(box.height()), w, h);
    const float left = float(r.left()), top = float(r.top()), tw = float(r.width()), th = float(r.height());
    painter->setPen(QColor(170, 170, 170, 100));
    painter->setBrush(QColor(153, 153, 153, 100));
    painter->drawRect(QRectF(left - 3, top - 2, tw + 5, th + 4));
    painter->setPen(QColor(255, 255, 255, 170));
    painter->drawText(QRectF(left, top, tw, th), Qt::AlignCenter, text);
}

// Draws the texture as the camera image, mapped through the viewport's zoom. It opens a native
// section of its own, so it belongs in the underlay and overlay phases, where the frame has none
// open.
void CentralWindow::drawImage(QOpenGLTexture* texture, QPainter* painter, float opacity) {
    if (!painter || !texture) return;
    painter->beginNativePainting();
    const float tw = float(texture->width()), th = float(texture->height());
    const float aspect = tw > 0 ? th / tw : 0;
    const float corners[4][2] = {{0, 0}, {0, aspect}, {1, aspect}, {1, 0}};
    // Rectangle textures are addressed in pixels, not from 0 to 1, while corners are in image
    // units. For 1920 x 1080 pixels the far corner is (1, 0.5625) in the image and (1920, 1080) in
    // the texture.
    const float tex[4][2] = {{0, 0}, {0, th}, {tw, th}, {tw, 0}};
    const bool blend = opacity != 1;
    if (blend) {
        // A constant factor weighs the whole picture evenly and ignores the alpha stored in the
        // texture. Opacity 0.25 gives a quarter of the image plus three quarters of what is
        // already there.
        glBlendColor(1, 1, 1, opacity);
        glBlendFunc(GL_CONSTANT_ALPHA, GL_ONE_MINUS_CONSTANT_ALPHA);
        glEnable(GL_BLEND);
    }
    glDisable(GL_LIGHTING);
    // The image leaves no depth behind, so it cannot hide what is drawn after it.
    glDepthMask(GL_FALSE);
    glEnable(GL_TEXTURE_RECTANGLE);
    texture->bind();
    glColor4f(1, 1, 1, 1);
    glBegin(GL_QUADS);
    for (int i = 0; i < 4; ++i) {
        float px, py;
        imageToWidget(corners[i][0], corners[i][1], px, py);
        glTexCoord2f(tex[i][0], tex[i][1]);
        glVertex2f(px, py);
    }
    glEnd();
    texture->release();
    // These are fixed values and not the earlier state: lighting ends up on and rectangle
    // texturing off. Code that draws afterwards has to set what it needs.
    glDisable(GL_TEXTURE_RECTANGLE);
    glDepthMask(GL_TRUE);
    glEnable(GL_LIGHTING);
    if (blend) glDisable(GL_BLEND);
    painter->endNativePainting();
}

void CentralWindow::refresh() {
    if (isPainting) {
        logWarning("Immediate refresh not allowed while painting!");
        return;
    }
    update();
}

// Renders a frame of w x h pixels through the same paint as the screen, starting from zoom 1. A
// size outside 1 to 16384, an invalid context or an invalid framebuffer gives a null image and a
// warning.
QImage CentralWindow::renderToFramebuffer(int w, int h) {
    if (w <= 0 || h <= 0 || w > 16384 || h > 16384) {
        logWarning("viewport %d: cannot render %d x %d pixels offscreen", windowIndex, w, h);
        return QImage();
    }
    // The framebuffer object belongs to the context that is current when it is made, so this comes
    // before its construction.
    makeCurrent();
    if (!context() || !context()->isValid()) {
        logWarning("viewport %d: cannot render offscreen without a rendering context", windowIndex);
        return QImage();
    }
    if (!hasExtension(context(), "GL_EXT_framebuffer_object"))
        logWarning("Graphics card does not support framebuffer objects. Please update drivers/card.");
    initializeOpenGLFunctions();
    QOpenGLFramebufferObjectFormat format;
    format.setSamples(16);
    format.setAttachment(QOpenGLFramebufferObject::CombinedDepthStencil);
    QOpenGLFramebufferObject fbo(w, h, format);
    if (!fbo.isValid()) {
        logWarning("viewport %d: no offscreen framebuffer of %d x %d pixels", windowIndex, w, h);
        doneCurrent();
        return QImage();
    }
    fbo.bind();
    QImage result;
    {
        QOpenGLPaintDevice device(w, h);
        QPainter painter(&device);
        // The zoom window and the offscreen flag come back however the frame ends.
        struct Restore {
            CentralWindow* v;
            float zoom, centre[2];
            ~Restore() {
                v->zoom = zoom;
                v->zoomCentre[0] = centre[0];
                v->zoomCentre[1] = centre[1];
                v->renderingToFramebuffer = false;
            }
        } restore{this, zoom, {zoomCentre[0], zoomCentre[1]}};
        renderingToFramebuffer = true;
        framebufferSize[0] = w;
        framebufferSize[1] = h;
        zoom = 1;
        clampZoom();
        paint(&painter);
        // Ends the painter so that its drawing is finished before the framebuffer is released and
        // read. At the end of the scope the painter then goes before the device it painted on.
        painter.end();
    }
    fbo.release();
    // Reading back needs the context, so doneCurrent comes after it. toImage also resolves the
    // multisampled buffer into plain pixels.
    result = fbo.toImage().convertToFormat(QImage::Format_ARGB32).copy();
    doneCurrent();
    return result;
}

// ---- textures

namespace {

// Camera images reach the screen once per shown frame and viewport, so their
// upload is on the paint's critical path. The driver keeps 8-bit colour
// textures with four channels: three-channel rows handed to it are widened
// pixel by pixel in its generic conversion, several times slower than the
// copy it makes of four-channel rows. The rows are therefore widened here, a
// band at a time into a small buffer that stays in the processor's cache,
// and each band is copied as it is into the texture's storage, which is
// allocated once for the image size and reused for every later image.
constexpr size_t UPLOAD_BAND_BYTES = 256 * 1024;

// What a texture made here last received: the image object and its pixel
// memory, so that a repaint of the same image does not upload it again.
// Kept in the texture's deleter, which lives exactly as long as the texture.
struct CameraTextureRecord {
    // Weak, so that a texture on screen does not keep a whole camera image in memory.
    std::weak_ptr<const ImageBuffer> image;
    // Kept for comparison and not dereferenced, as the image may be gone by then.
    const uint8_t* pixels = nullptr;
    void operator()(QOpenGLTexture* texture) const { delete texture; }
};

// Needs a current context, because allocateStorage creates the GL storage at once. Size and format
// are fixed from then on, so an image of another size takes a new texture.
std::shared_ptr<QOpenGLTexture> newRectangleTexture(int w, int h) {
    std::shared_ptr<QOpenGLTexture> texture(new QOpenGLTexture(QOpenGLTexture::TargetRectangle),
                                            CameraTextureRecord());
    texture->setMagnificationFilter(QOpenGLTexture::Nearest);
    texture->setMinificationFilter(QOpenGLTexture::Linear);
    texture->setSize(w, h, 1);
    texture->setFormat(QOpenGLTexture::RGBA8_UNorm);
    texture->setWrapMode(QOpenGLTexture::ClampToEdge);
    texture->allocateStorage(QOpenGLTexture::RGBA, QOpenGLTexture::UInt8);
    return texture;
}

// Uploads are made on the GUI thread only (they need its contexts).
TextureUploads uploadsSoFar;

struct UploadTimer {
    std::chrono::steady_clock::time_point from = std::chrono::steady_clock::now();
    // Counting in the destructor includes a call that returns early for want of a current context.
    ~UploadTimer() {
        ++uploadsSoFar.count;
        uploadsSoFar.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    }
};

// Rows of w RGB pixels, step bytes apart (step at least 3 w, any alignment).
// Leaves the texture without an image record: the caller sets it.
void uploadRgbRows(QOpenGLWidget* widget, std::shared_ptr<QOpenGLTexture>& texture, int w, int h,
                   const uint8_t* data, size_t step, bool inCurrentContext = false) {
    // A texture goes with the context that made it: a widget that has none
    // yet (never shown) gets none, or it would belong to whatever context
    // happens to be current and could not be freed in its own.
    if (!widget->context()) return;
    UploadTimer timed;
    // Within a paint the context is current already, and making it current
    // again would bind the widget's framebuffer over an offscreen one.
    if (!inCurrentContext && QOpenGLContext::currentContext() != widget->context()) widget->makeCurrent();
    // Assigning the new texture frees the old one if this was its last holder, so the context has
    // to be current by this line.
    if (!texture || texture->width() != w || texture->height() != h) texture = newRectangleTexture(w, h);
    // Blanked before the pixels change, so that the record of the previous image does not survive
    // its replacement. A texture made elsewhere has another deleter, and get_deleter gives null
    // for it.
    if (CameraTextureRecord* record = std::get_deleter<CameraTextureRecord>(texture)) *record = CameraTextureRecord();
    QOpenGLContext* context = QOpenGLContext::currentContext();
    if (!context) return;
    QOpenGLFunctions* gl = context->functions();
    // The unpack state is the caller's: only what this upload needs changes, and
    // it is put back afterwards.
    GLint alignment = 4, rowLength = 0, skipRows = 0, skipPixels = 0, unpackBuffer = 0;
    gl->glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    gl->glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
    gl->glGetIntegerv(GL_UNPACK_SKIP_ROWS, &skipRows);
    gl->glGetIntegerv(GL_UNPACK_SKIP_PIXELS, &skipPixels);
    gl->glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer);
    // While a buffer is bound here, GL takes the data pointer of an upload as an offset into that
    // buffer and not as an address.
    if (unpackBuffer) gl->glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl->glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    gl->glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);

    const size_t rowBytes = size_t(w) * 4;
    // Fits as many whole rows as possible into the band, but no fewer than one and no more than
    // the image has. At 1920 pixels a row takes 7680 bytes, and 262144 / 7680 gives 34 rows; an
    // image of 1080 rows then takes 32 passes, the last with 26 rows.
    const int bandRows = int(std::max<size_t>(1, std::min<size_t>(size_t(h), UPLOAD_BAND_BYTES / rowBytes)));
    // Keeps its memory from one upload to the next on the same thread, so resize allocates just
    // when a band is larger than those before.
    thread_local std::vector<uint8_t> band;
    band.resize(rowBytes * size_t(bandRows));
    const GLenum target = GLenum(texture->target()); // a holder's own texture may be another kind
    texture->bind();
    for (int y = 0; y < h; y += bandRows) {
        const int rows = std::min(bandRows, h - y);
        // Both Mats are headers over existing memory. The constructor asks for a non-const
        // pointer, but cvtColor just reads from this one. As the target already has the right size
        // and type, the result lands in band without a new allocation.
        const cv::Mat from(rows, w, CV_8UC3, const_cast<uint8_t*>(data) + size_t(y) * step, step);
        cv::Mat to(rows, w, CV_8UC4, band.data(), rowBytes);
        cv::cvtColor(from, to, cv::COLOR_RGB2RGBA);
        gl->glTexSubImage2D(target, 0, 0, y, w, rows, GL_RGBA, GL_UNSIGNED_BYTE, band.data());
    }
    texture->release();

    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    gl->glPixelStorei(GL_UNPACK_SKIP_ROWS, skipRows);
    gl->glPixelStorei(GL_UNPACK_SKIP_PIXELS, skipPixels);
    if (unpackBuffer) gl->glBindBuffer(GL_PIXEL_UNPACK_BUFFER, GLuint(unpackBuffer));
}

} // namespace

TextureUploads textureUploadsSoFar() { return uploadsSoFar; }

void createWindowWithoutSamples(QWidget& window) {
    // The surface is destroyed and made again below, so a window already on screen is left alone,
    // and so is a widget that is not a window.
    if (!window.isWindow() || window.isVisible()) return;
    // A widget's window takes the default format when it is made; its surface
    // is made again with the same format but for the samples. The default
    // itself stays as it is: the viewports take theirs from it, and the
    // contexts shared with them were made with it.
    window.winId();
    // Valid after winId, which forces the native window into being; before that there may be no
    // handle.
    QWindow* surface = window.windowHandle();
    if (!surface) return;
    QSurfaceFormat format = surface->requestedFormat();
    if (format.samples() <= 0) return;
    format.setSamples(0);
    surface->destroy();
    surface->setFormat(format);
    surface->create();
}

// Expects the channels in RGB order, which is what uploadRgbRows converts from. No image record is
// set here, so a repeated call uploads again; the overload for image buffers is the one that skips
// repeats.
void uploadTexture(QOpenGLWidget* widget, std::shared_ptr<QOpenGLTexture>& texture, const cv::Mat& pixels) {
    if (!widget || pixels.empty() || pixels.total() == 0) return;
    if (pixels.type() != CV_8UC3 || pixels.dims != 2) {
        logWarning("uploadTexture: only 8-bit images with 3 channels can be shown (got type %d)", pixels.type());
        return;
    }
    uploadRgbRows(widget, texture, pixels.cols, pixels.rows, pixels.data, pixels.step[0]);
}

namespace {

// What an upload of a camera image finds: whether its pixels can be sent, and
// whether the texture holds them already.
struct ImageUpload {
    const uint8_t* pixels = nullptr;
    int w = 0, h = 0;
    size_t step = 0;
    bool done = false;
};

ImageUpload imageUpload(const std::shared_ptr<QOpenGLTexture>& texture, const std::shared_ptr<ImageBuffer>& image) {
    ImageUpload u;
    const ImageBuffer::dataBlob_t& blob = image->imageData();
    const int w = int(image->getWidth()), h = int(image->getHeight());
    // A step of 0 stands for rows without padding: 640 pixels make 1920 bytes. A given step of
    // 2048 is accepted, while 1900 is refused below, because a row would not fit into it.
    const size_t step = blob.step > 0 ? size_t(blob.step) : size_t(w) * 3;
    if (!blob.ptr || w <= 0 || h <= 0 || step < size_t(w) * 3 || blob.height < h) {
        if (blob.ptr) logWarning("uploadTexture: image of %d x %d pixels does not fit its memory", w, h);
        return u;
    }
    u.pixels = blob.ptr;
    u.w = w;
    u.h = h;
    u.step = step;
    // Images are not changed once made: the same image in the same memory is in
    // the texture already (a repaint without a new frame, a reference image that
    // stands still).
    CameraTextureRecord* record = texture ? std::get_deleter<CameraTextureRecord>(texture) : nullptr;
    // The pixel address alone would not do, as freed memory can be used again for another image.
    // The weak pointer must also still lead to this very image object.
    u.done = record && texture->width() == w && texture->height() == h && record->pixels == blob.ptr &&
             record->image.lock() == image;
    return u;
}

void recordImage(const std::shared_ptr<QOpenGLTexture>& texture, const std::shared_ptr<ImageBuffer>& image,
                 const uint8_t* pixels) {
    // Gives null for an empty holder and for a texture made elsewhere. Such textures carry no
    // record, so imageUpload does not report them as done.
    if (CameraTextureRecord* made = std::get_deleter<CameraTextureRecord>(texture)) {
        made->image = image;
        made->pixels = pixels;
    }
}

} // namespace

// Takes the image by value, so its pixels stay alive until the upload and the record are finished.
// A texture that already holds the image is left as it is.
void uploadTexture(QOpenGLWidget* widget, std::shared_ptr<QOpenGLTexture>& texture,
                   std::shared_ptr<ImageBuffer> pixels) {
    if (!widget || !pixels) return;
    const ImageUpload u = imageUpload(texture, pixels);
    if (!u.pixels || u.done) return;
    uploadRgbRows(widget, texture, u.w, u.h, u.pixels, u.step);
    recordImage(texture, pixels, u.pixels);
    pixels.reset();
}

// Empties the holders with the widget's context current, where their textures have to be deleted,
// and then makes the previous context current again. A texture with another holder lives on. If no
// texture is held, or the widget has no context, the holders stay as they are.
void releaseTexturesInContext(QOpenGLWidget* widget, std::initializer_list<std::shared_ptr<QOpenGLTexture>*> textures) {
    bool held = false;
    for (const std::shared_ptr<QOpenGLTexture>* texture : textures) held = held || (texture && *texture);
    if (!held || !widget || !widget->context()) return;
    QOpenGLContext* previous = QOpenGLContext::currentContext();
    // Current already (a panel that hears its viewport go): freed as it is.
    if (previous == widget->context()) {
        for (std::shared_ptr<QOpenGLTexture>* texture : textures)
            if (texture) texture->reset();
        return;
    }
    QSurface* previousSurface = previous ? previous->surface() : nullptr;
    widget->makeCurrent();
    for (std::shared_ptr<QOpenGLTexture>* texture : textures)
        if (texture) texture->reset();
    widget->doneCurrent();
    if (previous && previousSurface) previous->makeCurrent(previousSurface);
}

bool textureHoldsImage(const std::shared_ptr<QOpenGLTexture>& texture, const std::shared_ptr<ImageBuffer>& pixels) {
    return texture && pixels && imageUpload(texture, pixels).done;
}

// Fills an existing texture from the context that is current, provided it is the widget's own or
// shares with it, so that the later paint finds the image in place. True means the texture holds
// the image; on false nothing was uploaded and the work is left to uploadTexture.
bool uploadTextureAhead(QOpenGLWidget* widget, std::shared_ptr<QOpenGLTexture>& texture,
                        const std::shared_ptr<ImageBuffer>& pixels) {
    if (!widget || !pixels || !texture || !std::get_deleter<CameraTextureRecord>(texture)) return false;
    QOpenGLContext* current = QOpenGLContext::currentContext();
    QOpenGLContext* own = widget->context();
    if (!current || !own || (current != own && !QOpenGLContext::areSharing(current, own))) return false;
    const ImageUpload u = imageUpload(texture, pixels);
    if (!u.pixels) return false;
    if (u.done) return true;
    // A texture of another size is made anew, in the widget's own context: a
    // texture goes with the context that made it.
    if (texture->width() != u.w || texture->height() != u.h) return false;
    // The last argument keeps uploadRgbRows from switching contexts. The size test above means
    // that it will not make a new texture here either.
    uploadRgbRows(widget, texture, u.w, u.h, u.pixels, u.step, true);
    recordImage(texture, pixels, u.pixels);
    // Another context's change reaches the widget's once it is flushed.
    if (current != own) current->functions()->glFlush();
    return true;
}

// ---- input

MouseEventRecord CentralWindow::mouseRecord(QMouseEvent* event) const {
    MouseEventRecord r;
    // Panels work in image coordinates, which depend on the current zoom window. The mouse
    // handlers therefore call clampZoom before they build the record.
    widgetToImage(float(event->localPos().x()), float(event->localPos().y()), r.x, r.y);
    r.modifiers = int(event->modifiers());
    r.buttons = int(event->buttons());
    r.viewport = const_cast<CentralWindow*>(this);
    return r;
}

void CentralWindow::showWarning(const char* message) {
    QMessageBox::warning(this, "Warning", QString::fromUtf8(message), QMessageBox::Ok);
}

// Panels see input first; the first that answers true consumes it. A failing
// panel hook becomes a warning box: no exception leaves an event handler.
void CentralWindow::keyPressEvent(QKeyEvent* event) {
    try {
        KeyEventRecord r{event->key(), int(event->modifiers()), this};
        for (auto& entry : plugins)
            if (entry.second->active && entry.second->keyPressEvent(r)) return;
        // Reached when no active panel consumed the key, since the loop above returns from the
        // method otherwise.
        navigateKey(r);
    } catch (const VellimException& e) {
        showWarning(e.what());
    } catch (const std::exception& e) {
        logWarning("viewport key handling failed: %s", e.what());
    }
}

void CentralWindow::mousePressEvent(QMouseEvent* event) {
    try {
        clampZoom();
        const MouseEventRecord r = mouseRecord(event);
        // Compares the whole set of buttons, so the middle button starts navigation when it is the
        // one button down. The flag also makes paintFrame show the orbit centre.
        if (r.buttons == Qt::MiddleButton) navigating = true;
        for (auto& entry : plugins)
            if (entry.second->active && entry.second->mousePressEvent(r)) break;
        // Stored whether or not a panel took the press, so that a drag which follows starts from
        // this point.
        lastMousePos[0] = r.x;
        lastMousePos[1] = r.y;
    } catch (const VellimException& e) {
        showWarning(e.what());
    } catch (const std::exception& e) {
        logWarning("viewport mouse handling failed: %s", e.what());
    }
    // Stands after the handlers, so a repaint is also requested when a hook has failed. A viewport
    // without an interface skips it.
    if (interface) interface->requestRefresh();
}

void CentralWindow::mouseReleaseEvent(QMouseEvent* event) {
    try {
        clampZoom();
        const MouseEventRecord r = mouseRecord(event);
        // On a release, the event lists the buttons still held. Letting go of another button
        // therefore leaves navigation on while the middle one is down.
        if (!(r.buttons & Qt::MiddleButton)) navigating = false;
        for (auto& entry : plugins)
            if (entry.second->active && entry.second->mouseReleaseEvent(r)) break;
    } catch (const VellimException& e) {
        showWarning(e.what());
    } catch (const std::exception& e) {
        logWarning("viewport mouse handling failed: %s", e.what());
    }
    if (interface) interface->requestRefresh();
}

void CentralWindow::mouseDoubleClickEvent(QMouseEvent* event) {
    try {
        clampZoom();
        const MouseEventRecord r = mouseRecord(event);
        bool consumed = false;
        for (auto& entry : plugins)
            if (entry.second->active && entry.second->mouseDoubleClickEvent(r)) {
                consumed = true;
                break;
            }
        // Navigation gets both positions: image coordinates in r and widget pixels in the other
        // two arguments.
        if (!consumed) navigateDoubleClick(r, float(event->localPos().x()), float(event->localPos().y()));
    } catch (const VellimException& e) {
        showWarning(e.what());
    } catch (const std::exception& e) {
        logWarning("viewport mouse handling failed: %s", e.what());
    }
    if (interface) interface->requestRefresh();
}

void CentralWindow::mouseMoveEvent(QMouseEvent* event) {
    const bool buttons = event->buttons() != Qt::NoButton;
    try {
        clampZoom();
        const float px = float(event->localPos().x()), py = float(event->localPos().y());
        const MouseEventRecord r = mouseRecord(event);
        bool consumed = false;
        if (!buttons) {
            lastMousePos[0] = r.x;
            lastMousePos[1] = r.y;
        } else {
            // A drag goes to navigation first and to the panels if navigation declines, the
            // reverse of the order for presses and the wheel. The call comes while lastMousePos
            // still holds the previous position.
            consumed = navigateMove(r, px, py);
            // The cursor mapped again after the camera change.
            widgetToImage(px, py, lastMousePos[0], lastMousePos[1]);
        }
        if (!consumed)
            for (auto& entry : plugins)
                if (entry.second->active && entry.second->mouseMoveEvent(r)) break;
    } catch (const VellimException& e) {
        showWarning(e.what());
    } catch (const std::exception& e) {
        logWarning("viewport mouse handling failed: %s", e.what());
    }
    // Plain hovering requests nothing here, so moving the cursor across the viewport does not cost
    // a repaint per event.
    if (buttons && interface) interface->requestRefresh();
}

void CentralWindow::wheelEvent(QWheelEvent* event) {
    try {
        clampZoom();
        WheelEventRecord r;
        // Qt reports the angle in eighths of a degree: a usual notch of 15 degrees gives 120, with
        // the sign telling the direction.
        r.delta = event->angleDelta().y();
        const float px = float(event->position().x()), py = float(event->position().y());
        widgetToImage(px, py, r.x, r.y);
        r.modifiers = int(event->modifiers());
        r.buttons = int(event->buttons());
        r.viewport = this;
        bool consumed = false;
        for (auto& entry : plugins)
            if (entry.second->active && entry.second->wheelEvent(r)) {
                consumed = true;
                break;
            }
        if (!consumed) navigateWheel(r, px, py);
    } catch (const VellimException& e) {
        showWarning(e.what());
    } catch (const std::exception& e) {
        logWarning("viewport wheel handling failed: %s", e.what());
    }
    if (interface) interface->requestRefresh();
}

namespace {

template <class Event> DropEventRecord dropRecord(const CentralWindow* v, Event* event) {
    DropEventRecord r;
    v->widgetToImage(float(event->pos().x()), float(event->pos().y()), r.x, r.y);
    // The data belongs to the drag, so a panel must not keep the pointer after its hook has
    // returned.
    r.mimeData = event->mimeData();
    r.viewport = const_cast<CentralWindow*>(v);
    return r;
}

} // namespace

void CentralWindow::dragEnterEvent(QDragEnterEvent* event) {
    try {
        // Comes before the loop, which asks active panels alone: the panel named here can then
        // take part in deciding about the skeleton being dragged in.
        if (event->mimeData()->hasFormat("x-application/skeleton") && interface) interface->activatePlugin("track");
        const DropEventRecord r = dropRecord(this, event);
        bool accepted = false;
        for (auto& entry : plugins)
            if (entry.second->active) {
                // Once a panel accepts, the loop ends and later panels are not asked. If the event
                // is ignored in the end, Qt sends this viewport no moves and no drop for the drag.
                accepted = entry.second->dragEnterEvent(r, accepted);
                if (accepted) break;
            }
        if (accepted)
            event->acceptProposedAction();
        else
            event->ignore();
    } catch (const std::exception& e) {
        logWarning("viewport drag handling failed: %s", e.what());
        event->ignore();
    }
    if (interface) interface->requestRefresh();
}

void CentralWindow::dragMoveEvent(QDragMoveEvent* event) {
    try {
        const DropEventRecord r = dropRecord(this, event);
        // Decided anew at each move, so a panel can accept a drag over one spot and refuse it over
        // another.
        bool accepted = false;
        for (auto& entry : plugins)
            if (entry.second->active) {
                accepted = entry.second->dragMoveEvent(r, accepted);
                if (accepted) break;
            }
        if (accepted)
            event->acceptProposedAction();
        else
            event->ignore();
    } catch (const std::exception& e) {
        logWarning("viewport drag handling failed: %s", e.what());
        event->ignore();
    }
    if (interface) interface->requestRefresh();
}

void CentralWindow::dragLeaveEvent(QDragLeaveEvent*) {
    try {
        // This loop has no early exit: each active panel is told, as more than one may have
        // something to take back.
        for (auto& entry : plugins)
            if (entry.second->active) entry.second->dragLeaveEvent(this);
    } catch (const std::exception& e) {
        logWarning("viewport drag handling failed: %s", e.what());
    }
    if (interface) interface->requestRefresh();
}

void CentralWindow::dropEvent(QDropEvent* event) {
    try {
        const DropEventRecord r = dropRecord(this, event);
        // Stays false when no active panel takes the drop, and the event's action and acceptance
        // are then left untouched.
        bool taken = false;
        for (auto& entry : plugins)
            if (entry.second->active && entry.second->dropEvent(r)) {
                taken = true;
                break;
            }
        if (taken) {
            event->setDropAction(event->proposedAction());
            event->accept();
        }
    } catch (const std::exception& e) {
        logWarning("viewport drop handling failed: %s", e.what());
    }
    if (interface) interface->requestRefresh();
}

void CentralWindow::setPanelCursor(CWPlugin* panel, const QCursor& cursor) {
    // Requests are kept per panel, with one shape each. The cursor shown is that of the first
    // entry in panelCursors, which need not be the panel that asked last.
    panelCursors[panel] = static_cast<int>(cursor.shape());
    setCursor(QCursor(static_cast<Qt::CursorShape>(panelCursors.begin()->second)));
}

void CentralWindow::withdrawPanelCursor(CWPlugin* panel) {
    panelCursors.erase(panel);
    // The first remaining request takes over. The test for an empty map has to come first, because
    // begin() of an empty map must not be dereferenced.
    if (panelCursors.empty()) unsetCursor();
    else setCursor(QCursor(static_cast<Qt::CursorShape>(panelCursors.begin()->second)));
}
