// Person masks of the camera images: by background subtraction, optionally
// with the skeleton prior and colour segmentation, occluded regions unknown.
#include <algorithm>
#include <map>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include "core/buffer/BackgroundModelBuffer.h"
#include "core/image/ImageBuffer.h"
#include "core/image/ImageBufferCv.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "opt/actorinit/ActorInitialization.h"

namespace {

// Grey value of pixels whose content the camera cannot see.
constexpr uint8_t UNKNOWN = 127;

// The grey row in all three channels of the mask row: cv::cvtColor's grey to
// colour, without the library's parallel loop, which costs more to start and
// stop than this work.
void replicateGrey(const uint8_t* grey, uint8_t* rgb, int width) {
    int x = 0;
#if CV_SIMD128
    for (; x + 16 <= width; x += 16) {
        const cv::v_uint8x16 g = cv::v_load(grey + x);
        cv::v_store_interleave(rgb + 3 * x, g, g, g);
    }
#endif
    for (; x < width; ++x) rgb[3 * x] = rgb[3 * x + 1] = rgb[3 * x + 2] = grey[x];
}

} // namespace

void maskPixelFromDataTerm(float d, uint8_t* pixel) {
    // Clamped before the truncation: the same result, and no out-of-range conversion.
    pixel[0] = uint8_t(std::min(std::max(25.0f * d + 127.0f + 0.49f, 0.0f), 255.0f));
    pixel[1] = pixel[2] = d > 0.0f ? 255 : 0;
}

std::shared_ptr<ImageBuffer> ActorInitialization::estimateMaskImage(const std::shared_ptr<ImageBuffer>& image,
                                                                    const SkeletonState* body,
                                                                    bool useColorSegmentation) {
    if (!image) {
        logWarning("ActorInitialization::estimateMaskImage input image is nullptr");
        return nullptr;
    }
    const int32_t cameraId = image->getCamera();
    const uint32_t key = uint32_t(cameraId);
    if (!mBackgrounds.count(key) || !mCameras.count(key)) {
        logWarning("ActorInitialization::estimateMaskImage bad input for image %d (%d background images, %d cameras).",
                   cameraId, int(mBackgrounds.size()), int(mCameras.size()));
        return nullptr;
    }
    if (image->getSourceType() == SOURCE_FLOAT_IMAGE)
        raiseError("ActorInitialization::estimateMaskImage not supported for depth at the moment!");
    if (!image->isUndistorted())
        logWarning("ActorInitialization::estimateMaskImage image is not undistorted! (cam = %d, frame = %d)", cameraId,
                   image->getVideoFrame().frame);
    const auto& backgrounds = mBackgrounds;
    VELLIM_CHECK(backgrounds.find(cameraId) != backgrounds.end());
    const std::shared_ptr<BackgroundModelBuffer>& model = backgrounds.at(key);

    const cv::Mat pixels = image->convertToOpenCV();
    cv::Mat D = computeDataTermFromBackgroundSubtraction(pixels, model, &mDataTermParameters, false);
    if (body) D += computeModelPrior(*body, mCameras.at(key), D.cols, D.rows, mModelPriorParameters);

    auto maskBuff = ImageBuffer::create(uint32_t(D.cols), uint32_t(D.rows), true, image->getTimestamp(),
                                        image->getVideoFrame(), image->getScale(), false);
    cv::Mat mask = maskBuff->convertToOpenCV();
    if (useColorSegmentation) {
        cv::Mat grey;
        mSegmentation->segment(pixels, D, grey, mSegmentationParameters);
        for (int y = 0; y < mask.rows; ++y) replicateGrey(grey.ptr<uint8_t>(y), mask.ptr<uint8_t>(y), mask.cols);
    } else {
        for (int y = 0; y < D.rows; ++y) {
            const float* d = D.ptr<float>(y);
            uint8_t* m = mask.ptr<uint8_t>(y);
            for (int x = 0; x < D.cols; ++x) maskPixelFromDataTerm(d[x], m + 3 * x);
        }
    }
    const cv::Mat& occluderImage = model->getOccluder();
    if (!occluderImage.empty()) {
        cv::Mat occluder = occluderImage.clone();
        if (occluder.size() != mask.size()) cv::resize(occluder, occluder, mask.size(), 0, 0, cv::INTER_LINEAR);
        if (occluder.channels() > 1) cv::cvtColor(occluder, occluder, cv::COLOR_RGB2GRAY);
        mask.setTo(cv::Scalar::all(UNKNOWN), occluder != 0);
    }
    VELLIM_CHECK(maskBuff != nullptr && maskBuff->getCpuData() != nullptr);
    maskBuff->setHasData(true);
    return maskBuff;
}

void ActorInitialization::updateMasks(multiposeData_t& pose, std::set<std::pair<uint32_t, int32_t>>& providedMasks,
                                      bool onlyProvidedMasks) {
    std::map<std::pair<uint32_t, int32_t>, std::shared_ptr<ImageBuffer>> present;
    for (const auto& m : pose.masks)
        if (m) present.emplace(std::make_pair(uint32_t(m->getCamera()), m->getVideoFrame().frame), m);

    pose.masks.assign(pose.images.size(), nullptr);
    // Markers derived earlier no longer match the masks.
    pose.sourceMarkers3D.reset();
    pose.sourceMarkers2D.reset();
    pose.sourceConstraintMarkers.reset();

    for (size_t j = 0; j < pose.images.size(); ++j) {
        const auto& image = pose.images[j];
        if (!image) continue;
        const auto key = std::make_pair(uint32_t(image->getCamera()), image->getVideoFrame().frame);
        const auto found = present.find(key);
        if (found != present.end())
            pose.masks[j] = found->second;
        else if (!onlyProvidedMasks && mBackgrounds.count(key.first))
            pose.masks[j] = estimateMaskImage(image, nullptr, false);
    }
    for (const auto& entry : present) providedMasks.insert(entry.first);
}
