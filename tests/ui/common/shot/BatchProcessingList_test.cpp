/*
 * Checks the batch queue through its process-wide instance: how entries are matched, ordered,
 * saved as text and announced by listChanged. Tests that fill the queue hold a FreshQueue, since
 * entries would otherwise carry over from one test to the next. Expected texts are read back from
 * the setting that the list writes on its own, without an explicit save call. The last test covers
 * the path hash that supplies an entry's shot id when the caller passes 0.
 */
#include "common/shot/BatchProcessingList.h"

#include <QSignalSpy>

#include <thread>
#include <vector>

#include "common/shot/ShotPaths.h"
#include "core/misc/SettingsAccess.h"
#include "core/misc/StringUtils.h"

namespace {
// Empties the queue on both sides of a test. Declare it before any QSignalSpy, so that neither
// clear() is counted by the spy.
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
    // A shot id of 0 is replaced by the hash of the path without its trailing separator; the 42
    // given for the other entry is kept.
    EXPECT_EQ(entries[1].shotId, normalizeShotPath("/p/walk"));
    // Entries are joined by "*", fields by "|", and key and value by "?". They are saved in sorted
    // order, so priority 1 precedes 10 although it was added later.
    EXPECT_EQ(settingText("postProcessing/batchProcessingList", ""),
              "dir?/p/run|prio?1|quest?Recut|status?Waiting*dir?/p/walk|prio?10|quest?Retrack|status?Waiting");

    // Found again with or without the separator: the entry is updated, not doubled.
    list.add(0, "/p/walk/", BatchProcessingList::QUEST_RETRACK, 0, false);
    EXPECT_EQ(list.entries().size(), 2u);
    EXPECT_EQ(changed.count(), 2) << "an update emits whatever notify says";
    // The index stays 1 even though this call passed priority 0, lower than the 1 of /p/run.
    EXPECT_EQ(list.find("/p/walk/", BatchProcessingList::QUEST_RETRACK), 1) << "not re-sorted on update";
    // An entry is identified by directory and quest together, so the same folder with another
    // quest is not found.
    EXPECT_EQ(list.find("/p/walk", BatchProcessingList::QUEST_RECUT), -1);
}

TEST(BatchProcessingList, NamesAndEdgeCases) {
    EXPECT_STREQ(BatchProcessingList::questName(7), "Download");
    EXPECT_STREQ(BatchProcessingList::questName(8), "ReExport");
    // 9 is one past QUEST_REEXPORT, the last quest; numbers outside the range give "unknown"
    // instead of failing.
    EXPECT_STREQ(BatchProcessingList::questName(9), "unknown");
    EXPECT_STREQ(BatchProcessingList::statusName(-1), "unknown");
    FreshQueue q;
    BatchProcessingList& list = BatchProcessingList::instance();
    // Dropping the trailing separators leaves nothing of "///", yet the entry is still added, with
    // an empty directory and name.
    list.add(1, "///", BatchProcessingList::QUEST_EXPORT, 0, false);
    list.add(2, "shot", BatchProcessingList::QUEST_EXPORT, 0, false);
    const auto e = list.entries();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].directory, "");
    EXPECT_EQ(e[0].name, "");
    EXPECT_EQ(e[1].name, "shot");
    // Both have priority 0, so they stay in the order they were added, with ascending ids.
    EXPECT_LT(e[0].id, e[1].id);
    EXPECT_EQ(BatchProcessingList::savedText({}), "");
}

// The saved text holds the quest by name, so each name must map back to its own number. The loop
// relies on the quests being numbered from 0 without gaps.
TEST(BatchProcessingList, EverySavedQuestNameReadsBack) {
    for (int32_t q = 0; q <= BatchProcessingList::QUEST_REEXPORT; ++q) {
        const char* name = BatchProcessingList::questName(q);
        EXPECT_STRNE(name, "unknown") << q;
        EXPECT_EQ(BatchProcessingList::questType(name), q) << name;
    }
    EXPECT_EQ(BatchProcessingList::questType("unknown"), -1);
    EXPECT_EQ(BatchProcessingList::questType("reexport"), -1) << "names are compared exactly";
    FreshQueue q;
    BatchProcessingList& list = BatchProcessingList::instance();
    list.add(3, "/p/again", BatchProcessingList::QUEST_REEXPORT, 1, false);
    EXPECT_EQ(settingText("postProcessing/batchProcessingList", ""),
              "dir?/p/again|prio?1|quest?ReExport|status?Waiting");
}

TEST(BatchProcessingList, PanelOperationsRemoveResetAndFindByShot) {
    FreshQueue q;
    BatchProcessingList& list = BatchProcessingList::instance();
    list.add(1, "/p/a", BatchProcessingList::QUEST_RETRACK, 1, false);
    list.add(2, "/p/b", BatchProcessingList::QUEST_RECUT, 2, false);
    list.add(3, "/p/c", BatchProcessingList::QUEST_RESCALE, 3, false);
    // Shot 1 is queued a second time under another quest, which makes a fourth entry rather than
    // an update.
    list.add(1, "/p/a", BatchProcessingList::QUEST_RECUT, 4, false);
    QSignalSpy changed(&list, &BatchProcessingList::listChanged);
    // The list assigns the ids itself, so the test looks them up by directory and quest; -1 means
    // there is no such entry.
    const auto idOf = [&list](const char* dir, int32_t quest) {
        for (const auto& e : list.entries())
            if (e.directory == dir && e.questType == quest) return e.id;
        return -1;
    };

    // Failed and finished entries, then the panel puts the selected ones back.
    list.setShotStatus(2, BatchProcessingList::STATUS_FAILED, "no original");
    list.setShotStatus(3, BatchProcessingList::STATUS_FINISHED, nullptr);
    list.setShotStatus(1, BatchProcessingList::STATUS_PROCESSING, nullptr);
    EXPECT_EQ(changed.count(), 3);
    auto e = list.entries();
    ASSERT_EQ(e.size(), 4u);
    // Status outranks priority here: failed (2), processing (1), waiting (4), finished (3). The
    // finished entry comes last although its priority value is lower than that of the waiting one.
    EXPECT_EQ(e[0].directory, "/p/b");
    EXPECT_EQ(e[0].message, "no original");
    EXPECT_EQ(e[1].directory, "/p/a");
    EXPECT_EQ(e[1].questType, BatchProcessingList::QUEST_RETRACK);
    EXPECT_EQ(e[3].directory, "/p/c");

    BatchProcessingList::Entry found;
    ASSERT_TRUE(list.findShot(1, BatchProcessingList::QUEST_RETRACK, found));
    EXPECT_EQ(found.status, BatchProcessingList::STATUS_PROCESSING);
    // setShotStatus was given only the shot id, yet just one of the two entries of shot 1 changed:
    // the recut is still waiting.
    ASSERT_TRUE(list.findShot(1, BatchProcessingList::QUEST_RECUT, found));
    EXPECT_EQ(found.status, BatchProcessingList::STATUS_WAITING);
    EXPECT_FALSE(list.findShot(3, BatchProcessingList::QUEST_RECUT, found));

    const int processing = idOf("/p/a", BatchProcessingList::QUEST_RETRACK);
    // The result counts the entries actually changed: three ids go in, and only the failed and the
    // finished one are reset.
    EXPECT_EQ(list.resetToWaiting({idOf("/p/b", BatchProcessingList::QUEST_RECUT),
                                   idOf("/p/c", BatchProcessingList::QUEST_RESCALE), processing}),
              2)
        << "the entry being processed stays as it is";
    e = list.entries();
    EXPECT_EQ(e[0].directory, "/p/a") << "re-sorted: the processing entry comes first now";
    for (const auto& x : e) {
        if (x.id == processing) continue;
        EXPECT_EQ(x.status, BatchProcessingList::STATUS_WAITING) << x.directory;
        EXPECT_EQ(x.message, "") << x.directory;
    }
    // The reset also rewrote the setting, in the new order.
    EXPECT_EQ(settingText("postProcessing/batchProcessingList", ""), BatchProcessingList::savedText(e));
    // Later checks compare with this count, so they do not depend on how many signals the reset
    // emitted.
    const int before = changed.count();
    EXPECT_EQ(list.resetToWaiting({12345}), 0);
    EXPECT_EQ(changed.count(), before) << "nothing changed, nothing emitted";

    // Unlike the reset, remove() does accept the entry being processed. A second call with the
    // same id returns false and emits nothing.
    EXPECT_TRUE(list.remove(processing));
    EXPECT_EQ(list.entries().size(), 3u);
    EXPECT_EQ(list.find("/p/a", BatchProcessingList::QUEST_RETRACK), -1);
    EXPECT_EQ(changed.count(), before + 1);
    EXPECT_FALSE(list.remove(processing));
    EXPECT_EQ(changed.count(), before + 1);
    EXPECT_EQ(settingText("postProcessing/batchProcessingList", ""), BatchProcessingList::savedText(list.entries()));
}

// Looking for an entry and adding it must be one step under the list's lock; otherwise two threads
// could both miss the entry and both add it. Odd threads spell the folder with a trailing
// separator, so the match must also work on the cleaned path.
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
    // The hash is taken over the exact bytes of the clean path with a fixed seed, so a change to
    // the seed, the hash or the cleaning shows up here.
    const uint32_t expected = murmurHash3(clean.data(), clean.size(), 74565u);
    for (const char* spelling : {"/data/project/take", "/data/project/take/", "/data//project/./take",
                                 "/data/project/x/../take"})
        EXPECT_EQ(normalizeShotPath(spelling), expected) << spelling;
}
