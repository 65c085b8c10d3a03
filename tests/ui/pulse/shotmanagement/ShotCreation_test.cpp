// New shot directories and items: numbered names, cleaned directory names,
// the first metadata, refused parents and the uid generator.
#include <QTreeWidgetItem>

#include <cstdlib>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "ShotListTestSupport.h"
#include "common/shot/ShotPaths.h"
#include "io/shot/FileSystemDatabase.h"
#include "shotmanagement/CWPluginShotManagement.h"
#include "shotmanagement/ShotManagementPanelForm.h"
#include "shotmanagement/ShotTreeWidget.h"

using namespace shot_test;
using SM = CWPluginShotManagement;

namespace {

// Builds on the shared panel fixture and adds only the placeholder item that the creation calls
// turn into a shot.
class ShotCreationTest : public ShotManagementTest {
protected:
    // Makes an item marked itemIsNewShot but with no shot id, the state an entry is in before its
    // directory exists. addChild hands ownership to the parent, so callers keep a plain pointer
    // and never delete it.
    QTreeWidgetItem* placeholder(QTreeWidgetItem* parent, const char* text) {
        auto* item = new QTreeWidgetItem(QStringList(text));
        item->setData(0, SM::SHOT_DATA_ROLE, int(SM::itemIsNewShot));
        parent->addChild(item);
        return item;
    }
};

// The cases share one Session folder and run in order, so a directory made by one case still
// occupies its name for later ones.
TEST_F(ShotCreationTest, NewShotsTakeTheFirstFreeNumberAndKeepTheTypedName) {
    mkdir("Session/Walk");
    mkdir("Session/Walk_002");
    mkdir("Session/Run_007");
    makePanel(root);
    QTreeWidgetItem* session = itemAt("Session");
    ASSERT_TRUE(session);
    // Typed "Walk" finds Walk and Walk_002 taken and becomes Walk_003. Typed "Run_007" counts on
    // from its own suffix to Run_008 rather than growing a second one. "a b?c" is free, so it gets
    // no number; only the directory has its space and question mark replaced.
    const struct {
        const char* typed;
        const char* text;
        const char* directory;
        const char* name;
    } cases[] = {
        {"Walk", "Walk_003", "Walk_003", "Walk_003"},
        {"Run_007", "Run_008", "Run_008", "Run_008"},
        {"a b?c", "a b?c", "a_b_c", "a b?c"},
    };
    for (const auto& c : cases) {
        QTreeWidgetItem* item = placeholder(session, "<new shot>");
        const shotid_t id = panel->addShotItem(item, c.typed, false);
        const std::string path = root + "/Session/" + c.directory;
        // The id is derived from the path, so matching it proves that the right directory was
        // used. Later lookups rely on this id, hence the assert.
        ASSERT_EQ(id, normalizeShotPath(path)) << c.typed;
        EXPECT_EQ(item->text(0).toStdString(), c.text);
        // Success turns the placeholder itself into the shot: its role changes and it receives the
        // id.
        EXPECT_EQ(item->data(0, SM::SHOT_DATA_ROLE).toInt(), int(SM::itemIsShot));
        EXPECT_EQ(item->data(0, SM::SHOT_DATA_ID).toULongLong(), id);
        EXPECT_EQ(panel->shotPaths[id], path);
        std::map<std::string, std::string> meta;
        ASSERT_TRUE(FileSystemDatabase::readMetaData(path + "/meta.txt", meta)) << c.typed;
        EXPECT_EQ(meta["Name"], c.name);
        // The path is kept out of meta.txt and lives only in the registry, where Filename is
        // checked below.
        EXPECT_EQ(meta.count("Filename"), 0u);
        // Uid is stored as hexadecimal text, so it must be parsed with base 16. A missing or empty
        // value makes stoull throw, which also fails the test.
        const uint64_t uid = std::stoull(meta["Uid"], nullptr, 16);
        EXPECT_EQ(panel->shotIdsByUid[uid], id);
        EXPECT_EQ(ShotMetaDataRegistry::instance().value(id, "Filename"), path);
        struct stat st;
        EXPECT_EQ(::stat((path + "/camera.calib").c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 0);
    }
    // Walk_002 existed as a plain folder: the first free number follows it.
    const auto created = panel->createShotDirectory("Walk_002", placeholder(session, "x"));
    // Walk_003 was taken by the first case of the loop, so the next free number is 4.
    EXPECT_EQ(created.name, "Walk_004");
}

TEST_F(ShotCreationTest, AParentWithoutPathIsRefusedInsteadOfTheFileSystemRoot) {
    makePanel(root);
    auto* orphanParent = new QTreeWidgetItem(QStringList("gone"));
    // No path is registered for this id, so the parent cannot be resolved. The log message prints
    // the id in hexadecimal without a prefix.
    orphanParent->setData(0, SM::SHOT_DATA_ID, QVariant::fromValue<qulonglong>(0x1234));
    panel->form->shotList->topLevelItem(0)->addChild(orphanParent);
    LogLines log;
    QTreeWidgetItem* item = placeholder(orphanParent, "<new shot>");
    // Id 0 is the result for "no shot created".
    EXPECT_EQ(panel->addShotItem(item, "zz_never_at_root", false), 0u);
    EXPECT_TRUE(log.contains("ShotManagement: parent directory 1234 does not exist"));
    struct stat st;
    // If an unknown parent counted as an empty path, joining it with the name would give
    // "/zz_never_at_root".
    EXPECT_NE(::stat("/zz_never_at_root", &st), 0);
    // A refused item keeps its placeholder role, so it does not pass for a shot.
    EXPECT_EQ(item->data(0, SM::SHOT_DATA_ROLE).toInt(), int(SM::itemIsNewShot));
}

TEST_F(ShotCreationTest, ADirectoryThatCannotBeMadeGivesNoShot) {
    // Permission bits do not stop root from writing, so the directory would be created and the
    // expected failure would not occur.
    if (::geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
    mkdir("Locked");
    makePanel(root);
    ::chmod((root + "/Locked").c_str(), 0555);
    // Mode 0555 still lets the folder be read and entered but not gain entries. The failure is
    // reported through an empty name, not an exception.
    const auto created = panel->createShotDirectory("new", placeholder(itemAt("Locked"), "x"));
    ::chmod((root + "/Locked").c_str(), 0755);
    EXPECT_TRUE(created.name.empty());
}

TEST_F(ShotCreationTest, AnEntryAfterAShotIsListedRightAfterItWithItsFirstMetadata) {
    makeShot("Session/Walk", {{"Name", "Walk"}});
    makeShot("Session/Run", {{"Name", "Run"}});
    makeShot("Top", {{"Name", "Top"}});
    makePanel(root);
    QTreeWidgetItem* walk = itemAt("Session/Walk");
    ASSERT_TRUE(walk);
    QTreeWidgetItem* session = walk->parent();

    // The typed name is numbered beside the entry; the new item follows it and
    // is selected.
    std::string name = "Walk";
    // The name is passed in and out: "Walk" goes in, and the numbered name actually used comes
    // back.
    QTreeWidgetItem* entry = panel->createShotEntryAfter(walk, true, name);
    ASSERT_TRUE(entry);
    EXPECT_EQ(name, "Walk_002");
    const std::string path = root + "/Session/Walk_002";
    EXPECT_EQ(entry->parent(), session);
    // The sorted tree (newest names first) places it; it stays beside the entry.
    EXPECT_EQ(std::abs(session->indexOfChild(entry) - session->indexOfChild(walk)), 1);
    EXPECT_EQ(entry->text(0).toStdString(), "Walk_002");
    EXPECT_EQ(entry->data(0, SM::SHOT_DATA_ROLE).toInt(), int(SM::itemIsShot));
    const shotid_t id = entry->data(0, SM::SHOT_DATA_ID).toULongLong();
    EXPECT_EQ(id, normalizeShotPath(path));
    EXPECT_EQ(entry->data(0, SM::SHOT_DATA_ACTORS).toInt(), 0);
    EXPECT_EQ(panel->shotPaths[id], path);
    EXPECT_EQ(panel->form->shotList->currentItem(), entry);
    ShotMetaDataRegistry& registry = ShotMetaDataRegistry::instance();
    EXPECT_EQ(registry.value(id, "Filename"), path);
    // Here the name equals the directory name, so the registry holds no "Name". The cleaned entry
    // at the end of this test shows the opposite case.
    EXPECT_EQ(registry.get(id).count("Name"), 0u) << "an unchanged name is not stored";
    const uint64_t uid = std::stoull(registry.value(id, "Uid"), nullptr, 16);
    EXPECT_TRUE(uid & (uint64_t(1) << 32));
    EXPECT_EQ(panel->shotIdsByUid[uid], id);
    struct stat st;
    EXPECT_EQ(::stat((path + "/camera.calib").c_str(), &st), 0);

    // An empty name takes the entry's text; without select the current item
    // stays; a cleaned name is stored as "Name".
    std::string empty;
    QTreeWidgetItem* second = panel->createShotEntryAfter(itemAt("Session/Run"), false, empty);
    ASSERT_TRUE(second);
    EXPECT_EQ(empty, "Run_002");
    // The first entry was selected on creation, so it must still be current after a call with
    // select set to false.
    EXPECT_EQ(panel->form->shotList->currentItem(), entry);
    std::string typed = "a b";
    QTreeWidgetItem* top = itemAt("Top");
    ASSERT_TRUE(top);
    QTreeWidgetItem* cleaned = panel->createShotEntryAfter(top, false, typed);
    ASSERT_TRUE(cleaned);
    EXPECT_EQ(cleaned->parent(), top->parent());
    // A top-level item has a null parent, so its neighbours must then be counted through the tree
    // widget.
    if (QTreeWidgetItem* parent = top->parent()) {
        EXPECT_EQ(std::abs(parent->indexOfChild(cleaned) - parent->indexOfChild(top)), 1);
    } else {
        QTreeWidget* tree = panel->form->shotList;
        EXPECT_EQ(std::abs(tree->indexOfTopLevelItem(cleaned) - tree->indexOfTopLevelItem(top)), 1);
    }
    const shotid_t cleanedId = cleaned->data(0, SM::SHOT_DATA_ID).toULongLong();
    EXPECT_EQ(panel->shotPaths[cleanedId], root + "/a_b");
    EXPECT_EQ(registry.value(cleanedId, "Name"), "a b");
}

TEST_F(ShotCreationTest, AnEntryWhoseDirectoryCannotBeMadeAddsNothing) {
    makePanel(root);
    auto* orphanParent = new QTreeWidgetItem(QStringList("gone"));
    // This id has no known path either, so directory creation fails before an item can be added.
    orphanParent->setData(0, SM::SHOT_DATA_ID, QVariant::fromValue<qulonglong>(0x4321));
    panel->form->shotList->topLevelItem(0)->addChild(orphanParent);
    QTreeWidgetItem* item = placeholder(orphanParent, "Walk");
    std::string name;
    EXPECT_EQ(panel->createShotEntryAfter(item, true, name), nullptr);
    // The one remaining child is the placeholder itself; a failed call leaves no half-made entry
    // beside it.
    EXPECT_EQ(orphanParent->childCount(), 1);
}

// Bit 32 is the lowest bit of the upper half, so setting it keeps that half from being zero. Both
// halves stay at or below 0x7fffffff, so each fits a positive signed 32-bit integer. The smallest
// uid that passes is 0x100000001.
TEST(ShotUid, TenThousandUidsHaveBit32SetAndNoZeroHalf) {
    std::set<uint64_t> seen;
    for (int i = 0; i < 10000; ++i) {
        const uint64_t uid = CWPluginShotManagement::newShotUid();
        EXPECT_TRUE(uid & (uint64_t(1) << 32));
        EXPECT_NE(uid & 0xffffffffu, 0u);
        EXPECT_LE(uid & 0xffffffffu, 0x7fffffffu);
        EXPECT_LE(uid >> 32, 0x7fffffffu);
        seen.insert(uid);
    }
    // Uids may repeat on rare occasions: at least 9991 distinct values out of 10000 pass, which
    // tolerates up to nine repeats.
    EXPECT_GT(seen.size(), 9990u);
}

} // namespace
