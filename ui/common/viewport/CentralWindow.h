#pragma once
// The OpenGL viewport. It owns no scene of its own: everything visible is drawn
// by its active panels in three paint phases (underlay, GL, overlay), and every
// key, mouse, wheel and drag-and-drop event is offered to the active panels, in
// ascending byte order of their names, before the viewport handles it itself.
//
// The viewport looks through one camera record: a camera of the active shot
// (cameraIndex 0 and above) or the free camera (negative; -10 and below also
// remember that camera -(index + 10) is wanted but the shot lacks it).
//
// GUI thread only.
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QTimer>

#include <map>
#include <memory>
#include <string>

#include "core/camera/Camera.h"
#include "common/viewport/ViewportEvents.h"

class CWInterface;
class CWPlugin;
class QPainter;

class CentralWindow : public QOpenGLWidget, protected QOpenGLFunctions {
    Q_OBJECT
public:
    explicit CentralWindow(QWidget* parent);
    ~CentralWindow() override;

    void setInterface(CWInterface* interface) { this->interface = interface; }
    CWInterface* getInterface() const { return interface; }
    // Enters the panel unless its name is already there.
    void addPlugin(std::shared_ptr<CWPlugin> plugin);

    // Being part of the current layout: an inactive viewport paints nothing.
    bool getActive() const { return active; }
    void setActive(bool a);

    // Camera changes. setCamera flies (when flights are on) and notifies;
    // switchCamera jumps when immediate or when flights are off.
    void setCamera(int cameraIndex, const Camera& camera);
    void switchCamera(const Camera& camera, int cameraIndex, bool immediate);
    // After the shown shot changed: take the camera again from the active shot.
    void applyPendingCamera();
    // Back to the free default camera.
    void resetCamera();
    // The free camera the viewport starts with.
    static Camera defaultCamera();

    // Mapping between widget pixels and normalised image coordinates of the
    // camera (the whole image fitted into the widget, centred).
    void widgetToImage(float px, float py, float& x, float& y) const;
    void imageToWidget(float x, float y, float& px, float& py) const;

    // One frame into the painter.
    void paint(QPainter* painter);

    // Whether every active panel allows moving the camera.
    bool allPluginsAllowCameraNavigation() const;

public slots:
    // Schedules a repaint; refused while a frame is being painted.
    void refresh();
    void setFlyingCameraEnabled(bool val) { flyingCameraEnabled = val; }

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
    void loadCameraMatrices();
    void showWarning(const char* message);
    double now() const;

public:
    // Camera state.
    Camera camera;
    int cameraIndex = -1;
    // The last camera of a shot this viewport showed (-1: none).
    int lastCameraIndex = -1;
    float zoom = 1;
    float zoomCentre[2] = {0.5f, 0.5f};
    double flightTime = 0.3;
    bool flyingCameraEnabled = false;
    bool flying = false;
    double flightStartTime = 0;
    Camera flightFrom, flightTo;
    int flightFromIndex = -1, flightToIndex = -1;
    float lastMousePos[2] = {0, 0};
    QTimer flyingCameraTimer;

    // Viewport state.
    CWInterface* interface = nullptr;
    std::map<std::string, std::shared_ptr<CWPlugin>> plugins;
    int windowIndex = 0;
    int isPreview = 0;
    bool paintingEnabled = true;
    bool isPainting = false;
    double lastPaintTime = 0;

private:
    bool active = false;
};
