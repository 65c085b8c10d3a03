/*
 * Converts 8-bit Bayer mosaics to and from a lossless byte stream: a flags byte, an optional
 * rectangle of four 16-bit values, then the rows. The encoder writes the nibble form, whose rows
 * each start with two raw samples and so decode on their own. The decoder picks the nibble or the
 * bit-stream branch by FLAG_FAST, rebuilds each row in a scratch buffer and passes it to storeRow,
 * which clips it to the mosaic. Prediction therefore still sees samples that lie outside the
 * mosaic.
 */
#include "io/video/CompressedBayer.h"

#include <cstring>
#include <vector>

namespace {

constexpr uint8_t FLAG_RECT = 4;
constexpr uint8_t FLAG_FAST = 8;
// Largest zig-zag code a difference of two 8-bit samples needs is 511 (q = 63).
constexpr int MAX_UNARY = 64;

// Odd codes are negative differences, even ones zero or positive: 13 gives -7, 14 gives 7.
inline int zigzagDecode(int c) { return (c & 1) ? -((c + 1) / 2) : c / 2; }
inline int zigzagEncode(int d) { return d >= 0 ? 2 * d : -2 * d - 1; }

uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// Writes a decoded row of the rectangle into the mosaic, dropping what lies outside.
void storeRow(const uint8_t* row, int rectLeft, int rectWidth, int y, uint8_t* mosaic, size_t stride, int mw,
              int mh) {
    if (y < 0 || y >= mh) return;
    // With rectLeft 6, rectWidth 4 and mw 8, x1 is 2, so only columns 6 and 7 are written.
    const int x0 = rectLeft < 0 ? -rectLeft : 0;
    const int x1 = rectLeft + rectWidth > mw ? mw - rectLeft : rectWidth;
    if (x1 <= x0) return;
    std::memcpy(mosaic + size_t(y) * stride + size_t(rectLeft + x0), row + x0, size_t(x1 - x0));
}

// Takes bits from the lowest of each byte upward; bit() returns false once the bytes are used up.
class BitReader {
public:
    BitReader(const uint8_t* p, size_t n) : p_(p), bits_(uint64_t(n) * 8) {}
    bool bit(int& b) {
        if (pos_ >= bits_) return false;
        b = (p_[pos_ >> 3] >> (pos_ & 7)) & 1;
        ++pos_;
        return true;
    }

private:
    const uint8_t* p_;
    uint64_t bits_;
    uint64_t pos_ = 0;
};

} // namespace

size_t compressedBayerMaxSize(int width, int height) {
    if (width < 2 || height < 0) return 9;
    // Per row: two raw samples, half a byte of code for each other sample and one escape byte if
    // all of them escape. Width 6 gives 2 + 2 + 4 = 8.
    return 9 + size_t(height) * (2 + 3 * size_t(width - 2) / 2);
}

size_t encodeCompressedBayer(const uint8_t* mosaic, size_t stride, int mw, int mh, int pattern,
                             CompressedBayerRect rect, uint8_t* out, size_t capacity) {
    if (!mosaic || !out || pattern < 0 || pattern > 3 || mw <= 0 || mh <= 0 || stride < size_t(mw)) return 0;
    const int left = rect.left, top = rect.top;
    if (left < 0 || top < 0 || left >= mw || top >= mh) return 0;
    const int w = rect.width > 0 ? rect.width : mw - left;
    const int h = rect.height > 0 ? rect.height : mh - top;
    // Width must be even because each code byte holds one sample of both colours in the row; the
    // header fields hold 16 bits.
    if (w < 2 || (w & 1) || left + w > mw || top + h > mh || w > 0xFFFF || h > 0xFFFF || left > 0xFFFF ||
        top > 0xFFFF)
        return 0;
    const bool whole = left == 0 && top == 0 && w == mw && h == mh;
    // The worst case is demanded up front, since the writes below do not check capacity.
    if (capacity < compressedBayerMaxSize(w, h)) return 0;
    uint8_t* p = out;
    *p++ = uint8_t(pattern | FLAG_FAST | (whole ? 0 : FLAG_RECT));
    if (!whole) {
        const int v[4] = {left, top, w, h};
        for (int x : v) {
            *p++ = uint8_t(x);
            *p++ = uint8_t(x >> 8);
        }
    }
    std::vector<uint8_t> escapes(static_cast<size_t>(w));
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = mosaic + size_t(top + y) * stride + size_t(left);
        *p++ = s[0];
        *p++ = s[1];
        size_t ne = 0;
        for (int i = 0; 2 + 2 * i < w; ++i) {
            uint8_t codes[2];
            for (int k = 0; k < 2; ++k) {
                const int x = 2 + 2 * i + k;
                const int c = zigzagEncode(int(s[x]) - int(s[x - 2]));
                // Differences from -7 to 7 fit codes 0 to 14. Code 15 marks an escape, which
                // stores the sample itself, not the difference.
                if (c < 15) {
                    codes[k] = uint8_t(c);
                } else {
                    codes[k] = 15;
                    escapes[ne++] = s[x];
                }
            }
            *p++ = uint8_t(codes[0] | (codes[1] << 4));
        }
        // Escapes follow all code bytes of their row, in sample order; the decoder relies on this
        // layout.
        std::memcpy(p, escapes.data(), ne);
        p += ne;
    }
    return size_t(p - out);
}

// Rows are stored as they are decoded, so a false return can leave the mosaic partly overwritten
// and pattern already set.
bool decodeCompressedBayerFrame(const uint8_t* frame, size_t size, uint8_t* mosaic, size_t stride, int mw, int mh,
                                int* pattern) {
    if (!frame || size < 1 || !mosaic || mw <= 0 || mh <= 0 || stride < size_t(mw)) return false;
    const uint8_t flags = frame[0];
    const uint8_t* p = frame + 1;
    const uint8_t* end = frame + size;
    // Without FLAG_RECT the frame carries no size, so the caller's mosaic dimensions must equal
    // those it was encoded with.
    int left = 0, top = 0, w = mw, h = mh;
    if (flags & FLAG_RECT) {
        if (end - p < 8) return false;
        left = get16(p);
        top = get16(p + 2);
        w = get16(p + 4);
        h = get16(p + 6);
        p += 8;
    }
    if (pattern) *pattern = flags & 3;
    if (w == 0 || h == 0) return true;
    std::vector<uint8_t> rows(size_t(w) * 3);
    if (flags & FLAG_FAST) {
        if (w < 2 || (w & 1)) return false;
        const size_t codeBytes = size_t(w - 2) / 2;
        uint8_t* row = rows.data();
        for (int y = 0; y < h; ++y) {
            if (size_t(end - p) < 2 + codeBytes) return false;
            row[0] = p[0];
            row[1] = p[1];
            const uint8_t* codes = p + 2;
            const uint8_t* esc = codes + codeBytes;
            for (size_t i = 0; i < codeBytes; ++i) {
                const uint8_t byte = codes[i];
                for (int k = 0; k < 2; ++k) {
                    const size_t x = 2 + 2 * i + size_t(k);
                    const int c = k == 0 ? (byte & 15) : (byte >> 4);
                    if (c == 15) {
                        if (esc >= end) return false;
                        row[x] = *esc++;
                    } else {
                        row[x] = uint8_t(row[x - 2] + zigzagDecode(c));
                    }
                }
            }
            storeRow(row, left, w, top + y, mosaic, stride, mw, mh);
            // The next row starts where this row's escapes ended.
            p = esc;
        }
        return true;
    }
    // Adaptive coding: one bit stream, three rows kept for the prediction two rows up.
    BitReader bits(p, size_t(end - p));
    for (int y = 0; y < h; ++y) {
        uint8_t* row = rows.data() + size_t(y % 3) * size_t(w);
        // (y + 1) % 3 equals (y - 2) % 3: for y = 5 the row goes to slot 2 and row 3 is read from
        // slot 0.
        const uint8_t* up2 = rows.data() + size_t((y + 1) % 3) * size_t(w); // row y - 2
        for (int x = 0; x < w; ++x) {
            int q = 0, b = 0;
            for (;;) {
                if (!bits.bit(b)) return false;
                if (!b) break;
                if (++q > MAX_UNARY) return false;
            }
            // Bits 1 1 0 1 0 1 give q = 2 and low bits 5, so v = 21, a difference of -11.
            int v = 8 * q;
            for (int k = 2; k >= 0; --k) {
                if (!bits.bit(b)) return false;
                v |= b << k;
            }
            // The first two columns have no left neighbour of their colour, so they use the row
            // two up, or 0 in the first two rows.
            const int pred = x >= 2 ? row[x - 2] : (y >= 2 ? up2[x] : 0);
            row[x] = uint8_t(pred + zigzagDecode(v));
        }
        storeRow(row, left, w, top + y, mosaic, stride, mw, mh);
    }
    return true;
}
