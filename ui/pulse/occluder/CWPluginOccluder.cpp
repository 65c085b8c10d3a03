/*
 * Manages the occluder masks of the shown shot: clearing them, storing them as PNG files and
 * handing them to the live actor initialisation. A change goes into the shot at once, while its
 * camera position is queued and a timer restarted; storeMasks() runs when the timer fires. It
 * first brings the files of the queued cameras in line with the shot's masks, then passes on the
 * cameras and background models of the whole shot. The target directory is settled when a change
 * is queued, not when it is written. Brush size and opacity are merely kept in the settings.
 */
#include "occluder/CWPluginOccluder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <unordered_map>

#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "core/buffer/BackgroundModelBuffer.h"
#include "core/camera/Camera.h"
#include "core/misc/SettingsAccess.h"
#include "core/misc/StringUtils.h"
#include "core/misc/log.h"
#include "core/stream/SafeFileWriter.h"
#include "io/video/VideoLoader.h"
#include "common/tracking/ActorInitializationLive.h"

namespace {

// Milliseconds between the last change and the store: a burst of changes is
// written once.
constexpr int STORE_DELAY_MS = 500;

using CameraMap = std::unordered_map<uint32_t, Camera>;
using BackgroundMap = std::unordered_map<uint32_t, std::shared_ptr<BackgroundModelBuffer>>;

// The image as PNG through a temporary file beside the target, renamed over
// it only once every byte was written: an interrupted store keeps the old
// mask. Three- and four-channel images are held as RGB(A) and go out as
// BGR(A), the order the shot reader expects.
bool writePngAtomically(const std::string& path, const cv::Mat& image) {
    cv::Mat out = image;
    if (image.channels() == 3) cv::cvtColor(image, out, cv::COLOR_RGB2BGR);
    else if (image.channels() == 4) cv::cvtColor(image, out, cv::COLOR_RGBA2BGRA);
    // The PNG is built in memory first, so an image that cannot be encoded never gets as far as
    // opening the target.
    std::vector<uchar> bytes;
    try {
        if (!cv::imencode(".png", out, bytes) || bytes.empty()) return false;
    } catch (const cv::Exception& e) {
        logWarning("Cannot encode %s: %s", path.c_str(), e.what());
        return false;
    }
    SafeFileWriter writer;
    if (!writer.open(path)) return false;
    // A short write, for instance on a full disk, must be marked before commit(), or the
    // incomplete file could replace the old mask.
    if (std::fwrite(bytes.data(), 1, bytes.size(), writer.file()) != bytes.size()) writer.markFailed();
    return writer.commit();
}

// The mask as one 8-bit channel, whatever the painter left in it.
cv::Mat singleChannel(const cv::Mat& mask) {
    cv::Mat out = mask;
    if (out.channels() == 3) cv::cvtColor(out, out, cv::COLOR_RGB2GRAY);
    else if (out.channels() == 4) cv::cvtColor(out, out, cv::COLOR_RGBA2GRAY);
    // Values are converted without scaling: 1.0 becomes 1 and 300 saturates to 255. A mask that is
    // already one 8-bit channel is returned sharing its pixels with the argument, so the result is
    // for reading only.
    if (out.depth() != CV_8U) out.convertTo(out, CV_8U);
    return out;
}

// False for a directory of that name as well as for a missing path.
bool fileExists(const std::string& path) { return QFileInfo(QString::fromStdString(path)).isFile(); }

} // namespace

CWPluginOccluder::CWPluginOccluder(CWInterface* interface) : CWPlugin(interface, "occluder", "") {
    auto* content = new QWidget();
    content->setObjectName("OccluderPanel");
    auto* layout = new QFormLayout(content);
    brushSize = new QSpinBox(content);
    brushSize->setObjectName("brushSize");
    // The range has to come before the value: a spin box starts with a maximum of 99 and would cut
    // a stored 300 down to it. Stored values outside 1 to 500 are clamped.
    brushSize->setRange(1, 500);
    brushSize->setValue(settingInt("occluder/brushSize", 20));
    opacity = new QSlider(Qt::Horizontal, content);
    opacity->setObjectName("opacity");
    opacity->setRange(0, 100);
    opacity->setValue(settingInt("occluder/opacity", 50));
    layout->addRow(tr("Brush Size:"), brushSize);
    layout->addRow(tr("Opacity:"), opacity);
    auto* buttons = new QHBoxLayout();
    clearButton = new QPushButton(tr("Clear"), content);
    clearButton->setObjectName("clear");
    clearAllButton = new QPushButton(tr("Clear All"), content);
    clearAllButton->setObjectName("clearAll");
    buttons->addWidget(clearButton);
    buttons->addWidget(clearAllButton);
    layout->addRow(buttons);
    createScrollPanel(content);

    // A single shot timer fires once per burst. The signals below are connected after the stored
    // values are set, so restoring them does not write them back to the settings.
    storeTimer.setSingleShot(true);
    storeTimer.setInterval(STORE_DELAY_MS);
    connect(&storeTimer, &QTimer::timeout, this, &CWPluginOccluder::storeMasks);
    connect(clearButton, &QPushButton::clicked, this, &CWPluginOccluder::clear);
    connect(clearAllButton, &QPushButton::clicked, this, &CWPluginOccluder::clearAll);
    connect(brushSize, QOverload<int>::of(&QSpinBox::valueChanged), this, &CWPluginOccluder::brushSizeChanged);
    connect(opacity, &QSlider::valueChanged, this, &CWPluginOccluder::opacityChanged);
    helpText = "<h1>Occluders</h1>Masks of the image regions where a static object hides people. "
               "Clear removes the mask of the camera shown in the viewport, Clear All the masks of every camera.";
    hasAdvancedMode = false;
}

CWPluginOccluder::~CWPluginOccluder() = default;

void CWPluginOccluder::brushSizeChanged(int) {
    try {
        UiSettings::instance().setInt("occluder/brushSize", brushSize->value());
    } catch (const std::exception& e) {
        logWarning("occluder: %s", e.what());
    }
}

void CWPluginOccluder::opacityChanged(int) {
    try {
        UiSettings::instance().setInt("occluder/opacity", opacity->value());
    } catch (const std::exception& e) {
        logWarning("occluder: %s", e.what());
    }
}

void CWPluginOccluder::clear() {
    try {
        CentralWindow* viewport = nullptr;
        // The focused viewport wins over the main one, so the mask removed belongs to the camera
        // the user is working in. A negative camera index means that no camera is shown and there
        // is nothing to clear.
        if (interface) viewport = interface->focusedViewport ? interface->focusedViewport : interface->mainViewport();
        const int position = viewport ? viewport->cameraIndex : -1;
        if (position < 0) return;
        Shot_p shot = CWInterface::shownShot();
        if (!shot || size_t(position) >= shot->cameras.size()) return;
        // An empty image stands for no mask. storeMasks() later finds it empty and deletes the
        // file instead of writing one.
        shot->setOccluder(unsigned(position), cv::Mat());
        scheduleStore(position);
    } catch (const std::exception& e) {
        logWarning("occluder: %s", e.what());
    }
}

void CWPluginOccluder::clearAll() {
    try {
        Shot* live = Shot::getLiveShot();
        Shot_p shot = CWInterface::shownShot();
        if (!live || !shot) return;
        for (size_t i = 0; i < live->cameras.size(); ++i) shot->setOccluder(unsigned(i), cv::Mat());
        scheduleStore(-1);
    } catch (const std::exception& e) {
        logWarning("occluder: %s", e.what());
    }
}

void CWPluginOccluder::scheduleStore(int cameraPosition) {
    Shot_p shot = CWInterface::shownShot();
    if (!shot) return;
    // A live shot stores into the general data directory, a recorded one beside its own files,
    // with defaultPath as the fallback when it has no directory.
    if (shot->isLiveShot()) targetDirectory = settingText("dataDirectory", "");
    else targetDirectory = !shot->directory.empty() ? shot->directory : shot->defaultPath;
    // -1 stands for all cameras and replaces the queue with every position of the shown shot. A
    // single position is added only if it is not waiting yet, so several changes to one camera
    // lead to one write.
    if (cameraPosition == -1) {
        pendingPositions.clear();
        for (size_t i = 0; i < shot->cameras.size(); ++i) pendingPositions.push_back(int(i));
    } else if (std::find(pendingPositions.begin(), pendingPositions.end(), cameraPosition) ==
               pendingPositions.end()) {
        pendingPositions.push_back(cameraPosition);
    }
    // start() on a running timer begins the 500 ms anew: changes at 0, 300 and 600 ms are stored
    // once, at about 1100 ms.
    storeTimer.start();
}

void CWPluginOccluder::storeMasks() {
    try {
        Shot_p shot = CWInterface::shownShot();
        if (!shot) return;
        const QString dir = QString::fromStdString(targetDirectory);
        if (targetDirectory.empty() || !QDir(dir).exists()) {
            // mkpath() also creates missing parent directories. If it fails, the queued positions
            // stay and are taken along by the next store.
            if (targetDirectory.empty() || !QDir().mkpath(dir)) {
                logWarning("Cannot create application data directory %s", targetDirectory.c_str());
                return;
            }
        }
        const bool live = shot->isLiveShot();
        std::map<unsigned, std::shared_ptr<BackgroundModelBuffer>> distorted;
        shot->getBackgroundModelsDistorted(distorted);
        const char* d = targetDirectory.c_str();
        for (int position : pendingPositions) {
            // Positions of another shot's camera list are out of this one's range.
            if (position < 0 || size_t(position) >= shot->cameras.size()) continue;
            VideoLoader* camera = shot->cameras[size_t(position)];
            if (!camera) continue;
            // A recorded shot numbers its camera files by the camera's place
            // among the recorded cameras, which differs from the list position
            // when a stream could not be opened.
            const unsigned place = unsigned(shot->recordedCameraPlace(size_t(position)));
            // Live masks are named by the camera's uid in hexadecimal, recorded ones by a place of
            // at least two digits: uid 255 gives occluderff.png, place 3 gives occluder03.png.
            const std::string maskPath = live ? formatString("%s/occluder%zx.png", d, size_t(camera->getUid()))
                                              : formatString("%s/occluder%02u.png", d, place);
            // The models are keyed by the camera number carried in the video frames, which need
            // not be the list position. A camera without a model is passed over and its mask file
            // left untouched.
            auto found = distorted.find(unsigned(camera->getCurrentVideoFrame().camera));
            if (found == distorted.end() || !found->second) continue;
            const BackgroundModelBuffer& model = *found->second;
            const cv::Mat mask = model.getOccluder();
            if (!mask.empty()) {
                if (!writePngAtomically(maskPath, singleChannel(mask)))
                    logWarning("Cannot write occluder mask %s", maskPath.c_str());
                if (live) continue;
                const std::string backgroundPath = formatString("%s/background%02u.png", d, place);
                // An existing background image is never replaced; the mask only makes sure that
                // one is there for a recorded shot.
                if (fileExists(backgroundPath)) continue;
                const cv::Mat& background = model.getBackgroundImage();
                // Without a background in the model a black image of the mask's size takes its
                // place, so both files have equal dimensions.
                const cv::Mat image = background.empty() ? cv::Mat(mask.rows, mask.cols, CV_8UC1, cv::Scalar(0))
                                                         : background;
                if (!writePngAtomically(backgroundPath, image))
                    logWarning("Cannot write background image %s", backgroundPath.c_str());
            } else if (fileExists(maskPath) && std::remove(maskPath.c_str()) != 0) {
                logWarning("Cannot delete occluder mask %s: %s", maskPath.c_str(), std::strerror(errno));
            }
        }
        // The next burst starts with an empty queue. The part below does not use it: all cameras
        // are handed over, not only the changed ones.
        targetDirectory.clear();
        pendingPositions.clear();

        CameraMap cameras;
        for (VideoLoader* camera : shot->cameras) {
            if (!camera) continue;
            std::shared_ptr<const Camera> record = camera->getCamera(-1);
            // Keyed by the same camera number as the background models, so the receiver can match
            // the two maps. The record is copied, and cameras without one are left out.
            if (record) cameras.emplace(uint32_t(camera->getCurrentVideoFrame().camera), *record);
        }
        std::map<unsigned, std::shared_ptr<BackgroundModelBuffer>> undistorted;
        // The files above hold the distorted models; the initialisation gets the undistorted ones.
        shot->getBackgroundModelsUndistorted(undistorted);
        // Only the pointers are copied, so the models themselves remain shared with the shot's
        // map.
        BackgroundMap backgrounds(undistorted.begin(), undistorted.end());
        ActorInitializationLive* initializer = ActorInitializationLive::getInstance();
        if (!initializer) {
            // Without a live initialiser (only tests make one) the masks live
            // on in the files and in the shot; nobody else needs them now.
            logNote("occluder: no live actor initialisation; masks not handed over");
            return;
        }
        initializer->setCamerasAndBackgrounds(cameras, backgrounds);
    } catch (const std::exception& e) {
        logWarning("occluder: storing the masks failed: %s", e.what());
    }
}
