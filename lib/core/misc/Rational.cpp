/*
 * Does fraction arithmetic on 64-bit integers and uses it to turn timestamps into frame numbers.
 * Exact results pass through makeRational, which reduces them. When an intermediate value
 * overflows, the operation is redone in double and approximateRational finds a nearby fraction, so
 * callers get a slightly inexact result, not a wrapped one.
 */
#include "core/misc/Rational.h"

#include <cmath>

namespace {

// Negating INT64_MIN directly would overflow. Adding 1 first gives 2^63 - 1 after negation, and
// the last 1 is added unsigned, giving 2^63.
uint64_t magnitude(int64_t v) { return v < 0 ? static_cast<uint64_t>(-(v + 1)) + 1 : static_cast<uint64_t>(v); }

uint64_t gcd(uint64_t a, uint64_t b) {
    while (b != 0) {
        const uint64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

} // namespace

Rational makeRational(int64_t n, int64_t d) {
    if (d < 0 && d != INT64_MIN && n != INT64_MIN) { // keep the denominator positive
        n = -n;
        d = -d;
    }
    const uint64_t g = gcd(magnitude(n), magnitude(d));
    // gcd(0, d) is |d|, so 0/5 reduces to 0/1. The divisor is zero only for 0/0, which is returned
    // as it is to avoid dividing by zero.
    if (g == 0) return Rational{0, 0};
    return Rational{n / static_cast<int64_t>(g), d / static_cast<int64_t>(g)};
}

Rational invertRational(const Rational& r) {
    const int64_t sign = r.num < 0 ? -1 : 1;
    // The sign moves to the new numerator: -3/4 becomes -4/3.
    return makeRational(sign * r.den, static_cast<int64_t>(magnitude(r.num)));
}

int64_t rationalToInteger(const Rational& r) { return r.den == 0 ? 0 : r.num / r.den; }

double rationalToDouble(const Rational& r) { return static_cast<double>(r.num) / static_cast<double>(r.den); }

Rational multiplyRationals(const Rational& a, const Rational& b) {
    int64_t n, d;
    if (__builtin_mul_overflow(a.num, b.num, &n) || __builtin_mul_overflow(a.den, b.den, &d))
        return approximateRational(static_cast<double>(a.num) * static_cast<double>(b.num) /
                                   (static_cast<double>(a.den) * static_cast<double>(b.den)));
    return makeRational(n, d);
}

Rational multiplyRationalByInteger(const Rational& r, int64_t m) {
    int64_t n;
    if (__builtin_mul_overflow(r.num, m, &n))
        return approximateRational(static_cast<double>(r.num) * static_cast<double>(m) / static_cast<double>(r.den));
    return makeRational(n, r.den);
}

Rational addRationals(const Rational& a, const Rational& b) {
    int64_t x, y, n, d;
    if (__builtin_mul_overflow(a.num, b.den, &x) || __builtin_mul_overflow(b.num, a.den, &y) ||
        __builtin_add_overflow(x, y, &n) || __builtin_mul_overflow(a.den, b.den, &d))
        return approximateRational(rationalToDouble(a) + rationalToDouble(b));
    return makeRational(n, d);
}

Rational approximateRational(double x) {
    if (x == 0 || std::isnan(x)) return Rational{0, 1};
    // No 64-bit fraction comes close: saturate rather than answer zero.
    if (std::fabs(x) >= 9.2e18) return Rational{x < 0 ? -INT64_MAX : INT64_MAX, 1};
    // Convergents of the continued fraction; no shortcut for n/1001 rates, which
    // would answer n/1001 for values that only lie near a multiple of 1001.
    double h2 = 0, h1 = 1, k2 = 1, k1 = 0; // h(n-2), h(n-1), k(n-2), k(n-1)
    double xn = x;
    Rational best{0, 1};
    for (int term = 0; term < 13; ++term) {
        const double a = std::floor(xn);
        // For 2.5 the first term is 2/1; the remainder 0.5 inverts to 2, giving (2*2+1)/(2*1+0) =
        // 5/2.
        const double h = a * h1 + h2;
        const double k = a * k1 + k2;
        // Leaving here keeps the previous convergent, so denominators stay at 5000 or less.
        if (k > 5000) break;
        if (std::fabs(h) > 9.2e18) break;
        best = makeRational(static_cast<int64_t>(h), static_cast<int64_t>(k));
        const double rem = xn - a;
        if (std::fabs(rem) < 1e-9) break;
        xn = 1.0 / rem;
        h2 = h1;
        h1 = h;
        k2 = k1;
        k1 = k;
    }
    return best;
}

int64_t frameOfTimestamp(int64_t start, const Rational& frameRate, int64_t t) {
    int64_t dt;
    if (__builtin_sub_overflow(t, start, &dt))
        return static_cast<int64_t>(std::floor(rationalToDouble(frameRate) * (static_cast<double>(t) - start) / 1e6 + 0.5));
    // dt is in microseconds: at 30/1 and dt 50000 this is 30 * 1/20 = 3/2, and adding 1/2 gives
    // frame 2.
    const Rational elapsed = multiplyRationals(frameRate, makeRational(dt, 1000000));
    return rationalToInteger(addRationals(elapsed, Rational{1, 2}));
}
