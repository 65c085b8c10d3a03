/*
 * Types, clicks, drags and turns the wheel on integer and double spin boxes and checks the value,
 * the reset button and the focus policy. The first value set on a box becomes its default, so the
 * tests set the range first and then the value that a reset has to bring back. Drags are sent to
 * the inner line edit through sendMouse and shiftDrag, and their effect is read from the box
 * around it. The wheel test runs in ScrolledBox, where another line edit holds the focus at the
 * start.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>
#include <limits>

#include "common/widgets/VellimSpinBox.h"
#include "ui/common/framework/ui_testutil.h"

namespace {

QLineEdit* editorOf(QWidget* box) { return box->findChild<QLineEdit*>(); }

// Mouse events as the line edit receives them, with the cursor's screen position.
void sendMouse(QWidget* target, QEvent::Type type, QPoint local, Qt::MouseButton button, Qt::MouseButtons held,
               Qt::KeyboardModifiers mods) {
    const QPoint global = target->mapToGlobal(local);
    QMouseEvent e(type, QPointF(local), QPointF(local), QPointF(global), button, held, mods);
    QApplication::sendEvent(target, &e);
}

// The entries of moves are distances from the press point, not from the move before, and the
// release is sent at the press point again.
void shiftDrag(QWidget* edit, QPoint from, const std::vector<int>& moves) {
    sendMouse(edit, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
    for (int dx : moves)
        sendMouse(edit, QEvent::MouseMove, from + QPoint(dx, 0), Qt::NoButton, Qt::LeftButton, Qt::ShiftModifier);
    sendMouse(edit, QEvent::MouseButtonRelease, from, Qt::LeftButton, Qt::NoButton, Qt::ShiftModifier);
}

// A spin box low in a tall scrolled panel.
struct ScrolledBox {
    QScrollArea area;
    QWidget* content = new QWidget;
    VellimSpinBox* box = new VellimSpinBox;
    QLineEdit* other = new QLineEdit;

    ScrolledBox() {
        auto* layout = new QVBoxLayout(content);
        layout->addWidget(other);
        layout->addWidget(box);
        layout->addSpacing(2000);
        area.setWidget(content);
        area.resize(200, 300);
        box->setRange(0, 100);
        box->setValue(50);
        area.show();
        QApplication::setActiveWindow(&area);
        other->setFocus();
    }
};

} // namespace

TEST(SpinBox, TheResetButtonFollowsTheFirstValue) {
    VellimSpinBox box;
    box.setRange(0, 20);
    box.setValue(5);
    box.show();
    EXPECT_TRUE(box.hasDefaultValue());
    EXPECT_FALSE(box.resetButton()->isVisible());

    box.setFocus();
    editorOf(&box)->selectAll();
    // Typing replaces the selected 5, and a value other than the default 5 brings up the button.
    QTest::keyClicks(editorOf(&box), "7");
    EXPECT_EQ(box.value(), 7);
    EXPECT_TRUE(box.resetButton()->isVisible());
    // The button sits at the right end of the line edit.
    EXPECT_EQ(box.resetButton()->pos(),
              QPoint(editorOf(&box)->width() - 8, (editorOf(&box)->height() - 10) / 2 + 1));

    QTest::mouseClick(box.resetButton(), Qt::LeftButton);
    EXPECT_EQ(box.value(), 5);
    EXPECT_FALSE(box.resetButton()->isVisible());

    // The range setters keep what is known of the default.
    VellimSpinBox fresh;
    fresh.setMaximum(50);
    // Raising the minimum lifts the value from 0 to 10, which must not be taken for a first value
    // and so for the default.
    fresh.setMinimum(10);
    EXPECT_FALSE(fresh.hasDefaultValue());
}

TEST(SpinBox, ShiftDragChangesOneStepPerTenPixelsAndPutsTheCursorBack) {
    VellimSpinBox box;
    box.setRange(0, 10);
    box.setValue(2);
    box.resize(120, 24);
    box.show();
    QWidget* edit = editorOf(&box);
    const QPoint from(20, 10);

    // 35 pixels make three full steps, 2 + 3 = 5; the remaining 5 pixels do not count.
    shiftDrag(edit, from, {35});
    EXPECT_EQ(box.value(), 5);
    EXPECT_EQ(QCursor::pos(), edit->mapToGlobal(from));

    // Past the maximum the value stops there and stays while the pointer goes on.
    shiftDrag(edit, from, {35, 80, 200});
    EXPECT_EQ(box.value(), 10);
    // 25 pixels to the left make two steps down, not three: 10 - 2 = 8.
    shiftDrag(edit, from, {-25});
    EXPECT_EQ(box.value(), 8);

    // Without Shift nothing is dragged; Shift + double click resets.
    sendMouse(edit, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    sendMouse(edit, QEvent::MouseMove, from + QPoint(50, 0), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    sendMouse(edit, QEvent::MouseButtonRelease, from, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    EXPECT_EQ(box.value(), 8);
    // 2 was the first value set, and so the default.
    sendMouse(edit, QEvent::MouseButtonDblClick, from, Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(box.value(), 2);

    // A disabled box ignores the gesture.
    box.setEnabled(false);
    // Three steps would give 5 if the drag got through.
    shiftDrag(edit, from, {35});
    EXPECT_EQ(box.value(), 2);
}

TEST(SpinBox, DoubleBoxDragsInSingleStepsToo) {
    VellimDoubleSpinBox box;
    box.setRange(0, 1);
    box.setDecimals(2);
    box.setSingleStep(0.05);
    box.setValue(0.5);
    box.show();
    // 20 pixels are two steps of 0.05, which take 0.5 to 0.6.
    shiftDrag(editorOf(&box), QPoint(20, 10), {20});
    EXPECT_NEAR(box.value(), 0.6, 1e-9);
}

TEST(SpinBox, DoubleBoxReadsEitherDecimalSeparator) {
    for (QLocale::Language language : {QLocale::German, QLocale::English}) {
        SCOPED_TRACE(QLocale::languageToString(language).toStdString());
        // A widget takes over the default locale when it is built, so this comes before the box.
        QLocale::setDefault(QLocale(language));
        VellimDoubleSpinBox box;
        box.setRange(0, 10);
        box.setValue(3);
        box.show();
        box.setFocus();
        editorOf(&box)->selectAll();
        // The separator typed is the one the language does not use for decimals.
        QTest::keyClicks(editorOf(&box), language == QLocale::German ? "1.5" : "1,5");
        EXPECT_DOUBLE_EQ(box.value(), 1.5);
        // An impossible last character is dropped rather than refusing the input.
        editorOf(&box)->selectAll();
        QTest::keyClicks(editorOf(&box), "2x");
        EXPECT_DOUBLE_EQ(box.value(), 2);
    }
    // The default locale applies to the whole process and would otherwise stay English for tests
    // that run later.
    QLocale::setDefault(QLocale::c());
}

TEST(SpinBox, DoubleDefaults) {
    VellimDoubleSpinBox box;
    box.setRange(-10, 10);
    box.setValueAndDefault(2, 1);
    // isHidden tells the button's own state; isVisible would be false here in either case, as the
    // box is not shown.
    EXPECT_FALSE(box.resetButton()->isHidden());
    box.setDefaultValue(2, false);
    EXPECT_TRUE(box.resetButton()->isHidden());
    // With true the value follows the new default; with false above it stayed.
    box.setDefaultValue(3, true);
    EXPECT_DOUBLE_EQ(box.value(), 3);
    EXPECT_TRUE(box.resetButton()->isHidden());
    // A default that is not a number keeps the button after a reset.
    box.setValueAndDefault(4, std::numeric_limits<double>::quiet_NaN());
    box.resetValueClicked();
    EXPECT_FALSE(box.resetButton()->isHidden());
}

TEST(SpinBox, TheWheelScrollsThePanelUntilTheBoxHasTheFocus) {
    ScrolledBox s;
    QScrollBar* bar = s.area.verticalScrollBar();
    ASSERT_EQ(bar->value(), 0);
    uitest::wheelAsUser(s.box, -120);
    EXPECT_EQ(s.box->value(), 50);
    EXPECT_GT(bar->value(), 0);

    bar->setValue(0);
    QTest::mouseClick(editorOf(s.box), Qt::LeftButton);
    // The inner line edit passes its focus on to the spin box, which is why the box has it after a
    // click there.
    ASSERT_TRUE(s.box->hasFocus());
    EXPECT_EQ(s.box->focusPolicy(), Qt::WheelFocus);
    uitest::wheelAsUser(s.box, -120);
    EXPECT_EQ(s.box->value(), 49);
    EXPECT_EQ(bar->value(), 0);

    s.other->setFocus();
    EXPECT_EQ(s.box->focusPolicy(), Qt::StrongFocus);
}
