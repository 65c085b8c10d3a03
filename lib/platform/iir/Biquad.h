#pragma once
// One second-order IIR section and its Direct Form II state: the building
// block of every filter this layer designs. A filter of higher order is a
// cascade of these sections, each with its own state.
//
// Transfer function of a section:
//   H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2)
// (a0 normalised to 1; a1 and a2 carry the sign of the denominator, as in
// scipy's and MATLAB's coefficient vectors).
//
// Everything is double precision: the stability of a low cutoff at a high
// sample rate depends on coefficients that float would round away.

namespace iir {

struct BiquadCoefficients {
    double b0 = 1.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
};

// Direct Form II: one delay line w shared by the feedback and the feed-forward
// part. w[n] = x[n] - a1 w[n-1] - a2 w[n-2]; y[n] = b0 w[n] + b1 w[n-1] + b2 w[n-2].
class DirectFormII {
public:
    void reset() { m_w1 = m_w2 = 0.0; }

    double process(double x, const BiquadCoefficients& c) {
        const double w = x - c.a1 * m_w1 - c.a2 * m_w2;
        const double y = c.b0 * w + c.b1 * m_w1 + c.b2 * m_w2;
        m_w2 = m_w1;
        m_w1 = w;
        return y;
    }

    double w1() const { return m_w1; }
    double w2() const { return m_w2; }

private:
    double m_w1 = 0.0;
    double m_w2 = 0.0;
};

} // namespace iir
