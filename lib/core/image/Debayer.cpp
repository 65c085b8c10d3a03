/*
 * Converts 8-bit Bayer mosaics to interleaved three-channel images: by painting whole 2x2 cells,
 * by shrinking each cell to one pixel, or by interpolating colour-to-green ratios. The first two
 * locate their samples through sitesOf and write red, green, blue. The third expects green where x
 * + y is odd and takes its channel order from p. It must finish the green plane first, because
 * both colour planes are computed from it. The full-size conversions handle the even part of the
 * image and leave an odd last column or row to fillOddEdges.
 */
#include "core/image/Debayer.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Column and row offsets, 0 or 1, of the red, blue and two green samples inside a 2x2 cell.
struct CellSites {
    int rx, ry; // red
    int bx, by; // blue
    int g1x, g1y, g2x, g2y;
};

const CellSites& sitesOf(BayerLayout layout) {
    static const CellSites table[4] = {
        {1, 0, 0, 1, 0, 0, 1, 1}, // GR
        {0, 0, 1, 1, 1, 0, 0, 1}, // RG
        {0, 1, 1, 0, 0, 0, 1, 1}, // GB
        {1, 1, 0, 0, 1, 0, 0, 1}, // BG
    };
    // The numeric value of the layout is the table index, so the rows must keep the order of the
    // enum. The mask keeps the index within the four entries.
    return table[static_cast<unsigned>(layout) & 3u];
}

// The kernels work on the even part of the mosaic; a trailing odd column or row
// repeats its neighbour so that every output pixel is written.
void fillOddEdges(uint8_t* dst, size_t dstStep, int width, int height) {
    // Clearing the lowest bit rounds down to an even size: 7 becomes 6.
    const int we = width & ~1, he = height & ~1;
    // An image one pixel wide or high has no complete cell to repeat, so it is filled with black.
    if (we == 0 || he == 0) {
        for (int y = 0; y < height; ++y) std::memset(dst + size_t(y) * dstStep, 0, size_t(width) * 3);
        return;
    }
    if (width != we)
        for (int y = 0; y < he; ++y) std::memcpy(dst + y * dstStep + size_t(width - 1) * 3, dst + y * dstStep + size_t(we - 1) * 3, 3);
    // Copied after the column step, so the corner pixel is filled as well.
    if (height != he) std::memcpy(dst + size_t(height - 1) * dstStep, dst + size_t(he - 1) * dstStep, size_t(width) * 3);
}

// Takes 64 bits because border sums in debayerHueRatio can reach 2 * 255 * 65536 * 255, about
// 8.5e9, which does not fit in 32.
inline uint8_t clamp255(uint64_t v) { return static_cast<uint8_t>(v > 255 ? 255 : v); }

} // namespace

// Gives all four pixels of a cell the same colour, with green as the mean of its two samples. dst
// is packed at width * 3 bytes per row, while sstep lets the source rows carry padding.
void debayerBlocks(uint8_t* dst, const uint8_t* src, size_t sstep, int width, int height, BayerLayout layout) {
    if (width <= 0 || height <= 0) return;
    const CellSites& c = sitesOf(layout);
    const size_t dstep = size_t(width) * 3;
    const int we = width & ~1, he = height & ~1;
    for (int y = 0; y < he; y += 2) {
        const uint8_t* r0 = src + size_t(y) * sstep;
        const uint8_t* rows[2] = {r0, r0 + sstep};
        uint8_t* d0 = dst + size_t(y) * dstep;
        uint8_t* d1 = d0 + dstep;
        for (int x = 0; x < we; x += 2) {
            const uint8_t red = rows[c.ry][x + c.rx];
            const uint8_t blue = rows[c.by][x + c.bx];
            const uint8_t green = uint8_t((rows[c.g1y][x + c.g1x] + rows[c.g2y][x + c.g2x]) >> 1);
            uint8_t* p[4] = {d0 + x * 3, d0 + x * 3 + 3, d1 + x * 3, d1 + x * 3 + 3};
            for (uint8_t* q : p) {
                q[0] = red;
                q[1] = green;
                q[2] = blue;
            }
        }
    }
    fillOddEdges(dst, dstep, width, height);
}

// Writes one pixel per cell into a packed image of width / 2 by height / 2. An odd last column or
// row is dropped: 7x5 gives 3x2.
void debayerHalfResolution(uint8_t* dst, const uint8_t* src, size_t sstep, int width, int height,
                           BayerLayout layout) {
    const CellSites& c = sitesOf(layout);
    const int hw = width / 2, hh = height / 2;
    for (int j = 0; j < hh; ++j) {
        const uint8_t* r0 = src + size_t(2 * j) * sstep;
        const uint8_t* rows[2] = {r0, r0 + sstep};
        uint8_t* d = dst + size_t(j) * size_t(hw) * 3;
        for (int i = 0; i < hw; ++i) {
            const int x = 2 * i;
            d[0] = rows[c.ry][x + c.rx];
            // Rounds halves up, unlike debayerBlocks: greens of 10 and 11 give 11 here and 10
            // there.
            d[1] = uint8_t((rows[c.g1y][x + c.g1x] + rows[c.g2y][x + c.g2x] + 1) >> 1);
            d[2] = rows[c.by][x + c.bx];
            d += 3;
        }
    }
}

const uint32_t* debayerReciprocalTable() {
    // Built once by the first caller (thread-safe static initialisation), read-only after.
    static const std::vector<uint32_t> table = [] {
        std::vector<uint32_t> t(256);
        // Green 0 has no reciprocal. With this entry the largest ratio is 255 * 1024 = 261120,
        // just below the limit kUsable.
        t[0] = 1024;
        // 65536 / g rounded to nearest, so a multiplication replaces the division: for g = 100 the
        // entry is 655, and a colour value of 50 gives 32750, about 0.5 in 16.16.
        for (uint32_t g = 1; g < 256; ++g) t[g] = (65536u + g / 2) / g;
        return t;
    }();
    return table.data();
}

// Interpolates the ratio of colour to green instead of the colour itself, then multiplies by the
// local green, so that colour follows the brightness detail of the green plane. p is the output
// channel of the even/even sites and has to be 0 or 2, since green takes channel 1 and the other
// colour 2 - p.
void debayerHueRatio(uint8_t* dst, size_t dstep, const uint8_t* src, size_t sstep, int height, int width, int p) {
    if (width <= 0 || height <= 0) return;
    const int W = width & ~1, H = height & ~1;
    if (W == 0 || H == 0) {
        fillOddEdges(dst, dstep, width, height);
        return;
    }
    const uint32_t* T = debayerReciprocalTable();
    const int c1 = p, c2 = 2 - p;
    auto S = [&](int x, int y) -> uint32_t { return src[size_t(y) * sstep + size_t(x)]; };

    // 1. Green plane.
    thread_local std::vector<uint8_t> greenPlane;
    // The buffer is reused by later calls on this thread and resize does not clear it, so every
    // site has to be set below.
    greenPlane.resize(size_t(W) * size_t(H));
    uint8_t* Gp = greenPlane.data();
    auto G = [&](int x, int y) -> uint32_t { return Gp[size_t(y) * size_t(W) + size_t(x)]; };
    auto setG = [&](int x, int y, uint32_t v) { Gp[size_t(y) * size_t(W) + size_t(x)] = uint8_t(v); };
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            if (((x + y) & 1) != 0) {
                setG(x, y, S(x, y));
                continue;
            }
            if (x >= 1 && x <= W - 2 && y >= 1 && y <= H - 2) {
                const uint32_t up = S(x, y - 1), down = S(x, y + 1), left = S(x - 1, y), right = S(x + 1, y);
                const uint32_t dv = up > down ? up - down : down - up;
                const uint32_t dh = left > right ? left - right : right - left;
                // Averages along the direction with the smaller difference, so as not to blur
                // across an edge. With up 100, down 104, left 50 and right 90 the result is 102. A
                // tie uses left and right.
                setG(x, y, dv < dh ? (up + down) >> 1 : (left + right) >> 1);
            }
        }
    }
    // Border sites: mean of the neighbours inside the image.
    for (int y = 2; y <= H - 2; y += 2) setG(0, y, (S(1, y) + S(0, y + 1) + S(0, y - 1)) / 3);
    for (int y = 1; y <= H - 3; y += 2) setG(W - 1, y, (S(W - 1, y - 1) + S(W - 2, y) + S(W - 1, y + 1)) / 3);
    // Only this corner and the opposite one lack a green sample, as x + y is odd at the other two;
    // both have just two neighbours.
    setG(0, 0, (S(0, 1) + S(1, 0)) >> 1);
    for (int x = 2; x <= W - 2; x += 2) setG(x, 0, (S(x, 1) + S(x + 1, 0) + S(x - 1, 0)) / 3);
    for (int x = 1; x <= W - 3; x += 2) setG(x, H - 1, (S(x, H - 2) + S(x + 1, H - 1) + S(x - 1, H - 1)) / 3);
    setG(W - 1, H - 1, (S(W - 1, H - 2) + S(W - 2, H - 1)) >> 1);

    // Green channel of the output.
    for (int y = 0; y < H; ++y) {
        uint8_t* d = dst + size_t(y) * dstep;
        const uint8_t* g = Gp + size_t(y) * size_t(W);
        for (int x = 0; x < W; ++x) d[3 * x + 1] = g[x];
    }

    // 2. Colour-to-green ratios in 16.16 fixed point.
    constexpr uint64_t kUsable = 0x40000;
    // Reads the finished green plane, so it must not be used before the border sites are set.
    auto r = [&](int x, int y) -> uint64_t { return uint64_t(S(x, y)) * T[G(x, y)]; };
    // The limit is a ratio of 4. Larger ratios come from weak green, where small errors are
    // magnified; such pixels, and those with green below 32, fall back to the plain mean of the
    // colour samples.
    auto usable = [&](uint64_t v) { return v <= kUsable; };
    auto out = [&](int x, int y, int ch, uint32_t v) { dst[size_t(y) * dstep + size_t(x) * 3 + size_t(ch)] = uint8_t(v); };

    // 3. C1 plane (colour of the even/even sites).
    for (int y = 0; y <= H - 4; y += 2) {
        for (int x = 0; x <= W - 4; x += 2) {
            // The four samples around this cell. Reading two columns and rows ahead is why the
            // loops stop at W - 4 and H - 4.
            const uint64_t a = r(x, y), b = r(x + 2, y), c = r(x, y + 2), e = r(x + 2, y + 2);
            out(x, y, c1, S(x, y));
            {
                const uint64_t g = G(x + 1, y);
                // The shift by 17 removes the 16 fraction bits and halves the sum of two ratios:
                // with both at 32768 and g = 100 the result is 50. Sums of four ratios shift by
                // 18.
                out(x + 1, y, c1,
                    usable(a) && usable(b) && g >= 32 ? clamp255(((a + b) * g) >> 17) : (S(x, y) + S(x + 2, y)) >> 1);
            }
            {
                const uint64_t g = G(x, y + 1);
                out(x, y + 1, c1,
                    usable(a) && usable(c) && g >= 32 ? clamp255(((a + c) * g) >> 17) : (S(x, y) + S(x, y + 2)) >> 1);
            }
            {
                const uint64_t g = G(x + 1, y + 1);
                out(x + 1, y + 1, c1,
                    usable(a) && usable(b) && usable(c) && usable(e) && g >= 32
                        ? clamp255(((a + b + c + e) * g) >> 18)
                        : (S(x, y) + S(x + 2, y) + S(x, y + 2) + S(x + 2, y + 2)) >> 2);
            }
        }
        // The last column pair has no sample to its right, so the ratios on its left are used
        // alone. No usable test applies here; clamp255 bounds the result.
        const int x = W - 2;
        const uint64_t a = r(x, y), c = r(x, y + 2);
        out(x, y, c1, S(x, y));
        out(x + 1, y, c1, clamp255((G(x + 1, y) * a) >> 16));
        out(x, y + 1, c1, clamp255((G(x, y + 1) * (a + c)) >> 17));
        out(x + 1, y + 1, c1, clamp255((G(x + 1, y + 1) * (a + c)) >> 17));
    }
    {
        // The last row pair likewise has no samples below and reuses those of row H - 2.
        const int y = H - 2;
        for (int x = 0; x <= W - 4; x += 2) {
            const uint64_t a = r(x, y), b = r(x + 2, y);
            out(x, y, c1, S(x, y));
            out(x + 1, y, c1, clamp255((G(x + 1, y) * (a + b)) >> 17));
            out(x, y + 1, c1, clamp255((G(x, y + 1) * a) >> 16));
            out(x + 1, y + 1, c1, clamp255((G(x + 1, y + 1) * (a + b)) >> 17));
        }
        const int x = W - 2;
        const uint64_t a = r(x, y);
        out(x, y, c1, S(x, y));
        out(x + 1, y, c1, clamp255((G(x + 1, y) * a) >> 16));
        out(x, y + 1, c1, clamp255((G(x, y + 1) * a) >> 16));
        out(x + 1, y + 1, c1, clamp255((G(x + 1, y + 1) * a) >> 16));
    }

    // 4. C2 plane (colour of the odd/odd sites).
    {
        // The first colour row lies at y = 1, so rows 0 and 1 both take their ratios from it, and
        // column 0 takes those of column 1.
        uint64_t rr = r(1, 1);
        out(0, 0, c2, clamp255((G(0, 0) * rr) >> 16));
        out(1, 0, c2, clamp255((G(1, 0) * rr) >> 16));
        out(0, 1, c2, clamp255((G(0, 1) * rr) >> 16));
        out(1, 1, c2, S(1, 1));
        for (int x = 1; x <= W - 3; x += 2) {
            const uint64_t rn = r(x + 2, 1);
            out(x + 1, 0, c2, clamp255((G(x + 1, 0) * (rr + rn)) >> 17));
            out(x + 1, 1, c2, clamp255((G(x + 1, 1) * (rr + rn)) >> 17));
            out(x + 2, 0, c2, clamp255((G(x + 2, 0) * rn) >> 16));
            out(x + 2, 1, c2, clamp255((G(x + 2, 1) * rn) >> 16));
            rr = rn;
        }
    }
    for (int y = 2; y <= H - 2; y += 2) {
        // u and d are the ratios above and below row y. They move right with the loop, so each is
        // computed once per row pair.
        uint64_t u = r(1, y - 1), d = r(1, y + 1);
        out(0, y, c2, clamp255((G(0, y) * (u + d)) >> 17));
        out(1, y, c2, clamp255((G(1, y) * (u + d)) >> 17));
        out(0, y + 1, c2, clamp255((G(0, y + 1) * d) >> 16));
        out(1, y + 1, c2, clamp255((G(1, y + 1) * d) >> 16));
        for (int x = 1; x <= W - 3; x += 2) {
            const uint64_t un = r(x + 2, y - 1), dn = r(x + 2, y + 1);
            {
                // An even/even site lies in the middle of four samples of this colour, hence the
                // mean of four ratios.
                const uint64_t g = G(x + 1, y);
                out(x + 1, y, c2,
                    usable(u) && usable(d) && usable(un) && usable(dn) && g >= 32
                        ? clamp255(((u + d + un + dn) * g) >> 18)
                        : (S(x, y - 1) + S(x + 2, y + 1) + S(x, y + 1) + S(x + 2, y - 1)) >> 2);
            }
            {
                const uint64_t g = G(x + 2, y);
                out(x + 2, y, c2,
                    usable(un) && usable(dn) && g >= 32 ? clamp255(((un + dn) * g) >> 17)
                                                        : (S(x + 2, y + 1) + S(x + 2, y - 1)) >> 1);
            }
            {
                const uint64_t g = G(x + 1, y + 1);
                out(x + 1, y + 1, c2,
                    usable(d) && usable(dn) && g >= 32 ? clamp255(((d + dn) * g) >> 17)
                                                       : (S(x, y + 1) + S(x + 2, y + 1)) >> 1);
            }
            out(x + 2, y + 1, c2, S(x + 2, y + 1));
            u = un;
            d = dn;
        }
    }
    // Needs the even part complete in all three channels, since it copies finished pixels.
    fillOddEdges(dst, dstep, width, height);
}
