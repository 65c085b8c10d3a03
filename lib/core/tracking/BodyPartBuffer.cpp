/*
 * Looks up detector maps by group name, cuts single blocks out of the vertical stack, warps them
 * to camera resolution and combines them into label images or an overview mosaic. featureGroups
 * holds the layout of a group and featureData its pixels and transformation, so a group needs an
 * entry under the same name in both. getFeatureImage and getBodyPartImage build on the plain
 * getters, and visualize builds on getFeatureImage.
 */
#include "core/tracking/BodyPartBuffer.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "core/image/ImageBuffer.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"

namespace {
const char* const BODY_PARTS = "bodyParts";
constexpr int LARGEST_LABEL = 99;
} // namespace

const std::vector<int16_t>& BodyPartBuffer::getFeatureIds(const std::string& featureGroupName) const {
    auto fit = featureGroups.find(featureGroupName);
    VELLIM_CHECK(fit != featureGroups.end());
    return fit->second.featureIds;
}

cv::Size BodyPartBuffer::getFeatureSize(const std::string& featureGroupName) const {
    auto fit = featureGroups.find(featureGroupName);
    VELLIM_CHECK(fit != featureGroups.end());
    return cv::Size(fit->second.mapWidth, fit->second.mapHeight);
}

cv::Mat BodyPartBuffer::getFeatureData(const std::string& featureGroupName, int16_t featureId) const {
    auto fit2 = featureData.find(featureGroupName);
    VELLIM_CHECK(fit2 != featureData.end());
    auto fit = featureGroups.find(featureGroupName);
    VELLIM_CHECK(fit != featureGroups.end());
    // The whole stack is returned before blockIndex is consulted, so this works whatever the index
    // holds.
    if (featureId == -1) return fit2->second.maps;
    const FeatureGroup& g = fit->second;
    // Ids without a block give an empty header rather than rows outside the stack.
    if (featureId < 0 || size_t(featureId) >= g.blockIndex.size() || g.blockIndex[size_t(featureId)] < 0)
        return cv::Mat();
    const int h = g.mapHeight;
    const int block = g.blockIndex[size_t(featureId)];
    // The index alone is not enough, as the stack may be shorter than it claims: block 2 with
    // height 64 needs 192 rows.
    if ((block + 1) * h > fit2->second.maps.rows) return cv::Mat();
    return fit2->second.maps.rowRange(block * h, block * h + h);
}

cv::Mat BodyPartBuffer::getInverseTransformation(const std::string& featureGroupName) const {
    auto fit = featureData.find(featureGroupName);
    if (fit == featureData.end()) logNote("BodyPartBuffer::getInverseTransformation: %s", featureGroupName.c_str());
    VELLIM_CHECK(fit != featureData.end());
    cv::Mat M(3, 3, CV_32F);
    // The stored array is column-major, hence c * 3 + r: the x translation at index 6 lands in
    // M(0, 2).
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) M.at<float>(r, c) = fit->second.inverseTransformation[c * 3 + r];
    return M;
}

cv::Mat BodyPartBuffer::getInverseAffine(const std::string& featureGroupName) const {
    return getInverseTransformation(featureGroupName).rowRange(0, 2).clone();
}

cv::Mat BodyPartBuffer::getFeatureImage(const std::string& featureGroupName, int16_t featureId) const {
    auto fit = featureGroups.find(featureGroupName);
    VELLIM_CHECK(fit != featureGroups.end());
    // This is a fresh matrix, so the shift below does not alter the stored transformation.
    cv::Mat M = getInverseTransformation(featureGroupName);
    // Pixel centres: map (x + 0.5, y + 0.5) and take 0.5 off both results.
    M.at<float>(0, 2) += 0.5f * (M.at<float>(0, 0) + M.at<float>(0, 1)) - 0.5f;
    // With a plain scale of 4 each translation gains 0.5 * 4 - 0.5 = 1.5, so map pixel 0 lands at
    // image position 1.5, the middle of pixels 0 to 3.
    M.at<float>(1, 2) += 0.5f * (M.at<float>(1, 0) + M.at<float>(1, 1)) - 0.5f;
    const cv::Mat A = M.rowRange(0, 2).clone();
    const cv::Mat S = getFeatureData(featureGroupName, -1);
    const FeatureGroup& g = fit->second;
    const int h = g.mapHeight, W = imageWidth, H = imageHeight;
    // dst is a header onto result's pixels. It already has the output's size and type, so
    // warpAffine writes in place; a block missing from the stack leaves its area black.
    auto warp = [&](int block, cv::Mat dst) {
        if ((block + 1) * h > S.rows || h <= 0) return;
        // A is given in the direction from map to image, and warpAffine inverts it itself because
        // WARP_INVERSE_MAP is not set.
        cv::warpAffine(S.rowRange(block * h, block * h + h), dst, A, cv::Size(W, H), cv::INTER_LINEAR,
                       cv::BORDER_CONSTANT, cv::Scalar(0));
    };
    if (featureId == -1) {
        cv::Mat result = cv::Mat::zeros(int(g.featureIds.size()) * H, W, CV_8UC1);
        // Position i in featureIds is taken as block i, here and in getBodyPartImage, while a
        // single id goes through blockIndex; the two orders must agree.
        for (size_t i = 0; i < g.featureIds.size(); ++i) {
            cv::Mat dst = result.rowRange(int(i) * H, int(i) * H + H);
            warp(int(i), dst);
        }
        return result;
    }
    // An id without a block yields a black image here, not the empty one getFeatureData returns.
    cv::Mat result = cv::Mat::zeros(H, W, CV_8UC1);
    if (featureId >= 0 && size_t(featureId) < g.blockIndex.size() && g.blockIndex[size_t(featureId)] >= 0)
        warp(g.blockIndex[size_t(featureId)], result);
    return result;
}

cv::Mat BodyPartBuffer::getBodyPartImage(bool toImageResolution, bool colored) const {
    VELLIM_CHECK(featureGroups.find(BODY_PARTS) != featureGroups.end());
    const cv::Size size = getFeatureSize(BODY_PARTS);
    const int w = size.width, h = size.height;
    const cv::Mat S = getFeatureData(BODY_PARTS, -1);
    const std::vector<int16_t>& ids = getFeatureIds(BODY_PARTS);
    cv::Mat best = cv::Mat::zeros(h, w, CV_8UC1);
    cv::Mat labels = cv::Mat::zeros(h, w, CV_32SC1);
    int maxId = 0;
    for (size_t i = 0; i < ids.size(); ++i) {
        const int id = ids[i];
        // Skipped ids still occupy their block, because the row offset follows i and not the
        // number of ids used.
        if (id < 0 || id > LARGEST_LABEL) continue;
        if (int(i + 1) * h > S.rows) break;
        maxId = std::max(maxId, id);
        const cv::Mat block = S.rowRange(int(i) * h, int(i) * h + h);
        for (int y = 0; y < h; ++y) {
            const uint8_t* v = block.ptr<uint8_t>(y);
            uint8_t* b = best.ptr<uint8_t>(y);
            int32_t* l = labels.ptr<int32_t>(y);
            for (int x = 0; x < w; ++x) {
                // Map 0 counts inverted: a value of 200 there scores 55 and loses to a 90 in
                // another map.
                const int score = id == 0 ? 255 - v[x] : v[x];
                // Strictly greater, so a tie stays with the earlier id, and a pixel where every
                // score is 0 keeps label 0.
                if (score > b[x]) {
                    b[x] = uint8_t(score);
                    l[x] = id;
                }
            }
        }
    }
    if (!colored) {
        if (!toImageResolution) return labels;
        cv::Mat out;
        // Labels must not be blended: a mean of 2 and 6 would name part 4, so the nearest one is
        // taken.
        cv::warpAffine(labels, out, getInverseAffine(BODY_PARTS), cv::Size(imageWidth, imageHeight), cv::INTER_NEAREST,
                       cv::BORDER_CONSTANT, cv::Scalar(0));
        return out;
    }
    cv::Mat colour = cv::Mat::zeros(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int L = labels.at<int32_t>(y, x);
            if (L <= 0) continue;
            // OpenCV's 8-bit hue runs from 0 to 179, and dividing by maxId + 1 keeps the largest
            // label below 180. With maxId 17, label 9 gives 90 and label 17 gives 170. Label 0 was
            // skipped and stays black.
            const float hue = 180.0f / float(maxId + 1) * float(L) + 0.49f;
            colour.at<cv::Vec3b>(y, x) = cv::Vec3b(uint8_t(int(hue)), 255, 255);
        }
    cv::cvtColor(colour, colour, cv::COLOR_HSV2RGB);
    if (!toImageResolution) return colour;
    cv::Mat out;
    cv::warpAffine(colour, out, getInverseAffine(BODY_PARTS), cv::Size(imageWidth, imageHeight), cv::INTER_LINEAR,
                   cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0));
    return out;
}

cv::Mat BodyPartBuffer::visualize(const std::unordered_map<uint32_t, std::shared_ptr<ImageBuffer>>& images_,
                                  const std::vector<std::shared_ptr<BodyPartBuffer>>& bpBuffers,
                                  const std::string& featureGroupName) {
    if (bpBuffers.empty()) return cv::Mat();
    // The first buffer fixes the number of columns; the check in the loop below holds the others
    // to it.
    const size_t numFeatures = bpBuffers[0]->getFeatureIds(featureGroupName).size();
    int totalHeight = 0, maxWidth = 0;
    for (const auto& bp : bpBuffers) {
        auto imgFit = images_.find(bp->cameraId);
        VELLIM_CHECK(imgFit != images_.end());
        totalHeight += int(imgFit->second->getHeight());
        maxWidth = std::max(maxWidth, int(imgFit->second->getWidth()));
    }
    // Each buffer gets a band as high as its image, with the camera image first and one column per
    // feature after it. Two 640x480 images with 3 features make 2560 x 960 pixels.
    cv::Mat mosaic = cv::Mat::zeros(totalHeight, maxWidth * int(numFeatures + 1), CV_8UC3);
    int y0 = 0;
    for (size_t i = 0; i < bpBuffers.size(); ++i) {
        // The first loop has checked that every camera id is present, so find can be dereferenced
        // directly.
        const std::shared_ptr<ImageBuffer>& image = images_.find(bpBuffers[i]->cameraId)->second;
        const cv::Mat img = image->convertToOpenCV();
        const int W = img.cols, H = img.rows;
        // F is sized by the buffer's imageWidth and imageHeight; these must equal W and H, since
        // the blocks are cut in steps of H and mul needs equal sizes.
        const cv::Mat F = bpBuffers[i]->getFeatureImage(featureGroupName, -1);
        VELLIM_CHECK(bpBuffers[i]->getFeatureIds(featureGroupName).size() == numFeatures);
        img.copyTo(mosaic(cv::Rect(0, y0, W, H)));
        cv::Mat imgF;
        // convertTo changes the depth but not the channel count, so the image must already have
        // three channels to match the weights.
        img.convertTo(imgF, CV_32FC3);
        cv::Mat F3, alpha;
        cv::cvtColor(F, F3, cv::COLOR_GRAY2BGR);
        // Together with the clamp below this turns map values into weights: up to 128 gives 0, 192
        // gives 0.5 and 255 about 0.99.
        F3.convertTo(alpha, CV_32FC3, 1.0 / 128.0, -1.0);
        alpha = cv::max(alpha, 0.0);
        alpha = alpha * 0.5 + cv::Scalar(0.5, 0, 0);
        cv::Mat inv = cv::Scalar(1, 1, 1) - alpha;
        cv::Mat heat8, heat;
        cv::applyColorMap(255 - F, heat8, cv::COLORMAP_JET);
        heat8.convertTo(heat, CV_32FC3);
        for (size_t j = 0; j < numFeatures; ++j) {
            const cv::Range rows(int(j) * H, int(j) * H + H);
            cv::Mat out = imgF.mul(inv.rowRange(rows)) + heat.rowRange(rows).mul(alpha.rowRange(rows));
            cv::Mat out8;
            out.convertTo(out8, CV_8UC3);
            // Columns are maxWidth apart, so a narrower image leaves a black strip at its right.
            out8.copyTo(mosaic(cv::Rect(maxWidth * int(j + 1), y0, W, H)));
        }
        y0 += H;
    }
    return mosaic;
}

cv::Mat BodyPartBuffer::visualize(const std::vector<std::shared_ptr<ImageBuffer>>& images_,
                                  const std::vector<std::shared_ptr<BodyPartBuffer>>& bpBuffers,
                                  const std::string& featureGroupName) {
    std::unordered_map<uint32_t, std::shared_ptr<ImageBuffer>> byCamera;
    // If two images carry the same camera number, the later one replaces the earlier.
    for (const auto& im : images_) byCamera[uint32_t(im->getVideoFrame().camera)] = im;
    return visualize(byCamera, bpBuffers, featureGroupName);
}
