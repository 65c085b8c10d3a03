// The snap-result receiver and the meta-type its queued calls carry.
#include <gtest/gtest.h>

#include <QMetaObject>
#include <QMetaType>

#include "common/tracking/ActorInitializationReceiver.h"
#include "core/buffer/PoseBuffer.h"
#include "core/image/ImageBuffer.h"
#include "core/skeleton/Skeleton.h"

namespace {

// One image beside one null mask: the null entry has to survive as an entry.
multiposeData_t snapped() {
    multiposeData_t d;
    d.pose = std::make_shared<PoseBuffer>(std::vector<float>{1, 2}, 77, 1);
    d.images = {ImageBuffer::create(4, 4, true, 77, videoframe_t{1, 3}, FULL, false)};
    d.masks = {nullptr};
    d.energy = 0.5f;
    d.frame = 3;
    return d;
}

} // namespace

TEST(ActorInitializationReceiver, StoresTheSnapCalledByName) {
    registerActorInitializationMetaTypes();
    ActorInitializationReceiver r;
    auto skel = std::make_shared<Skeleton>();
    const multiposeData_t d = snapped();
    // The slot is looked up by its name and argument type names, and the call returns false when
    // none matches. A direct connection runs it before returning, so the fields can be read at
    // once.
    ASSERT_TRUE(QMetaObject::invokeMethod(&r, "snapPoseFinished", Qt::DirectConnection, Q_ARG(int, 42),
                                          Q_ARG(shotid_t, 9), Q_ARG(Skeleton_p, skel), Q_ARG(multiposeData_t, d)));
    VellimMutexLocker lock(r.mutex);
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.id_, 42);
    EXPECT_EQ(r.outputSkeleton, skel);
    EXPECT_EQ(r.snappedPoseData.pose, d.pose);
    EXPECT_EQ(r.snappedPoseData.images, d.images);
    EXPECT_EQ(r.snappedPoseData.masks.size(), 1u);
    EXPECT_EQ(r.snappedPoseData.energy, 0.5f);
    EXPECT_EQ(r.snappedPoseData.frame, 3);
}

TEST(ActorInitializationReceiver, PoseDataTravelsAsANamedMetaType) {
    registerActorInitializationMetaTypes();
    // The lookup by name gives UnknownType unless the registration above has taken place.
    const int id = QMetaType::type("multiposeData_t");
    ASSERT_NE(id, int(QMetaType::UnknownType));
    const multiposeData_t d = snapped();
    // A queued call copies its arguments through the meta-type.
    void* copy = QMetaType::create(id, &d);
    ASSERT_NE(copy, nullptr);
    const auto& c = *static_cast<const multiposeData_t*>(copy);
    // Equal pointers: the copy shares the buffers and does not duplicate them.
    EXPECT_EQ(c.pose, d.pose);
    EXPECT_EQ(c.images, d.images);
    EXPECT_EQ(c.frame, 3);
    // The empty container's default load factor has to come through the copy too.
    EXPECT_EQ(c.bodyParts.max_load_factor(), 1.0f);
    // Memory made by create is given back through the same meta-type, which runs the right
    // destructor.
    QMetaType::destroy(id, copy);
}
