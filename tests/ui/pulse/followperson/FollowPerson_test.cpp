// The follow-person panel driven as a user drives it: flight time, direction
// buttons, the stored angle's button, the named flag and the advanced frame.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QScrollArea>
#include <QSplitter>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>

#include <cmath>
#include <memory>

#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/viewport/CentralWindow.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/misc/VellimMutex.h"
#include "followperson/CWPluginFollowPerson.h"
#include "ui/pulse/liveview/LiveViewTestSupport.h"
#include "ui/pulse/shotmanagement/ShotManagementTestSupport.h"

namespace {

// Runs the follow-person panel in a small main window built by hand, with a splitter, a central
// area and a status bar handed to CWInterface, and four viewports from the quad mode. The panel is
// made by a separate call, because it reads the stored settings while it is constructed and a test
// may want to set them first. The tests then type, click or switch the panel, and read the outcome
// back from UiSettings, the viewports, the named flags and the widgets. The settings are shared by
// all tests of the process, so a value stored in one can be met by the next.
struct Window : liveview_test::ApplicationFirst {
    // Members go in reverse order: the reference to the panel first, then cw, and last the window
    // whose widgets cw was built on. The base class is constructed before all of them and
    // destroyed after them.
    QMainWindow window;
    std::unique_ptr<CWInterface> cw;
    std::shared_ptr<CWPluginFollowPerson> panel;
    Window() {
        auto* splitter = new QSplitter(Qt::Vertical, &window);
        splitter->setObjectName("mainSplitter");
        auto* area = new QWidget(splitter);
        area->setObjectName("centralWidget");
        new QGridLayout(area);
        auto* data = new QWidget(splitter);
        window.setCentralWidget(splitter);
        auto* status = new QStatusBar(&window);
        window.setStatusBar(status);
        cw = std::make_unique<CWInterface>(area, status, splitter, data, &window);
        cw->setWindowMode(WINDOW_MODE_QUAD);
    }
    void makePanel() {
        panel = std::make_shared<CWPluginFollowPerson>(cw.get());
        cw->addPlugin(panel);
        panel->scrollPanel->resize(460, 430);
        panel->scrollPanel->show();
        // Waits until the panel is really on screen, since the tests ask isVisible() of its
        // children, which is false while a parent is hidden.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(panel->scrollPanel));
    }
    ~Window() {
        // The panel is null in a test that never called makePanel.
        if (panel && panel->scrollPanel) panel->scrollPanel->hide();
    }
};

// Types a value into a spin box as a user does: select all, type, Enter.
void typeInto(QAbstractSpinBox* box, const QString& text) {
    box->setFocus();
    QLineEdit* edit = box->findChild<QLineEdit*>();
    // A fatal check leaves only this helper, not the calling test, which then fails on the setting
    // it expected.
    ASSERT_TRUE(edit);
    // With the old text selected the keys replace it; otherwise "250" would be added to the digits
    // already there.
    edit->selectAll();
    QTest::keyClicks(edit, text);
    // Enter finishes the edit, so the box takes the typed text as its value.
    QTest::keyClick(edit, Qt::Key_Return);
}

TEST(FollowPersonPanel, FlightTimeZeroJumpsAndAQuarterSecondFliesAgain) {
    Window w;
    UiSettings::instance().setReal("navigation/cameraFlightTime", 0.3);
    w.makePanel();
    VellimSpinBox* box = w.panel->form.cameraFlightTime;
    // The setting is in seconds and the box in milliseconds: 0.3 is shown as 300.
    EXPECT_EQ(box->value(), 300);

    typeInto(box, "0");
    // Zero is shown as words instead of a number.
    EXPECT_EQ(box->text(), "Do not fly");
    // The default of -1 tells a stored 0 from a setting that was never written.
    EXPECT_EQ(UiSettings::instance().getReal("navigation/cameraFlightTime", -1), 0.0);
    ASSERT_EQ(w.cw->getViewports().size(), 4u);
    Camera target;
    target.lookAt(CamVec3{3000, 1000, 0}, CamVec3{0, 0, 0}, CamVec3{0, 1, 0}, 1.0f, 0.8f, 0.75f);
    for (CentralWindow* v : w.cw->getViewports()) {
        EXPECT_EQ(v->flightTime, 0.0);
        EXPECT_FALSE(v->flyingCameraEnabled);
        // The target differs from the current view, so a viewport that still flew would be under
        // way right after this call.
        v->switchCamera(target, -1, false);
        EXPECT_FALSE(v->flying) << "switches without a flight";
    }

    // Starting from 0, this also shows that flying is switched on again in each viewport and does
    // not stay off. 250 ms are stored as 0.25 s.
    typeInto(box, "250");
    EXPECT_DOUBLE_EQ(UiSettings::instance().getReal("navigation/cameraFlightTime", -1), 0.25);
    for (CentralWindow* v : w.cw->getViewports()) {
        EXPECT_DOUBLE_EQ(v->flightTime, 0.25);
        EXPECT_TRUE(v->flyingCameraEnabled);
    }
    liveview_test::saveShot(w.panel->scrollPanel->grab().toImage(), "followperson_panel");
}

TEST(FollowPersonPanel, DirectionButtonsStoreTheirAnglesAndTheStoredAngleChecksItsButton) {
    Window w;
    w.makePanel();
    const struct {
        QToolButton* button;
        double angle;
    } buttons[] = {{w.panel->form.leftFront, 135}, {w.panel->form.front, 90},   {w.panel->form.rightFront, 45},
                   {w.panel->form.left, 180},      {w.panel->form.right, 0},    {w.panel->form.leftBack, 225},
                   {w.panel->form.back, 270},      {w.panel->form.rightBack, 315}};
    // Angles run from right (0) through front (90) and left (180) to back (270), with the corners
    // halfway between.
    for (const auto& b : buttons) {
        QTest::mouseClick(b.button, Qt::LeftButton);
        EXPECT_EQ(UiSettings::instance().getReal("navigation/followPersonAtAngle", -1), b.angle)
            << b.button->objectName().toStdString();
        EXPECT_TRUE(b.button->isChecked());
    }

    const struct {
        double stored;
        const char* checked;
    } loads[] = {{350, "right"}, {22.5, "right"}, {22.6, "rightFront"}, {180, "left"},
                 {337.5, "rightBack"}, {112.5, "front"}, {-10, "right"}};
    // The nearest button is checked, and a tie goes to the smaller angle: 22.5 still belongs to
    // right (0), 22.6 to rightFront (45), 112.5 to front (90) and 337.5 to rightBack (315). Angles
    // wrap around, so 350 and -10 both mean right.
    for (const auto& l : loads) {
        UiSettings::instance().setReal("navigation/followPersonAtAngle", l.stored);
        // A new panel for each value, because the stored angle picks the button during
        // construction.
        CWPluginFollowPerson panel(w.cw.get());
        QAbstractButton* checked = panel.form.buttonGroup->checkedButton();
        ASSERT_TRUE(checked) << l.stored;
        EXPECT_EQ(checked->objectName().toStdString(), l.checked) << l.stored;
    }
    // NaN is near no angle, so no button may be checked, not even a default one.
    UiSettings::instance().setReal("navigation/followPersonAtAngle", std::nan(""));
    CWPluginFollowPerson none(w.cw.get());
    EXPECT_EQ(none.form.buttonGroup->checkedButton(), nullptr);
    // Puts an ordinary angle back, so that panels made later do not load the NaN.
    UiSettings::instance().setReal("navigation/followPersonAtAngle", 180);
}

TEST(FollowPersonPanel, ActivationSetsTheNamedFlagOnceAndTheAdvancedFrameHidesTheThresholdsOnly) {
    Window w;
    w.makePanel();
    // Starts from false, so that the first activation is a change and reaches the callback.
    NamedFlags::instance().setBool("cameraFollowsPerson", false);
    // Static, so the lambda can use them without a capture and they stay valid however late it is
    // called. The assignments below reset them, since static initialisers run only once even when
    // the test is repeated.
    static int calls = 0;
    static bool last = false;
    calls = 0;
    NamedFlags::instance().addBoolCallback("cameraFollowsPerson", [](bool b) {
        ++calls;
        last = b;
    });
    w.panel->setActive(true);
    // The flag is already true, so this second call must not reach the callback: the count stays
    // at 1.
    w.panel->setActive(true);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(last);
    EXPECT_TRUE(NamedFlags::instance().getBool("cameraFollowsPerson"));
    w.panel->setActive(false);
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(NamedFlags::instance().getBool("cameraFollowsPerson"));

    // Hidden at construction; advanced mode shows it, leaving it hides it again.
    const FollowPersonPanel& f = w.panel->form;
    EXPECT_FALSE(f.advanced->isVisible());
    ASSERT_TRUE(QMetaObject::invokeMethod(w.panel.get(), "setAdvancedMode", Q_ARG(bool, true)));
    EXPECT_TRUE(f.advanced->isVisible());
    EXPECT_TRUE(f.cameraFlightTime->isVisible() && f.blendWhenFlying->isVisible());
    liveview_test::saveShot(w.panel->scrollPanel->grab().toImage(), "followperson_panel_advanced");
    ASSERT_TRUE(QMetaObject::invokeMethod(w.panel.get(), "setAdvancedMode", Q_ARG(bool, false)));
    EXPECT_FALSE(f.minimumAngleToSwitchCamera->isVisible());
    EXPECT_FALSE(f.forceSwitchingIf->isVisible());
    EXPECT_FALSE(f.cameraFlightTime->isVisible());
    EXPECT_FALSE(f.suppressSwitchCameraTime->isVisible());
    EXPECT_FALSE(f.blendWhenFlying->isVisible());
    // The direction buttons lie outside the advanced frame and stay usable in simple mode.
    for (QAbstractButton* b : f.buttonGroup->buttons()) EXPECT_TRUE(b->isVisible());

    // The check box and the thresholds store what the user sets.
    ASSERT_TRUE(QMetaObject::invokeMethod(w.panel.get(), "setAdvancedMode", Q_ARG(bool, true)));
    // The start value depends on what is stored, so the click is checked against its opposite.
    const bool before = UiSettings::instance().getBool("navigation/blendWhenFlying", true);
    // Clicks near the left edge, where the box itself is drawn; the centre of a wide check box can
    // lie beyond its label and miss.
    QTest::mouseClick(f.blendWhenFlying, Qt::LeftButton, Qt::NoModifier, QPoint(6, f.blendWhenFlying->height() / 2));
    EXPECT_EQ(UiSettings::instance().getBool("navigation/blendWhenFlying", true), !before);
    typeInto(f.forceSwitchingIf, "90");
    EXPECT_EQ(UiSettings::instance().getReal("navigation/forceSwitchingCameraAngle", -1), 90.0);
    typeInto(f.suppressSwitchCameraTime, "1200");
    // Stored in milliseconds as typed, unlike the flight time, which is turned into seconds.
    EXPECT_EQ(UiSettings::instance().getInt("navigation/suppressSwitchCameraTime", -1), 1200);
}

} // namespace
