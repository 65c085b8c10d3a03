#pragma once
// What the device-preview tests share: a window with the panel manager, its
// viewports and the preview panel; recorded cameras of a chosen size that
// count their image requests; a shot built from them.
#include <QGraphicsPixmapItem>
#include <QMainWindow>

#include <atomic>
#include <memory>
#include <string>

#include "camerapreview/CWPluginCameraPreview.h"
#include "common/framework/CWInterface.h"
#include "io/video/VideoLoader.h"

class Shot;

namespace preview_test {

// A recorded camera of the given size and host that answers each image request
// with a flat image of its level's size and counts the requests.
class SizedCamera : public VideoLoader {
public:
    SizedCamera(int number, uint32_t w, uint32_t h, std::string host = "localhost");
    bool open(const std::string&) override { return true; }
    void close() override {}
    const char* getLoaderName() override { return "SizedCamera"; }
    bool canDecodeConcurrently() override { return true; }
    std::vector<std::string> getFileExtensions() override { return {}; }
    std::string getHostName() const override { return host; }
    uint64_t getUid() override { return uid ? uid : VideoLoader::getUid(); }
    const char* getName() override { return displayName.empty() ? nullptr : displayName.c_str(); }
    std::shared_ptr<ImageBuffer> decodeFrame(const videoframe_t&, int32_t) override { return nullptr; }
    std::shared_ptr<ImageBuffer> getImage(const videoframe_t& frame, bool undistort, int32_t level,
                                          bool useCache) override;
    std::shared_ptr<ImageBuffer> getImage() override;
    std::string host;
    std::string displayName;
    uint64_t uid = 0;
    std::atomic<int> requests{0};
    int lastLevel = -1;
    uint8_t grey = 128;
};

// Makes the application before any widget exists.
struct AppFirst {
    AppFirst();
};

// A shown main window (1000 x 900) with four viewports and the panel docked.
struct PreviewWindow : AppFirst {
    PreviewWindow();
    ~PreviewWindow();
    QMainWindow window;
    std::unique_ptr<CWInterface> cw;
    std::shared_ptr<CWPluginCameraPreview> panel;
    double clock = 100.0;
};

// Makes the shot active and announces it; no active shot again at the end.
struct Activation {
    Activation(CWInterface& cw, std::shared_ptr<Shot> shot);
    ~Activation();
    CWInterface& cw;
};

// The centre of a scene item in the view's widget coordinates.
QPoint viewPoint(CWPluginCameraPreview& panel, QGraphicsItem* item);
void savePanel(CWPluginCameraPreview& panel, const std::string& name);

} // namespace preview_test
