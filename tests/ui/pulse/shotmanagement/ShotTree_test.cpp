// The shot list as a user drives it: star clicks, drop-downs, search, the
// header menu with the column dialog, drags out of the tree, F2, and the
// column definition read at start-up.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidgetItem>

#include <cstdlib>
#include <functional>

#include "ShotListTestSupport.h"
#include "ui/pulse/PulseTestSupport.h"
#include "ui/pulse/MainWindowSupport_testutil.h"
#include "common/settings/UiSettings.h"
#include "common/shot/ShotPaths.h"
#include "common/widgets/SearchBox.h"
#include "core/misc/StringUtils.h"
#include "io/shot/FileSystemDatabase.h"
#include "shotmanagement/CWPluginShotManagement.h"
#include "shotmanagement/NewShotManagementColumnDialog.h"
#include "shotmanagement/ShotManagementPanelForm.h"
#include "shotmanagement/ShotTreeWidget.h"
#include "common/widgets/ShotsWidget.h"

using namespace shot_test;
using SM = CWPluginShotManagement;

namespace {

// Drops as the platform's drag delivers them at the end of a drag.
struct DropTarget : ShotsWidget {
    using ShotsWidget::dropEvent;
};

// Adds to the panel fixture what tests with real mouse events need: a window on screen, because
// row geometry only counts once it is laid out, and viewport points computed from that geometry.
// Both helpers go through panel->form, so makePanel has to run first.
class ShotTreeTest : public ShotManagementTest {
protected:
    void showPanel() {
        QWidget* w = panel->form->shotList->window();
        w->resize(1000, 600);
        w->show();
        // ASSERT_TRUE in a void helper returns from the helper alone. If the window is never
        // exposed, the failure is recorded, expandAll is skipped and the calling test still goes
        // on.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        // A row under a collapsed folder has no visible rectangle, so a click aimed at a nested
        // shot would have no point to go to.
        panel->form->shotList->expandAll();
    }
    // Gives a point in viewport coordinates: dx pixels right of the column's left edge, at half
    // the row's height.
    QPoint cellPoint(QTreeWidgetItem* item, int column, int dx) {
        ShotTreeWidget* tree = panel->form->shotList;
        // Scrolling comes before measuring, since visualItemRect depends on the scroll position
        // and a rectangle taken earlier would point at another row.
        tree->scrollToItem(item);
        const QRect r = tree->visualItemRect(item);
        return QPoint(tree->columnViewportPosition(column) + dx, r.center().y());
    }
};

TEST_F(ShotTreeTest, FourthStarWritesTheRatingOfAShotAboveTwoToThe31) {
    // A shot whose id has bit 31 set.
    std::string name;
    // The id hashes the whole path, and root is part of it, so a fixed name could not promise bit
    // 31. Names are tried until one has it; about every second hash does, so the loop ends after a
    // few rounds.
    for (int i = 0; name.empty(); ++i)
        if (normalizeShotPath(root + "/s" + std::to_string(i)) >= 0x80000000u) name = "s" + std::to_string(i);
    makeShot(name, {{"Name", "rated"}, {"Stars", "1"}});
    makePanel(root);
    showPanel();
    // The Name column shows the shot's "Name".
    QTreeWidgetItem* item = itemAt("rated");
    std::string listed;
    for (QTreeWidgetItem* i : allItems()) listed += i->text(0).toStdString() + "|";
    ASSERT_TRUE(item) << name << " in " << listed;
    ASSERT_EQ(item->data(1, SM::STARS_CELL_ROLE).toInt(), SM::STARS_CELL_MARK);
    const int h = panel->form->shotList->visualItemRect(item).height();
    // Stars are hit in steps of 0.7 row heights, and 3.5 steps is the middle of the fourth. With a
    // row 20 pixels high the click lands at 49, inside the span from 42 to 56.
    QTest::mouseClick(panel->form->shotList->viewport(), Qt::LeftButton, {}, cellPoint(item, 1, int(0.7 * h * 3.5)));
    EXPECT_EQ(item->data(1, SM::STARS_RATING_ROLE).toInt(), 4);
    const shotid_t id = item->data(0, SM::SHOT_DATA_ID).toULongLong();
    // An id that lost its top bit on its way through the item data would fall below this bound,
    // and the registry lookup that follows would miss the shot.
    EXPECT_GE(id, 0x80000000ull);
    EXPECT_EQ(ShotMetaDataRegistry::instance().value(id, "Stars"), "4");
    EXPECT_NE(readFile(name + "/meta.txt").find("Stars\t4\n"), std::string::npos);
    // Saving the rating must carry the other keys along: the name written by makeShot is still in
    // the file next to the new Stars line.
    EXPECT_NE(readFile(name + "/meta.txt").find("Name\trated\n"), std::string::npos);
}

TEST_F(ShotTreeTest, FoldersShotsAndButtonsShowTheirIcons) {
    makeShot("Session/Walk", {{"Name", "Walk"}});
    makePanel(root);
    showPanel();
    QTreeWidgetItem* walk = itemAt("Session/Walk");
    ASSERT_TRUE(walk);
    // A pixmap is requested because a QIcon can be non-null and still draw nothing, for instance
    // when its image cannot be loaded.
    EXPECT_FALSE(walk->icon(0).pixmap(16).isNull()) << "shot";
    EXPECT_FALSE(walk->parent()->icon(0).pixmap(16).isNull()) << "folder";
    QWidget* window = panel->form->shotList->window();
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>())
        if (!b->icon().isNull()) { EXPECT_FALSE(b->icon().pixmap(16).isNull()) << b->objectName().toStdString(); }
    // ORVANTI_SCREENSHOT_DIR keeps a picture of the panel to look at.
    if (const char* dir = std::getenv("ORVANTI_SCREENSHOT_DIR"))
        window->grab().save(QString(dir) + "/shot_management_panel.png");
}

TEST_F(ShotTreeTest, ADropDownWritesItsKey) {
    // An entry reads name:flags:width and then the choices, so Scene is column 1, 120 pixels wide,
    // offering A, B and C. It is set before makePanel because the panel takes its columns from the
    // setting at start-up.
    UiSettings::instance().setString("recording/columns", "Name:7:0;Scene:5:120:A:B:C;Filename:0:0");
    makeShot("dir/shot", {{"Scene", "B"}});
    makePanel(root);
    showPanel();
    EXPECT_EQ(panel->form->shotList->header()->sectionSize(1), 120);
    auto* box = qobject_cast<QComboBox*>(panel->form->shotList->itemWidget(itemAt("dir/shot"), 1));
    ASSERT_TRUE(box);
    EXPECT_EQ(box->currentText(), "B");
    EXPECT_TRUE(panel->form->shotList->itemWidget(itemAt("dir"), 1)); // editable on folders too
    box->setFocus();
    // One key press moves the box from B to C. Nothing confirms the choice afterwards, so the
    // change alone has to reach both the registry and meta.txt.
    QTest::keyClick(box, Qt::Key_Down);
    EXPECT_EQ(box->currentText(), "C");
    EXPECT_EQ(ShotMetaDataRegistry::instance().value(normalizeShotPath(root + "/dir/shot"), "Scene"), "C");
    EXPECT_NE(readFile("dir/shot/meta.txt").find("Scene\tC\n"), std::string::npos);
}

// Thirty shots, more rows than the scan's end makes cells for. Every row's
// stars take a click as the user gives it, first to last; with a drop-down
// column every row shows its box once it is in view, its choice lands in
// meta.txt, and the search finds a row's choice before the row was shown.
struct EveryRowCase {
    const char* name;
    const char* columns;
    int stars;  // column of the stars
    int scene;  // column of the drop-down, -1 without
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter. Without
// it, a failure would show the struct as raw bytes.
void PrintTo(const EveryRowCase& c, std::ostream* os) { *os << c.name; }

class EveryShotRow : public ShotTreeTest, public ::testing::WithParamInterface<EveryRowCase> {};

// Runs through all thirty rows in order, clicking a star in each and, if the case has a drop-down
// column, waiting for the row's box and changing its choice. The results are read back from
// meta.txt, so a click that only repaints the cell fails.
TEST_P(EveryShotRow, TakesAStarClickAndShowsItsDropDownInView) {
    const EveryRowCase c = GetParam();
    // A column text without characters leaves the setting untouched, and the panel then shows the
    // columns it already holds.
    if (*c.columns) UiSettings::instance().setString("recording/columns", c.columns);
    std::vector<std::string> names;
    for (int i = 0; i < 30; ++i) {
        names.push_back("take" + std::to_string(100 + i));
        // The eleventh: far from the rows merged last.
        if (i == 10)
            makeShot(names.back(), {{"Name", names.back()}, {"Scene", "Studio"}});
        else
            makeShot(names.back(), {{"Name", names.back()}});
    }
    makePanel(root);
    ShotTreeWidget* tree = panel->form->shotList;
    if (c.scene >= 0) {
        // Never shown yet, so no row has been in view.
        QTest::keyClicks(panel->form->search, "studio");
        // Only take110 has Scene set to Studio, so the other 29 rows must be hidden. The match
        // ignores case and has to come from the shot's data, as the panel has not been shown.
        for (const std::string& n : names) EXPECT_EQ(itemAt(n)->isHidden(), n != "take110") << n;
        // Rows still hidden by the search could not be scrolled to or clicked below.
        panel->form->search->clear();
    }
    showPanel();
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        QTreeWidgetItem* item = itemAt(names[i]);
        ASSERT_TRUE(item);
        tree->scrollToItem(item);
        // Ratings cycle through 1 to 5, so neighbouring rows differ: row 0 gets 1, row 7 gets 3,
        // row 10 gets 1 again. Subtracting 0.5 aims at the middle of the star, 2.5 star widths for
        // a rating of 3.
        const int rating = int(i % 5) + 1;
        ASSERT_TRUE(pulse_test::clickStarInView(tree, item, c.stars, rating - 0.5));
        EXPECT_NE(readFile(names[i] + "/meta.txt").find("Stars\t" + std::to_string(rating) + "\n"),
                  std::string::npos)
            << readFile(names[i] + "/meta.txt");
        if (c.scene < 0) continue;
        QComboBox* box = nullptr;
        // The box may appear only after the row has come into view, so the event loop is kept
        // running until it exists, for at most ten seconds.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return (box = qobject_cast<QComboBox*>(tree->itemWidget(item, c.scene))) != nullptr; }, 10000))
            << "no drop-down in view";
        EXPECT_TRUE(box->isVisible());
        const QRect row = tree->visualItemRect(item);
        // Widgets set on items are children of the viewport, so both rectangles share its
        // coordinates. The overlap shows that the box lies on its own row and column and was not
        // left at another place.
        EXPECT_TRUE(box->geometry().intersects(
            QRect(tree->columnViewportPosition(c.scene), row.top(), tree->columnWidth(c.scene), row.height())));
        // Shots without a Scene key show the first choice, Indoor.
        const std::string shown = i == 10 ? "Studio" : "Indoor";
        EXPECT_EQ(box->currentText().toStdString(), shown);
        box->setFocus();
        // Both ways end at Outdoor, the middle choice: one step up from Studio, one step down from
        // Indoor. Every row therefore really changes its value, and one expected line in meta.txt
        // fits them all.
        QTest::keyClick(box, i == 10 ? Qt::Key_Up : Qt::Key_Down);
        EXPECT_NE(readFile(names[i] + "/meta.txt").find("Scene\tOutdoor\n"), std::string::npos)
            << readFile(names[i] + "/meta.txt");
    }
}

// The numbers are column indexes and must follow the order of the entries in the column text:
// Stars is 1 and Scene is 2 in the DropDown case. The lambda's result becomes part of the test
// name, so case names must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Columns, EveryShotRow,
    ::testing::Values(EveryRowCase{"Default", "", 1, -1},
                      EveryRowCase{"DropDown", "Name:7:0;Stars:4:0;Scene:5:120:Indoor:Outdoor:Studio;Comment:7:0", 1, 2}),
    [](const ::testing::TestParamInfo<EveryRowCase>& info) { return std::string(info.param.name); });

TEST_F(ShotTreeTest, SearchShowsMatchingShotsWithTheirFoldersAndRestoresExpansion) {
    makeShot("A/Take_01", {});
    makeShot("B/Sub/TAKE_02", {});
    makeShot("C/Other", {});
    makePanel(root);
    showPanel();
    // Sets up the expansion to be restored: C is open and everything else closed. The search then
    // reverses the visible state, opening A and hiding C, so restoring cannot succeed by simply
    // leaving the tree alone.
    panel->form->shotList->collapseAll();
    itemAt("C")->setExpanded(true);
    QTest::keyClicks(panel->form->search, "take");
    EXPECT_FALSE(itemAt("A/Take_01")->isHidden());
    EXPECT_FALSE(itemAt("B/Sub/TAKE_02")->isHidden());
    EXPECT_FALSE(itemAt("A")->isHidden());
    EXPECT_TRUE(itemAt("A")->isExpanded());
    EXPECT_TRUE(itemAt("B/Sub")->isExpanded());
    EXPECT_TRUE(itemAt("C")->isHidden());
    EXPECT_TRUE(itemAt("C/Other")->isHidden());
    panel->form->search->clear();
    EXPECT_FALSE(itemAt("C/Other")->isHidden());
    EXPECT_TRUE(itemAt("C")->isExpanded());
    // A was opened by the search and not by the user, so it closes again when the search text
    // goes.
    EXPECT_FALSE(itemAt("A")->isExpanded());
}

TEST_F(ShotTreeTest, AddColumnRunsTheColumnDialogIntoTheSetting) {
    makeShot("shot", {});
    makePanel(root);
    showPanel();
    QHeaderView* header = panel->form->shotList->header();
    bool dialogSeen = false;
    // Both hooks are in place before the event is sent, because the checks right after sendEvent
    // expect menu and dialog to be finished by then.
    mw_test::onNextPopup([&](QMenu* menu) {
        // The dialog opens once the menu has closed.
        mw_test::onNextModal([&](QWidget* w) {
            auto* dialog = qobject_cast<NewShotManagementColumnDialog*>(w);
            if (!dialog) return;
            // If the dialog never came up, the expectations in this lambda would not run and
            // nothing would fail; the flag is checked at the end for that reason.
            dialogSeen = true;
            QTest::keyClicks(dialog->name, "Scene");
            dialog->dropDown->click();
            QPushButton* ok = dialog->buttonBox->button(QDialogButtonBox::Ok);
            // A drop-down column without choices cannot be accepted.
            EXPECT_FALSE(ok->isEnabled());
            for (const char* choice : {"red", "gr:een"}) {
                QListWidget* list = dialog->choices_;
                // The text always goes into the last row, so the list has to grow by a fresh row
                // after each entry. Otherwise "gr:een" would overwrite "red".
                list->item(list->count() - 1)->setText(choice); // as the row's editor commits it
            }
            EXPECT_TRUE(ok->isEnabled());
            QTest::mouseClick(ok, Qt::LeftButton);
        });
        QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    // The point is 5 pixels into the first section. The new column goes behind the one clicked,
    // which is why Scene is expected as the second entry.
    const QPoint p(header->sectionViewportPosition(0) + 5, header->height() / 2);
    QContextMenuEvent event(QContextMenuEvent::Mouse, p, header->viewport()->mapToGlobal(p));
    QApplication::sendEvent(header->viewport(), &event);
    EXPECT_TRUE(dialogSeen);
    const QStringList entries = UiSettings::instance().getText("recording/columns").split(';');
    ASSERT_GE(entries.size(), 2);
    EXPECT_TRUE(entries[0].startsWith("Name:7:"));
    EXPECT_TRUE(entries[1].startsWith("Scene:4:")) << entries.join(';').toStdString();
    // The colon separates the fields of an entry, so one inside a choice is stored as "_". Kept as
    // it is, "gr:een" would be read back as two choices.
    EXPECT_TRUE(entries[1].endsWith(":red:gr_een")) << entries[1].toStdString();
    EXPECT_EQ(panel->columnChoices.back(), (std::vector<std::string>{"red", "gr_een"}));
}

TEST_F(ShotTreeTest, ColumnDefinitionsAreReadAsWritten) {
    // An entry that cannot be parsed keeps its place as a column without name or flags, so the
    // ones after it do not shift: in the second case Scene stays at index 2. The header of Name
    // reads "Shot Name" wherever the column stands.
    const struct {
        const char* setting;
        std::vector<std::string> names;
        std::vector<int> flags;
        QStringList headers;
    } cases[] = {
        {"Name:7:0;Stars:4:0;Comment:7:0;Time:0:0;Duration:0:0;Actors:0:0;Filename:0:0",
         {"Name", "Stars", "Comment", "Time", "Duration", "Actors", "Filename"},
         {7, 4, 7, 0, 0, 0, 0},
         {"Shot Name", "Stars", "Comment", "Time", "Duration", "Actors", "Filename"}},
        {"Name:7:0;broken;Scene:5:120:A:B:C;:1:0", {"Name", "", "Scene", ""}, {7, 0, 5, 1},
         {"Shot Name", "", "Scene", ""}},
        {"Only", {""}, {0}, {""}},
        {"Color:4:0;Name:0:0", {"Color", "Name"}, {4, 0}, {"Color", "Shot Name"}},
    };
    for (const auto& c : cases) {
        UiSettings::instance().setString("recording/columns", c.setting);
        LogLines log;
        makePanel("");
        EXPECT_EQ(panel->columnNames, c.names) << c.setting;
        EXPECT_EQ(panel->columnFlags, c.flags) << c.setting;
        QStringList headers;
        for (int i = 0; i < panel->form->shotList->columnCount(); ++i)
            headers << panel->form->shotList->headerItem()->text(i);
        EXPECT_EQ(headers, c.headers) << c.setting;
        if (std::string(c.setting).find("broken") != std::string::npos) {
            EXPECT_TRUE(log.contains("ShotManagement: invalid column broken"));
        }
        // The delegate must exist exactly when there is a Color column; in these cases such a
        // column comes first, hence the comparison with position 0.
        EXPECT_EQ(panel->colorDelegate != nullptr, std::string(c.setting).find("Color") == 0) << c.setting;
    }
}

TEST_F(ShotTreeTest, DraggingAShotNameCarriesItsIdThatShotsWidgetAnnouncesUnchanged) {
    std::string name;
    for (int i = 0; name.empty(); ++i)
        if (normalizeShotPath(root + "/t" + std::to_string(i)) >= 0x80000000u) name = "t" + std::to_string(i);
    makeShot(name, {});
    makePanel(root);
    showPanel();
    QByteArray payload;
    QList<QUrl> urls;
    ShotTreeWidget::dragObserver = [&](const QMimeData* mime) {
        payload = mime->data(ShotTreeWidget::SHOT_MIME_TYPE);
        urls = mime->urls();
    };
    QWidget* viewport = panel->form->shotList->viewport();
    const QPoint p = cellPoint(itemAt(name), 0, 40);
    QTest::mousePress(viewport, Qt::LeftButton, {}, p);
    // The event reports the left button as held, as during a drag, and 30 pixels is well beyond
    // Qt's default start distance of 10.
    QMouseEvent move(QEvent::MouseMove, p + QPoint(30, 0), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, p + QPoint(30, 0));
    const uint32_t id = normalizeShotPath(root + "/" + name);
    EXPECT_EQ(payload.toStdString(), std::to_string(id) + ";" + root + "/" + name);
    ASSERT_EQ(urls.size(), 1);
    EXPECT_EQ(urls[0].toLocalFile().toStdString(), root + "/" + name);
    // The release after a drag selects nothing.
    EXPECT_NE(panel->form->shotList->currentItem(), itemAt(name));

    DropTarget target;
    QSignalSpy spy(&target, &ShotsWidget::shotDropped);
    QMimeData mime;
    // Elements are separated by "*". The first is the payload of the tree, id and path; the second
    // is a bare path, whose id the widget has to work out itself and which must come out equal to
    // the dragged one.
    mime.setData(ShotTreeWidget::SHOT_MIME_TYPE, payload + "*" + QByteArray::fromStdString(root + "/" + name) +
                                                     "*1;2;3");
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    target.dropEvent(&drop);
    ASSERT_EQ(spy.count(), 2); // the element with two ";" is skipped
    EXPECT_EQ(spy[0][0].toULongLong(), qulonglong(id));
    EXPECT_GE(spy[0][0].toULongLong(), 0x80000000ull);
    EXPECT_EQ(spy[0][1].toString().toStdString(), root + "/" + name);
    EXPECT_EQ(spy[1][0].toULongLong(), qulonglong(id));
}

TEST_F(ShotTreeTest, DraggingTheSecondActorNameCarriesTheSecondSkeleton) {
    makeShot("shot", {});
    writeFile("shot/a1.meta", "Name\tAlice\n");
    writeFile("shot/a1.skel", "");
    writeFile("shot/a2.meta", "Name\tBob\n");
    writeFile("shot/a2.skel", "");
    makePanel(root);
    showPanel();
    QTreeWidgetItem* item = itemAt("shot");
    ASSERT_EQ(item->text(5), "Alice, Bob");
    ShotTreeWidget* tree = panel->form->shotList;
    // Wide enough that the press, placed by text width, still falls inside the Actors column.
    tree->header()->resizeSection(5, 300);
    QByteArray payload;
    ShotTreeWidget::dragObserver = [&](const QMimeData* mime) { payload = mime->data(ShotTreeWidget::SKELETON_MIME_TYPE); };
    const QFontMetrics metrics(item->font(5));
    // The width of the text up to and including the "B" puts the press on the second name, past
    // "Alice" and the comma.
    const int x = metrics.boundingRect("Alice, B").width();
    const QPoint p = cellPoint(item, 5, x);
    QTest::mousePress(tree->viewport(), Qt::LeftButton, {}, p);
    QMouseEvent move(QEvent::MouseMove, p + QPoint(0, 30), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree->viewport(), &move);
    QTest::mouseRelease(tree->viewport(), Qt::LeftButton, {}, p + QPoint(0, 30));
    const std::string path = root + "/shot/a2.skel";
    ASSERT_FALSE(payload.isEmpty());
    EXPECT_TRUE(payload.toStdString().find(";" + path) != std::string::npos) << payload.toStdString();
    const QByteArray idText = payload.left(payload.indexOf(';'));
    // The skeleton id is the hash of its path with seed 42, written as a signed 32-bit number. A
    // hash of 0xFFFFFFFF has to appear as "-1", because toInt gives 0 for "4294967295".
    EXPECT_EQ(idText.toInt(), int32_t(murmurHash3(path.data(), path.size(), 42)));
}

TEST_F(ShotTreeTest, F2OpensTheEditorOnShotsAndFoldersOnly) {
    makeShot("shot", {});
    makePanel(root);
    showPanel();
    ShotTreeWidget* tree = panel->form->shotList;
    tree->setCurrentItem(itemAt("shot"));
    QTest::keyClick(tree, Qt::Key_F2);
    EXPECT_TRUE(panel->editPending);
    EXPECT_TRUE(qobject_cast<QLineEdit*>(QApplication::focusWidget()));
    // Qt's view opens an editor only on items with ItemIsEditable. The flag is absent even while
    // this editor is open, so the view's own edit triggers cannot start another.
    EXPECT_EQ(itemAt("shot")->flags(), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
}

TEST_F(ShotManagementTest, FreeSpaceTexts) {
    const struct {
        // Exactly 1 TiB still reads as 1024.00 GiB; the larger unit is used only above that.
        // Amounts under 1 GiB are given in whole MiB without decimals. The ull suffix matters, as
        // 5 << 30 does not fit an int.
        uint64_t bytes;
        const char* text;
    } cases[] = {
        {5ull << 30, "Free Space: 5.00 GiB"},   {3ull << 40, "Free Space: 3.00 TiB"},
        {1ull << 40, "Free Space: 1024.00 GiB"}, {512ull << 20, "Free Space: 512 MiB"},
        {0, "Free Space: 0 MiB"},
    };
    for (const auto& c : cases) EXPECT_EQ(SM::freeSpaceText(c.bytes).toStdString(), c.text) << c.bytes;
}

} // namespace
