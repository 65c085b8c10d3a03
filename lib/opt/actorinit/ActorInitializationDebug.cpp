// Debug output of snapping and scaling: the poses' images with the projected
// joints, the raw images, the body-part images and a dump of a snap request.
// Nothing reads these files back.
#include <cinttypes>
#include <cmath>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/buffer/BackgroundModelBuffer.h"
#include "core/buffer/PoseBuffer.h"
#include "core/image/ImageBuffer.h"
#include "core/image/ImageBufferCv.h"
#include "core/misc/StringUtils.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/stream/VellimOStream.h"
#include "core/tracking/BodyPartBuffer.h"
#include "opt/actorinit/ActorInitialization.h"

namespace {

const char* yesNo(bool b) { return b ? "yes" : "no"; }

void writeImage(const std::string& path, const cv::Mat& image) {
    try {
        cv::imwrite(path, image);
    } catch (const cv::Exception&) {
        // Debug images are a convenience: a failed write loses nothing.
    }
}

} // namespace

void ActorInitialization::writeDebugImages(const std::string& folder, const std::vector<multiposeData_t>& poses,
                                           const std::shared_ptr<Skeleton>& skeleton) {
    logImportant("ActorInitialization::writeDebugImages!");
    if (!createDirectory(folder)) logWarning("Cannot create directory %s!", folder.c_str());
    for (size_t i = 0; i < poses.size(); ++i) {
        const multiposeData_t& pose = poses[i];
        std::vector<Float3> points;
        if (skeleton && pose.pose) {
            SkeletonState state(skeleton.get(), pose.pose->pose);
            points = state.jointPositions().jointPositions;
        }
        for (const auto& image : pose.images) {
            if (!image) continue;
            const uint32_t c = uint32_t(image->getCamera());
            cv::Mat drawing = image->convertToOpenCV().clone();
            const auto cam = mCameras.find(c);
            if (cam == mCameras.end() && !points.empty())
                logWarning("ActorInitialization::writeDebugImages: camera %u has no calibration, its joints are not "
                           "drawn",
                           c);
            if (cam != mCameras.end()) {
                const CamMat4& P = cam->second.getProjection();
                const float W = float(drawing.cols);
                for (const Float3& p : points) {
                    float h[3];
                    for (int r = 0; r < 3; ++r) h[r] = P(r, 0) * p[0] + P(r, 1) * p[1] + P(r, 2) * p[2] + P(r, 3);
                    const float u = h[0] / h[2] * W, v = h[1] / h[2] * W;
                    // Points behind the camera or far outside cannot be drawn.
                    if (!(h[2] > 0.0f) || !(std::fabs(u) < 1e6f) || !(std::fabs(v) < 1e6f)) continue;
                    cv::circle(drawing, cv::Point(int(u), int(v)), 2, cv::Scalar(255, 0, 0), 1, cv::LINE_8);
                }
            }
            cv::cvtColor(drawing, drawing, cv::COLOR_RGB2BGR);
            writeImage(formatString("%s/pose%u_dimage%u.png", folder.c_str(), unsigned(i), c), drawing);
            writeImage(formatString("%s/pose%u_dimage%u_RGB.png", folder.c_str(), unsigned(i), c),
                       image->convertToOpenCV());
        }
        for (const auto& entry : pose.bodyParts) {
            if (!entry.second) continue;
            writeImage(formatString("%s/pose%u_dimage%u_bp.png", folder.c_str(), unsigned(i), entry.second->cameraId),
                       entry.second->getBodyPartImage(true, true));
        }
    }
}

std::shared_ptr<VellimOStream> ActorInitialization::openDebugInfoFile(const debugOutput_t& debug) {
    if (!debug.enabled) return nullptr;
    const std::string path = formatString("%s/debugInfo.txt", debug.folder.c_str());
    try {
        return std::make_shared<VellimOFileStream>(path);
    } catch (const std::exception&) {
        logImportant("File %s could not be created", path.c_str());
        return nullptr;
    }
}

void ActorInitialization::printParameters(const std::shared_ptr<VellimOStream>& out,
                                          const std::vector<float>& scalingPose,
                                          std::map<uint32_t, std::shared_ptr<ImageBuffer>> images,
                                          std::map<uint32_t, std::shared_ptr<ImageBuffer>> providedMasks,
                                          const std::vector<std::array<float, 3>>& locations,
                                          const snapParams_t& r) {
    if (!out) return;
    out->printf("parameters:\n");
    out->printf("doScaling: %s\n", yesNo(r.doScaling));
    out->printf("hasColors: %s\n", yesNo(r.hasColors));
    out->printf("histogramSize: (%d, %d, %d)\n", r.histogramSize[0], r.histogramSize[1], r.histogramSize[2]);
    out->printf("location: (%g, %g, %g), radius: %g\n", double(r.location[0]), double(r.location[1]),
                double(r.location[2]), double(r.radius));
    out->printf("orientationAngle: %g\n", double(r.orientationAngle));
    out->printf("simThreshold: %g, foregroundWeight: %g\n", double(r.simThreshold), double(r.foregroundWeight));
    out->printf("symmetricColoring: %s\n", yesNo(r.symmetricColoring));
    out->printf("useFastOrientationFiltering: %s\n", yesNo(r.useFastOrientationFiltering));
    out->printf("useOnlyProvidedMasks: %s\n\n", yesNo(r.useOnlyProvidedMasks));
    out->printf("numCameras: %u\n", unsigned(mCameras.size()));
    out->printf("Backgrounds: ");
    for (const auto& b : mBackgrounds)
        if (b.second) out->printf("%u  ", b.first);
    out->printf("\nImages: ");
    for (const auto& i : images) out->printf("%u  ", i.first);
    out->printf("\nProvidedMasks: ");
    for (const auto& m : providedMasks) out->printf("%u  ", m.first);
    out->printf("\nscaling pose:\n");
    for (size_t i = 0; i < scalingPose.size(); ++i) out->printf("dof %u: %g\n", unsigned(i), double(scalingPose[i]));
    out->printf("\ntrackedCharactersLocations:\n");
    for (const auto& l : locations) out->printf("(%g, %g, %g)", double(l[0]), double(l[1]), double(l[2]));
    out->printf("\n\n");
}
