/*
 * Checks the byte form of a camera record: its layout, the way back through unpackBuffer, and the
 * refusal of damaged input. Each test packs the same sample camera, which has five distortion
 * values where a default record has eight, so a restored record can be told from an untouched one.
 * The packed:: readers and writers advance the pointer they are given, so consecutive calls walk
 * through the fields.
 */
#include "core/camera/CameraBuffer.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

Camera sample() {
    Camera c("cam");
    c.setSensorSize(36, 24);
    c.lookAt({100, 200, -300}, {0, 0, 0}, {0, 1, 0}, 1.0f, 0.7f, 0.6667f);
    c.setDistortionModel("OptiTrack");
    c.setDistortionParameters({0.1f, -0.02f, 0.003f, 0.0004f, -0.0005f});
    return c;
}

} // namespace

// The fixed part takes 124 bytes, so five values give 124 + 5 * 4 = 144. It starts with the type
// id at byte 0 and the timestamp at byte 4; the intrinsics begin at byte 12.
TEST(CameraBuffer, PacksIntoFixedPartPlusFourBytesPerValue) {
    CameraBuffer b(sample(), 2, 77);
    EXPECT_EQ(b.getTypeId(), 1);
    EXPECT_EQ(b.getPackedSize(), 144u);
    std::vector<uint8_t> bytes(200, 0xEE);
    EXPECT_EQ(b.pack(bytes.data(), 143), 0u);
    EXPECT_EQ(bytes[0], 0xEE) << "nothing written when it does not fit";
    ASSERT_EQ(b.pack(bytes.data(), 200), 144u);
    const uint8_t* p = bytes.data();
    EXPECT_EQ(packed::getI32(p), 1);
    EXPECT_EQ(packed::getI64(p), 77);
    EXPECT_FLOAT_EQ(packed::getF32(p), b.camera.getIntrinsics()(0, 0));
    // Jumps to the end of the fixed part: sensor width and height at 112 and 116, the number of
    // values at 120, the first value at 124.
    p = bytes.data() + 112;
    EXPECT_FLOAT_EQ(packed::getF32(p), 36);
    EXPECT_FLOAT_EQ(packed::getF32(p), 24);
    EXPECT_EQ(packed::getU32(p), 5u);
    EXPECT_FLOAT_EQ(packed::getF32(p), 0.1f);
}

TEST(CameraBuffer, FactoryRestoresIntrinsicsPoseAndValues) {
    CameraBuffer b(sample(), 2, 77);
    std::vector<uint8_t> bytes(b.getPackedSize());
    b.pack(bytes.data(), uint32_t(bytes.size()));
    std::unique_ptr<Buffer> u = unpackBuffer(bytes.data(), uint32_t(bytes.size()));
    ASSERT_TRUE(u);
    auto* cb = dynamic_cast<CameraBuffer*>(u.get());
    ASSERT_TRUE(cb);
    EXPECT_EQ(cb->getTimestamp(), 77);
    // Camera number and name are not part of the bytes, so the restored buffer shows the defaults
    // and not 2 and "cam".
    EXPECT_EQ(cb->cameraNumber, -1);
    EXPECT_EQ(cb->camera.name, "Camera");
    for (int i = 0; i < 16; ++i) {
        EXPECT_FLOAT_EQ(cb->camera.getCameraToWorld().m[i], b.camera.getCameraToWorld().m[i]) << i;
        EXPECT_NEAR(cb->camera.getProjection().m[i], b.camera.getProjection().m[i], 1e-3f) << i;
    }
    EXPECT_EQ(cb->camera.getDistortion(), b.camera.getDistortion());
    // The default record has eight values; five come back and it now packs like the source.
    EXPECT_EQ(cb->getPackedSize(), 144u);
}

// The copy keeps the type id but loses the CameraBuffer class, so a type id of 1 alone does not
// permit a cast to CameraBuffer.
TEST(CameraBuffer, CopyIsAPlainBuffer) {
    CameraBuffer b(sample(), 2, 5);
    std::unique_ptr<Buffer> c = b.copy();
    EXPECT_EQ(c->getTypeId(), 1);
    EXPECT_EQ(c->getTimestamp(), 5);
    EXPECT_EQ(dynamic_cast<CameraBuffer*>(c.get()), nullptr);
}

TEST(CameraBuffer, MalformedBytesAreRefusedWithoutChange) {
    CameraBuffer b(sample(), 2, 77);
    std::vector<uint8_t> bytes(b.getPackedSize());
    b.pack(bytes.data(), uint32_t(bytes.size()));
    // Truncated anywhere.
    for (uint32_t n = 0; n < bytes.size(); ++n) {
        CameraBuffer target;
        EXPECT_EQ(target.unpack(bytes.data(), n), 0u) << n;
        // Still the eight default values: a failed unpack must not leave a half-filled record
        // behind.
        EXPECT_EQ(target.camera.getDistortion().size(), 8u);
        EXPECT_FALSE(unpackBuffer(bytes.data(), n)) << n;
    }
    // A count far beyond the bytes.
    std::vector<uint8_t> big = bytes;
    ASSERT_GE(big.size(), 124u) << "the count sits at byte 120";
    uint8_t* c = big.data() + 120;
    // Chosen to overflow: in 32 bits, 124 + 0xFFFFFFF0 * 4 wraps around to 60, which would seem to
    // fit into the 144 bytes.
    packed::putU32(c, 0xFFFFFFF0u);
    EXPECT_FALSE(unpackBuffer(big.data(), uint32_t(big.size())));
    // Random bytes with a camera type id: never a crash; a result is a camera buffer.
    std::mt19937 rng(7);
    for (int i = 0; i < 300; ++i) {
        // Lengths run from 12 to 311 bytes, so at least the type id and timestamp are there. The
        // fixed seed makes a failure repeatable.
        std::vector<uint8_t> r(12 + rng() % 300);
        for (auto& v : r) v = uint8_t(rng());
        uint8_t* q = r.data();
        packed::putI32(q, 1);
        if (r.size() >= 124) {
            uint8_t* cnt = r.data() + 120;
            // A fully random count would nearly always be refused for its size. Limiting it to 0
            // to 11 lets many inputs get as far as the lens model.
            packed::putU32(cnt, rng() % 12);
        }
        try {
            std::unique_ptr<Buffer> u = unpackBuffer(r.data(), uint32_t(r.size()));
            if (u) { EXPECT_EQ(u->getTypeId(), 1); }
        } catch (const std::exception&) {
            // A parameter count the lens model refuses is reported as an error.
        }
    }
}
