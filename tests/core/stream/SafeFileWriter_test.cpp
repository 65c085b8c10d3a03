// The refusals SafeFileWriter notes reach the refusal watches of the thread
// that wrote, the outer ones of nested watches too, and no other thread's.
#include "core/stream/SafeFileWriter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

#include "platform/WriteRefusal.h"

TEST(SafeFileWriter, ARefusedWriteIsNotedForTheWritingThreadsWatchesOnly) {
    const std::string folder = ::testing::TempDir() + "/safefilewriter_" + std::to_string(::getpid());
    const std::string missing = folder + "/no such folder";
    platform::WriteRefusalWatch outer;
    {
        // Another thread's refusal is not this thread's.
        std::thread other([&] {
            SafeFileWriter w;
            EXPECT_FALSE(w.open(missing + "/other.txt"));
        });
        other.join();
        EXPECT_FALSE(outer.refused());

        platform::WriteRefusalWatch inner;
        SafeFileWriter first, second;
        EXPECT_FALSE(first.open(missing + "/first.txt"));
        EXPECT_FALSE(second.open(missing + "/second.txt"));
        // The first refusal, under the target's name, with the system's text.
        EXPECT_EQ(inner.first().path, missing + "/first.txt");
        EXPECT_EQ(inner.first().error, ENOENT);
        EXPECT_EQ(inner.first().text(), missing + "/first.txt: " + std::strerror(ENOENT));
    }
    EXPECT_EQ(outer.first().path, missing + "/first.txt");

    // A write that succeeds notes nothing.
    platform::WriteRefusalWatch clean;
    SafeFileWriter ok;
    const std::string fine = ::testing::TempDir() + "/safefilewriter_fine_" + std::to_string(::getpid());
    ASSERT_TRUE(ok.open(fine));
    ASSERT_GE(std::fputs("fine\n", ok.file()), 0);
    EXPECT_TRUE(ok.commit());
    EXPECT_FALSE(clean.refused());
    std::remove(fine.c_str());
}
