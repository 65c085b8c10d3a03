#pragma once
// The output of a per-camera body-part detector for one camera image: per
// named feature group a stack of 8-bit feature maps (one per feature id; in
// the group "bodyParts" one per body part) at a resolution of their own, with
// the affine transformation from map pixels to camera-image pixels. Read-only
// once published; every operation returns new images or shared views.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "core/buffer/Buffer.h"

class ImageBuffer;

class BodyPartBuffer : public Buffer {
public:
    // Made only in memory, never packed.
    static constexpr int32_t TYPE_ID = 16;

    struct FeatureGroup {
        std::vector<int16_t> featureIds;
        std::vector<int32_t> blockIndex; // by feature id; negative: no block
        int32_t mapWidth = 0;
        int32_t mapHeight = 0;
    };
    struct FeatureData {
        cv::Mat maps;                      // 8-bit, the blocks stacked vertically
        float inverseTransformation[9]{1, 0, 0, 0, 1, 0, 0, 0, 1}; // column-major 3x3
    };

    explicit BodyPartBuffer(int64_t timestamp = 0) : Buffer(TYPE_ID, timestamp) {}
    uint32_t pack(uint8_t*, uint32_t) const override { return 0; }
    uint32_t unpack(const uint8_t*, uint32_t) override { return 0; }

    int32_t getCudaDeviceId() const { return cudaDeviceId; }
    const std::vector<int16_t>& getFeatureIds(const std::string& featureGroupName) const;
    cv::Size getFeatureSize(const std::string& featureGroupName) const;
    // Shares the pixels: the whole stack for id -1, else the id's block.
    cv::Mat getFeatureData(const std::string& featureGroupName, int16_t featureId) const;
    // 3x3 float, row-major as a cv::Mat.
    cv::Mat getInverseTransformation(const std::string& featureGroupName) const;
    cv::Mat getInverseAffine(const std::string& featureGroupName) const;
    // The feature's map warped to camera resolution (all maps stacked for -1).
    cv::Mat getFeatureImage(const std::string& featureGroupName, int16_t featureId) const;
    // The strongest body part per pixel (int32), or a coloured picture of it.
    cv::Mat getBodyPartImage(bool toImageResolution, bool colored) const;

    static cv::Mat visualize(const std::unordered_map<uint32_t, std::shared_ptr<ImageBuffer>>& images_,
                             const std::vector<std::shared_ptr<BodyPartBuffer>>& bpBuffers,
                             const std::string& featureGroupName);
    static cv::Mat visualize(const std::vector<std::shared_ptr<ImageBuffer>>& images_,
                             const std::vector<std::shared_ptr<BodyPartBuffer>>& bpBuffers,
                             const std::string& featureGroupName);

    int32_t cudaDeviceId = -1;
    uint32_t cameraId = 0;
    int32_t actorId = 0;
    int32_t imageWidth = 0;
    int32_t imageHeight = 0;
    std::map<std::string, FeatureGroup> featureGroups;
    std::map<std::string, FeatureData> featureData;
};
