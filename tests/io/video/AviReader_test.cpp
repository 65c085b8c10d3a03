/*
 * Builds small AVI files in memory, saves them to a temporary directory and checks what
 * AviStreamReader makes of them. A Spec sets the header fields, buildAvi() turns it and a list of
 * frame payloads into bytes through Chunks, and the tests reopen the result to compare counts,
 * rates, raw bytes and decoded pixels. Since the headers are written by hand, they can contradict
 * the frames. One test instead damages a recording made by VideoWriterMJPEG, and the last one
 * watches how much of the mapped file stays in memory while frames are read.
 */
#include <random>

#include <opencv2/imgcodecs.hpp>

#include "core/testutil/LogCapture.h"
#include "core/testutil/ResidentMemory.h"
#include "io/video/AviBytes.h"
#include "io/video/AviStreamReader.h"
#include "io/video/VideoTestUtil.h"
#include "io/video/VideoWriter.h"

using namespace videotest;

namespace {

// Builds small AVI files chunk by chunk.
struct Chunks {
    // Everything written so far. open() hands out positions in this vector rather than pointers,
    // because any append may move the storage.
    std::vector<uint8_t> b;
    void id(const char (&s)[5]) { b.insert(b.end(), s, s + 4); }
    void u16(uint32_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    }
    // Starts a RIFF or LIST chunk whose length is not known yet. It writes a zero size and returns
    // the position of that size field, which must be passed to close() once the contents are
    // complete. The first call on an empty buffer returns 4, just behind the four id bytes.
    size_t open(const char (&kind)[5], const char (&type)[5]) {
        id(kind);
        const size_t at = b.size();
        u32(0);
        id(type);
        return at;
    }
    // Fills in the size as the number of bytes behind the size field, so the four type bytes count
    // but the id and the size itself do not. A list closed straight after open() gets the size 4.
    // Call it before appending anything that belongs outside the list.
    void close(size_t at) { avi::wr32(&b[at], uint32_t(b.size() - at - 4)); }
    void chunk(const char (&s)[5], const std::vector<uint8_t>& data) {
        id(s);
        u32(uint32_t(data.size()));
        b.insert(b.end(), data.begin(), data.end());
        // RIFF chunks start at even positions. The padding byte is not part of the stored size, so
        // five bytes of data are stored with size 5 but take up six.
        if (data.size() & 1) b.push_back(0);
    }
};

// The header fields a test may change. The defaults describe a consistent 32x32 top-down RGGB
// stream at 25 frames per second, so a test case sets only what it wants to differ. Nothing here
// is derived from another field: a test that changes h has to change strfHeight as well.
struct Spec {
    int w = 32, h = 32;
    uint32_t usPerFrame = 40000;
    uint32_t declared = 0; // 0: the number of frames
    const char* streamType = "vids";
    const char* handler = "RGGB";
    // A negative height in the bitmap header means the rows are stored from top to bottom, a
    // positive one from bottom to top.
    int strfHeight = -32;
    int strfBits = 8;
    uint32_t scale = 1, rate = 25; // the stream header's rate/scale
    int oldIndex = 0; // 0 none, 1 absolute, 2 relative to movi
    int nesting = 0;  // extra LIST levels around the stream list
};

// Writes the main header, one stream list and the frames, followed by an old style index if the
// Spec asks for one. No value is checked against the frames, which is how the tests obtain headers
// that claim too much or disagree with each other. Frames may have any length, including odd ones.
std::vector<uint8_t> buildAvi(const Spec& s, const std::vector<std::vector<uint8_t>>& frames) {
    Chunks c;
    const size_t riff = c.open("RIFF", "AVI ");
    const size_t hdrl = c.open("LIST", "hdrl");
    {
        Chunks a;
        a.u32(s.usPerFrame);
        a.u32(0);
        a.u32(2);
        a.u32(0x10);
        // Zero in the Spec stands for the real count, so a file that declares zero frames cannot
        // be built this way.
        a.u32(s.declared ? s.declared : uint32_t(frames.size()));
        a.u32(0);
        a.u32(1);
        a.u32(0);
        a.u32(uint32_t(s.w));
        a.u32(uint32_t(s.h));
        for (int i = 0; i < 4; ++i) a.u32(0);
        c.chunk("avih", a.b);
    }
    c.chunk("JUNK", {}); // a zero-sized chunk is passed over
    std::vector<size_t> nests;
    for (int i = 0; i < s.nesting; ++i) nests.push_back(c.open("LIST", "nest"));
    const size_t strl = c.open("LIST", "strl");
    {
        Chunks h;
        h.b.insert(h.b.end(), s.streamType, s.streamType + 4);
        h.b.insert(h.b.end(), s.handler, s.handler + 4);
        // Of these ten values only the fourth and fifth are set: scale and rate, whose quotient
        // rate / scale is the frame rate. The length of the stream stays 0 here, so the only frame
        // count in the headers is the one in avih.
        for (int i = 0; i < 10; ++i) h.u32(i == 3 ? s.scale : i == 4 ? s.rate : 0);
        // The frame rectangle has 16-bit fields, so a width of 70000 is stored as 4464. The main
        // header and the bitmap header carry the full value.
        h.u16(0), h.u16(0), h.u16(uint32_t(s.w) & 0xFFFF), h.u16(uint32_t(s.h) & 0xFFFF);
        c.chunk("strh", h.b);
        Chunks f;
        f.u32(40);
        f.u32(uint32_t(s.w));
        f.u32(uint32_t(s.strfHeight));
        f.u16(1);
        f.u16(uint32_t(s.strfBits));
        for (int i = 0; i < 6; ++i) f.u32(0);
        c.chunk("strf", f.b);
    }
    c.close(strl);
    // Nothing is appended between these calls, so all the nested lists end at the same byte as the
    // stream list. They have to be closed before the next chunk is written, or their sizes would
    // take it in.
    for (auto it = nests.rbegin(); it != nests.rend(); ++it) c.close(*it);
    c.close(hdrl);
    const size_t movi = c.open("LIST", "movi");
    // open() returned the position of the size field; the LIST id starts four bytes before it.
    const size_t moviPos = movi - 4;
    std::vector<std::pair<uint32_t, uint32_t>> entries;
    for (const auto& f : frames) {
        // The position is taken before the chunk is written, so it points at the 00dc id and not
        // at the frame data.
        entries.emplace_back(uint32_t(c.b.size()), uint32_t(f.size()));
        c.chunk("00dc", f);
    }
    c.close(movi);
    if (s.oldIndex) {
        Chunks idx;
        for (auto& e : entries) {
            idx.id("00dc");
            idx.u32(0x10);
            // Relative offsets count from the movi type bytes, which lie eight bytes after the
            // LIST id. The first frame chunk follows those four bytes directly and so gets offset
            // 4.
            idx.u32(s.oldIndex == 2 ? uint32_t(e.first - moviPos - 8) : e.first);
            idx.u32(e.second);
        }
        c.chunk("idx1", idx.b);
    }
    c.close(riff);
    return c.b;
}

// An RGGB mosaic: magenta (R and B full, G empty) or a plain grey level.
std::vector<uint8_t> mosaicFrame(int w, int h, bool magenta, uint8_t grey) {
    std::vector<uint8_t> m(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // In an RGGB mosaic the green pixels are those where x + y is odd: (1,0) and (0,1) in
            // each 2x2 block.
            const bool green = ((x + y) & 1) != 0;
            // Grey frames alternate between grey and grey + 1 from column to column, so they are
            // not perfectly flat.
            m[size_t(y) * w + x] = magenta ? (green ? 0 : 255) : uint8_t(grey + (x & 1));
        }
    return m;
}

// Each frame gets its own grey level, 10 for the first and 11 for the next, so a frame returned
// under the wrong index is noticed when the bytes are compared.
std::vector<std::vector<uint8_t>> plainFrames(int n, int w = 32, int h = 32) {
    std::vector<std::vector<uint8_t>> f;
    for (int i = 0; i < n; ++i) f.push_back(mosaicFrame(w, h, false, uint8_t(10 + i)));
    return f;
}

} // namespace

// Each case crafts a file and states the frame count and rate expected from it. Five stored frames
// with 3 declared give 3, but with 10 declared they still give 5: the smaller number wins. A main
// header of 33335 us is 1.67 us away from 30/1, so the rate comes from the main header alone:
// 1000000/33335, reduced to 200000/6667.
TEST(AviReader, IndexesRatesAndDeclaredCounts) {
    TempDir dir;
    struct Case {
        const char* name;
        Spec spec;
        int frames;
        int count;
        Rational rate;
    } cases[] = {
        {"movi walk", {}, 5, 5, {25, 1}},
        {"absolute idx1", [] { Spec s; s.oldIndex = 1; return s; }(), 5, 5, {25, 1}},
        {"relative idx1", [] { Spec s; s.oldIndex = 2; return s; }(), 5, 5, {25, 1}},
        {"declares fewer", [] { Spec s; s.oldIndex = 1; s.declared = 3; return s; }(), 5, 3, {25, 1}},
        {"declares more", [] { Spec s; s.oldIndex = 1; s.declared = 10; return s; }(), 5, 5, {25, 1}},
        {"ntsc rate", [] { Spec s; s.usPerFrame = 33366; return s; }(), 2, 2, {30000, 1001}},
        // The four NTSC values win over the stream header; otherwise the stream
        // header's exact rate when it agrees with the main header to 1 us.
        {"ntsc over 30/1", [] { Spec s; s.usPerFrame = 33366; s.rate = 30; return s; }(), 2, 2, {30000, 1001}},
        {"exact 30/1", [] { Spec s; s.usPerFrame = 33333; s.rate = 30; return s; }(), 2, 2, {30, 1}},
        {"within 1 us", [] { Spec s; s.usPerFrame = 33334; s.rate = 30; return s; }(), 2, 2, {30, 1}},
        {"exact 50/1", [] { Spec s; s.usPerFrame = 20000; s.rate = 50; return s; }(), 2, 2, {50, 1}},
        {"disagreeing headers", [] { Spec s; s.usPerFrame = 40000; s.rate = 30; return s; }(), 2, 2, {25, 1}},
        {"off by 2 us", [] { Spec s; s.usPerFrame = 33335; s.rate = 30; return s; }(), 2, 2, {200000, 6667}},
        {"main header empty", [] { Spec s; s.usPerFrame = 0; s.rate = 30; return s; }(), 2, 2, {30, 1}},
        {"nested lists", [] { Spec s; s.nesting = 10; return s; }(), 2, 2, {25, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frames = plainFrames(c.frames);
        const std::string path = dir.file("crafted.avi");
        writeFile(path, buildAvi(c.spec, frames));
        AviStreamReader reader;
        ASSERT_TRUE(reader.open(path));
        EXPECT_EQ(reader.getFrameCount(), c.count);
        EXPECT_EQ(reader.getFramerate(), c.rate);
        EXPECT_EQ(reader.getCompression(), int32_t(SOURCE_BAYER_RG8));
        std::vector<uint8_t> raw;
        // Reading every counted frame back proves that the offsets taken from the index, or from
        // walking the movi list, lead to the right data.
        for (int i = 0; i < c.count; ++i) {
            ASSERT_TRUE(reader.readRawFrame(i, raw));
            EXPECT_EQ(raw, frames[size_t(i)]);
        }
    }
}

// Frame sizes the headers claim are checked against the largest image side and
// against what each frame really holds before anything is allocated; the
// refusals name the file and the frame.
TEST(AviReader, ClaimedFrameSizesAreBoundedBeforeAllocating) {
    TempDir dir;
    const std::string path = dir.file("claims.avi");
    struct Case {
        const char* name;
        const char* handler;
        int w, h, bits;
        std::vector<uint8_t> frame;
        bool opens;
        const char* message;
    } cases[] = {
        {"huge raw mosaic", "RGGB", 60000, 60000, 8, std::vector<uint8_t>(64, 1), false, "exceed the largest image side"},
        {"huge depth", "b16g", 70000, 20, 16, std::vector<uint8_t>(64, 1), false, "exceed the largest image side"},
        {"huge cBYR", "cBYR", 20000, 20000, 8, std::vector<uint8_t>(64, 1), false, "exceed the largest image side"},
        {"4096 depth in 16 bytes", "b16g", 4096, 4096, 16, std::vector<uint8_t>(16, 1), true,
         "frame 0 holds 16 bytes, a 4096x4096 depth frame needs 33554432"},
        {"8-bit depth cut short", "Y800", 640, 480, 8, std::vector<uint8_t>(1000, 1), true,
         "frame 0 holds 1000 bytes, a 640x480 depth frame needs 307200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Spec s;
        s.w = c.w;
        s.h = c.h;
        // Follows h with a negative sign, so that both headers claim the same size and only the
        // frame contents contradict them.
        s.strfHeight = -c.h;
        s.strfBits = c.bits;
        s.handler = c.handler;
        writeFile(path, buildAvi(s, {c.frame}));
        LogCapture log;
        AviStreamReader reader;
        ASSERT_EQ(reader.open(path), c.opens);
        // Where the header claim alone is acceptable, open() succeeds and the refusal comes when
        // the frame is decoded. 4096 x 4096 pixels of two bytes need 33554432 bytes, and the frame
        // holds 16.
        if (c.opens) { EXPECT_FALSE(reader.decodeFrame(videoframe_t{0, 0}, FULL)); }
        EXPECT_EQ(log.count(c.message), 1) << log.text();
        // Counting exactly one mention of the path checks both that the file is named and that the
        // refusal is not logged repeatedly.
        EXPECT_EQ(log.count(path), 1) << log.text();
    }

    // An MJPEG stream claiming 16000 x 16000 for frames that are 16 x 16 JPEGs.
    std::vector<uint8_t> jpeg;
    {
        cv::Mat small(16, 16, CV_8UC3, cv::Scalar(10, 200, 30));
        ASSERT_TRUE(cv::imencode(".jpg", small, jpeg));
    }
    Spec s;
    s.w = s.h = 16000;
    s.strfHeight = -16000;
    s.strfBits = 24;
    s.handler = "MJPG";
    writeFile(path, buildAvi(s, {jpeg}));
    LogCapture log;
    AviStreamReader reader;
    ASSERT_TRUE(reader.open(path));
    EXPECT_FALSE(reader.decodeFrame(videoframe_t{0, 0}, FULL));
    EXPECT_EQ(log.count("frame 0 is a JPEG of 16x16, the stream 16000x16000"), 1) << log.text();
}

// Each file differs from a readable one in a single respect. Ten extra list levels are accepted in
// the test of indexes and rates above, while forty are refused here, so the depth limit lies
// between the two.
TEST(AviReader, FilesThatAreNotVideoStreamsAreRefused) {
    TempDir dir;
    const std::string path = dir.file("bad.avi");
    struct Case {
        const char* name;
        Spec spec;
    } cases[] = {
        {"audio only", [] { Spec s; s.streamType = "auds"; return s; }()},
        {"unknown codec", [] { Spec s; s.handler = "XVID"; return s; }()},
        {"unknown stream type", [] { Spec s; s.streamType = "mids"; return s; }()},
        {"lists nested too deep", [] { Spec s; s.nesting = 40; return s; }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path, buildAvi(c.spec, plainFrames(3)));
        AviStreamReader reader;
        EXPECT_FALSE(reader.open(path));
    }
    // A complete RIFF header of twelve bytes with a type other than AVI, and nothing behind it.
    writeFile(path, {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'});
    AviStreamReader wave;
    EXPECT_FALSE(wave.open(path));
    AviStreamReader missing;
    EXPECT_FALSE(missing.open(dir.file("missing.avi")));
}

TEST(AviReader, UnfinishedRecordingsOpen) {
    TempDir dir;
    // A RIFF size of 0 (recording never finished) stands for the whole file.
    auto bytes = buildAvi(Spec{}, plainFrames(4));
    // Byte 4 is the size field of the outer RIFF chunk; the sizes of the inner lists stay correct.
    avi::wr32(&bytes[4], 0);
    writeFile(dir.file("unfinished.avi"), bytes);
    AviStreamReader reader;
    ASSERT_TRUE(reader.open(dir.file("unfinished.avi")));
    EXPECT_EQ(reader.getFrameCount(), 4);
    // Raw mosaics stored bottom-up (positive height) come back the right way up.
    Spec up;
    up.strfHeight = 32;
    auto frames = plainFrames(1);
    for (int x = 0; x < 32; ++x) frames[0][size_t(x)] = 200; // the stored first row is the bottom row
    writeFile(dir.file("up.avi"), buildAvi(up, frames));
    AviStreamReader flipped;
    ASSERT_TRUE(flipped.open(dir.file("up.avi")));
    EXPECT_TRUE(flipped.isFlipped());
    auto img = flipped.decodeFrame(videoframe_t{0, 0}, FULL);
    ASSERT_TRUE(img);
    const auto src = sourceOf(*img);
    // Index 31 * 32 + 3 is column 3 of the last row. The stored first row must turn up there, and
    // the stored last row at the top.
    EXPECT_EQ(src[31 * 32 + 3], 200);
    EXPECT_EQ(src[3], frames[0][31 * 32 + 3]);
}

// Feeds the reader damaged files and asserts nothing about the results: the test passes as long as
// no call crashes. The generator has a fixed seed, so a failing round can be repeated.
TEST(AviReader, TruncatedAndBitFlippedFilesFailCleanly) {
    TempDir dir;
    const std::string good = dir.file("good.avi");
    {
        VideoWriterMJPEG writer(good, Rational{30, 1});
        writer.softwareName = "t";
        writer.setSegmentLimitsForTesting(6000, 6000);
        for (int i = 0; i < 8; ++i) ASSERT_TRUE(writer.writeImage(rgbImage(48, 32, i)));
        ASSERT_TRUE(writer.close(8));
    }
    const auto bytes = readFile(good);
    const std::string path = dir.file("damaged.avi");
    std::mt19937 rng(11);
    // Refusing to open a damaged file is a valid outcome. If it opens, both ways of reading are
    // tried and their return values ignored, since a damaged frame may fail or still decode.
    auto exercise = [&](const std::vector<uint8_t>& file) {
        writeFile(path, file);
        AviStreamReader reader;
        if (!reader.open(path)) return;
        std::vector<uint8_t> raw;
        // A damaged header may yield a huge frame count, so at most ten frames are tried.
        for (int f = 0; f < std::min(reader.getFrameCount(), 10); ++f) {
            reader.decodeFrame(videoframe_t{0, f}, f % 5);
            reader.readRawFrame(f, raw);
        }
    };
    // The step grows with the position: every length from 0 to 8 is tried, then 10, 12, 14, 16, 19
    // and so on. Cuts are therefore dense in the headers and sparse in the frame data. The
    // iterator pair builds a vector of the first cut bytes.
    for (size_t cut = 0; cut < bytes.size(); cut += 1 + cut / 8) exercise({bytes.begin(), bytes.begin() + long(cut)});
    for (int round = 0; round < 300; ++round) {
        auto file = bytes;
        const int flips = 1 + int(rng() % 6);
        for (int k = 0; k < flips; ++k) {
            // Mostly in the headers and indexes, where sizes and offsets live.
            const size_t at = (k % 2 == 0) ? rng() % 4500 : rng() % file.size();
            file[at] ^= uint8_t(1u << (rng() % 8));
        }
        exercise(file);
    }
    for (int round = 0; round < 100; ++round) {
        std::vector<uint8_t> file(64 + rng() % 4000);
        for (auto& b : file) b = uint8_t(rng());
        // Without a valid signature random bytes would be turned away at once. The RIFF size in
        // bytes 4 to 7 and everything from byte 16 on stay random.
        std::memcpy(file.data(), "RIFF", 4);
        std::memcpy(file.data() + 8, "AVI LIST", 8);
        exercise(file);
    }
}

// Frames 10 to 12 are magenta. The reader is expected to remove only the last of the run, so 30
// frames become 29 and later ones move up by one. Removal starts with enableSkipDropFrames(),
// which is called after open() and before the first decode.
TEST(AviReader, DroppedFramesAreRemovedAndRemembered) {
    TempDir dir;
    const std::string path = dir.file("stream00.avi");
    auto frames = plainFrames(30);
    for (int i : {10, 11, 12}) frames[size_t(i)] = mosaicFrame(32, 32, true, 0);
    writeFile(path, buildAvi(Spec{}, frames));
    {
        AviStreamReader reader;
        ASSERT_TRUE(reader.open(path));
        EXPECT_EQ(reader.skipFilePath(), dir.file("stream00.skip"));
        reader.enableSkipDropFrames();
        ASSERT_TRUE(reader.decodeFrame(videoframe_t{0, 20}, FULL));
        EXPECT_EQ(reader.getRemovedFrames(), std::vector<int32_t>{12});
        EXPECT_EQ(reader.getFrameCount(), 29);
        std::vector<uint8_t> raw;
        ASSERT_TRUE(reader.readRawFrame(12, raw));
        EXPECT_EQ(raw, frames[13]); // the real frame took the place of the last magenta one
    }
    const auto skip = readFile(dir.file("stream00.skip"));
    // Removed frames are listed one per line; the negative number on the last line marks how far
    // the stream has been checked.
    EXPECT_EQ(std::string(skip.begin(), skip.end()), "12\n-21\n");
    {
        AviStreamReader reader;
        ASSERT_TRUE(reader.open(path));
        reader.enableSkipDropFrames();
        // Frame 5 lies before the magenta run, so frame 12 can be known as removed here only
        // through the skip file the first reader left behind.
        ASSERT_TRUE(reader.decodeFrame(videoframe_t{0, 5}, FULL));
        EXPECT_EQ(reader.getRemovedFrames(), std::vector<int32_t>{12});
        EXPECT_EQ(reader.getFrameCount(), 29);
    }
    // A skip file with only the checked-up-to mark removes nothing.
    writeFile(dir.file("stream00.skip"), {'-', '1', '0', '1', '\n'});
    AviStreamReader reader;
    ASSERT_TRUE(reader.open(path));
    reader.enableSkipDropFrames();
    ASSERT_TRUE(reader.decodeFrame(videoframe_t{0, 29}, FULL));
    EXPECT_TRUE(reader.getRemovedFrames().empty());
    EXPECT_EQ(reader.getFrameCount(), 30);
}

// Playing a stream back and forth reads every frame: the frames read must not
// stay resident in the process (the mapped file would grow it towards the
// file's size), and a frame read again reads the same.
TEST(AviReader, FramesReadDoNotStayResidentAndReadTheSameAgain) {
    TempDir dir;
    const std::string path = dir.file("noisy.avi");
    constexpr int kFrames = 64, kW = 640, kH = 480;
    std::vector<std::vector<uint8_t>> jpegs;
    cv::RNG random(7);
    for (int i = 0; i < kFrames; ++i) {
        cv::Mat noise(kH, kW, CV_8UC3);
        // Noise compresses badly, which makes the file large with few frames. The seed is fixed,
        // so the frames are the same in every run.
        random.fill(noise, cv::RNG::UNIFORM, 0, 256);
        std::vector<uint8_t> jpeg;
        ASSERT_TRUE(cv::imencode(".jpg", noise, jpeg, {cv::IMWRITE_JPEG_QUALITY, 95}));
        jpegs.push_back(std::move(jpeg));
    }
    Spec s;
    s.w = kW;
    s.h = kH;
    s.strfHeight = -kH;
    s.strfBits = 24;
    s.handler = "MJPG";
    const std::vector<uint8_t> file = buildAvi(s, jpegs);
    ASSERT_GT(file.size(), size_t(16) << 20); // far more than the large pages a read maps along
    writeFile(path, file);

    enum Way { DECODED, RAW };
    for (Way way : {DECODED, RAW}) {
        SCOPED_TRACE(way == DECODED ? "decoded" : "raw");
        AviStreamReader reader;
        ASSERT_TRUE(reader.open(path));
        std::vector<uint64_t> sums(kFrames, 0);
        // Returns 0 on failure and another value on success, because the ASSERT macros cannot be
        // used in a lambda that returns a value. Raw frames are compared with the encoded JPEG
        // directly, decoded ones are reduced to a checksum over all pixel bytes.
        auto read = [&](int f) -> uint64_t {
            if (way == RAW) {
                std::vector<uint8_t> raw;
                if (!reader.readRawFrame(f, raw)) return 0;
                return raw == jpegs[size_t(f)] ? 1 : 0;
            }
            auto img = reader.decodeFrame(videoframe_t{0, f}, FULL);
            if (!img || img->getWidth() != uint32_t(kW) || img->getHeight() != uint32_t(kH)) return 0;
            const uint8_t* d = img->getCpuData();
            uint64_t sum = 1;
            for (size_t i = 0; i < size_t(kW) * kH * 3; ++i) sum = sum * 31 + d[i];
            return sum;
        };
        for (int f = 0; f < kFrames; ++f) {
            sums[size_t(f)] = read(f);
            ASSERT_NE(sums[size_t(f)], 0u) << "frame " << f;
        }
        // Measured while the reader is still open, as the mapping has to exist for its pages to be
        // counted. A negative result means that the count is not available on this system.
        const int64_t resident = residentBytesOfMappedFile(path);
        if (resident < 0) {
            if (orvanti_test::underCI()) FAIL() << "no /proc/self/smaps to count resident pages";
            GTEST_SKIP() << "no /proc/self/smaps to count resident pages";
        }
        EXPECT_LT(uint64_t(resident), file.size() / 4);
        // The second pass runs backwards, so nothing depends on frames being read in ascending
        // order, and each result must equal that of the first pass.
        for (int f = kFrames - 1; f >= 0; --f) EXPECT_EQ(read(f), sums[size_t(f)]) << "frame " << f;
        EXPECT_LT(uint64_t(residentBytesOfMappedFile(path)), file.size() / 4);
    }
}
