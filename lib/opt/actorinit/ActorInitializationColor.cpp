// The person's colour model: every usable camera view of every pose, with its
// mask, body-part labels, camera and pose, goes to the colour estimation; the
// model it learns is set on the skeleton.
#include <opencv2/imgcodecs.hpp>

#include "core/buffer/PoseBuffer.h"
#include "core/image/ImageBuffer.h"
#include "core/image/ImageBufferCv.h"
#include "core/misc/StringUtils.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/tracking/BodyPartBuffer.h"
#include "core/tracking/ColorEstimation.h"
#include "opt/actorinit/ActorInitialization.h"

namespace {

void writeDebugImage(const std::string& path, const cv::Mat& pixels) {
    try {
        cv::imwrite(path, pixels);
    } catch (const cv::Exception&) {
        // Debug pictures only: a failed write loses nothing.
    }
}

// The label image of the camera's body-part buffer in the pose, or empty.
cv::Mat bodyPartLabels(const multiposeData_t& pose, int32_t cameraId) {
    for (const auto& entry : pose.bodyParts) {
        const std::shared_ptr<BodyPartBuffer>& bp = entry.second;
        if (!bp || bp->cameraId != uint32_t(cameraId)) continue;
        if (!bp->featureGroups.count("bodyParts")) return cv::Mat();
        return bp->getBodyPartImage(true, false);
    }
    return cv::Mat();
}

} // namespace

void ActorInitialization::colorActor(const std::shared_ptr<Skeleton>& skeleton,
                                     const std::vector<multiposeData_t>& poses, const colorParams_t& ecp,
                                     const std::string& debugFolder, const std::atomic<int>* cancel) {
    VELLIM_CHECK(skeleton != nullptr);
    for (int i = 0; i < 3; ++i) VELLIM_CHECK((ecp.histogramSize[i] & 15) == 0 && ecp.histogramSize[i] > 0);

    std::vector<ColorEstimationView> views;
    for (const multiposeData_t& pose : poses) {
        const size_t n = std::min(pose.images.size(), pose.masks.size());
        for (size_t k = 0; k < n; ++k) {
            const std::shared_ptr<ImageBuffer>& image = pose.images[k];
            const std::shared_ptr<ImageBuffer>& mask = pose.masks[k];
            if (!image || !mask) continue;
            if (!debugFolder.empty()) {
                // Named by the view only: a later pose overwrites an earlier one's files.
                writeDebugImage(formatString("%s/colorMask%d.png", debugFolder.c_str(), int(k)), mask->convertToOpenCV());
                writeDebugImage(formatString("%s/colorImage%d.jpg", debugFolder.c_str(), int(k)),
                                image->convertToOpenCV());
            }
            // A view without calibration cannot be projected; colouring it through
            // a made-up camera would teach the model the wrong pixels.
            const auto cam = mCameras.find(uint32_t(image->getCamera()));
            if (cam == mCameras.end()) {
                logWarning("ActorInitialization::colorActor: camera %d has no calibration, its view is not used",
                           image->getCamera());
                continue;
            }
            ColorEstimationView view;
            view.image = image;
            view.mask = mask;
            view.bodyPartLabels = bodyPartLabels(pose, image->getCamera());
            view.camera = cam->second;
            if (pose.pose) view.pose = pose.pose->pose;
            views.push_back(std::move(view));
        }
    }

    ColoringOptions options;
    options.symmetric = ecp.symmetric;
    options.histSize = Int3{ecp.histogramSize[0], ecp.histogramSize[1], ecp.histogramSize[2]};
    options.classifierWeight = ecp.classifierWeight;
    options.classifierThreshold = ecp.classifierThreshold;
    options.smoothHistograms = ecp.smoothHistograms;
    options.update = ecp.update;
    options.fast = ecp.fast;
    options.sampleWeight = ecp.sampleWeight;
    // The estimation reads a plain flag; it sees the request as it stands now.
    const int32_t cancelled = cancel ? int32_t(cancel->load()) : 0;
    skeleton->setClassifiers(estimateColors(*skeleton, views, options, &cancelled, nullptr, nullptr));
}
