// The main window on a real display with OpenGL viewports: its View menu
// opened with the mouse and the window in restricted mode, as screenshots,
// and the camera keys on a shot whose camera images the viewports draw.
#include <gtest/gtest.h>

#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTest>

#include "MainWindowSupport_testutil.h"
#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "mainwindow/Recorder.h"

using namespace mw_test;

namespace {

const std::vector<PanelSpec> panels = {{"shotManagement"}, {"alpha", true, true, true}, {"beta", true, false, true}};

class MainWindowGlTest : public ::testing::Test {
protected:
    // Exposure and activation are waited for before anything else because the tests send real
    // mouse and key events to the window. The shot is made active before notifyShotChanged, so the
    // window already finds it when told of the change.
    void SetUp() override {
        window = makeWindow(slotPanelRows(panels));
        window->resize(1000, 700);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        shot = std::make_shared<Shot>();
        // The first of the three trailing numbers steps by 1500 from -2000, giving -2000, -500,
        // 1000 and 2500 for cameras 0 to 3.
        for (int i = 0; i < 4; ++i) addCamera(*shot, i, 0x2000 + i, "", "cam" + std::to_string(i), 1500.0f * float(i) - 2000, 1500, 5000);
        Shot::makeActive(shot);
        window->cwInterface->notifyShotChanged();
    }
    void TearDown() override {
        // The window goes first, while the shot is still active and held by the fixture.
        window.reset();
        Shot::makeActive(nullptr);
    }
    std::unique_ptr<Recorder> window;
    std::shared_ptr<Shot> shot;
};

TEST_F(MainWindowGlTest, ViewMenuOpensUnderTheMouse) {
    QMenuBar* bar = window->menuBar();
    QAction* view = window->menus["menuView"]->menuAction();
    bool opened = false;
    // Registered before the click that opens the menu; the handler also closes the menu again once
    // both screenshots are stored.
    onNextPopup([&](QMenu* menu) {
        opened = menu == window->menus["menuView"];
        saveScreenshot(menu, "mainwindow_view_menu");
        saveScreenshot(window.get(), "mainwindow_with_view_menu");
        menu->close();
    });
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->actionGeometry(view).center());
    EXPECT_TRUE(QTest::qWaitFor([&opened] { return opened; }, 30000));
}

TEST_F(MainWindowGlTest, CameraKeysSwitchTheDrawnView) {
    CentralWindow* v = window->cwInterface->focusedViewport;
    ASSERT_NE(v, nullptr);
    v->setFlyingCameraEnabled(false);
    QTest::keyClick(window.get(), Qt::Key_2);
    EXPECT_EQ(v->cameraIndex, 1);
    QTest::keyClick(window.get(), Qt::Key_PageDown);
    EXPECT_EQ(v->cameraIndex, 2);
    // Digit keys count from one, so 2 gave index 1 and Page Down moved on to 2. Key 3 names the
    // camera already shown, which leaves it for the free view, index -1.
    QTest::keyClick(window.get(), Qt::Key_3);
    EXPECT_EQ(v->cameraIndex, -1);
    saveScreenshot(window.get(), "mainwindow_free_view");
}

TEST_F(MainWindowGlTest, RestrictedModeScreenshot) {
    // The answer has to be waiting before the trigger that raises the question.
    answerNextMessageBox(QMessageBox::Yes);
    window->findAction("actionRestricted_Mode")->trigger();
    ASSERT_TRUE(UiSettings::instance().getBool("restrict/enabled"));
    EXPECT_TRUE(window->morePanelsButton->isHidden());
    saveScreenshot(window.get(), "mainwindow_restricted");
    window->findAction("actionRestricted_Mode")->trigger();
    EXPECT_FALSE(window->morePanelsButton->isHidden());
}

} // namespace
