// The main window offscreen, driven as a user would: its menus, its shortcuts
// and what the stored choices change, the close question and the status tick.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QHBoxLayout>
#include <QSplitter>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>

#include "PulseTestSupport.h"
#include "app/Program.h"
#include "common/framework/CWInterface.h"
#include "common/framework/CWPlugin.h"
#include "common/viewport/CentralWindow.h"
#include "common/settings/SettingsRegistry.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "core/misc/log.h"
#include "dialogs/UtilizationDialog.h"
#include "mainwindow/MainWindowState.h"
#include "mainwindow/PanelRegistry.h"
#include "mainwindow/Recorder.h"
#include "shortcuts/ShortcutRegistry.h"
#include "OrvantiResources.h"

using namespace pulse_test;

// A panel as the registry builds them: named by its id, with the slots the
// window's entries reach and a count of its running exports.
class ProbePanel : public CWPlugin {
    Q_OBJECT
    Q_PROPERTY(int runningExports MEMBER runningExports)
public:
    // The id is the panel's name, which getName and the window's getPlugin lookups return to; the
    // third base argument stays empty.
    explicit ProbePanel(CWInterface* cw, const std::string& id) : CWPlugin(cw, id, std::string()) {}
    bool inToolbar() override { return true; }
    void shutdown() override { ++shutdowns; }
    void installed() override { wasInstalled = true; }
    // Declared as a property above, so it can be read by name without knowing this class; the
    // tests write the member directly.
    int runningExports = 0;
    // A count and not a flag, so that a second shutdown of the same panel shows up as 2.
    int shutdowns = 0;
    int plays = 0;
    bool wasInstalled = false;
    // Keeps each value received, in order, so a test can tell one call with true from several
    // calls.
    std::vector<bool> retargetingMesh;
public slots:
    void play() { ++plays; }
    void showRetargetingMesh(bool on) { retargetingMesh.push_back(on); }
};

namespace {

// Plain pointers in order of creation, without ownership: they are good only while the window that
// holds the panels lives. makeWindow empties the list before it builds the next window.
std::vector<ProbePanel*> createdPanels;

// The id is a template argument, so each instantiation is an ordinary function taking just the
// CWInterface, which is what a PanelRow stores. The pointer is noted before the shared pointer is
// handed over.
template <const char* Id> std::shared_ptr<CWPlugin> createProbe(CWInterface* cw) {
    auto panel = std::make_shared<ProbePanel>(cw, Id);
    createdPanels.push_back(panel.get());
    return panel;
}
// Named arrays, because a string literal cannot be a template argument of createProbe. The same
// array serves as the row's id, so the row and its panel agree on the name.
constexpr char kLiveView[] = "liveView";
constexpr char kShotManagement[] = "shotManagement";
constexpr char kCharacter[] = "character";
constexpr char kMeshes[] = "meshes";
constexpr char kChart2[] = "chart 2.0";
constexpr char kStatus[] = "status";

// Only meshes is off by default here. A test that wants another panel left out stores a "-load"
// setting before it builds the window.
const std::vector<PanelRow> probeRows = {
    {kLiveView, true, &createProbe<kLiveView>},   {kShotManagement, true, &createProbe<kShotManagement>},
    {kCharacter, true, &createProbe<kCharacter>}, {kMeshes, false, &createProbe<kMeshes>},
    {kChart2, true, &createProbe<kChart2>},       {kStatus, true, &createProbe<kStatus>}};

// The cast gives null if the plugin is not a ProbePanel. The result is a borrowed pointer, valid
// as long as the window keeps the panel.
ProbePanel* probe(Recorder& window, const std::string& id) {
    return dynamic_cast<ProbePanel*>(window.cwInterface->getPlugin(id).get());
}

// One application per test process. ctest runs every test in a process of its
// own, so each gets a fresh private home and settings store; run together in
// one process they share the store, which the checks below allow for.
class MainWindowTest : public ::testing::Test {
protected:
    // QApplication keeps references to argc and argv for its whole life, so they are static. An
    // application that already exists is reused, since a process may have only one.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "orvanti_pulse_tests";
        static char* argv[] = {name, nullptr};
        if (!qApp) new QApplication(argc, argv);
        initOrvantiResources();
    }
    void SetUp() override {
        // Both statics are initialised on the first SetUp only: the private home then lasts until
        // the process ends, and the comma expression applies it exactly once. This comes ahead of
        // the fixture's call to UiSettings::instance(), so the store is first reached here with
        // the private home in place.
        static PrivateHome processHome;
        static bool applied = (processHome.applyToThisProcess(), true);
        (void)applied;
        settings = &UiSettings::instance();
        // The registry is shared by the process and keeps the first action registered under a
        // name, so entries left from an earlier window would win over those of the next one.
        ShortcutRegistry::instance().clear();
        resetLogForTesting();
    }
    void TearDown() override {
        // The window is destroyed before the active shot is dropped and the registry emptied, so
        // both still exist while it shuts down.
        window.reset();
        Shot::makeActive(nullptr);
        ShortcutRegistry::instance().clear();
    }
    // Builds the window after the state and the default settings are in place, since its
    // constructor relies on them. Choices a test stored beforehand survive the registration of
    // defaults: a stored Ctrl+P for Play/Pause is still what the new window uses.
    void makeWindow(const std::vector<PanelRow>& rows = builtinPanelRows()) {
        setBuiltinMainWindowState(builtinMainWindowState());
        registerDefaultSettings(*settings);
        // Keeps the update check out of the tests; it is set after the defaults so that it is the
        // value in force when the window is built.
        settings->setBool("warning/checkForUpdates", false);
        createdPanels.clear();
        // This list is shared by the process as well, so it is emptied to hold just the names the
        // new window leaves out.
        unloadedPluginNames().clear();
        window = std::make_unique<Recorder>(rows);
    }
    QStringList menuTexts(QMenu* menu) {
        QStringList texts;
        for (QAction* a : menu->actions()) texts << (a->isSeparator() ? QString("|") : a->text());
        return texts;
    }
    UiSettings* settings = nullptr;
    std::unique_ptr<Recorder> window;
};

TEST_F(MainWindowTest, MenusInOrder) {
    makeWindow();
    QStringList top;
    for (QAction* a : window->menuBar()->actions()) top << a->text();
    EXPECT_EQ(top, QStringList({"&File", "&View", "&Navigate", "&Settings", "&Help"}));
    // Every menu with its entries: "|" a separator, "[x]" / "[ ]" the check
    // state of a checkable entry, " (off)" a disabled one. Marks that mirror a
    // setting show the registry's defaults.
    auto entries = [](QMenu* menu) {
        QStringList texts;
        for (QAction* a : menu->actions()) {
            if (a->isSeparator()) {
                texts << "|";
                continue;
            }
            // The marks are appended in a fixed order, check state first: a ticked but disabled
            // "&Undistort View" becomes "&Undistort View[x] (off)".
            QString t = a->text();
            if (a->isCheckable()) t += a->isChecked() ? "[x]" : "[ ]";
            if (!a->isEnabled()) t += " (off)";
            texts << t;
        }
        return texts;
    };
    const struct {
        const char* menu;
        QStringList entries;
    } table[] = {
        {"menuFile", {"Open Project Directory...", "|", "&Export", "|", "E&xit"}},
        {"menuExport", {"&Export as New Shot...", "Export &Video...", "&Re-Export", "|", "&Settings..."}},
        // The window opens in single view (no shot yet): its entry is ticked.
        {"menuView",
         {"&Skeleton", "Scene", "&Display Re-Tracking Results[x]", "|", "Single &Window[x]", "&Quad Window[ ]",
          "Picture-&in-Picture[ ]", "&Tiled Window[ ]", "&Add Window", "&Close Window", "|", "&Panels",
          "Workspaces"}},
        {"menuShow_Skeleton",
         {"Hid&e Skeleton[ ]", "Show &Bones Only[x]", "Show Line Skeleton[ ]", "Show &Proxies[ ]", "Show &Mesh[ ]",
          "Show Markers[ ]", "Show Axes[ ]", "&Show Name Label[x]", "|", "Show &Retargeting Mesh[ ]",
          "S&how Retargeting Bones[x]"}},
        {"menuScene", {"Show &Cameras[x]", "Show &Videos[x]", "&Undistort View[x] (off)", "Orthographic Camera[ ]"}},
        {"menuWorkspaces", {"Workspace 1", "Workspace 2"}},
        {"menuTracking", {"Load", "Save"}},
        {"menuWorkspace_2", {"Load", "Save"}},
        {"menuNavigate",
         {"&Previous Camera", "&Next Camera", "|", "Playback", "|", "&Find Shot", "P&revious Shot", "N&ext Shot", "|",
          "Focus Skeleton", "|", "&Maya Navigation[ ]"}},
        {"menuFrame",
         {"&Play/Pause", "&Faster Playback", "&Slower Playback", "&Loop Playback[ ]", "|", "&Jump to First Frame",
          "Jump to &Last Frame", "Step to &Next Frame", "Step to &Previous Frame", "|", "Jump to Next &Marker",
          "Jump to Pre&vious Marker"}},
        {"menu_Settings",
         {"&Skeleton Directory...", "Short&cuts...", "E&xport Settings...", "Audio Settings...", "&Panels..."}},
        {"menuHelp", {"&About...", "&Open Documentation...", "Open &Logs Folder"}},
    };
    for (const auto& row : table) {
        // Stops at a missing menu, because the next line would read through the null pointer.
        ASSERT_NE(window->menus[row.menu], nullptr) << row.menu;
        EXPECT_EQ(entries(window->menus[row.menu]), row.entries) << row.menu;
    }
    // Entries this window does not offer are nowhere: not in a menu, not a
    // window action, not in the shortcut registry.
    const QStringList removed = {"&New Shot...", "&Save Shot", "&Record", "&Export Calibration...",
                                 "Import &Calibration...", "Import...", "C&onnect + Start All Cameras",
                                 "&Export Pattern...", "&Capture Intrinsics", "Capture &Extrinsics",
                                 "Set Reference &Frame", "Capture &Background", "GPU...", "Overlay Floor &Grid",
                                 "&Debugging Directory...", "&Network Settings...", "C&lock Settings...",
                                 "Nora&xon...", "XSens...", "&Show Report", "&Import", "&Tools", "&Calibration",
                                 "&Recent Calibrations", "&Annotation"};
    // findChildren searches the whole tree below the window, so an action that sits in no menu is
    // found too.
    for (QAction* a : window->findChildren<QAction*>()) EXPECT_FALSE(removed.contains(a->text())) << a->text().toStdString();
    for (QMenu* m : window->findChildren<QMenu*>()) EXPECT_FALSE(removed.contains(m->title())) << m->title().toStdString();
    for (const std::string& e : ShortcutRegistry::instance().entries()) {
        QString plain = QString::fromStdString(e);
        // Registry names carry neither the mnemonic mark nor the dots, so "&New Shot..." is
        // compared as "New Shot". The text is copied first because remove edits the string in
        // place.
        for (const QString& r : removed) EXPECT_NE(plain, QString(r).remove('&').remove("...")) << e;
    }
}

TEST_F(MainWindowTest, ShortcutsFromRegistryAndStore) {
    // The default is Space and the stored choice Ctrl+P. Both are set before the window is built,
    // as the shortcuts are taken from the store while it registers its actions.
    settings->defineText("shortcut/Play/Pause", QString("Space"));
    settings->setString("shortcut/Play/Pause", "Ctrl+P");
    makeWindow();
    EXPECT_EQ(window->actions["actionPlay"]->shortcut(), QKeySequence("Ctrl+P"));
    // Without this a held key would switch between play and pause over and over.
    EXPECT_FALSE(window->actions["actionPlay"]->autoRepeat());
    EXPECT_EQ(window->actions["actionRestricted_Mode"]->shortcut(), QKeySequence("Ctrl+Shift+R"));
    EXPECT_EQ(window->actions["actionNext_Camera"]->shortcut(), QKeySequence(Qt::Key_PageDown));

    ShortcutRegistry& r = ShortcutRegistry::instance();
    int actionsRegistered = 0;
    QStringList sections;
    for (const std::string& e : r.entries()) {
        // Entries that begin with a percent sign are section headings: "%Playback" is collected as
        // "Playback". The rest are actions and are only counted.
        if (e[0] == '%')
            sections << QString::fromStdString(e.substr(1));
        else
            ++actionsRegistered;
    }
    EXPECT_EQ(actionsRegistered, 50);
    EXPECT_EQ(sections, QStringList({"Navigation", "Playback", "Export"}));
    EXPECT_EQ(r.entries().front(), "Open Project Directory");
    EXPECT_EQ(r.entries().back(), "Toggle Show Filtered Poses");
    // The two entries that shared F: the first keeps it, the second has its own key.
    EXPECT_EQ(r.shortcutText("Focus Selected Skeleton"), "F");
    EXPECT_NE(r.shortcutText("Toggle Show Filtered Poses"), "F");
    // The window offers no report, so the registry lists none.
    EXPECT_FALSE(r.contains("Show Report"));

    // A second registration of a name keeps the first.
    QAction other("other", nullptr);
    // The name is already taken by the window's own action, so the call must change neither that
    // action nor the shortcut of the new one, which stays empty.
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
    // The key goes to the issues button and not to the window itself, which shows that the
    // shortcut works from a child widget as well.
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
    // Set up before close(), which does not return until the question is answered: the timer fires
    // inside the event loop of the modal box. A failed assertion in here leaves only this
    // callback, so the asked flag is checked again outside.
    QTimer::singleShot(0, [&asked] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        asked = box->text().startsWith("There are unsaved changes in the shot.");
        QTest::mouseClick(box->button(QMessageBox::Cancel), Qt::LeftButton);
    });
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(asked);
    EXPECT_TRUE(window->isVisible());
    // Compared with the earlier bytes and not tested for absence, since another test in the same
    // process may already have stored a geometry.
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
    // Runs again on the next turn of the event loop until a modal box is up. It is a std::function
    // so that it can queue itself by name, and its captures are references, so it must stay in
    // scope until close() returns.
    std::function<void()> answer = [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            QTimer::singleShot(0, answer);
            return;
        }
        ++boxes;
        // The Yes button tells the two boxes apart: the question about unsaved changes has one,
        // the report of the failed save does not and is answered with Ok.
        QAbstractButton* yes = box->button(QMessageBox::Yes);
        // The next run is queued before the click, so it is already waiting when the second box
        // starts its own event loop. The Ok branch queues nothing, which ends the chain at two
        // boxes.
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

// No shot is active here, so there is nothing to ask about and close() can go through without a
// timer that answers a box.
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
    // Calls the slot by name. Caller and window share a thread, so it runs at once and the checks
    // need not wait for the status timer.
    QMetaObject::invokeMethod(window.get(), "updateStatusWidgets");
    // The idle text is a single space, not an empty string.
    EXPECT_EQ(window->statusTaskText, " ");
    EXPECT_FALSE(window->issues->isVisible());

    // The flags are shared by the process, so this one is set back to false below, before other
    // checks of the task text.
    NamedFlags::instance().setBool("retargeting/autoLoading", true);
    QMetaObject::invokeMethod(window.get(), "updateStatusWidgets");
    EXPECT_EQ(window->statusTaskText, "loading targets...");
    NamedFlags::instance().setBool("retargeting/autoLoading", false);

    // Stored under key 3. The following tick has to show the button, open the list and clear the
    // message's changed mark, which is read back below under the same key.
    storeKeyedMessage(3, "Calibration", "%s", "camera 2 is not calibrated");
    QMetaObject::invokeMethod(window.get(), "updateStatusWidgets");
    EXPECT_TRUE(window->issues->isVisible());
    ASSERT_NE(window->issuesDock, nullptr);
    EXPECT_TRUE(window->issuesDock->isVisible()); // a new issue opens the list by itself
    EXPECT_TRUE(window->issues->isChecked());
    EXPECT_FALSE(getKeyedMessages().at(3).changed);
    // Closing the list from inside must also release the issues button, so that its checked state
    // keeps matching what is on screen.
    QTest::mouseClick(window->issuesClose, Qt::LeftButton);
    EXPECT_FALSE(window->issuesDock->isVisible());
    EXPECT_FALSE(window->issues->isChecked());
}

TEST(PanelRegistry, RowsKeepTheFixedOrder) {
    // All sixteen built-in panels, one row each, in the fixed order; only
    // "meshes" and "followPerson" stay unloaded unless asked for.
    const struct {
        const char* id;
        bool loadByDefault;
    } expected[] = {{"liveView", true},      {"cameraPreview", true}, {"shotManagement", true},
                    {"ShotInfo", true},      {"character", true},     {"face", true},
                    {"occupancy", true},     {"meshes", false},       {"stream", true},
                    {"retarget", true},      {"chart", true},         {"chart 2.0", true},
                    {"referenceShot", true}, {"followPerson", false}, {"colorMarker", true},
                    {"status", true}};
    const std::vector<std::string>& order = builtinPanelOrder();
    const std::vector<PanelRow>& rows = builtinPanelRows();
    // Both sizes are asserted first because the loop indexes the two lists and the table up to 15.
    ASSERT_EQ(order.size(), 16u);
    ASSERT_EQ(rows.size(), 16u);
    for (size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(order[i], expected[i].id) << "row " << i + 1;
        // Wrapped in std::string so that the characters are compared and not addresses.
        EXPECT_EQ(std::string(rows[i].id), expected[i].id) << "row " << i + 1;
        EXPECT_EQ(rows[i].loadByDefault, expected[i].loadByDefault) << expected[i].id;
        EXPECT_NE(rows[i].create, nullptr) << expected[i].id;
    }
}

TEST_F(MainWindowTest, PanelsInstalledInOrderIntoBarMenuAndManager) {
    // The default says load and the stored choice says do not. Both must be there before
    // makeWindow, as the constructor decides which panels to create.
    settings->defineBool("plugins/status-load", true);
    settings->setBool("plugins/status-load", false); // a stored choice beats the default
    makeWindow(probeRows);
    // Created in table order; the two that may not load are listed instead.
    std::vector<std::string> created;
    for (ProbePanel* p : createdPanels) created.push_back(p->getName());
    // Six rows give four panels: meshes falls out by its default and status by the stored false.
    EXPECT_EQ(created, (std::vector<std::string>{"liveView", "shotManagement", "character", "chart 2.0"}));
    EXPECT_EQ(unloadedPluginNames(), (std::vector<std::string>{"meshes", "status"}));
    // A panel that was not created still has its settings, so it can be asked for later; its
    // toolbar setting is off along with its load setting.
    EXPECT_FALSE(settings->getBool("plugins/meshes-load"));
    EXPECT_TRUE(settings->getBool("plugins/meshes-interactive"));
    EXPECT_FALSE(settings->getBool("plugins/meshes-toolbar"));
    EXPECT_TRUE(settings->getBool("plugins/chart 2.0-load"));
    EXPECT_TRUE(settings->getBool("plugins/chart 2.0-toolbar"));

    // The bar: the last installed leftmost, then "...", the spacer, the bell
    // and the hidden-skeletons indicator.
    QStringList bar;
    for (int i = 0; i < window->horizontalLayout_4->count(); ++i) {
        QLayoutItem* item = window->horizontalLayout_4->itemAt(i);
        // A layout item without a widget is a spacer. Widgets are listed by accessible name where
        // they have one and otherwise by object name.
        if (!item->widget()) {
            bar << "<spacer>";
            continue;
        }
        const QString accessible = item->widget()->accessibleName();
        bar << (accessible.isEmpty() ? item->widget()->objectName() : accessible);
    }
    // Each panel button is put in front of the earlier ones, so the creation order liveView,
    // shotManagement, character, chart 2.0 reads backwards here.
    EXPECT_EQ(bar, QStringList({"chart 2.0", "character", "shotManagement", "liveView", "...", "<spacer>", "issues",
                                "Hidden"}));
    // Unlike the bar, the menu keeps the order of creation, which is why index 1 below is
    // shotManagement.
    QStringList panelMenu;
    for (QAction* a : window->menus["menuPanels"]->actions()) panelMenu << a->text();
    EXPECT_EQ(panelMenu, QStringList({"liveView", "shotManagement", "character", "chart 2.0"}));
    for (ProbePanel* p : createdPanels) {
        EXPECT_TRUE(p->wasInstalled) << p->getName();
        // The window must hold the very object the factory made, not just a panel of the same
        // name.
        EXPECT_EQ(window->cwInterface->getPlugin(p->getName()).get(), p);
        EXPECT_EQ(p->toolButton->contextMenuPolicy(), Qt::CustomContextMenu);
    }
    // Live view and character start active; the others wait for the user.
    EXPECT_TRUE(probe(*window, "liveView")->isActive());
    EXPECT_TRUE(probe(*window, "character")->isActive());
    EXPECT_FALSE(probe(*window, "shotManagement")->isActive());
    EXPECT_EQ(window->characterPanel.get(), probe(*window, "character"));
    // The panel menu entry clicks the tool button.
    window->menus["menuPanels"]->actions().at(1)->trigger();
    EXPECT_TRUE(probe(*window, "shotManagement")->isActive());
    // The entry's tick follows the panel's state, not only the other way round.
    EXPECT_TRUE(window->menus["menuPanels"]->actions().at(1)->isChecked());

    // Entries reach the slots of the panels they belong to.
    window->actions["actionPlay"]->trigger();
    EXPECT_EQ(probe(*window, "shotManagement")->plays, 1);
    EXPECT_EQ(probe(*window, "liveView")->plays, 0);
    // The entry starts unticked, so this is a real change and its signal is sent once; the panel
    // must have recorded exactly one true.
    window->actions["actionShow_Retargeting_Mesh"]->setChecked(true);
    EXPECT_EQ(probe(*window, "character")->retargetingMesh, std::vector<bool>{true});

    // Shut-down reaches every panel once, however often it is asked for.
    window->shutdownPanels();
    window->shutdownPanels();
    for (ProbePanel* p : createdPanels) EXPECT_EQ(p->shutdowns, 1) << p->getName();
}

TEST_F(MainWindowTest, WindowWithoutPanelsHasViewportsAndStatusButtons) {
    // An empty list is passed on purpose: the braces make an empty vector and do not select the
    // default argument with the built-in rows.
    makeWindow({});
    ASSERT_NE(window->cwInterface, nullptr);
    // All four viewports exist from the start, although the window opens in single view.
    EXPECT_EQ(window->cwInterface->getNumberCentralWindows(), 4);
    EXPECT_EQ(window->cwInterface->getViewports().front()->parentWidget(), window->centralWidgetArea);
    ASSERT_NE(window->cwInterface->getStatusButton("tasks"), nullptr);
    ASSERT_NE(window->cwInterface->getStatusButton("filtered"), nullptr);
    EXPECT_EQ(window->cwInterface->getStatusButton("filtered")->text(), "filtered");
    // The data pane starts collapsed.
    EXPECT_EQ(window->mainSplitter->sizes().value(1), 0);
    EXPECT_TRUE(window->menus["menuPanels"]->actions().isEmpty());
}

TEST_F(MainWindowTest, TaskTextsOnTheTasksButton) {
    makeWindow(probeRows);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    StatusBarWidget* tasks = window->cwInterface->getStatusButton("tasks");
    ASSERT_NE(tasks, nullptr);
    // Updates the texts at once, so each step below can change one input and read the result
    // without waiting for the timer.
    auto tick = [this] { QMetaObject::invokeMethod(window.get(), "updateStatusWidgets"); };
    tick();
    EXPECT_EQ(tasks->text(), " ");

    // A filter that stays at the same point. Its progress is on a scale of 0 to 100, so 50.0f is
    // shown as "50%".
    struct HalfDone : RunningPoseFilter {
        void cancel() override {}
        float progress() override { return 50.0f; }
    };
    auto shot = std::make_shared<Shot>();
    Shot::makeActive(shot);
    shot->setRunningFilter(std::make_shared<HalfDone>());
    // Any running export counts only as "exporting"; the number itself does not appear in the
    // text.
    probe(*window, "shotManagement")->runningExports = 1;
    tick();
    // The parts are joined with commas and the dots come once, at the very end. The order is fixed
    // as filtering, exporting, loading targets, whichever task began first.
    EXPECT_EQ(tasks->text(), "filtering 50%, exporting...");
    NamedFlags::instance().setBool("retargeting/autoLoading", true);
    tick();
    EXPECT_EQ(tasks->text(), "filtering 50%, exporting, loading targets...");
    NamedFlags::instance().setBool("retargeting/autoLoading", false);
    // Taking the filter away removes only its part; the export still runs and stands alone.
    shot->setRunningFilter(nullptr);
    tick();
    EXPECT_EQ(tasks->text(), "exporting...");
    probe(*window, "shotManagement")->runningExports = 0;
    tick();
    EXPECT_EQ(tasks->text(), " ");
}

} // namespace

#include "MainWindow_test.moc"

namespace {

// The window sets full-resolution camera images on and owns the CPU monitor,
// which its hidden entry "Monitor CPU &Utilization" shows.
TEST_F(MainWindowTest, FullResolutionImagesAndTheCpuMonitor) {
    settings->setBool("rendering/showHighResolution", false);
    // Run with the built-in panels and then with none, so neither the setting nor the monitor can
    // depend on a panel being there.
    for (const auto& rows : {builtinPanelRows(), std::vector<PanelRow>()}) {
        registerDefaultSettings(*settings);
        // The window of the previous round switched the setting on, so it is turned off again;
        // otherwise the second round would prove nothing.
        settings->setBool("rendering/showHighResolution", false);
        // makeWindow constructs the new window before it replaces the old one, so without this
        // reset two windows would exist at the same time.
        window.reset();
        makeWindow(rows);
        EXPECT_TRUE(settings->getBool("rendering/showHighResolution"));
        ASSERT_NE(window->utilizationDialog, nullptr);
        // As a child of the window, the dialog is destroyed together with it.
        EXPECT_EQ(window->utilizationDialog->parent(), window.get());
        EXPECT_FALSE(window->utilizationDialog->isVisible());
        window->show();
        window->findAction("actionMonitor_CPU_Utilization")->trigger();
        EXPECT_TRUE(window->utilizationDialog->isVisible());
        // The monitor must not block the main window while it is open.
        EXPECT_FALSE(window->utilizationDialog->isModal());
    }
}

} // namespace
