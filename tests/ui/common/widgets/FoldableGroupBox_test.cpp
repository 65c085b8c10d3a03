/*
 * Checks how a group box folds its children away and brings them back, through its title, its
 * arrow button, mouse clicks and direct calls to open. Setting the first title folds the box, so
 * tests that need an open one call open(true) afterwards. The box is shown first because isVisible
 * is false for any child of a hidden parent, which would make the visibility checks meaningless.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/widgets/FoldableGroupBox.h"

namespace {

// Adding the labels to the layout makes them children of the box, which deletes them; the raw
// pointers stay valid as long as the box lives. The spacing of 7 is there to be recognised when it
// returns after a fold has set it to 0.
struct Box {
    FoldableGroupBox box;
    QLabel* first = new QLabel("first");
    QLabel* second = new QLabel("second");

    Box() {
        auto* layout = new QVBoxLayout(&box);
        layout->setSpacing(7);
        layout->addWidget(first);
        layout->addWidget(second);
        box.resize(200, 120);
    }
};

} // namespace

TEST(FoldableGroupBox, FoldsQuietlyWhenItGetsItsFirstTitle) {
    Box b;
    QSignalSpy spy(&b.box, &FoldableGroupBox::openedOrClosed);
    b.box.show();
    EXPECT_TRUE(b.box.isOpen());
    b.box.setTitle("Filters");
    EXPECT_FALSE(b.box.isOpen());
    EXPECT_FALSE(b.first->isVisible());
    EXPECT_EQ(b.box.layout()->spacing(), 0);
    EXPECT_EQ(spy.count(), 0);
    // Later titles do not fold.
    b.box.open(true);
    b.box.setTitle("Filters (2)");
    EXPECT_TRUE(b.box.isOpen());
    EXPECT_EQ(b.box.layout()->spacing(), 7);
}

TEST(FoldableGroupBox, AChildHiddenBeforeFoldingStaysHidden) {
    Box b;
    b.box.show();
    b.box.setTitle("Section");
    b.box.open(true);
    // Hidden by its own call while the box is open, so unfolding has to tell this child from one
    // that only the fold had hidden.
    b.second->hide();
    QTest::mouseClick(b.box.arrowButton(), Qt::LeftButton);
    EXPECT_FALSE(b.box.isOpen());
    QTest::mouseClick(b.box.arrowButton(), Qt::LeftButton);
    EXPECT_TRUE(b.box.isOpen());
    EXPECT_TRUE(b.first->isVisible());
    EXPECT_FALSE(b.second->isVisible());
}

TEST(FoldableGroupBox, ClicksOnTheTitleFoldUpTo20PixelsDown) {
    struct Case {
        int y;
        bool toggles;
    };
    // Each box starts folded by its first title, so a click that toggles opens it and isOpen
    // equals c.toggles. The limit is inclusive: y 20 still counts, y 21 does not.
    for (const Case& c : {Case{20, true}, Case{21, false}, Case{3, true}}) {
        SCOPED_TRACE(c.y);
        Box b;
        b.box.show();
        b.box.setTitle("Section");
        QSignalSpy spy(&b.box, &FoldableGroupBox::openedOrClosed);
        QTest::mouseClick(&b.box, Qt::LeftButton, Qt::NoModifier, QPoint(150, c.y));
        EXPECT_EQ(b.box.isOpen(), c.toggles);
        ASSERT_EQ(spy.count(), c.toggles ? 1 : 0);
        if (c.toggles) {
            EXPECT_TRUE(spy.at(0).at(0).toBool());
        }
    }
}

TEST(FoldableGroupBox, AClickThatTogglesTheCheckBoxDoesNotFold) {
    Box b;
    b.box.setCheckable(true);
    b.box.setChecked(true);
    b.box.show();
    b.box.setTitle("Section");
    // Asks the style where the check box indicator lies, with an option filled in to describe this
    // box, so the click does not rely on fixed pixels.
    QStyleOptionGroupBox option;
    option.initFrom(&b.box);
    option.subControls = QStyle::SC_GroupBoxCheckBox | QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    option.features = QStyleOptionFrame::None;
    option.text = b.box.title();
    option.lineWidth = 1;
    const QRect indicator =
        b.box.style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxCheckBox, &b.box);
    // The indicator must lie within the strip where a title click folds; otherwise the box staying
    // folded would prove nothing.
    ASSERT_LE(indicator.center().y(), 20);
    QTest::mouseClick(&b.box, Qt::LeftButton, Qt::NoModifier, indicator.center());
    EXPECT_FALSE(b.box.isChecked());
    EXPECT_FALSE(b.box.isOpen());
    // The arrow stays usable whatever the check state.
    EXPECT_TRUE(b.box.arrowButton()->isEnabled());
}

// A form that shows or hides a child of a folded box (a choice elsewhere
// decides which fields apply) leaves the box folded; unfolding shows each
// child as it was last asked, and folding again keeps those wishes.
TEST(FoldableGroupBox, AFoldedBoxStaysFoldedWhateverItsChildrenAreTold) {
    Box b;
    auto* third = new QLabel("third");
    b.box.layout()->addWidget(third);
    b.box.show();
    b.box.setTitle("Section");
    ASSERT_FALSE(b.box.isOpen());
    struct Step {
        QLabel* child;
        bool show;
    };
    // first: shown; second: shown, then hidden; third: hidden, then shown.
    for (const Step& s : {Step{b.first, true}, Step{b.second, true}, Step{b.second, false}, Step{third, false},
                          Step{third, true}}) {
        // While the box is folded, setVisible only records a wish, and the last one counts: second
        // ends hidden, third ends shown.
        s.child->setVisible(s.show);
        EXPECT_FALSE(b.first->isVisible());
        EXPECT_FALSE(b.second->isVisible());
        EXPECT_FALSE(third->isVisible());
    }
    EXPECT_FALSE(b.box.isOpen());
    b.box.open(true);
    EXPECT_TRUE(b.first->isVisible());
    EXPECT_FALSE(b.second->isVisible());
    EXPECT_TRUE(third->isVisible());
    // Folded and unfolded again by the user: the same.
    QTest::mouseClick(b.box.arrowButton(), Qt::LeftButton);
    EXPECT_FALSE(third->isVisible());
    // Overrides the earlier hide while folded, so the next unfolding shows all three labels.
    b.second->show();
    EXPECT_FALSE(b.second->isVisible());
    QTest::mouseClick(b.box.arrowButton(), Qt::LeftButton);
    EXPECT_TRUE(b.first->isVisible());
    EXPECT_TRUE(b.second->isVisible());
    EXPECT_TRUE(third->isVisible());
}
