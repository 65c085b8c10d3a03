#pragma once
// The CPU compute core. Once per frame it box-downsamples every image cell by
// its pixel step, compares each downsampled pixel's colour with the colour
// model of every proxy that reaches it (a similarity in [-1, 1]), and keeps the
// pixels similar to some proxy (or, with negative blobs, reached by a proxy of
// the cell's group) as image Gaussians with their (similarity, Gaussian,
// proxy) triples. Per evaluation it scores the projected proxies' overlap
// with those Gaussians and differentiates it down the skeleton's joints.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "core/tracking/CoreBase.h"

class Camera;

// The proxies of one posed state projected into one view, with the Jacobians
// of the projection and the derivative chains down to the root, built on
// first request per proxy.
class ProxyProjection {
public:
    using Vec4 = std::array<float, 4>;

    void project(const Camera& camera, const SkeletonState& state);
    void getJacobian(uint32_t proxy, float out[16]);
    void getDerivativeRange(uint32_t proxy, int32_t& first, int32_t& end);
    void computeDerivatives(uint32_t proxy);

    std::vector<int32_t> computed;
    std::vector<Vec4> derivatives;   // d(centre x, y, z, variance) / d(joint value)
    std::vector<int32_t> derivativeJoints;
    std::vector<std::pair<int32_t, int32_t>> derivativeRanges;
    std::vector<std::array<Vec4, 4>> jacobians; // rows: d(x, y, sigma, depth) / d(centre, variance)
    std::vector<Vec4> projected;                // x, y, sigma, sigma^2
    std::vector<float> depths;
    const SkeletonState* state = nullptr;
    Vec4 negRow2{0, 0, 0, 0};
    Vec4 row0{0, 0, 0, 0};
    Vec4 row1{0, 0, 0, 0};
    Vec4 depthRow{0, 0, 0, 0};
    float focal = 0.0f;
};

class CpuCore : public CoreBase {
public:
    CpuCore() = default;
    virtual ~CpuCore() = default;

    void computeSimilarities() override;
    float computeEnergy(uint32_t polyOrder, bool multiPose, const TimedStates& poses) override;
    void getBuffers(int32_t kind, std::vector<std::shared_ptr<GaussImageBuffer>>& gaussImages,
                    std::vector<std::shared_ptr<SimilarityBuffer>>& similarities) override;
    int32_t getDeviceIndex() override { return -1; }
    virtual void reservedCpuHook() {}

    // The overlap energy of one proxy with one image Gaussian; false (nothing
    // written) when the proxy lies outside the image or the pair is too far apart.
    bool computePairEnergy(const float* proxyPos, float proxySigma, const float* gaussPos, float gaussVariance,
                           float weight, float similarity, float maxY, float& energy, float* gradient) const;

    void calculateSimilarity(const ImageCell& cell);
    void sampleSimilarity(std::vector<float>& tSimilarity, const uint8_t* colour, const std::array<float, 4>& sample,
                          const std::vector<std::array<float, 4>>& proxies2d, const std::vector<float>& pruningRadii,
                          int32_t cameraId, const std::array<float, 3>& colorGains) const;

    int32_t lookupSerial = -1;
    float lookupThreshold = 0.0f;
    cv::Mat colorLookup;
    std::array<int32_t, 3> lookupBins{16, 16, 16};
    std::vector<std::shared_ptr<SimilarityBuffer>> simBuffers;

private:
    void refreshLookup();

    // The colour table bin by bin: a bin's bytes of all proxies side by side
    // (LOOKUP_BLOCK proxies a block, the last block padded with zeros). A
    // sample's corners are then a few cache lines wherever its proxies' rows
    // lie, instead of one line per proxy and corner in rows a table row apart,
    // which all compete for the same few cache sets.
    static constexpr size_t LOOKUP_BLOCK = 8;
    void buildLookupByBin();
    static void lookupBlock(const uint8_t* bytes, size_t stride, const int corner[8], const float cornerWeight[8],
                            int corners, float* out);
    std::vector<uint8_t> lookupByBin_;
    size_t lookupBlocks_ = 0;
    const uint8_t* lookupByBinOf_ = nullptr; // the colorLookup data it was built from

    // Colours met while one cell is sampled, with their table corners and, per
    // block of proxies, the similarities once looked up: samples of one colour
    // give a proxy the same similarity, and flat regions (the background above
    // all) repeat a handful of colours over most of a cell. A block is worked
    // out whole once one of its proxies asks (its sums side by side, each in
    // its own corner order). A slot's values count only where their stamp
    // equals the slot's generation, so a slot taken over by another colour
    // needs no clearing.
    struct ColourSlot {
        uint32_t key = ~0u; // packed bytes; ~0u: empty
        uint32_t generation = 0;
        int corners = 0;
        int corner[8] = {0};
        float cornerWeight[8] = {0};
    };
    static constexpr size_t COLOUR_SLOTS = 256;
    std::array<ColourSlot, COLOUR_SLOTS> colourSlots_;
    std::vector<uint32_t> colourStamps_;   // COLOUR_SLOTS x blocks
    std::vector<float> colourSimilarity_;  // COLOUR_SLOTS x blocks x LOOKUP_BLOCK
    uint32_t colourGeneration_ = 0;

    // Scratch of computeEnergy, kept between evaluations: an optimiser calls it
    // hundreds of times per frame, and fresh arrays each time cost page faults
    // and allocator traffic that grow with the threads running cores side by side.
    ProxyProjection projection_;
    std::vector<float> viewEnergy_, acc_, neg_, self_;
    std::vector<std::vector<float>> viewGradient_;
    std::vector<uint8_t> skipped_;
    std::vector<ProxyProjection::Vec4> proxyGradient_;
};

// Box average of pixelStep x pixelStep blocks (integer division per channel).
void downsampleImage(const cv::Mat& input, int pixelStep, cv::Size size, cv::Mat& output);
