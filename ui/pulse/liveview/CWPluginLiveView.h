#pragma once
// The live view: the panel that draws the recording space into every viewport.
//
// GL phase: the floor (a checkerboard in free views, an optional line grid in
// camera views and during flights), the calibrated cameras with their viewing
// pyramids, the force plates with their force lines, the IMU orientations and,
// in free views, a small world-axes gizmo. Until a panel of its own draws the
// actors, the played poses are drawn here as line skeletons.
// Underlay: the image of the camera a viewport looks through (blended between
// the two cameras while it flies and follows a person), the reference shot's
// image over it and hatching outside the image's region of interest.
// Overlay: the camera-number badge.
//
// Everything runs on the GUI thread except onLiveImage, which a camera stream's
// thread calls and which only emits newImageReceived (queued to the GUI).
#include <QColor>
#include <QTimer>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "common/framework/CWPlugin.h"
#include "platform/HeapPolicy.h"

class ImageBuffer;
class QOpenGLTexture;
class RenderSkeleton;
class Shot;
struct LiveImageListener;

// The floor's extent in cells of `cell` millimetres (the bounds are floats).
struct LiveViewFloor {
    float minX = 0, maxX = 0, minZ = 0, maxZ = 0;
    float cell = 1000;
};
// Sized to the centres (x, z in mm) of the calibrated cameras: at least 5 m
// from the origin and 2 m beyond the outermost camera, at most 1000 m, in
// cells that grow tenfold until at most 100 fit along each axis.
LiveViewFloor liveViewFloorExtent(const std::vector<std::array<float, 2>>& cameraCentresXZ);

// The centre of pressure of a plate (in the plate frame, mm) for force F (N),
// moment M (N m) and the plate's top offset o. False when no force line is
// drawn: |F|^2 <= 1, F.y = 0 or a coordinate that is not finite.
bool liveViewCentreOfPressure(const float F[3], const float M[3], float topOffset, float& x, float& z);

// The image-listener queue length for n viewports: 1 * n * factor + 10.
int liveViewQueueLength(int viewports, float factor);

// Microseconds of frame f at the frame rate num/den, truncated toward zero
// (0 for a zero rate).
int64_t liveViewFrameTime(int64_t frame, int64_t rateNum, int64_t rateDen);

// Point size of the camera badge for a viewport h pixels high.
int liveViewBadgeFontSize(int height);

class CWPluginLiveView : public CWPlugin {
    Q_OBJECT
public:
    explicit CWPluginLiveView(CWInterface* interface);
    ~CWPluginLiveView() override;

    bool isInteractive() override { return false; }
    void onActivated() override;
    bool mousePressEvent(const MouseEventRecord& r) override;
    void viewportCameraChanged(CentralWindow* viewport) override;
    // Its textures go in its context, current then; the images and textures
    // of the viewports after it move up with them. Also how the textures go
    // when the window closes.
    void viewportClosing(CentralWindow* viewport) override;
    void streamsDetected() override;
    void shotChanged() override;
    // Stops the listeners and the refresh.
    void shutdown() override;
    void paintUnderlay(CentralWindow* viewport, QPainter* painter) override;
    void paintGL(CentralWindow* viewport) override;
    void paintOverlay(CentralWindow* viewport, QPainter* painter) override;

    // The image of camera c of the active shot at the playback frame; empty
    // when c is out of range or the camera has none. In the live shot the
    // images come through the listeners: a viewport without one gets an empty
    // image and a warning, one with a listener raises an error.
    std::shared_ptr<ImageBuffer> getCameraImage(CentralWindow* viewport, int cameraIndex);
    // The image of camera c of a recorded shot at a playback frame, undistorted
    // at full resolution; while the shot plays, the next frames of the cameras
    // shown (indices into the shot's cameras) are decoded ahead.
    static std::shared_ptr<ImageBuffer> playedCameraImage(const std::shared_ptr<Shot>& shot,
                                                          const std::vector<int>& shownCameras, int c, int frame);
    // Stores and uploads a viewport's image and refreshes its reference image.
    void setViewImage(int windowIndex, std::shared_ptr<ImageBuffer> image);
    void registerImageListeners();
    void unregisterImageListeners();
    // Called by a camera stream's thread for every image a listener receives.
    void onLiveImage(std::shared_ptr<ImageBuffer> image);

    // Members, in declaration order.
    QColor floorColorLight{52, 52, 52, 255};
    QColor floorColorDark{35, 35, 35, 255};
    bool floorGridVisible = false;
    std::vector<std::shared_ptr<ImageBuffer>> viewImages;
    std::vector<std::shared_ptr<QOpenGLTexture>> viewTextures;
    std::vector<std::shared_ptr<ImageBuffer>> referenceImages;
    std::vector<std::shared_ptr<QOpenGLTexture>> referenceTextures;
    std::map<CentralWindow*, LiveImageListener*> imageListeners;
    QTimer refreshTimer;
    // Runs the refresh timer while live device samples have no other repaint.
    void updateRefreshTimer();

signals:
    void newImageReceived(int camIndex);

public slots:
    void refresh() override {}
    void showHighResolution(bool b);
    void showFloorGrid(bool b);

private:
    void drawFloor(CentralWindow* v);
    void drawCameras(CentralWindow* v);
    void drawForcePlates();
    void drawIMUs();
    void drawGizmo(CentralWindow* v);
    void drawRegionOfInterest(CentralWindow* v, QPainter* painter, const ImageBuffer& image);
    void drawCameraBadge(CentralWindow* v, QPainter* painter);
    // After a viewport's paint: the next viewport's image, when decoded, goes
    // into its texture while the rasteriser draws this one.
    void uploadNextViewImage(CentralWindow* painted, QPainter* painter);
    void growLists(size_t n);
    // Deletes every viewport's camera and reference texture.
    void releaseViewTextures();

    bool blendWarned_ = false; // one warning per flight when the blend fails
    // The recorded plates' samples of the frame shown, read once per frame:
    // every viewport and every repaint of that frame draws from these.
    struct PlateSamples {
        const void* shot = nullptr;
        uint64_t shotId = 0;
        int frame = -1;
        std::vector<const void*> plates;
        std::vector<std::array<float, 6>> samples; // force, moment
    };
    PlateSamples plateSamples_;
    // The frames shown give the C heap's free pages back now and then: the
    // images and frame buffers made and freed while the tiled view plays
    // would otherwise leave the heap larger frame after frame.
    platform::HeapUpkeep heapUpkeep_;
    int upkeepFrame_ = -1;
};
