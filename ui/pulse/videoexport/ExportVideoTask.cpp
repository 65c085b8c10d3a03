/*
 * Renders the ticked cameras of the shown shot frame by frame in the viewport and writes them as
 * image files or as one video per camera. process() loops over the selection: it sets up the
 * viewport camera, expands the camera number into the name, opens the video if there is one, runs
 * through the frames, then puts the zoom back and completes the file. The frame loop announces
 * each position before rendering it and handles events after writing it, which lets a cancel in.
 * Failures to write are kept in failureText; the helpers above report theirs as a reason string
 * that is empty on success.
 */
#include "videoexport/ExportVideoTask.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QStandardPaths>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>

#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/shot/ExportLeftovers.h"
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
#include "videoexport/VideoExportFile.h"

namespace {

// The size test comes first because the start position would otherwise wrap around and make
// compare() throw.
bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Encodes the pixels by the target's extension and puts the file in place
// through a temporary name; the reason when a step fails, else empty.
std::string writeImageFile(const std::string& path, const cv::Mat& pixels) {
    std::vector<unsigned char> bytes;
    try {
        // JPEG has no alpha channel, so the fourth channel is dropped first. Every other extension
        // is encoded as PNG.
        if (endsWith(path, ".jpg") || endsWith(path, ".jpeg")) {
            cv::Mat bgr;
            cv::cvtColor(pixels, bgr, cv::COLOR_BGRA2BGR);
            if (!cv::imencode(".jpg", bgr, bytes)) return "the image could not be encoded";
        } else if (!cv::imencode(".png", pixels, bytes)) {
            return "the image could not be encoded";
        }
    } catch (const cv::Exception& e) {
        return std::string("the image could not be encoded: ") + e.what();
    }
    // The bytes go to a temporary name, and the rename comes after a successful close. A failure
    // half way thus leaves no truncated file under the target name.
    const std::string temporary = exportPartPath(path);
    FILE* f = std::fopen(temporary.c_str(), "wb");
    if (!f) return std::strerror(errno);
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // errno is saved at once, since later calls may change it, and the first error is the one
    // reported. fclose() is checked too, because buffered data may reach the disk only then and
    // fail, as on a full disk.
    int error = written ? 0 : errno;
    if (std::fclose(f) != 0 && !error) error = errno;
    if (!error && std::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error) {
        std::remove(temporary.c_str());
        return std::strerror(error);
    }
    return std::string();
}

// The folder of a file the export is about to write. The folder the export
// pattern names by default (the user's documents) is missing on a new
// account and is made; any other missing folder was typed and stays a
// failure the user is told of. The reason when the folder is not there.
std::string prepareFolder(const std::string& file) {
    const QFileInfo info(QString::fromStdString(file));
    const QString folder = info.absolutePath();
    if (QFileInfo(folder).isDir()) return std::string();
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Both paths are cleaned so that a trailing slash makes no difference. The match is exact: a
    // missing subfolder of the documents folder is reported and not created.
    if (documents.isEmpty() || QDir::cleanPath(folder) != QDir::cleanPath(documents))
        return "the folder " + folder.toStdString() + " does not exist";
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(folder.toStdString()), error);
    if (error) return "the folder " + folder.toStdString() + " could not be created: " + error.message();
    logNote("Shotmanagement: created the folder %s for the export", folder.toUtf8().constData());
    return std::string();
}

std::string shotLabel(Shot* shot) {
    std::string name = ShotMetaDataRegistry::instance().value(shot->shotId, "Name");
    if (name.empty()) name = shot->directory;
    return name;
}

// Shot frame of a camera frame: the camera's frame time at the shot's rate,
// rounded half up.
int shotFrameOf(VideoLoader* camera, const Rational& shotRate, int32_t cameraFrame) {
    // With a shot rate of 50, a camera frame stamped at 0.4 seconds gives shot frame 20.
    return int(frameOfTimestamp(0, shotRate, camera->frameTimestamp(cameraFrame)));
}

} // namespace

// The template has to fit the images flag: made for two expansions when images are written and for
// one when a video is. The shot is held as a plain pointer, so the caller has to keep it alive
// until process() returns.
ExportVideoTask::ExportVideoTask(const std::string& templ, int width, int height, Shot* shot, CWInterface* iface,
                                 bool images, const std::vector<unsigned char>& selection, bool inOut,
                                 bool cameraRange, bool cameraRate, bool distort, float zoom)
    : outputTemplate(templ), exportWidth(width), exportHeight(height), writeImages(images),
      cameraSelection(selection), useInOutRange(inOut), useCameraRange(cameraRange), useCameraFrameRate(cameraRate),
      distortOutput(distort), zoomFactor(zoom), shotToExport(shot), interface(iface) {}

// Just sets a flag, which process() reads before each frame and each camera. The frame in progress
// is still written, and a video begun is still completed.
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
    // Equal ids are enough, so a second object for the same shot is accepted.
    if (!shown || (shown.get() != shotToExport && shown->shotId != shotToExport->shotId)) {
        logWarning("Shotmanagement: the shot %s is not the one shown, its video is not exported",
                   shotLabel(shotToExport).c_str());
        return;
    }
    Shot& shot = *shotToExport;
    // The frame count is unsigned and is capped before the cast to int. An empty shot gives a last
    // frame of -1, so its frame loop does not run.
    const int duration = int(std::min<unsigned>(shot.durationInFrames(), 0x7fffffffu));
    int shotFirst = 0, shotLast = duration - 1;
    if (useInOutRange) {
        shotFirst = shot.inPoint;
        // The out-point is itself exported, and it is cut to the last frame of the shot.
        shotLast = std::min(shot.outPoint, duration - 1);
    }

    // The flying camera stays off while frames are rendered; every return below has to turn it on
    // again.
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

    std::set<std::string> imageFolders;
    int k = 0;
    for (size_t i = 0; i < cameraSelection.size(); ++i) {
        if (!cameraSelection[i]) continue;
        // A cancelled export writes nothing more, so no other file is touched.
        if (isCanceled) break;
        ++k;
        // A selection index past the cameras is the free 3D view. It gets camera number -1 and so
        // 0 in the file name, while camera 0 gets 1.
        VideoLoader* D = i < shot.cameras.size() ? shot.cameras[i] : nullptr;
        const int number = D ? int(i) : -1;
        Camera record("Camera");
        if (D) {
            std::shared_ptr<const Camera> calibration = D->getCamera(-1);
            if (calibration) record = *calibration;
        } else {
            record = V->camera;
        }
        // record is a copy, so the calibration itself keeps its zoom. The old value is put back
        // and handed to the viewport again once this camera is done or its video cannot be opened.
        const float keptZoom = record.zoom();
        record.setZoom(zoomFactor);
        V->setCamera(number, record);
        // For a video this is the final file name. For images it is still a template, in which the
        // frame number is filled in for every frame.
        const std::string base = expandExportTemplate(outputTemplate, number + 1);

        std::unique_ptr<VideoExportFile> writer;
        if (!writeImages) {
            // A camera's own frames play at the camera's rate.
            const Rational rate = D && useCameraFrameRate ? D->getFramerate() : shot.framerate;
            // The file is opened before anything is rendered, so a bad target shows at once. Such
            // a failure ends the whole export, whereas a failed write below ends only the current
            // camera.
            std::string reason = prepareFolder(base);
            if (reason.empty()) {
                writer = std::make_unique<VideoExportFile>(base, rate, quality);
                reason = writer->openFailure();
            }
            if (!reason.empty()) {
                logImportant("Shotmanagement: unable to open %s for writing", base.c_str());
                failureText = "The video " + base + " could not be written: " + reason + ".";
                writer.reset();
                record.setZoom(keptZoom);
                V->setCamera(number, record);
                V->setFlyingCameraEnabled(true);
                return;
            }
        }

        int F = shotFirst, L = shotLast;
        // The camera's own rate takes precedence over the other ranges: a then counts camera
        // frames from 0. Otherwise a counts shot frames. For a camera of 100 frames at 25 per
        // second, stamped from zero, in a shot at 50, the camera range is 0 to 198, while the
        // camera rate gives 100 frames.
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
            // This has to come before the render, so that receivers can move the scene to the
            // frame first. A queued connection on this thread would deliver the position too late.
            emit playbackPositionChanged(e);
            const QImage image = V->renderToFramebuffer(exportWidth, exportHeight);
            if (image.isNull()) {
                logWarning("Shotmanagement: failed to render frame %d", e);
                // A frame that fails to render is left out and the loop goes on: a video becomes
                // one frame shorter, an image sequence gets a gap in its numbers.
                ++done;
                continue;
            }
            if (writeImages) {
                // The matrix uses the memory of the QImage without a copy, so image has to outlive
                // it.
                cv::Mat pixels(image.height(), image.width(), CV_8UC4, const_cast<uchar*>(image.constBits()),
                               size_t(image.bytesPerLine()));
                if (distortOutput && D) pixels = D->distortMat(e, pixels, true);
                // The files are numbered by a, not by e: at the camera's rate they carry camera
                // frame numbers, otherwise shot frame numbers.
                const std::string file = expandExportTemplate(base, a);
                std::string reason = prepareFolder(file);
                // What a killed export left in the folder goes before the first image.
                const std::string folder = QFileInfo(QString::fromStdString(file)).absolutePath().toStdString();
                // insert() reports a folder as new just once, so the cleaning runs a single time
                // per folder. A folder that is not there does not get into the set.
                if (reason.empty() && imageFolders.insert(folder).second) removeAbandonedExportFiles(folder);
                if (reason.empty()) reason = writeImageFile(file, pixels);
                if (!reason.empty()) {
                    logWarning("Shotmanagement: failed to write image file %s", file.c_str());
                    failureText = "The image file " + file + " could not be written: " + reason + ".";
                    break;
                }
            } else {
                const QImage rgbImage = image.convertToFormat(QImage::Format_RGB888);
                cv::Mat rgb(rgbImage.height(), rgbImage.width(), CV_8UC3, const_cast<uchar*>(rgbImage.constBits()),
                            size_t(rgbImage.bytesPerLine()));
                if (distortOutput && D) rgb = D->distortMat(e, rgb, true);
                const size_t row = size_t(rgb.cols) * 3;
                const uint8_t* packed = rgb.data;
                // QImage pads its rows to multiples of four bytes: at a width of 638 a row has
                // 1914 bytes of pixels but takes 1916. The padding is removed by copying row by
                // row; without padding the data is used as it is.
                if (rgb.step[0] != row) {
                    packedRows.resize(row * size_t(rgb.rows));
                    for (int y = 0; y < rgb.rows; ++y) std::memcpy(&packedRows[row * size_t(y)], rgb.ptr(y), row);
                    packed = packedRows.data();
                }
                std::shared_ptr<ImageBuffer> frame = ImageBuffer::createFromImageData(
                    uint32_t(rgb.cols), uint32_t(rgb.rows), packed, true, 0, videoframe_t(), FULL, false);
                if (!writer->writeImage(frame)) {
                    logImportant("Shotmanagement: failed to write frame to video file %s", base.c_str());
                    const std::string refused = writer->writeFailure();
                    failureText = "The video " + base + " could not be written: " +
                                  (refused.empty() ? std::string("a frame was refused") : refused) + ".";
                    break;
                }
            }
            // Progress starts at 0 and ends at 1 for each camera anew. A range of a single frame
            // would divide by zero and counts as complete.
            setStatus(formatString("Camera %d / %d, Frame %d (%d / %d)", k, S, e, done, L - F + 1),
                      L == F ? 1.0 : double(a - F) / double(L - F));
            // Lets the interface repaint and deliver a cancel while this loop occupies the thread.
            QCoreApplication::processEvents();
            ++done;
        }

        // Reached after a full run, a cancel and a failed write alike, so the zoom is restored in
        // each case.
        record.setZoom(keptZoom);
        V->setCamera(number, record);
        if (writer) {
            // The header's frame count is the length players show: the frames
            // the file holds, fewer than the range after a cancel or a refused frame.
            std::string reason;
            // Read before finish(), so that a failure met while completing the file is not
            // mistaken for a refused frame.
            const bool refusedBefore = !writer->writeFailure().empty();
            if (!writer->finish(reason)) {
                logWarning("Shotmanagement: could not complete the video file %s", base.c_str());
                // A refused frame has said so already.
                if (!refusedBefore) failureText = "The video " + base + " could not be completed: " + reason + ".";
            }
            writer.reset();
        }
    }
    V->setFlyingCameraEnabled(true);
}
