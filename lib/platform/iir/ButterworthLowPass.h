#pragma once
// Order-2 Butterworth low-pass as a single Direct Form II biquad, designed by
// the bilinear transform with the cutoff prewarped, so that the digital filter
// has its -3 dB point exactly at the requested frequency. The same design as
// scipy.signal.butter(2, 2 * cutoff / sampleRate).
//
// setup() refuses what has no stable design with std::invalid_argument: a
// sample rate that is not a positive finite number, a cutoff that is not
// positive (a negative cutoff, or zero, which would divide by zero), and a
// cutoff above half the sample rate. A cutoff of exactly half the sample rate
// is accepted: its poles and zeros coincide at z = -1 and the section passes
// the signal through (up to rounding); callers that want a filter reduce their
// cutoff to half the rate and rely on that.
//
// A filter object holds its coefficients and its state; it is not shared
// between threads (build one per signal or per thread).
#include "platform/iir/Biquad.h"

namespace iir {

// The coefficients alone, for callers that run their own recursion.
BiquadCoefficients butterworthLowPass2(double sampleRate, double cutoff);

class ButterworthLowPass2 {
public:
    // Designs the section and clears the state.
    void setup(double sampleRate, double cutoff);
    // Clears the state, keeping the design.
    void reset() { m_state.reset(); }
    // One sample in, one sample out.
    double filter(double x) { return m_state.process(x, m_coefficients); }

    const BiquadCoefficients& coefficients() const { return m_coefficients; }
    const DirectFormII& state() const { return m_state; }

private:
    BiquadCoefficients m_coefficients;
    DirectFormII m_state;
};

} // namespace iir
