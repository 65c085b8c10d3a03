/*
 * Pins down the packed byte form of the buffer types and the rules of their copies. Small builders
 * make buffers with known values; packOf() turns one into bytes, and roundTrip() feeds those bytes
 * to unpackBuffer(), which chooses the type from the id in the first four bytes. The tests then
 * compare sizes, single bytes and decoded fields, and damage counts or lengths to see that bad
 * input is refused. Warnings reach the tests through one file-wide pointer that a WarningCapture
 * sets for its lifetime.
 */
#include "core/buffer/ARTagBuffer.h"
#include "core/buffer/AnalogBuffer.h"
#include "core/buffer/BackgroundModelBuffer.h"
#include "core/buffer/ConstraintsBuffer.h"
#include "core/buffer/DoubleBuffer.h"
#include "core/buffer/ExtendedBuffer.h"
#include "core/buffer/ForcePlateBuffer.h"
#include "core/buffer/GaussImageBuffer.h"
#include "core/buffer/IMUBuffer.h"
#include "core/buffer/PoseBuffer.h"
#include "core/buffer/TextBuffer.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <limits>
#include <string>
#include <vector>

namespace {

// Captures warnings so that tests can check which were written.
std::vector<std::string>* capturedLines = nullptr;
// Keeps warnings only, so the exact line counts in the tests are not upset by messages of other
// levels. Without a live capture the pointer is null and the text is dropped.
void captureSink(int level, const std::string& text) {
    if (capturedLines && level == LOG_WARNING) capturedLines->push_back(text);
}
// Collects warnings from construction to the end of the scope. The target is one shared pointer,
// so captures must not overlap if both are to receive lines.
struct WarningCapture {
    std::vector<std::string> lines;
    WarningCapture() {
        capturedLines = &lines;
        addLogCallback(captureSink);
    }
    // The callback is removed before the pointer is cleared, and both happen before lines is
    // destroyed, so no message can be written into a dead vector.
    ~WarningCapture() {
        removeLogCallback(captureSink);
        capturedLines = nullptr;
    }
};

// Sizes the vector with getPackedSize() and expects pack() to report exactly that many bytes, so
// each use also checks that the two agree.
std::vector<uint8_t> packOf(const Buffer& b) {
    std::vector<uint8_t> bytes(b.getPackedSize());
    EXPECT_EQ(b.pack(bytes.data(), static_cast<uint32_t>(bytes.size())), bytes.size());
    return bytes;
}

// The result has the base type, so callers find out by dynamic_cast whether the id led to the
// right class. It is null when unpackBuffer() refuses the bytes.
std::unique_ptr<Buffer> roundTrip(const Buffer& b) {
    const auto bytes = packOf(b);
    return unpackBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// The arguments are the values, the timestamp and the length; the length of 0 shows up as "Length:
// 0" in the text test.
PoseBuffer samplePose() { return PoseBuffer({0.5f, 1.0f, -2.0f}, 1000, 0); }

// Tags get the ids 40, 41 and so on, with values that depend on the index so that mixed-up records
// show. For i = 1 the tag has id 41, position[0] 1.5 and extra[51] 10; the same index also goes
// into header[1] and values[7] of a detection.
ARTagBuffer sampleTags(int tagCount, int detections) {
    ARTagBuffer::TagMap map;
    for (int i = 0; i < tagCount; ++i) {
        ARTag t;
        t.id = 40 + i;
        t.position[0] = 1.5f * i;
        t.rotation[2] = -0.25f;
        t.extra[0] = 7;
        t.extra[51] = uint8_t(9 + i);
        map[t.id] = t;
    }
    std::vector<ARTagDetection> d(static_cast<size_t>(detections));
    for (int i = 0; i < detections; ++i) {
        d[i].header[1] = i;
        d[i].values[7] = 0x0102030405060708ull + i;
    }
    return ARTagBuffer(77, map, d);
}

// Uses a different value for nearly every field, including a negative actor, so that swapped or
// skipped fields would not compare equal. The label is there to show what packing leaves out.
Constraint sampleConstraint(int type) {
    Constraint c;
    c.type = type;
    c.originActor = 2;
    c.originJoint = 5;
    c.originOffset[1] = 3.5f;
    c.targetActor = -1;
    c.targetJoint = 9;
    c.vector[2] = -1;
    c.value = 0.75f;
    c.rotation[3] = 1;
    c.weight = 2;
    c.label = "kept only in memory";
    return c;
}

// ------------------------------------------------------------ packed sizes

struct SizeCase {
    const char* name;
    // Builds the buffer on demand, so the table can hold different classes behind one signature.
    std::function<std::unique_ptr<Buffer>()> make;
    uint32_t size;
};

TEST(BufferPackedForm, SizesMatchTheFormat) {
    // Worked sizes: a text is 12 header bytes, a 4-byte length and the characters, so "abc" takes
    // 19. An analog buffer is 24 plus 4 per value, a pose 28 plus 4 per value. Two tags and three
    // detections take 20 + 2 * 80 + 3 * 72 = 396, and two constraints 16 + 2 * 77 = 170.
    const SizeCase cases[] = {
        {"base", [] { return std::make_unique<Buffer>(2, 5); }, 12},
        {"double", [] { return std::make_unique<DoubleBuffer>(5, 2.5); }, 20},
        {"extended", [] { return std::make_unique<ExtendedBuffer>(12, 5, 9); }, 20},
        {"text abc", [] { return std::make_unique<TextBuffer>(1, "abc"); }, 19},
        {"analog 0", [] { return std::make_unique<AnalogBuffer>(1); }, 24},
        {"analog 3",
         [] {
             auto a = std::make_unique<AnalogBuffer>(1);
             a->values = {1, 2, 3};
             return a;
         },
         36},
        {"force plate", [] { return std::make_unique<ForcePlateBuffer>(1); }, 44},
        {"imu", [] { return std::make_unique<IMUBuffer>(1); }, 97},
        {"artag 1+0", [] { return std::make_unique<ARTagBuffer>(sampleTags(1, 0)); }, 100},
        {"artag 2+3", [] { return std::make_unique<ARTagBuffer>(sampleTags(2, 3)); }, 20 + 160 + 216},
        {"constraints 2",
         [] {
             return std::make_unique<ConstraintsBuffer>(std::vector<Constraint>{sampleConstraint(2), sampleConstraint(16)},
                                                        3);
         },
         170},
        {"pose 3", [] { return std::make_unique<PoseBuffer>(samplePose()); }, 40},
        {"pose 0", [] { return std::make_unique<PoseBuffer>(); }, 28},
        {"background", [] { return std::make_unique<BackgroundModelBuffer>(); }, 12},
    };
    for (const SizeCase& c : cases) {
        auto b = c.make();
        EXPECT_EQ(b->getPackedSize(), c.size) << c.name;
        // Lets the plain Buffer with its 12 bytes through but leaves out the background model,
        // which also reports 12 and whose type id is 11.
        if (c.size > 12 || b->typeId == 2) {
            // The fill value makes a partial write visible: after a refused pack() the first byte
            // must still be 0xAA.
            std::vector<uint8_t> room(c.size + 8, 0xAA);
            EXPECT_EQ(b->pack(room.data(), c.size - 1), 0u) << c.name << ": too little room";
            EXPECT_EQ(room[0], 0xAA) << c.name << ": nothing written";
            EXPECT_EQ(b->pack(room.data(), c.size), c.size) << c.name;
        }
    }
}

TEST(BufferPackedForm, HeaderAndDoubleBytesAreLittleEndian) {
    DoubleBuffer d(5, 2.5);
    const auto bytes = packOf(d);
    // Four bytes of type id 14, eight of timestamp 5, eight of the value. 2.5 is
    // 0x4004000000000000 as a double, so its only nonzero bytes, 0x04 and 0x40, come last.
    const std::vector<uint8_t> expected = {14, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x04, 0x40};
    EXPECT_EQ(bytes, expected);
    DoubleBuffer back;
    // unpack() returns the number of bytes it used, and 0 when it refuses.
    EXPECT_EQ(back.unpack(bytes.data(), 20), 20u);
    EXPECT_EQ(back.timestamp, 5);
    EXPECT_EQ(back.value, 2.5);
}

TEST(BufferPackedForm, PoseBytesFollowTheLayout) {
    // The timestamp has eight different bytes, so a wrong byte order or a shifted field cannot go
    // unnoticed.
    PoseBuffer p({0.5f, 1.0f, -2.0f}, 0x0102030405060708LL, -3);
    const auto b = packOf(p);
    ASSERT_EQ(b.size(), 40u);
    // The get functions move q forward, so the order of the checks below is the order of the
    // fields: 4 + 8 + 8 + 4 + 4 bytes and then three floats, 40 in all.
    const uint8_t* q = b.data();
    EXPECT_EQ(packed::getI32(q), 3);
    EXPECT_EQ(packed::getI64(q), 0x0102030405060708LL);
    EXPECT_EQ(packed::getI64(q), -3);
    EXPECT_EQ(packed::getI32(q), 0);
    EXPECT_EQ(packed::getU32(q), 3u);
    EXPECT_EQ(packed::getF32(q), 0.5f);
    EXPECT_EQ(packed::getF32(q), 1.0f);
    EXPECT_EQ(packed::getF32(q), -2.0f);
}

// ------------------------------------------------------------ round trips

TEST(BufferRoundTrip, EveryStoredTypeComesBackEqual) {
    {
        // A negative timestamp has to keep its sign on the way through the eight packed bytes.
        auto b = roundTrip(DoubleBuffer(-7, 3.25));
        auto* d = dynamic_cast<DoubleBuffer*>(b.get());
        ASSERT_TRUE(d);
        EXPECT_EQ(d->timestamp, -7);
        EXPECT_EQ(d->value, 3.25);
    }
    {
        // The zero inside the text shows that the stored length decides where it ends. The
        // explicit 3 is needed because a string built from the literal alone would stop after "a".
        auto b = roundTrip(TextBuffer(11, std::string("a\0b", 3)));
        auto* t = dynamic_cast<TextBuffer*>(b.get());
        ASSERT_TRUE(t);
        EXPECT_EQ(t->text, std::string("a\0b", 3));
    }
    {
        AnalogBuffer a(33);
        a.deviceId = -5;
        a.values = {1.5f, -2.5f, 1e30f};
        auto b = roundTrip(a);
        auto* r = dynamic_cast<AnalogBuffer*>(b.get());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->timestamp, 33);
        EXPECT_EQ(r->deviceId, -5);
        EXPECT_EQ(r->values, a.values);
    }
    {
        IMUBuffer m(44);
        // The groups start at different numbers, acceleration with 1, 2, 3 and angularRate with 2,
        // 3, 4, so two swapped groups would not compare equal.
        for (int i = 0; i < 4; ++i) m.orientation[i] = 0.1f * i;
        for (int i = 0; i < 3; ++i) {
            m.acceleration[i] = 1.f + i;
            m.angularRate[i] = 2.f + i;
            m.magneticField[i] = 3.f + i;
            m.position[i] = 4.f + i;
            m.auxiliary[i] = 5.f + i;
        }
        // Needs more than 32 bits, so a device id cut to four bytes would come back different.
        m.deviceId = 0x123456789LL;
        m.flags = 0x11;
        auto b = roundTrip(m);
        auto* r = dynamic_cast<IMUBuffer*>(b.get());
        ASSERT_TRUE(r);
        EXPECT_EQ(std::memcmp(r->orientation, m.orientation, sizeof(m.orientation)), 0);
        EXPECT_EQ(std::memcmp(r->auxiliary, m.auxiliary, sizeof(m.auxiliary)), 0);
        EXPECT_EQ(std::memcmp(r->magneticField, m.magneticField, sizeof(m.magneticField)), 0);
        EXPECT_EQ(r->deviceId, m.deviceId);
        EXPECT_EQ(r->flags, 0x11);
        // A copy keeps every field too.
        auto c = m.copy();
        auto* mc = dynamic_cast<IMUBuffer*>(c.get());
        ASSERT_TRUE(mc);
        EXPECT_EQ(mc->deviceId, m.deviceId);
        EXPECT_EQ(mc->flags, m.flags);
        EXPECT_EQ(std::memcmp(mc->position, m.position, sizeof(m.position)), 0);
        EXPECT_EQ(std::memcmp(mc->acceleration, m.acceleration, sizeof(m.acceleration)), 0);
    }
    {
        const ARTagBuffer tags = sampleTags(2, 3);
        // The source is taken as a plain Buffer, so copy() and the packing calls are made through
        // the base class. The inner loop holds the unpacked buffer and the copy to the same
        // expectations.
        for (const Buffer* src : {static_cast<const Buffer*>(&tags)}) {
            auto b = roundTrip(*src);
            auto c = src->copy();
            for (Buffer* got : {b.get(), c.get()}) {
                auto* r = dynamic_cast<ARTagBuffer*>(got);
                ASSERT_TRUE(r);
                EXPECT_EQ(r->typeId, 21);
                EXPECT_EQ(r->timestamp, 77);
                ASSERT_EQ(r->tags.size(), 2u);
                EXPECT_EQ(r->tags.at(41).position[0], 1.5f);
                EXPECT_EQ(r->tags.at(41).extra[51], 10);
                ASSERT_EQ(r->detections.size(), 3u);
                EXPECT_EQ(r->detections[2].header[1], 2);
                EXPECT_EQ(r->detections[2].values[7], 0x0102030405060708ull + 2);
            }
        }
    }
    {
        // A type of 255 must come back as 255, neither refused nor turned into -1, and must not
        // disturb the record before it.
        Constraint bad = sampleConstraint(255);
        ConstraintsBuffer cb({sampleConstraint(2), bad}, 3);
        auto b = roundTrip(cb);
        auto* r = dynamic_cast<ConstraintsBuffer*>(b.get());
        ASSERT_TRUE(r);
        ASSERT_EQ(r->constraints.size(), 2u);
        EXPECT_EQ(r->constraints[1].type, 255);
        EXPECT_EQ(r->constraints[0].type, 2);
        EXPECT_EQ(r->constraints[0].originOffset[1], 3.5f);
        EXPECT_EQ(r->constraints[0].targetJoint, 9);
        EXPECT_EQ(r->constraints[0].weight, 2.f);
        // The label is no part of the packed record, so it is empty after unpacking, while copy()
        // below carries it over.
        EXPECT_TRUE(r->constraints[0].label.empty());
        // copy keeps the labels
        auto c = cb.copy();
        EXPECT_EQ(dynamic_cast<ConstraintsBuffer*>(c.get())->constraints[0].label, "kept only in memory");
    }
    {
        PoseBuffer p = samplePose();
        // getLength() returns this same field, so setting it after construction changes the length
        // that is packed.
        p.extendedValue = 10000;
        auto b = roundTrip(p);
        auto* r = dynamic_cast<PoseBuffer*>(b.get());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->timestamp, 1000);
        EXPECT_EQ(r->getLength(), 10000);
        EXPECT_EQ(r->getPose(), p.getPose());
    }
}

// The packed size alone tells the versions apart: 44 bytes have a 64-bit device id and six floats,
// 40 bytes a 32-bit id and six floats, 36 bytes a 32-bit id and five floats. pack() writes the
// 44-byte form whichever was read.
TEST(BufferRoundTrip, ForcePlateVersionsReadBySize) {
    WarningCapture quiet;
    // version 1, 40 bytes
    std::vector<uint8_t> v1(40);
    uint8_t* p = v1.data();
    packed::putI32(p, 22);
    packed::putI64(p, 99);
    packed::putU32(p, 0xFFFFFFF0u);
    for (int i = 0; i < 6; ++i) packed::putF32(p, 1.0f + i);
    auto b = unpackBuffer(v1.data(), 40);
    auto* fp = dynamic_cast<ForcePlateBuffer*>(b.get());
    ASSERT_TRUE(fp);
    EXPECT_EQ(fp->deviceId, 0xFFFFFFF0LL); // zero-extended
    EXPECT_EQ(fp->timestamp, 99);
    EXPECT_EQ(fp->force[0], 1.f);
    EXPECT_EQ(fp->moment[2], 6.f);
    const auto again = packOf(*fp);
    ASSERT_EQ(again.size(), 44u);
    ForcePlateBuffer v2(again.data(), 44);
    EXPECT_EQ(v2.deviceId, fp->deviceId);
    EXPECT_EQ(std::memcmp(v2.force, fp->force, sizeof(v2.force)), 0);
    EXPECT_EQ(std::memcmp(v2.moment, fp->moment, sizeof(v2.moment)), 0);

    // version 0, 36 bytes: no force x
    std::vector<uint8_t> v0(36);
    p = v0.data();
    packed::putI32(p, 22);
    packed::putI64(p, 1);
    packed::putU32(p, 3);
    // The five floats fill force[1], force[2] and the three moments, so 10 lands in force[1] and
    // 12 in moment[0], while force[0] stays 0.
    for (int i = 0; i < 5; ++i) packed::putF32(p, 10.0f + i);
    ForcePlateBuffer old(v0.data(), 36);
    EXPECT_EQ(old.force[0], 0.f);
    EXPECT_EQ(old.force[1], 10.f);
    EXPECT_EQ(old.force[2], 11.f);
    EXPECT_EQ(old.moment[0], 12.f);

    // any other size is refused
    std::vector<uint8_t> odd(43, 0);
    ForcePlateBuffer refused(1);
    // A marker value: if the refused unpack() had touched the buffer, the 5 would be gone.
    refused.force[0] = 5;
    EXPECT_EQ(refused.unpack(odd.data(), 43), 0u);
    EXPECT_EQ(refused.force[0], 5.f);
}

TEST(BufferRoundTrip, ShortOrOverlongBodiesAreRefusedWithoutChange) {
    AnalogBuffer a(1);
    a.values = {1, 2};
    auto bytes = packOf(a);
    // A count larger than the bytes hold.
    uint8_t* p = bytes.data() + 20;
    // The count follows 4 + 8 + 8 bytes. 0x40000000 floats of four bytes are 2^32 bytes, which
    // wraps to 0 in 32-bit arithmetic, so a size check done that way would let the count pass.
    packed::putU32(p, 0x40000000u);
    AnalogBuffer target(5);
    EXPECT_EQ(target.unpack(bytes.data(), static_cast<uint32_t>(bytes.size())), 0u);
    // The bytes carry timestamp 1, so the 5 still in place shows that not even the header was
    // taken over.
    EXPECT_EQ(target.timestamp, 5);
    EXPECT_TRUE(target.values.empty());

    PoseBuffer pose = samplePose();
    auto pb = packOf(pose);
    PoseBuffer fresh;
    // One byte short of the last float. The same object then accepts the full 40 bytes, so a
    // refusal leaves it usable.
    EXPECT_EQ(fresh.unpack(pb.data(), 39), 0u);
    EXPECT_EQ(fresh.timestamp, TIMESTAMP_DUMMY_VALUE);
    EXPECT_EQ(fresh.unpack(pb.data(), 40), 40u);

    TextBuffer t(1, "abc");
    auto tb = packOf(t);
    p = tb.data() + 12;
    // Added to the 16 bytes before the text, this length wraps to 15 in 32 bits, less than the 19
    // bytes at hand.
    packed::putU32(p, 0xFFFFFFFFu);
    TextBuffer tt;
    EXPECT_EQ(tt.unpack(tb.data(), static_cast<uint32_t>(tb.size())), 0u);

    ARTagBuffer tags = sampleTags(1, 1);
    auto ab = packOf(tags);
    p = ab.data() + 16;
    packed::putU32(p, 0x7FFFFFFFu);
    ARTagBuffer at;
    EXPECT_EQ(at.unpack(ab.data(), static_cast<uint32_t>(ab.size())), 0u);

    ConstraintsBuffer cb({sampleConstraint(2)}, 0);
    auto cbytes = packOf(cb);
    p = cbytes.data() + 12;
    packed::putU32(p, 0xFFFFFFFFu);
    ConstraintsBuffer ct;
    EXPECT_EQ(ct.unpack(cbytes.data(), static_cast<uint32_t>(cbytes.size())), 0u);
}

// Unpacking fills existing records in place. Record 0 takes type 2 from the bytes but keeps its
// label "mine"; record 1 is newly added, so its label is empty.
TEST(ConstraintsBuffer, UnpackKeepsLabelsOfExistingRecords) {
    ConstraintsBuffer src({sampleConstraint(2), sampleConstraint(16)}, 4);
    const auto bytes = packOf(src);
    Constraint named = sampleConstraint(8);
    named.label = "mine";
    ConstraintsBuffer target({named}, 0);
    EXPECT_EQ(target.unpack(bytes.data(), 170), 170u);
    ASSERT_EQ(target.constraints.size(), 2u);
    EXPECT_EQ(target.constraints[0].label, "mine");
    EXPECT_EQ(target.constraints[0].type, 2);
    EXPECT_TRUE(target.constraints[1].label.empty());
}

// ------------------------------------------------------------ the factory

TEST(UnpackBuffer, ShortAndUnknownInput) {
    std::vector<uint8_t> bytes(32, 0);
    // The type id and timestamp need 12 bytes, so 11 cannot even hold the header.
    EXPECT_EQ(unpackBuffer(bytes.data(), 11), nullptr);
    uint8_t* p = bytes.data();
    packed::putI32(p, 14);
    EXPECT_EQ(unpackBuffer(bytes.data(), 12), nullptr); // a double needs 20 bytes
    EXPECT_NE(unpackBuffer(bytes.data(), 20), nullptr);

    // The list includes 2 and 12, ids that Buffer and ExtendedBuffer objects carry in other tests;
    // unpackBuffer() treats them as unknown too.
    for (int id : {12, 2, 13, 16, 23, 99, -1}) {
        // A fresh capture for each id makes "exactly one warning" hold per id and not for the loop
        // as a whole.
        WarningCapture w;
        p = bytes.data();
        packed::putI32(p, id);
        EXPECT_EQ(unpackBuffer(bytes.data(), 32), nullptr) << id;
        ASSERT_EQ(w.lines.size(), 1u) << id;
        EXPECT_EQ(w.lines[0], "unknown buffer type " + std::to_string(id));
    }
}

TEST(UnpackBuffer, TypesThatComeBackWhateverTheBody) {
    // The filler would give a nonzero timestamp if the body were read, so the 0 expected below
    // shows that a background model takes nothing from the bytes after its id.
    std::vector<uint8_t> bytes(40, 0xEE);
    uint8_t* p = bytes.data();
    packed::putI32(p, 11);
    auto bg = unpackBuffer(bytes.data(), 40);
    auto* model = dynamic_cast<BackgroundModelBuffer*>(bg.get());
    ASSERT_TRUE(model);
    EXPECT_EQ(model->timestamp, 0);
    EXPECT_EQ(model->getCameraNumber(), 0);
    EXPECT_TRUE(model->getBackgroundImage().empty());
    EXPECT_TRUE(model->getOccluder().empty());

    // Constraints and AR tags come back even when their body is short.
    for (int id : {7, 21}) {
        // 14 bytes hold the header but not the 4-byte count after it. The timestamp stays 0
        // although 123 is packed, so the buffer comes back as constructed and the caller cannot
        // tell the refusal from a null pointer.
        std::vector<uint8_t> shortBody(14, 0);
        uint8_t* q = shortBody.data();
        packed::putI32(q, id);
        packed::putI64(q, 123);
        auto b = unpackBuffer(shortBody.data(), 14);
        ASSERT_TRUE(b) << id;
        EXPECT_EQ(b->typeId, id);
        EXPECT_EQ(b->timestamp, 0);
    }
    // Device samples come back empty from bad sizes.
    for (int id : {22, 24, 25}) {
        std::vector<uint8_t> shortBody(13, 0);
        uint8_t* q = shortBody.data();
        packed::putI32(q, id);
        packed::putI64(q, 5);
        auto b = unpackBuffer(shortBody.data(), 13);
        ASSERT_TRUE(b) << id;
        EXPECT_EQ(b->timestamp, 0);
    }
}

TEST(UnpackBuffer, TypesWithoutPackedFormRaise) {
    std::vector<uint8_t> bytes(40, 0);
    const std::pair<int, const char*> cases[] = {{9, "GaussImageBuffer: unpack is not implemented!"},
                                                 {10, "SimilarityBuffer::unpack not supported!"}};
    for (const auto& c : cases) {
        uint8_t* p = bytes.data();
        packed::putI32(p, c.first);
        try {
            unpackBuffer(bytes.data(), 40);
            // Reached only if nothing was thrown; FAIL() leaves the test here.
            FAIL() << c.first;
        } catch (const VellimException& e) {
            EXPECT_EQ(e.getCode(), -1);
            EXPECT_STREQ(e.what(), c.second);
        }
    }
    GaussImageBuffer g(videoframe_t{0, -1}, 0, 0, 0);
    EXPECT_THROW(g.getPackedSize(), VellimException);
    auto shared = std::make_shared<GaussImageBuffer>(videoframe_t{3, 4}, 1, 2, 5);
    // A similarity buffer has no frame of its own to report: camera 3 and frame 4 come from the
    // Gauss image it points to.
    SimilarityBuffer s(shared, 6);
    EXPECT_EQ(s.getVideoFrame().camera, 3);
    EXPECT_EQ(s.getVideoFrame().frame, 4);
    uint8_t room[64];
    EXPECT_THROW(s.pack(room, 64), VellimException);
    auto sc = s.copy();
    // The copy points to the same Gauss image instead of duplicating it.
    EXPECT_EQ(dynamic_cast<SimilarityBuffer*>(sc.get())->gaussImage, shared);
}

// ------------------------------------------------------------ base contract

TEST(BufferBase, SerialNumbersEndTimestampsAndCopies) {
    Buffer a(2, 10);
    Buffer b(2, 11);
    // Holds only while no other buffer is constructed between a and b, since construction takes
    // the next number.
    EXPECT_EQ(b.serialNumber, a.serialNumber + 1);
    EXPECT_EQ(a.endTimestamp, std::numeric_limits<int64_t>::max());
    a.endTimestamp = 50;
    auto c = a.copy();
    EXPECT_EQ(c->typeId, 2);
    EXPECT_EQ(c->timestamp, 10);
    // copy() starts with an open end again and does not take over the 50. The copy constructor of
    // PoseBuffer behaves differently and keeps the end timestamp.
    EXPECT_EQ(c->endTimestamp, std::numeric_limits<int64_t>::max());
    EXPECT_NE(c->serialNumber, a.serialNumber);
    EXPECT_EQ(c->reserved(), 0);

    ExtendedBuffer e(12, 3, 77);
    e.endTimestamp = 9;
    auto ec = e.copy();
    auto* ecp = dynamic_cast<ExtendedBuffer*>(ec.get());
    ASSERT_TRUE(ecp);
    EXPECT_EQ(ecp->typeId, 12);
    EXPECT_EQ(ecp->extendedValue, 77);
    EXPECT_EQ(ecp->endTimestamp, std::numeric_limits<int64_t>::max());

    const std::string text = a.getTextDescription();
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind("This is a default text description for base Buffer class.", 0), 0u);
    EXPECT_NE(text.find("\n\nTimestamp = "), std::string::npos);
    EXPECT_EQ(AnalogBuffer(1).getTextDescription(), "Analog Buffer");
    EXPECT_EQ(ForcePlateBuffer(1).getTextDescription(), "force plate buffer");
    EXPECT_EQ(IMUBuffer(1).getTextDescription(), "IMU buffer");
}

// ------------------------------------------------------------ pose buffer

TEST(PoseBuffer, TextForm) {
    EXPECT_EQ(samplePose().getTextDescription(),
              "PoseBuffer: \n\nTimestamp: 1000\nLength: 0\nSize: 3\n\n { 0.5 ,1 ,-2 }\n");
    EXPECT_EQ(PoseBuffer({}, 5, 20).getTextDescription(), "PoseBuffer: \n\nTimestamp: 5\nLength: 20\nSize: 0\n\n {  }\n");
    // Values are printed with six significant digits: 1.2345678 becomes 1.23457 and 100000000
    // becomes 1e+08.
    EXPECT_EQ(PoseBuffer({1.2345678f, 100000000.f}, 0, 0).getTextDescription(),
              "PoseBuffer: \n\nTimestamp: 0\nLength: 0\nSize: 2\n\n { 1.23457 ,1e+08 }\n");
}

// Sub-poses lie one after another in a single value array, and a record of id, offset and count
// marks where each one is. The test covers repeated ids, both ways of copying, and the two cases
// that warn but still keep the values.
TEST(PoseBuffer, SubposesAndCopies) {
    WarningCapture w;
    PoseBuffer p({}, 0, 0);
    p.addSubpose(7, {1, 2, 3});
    p.addSubpose(9, {4, 5});
    // Id 7 is already present, so this call changes nothing and gives no warning; the pose keeps
    // its five values.
    p.addSubpose(7, {8, 8, 8, 8});
    EXPECT_TRUE(w.lines.empty());
    ASSERT_EQ(p.getSubposes().size(), 2u);
    EXPECT_EQ(p.getPose(), (std::vector<float>{1, 2, 3, 4, 5}));
    EXPECT_EQ(p.getSubposes()[1].id, 9);
    EXPECT_EQ(p.getSubposes()[1].offset, 3u);
    EXPECT_EQ(p.getSubposes()[1].count, 2u);
    // The argument is the index of the sub-pose and not its id: index 1 is id 9 with values 4 and
    // 5.
    EXPECT_EQ(p.subposeValues(1)[1], 5.f);

    p.energy = 1.5f;
    p.endTimestamp = 42;
    PoseBuffer c(p);
    EXPECT_NE(c.serialNumber, p.serialNumber);
    EXPECT_EQ(c.energy, 1.5f);
    EXPECT_EQ(c.endTimestamp, 42);
    ASSERT_EQ(c.getSubposes().size(), 2u);
    EXPECT_EQ(c.getSubposes()[1].offset, 3u);
    auto v = p.copy();
    auto* vp = dynamic_cast<PoseBuffer*>(v.get());
    ASSERT_TRUE(vp);
    EXPECT_EQ(vp->getSubposes().size(), 2u);
    EXPECT_NE(vp->serialNumber, c.serialNumber);

    PoseBuffer plain(std::vector<float>(10, 0.f), 0, 0);
    // The ten values belong to no sub-pose, which brings the warning, yet the new ones are
    // appended at offset 10 and make twelve.
    plain.addSubpose(3, {1, 1});
    ASSERT_EQ(w.lines.size(), 1u);
    EXPECT_EQ(w.lines[0], "Trying to add subposes to a non-subpose posebuffer!");
    EXPECT_EQ(plain.getPose().size(), 12u);
    EXPECT_EQ(plain.getSubposes()[0].offset, 10u);

    PoseBuffer gap({}, 0, 0);
    gap.addSubpose(1, {1, 2});
    gap.pose.push_back(3); // values outside every sub-pose
    // The copy finds two values covered out of three. It warns, but takes over the uncovered value
    // as well.
    PoseBuffer gc(gap);
    ASSERT_EQ(w.lines.size(), 2u);
    EXPECT_EQ(w.lines[1], "Posebuffer with subposes found that do not cover all coefficients!");
    EXPECT_EQ(gc.getPose().size(), 3u);
}

} // namespace
