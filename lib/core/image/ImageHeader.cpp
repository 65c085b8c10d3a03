/*
 * Finds the width and height an image claims in its header, without decoding a pixel, so that a
 * file asking for too much memory is refused before a decoder sees it. readImageHeaderSize picks a
 * format reader by the leading signature bytes; the reader walks just far enough to find the size
 * and ends in found() or in fail(), which leaves the reason in `why`. Readers get their bytes
 * through HeaderBytes, which checks offsets against the file size. imageFileSizeAllowed opens a
 * path, runs this on it and then applies the limits, first on the sides and then on the decoder's
 * working memory.
 */
#include "core/image/ImageHeader.h"

#include "core/image/ImageBuffer.h"
#include "core/misc/StringUtils.h"
#include "platform/PlatformFiles.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Header values above this are all "too large"; keeping them below it keeps
// the sums and products of the checks from overflowing.
constexpr uint64_t SATURATED_SIDE = uint64_t(1) << 40;

// Bounds-checked view of the image's bytes. The number readers return false when the bytes lie
// outside the file or cannot be read, so a format reader can follow offsets taken from the header
// itself and only has to test the result.
class HeaderBytes {
public:
    // Keeps a reference to the reader function, so that function must outlive this object; both
    // callers hold it in a local variable or parameter for the whole call.
    HeaderBytes(const ImageByteReader& read, uint64_t size) : read_(read), size_(size) {}
    uint64_t size() const { return size_; }
    // Compares n with the bytes left instead of testing offset + n, which could wrap around for a
    // 64-bit offset taken from a damaged header and then look small.
    bool has(uint64_t offset, uint64_t n) const { return offset <= size_ && n <= size_ - offset; }
    bool bytes(uint64_t offset, void* out, size_t n) const { return has(offset, n) && read_(offset, out, n); }
    bool u8(uint64_t offset, uint32_t& v) const {
        uint8_t b = 0;
        if (!bytes(offset, &b, 1)) return false;
        v = b;
        return true;
    }
    bool u16(uint64_t offset, bool bigEndian, uint32_t& v) const {
        uint8_t b[2];
        if (!bytes(offset, b, 2)) return false;
        v = bigEndian ? (uint32_t(b[0]) << 8 | b[1]) : (uint32_t(b[1]) << 8 | b[0]);
        return true;
    }
    // Puts the most significant byte first into v, whichever end of the array it is at.
    // Little-endian bytes 80 02 00 00 are taken as 00, 00, 02, 80 and give 0x280 = 640.
    bool u32(uint64_t offset, bool bigEndian, uint32_t& v) const {
        uint8_t b[4];
        if (!bytes(offset, b, 4)) return false;
        v = 0;
        for (int k = 0; k < 4; ++k) v = (v << 8) | b[bigEndian ? k : 3 - k];
        return true;
    }
    bool u64(uint64_t offset, bool bigEndian, uint64_t& v) const {
        uint8_t b[8];
        if (!bytes(offset, b, 8)) return false;
        v = 0;
        for (int k = 0; k < 8; ++k) v = (v << 8) | b[bigEndian ? k : 7 - k];
        return true;
    }
    // Up to n bytes from the start (fewer when the file is shorter).
    std::string prefix(size_t n) const {
        std::string s(size_t(std::min<uint64_t>(n, size_)), '\0');
        // A failed read gives an empty string, the same as an empty file, so no signature or
        // header text matches afterwards.
        if (!s.empty() && !read_(0, &s[0], s.size())) s.clear();
        return s;
    }

private:
    const ImageByteReader& read_;
    uint64_t size_;
};

// Always returns false, so that a reader can set its reason and leave in one return statement.
bool fail(std::string& why, const std::string& text) {
    why = text;
    return false;
}

// Always returns true, as the counterpart of fail(). Sides are capped at SATURATED_SIDE, far above
// MAX_IMAGE_SIDE, so a capped size is still refused. workBytesPerPixel is what the decoder needs
// per pixel for the work limit in imageFileSizeAllowed; 0 leaves only the side limit in force.
bool found(ImageHeaderSize& size, const char* format, uint64_t w, uint64_t h, uint32_t workBytesPerPixel = 0) {
    size.format = format;
    size.workBytesPerPixel = workBytesPerPixel;
    size.width = std::min(w, SATURATED_SIDE);
    size.height = std::min(h, SATURATED_SIDE);
    return true;
}

// The length is passed explicitly because several signatures contain zero bytes, at which a C
// string comparison would stop.
bool startsWith(const std::string& s, const char* sig, size_t n) { return s.size() >= n && s.compare(0, n, sig, n) == 0; }

// Frame header markers are C0 to CF without C4 (Huffman tables), C8 (reserved) and CC (arithmetic
// coding conditions), which share the range but carry no image size.
bool isSof(uint32_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

// Walks the marker segments from just behind the two-byte start marker until a frame header turns
// up. Metadata segments of varying length may come first, so the size has no fixed offset.
bool readJpeg(const HeaderBytes& f, ImageHeaderSize& size, std::string& why) {
    uint64_t p = 2;
    // Fill bytes and stand-alone markers use up the segment budget too, so a long run of 0xFF
    // bytes cannot keep the loop going through the whole file.
    for (int segment = 0; segment < MAX_JPEG_SEGMENTS; ++segment) {
        uint32_t ff = 0, m = 0;
        if (!f.u8(p, ff) || !f.u8(p + 1, m)) return fail(why, "JPEG ends before its frame header");
        if (ff != 0xFF) return fail(why, formatString("JPEG has no marker at byte %llu", (unsigned long long)p));
        // Advances by one byte only, since the second 0xFF may itself be the start of the marker.
        if (m == 0xFF) { // fill byte
            ++p;
            continue;
        }
        // These markers have no length field; reading one would take the next marker's bytes for a
        // length and lose the place.
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) { // stand-alone markers
            p += 2;
            continue;
        }
        if (m == 0xD9 || m == 0xDA) return fail(why, "JPEG has no frame header before its image data");
        uint32_t length = 0;
        // The length counts its own two bytes, so anything below 2 is impossible.
        if (!f.u16(p + 2, true, length) || length < 2) return fail(why, "JPEG ends in a marker segment");
        if (isSof(m)) {
            // Behind the marker (2 bytes), length (2) and sample precision (1) come the height at
            // p + 5 and the width at p + 7, height first.
            uint32_t h = 0, w = 0;
            if (length < 8 || !f.u16(p + 5, true, h) || !f.u16(p + 7, true, w))
                return fail(why, "JPEG frame header is cut short");
            if (w == 0 || h == 0)
                return fail(why, formatString("JPEG frame header claims %ux%u pixels", unsigned(w), unsigned(h)));
            return found(size, "JPEG", w, h);
        }
        // The length leaves out the two marker bytes, hence the extra 2: a segment at byte 2 with
        // length 16 is followed by the next marker at 2 + 2 + 16 = 20.
        p += 2 + uint64_t(length);
    }
    return fail(why, formatString("JPEG has no frame header within its first %d segments", MAX_JPEG_SEGMENTS));
}

// IHDR must be the first chunk, so its fields have fixed places: 8 signature bytes and 4 length
// bytes put the type at 12, the width at 16 and the height at 20.
bool readPng(const HeaderBytes& f, ImageHeaderSize& size, std::string& why) {
    char type[4];
    uint32_t w = 0, h = 0;
    if (!f.bytes(12, type, 4) || !f.u32(16, true, w) || !f.u32(20, true, h)) return fail(why, "PNG is cut short");
    if (std::memcmp(type, "IHDR", 4) != 0) return fail(why, "PNG does not begin with its IHDR chunk");
    return found(size, "PNG", w, h);
}

bool readBmp(const HeaderBytes& f, ImageHeaderSize& size, std::string& why) {
    uint32_t infoSize = 0;
    if (!f.u32(14, false, infoSize)) return fail(why, "BMP is cut short");
    uint32_t w = 0, h = 0;
    // The old 12-byte info header stores 16-bit sides; the longer ones store 32-bit sides, which
    // moves the height from offset 20 to 22.
    if (infoSize == 12) {
        if (!f.u16(18, false, w) || !f.u16(20, false, h)) return fail(why, "BMP is cut short");
        return found(size, "BMP", w, h);
    }
    if (infoSize < 16 || !f.u32(18, false, w) || !f.u32(22, false, h)) return fail(why, "BMP has no usable info header");
    // Signed sides: a negative height is a top-down picture of that many rows.
    const int64_t sw = int32_t(w), sh = int32_t(h);
    // A stored height of 0xFFFFFE20 is -480 and counts as 480 rows. The negation is done in 64
    // bits because the lowest 32-bit value has no positive counterpart in 32 bits.
    return found(size, "BMP", uint64_t(sw < 0 ? -sw : sw), uint64_t(sh < 0 ? -sh : sh));
}

// Handles classic TIFF and BigTIFF (`big`), which differ in the width of offsets and counts. Only
// the first directory is read, so the size found is that of the first picture in the file.
bool readTiff(const HeaderBytes& f, bool big, bool bigEndian, ImageHeaderSize& size, std::string& why) {
    uint64_t ifd = 0;
    if (big) {
        if (!f.u64(8, bigEndian, ifd)) return fail(why, "TIFF is cut short");
    } else {
        uint32_t o = 0;
        if (!f.u32(4, bigEndian, o)) return fail(why, "TIFF is cut short");
        ifd = o;
    }
    uint64_t count = 0;
    // A classic entry is tag 2, type 2, count 4 and value 4 bytes; in BigTIFF count and value take
    // 8 bytes each.
    const uint64_t entrySize = big ? 20 : 12;
    if (big) {
        if (!f.u64(ifd, bigEndian, count)) return fail(why, "TIFF's first directory lies outside the file");
    } else {
        uint32_t c = 0;
        if (!f.u16(ifd, bigEndian, c)) return fail(why, "TIFF's first directory lies outside the file");
        count = c;
    }
    const uint64_t first = ifd + (big ? 8 : 2);
    // The count is limited before it is multiplied, so the product cannot overflow. Once the whole
    // directory is known to lie in the file, the entry offsets in the loop cannot wrap either.
    if (count > uint64_t(MAX_TIFF_ENTRIES) || !f.has(first, count * entrySize))
        return fail(why, formatString("TIFF's first directory claims %llu entries", (unsigned long long)count));
    uint64_t sides[2] = {0, 0};
    bool have[2] = {false, false};
    for (uint64_t k = 0; k < count; ++k) {
        const uint64_t e = first + k * entrySize;
        uint32_t tag = 0, type = 0;
        if (!f.u16(e, bigEndian, tag) || !f.u16(e + 2, bigEndian, type)) return fail(why, "TIFF is cut short");
        // Tag 256 is the image width and 257 the image height, so tag - 256 indexes sides and have
        // below. If a tag is repeated, the last entry counts.
        if (tag != 256 && tag != 257) continue;
        const uint64_t value = e + (big ? 12 : 8);
        uint64_t v = 0;
        uint32_t v32 = 0;
        if (type == 3) { // SHORT, left-justified in the value field
            if (!f.u16(value, bigEndian, v32)) return fail(why, "TIFF is cut short");
            v = v32;
        } else if (type == 4 || type == 9) { // LONG, SLONG
            if (!f.u32(value, bigEndian, v32)) return fail(why, "TIFF is cut short");
            v = v32;
        } else if (big && (type == 16 || type == 17)) { // LONG8, SLONG8
            if (!f.u64(value, bigEndian, v)) return fail(why, "TIFF is cut short");
        } else {
            return fail(why, formatString("TIFF gives its image size as a field of type %u", unsigned(type)));
        }
        sides[tag - 256] = v;
        have[tag - 256] = true;
    }
    if (!have[0] || !have[1]) return fail(why, "TIFF's first directory gives no image width and length");
    return found(size, "TIFF", sides[0], sides[1]);
}

// Whitespace-separated tokens of a text header; '#' starts a comment to the
// end of its line.
class HeaderTokens {
public:
    // Holds a reference to the text, which must outlive the tokens. `start` skips what is not part
    // of the token list, such as the two-byte magic of PNM and PAM.
    HeaderTokens(const std::string& text, size_t start) : text_(text), pos_(start) {}
    bool next(std::string& token) {
        token.clear();
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == '#') {
                while (pos_ < text_.size() && text_[pos_] != '\n' && text_[pos_] != '\r') ++pos_;
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                ++pos_;
            } else {
                break;
            }
        }
        // A '#' ends a token even without whitespace before it, so "640#note" gives 640 and the
        // next call skips the comment.
        while (pos_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[pos_])) && text_[pos_] != '#')
            token += text_[pos_++];
        // A token that runs into the end of what was read may be cut short:
        // "37" read as "3" would be a claim the file does not make.
        return !token.empty() && pos_ < text_.size();
    }
    bool number(uint64_t& v) {
        std::string t;
        return next(t) && parseSide(t, v);
    }
    // Accepts decimal digits only, so a sign or a decimal point fails. The value is capped after
    // each digit: v * 10 + 9 then stays far below the 64-bit limit, and a capped value stays
    // capped through the digits that follow.
    static bool parseSide(const std::string& t, uint64_t& v) {
        if (t.empty() || t.size() > 20) return false;
        v = 0;
        for (char c : t) {
            if (c < '0' || c > '9') return false;
            v = std::min(v * 10 + uint64_t(c - '0'), SATURATED_SIDE);
        }
        return true;
    }

private:
    const std::string& text_;
    size_t pos_;
};

// Width comes first in these headers, then height. Only PFM sets a work size; the other kinds pass
// 0 and are held to the side limit alone.
bool readPnm(const std::string& text, const char* format, ImageHeaderSize& size, std::string& why) {
    HeaderTokens tokens(text, 2);
    uint64_t w = 0, h = 0;
    if (!tokens.number(w) || !tokens.number(h)) return fail(why, std::string(format) + " header gives no image size");
    return found(size, format, w, h, std::strcmp(format, "PFM") == 0 ? 12 : 0);
}

// PAM names its fields and allows them in any order, so tokens are scanned up to ENDHDR. Unknown
// names and their values are passed over one token at a time.
bool readPam(const std::string& text, ImageHeaderSize& size, std::string& why) {
    HeaderTokens tokens(text, 2);
    uint64_t w = 0, h = 0;
    bool haveW = false, haveH = false;
    std::string t;
    while (tokens.next(t)) {
        if (t == "ENDHDR") break;
        if (t == "WIDTH") haveW = tokens.number(w);
        else if (t == "HEIGHT") haveH = tokens.number(h);
    }
    if (!haveW || !haveH) return fail(why, "PAM header gives no WIDTH and HEIGHT");
    return found(size, "PAM", w, h);
}

bool readHdr(const std::string& text, ImageHeaderSize& size, std::string& why) {
    // Header lines up to an empty line, then the resolution line
    // "-Y rows +X columns" (or another order of the two axes).
    size_t pos = 0;
    bool blank = false;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) break;
        // A line feed right at the line's start marks the empty line that closes the header; pos
        // then stands on the resolution line.
        if (end == pos) {
            pos = end + 1;
            blank = true;
            break;
        }
        pos = end + 1;
    }
    if (!blank) return fail(why, "Radiance HDR header does not end");
    HeaderTokens tokens(text, pos);
    std::string axis1, axis2;
    uint64_t n1 = 0, n2 = 0;
    if (!tokens.next(axis1) || !tokens.number(n1) || !tokens.next(axis2) || !tokens.number(n2) || axis1.size() != 2 ||
        axis2.size() != 2)
        return fail(why, "Radiance HDR has no resolution line");
    // The first number is taken as the height: "-Y 480 +X 640" gives n1 = 480, n2 = 640 and so 640
    // x 480. The limits in imageFileSizeAllowed treat both sides alike, so the order of the axes
    // does not affect their outcome.
    return found(size, "Radiance HDR", n2, n1, 12);
}

// The first chunk's type stands at 12, behind the RIFF header, and its data begins at 20. The
// three chunk types store the size in different ways.
bool readWebp(const HeaderBytes& f, ImageHeaderSize& size, std::string& why) {
    char chunk[4];
    if (!f.bytes(12, chunk, 4)) return fail(why, "WebP is cut short");
    uint32_t a = 0, b = 0;
    if (std::memcmp(chunk, "VP8 ", 4) == 0) {
        uint8_t start[3];
        if (!f.bytes(23, start, 3) || !f.u16(26, false, a) || !f.u16(28, false, b)) return fail(why, "WebP is cut short");
        if (start[0] != 0x9D || start[1] != 0x01 || start[2] != 0x2A) return fail(why, "WebP key frame is damaged");
        // The low 14 bits are the size; the top two bits of each field are a scaling hint for
        // display and must be masked off.
        return found(size, "WebP", a & 0x3FFF, b & 0x3FFF);
    }
    if (std::memcmp(chunk, "VP8L", 4) == 0) {
        uint32_t signature = 0;
        if (!f.u8(20, signature) || !f.u32(21, false, a)) return fail(why, "WebP is cut short");
        if (signature != 0x2F) return fail(why, "WebP lossless header is damaged");
        // Both sides are packed into one 32-bit value as 14-bit numbers, each stored less one: 640
        // x 480 has 639 in bits 0 to 13 and 479 in bits 14 to 27.
        return found(size, "WebP", (a & 0x3FFF) + 1, ((a >> 14) & 0x3FFF) + 1);
    }
    if (std::memcmp(chunk, "VP8X", 4) == 0) {
        uint8_t c[6];
        if (!f.bytes(24, c, 6)) return fail(why, "WebP is cut short");
        // The extended header gives the canvas as two 24-bit little-endian numbers, also stored
        // less one.
        a = uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16;
        b = uint32_t(c[3]) | uint32_t(c[4]) << 8 | uint32_t(c[5]) << 16;
        return found(size, "WebP", uint64_t(a) + 1, uint64_t(b) + 1);
    }
    return fail(why, "WebP has no image chunk");
}

// The SIZ segment that follows a JPEG 2000 codestream's SOC marker at `at`.
bool readJ2kSiz(const HeaderBytes& f, uint64_t at, uint64_t& w, uint64_t& h, std::string& why) {
    uint32_t soc = 0, siz = 0, xs = 0, ys = 0, xo = 0, yo = 0;
    if (!f.u16(at, true, soc) || !f.u16(at + 2, true, siz) || !f.u32(at + 8, true, xs) || !f.u32(at + 12, true, ys) ||
        !f.u32(at + 16, true, xo) || !f.u32(at + 20, true, yo))
        return fail(why, "JPEG 2000 codestream is cut short");
    if (soc != 0xFF4F || siz != 0xFF51) return fail(why, "JPEG 2000 codestream does not begin with SIZ");
    // Tested before the subtraction, which is unsigned and would wrap to a huge size. With an
    // extent of 1000 and an offset of 200 the image is 800 wide.
    if (xo >= xs || yo >= ys) return fail(why, "JPEG 2000 image offset lies outside the image");
    w = xs - xo;
    h = ys - yo;
    return true;
}

// The boxes of [begin, end): calls each(type, data offset, data end) until it
// returns false or the boxes end.
bool walkJp2Boxes(const HeaderBytes& f, uint64_t begin, uint64_t end, int& budget, std::string& why,
                  const std::function<bool(const char*, uint64_t, uint64_t)>& each) {
    uint64_t p = begin;
    while (p + 8 <= end) {
        // The budget is passed by reference and shared between nested walks, so it bounds the
        // boxes of the whole file rather than those of one level.
        if (--budget < 0) return fail(why, "JPEG 2000 holds too many boxes");
        uint32_t length = 0;
        char type[5] = {0, 0, 0, 0, 0};
        if (!f.u32(p, true, length) || !f.bytes(p + 4, type, 4)) return fail(why, "JPEG 2000 is cut short");
        uint64_t data = p + 8, boxEnd = 0;
        // A length of 1 means that the real length follows as a 64-bit number, making the box
        // header 16 bytes long. A length of 0 means the box runs to the end of the enclosing
        // range.
        if (length == 1) {
            uint64_t xl = 0;
            if (!f.u64(p + 8, true, xl) || xl < 16) return fail(why, "JPEG 2000 box is damaged");
            data = p + 16;
            // A box claiming more than its range is cut to it. Together with the minimum lengths
            // of 16 and 8, this makes p move forward on every pass without leaving the range.
            boxEnd = xl > end - p ? end : p + xl;
        } else if (length == 0) {
            boxEnd = end;
        } else {
            if (length < 8) return fail(why, "JPEG 2000 box is damaged");
            boxEnd = length > end - p ? end : p + length;
        }
        // Being stopped by the callback counts as success; false is returned only for damaged
        // boxes or a spent budget.
        if (!each(type, data, boxEnd)) return true;
        p = boxEnd;
    }
    return true;
}

bool readJp2(const HeaderBytes& f, ImageHeaderSize& size, std::string& why) {
    int budget = 1024;
    uint64_t w = 0, h = 0;
    bool any = false;
    bool ok = walkJp2Boxes(f, 0, f.size(), budget, why, [&](const char* type, uint64_t data, uint64_t end) {
        if (std::memcmp(type, "jp2h", 4) == 0) {
            walkJp2Boxes(f, data, end, budget, why, [&](const char* inner, uint64_t d, uint64_t) {
                uint32_t ih = 0, iw = 0;
                // ihdr stores the height before the width.
                if (std::memcmp(inner, "ihdr", 4) == 0 && f.u32(d, true, ih) && f.u32(d + 4, true, iw)) {
                    w = std::max<uint64_t>(w, iw);
                    h = std::max<uint64_t>(h, ih);
                    any = true;
                }
                return true;
            });
        } else if (std::memcmp(type, "jp2c", 4) == 0) {
            // The decoder sizes its picture from the codestream: the larger
            // of the two claims counts.
            uint64_t cw = 0, ch = 0;
            if (readJ2kSiz(f, data, cw, ch, why)) {
                w = std::max(w, cw);
                h = std::max(h, ch);
                any = true;
            }
            // Ends the outer walk at the first codestream, so boxes behind the image data are not
            // visited.
            return false;
        }
        return true;
    });
    if (!ok) return false;
    if (!any) return fail(why, "JPEG 2000 gives no image size");
    return found(size, "JPEG 2000", w, h, 16);
}

bool readExr(const HeaderBytes& f, ImageHeaderSize& size, std::string& why) {
    const std::string head = f.prefix(MAX_TEXT_HEADER_BYTES);
    // Skips the magic number and the version field, 4 bytes each. Attributes follow as name, zero
    // byte, type name, zero byte, 4-byte little-endian length and value, ended by an empty name.
    size_t p = 8;
    while (p < head.size()) {
        const size_t nameEnd = head.find('\0', p);
        if (nameEnd == std::string::npos) break;
        if (nameEnd == p) break; // the header's end
        const size_t typeEnd = head.find('\0', nameEnd + 1);
        if (typeEnd == std::string::npos || typeEnd + 5 > head.size()) break;
        uint32_t n = 0;
        for (int k = 3; k >= 0; --k) n = (n << 8) | uint8_t(head[typeEnd + 1 + size_t(k)]);
        const size_t value = typeEnd + 5;
        // Compared with what is left of the text, so that neither the value read below nor the
        // step to the next attribute goes past the end.
        if (n > head.size() - value) break;
        if (head.compare(p, nameEnd - p, "dataWindow") == 0 && n == 16) {
            int32_t box[4];
            for (int k = 0; k < 4; ++k) {
                uint32_t v = 0;
                for (int b = 3; b >= 0; --b) v = (v << 8) | uint8_t(head[value + size_t(4 * k + b)]);
                box[k] = int32_t(v);
            }
            if (box[2] < box[0] || box[3] < box[1]) return fail(why, "OpenEXR data window is empty");
            // The window holds the first and last pixel inclusive, as xMin, yMin, xMax, yMax: 0 to
            // 1919 is 1920 pixels wide. The difference is taken in 64 bits, since the corners may
            // lie at opposite ends of the 32-bit range.
            return found(size, "OpenEXR", uint64_t(int64_t(box[2]) - box[0] + 1),
                         uint64_t(int64_t(box[3]) - box[1] + 1), 16);
        }
        p = value + n;
    }
    return fail(why, "OpenEXR header gives no data window");
}

} // namespace

bool readImageHeaderSize(const ImageByteReader& read, uint64_t fileSize, ImageHeaderSize& size, std::string& why) {
    // Clears a size left from an earlier call, so a failure does not leave another image's numbers
    // behind.
    size = ImageHeaderSize();
    const HeaderBytes f(read, fileSize);
    const std::string head = f.prefix(16);
    if (startsWith(head, "\xFF\xD8\xFF", 3)) return readJpeg(f, size, why);
    if (startsWith(head, "\x89PNG\r\n\x1A\n", 8)) return readPng(f, size, why);
    if (startsWith(head, "BM", 2)) return readBmp(f, size, why);
    if (startsWith(head, "II*\0", 4)) return readTiff(f, false, false, size, why);
    if (startsWith(head, "MM\0*", 4)) return readTiff(f, false, true, size, why);
    if (startsWith(head, "II+\0", 4)) return readTiff(f, true, false, size, why);
    if (startsWith(head, "MM\0+", 4)) return readTiff(f, true, true, size, why);
    if (startsWith(head, "\x59\xA6\x6A\x95", 4)) {
        uint32_t w = 0, h = 0;
        if (!f.u32(4, true, w) || !f.u32(8, true, h)) return fail(why, "Sun raster image is cut short");
        return found(size, "Sun raster", w, h);
    }
    if (startsWith(head, "RIFF", 4) && head.size() >= 12 && head.compare(8, 4, "WEBP") == 0)
        return readWebp(f, size, why);
    if (startsWith(head, "\0\0\0\x0CjP  \r\n\x87\n", 12)) return readJp2(f, size, why);
    if (startsWith(head, "\xFF\x4F\xFF\x51", 4)) {
        uint64_t w = 0, h = 0;
        if (!readJ2kSiz(f, 0, w, h, why)) return false;
        return found(size, "JPEG 2000", w, h, 16);
    }
    if (startsWith(head, "\x76\x2F\x31\x01", 4)) return readExr(f, size, why);
    // The 'P' formats have a magic of only two characters, so whitespace is required behind it to
    // keep ordinary text starting with P from matching.
    if (head.size() >= 3 && head[0] == 'P' && std::isspace(static_cast<unsigned char>(head[2]))) {
        const char kind = head[1];
        const std::string text = f.prefix(MAX_TEXT_HEADER_BYTES);
        if (kind >= '1' && kind <= '6') return readPnm(text, "PNM", size, why);
        if (kind == '7') return readPam(text, size, why);
        if (kind == 'F' || kind == 'f') return readPnm(text, "PFM", size, why);
    }
    if (startsWith(head, "#?RGBE", 6) || startsWith(head, "#?RADIANCE", 10))
        return readHdr(f.prefix(MAX_TEXT_HEADER_BYTES), size, why);
    return fail(why, "not an image format the program reads");
}

bool readImageHeaderSize(const uint8_t* data, size_t n, ImageHeaderSize& size, std::string& why) {
    const ImageByteReader read = [data, n](uint64_t offset, void* out, size_t count) {
        // The same wrap-free check as in HeaderBytes::has, so the function keeps to the buffer on
        // its own as well.
        if (offset > n || count > n - offset) return false;
        if (count) std::memcpy(out, data + offset, count);
        return true;
    };
    return readImageHeaderSize(read, n, size, why);
}

// Returns true when the header can be read and both limits hold, else false with the path and
// reason in `why`. `claimed` may be null; it is left untouched when the file cannot be opened, and
// is otherwise filled even if the image is then refused.
bool imageFileSizeAllowed(const std::string& path, std::string& why, ImageHeaderSize* claimed) {
    // A FIFO put where an image belongs is refused here instead of holding
    // the reader until someone writes to it.
    int error = 0;
    struct stat st;
    const int fd = platform::openRegularFile(path, error, &st);
    if (fd < 0) {
        why = path + ": " + platform::fileErrorText(error);
        return false;
    }
    const ImageByteReader read = [fd](uint64_t offset, void* out, size_t n) {
        size_t done = 0;
        while (done < n) {
            // pread may return fewer bytes than asked for, so the loop goes on from where it
            // stopped and retries after a signal. A result of 0 means the file ended early, for
            // example because it was shortened after its size was taken, and counts as failure.
            const ssize_t got = ::pread(fd, static_cast<char*>(out) + done, n - done, off_t(offset + done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            done += size_t(got);
        }
        return true;
    };
    ImageHeaderSize size;
    std::string reason;
    const bool read_ok = readImageHeaderSize(read, uint64_t(st.st_size), size, reason);
    ::close(fd);
    if (claimed) *claimed = size;
    if (!read_ok) {
        why = path + " is not a readable image: " + reason;
        return false;
    }
    if (!imageSizeAllowed(size.width, size.height)) {
        why = formatString("%s: image is %llux%llu, above the largest image side of %u", path.c_str(),
                           static_cast<unsigned long long>(size.width), static_cast<unsigned long long>(size.height),
                           MAX_IMAGE_SIDE);
        return false;
    }
    // Must come after the side check, which bounds the product: 16384 x 16384 x 16 bytes is 2^32
    // and fits easily, while two sides of 2^40 would overflow 64 bits. Formats with 0 work bytes
    // give 0 here and pass.
    const uint64_t work = size.width * size.height * size.workBytesPerPixel;
    if (work > MAX_IMAGE_WORK_BYTES) {
        why = formatString("%s: image is %llux%llu, whose %s decoder would take %llu MB, above the limit of %llu MB",
                           path.c_str(), static_cast<unsigned long long>(size.width),
                           static_cast<unsigned long long>(size.height), size.format,
                           static_cast<unsigned long long>(work >> 20),
                           static_cast<unsigned long long>(MAX_IMAGE_WORK_BYTES >> 20));
        return false;
    }
    return true;
}
