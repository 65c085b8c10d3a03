/*
 * Checks the device number kept per thread, the process-wide device selection with its task locks,
 * and the texts about CUDA support. The manager is one shared instance, so a selection outlasts
 * the test that makes it.
 */
#include "core/image/ComputeDevices.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

TEST(ComputeDevices, ThreadAssignments) {
    // A fresh thread starts at -1 and keeps the assignment away from the thread that runs the
    // other tests. The nested thread shows that the number is not inherited.
    std::thread([] {
        EXPECT_EQ(ComputeDeviceManager::getThreadDevice(), -1);
        ComputeDeviceManager::setThreadDevice(2);
        EXPECT_EQ(ComputeDeviceManager::getThreadDevice(), 2);
        ComputeDeviceManager::setThreadDevice(-1); // negative: no change
        EXPECT_EQ(ComputeDeviceManager::getThreadDevice(), 2);
        std::thread([] { EXPECT_EQ(ComputeDeviceManager::getThreadDevice(), -1); }).join();
    }).join();
}

TEST(ComputeDevices, SelectionIsTheMainProcessorOnly) {
    ComputeDeviceManager::selectDevices({0, 1});
    ComputeDeviceManager& m = ComputeDeviceManager::instance();
    EXPECT_TRUE(m.devicesSelected());
    EXPECT_EQ(m.selectedDevices(), std::vector<int32_t>{-1});
    EXPECT_EQ(m.taskLockCount(), 5u);
    for (const char* task :
         {"gridOpt_init", "gaussOpt_similarity", "bpDataCuda_upload", "img_download", "bpDetector_multisampling"})
        EXPECT_NE(m.taskLock(task, -1), nullptr) << task;
    auto lock = m.taskLock("img_download", -1);
    ComputeDeviceManager::selectDevices({3});
    EXPECT_EQ(m.taskLock("img_download", -1), lock); // second call changes nothing
    // Device 0 was requested but never selected, so it has no lock.
    EXPECT_EQ(m.taskLock("img_download", 0), nullptr);
}

TEST(ComputeDevices, Texts) {
    std::string text;
    EXPECT_FALSE(ComputeDeviceManager::noCudaMessage(text));
    EXPECT_EQ(text, "This version is built without CUDA support.");
    EXPECT_EQ(ComputeDeviceManager::cudaVersionText(), "11.4");
}

} // namespace
