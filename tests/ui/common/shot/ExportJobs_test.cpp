// The folder rule of the export jobs, without any panel: claims of one
// folder, however spelt, take turns; claims of other folders do not wait.
#include "common/shot/ExportJobs.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace {

// Waits for a condition another thread makes true; the deadline only stops a hung test.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

} // namespace

TEST(FolderClaim, OneFolderTakesTurnsAndOtherFoldersGoOn) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string shot = dir.path().toStdString() + "/shot";
    const std::string other = dir.path().toStdString() + "/other";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(shot)));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(other)));
    ASSERT_EQ(exportsWaitingForFolder(), 0);

    std::atomic<bool> secondHolds{false};
    std::promise<void> firstHolds, releaseFirst;
    std::thread first([&] {
        FolderClaim claim(shot);
        firstHolds.set_value();
        releaseFirst.get_future().wait();
    });
    firstHolds.get_future().wait();
    // The same folder spelt with "." and ".." waits for the first claim.
    std::thread second([&] {
        FolderClaim claim(other + "/../shot/./");
        secondHolds = true;
    });
    EXPECT_TRUE(eventually([] { return exportsWaitingForFolder() == 1; }));
    // Another folder does not wait.
    {
        FolderClaim claim(other);
        EXPECT_EQ(exportsWaitingForFolder(), 1);
    }
    EXPECT_FALSE(secondHolds.load());
    releaseFirst.set_value();
    first.join();
    second.join();
    EXPECT_TRUE(secondHolds.load());
    EXPECT_EQ(exportsWaitingForFolder(), 0);
}
