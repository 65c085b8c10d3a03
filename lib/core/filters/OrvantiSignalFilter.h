#pragma once
// Low-pass filters of recorded motion signals: a zero-phase Butterworth
// filter for sequences of values (dof values, joint displacements, speeds),
// the same filter over runs of valid samples, and a zero-phase second-order
// Butterworth filter for sequences of rotations.
//
// Pure computations on the caller's data: nothing is kept between calls and
// every call builds its own filter state, so any thread may call them at once.
#include <array>
#include <cstdint>
#include <vector>

#include <Eigen/Core>

// Base of the signal filters. Filters are built by value on the caller's
// stack; they are never deleted through the base, hence no virtual destructor.
class OrvantiSignalFilter {
public:
    virtual std::vector<float> filter(const std::vector<float>& inSignal) const = 0;

    // Filters each run of two or more consecutive valid samples on its own;
    // single valid samples and invalid ones keep their values, gaps are not
    // bridged. An empty mask means every sample is valid. A mask of another
    // length than the signal throws VellimException.
    std::vector<float> filterWithMask(const std::vector<float>& inSignal,
                                      const std::vector<int32_t>& pointIsValid) const;

protected:
    OrvantiSignalFilter() = default;
    OrvantiSignalFilter(const OrvantiSignalFilter&) = default;
    OrvantiSignalFilter& operator=(const OrvantiSignalFilter&) = default;
    ~OrvantiSignalFilter() = default;
};

// Order-2 Butterworth low-pass run forward and then backward (zero phase).
// The filter is primed with 100 copies of the first sample so that a signal
// that starts away from zero does not ring; the backward pass continues from
// the state the forward pass left. Arithmetic in double, results in float.
// A cutoff above half the frame rate is reduced to half the frame rate with a
// warning; a filter that cannot be designed (negative cutoff) leaves the
// signal unfiltered with a warning.
class ButterworthSignalFilter : public OrvantiSignalFilter {
public:
    ButterworthSignalFilter(float frameRate, float cutoff) : frameRate(frameRate), cutoff(cutoff) {}
    ButterworthSignalFilter(const ButterworthSignalFilter&) = default;
    ~ButterworthSignalFilter() = default;

    std::vector<float> filter(const std::vector<float>& inSignal) const override;

    float getFrameRate() const { return frameRate; }
    float getCutoff() const { return cutoff; }

private:
    float frameRate;
    float cutoff;
};

// Coefficients of the second-order Butterworth low-pass for the rotation
// recursion y = b0 x0 + b1 x1 + b2 x2 + a1 y1 + a2 y2 (the feedback signs are
// folded into a1 and a2).
struct RotationFilterCoefficients {
    float sampleRate = 0.0f;
    float cutoff = 0.0f;
    float b0 = 1.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;

    RotationFilterCoefficients() = default;
    RotationFilterCoefficients(float sampleRate, float cutoff);
};

// One step of the rotation recursion, carried out on rotation vectors in the
// tangent space of the current input x0.
Eigen::Matrix3f rotationFilterStep(const RotationFilterCoefficients& c, const Eigen::Matrix3f& x0,
                                   const Eigen::Matrix3f& x1, const Eigen::Matrix3f& x2,
                                   const Eigen::Matrix3f& y1, const Eigen::Matrix3f& y2);

// Zero-phase filtering of a rotation sequence: forward then backward, each
// pass starting from its first two samples unchanged. Sequences of one or two
// rotations come back as they are.
std::vector<Eigen::Matrix3f> filterRotationSignal(const RotationFilterCoefficients& c,
                                                  const std::vector<Eigen::Matrix3f>& rotations);
