// The marker dialog by its widgets: saving single markers and ranges, editing
// the selected marker, swapped frames, the row buttons and Cancel.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QColorDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include "ShotManagementTestSupport.h"
#include "common/shot/Shot.h"
#include "common/widgets/VellimItemDelegate.h"
#include "common/widgets/VellimSpinBox.h"
#include "shotmanagement/AnnotationDialog.h"

using namespace sm_test;

namespace {

// Opens the marker dialog on an in-memory shot and checks both the form and what ends up in the
// shot's annotations. A test constructs the dialog with a start and an end frame, then usually
// hands run() a callback that fills in the widgets and closes the dialog through its button box.
// The frames on the form count from 1, while the shot stores a start counted from 0 plus a length.
// The dialog works on the fixture's shot directly, so edits can show up there while it is still
// open.
class AnnotationDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApplication();
        MemoryShotOptions o;
        // Sets the upper limit of the frame boxes: 100 frames give the range 1 to 100.
        o.frames = 100;
        shot = makeMemoryShot(o);
    }
    // Runs the dialog modally; during the run, act drives it.
    int run(AnnotationDialog& d, std::function<void(AnnotationDialog&)> act) {
        // The zero timer fires only once exec() has started its event loop, so act meets an open
        // dialog. act has to close it, or exec() never returns.
        QTimer::singleShot(0, &d, [&d, act] { act(d); });
        return d.exec();
    }
    static void ok(AnnotationDialog& d) {
        d.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok)->click();
    }
    static void cancel(AnnotationDialog& d) {
        d.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Cancel)->click();
    }
    // Flattens the annotations to (start from 0, text, length) so that a whole list compares in
    // one go. Colour is left out; tests about it read point directly.
    std::vector<std::tuple<int, std::string, int>> stored() const {
        std::vector<std::tuple<int, std::string, int>> out;
        for (const auto& e : shot->annotations) out.emplace_back(e.first, e.second.text, e.second.length);
        return out;
    }
    // The dialogs get only the raw pointer; as locals of a test they are gone before the fixture
    // releases the shot.
    std::shared_ptr<Shot> shot;
};

TEST_F(AnnotationDialogTest, FormAsTheUserSeesIt) {
    // Stored start 4 with length 2 is shown as 5 to 7: start + 1, and start + length + 1. The
    // colour parts run from 0 to 1, so a red of 1 becomes 255.
    shot->addAnnotation(4, "heel", 2, {1, 0, 0});
    AnnotationDialog d(nullptr, shot.get(), "Set Marker", 5, 7);
    EXPECT_EQ(d.windowTitle(), "Set Marker");
    EXPECT_EQ(d.objectName(), "AnnotationDialog");
    EXPECT_EQ(d.startFrame->maximum(), 100);
    EXPECT_EQ(d.startFrame->minimum(), 1);
    ASSERT_EQ(d.annotations->topLevelItemCount(), 1);
    QTreeWidgetItem* row = d.annotations->topLevelItem(0);
    EXPECT_EQ(row->text(0), "heel");
    EXPECT_EQ(row->text(1), "5");
    EXPECT_EQ(row->text(2), "7");
    EXPECT_EQ(row->data(0, Qt::UserRole).toInt(), 5);
    EXPECT_EQ(d.annotations->currentItem(), row) << "the marker starting at the given frame is selected";
    EXPECT_EQ(d.name->text(), "heel");
    EXPECT_EQ(d.endFrame->value(), 7);
    EXPECT_EQ(d.color->property("color").value<QColor>(), QColor(255, 0, 0));
    EXPECT_EQ(d.delegate->buttonCount(), 2);
}

// A marker at frame 9 (shown as 10), then the range up to frame 20.
TEST_F(AnnotationDialogTest, MarkerThenRangeReplacesIt) {
    // Carries the start from the first dialog to the second, which outlives the first one's scope.
    int rangeStart = -1;
    {
        AnnotationDialog d(nullptr, shot.get(), "Set Marker", 10, 10);
        ASSERT_EQ(run(d,
                      [](AnnotationDialog& d) {
                          d.name->setText("turn");
                          ok(d);
                      }),
                  QDialog::Accepted);
        rangeStart = d.startFrameValue();
    }
    EXPECT_EQ(stored(), (std::vector<std::tuple<int, std::string, int>>{{9, "turn", 0}}));
    EXPECT_EQ(rangeStart, 10);
    {
        // Frame 10 is where the stored marker starts, so it comes up selected. Its own end would
        // be 10, but the form keeps the 21 passed in.
        AnnotationDialog d(nullptr, shot.get(), "Set Marker", rangeStart, 21);
        ASSERT_TRUE(d.annotations->currentItem());
        EXPECT_EQ(d.name->text(), "turn");
        EXPECT_EQ(d.startFrame->value(), 10);
        EXPECT_EQ(d.endFrame->value(), 21);
        EXPECT_EQ(run(d, ok), QDialog::Accepted);
    }
    // Still one entry: the length went from 0 to 21 - 10 = 11.
    EXPECT_EQ(stored(), (std::vector<std::tuple<int, std::string, int>>{{9, "turn", 11}}));
}

// Swapped frames are put in order before saving: 20 and 10 become start 10, stored as 9 with
// length 10. OK without a name and without any change ends as Rejected and stores nothing.
TEST_F(AnnotationDialogTest, SavedFramesAndNames) {
    struct Case {
        const char* what;
        int start, end;
        const char* name;
        int result;
        std::vector<std::tuple<int, std::string, int>> expected;
    } cases[] = {
        {"swapped frames", 20, 10, "a", QDialog::Accepted, {{9, "a", 10}}},
        {"equal frames", 7, 7, "b", QDialog::Accepted, {{6, "b", 0}}},
        {"empty name", 3, 5, "", QDialog::Rejected, {}},
    };
    for (const Case& c : cases) {
        // The fixture is set up once per test, not per case, so markers of the previous case must
        // go.
        shot->annotations.clear();
        AnnotationDialog d(nullptr, shot.get(), "Set Marker", 1, 1);
        const int result = run(d, [&c](AnnotationDialog& d) {
            d.startFrame->setValue(c.start);
            d.endFrame->setValue(c.end);
            d.name->setText(c.name);
            ok(d);
        });
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(stored(), c.expected) << c.what;
    }
}

TEST_F(AnnotationDialogTest, SavingAnExistingNameAtItsFrameUpdatesIt) {
    shot->addAnnotation(9, "x", 1, {0, 0, 0});
    shot->addAnnotation(9, "y", 1, {0, 0, 0});
    AnnotationDialog d(nullptr, shot.get(), "Set Marker", 1, 1);
    d.annotations->setCurrentItem(nullptr);
    run(d, [](AnnotationDialog& d) {
        // With no row selected, OK cannot be an edit of the selected marker; the match has to come
        // from frame and name.
        d.annotations->clearSelection();
        d.annotations->setCurrentItem(nullptr);
        d.startFrame->setValue(10);
        d.endFrame->setValue(14);
        d.name->setText("y");
        ok(d);
    });
    // Two markers may share a frame. Only "y" changes, to 14 - 10 = 4, and no third entry appears.
    EXPECT_EQ(stored(), (std::vector<std::tuple<int, std::string, int>>{{9, "x", 1}, {9, "y", 4}}));
}

TEST_F(AnnotationDialogTest, TrashThenCancelRestoresTheAnnotations) {
    shot->addAnnotation(2, "keep", 0, {0, 0, 1});
    shot->addAnnotation(9, "gone", 3, {0, 1, 0});
    // Cleared after the setup, so that a flag set at the end can only come from the dialog.
    shot->needsSaving = false;
    const auto before = stored();
    AnnotationDialog d(nullptr, shot.get(), "Set Marker", 1, 1);
    const int result = run(d, [this](AnnotationDialog& d) {
        QModelIndex second = d.annotations->model()->index(1, 2);
        d.clickedAnnotationListButton(AnnotationDialog::TRASH_BUTTON, second);
        EXPECT_EQ(d.annotations->topLevelItemCount(), 1);
        EXPECT_EQ(shot->annotations.size(), 1u) << "the trash button removes at once";
        cancel(d);
    });
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_EQ(stored(), before);
    EXPECT_FALSE(shot->needsSaving);
}

TEST_F(AnnotationDialogTest, TrashEverythingThenOkWithoutNameAccepts) {
    shot->addAnnotation(2, "a", 0, {0, 0, 1});
    shot->addAnnotation(5, "b", 0, {0, 0, 1});
    AnnotationDialog d(nullptr, shot.get(), "Set Marker", 3, 3);
    const int result = run(d, [](AnnotationDialog& d) {
        // Rows move up after a removal, so the index of row 0 is fetched anew in every round.
        while (d.annotations->topLevelItemCount() > 0)
            d.clickedAnnotationListButton(AnnotationDialog::TRASH_BUTTON, d.annotations->model()->index(0, 2));
        // The tree is empty now, so the model returns an invalid index; the button handler must
        // cope with it.
        d.clickedAnnotationListButton(AnnotationDialog::TRASH_BUTTON, d.annotations->model()->index(0, 2));
        ok(d);
    });
    EXPECT_EQ(result, QDialog::Accepted) << "removals count as a change";
    EXPECT_TRUE(shot->annotations.empty());
}

TEST_F(AnnotationDialogTest, RowColourButtonRecolours) {
    shot->addAnnotation(4, "c", 2, {0, 0, 0});
    AnnotationDialog d(nullptr, shot.get(), "Set Marker", 1, 1);
    run(d, [](AnnotationDialog& d) {
        // Queued before the button call because that call blocks in the colour dialog; the timer
        // fires inside the nested event loop and closes it.
        QTimer::singleShot(0, [] {
            // The colour dialog is not reachable through the marker dialog's members used here, so
            // it is looked up among the top-level windows.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* cd = qobject_cast<QColorDialog*>(w)) {
                    EXPECT_EQ(cd->windowTitle(), "Select annotation color");
                    cd->setCurrentColor(QColor(0, 255, 0));
                    cd->accept();
                }
        });
        d.clickedAnnotationListButton(AnnotationDialog::COLOR_BUTTON, d.annotations->model()->index(0, 2));
        EXPECT_TRUE(d.modified);
        // The new colour is in the shot before OK is pressed, with 255 stored as 1, so Cancel has
        // something to undo.
        EXPECT_EQ(d.shot->annotations.begin()->second.point, (std::array<float, 3>{0, 1, 0}));
        EXPECT_EQ(d.annotations->currentItem(), d.annotations->topLevelItem(0)) << "the recoloured row is selected";
        cancel(d);
    });
    // Cancel puts the old colour back.
    EXPECT_EQ(shot->annotations.begin()->second.point, (std::array<float, 3>{0, 0, 0}));
}

} // namespace
