// Posing a bound state must not touch the heap. The operators below count every
// allocation of this test program; they forward to malloc and free.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "core/testutil/AllocationCount.h"

namespace orvanti_test {
// The constexpr constructor sets the counter during constant initialisation, before static
// constructors that allocate can run and count.
std::atomic<long> allocationCount{0};
}
using orvanti_test::allocationCount;

namespace {
void* countedAllocate(std::size_t size) {
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would turn a valid zero-size new into bad_alloc, so at
    // least one byte is requested.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new(std::size_t size) { return countedAllocate(size); }
void* operator new[](std::size_t size) { return countedAllocate(size); }
// Counts on its own instead of calling countedAllocate, because an exception leaving a noexcept
// function would end the program.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}
// Memory from the operators above comes from malloc, so each delete form must hand it to free.
// Releases are not counted.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

TEST(SkeletonStateAllocation, UpdateDoesNotAllocate) {
    auto skel = skeltest::makeHumanoid();
    ASSERT_EQ(skel->getNumJoints(), 70);
    Proxy p;
    p.jointIndex = 20;
    p.size = 30;
    skel->setProxies(std::vector<Proxy>(15, p), true);
    skel->addKeypointMarkers();
    Handle h;
    h.jointIndex = 10;
    skel->handles.assign(3, h);

    SkeletonState state(skel);
    std::vector<float> pose(static_cast<size_t>(skel->getNumDofs()), 0.1f);
    // Run before the count is read, so that buffers sized by a first pose stay out of the
    // measurement.
    state.update(pose);
    const long before = allocationCount.load();
    for (int i = 0; i < 50; ++i) {
        // Changes one dof per round, with the index wrapping at pose.size(), so no update repeats
        // the previous pose.
        pose[static_cast<size_t>(i % pose.size())] += 0.01f;
        state.update(pose);
        state.setFromReferenceSkeleton();
    }
    EXPECT_EQ(allocationCount.load() - before, 0);
    EXPECT_TRUE(state.isValid());
}
