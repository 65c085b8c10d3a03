#pragma once
// Butterworth band-pass of order 1 to 10 for chart curves, designed the
// classical way: the analog Butterworth prototype, the low-pass to band-pass
// transform, and the bilinear transform with both band edges prewarped, so the
// digital filter has its -3 dB points exactly at the requested cut-offs (the
// design of scipy.signal.butter(order, [low, high], 'bandpass')). A band-pass
// of order N has 2N poles and runs as N cascaded second-order sections in
// Direct Form II, all in double precision.
//
// The edges the chart filter panel can ask for keep working:
// - a low cut of 0 gives the order-N low-pass at the high cut;
// - a high cut at or above half the sample rate gives the order-N high-pass at
//   the low cut;
// setup() refuses with std::invalid_argument what has no design: an order
// outside 1..10, a sample rate that is not a positive finite number, a
// negative or non-finite cut, a low cut at or above the high cut, a low cut at
// or above half the rate, and a low cut of 0 with the high cut at or above
// half the rate (that would pass everything).
//
// A filter object holds its sections and their state; it is not shared
// between threads.
#include "platform/iir/Biquad.h"

#include <cstddef>
#include <vector>

namespace iir {

class ButterworthBandPass {
public:
    static constexpr int MAX_ORDER = 10;

    // Designs the sections and clears the state.
    void setup(int order, double sampleRate, double lowCut, double highCut);
    void reset();
    double filter(double x) {
        for (size_t i = 0; i < m_sections.size(); ++i) x = m_state[i].process(x, m_sections[i]);
        return x;
    }
    // Filters a series in place from rest.
    void filterInPlace(float* values, size_t count);
    void filterInPlace(double* values, size_t count);

    const std::vector<BiquadCoefficients>& sections() const { return m_sections; }

private:
    std::vector<BiquadCoefficients> m_sections;
    std::vector<DirectFormII> m_state;
};

} // namespace iir
