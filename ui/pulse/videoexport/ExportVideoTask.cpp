#include "videoexport/ExportVideoTask.h"

#include <QCoreApplication>
#include <QImage>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "core/camera/Camera.h"
#include "core/image/ImageBuffer.h"
#include "core/misc/Rational.h"
#include "core/misc/StringUtils.h"
#include "core/misc/log.h"
#include "io/shot/FileSystemDatabase.h"
#include "io/video/VideoLoader.h"
#include "io/video/VideoWriter.h"
#include "videoexport/ExportVideoDialog.h"

namespace {

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string partName(const std::string& target) { return target + ".part"; }

// Encodes the pixels by the target's extension and puts the file in place
// through a temporary name; false when any step fails.
bool writeImageFile(const std::string& path, const cv::Mat& pixels) {
    std::vector<unsigned char> bytes;
    try {
        if (endsWith(path, ".jpg") || endsWith(path, ".jpeg")) {
            cv::Mat bgr;
            cv::cvtColor(pixels, bgr, cv::COLOR_BGRA2BGR);
            if (!cv::imencode(".jpg", bgr, bytes)) return false;
        } else if (!cv::imencode(".png", pixels, bytes)) {
            return false;
        }
    } catch (const cv::Exception&) {
        return false;
    }
    const std::string temporary = partName(path);
    FILE* f = std::fopen(temporary.c_str(), "wb");
    if (!f) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

std::string shotLabel(Shot* shot) {
    std::string name = ShotMetaDataRegistry::instance().value(shot->shotId, "Name");
    if (name.empty()) name = shot->directory;
    return name;
}

// Shot frame of a camera frame: the camera's frame time at the shot's rate,
// rounded half up.
int shotFrameOf(VideoLoader* camera, const Rational& shotRate, int32_t cameraFrame) {
    return int(frameOfTimestamp(0, shotRate, camera->frameTimestamp(cameraFrame)));
}

} // namespace

ExportVideoTask::ExportVideoTask(const std::string& templ, int width, int height, Shot* shot, CWInterface* iface,
                                 bool images, const std::vector<unsigned char>& selection, bool inOut,
                                 bool cameraRange, bool cameraRate, bool distort, float zoom)
    : outputTemplate(templ), exportWidth(width), exportHeight(height), writeImages(images),
      cameraSelection(selection), useInOutRange(inOut), useCameraRange(cameraRange), useCameraFrameRate(cameraRate),
      distortOutput(distort), zoomFactor(zoom), shotToExport(shot), interface(iface) {}

void ExportVideoTask::canceled() { isCanceled = true; }

void ExportVideoTask::process() {
    CentralWindow* V = interface ? interface->mainViewport() : nullptr;
    if (!V || !shotToExport) {
        logWarning("Shotmanagement: no viewport or shot to export the video from");
        return;
    }
    // The viewport draws the shot that is shown; any other shot would export
    // that one's scene under this one's names.
    const Shot_p shown = CWInterface::shownShot();
    if (!shown || (shown.get() != shotToExport && shown->shotId != shotToExport->shotId)) {
        logWarning("Shotmanagement: the shot %s is not the one shown, its video is not exported",
                   shotLabel(shotToExport).c_str());
        return;
    }
    Shot& shot = *shotToExport;
    const int duration = int(std::min<unsigned>(shot.durationInFrames(), 0x7fffffffu));
    int shotFirst = 0, shotLast = duration - 1;
    if (useInOutRange) {
        shotFirst = shot.inPoint;
        shotLast = std::min(shot.outPoint, duration - 1);
    }

    V->setFlyingCameraEnabled(false);
    if (cameraSelection.empty()) {
        V->setFlyingCameraEnabled(true);
        return;
    }
    int S = 0;
    for (unsigned char c : cameraSelection)
        if (c) ++S;
    UiSettings& settings = UiSettings::instance();
    settings.defineInt("recording/videoQuality", 85);
    const int quality = std::max(1, std::min(100, int(settings.getInt("recording/videoQuality"))));

    int k = 0;
    for (size_t i = 0; i < cameraSelection.size(); ++i) {
        if (!cameraSelection[i]) continue;
        // A cancelled export writes nothing more, so no other file is touched.
        if (isCanceled) break;
        ++k;
        VideoLoader* D = i < shot.cameras.size() ? shot.cameras[i] : nullptr;
        const int number = D ? int(i) : -1;
        Camera record("Camera");
        if (D) {
            std::shared_ptr<const Camera> calibration = D->getCamera(-1);
            if (calibration) record = *calibration;
        } else {
            record = V->camera;
        }
        const float keptZoom = record.zoom();
        record.setZoom(zoomFactor);
        V->setCamera(number, record);
        const std::string base = expandExportTemplate(outputTemplate, number + 1);

        std::unique_ptr<VideoWriterMJPEG> writer;
        if (!writeImages) {
            // A camera's own frames play at the camera's rate.
            const Rational rate = D && useCameraFrameRate ? D->getFramerate() : shot.framerate;
            writer = std::make_unique<VideoWriterMJPEG>(partName(base), rate);
            if (!writer->isOpen()) {
                logImportant("Shotmanagement: unable to open %s for writing", base.c_str());
                writer.reset();
                std::remove(partName(base).c_str());
                record.setZoom(keptZoom);
                V->setCamera(number, record);
                V->setFlyingCameraEnabled(true);
                return;
            }
            writer->quality = quality;
        }

        int F = shotFirst, L = shotLast;
        if (D && useCameraFrameRate) {
            F = 0;
            L = D->getFrameCount() - 1;
        } else if (D && useCameraRange) {
            F = shotFrameOf(D, shot.framerate, 0);
            L = shotFrameOf(D, shot.framerate, D->getFrameCount() - 1);
        }

        int done = 0;
        for (int a = F; a <= L && !isCanceled; ++a) {
            const int e = D && useCameraFrameRate ? shotFrameOf(D, shot.framerate, a) : a;
            emit playbackPositionChanged(e);
            const QImage image = V->renderToFramebuffer(exportWidth, exportHeight);
            if (image.isNull()) {
                logWarning("Shotmanagement: failed to render frame %d", e);
                ++done;
                continue;
            }
            if (writeImages) {
                cv::Mat pixels(image.height(), image.width(), CV_8UC4, const_cast<uchar*>(image.constBits()),
                               size_t(image.bytesPerLine()));
                if (distortOutput && D) pixels = D->distortMat(e, pixels, true);
                const std::string file = expandExportTemplate(base, a);
                if (!writeImageFile(file, pixels)) {
                    logWarning("Shotmanagement: failed to write image file %s", file.c_str());
                    break;
                }
            } else {
                const QImage rgbImage = image.convertToFormat(QImage::Format_RGB888);
                cv::Mat rgb(rgbImage.height(), rgbImage.width(), CV_8UC3, const_cast<uchar*>(rgbImage.constBits()),
                            size_t(rgbImage.bytesPerLine()));
                if (distortOutput && D) rgb = D->distortMat(e, rgb, true);
                const size_t row = size_t(rgb.cols) * 3;
                const uint8_t* packed = rgb.data;
                if (rgb.step[0] != row) {
                    packedRows.resize(row * size_t(rgb.rows));
                    for (int y = 0; y < rgb.rows; ++y) std::memcpy(&packedRows[row * size_t(y)], rgb.ptr(y), row);
                    packed = packedRows.data();
                }
                std::shared_ptr<ImageBuffer> frame = ImageBuffer::createFromImageData(
                    uint32_t(rgb.cols), uint32_t(rgb.rows), packed, true, 0, videoframe_t(), FULL, false);
                if (!writer->writeImage(frame)) {
                    logImportant("Shotmanagement: failed to write frame to video file %s", base.c_str());
                    break;
                }
            }
            setStatus(formatString("Camera %d / %d, Frame %d (%d / %d)", k, S, e, done, L - F + 1),
                      L == F ? 1.0 : double(a - F) / double(L - F));
            QCoreApplication::processEvents();
            ++done;
        }

        record.setZoom(keptZoom);
        V->setCamera(number, record);
        if (writer) {
            // The header's frame count is the length players show: the frames
            // the file holds, fewer than the range after a cancel or a refused frame.
            const bool closed = writer->close(writer->getFramesWritten());
            writer.reset();
            if (!closed || std::rename(partName(base).c_str(), base.c_str()) != 0) {
                logWarning("Shotmanagement: could not complete the video file %s", base.c_str());
                std::remove(partName(base).c_str());
            }
        }
    }
    V->setFlyingCameraEnabled(true);
}
