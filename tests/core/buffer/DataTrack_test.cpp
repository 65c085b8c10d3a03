/*
 * Tests timed tracks of buffers and the block file they are saved in. A DataBuffer maps timestamps
 * to frame slots: added buffers wait until consolidate() sorts them in, while setBuffer() stores
 * at once. A DataTrack groups such tracks by name and writes them through DataBlockWriter;
 * DataBlockReader parses the group index when it is constructed and reads a track once its group
 * is open. Further tests damage, cut or randomize files, make a save fail, and read files larger
 * than the read window. Warnings are gathered through one file-wide pointer.
 */
#include "core/buffer/ARTagBuffer.h"
#include "core/buffer/DataBlockReader.h"
#include "core/buffer/DataBlockWriter.h"
#include "core/buffer/DataBuffer.h"
#include "core/buffer/DataTrack.h"
#include "core/buffer/DoubleBuffer.h"
#include "core/buffer/ForcePlateBuffer.h"
#include "core/buffer/IMUBuffer.h"
#include "core/buffer/PoseBuffer.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <signal.h>
#include <sstream>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

// The process id keeps test processes that run at the same time from writing to each other's
// files.
std::string tempPath(const std::string& name) {
    return ::testing::TempDir() + "/datatrack_" + std::to_string(::getpid()) + "_" + name;
}

// A file that cannot be opened gives an empty vector, so callers compare sizes or contents to
// notice it.
std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& b) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

std::vector<std::string>* captured = nullptr;
void sink(int level, const std::string& text) {
    if (captured && level == LOG_WARNING) captured->push_back(text);
}
// Gathers warnings while it lives. The newest capture takes over the shared pointer, so an older
// one in the same scope keeps its lines but receives no more.
struct WarningCapture {
    std::vector<std::string> lines;
    WarningCapture() {
        captured = &lines;
        addLogCallback(sink);
    }
    ~WarningCapture() {
        removeLogCallback(sink);
        captured = nullptr;
    }
    bool has(const std::string& s) const { return std::find(lines.begin(), lines.end(), s) != lines.end(); }
};

// Two values, v and -v, so tests can recognize a buffer by its first value.
std::unique_ptr<Buffer> pose(int64_t t, float v) { return std::make_unique<PoseBuffer>(std::vector<float>{v, -v}, t, 0); }

// Returns -999 for an empty slot or another buffer type, a value that none of the tests stores.
float poseValue(const std::shared_ptr<const Buffer>& b) {
    auto p = std::dynamic_pointer_cast<const PoseBuffer>(b);
    return p ? p->getPose()[0] : -999.f;
}

// ------------------------------------------------------------ frame arithmetic

TEST(DataBuffer, FramesOfTimestamps) {
    DataBuffer t(BUFFER_TYPE_POSE, "poses", Rational{50, 1}, 1000000);
    // At 50 frames per second a frame lasts 20000. 9999 after the base is just under half a frame
    // and still gives 0, while 10000 is exactly half and gives 1.
    EXPECT_EQ(t.frameOf(1009999), 0);
    EXPECT_EQ(t.frameOf(1010000), 1);
    EXPECT_EQ(t.timestampOf(3), 1060000);
    // The expected values match adding a half and cutting toward zero: -0.7 + 0.5 = -0.2 gives 0,
    // and -1.7 + 0.5 = -1.2 gives -1. Rounding to the nearest frame would give -1 and -2.
    EXPECT_EQ(t.frameOf(1000000 - 14000), 0);  // 0.7 frames before the base
    EXPECT_EQ(t.frameOf(1000000 - 34000), -1); // 1.7 frames before
    DataBuffer ntsc(BUFFER_TYPE_POSE, "poses", Rational{30000, 1001}, 500);
    // One frame is 1001 / 30000 s = 33366.67 microseconds, and the fraction is cut off.
    EXPECT_EQ(ntsc.timestampOf(1), 500 + 33366);
    // A timestamp that is unset lies far away and is dropped, not allocated for.
    DataBuffer far(BUFFER_TYPE_POSE, "poses", Rational{50, 1}, 0);
    WarningCapture w;
    std::unique_ptr<Buffer> b = pose(0, 1);
    ASSERT_TRUE(far.addBuffer(b));
    b = pose(TIMESTAMP_DUMMY_VALUE, 2);
    // Adding still succeeds. The range is judged in consolidate(), which drops this buffer with
    // one warning and keeps the other.
    ASSERT_TRUE(far.addBuffer(b));
    EXPECT_TRUE(far.consolidate());
    EXPECT_EQ(far.size(), 1);
    EXPECT_EQ(w.lines.size(), 1u);
}

TEST(DataBuffer, ConsolidateAndRanges) {
    DataBuffer t(BUFFER_TYPE_POSE, "poses", Rational{100, 1}, 0);
    std::unique_ptr<Buffer> wrong = std::make_unique<DoubleBuffer>(0, 1.0);
    // The type must match the track. addBuffer() takes the pointer by reference and empties it
    // only on success, so a refused buffer is not lost.
    EXPECT_FALSE(t.addBuffer(wrong));
    EXPECT_TRUE(wrong); // the caller keeps it
    // consolidate() tells whether anything was waiting; the refused buffer does not count.
    EXPECT_FALSE(t.consolidate());

    for (int f : {10, 11, 12}) {
        auto b = pose(f * 10000, float(f));
        ASSERT_TRUE(t.addBuffer(b));
        EXPECT_FALSE(b);
    }
    // Both fall on frame 11, which already has a waiting buffer, so three compete for one slot and
    // the one added last must win.
    auto first = pose(110000, 100.f);
    auto later = pose(110000, 200.f);
    t.addBuffer(first);
    t.addBuffer(later);
    EXPECT_TRUE(t.consolidate());
    EXPECT_EQ(t.frameOffset, 10);
    EXPECT_EQ(t.size(), 3);
    EXPECT_EQ(poseValue(t.getFrame(11)), 200.f); // the later of one frame wins

    // Timestamp 50000 is frame 5, before the present start at 10. The track grows to the front:
    // offset 5 and eight slots for 5 to 12, with 6 to 9 empty.
    auto early = pose(50000, 5.f);
    t.addBuffer(early);
    t.consolidate();
    EXPECT_EQ(t.frameOffset, 5);
    EXPECT_EQ(t.size(), 8);
    for (int f = 6; f <= 9; ++f) EXPECT_EQ(t.getFrame(f), nullptr);
    EXPECT_EQ(poseValue(t.getFrame(12)), 12.f);
    EXPECT_EQ(t.getBufferAt<PoseBuffer>(120000)->getPose()[0], 12.f);
    // Frame 12 exists but holds a pose, so asking for another type gives null.
    EXPECT_EQ(t.getBufferAt<DoubleBuffer>(120000), nullptr);

    // clearFrames with compact shrinks to the frames still held
    t.clearFrames(0, 6, true);
    // Frame 5 was the only one held in the cleared range, so compacting moves the start to the
    // next filled slot, 10.
    EXPECT_EQ(t.frameOffset, 10);
    EXPECT_EQ(t.size(), 3);
    EXPECT_TRUE(t.removeFrame(12));
    EXPECT_FALSE(t.removeFrame(12));
    // The bounds are given in reverse and go beyond the track; the result still covers the frames
    // 10 and 11 that are left.
    auto copy = t.copyRange(20, 0);
    EXPECT_EQ(copy->frameOffset, 10);
    EXPECT_EQ(copy->size(), 2);
    EXPECT_NE(copy->getFrame(10), t.getFrame(10)); // copies, not the same buffers
    EXPECT_EQ(poseValue(copy->getFrame(10)), 10.f);
    t.clearFrames(-100, 100, true);
    EXPECT_TRUE(t.isEmpty());
    EXPECT_EQ(t.size(), 0);
    // An emptied track starts again at offset 0, so the frame offset of old contents does not
    // linger.
    EXPECT_EQ(t.frameOffset, 0);

    // setBuffer stores at once and replaces
    auto s1 = pose(30000, 1.f);
    auto s2 = pose(30000, 2.f);
    // No consolidate() is needed here. At 100 frames per second, 30000 is frame 3, and the second
    // call replaces the first buffer.
    EXPECT_TRUE(t.setBuffer(s1));
    EXPECT_TRUE(t.setBuffer(s2));
    EXPECT_EQ(poseValue(t.getFrame(3)), 2.f);
}

TEST(DataBuffer, HandedOutBuffersSurviveChanges) {
    DataBuffer t(BUFFER_TYPE_POSE, "poses", Rational{100, 1}, 0);
    auto b = pose(20000, 7.f);
    t.setBuffer(b);
    std::shared_ptr<const Buffer> held = t.getFrame(2);
    const int64_t before = held->timestamp;
    // Frame 2 becomes frame 7 and its timestamp 70000. Since others may hold the old buffer,
    // shifting has to put a changed buffer in its place instead of editing the shared one.
    t.shiftFrames(5);
    EXPECT_EQ(held->timestamp, before); // the holder's buffer did not change
    EXPECT_EQ(t.getFrame(7)->timestamp, 70000);
    t.clear();
    EXPECT_EQ(poseValue(held), 7.f);
}

TEST(DataTrack, TracksByNameAndConcurrentReaders) {
    DataTrack track("device");
    EXPECT_TRUE(track.isEmpty());
    EXPECT_EQ(track.addBufferTrack(BUFFER_TYPE_POSE, "poses", Rational{100, 1}, 0), 0);
    // Names are unique within a data track even across types, so this adds nothing and the count
    // stays 1.
    EXPECT_EQ(track.addBufferTrack(BUFFER_TYPE_DOUBLE, "poses", Rational{100, 1}, 0), -1);
    EXPECT_EQ(track.trackCount(), 1);
    EXPECT_EQ(track.findTrack("poses"), 0);
    EXPECT_EQ(track.findTrack("other"), -1);
    EXPECT_EQ(track.getBuffer(3), nullptr);
    auto b = pose(0, 1.f);
    EXPECT_FALSE(track.addBuffer(4, b));
    EXPECT_TRUE(b);
    EXPECT_TRUE(track.addFrameBuffer(0, b));
    EXPECT_FALSE(track.isEmpty());
    // addFrameBuffer() stores directly, which leaves nothing to sort in.
    EXPECT_FALSE(track.consolidateAll()); // nothing pending

    // A reader holds frames while a writer replaces them.
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!stop) {
            // The returned pointer shares ownership, so the pose stays alive while it is checked,
            // even if the other thread replaces the frame in the meantime.
            auto f = track.getFrameBuffer("poses", 0);
            if (f) {
                EXPECT_EQ(std::dynamic_pointer_cast<const PoseBuffer>(f)->getPose().size(), 2u);
                ++reads;
            }
        }
    });
    for (int i = 0; i < 2000; ++i) {
        auto n = pose(0, float(i));
        track.addFrameBuffer(0, n);
    }
    while (reads < 10) std::this_thread::yield();
    // The wait above ensures that the reader has seen at least ten frames. It ends because frame 0
    // was filled before the thread started and is only replaced, not removed.
    stop = true;
    reader.join();
}

// ------------------------------------------------------------ files

// A data track with the tracks of an actor's motion and the device files.
void fillSample(DataTrack& t) {
    // Apart from the empty track, the tracks share one base time but run at different rates, so
    // their frame numbers differ for the same moment.
    const int poses = t.addBufferTrack(BUFFER_TYPE_POSE, "poses", Rational{30000, 1001}, 1234567);
    const int plate = t.addBufferTrack(BUFFER_TYPE_FORCE_PLATE, "ForcePlate0", Rational{1000, 1}, 1234567);
    const int imu = t.addBufferTrack(BUFFER_TYPE_IMU, "IMU0", Rational{100, 1}, 1234567);
    const int tags = t.addBufferTrack(BUFFER_TYPE_ARTAG, "artags", Rational{30000, 1001}, 1234567);
    // Stays without buffers, to check that an empty track survives saving and loading.
    t.addBufferTrack(BUFFER_TYPE_DOUBLE, "emptyTrack", Rational{25, 1}, 0);
    DataBuffer probe(0, "", Rational{30000, 1001}, 1234567);
    // Starting at frame 3 gives the track a nonzero frame offset, and the gap at 17 gives it an
    // empty slot inside.
    for (int f = 3; f < 40; ++f) {
        if (f == 17) continue; // a gap
        std::vector<float> v(6);
        for (int i = 0; i < 6; ++i) v[i] = f * 0.25f + i;
        auto p = std::make_unique<PoseBuffer>(v, probe.timestampOf(f), 16683);
        std::unique_ptr<Buffer> b = std::move(p);
        t.addBuffer(poses, b);
    }
    DataBuffer plateProbe(0, "", Rational{1000, 1}, 1234567);
    for (int f = 0; f < 50; ++f) {
        auto fp = std::make_unique<ForcePlateBuffer>(plateProbe.timestampOf(f));
        fp->deviceId = 3;
        fp->force[0] = float(f);
        fp->moment[2] = -float(f);
        std::unique_ptr<Buffer> b = std::move(fp);
        t.addBuffer(plate, b);
    }
    DataBuffer imuProbe(0, "", Rational{100, 1}, 1234567);
    for (int f = 0; f < 10; ++f) {
        auto m = std::make_unique<IMUBuffer>(imuProbe.timestampOf(f));
        m->orientation[3] = 1;
        m->acceleration[1] = 9.81f + f;
        m->deviceId = 77;
        m->flags = 0x11;
        std::unique_ptr<Buffer> b = std::move(m);
        t.addBuffer(imu, b);
    }
    ARTagBuffer::TagMap map;
    ARTag tag;
    tag.id = 5;
    tag.position[2] = 2.5f;
    map[5] = tag;
    std::unique_ptr<Buffer> ar = std::make_unique<ARTagBuffer>(probe.timestampOf(8), map, std::vector<ARTagDetection>(2));
    // Frame 8 is the only buffer in this track, so its offset is 8 and its size 1.
    t.addBuffer(tags, ar);
    // Until this call the buffers are only waiting and have no frame slot.
    t.consolidateAll();
}

// Turns a buffer into comparable bytes; an empty slot gives an empty vector.
std::vector<uint8_t> packedOrEmpty(const std::shared_ptr<const Buffer>& b) {
    if (!b) return {};
    std::vector<uint8_t> bytes(b->getPackedSize());
    b->pack(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return bytes;
}

// Compares frame by frame through the packed bytes, so only fields that are stored count. Serial
// numbers differ between any two buffers and are left out.
void expectSameTracks(DataTrack& a, DataTrack& b) {
    ASSERT_EQ(a.trackCount(), b.trackCount());
    EXPECT_EQ(a.getName(), b.getName());
    for (int i = 0; i < a.trackCount(); ++i) {
        auto x = a.getBuffer(i), y = b.getBuffer(i);
        SCOPED_TRACE(x->name);
        EXPECT_EQ(x->typeId, y->typeId);
        EXPECT_EQ(x->name, y->name);
        EXPECT_EQ(x->frameRate, y->frameRate);
        EXPECT_EQ(x->frameOffset, y->frameOffset);
        EXPECT_EQ(x->size(), y->size());
        // The base offset is checked only where there are buffers, as a loaded track gets its base
        // from its first stored one.
        if (!x->isEmpty()) {
            EXPECT_EQ(x->baseOffset, y->baseOffset);
        }
        for (int f = x->frameOffset; f < x->frameOffset + x->size(); ++f) {
            auto p = x->getFrame(f), q = y->getFrame(f);
            // Empty slots must match on both sides. This also guarantees that q is set when p is,
            // before both are used below.
            ASSERT_EQ(p == nullptr, q == nullptr) << f;
            if (!p) continue;
            EXPECT_EQ(p->timestamp, q->timestamp) << f;
            // every packed field agrees
            EXPECT_EQ(packedOrEmpty(p), packedOrEmpty(q)) << f;
        }
    }
}

TEST(DataTrackFile, SavedTrackReloadsIdentical) {
    DataTrack original("shot");
    fillSample(original);
    const std::string path = tempPath("sample.data");
    {
        DataBlockWriter w(path);
        ASSERT_TRUE(w.isOpen());
        EXPECT_TRUE(original.serialize(w, 0, -1));
        EXPECT_TRUE(w.finish());
    }
    DataBlockReader r(path);
    ASSERT_FALSE(r.isEmpty());
    // deserialize() reads the group that is open at the moment, so the data track has to be opened
    // first.
    ASSERT_TRUE(r.openGroup("shot"));
    // Created without a name: the comparison of names passes only if "shot" is taken from the
    // file.
    DataTrack loaded("");
    EXPECT_TRUE(loaded.deserialize(r));
    expectSameTracks(original, loaded);
    // spot checks on decoded values
    auto fp = std::dynamic_pointer_cast<const ForcePlateBuffer>(loaded.getFrameBuffer("ForcePlate0", 49));
    ASSERT_TRUE(fp);
    // Frame 49 is the last of the fifty samples and was filled with minus its frame number.
    EXPECT_EQ(fp->moment[2], -49.f);
    auto imu = std::dynamic_pointer_cast<const IMUBuffer>(loaded.getFrameBuffer("IMU0", 9));
    ASSERT_TRUE(imu);
    EXPECT_EQ(imu->flags, 0x11);
    EXPECT_EQ(imu->deviceId, 77);
    auto tags = std::dynamic_pointer_cast<const ARTagBuffer>(loaded.getFrameBuffer("artags", 8));
    ASSERT_TRUE(tags);
    EXPECT_EQ(tags->tags.at(5).position[2], 2.5f);
    EXPECT_EQ(tags->detections.size(), 2u);
}

TEST(DataTrackFile, PartialRangeKeepsFramesAndTimestamps) {
    DataTrack t("motion");
    const int i = t.addBufferTrack(BUFFER_TYPE_POSE, "poses", Rational{50, 1}, 1000000);
    DataBuffer probe(0, "", Rational{50, 1}, 1000000);
    for (int f = 10; f <= 12; ++f) {
        auto b = pose(probe.timestampOf(f), float(f));
        t.addBuffer(i, b);
    }
    t.consolidateAll();
    const std::string path = tempPath("range.data");
    {
        DataBlockWriter w(path);
        // The range 0 to -1 stands for the whole track. Frames keep their numbers, so the first
        // one is 10 and the base stays 1000000.
        t.serialize(w, 0, -1);
    }
    {
        DataBlockReader r(path);
        r.openGroup("motion");
        DataTrack back;
        back.deserialize(r);
        auto track = back.getBuffer(0);
        EXPECT_EQ(track->frameOffset, 10);
        EXPECT_EQ(track->size(), 3);
        EXPECT_EQ(track->baseOffset, 1000000);
        for (int f = 10; f <= 12; ++f) EXPECT_EQ(track->getFrame(f)->timestamp, probe.timestampOf(f));
    }
    // Frames 11 to 11 only: written relative to frame 11.
    {
        DataBlockWriter w(path);
        // With a start of 11 the numbering begins anew: the frame becomes 0 and the base its
        // timestamp, 1000000 + 11 * 20000 = 1220000. The time of the pose is therefore unchanged.
        t.serialize(w, 11, 11);
    }
    DataBlockReader r(path);
    r.openGroup("motion");
    DataTrack back;
    back.deserialize(r);
    auto track = back.getBuffer(0);
    EXPECT_EQ(track->frameOffset, 0);
    ASSERT_EQ(track->size(), 1);
    EXPECT_EQ(poseValue(track->getFrame(0)), 11.f);
    EXPECT_EQ(track->baseOffset, probe.timestampOf(11));
}

TEST(DataBlockFile, EmptyWriterGivesTheMinimalFile) {
    const std::string path = tempPath("empty.data");
    { DataBlockWriter w(path); }
    const auto b = readBytes(path);
    // 8 bytes for the index offset, 8 for the magic number, 8 + 4 for the root's type "main", and
    // three zero fields of 8 bytes make 52.
    ASSERT_EQ(b.size(), 52u);
    const uint8_t* p = b.data();
    // The index starts right after this field, because no chunk data lies between them.
    EXPECT_EQ(packed::getU64(p), 8u);
    EXPECT_EQ(packed::getU64(p), 0xDEADBEEFB00B5000ull);
    EXPECT_EQ(packed::getU64(p), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 4), "main");
    p += 4;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(packed::getU64(p), 0u);
    DataBlockReader r(path);
    ASSERT_TRUE(r.getRoot());
    EXPECT_EQ(r.getRoot()->type, "main");
    // A new reader already stands in the root, so top-level groups can be opened at once.
    EXPECT_EQ(r.currentGroup(), r.getRoot());
}

TEST(DataBlockFile, GroupsChunksAndLookups) {
    const std::string path = tempPath("groups.data");
    {
        DataBlockWriter w(path);
        DataBlockGroup* a = w.beginGroup("T", "twin");
        EXPECT_TRUE(w.beginChunk(a));
        w.writeString("first");
        // Refusing here keeps the group open, so the chunk can still be closed and the second
        // endGroup() succeeds.
        EXPECT_FALSE(w.endGroup()); // a chunk is open
        EXPECT_TRUE(w.endChunk(a));
        EXPECT_TRUE(w.endGroup());
        DataBlockGroup* b = w.beginGroup("T", "twin");
        w.beginChunk(b);
        w.writeString("second");
        w.endChunk(b);
        w.endGroup();
        EXPECT_FALSE(w.endChunk(nullptr));
        EXPECT_FALSE(w.beginChunk(nullptr));
    }
    DataBlockReader r(path);
    for (int i = 0; i < 2; ++i) {
        DataBlockGroup* g = r.openGroup("twin");
        ASSERT_TRUE(g);
        EXPECT_EQ(g, r.getRoot()->children[0].get()); // always the first of two
        // Opening a group does not move the read position; the chunk's own offset and size set the
        // range that readString() may use.
        r.setReadRange(g->chunks[0].offset, g->chunks[0].offset + g->chunks[0].size);
        EXPECT_EQ(r.readString(), "first");
        // Returns the group that is current afterwards, here the root, so the next round can look
        // up "twin" from the same place.
        EXPECT_EQ(r.closeGroup(), r.getRoot());
    }
    EXPECT_EQ(r.openGroup("missing"), nullptr);
    // This closes the root itself, which leaves no current group to return.
    EXPECT_EQ(r.closeGroup(), nullptr);
    EXPECT_EQ(r.openGroup("twin"), nullptr); // empty stack
}

TEST(DataBlockFile, MissingFilesWarnAndStayEmpty) {
    WarningCapture w;
    const std::string missing = tempPath("no-such-dir") + "/x.data";
    // A file that cannot be opened gives a warning and an empty reader, while a damaged one makes
    // the constructor throw.
    DataBlockReader r(missing);
    EXPECT_TRUE(r.isEmpty());
    EXPECT_TRUE(w.has("Could not open file " + missing + " for reading..."));
    DataBlockWriter writer(missing);
    EXPECT_FALSE(writer.isOpen());
    EXPECT_TRUE(w.has("Could not open file " + missing + " for writing..."));
    // A writer without a file refuses the calls below through its return values, so callers can
    // run through and look at finish() at the end.
    EXPECT_EQ(writer.beginGroup("a", "b"), nullptr);
    EXPECT_FALSE(writer.writeString("x"));
    EXPECT_FALSE(writer.finish());
}

// ------------------------------------------------------------ damaged files

int refusalCode(const std::vector<uint8_t>& bytes, std::string* text = nullptr) {
    try {
        DataBlockReader r(bytes.data(), bytes.size(), "memory");
        return 0;
    } catch (const VellimException& e) {
        if (text) *text = e.what();
        return e.getCode();
    }
}

std::vector<uint8_t> sampleFile() {
    DataTrack t("shot");
    fillSample(t);
    const std::string path = tempPath("fuzzsource.data");
    {
        DataBlockWriter w(path);
        t.serialize(w, 0, -1);
    }
    // Read only after the block above has destroyed the writer, which completes the file.
    return readBytes(path);
}

TEST(DataBlockRobustness, TruncatedAndForeignFilesAreRefused) {
    struct Case {
        std::vector<uint8_t> bytes;
        const char* text;
    };
    std::vector<uint8_t> bigIndex(16, 0);
    uint8_t* p = bigIndex.data();
    // An index offset of 16 in a file of 16 bytes points to its very end, so there is no room for
    // a magic number.
    packed::putU64(p, 16);
    std::vector<uint8_t> badMagic(24, 0);
    p = badMagic.data();
    // Here the offset is fine and eight bytes can be read, but they hold the wrong magic number,
    // which has a message of its own.
    packed::putU64(p, 8);
    packed::putU64(p, 0x1234);
    const Case cases[] = {
        {{}, "End of data chunk reached while deserializing"},
        {{1, 2, 3, 4, 5, 6, 7}, "End of data chunk reached while deserializing"},
        {bigIndex, "File does not seem to be a serialized data block"},
        {badMagic, "File does not seem to be a serialized data block (magic number does not match)"},
    };
    for (const Case& c : cases) {
        std::string text;
        EXPECT_EQ(refusalCode(c.bytes, &text), -133);
        EXPECT_EQ(text, c.text);
    }
    // Every truncation of a real file is refused cleanly.
    const auto file = sampleFile();
    // Takes every length up to 200, where the leading fields lie, then every 37th to save time.
    // The full length is not reached, as that file would be accepted.
    for (size_t n = 0; n < file.size(); n += (n < 200 ? 1 : 37)) {
        std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<long>(n));
        EXPECT_EQ(refusalCode(cut), -133) << n;
    }
}

// Offsets inside an empty writer's file: the root's chunk count and child count.
TEST(DataBlockRobustness, OversizedCountsAreRefusedBeforeAllocating) {
    const std::string path = tempPath("counts.data");
    { DataBlockWriter w(path); }
    const auto base = readBytes(path);
    for (size_t offset : {size_t(28), size_t(44)}) { // chunk count, child count
        // A small, a large and the largest possible count. The untouched file ends at byte 52, so
        // a child count of 1 at offset 44 already asks for data that is not there; the others
        // would exhaust memory if space were reserved first.
        for (uint64_t count : {uint64_t(1), uint64_t(1) << 40, ~uint64_t(0)}) {
            auto b = base;
            uint8_t* p = b.data() + offset;
            packed::putU64(p, count);
            std::string text;
            EXPECT_EQ(refusalCode(b, &text), -133) << offset << " " << count;
        }
    }
    // A string length beyond the file.
    auto b = base;
    // Offset 16 holds the length of the root's type, right after the index offset and the magic
    // number.
    uint8_t* p = b.data() + 16;
    packed::putU64(p, uint64_t(1) << 62);
    std::string text;
    EXPECT_EQ(refusalCode(b, &text), -133);
    EXPECT_EQ(text, "End of data reached while deserializing");

    // Deep nesting is refused rather than recursed into without end.
    std::vector<uint8_t> deep(8);
    uint8_t* q = deep.data();
    packed::putU64(q, 8);
    // Appends one 64-bit number in the byte order of the file.
    auto put = [&deep](uint64_t v) {
        uint8_t t[8];
        uint8_t* tp = t;
        packed::putU64(tp, v);
        deep.insert(deep.end(), t, t + 8);
    };
    put(0xDEADBEEFB00B5000ull);
    // Each level is 32 bytes: empty type, empty name, no chunks, one child. About 3.2 MB of input
    // would thus ask for a recursion 100000 calls deep, enough to endanger the stack.
    for (int i = 0; i < 100000; ++i) {
        put(0); // type
        put(0); // name
        put(0); // chunks
        put(1); // one child
    }
    EXPECT_EQ(refusalCode(deep, &text), -133);
}

TEST(DataBlockRobustness, DamagedEntriesKeepWhatCameBefore) {
    // A track whose entry list ends early.
    DataTrack t("m");
    const int i = t.addBufferTrack(BUFFER_TYPE_POSE, "poses", Rational{10, 1}, 0);
    for (int f = 0; f < 5; ++f) {
        auto b = pose(f * 100000, float(f));
        t.addBuffer(i, b);
    }
    t.consolidateAll();
    const std::string path = tempPath("entries.data");
    {
        DataBlockWriter w(path);
        t.serialize(w, 0, -1);
    }
    auto bytes = readBytes(path);
    // The group tree stays intact; the entry count claims one entry more than
    // stored, and the last entry is cut so that it runs past the chunk.
    DataBlockReader probe(bytes.data(), bytes.size(), "probe");
    probe.openGroup("m");
    const DataBlockGroup* g = probe.openGroup("poses");
    ASSERT_TRUE(g);
    const uint64_t chunkStart = g->chunks[0].offset;
    // type(8) name(8+5) rate(16) base(8) frameOffset(8) -> count
    const size_t countAt = static_cast<size_t>(chunkStart + 8 + 13 + 16 + 8 + 8);
    uint8_t* p = bytes.data() + countAt;
    packed::putU64(p, 6);
    WarningCapture w;
    DataBlockReader r(bytes.data(), bytes.size(), "damaged");
    r.openGroup("m");
    DataTrack back;
    back.deserialize(r);
    auto track = back.getBuffer(0);
    ASSERT_TRUE(track);
    // Slots are made for the claimed six entries; the five real ones are filled, and the last
    // stays empty.
    EXPECT_EQ(track->size(), 6);
    for (int f = 0; f < 5; ++f) EXPECT_EQ(poseValue(track->getFrame(f)), float(f));
    EXPECT_TRUE(w.has("archive is broken. found only 6 entries, expected 6"));
    // For the reader that knows the file: one clause naming the track and entry.
    EXPECT_EQ(back.readDamage(), "track 'poses': the entries break off at entry 5 of 6");

    // A flag that is neither 0 nor 1.
    bytes = readBytes(path);
    // The flag of the first entry comes directly after the 8-byte count.
    p = bytes.data() + countAt + 8;
    packed::putU64(p, 7);
    // From here on this capture receives the warnings, so the lines kept in w belong to the first
    // damage alone.
    WarningCapture w2;
    // The entry after the bad flag is read as a flag too, so the reading falls
    // out of step; it must end cleanly.
    DataBlockReader r2(bytes.data(), bytes.size(), "weird");
    r2.openGroup("m");
    DataTrack back2;
    back2.deserialize(r2);
    EXPECT_TRUE(w2.has("weird entry 0 is neither active nor inactive is 7"));
    // Only the start is compared, because the text may go on with how the reading out of step
    // ended.
    EXPECT_EQ(back2.readDamage().rfind("track 'poses': entry 0 is neither active nor inactive", 0), 0u)
        << back2.readDamage();

    // Many bad flags: the first few are told one by one, the rest counted in
    // one line; the track's damage names the first.
    bytes = readBytes(path);
    // Overwrites 40 bytes after the count. A bad flag uses up just its own eight bytes, so these
    // are read as five bad flags in a row, and more than three are needed to reach the summary
    // line.
    for (size_t k = 0; k < 5; ++k) {
        p = bytes.data() + countAt + 8 + 8 * k;
        packed::putU64(p, 9);
    }
    WarningCapture w4;
    DataBlockReader r4(bytes.data(), bytes.size(), "weird entries");
    r4.openGroup("m");
    DataTrack back4;
    back4.deserialize(r4);
    const auto perEntry = std::count_if(w4.lines.begin(), w4.lines.end(), [](const std::string& l) {
        return l.rfind("weird entry ", 0) == 0;
    });
    EXPECT_EQ(perEntry, 3);
    EXPECT_EQ(std::count_if(w4.lines.begin(), w4.lines.end(),
                            [](const std::string& l) {
                                return l.find("more entries of track 'poses' are neither active nor inactive") !=
                                       std::string::npos;
                            }),
              1);
    EXPECT_EQ(back4.readDamage().rfind("track 'poses': entry 0 is neither active nor inactive (", 0), 0u)
        << back4.readDamage();

    // A track that reads whole has no damage to tell.
    bytes = readBytes(path);
    DataBlockReader r5(bytes.data(), bytes.size(), "sound");
    r5.openGroup("m");
    DataTrack back5;
    back5.deserialize(r5);
    EXPECT_EQ(back5.readDamage(), "");

    // A huge entry count is refused before anything is sized.
    bytes = readBytes(path);
    p = bytes.data() + countAt;
    // 2^60 entries cannot fit into the chunk. The track is given up with a single warning and
    // deserialize() does not throw.
    packed::putU64(p, uint64_t(1) << 60);
    WarningCapture w3;
    DataBlockReader r3(bytes.data(), bytes.size(), "huge");
    r3.openGroup("m");
    DataTrack back3;
    back3.deserialize(r3);
    ASSERT_EQ(w3.lines.size(), 1u);
    EXPECT_EQ(w3.lines[0], "failed to deserialize poses: End of data chunk reached while deserializing");
}

// Changes a valid file at random, then tries pure noise. Each input must either be refused with a
// VellimException or give tracks whose frames can be read and described; another exception or a
// crash ends the test.
TEST(DataBlockRobustness, MutatedAndRandomFilesNeverCrash) {
    const auto file = sampleFile();
    // A fixed seed gives the same inputs in each run, so a failing case can be repeated.
    std::mt19937 rng(12345);
    int refused = 0, read = 0;
    auto attempt = [&](const std::vector<uint8_t>& bytes) {
        try {
            DataBlockReader r(bytes.data(), bytes.size(), "fuzz");
            for (const auto& child : r.getRoot()->children) {
                // Looks at the type first, so groups that damage has turned into something else
                // are not opened. The lookup by name can fail as well.
                if (child->type != "DataTrack" || !r.openGroup(child->name)) continue;
                DataTrack t;
                t.deserialize(r);
                for (int i = 0; i < t.trackCount(); ++i) {
                    auto track = t.getBuffer(i);
                    for (int f = track->frameOffset; f < track->frameOffset + track->size(); ++f)
                        if (auto b = track->getFrame(f)) (void)b->getTextDescription();
                }
                r.closeGroup();
            }
            ++read;
        } catch (const VellimException& e) {
            // -133 comes from the file reader and -1 from types without a packed form, as other
            // tests show; a code outside these three counts as a failure.
            EXPECT_TRUE(e.getCode() == -133 || e.getCode() == -12345 || e.getCode() == -1) << e.getCode();
            ++refused;
        }
    };
    const int savedLevel = logLevel;
    logLevel = 0; // the damaged files produce many warnings
    for (int iter = 0; iter < 3000; ++iter) {
        auto b = file;
        const int edits = 1 + static_cast<int>(rng() % 8);
        for (int e = 0; e < edits; ++e) {
            // The size is never 0 here: the sample file has content, and cutting below leaves at
            // least one byte. Otherwise the remainder would divide by zero.
            const size_t at = rng() % b.size();
            switch (rng() % 4) {
            case 0: b[at] = static_cast<uint8_t>(rng()); break;
            case 1: b[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
            case 2: { // a large 64-bit value
                // Skips the edit when fewer than eight bytes are left, so the test does not write
                // past its own vector.
                if (at + 8 <= b.size()) {
                    uint8_t* p = b.data() + at;
                    packed::putU64(p, (uint64_t(rng()) << 32) | rng());
                }
                break;
            }
            // Cuts the file right after the chosen byte.
            default: b.resize(at + 1); break;
            }
        }
        attempt(b);
    }
    for (int iter = 0; iter < 500; ++iter) {
        std::vector<uint8_t> b(rng() % 300);
        for (auto& x : b) x = static_cast<uint8_t>(rng());
        // Every second input gets an index offset from 8 up to its own size, for example 8 to 20
        // for 20 bytes. Pure noise would nearly always fail at this first field.
        if (b.size() >= 8 && iter % 2) { // a plausible index offset, to get further in
            uint8_t* p = b.data();
            packed::putU64(p, 8 + rng() % (b.size() - 7));
        }
        attempt(b);
    }
    logLevel = savedLevel;
    // Both counters must have moved, or the inputs would be testing only refusal or only reading.
    EXPECT_GT(refused, 0);
    EXPECT_GT(read, 0);
}

// Random bodies behind a valid type id: unpackBuffer() may return null, throw a VellimException or
// build a buffer, and what it builds must pack again into the size it reports.
TEST(UnpackBufferRobustness, RandomBytesForEveryType) {
    std::mt19937 rng(99);
    const int savedLevel = logLevel;
    logLevel = 0;
    for (int id : {1, 3, 4, 5, 6, 7, 8, 11, 14, 15, 21, 22, 24, 25}) {
        for (int iter = 0; iter < 300; ++iter) {
            std::vector<uint8_t> b(rng() % 200);
            for (auto& x : b) x = static_cast<uint8_t>(rng());
            if (b.size() >= 4) {
                uint8_t* p = b.data();
                packed::putI32(p, id);
            }
            if (b.size() >= 28 && iter % 3 == 0) { // a count field that is nearly right
                // The count lies at offset 24 in a pose (id 3), at 20 for id 25 and at 12 in the
                // text and constraint forms. The size test above leaves room for four bytes even
                // at offset 24.
                uint8_t* p = b.data() + (id == 3 ? 24 : (id == 25 ? 20 : 12));
                // Counts from 0 to 7 often fit into 200 bytes, so the code behind the size check
                // is reached too.
                packed::putU32(p, static_cast<uint32_t>(rng() % 8));
            }
            try {
                auto buffer = unpackBuffer(b.data(), static_cast<uint32_t>(b.size()));
                if (buffer && id != 11) { // a background model stores nothing
                    std::vector<uint8_t> again(buffer->getPackedSize());
                    EXPECT_EQ(buffer->pack(again.data(), static_cast<uint32_t>(again.size())), again.size()) << id;
                }
            } catch (const VellimException&) {
            }
        }
    }
    logLevel = savedLevel;
}

// ------------------------------------------------------------ failing saves

TEST(DataBlockSave, DiskFullHalfWayKeepsPreviousFile) {
    const std::string path = tempPath("keep.data");
    DataTrack small("shot");
    fillSample(small);
    {
        DataBlockWriter w(path);
        small.serialize(w, 0, -1);
        ASSERT_TRUE(w.finish());
    }
    const auto previous = readBytes(path);

    // A big track that cannot fit into the size the process may write.
    DataTrack big("shot");
    // 2000 poses of 28 + 150 * 4 = 628 bytes are about 1.25 MB, far beyond the 256 KB allowed
    // below.
    const int i = big.addBufferTrack(BUFFER_TYPE_POSE, "poses", Rational{100, 1}, 0);
    for (int f = 0; f < 2000; ++f) {
        std::unique_ptr<Buffer> b = std::make_unique<PoseBuffer>(std::vector<float>(150, 1.f), f * 10000, 0);
        big.addBuffer(i, b);
    }
    big.consolidateAll();

    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default this signal ends the process when a write crosses the limit. Ignored, it lets the
    // write fail with an error that the writer can report.
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = old;
    // Only the soft limit is lowered, so the process may raise it again afterwards.
    lim.rlim_cur = 256 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
    bool finished;
    {
        DataBlockWriter w(path);
        ASSERT_TRUE(w.isOpen());
        big.serialize(w, 0, -1);
        // The result is kept and checked later, so the limit and the signal handler are restored
        // before the expectations run.
        finished = w.finish();
    }
    // The writer is gone by now, so its destructor also ran under the limit. Later tests need the
    // old limit to write their files.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(finished);
    EXPECT_EQ(readBytes(path), previous);
    // No temporary file is left beside it.
    const std::string dir = ::testing::TempDir();
    // Matches only this process's temporary files for this path, so leftovers of other runs cannot
    // fail the test.
    const std::string prefix = "datatrack_" + std::to_string(::getpid()) + "_keep.data.tmp";
    FILE* ls = popen(("ls " + dir).c_str(), "r");
    ASSERT_TRUE(ls);
    char line[512];
    while (fgets(line, sizeof(line), ls)) EXPECT_EQ(std::string(line).find(prefix), std::string::npos) << line;
    pclose(ls);
}

TEST(DataBlockSave, UnwritableFolderReportsFailure) {
    const std::string blocker = tempPath("blocker");
    writeBytes(blocker, {1, 2, 3});
    DataTrack t("x");
    // A path cannot continue below a plain file, so opening fails even for a user who may write
    // anywhere.
    DataBlockWriter w(blocker + "/sub.data"); // the folder is a plain file
    EXPECT_FALSE(w.isOpen());
    // Reports failure although the track holds no data, because the writer has no file.
    EXPECT_FALSE(t.serialize(w, 0, -1));
    EXPECT_FALSE(w.finish());
    EXPECT_EQ(readBytes(blocker), (std::vector<uint8_t>{1, 2, 3}));
}

} // namespace

// ------------------------------------------------------------ reading through the file window

namespace {

// Poses of 150 values over several read windows, with one pose larger than a
// window in the middle.
std::string windowedTrackFile(int frames, int bigFrame) {
    DataTrack t("m");
    const int i = t.addBufferTrack(BUFFER_TYPE_POSE, "poses", Rational{50, 1}, 0);
    for (int f = 0; f < frames; ++f) {
        // A quarter of the window size in floats fills one window, and 1000 more make the pose
        // 4000 bytes larger than any single window can hold.
        const size_t n = f == bigFrame ? size_t(DataBlockReader::READ_WINDOW_SIZE / 4 + 1000) : 150;
        std::vector<float> v(n);
        for (size_t d = 0; d < n; ++d) v[d] = float(f) + 0.001f * float(d);
        std::unique_ptr<Buffer> b = std::make_unique<PoseBuffer>(v, int64_t(f) * 20000, 0);
        t.addBuffer(i, b);
    }
    t.consolidateAll();
    const std::string path = tempPath("window.data");
    DataBlockWriter w(path);
    t.serialize(w, 0, -1);
    // finish() is called explicitly because the destructor could not report a failed save.
    EXPECT_TRUE(w.finish());
    return path;
}

// False for an empty slot, a wrong number of values or a wrong value. Exact comparison works
// because the same float expression produced the stored numbers.
bool holdsFrame(const std::shared_ptr<const DataBuffer>& track, int f, int bigFrame) {
    auto p = std::dynamic_pointer_cast<const PoseBuffer>(track->getFrame(f));
    if (!p) return false;
    const size_t n = f == bigFrame ? size_t(DataBlockReader::READ_WINDOW_SIZE / 4 + 1000) : 150;
    if (p->pose.size() != n) return false;
    // Every 37th value is enough to find a window read from the wrong place; the last value is
    // tested below, since the steps may miss it.
    for (size_t d = 0; d < n; d += 37)
        if (p->pose[d] != float(f) + 0.001f * float(d)) return false;
    return p->pose.back() == float(f) + 0.001f * float(n - 1);
}

} // namespace

// A file read through the window gives what the same bytes in memory give.
TEST(DataBlockWindow, FileSpanningManyWindowsReadsLikeTheImage) {
    constexpr int frames = 5000, big = 2500;
    const std::string path = windowedTrackFile(frames, big);
    const auto bytes = readBytes(path);
    // Makes sure the file needs several windows; otherwise the test would not exercise the change
    // from one to the next.
    ASSERT_GT(bytes.size(), 3 * DataBlockReader::READ_WINDOW_SIZE);
    DataBlockReader fromFile(path);
    DataBlockReader fromMemory(bytes.data(), bytes.size(), "memory");
    // The reader on the file and the reader on memory must both give every frame, so a difference
    // points to the window code.
    for (DataBlockReader* r : {&fromFile, &fromMemory}) {
        ASSERT_TRUE(r->openGroup("m"));
        DataTrack t;
        ASSERT_TRUE(t.deserialize(*r));
        auto track = t.getBuffer(0);
        ASSERT_TRUE(track);
        ASSERT_EQ(track->size(), frames);
        // Wrong frames are counted rather than expected one by one, so a misplaced window gives
        // one message and not thousands.
        int wrong = 0;
        for (int f = 0; f < frames; ++f)
            if (!holdsFrame(track, f, big)) ++wrong;
        EXPECT_EQ(wrong, 0);
    }
    std::remove(path.c_str());
}

// Truncated files are refused when opened, and a file that shrinks after it was
// opened keeps the frames before the cut and ends with a warning, never a crash.
TEST(DataBlockWindow, TruncatedAndShrinkingFilesAreRefusedCleanly) {
    constexpr int frames = 3000, big = 1500;
    const std::string path = windowedTrackFile(frames, big);
    const auto bytes = readBytes(path);
    const std::string cutPath = tempPath("window_cut.data");
    // Covers no data, a partial and a bare index offset, a cut in the frames and the loss of the
    // last byte.
    for (size_t n : {size_t(0), size_t(7), size_t(8), bytes.size() / 3, bytes.size() - 1}) {
        writeBytes(cutPath, std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(n)));
        try {
            DataBlockReader r(cutPath);
            ADD_FAILURE() << "a file cut to " << n << " bytes was read";
        } catch (const VellimException& e) {
            EXPECT_EQ(e.getCode(), -133) << n;
        }
    }
    // Cut while open: inside the first frame, inside the big frame, and just
    // after the last frame's data (only the index goes).
    DataBlockReader probe(bytes.data(), bytes.size(), "probe");
    probe.openGroup("m");
    const DataBlockGroup* g = probe.openGroup("poses");
    ASSERT_TRUE(g && !g->chunks.empty());
    // The frames end here and the group index follows, so a cut at this point removes no frame
    // data.
    const size_t dataEnd = size_t(g->chunks[0].offset + g->chunks[0].size);
    ASSERT_LT(dataEnd, bytes.size());
    for (size_t n : {size_t(100), bytes.size() / 2 + 1000, dataEnd}) {
        writeBytes(cutPath, bytes);
        // Opened while the file is whole, so the group tree is already in memory when the file
        // shrinks. Opening "m" therefore still works, and the loss shows only when frames are
        // read.
        DataBlockReader r(cutPath);
        ASSERT_EQ(::truncate(cutPath.c_str(), off_t(n)), 0);
        WarningCapture w;
        ASSERT_TRUE(r.openGroup("m"));
        DataTrack t;
        EXPECT_NO_THROW(t.deserialize(r));
        auto track = t.getBuffer(0);
        // Counts the frames from the start up to the first one that is not intact. With a cut at
        // 100 bytes that is 0, and the track itself may be missing.
        int kept = 0;
        if (track)
            for (int f = 0; f < track->size() && holdsFrame(track, f, big); ++f) ++kept;
        if (n == 100) {
            EXPECT_EQ(kept, 0);
        } else if (n < dataEnd) {
            EXPECT_GT(kept, 100) << n;
            EXPECT_LT(kept, frames) << n;
        } else {
            EXPECT_EQ(kept, frames);
        }
        // A warning is required only if frame data was lost; without the index at the end of the
        // file the frames still read whole.
        if (n < dataEnd) {
            EXPECT_FALSE(w.lines.empty()) << n;
        }
    }
    std::remove(cutPath.c_str());
    std::remove(path.c_str());
}
