/*
 * Drives side panels through real clicks, menu triggers, dock visibility and calls by name, and
 * checks that each panel's flag, button, menu entry, dock and stored setting end up in agreement.
 * PanelFixture gives a test its own window, manager and toolbar, and its install step wires up a
 * RecordingPanel. That panel logs the hooks it receives, so a test clears the log after its setup
 * and then compares what the examined step added. Activation is read back through the shared
 * UiSettings instance, under a key built from the panel name. The remaining tests cover the
 * manager's name lookup, help links and markup, and where docks and help windows are placed.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QDockWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QTest>
#include <QTextBrowser>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

#include <functional>
#include <memory>

#include "common/framework/CWInterface.h"
#include "common/framework/PanelForms.h"
#include "common/settings/UiSettings.h"
#include "common/viewport/CentralWindow.h"
#include "ui/common/framework/panel_testutil.h"
#include "ui/common/framework/ui_testutil.h"

using uitest::RecordingPanel;

namespace {

// A panel named "closable" is looked up as "plugins/closable-active".
bool storedActive(const std::string& name) {
    return UiSettings::instance().getBoolValue(QString::fromStdString("plugins/" + name + "-active"));
}
// Asks whether an entry exists rather than what it holds, so a test can tell a panel that was
// never stored from one stored as off.
bool hasStoredActive(const std::string& name) {
    return UiSettings::instance().contains(QString::fromStdString("plugins/" + name + "-active"));
}

// Installs panels as the main window does: dock, manager, menu entry, button.
struct PanelFixture : uitest::MainWindowFixture {
    // The base class is constructed before these members, so make() and the window can already be
    // used in the initializers.
    CWInterface& cw = make();
    QToolBar* bar = new QToolBar(&window);

    PanelFixture() { window.addToolBar(bar); }

    // A docked panel gets its dock before it enters the manager, and the tests that build one by
    // hand keep this order. An empty group means that the panel belongs to no group.
    std::shared_ptr<RecordingPanel> install(const std::string& name, const std::string& group,
                                            bool withContent = true) {
        auto panel = std::make_shared<RecordingPanel>(&cw, name, group, withContent);
        panel->createDock(&window);
        cw.addPlugin(panel);
        auto* action = new QAction(QString::fromStdString(name), &window);
        // Qt ignores setChecked on an action that is not checkable, so without this the check mark
        // could not follow the panel.
        action->setCheckable(true);
        // The menu entry acts by clicking the tool button, so both share one path. The signal is
        // triggered and not toggled: setting the check mark from code does not emit it and so
        // cannot come back as another click.
        QObject::connect(action, &QAction::triggered, panel->toolButton, &QToolButton::click);
        panel->menuAction = action;
        bar->addWidget(panel->toolButton);
        return panel;
    }
};

} // namespace

// However a panel of a group is switched on, the others of its group go off,
// and every change is stored under "plugins/<name>-active".
TEST(PanelActivation, EveryDoorLeavesOnePanelOfTheGroupActive) {
    struct Door {
        const char* what;
        std::function<void(PanelFixture&, RecordingPanel&)> open;
    };
    const Door doors[] = {
        {"tool button", [](PanelFixture&, RecordingPanel& p) { QTest::mouseClick(p.toolButton, Qt::LeftButton); }},
        {"menu action", [](PanelFixture&, RecordingPanel& p) { p.menuAction->trigger(); }},
        {"by name", [](PanelFixture& f, RecordingPanel& p) { f.cw.activatePlugin(p.name); }},
    };
    for (const Door& door : doors) {
        SCOPED_TRACE(door.what);
        PanelFixture f;
        f.window.show();
        // The door's text makes the names differ in each round, for example "alpha-by name", so a
        // value stored for one door cannot satisfy the check for the next.
        auto a = f.install(std::string("alpha-") + door.what, "X");
        auto b = f.install(std::string("beta-") + door.what, "X");
        auto loner = f.install(std::string("loner-") + door.what, "");
        // The second panel is switched on first and the ungrouped one after it; the assertion
        // below shows that activating a panel without a group leaves the others on.
        f.cw.activatePlugin(b->name);
        f.cw.activatePlugin(loner->name);
        ASSERT_TRUE(b->active);
        // Drops the calls from installing and activating, so the list compared at the end holds
        // only those of the deactivation.
        b->calls.clear();

        door.open(f, *a);

        EXPECT_TRUE(a->active);
        EXPECT_FALSE(b->active);
        EXPECT_TRUE(loner->active) << "a panel without group is left alone";
        EXPECT_TRUE(storedActive(a->name));
        EXPECT_FALSE(storedActive(b->name));
        EXPECT_TRUE(a->toolButton->isChecked());
        EXPECT_FALSE(b->toolButton->isChecked());
        EXPECT_TRUE(a->menuAction->isChecked());
        EXPECT_FALSE(b->menuAction->isChecked());
        EXPECT_TRUE(a->dock->isVisible());
        EXPECT_FALSE(b->dock->isVisible());
        // The deactivated panel ran its hooks once, in this order.
        EXPECT_EQ(b->calls, (std::vector<std::string>{"onActivated:off", "refresh"}));
    }
}

TEST(PanelActivation, TheDocksCloseButtonSwitchesThePanelOff) {
    PanelFixture f;
    f.window.show();
    auto a = f.install("closable", "X");
    f.cw.activatePlugin("closable");
    ASSERT_TRUE(a->dock->isVisible());

    QTest::mouseClick(a->titleBarForm->close, Qt::LeftButton);

    EXPECT_FALSE(a->active);
    EXPECT_FALSE(a->dock->isVisible());
    EXPECT_FALSE(a->toolButton->isChecked());
    EXPECT_FALSE(storedActive("closable"));
}

TEST(PanelActivation, SettingTheCurrentStateDoesNothing) {
    PanelFixture f;
    auto p = f.install("unchanged", "");
    // Installing already records calls such as pluginAdded, which must not count here.
    p->calls.clear();
    int writes = 0;
    UiSettings::instance().addChangeCallback("plugins/unchanged-active", [&](const QVariant&) { ++writes; });

    // A freshly installed panel is off, so this asks for the state it already has.
    p->setActive(false);
    EXPECT_TRUE(p->calls.empty());
    // Holds only as long as no earlier step has stored this name, so the name should stay unique
    // to this test.
    EXPECT_FALSE(hasStoredActive("unchanged"));

    p->setActive(true);
    // Switching on was a real change, so its hooks and writes are cleared to measure the repeated
    // call alone.
    p->calls.clear();
    writes = 0;
    p->setActive(true);
    EXPECT_TRUE(p->calls.empty());
    EXPECT_EQ(writes, 0);
}

TEST(PanelActivation, ADisabledPanelStaysOff) {
    PanelFixture f;
    f.window.show();
    auto p = f.install("disabled", "X");
    p->enabled = false;

    QTest::mouseClick(p->toolButton, Qt::LeftButton);
    EXPECT_FALSE(p->active);
    // A checkable button flips itself when clicked, so a refused activation must not leave it
    // checked.
    EXPECT_FALSE(p->toolButton->isChecked());
    EXPECT_FALSE(p->dock->isVisible());
    EXPECT_FALSE(hasStoredActive("disabled"));
    EXPECT_EQ(p->count("onActivated:on"), 0);

    f.cw.activatePlugin("disabled");
    EXPECT_FALSE(p->active);
}

TEST(PanelActivation, ShowingADockActivatesItsPanel) {
    // A dock made visible by a restored window layout brings its panel along.
    PanelFixture f;
    // A child of a hidden window does not become visible, so the window has to be shown before the
    // dock.
    f.window.show();
    auto p = f.install("restored", "");
    p->dock->show();
    EXPECT_TRUE(p->active);
    EXPECT_TRUE(p->toolButton->isChecked());
}

TEST(PanelManager, ASecondPanelOfAKnownNameIsNotEnteredButHearsPluginAdded) {
    PanelFixture f;
    auto first = f.install("twin", "");
    auto second = std::make_shared<RecordingPanel>(&f.cw, "twin", "", false);
    f.cw.addPlugin(second);
    EXPECT_EQ(f.cw.getPlugin("twin"), first);
    EXPECT_EQ(second->count("pluginAdded"), 1);
    // Viewports hold their own map of panels, which must still point to the first one after the
    // second was offered.
    for (CentralWindow* viewport : f.cw.getViewports()) EXPECT_EQ(viewport->plugins.at("twin"), first);
    EXPECT_EQ(f.cw.getPlugin("nobody"), nullptr);
}

TEST(PanelManager, APanelWithoutContentGetsNoDockButKeepsItsButton) {
    PanelFixture f;
    f.window.show();
    // The install step calls createDock for this panel too; without content that call leaves both
    // the dock and the help window null.
    auto p = f.install("bare", "X", false);
    EXPECT_EQ(p->dock, nullptr);
    EXPECT_EQ(p->helpWindow, nullptr);
    EXPECT_EQ(p->toolButton->text(), "BARE");
    QTest::mouseClick(p->toolButton, Qt::LeftButton);
    EXPECT_TRUE(p->active);
}

TEST(PanelHelp, LinksOfTheInlineHelp) {
    struct Case {
        const char* link;
        bool activates;
        std::vector<std::string> hooks; // of "cameraSettings"
        const char* warning;            // empty: none
    };
    // The three slashes leave the URL's host empty, so the panel name sits in the path. As a host
    // it would be turned to lower case and "cameraSettings" would no longer match. What follows
    // the name goes to the panel's help hook.
    const Case cases[] = {
        {"plugin:///cameraSettings", true, {}, ""},
        {"plugin:///cameraSettings/NetworkSettings", true, {"helpLink:NetworkSettings"}, ""},
        {"plugin:///noSuchPanel/Tab", false, {}, "unknown plugin noSuchPanel (activated from help)"},
        {"mailto:someone", false, {}, "unhandled link from inline help mailto:someone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        PanelFixture f;
        auto helper = f.install("helper", "");
        auto target = f.install("cameraSettings", "");
        uitest::LogCapture log;
        // The link arrives as the help browser reports it.
        emit helper->helpForm->helpText->anchorClicked(QUrl(c.link));
        EXPECT_EQ(target->active, c.activates);
        // Activation records calls of its own, so only those starting with "helpLink:" are
        // compared.
        std::vector<std::string> hooks;
        for (const std::string& call : target->calls)
            if (call.rfind("helpLink:", 0) == 0) hooks.push_back(call);
        EXPECT_EQ(hooks, c.hooks);
        if (*c.warning) {
            EXPECT_TRUE(log.contains(c.warning));
        }
        EXPECT_FALSE(helper->active);
    }
}

TEST(PanelHelp, TheBaseHookLogsAnUnhandledTarget) {
    struct Plain : CWPlugin {
        using CWPlugin::CWPlugin;
        // The qualified name runs the base version without virtual dispatch, and the wrapper makes
        // it callable from the test.
        void pass(const std::string& cmd) { CWPlugin::clickedHelpLink(cmd); }
    };
    // The interface is null, so neither the constructor nor this hook may depend on a manager.
    Plain p(nullptr, "plain", "");
    uitest::LogCapture log;
    p.pass("Somewhere");
    EXPECT_TRUE(log.contains("unhandled help link Somewhere"));
}

TEST(PanelHelp, TagsBecomeHtmlInAnyLetterCase) {
    // An empty text yields just the fixed beginning of the page, so the comparisons below do not
    // depend on what it contains.
    const std::string head = CWPlugin::renderHelpText("");
    EXPECT_EQ(CWPlugin::renderHelpText("plain <b>text</b>"), head + "plain <b>text</b>");
    const std::string out = CWPlugin::renderHelpText("<HINT>a</Hint> <important>b</IMPORTANT> <eXample>c</example>");
    EXPECT_EQ(out, head +
                       "<div><table bgcolor=\"yellow\"><tr><td style=\"padding:5px\"><b>Hint:</b> a"
                       "</td></tr></table></div> "
                       "<div><table bgcolor=\"red\"><tr><td style=\"padding:5px\"><b>Important:</b> b"
                       "</td></tr></table></div> "
                       "<div><table border=\"1\"><tr><td style=\"padding:5px; font-style: italic;\">c"
                       "</td></tr></table></div>");
}

TEST(PanelDock, TitleBarHelpWindowAndLocking) {
    PanelFixture f;
    f.window.setStyleSheet("QMainWindow { background: #282828; } QLabel { color: #c8c8c8; }");
    auto p = std::make_shared<RecordingPanel>(&f.cw, "shotInfo", "");
    p->helpText = "<html><body><p>Shows what the shot holds.</p><hint>Double-click a row to open it.</hint>"
                  "<p><a href=\"plugin:///cameraSettings/NetworkSettings\">network settings</a></p></body></html>";
    p->hasAdvancedMode = false;
    p->dockArea = Qt::LeftDockWidgetArea;
    p->createDock(&f.window);
    f.cw.addPlugin(p);
    // Room on the screen left of the window for the help window.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // With a screen starting at 0 and a help window 400 wide, the window starts at 420, which
    // leaves more than the 3 pixel gap checked below.
    const int left = screen.left() + p->helpWindow->width() + 20;
    f.window.setGeometry(left, screen.top() + 40, std::max(200, screen.right() - left - 10), 400);
    f.window.show();
    f.cw.activatePlugin("shotInfo");

    ASSERT_NE(p->dock, nullptr);
    EXPECT_EQ(p->dock->objectName(), "ShotInfoPanel");
    EXPECT_EQ(p->titleBarForm->title->text(), "ShotInfo");
    // isVisibleTo asks whether the widget would show if the dock did, so the result does not
    // depend on the dock being on screen.
    EXPECT_FALSE(p->titleBarForm->advanced->isVisibleTo(p->dock));
    EXPECT_FALSE(p->warningLabel->isVisibleTo(p->dock));
    EXPECT_EQ(f.window.dockWidgetArea(p->dock), Qt::LeftDockWidgetArea);

    // The help button shows the help window beside the dock.
    QTest::mouseClick(p->titleBarForm->help, Qt::LeftButton);
    EXPECT_TRUE(p->helpWindow->isVisible());
    // QRect::right() is the last column inside the rectangle, hence the + 1. With the dock at x =
    // 500 the help window ends at column 496, leaving 497 to 499 free.
    EXPECT_EQ(p->helpWindow->geometry().right() + 1, p->dock->mapToGlobal(QPoint(0, 0)).x() - 3);
    EXPECT_TRUE(p->helpForm->helpText->toHtml().contains("Hint:"));
    QTest::mouseClick(p->helpForm->closeHelp, Qt::LeftButton);
    EXPECT_FALSE(p->helpWindow->isVisible());
    // Closing from the help window must also release the title bar's button, or the next click on
    // it would uncheck it instead of opening the help again.
    EXPECT_FALSE(p->titleBarForm->help->isChecked());

    p->warningLabel->setText("No cameras found.");
    p->warningLabel->show();
    QTest::mouseClick(p->titleBarForm->help, Qt::LeftButton);
    // Lets pending layout and paint events run, so the screenshots include the warning just shown.
    QApplication::processEvents();
    uitest::saveScreenshot(p->dock, "panel_dock");
    uitest::saveScreenshot(p->helpWindow, "panel_help");

    f.cw.lockDockWidgets(true);
    EXPECT_EQ(p->dock->features(), QDockWidget::NoDockWidgetFeatures);
    f.cw.lockDockWidgets(false);
    // Compares the whole set of features, so one missing or one too many after unlocking fails.
    EXPECT_EQ(p->dock->features(), QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                                       QDockWidget::DockWidgetFloatable);
}

TEST(PanelDock, DocksOfOneAreaAreTabbedTogether) {
    PanelFixture f;
    f.window.show();
    // Neither panel has a group, so activating the second does not switch the first off and both
    // docks can share the area.
    auto a = f.install("first", "");
    auto b = f.install("second", "");
    f.cw.activatePlugin("first");
    f.cw.activatePlugin("second");
    EXPECT_TRUE(f.window.tabifiedDockWidgets(a->dock).contains(b->dock));
}

// Wherever its dock lies, the help window opens inside the screen: left of the
// dock where there is room, else right of it, else over it.
TEST(PanelHelp, TheHelpWindowStaysInsideTheScreenForEveryDockArea) {
    const Qt::DockWidgetArea areas[] = {Qt::LeftDockWidgetArea, Qt::RightDockWidgetArea, Qt::TopDockWidgetArea,
                                        Qt::BottomDockWidgetArea};
    for (Qt::DockWidgetArea area : areas) {
        SCOPED_TRACE(int(area));
        PanelFixture f;
        auto p = std::make_shared<RecordingPanel>(&f.cw, "helpful", "");
        p->helpText = "<p>Help.</p>";
        p->dockArea = area;
        p->createDock(&f.window);
        f.cw.addPlugin(p);
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // The window takes the full width and the upper three quarters of the screen, for example
        // 810 of 1080 rows, so a dock at its left edge has no room for the help window on that
        // side.
        f.window.setGeometry(screen.adjusted(0, 0, 0, -screen.height() / 4));
        f.window.show();
        // The help window is placed from the dock's position on screen, so the window must really
        // be there before the click.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.window));
        f.cw.activatePlugin("helpful");
        QApplication::processEvents();
        QTest::mouseClick(p->titleBarForm->help, Qt::LeftButton);
        ASSERT_TRUE(p->helpWindow->isVisible());
        const QRect help = p->helpWindow->geometry();
        EXPECT_TRUE(screen.contains(help)) << help.x() << "," << help.y() << " " << help.width() << "x"
                                           << help.height() << " outside " << screen.width() << "x"
                                           << screen.height();
        EXPECT_GT(help.width(), 0);
    }
}
