// The main window offscreen, driven as a user would: its menus, its shortcuts
// and what the stored choices change, the close question and the status tick.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>

#include "PulseTestSupport.h"
#include "common/settings/SettingsRegistry.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "core/misc/log.h"
#include "mainwindow/MainWindowState.h"
#include "mainwindow/Recorder.h"
#include "shortcuts/ShortcutRegistry.h"
#include "OrvantiResources.h"

using namespace pulse_test;

namespace {

// One application per test process. ctest runs every test in a process of its
// own, so each gets a fresh private home and settings store; run together in
// one process they share the store, which the checks below allow for.
class MainWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "orvanti_pulse_tests";
        static char* argv[] = {name, nullptr};
        if (!qApp) new QApplication(argc, argv);
        initOrvantiResources();
    }
    void SetUp() override {
        static PrivateHome processHome;
        static bool applied = (processHome.applyToThisProcess(), true);
        (void)applied;
        settings = &UiSettings::instance();
        ShortcutRegistry::instance().clear();
        resetLogForTesting();
    }
    void TearDown() override {
        window.reset();
        Shot::makeActive(nullptr);
        ShortcutRegistry::instance().clear();
    }
    void makeWindow() {
        setBuiltinMainWindowState(builtinMainWindowState());
        registerDefaultSettings(*settings);
        settings->setBool("warning/checkForUpdates", false);
        window = std::make_unique<Recorder>();
    }
    QStringList menuTexts(QMenu* menu) {
        QStringList texts;
        for (QAction* a : menu->actions()) texts << (a->isSeparator() ? QString("|") : a->text());
        return texts;
    }
    UiSettings* settings = nullptr;
    std::unique_ptr<Recorder> window;
};

} // namespace

TEST_F(MainWindowTest, MenusInOrder) {
    makeWindow();
    QStringList top;
    for (QAction* a : window->menuBar()->actions()) top << a->text();
    EXPECT_EQ(top, QStringList({"&File", "&View", "&Navigate", "&Settings", "&Help"}));
    EXPECT_EQ(menuTexts(window->menus["menuFile"]),
              QStringList({"Open Project Directory...", "|", "&Export", "|", "E&xit"}));
    EXPECT_EQ(menuTexts(window->menus["menuExport"]),
              QStringList({"&Export as New Shot...", "Export &Video...", "&Re-Export", "|", "&Settings..."}));
    EXPECT_EQ(menuTexts(window->menus["menuView"]),
              QStringList({"&Skeleton", "Scene", "&Display Re-Tracking Results", "|", "Single &Window",
                           "&Quad Window", "Picture-&in-Picture", "&Tiled Window", "&Add Window", "&Close Window",
                           "|", "&Panels", "Workspaces"}));
    EXPECT_EQ(menuTexts(window->menus["menuNavigate"]),
              QStringList({"&Previous Camera", "&Next Camera", "|", "Playback", "|", "&Find Shot", "P&revious Shot",
                           "N&ext Shot", "|", "Focus Skeleton", "|", "&Maya Navigation"}));
    EXPECT_EQ(menuTexts(window->menus["menuFrame"]),
              QStringList({"&Play/Pause", "&Faster Playback", "&Slower Playback", "&Loop Playback", "|",
                           "&Jump to First Frame", "Jump to &Last Frame", "Step to &Next Frame",
                           "Step to &Previous Frame", "|", "Jump to Next &Marker", "Jump to Pre&vious Marker"}));
    EXPECT_EQ(menuTexts(window->menus["menu_Settings"]),
              QStringList({"Short&cuts...", "E&xport Settings...", "&Panels..."}));
    EXPECT_EQ(menuTexts(window->menus["menuHelp"]),
              QStringList({"&About...", "&Open Documentation...", "Open &Logs Folder"}));
    QAction* undistort = window->actions["actionShow_Undistorted"];
    EXPECT_TRUE(undistort->isChecked());
    EXPECT_FALSE(undistort->isEnabled());
}

TEST_F(MainWindowTest, ShortcutsFromRegistryAndStore) {
    settings->defineText("shortcut/Play/Pause", QString("Space"));
    settings->setString("shortcut/Play/Pause", "Ctrl+P");
    makeWindow();
    EXPECT_EQ(window->actions["actionPlay"]->shortcut(), QKeySequence("Ctrl+P"));
    EXPECT_FALSE(window->actions["actionPlay"]->autoRepeat());
    EXPECT_EQ(window->actions["actionRestricted_Mode"]->shortcut(), QKeySequence("Ctrl+Shift+R"));
    EXPECT_EQ(window->actions["actionNext_Camera"]->shortcut(), QKeySequence(Qt::Key_PageDown));

    ShortcutRegistry& r = ShortcutRegistry::instance();
    int actionsRegistered = 0;
    QStringList sections;
    for (const std::string& e : r.entries()) {
        if (e[0] == '%')
            sections << QString::fromStdString(e.substr(1));
        else
            ++actionsRegistered;
    }
    EXPECT_EQ(actionsRegistered, 51);
    EXPECT_EQ(sections, QStringList({"Navigation", "Playback", "Export"}));
    EXPECT_EQ(r.entries().front(), "Open Project Directory");
    EXPECT_EQ(r.entries().back(), "Toggle Show Filtered Poses");
    // The two entries that shared F: the first keeps it, the second has its own key.
    EXPECT_EQ(r.shortcutText("Focus Selected Skeleton"), "F");
    EXPECT_NE(r.shortcutText("Toggle Show Filtered Poses"), "F");
    // "Show Report" lives on as a setting only.
    EXPECT_EQ(r.action("Show Report"), nullptr);
    r.setShortcut("Show Report", QKeySequence("Ctrl+Shift+D"));
    EXPECT_EQ(settings->getText("shortcut/Show Report"), "Ctrl+Shift+D");
    EXPECT_EQ(r.shortcutText("Show Report"), "Ctrl+Shift+D");

    // A second registration of a name keeps the first.
    QAction other("other", nullptr);
    r.addShortcut("Play/Pause", QKeySequence("Ctrl+Q"), &other);
    EXPECT_EQ(r.action("Play/Pause"), window->actions["actionPlay"]);
    EXPECT_TRUE(other.shortcut().isEmpty());
}

TEST_F(MainWindowTest, WindowShortcutWorksAnywhere) {
    makeWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    bool rotated = false;
    QAction* x = window->findAction("Rotate to X-Axis");
    ASSERT_NE(x, nullptr);
    QObject::connect(x, &QAction::triggered, [&rotated] { rotated = true; });
    QTest::keyClick(window->issues, Qt::Key_X);
    EXPECT_TRUE(rotated);
}

TEST_F(MainWindowTest, CancelOnUnsavedShotKeepsWindowAndStoresNoGeometry) {
    makeWindow();
    auto shot = std::make_shared<Shot>();
    shot->needsSaving = true;
    Shot::makeActive(shot);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const QByteArray storedBefore = settings->getByteArray("mainWindowGeometry");
    bool asked = false;
    QTimer::singleShot(0, [&asked] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        asked = box->text().startsWith("There are unsaved changes in the shot.");
        QTest::mouseClick(box->button(QMessageBox::Cancel), Qt::LeftButton);
    });
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(asked);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(settings->getByteArray("mainWindowGeometry"), storedBefore);
}

TEST_F(MainWindowTest, FailedSaveAfterYesKeepsTheWindowOpen) {
    makeWindow();
    auto shot = std::make_shared<Shot>();
    shot->needsSaving = true;
    Shot::makeActive(shot);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const QByteArray storedBefore = settings->getByteArray("mainWindowGeometry");
    int boxes = 0;
    std::function<void()> answer = [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            QTimer::singleShot(0, answer);
            return;
        }
        ++boxes;
        QAbstractButton* yes = box->button(QMessageBox::Yes);
        if (yes) {
            QTimer::singleShot(0, answer); // the report of the failed save follows
            QTest::mouseClick(yes, Qt::LeftButton);
        } else {
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        }
    };
    QTimer::singleShot(0, answer);
    EXPECT_FALSE(window->close());
    EXPECT_EQ(boxes, 2);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(settings->getByteArray("mainWindowGeometry"), storedBefore);
}

TEST_F(MainWindowTest, NoEditsCloseStoresLayout) {
    makeWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(settings->contains("mainWindowGeometry"));
    EXPECT_TRUE(settings->contains("mainWindowState"));
}

TEST_F(MainWindowTest, StatusTickTaskTextAndIssuesButton) {
    makeWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QMetaObject::invokeMethod(window.get(), "updateStatusWidgets");
    EXPECT_EQ(window->statusTaskText, " ");
    EXPECT_FALSE(window->issues->isVisible());

    NamedFlags::instance().setBool("retargeting/autoLoading", true);
    QMetaObject::invokeMethod(window.get(), "updateStatusWidgets");
    EXPECT_EQ(window->statusTaskText, "loading targets...");
    NamedFlags::instance().setBool("retargeting/autoLoading", false);

    storeKeyedMessage(3, "Calibration", "%s", "camera 2 is not calibrated");
    QMetaObject::invokeMethod(window.get(), "updateStatusWidgets");
    EXPECT_TRUE(window->issues->isVisible());
    ASSERT_NE(window->issuesDock, nullptr);
    EXPECT_TRUE(window->issuesDock->isVisible()); // a new issue opens the list by itself
    EXPECT_TRUE(window->issues->isChecked());
    EXPECT_FALSE(getKeyedMessages().at(3).changed);
    QTest::mouseClick(window->issuesClose, Qt::LeftButton);
    EXPECT_FALSE(window->issuesDock->isVisible());
    EXPECT_FALSE(window->issues->isChecked());
}
