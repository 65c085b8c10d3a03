#pragma once
// Number of allocations made by this test program so far. The core test binary
// replaces the global allocation operators once (SkeletonStateAllocation_test.cpp)
// and counts every call here.
#include <atomic>

namespace orvanti_test {
extern std::atomic<long> allocationCount;
}
