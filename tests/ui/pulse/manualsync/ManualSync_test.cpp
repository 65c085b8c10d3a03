// The manual sync panel: marks chosen by clicking a camera row and marking the
// shown frame become start offsets that keep each camera's sub-frame part,
// also for marks past the 32-bit range of microseconds (35.8 minutes); the
// offsets land in meta.txt.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTemporaryDir>
#include <QScrollArea>
#include <QTest>
#include <QTreeWidget>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "io/shot/FileSystemDatabase.h"
#include "manualsync/CWPluginManualSync.h"
#include "ui/pulse/MainWindowSupport_testutil.h"
#include "ui/pulse/camerapreview/CameraPreviewTestSupport.h"

using preview_test::Activation;
using preview_test::PreviewWindow;
using preview_test::SizedCamera;

namespace {

// The value of key in a meta.txt ("key<TAB>value" lines), read line by line.
std::string metaValue(const std::string& path, const std::string& key) {
    // A file that cannot be opened gives no lines, so it ends in "<missing>" just like an absent
    // key; a key stored with an empty value returns "" instead.
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // Only the first tab splits the line, so a value may hold further tabs; lines without a
        // tab are passed over, and the first match wins.
        const size_t tab = line.find('\t');
        if (tab != std::string::npos && line.substr(0, tab) == key) return line.substr(tab + 1);
    }
    return "<missing>";
}

// A shot in a temporary directory with one 64 x 48 camera per start offset. The shot owns the
// cameras, and the raw pointers in cameras stay usable only while it keeps them.
struct SyncShot {
    QTemporaryDir dir;
    std::shared_ptr<Shot> shot = std::make_shared<Shot>();
    std::vector<SizedCamera*> cameras;
    explicit SyncShot(const std::vector<int64_t>& startOffsets) {
        shot->framerate = Rational{100, 1};
        shot->directory = dir.path().toStdString();
        // Two and three offsets give different ids, but cases with the same number of cameras
        // share one. The destructor therefore erases the registry entry, or values such as
        // "StartOffset" would carry over into the next case.
        shot->shotId = 0x5151000000000001ull + startOffsets.size();
        ShotMetaDataRegistry::instance().setValue(shot->shotId, "Name", "sync take");
        for (size_t i = 0; i < startOffsets.size(); ++i) {
            auto* c = shot->adoptCamera(std::make_unique<SizedCamera>(int(i), 64, 48));
            c->setFramerate(Rational{100, 1});
            c->setStartTime(startOffsets[i]);
            cameras.push_back(c);
        }
    }
    ~SyncShot() { ShotMetaDataRegistry::instance().erase(shot->shotId); }
};

// Clicks the centre of a row as a user would. visualItemRect is in viewport coordinates, so the
// click goes to the viewport and not to the tree itself; the tree must be laid out and the row
// visible. A failed ASSERT here leaves this helper only, not the calling test.
void clickRow(QTreeWidget* tree, int row) {
    QTreeWidgetItem* item = tree->topLevelItem(row);
    ASSERT_TRUE(item);
    const QRect r = tree->visualItemRect(item);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
}

// The expected numbers follow one pattern. A camera's own time is its marked frame times 10000
// minus its old offset; its new offset is the largest own time minus its own, plus the old
// offset's remainder below one period. With old offset 12345 and marks 100 and 101, the own times
// are 987655 and 1010000, so the new offset is 22345 + 2345 = 24690, and 22345 holds 2 whole
// periods, the "behind" column.
TEST(ManualSyncPanel, MarksBecomeOffsetsThatKeepTheSubFramePart) {
    // Shot and cameras at 100 frames per second (a period of 10 000 us).
    const struct {
        const char* what;
        std::vector<int64_t> startOffsets;
        std::vector<int32_t> markedFrames;
        std::vector<const char*> behind;   // column 2 once every camera is marked
        const char* startOffsetText;       // "StartOffset" after apply
        const char* frameAfterApply;       // column 1 of every row after apply
    } cases[] = {
        {"one frame apart", {0, 0}, {100, 101}, {"1", "0"}, "10000;0", "102"},
        {"old offset 12345 keeps 2345", {12345, 0, 0}, {100, 101, 101}, {"2", "0", "0"}, "24690;0;0", "102"},
        {"a clap past 40 minutes", {0, 7}, {250000, 250003}, {"2", "0"}, "29993;7", "250003"},
        {"the latest camera last marked first", {0, 0, 2345}, {300, 200, 100}, {"0", "100", "200"},
         "0;1000000;2004690", "301"},
    };
    // The 40 minute case multiplies 250000 by 10000, which is 2500000000 and above the signed
    // 32-bit limit of 2147483647. The frame shown after apply fits the whole periods in the
    // largest own time plus one: 2500029993 gives 250002, then 250003.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PreviewWindow w;
        SyncShot sync(c.startOffsets);
        auto panel = std::make_shared<CWPluginManualSync>(w.cw.get());
        w.cw->addPlugin(panel);
        // Activating the shot fills the tree, so the panel has to be added first. Being declared
        // last of the fixtures, the activation also ends before the shot and the window go away.
        Activation active(*w.cw, sync.shot);
        QTreeWidget* tree = panel->cameraTree;
        ASSERT_EQ(tree->topLevelItemCount(), int(c.startOffsets.size()));
        panel->scrollPanel->resize(420, 300);
        panel->scrollPanel->show();
        // The row rectangles used by clickRow come from the laid-out tree, so the panel must be on
        // screen before the first click.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel->scrollPanel));

        // The button is checked before each mark, the last one included, so one unmarked camera is
        // enough to keep apply disabled.
        for (size_t i = 0; i < c.markedFrames.size(); ++i) {
            EXPECT_FALSE(panel->applyButton->isEnabled()) << "camera " << i << " is still unmarked";
            clickRow(tree, int(i));
            EXPECT_EQ(w.cw->mainViewport()->cameraIndex, int(i)) << "the viewport looks through the camera";
            // The mark takes the shot's current frame at the moment of the click, so the frame is
            // set between choosing the row and pressing the button.
            sync.shot->currentFrame = c.markedFrames[i];
            QTest::mouseClick(panel->markButton, Qt::LeftButton);
            EXPECT_EQ(tree->topLevelItem(int(i))->text(1), QString::number(c.markedFrames[i]));
        }
        ASSERT_TRUE(panel->applyButton->isEnabled());
        for (size_t i = 0; i < c.behind.size(); ++i)
            EXPECT_EQ(tree->topLevelItem(int(i))->text(2), c.behind[i]) << "camera " << i;
        if (std::string(c.what) == "old offset 12345 keeps 2345")
            mw_test::saveScreenshot(panel->scrollPanel, "manualsync_panel");

        QTest::mouseClick(panel->applyButton, Qt::LeftButton);
        const std::string text = c.startOffsetText;
        EXPECT_EQ(ShotMetaDataRegistry::instance().value(sync.shot->shotId, "StartOffset"), text);
        EXPECT_EQ(metaValue(sync.shot->directory + "/meta.txt", "StartOffset"), text);
        // The name was set only in the registry, so finding it in the file shows that apply writes
        // the other entries along with the offsets.
        EXPECT_EQ(metaValue(sync.shot->directory + "/meta.txt", "Name"), "sync take");
        std::string loaded;
        for (SizedCamera* cam : sync.cameras)
            loaded += (loaded.empty() ? "" : ";") + std::to_string(cam->startTime());
        EXPECT_EQ(loaded, text) << "the loaded cameras take the new offsets";
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            EXPECT_EQ(tree->topLevelItem(i)->text(1), c.frameAfterApply);
    }
}

TEST(ManualSyncPanel, NothingHappensWithoutARowOrAShot) {
    PreviewWindow w;
    auto panel = std::make_shared<CWPluginManualSync>(w.cw.get());
    w.cw->addPlugin(panel);
    EXPECT_EQ(panel->cameraTree->topLevelItemCount(), 0);
    // Called directly, because a disabled button would swallow a click and leave the functions'
    // own handling of a missing shot untested.
    panel->markCurrentFrame();
    panel->apply();
    EXPECT_FALSE(panel->applyButton->isEnabled());

    SyncShot sync({0, 0});
    Activation active(*w.cw, sync.shot);
    ASSERT_EQ(panel->cameraTree->topLevelItemCount(), 2);
    panel->markCurrentFrame(); // no current row
    // An unmarked row holds -1 in the user data of column 1, which keeps it distinct from a mark
    // on frame 0.
    EXPECT_EQ(panel->cameraTree->topLevelItem(0)->data(1, Qt::UserRole).toLongLong(), -1);
    panel->jumpToCamera(panel->cameraTree->topLevelItem(1));
    EXPECT_EQ(w.cw->mainViewport()->cameraIndex, 1);
    panel->jumpToCamera(nullptr);
    EXPECT_EQ(w.cw->mainViewport()->cameraIndex, -1) << "no row leaves the camera view";
}

} // namespace
