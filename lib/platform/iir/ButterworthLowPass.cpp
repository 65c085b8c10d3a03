#include "platform/iir/ButterworthLowPass.h"

#include <cmath>
#include <sstream>
#include <stdexcept>

namespace iir {

BiquadCoefficients butterworthLowPass2(double sampleRate, double cutoff) {
    if (!std::isfinite(sampleRate) || !(sampleRate > 0.0)) {
        std::ostringstream s;
        s << "Butterworth low-pass: the sample rate must be positive (" << sampleRate << ").";
        throw std::invalid_argument(s.str());
    }
    if (!std::isfinite(cutoff) || !(cutoff > 0.0)) {
        std::ostringstream s;
        s << "Butterworth low-pass: the cutoff frequency must be positive (" << cutoff << ").";
        throw std::invalid_argument(s.str());
    }
    const double r = cutoff / sampleRate;
    if (r > 0.5) {
        std::ostringstream s;
        s << "Butterworth low-pass: the cutoff frequency " << cutoff << " is above half the sample rate "
          << sampleRate << ".";
        throw std::invalid_argument(s.str());
    }
    // Prewarping: the analogue prototype's cutoff is placed where the bilinear
    // transform maps it back onto the requested digital frequency. With
    // c = 1 / tan(pi r) the normalised analogue section s^2 + sqrt(2) s + 1
    // becomes the digital one below.
    const double c = 1.0 / std::tan(M_PI * r);
    const double c2 = c * c;
    const double k = 1.0 / (1.0 + M_SQRT2 * c + c2);
    BiquadCoefficients q;
    q.b0 = k;
    q.b1 = 2.0 * k;
    q.b2 = k;
    q.a1 = 2.0 * (1.0 - c2) * k;
    q.a2 = (1.0 - M_SQRT2 * c + c2) * k;
    return q;
}

void ButterworthLowPass2::setup(double sampleRate, double cutoff) {
    m_coefficients = butterworthLowPass2(sampleRate, cutoff);
    m_state.reset();
}

} // namespace iir
