#include "platform/iir/ButterworthBandPass.h"

#include <cmath>
#include <complex>
#include <stdexcept>
#include <string>

namespace iir {

namespace {

typedef std::complex<double> cd;

constexpr double PI = 3.14159265358979323846;

// The analog frequency (rad/s) that the bilinear transform at sampleRate maps
// onto the digital frequency f (Hz).
double prewarp(double f, double sampleRate) { return 2.0 * sampleRate * std::tan(PI * f / sampleRate); }

cd bilinear(cd s, double fs2) { return (fs2 + s) / (fs2 - s); }

// Denominator of a section from its two digital poles (conjugate or both real).
void setPoles(BiquadCoefficients& c, cd z1, cd z2) {
    c.a1 = -(z1 + z2).real();
    c.a2 = (z1 * z2).real();
}

enum class Shape { BandPass, LowPass, HighPass };

} // namespace

void ButterworthBandPass::setup(int order, double sampleRate, double lowCut, double highCut) {
    if (order < 1 || order > MAX_ORDER)
        throw std::invalid_argument("Butterworth order must be from 1 to " + std::to_string(MAX_ORDER));
    if (!std::isfinite(sampleRate) || sampleRate <= 0.0)
        throw std::invalid_argument("Butterworth sample rate must be a positive number");
    if (!std::isfinite(lowCut) || !std::isfinite(highCut) || lowCut < 0.0 || highCut < 0.0)
        throw std::invalid_argument("Butterworth cut-offs must be non-negative numbers");
    if (lowCut >= highCut) throw std::invalid_argument("Butterworth low cut must lie below the high cut");
    const double nyquist = sampleRate / 2.0;
    if (lowCut >= nyquist) throw std::invalid_argument("Butterworth low cut must lie below half the sample rate");
    const bool lowOpen = lowCut == 0.0;
    const bool highOpen = highCut >= nyquist;
    if (lowOpen && highOpen) throw std::invalid_argument("Butterworth band covers every frequency");
    const Shape shape = lowOpen ? Shape::LowPass : highOpen ? Shape::HighPass : Shape::BandPass;

    const double fs2 = 2.0 * sampleRate;
    const int n = order;
    std::vector<BiquadCoefficients> sections;
    // Product over every analog pole of (fs2 - s), for the gain.
    cd poleProduct = 1.0;

    // Prototype poles -exp(j pi m / 2n), m = n-1, n-3, ... > 0 (each with its
    // conjugate), and -1 for odd n.
    std::vector<cd> prototype;
    for (int m = n - 1; m > 0; m -= 2) prototype.push_back(-std::exp(cd(0.0, PI * m / (2.0 * n))));
    const bool hasRealPole = n % 2 == 1;

    if (shape == Shape::BandPass) {
        const double w1 = prewarp(lowCut, sampleRate);
        const double w2 = prewarp(highCut, sampleRate);
        const double bw = w2 - w1;
        const double w0sq = w1 * w2;
        auto split = [&](cd p, cd& s1, cd& s2) {
            const cd q = p * (bw / 2.0);
            const cd d = std::sqrt(q * q - w0sq);
            s1 = q + d;
            s2 = q - d;
        };
        for (const cd& p : prototype) {
            cd s1, s2;
            split(p, s1, s2);
            for (const cd& s : {s1, s2}) {
                BiquadCoefficients c;
                setPoles(c, bilinear(s, fs2), bilinear(std::conj(s), fs2));
                sections.push_back(c);
                poleProduct *= (fs2 - s) * (fs2 - std::conj(s));
            }
        }
        if (hasRealPole) {
            cd s1, s2;
            split(cd(-1.0, 0.0), s1, s2);
            BiquadCoefficients c;
            setPoles(c, bilinear(s1, fs2), bilinear(s2, fs2));
            sections.push_back(c);
            poleProduct *= (fs2 - s1) * (fs2 - s2);
        }
        // n zeros at s = 0 (z = 1) and n at infinity (z = -1): 1 - z^-2 per section.
        const double gain = std::pow(bw * fs2, n) / poleProduct.real();
        const double perSection = std::pow(gain, 1.0 / sections.size());
        for (BiquadCoefficients& c : sections) {
            c.b0 = perSection;
            c.b1 = 0.0;
            c.b2 = -perSection;
        }
    } else {
        const bool low = shape == Shape::LowPass;
        const double wc = prewarp(low ? highCut : lowCut, sampleRate);
        auto analog = [&](cd p) { return low ? p * wc : cd(wc, 0.0) / p; };
        for (const cd& p : prototype) {
            const cd s = analog(p);
            BiquadCoefficients c;
            setPoles(c, bilinear(s, fs2), bilinear(std::conj(s), fs2));
            c.b0 = 1.0;
            c.b1 = low ? 2.0 : -2.0;
            c.b2 = 1.0;
            sections.push_back(c);
            poleProduct *= (fs2 - s) * (fs2 - std::conj(s));
        }
        if (hasRealPole) {
            const cd s = analog(cd(-1.0, 0.0));
            BiquadCoefficients c;
            c.a1 = -bilinear(s, fs2).real();
            c.a2 = 0.0;
            c.b0 = 1.0;
            c.b1 = low ? 1.0 : -1.0;
            c.b2 = 0.0;
            sections.push_back(c);
            poleProduct *= (fs2 - s);
        }
        // Low-pass: n zeros at infinity, gain wc^n; high-pass: n zeros at 0.
        const double gain = (low ? std::pow(wc, n) : std::pow(fs2, n)) / poleProduct.real();
        const double perSection = std::pow(gain, 1.0 / sections.size());
        for (BiquadCoefficients& c : sections) {
            c.b0 *= perSection;
            c.b1 *= perSection;
            c.b2 *= perSection;
        }
    }
    m_sections = std::move(sections);
    m_state.assign(m_sections.size(), DirectFormII());
}

void ButterworthBandPass::reset() { m_state.assign(m_sections.size(), DirectFormII()); }

namespace {

// The cascade over a whole series with coefficients and delay lines in locals:
// with the section count fixed at compile time they stay in registers, where
// the per-sample loop over the members would store and reload them at every
// step. The arithmetic is that of DirectFormII::process, in the same order, so
// the output is the same to the bit.
template <int N, class T> void cascade(const BiquadCoefficients* c, T* values, size_t count) {
    double b0[N], b1[N], b2[N], a1[N], a2[N], w1[N], w2[N];
    for (int k = 0; k < N; ++k) {
        b0[k] = c[k].b0;
        b1[k] = c[k].b1;
        b2[k] = c[k].b2;
        a1[k] = c[k].a1;
        a2[k] = c[k].a2;
        w1[k] = w2[k] = 0.0;
    }
    for (size_t i = 0; i < count; ++i) {
        double x = values[i];
        for (int k = 0; k < N; ++k) {
            const double w = x - a1[k] * w1[k] - a2[k] * w2[k];
            x = b0[k] * w + b1[k] * w1[k] + b2[k] * w2[k];
            w2[k] = w1[k];
            w1[k] = w;
        }
        values[i] = static_cast<T>(x);
    }
}

template <class T> bool cascadeFixed(const std::vector<BiquadCoefficients>& s, T* values, size_t count) {
    switch (s.size()) {
    case 1: cascade<1>(s.data(), values, count); return true;
    case 2: cascade<2>(s.data(), values, count); return true;
    case 3: cascade<3>(s.data(), values, count); return true;
    case 4: cascade<4>(s.data(), values, count); return true;
    case 5: cascade<5>(s.data(), values, count); return true;
    case 6: cascade<6>(s.data(), values, count); return true;
    case 7: cascade<7>(s.data(), values, count); return true;
    case 8: cascade<8>(s.data(), values, count); return true;
    case 9: cascade<9>(s.data(), values, count); return true;
    case 10: cascade<10>(s.data(), values, count); return true;
    default: return false;
    }
}

} // namespace

void ButterworthBandPass::filterInPlace(float* values, size_t count) {
    reset();
    if (cascadeFixed(m_sections, values, count)) return;
    for (size_t i = 0; i < count; ++i) values[i] = static_cast<float>(filter(values[i]));
}

void ButterworthBandPass::filterInPlace(double* values, size_t count) {
    reset();
    if (cascadeFixed(m_sections, values, count)) return;
    for (size_t i = 0; i < count; ++i) values[i] = filter(values[i]);
}

} // namespace iir
