/*
 * Drives combo boxes, sliders and key sequence fields with synthetic wheel, mouse and key events,
 * then checks their values, signals, texts and, for one slider, painted pixels. The wheel test
 * puts a widget into a scrolled panel and follows the focus: the same turn moves the panel while
 * the widget lacks the focus and the widget once it has it. The key tests show and focus the field
 * before typing, since a key press is what starts a recording. The last test needs no widget and
 * works on the process-wide NamedFlags instance.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <functional>

#include "common/framework/StateFlag.h"
#include "common/widgets/VellimComboBox.h"
#include "common/widgets/VellimKeySequenceWidget.h"
#include "common/widgets/VellimSlider.h"
#include "core/misc/VellimMutex.h"
#include "ui/common/framework/ui_testutil.h"

namespace {

void wheel(QWidget* w, int delta) { uitest::wheelAsUser(w, delta); }

// A widget low in a tall scrolled panel, with another widget holding the focus.
struct Scrolled {
    QScrollArea area;
    // No parent is needed: the layout and setWidget hand the content, the line edit and the tested
    // widget to the scroll area, which deletes them with itself.
    QWidget* content = new QWidget;
    QLineEdit* other = new QLineEdit;

    explicit Scrolled(QWidget* w) {
        auto* layout = new QVBoxLayout(content);
        layout->addWidget(other);
        layout->addWidget(w);
        layout->addSpacing(2000);
        // Comes after the layout is filled, because the area sizes the content from its size hint
        // at this moment.
        area.setWidget(content);
        area.resize(250, 300);
        area.show();
        // A widget has the focus just while its window is active, and the tested widget must start
        // without it.
        QApplication::setActiveWindow(&area);
        other->setFocus();
    }
    int scrolled() const { return area.verticalScrollBar()->value(); }
};

} // namespace

// The combo box and both sliders leave the wheel to the panel until they are
// clicked into.
TEST(FocusGuardedWheel, ScrollsThePanelUntilTheWidgetIsClicked) {
    struct Case {
        const char* what;
        std::function<QWidget*()> make;
        std::function<int(QWidget*)> value;
    };
    const Case cases[] = {
        {"combo box",
         [] {
             auto* c = new VellimComboBox(nullptr, "one;two;;four", ';');
             // In the three cases the starting value lies away from both ends, so a wheel step has
             // room to change it.
             c->setCurrentIndex(1);
             return c;
         },
         [](QWidget* w) { return static_cast<QComboBox*>(w)->currentIndex(); }},
        {"face slider",
         [] {
             auto* s = new VellimFaceSlider;
             s->setRange(0, 200);
             s->setValue(100);
             return s;
         },
         [](QWidget* w) { return static_cast<QSlider*>(w)->value(); }},
        {"slider",
         [] {
             auto* s = new VellimSlider(Qt::Horizontal);
             s->setRange(0, 10);
             s->setValue(5);
             return s;
         },
         [](QWidget* w) { return static_cast<QSlider*>(w)->value(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget* w = c.make();
        Scrolled s(w);
        // Under StrongFocus, Tab and clicks give the focus but a wheel turn does not, so the turn
        // below cannot slip the widget into its focused state.
        EXPECT_EQ(w->focusPolicy(), Qt::StrongFocus);
        const int before = c.value(w);
        wheel(w, -120);
        EXPECT_EQ(c.value(w), before);
        EXPECT_GT(s.scrolled(), 0);

        // Back to the top, so that a position of 0 after the second turn shows that the widget
        // kept that turn to itself.
        s.area.verticalScrollBar()->setValue(0);
        w->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(w->hasFocus());
        EXPECT_EQ(w->focusPolicy(), Qt::WheelFocus);
        wheel(w, -120);
        EXPECT_NE(c.value(w), before);
        EXPECT_EQ(s.scrolled(), 0);
        s.other->setFocus();
        EXPECT_EQ(w->focusPolicy(), Qt::StrongFocus);
    }
}

TEST(ComboBox, ItemsFromASeparatedText) {
    // An empty part between two separators becomes an item of its own, so four entries result and
    // +Z sits at index 3.
    VellimComboBox c(nullptr, "+X;-X;;+Z", ';');
    ASSERT_EQ(c.count(), 4);
    EXPECT_EQ(c.itemText(0), "+X");
    EXPECT_EQ(c.itemText(2), "");
    EXPECT_EQ(c.itemText(3), "+Z");
}

// The snap applies while dragging and needs a distance below 2 from the middle, 100: a move to 99
// or 101 gives 100, while 98 and 102 stay as they are.
TEST(FaceSlider, DraggingSnapsToTheMiddleWithinTwo) {
    VellimFaceSlider slider;
    slider.setRange(0, 200);
    slider.resize(200, 20);
    slider.setCaption("jawOpen");
    slider.show();
    struct Case {
        int x;
        int value;
    };
    // 200 pixels wide: x maps to the value x.
    for (const Case& c : {Case{100, 100}, Case{99, 100}, Case{101, 100}, Case{98, 98}, Case{102, 102}, Case{150, 150}}) {
        SCOPED_TRACE(c.x);
        slider.setValue(0);
        QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
        // A move has no button of its own; the held left button marks it as a drag.
        QMouseEvent move(QEvent::MouseMove, QPointF(c.x, 10), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&slider, &move);
        QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(c.x, 10));
        EXPECT_EQ(slider.value(), c.value);
    }
    // A press does not snap.
    QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(99, 10));
    EXPECT_EQ(slider.value(), 99);
    QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(99, 10));

    QSignalSpy spy(&slider, &QSlider::valueChanged);
    slider.setValueBlocked(150, true);
    EXPECT_EQ(slider.value(), 150);
    EXPECT_EQ(spy.count(), 0);
}

TEST(FaceSlider, LevelBarsOverTheValue) {
    VellimFaceSlider slider;
    slider.setRange(0, 200);
    // The sample points below count with width and height less one, so 201 by 20 gives w = 200 and
    // h = 19.
    slider.resize(201, 20);
    slider.setCaption("browInnerUp");
    slider.setValue(100);
    slider.level = 0.5f;
    slider.peakLevel = 3.0f; // drawn as 2: the full width
    const QImage image = slider.grab().toImage();
    uitest::saveScreenshot(&slider, "face_slider");
    const float h = 19, w = 200;
    // 19 * 0.75 + 1 + 19 * 0.125 is 17.625, so row 17, in the strip of the level bars near the
    // lower edge.
    const int bottom = int(h * 0.75f + 1 + h * 0.125f);
    EXPECT_EQ(QColor(image.pixel(10, 5)), QColor("#49be48"));         // value bar
    // The full width stands for level 2, so level 0.5 reaches about x = 50 and covers x = 30.
    EXPECT_EQ(QColor(image.pixel(30, bottom)), QColor("#be4948"));    // level
    EXPECT_EQ(QColor(image.pixel(int(w) - 8, bottom)), QColor("#224eff")); // peak
    EXPECT_EQ(QColor(image.pixel(150, 5)), QColor(56, 56, 56));       // groove beyond the value
}

TEST(Slider, FractionalValues) {
    VellimSlider slider;
    slider.setRange(0, 10);
    // valueChanged also exists with an int from QSlider; the cast picks the double overload.
    QSignalSpy reals(&slider, static_cast<void (VellimSlider::*)(double)>(&VellimSlider::valueChanged));
    slider.setValue(3.25);
    EXPECT_EQ(slider.value(), 3);
    EXPECT_EQ(slider.fraction, 25);
    ASSERT_FALSE(reals.isEmpty());
    EXPECT_DOUBLE_EQ(reals.last().at(0).toDouble(), 3.25);
    EXPECT_DOUBLE_EQ(slider.realValue(), 3.25);

    reals.clear();
    slider.setValueBlocked(4.5, true);
    EXPECT_EQ(reals.count(), 0);
    EXPECT_DOUBLE_EQ(slider.realValue(), 4.5);

    // A whole number has to clear the fraction; the half left from 4.5 would otherwise make this
    // 7.5.
    slider.setValue(7);
    EXPECT_EQ(slider.fraction, 0);
    ASSERT_FALSE(reals.isEmpty());
    EXPECT_DOUBLE_EQ(reals.last().at(0).toDouble(), 7.0);
}

// Precise sliding works on the digits after the point, so with decimals at 0 both Ctrl and
// setPreciseSliding leave it off.
TEST(Slider, CtrlStartsPreciseSlidingOnlyWithDecimals) {
    for (int decimals : {0, 2}) {
        SCOPED_TRACE(decimals);
        VellimSlider slider;
        slider.decimals = decimals;
        slider.show();
        QTest::keyPress(&slider, Qt::Key_Control);
        EXPECT_EQ(slider.precise, decimals != 0);
        QTest::keyRelease(&slider, Qt::Key_Control);
        EXPECT_FALSE(slider.precise);
        slider.setPreciseSliding(true);
        EXPECT_EQ(slider.precise, decimals != 0);
    }
}

TEST(Slider, APreciseDragMovesOneHundredthPerPixel) {
    VellimSlider slider;
    slider.setRange(0, 10);
    slider.resize(200, 20);
    slider.show();
    slider.setValue(3.0);
    slider.setPreciseSliding(true);
    QSignalSpy reals(&slider, static_cast<void (VellimSlider::*)(double)>(&VellimSlider::valueChanged));
    const QPoint from(60, 10);
    auto send = [&](QEvent::Type type, QPoint local, Qt::MouseButton b, Qt::MouseButtons held) {
        QMouseEvent e(type, QPointF(local), QPointF(local), QPointF(slider.mapToGlobal(local)), b, held,
                      Qt::NoModifier);
        QApplication::sendEvent(&slider, &e);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    // 125 pixels at a hundredth each add 1.25 to 3.0, which gives 4.25: value 4, fraction 25.
    send(QEvent::MouseMove, from + QPoint(125, 0), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(slider.value(), 4);
    EXPECT_EQ(slider.fraction, 25);
    ASSERT_FALSE(reals.isEmpty());
    EXPECT_NEAR(reals.last().at(0).toDouble(), 4.25, 1e-9);
    send(QEvent::MouseButtonRelease, from, Qt::LeftButton, Qt::NoButton);
}

TEST(KeySequence, ShiftIsKeptOnlyForKeysThatNeedIt) {
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        QKeySequence expected;
    };
    // The key code for "!" already implies Shift, so Shift is dropped; A, F5 and Space have the
    // same code with and without it, so there it has to be kept.
    const Case cases[] = {
        {Qt::Key_Exclam, Qt::ShiftModifier, QKeySequence(Qt::Key_Exclam)}, // Shift+1 giving "!"
        {Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A)},
        {Qt::Key_F5, Qt::ShiftModifier, QKeySequence(Qt::SHIFT | Qt::Key_F5)},
        {Qt::Key_Space, Qt::ShiftModifier, QKeySequence(Qt::SHIFT | Qt::Key_Space)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.toString().toStdString());
        VellimKeySequenceWidget w;
        w.show();
        w.setFocus();
        QSignalSpy finished(&w, &VellimKeySequenceWidget::finished);
        QTest::keyClick(&w, c.key, c.mods);
        EXPECT_EQ(w.keySequence(), c.expected);
        // The trailing dots show that the recording still waits for further keys.
        EXPECT_TRUE(w.text().endsWith(", ..."));
        // The recording ends a second after the key came up.
        ASSERT_TRUE(finished.wait(5000));
        EXPECT_FALSE(w.isRecording());
        EXPECT_EQ(w.text(), c.expected.toString(QKeySequence::NativeText));
    }
}

TEST(KeySequence, FourKeysAtMost) {
    VellimKeySequenceWidget w;
    w.show();
    w.setFocus();
    QSignalSpy changed(&w, &VellimKeySequenceWidget::keySequenceChanged);
    for (Qt::Key k : {Qt::Key_A, Qt::Key_B, Qt::Key_C, Qt::Key_D}) QTest::keyClick(&w, k, Qt::ControlModifier);
    EXPECT_TRUE(w.isRecording());
    // A fifth key is ignored; the release of the key that began the recording ends it at once.
    QTest::keyClick(&w, Qt::Key_A, Qt::ControlModifier);
    EXPECT_FALSE(w.isRecording());
    const QKeySequence four(Qt::CTRL | Qt::Key_A, Qt::CTRL | Qt::Key_B, Qt::CTRL | Qt::Key_C, Qt::CTRL | Qt::Key_D);
    EXPECT_EQ(w.keySequence(), four);
    ASSERT_FALSE(changed.isEmpty());
    EXPECT_EQ(changed.last().at(0).value<QKeySequence>(), four);
}

TEST(KeySequence, BackspaceOverTheWholeTextClearsAndRecordsNothing) {
    VellimKeySequenceWidget w;
    w.setKeySequence(QKeySequence(Qt::CTRL | Qt::Key_K));
    w.show();
    w.setFocus();
    // With the whole text selected, Backspace acts as an editing key and empties the sequence
    // instead of being recorded.
    w.selectAll();
    QSignalSpy finished(&w, &VellimKeySequenceWidget::finished);
    QTest::keyClick(&w, Qt::Key_Backspace);
    EXPECT_TRUE(w.keySequence().isEmpty());
    EXPECT_EQ(w.keyCount(), 0);
    // No wait here: finished arrives within the key click, while after a recorded key it takes a
    // second.
    EXPECT_GE(finished.count(), 1);
    EXPECT_TRUE(w.text().isEmpty());
}

TEST(KeySequence, WindowShortcutsDoNotFireWhileRecording) {
    QWidget window;
    auto* w = new VellimKeySequenceWidget(&window);
    int fired = 0;
    auto* action = new QAction(&window);
    action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    window.addAction(action);
    QObject::connect(action, &QAction::triggered, [&] { ++fired; });
    window.show();
    // Window shortcuts match in the active window, and the action must have been added to it;
    // without both, a count of 0 would prove nothing.
    QApplication::setActiveWindow(&window);
    w->setFocus();
    QTest::keyClick(w, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(w->keySequence(), QKeySequence(Qt::CTRL | Qt::Key_S));
}

TEST(StateFlag, SetsAndCreatesNamedBools) {
    NamedFlags& flags = NamedFlags::instance();
    int calls = 0;
    bool last = false;
    flags.declareBool("test/stateFlag", false);
    flags.addBoolCallback("test/stateFlag", [&](bool v) {
        ++calls;
        last = v;
    });
    // Setting the value the flag already has does not run the callback.
    setStateFlag(flags, "test/stateFlag", false);
    EXPECT_EQ(calls, 0);
    setStateFlag(flags, "test/stateFlag", true);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(last);
    EXPECT_TRUE(flags.getBool("test/stateFlag"));

    // Reading an undeclared name throws; this holds as long as nothing has declared it earlier in
    // the shared instance.
    EXPECT_THROW(flags.getBool("test/neverDeclared"), std::out_of_range);
    // setStateFlag declares a missing name itself, even for false, so the read below no longer
    // throws.
    setStateFlag(flags, "test/neverDeclared", false);
    EXPECT_FALSE(flags.getBool("test/neverDeclared"));
    setStateFlag(flags, "test/neverDeclaredOn", true);
    EXPECT_TRUE(flags.getBool("test/neverDeclaredOn"));
}
