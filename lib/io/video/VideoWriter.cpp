/*
 * Builds an AVI recording in place through positional writes, from images it encodes itself or
 * from chunks already encoded. The first stored frame makes writeHeader fix the coding and size of
 * the stream; from then on frames are appended at position_ and remembered in pending_. flushIndex
 * turns pending_ into index chunks and lists them in the header copy held in memory, which reaches
 * the file when the first RIFF ends and again in close. When a RIFF passes its limit,
 * maybeStartSegment completes its sizes and opens another. close has to run last, and the
 * destructor calls it if nobody did.
 */
#include "io/video/VideoWriter.h"

#include <fcntl.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

#include "core/image/ImageBuffer.h"
#include "core/image/ImageBufferCv.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "io/video/AviBytes.h"
#include "io/video/CompressedBayer.h"
#include "platform/WriteObserver.h"

using namespace avi;

namespace {

// Both range tests rely on the four types of a family being numbered without a gap, GR8 lowest and
// BG8 highest.
bool isBayer8(uint32_t t) { return t >= SOURCE_BAYER_GR8 && t <= SOURCE_BAYER_BG8; }
bool isBayer8Second(uint32_t t) { return t >= SOURCE_BAYER2_GR8 && t <= SOURCE_BAYER2_BG8; }

// How a requested encoding and a source type end up in the file: the code and bit depth for the
// stream header, and the encoding that encodeImage then follows.
struct StreamCoding {
    bool known = false;   // the source type fits the encoding
    int32_t encoding = 0; // after the switches of the raw encoding
    uint32_t fourcc = 0;
    int32_t bitCount = 8;
};

// Resolves an encoding for a source type. Raw Bayer is the one that can turn into another
// encoding: a float image makes it ENCODING_DEPTH16, so the caller has to use the returned
// encoding and not the one it asked for. A pairing that cannot be coded comes back with known
// false, and its fourcc must not be used then.
StreamCoding codingFor(int32_t encoding, uint32_t sourceType) {
    StreamCoding c;
    c.known = true;
    c.encoding = encoding;
    switch (encoding) {
    case ENCODING_MJPEG: c.fourcc = fourcc("MJPG"); c.bitCount = 24; break;
    case ENCODING_BAYER:
        // The recursive calls replace encoding, fourcc and bit count together, so the three cannot
        // disagree: a float image gives DEPTH16, "b16g" and 16 bits.
        if (sourceType == SOURCE_FLOAT_IMAGE) return codingFor(ENCODING_DEPTH16, sourceType);
        if (isBayer8Second(sourceType)) return codingFor(ENCODING_FLCI, sourceType);
        switch (sourceType) {
        case SOURCE_BAYER_GR8: c.fourcc = fourcc("GRBG"); break;
        case SOURCE_BAYER_RG8: c.fourcc = fourcc("RGGB"); break;
        case SOURCE_BAYER_GB8: c.fourcc = fourcc("GBRG"); break;
        case SOURCE_BAYER_BG8: c.fourcc = fourcc("BA81"); break;
        default: c.known = false;
        }
        break;
    case ENCODING_CBYR: c.fourcc = fourcc("cBYR"); break;
    case ENCODING_X264: c.fourcc = fourcc("X264"); c.bitCount = 24; break;
    case ENCODING_DEPTH16: c.fourcc = fourcc("b16g"); c.bitCount = 16; break;
    case ENCODING_DEPTH8: c.fourcc = fourcc("Y800"); break;
    case ENCODING_PNG: c.fourcc = fourcc("png "); break;
    case ENCODING_PNG16: c.fourcc = fourcc("png "); c.bitCount = 16; break;
    case ENCODING_MJPEG4: c.fourcc = fourcc("MJPG"); c.bitCount = 4; break;
    case ENCODING_ZPNG:
        switch (sourceType) {
        case SOURCE_BAYER_GR8: c.fourcc = fourcc("OrvG"); break;
        case SOURCE_BAYER_RG8: c.fourcc = fourcc("OrvR"); break;
        case SOURCE_BAYER_GB8: c.fourcc = fourcc("Orvg"); break;
        case SOURCE_BAYER_BG8: c.fourcc = fourcc("OrvB"); break;
        case SOURCE_FLOAT_IMAGE:
        case 4:
        case 5:
        case SOURCE_MONO8: c.fourcc = 9; break;
        default: c.known = false;
        }
        break;
    case ENCODING_FLCI: c.fourcc = fourcc("FLCI"); break;
    case ENCODING_BAYER_JPEG:
        switch (sourceType) {
        case SOURCE_BAYER_GR8: c.fourcc = fourcc("GJPG"); break;
        case SOURCE_BAYER_RG8: c.fourcc = fourcc("rJPG"); break;
        case SOURCE_BAYER_GB8: c.fourcc = fourcc("gJPG"); break;
        case SOURCE_BAYER_BG8: c.fourcc = fourcc("bJPG"); break;
        default: c.known = false;
        }
        break;
    default: c.fourcc = fourcc("MJPG"); break; // includes cineform (13)
    }
    return c;
}

// Answers -1 for a type without a colour pattern, such as SOURCE_MONO8; the cBYR branch of
// encodeImage refuses the frame on that.
int bayerPatternCode(uint32_t sourceType) {
    switch (sourceType) {
    case SOURCE_BAYER_RG8: return CBYR_RG;
    case SOURCE_BAYER_BG8: return CBYR_BG;
    case SOURCE_BAYER_GR8: return CBYR_GR;
    case SOURCE_BAYER_GB8: return CBYR_GB;
    default: return -1;
    }
}

// Rate values of the stream header are 32-bit; a rate beyond that is approximated.
Rational storableRate(Rational r) {
    // A zero or negative part would lead to a division by zero or a senseless header, so 0/1
    // becomes 30/1. Rates that fit pass unchanged, which keeps 30000/1001 exact.
    if (r.num <= 0 || r.den <= 0) return Rational{30, 1};
    if (r.num > 0xFFFFFFFFll || r.den > 0xFFFFFFFFll) r = approximateRational(double(r.num) / double(r.den));
    return r;
}

// Bounds each text to 64 bytes so that the info chunks stay small against the fixed block that
// buildInfo has to fit them into.
std::string capped(const std::string& s) { return s.size() > 64 ? s.substr(0, 64) : s; }

// Appends one RIFF chunk. The size field counts the text and its terminating zero but not the
// padding byte that keeps the next chunk on an even offset: "abc" without terminator records 3 and
// takes 8 + 3 + 1 = 12 bytes. Terminator and padding come from the zero fill of resize.
void appendChunkTo(std::vector<uint8_t>& out, const char (&id)[5], const std::string& text, bool terminate) {
    const size_t size = text.size() + (terminate ? 1 : 0);
    const size_t at = out.size();
    out.resize(at + 8 + size + (size & 1), 0);
    wr32(&out[at], fourcc(id));
    wr32(&out[at + 4], uint32_t(size));
    std::memcpy(&out[at + 8], text.data(), text.size());
}

} // namespace

// Judges the encoding after codingFor has switched it, so raw Bayer with a float image passes as
// DEPTH16, while raw Bayer with a second-family Bayer type becomes FLCI and is refused. ZPNG is
// narrower here than in codingFor: mono has a code there but is not accepted.
bool VideoWriterMJPEG::isReadableEncoding(int32_t enc, uint32_t sourceType) {
    const StreamCoding c = codingFor(enc, sourceType);
    if (!c.known) return false;
    switch (c.encoding) {
    case ENCODING_MJPEG:
    case ENCODING_CBYR:
    case ENCODING_DEPTH16:
    case ENCODING_DEPTH8: return true;
    case ENCODING_BAYER:
    case ENCODING_ZPNG: return isBayer8(sourceType);
    default: return false;
    }
}

// The result of open is dropped here; after a failure openError_ holds the errno.
VideoWriterMJPEG::VideoWriterMJPEG(const std::string& path, Rational rate) : VideoWriter(rate) { open(path); }

// Completes a file that was not closed, with the number of frames written as its count. Exceptions
// are caught because one leaving a destructor would end the program. closeFile comes last for the
// case that close threw before it reached the descriptor; after a normal close file_ is -1 and it
// does nothing.
VideoWriterMJPEG::~VideoWriterMJPEG() {
    if (!finished_) {
        try {
            close(framesWritten);
        } catch (const std::exception& e) {
            logWarning("%s: could not finish the video file: %s", path_.c_str(), e.what());
        }
    }
    releaseEncoders();
    zpngFreeBuffer(zpngBuffer_);
    closeFile();
}

void VideoWriterMJPEG::closeFile() {
    if (file_ >= 0) ::close(file_);
    file_ = -1;
}

// Clears each pointer after freeing it, because both close and the destructor come through here.
void VideoWriterMJPEG::releaseEncoders() {
    if (jpegBuffer_) tjFree(jpegBuffer_);
    jpegBuffer_ = nullptr;
    jpegCapacity_ = 0;
    if (compressor_) tjDestroy(static_cast<tjhandle>(compressor_));
    compressor_ = nullptr;
}

// A writer holds one file at a time: while a descriptor is open, a second call fails with EBUSY
// and leaves the running recording untouched. No byte is written here, since the header needs the
// size and source type of the first frame.
bool VideoWriterMJPEG::open(const std::string& path) {
    if (file_ >= 0) {
        openError_ = EBUSY;
        logWarning("failed to open %s for writing: %s", path.c_str(), std::strerror(EBUSY));
        return false;
    }
    // The file is written in place: whoever must take back what this thread
    // writes (a job's restore point) hears of it before it is created or
    // truncated.
    platform::announceWrite(path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        openError_ = errno;
        writeError_ = openError_;
        logWarning("failed to open %s for writing: %s", path.c_str(), std::strerror(openError_));
        return false;
    }
    openError_ = 0;
    writeError_ = 0;
    file_ = fd;
    path_ = path;
    position_ = 0;
    segmentStart_ = 0;
    headerWritten_ = false;
    finished_ = false;
    framesWritten = 0;
    openFlag = true;
    return true;
}

void VideoWriterMJPEG::noteWriteError(int error) {
    // The first refusal is the reason; what fails after it follows from it.
    if (writeError_ == 0) {
        writeError_ = error;
        logWarning("%s: the system refused a write: %s", path_.c_str(), std::strerror(error));
    }
}

// Writes the whole range or fails. pwrite may store fewer bytes than asked, so the loop goes on
// with the rest, and a signal just repeats the call. position_ is not touched: callers advance it
// after success, which also lets headers be rewritten at old offsets in the middle of a recording.
bool VideoWriterMJPEG::writeAt(uint64_t offset, const void* data, size_t size) {
    if (file_ < 0) return false;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(file_, p, size, off_t(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            noteWriteError(errno);
            return false;
        }
        // Without progress the loop would never end, so a write of zero bytes counts as an I/O
        // error.
        if (n == 0) {
            noteWriteError(EIO);
            return false;
        }
        p += n;
        offset += uint64_t(n);
        size -= size_t(n);
    }
    return true;
}

// Lays out the header in memory from the stream's fields. The RIFF size at 4 and the frame counts
// at 48 and 140 are set by other methods, as are the super index count at 224 and its entries from
// 244 on. header_ must be zeroed first, because the reserved fields are skipped.
void VideoWriterMJPEG::fillHeader() {
    uint8_t* h = header_.data();
    const Rational r = storableRate(frameRate);
    const uint32_t w = uint32_t(width_), ht = uint32_t(height_);
    const uint32_t frameBytes = uint32_t(uint64_t(w) * ht * 3);
    wr32(h + 0, fourcc("RIFF"));
    wr32(h + 8, fourcc("AVI "));
    wr32(h + 12, fourcc("LIST"));
    // This list runs from byte 20 to 20 + 3424 = 3444. The stream list (96 + 3348) and the index
    // chunk (220 + 3224) end at the same byte, so the three sizes have to change together.
    wr32(h + 16, 3424);
    wr32(h + 20, fourcc("hdrl"));
    wr32(h + 24, fourcc("avih"));
    wr32(h + 28, 56);
    // Microseconds per frame, rounded down: 30/1 gives 33333 and 30000/1001 gives 33366. The exact
    // rate is kept in the pair at 128 and 132.
    wr32(h + 32, uint32_t((unsigned __int128)(r.den) * 1000000u / uint64_t(r.num)));
    wr32(h + 36, uint32_t(double(r.num) / double(r.den) * double(w) * double(ht) * 3.0));
    wr32(h + 40, 2);
    wr32(h + 44, 0x10);
    wr32(h + 52, 0);
    wr32(h + 56, 1);
    wr32(h + 60, frameBytes);
    wr32(h + 64, w);
    wr32(h + 68, ht);
    wr32(h + 88, fourcc("LIST"));
    wr32(h + 92, 3348);
    wr32(h + 96, fourcc("strl"));
    wr32(h + 100, fourcc("strh"));
    wr32(h + 104, 56);
    wr32(h + 108, fourcc("vids"));
    wr32(h + 112, fourcc_);
    wr32(h + 128, uint32_t(r.den));
    wr32(h + 132, uint32_t(r.num));
    wr32(h + 144, frameBytes);
    wr32(h + 148, 0xFFFFFFFFu);
    // The frame rectangle is stored as edges, not as a size: left 10 with width 100 gives right
    // 110. Without a region it spans the whole frame.
    if (rectWidth_ > 0 && rectHeight_ > 0) {
        wr16(h + 156, uint32_t(rectLeft_));
        wr16(h + 158, uint32_t(rectTop_));
        wr16(h + 160, uint32_t(rectLeft_ + rectWidth_));
        wr16(h + 162, uint32_t(rectTop_ + rectHeight_));
    } else {
        wr16(h + 156, 0);
        wr16(h + 158, 0);
        wr16(h + 160, w);
        wr16(h + 162, ht);
    }
    wr32(h + 164, fourcc("strf"));
    wr32(h + 168, 40);
    wr32(h + 172, 40);
    wr32(h + 176, w);
    // True stores a negative height, which in a bitmap header means that the rows run from top to
    // bottom, the order in which encodeImage writes these raw frames. A height of 480 becomes
    // 0xFFFFFE20.
    const bool bottomUp = streamEncoding_ == ENCODING_BAYER || streamEncoding_ == ENCODING_DEPTH16 ||
                          streamEncoding_ == ENCODING_DEPTH8;
    wr32(h + 180, bottomUp ? uint32_t(-int32_t(ht)) : ht);
    wr16(h + 184, 0);
    wr16(h + 186, uint32_t(bitCount_));
    wr32(h + 188, fourcc_);
    wr32(h + 192, uint32_t(uint64_t(bitCount_) * w * ht / 8));
    wr32(h + 196, 1000000);
    wr32(h + 200, 1000000);
    // The super index: 24 bytes of fixed fields and then entries of 16 bytes (4 words, as the next
    // field says) from byte 244. Up to byte 3444 there is room for (3444 - 244) / 16 = 200 of
    // them.
    wr32(h + 212, fourcc("indx"));
    wr32(h + 216, 3224);
    wr16(h + 220, 4);
    h[222] = 0;
    h[223] = 0;
    wr32(h + 228, fourcc("00dc"));
}

// Fills a block of exactly INFO_SIZE bytes: the INFO list, then a JUNK chunk over the rest.
// writeHeader advances by that fixed size, so a shorter or longer block would misplace the frame
// list.
bool VideoWriterMJPEG::buildInfo(std::vector<uint8_t>& info) const {
    info.clear();
    info.resize(12, 0);
    wr32(&info[0], fourcc("LIST"));
    wr32(&info[8], fourcc("INFO"));
    const std::string name = capped(softwareName), version = capped(softwareVersion);
    if (!softwareName.empty()) appendChunkTo(info, "ISFT", name + " " + version, true);
    if (creationTime != 0) {
        const time_t t = time_t(creationTime);
        char text[32] = {0};
        struct tm local;
        const int erNo = (ctime_r(&t, text) && localtime_r(&t, &local)) ? 0 : 1;
        // The time conversions can fail for values outside the calendar's range; going on would
        // store an unset date.
        VELLIM_CHECK(erNo == 0);
        // ctime_r gives 24 characters and a newline; with the added zero the chunk records 26
        // bytes.
        appendChunkTo(info, "IDIT", std::string(text, 25), true);
        char date[48];
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
        appendChunkTo(info, "ICRD", std::string(date, 10), true);
    }
    // Manufacturer and model are stored only along with a serial number; without one the whole
    // camera record is left out.
    std::string imit;
    if (!cameraSerial.empty())
        imit += "R=captureDevice,MN=" + capped(cameraManufacturer) + ",MD=" + capped(cameraModel) +
                ",SN=" + capped(cameraSerial) + "\r\n";
    if (!softwareName.empty()) imit += "R=captureSoftware,MN=orvanti,MD=" + name + ",V=" + version + "\r\n";
    appendChunkTo(info, "IMIT", imit, false);
    // The list size covers "INFO" and the chunks up to the end of "IMIT".
    wr32(&info[4], uint32_t(info.size() - 8));
    // At least 8 bytes must remain for the header of the JUNK chunk; a list that leaves fewer
    // makes writeHeader fail.
    if (info.size() > INFO_SIZE - 8) return false;
    const size_t junkAt = info.size();
    info.resize(INFO_SIZE, 0);
    wr32(&info[junkAt], fourcc("JUNK"));
    wr32(&info[junkAt + 4], uint32_t(INFO_SIZE - 8 - junkAt));
    return true;
}

// Fixes coding, size and header of the stream, then opens the frame list. It has to succeed once
// before a chunk is appended. After a failure headerWritten_ stays false, and the next attempt
// starts again at offset 0.
bool VideoWriterMJPEG::writeHeader(int32_t width, int32_t height, uint32_t sourceType) {
    const StreamCoding c = codingFor(encoding, sourceType);
    // A stream the reader could not decode would only pretend to be a recording.
    if (!c.known || !isReadableEncoding(encoding, sourceType)) {
        logWarning("%s: encoding %d with source type 0x%x cannot be stored", path_.c_str(), encoding, sourceType);
        return false;
    }
    // The frame rectangle in the header has 16-bit fields, so 65535 is the largest side that fits.
    if (width < 0 || height < 0 || width > 0xFFFF || height > 0xFFFF) {
        logWarning("%s: frame size %dx%d cannot be stored", path_.c_str(), width, height);
        return false;
    }
    streamEncoding_ = c.encoding;
    fourcc_ = c.fourcc;
    bitCount_ = c.bitCount;
    width_ = width;
    height_ = height;
    header_.fill(0);
    fillHeader();
    // A provisional frame count; the first segment change or close puts the real one in its place.
    wr32(header_.data() + 48, 1);
    if (!writeAt(0, header_.data(), HEADER_SIZE)) {
        logWarning("%s: failed to write header: %s", path_.c_str(), std::strerror(writeError_ ? writeError_ : EIO));
        return false;
    }
    position_ = HEADER_SIZE;
    if (!softwareName.empty() || creationTime != 0) {
        std::vector<uint8_t> info;
        if (!buildInfo(info)) return false;
        if (!writeAt(position_, info.data(), info.size())) return false;
        position_ += INFO_SIZE;
    }
    // Remembered because the size of the list is not known yet: finishFirstRiff rewrites these 12
    // bytes at the same place.
    moviPosition_ = position_;
    wr32(moviHeader_.data(), fourcc("LIST"));
    wr32(moviHeader_.data() + 4, 0);
    wr32(moviHeader_.data() + 8, fourcc("movi"));
    if (!writeAt(position_, moviHeader_.data(), 12)) return false;
    position_ += 12;
    // Zero stands for "still in the first RIFF"; a later segment cannot start at offset 0, as the
    // header is there.
    segmentStart_ = 0;
    superEntries_ = 0;
    framesAtSegmentChange_ = -1;
    headerWritten_ = true;
    return true;
}

// Appends one frame and notes it for the index. An empty chunk counts as a frame too, so a picture
// that could not be stored still keeps its place in time. position_, pending_ and framesWritten
// change after the last write has succeeded, so a chunk that failed halfway is overwritten by the
// next one.
bool VideoWriterMJPEG::appendChunk(const uint8_t* data, size_t size) {
    // Leaves room for the 8 header bytes added below: the largest size accepted plus 8 is
    // 0xFFFFFFF8, still within 32 bits.
    if (size > 0xFFFFFFF0u) return false;
    uint8_t head[8];
    wr32(head, fourcc("00dc"));
    wr32(head + 4, uint32_t(size));
    const uint64_t at = position_;
    if (!writeAt(at, head, 8)) return false;
    if (size > 0 && !writeAt(at + 8, data, size)) return false;
    uint64_t end = at + 8 + size;
    // A payload of 5 bytes records size 5, takes 14 bytes in the file with header and padding, and
    // is noted in pending_ with 13.
    if (size & 1) {
        const uint8_t zero = 0;
        if (!writeAt(end, &zero, 1)) return false;
        ++end;
    }
    pending_.push_back({at, uint32_t(size + 8)});
    position_ = end;
    ++framesWritten;
    return true;
}

// Writes the pending frames as index chunks at the end of the file and enters each chunk in the
// super index of header_. That entry is in memory only, so header_ has to be written again
// afterwards. If a write fails, the frames not yet indexed stay pending.
bool VideoWriterMJPEG::flushIndex() {
    while (!pending_.empty()) {
        const uint64_t base = pending_.front().position;
        // Entries hold 32-bit distances from base, so frames too far from the first one go into a
        // further chunk. The first pending frame passes the test with 0 + 8, which makes count at
        // least 1 and lets the outer loop end.
        size_t count = 0;
        while (count < pending_.size() && pending_[count].position - base + 8 <= 0xFFFFFFFFull) ++count;
        // 8 bytes of chunk header, 24 of fixed fields and 8 per frame: 100 frames make 832 bytes,
        // and the size field says 824.
        std::vector<uint8_t> chunk(32 + 8 * count, 0);
        uint8_t* c = chunk.data();
        wr32(c, fourcc("ix00"));
        wr32(c + 4, uint32_t(24 + 8 * count));
        wr16(c + 8, 2);
        c[10] = 0;
        c[11] = 1;
        wr32(c + 12, uint32_t(count));
        wr32(c + 16, fourcc("00dc"));
        wr64(c + 20, base);
        for (size_t i = 0; i < count; ++i) {
            // Points past the frame's 8-byte header to its data, so the first entry is 8.
            wr32(c + 32 + 8 * i, uint32_t(pending_[i].position - base + 8));
            wr32(c + 36 + 8 * i, pending_[i].size);
        }
        if (!writeAt(position_, chunk.data(), chunk.size())) return false;
        // With the super index full, recording goes on: the index chunk stays in the file, but the
        // header does not list it.
        if (superEntries_ >= SUPER_INDEX_ENTRIES) {
            logWarning("%s: super index exceeded: have %d entries", path_.c_str(), int(superEntries_));
        } else {
            // An entry holds the chunk's 64-bit position, its size with header, and the frames it
            // covers.
            uint8_t* e = header_.data() + 244 + 16 * superEntries_;
            wr64(e, position_);
            wr32(e + 8, uint32_t(chunk.size()));
            wr32(e + 12, uint32_t(count));
            ++superEntries_;
            wr32(header_.data() + 224, superEntries_);
        }
        position_ += chunk.size();
        pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(count));
    }
    return true;
}

// Sets the sizes of the first RIFF and its frame list, each without its own 8-byte head: with the
// list at 4096 and the end at 10000 they are 9992 and 5896. Only the list head is written here;
// the caller has to write header_ afterwards.
bool VideoWriterMJPEG::finishFirstRiff() {
    wr32(header_.data() + 4, uint32_t(position_ - 8));
    wr32(moviHeader_.data() + 4, uint32_t(position_ - moviPosition_ - 8));
    return writeAt(moviPosition_, moviHeader_.data(), 12);
}

// The list head starts 12 bytes into the segment, so its size counts from byte 20: a segment from
// 1000 to 5000 gets 3992 for the RIFF and 3980 for the list.
bool VideoWriterMJPEG::finishSegment() {
    wr32(segmentHeader_.data() + 4, uint32_t(position_ - segmentStart_ - 8));
    wr32(segmentHeader_.data() + 16, uint32_t(position_ - segmentStart_ - 20));
    return writeAt(segmentStart_, segmentHeader_.data(), 24);
}

// Called after each frame; closes the current RIFF and opens the next once the limit is passed. As
// the test follows the write, a RIFF can exceed its limit by the last frame and its index, so the
// limits need that much distance from what 32 bits hold.
bool VideoWriterMJPEG::maybeStartSegment() {
    const bool change = segmentStart_ == 0 ? position_ > firstSegmentLimit_ : position_ - segmentStart_ > segmentLimit_;
    if (!change) return true;
    // The index must come before the sizes are computed, because its chunks lie inside the RIFF
    // being closed.
    if (!flushIndex()) return false;
    if (segmentStart_ == 0) {
        framesAtSegmentChange_ = framesWritten;
        // These header counts cover the first RIFF alone. close leaves them as they are once a
        // segment has been started.
        wr32(header_.data() + 48, uint32_t(framesWritten));
        wr32(header_.data() + 140, uint32_t(framesWritten));
        if (!finishFirstRiff()) return false;
        if (!writeAt(0, header_.data(), HEADER_SIZE)) return false;
    } else if (!finishSegment()) {
        return false;
    }
    wr32(segmentHeader_.data(), fourcc("RIFF"));
    wr32(segmentHeader_.data() + 4, 0);
    wr32(segmentHeader_.data() + 8, fourcc("AVIX"));
    wr32(segmentHeader_.data() + 12, fourcc("LIST"));
    wr32(segmentHeader_.data() + 16, 0);
    wr32(segmentHeader_.data() + 20, fourcc("movi"));
    segmentStart_ = position_;
    if (!writeAt(position_, segmentHeader_.data(), 24)) return false;
    position_ += 24;
    return true;
}

// Stores a frame that is already encoded, without looking at its bytes. Width, height and source
// type matter for the first frame, where they shape the header; later ones are not compared with
// it. Null bytes or a size of 0 store an empty chunk.
bool VideoWriterMJPEG::writeFrame(const uint8_t* bytes, size_t size, int32_t width, int32_t height,
                                  uint32_t sourceType) {
    if (!openFlag) return false;
    if (!headerWritten_ && !writeHeader(width, height, sourceType)) return false;
    if (!appendChunk(size ? bytes : nullptr, bytes ? size : 0)) return false;
    // Copied frames start segments like encoded ones, so every 32-bit size stays valid.
    if (!maybeStartSegment()) return false;
    // Flushing at a fixed number of frames bounds both pending_ and the size of one index chunk.
    if (pending_.size() >= indexCapacity_) return flushIndex();
    return true;
}

// Encodes and stores one image; the first one sets the size and region in the header. A null image
// before that is accepted without storing anything, since there is no size to go by, whereas a
// later one becomes an empty chunk.
bool VideoWriterMJPEG::writeImage(const std::shared_ptr<ImageBuffer>& image) {
    if (!openFlag) return false;
    if (!headerWritten_) {
        if (!image) return true;
        const bool hasSource = image->hasSourceData();
        const uint32_t st = image->getSourceType();
        if (encoding == ENCODING_MJPEG || encoding == ENCODING_BAYER_JPEG) {
            if (!compressor_) compressor_ = tjInitCompress();
            if (!compressor_) {
                logWarning("MJPEG: failed to init tjInitCompress");
                return false;
            }
            rectLeft_ = image->roiLeft;
            rectTop_ = image->roiTop;
            rectWidth_ = image->roiWidth;
            rectHeight_ = image->roiHeight;
            if (!writeHeader(int32_t(image->getWidth()), int32_t(image->getHeight()), st)) {
                logWarning("MJPEG: failed to write header!");
                return false;
            }
        } else if (encoding == ENCODING_ZPNG) {
            rectLeft_ = image->roiLeft;
            rectTop_ = image->roiTop;
            rectWidth_ = image->roiWidth;
            rectHeight_ = image->roiHeight;
            if (!writeHeader(int32_t(image->getWidth()), int32_t(image->getHeight()), st)) return false;
        } else {
            int32_t w = 0, h = 0;
            uint32_t type = st;
            if (hasSource) {
                // The width of the source data is in bytes: a float row of 2560 bytes at 4 bytes
                // per pixel is 640 pixels wide. The lower limit of 1 prevents a division by zero.
                const int bpp = std::max(1, image->sourceDataBytesPerPixel);
                w = image->sourceDataCpu->width / bpp;
                h = image->sourceDataCpu->height;
            } else if ((encoding == ENCODING_BAYER || encoding == ENCODING_CBYR) && image->hasData()) {
                // A mosaic is made from the RGB pixels; the stream is BayerRG8.
                w = int32_t(image->getWidth());
                h = int32_t(image->getHeight());
                type = SOURCE_BAYER_RG8;
            } else {
                logWarning("raw/compressed Bayer: no source data!");
            }
            // A raw stream holds whole mosaics, so the image's region does not go into its header.
            if (encoding == ENCODING_BAYER) {
                rectLeft_ = 0;
                rectTop_ = 0;
                rectWidth_ = w;
                rectHeight_ = h;
            } else {
                rectLeft_ = image->roiLeft;
                rectTop_ = image->roiTop;
                rectWidth_ = image->roiWidth;
                rectHeight_ = image->roiHeight;
            }
            if (!writeHeader(w, h, type)) {
                logWarning("raw/compressed Bayer: failed to write header!");
                return false;
            }
        }
    }
    if (!encodeImage(image)) return false;
    if (!maybeStartSegment()) return false;
    if (pending_.size() >= indexCapacity_) return flushIndex();
    return true;
}

// Follows streamEncoding_, as settled by writeHeader, and not encoding, which may name what was
// asked for before a switch. An image without usable data becomes an empty chunk and counts as a
// success; false means that the frame was not stored.
bool VideoWriterMJPEG::encodeImage(const std::shared_ptr<ImageBuffer>& img) {
    // Mosaic of the frame: the image's source data, or one sampled from its RGB
    // pixels (R top-left, G top-right and bottom-left, B bottom-right).
    const uint8_t* mosaic = nullptr;
    size_t mosaicStride = 0;
    int32_t mw = 0, mh = 0;
    uint32_t mosaicType = SOURCE_NONE;
    // Leaves mosaic null when there is nothing suitable. Source data of another type is not
    // replaced by a mosaic from the RGB pixels: that way is open only to images without source
    // data.
    auto takeMosaic = [&]() {
        if (!img) return;
        if (img->hasSourceData() && (isBayer8(img->getSourceType()) || img->getSourceType() == SOURCE_MONO8)) {
            mosaic = img->sourceDataCpu->ptr;
            mosaicStride = size_t(img->sourceDataCpu->step);
            mw = img->sourceDataCpu->width;
            mh = img->sourceDataCpu->height;
            mosaicType = img->getSourceType();
        } else if (!img->hasSourceData() && img->hasData() && img->imageDataCpu.ptr) {
            mw = int32_t(img->getWidth());
            mh = int32_t(img->getHeight());
            scratch_.assign(size_t(mw) * size_t(mh), 0);
            const uint8_t* rgb = img->imageDataCpu.ptr;
            const size_t step = size_t(img->imageDataCpu.step);
            // The parities of row and column add up to the channel: row 0, column 0 gives 0 (red),
            // row 2, column 3 gives 1 (green), row 3, column 3 gives 2 (blue).
            for (int y = 0; y < mh; ++y)
                for (int x = 0; x < mw; ++x)
                    scratch_[size_t(y) * mw + x] = rgb[size_t(y) * step + size_t(x) * 3 + ((y & 1) + (x & 1))];
            mosaic = scratch_.data();
            mosaicStride = size_t(mw);
            mosaicType = SOURCE_BAYER_RG8;
        }
    };

    switch (streamEncoding_) {
    case ENCODING_BAYER: {
        takeMosaic();
        if (!mosaic) return appendChunk(nullptr, 0);
        if (img->hasSourceData()) {
            // Every frame of a raw stream is a whole mosaic of the stream's size.
            const int roiLeft = 0, roiTop = 0, roiWidth = width_, roiHeight = height_;
            VELLIM_CHECK(roiLeft == 0 && roiTop == 0 && roiWidth == (int)img->getSourceData().cols &&
                         roiHeight == (int)img->getSourceData().rows);
        }
        // A mosaic sampled from RGB already lies in scratch_ at this very size, so resize neither
        // moves nor changes it and the copy is skipped. Source data is copied row by row to drop
        // the padding of its stride.
        scratch_.resize(size_t(mw) * size_t(mh));
        if (mosaic != scratch_.data())
            for (int y = 0; y < mh; ++y) std::memcpy(&scratch_[size_t(y) * mw], mosaic + y * mosaicStride, size_t(mw));
        return appendChunk(scratch_.data(), scratch_.size());
    }
    case ENCODING_DEPTH16:
    case ENCODING_DEPTH8: {
        if (!img || !img->hasSourceData() || img->getSourceType() != SOURCE_FLOAT_IMAGE)
            return appendChunk(nullptr, 0);
        const auto& blob = *img->sourceDataCpu;
        // Source width is in bytes, 4 per float. A frame of another size than the header's is
        // refused, since a raw frame carries no size of its own.
        const int w = blob.width / 4, h = blob.height;
        if (w != width_ || h != height_) return false;
        const bool wide = streamEncoding_ == ENCODING_DEPTH16;
        scratch_.assign(size_t(w) * size_t(h) * (wide ? 2 : 1), 0);
        for (int y = 0; y < h; ++y) {
            const float* row = reinterpret_cast<const float*>(blob.ptr + size_t(y) * size_t(blob.step));
            for (int x = 0; x < w; ++x) {
                // The 16-bit form keeps the value, the 8-bit form maps 1000 to 0, 2000 to 100 and
                // 3550 to 255.
                const double v = wide ? double(row[x]) : double(row[x]) * 0.1 - 100.0;
                const double lim = wide ? 65535.0 : 255.0;
                // Clamped before the conversion, because turning an out-of-range double or NaN
                // into an integer is undefined: -5 and NaN become 0, and 70000 becomes 65535 in
                // the 16-bit form.
                const double s = std::isnan(v) ? 0.0 : std::min(lim, std::max(0.0, std::round(v)));
                const size_t i = size_t(y) * size_t(w) + size_t(x);
                if (wide)
                    wr16(&scratch_[2 * i], uint32_t(s));
                else
                    scratch_[i] = uint8_t(s);
            }
        }
        return appendChunk(scratch_.data(), scratch_.size());
    }
    case ENCODING_CBYR: {
        if (!img) return appendChunk(nullptr, 0);
        takeMosaic();
        if (!mosaic) return appendChunk(nullptr, 0);
        // takeMosaic lets mono data through, but this coding needs a colour pattern, so such a
        // frame ends here.
        const int pattern = bayerPatternCode(mosaicType);
        if (pattern < 0) {
            logWarning("bad source data");
            return false;
        }
        if (mw != width_ || mh != height_) return false;
        CompressedBayerRect rect;
        // The rectangle is set only for a region smaller or larger than the mosaic; below, a width
        // or height of 0 stands for the mosaic's own when the output is sized.
        if (img->roiWidth > 0 && img->roiHeight > 0 && (img->roiWidth != mw || img->roiHeight != mh)) {
            rect.left = img->roiLeft;
            rect.top = img->roiTop;
            rect.width = img->roiWidth;
            rect.height = img->roiHeight;
        }
        std::vector<uint8_t> out(compressedBayerMaxSize(rect.width ? rect.width : mw, rect.height ? rect.height : mh));
        const size_t n = encodeCompressedBayer(mosaic, mosaicStride, mw, mh, pattern, rect, out.data(), out.size());
        if (n == 0) {
            logWarning("bad source data");
            return false;
        }
        return appendChunk(out.data(), n);
    }
    case ENCODING_ZPNG: {
        if (!img) return appendChunk(nullptr, 0);
        takeMosaic();
        if (!mosaic || !isBayer8(mosaicType)) return appendChunk(nullptr, 0);
        ZpngImage z;
        z.data = mosaic;
        // The last row counts without stride padding, which may not exist in memory: 640x480 with
        // a stride of 700 gives 700 * 479 + 640 = 335940.
        z.bytes = mosaicStride * size_t(mh - 1) + size_t(mw);
        z.bytesPerChannel = -1;
        z.channels = 1;
        z.width = mw;
        z.height = mh;
        z.strideBytes = int32_t(mosaicStride);
        const size_t need = zpngMaxEncodedSize(z);
        // The buffer only grows, so frames of equal size reuse it.
        if (zpngBuffer_.size < need) {
            zpngFreeBuffer(zpngBuffer_);
            zpngBuffer_.data = new uint8_t[need];
            zpngBuffer_.size = need;
        }
        // The encoder gets a copy of the descriptor, whose size afterwards tells the encoded
        // length; zpngBuffer_ goes on holding the capacity.
        ZpngBuffer out = zpngBuffer_;
        const size_t raw = size_t(mw) * size_t(mh);
        // A key frame resets the counter to 0, and each of the 49 deltas after it adds one; at 49
        // the next key frame is due. With an unchanged size, frames 1, 51 and 101 are therefore
        // coded on their own. A change of size forces a key frame at once.
        const bool delta = zpngKeyCounter_ < 49 && previousFrame_.size() == raw;
        if (!zpngEncode(delta ? previousFrame_.data() : nullptr, delta ? raw : 0, z, out)) return false;
        zpngKeyCounter_ = delta ? zpngKeyCounter_ + 1 : 0;
        // Kept packed, without stride padding, as the base of the next delta. A failed encoding
        // returns before this, so the base remains the last frame that was encoded.
        previousFrame_.resize(raw);
        for (int y = 0; y < mh; ++y) std::memcpy(&previousFrame_[size_t(y) * mw], mosaic + y * mosaicStride, size_t(mw));
        return appendChunk(out.data, out.size);
    }
    case ENCODING_MJPEG:
    default: {
        if (!img || !img->hasData() || !img->imageDataCpu.ptr || img->getWidth() == 0)
            return appendChunk(nullptr, 0);
        // A stream begun with stored JPEG chunks has no compressor yet.
        if (!compressor_) compressor_ = tjInitCompress();
        tjhandle tj = static_cast<tjhandle>(compressor_);
        if (!tj) return false;
        const int iw = int(img->getWidth()), ih = int(img->getHeight());
        int left = img->roiLeft, top = img->roiTop, w = img->roiWidth, h = img->roiHeight;
        // A region that is empty or reaches outside the image is replaced by the whole image, so
        // the compressor does not read beyond the pixels.
        if (w <= 0 || h <= 0 || left < 0 || top < 0 || left + w > iw || top + h > ih) {
            left = top = 0;
            w = iw;
            h = ih;
        }
        const unsigned long bound = tjBufSize(w, h, TJSAMP_420);
        if (bound > jpegCapacity_) {
            if (jpegBuffer_) tjFree(jpegBuffer_);
            jpegBuffer_ = tjAlloc(int(bound));
            // The capacity drops to 0 with a failed allocation, so the next frame tries again.
            jpegCapacity_ = jpegBuffer_ ? bound : 0;
            if (!jpegBuffer_) return false;
        }
        unsigned long size = jpegCapacity_;
        const int pitch = int(img->imageDataCpu.step);
        // First pixel of the region, at 3 bytes per pixel; the pitch stays that of the full image,
        // so each step down lands in the same column.
        const uint8_t* src = img->imageDataCpu.ptr + size_t(top) * size_t(pitch) + size_t(left) * 3;
        if (tjCompress2(tj, src, w, pitch, h, TJPF_RGB, &jpegBuffer_, &size, chromaSubsampling, quality,
                        TJFLAG_NOREALLOC | TJFLAG_FASTDCT) != 0) {
            logWarning("error when compressing mjpeg frame %s: %s", label.c_str(), tjGetErrorStr2(tj));
            return false;
        }
        return appendChunk(jpegBuffer_, size);
    }
    }
}

// Completes the file; only the first call on an open file does so, later ones answer false.
// frameCount goes into the header if the recording stayed within the first RIFF. The descriptor is
// closed even if an earlier step failed, and false then tells that the file may be incomplete.
bool VideoWriterMJPEG::close(int32_t frameCount) {
    if (file_ < 0 || finished_) return false;
    openFlag = false;
    finished_ = true;
    releaseEncoders();
    bool ok = true;
    if (!headerWritten_) {
        // An empty stream still gets a complete header, of a source type the encoding takes.
        const bool needsBayer = encoding == ENCODING_BAYER || encoding == ENCODING_ZPNG || encoding == ENCODING_CBYR;
        // encoding is swapped just for the header: one that cannot be read back, such as X264,
        // gives an empty MJPEG stream of 16x16, and the caller's setting is restored afterwards.
        const int32_t saved = encoding;
        if (!isReadableEncoding(encoding, needsBayer ? SOURCE_BAYER_RG8 : SOURCE_MONO8)) encoding = ENCODING_MJPEG;
        ok = writeHeader(16, 16, needsBayer ? SOURCE_BAYER_RG8 : SOURCE_MONO8);
        encoding = saved;
    }
    // The index goes first: it adds to the size of the RIFF and to the super index, and both must
    // be final before header_ is written.
    ok = ok && flushIndex();
    if (ok && segmentStart_ == 0) {
        wr32(header_.data() + 48, uint32_t(frameCount));
        wr32(header_.data() + 140, uint32_t(frameCount));
        ok = finishFirstRiff();
    }
    ok = ok && writeAt(0, header_.data(), HEADER_SIZE);
    if (ok && segmentStart_ != 0) ok = finishSegment();
    // EINVAL means that the target, a special file for instance, does not support syncing, which
    // is not a lost write.
    if (ok && ::fdatasync(file_) != 0 && errno != EINVAL) {
        noteWriteError(errno);
        ok = false;
    }
    // Closing can still report a write error that was held back, so its result counts too. file_
    // is cleared either way, because a second close could hit a descriptor that has been given out
    // again.
    if (::close(file_) != 0) {
        noteWriteError(errno);
        ok = false;
    }
    file_ = -1;
    return ok;
}
