// The small pieces beside the panel: the column dialog, the id path index,
// the drop target's payloads and the colour cells.
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>

#include "ShotListTestSupport.h"
#include "common/shot/ShotPaths.h"
#include "common/widgets/ColorItemDelegate.h"
#include "common/widgets/VellimComboBox.h"
#include "common/widgets/VellimItemDelegate.h"
#include "shotmanagement/CWPluginShotManagement.h"
#include "shotmanagement/NewShotManagementColumnDialog.h"
#include "shotmanagement/ShotIdPathMap.h"
#include "shotmanagement/ShotTreeWidget.h"
#include "common/widgets/ShotsWidget.h"

using namespace shot_test;

namespace {

// Drops as the platform's drag delivers them at the end of a drag.
struct DropTarget : ShotsWidget {
    using ShotsWidget::dropEvent;
};

using ShotWidgetsTest = ShotManagementTest;

// One dialog carries its state through the whole test, so the steps depend on their order: the OK
// button's state after each step follows from the name, kind and choices left by the steps before.
TEST_F(ShotWidgetsTest, ColumnDialogValidatesNamesAndChoicesAndGivesItsFlags) {
    NewShotManagementColumnDialog dialog;
    QPushButton* ok = dialog.buttonBox->button(QDialogButtonBox::Ok);
    // A name must be non-empty and free of ':' and ';', since the "recording/columns" setting
    // separates a column's fields with ':' and the columns with ';'.
    for (const auto& c : std::vector<std::pair<const char*, bool>>{
             {"Scene 1-b", true}, {"", false}, {"a:b", false}, {"a;b", false}, {":", false}}) {
        dialog.name->setText(c.first);
        // QLineEdit::setText does not emit textEdited, so the signal a user's typing would cause
        // is sent by hand.
        emit dialog.name->textEdited(c.first);
        EXPECT_EQ(ok->isEnabled(), c.second) << c.first;
    }
    dialog.name->setText("Scene");
    dialog.dropDown->click();
    EXPECT_FALSE(ok->isEnabled());
    // Writes into the last row, the "<new>" placeholder. Filling it makes the dialog append
    // another placeholder, so a second call adds a choice instead of overwriting the first.
    auto addChoice = [&](const QString& text) { dialog.choices_->item(dialog.choices_->count() - 1)->setText(text); };
    addChoice("a;b:c");
    EXPECT_FALSE(ok->isEnabled());
    addChoice("");
    EXPECT_TRUE(ok->isEnabled());
    // Separators inside a choice become '_', an empty choice counts as a choice, and the "<new>"
    // row is left out.
    EXPECT_EQ(dialog.choices(), (std::vector<std::string>{"a_b_c", ""}));
    EXPECT_EQ(dialog.choices_->item(dialog.choices_->count() - 1)->text(), "<new>");
    // Row 0 is "a_b_c", so its button leaves just the empty choice. A drop-down with one choice
    // keeps OK disabled, while a tag list accepts the same single choice.
    emit dialog.delegate->buttonClicked(0, dialog.choices_->model()->index(0, 0));
    EXPECT_EQ(dialog.choices(), (std::vector<std::string>{""}));
    EXPECT_FALSE(ok->isEnabled());
    dialog.tagList->click();
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_EQ(dialog.choices().size(), 1u);
    // The row of the editable box gives 4, 3 or 7, and a tag list adds 8 to it: row 1 gives 3 as a
    // drop-down and 3 + 8 = 11 as a tag list.
    const struct {
        int row;
        QRadioButton* kind;
        int flags;
    } flags[] = {{0, dialog.text, 4},      {0, dialog.tagList, 12}, {1, dialog.dropDown, 3},
                 {1, dialog.tagList, 11}, {2, dialog.dropDown, 7}, {2, dialog.tagList, 15}};
    for (const auto& f : flags) {
        dialog.editable->setCurrentIndex(f.row);
        f.kind->setChecked(true);
        EXPECT_EQ(dialog.columnFlags(), f.flags) << f.row;
    }
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST(ShotIdPathMapTest, ComposesPathsAndStopsAtCycles) {
    shotIdPathMap map;
    // Each record holds its id, its parent's id and its name. A directory that is its own parent
    // is a root, where the walk upwards ends.
    map.directories[1] = {1, 1, "/"};
    map.directories[2] = {2, 1, "a"};
    map.directories[3] = {3, 2, "b"};
    map.directories[10] = {10, 10, "data"};
    // Directories 20 and 21 are each other's parent. Entry 104 starts at "p", goes up to "q" and
    // stops there because the next parent, 20, was already visited.
    map.directories[20] = {20, 21, "p"};
    map.directories[21] = {21, 20, "q"};
    map.entries[100] = {100, 3, "take1"};
    map.entries[101] = {101, 1, "x"};
    map.entries[102] = {102, 10, "x"};
    // Directory 99 does not exist, so the path is the entry's name alone.
    map.entries[103] = {103, 99, "bare"};
    map.entries[104] = {104, 20, "loop"};
    // The walk goes from 3 ("b") to 2 ("a") to the root "/", which already ends in a slash and
    // gets no second one.
    EXPECT_EQ(map.lookup(100, true), "/a/b/take1");
    EXPECT_EQ(map.lookup(101, true), "/x");
    EXPECT_EQ(map.lookup(102, false), "data/x");
    EXPECT_EQ(map.lookup(103, true), "bare");
    EXPECT_EQ(map.lookup(555, true), "");
    EXPECT_EQ(map.directoryPath(3, true), "/a/b");
    // A cycle of parents ends instead of recursing without end.
    EXPECT_EQ(map.lookup(104, true), "q/p/loop");
    // A map built on its own does not enter the shared collection. The check also relies on
    // nothing else in this process having filled it.
    EXPECT_TRUE(shotIdPathMaps().empty());
}

TEST_F(ShotWidgetsTest, ShotsWidgetAnnouncesEveryElementAndLeavesOtherDataAlone) {
    DropTarget target;
    QSignalSpy spy(&target, &ShotsWidget::shotDropped);
    auto drop = [&](const char* type, const QByteArray& data) {
        QMimeData mime;
        mime.setData(type, data);
        // The event keeps just a pointer to the mime data, which must therefore outlive it.
        QDropEvent event(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        target.dropEvent(&event);
        return event.isAccepted();
    };
    // An element is "id;path", and '*' separates several elements.
    drop(ShotTreeWidget::SHOT_MIME_TYPE, "3000000000;/data/p/take1");
    ASSERT_EQ(spy.count(), 1);
    // An id above 2^31 arrives as it is, not as a negative int.
    EXPECT_EQ(spy[0][0].toULongLong(), 3000000000ull);
    EXPECT_EQ(spy[0][1].toString(), "/data/p/take1");
    spy.clear();
    // Elements without an id get the number that normalizeShotPath derives from their path, and
    // each one is announced by its own signal.
    drop(ShotTreeWidget::SHOT_MIME_TYPE, "/data/p/a*/data/p/b");
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy[0][0].toULongLong(), qulonglong(normalizeShotPath("/data/p/a")));
    EXPECT_EQ(spy[1][1].toString(), "/data/p/b");
    spy.clear();
    // An empty payload still counts as one element, announced with an empty path.
    drop(ShotTreeWidget::SHOT_MIME_TYPE, "");
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][1].toString(), "");
    spy.clear();
    // The payload has the same "id;path" form, so the mime type alone decides that nothing is
    // announced.
    drop(ShotTreeWidget::SKELETON_MIME_TYPE, "1;/x.skel");
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(ShotWidgetsTest, ColorCellsPaintTheirCodeAndOpenNoEditor) {
    QStandardItemModel model(1, 1);
    ColorItemDelegate delegate;
    const struct {
        int code;
        QColor expected;
    } cases[] = {{0, Qt::red}, {1, Qt::green}, {2, Qt::blue}, {3, Qt::cyan}, {4, Qt::magenta}, {9, Qt::white}};
    for (const auto& c : cases) {
        model.setData(model.index(0, 0), c.code, ColorItemDelegate::COLOR_ROLE);
        QImage image(40, 20, QImage::Format_RGB32);
        // The white ground makes the pixel at x = 30, right of the square, show whether paint
        // strays outside it. For code 9 the expected colour equals this ground.
        image.fill(Qt::white);
        QPainter painter(&image);
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, 40, 20);
        option.palette = QApplication::palette();
        delegate.paint(&painter, option, model.index(0, 0));
        // Painting has to be finished before the pixels are read.
        painter.end();
        // The square spans 2..18 in both directions; its inside shows the colour.
        EXPECT_EQ(QColor(image.pixel(10, 10)), c.expected) << c.code;
        EXPECT_EQ(QColor(image.pixel(30, 10)), QColor(Qt::white)) << c.code;
    }
    // Without an editor widget the view cannot open the cell for editing in place.
    EXPECT_EQ(delegate.createEditor(nullptr, QStyleOptionViewItem(), model.index(0, 0)), nullptr);
}

} // namespace
