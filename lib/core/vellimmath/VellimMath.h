#pragma once
// Shared rotation routines over plain float arrays, so that callers need not
// include Eigen. Matrices are 3x3 floats stored column by column; angles are
// radians. VellimMathEigen.h has the same routines over Eigen types.
#include <array>

// Finds angles t with R = R(a0, t0) R(a1, t1) R(a2, t2) for the unit axes a0, a1,
// a2. Both solutions are given, the one nearer to `reference` first. Answers true
// at a gimbal lock (only a sum or difference of t0 and t2 is defined then); a
// rotation with a non-finite element gives two zero triples and false.
bool decomposeRotation(const float R[9], const float a0[3], const float a1[3], const float a2[3],
                       const float reference[3], float out1[3], float out2[3]);

// Rotation vector (unit axis times angle) of Rx(angles[0]) Ry(angles[1]) Rz(angles[2]);
// (0, 0, 0) within 1e-7 of the identity.
void eulerToRotationVector(const float angles[3], float out[3]);

// Of two Euler triples (the two solutions of one decomposition), each angle
// wrapped once into [-pi, pi], the one with the smaller sum of squares; the
// second on a tie.
std::array<float, 3> chooseEulerAngles(std::array<float, 3> first, std::array<float, 3> second);

// 1 above zero, -1 below, 0 otherwise (also for NaN).
inline float signum(float v) { return v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f); }
