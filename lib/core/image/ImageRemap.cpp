#include "core/image/ImageRemap.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstring>
#include <memory>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ORVANTI_REMAP_X86 1
#endif

namespace {
// Named inside, as the library compiles several sources as one.
namespace fixedpointremap {

// remap's fixed-point form: positions in whole pixels, fractions in 1/32 of a
// pixel packed as (y fraction) * 32 + (x fraction), weights scaled to 2^15.
constexpr int kFractionBits = 5;
constexpr int kFractions = 1 << kFractionBits;
constexpr int kWeightBits = 15;
constexpr int kRound = 1 << (kWeightBits - 1);

// The four weights of each fraction, in the order top-left, top-right,
// bottom-left, bottom-right: (32 - fy)(32 - fx), (32 - fy) fx, fy (32 - fx),
// fy fx, times 32 so that they add up to 2^15. These products of sixteenths
// are exact, so they are remap's own table. Only the whole-pixel entry
// (both fractions 0) does not fit a signed 16-bit weight; 32767 gives the
// same result there, as (v * 32767 + 2^14) >> 15 is v for every byte v.
struct WeightTable {
    alignas(16) int16_t w[kFractions * kFractions][4];
    WeightTable() {
        for (int fy = 0; fy < kFractions; ++fy)
            for (int fx = 0; fx < kFractions; ++fx) {
                int16_t* e = w[fy * kFractions + fx];
                const int v[4] = {(kFractions - fy) * (kFractions - fx) * 32, (kFractions - fy) * fx * 32,
                                  fy * (kFractions - fx) * 32, fy * fx * 32};
                for (int k = 0; k < 4; ++k) e[k] = int16_t(v[k] > 32767 ? 32767 : v[k]);
            }
    }
};

inline const WeightTable& weights() {
    static const WeightTable table;
    return table;
}

inline uint8_t clampByte(int v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// One output pixel whose neighbourhood reaches over the image's edge: the
// neighbours outside count as black, a neighbourhood wholly outside gives
// black.
inline void borderPixel(const uint8_t* src, ptrdiff_t step, int sw, int sh, int sx, int sy, const int16_t* w,
                        uint8_t* d) {
    if (sx >= sw || sx + 1 < 0 || sy >= sh || sy + 1 < 0) {
        d[0] = d[1] = d[2] = 0;
        return;
    }
    // Neighbour n (0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right) or
    // null when it lies outside.
    const uint8_t* at[4];
    for (int n = 0; n < 4; ++n) {
        const int x = sx + (n & 1), y = sy + (n >> 1);
        at[n] = (x >= 0 && x < sw && y >= 0 && y < sh) ? src + ptrdiff_t(y) * step + ptrdiff_t(x) * 3 : nullptr;
    }
    for (int k = 0; k < 3; ++k) {
        int sum = kRound;
        for (int n = 0; n < 4; ++n)
            if (at[n]) sum += at[n][k] * w[n];
        d[k] = clampByte(sum >> kWeightBits);
    }
}

// Any output pixel, without vector instructions.
inline void anyPixel(const uint8_t* src, ptrdiff_t step, int sw, int sh, int sx, int sy, const int16_t* w,
                     uint8_t* d) {
    if (unsigned(sx) < unsigned(sw - 1) && unsigned(sy) < unsigned(sh - 1)) {
        const uint8_t* r0 = src + ptrdiff_t(sy) * step + ptrdiff_t(sx) * 3;
        const uint8_t* r1 = r0 + step;
        for (int k = 0; k < 3; ++k)
            d[k] = clampByte((r0[k] * w[0] + r0[3 + k] * w[1] + r1[k] * w[2] + r1[3 + k] * w[3] + kRound) >>
                             kWeightBits);
    } else {
        borderPixel(src, step, sw, sh, sx, sy, w, d);
    }
}

struct RemapJob {
    const uint8_t* src;
    ptrdiff_t srcStep;
    int sw, sh;
    const cv::Mat* positions;
    const cv::Mat* fractions;
    cv::Mat* dst;
};

#ifdef ORVANTI_REMAP_X86

// The weighted sums of one inside pixel at p, as 32-bit [R, G, B, 0].
// The top row is read from p (8 bytes: the two neighbours and two bytes of
// the next pixel, which lies inside the image since the bottom row follows),
// the bottom row from two bytes before its neighbours, so that no read
// passes the image's last byte.
__attribute__((target("ssse3"))) inline __m128i insidePixel(const uint8_t* p, ptrdiff_t step, const int16_t* w,
                                                             __m128i top, __m128i bottom) {
    __m128i r0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    __m128i r1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + step - 2));
    r0 = _mm_shuffle_epi8(r0, top);    // 16-bit [r00 r01 g00 g01 b00 b01 0 0]
    r1 = _mm_shuffle_epi8(r1, bottom); // 16-bit [r10 r11 g10 g11 b10 b11 0 0]
    const __m128i wv = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w));
    const __m128i wTop = _mm_shuffle_epi32(wv, 0x00);
    const __m128i wBottom = _mm_shuffle_epi32(wv, 0x55);
    return _mm_add_epi32(_mm_madd_epi16(r0, wTop), _mm_madd_epi16(r1, wBottom));
}

__attribute__((target("ssse3"))) void remapRows(const RemapJob& job, int firstRow, int endRow) {
    const int W = job.dst->cols;
    const size_t rowBytes = size_t(W) * 3;
    const uint8_t* src = job.src;
    const ptrdiff_t step = job.srcStep;
    const int sw = job.sw, sh = job.sh;
    const unsigned insideW = unsigned(sw - 1), insideH = unsigned(sh - 1);
    const int16_t(*tab)[4] = weights().w;
    // One row is made in a buffer that stays in the first-level cache, then
    // streamed out whole, so that writing the frame does not first read its
    // old contents into the cache and push the maps and the source out.
    std::unique_ptr<uint8_t[]> staging(new uint8_t[rowBytes + 32]);
    uint8_t* row = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(staging.get()) + 15) & ~uintptr_t(15));

    const __m128i top = _mm_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1);
    const __m128i bottom = _mm_setr_epi8(2, -1, 5, -1, 3, -1, 6, -1, 4, -1, 7, -1, -1, -1, -1, -1);
    const __m128i round = _mm_set1_epi32(kRound);
    // [R0 G0 B0 0 R1 G1 B1 0 ...] to twelve bytes of four pixels.
    const __m128i compact = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    bool streamed = false;

    for (int y = firstRow; y < endRow; ++y) {
        const int16_t* xy = job.positions->ptr<int16_t>(y);
        const uint16_t* fr = job.fractions->ptr<uint16_t>(y);
        int x = 0;
        for (; x + 4 <= W; x += 4) {
            const int16_t* m = xy + 2 * x;
            const bool inside = (unsigned(m[0]) < insideW) & (unsigned(m[1]) < insideH) & (unsigned(m[2]) < insideW) &
                                (unsigned(m[3]) < insideH) & (unsigned(m[4]) < insideW) & (unsigned(m[5]) < insideH) &
                                (unsigned(m[6]) < insideW) & (unsigned(m[7]) < insideH);
            uint8_t* out = row + size_t(x) * 3;
            if (inside) {
                __m128i s[4];
                for (int k = 0; k < 4; ++k) {
                    const uint8_t* p = src + ptrdiff_t(m[2 * k + 1]) * step + ptrdiff_t(m[2 * k]) * 3;
                    s[k] = insidePixel(p, step, tab[fr[x + k] & (kFractions * kFractions - 1)], top, bottom);
                    s[k] = _mm_srai_epi32(_mm_add_epi32(s[k], round), kWeightBits);
                }
                const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(s[0], s[1]), _mm_packs_epi32(s[2], s[3]));
                // Sixteen bytes written, twelve kept: the buffer has room past the row.
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(packed, compact));
            } else {
                for (int k = 0; k < 4; ++k)
                    anyPixel(src, step, sw, sh, m[2 * k], m[2 * k + 1],
                             tab[fr[x + k] & (kFractions * kFractions - 1)], out + 3 * k);
            }
        }
        for (; x < W; ++x)
            anyPixel(src, step, sw, sh, xy[2 * x], xy[2 * x + 1], tab[fr[x] & (kFractions * kFractions - 1)],
                     row + size_t(x) * 3);

        uint8_t* d = job.dst->ptr<uint8_t>(y);
        size_t done = 0;
        if ((reinterpret_cast<uintptr_t>(d) & 15) == 0) {
            for (; done + 16 <= rowBytes; done += 16)
                _mm_stream_si128(reinterpret_cast<__m128i*>(d + done),
                                 _mm_load_si128(reinterpret_cast<const __m128i*>(row + done)));
            streamed = true;
        }
        std::memcpy(d + done, row + done, rowBytes - done);
    }
    // Streamed stores are not ordered with later ones: finish them before the
    // caller hands the image on.
    if (streamed) _mm_sfence();
}

bool processorHasInstructions() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3");
}

#endif

} // namespace fixedpointremap
} // namespace

bool fixedPointRemapAvailable() {
#ifdef ORVANTI_REMAP_X86
    static const bool available = fixedpointremap::processorHasInstructions();
    return available;
#else
    return false;
#endif
}

bool remapBilinearFixedPoint(const cv::Mat& src, cv::Mat& dst, const cv::Mat& positions, const cv::Mat& fractions) {
#ifdef ORVANTI_REMAP_X86
    if (!fixedPointRemapAvailable()) return false;
    if (src.type() != CV_8UC3 || dst.type() != CV_8UC3 || positions.type() != CV_16SC2 ||
        fractions.type() != CV_16UC1 || src.empty() || positions.empty())
        return false;
    if (positions.size() != fractions.size() || dst.size() != positions.size()) return false;
    // The output is written while the source is read: they must not share memory.
    const uint8_t* s0 = src.datastart;
    const uint8_t* s1 = src.dataend;
    const uint8_t* d0 = dst.datastart;
    const uint8_t* d1 = dst.dataend;
    if (s0 < d1 && d0 < s1) return false;
    fixedpointremap::RemapJob job{src.data, ptrdiff_t(src.step[0]), src.cols, src.rows, &positions, &fractions, &dst};
    // As many stripes as cv::remap makes, so that a caller with the pool
    // spreads the same way.
    const double stripes = double(dst.total()) / double(1 << 16);
    cv::parallel_for_(
        cv::Range(0, dst.rows), [&](const cv::Range& r) { fixedpointremap::remapRows(job, r.start, r.end); }, stripes);
    return true;
#else
    (void)src;
    (void)dst;
    (void)positions;
    (void)fractions;
    return false;
#endif
}
