/*
 * Exercises the two skeleton-related stream buffers through copying, packing and rebuilding from
 * bytes. A skeleton buffer can be copied but refuses every byte operation by throwing, while a
 * marker buffer has a real packed form: a 16-byte header followed by 36 bytes per marker. The
 * marker tests write that form, read it back directly and through unpackBuffer, then feed it
 * truncated, inflated and random bytes. Refusal there is reported by a return value of 0 or a null
 * buffer, not by an exception.
 */
#include <gtest/gtest.h>

#include <random>

#include "core/misc/VellimException.h"
#include "core/skeleton/MarkerBuffer.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonBuffer.h"
#include "core/skeleton/SkeletonTestUtil.h"

TEST(SkeletonBuffer, CopyAndRefusedPackedForm) {
    auto skel = skeltest::makeHumanoid();
    SkeletonBuffer buffer(skel, 1234);
    EXPECT_EQ(buffer.getTypeId(), 8);
    EXPECT_EQ(buffer.getEndTimestamp(), INT64_MAX);
    EXPECT_EQ(buffer.simpleSkeleton, nullptr);

    auto copy = buffer.copy();
    auto* sb = dynamic_cast<SkeletonBuffer*>(copy.get());
    ASSERT_NE(sb, nullptr);
    EXPECT_EQ(sb->getTimestamp(), 1234);
    EXPECT_NE(sb->getSerialNumber(), buffer.getSerialNumber());
    ASSERT_NE(sb->skeleton, nullptr);
    // The copy owns a separate skeleton with a higher uniqueId, so anything keyed by the id must
    // not treat the two as one.
    EXPECT_NE(sb->skeleton, skel);
    EXPECT_GT(sb->skeleton->uniqueId, skel->uniqueId);
    EXPECT_EQ(sb->skeleton->getNumJoints(), skel->getNumJoints());
    EXPECT_EQ(sb->skeleton->getNumDofs(), skel->getNumDofs());

    uint8_t bytes[64] = {};
    // Even a capacity of 0 must throw. MarkerBuffer::pack differs: it returns 0 when the space is
    // too small.
    for (uint32_t capacity : {0u, 12u, 64u}) {
        try {
            buffer.pack(bytes, capacity);
            FAIL();
        } catch (const VellimException& e) {
            EXPECT_STREQ(e.what(), "Not supported!");
            EXPECT_EQ(e.getCode(), -1);
        }
    }
    EXPECT_THROW(buffer.getPackedSize(), VellimException);
    EXPECT_THROW(buffer.unpack(bytes, 64), VellimException);

    // The factory cannot make a skeleton buffer from bytes.
    uint8_t* p = bytes;
    // The header starts with a 4-byte type id and an 8-byte timestamp. Type 8 is the id checked at
    // the top of this test.
    packed::putI32(p, 8);
    packed::putI64(p, 5);
    EXPECT_THROW(unpackBuffer(bytes, 64), VellimException);
}

namespace {
// Builds markers that differ by index, so a mixed-up order shows. For i = 1 the target is (1, 2.5,
// -3), joint 11, offset (0.5, -1, 7), type 1 and weight 0.5; these floats are exact, which lets
// the tests compare with equality.
Marker sampleMarker(int i) {
    Marker m;
    m.target = {float(i), 2.5f, -3};
    m.joint = 10 + i;
    m.offset = {0.5f, float(-i), 7};
    m.type = i % 4;
    m.weight = 0.25f * float(i + 1);
    m.camera = 3;
    m.size = 12;
    m.feature = 4;
    m.stopJoint = 2;
    return m;
}
} // namespace

TEST(MarkerBuffer, PackedFormRoundTrip) {
    MarkerBuffer buffer({sampleMarker(0), sampleMarker(1), sampleMarker(2)}, 77);
    buffer.fixedJoints = {1, 2};
    // 16 header bytes plus 3 markers of 36 bytes make 124. The fixed joints add nothing to the
    // size.
    ASSERT_EQ(buffer.getPackedSize(), 124u);
    std::vector<uint8_t> bytes(200, 0xEE);
    // One byte short is refused before the first byte is written, so the 0xEE filler is still
    // there.
    EXPECT_EQ(buffer.pack(bytes.data(), 123), 0u);
    EXPECT_EQ(bytes[0], 0xEE);
    ASSERT_EQ(buffer.pack(bytes.data(), 200), 124u);
    // Each getter moves p forward, so these reads must stay in the order of the packed fields:
    // type, timestamp, count, then the first marker's target and joint.
    const uint8_t* p = bytes.data();
    EXPECT_EQ(packed::getI32(p), 6);
    EXPECT_EQ(packed::getI64(p), 77);
    EXPECT_EQ(packed::getU32(p), 3u);
    EXPECT_EQ(packed::getF32(p), 0.0f);
    EXPECT_EQ(packed::getF32(p), 2.5f);
    EXPECT_EQ(packed::getF32(p), -3.0f);
    EXPECT_EQ(packed::getI32(p), 10);

    // Unpacking into a buffer that already holds one marker keeps its unpacked fields.
    Marker kept;
    kept.camera = 9;
    kept.pointId = 5;
    kept.size = 1.5f;
    MarkerBuffer target({kept}, 0);
    ASSERT_EQ(target.unpack(bytes.data(), 124), 124u);
    EXPECT_EQ(target.getTimestamp(), 77);
    ASSERT_EQ(target.markers.size(), 3u);
    EXPECT_EQ(target.markers[0].camera, 9);
    EXPECT_EQ(target.markers[0].pointId, 5);
    EXPECT_EQ(target.markers[0].size, 1.5f);
    for (int i = 0; i < 3; ++i) {
        const Marker& m = target.markers[static_cast<size_t>(i)];
        const Marker e = sampleMarker(i);
        EXPECT_EQ(m.target, e.target);
        EXPECT_EQ(m.joint, e.joint);
        EXPECT_EQ(m.offset, e.offset);
        EXPECT_EQ(m.type, e.type);
        EXPECT_EQ(m.weight, e.weight);
    }
    // Markers created by unpacking take default values for what is not packed: sampleMarker sets
    // feature 4 and stopJoint 2, yet both come back as -1.
    const Marker& added = target.markers[2];
    EXPECT_EQ(added.reserved0, 0);
    EXPECT_EQ(added.reserved1, -1);
    EXPECT_EQ(added.feature, -1);
    EXPECT_EQ(added.stopJoint, -1);
    EXPECT_EQ(added.otherStopJoint, -1);
    EXPECT_EQ(added.reserved2, -1);

    auto fromFactory = unpackBuffer(bytes.data(), 124);
    auto* mb = dynamic_cast<MarkerBuffer*>(fromFactory.get());
    ASSERT_NE(mb, nullptr);
    EXPECT_EQ(mb->markers.size(), 3u);

    auto copy = buffer.copy();
    auto* mc = dynamic_cast<MarkerBuffer*>(copy.get());
    ASSERT_NE(mc, nullptr);
    EXPECT_EQ(mc->getTimestamp(), 77);
    EXPECT_EQ(mc->markers.size(), 3u);
    // copy() carries the markers and timestamp but drops the fixed joints, although the source
    // holds two.
    EXPECT_TRUE(mc->fixedJoints.empty());
}

TEST(MarkerBuffer, RefusesDamagedInput) {
    MarkerBuffer buffer({sampleMarker(0), sampleMarker(1)}, 5);
    std::vector<uint8_t> bytes(buffer.getPackedSize());
    ASSERT_EQ(buffer.pack(bytes.data(), static_cast<uint32_t>(bytes.size())), bytes.size());
    // Two markers pack to 16 + 2 * 36 = 88 bytes, so this tries each length from 0 to 87. A cut on
    // a marker boundary, such as 52, must fail too because the count still says two.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        MarkerBuffer target(nullptr, 0, 0);
        std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<long>(cut));
        EXPECT_EQ(target.unpack(part.data(), static_cast<uint32_t>(part.size())), 0u) << cut;
        EXPECT_TRUE(target.markers.empty());
        EXPECT_EQ(unpackBuffer(part.data(), static_cast<uint32_t>(part.size())), nullptr);
    }
    // A count far beyond the bytes is refused before anything is allocated.
    for (uint32_t count : {3u, 0x10000000u, 0xFFFFFFFFu}) {
        std::vector<uint8_t> big(bytes);
        // The count sits after the type (4 bytes) and timestamp (8 bytes). A count of 3 would need
        // 124 bytes where 88 exist.
        uint8_t* p = big.data() + 12;
        packed::putU32(p, count);
        MarkerBuffer target(nullptr, 0, 0);
        EXPECT_EQ(target.unpack(big.data(), static_cast<uint32_t>(big.size())), 0u);
        EXPECT_TRUE(target.markers.empty());
    }
    std::mt19937 rng(7);
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<uint8_t> noise(rng() % 200);
        for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
        // Random bytes would rarely start with the marker type id, so it is stamped in to get the
        // noise past that field.
        if (noise.size() >= 4) {
            uint8_t* p = noise.data();
            packed::putI32(p, 6);
        }
        MarkerBuffer target(nullptr, 0, 0);
        const uint32_t read = target.unpack(noise.data(), static_cast<uint32_t>(noise.size()));
        EXPECT_LE(read, noise.size());
        if (read) {
            EXPECT_EQ(read, 16 + 36 * target.markers.size());
        }
    }
}

TEST(MarkerBuffer, TextDescription) {
    Marker m3 = sampleMarker(2);
    Marker m2 = sampleMarker(1);
    Marker none = sampleMarker(0);
    // Type 7 is neither 2D nor 3D. Such a marker is left out of the text but keeps its index, so
    // the list goes from 1 to 3.
    none.type = 7;
    MarkerBuffer buffer({m3, m2, none}, 0);
    buffer.addMarker({1, 2, 3}, 4, {5, 6, 7}, 8, 0.5f);
    const std::string text = buffer.getTextDescription();
    EXPECT_EQ(text.rfind("MarkerBuffer:\ntimestamp = ", 0), 0u);
    EXPECT_NE(text.find("0: 3d constraint\nconstraint position: (2.000000, 2.500000, -3.000000), value: 12, weight: "
                        "0.75, feature: 4\njoint index: 12, stopJoint: 2\noffset from joint: (0.500000, -2.000000, "
                        "7.000000)\n\n"),
              std::string::npos);
    EXPECT_NE(text.find("1: 2d constraint\nconstraint position: (1.000000, 2.500000), camera: 3, value: 12, weight: 0.5, "
                        "feature: 4\n"),
              std::string::npos);
    EXPECT_EQ(text.find("2: "), std::string::npos);
    EXPECT_NE(text.find("3: 3d constraint"), std::string::npos);
    // addMarker leaves stopJoint at -1, which the text prints as an unsigned 32-bit number.
    EXPECT_NE(text.find("joint index: 4, stopJoint: 4294967295\n"), std::string::npos);
    const Marker& added = buffer.markers.back();
    EXPECT_EQ(added.type, Marker::MARKER_3D);
    EXPECT_EQ(added.camera, -1);
    EXPECT_EQ(added.pointId, 8);
    EXPECT_EQ(added.orientation, (Float4{0, 0, 0, 1}));
}
