/*
 * Turns raw frames into ZPNG frames and back. Encoding validates the image, fills a work buffer
 * with delta or key-filtered bytes and compresses it behind an 8-byte header; a delta that runs
 * out of escapes is redone as a key frame. Decoding checks the header and the announced size
 * before it allocates, decompresses, then applies the matching inverse. Both directions pick the
 * filter from the pixel layout alone, so a change to one side needs the same change on the other.
 * Delta frames must be decoded in stream order, each against the unpadded pixels of the frame it
 * was made from.
 */
#include "io/video/Zpng.h"

#include <zstd.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace {

// An encoder input of -1 is stored in the one-byte header field as 255, which still lands above 8
// when the decoder asks again.
bool isBayerLayout(int32_t bytesPerChannel) { return uint32_t(bytesPerChannel) > 8; }

// Header fields are little-endian whatever the host: 0xFBF8 becomes the bytes F8 FB.
void put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// --- key-frame filters (row r of the image starts at src + r * stride) ---------

void filterBayer(const uint8_t* src, size_t stride, int w, int h, uint8_t* dst) {
    // Width and height must be even, which validImage ensures; otherwise the quarter and half
    // offsets below would not cover the frame. For 4x2 pixels n is 8: plane0 takes bytes 0-1,
    // plane1 bytes 2-3 and plane2 bytes 4-7.
    const size_t n = size_t(w) * size_t(h);
    const size_t halfW = size_t(w) / 2;
    uint8_t* plane0 = dst;
    uint8_t* plane1 = dst + n / 4;
    uint8_t* plane2 = dst + n / 2;
    for (int r = 0; r < h / 2; ++r) {
        const uint8_t* even = src + size_t(2 * r) * stride;
        const uint8_t* odd = even + stride;
        uint8_t* p0 = plane0 + size_t(r) * halfW;
        uint8_t* p1 = plane1 + size_t(r) * halfW;
        // The two remaining mosaic positions share the last half of the output: each of its rows
        // holds the even row's samples in the left half and the odd row's in the right.
        uint8_t* p2a = plane2 + size_t(r) * size_t(w);
        uint8_t* p2b = p2a + halfW;
        // Predictors restart at zero on each row pair, so the first sample of each position is
        // stored unchanged.
        uint8_t prev0 = 0, prev1 = 0, prev2a = 0, prev2b = 0;
        for (size_t x = 0; x < halfW; ++x) {
            const uint8_t e0 = even[2 * x], e1 = even[2 * x + 1];
            const uint8_t o0 = odd[2 * x], o1 = odd[2 * x + 1];
            // Differences wrap modulo 256 and lose nothing: going from 250 to 4 stores 10, and 250
            // + 10 wraps back to 4.
            p0[x] = uint8_t(e0 - prev0);
            p1[x] = uint8_t(o1 - prev1);
            p2a[x] = uint8_t(e1 - prev2a);
            p2b[x] = uint8_t(o0 - prev2b);
            prev0 = e0;
            prev1 = o1;
            prev2a = e1;
            prev2b = o0;
        }
    }
}

void unfilterBayer(const uint8_t* src, int w, int h, uint8_t* dst) {
    const size_t n = size_t(w) * size_t(h);
    const size_t halfW = size_t(w) / 2;
    const uint8_t* plane0 = src;
    const uint8_t* plane1 = src + n / 4;
    const uint8_t* plane2 = src + n / 2;
    for (int r = 0; r < h / 2; ++r) {
        // Output rows are w bytes apart; any stride padding of the encoder's input is not
        // reproduced.
        uint8_t* even = dst + size_t(2 * r) * size_t(w);
        uint8_t* odd = even + w;
        const uint8_t* p0 = plane0 + size_t(r) * halfW;
        const uint8_t* p1 = plane1 + size_t(r) * halfW;
        const uint8_t* p2a = plane2 + size_t(r) * size_t(w);
        const uint8_t* p2b = p2a + halfW;
        // Running sums mirror the encoder's predictors and must restart at the same places.
        uint8_t s0 = 0, s1 = 0, s2a = 0, s2b = 0;
        for (size_t x = 0; x < halfW; ++x) {
            s0 = uint8_t(s0 + p0[x]);
            s1 = uint8_t(s1 + p1[x]);
            s2a = uint8_t(s2a + p2a[x]);
            s2b = uint8_t(s2b + p2b[x]);
            even[2 * x] = s0;
            even[2 * x + 1] = s2a;
            odd[2 * x] = s2b;
            odd[2 * x + 1] = s1;
        }
    }
}

// Interleaved layouts: each byte minus the byte one pixel earlier in its row.
void filterInterleaved(const uint8_t* src, size_t stride, int w, int h, int g, uint8_t* dst) {
    // Works on bytes, not on samples: with two-byte channels low bytes are differenced against low
    // bytes and high against high, without a borrow between them. The first pixel of a row has no
    // left neighbour and is copied.
    const size_t row = size_t(w) * size_t(g);
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = src + size_t(y) * stride;
        uint8_t* d = dst + size_t(y) * row;
        for (int c = 0; c < g && size_t(c) < row; ++c) d[c] = s[c];
        for (size_t i = size_t(g); i < row; ++i) d[i] = uint8_t(s[i] - s[i - size_t(g)]);
    }
}

void unfilterInterleaved(const uint8_t* src, int w, int h, int g, uint8_t* dst) {
    const size_t row = size_t(w) * size_t(g);
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = src + size_t(y) * row;
        uint8_t* d = dst + size_t(y) * row;
        for (int c = 0; c < g && size_t(c) < row; ++c) d[c] = s[c];
        // Reads d, not s, at the earlier pixel: the sum needs the restored value, so the row has
        // to be walked from left to right.
        for (size_t i = size_t(g); i < row; ++i) d[i] = uint8_t(s[i] + d[i - size_t(g)]);
    }
}

// Three or four bytes per pixel: colour planes with the decorrelation
// (b2, b1 - b2, b1 - b0), each differenced against the previous pixel of the row.
void filterPlanar(const uint8_t* src, size_t stride, int w, int h, int g, uint8_t* dst) {
    const size_t plane = size_t(w) * size_t(h);
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = src + size_t(y) * stride;
        const size_t base = size_t(y) * size_t(w);
        uint8_t p0 = 0, p1 = 0, p2 = 0, p3 = 0;
        for (int x = 0; x < w; ++x) {
            const uint8_t b0 = s[size_t(x) * g], b1 = s[size_t(x) * g + 1], b2 = s[size_t(x) * g + 2];
            // A first pixel of (10, 20, 30) gives 30, then 20 - 30 = -10 stored as 246, then 20 -
            // 10 = 10.
            dst[base + x] = uint8_t(b2 - p2);
            dst[plane + base + x] = uint8_t((b1 - b2) - (p1 - p2));
            dst[2 * plane + base + x] = uint8_t((b1 - b0) - (p1 - p0));
            // The fourth byte takes no part in the decorrelation and is only differenced against
            // its left neighbour.
            if (g == 4) {
                const uint8_t b3 = s[size_t(x) * g + 3];
                dst[3 * plane + base + x] = uint8_t(b3 - p3);
                p3 = b3;
            }
            p0 = b0;
            p1 = b1;
            p2 = b2;
        }
    }
}

void unfilterPlanar(const uint8_t* src, int w, int h, int g, uint8_t* dst) {
    const size_t plane = size_t(w) * size_t(h);
    for (int y = 0; y < h; ++y) {
        const size_t base = size_t(y) * size_t(w);
        uint8_t* d = dst + base * size_t(g);
        uint8_t sa = 0, sab = 0, sabc = 0, s3 = 0;
        for (int x = 0; x < w; ++x) {
            const uint8_t a = src[base + x], b = src[plane + base + x], c = src[2 * plane + base + x];
            // Each sum undoes the row difference and the decorrelation together. For the stored
            // bytes 30, 246, 10 at the start of a row, sa is 30, sab is 276 wrapped to 20, and
            // sabc is 20 - 10 = 10, which restores (10, 20, 30).
            sa = uint8_t(sa + a);
            sab = uint8_t(sab + a + b);
            sabc = uint8_t(sabc + a + b - c);
            d[size_t(x) * g] = sabc;
            d[size_t(x) * g + 1] = sab;
            d[size_t(x) * g + 2] = sa;
            if (g == 4) {
                s3 = uint8_t(s3 + src[3 * plane + base + x]);
                d[size_t(x) * g + 3] = s3;
            }
        }
    }
}

void filterKey(const ZpngImage& img, int g, uint8_t* dst) {
    const size_t stride = size_t(img.strideBytes);
    // Bayer is tested first because its g is 1 and would otherwise fall to the interleaved filter.
    // The planar choice looks only at g, so two channels of two bytes take it as well. zpngDecode
    // repeats this same order of tests.
    if (isBayerLayout(img.bytesPerChannel))
        filterBayer(img.data, stride, img.width, img.height, dst);
    else if (g == 3 || g == 4)
        filterPlanar(img.data, stride, img.width, img.height, g, dst);
    else
        filterInterleaved(img.data, stride, img.width, img.height, g, dst);
}

// Fills work with the delta bytes and returns the number of escapes, or -1 when
// the frame needs more escapes than a delta frame may hold.
int filterDelta(const uint8_t* reference, const ZpngImage& img, int g, uint8_t* work) {
    const size_t row = size_t(img.width) * size_t(g);
    const size_t n = row * size_t(img.height);
    // Escaped values are gathered behind the n delta bytes, so work must have room for n +
    // ZPNG_MAX_ESCAPES bytes.
    uint8_t* escapes = work + n;
    int count = 0;
    for (int y = 0; y < img.height; ++y) {
        const uint8_t* s = img.data + size_t(y) * size_t(img.strideBytes);
        // The reference has unpadded rows, while the image is stepped by its own stride.
        const uint8_t* r = reference + size_t(y) * row;
        uint8_t* d = work + size_t(y) * row;
        for (size_t i = 0; i < row; ++i) {
            const int diff = int(s[i]) - int(r[i]);
            // A difference of -128 is excluded although it fits a byte, because its pattern 128
            // marks an escape. From 10 to 200 the difference is 190, so 128 is stored here and the
            // plain value 200 goes to the escape list.
            if (diff >= -127 && diff <= 127) {
                d[i] = uint8_t(diff);
            } else {
                if (count == int(ZPNG_MAX_ESCAPES)) return -1;
                d[i] = 128;
                escapes[count++] = s[i];
            }
        }
    }
    return count;
}

struct Header {
    uint16_t magic = 0;
    int width = 0, height = 0, channels = 0, bytesPerChannel = 0, g = 0;
    uint64_t n = 0;
};

bool validImage(const ZpngImage& img, int& g, size_t& n) {
    g = zpngBytesPerPixel(img.bytesPerChannel, img.channels);
    // The frame header keeps width and height in 16 bits, hence the upper limit.
    if (g == 0 || !img.data || img.width <= 0 || img.height <= 0 || img.width > 0xFFFF || img.height > 0xFFFF)
        return false;
    // The OR has its lowest bit set when either dimension is odd.
    if (isBayerLayout(img.bytesPerChannel) && ((img.width | img.height) & 1)) return false;
    const uint64_t row = uint64_t(img.width) * uint64_t(g);
    if (img.strideBytes < 0 || uint64_t(img.strideBytes) < row) return false;
    // The last row needs no padding after it: 3 rows of 10 bytes at stride 16 need 2 * 16 + 10 =
    // 42 bytes, not 48. The 64-bit arithmetic keeps large strides from overflowing.
    const uint64_t need = uint64_t(img.strideBytes) * uint64_t(img.height - 1) + row;
    if (need > img.bytes) return false;
    n = size_t(row * uint64_t(img.height));
    return true;
}

} // namespace

int zpngBytesPerPixel(int32_t bytesPerChannel, int32_t channels) {
    if (channels <= 0 || channels > 8) return 0;
    if (isBayerLayout(bytesPerChannel)) return channels == 1 ? 1 : 0;
    if (bytesPerChannel <= 0) return 0;
    // Both factors are at most 8 here, so the product cannot overflow. Three channels of two bytes
    // give 6; three of four bytes give 12 and are refused.
    const int g = bytesPerChannel * channels;
    return g <= 8 ? g : 0;
}

size_t zpngMaxEncodedSize(const ZpngImage& image) {
    const int g = zpngBytesPerPixel(image.bytesPerChannel, image.channels);
    const size_t n = size_t(image.width > 0 ? image.width : 0) * size_t(image.height > 0 ? image.height : 0) * size_t(g);
    // Counts the escapes a delta frame may append, so the result covers both kinds of frame. A
    // layout the codec does not handle counts as zero pixel bytes.
    return ZSTD_compressBound(n + ZPNG_MAX_ESCAPES) + ZPNG_HEADER_SIZE;
}

// out.size is the capacity on entry and the encoded length on return. A caller that reuses its own
// buffer must set size back to the capacity before each call, and one that passes size 0 must
// release the earlier buffer first, because data is overwritten.
bool zpngEncode(const uint8_t* reference, size_t referenceSize, const ZpngImage& image, ZpngBuffer& out) {
    int g = 0;
    size_t n = 0;
    if (!validImage(image, g, n)) return false;
    std::vector<uint8_t> work;
    try {
        work.assign(n + ZPNG_MAX_ESCAPES, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const size_t need = ZSTD_compressBound(n) + ZPNG_HEADER_SIZE;
    uint8_t* dst = out.data;
    size_t capacity = out.size;
    bool owned = false;
    if (capacity != 0) {
        if (!dst || capacity < need) return false;
    } else {
        capacity = zpngMaxEncodedSize(image);
        dst = new (std::nothrow) uint8_t[capacity];
        if (!dst) return false;
        // Remembers who allocated, so that a failed compression frees only memory obtained here.
        owned = true;
    }
    // A reference of another size belongs to another stream layout: key frame.
    bool delta = reference != nullptr && referenceSize == n;
    int escapes = 0;
    if (delta) {
        escapes = filterDelta(reference, image, g, work.data());
        // The partly written delta bytes do no harm: the key filter overwrites all n of them, and
        // srcSize then leaves out the escape area.
        if (escapes < 0) delta = false;
        else if (escapes > 0) std::printf("overflow: %d\n", escapes);
    }
    if (!delta) filterKey(image, g, work.data());
    const size_t srcSize = delta ? n + size_t(escapes) : n;
    // One-shot compression records the content size in the zstd frame, and zpngDecode refuses a
    // payload without it. Level 1 favours speed.
    const size_t written = ZSTD_compress(dst + ZPNG_HEADER_SIZE, capacity - ZPNG_HEADER_SIZE, work.data(), srcSize, 1);
    if (ZSTD_isError(written)) {
        if (owned) delete[] dst;
        return false;
    }
    // The header is written only after compression succeeded. On failure the record keeps its
    // values, but the bytes of a caller's buffer may already have changed.
    put16(dst, delta ? ZPNG_DELTA_MAGIC : ZPNG_KEY_MAGIC);
    put16(dst + 2, uint32_t(image.width));
    put16(dst + 4, uint32_t(image.height));
    dst[6] = uint8_t(image.channels);
    dst[7] = uint8_t(image.bytesPerChannel);
    out.data = dst;
    out.size = written + ZPNG_HEADER_SIZE;
    return true;
}

bool zpngEncodeKey(const ZpngImage& image, ZpngBuffer& out) { return zpngEncode(nullptr, 0, image, out); }

bool zpngIsDeltaFrame(const uint8_t* frame, size_t length) {
    // Looks at the length and the magic only; a true answer does not mean that the frame decodes.
    return frame && length >= ZPNG_HEADER_SIZE && get16(frame) == ZPNG_DELTA_MAGIC;
}

ZpngDecoded zpngDecode(const uint8_t* reference, size_t referenceSize, const uint8_t* frame, size_t length) {
    ZpngDecoded result;
    // Each refusal returns the default record, whose null data tells the caller that decoding
    // failed.
    if (!frame || length < ZPNG_HEADER_SIZE) return result;
    const uint16_t magic = get16(frame);
    const bool delta = magic == ZPNG_DELTA_MAGIC;
    if (magic != ZPNG_KEY_MAGIC && !delta) return result;
    const int w = get16(frame + 2), h = get16(frame + 4), channels = frame[6], bpc = frame[7];
    const int g = zpngBytesPerPixel(bpc, channels);
    if (g == 0 || w == 0 || h == 0) return result;
    const bool bayer = isBayerLayout(bpc);
    if (bayer && ((w | h) & 1)) return result;
    // Cannot overflow: 65535 * 65535 * 8 fits easily in 64 bits.
    const uint64_t n = uint64_t(w) * uint64_t(h) * uint64_t(g);
    if (n > ZPNG_MAX_FRAME_BYTES) return result;
    // A delta frame is only meaningful against the frame it was made from; one of
    // another size cannot be it.
    if (delta && (!reference || referenceSize != n)) return result;

    // The payload must decompress to exactly what the header implies: N bytes for a
    // key frame, N plus at most the escape limit for a delta frame.
    const uint8_t* payload = frame + ZPNG_HEADER_SIZE;
    const size_t payloadSize = length - ZPNG_HEADER_SIZE;
    const unsigned long long content = ZSTD_getFrameContentSize(payload, payloadSize);
    if (content == ZSTD_CONTENTSIZE_ERROR || content == ZSTD_CONTENTSIZE_UNKNOWN) return result;
    if (delta ? (content < n || content > n + ZPNG_MAX_ESCAPES) : content != n) return result;

    std::vector<uint8_t> work;
    // A plain pointer because ownership passes to the result, so each failure exit after the
    // allocation has to delete it.
    uint8_t* out = nullptr;
    try {
        work.resize(size_t(content));
        out = new uint8_t[size_t(n)];
    } catch (const std::bad_alloc&) {
        return result;
    }
    // work holds exactly the announced size, so a payload that expands further makes zstd report
    // an error instead of writing past the end.
    const size_t got = ZSTD_decompress(work.data(), work.size(), payload, payloadSize);
    if (ZSTD_isError(got) || got != content) {
        delete[] out;
        return result;
    }
    if (delta) {
        const uint8_t* escapes = work.data() + n;
        const size_t escapeCount = size_t(content - n);
        size_t next = 0;
        for (size_t i = 0; i < size_t(n); ++i) {
            const uint8_t v = work[i];
            if (v == 128) {
                // More markers than escape values means the frame is damaged; the check also keeps
                // the read inside work.
                if (next == escapeCount) {
                    delete[] out;
                    return result;
                }
                out[i] = escapes[next++];
            } else {
                // The addition wraps: reference 10 with the stored byte 251, which stands for -5,
                // gives 261 and so 5.
                out[i] = uint8_t(reference[i] + v);
            }
        }
        // Left-over escape values show that markers and list do not match, so the frame is refused
        // as well.
        if (next != escapeCount) {
            delete[] out;
            return result;
        }
    } else if (bayer) {
        unfilterBayer(work.data(), w, h, out);
    } else if (g == 3 || g == 4) {
        unfilterPlanar(work.data(), w, h, g, out);
    } else {
        unfilterInterleaved(work.data(), w, h, g, out);
    }
    result.data = out;
    result.size = size_t(n);
    result.key = !delta;
    // Carries the header byte as stored, so a mosaic encoded with -1 comes back as 255.
    result.bytesPerChannel = bpc;
    result.channels = channels;
    result.width = w;
    result.height = h;
    result.rowBytes = w * g;
    return result;
}

// Clearing the pointer makes a repeated call harmless, since delete[] accepts null. The other
// fields keep their values.
void zpngFreeDecoded(ZpngDecoded& decoded) {
    delete[] decoded.data;
    decoded.data = nullptr;
    decoded.size = 0;
}

// Only for buffers that zpngEncode allocated; memory the caller supplied by other means must not
// come here. The zero size makes the next encode into this record allocate again.
void zpngFreeBuffer(ZpngBuffer& buffer) {
    delete[] buffer.data;
    buffer.data = nullptr;
    buffer.size = 0;
}
