/*
 * Opens an AVI file through a mapped view, builds a list of frame positions from the indexes it
 * finds, and decodes single frames to colour or depth images at a chosen reduction. open() walks
 * the RIFF tree, and handleChunk turns the chunks into size, coding, rate and index fields that
 * later chunks and all decoders rely on. A frame request goes from its number through index_ to
 * payloadOf and then to the decoder of the file's coding. index_ shrinks when dropped frames are
 * removed, so indexLock_ guards it, while allEntries_ keeps the stored order that ZPNG delta
 * frames need. Dropped frames are looked for before a number is resolved, because each removal
 * renumbers the frames behind it.
 */
#include "io/video/AviStreamReader.h"

#include <turbojpeg.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <shared_mutex>
#include <sstream>

#include "core/image/ImageBufferCv.h"
#include "core/misc/StringUtils.h"
#include "core/misc/VellimException.h"
#include "core/misc/VellimTime.h"
#include "core/misc/log.h"
#include "io/video/AviBytes.h"
#include "io/video/CompressedBayer.h"
#include "io/video/Zpng.h"
#include "platform/PlatformFiles.h"

using namespace avi;

namespace {

// A frame's pages go back once its bytes are decoded or copied: playing back and
// forth touches every frame, and a mapped view would keep them all resident.
using PagesReleasedAfterUse = MemoryMappedFile::PagesReleasedAfterUse;

constexpr uint32_t ID_RIFF = fourcc("RIFF");
constexpr uint32_t ID_LIST = fourcc("LIST");
constexpr uint32_t ID_00DC = fourcc("00dc");
constexpr uint32_t ID_00DB = fourcc("00db");

// The next multiple of g at or above v: 13 with g = 2 gives 14, and 14 stays 14. A g of 0 or 1
// returns v as it is, which also keeps the division away from zero.
uint64_t roundUp(uint64_t v, uint32_t g) { return g > 1 ? (v + g - 1) / g * g : v; }

// The length of an image side at reduction level k, rounded up so that no partial pixel is lost:
// 1081 at level 3 is (1081 + 7) >> 3 = 136. The sum is taken in 64 bits because v + 2^k - 1 could
// wrap in 32.
uint32_t ceilShift(uint32_t v, int k) { return uint32_t((uint64_t(v) + (uint64_t(1) << k) - 1) >> k); }

// What a stream handler says about its frames. coding holds an AVI_CODING value or, for raw
// mosaics, the SOURCE_BAYER constant itself; bayer is non-zero only for the ZPNG handlers, whose
// coding does not name the mosaic pattern.
struct CodingInfo {
    int32_t coding;
    uint32_t bayer;
    bool depth;
};

// Answers false for a handler it does not know, with c set to AVI_CODING_UNKNOWN. Handler 0 means
// uncompressed pixels: BGR24 is a first assumption, which the bit count of the "strf" chunk then
// refines.
bool codingOfHandler(uint32_t h, CodingInfo& c) {
    c = {AVI_CODING_UNKNOWN, 0, false};
    if (h == 0) c.coding = AVI_CODING_BGR24;
    else if (h == fourcc("MJPG") || h == fourcc("mjpg")) c.coding = AVI_CODING_MJPEG;
    else if (h == fourcc("cBYR")) c.coding = AVI_CODING_CBYR;
    else if (h == fourcc("b16g")) c = {AVI_CODING_DEPTH16, 0, true};
    else if (h == fourcc("Y800") || h == fourcc("Y8  ") || h == fourcc("GREY")) c = {AVI_CODING_DEPTH8, 0, true};
    else if (h == fourcc("png ")) c.coding = AVI_CODING_PNG;
    else if (h == fourcc("ZPNG") || h == fourcc("OrvR")) c = {AVI_CODING_ZPNG, SOURCE_BAYER_RG8, false};
    else if (h == fourcc("OrvG")) c = {AVI_CODING_ZPNG, SOURCE_BAYER_GR8, false};
    else if (h == fourcc("Orvg")) c = {AVI_CODING_ZPNG, SOURCE_BAYER_GB8, false};
    else if (h == fourcc("OrvB")) c = {AVI_CODING_ZPNG, SOURCE_BAYER_BG8, false};
    else if (h == fourcc("GRBG")) c.coding = int32_t(SOURCE_BAYER_GR8);
    else if (h == fourcc("RGGB") || h == fourcc("BYR1")) c.coding = int32_t(SOURCE_BAYER_RG8);
    else if (h == fourcc("GBRG")) c.coding = int32_t(SOURCE_BAYER_GB8);
    else if (h == fourcc("BA81") || h == fourcc("pBAA")) c.coding = int32_t(SOURCE_BAYER_BG8);
    else if (h == fourcc("gJPG") || h == fourcc("rJPG") || h == fourcc("GJPG") || h == fourcc("bJPG"))
        c.coding = AVI_CODING_BAYER_JPEG;
    else return false;
    return true;
}

// Raw mosaics use their pattern constant as the coding, so this test depends on the four constants
// lying between GR8 and BG8. The unsigned cast turns a negative coding into a huge number, which
// falls outside.
bool isRawBayerCoding(int32_t c) { return uint32_t(c) >= SOURCE_BAYER_GR8 && uint32_t(c) <= SOURCE_BAYER_BG8; }

// Flipping a mosaic of even height vertically swaps the row phase of its pattern.
uint32_t flippedPattern(uint32_t t, uint32_t rows) {
    // With an odd row count the last row has the phase of the first, so the pattern stays. With an
    // even count it changes: four rows RG, GB, RG, GB start with GB once turned over, and RG8
    // becomes GB8.
    if (rows & 1) return t;
    switch (t) {
    case SOURCE_BAYER_RG8: return SOURCE_BAYER_GB8;
    case SOURCE_BAYER_GB8: return SOURCE_BAYER_RG8;
    case SOURCE_BAYER_GR8: return SOURCE_BAYER_BG8;
    case SOURCE_BAYER_BG8: return SOURCE_BAYER_GR8;
    default: return t;
    }
}

// Turns an image upside down in place, swapping rows from both ends towards the middle through one
// spare row. The middle row of an odd count stays where it is. rowBytes is the distance between
// rows, padding included.
void flipRows(uint8_t* data, size_t rowBytes, uint32_t rows) {
    std::vector<uint8_t> tmp(rowBytes);
    for (uint32_t y = 0; y < rows / 2; ++y) {
        uint8_t* a = data + size_t(y) * rowBytes;
        uint8_t* b = data + size_t(rows - 1 - y) * rowBytes;
        std::memcpy(tmp.data(), a, rowBytes);
        std::memcpy(a, b, rowBytes);
        std::memcpy(b, tmp.data(), rowBytes);
    }
}

void flipImage(ImageBuffer& img) {
    if (!img.imageDataCpu.ptr) return;
    flipRows(img.imageDataCpu.ptr, size_t(img.imageDataCpu.step), img.getHeight());
}

} // namespace

AviStreamReader::AviStreamReader() = default;
AviStreamReader::~AviStreamReader() = default;

// open_ becomes true only at the very end of a successful open(), so frame requests are refused
// while the chunks are still being read.
bool AviStreamReader::isOpen() const { return open_.load() && file_.isOpen(); }

// The flag goes first, so requests that start from here on are refused before the mapping is taken
// away.
void AviStreamReader::close() {
    open_ = false;
    file_.close();
}

void AviStreamReader::getFrameRect(int32_t& l, int32_t& t, int32_t& w, int32_t& h) const {
    l = rectLeft_;
    t = rectTop_;
    w = rectWidth_;
    h = rectHeight_;
}

// Hands out a copy made under the lock, because removeFrame can erase entries while another thread
// is reading.
std::vector<FrameIndexEntry> AviStreamReader::getFrameIndex() const {
    std::shared_lock<VellimMutex> lock(indexLock_);
    return index_;
}

// The numbers stand in order of removal, each counted after the removals before it. Taking out
// stored frames 5 and 6 one after the other therefore lists 5 twice, and replaying the list only
// works in this order.
std::vector<int32_t> AviStreamReader::getRemovedFrames() const {
    std::shared_lock<VellimMutex> lock(indexLock_);
    return removed_;
}

videoframe_t AviStreamReader::lastFrameRead() const {
    std::lock_guard<std::mutex> lock(lastFrameLock_);
    return lastFrame_;
}

// A timestampSource, when set, decides alone. Otherwise the time is startTime plus the frame's
// microseconds, multiplied before dividing so that rounding does not add up over the frames: frame
// 30 at 30000/1001 is 30 * 1000000 * 1001 / 30000 = 1001000. The product is held in 128 bits. An
// unknown rate (numerator 0) gives every frame startTime.
int64_t AviStreamReader::frameTimestamp(int32_t frame) const {
    if (timestampSource) return timestampSource(frame);
    if (frameRate_.num == 0) return startTime;
    const __int128 t = (__int128)frame * 1000000 * frameRate_.den / frameRate_.num;
    return startTime + int64_t(t);
}

// Puts the same entry into both lists. offset is that of the chunk header, not of the data behind
// it. streamPosition is the place in allEntries_, which never loses entries here, so it stays
// valid when removeFrame shifts index_.
void AviStreamReader::appendEntry(uint64_t offset, uint32_t size) {
    FrameIndexEntry e;
    e.offset = offset;
    e.size = size;
    e.streamPosition = int32_t(allEntries_.size());
    allEntries_.push_back(e);
    index_.push_back(e);
}

// ---------------------------------------------------------------------------------
// Opening

bool AviStreamReader::open(const std::string& path) {
    if (!file_.open(path, 1)) {
        int error = 0;
        if (!platform::isRegularFile(path, error) && error < 0)
            logWarning("cannot open video file %s: %s", path.c_str(), platform::fileErrorText(error).c_str());
        else logWarning("cannot open video file %s", path.c_str());
        return false;
    }
    path_ = path;
    // The first 12 bytes are the RIFF id, the size and the form type; the size counts everything
    // after its own field, so a segment ends at its offset + size + 8.
    auto head = file_.window(0, 12);
    if (!head) {
        file_.close();
        return false;
    }
    const uint32_t id = rd32(head.data()), type = rd32(head.data() + 8);
    uint64_t riffSize = rd32(head.data() + 4);
    // A size of 0 is replaced by one that reaches to the end of the file: 1000 bytes give 992, and
    // 992 + 8 is the end again. From 2 GiB on the first segment is taken to end just below that
    // mark.
    if (riffSize == 0) riffSize = file_.fileSize() < (uint64_t(1) << 31) ? file_.fileSize() - 8 : 0x7FFFFFF7u;
    if (id != ID_RIFF || (type != fourcc("AVI ") && type != fourcc("AVIX")) || riffSize < 4) {
        file_.close();
        return false;
    }
    // The first segment becomes node 0. Nodes refer to each other by index rather than by pointer,
    // since chunks_ moves in memory as it grows.
    ChunkNode root;
    root.id = ID_RIFF;
    root.listType = type;
    root.offset = 0;
    root.size = uint32_t(riffSize);
    chunks_.push_back(root);
    if (!parseChunkList(0, 0)) {
        file_.close();
        return false;
    }
    // Continuation segments.
    uint64_t pos = riffSize + 8;
    // Segments lie back to back, each starting where the one before ends. The first thing that is
    // no known segment ends the loop without failing the file.
    while (pos + 12 <= file_.fileSize()) {
        auto seg = file_.window(pos, 12);
        if (!seg) break;
        const uint32_t sid = rd32(seg.data()), ssize = rd32(seg.data() + 4), stype = rd32(seg.data() + 8);
        if (sid != ID_RIFF || (stype != fourcc("AVIX") && stype != fourcc("VMSL")) || ssize < 4) break;
        if (chunks_.size() >= MAX_CHUNK_NODES) break;
        ChunkNode n;
        n.id = ID_RIFF;
        n.listType = stype;
        n.offset = pos;
        n.size = ssize;
        chunks_.push_back(n);
        // Unlike in the first segment, a parse failure here only stops the search; the frames
        // gathered so far stay usable.
        if (!parseChunkList(int32_t(chunks_.size() - 1), 0)) break;
        pos += uint64_t(ssize) + 8;
    }
    // Runs only for files whose first list is a "movi" directly behind the RIFF header, and
    // continues past the last frame an index named, or past the last segment when there is none.
    if (moviAtTwelve_) searchFurtherFrames(pos);
    if (!index_.empty()) {
        indexReady_ = true;
    } else {
        // No index gave a frame, so the chunks of the frame list are visited one by one. The count
        // of what was found then replaces the count the headers declared.
        if (!scanMoviList()) {
            logWarning("Could not parse AVI chunks. File %s seems to be broken.", path.c_str());
            file_.close();
            return false;
        }
        declaredCount_ = uint32_t(index_.size());
    }
    // Waits until all chunks are read, because it weighs the main header's rate against the stream
    // header's.
    settleFrameRate();
    // Checked before any frame is decoded, so that no image buffer is ever sized from an absurd
    // header.
    if (!imageSizeAllowed(width_, height_)) {
        logWarning("AVI file %s: frames of %ux%u pixels exceed the largest image side of %u", path.c_str(), width_,
                   height_, MAX_IMAGE_SIDE);
        file_.close();
        return false;
    }
    // The smaller of both counts wins: 100 index entries with 90 declared frames give 90. Frame
    // numbers are int32_t, hence the second limit.
    const uint64_t count = std::min<uint64_t>(index_.size(), declaredCount_);
    frameCount_ = int32_t(std::min<uint64_t>(count, INT32_MAX));
    if (index_.empty() || frameCount_ == 0 || coding_ == AVI_CODING_UNKNOWN) {
        file_.close();
        return false;
    }
    // Reading the headers of every chunk mapped most of the file along with them.
    file_.releaseView();
    open_ = true;
    return true;
}

namespace {
// Width and height from a PNG's IHDR chunk, read before the decoder sizes anything.
bool pngHeaderSize(const uint8_t* p, size_t size, int& width, int& height) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // 24 bytes cover the signature (8), the chunk's length (4), "IHDR" (4), the width (4) and the
    // height (4). PNG numbers are big-endian, so rd32 cannot read them.
    if (size < 24 || std::memcmp(p, signature, 8) != 0 || std::memcmp(p + 12, "IHDR", 4) != 0) return false;
    const uint32_t w = uint32_t(p[16]) << 24 | uint32_t(p[17]) << 16 | uint32_t(p[18]) << 8 | p[19];
    const uint32_t h = uint32_t(p[20]) << 24 | uint32_t(p[21]) << 16 | uint32_t(p[22]) << 8 | p[23];
    // On false the outputs are left as they were, so a caller that set them to 0 reports a PNG of
    // 0x0.
    if (!imageSizeAllowed(w, h)) return false;
    width = int(w);
    height = int(h);
    return true;
}
} // namespace

// The main header's microseconds per frame hold the rate only to the microsecond
// (30/1 is stored as 33333), while the stream header keeps rate/scale exactly.
// The four NTSC rates keep their traditional readings; otherwise the stream
// header's exact rate wins whenever it agrees with the main header to within one
// microsecond per frame, and the main header decides when the two disagree.
void AviStreamReader::settleFrameRate() {
    // Whole microseconds cannot hold these rates: 30000/1001 lasts 33366.67 microseconds a frame,
    // and 1000000/33366 would give 29.9706 instead of 29.9700 frames per second. They are
    // therefore recognised by value first.
    switch (usPerFrame_) {
    case 41724: frameRate_ = {24000, 1001}; return;
    case 33366: frameRate_ = {30000, 1001}; return;
    case 16683: frameRate_ = {60000, 1001}; return;
    case 8342: frameRate_ = {120000, 1001}; return;
    default: break;
    }
    const bool streamValid = streamRate_.num > 0 && streamRate_.den > 0;
    // Without a main header rate the stream header stands alone. 0/1 marks an unknown rate;
    // frameTimestamp tests for that zero numerator before dividing.
    if (usPerFrame_ == 0) {
        frameRate_ = streamValid ? streamRate_ : Rational{0, 1};
        return;
    }
    if (streamValid) {
        // A stream rate of 30/1 makes 33333.33 microseconds, within 1 of a stored 33333, so 30/1
        // is kept. A stream rate of 25/1 makes 40000, too far from 33333, and the rate becomes
        // 1000000/33333.
        const double streamUs = 1e6 * double(streamRate_.den) / double(streamRate_.num);
        if (std::fabs(streamUs - double(usPerFrame_)) <= 1.0) {
            frameRate_ = streamRate_;
            return;
        }
    }
    frameRate_ = makeRational(1000000, usPerFrame_);
}

// Visits the children of a RIFF or LIST node and calls itself for nested lists; other nodes have
// nothing to walk. False means the walk must stop: open() then refuses the file in its first
// segment and merely ends the segment loop in a later one.
bool AviStreamReader::parseChunkList(int32_t nodeIndex, int depth) {
    // A copy, not a reference: the walk appends to chunks_, and the vector may move its elements
    // while this call still needs the node. For the same reason children are added through
    // chunks_[nodeIndex] each time.
    const ChunkNode node = chunks_[size_t(nodeIndex)];
    if (node.id != ID_RIFF && node.id != ID_LIST) return true;
    // The body of this list is a run of metadata records, not of chunks, so it gets its own
    // reader.
    if (node.listType == fourcc("VMSL")) {
        readViconMetaData(node);
        return true;
    }
    // Each level is one more recursive call, so the limit keeps a file of endlessly nested lists
    // from exhausting the stack.
    if (depth >= MAX_LIST_DEPTH) {
        logWarning("AVI file %s: lists nested deeper than %d levels at %zu", path_.c_str(), MAX_LIST_DEPTH,
                   size_t(node.offset));
        return false;
    }
    // Id, size and list type take 12 bytes, and the size leaves out the first 8: a list at 0 with
    // size 100 has its first child at 12 and ends at 108.
    const uint64_t end = node.offset + uint64_t(node.size) + 8;
    uint64_t pos = node.offset + 12;
    while (pos + 8 <= end) {
        auto h = file_.window(pos, 8);
        // A header that cannot be mapped ends the walk quietly, so a file cut short keeps what was
        // read up to there.
        if (!h) break;
        const uint32_t id = rd32(h.data()), size = rd32(h.data() + 4);
        if (chunks_.size() >= MAX_CHUNK_NODES) {
            logWarning("AVI file %s: too many chunks", path_.c_str());
            return false;
        }
        if (id == ID_RIFF || id == ID_LIST) {
            auto t = file_.window(pos + 8, 4);
            if (!t) break;
            ChunkNode child;
            child.id = id;
            child.listType = rd32(t.data());
            child.offset = pos;
            child.size = size;
            const bool movi = child.listType == fourcc("movi");
            // Position 12 can only be the first child of the first segment, so no header list came
            // before it. The list is relabelled and walked like a header list, and the flag makes
            // open() search for frames afterwards.
            if (movi && pos == 12) {
                child.listType = fourcc("hdrl");
                moviAtTwelve_ = true;
            }
            chunks_.push_back(child);
            const int32_t at = int32_t(chunks_.size() - 1);
            chunks_[size_t(nodeIndex)].children.push_back(at);
            // An ordinary frame list is only remembered, not walked; otherwise each frame would
            // cost a node. The last one seen is the one readOldIndex measures offsets from and
            // scanMoviList scans.
            if (movi && pos != 12) {
                lastMovi_ = uint32_t(at);
            } else if (!parseChunkList(at, depth + 1)) {
                return false;
            }
        } else if (size != 0) {
            ChunkNode child;
            child.id = id;
            child.offset = pos;
            child.size = size;
            chunks_.push_back(child);
            const int32_t at = int32_t(chunks_.size() - 1);
            chunks_[size_t(nodeIndex)].children.push_back(at);
            if (!handleChunk(at)) return false;
        }
        // At least the header is passed, so a zero size cannot stall the walk.
        pos = roundUp(pos + uint64_t(size) + 8, granularity_);
    }
    return true;
}

// Reads the chunks it knows and ignores the rest. Most short or unreadable chunks leave the
// defaults and answer true; false is kept for a bad stream header or an index that cannot be read.
bool AviStreamReader::handleChunk(int32_t nodeIndex) {
    const ChunkNode node = chunks_[size_t(nodeIndex)];
    const uint32_t id = node.id;
    // Maps at most need bytes of the chunk's data. A shorter chunk gives a shorter range, so each
    // case checks the size before it reads a field.
    auto data = [&](uint32_t need) { return file_.window(node.offset + 8, std::min<uint64_t>(node.size, need)); };
    if (id == fourcc("avih")) {
        auto d = data(56);
        // 40 bytes reach just past the height at offset 36, the last field used here.
        if (!d || d.size() < 40) return true;
        const uint8_t* p = d.data();
        usPerFrame_ = rd32(p);
        const uint32_t gran = rd32(p + 8);
        // The granularity rounds every later chunk position, so zero and implausibly large values
        // are ignored and the previous one stays.
        if (gran != 0 && gran <= 65536) granularity_ = gran;
        declaredCount_ = rd32(p + 16);
        width_ = rd32(p + 32);
        height_ = rd32(p + 36);
        // -1 means that no stream header has set the rectangle yet; one that was already read
        // keeps its own.
        if (rectWidth_ == -1) rectWidth_ = int32_t(width_);
        if (rectHeight_ == -1) rectHeight_ = int32_t(height_);
    } else if (id == fourcc("strh")) {
        auto d = data(56);
        // The frame rectangle occupies bytes 48 to 55, so the whole 56 bytes are needed.
        if (!d || d.size() < 56) {
            logWarning("AVI file %s: stream header at %zu is too short", path_.c_str(), size_t(node.offset));
            return false;
        }
        ++streamNumber_;
        return readStreamHeader(d.data(), uint32_t(d.size()));
    } else if (id == fourcc("strf")) {
        auto d = data(40);
        // The format chunk belongs to the stream header before it; that of a sound or text stream
        // must not touch the image fields. 16 bytes reach past the bit count at offset 14.
        if (!currentStreamIsVideo_ || !d || d.size() < 16) return true;
        const int32_t h = int32_t(rd32(d.data() + 8));
        const uint16_t bits = rd16(d.data() + 14);
        // In a bitmap header a positive height means that the rows are stored from the bottom up.
        flip_ = h > 0;
        if (coding_ == AVI_CODING_PNG && (bits == 8 || bits == 16)) depth_ = true;
        // Only now is it known what uncompressed means: 8 bits is taken as a GR8 mosaic, 24 as BGR
        // and 32 as BGRA. With another bit count the coding stays BGR24 after the warning.
        if (coding_ == AVI_CODING_BGR24) {
            if (bits == 8) coding_ = int32_t(SOURCE_BAYER_GR8);
            else if (bits == 24) coding_ = AVI_CODING_BGR24;
            else if (bits == 32) coding_ = AVI_CODING_BGRA32;
            else logWarning("unrecognized bit depth for raw compression: %d", int(bits));
        }
    } else if (id == fourcc("indx")) {
        // Only the stream numbered 0 supplies frames through its "indx" chunk; the same chunk in a
        // further stream is left unread.
        if (streamNumber_ == 0) return readSuperIndex(node);
    } else if (id == fourcc("ix00")) {
        return readStandardIndex(node.offset);
    } else if (id == fourcc("idx1")) {
        readOldIndex(node);
    } else if (id == fourcc("dmlh")) {
        auto d = data(4);
        // In OpenDML files this count covers all segments, while the main header counts the frames
        // of the first one only, so it replaces the earlier number.
        if (d && d.size() >= 4) declaredCount_ = rd32(d.data());
    } else if (id == fourcc("IMIT")) {
        auto d = data(node.size);
        if (d) readCaptureMetadata(d.data(), uint32_t(d.size()));
    }
    return true;
}

// Interprets a 56-byte stream header. An unknown codec or stream type refuses the file; sound and
// text streams are accepted and skipped. It expects the main header to have been read, because the
// rectangle is clipped to width_ and height_.
bool AviStreamReader::readStreamHeader(const uint8_t* p, uint32_t) {
    const uint32_t type = rd32(p), handler = rd32(p + 4);
    const uint32_t scale = rd32(p + 20), rate = rd32(p + 24);
    // Cleared before the type is known, so that a "strf" chunk after a sound header does not count
    // as the video's.
    currentStreamIsVideo_ = false;
    if (type == fourcc("vids")) {
        CodingInfo c;
        if (!codingOfHandler(handler, c)) {
            logWarning("found unknown codec '%s'", fourccText(handler).c_str());
            return false;
        }
        coding_ = c.coding;
        if (c.bayer) bayerType_ = c.bayer;
        depth_ = c.depth;
        currentStreamIsVideo_ = true;
        if (scale != 0 && rate != 0) streamRate_ = makeRational(rate, scale);
        const int32_t fw = int32_t(width_), fh = int32_t(height_);
        const int32_t left = rd16(p + 48), top = rd16(p + 50), right = rd16(p + 52), bottom = rd16(p + 54);
        int32_t l = left, t = top, w = right - left, h = bottom - top;
        // An empty rectangle stands for the full side, and one that sticks out is clipped: with a
        // width of 640, left 100 and right 700 first give w = 600 and then 540.
        if (left >= right) w = fw;
        if (top >= bottom) h = fh;
        if (fw < l) l = 0;
        if (l + w > fw) w = fw - l;
        if (fh < t) t = 0;
        if (t + h > fh) h = fh - t;
        rectLeft_ = l;
        rectTop_ = t;
        rectWidth_ = w;
        rectHeight_ = h;
        return true;
    }
    if (type == fourcc("auds") || type == fourcc("txts")) return true;
    logWarning("unrecognized stream type %s", fourccText(type).c_str());
    return false;
}

// Reads an "indx" chunk, which either lists the places of standard indexes (type 0) or is a
// standard index itself (type 1). Other types, and indexes of chunks other than "00dc", are passed
// over without failing the file.
bool AviStreamReader::readSuperIndex(const ChunkNode& node) {
    auto h = file_.window(node.offset, 32);
    if (!h) return true;
    const uint8_t* p = h.data();
    if (rd32(p + 16) != ID_00DC) return true;
    const uint8_t indexType = p[11];
    if (indexType == 1) return readStandardIndex(node.offset);
    if (indexType != 0) return true;
    const uint32_t inUse = rd32(p + 12);
    // 24 bytes of index header follow the chunk's own 8, and entries take 16 each: a size of 88
    // has room for (88 - 24) / 16 = 4, whatever number the header claims to use.
    const uint32_t room = node.size >= 24 ? (node.size - 24) / 16 : 0;
    const uint32_t count = std::min(inUse, room);
    // Copied out first: reading a standard index may move the view.
    std::vector<uint64_t> offsets;
    {
        auto e = file_.window(node.offset + 32, uint64_t(count) * 16);
        if (!e && count) return true;
        for (uint32_t i = 0; i < count; ++i) offsets.push_back(rd64(e.data() + 16 * i));
    }
    // The result is ignored on purpose of the loop: one unreadable standard index costs its own
    // frames, not those of the others.
    for (uint64_t off : offsets) readStandardIndex(off);
    declaredCount_ = uint32_t(index_.size());
    return true;
}

bool AviStreamReader::readStandardIndex(uint64_t offset) {
    auto h = file_.window(offset, 32);
    if (!h) {
        logWarning("failed to read DML Index at %zu", size_t(offset));
        return false;
    }
    const uint8_t* p = h.data();
    const uint32_t size = rd32(p + 4), inUse = rd32(p + 12), chunkId = rd32(p + 16);
    const uint8_t indexType = p[11];
    const uint64_t base = rd64(p + 20);
    // An index of another stream or another kind is no error; it just adds nothing.
    if ((chunkId != ID_00DC && chunkId != ID_00DB) || indexType != 1) return true;
    const uint32_t room = size >= 24 ? (size - 24) / 8 : 0;
    const uint32_t count = std::min(inUse, room);
    if (count == 0) return true;
    auto e = file_.window(offset + 32, uint64_t(count) * 8);
    if (!e) {
        logWarning("failed to read DML Index at %zu", size_t(offset));
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // The top bit of the size marks a frame that is not a key frame and is no part of the
        // length. Offsets point at the data, while entries keep the chunk header: base 1000 with
        // offset 24 is data at 1024 and an entry at 1016.
        const uint32_t rel = rd32(e.data() + 8 * i), sz = rd32(e.data() + 8 * i + 4) & 0x7FFFFFFFu;
        appendEntry(base + rel - 8, sz);
    }
    return true;
}

void AviStreamReader::readOldIndex(const ChunkNode& node) {
    if (node.size % 16 != 0)
        logWarning("the index seems to be corrupt: chunk size %d %% %d = %d", int(node.size), 16, int(node.size % 16));
    // A newer index has already listed the frames; reading this one too would enter them twice.
    if (!index_.empty()) return;
    const uint32_t count = node.size / 16;
    auto d = file_.window(node.offset + 8, uint64_t(count) * 16);
    if (!d) return;
    std::vector<std::pair<uint64_t, uint32_t>> entries;
    // Offsets in "idx1" count either from the start of the file or from the list type of "movi".
    // One offset that lies before the list proves the second kind for all, so the entries are
    // collected first and converted afterwards. With the list at 2048, offset 4 becomes 4 + 2048 +
    // 8 = 2060, the first chunk in the list.
    bool relative = false;
    const uint64_t moviPos = lastMovi_ < chunks_.size() ? chunks_[lastMovi_].offset : 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = d.data() + 16 * i;
        const uint32_t id = rd32(e), off = rd32(e + 8), len = rd32(e + 12);
        // Entries without data are left out, so frame numbers from this index count stored
        // pictures only.
        if (id != ID_00DC || len == 0) continue;
        entries.emplace_back(off, len);
        if (off < moviPos) relative = true;
    }
    for (auto& e : entries) appendEntry(relative ? e.first + moviPos + 8 : e.first, e.second);
}

void AviStreamReader::readCaptureMetadata(const uint8_t* data, uint32_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const std::string& line : tokenizeString(text, "\r\n")) {
        // Only the capture device line matters. Its comma-separated fields start with a
        // three-character key, so "SN=123" sets serial_ to "123"; the line's own prefix matches
        // none of the keys.
        if (line.rfind("R=captureDevice,", 0) != 0) continue;
        for (const std::string& field : tokenizeString(line, ",")) {
            if (field.size() < 3) continue;
            const std::string key = field.substr(0, 3), value = field.substr(3);
            if (key == "MN=") manufacturer_ = value;
            else if (key == "MD=") model_ = value;
            else if (key == "SN=") serial_ = value;
        }
    }
}

// Steps through groups of records (name length, name, type, value) and keeps only the device
// serial. The list size includes the 4 bytes of the list type, which is why the body starts at
// offset 12 and is 4 bytes shorter.
void AviStreamReader::readViconMetaData(const ChunkNode& node) {
    if (node.size < 4) return;
    auto d = file_.window(node.offset + 12, node.size - 4);
    if (!d) return;
    const uint8_t* p = d.data();
    const uint8_t* end = p + d.size();
    // Compares a need with the bytes left, before each read and each step, so p never passes end.
    // It takes 64 bits because a name length near 2^32 plus 4 would wrap in 32.
    auto have = [&](uint64_t n) { return uint64_t(end - p) >= n; };
    while (have(4)) {
        const uint32_t records = rd32(p);
        p += 4;
        for (uint32_t r = 0; r < records; ++r) {
            if (!have(4)) return;
            const uint32_t nameLength = rd32(p);
            p += 4;
            if (!have(uint64_t(nameLength) + 4)) return;
            const std::string name(reinterpret_cast<const char*>(p), nameLength);
            p += nameLength;
            const uint32_t type = rd32(p);
            p += 4;
            // Value sizes of types 0 to 10; type 11 is a string with its own length. Records carry
            // no total size, so one value of unknown width makes everything after it unreadable
            // and ends the reading.
            static const int widths[] = {1, 1, 2, 4, 8, 1, 2, 4, 8, 4, 8};
            if (type > 11) {
                logWarning("Vicon meta data: unknown data type %d for %s", int(type), name.c_str());
                return;
            }
            if (type == 11) {
                if (!have(4)) return;
                const uint32_t len = rd32(p);
                p += 4;
                if (!have(len)) return;
                const std::string value(reinterpret_cast<const char*>(p), len);
                p += len;
                // The first three characters are a prefix and are cut off: "abc123" gives "123". A
                // value of three characters or fewer leaves the serial empty.
                if (name == "CameraHardware.DeviceURN") serial_ = value.size() > 3 ? value.substr(3) : std::string();
            } else {
                if (!have(uint64_t(widths[type]))) return;
                p += widths[type];
            }
        }
    }
}

// The fallback without any index: goes through the last frame list chunk by chunk and enters each
// video chunk, empty ones included. False when the file has no such list.
bool AviStreamReader::scanMoviList() {
    if (lastMovi_ >= chunks_.size()) return false;
    const ChunkNode movi = chunks_[lastMovi_];
    if (movi.id != ID_LIST || movi.listType != fourcc("movi")) return false;
    // A list size of 0 is read as reaching to the end of the file.
    const uint64_t end = movi.size == 0 ? file_.fileSize() : movi.offset + uint64_t(movi.size) + 8;
    uint64_t pos = movi.offset + 12;
    while (pos + 8 <= end) {
        auto h = file_.window(pos, 8);
        if (!h) break;
        const uint32_t id = rd32(h.data()), size = rd32(h.data() + 4);
        if (id == ID_00DC || id == ID_00DB) appendEntry(pos, size);
        pos = roundUp(pos + uint64_t(size) + 8, granularity_);
    }
    indexReady_ = true;
    return true;
}

void AviStreamReader::searchFurtherFrames(uint64_t segmentsEnd) {
    const uint64_t fileSize = file_.fileSize();
    uint64_t pos = index_.empty() ? segmentsEnd : index_.back().offset + index_.back().size;
    const uint64_t start = pos;
    int found = 0;
    while (pos < fileSize) {
        pos = roundUp(pos, granularity_);
        // The search maps at most 1000 granules at a time, so the whole file is never mapped as
        // one window.
        const uint64_t length = std::min<uint64_t>(uint64_t(1000) * granularity_, fileSize > pos ? fileSize - pos : 0);
        if (length < 4) break;
        auto w = file_.window(pos, length);
        if (!w) break;
        bool hit = false;
        // Ids are tried at every fourth byte of the window, and the 8 bytes needed are id and
        // size. After a hit the search resumes behind that frame, so picture data that happens to
        // look like an id is not examined.
        for (uint64_t i = 0; i + 8 <= length; i += 4) {
            if (rd32(w.data() + i) != ID_00DC) continue;
            const uint32_t size = rd32(w.data() + i + 4);
            const uint64_t at = pos + i;
            if (at + 8 + uint64_t(size) > fileSize) continue; // a size beyond the file is not a frame
            appendEntry(at, size);
            ++found;
            // Past the chunk header at least, so a zero size cannot loop.
            pos = at + 8 + uint64_t(size);
            hit = true;
            break;
        }
        if (!hit) pos += length;
    }
    logNote("found %d additional images. started at %zd, searched %zd bytes", found, ssize_t(start),
            ssize_t(fileSize > start ? fileSize - start : 0));
    declaredCount_ = uint32_t(index_.size());
}

// ---------------------------------------------------------------------------------
// Frames

MemoryMappedFile::Range AviStreamReader::payloadOf(const FrameIndexEntry& e) {
    // The chunk's own size names the data exactly; an index may record it with the
    // header's 8 bytes included, and neither may reach past the file.
    uint64_t size = e.size;
    auto h = file_.window(e.offset, 8);
    if (h) {
        const uint32_t id = rd32(h.data()), chunkSize = rd32(h.data() + 4);
        // The chunk's size is believed only when it does not exceed the indexed one: 1008 in the
        // index and 1000 in the chunk give 1000, while a larger chunk size leaves the indexed
        // value in force.
        if ((id == ID_00DC || id == ID_00DB) && chunkSize <= size) size = chunkSize;
    }
    const uint64_t fileSize = file_.fileSize();
    // Ensures that the subtraction on the next line cannot wrap below zero.
    if (e.offset + 8 > fileSize) return {};
    size = std::min<uint64_t>(size, fileSize - e.offset - 8);
    // An empty frame gives the same empty range as a failed mapping, so callers that must tell
    // them apart look at the chunk header themselves.
    if (size == 0) return {};
    return file_.window(e.offset + 8, size);
}

bool AviStreamReader::readRawFrame(int32_t frame, std::vector<uint8_t>& bytes) {
    if (!isOpen()) return false;
    // Must come before the lookup: a removal moves all later frames down by one, so the number
    // would otherwise name another picture.
    if (frame > checkedUpTo_.load()) checkDroppedFrames(frame);
    FrameIndexEntry e;
    {
        std::shared_lock<VellimMutex> lock(indexLock_);
        if (!enabled || frame < 0 || frame >= frameCount_.load() || size_t(frame) >= index_.size()) return false;
        // The entry is copied so that the lock is free again before the file is touched.
        e = index_[size_t(frame)];
    }
    {
        std::lock_guard<std::mutex> lock(lastFrameLock_);
        // This call knows a frame number only, so the camera of the last request is kept.
        lastFrame_ = {lastFrame_.camera, frame};
    }
    // A frame chunk that runs past the end of the file has lost its tail: what
    // is left is no stored frame, and a copy of it would pass for one.
    if (auto h = file_.window(e.offset, 8)) {
        const uint32_t id = rd32(h.data()), chunkSize = rd32(h.data() + 4);
        const uint64_t declared = (id == ID_00DC || id == ID_00DB) && chunkSize <= e.size ? chunkSize : e.size;
        if (e.offset + 8 + declared > file_.fileSize()) {
            logWarning("Could not parse AVI chunks. File %s seems to be broken.", path_.c_str());
            return false;
        }
    }
    auto r = payloadOf(e);
    const PagesReleasedAfterUse released{r};
    if (!r) {
        // An empty range is a success when the chunk header can still be mapped: the frame exists
        // and holds no bytes.
        bytes.clear();
        auto h = file_.window(e.offset, 8);
        return bool(h); // an empty frame chunk
    }
    bytes.assign(r.data(), r.data() + r.size());
    return true;
}

std::shared_ptr<ImageBuffer> AviStreamReader::decodeFrame(videoframe_t vf, int32_t level) {
    if (!isOpen()) return nullptr;
    if (vf.frame > checkedUpTo_.load()) checkDroppedFrames(vf.frame);
    FrameIndexEntry e;
    {
        std::shared_lock<VellimMutex> lock(indexLock_);
        if (!enabled || vf.frame < 0 || vf.frame >= frameCount_.load() || size_t(vf.frame) >= index_.size())
            return nullptr;
        e = index_[size_t(vf.frame)];
    }
    {
        std::lock_guard<std::mutex> lock(lastFrameLock_);
        lastFrame_ = vf;
    }
    return decodeEntryChecked(e, vf, level);
}

// Whatever a malformed frame makes the decoders throw (OpenCV's size checks, an
// allocation the system refuses) ends as a refused frame here, not in the caller.
std::shared_ptr<ImageBuffer> AviStreamReader::decodeEntryChecked(const FrameIndexEntry& e, videoframe_t vf,
                                                                 int32_t level) {
    try {
        return decodeEntry(e, vf, level);
    } catch (const VellimException&) {
        throw;
    } catch (const std::exception& ex) {
        logWarning("AVI file %s: frame %d cannot be decoded: %s", path_.c_str(), vf.frame, ex.what());
        return nullptr;
    }
}

// Picks the decoder for the file's coding. Sides shrink by 2^level, rounded up, so 1920x1080 at
// level 4 is 120x68; levels outside FULL to 4 answer null. Depth frames ignore the level and
// always come in full size.
std::shared_ptr<ImageBuffer> AviStreamReader::decodeEntry(const FrameIndexEntry& e, videoframe_t vf, int32_t level) {
    if (level == HIGHEST) level = FULL;
    if (level < FULL || level > 4) return nullptr;
    const int64_t ts = frameTimestamp(vf.frame);
    const uint32_t W = width_, H = height_;
    // Handled before the payload is mapped, because a delta frame may first need other frames
    // decoded.
    if (coding_ == AVI_CODING_ZPNG) return decodeZpng(e, vf, level, ts);
    // Files with this coding open and give their frames through readRawFrame, but decoding answers
    // null.
    if (coding_ == AVI_CODING_BAYER_JPEG) return nullptr;
    if (coding_ == AVI_CODING_UNKNOWN) {
        logWarning("Unknown compression format.");
        return nullptr;
    }
    auto r = payloadOf(e);
    const PagesReleasedAfterUse released{r};
    if (coding_ == AVI_CODING_MJPEG) {
        if (!r) {
            // An entry of at most 8 bytes counts as an empty frame and gives no warning.
            if (e.size > 8) logWarning("MJPEG video %s: failed to lock memory for frame %d at %zd", path_.c_str(),
                                       vf.frame, ssize_t(e.offset));
            return nullptr;
        }
        return decodeMjpeg(r.data(), size_t(r.size()), vf, level, ts, e.offset);
    }
    if (!r || W == 0 || H == 0) return nullptr;
    const uint64_t pixels = uint64_t(W) * H;
    if (coding_ == AVI_CODING_CBYR) {
        std::vector<uint8_t> mosaic(size_t(pixels), 0);
        int pattern = 0;
        if (!decodeCompressedBayerFrame(r.data(), size_t(r.size()), mosaic.data(), W, int(W), int(H), &pattern))
            return nullptr;
        // Turns the decoder's pattern number into a mosaic type; 2, for example, is GR8. The
        // number comes with each frame, so bayerType_ is not consulted.
        static const uint32_t types[4] = {SOURCE_BAYER_RG8, SOURCE_BAYER_BG8, SOURCE_BAYER_GR8, SOURCE_BAYER_GB8};
        // The only writer of this coding stores rows from the top whatever the sign of
        // the height it records, so these frames are never turned over.
        return fromMosaic(mosaic, types[pattern], false, vf, level, ts);
    }
    if (isRawBayerCoding(coding_)) {
        if (r.size() < pixels) return nullptr;
        // Copied out of the mapping because fromMosaic may turn the rows over in place. Bytes
        // beyond width * height are ignored.
        std::vector<uint8_t> mosaic(r.data(), r.data() + pixels);
        return fromMosaic(mosaic, uint32_t(coding_), flip_, vf, level, ts);
    }
    if (coding_ == AVI_CODING_BGR24 || coding_ == AVI_CODING_BGRA32) {
        const int ch = coding_ == AVI_CODING_BGR24 ? 3 : 4;
        size_t rowBytes = size_t(W) * size_t(ch);
        // A width of 638 at 3 bytes makes rows of 1914 bytes, or 1916 when padded. The padded
        // layout is assumed only if the frame is long enough for it; otherwise the rows are taken
        // as packed.
        const size_t padded = (rowBytes + 3) & ~size_t(3);
        if (padded != rowBytes && r.size() >= padded * H) rowBytes = padded; // rows padded to 4 bytes
        if (r.size() < rowBytes * H) return nullptr;
        // This matrix is a view on the mapped file, not a copy, so it must only be read and must
        // not outlive the payload range.
        cv::Mat src(int(H), int(W), ch == 3 ? CV_8UC3 : CV_8UC4, const_cast<uint8_t*>(r.data()), rowBytes);
        const uint32_t w = ceilShift(W, level), h = ceilShift(H, level);
        auto img = ImageBuffer::create(w, h, false, ts, vf, level, pinnedMemory);
        uint8_t* d = img->getCpuDataForWriting();
        if (!d) return nullptr;
        cv::Mat dst(int(h), int(w), CV_8UC3, d, size_t(img->imageDataCpu.step));
        if (level == FULL) {
            cv::cvtColor(src, dst, ch == 3 ? cv::COLOR_BGR2RGB : cv::COLOR_BGRA2RGB);
        } else {
            cv::Mat bgr = src;
            // bgr starts out sharing the mapped bytes. Its channel count changes here, so OpenCV
            // gives it a buffer of its own and the file's bytes stay unwritten.
            if (ch == 4) cv::cvtColor(src, bgr, cv::COLOR_BGRA2BGR);
            cv::Mat small;
            cv::resize(bgr, small, cv::Size(int(w), int(h)), 0, 0, cv::INTER_AREA);
            cv::cvtColor(small, dst, cv::COLOR_BGR2RGB);
        }
        img->cpuDataReady = true;
        // Done last, on the reduced image, where fewer rows have to be swapped.
        if (flip_) flipImage(*img);
        img->setCreationTime(getTime());
        return img;
    }
    if (coding_ == AVI_CODING_DEPTH16 || coding_ == AVI_CODING_DEPTH8 ||
        (coding_ == AVI_CODING_PNG && depth_)) {
        // The chunk must hold the frame before its pixels are allocated.
        const uint64_t need = coding_ == AVI_CODING_DEPTH16 ? pixels * 2 : coding_ == AVI_CODING_DEPTH8 ? pixels : 0;
        if (r.size() < need) {
            logWarning("AVI file %s: frame %d holds %zu bytes, a %ux%u depth frame needs %zu", path_.c_str(), vf.frame,
                       size_t(r.size()), W, H, size_t(need));
            return nullptr;
        }
        int pngW = 0, pngH = 0;
        if (coding_ == AVI_CODING_PNG && (!pngHeaderSize(r.data(), size_t(r.size()), pngW, pngH) ||
                                          pngW != int(W) || pngH != int(H))) {
            logWarning("AVI file %s: frame %d is a PNG of %dx%d, the stream %ux%u", path_.c_str(), vf.frame, pngW, pngH,
                       W, H);
            return nullptr;
        }
        cv::Mat depth(int(H), int(W), CV_32FC1);
        if (coding_ == AVI_CODING_DEPTH16) {
            // 16-bit depth is little-endian and goes into the float image unscaled.
            for (uint64_t i = 0; i < pixels; ++i) depth.ptr<float>()[i] = float(rd16(r.data() + 2 * i));
        } else if (coding_ == AVI_CODING_DEPTH8) {
            if (r.size() < pixels) return nullptr;
            // 8-bit depth is spread over a fixed range: 0 becomes 1000, 255 becomes 3550, in steps
            // of 10.
            for (uint64_t i = 0; i < pixels; ++i) depth.ptr<float>()[i] = 10.0f * r.data()[i] + 1000.0f;
        } else {
            // IMREAD_UNCHANGED keeps 16-bit samples and the true channel count; a colour read
            // would reduce the depth to 8 bits and hide a PNG that has more than one channel.
            cv::Mat png = cv::imdecode(cv::Mat(1, int(r.size()), CV_8UC1, const_cast<uint8_t*>(r.data())),
                                       cv::IMREAD_UNCHANGED);
            if (png.empty() || png.channels() != 1 || png.cols != int(W) || png.rows != int(H)) return nullptr;
            png.convertTo(depth, CV_32F);
        }
        auto img = ImageBuffer::create(W, H, false, ts, vf, FULL, pinnedMemory);
        img->fromOpenCV(depth, SOURCE_FLOAT_IMAGE, true, true);
        uint8_t* d = img->getCpuDataForWriting();
        // The depth values are held apart from the colour pixels, which carry nothing here and are
        // set to black.
        if (d) std::memset(d, 0, size_t(pixels) * 3);
        img->cpuDataReady = true;
        img->setCreationTime(getTime());
        return img;
    }
    if (coding_ == AVI_CODING_PNG) {
        int pngW = 0, pngH = 0;
        if (!pngHeaderSize(r.data(), size_t(r.size()), pngW, pngH) || pngW != int(W) || pngH != int(H)) {
            logWarning("AVI file %s: frame %d is a PNG of %dx%d, the stream %ux%u", path_.c_str(), vf.frame, pngW, pngH,
                       W, H);
            return nullptr;
        }
        // IMREAD_COLOR gives three 8-bit BGR channels whatever the PNG stores, as the conversion
        // to RGB below expects. PNG rows run from the top, so flip_ is not applied.
        cv::Mat png = cv::imdecode(cv::Mat(1, int(r.size()), CV_8UC1, const_cast<uint8_t*>(r.data())),
                                   cv::IMREAD_COLOR);
        if (png.empty() || png.cols != int(W) || png.rows != int(H)) return nullptr;
        const uint32_t w = ceilShift(W, level), h = ceilShift(H, level);
        auto img = ImageBuffer::create(w, h, false, ts, vf, level, pinnedMemory);
        uint8_t* d = img->getCpuDataForWriting();
        cv::Mat dst(int(h), int(w), CV_8UC3, d, size_t(img->imageDataCpu.step));
        cv::Mat small = png;
        if (level != FULL) cv::resize(png, small, cv::Size(int(w), int(h)), 0, 0, cv::INTER_AREA);
        cv::cvtColor(small, dst, cv::COLOR_BGR2RGB);
        img->cpuDataReady = true;
        img->setCreationTime(getTime());
        return img;
    }
    return nullptr;
}

// Turns a raw mosaic of exactly width_ * height_ bytes into an image. The full-size image is built
// first in either case; a lower level returns what subsampleColorMap makes of it instead of
// running doFullResolution. The caller's buffer is changed when flip is set.
std::shared_ptr<ImageBuffer> AviStreamReader::fromMosaic(std::vector<uint8_t>& mosaic, uint32_t type, bool flip,
                                                         videoframe_t vf, int32_t level, int64_t ts) {
    const uint32_t W = width_, H = height_;
    if (flip) {
        flipRows(mosaic.data(), W, H);
        // The pattern has to turn with the rows; keeping RG8 for a flipped picture of 480 rows
        // would swap its colours.
        type = flippedPattern(type, H);
    }
    auto img = ImageBuffer::create(W, H, false, ts, vf, FULL, pinnedMemory);
    img->fromOpenCV(cv::Mat(int(H), int(W), CV_8UC1, mosaic.data()), type, true, true);
    img->setCreationTime(getTime());
    if (level == FULL) {
        img->doFullResolution(false);
        return img;
    }
    return img->subsampleColorMap(level);
}

std::shared_ptr<ImageBuffer> AviStreamReader::decodeMjpeg(const uint8_t* data, size_t size, videoframe_t vf,
                                                          int32_t level, int64_t ts, uint64_t offset) {
    // Up to 8 bytes cannot hold a picture, and the upper limit keeps the cast to unsigned long
    // exact where that type has 32 bits.
    if (size <= 8 || size > 0xFFFFFFFFu) return nullptr;
    tjhandle tj = tjInitDecompress();
    if (!tj) {
        logWarning("cannot init JPEG decompressor: %s", tjGetErrorStr2(nullptr));
        return nullptr;
    }
    // Frees the decompressor on every way out, including exceptions from OpenCV. The handle
    // belongs to this call alone, so parallel decodes share none.
    struct Destroy {
        tjhandle h;
        ~Destroy() { tjDestroy(h); }
    } destroy{tj};
    const uint32_t W = width_, H = height_;
    if (W == 0 || H == 0) return nullptr;
    const uint32_t w = ceilShift(W, level), h = ceilShift(H, level);
    int jw = 0, jh = 0, sub = 0, cs = 0;
    if (tjDecompressHeader3(tj, data, (unsigned long)size, &jw, &jh, &sub, &cs) != 0) return nullptr;
    // The JPEG's own size must fit the stream's frame: a stream header claiming far
    // more than its frames hold would otherwise allocate for nothing.
    const int32_t fullRectW = rectWidth_ > 0 ? rectWidth_ : int32_t(W), fullRectH = rectHeight_ > 0 ? rectHeight_ : int32_t(H);
    // Each side must equal either the rectangle's or the stream's. With a 1920x1080 stream and an
    // 800x600 rectangle, JPEGs of 800x600 and 1920x1080 pass, while 640x480 is refused.
    if (jw > int(W) || jh > int(H) || (jw != fullRectW && jw != int(W)) || (jh != fullRectH && jh != int(H))) {
        logWarning("MJPEG video %s: frame %d is a JPEG of %dx%d, the stream %ux%u", path_.c_str(), vf.frame, jw, jh, W,
                   H);
        return nullptr;
    }
    auto img = ImageBuffer::create(w, h, false, ts, vf, level, pinnedMemory);
    uint8_t* pixels = img->getCpuDataForWriting();
    if (!pixels) return nullptr;
    const int pitch = int(img->imageDataCpu.step);
    int rc = 0;
    if (level == 4) {
        // The smallest scale of the JPEG decoder is 1/8, so level 4 decodes at 1/8 and halves the
        // result: 1920x1080 goes through 240x135 to 120x68.
        const uint32_t w8 = ceilShift(W, 3), h8 = ceilShift(H, 3);
        cv::Mat eighth = cv::Mat::zeros(int(h8), int(w8), CV_8UC3);
        rc = tjDecompress2(tj, data, (unsigned long)size, eighth.data, int(w8), int(eighth.step), int(h8), TJPF_RGB,
                           TJFLAG_FASTDCT);
        // Only a fatal error refuses the frame. After a mere warning, such as for damaged data,
        // the picture decoded so far is kept.
        if (rc != 0 && tjGetErrorCode(tj) == TJERR_FATAL) return nullptr;
        cv::Mat dst(int(h), int(w), CV_8UC3, pixels, size_t(pitch));
        cv::resize(eighth, dst, dst.size(), 0, 0, cv::INTER_AREA);
    } else {
        // The rectangle at this level, kept inside the image: the decoder never
        // writes past the rows and columns it is given.
        const uint32_t left = ceilShift(uint32_t(std::max(rectLeft_, 0)), level);
        const uint32_t top = ceilShift(uint32_t(std::max(rectTop_, 0)), level);
        uint32_t rw = ceilShift(uint32_t(rectWidth_ > 0 ? rectWidth_ : int32_t(W)), level);
        uint32_t rh = ceilShift(uint32_t(rectHeight_ > 0 ? rectHeight_ : int32_t(H)), level);
        // Besides refusing a rectangle outside the image, this keeps the two unsigned subtractions
        // below from wrapping.
        if (left >= w || top >= h) return nullptr;
        rw = std::min(rw, w - left);
        rh = std::min(rh, h - top);
        bool exact = false;
        int count = 0;
        const tjscalingfactor* factors = tjGetScalingFactors(&count);
        int ow = jw, oh = jh;
        // Repeats the choice tjDecompress2 makes by itself, the first factor whose scaled size
        // fits, to learn how much of the rectangle will be written.
        for (int i = 0; factors && i < count; ++i) {
            const int sw = TJSCALED(jw, factors[i]), sh = TJSCALED(jh, factors[i]);
            if (sw <= int(rw) && sh <= int(rh)) {
                ow = sw;
                oh = sh;
                break;
            }
        }
        exact = ow == int(rw) && oh == int(rh);
        // Whatever the decoder will not cover has to be black. Clearing is skipped only when the
        // picture fills the whole image.
        if (!(exact && left == 0 && top == 0 && rw == w && rh == h)) std::memset(pixels, 0, size_t(pitch) * h);
        // Decodes straight into the rectangle: the pointer is moved to its top left pixel, while
        // the pitch stays that of the whole image.
        rc = tjDecompress2(tj, data, (unsigned long)size, pixels + size_t(top) * size_t(pitch) + size_t(left) * 3,
                           int(rw), pitch, int(rh), TJPF_RGB, TJFLAG_FASTDCT);
        if (rc != 0 && tjGetErrorCode(tj) == TJERR_FATAL) return nullptr;
    }
    (void)offset;
    img->cpuDataReady = true;
    img->setCreationTime(getTime());
    return img;
}

// Decodes one stored frame into reference_, which serves both as the picture to show and as the
// base of the next delta. pos counts in allEntries_, since removed frames are still links of the
// delta chain. The caller holds zpngLock_. On failure the earlier reference and its position stay
// as they were.
bool AviStreamReader::decodeZpngPayload(int32_t pos) {
    if (pos < 0 || size_t(pos) >= allEntries_.size()) return false;
    const FrameIndexEntry& e = allEntries_[size_t(pos)];
    auto r = payloadOf(e);
    const PagesReleasedAfterUse released{r};
    if (!r) {
        logWarning("ZPNG video %s: failed to lock memory for frame %d at %zd", path_.c_str(), pos, ssize_t(e.offset));
        return false;
    }
    const bool delta = zpngIsDeltaFrame(r.data(), size_t(r.size()));
    // A delta holds only the difference to the frame directly before it, so any other reference
    // would give a wrong picture.
    if (delta && referencePosition_ != pos - 1) return false;
    ZpngDecoded d = zpngDecode(delta ? reference_.data() : nullptr, delta ? reference_.size() : 0, r.data(),
                               size_t(r.size()));
    if (!d.data) return false;
    // Later steps treat the reference as width * height bytes without row padding, so only one
    // channel with tight rows is accepted, in the stream's size unless that is 0.
    const bool fits = d.channels == 1 && d.rowBytes == d.width && (width_ == 0 || uint32_t(d.width) == width_) &&
                      (height_ == 0 || uint32_t(d.height) == height_);
    if (!fits) {
        zpngFreeDecoded(d);
        return false;
    }
    reference_.assign(d.data, d.data + d.size);
    referencePosition_ = pos;
    referenceWidth_ = d.width;
    referenceHeight_ = d.height;
    zpngFreeDecoded(d);
    return true;
}

std::shared_ptr<ImageBuffer> AviStreamReader::decodeZpng(const FrameIndexEntry& e, videoframe_t vf, int32_t level,
                                                         int64_t ts) {
    std::vector<uint8_t> mosaic;
    int32_t w = 0, h = 0;
    {
        // Held over the whole chain of decodes, because each step reads the reference the one
        // before left. The picture is copied out at the end so that the image is built without the
        // lock.
        std::lock_guard<std::mutex> lock(zpngLock_);
        const int32_t pos = e.streamPosition;
        // When the wanted frame is already the reference, for example the same frame at another
        // level, nothing is decoded again.
        if (referencePosition_ != pos) {
            auto r = payloadOf(e);
            const PagesReleasedAfterUse released{r};
            if (!r) {
                logWarning("ZPNG video %s: failed to lock memory for frame %d at %zd", path_.c_str(), vf.frame,
                           ssize_t(e.offset));
                return nullptr;
            }
            if (zpngIsDeltaFrame(r.data(), size_t(r.size())) && referencePosition_ != pos - 1) {
                // After a seek: decode forward from the key frame this delta run starts at.
                int32_t key = pos - 1;
                // Goes back to the nearest frame that is no delta; one that cannot be mapped is
                // passed like a delta. Without any key frame the request answers null.
                while (key >= 0) {
                    auto k = payloadOf(allEntries_[size_t(key)]);
                    const PagesReleasedAfterUse keyReleased{k};
                    if (k && !zpngIsDeltaFrame(k.data(), size_t(k.size()))) break;
                    --key;
                }
                if (key < 0) return nullptr;
                // If the current reference lies inside this run, decoding carries on from it: with
                // the key at 10, the reference at 14 and frame 20 wanted, it starts at 15 instead
                // of 10.
                if (referencePosition_ >= key && referencePosition_ < pos) key = referencePosition_ + 1;
                for (int32_t p = key; p < pos; ++p)
                    if (!decodeZpngPayload(p)) return nullptr;
            }
            if (!decodeZpngPayload(pos)) return nullptr;
        }
        mosaic = reference_;
        w = referenceWidth_;
        h = referenceHeight_;
    }
    auto img = ImageBuffer::create(uint32_t(w), uint32_t(h), false, ts, vf, FULL, pinnedMemory);
    img->fromOpenCV(cv::Mat(h, w, CV_8UC1, mosaic.data()), bayerType_ ? bayerType_ : SOURCE_BAYER_RG8, true, true);
    img->setCreationTime(getTime());
    if (level == FULL) {
        img->doFullResolution(false);
        return img;
    }
    return img->subsampleColorMap(level);
}

// ---------------------------------------------------------------------------------
// Dropped frames

std::string AviStreamReader::skipFilePath() const {
    // Replaces a three-letter extension and keeps the dot: "clip.avi" becomes "clip.skip". A
    // shorter path just has the word appended.
    if (path_.size() < 3) return path_ + "skip";
    return path_.substr(0, path_.size() - 3) + "skip";
}

void AviStreamReader::enableSkipDropFrames() {
    logNote("enabling skipDropFrames for %s", path_.c_str());
    // 0 means that checking is on and the skip file has not been read yet; the next request for a
    // frame above 0 starts the work.
    checkedUpTo_ = 0;
}

// Frames behind index move down by one, and allEntries_ is left alone. frameCount_ is not updated
// here; checkDroppedFrames does that once all its removals are done.
void AviStreamReader::removeFrame(int32_t index) {
    std::unique_lock<VellimMutex> lock(indexLock_);
    if (index < 0 || size_t(index) >= index_.size()) return;
    removed_.push_back(index);
    index_.erase(index_.begin() + index);
}

// Removes placeholder frames up to the requested one: first those recorded in the skip file, then
// those found by decoding. Progress is saved so that the next opening need not decode the same
// frames again.
void AviStreamReader::checkDroppedFrames(int32_t frame) {
    // Only one thread checks at a time. Others return at once and use the index as it stands
    // rather than wait for a possibly long scan.
    if (checking_.exchange(true)) return;
    const std::string skip = skipFilePath();
    auto entryAt = [&](int32_t i, FrameIndexEntry& e) {
        std::shared_lock<VellimMutex> lock(indexLock_);
        if (i < 0 || size_t(i) >= index_.size()) return false;
        e = index_[size_t(i)];
        return true;
    };
    auto isMagenta = [&](int32_t i, bool& has) {
        FrameIndexEntry e;
        has = false;
        if (!entryAt(i, e)) return false;
        // Uses the entry directly, since decodeFrame would call back into this check and change
        // the last frame read. Level 3 is enough to judge the colour and costs far less than a
        // full decode.
        auto img = decodeEntryChecked(e, videoframe_t{0, i}, 3);
        has = img != nullptr;
        return img && img->isMagentaFrame();
    };
    if (checkedUpTo_.load() == 0) {
        VellimMutexLocker lock(skipLock_);
        // Asked again under the lock, as another thread may have read the file in between.
        if (checkedUpTo_.load() == 0) {
            // Only a regular file: the stream's own open waits for a FIFO's writer.
            std::ifstream in;
            int error = 0;
            if (platform::isRegularFile(skip, error)) in.open(skip);
            else if (error < 0) logWarning("%s: %s", skip.c_str(), platform::fileErrorText(error).c_str());
            long long v = 0;
            while (in && (in >> v)) {
                // A negative number ends the list and holds the progress: -101 gives -1 - (-101) =
                // 100. The numbers before it are removals, replayed one by one because each was
                // counted after the earlier ones.
                if (v < 0) {
                    checkedUpTo_ = int32_t(std::min<long long>(-1 - v, INT32_MAX - 1));
                    break;
                }
                size_t entries;
                {
                    std::shared_lock<VellimMutex> l(indexLock_);
                    entries = index_.size();
                }
                if (uint64_t(v) >= entries) {
                    logWarning("skip dropped frames file %s seems to be broken.", skip.c_str());
                    continue;
                }
                bool has = false;
                // The warning does not prevent the removal; the file's list is followed either
                // way.
                if (!isMagenta(int32_t(v), has))
                    logWarning("skip dropped frames file %s wants to remove frame %d which is not a dropped frame",
                               skip.c_str(), int(v));
                removeFrame(int32_t(v));
            }
        }
    }
    const int32_t from = checkedUpTo_.load();
    if (frame >= from) {
        // A value that c - 1 can never equal, so nothing is removed before a magenta frame has
        // been seen.
        int32_t lastMagenta = -1000;
        for (int32_t c = from; c <= frame; ++c) {
            bool has = false;
            const bool magenta = isMagenta(c, has);
            // A frame that cannot be decoded is neither kind: it is kept, and a magenta frame just
            // before it is kept too, because the next real frame is no longer its neighbour.
            if (!has) continue;
            if (magenta) {
                // Only remembered here; the frame goes once its direct successor proves to be
                // real. If 7 is magenta and 8 is real, 7 is erased and the real picture becomes
                // frame 7.
                lastMagenta = c;
            } else if (lastMagenta == c - 1) {
                removeFrame(c - 1);
                lastMagenta = -1000;
                --c; // the real frame moved to c - 1: the frame now at c is checked next
            }
        }
    }
    if (frame > from) {
        checkedUpTo_ = frame;
        VellimMutexLocker lock(skipLock_);
        std::vector<int32_t> removed = getRemovedFrames();
        // Written beside the skip file and renamed over it only when complete, so a failed write
        // leaves the earlier list in place.
        const std::string tmp = skip + ".tmp";
        FILE* f = std::fopen(tmp.c_str(), "w");
        bool ok = f != nullptr;
        if (f) {
            for (int32_t r : removed) ok = ok && std::fprintf(f, "%d\n", r) > 0;
            // The closing line that the reader above decodes: progress 100 is stored as -101. The
            // shift by one keeps the number negative for every frame, so it cannot pass for a
            // removal.
            ok = ok && std::fprintf(f, "%d\n", -1 - frame) > 0;
            // fclose stands first so that it runs even after a failed print; it may also be the
            // first call to report that buffered data could not be written.
            ok = (std::fclose(f) == 0) && ok;
        }
        if (ok) ok = std::rename(tmp.c_str(), skip.c_str()) == 0;
        if (!ok) {
            std::remove(tmp.c_str());
            logWarning("could not write skip dropped frames file %s", skip.c_str());
        }
    }
    {
        std::shared_lock<VellimMutex> l(indexLock_);
        // The count follows the shortened index, so that requests past the new end are refused.
        frameCount_ = int32_t(index_.size());
    }
    checking_ = false;
}
