// The shot information panel driven as a user would: the shot's facts, one
// row per tracked actor with its anthropometry, renaming by editing a row,
// recolouring through the colour dialog, and the drawing controls as views of
// their settings.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollArea>
#include <QCheckBox>
#include <QColorDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "../shotmanagement/ShotManagementTestSupport.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/widgets/VellimComboBox.h"
#include "common/widgets/VellimItemDelegate.h"
#include "core/mesh/Character.h"
#include "core/skeleton/Skeleton.h"
#include "io/shot/FileSystemDatabase.h"
#include "shotinfo/CWPluginPlayback.h"

namespace {

// Does nothing unless the environment variable names a directory, so ordinary runs write no files.
// The result of save() is ignored: a directory that does not exist gives no picture but fails no
// test.
void screenshot(QWidget& w, const char* name) {
    const QByteArray dir = qgetenv("ORVANTI_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    w.grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
}

// Each test gets a fresh panel over the shared settings store. The shot is built only by tests
// that call shot(), so the settings test runs on a panel that was never given one.
class ShotInfoPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        sm_test::ensureApplication();
        UiSettings& s = UiSettings::instance();
        s.defineInt("rendering/skeletonPaintingMode", 2);
        s.defineBool("rendering/displayRetrackingResults", true);
        s.defineBool("rendering/displaySkeletonName", true);
        // The store outlives a single test and some tests change these values, so they are written
        // explicitly here and not left to the definitions above.
        s.setInt("rendering/skeletonPaintingMode", 2);
        s.setBool("rendering/displayRetrackingResults", true);
        s.setBool("rendering/displaySkeletonName", true);
        // Built after the settings are written, because the controls are expected to show those
        // values without any further change.
        panel = std::make_shared<CWPluginPlayback>(nullptr);
        panel->scrollPanel->resize(320, 520);
        panel->scrollPanel->show();
    }
    void TearDown() override {
        // The fixture lets go of the panel first, so it is not holding one while the active shot
        // changes.
        panel.reset();
        Shot::makeActive(nullptr);
    }
    // A shot of three actors: two tracked ("Alice", "Bob"), one searching.
    std::shared_ptr<Shot> shot() {
        sm_test::MemoryShotOptions o;
        o.actors = 3;
        auto s = sm_test::makeMemoryShot(o);
        // One name per actor: the loop indexes this array with i, so it must grow along with
        // o.actors.
        const char* names[] = {"Alice", "Bob", "Carol"};
        int i = 0;
        for (auto& entry : s->skeletons) {
            std::shared_ptr<Character> character;
            std::vector<float> pose;
            Shot::loadResourceSkeleton(character, pose, "defaultLive");
            entry.second.character = character;
            entry.second.skeleton = character->skeleton;
            entry.second.fixedPose = pose;
            entry.second.meta["Name"] = names[i];
            // Filename and Color are filled in so that the panel has something to leave out of an
            // actor's child rows.
            entry.second.meta["Filename"] = "/tmp/actor.skel";
            entry.second.meta["Color"] = "1,0.5,0";
            // The first actor is scaling, the second tracking and the third searching. The first
            // two modes both earn a row, so the list holds 2 rows for 3 actors.
            entry.second.actorMode = i == 0 ? ACTOR_MODE_SCALING : i == 1 ? ACTOR_MODE_TRACKING : ACTOR_MODE_SEARCHING;
            ++i;
        }
        ShotMetaDataRegistry& r = ShotMetaDataRegistry::instance();
        r.setValue(s->shotId, "Name", "Take 7");
        r.setValue(s->shotId, "Time", "2026-12-17 10:00:00");
        r.setValue(s->shotId, "Duration", "12.5");
        r.setValue(s->shotId, "DurationInFrames", "625");
        r.setValue(s->shotId, "Framerate", "50/1");
        // shotChanged() takes no argument, so the shot has to be active, with its facts
        // registered, before the panel is told to refresh.
        Shot::makeActive(s);
        panel->shotChanged();
        return s;
    }
    std::shared_ptr<CWPluginPlayback> panel;
};

// A rate is a fraction: 30000/1001 is 29.97002..., shown as 29.97, and 25/2 gives 12.5. Whole
// results carry no decimals. A plain "50" has no denominator and is refused, like words and empty
// text.
TEST(ShotInfoFramerate, TextOfTheStoredRate) {
    const struct {
        const char* value;
        bool read;
        const char* text;
    } cases[] = {{"50/1", true, "50 Hz"},    {"30000/1001", true, "29.97 Hz"}, {"25/2", true, "12.5 Hz"},
                 {"fifty", false, ""},       {"50", false, ""},             {"", false, ""}};
    for (const auto& c : cases) {
        QString text;
        EXPECT_EQ(CWPluginPlayback::framerateText(c.value, text), c.read) << c.value;
        // The text is compared only after a successful read; what a refused value leaves in it is
        // not pinned down.
        if (c.read) { EXPECT_EQ(text, c.text) << c.value; }
    }
}

TEST_F(ShotInfoPanelTest, ShowsTheShotsFactsAndItsTrackedActors) {
    auto s = shot();
    EXPECT_EQ(panel->form.name->text(), "Take 7");
    EXPECT_EQ(panel->form.date->text(), "2026-12-17 10:00:00");
    EXPECT_EQ(panel->form.duration->text(), "12.5 s");
    EXPECT_EQ(panel->form.durationInFrames->text(), "625");
    EXPECT_EQ(panel->form.framerate->text(), "50 Hz");
    QTreeWidget* list = panel->form.skeletonsList;
    // Fatal on a mismatch, since the lines below dereference rows 0 and 1.
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(list->topLevelItem(0)->text(0), "Alice");
    EXPECT_EQ(list->topLevelItem(1)->text(0), "Bob");
    QStringList keys;
    for (int i = 0; i < list->topLevelItem(0)->childCount(); ++i) keys << list->topLevelItem(0)->child(i)->text(0);
    EXPECT_TRUE(keys.contains("Height"));
    EXPECT_TRUE(keys.contains("LegLength"));
    EXPECT_FALSE(keys.contains("Name"));
    EXPECT_FALSE(keys.contains("Filename"));
    EXPECT_FALSE(keys.contains("Color"));
    list->expandAll();
    screenshot(*panel->scrollPanel, "shot_info_panel");

    // A rate that does not read leaves the label; a missing duration shows " s".
    ShotMetaDataRegistry::instance().setValue(s->shotId, "Framerate", "unknown");
    // Removes the key altogether, which is a different case from storing an empty duration.
    ShotMetaDataRegistry::instance().with(s->shotId, [](ShotMetaData& m) { m.erase("Duration"); });
    panel->shotChanged();
    EXPECT_EQ(panel->form.framerate->text(), "50 Hz");
    EXPECT_EQ(panel->form.duration->text(), " s");
}

TEST_F(ShotInfoPanelTest, RenamesByEditingARowAndShowsTheStoredName) {
    auto s = shot();
    QTreeWidget* list = panel->form.skeletonsList;
    QTreeWidgetItem* bob = list->topLevelItem(1);
    // The row carries its actor's id under UserRole in column 0, which links it to the entry in
    // the shot's skeletons.
    const int bobId = bob->data(0, Qt::UserRole).toInt();
    list->editItem(bob, 0);
    // The open editor is a child widget of the list, so it can be found by type.
    auto* editor = list->findChild<QLineEdit*>();
    ASSERT_TRUE(editor);
    // Typing must replace the old name, not add to it.
    editor->selectAll();
    QTest::keyClicks(editor, "Robert");
    QTest::keyClick(editor, Qt::Key_Return);
    // The view commits the edit through a queued call.
    QApplication::processEvents();
    EXPECT_EQ(s->skeletons.at(bobId).meta.at("Name"), "Robert");
    EXPECT_EQ(bob->text(0), "Robert");
    // A name another actor holds is made unique by the shot; the row follows.
    bob->setText(0, "Alice");
    // Read straight after setText() with no event processing, so the rename has to finish inside
    // that call.
    const std::string stored = s->skeletons.at(bobId).meta.at("Name");
    EXPECT_NE(stored, "Alice");
    EXPECT_EQ(bob->text(0).toStdString(), stored);
}

TEST_F(ShotInfoPanelTest, RecoloursThroughTheColourDialog) {
    auto s = shot();
    QTreeWidget* list = panel->form.skeletonsList;
    const int aliceId = list->topLevelItem(0)->data(0, Qt::UserRole).toInt();
    // Queued before the click because the dialog blocks the call that opens it; the timer fires
    // from the dialog's own event loop.
    QTimer::singleShot(0, [] {
        auto* d = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
        if (!d) return;
        d->setCurrentColor(QColor(0, 128, 255));
        d->accept();
    });
    panel->clickedSkeletonCharacterButton(0, list->model()->index(0, 1));
    // Channels run from 0 to 1. Green starts at 0.5 and becomes 128/255, about 0.502, so the tight
    // tolerance is what tells the two apart.
    const ActorColor c = s->getSkeletonColor(aliceId);
    EXPECT_NEAR(c[0], 0.0, 1e-6);
    EXPECT_NEAR(c[1], 128 / 255.0, 1e-6);
    EXPECT_NEAR(c[2], 1.0, 1e-6);
    const QPixmap dot =
        list->topLevelItem(0)->data(1, VellimItemDelegate::BUTTON_PIXMAP_ROLE).value<QPixmap>();
    const QImage image = dot.toImage();
    // The centre pixel is sampled to stay clear of the dot's edges. Channels 0, 128 and 255 read
    // as 00, 80 and ff.
    EXPECT_EQ(QColor(image.pixel(image.width() / 2, image.height() / 2)).name(), "#0080ff");
    // A cancelled dialog changes nothing.
    QTimer::singleShot(0, [] {
        if (auto* d = qobject_cast<QColorDialog*>(QApplication::activeModalWidget())) d->reject();
    });
    panel->clickedSkeletonCharacterButton(0, list->model()->index(0, 1));
    EXPECT_EQ(s->getSkeletonColor(aliceId), c);
}

TEST_F(ShotInfoPanelTest, TheControlsAreViewsOfTheirSettings) {
    UiSettings& settings = UiSettings::instance();
    // The stored mode is the index of the combo box entry: 2 is "Show Bones" here, and 1 is "Show
    // Mesh" further down.
    EXPECT_EQ(panel->form.paintingMode->currentText(), "Show Bones");
    EXPECT_TRUE(panel->form.showRetracked->isChecked());
    EXPECT_TRUE(panel->form.showSkeletonName->isChecked());

    // The user's choices are stored.
    panel->form.paintingMode->setCurrentIndex(3);
    EXPECT_EQ(settings.getInt("rendering/skeletonPaintingMode"), 3);
    // Clicks near the left edge at mid height to land on the box itself, as the middle of a wide
    // check box can lie outside its clickable area.
    QTest::mouseClick(panel->form.showSkeletonName, Qt::LeftButton, Qt::NoModifier,
                      QPoint(6, panel->form.showSkeletonName->height() / 2));
    EXPECT_FALSE(settings.getBool("rendering/displaySkeletonName"));

    // Writes elsewhere show here without being written back.
    int writes = 0;
    settings.addChangeCallback("rendering/displayRetrackingResults", [&](const QVariant&) { ++writes; });
    settings.setBool("rendering/displayRetrackingResults", false);
    EXPECT_FALSE(panel->form.showRetracked->isChecked());
    // The one write counted is the test's own; a change sent back by the panel would make it 2.
    EXPECT_EQ(writes, 1);
    settings.setInt("rendering/skeletonPaintingMode", 1);
    EXPECT_EQ(panel->form.paintingMode->currentText(), "Show Mesh");
    settings.setBool("rendering/displaySkeletonName", true);
    EXPECT_TRUE(panel->form.showSkeletonName->isChecked());

    // A panel that is gone leaves the store's listeners harmless.
    panel.reset();
    // Nothing is asserted after the panel is gone: the test passes if these writes return. Both
    // values differ from the current ones, true to false and 1 to 0, so each is a real change.
    settings.setBool("rendering/displaySkeletonName", false);
    settings.setInt("rendering/skeletonPaintingMode", 0);
}

} // namespace
