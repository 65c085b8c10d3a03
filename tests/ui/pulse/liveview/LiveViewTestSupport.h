#pragma once
// What the live-view tests share: a shown window with the panel manager, its
// viewports and the live view; stand-in cameras and live streams.
#include <QImage>
#include <QMainWindow>
#include <QRect>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FixtureShot.h"
#include "common/framework/CWPlugin.h"
#include "core/camera/Camera.h"
#include "io/video/LiveImageStream.h"
#include "io/video/VideoLoader.h"

class CWInterface;
class CentralWindow;
class CWPluginLiveView;
class Shot;

namespace liveview_test {

// A panel that reports every GL phase it paints.
class CountingPanel : public CWPlugin {
public:
    explicit CountingPanel(CWInterface* cw) : CWPlugin(cw, "zzCounting", "") {}
    void paintGL(CentralWindow* v) override {
        if (onPaint) onPaint(v);
    }
    std::function<void(CentralWindow*)> onPaint;
};

// Makes the application before any widget exists.
struct ApplicationFirst {
    ApplicationFirst();
};

// A main window with the viewport area, the panel manager and an active live
// view, shown and with a GL context.
struct LiveViewWindow : ApplicationFirst {
    LiveViewWindow();
    ~LiveViewWindow();
    CWInterface& cw() { return *interface; }
    CentralWindow* viewport(size_t i);

    QMainWindow window;
    std::unique_ptr<CWInterface> interface;
    std::shared_ptr<CWPluginLiveView> panel;
    std::shared_ptr<CountingPanel> counter;
    std::function<void(CentralWindow*)> paintCounter;
};

// A recorded shot written by the fixture generator: two calibrated cameras of
// 30 frames whose frames show their number as a block code. Its actors are
// hidden: drawn over the image, they would cover the code.
struct FixtureShot {
    FixtureShot();
    QTemporaryDir dir;
    FixtureShotTruth truth;
    std::shared_ptr<Shot> shot;
    bool ok = false;
};

// Makes the shot (null: the live shot) active and announces it; the live shot
// again at the end.
struct ShotActivation {
    ShotActivation(CWInterface& cw, std::shared_ptr<Shot> shot);
    ~ShotActivation();
    CWInterface& cw;
};

// An open camera that answers every image request with a grey image of
// 640 x 480 pixels (its region of interest roi) and records the request. Its
// frame rate is one frame per microsecond, so the requested frame is the
// requested time.
class RecordingCamera : public VideoLoader {
public:
    explicit RecordingCamera(int number);
    bool open(const std::string&) override { return true; }
    void close() override {}
    const char* getLoaderName() override { return "RecordingCamera"; }
    bool canDecodeConcurrently() override { return true; }
    std::vector<std::string> getFileExtensions() override { return {}; }
    int32_t getStatus() override { return 4; }
    std::shared_ptr<ImageBuffer> decodeFrame(const videoframe_t&, int32_t) override { return nullptr; }
    std::shared_ptr<ImageBuffer> getImage(const videoframe_t& frame, bool undistort, int32_t level,
                                          bool useCache) override;
    // A calibration looking at the origin from 5 m, image aspect 0.75.
    static Camera record(const CamVec3& eye = CamVec3{0, 1500, 5000});

    int64_t lastTimestamp = -1;
    bool lastUndistort = false;
    int lastLevel = -1;
    QRect roi{0, 0, 640, 480};
};

// An open, calibrated camera at the position, looking at the origin.
void placeOpenCamera(Shot& shot, int number, const CamVec3& position);
// A recorded shot of n such cameras in a row (grey images of 640 x 480).
std::shared_ptr<Shot> standInShot(int n);
// Makes shot the active shot and tells the window, as opening it does.
void openShot(CWInterface& cw, std::shared_ptr<Shot> shot);
// The widget pixel of a world point in front of the viewport's camera.
bool projectToWidget(const CentralWindow& v, const CamVec3& p, float& px, float& py);
// The widget pixel a point behind the camera would land on, mirrored.
bool mirroredToWidget(const CentralWindow& v, const CamVec3& p, float& px, float& py);

// Live streams in the process-wide list for the life of the object; changes
// counts each stream's listener-change notifications.
struct StandInStreams {
    explicit StandInStreams(int n);
    ~StandInStreams();
    std::vector<std::shared_ptr<LiveImageStream>> list;
    std::atomic<int> changes[8];
};
std::shared_ptr<ImageBuffer> standInImage(int camera);

// Counts Qt's warnings about a texture freed without its context (or with a
// context it does not share), for the life of the object.
class TextureWarnings {
public:
    TextureWarnings();
    ~TextureWarnings();
    int count() const;
};

int countRed(const QImage& image, const QRect& area = QRect());
int countBright(const QImage& image, const QRect& area);
void saveShot(const QImage& image, const std::string& name);

} // namespace liveview_test

namespace uitest_log {
// Collects log lines; count waits until everything logged before it arrived.
class Capture {
public:
    Capture();
    ~Capture();
    int count(const std::string& text);
};
} // namespace uitest_log
