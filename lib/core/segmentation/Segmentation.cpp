#include "core/segmentation/Segmentation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/imgproc/detail/gcgraph.hpp>

#include "core/histogram_textures/HistogramClassifiers.h"
#include "core/misc/VellimException.h"

namespace {

// 1/255 in single precision, applied to each byte before subtracting.
constexpr float BYTE_SCALE = 0.003921569f;
// Terminal weight per unit of pair capacity that the fixed pixels around the
// refinement band exert on their band neighbours.
constexpr float BAND_ANCHOR = 10000.0f;

struct Neighbour {
    int dx, dy;
    float factor;
};
// The four forward neighbours first (each undirected pair is added once from
// the earlier pixel), then the four backward ones.
constexpr Neighbour NEIGHBOURS[8] = {{1, 0, 1.0f},  {1, 1, 0.5f},   {0, 1, 1.0f},  {-1, 1, 0.5f},
                                     {-1, 0, 1.0f}, {-1, -1, 0.5f}, {0, -1, 1.0f}, {1, -1, 0.5f}};

void directCut(const cv::Mat& imageFull, const cv::Mat& weightTermFull, cv::Mat& mask, float beta, float gamma) {
    VELLIM_CHECK(imageFull.type() == CV_8UC3);
    VELLIM_CHECK(weightTermFull.type() == CV_32FC1);
    const unsigned width = unsigned(imageFull.cols), height = unsigned(imageFull.rows);
    VELLIM_CHECK((uint) weightTermFull.rows == height && (uint) weightTermFull.cols == width);
    const int W = int(width), H = int(height);

    cv::detail::GCGraph<float> graph;
    graph.create(width * height, 4 * width * height);
    for (int i = 0; i < W * H; ++i) graph.addVtx();
    for (int y = 0; y < H; ++y) {
        const float* w = weightTermFull.ptr<float>(y);
        for (int x = 0; x < W; ++x) {
            if (w[x] >= 0.0f)
                graph.addTermWeights(y * W + x, w[x], 0.0f);
            else
                graph.addTermWeights(y * W + x, 0.0f, -w[x]);
        }
    }
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const uint8_t* p = imageFull.ptr<uint8_t>(y) + 3 * x;
            for (int k = 0; k < 4; ++k) {
                const int qx = x + NEIGHBOURS[k].dx, qy = y + NEIGHBOURS[k].dy;
                if (qx < 0 || qx >= W || qy >= H) continue;
                const float c =
                    Segmentation::pairCapacity(p, imageFull.ptr<uint8_t>(qy) + 3 * qx, NEIGHBOURS[k].factor, beta, gamma);
                graph.addEdges(y * W + x, qy * W + qx, c, c);
            }
        }
    graph.maxFlow();
    if (mask.dims != 2 || mask.type() != CV_8UC1 || mask.rows != H || mask.cols != W || mask.data == nullptr)
        mask.create(H, W, CV_8UC1);
    for (int y = 0; y < H; ++y) {
        uint8_t* m = mask.ptr<uint8_t>(y);
        for (int x = 0; x < W; ++x) m[x] = graph.inSourceSegment(y * W + x) ? 255 : 0;
    }
}

// The reductions of the coarse-to-fine path. cv::resize's area reduction by a
// whole factor in both directions averages each block with plain scalar
// loops once the factor is above two; these do the same arithmetic with
// vectors: every output value is formed by the same operations in the same
// order (the colour block's integer sum times 1/area, rounded to the nearest
// even; the guidance block summed four values at a time in its row-major
// order), so the results are those of cv::resize bit for bit. Other sizes and
// factors go to cv::resize itself.

// CV_8UC3 by a factor s of at least three in both directions.
void reduceColourBlocks(const cv::Mat& src, cv::Mat& dst, int s) {
    const int Wr = src.cols / s, Hr = src.rows / s, n = 3 * src.cols;
    dst.create(Hr, Wr, CV_8UC3);
    const float scale = 1.f / float(s * s);
    // Column sums of one block row; 255 times s rows fit 16 bits for s <= 257.
    std::vector<uint16_t> columns(size_t(n) + 16);
    for (int dy = 0; dy < Hr; ++dy) {
        uint16_t* acc = columns.data();
        int x = 0;
#if CV_SIMD128
        for (; x + 16 <= n; x += 16) {
            cv::v_uint16x8 lo = cv::v_setzero_u16(), hi = cv::v_setzero_u16();
            for (int k = 0; k < s; ++k) {
                cv::v_uint16x8 a, b;
                cv::v_expand(cv::v_load(src.ptr<uint8_t>(dy * s + k) + x), a, b);
                lo += a;
                hi += b;
            }
            cv::v_store(acc + x, lo);
            cv::v_store(acc + x + 8, hi);
        }
#endif
        for (; x < n; ++x) {
            int sum = 0;
            for (int k = 0; k < s; ++k) sum += src.ptr<uint8_t>(dy * s + k)[x];
            acc[x] = uint16_t(sum);
        }
        uint8_t* out = dst.ptr<uint8_t>(dy);
        int dx = 0;
#if CV_SIMD128
        // By four (1920 x 1080 to 480 x 270): a pixel's three sums are the
        // first lanes of the sum of four vectors at offsets 0, 3, 6 and 9;
        // times 1/16 rounded to the nearest even is an integer formula. The
        // pixel is stored as four bytes, the last of which the next pixel
        // overwrites; the row's last pixel is left to the loop below.
        if (s == 4) {
            const cv::v_uint16x8 seven = cv::v_setall_u16(7), one = cv::v_setall_u16(1);
            for (; dx + 1 < Wr; ++dx) {
                const uint16_t* a = acc + 12 * dx;
                const cv::v_uint16x8 sum =
                    (cv::v_load(a) + cv::v_load(a + 3)) + (cv::v_load(a + 6) + cv::v_load(a + 9));
                const cv::v_uint16x8 rounded = (sum + seven + ((sum >> 4) & one)) >> 4;
                const uint32_t bytes = cv::v_reinterpret_as_u32(cv::v_pack(rounded, rounded)).get0();
                std::memcpy(out + 3 * dx, &bytes, 4);
            }
        }
#endif
        for (; dx < Wr; ++dx)
            for (int c = 0; c < 3; ++c) {
                const uint16_t* a = acc + 3 * s * dx + c;
                int sum = 0;
                for (int k = 0; k < s; ++k) sum += a[3 * k];
                out[3 * dx + c] = cv::saturate_cast<uint8_t>(float(sum) * scale);
            }
    }
}

// CV_32FC1 by four in both directions: each block row's four values are
// summed left to right, and the rows' sums added to 0 top to bottom.
void reduceGuidanceBlocksOfFour(const cv::Mat& src, cv::Mat& dst) {
    const int Wr = src.cols / 4, Hr = src.rows / 4;
    dst.create(Hr, Wr, CV_32FC1);
    const float scale = 1.f / 16.f;
    for (int dy = 0; dy < Hr; ++dy) {
        const float* rows[4] = {src.ptr<float>(4 * dy), src.ptr<float>(4 * dy + 1), src.ptr<float>(4 * dy + 2),
                                src.ptr<float>(4 * dy + 3)};
        float* out = dst.ptr<float>(dy);
        int dx = 0;
#if CV_SIMD128
        for (; dx + 4 <= Wr; dx += 4) {
            cv::v_float32x4 sum = cv::v_setzero_f32();
            for (const float* r : rows) {
                cv::v_float32x4 a, b, c, d;
                cv::v_load_deinterleave(r + 4 * dx, a, b, c, d);
                sum = sum + (((a + b) + c) + d);
            }
            cv::v_store(out + dx, sum * cv::v_setall_f32(scale));
        }
#endif
        for (; dx < Wr; ++dx) {
            float sum = 0.0f;
            for (const float* r : rows) {
                const float* p = r + 4 * dx;
                sum += p[0] + p[1] + p[2] + p[3];
            }
            out[dx] = sum * scale;
        }
    }
}

// The block factor when src reduces to Wr x Hr by one whole factor of at
// least three in both directions, else 0.
int blockFactor(const cv::Mat& src, int Wr, int Hr) {
    if (Wr <= 0 || Hr <= 0 || src.cols % Wr != 0 || src.rows % Hr != 0) return 0;
    const int s = src.cols / Wr;
    return s >= 3 && s <= 256 && src.rows / Hr == s ? s : 0;
}


#if CV_SIMD128
// histogramFastExp of four values in [-20, 0] (others give any finite or
// non-finite value, which the caller discards): the same single-precision
// steps, floor included, so every lane equals the scalar function.
inline cv::v_float32x4 fastExp4(const cv::v_float32x4& x) {
    const cv::v_float32x4 y = cv::v_setall_f32(1.442695f) * x;
    const cv::v_int32x4 n = cv::v_floor(y);
    const cv::v_float32x4 t = y - cv::v_cvt_f32(n);
    const cv::v_float32x4 p =
        (cv::v_setall_f32(0.33718944f) * t + cv::v_setall_f32(0.6576363f)) * t + cv::v_setall_f32(1.0017247f);
    const cv::v_int32x4 bits = cv::v_reinterpret_as_s32(p) + (n << 23);
    const cv::v_int32x4 exponent = cv::v_setall_s32(0x7F800000);
    const cv::v_float32x4 finite = cv::v_reinterpret_as_f32((bits & exponent) != exponent);
    return cv::v_select(finite, cv::v_reinterpret_as_f32(bits), cv::v_setzero_f32());
}

// Segmentation::pairCapacity of p and four pixels whose channels are given as
// bytes (channel c of pixel k at q[c][k]), with their direction factors f.
// Only for gamma >= 0 (or not a number), where the exponent lies at or below
// 0, so that fastExp4 covers every value the scalar function exponentiates.
inline cv::v_float32x4 pairCapacity4(const float pk[3], const uint8_t* const q[3], const cv::v_float32x4& f,
                                     float beta, float gamma) {
    cv::v_float32x4 d[3];
    for (int c = 0; c < 3; ++c) {
        const cv::v_float32x4 qk =
            cv::v_cvt_f32(cv::v_reinterpret_as_s32(cv::v_load_expand_q(q[c]))) * cv::v_setall_f32(BYTE_SCALE);
        d[c] = cv::v_setall_f32(pk[c]) - qk;
    }
    // The scalar sum starts from 0, which adds nothing to a square.
    const cv::v_float32x4 d2 = (d[0] * d[0] + d[1] * d[1]) + d[2] * d[2];
    const cv::v_float32x4 e = cv::v_setall_f32(-gamma) * (d2 * f);
    const cv::v_float32x4 g = cv::v_select(e >= cv::v_setall_f32(-20.0f), fastExp4(e), cv::v_setzero_f32());
    return cv::v_setall_f32(beta) * g;
}
#endif

} // namespace

void Segmentation::neighbourCapacities(const cv::Mat& image, int x, int y, float beta, float gamma, float G[8]) {
    const int W = image.cols, H = image.rows;
    const uint8_t* p = image.ptr<uint8_t>(y) + 3 * x;
#if CV_SIMD128
    if (!(gamma < 0.0f)) {
        alignas(16) uint8_t q[3][8];
        for (int k = 0; k < 8; ++k) {
            const int qx = std::min(std::max(x + NEIGHBOURS[k].dx, 0), W - 1);
            const int qy = std::min(std::max(y + NEIGHBOURS[k].dy, 0), H - 1);
            const uint8_t* n = image.ptr<uint8_t>(qy) + 3 * qx;
            for (int c = 0; c < 3; ++c) q[c][k] = n[c];
        }
        const float pk[3] = {float(p[0]) * BYTE_SCALE, float(p[1]) * BYTE_SCALE, float(p[2]) * BYTE_SCALE};
        // Even directions are horizontal or vertical, odd ones diagonal.
        const cv::v_float32x4 f(1.0f, 0.5f, 1.0f, 0.5f);
        const uint8_t* const first[3] = {q[0], q[1], q[2]};
        const uint8_t* const second[3] = {q[0] + 4, q[1] + 4, q[2] + 4};
        cv::v_store(G, pairCapacity4(pk, first, f, beta, gamma));
        cv::v_store(G + 4, pairCapacity4(pk, second, f, beta, gamma));
        return;
    }
#endif
    for (int k = 0; k < 8; ++k) {
        const int qx = x + NEIGHBOURS[k].dx, qy = y + NEIGHBOURS[k].dy;
        G[k] = qx < 0 || qx >= W || qy < 0 || qy >= H
                   ? 0.0f
                   : Segmentation::pairCapacity(p, image.ptr<uint8_t>(qy) + 3 * qx, NEIGHBOURS[k].factor, beta, gamma);
    }
}

namespace {

// Whether the up-sampled mask leaves the pixel undecided.
inline bool undecided(uint8_t m) { return m >= 1 && m <= 254; }

// The hard decisions of one row of the full-size guidance, then the row's
// undecided pixels appended to band (column numbers, in order). Both touch
// only a few pixels of a row: whole groups of lanes that need neither are
// passed over, with the same comparisons as the pixel loop (a guidance that
// is not a number decides nothing).
void hardDecisionsAndBandOfRow(const float* w, uint8_t* m, int W, std::vector<int32_t>& band) {
    int x = 0;
#if CV_SIMD128
    const cv::v_float32x4 low = cv::v_setall_f32(-Segmentation::HARD_DECISION),
                          high = cv::v_setall_f32(Segmentation::HARD_DECISION);
    const cv::v_uint8x16 zero = cv::v_setzero_u8(), full = cv::v_setall_u8(255);
    for (; x + 16 <= W; x += 16) {
        bool decide = false;
        for (int k = 0; k < 16; k += 4) {
            const cv::v_float32x4 v = cv::v_load(w + x + k);
            decide = decide || cv::v_check_any((v < low) | (v > high));
        }
        if (decide)
            for (int k = x; k < x + 16; ++k) {
                if (w[k] < -Segmentation::HARD_DECISION) m[k] = 0;
                if (w[k] > Segmentation::HARD_DECISION) m[k] = 255;
            }
        const cv::v_uint8x16 v = cv::v_load(m + x);
        if (!cv::v_check_any((v != zero) & (v != full))) continue;
        for (int k = x; k < x + 16; ++k)
            if (undecided(m[k])) band.push_back(k);
    }
#endif
    for (; x < W; ++x) {
        if (w[x] < -Segmentation::HARD_DECISION) m[x] = 0;
        if (w[x] > Segmentation::HARD_DECISION) m[x] = 255;
        if (undecided(m[x])) band.push_back(x);
    }
}

// Cuts the undecided pixels of the up-sampled mask again at full size: hard
// decisions from the full-size guidance first, then the band of pixels left
// undecided, numbered in row-major order (a pixel's membership depends only on
// itself). Each band pixel is tied to its band neighbours by the pair
// capacities and pulled by its decided neighbours through its terminal
// weights; the mask receives the cut's labels of the band.
//
// Only the band is visited after the scan for it: a neighbour's membership is
// read off its mask value (undecided ones keep their up-sampled value until
// the cut's labels are written at the end), and the numbers of the next row's
// band pixels are kept in a row of numbers. Capacities and terminal weights
// are summed in the same order as over a full-size index, so the graph, and
// with it the cut, is the same.
void refineBand(const cv::Mat& imageFull, const cv::Mat& weightTermFull, cv::Mat& mask, float beta, float gamma) {
    const int W = imageFull.cols, H = imageFull.rows;
    std::vector<int32_t> bandX;
    std::vector<int32_t> rowStart(size_t(H) + 1, 0);
    for (int y = 0; y < H; ++y) {
        rowStart[size_t(y)] = int32_t(bandX.size());
        hardDecisionsAndBandOfRow(weightTermFull.ptr<float>(y), mask.ptr<uint8_t>(y), W, bandX);
    }
    rowStart[size_t(H)] = int32_t(bandX.size());
    const int n = int(bandX.size());
    if (n == 0) return;

    cv::detail::GCGraph<float> graph;
    // At most four forward neighbours, each pair two directed edges.
    graph.create(unsigned(n), 8u * unsigned(n));
    for (int i = 0; i < n; ++i) graph.addVtx();
    std::vector<float> anchor(size_t(n), 0.0f);
    // The band numbers of the next row's band pixels, by column; read only
    // where that row's mask says the pixel is in the band.
    std::vector<int32_t> nextRow(size_t(W), -1);
    for (int y = 0; y < H; ++y) {
        const int first = rowStart[size_t(y)], last = rowStart[size_t(y) + 1];
        if (first == last) continue;
        if (y + 1 < H)
            for (int u = rowStart[size_t(y) + 1]; u < rowStart[size_t(y) + 2]; ++u) nextRow[size_t(bandX[size_t(u)])] = u;
        const uint8_t* rows[3] = {y > 0 ? mask.ptr<uint8_t>(y - 1) : nullptr, mask.ptr<uint8_t>(y),
                                  y + 1 < H ? mask.ptr<uint8_t>(y + 1) : nullptr};
        for (int v = first; v < last; ++v) {
            const int x = bandX[size_t(v)];
            float G[8];
            Segmentation::neighbourCapacities(imageFull, x, y, beta, gamma, G);
            float a = 0.0f;
            for (int k = 0; k < 8; ++k) {
                const int qx = x + NEIGHBOURS[k].dx, qy = y + NEIGHBOURS[k].dy;
                if (qx < 0 || qx >= W || qy < 0 || qy >= H) continue;
                const uint8_t mq = rows[1 + NEIGHBOURS[k].dy][qx];
                const bool inBand = undecided(mq);
                // A band neighbour behind this pixel added the pair already.
                if (inBand && k >= 4) continue;
                if (!inBand)
                    a += (mq >= 128 ? BAND_ANCHOR : -BAND_ANCHOR) * G[k];
                else
                    graph.addEdges(v, k == 0 ? v + 1 : nextRow[size_t(qx)], G[k], G[k]);
            }
            anchor[size_t(v)] = a;
        }
    }
    for (int i = 0; i < n; ++i) {
        const float a = anchor[size_t(i)];
        if (a >= 0.0f)
            graph.addTermWeights(i, a, 0.0f);
        else
            graph.addTermWeights(i, 0.0f, -a);
    }
    graph.maxFlow();
    for (int y = 0; y < H; ++y) {
        uint8_t* m = mask.ptr<uint8_t>(y);
        for (int v = rowStart[size_t(y)]; v < rowStart[size_t(y) + 1]; ++v)
            m[bandX[size_t(v)]] = graph.inSourceSegment(v) ? 255 : 0;
    }
}

} // namespace

namespace {

// An up-sampled pixel from the AND and the OR of its corners: 255 when all
// are 255, 0 when all are 0, else 128.
inline uint8_t mixed(uint8_t all, uint8_t any) { return uint8_t(all | (any & ~all & 0x80)); }

} // namespace

void Segmentation::upsampleMask(const cv::Mat& coarse, cv::Mat& dst, int width, int height) {
    const int w = coarse.cols, h = coarse.rows;
    const int f = w > 0 && h > 0 && width % w == 0 && height % h == 0 && width / w == height / h ? width / w : 0;
    bool binary = coarse.type() == CV_8UC1 && (f == 2 || f == 4);
    for (int y = 0; binary && y < h; ++y) {
        const uint8_t* m = coarse.ptr<uint8_t>(y);
        for (int x = 0; x < w; ++x) binary = binary && (m[x] == 0 || m[x] == 255);
    }
    if (!binary) {
        cv::resize(coarse, dst, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
        return;
    }
    // By f, an output pixel's source position lies between the coarse pixels
    // k - 1 and k in the first half of each group of f (k and k + 1 in the
    // second half), at fractions of 1/8 or more from both; at the image's
    // edges only the edge pixel counts. Every mix of 0 and 255 with such
    // weights is at least 3 from both ends after the bilinear rounding.
    dst.create(height, width, CV_8UC1);
    std::vector<uint8_t> all(size_t(w) + 16), any(size_t(w) + 16);
    const int half = f / 2;
    for (int y = 0; y < height; ++y) {
        const int ky = y / f;
        const int r0 = y % f < half ? std::max(ky - 1, 0) : ky, r1 = y % f < half ? ky : std::min(ky + 1, h - 1);
        uint8_t* out = dst.ptr<uint8_t>(y);
        // The rows of a half group share their corners.
        if (y % half != 0) {
            std::memcpy(out, dst.ptr<uint8_t>(y - 1), size_t(width));
            continue;
        }
        const uint8_t* a = coarse.ptr<uint8_t>(r0);
        const uint8_t* b = coarse.ptr<uint8_t>(r1);
        for (int x = 0; x < w; ++x) {
            all[size_t(x)] = a[x] & b[x];
            any[size_t(x)] = a[x] | b[x];
        }
        auto scalar = [&](int k) {
            const int k0 = std::max(k - 1, 0), k2 = std::min(k + 1, w - 1);
            const uint8_t left = mixed(all[size_t(k0)] & all[size_t(k)], any[size_t(k0)] | any[size_t(k)]);
            const uint8_t right = mixed(all[size_t(k)] & all[size_t(k2)], any[size_t(k)] | any[size_t(k2)]);
            for (int j = 0; j < half; ++j) {
                out[f * k + j] = left;
                out[f * k + half + j] = right;
            }
        };
        scalar(0);
        int k = 1;
#if CV_SIMD128
        const cv::v_uint8x16 top = cv::v_setall_u8(0x80);
        auto mixed16 = [&](const cv::v_uint8x16& al, const cv::v_uint8x16& an) {
            return al | (an & top & ~al);
        };
        for (; k + 17 <= w; k += 16) {
            const cv::v_uint8x16 A0 = cv::v_load(&all[size_t(k) - 1]), A1 = cv::v_load(&all[size_t(k)]),
                                 A2 = cv::v_load(&all[size_t(k) + 1]);
            const cv::v_uint8x16 N0 = cv::v_load(&any[size_t(k) - 1]), N1 = cv::v_load(&any[size_t(k)]),
                                 N2 = cv::v_load(&any[size_t(k) + 1]);
            const cv::v_uint8x16 left = mixed16(A0 & A1, N0 | N1), right = mixed16(A1 & A2, N1 | N2);
            cv::v_uint8x16 z0, z1;
            cv::v_zip(left, right, z0, z1);
            if (f == 2) {
                cv::v_store(out + 2 * k, z0);
                cv::v_store(out + 2 * k + 16, z1);
            } else {
                cv::v_uint8x16 q0, q1, q2, q3;
                cv::v_zip(z0, z0, q0, q1);
                cv::v_zip(z1, z1, q2, q3);
                cv::v_store(out + 4 * k, q0);
                cv::v_store(out + 4 * k + 16, q1);
                cv::v_store(out + 4 * k + 32, q2);
                cv::v_store(out + 4 * k + 48, q3);
            }
        }
#endif
        for (; k < w; ++k) scalar(k);
    }
}

void Segmentation::reduceArea(const cv::Mat& src, cv::Mat& dst, int width, int height) {
    const int s = blockFactor(src, width, height);
    // The output is made anew: it must not share the input's pixels.
    if (s != 0 && src.type() == CV_8UC3) {
        cv::Mat out;
        reduceColourBlocks(src, out, s);
        dst = out;
    } else if (s == 4 && src.type() == CV_32FC1) {
        cv::Mat out;
        reduceGuidanceBlocksOfFour(src, out);
        dst = out;
    } else {
        cv::resize(src, dst, cv::Size(width, height), 0, 0, cv::INTER_AREA);
    }
}

float Segmentation::pairCapacity(const uint8_t* p, const uint8_t* q, float f, float beta, float gamma) {
    float d2 = 0.0f;
    for (int c = 0; c < 3; ++c) {
        const float d = float(p[c]) * BYTE_SCALE - float(q[c]) * BYTE_SCALE;
        d2 += d * d;
    }
    // The diagonal factor scales the distance inside the exponent, not the capacity.
    const float e = -gamma * (d2 * f);
    float g = 0.0f;
    if (e >= -20.0f) {
        g = histogramFastExp(e);
        if (!std::isfinite(g)) g = 0.0f;
    }
    return beta * g;
}

void Segmentation::segment(const cv::Mat& imageFullIn, const cv::Mat& weightTermFull, cv::Mat& mask,
                           segmentationParams_t params) const {
    const cv::Mat imageFull = imageFullIn;
    const int W = imageFull.cols, H = imageFull.rows;
    if (W <= 0 || H <= 0) {
        mask.release();
        return;
    }
    int Wr = W, Hr = H;
    float betaReduced = params.beta;
    while (Wr > DIRECT_MAX_WIDTH || Hr > DIRECT_MAX_HEIGHT) {
        Wr /= 2;
        Hr /= 2;
        betaReduced *= 0.5f;
    }
    // Small enough, or so thin that the reduction would leave no pixels: cut
    // at full size.
    if ((Wr == W && Hr == H) || Wr == 0 || Hr == 0) {
        directCut(imageFull, weightTermFull, mask, params.beta, params.gamma);
        return;
    }

    // Steps below read the guidance at full size next to the image.
    {
        const unsigned width = unsigned(W), height = unsigned(H);
        VELLIM_CHECK((uint) weightTermFull.rows == height && (uint) weightTermFull.cols == width);
    }
    cv::Mat imageReduced, weightReduced, maskReduced;
    reduceArea(imageFull, imageReduced, Wr, Hr);
    reduceArea(weightTermFull, weightReduced, Wr, Hr);
    directCut(imageReduced, weightReduced, maskReduced, betaReduced, params.gamma);
    upsampleMask(maskReduced, mask, W, H);

    refineBand(imageFull, weightTermFull, mask, params.beta, params.gamma);
}
