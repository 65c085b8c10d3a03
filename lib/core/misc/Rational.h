#pragma once
// Exact rational arithmetic for frame rates and frame times.
#include <cstdint>

struct Rational {
    int64_t num = 0;
    int64_t den = 1;
};

inline bool operator==(const Rational& a, const Rational& b) { return a.num == b.num && a.den == b.den; }
inline bool operator!=(const Rational& a, const Rational& b) { return !(a == b); }

Rational makeRational(int64_t numerator, int64_t denominator);
Rational invertRational(const Rational& r);
int64_t rationalToInteger(const Rational& r);
Rational multiplyRationals(const Rational& a, const Rational& b);
Rational multiplyRationalByInteger(const Rational& r, int64_t m);
// Sum, exact unless a product overflows (then approximated like a product).
Rational addRationals(const Rational& a, const Rational& b);
Rational approximateRational(double x);
double rationalToDouble(const Rational& r);

// Frame of timestamp t in a track that starts at start with the given frame rate:
// the nearest frame, rate * (t - start) / 1e6 rounded half up.
int64_t frameOfTimestamp(int64_t start, const Rational& frameRate, int64_t t);
