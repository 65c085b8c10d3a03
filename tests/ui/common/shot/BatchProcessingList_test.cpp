#include "common/shot/BatchProcessingList.h"

#include <QSignalSpy>

#include <thread>
#include <vector>

#include "common/shot/ShotPaths.h"
#include "core/misc/SettingsAccess.h"
#include "core/misc/StringUtils.h"

namespace {
struct FreshQueue {
    FreshQueue() { BatchProcessingList::instance().clear(); }
    ~FreshQueue() { BatchProcessingList::instance().clear(); }
};
} // namespace

TEST(BatchProcessingList, AddsSortsAndSaves) {
    FreshQueue q;
    BatchProcessingList& list = BatchProcessingList::instance();
    QSignalSpy changed(&list, &BatchProcessingList::listChanged);
    list.add(0, "/p/walk/", BatchProcessingList::QUEST_RETRACK, 10, true);
    list.add(42, "/p/run", BatchProcessingList::QUEST_RECUT, 1, false);
    EXPECT_EQ(changed.count(), 1) << "notify off emits nothing for a new entry";
    const auto entries = list.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].directory, "/p/run") << "lower priority value first";
    EXPECT_EQ(entries[1].directory, "/p/walk") << "trailing separator dropped";
    EXPECT_EQ(entries[1].name, "walk");
    EXPECT_EQ(entries[0].shotId, 42u);
    EXPECT_EQ(entries[1].shotId, normalizeShotPath("/p/walk"));
    EXPECT_EQ(settingText("postProcessing/batchProcessingList", ""),
              "dir?/p/run|prio?1|quest?Recut|status?Waiting*dir?/p/walk|prio?10|quest?Retrack|status?Waiting");

    // Found again with or without the separator: the entry is updated, not doubled.
    list.add(0, "/p/walk/", BatchProcessingList::QUEST_RETRACK, 0, false);
    EXPECT_EQ(list.entries().size(), 2u);
    EXPECT_EQ(changed.count(), 2) << "an update emits whatever notify says";
    EXPECT_EQ(list.find("/p/walk/", BatchProcessingList::QUEST_RETRACK), 1) << "not re-sorted on update";
    EXPECT_EQ(list.find("/p/walk", BatchProcessingList::QUEST_RECUT), -1);
}

TEST(BatchProcessingList, NamesAndEdgeCases) {
    EXPECT_STREQ(BatchProcessingList::questName(7), "Download");
    EXPECT_STREQ(BatchProcessingList::questName(8), "unknown");
    EXPECT_STREQ(BatchProcessingList::statusName(-1), "unknown");
    FreshQueue q;
    BatchProcessingList& list = BatchProcessingList::instance();
    list.add(1, "///", BatchProcessingList::QUEST_EXPORT, 0, false);
    list.add(2, "shot", BatchProcessingList::QUEST_EXPORT, 0, false);
    const auto e = list.entries();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].directory, "");
    EXPECT_EQ(e[0].name, "");
    EXPECT_EQ(e[1].name, "shot");
    EXPECT_LT(e[0].id, e[1].id);
    EXPECT_EQ(BatchProcessingList::savedText({}), "");
}

TEST(BatchProcessingList, ConcurrentAddsOfOneDirectoryMakeOneEntry) {
    FreshQueue q;
    BatchProcessingList& list = BatchProcessingList::instance();
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&list, i] {
            list.add(0, i % 2 ? "/p/shot/" : "/p/shot", BatchProcessingList::QUEST_RETRACK, 1, true);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(list.entries().size(), 1u);
}

TEST(NormalizeShotPath, CleansBeforeHashing) {
    const std::string clean = "/data/project/take";
    const uint32_t expected = murmurHash3(clean.data(), clean.size(), 74565u);
    for (const char* spelling : {"/data/project/take", "/data/project/take/", "/data//project/./take",
                                 "/data/project/x/../take"})
        EXPECT_EQ(normalizeShotPath(spelling), expected) << spelling;
}
