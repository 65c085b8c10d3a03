#pragma once
// Colour histograms of a skeleton's proxies over hue, saturation and value, with
// the background histogram, their text in the skeleton file and the 8-bit
// tables baked from them for the tracker. Skeletons hold a set through a shared
// pointer and give every copy of a skeleton a deep copy of its own.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "core/skeleton/SkeletonTypes.h"

class VellimIStream;
class VellimOStream;
class Skeleton;

// One histogram; the bin of indices (h, s, v) is h + H * (s + S * v).
struct HistogramClassifier {
    Int3 histSize{16, 16, 16};
    std::array<uint8_t, 256> hueLookup{};
    std::array<uint8_t, 256> saturationLookup{};
    std::array<uint8_t, 256> valueLookup{};
    std::vector<float> hueEdges;
    std::vector<float> saturationEdges;
    std::vector<float> valueEdges;
    std::vector<float> binsCount;
    std::vector<float> binsNormalized;
    Float3 color{0, 0, 0};

    explicit HistogramClassifier(const Int3& size = Int3{16, 16, 16});

    // Sets the size, rebuilds the lookup tables and edges and empties both bin lists.
    void setHistSize(const Int3& size);
    size_t binCount() const { return binsNormalized.size(); }
    uint32_t binIndex(int h, int s, int v) const;

    // Spreads weight w over the 8 bins around the HSV colour (components in [0, 1]).
    void addSample(const Float3& hsv, float w);
    void normalize(bool smooth, bool computeColor);
    void computeColor();
};

// Base of the appearance models of the proxies.
class Classifiers {
public:
    virtual void prepare() {}
    virtual ~Classifiers() = default;
};

class HistogramClassifiers : public Classifiers {
public:
    std::vector<HistogramClassifier> histograms;
    std::vector<Float3> colors;
    HistogramClassifier background;
    Int3 histSize{16, 16, 16};
    bool isInitialized = false;
    bool isNewFormat = true;
    cv::Mat bakedTable;
    cv::Mat bakedTableTransposed;
    float bakedMidProbability = 0.0f;
    float bakedForegroundWeight = 0.0f;

    HistogramClassifiers(size_t count = 0, const Int3& size = Int3{16, 16, 16}, bool newFormat = true);
    // Deep copies (the baked tables included).
    explicit HistogramClassifiers(const HistogramClassifiers* tex);
    HistogramClassifiers(const HistogramClassifiers& other);
    HistogramClassifiers& operator=(const HistogramClassifiers& other);
    ~HistogramClassifiers() override;

    std::shared_ptr<HistogramClassifiers> subset(int startIndex, int count) const;
    void append(const HistogramClassifiers* ct);
    static bool equals(const HistogramClassifiers* a, const HistogramClassifiers* b);
    void removeHistogram(size_t i);
    const Int3& getHistogramSize() const { return histSize; }
    Float3 getColor(size_t i) const;
    size_t size() const { return histograms.size(); }

    // Text of the skeleton file: one histogram per line.
    static void printHistogram(const HistogramClassifier& h, VellimOStream& out);
    static void readHistogramText(HistogramClassifier& h, VellimIStream& in, bool isBackground);
    void writeHistogram(size_t i, VellimOStream& out) const;
    void writeBackground(VellimOStream& out) const;
    void readHistogram(size_t i, VellimIStream& in);
    void readBackground(VellimIStream& in);

    // Computations.
    void addSamples(size_t i, const std::vector<Float3>& rgbColors, const std::vector<float>& weights);
    void addBackgroundSamples(const std::vector<Float3>& rgbColors, float weight);
    void finalize(float foregroundWeight, float midProbability, bool smoothHistograms);
    void bake(float foregroundWeight, float midProbability);
    void getBaked(cv::Mat& table, cv::Mat& tableTransposed, float foregroundWeight, float midProbability);
    void setSmoothing(float foregroundWeight, float midProbability);
};

// Per bin, the largest foreground probability of all sets, as odds over an all-ones background.
std::shared_ptr<HistogramClassifiers> combineClassifiers(const std::vector<std::shared_ptr<HistogramClassifiers>>& classifiers,
                                                         float foregroundWeight, float midProbability);

// Rebuilds the classifiers of a merged skeleton from its actors' own skeletons.
void updateMergedSkeletonHistograms(Skeleton& mergedSkeleton,
                                    const std::map<uint32_t, std::shared_ptr<Skeleton>>& actors);

// The polynomial exponential used by the smoothing (E(0) = 1.0017247).
float histogramFastExp(float x);
