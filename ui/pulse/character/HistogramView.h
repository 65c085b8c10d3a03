#pragma once
// The colour-histogram painting mode: how well each body part stands out from
// the background by colour. Proxies become spheres from green (the part's
// colours hardly occur in the background) to red (strong overlap); the free
// 3-D view also shows the background, mean-part and overlap histograms as
// point clouds in three colour spaces (HSV, opponent colours, RGB).
#include <array>
#include <vector>

class CentralWindow;
class RenderSkeleton;
class SkeletonState;
struct HistogramClassifier;

// Overlap (sum of per-bin minima with the background) at which a part is red.
constexpr float HISTOGRAM_OVERLAP_SCALE = 0.1f;

// Green at no overlap, red from HISTOGRAM_OVERLAP_SCALE on, smoothstep between.
std::array<float, 3> overlapColour(float overlap);

// The bin of a colour (each channel 0..1) by the direct rule, with the bin
// tables' answer compared: the first mismatch of the run is logged once.
// Channels of exactly 1.0, or codes past the tables' end, land in the last bin.
int histogramBinIndex(float u, float v, float w, const HistogramClassifier& layout);
// Forgets that a mismatch was reported (tests).
void resetHistogramBinWarning();

// One point of the cloud: colour, weight, position, depth along the view.
struct HistogramPoint {
    float r, g, b, weight, x, y, z, depth;
};

// The colours of the proxies of the posed state (white for a proxy without
// a classifier of the background's length) and the sum of their histograms.
// Empty without an appearance model.
std::vector<std::array<float, 3>> proxyOverlapColours(const SkeletonState& state, std::vector<float>* sum = nullptr);

// Builds the cloud (unsorted) for a camera at position p looking along d.
std::vector<HistogramPoint> histogramCloud(const SkeletonState& state, const std::array<float, 3>& p,
                                           const std::array<float, 3>& d);

// Draws the mode for one actor into the current GL context.
void drawHistogramView(RenderSkeleton& renderer, const SkeletonState& state, float alpha, const CentralWindow& viewport);
