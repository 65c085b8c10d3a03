// The data term's pixel loop with AVX2, eight pixels at a time: the same
// single-precision operations in the same order as the pixel function and the
// portable loop, so that each lane gives exactly their result. Only these
// functions are compiled for AVX2 (and without FMA, whose fused roundings
// would differ); the data term calls them only where the processor has it.
#include "core/segmentation/DataTermRows.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "core/segmentation/DataTerm.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define ORVANTI_DATATERM_AVX2 1
#include <immintrin.h>
#endif

#if ORVANTI_DATATERM_AVX2

#define AVX2_INLINE __attribute__((target("avx2"))) inline

namespace {

constexpr float EDGE0 = 0.67f;
constexpr float EDGE1 = 1.4925373f;

AVX2_INLINE __m256 all(float v) {
    return _mm256_set1_ps(v);
}
// std::max(a, b) and std::min(a, b): the second argument of maxps and minps
// is their answer for equal or unordered inputs, as a is std::max's.
AVX2_INLINE __m256 vmax(__m256 a, __m256 b) {
    return _mm256_max_ps(b, a);
}
AVX2_INLINE __m256 vmin(__m256 a, __m256 b) {
    return _mm256_min_ps(b, a);
}
AVX2_INLINE __m256 eq(__m256 a, __m256 b) {
    return _mm256_cmp_ps(a, b, _CMP_EQ_OQ);
}
AVX2_INLINE __m256 select(__m256 mask, __m256 a, __m256 b) {
    return _mm256_blendv_ps(b, a, mask);
}
AVX2_INLINE bool allSet(__m256 mask) {
    return _mm256_movemask_ps(mask) == 0xFF;
}

AVX2_INLINE __m256 smoothstep8(__m256 x) {
    __m256 t = _mm256_div_ps(_mm256_sub_ps(x, all(EDGE0)), all(EDGE1 - EDGE0));
    t = vmin(vmax(t, all(0.0f)), all(1.0f));
    return _mm256_mul_ps(_mm256_mul_ps(t, t), _mm256_sub_ps(all(3.0f), _mm256_mul_ps(all(2.0f), t)));
}

AVX2_INLINE __m256 brightness8(const __m256 p[3]) {
    return _mm256_add_ps(
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(all(0.2989f), p[0]), _mm256_mul_ps(all(0.5869f), p[1])),
                      _mm256_mul_ps(all(0.1139f), p[2])),
        all(1.0f));
}

AVX2_INLINE __m256 sigma8(__m256 N, __m256 I, float x) {
    const float xPerByte = x * 0.0039215684f;
    const __m256 a = _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(N, all(0.1f)), all(3.5f)), all(x));
    const __m256 b = _mm256_add_ps(a, _mm256_mul_ps(all(xPerByte), I));
    return _mm256_add_ps(b, _mm256_mul_ps(vmax(_mm256_sub_ps(I, all(230.0f)), all(0.0f)), all(0.1f)));
}

AVX2_INLINE __m256 sumOfSquares(const __m256 v[3]) {
    return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(v[0], v[0]), _mm256_mul_ps(v[1], v[1])),
                         _mm256_mul_ps(v[2], v[2]));
}

AVX2_INLINE __m256 probability8(const __m256 I[3], const __m256 B[3], const __m256 N[3], float x,
                                const float* table) {
    __m256 sigma[3], d[3];
    for (int c = 0; c < 3; ++c) {
        sigma[c] = sigma8(N[c], I[c], x);
        d[c] = _mm256_div_ps(_mm256_sub_ps(I[c], B[c]), sigma[c]);
    }
    __m256 u = _mm256_div_ps(_mm256_sub_ps(_mm256_sqrt_ps(sumOfSquares(d)), all(0.67f)), all(0.82253724f));
    u = vmin(vmax(u, all(0.0f)), all(1.0f));
    const __m256 E =
        _mm256_mul_ps(_mm256_mul_ps(u, u), _mm256_sub_ps(all(3.0f), _mm256_mul_ps(all(2.0f), u)));
    const __m256 zeroE = eq(E, all(0.0f));
    if (allSet(zeroE)) return all(0.0f);

    const __m256 LI = brightness8(I), LB = brightness8(B);
    const __m256 H = vmax(smoothstep8(_mm256_div_ps(LB, _mm256_mul_ps(all(2.0f), LI))), smoothstep8(d[1]));
    const __m256 J = _mm256_mul_ps(E, _mm256_sub_ps(all(1.0f), H));
    const __m256 HE = _mm256_mul_ps(H, E);
    const __m256 zeroJ = eq(J, all(0.0f));
    if (allSet(_mm256_or_ps(zeroE, zeroJ))) return select(zeroE, all(0.0f), HE);

    // The brightnesses lie in [1, 256): their integer parts index the table.
    const __m256 rescale = _mm256_div_ps(_mm256_i32gather_ps(table, _mm256_cvttps_epi32(LI), 4),
                                         _mm256_i32gather_ps(table, _mm256_cvttps_epi32(LB), 4));
    __m256 iv[3], bv[3];
    for (int c = 0; c < 3; ++c) {
        const __m256 sc = _mm256_mul_ps(sigma[c], rescale);
        iv[c] = _mm256_div_ps(I[c], sc);
        bv[c] = _mm256_div_ps(B[c], sc);
    }
    const __m256 bb = sumOfSquares(bv);
    const __m256 positive = _mm256_cmp_ps(bb, all(0.0f), _CMP_GT_OQ);
    const __m256 n = _mm256_sqrt_ps(bb);
    for (__m256& v : bv)
        v = select(positive, _mm256_div_ps(v, n), v);
    const __m256 ib = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(iv[0], bv[0]), _mm256_mul_ps(iv[1], bv[1])),
                                    _mm256_mul_ps(iv[2], bv[2]));
    __m256 r[3];
    for (int c = 0; c < 3; ++c)
        r[c] = _mm256_sub_ps(iv[c], _mm256_mul_ps(ib, bv[c]));
    const __m256 S = smoothstep8(_mm256_div_ps(sumOfSquares(r), all(0.7225f)));
    return select(zeroE, all(0.0f), select(zeroJ, HE, _mm256_add_ps(HE, _mm256_mul_ps(S, J))));
}

// The pre-test of DataTermRows.h: set where the pixel is surely unchanged.
AVX2_INLINE __m256 surelyUnchanged8(const __m256 I[3], const __m256 B[3], const __m256 N[3], float x) {
    const float xPerByte = x * 0.0039215684f;
    __m256 s[3], q[3];
    for (int c = 0; c < 3; ++c) {
        const __m256 sigma =
            _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(N[c], all(0.1f)), all(3.5f)), all(x)),
                          _mm256_mul_ps(all(xPerByte), I[c]));
        s[c] = _mm256_mul_ps(sigma, sigma);
        const __m256 d = _mm256_sub_ps(I[c], B[c]);
        q[c] = _mm256_mul_ps(d, d);
    }
    const __m256 s12 = _mm256_mul_ps(s[1], s[2]);
    const __m256 lhs = _mm256_add_ps(
        _mm256_mul_ps(q[0], s12),
        _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(q[1], s[2]), _mm256_mul_ps(q[2], s[1])), s[0]));
    return _mm256_cmp_ps(lhs, _mm256_mul_ps(_mm256_mul_ps(all(dataterm::SCREEN_LIMIT), s[0]), s12),
                         _CMP_LT_OQ);
}

AVX2_INLINE __m256 bytesToFloats(__m128i eightBytes) {
    return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(eightBytes));
}

// The three channels of eight consecutive three-byte pixels at p (24 bytes,
// read as bytes 0..15 and 8..23).
AVX2_INLINE void loadPixels3(const uint8_t* p, __m256 out[3]) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
    // Pixels 0..4 from lo (bytes up to 14), pixels 5..7 from hi (bytes 15..23,
    // at 7..15 there).
    static const int8_t fromLo[3][16] = {{0, 3, 6, 9, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
                                         {1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
                                         {2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}};
    static const int8_t fromHi[3][16] = {{-1, -1, -1, -1, -1, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1},
                                         {-1, -1, -1, -1, -1, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1},
                                         {-1, -1, -1, -1, -1, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1}};
    for (int c = 0; c < 3; ++c) {
        const __m128i a = _mm_shuffle_epi8(lo, _mm_loadu_si128(reinterpret_cast<const __m128i*>(fromLo[c])));
        const __m128i b = _mm_shuffle_epi8(hi, _mm_loadu_si128(reinterpret_cast<const __m128i*>(fromHi[c])));
        out[c] = bytesToFloats(_mm_or_si128(a, b));
    }
}

// The first three bytes of each 32-bit word as floats.
AVX2_INLINE void splitWords(__m256i words, __m256 out[3]) {
    const __m256i byte = _mm256_set1_epi32(0xFF);
    out[0] = _mm256_cvtepi32_ps(_mm256_and_si256(words, byte));
    out[1] = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(words, 8), byte));
    out[2] = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(words, 16), byte));
}

// The channels of the pixels at the eight column numbers at[] (ascending) of a
// row at p with step bytes per pixel. Each pixel is read as one 32-bit word,
// which for three-byte pixels takes the next pixel's first byte along: where
// that byte would lie beyond the matrix's memory the pixels are read one by
// one instead.
AVX2_INLINE void gatherPixels(const uint8_t* p, int step, const int32_t* at, const uint8_t* limit,
                              __m256 out[3]) {
    const __m256i columns = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    if (step == 4 || p + 3 * at[7] + 4 <= limit) {
        const __m256i offsets = _mm256_mullo_epi32(columns, _mm256_set1_epi32(step));
        splitWords(_mm256_i32gather_epi32(reinterpret_cast<const int*>(p), offsets, 1), out);
        return;
    }
    alignas(32) float v[3][8];
    for (int k = 0; k < 8; ++k)
        for (int c = 0; c < 3; ++c)
            v[c][k] = float(p[step * at[k] + c]);
    for (int c = 0; c < 3; ++c)
        out[c] = _mm256_load_ps(v[c]);
}

// For every eight-bit mask the positions of its set bits, first to last.
struct PackTable {
    alignas(32) int32_t positions[256][8];
    PackTable() {
        for (int m = 0; m < 256; ++m) {
            int k = 0;
            for (int b = 0; b < 8; ++b)
                if ((m >> b) & 1) positions[m][k++] = b;
            for (; k < 8; ++k)
                positions[m][k] = 0;
        }
    }
};

const PackTable& packTable() {
    static const PackTable table;
    return table;
}

} // namespace

bool dataterm::avx2Supported() {
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
}

__attribute__((target("avx2"))) void dataterm::rowsAvx2(const cv::Mat& image, const cv::Mat& bgr,
                                                        const cv::Mat& noise, float weight, float minNoise,
                                                        cv::Mat& D, int first, int end) {
    const int noiseStep = noise.channels();
    const float* table = noiseTable();
    const auto& pack = packTable().positions;
    const float unchanged = (0.0f - 0.5f) * 10.0f * weight; // P = 0
    const bool screen = screenUsable(minNoise);
    // Room for every pixel of a row and a whole group more: each group of
    // eight writes all eight places, the count moves on by its changed ones.
    const int cols = D.cols; // not read again after each store
    std::vector<int32_t> changed(size_t(cols) + 16);
    for (int y = first; y < end; ++y) {
        const uint8_t* ip = image.ptr<uint8_t>(y);
        const uint8_t* bp = bgr.ptr<uint8_t>(y);
        const uint8_t* np = noise.ptr<uint8_t>(y);
        float* dp = D.ptr<float>(y);
        int x = 0;
        size_t count = 0;
        for (; x + 8 <= cols; x += 8) {
            __m256 I[3], B[3], N[3];
            loadPixels3(ip + 3 * x, I);
            loadPixels3(bp + 3 * x, B);
            if (noiseStep == 4)
                splitWords(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(np + 4 * x)), N);
            else
                loadPixels3(np + 3 * x, N);
            _mm256_storeu_ps(dp + x, all(unchanged));
            const int keep =
                screen ? (~_mm256_movemask_ps(surelyUnchanged8(I, B, N, minNoise)) & 0xFF) : 0xFF;
            const __m256i positions = _mm256_load_si256(reinterpret_cast<const __m256i*>(pack[keep]));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(changed.data() + count),
                                _mm256_add_epi32(positions, _mm256_set1_epi32(x)));
            count += size_t(__builtin_popcount(unsigned(keep)));
        }
        // The changed pixels, eight at a time; a last group of fewer repeats
        // its last pixel and stores only its own.
        for (size_t k = 0; k < count; k += 8) {
            alignas(32) int32_t at[8];
            for (size_t j = 0; j < 8; ++j)
                at[j] = changed[std::min(k + j, count - 1)];
            __m256 I[3], B[3], N[3];
            gatherPixels(ip, 3, at, image.datalimit, I);
            gatherPixels(bp, 3, at, bgr.datalimit, B);
            gatherPixels(np, noiseStep, at, noise.datalimit, N);
            alignas(32) float out[8];
            _mm256_store_ps(
                out,
                _mm256_mul_ps(_mm256_mul_ps(_mm256_sub_ps(probability8(I, B, N, minNoise, table), all(0.5f)),
                                            all(10.0f)),
                              all(weight)));
            for (size_t j = 0; j < 8 && k + j < count; ++j)
                dp[at[j]] = out[j];
        }
        for (; x < cols; ++x)
            dp[x] = (foregroundProbability(ip + 3 * x, bp + 3 * x, np + noiseStep * x, minNoise) - 0.5f) *
                    10.0f * weight;
    }
}

#else

bool dataterm::avx2Supported() {
    return false;
}

void dataterm::rowsAvx2(const cv::Mat& image, const cv::Mat& bgr, const cv::Mat& noise, float weight,
                        float minNoise, cv::Mat& D, int first, int end) {
    rowsPortable(image, bgr, noise, weight, minNoise, D, first, end);
}

#endif
