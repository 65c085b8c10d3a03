#pragma once
// One curve filter with its parameters and, once applied to a curve, its
// output. The chart keeps its pre and post filters as such records; each
// curve keeps its own copies, each holding what it produced.
//
// Parameters by kind (slots of params):
//   Polygon               0..2 axis weights; points3Da the curve's 3-D point per
//                         sample, points3Db the polygon's corners
//   Multiply/Add Single   0 factor or addend; Multiply Add Single 0 factor, 1 addend
//   Bilateral Filter      0 diameter, 1 sigma of values, 2 sigma of space
//   Gaussian Blur         0 kernel size (made odd), 1 sigma
//   Blur                  0 kernel size (at least 1)
//   Median Blur           0 aperture (3 or 5)
//   (Double) Butterworth  0 order 1..10, 1 low cut, 2 high cut, 3 sample rate
//                         (set from the curve's frame rate when applied)
//   Root Mean Square      0 window (looking forward)
#include "platform/iir/ButterworthBandPass.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

typedef std::array<float, 3> ChartPoint3;

struct CurveFilter {
    int32_t filterType = 0;
    std::vector<float> params;
    std::vector<ChartPoint3> points3Da;
    std::vector<ChartPoint3> points3Db;
    std::vector<float> filtered;
    // The last application succeeded; false in a filter read from text.
    bool applied = false;
    // The band-pass run extend continues, valid for the first `streamed`
    // input values; copied with filtered, which it belongs to.
    iir::ButterworthBandPass stream;
    size_t streamed = 0;
    bool streamValid = false;

    CurveFilter() = default;
    CurveFilter(int32_t type, std::vector<float> parameters) : filterType(type), params(std::move(parameters)) {}

    // Fills filtered and applied from the input; may correct the parameters
    // (kernel sizes) with a note. Returns applied.
    bool apply(const std::vector<float>& input);

    // Brings filtered up to date with an input that grew at its end, its
    // first `unchanged` values being those the last application saw, with
    // exactly what apply(input) would give. Only what the new values change
    // is computed: the point-wise kinds and the root mean square recompute
    // their last outputs, the single band-pass continues its run. False, with
    // nothing changed, for the kinds whose every output depends on the whole
    // series (blurs, the forward-backward band-pass), for parameters apply
    // refuses or corrects, and when the last application did not succeed:
    // the caller applies the filter then. unchangedOut: the length of the
    // output's prefix that kept its values.
    bool extend(const std::vector<float>& input, size_t unchanged, size_t& unchangedOut);

    // Equality by kind: the parameters that kind reads (NaN never equal).
    bool operator==(const CurveFilter& other) const;
    bool operator!=(const CurveFilter& other) const { return !(*this == other); }

    // The curve filter block; the reader throws ChartTextError on a missing
    // "filterType" or element entry and on a number that does not parse.
    std::string serializeToString(const std::string& sep, const std::string& end) const;
    void deserializeFromString(const std::string& text, const std::string& sep, const std::string& end);
};

// The signal steps of CurveFilter::apply.
// Band-pass from lowCut to highCut (see the header of the band-pass design for
// the edge cases); false with a note for an order outside 1..10, leaving the
// values as they were.
bool butterworthBandPass(std::vector<float>& values, float order, float lowCut, float highCut, float sampleRate);
bool polygonFilter(const std::vector<float>& input, std::vector<float>& output, const std::vector<ChartPoint3>& points,
                   const std::vector<ChartPoint3>& corners, int axisCode, float outsideValue);
bool rootMeanSquareFilter(const std::vector<float>& input, std::vector<float>& output, float window);
// How many outputs from the start the root mean square over a window computes
// for a series of n values; the ones after it are the input's.
size_t rootMeanSquareCount(size_t n, float window);
