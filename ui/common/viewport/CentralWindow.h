#pragma once
// The OpenGL viewport. It owns no scene of its own: everything visible is drawn
// by its active panels in three paint phases per frame, and every key, mouse,
// wheel and drag-and-drop event is offered to the active panels, in ascending
// byte order of their names, before the viewport navigates itself.
//
// Hooks for panels (CWPlugin):
//   paintUnderlay(viewport, painter)  widget pixels, origin top-left; native GL
//                                     drawing sees a pixel projection (0..w, h..0)
//   paintGL(viewport)                 world millimetres under the camera's
//                                     projection (loadCameraMatrices); depth test
//                                     on, lighting off, lights 0-2 set up
//   paintOverlay(viewport, painter)   widget pixels again, over the scene
//   key/mouse/wheel/drag hooks        records in normalised image coordinates;
//                                     answering true consumes the event. Mouse
//                                     moves with the middle button navigate first
//                                     and reach panels only when not consumed.
// Panels draw labels with drawLabel, camera images with drawImage and
// uploadTexture, and map positions with imageToWidget / widgetToImage.
// An exception thrown by a hook ends that frame only (one warning); the next
// refresh paints again.
//
// The viewport looks through one camera record: a camera of the active shot
// (cameraIndex 0 and above) or the free camera (negative; -10 and below also
// remember that camera -(index + 10) is wanted but the shot lacks it).
//
// GUI thread only; renderToFramebuffer is reached from other threads through a
// blocking queued invocation by name.
#include <QColor>
#include <QImage>
#include <QRectF>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QTimer>

#include <initializer_list>
#include <map>
#include <memory>
#include <string>

#include "common/viewport/ViewportEvents.h"
#include "common/viewport/ViewportMath.h"
#include "core/camera/Camera.h"

class CWInterface;
class CWPlugin;
class ImageBuffer;
class QOpenGLShaderProgram;
class QOpenGLTexture;
class QCursor;
class QPainter;
class SkeletonState;
struct GLUquadric;

namespace cv {
class Mat;
}

class CentralWindow : public QOpenGLWidget, protected QOpenGLFunctions {
    Q_OBJECT
public:
    explicit CentralWindow(QWidget* parent);
    ~CentralWindow() override;

    void setInterface(CWInterface* interface) { this->interface = interface; }
    CWInterface* getInterface() const { return interface; }
    // Enters the panel unless its name is already there.
    void addPlugin(std::shared_ptr<CWPlugin> plugin);
    // Takes the other viewport's camera record and index as setCamera does (a
    // flight when enabled) and its orbit centre, and shares its panels.
    void copyViewFrom(const CentralWindow& other);

    // Being part of the current layout: an inactive viewport paints nothing.
    bool getActive() const { return active; }
    void setActive(bool a);

    // ---- cameras
    // switchCamera (not immediate), then the panels are notified.
    void setCamera(int cameraIndex, const Camera& camera);
    // Jumps when immediate or when flights are off, else flies for flightTime.
    void switchCamera(const Camera& camera, int cameraIndex, bool immediate);
    // The free camera at the present pose.
    void setFreeCamera();
    // Leaves a shot camera without changing the view; the orbit centre moves
    // onto the viewing axis at its former depth.
    void switchToFreeCamera();
    // Makes p the orbit centre, moving the camera along.
    void focusOn(const CamVec3& p);
    // After the shown shot changed: take the camera again from the active shot.
    void applyPendingCamera();
    // Back to the free default camera.
    void resetCamera();
    // The free camera the viewport starts with.
    static Camera defaultCamera();

    // ---- mappings (normalised image coordinates <-> widget pixels)
    // The size being painted: the framebuffer's while rendering offscreen.
    void getRenderSize(int& w, int& h) const;
    ViewMapping mapping() const;
    void getImageDisplaySize(float& W, float& H) const;
    void getImageCorners(CamVec2& topLeft, CamVec2& bottomRight) const;
    void getVisibleImageRect(CamVec2& atOrigin, CamVec2& atFarCorner) const;
    void widgetToImage(float px, float py, float& x, float& y) const;
    void imageToWidget(float x, float y, float& px, float& py) const;
    // Keeps the zoom window inside the image.
    void clampZoom();
    // Loads the camera's model-view and the projection that matches imageToWidget.
    void loadCameraMatrices();

    // ---- navigation (called when no panel consumed the event)
    void navigateKey(const KeyEventRecord& r);
    void navigateWheel(const WheelEventRecord& r, float pixelX, float pixelY);
    void navigateDoubleClick(const MouseEventRecord& r, float pixelX, float pixelY);
    void orbit(const CamVec2& p);
    void pan(const CamVec2& p);
    void dolly(const CamVec2& p);
    // Moves the 2-D zoom window to follow the tracked person of the active shot.
    void followPerson();
    // The zoom window that frames the posed state in camera cam; false keeps the
    // previous window (nothing to frame, or no measurable size on screen).
    bool computeFollowZoom(const Camera& cam, const SkeletonState& state, float& zoom, float centre[2]) const;
    bool allPluginsAllowFreeCamera() const;
    bool allPluginsAllowCameraNavigation() const { return allPluginsAllowFreeCamera(); }

    // ---- painting
    // One frame into the painter.
    void paint(QPainter* painter);
    // The fixed GL state of the GL phase.
    void setupGLState();
    void drawZoomInset(QPainter* painter);
    // A boxed text label at a normalised image point, kept inside the widget.
    // labelRect gives where the text goes for an anchor pixel: centred above it,
    // below it when there is no room above, at least 5 pixels from every edge.
    static QRectF labelRect(float anchorX, float anchorY, float textWidth, float textHeight, int width, int height);
    void drawLabel(float x, float y, const QString& text, QPainter* painter);
    // A rectangle texture stretched over the camera image (follows the zoom).
    void drawImage(QOpenGLTexture* texture, QPainter* painter, float opacity);

    // ---- cursor requests of panels
    // Records the panel's cursor shape; the viewport shows the shape of the
    // first request in the map (ordered by panel), whoever asked last.
    void setPanelCursor(CWPlugin* panel, const QCursor& cursor);
    // Drops the panel's request: the first remaining one shows, else the
    // viewport's default cursor.
    void withdrawPanelCursor(CWPlugin* panel);

public slots:
    // Schedules a repaint; refused (with a warning) while a frame is being painted.
    void refresh();
    void setFlyingCameraEnabled(bool val) { flyingCameraEnabled = val; }
    // The viewport painted into an offscreen image of the given size, unzoomed
    // and without the focus frame. Null image when no framebuffer can be made.
    QImage renderToFramebuffer(int width, int height);

private slots:
    void flyingCameraTimerTimeout();

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    MouseEventRecord mouseRecord(QMouseEvent* event) const;
    // The rules for a move; true when the viewport consumed it.
    bool navigateMove(const MouseEventRecord& r, float pixelX, float pixelY);
    // 2-D zoom by factor around the cursor pixel.
    void zoomAround(float factor, float pixelX, float pixelY);
    void showWarning(const char* message);
    void paintFrame(QPainter* painter);
    bool cameraFollows() const;
    double now() const;

public:
    // Camera state.
    Camera camera;
    int cameraIndex = -1;
    // The last camera of a shot this viewport showed (-1: none).
    int lastCameraIndex = -1;
    float orbitCentre[3] = {0, 0, 0};
    float zoom = 1;
    float zoomCentre[2] = {0.5f, 0.5f};
    double lastZoomTime = 0;
    double flightTime = 0.3;
    bool flyingCameraEnabled = false;
    bool flying = false;
    double flightStartTime = 0;
    Camera flightFrom, flightTo;
    int flightFromIndex = -1, flightToIndex = -1;
    bool orthographic = false;
    bool navigating = false;
    float lastMousePos[2] = {0, 0};
    QTimer flyingCameraTimer;

    // Viewport state.
    CWInterface* interface = nullptr;
    std::map<std::string, std::shared_ptr<CWPlugin>> plugins;
    int windowIndex = 0;
    // 1 for the viewport of a preview window: never the interface's main
    // viewport, outside every layout, no layout switch on a double click.
    int isPreview = 0;
    bool paintingEnabled = true;
    bool isPainting = false;
    double lastPaintTime = 0;
    // Frames painted since construction; what an idle program must not raise.
    unsigned long long paintedFrames = 0;
    bool renderingToFramebuffer = false;
    int framebufferSize[2] = {0, 0};
    GLUquadric* quadric = nullptr;
    bool enableMultisample = false;
    QColor lightColors[3];
    QOpenGLShaderProgram* backgroundShader = nullptr;
    // Qt::CursorShape asked for by each panel.
    std::map<CWPlugin*, int> panelCursors;

private:
    bool active = false;
    // What the frame in progress has to undo when a hook throws.
    bool frameNativePainting_ = false;
    bool frameStacksPushed_ = false;
    QPainter* framePainter_ = nullptr;
};

// Uploads 8-bit RGB pixels into a rectangle texture, replacing the texture when
// its size differs. The matrix must be 8-bit with 3 channels (any row step);
// others are refused with a warning. Empty input, or a widget without a
// context yet, does nothing.
void uploadTexture(QOpenGLWidget* widget, std::shared_ptr<QOpenGLTexture>& texture, const cv::Mat& pixels);
void uploadTexture(QOpenGLWidget* widget, std::shared_ptr<QOpenGLTexture>& texture,
                   std::shared_ptr<ImageBuffer> pixels);
// The same upload, ahead of the widget's own paint, made with the context that
// is current when it shares the widget's (another viewport of the window,
// within its paint; the rasteriser draws that one meanwhile). Only into a
// texture the widget made, of the image's size: anything else is left to the
// widget's paint (false). True when the texture holds the image afterwards,
// uploaded now (and flushed, when by another context) or before; its own
// paint then uploads nothing.
bool uploadTextureAhead(QOpenGLWidget* widget, std::shared_ptr<QOpenGLTexture>& texture,
                        const std::shared_ptr<ImageBuffer>& pixels);
// Frees the textures with the widget's context current (a texture goes with
// the context that made it), then makes current again whatever context was.
// Null and empty slots are passed over; nothing happens without a context.
void releaseTexturesInContext(QOpenGLWidget* widget, std::initializer_list<std::shared_ptr<QOpenGLTexture>*> textures);
// Whether the texture holds the image (an upload of it would send nothing).
bool textureHoldsImage(const std::shared_ptr<QOpenGLTexture>& texture, const std::shared_ptr<ImageBuffer>& pixels);

// The uploads made so far (skipped ones not counted) and the time they took:
// what a shown frame costs the GUI thread before its paint.
struct TextureUploads {
    uint64_t count = 0;
    double seconds = 0;
};
TextureUploads textureUploadsSoFar();

// Gives a top-level widget that holds viewports a native window whose surface
// has no samples per pixel. The viewports draw into multisampled buffers of
// their own (the default surface format's samples); the window only composes
// what its widgets drew, pixel for pixel, and a multisampled window surface
// would make every shown frame resolve the whole window once more. Call it
// before the window is shown.
void createWindowWithoutSamples(QWidget& window);
