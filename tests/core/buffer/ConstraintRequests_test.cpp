/*
 * Packs constraint requests into bytes as a sender would and checks the constraints that
 * ConstraintsBuffer builds from them for one skeleton. A request can yield an offset constraint, a
 * rotation constraint, both, or nothing when its actor or joint does not match.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "../skeleton/SkeletonTestUtil.h"
#include "core/buffer/ConstraintsBuffer.h"

namespace {

// Appends one record of fixed size. nameLength counts the terminator when one is wanted, and p
// then skips the whole name field, so the numbers after it stay in place for names of any length
// that fits.
void putRequest(std::vector<uint8_t>& out, int32_t id, const char* name, size_t nameLength, Float3 pos, Float3 deg,
                float weight, bool usePos, bool useRot) {
    uint8_t rec[ConstraintsBuffer::REQUEST_SIZE] = {0};
    uint8_t* p = rec;
    packed::putI32(p, id);
    std::memcpy(p, name, nameLength);
    p += ConstraintsBuffer::REQUEST_NAME_SIZE;
    for (float v : pos) packed::putF32(p, v);
    for (float v : deg) packed::putF32(p, v);
    packed::putF32(p, weight);
    packed::putU8(p, usePos);
    packed::putU8(p, useRot);
    out.insert(out.end(), rec, rec + sizeof(rec));
}

} // namespace

TEST(ConstraintRequests, BuildsOffsetAndRotationConstraints) {
    auto s = skeltest::makeHumanoid();
    assignActorId(s, 2);
    // Five requests give three constraints: the first gives two, the second names actor 5 instead
    // of 2, the third and fourth name no known joint, and the fifth gives a rotation only.
    std::vector<uint8_t> req;
    putRequest(req, 2, "LeftHand", 9, {1, 2, 3}, {0, 0, 90}, 0.5f, true, true);
    putRequest(req, 5, "LeftHand", 9, {0, 0, 0}, {0, 0, 0}, 1, true, false);
    putRequest(req, 2, "Nowhere", 8, {0, 0, 0}, {0, 0, 0}, 1, true, false);
    // A name that fills its field without a terminator is read up to the field's end.
    putRequest(req, 2, "LeftHandLeftHandLeftHand", 24, {0, 0, 0}, {0, 0, 0}, 1, true, false);
    putRequest(req, 2, "Head", 5, {0, 0, 0}, {90, 90, 0}, 2, false, true);
    ConstraintsBuffer b(req.data(), req.size() / ConstraintsBuffer::REQUEST_SIZE, s, 77);
    EXPECT_EQ(b.timestamp, 77);
    ASSERT_EQ(b.constraints.size(), 3u);
    const Constraint& off = b.constraints[0];
    EXPECT_EQ(off.type, static_cast<int32_t>(ConstraintType::OFFSET));
    EXPECT_EQ(off.originActor, 2);
    EXPECT_EQ(off.originJoint, s->getJointIndex("LeftHand_rz"));
    EXPECT_EQ(off.targetJoint, -1);
    EXPECT_EQ(off.vector, (std::array<float, 3>{1, 2, 3}));
    EXPECT_EQ(off.weight, 0.5f);
    const Constraint& rot = b.constraints[1];
    EXPECT_EQ(rot.type, static_cast<int32_t>(ConstraintType::ROTATION));
    // Rotations are stored as x, y, z, w. A turn of 90 degrees about z has sin(45) in z and
    // cos(45) in w, both the square root of 0.5.
    const float h = std::sqrt(0.5f);
    EXPECT_NEAR(rot.rotation[2], h, 1e-6f);
    EXPECT_NEAR(rot.rotation[3], h, 1e-6f);
    // Rz * Ry * Rx of (90, 90, 0) degrees: y(90) after x(90) = (0.5, 0.5, -0.5, 0.5).
    const Constraint& head = b.constraints[2];
    EXPECT_EQ(head.originJoint, s->getJointIndex("Head_rz"));
    EXPECT_NEAR(head.rotation[0], 0.5f, 1e-6f);
    EXPECT_NEAR(head.rotation[1], 0.5f, 1e-6f);
    EXPECT_NEAR(head.rotation[2], -0.5f, 1e-6f);
    EXPECT_NEAR(head.rotation[3], 0.5f, 1e-6f);
}
