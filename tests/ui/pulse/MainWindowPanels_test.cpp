// What decides which panels and controls the user sees: the restricted mode,
// the panel bar with its "..." pop-up and "Hide" menu, the two workspaces and
// the "Panels" dialog, driven with keys, clicks and context menus.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QHBoxLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include <memory>

#include "MainWindowSupport_testutil.h"
#include "app/Program.h"
#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "dialogs/ExportPatternDialog.h"
#include "dialogs/PluginDialog.h"
#include "mainwindow/Recorder.h"

using namespace mw_test;

namespace {

QStringList barOrder(Recorder& w) {
    QStringList bar;
    for (int i = 0; i < w.horizontalLayout_4->count(); ++i) {
        QWidget* widget = w.horizontalLayout_4->itemAt(i)->widget();
        if (!widget) continue;
        bar << (widget->accessibleName().isEmpty() ? widget->objectName() : widget->accessibleName());
    }
    return bar;
}

QStringList texts(const QList<QAction*>& actions) {
    QStringList t;
    for (QAction* a : actions) t << a->text();
    return t;
}

QAction* menuEntry(Recorder& w, const char* menu, const QString& text) {
    for (QAction* a : w.menus[menu]->actions())
        if (a->text() == text) return a;
    return nullptr;
}

// Everything restricted mode may hide, as "shown" flags.
struct Visible {
    bool more, settings, panels, menuBar, statusDock;
    bool operator==(const Visible& o) const {
        return more == o.more && settings == o.settings && panels == o.panels && menuBar == o.menuBar &&
               statusDock == o.statusDock;
    }
};
std::ostream& operator<<(std::ostream& os, const Visible& v) {
    return os << "more " << v.more << " settings " << v.settings << " panels " << v.panels << " menuBar "
              << v.menuBar << " statusDock " << v.statusDock;
}
Visible visible(Recorder& w) {
    return {!w.morePanelsButton->isHidden(), w.menus["menu_Settings"]->menuAction()->isVisible(),
            w.menus["menuPanels"]->menuAction()->isVisible(), !w.menuBar()->isHidden(), !w.statusDock->isHidden()};
}

class MainWindowPanelsTest : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }
    void TearDown() override { window.reset(); }
    void open(const std::vector<PanelSpec>& specs) {
        window.reset();
        window = makeWindow(slotPanelRows(specs));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    // To the window itself: the panel bar may be hidden.
    // A closed message box leaves no window active here: activate it again first.
    void restrictedKey() {
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        QTest::keyClick(window.get(), Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    }
    std::unique_ptr<Recorder> window;
};

const std::vector<PanelSpec> fourPanels = {
    {"shotManagement", true, true, true}, {"alpha", true, true, true}, {"beta", true, false, true},
    {"gamma", true, false, false}};

TEST_F(MainWindowPanelsTest, RestrictedModeWithTheDefaultsSurvivesARestart) {
    open(fourPanels);
    const Visible all{true, true, true, true, true};
    ASSERT_EQ(visible(*window), all);
    // No: nothing changes.
    answerNextMessageBox(QMessageBox::No);
    restrictedKey();
    EXPECT_EQ(visible(*window), all);
    EXPECT_FALSE(UiSettings::instance().getBool("restrict/enabled"));

    QString title;
    answerNextMessageBox(QMessageBox::Yes, &title);
    restrictedKey();
    EXPECT_EQ(title, "Enable Restricted Mode?");
    EXPECT_TRUE(UiSettings::instance().getBool("restrict/enabled"));
    const Visible restricted{false, false, false, true, true};
    EXPECT_EQ(visible(*window), restricted);
    EXPECT_EQ(slotPanel(*window, "shotManagement")->minimal, std::vector<bool>{true});
    // "Tools" of the default names nothing here; the rest of View stays.
    EXPECT_TRUE(window->menus["menuView"]->menuAction()->isVisible());
    EXPECT_TRUE(window->menus["menuWorkspaces"]->menuAction()->isVisible());

    // A new window on the same settings starts restricted.
    open(fourPanels);
    EXPECT_EQ(visible(*window), restricted);
    EXPECT_EQ(slotPanel(*window, "shotManagement")->minimal, std::vector<bool>{true});

    // Leaving asks nothing.
    restrictedKey();
    EXPECT_FALSE(UiSettings::instance().getBool("restrict/enabled"));
    EXPECT_EQ(visible(*window), all);
    EXPECT_EQ(slotPanel(*window, "shotManagement")->minimal, (std::vector<bool>{true, false}));
}

TEST_F(MainWindowPanelsTest, RestrictedModeHidesWhatItsSettingsName) {
    struct Case {
        const char* menuItems;
        bool menuBar, toolbar, toolbarMore, shotManagement;
        Visible expected;
    } cases[] = {
        // Only the "&Panels" submenu of View.
        {"View%Panels", false, false, false, false, {true, true, false, true, true}},
        // Accelerator markers are ignored; empty parts of the list are dropped.
        {";Settings;;", false, false, false, false, {true, false, true, true, true}},
        // Paths naming nothing, or through an entry without a submenu.
        {"View%Nothing;File%Open Project Directory...%x;Help%", false, false, false, false, {true, true, true, true, true}},
        // The menu bar and the whole panel bar.
        {"", true, true, true, false, {false, true, true, false, false}},
    };
    UiSettings& s = UiSettings::instance();
    open(fourPanels);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.menuItems);
        s.setString("restrict/menuItems", c.menuItems);
        s.setBool("restrict/menuBar", c.menuBar);
        s.setBool("restrict/toolbar", c.toolbar);
        s.setBool("restrict/toolbarMore", c.toolbarMore);
        s.setBool("restrict/shotManagement", c.shotManagement);
        answerNextMessageBox(QMessageBox::Yes);
        restrictedKey();
        EXPECT_EQ(visible(*window), c.expected);
        // Ctrl+Shift+R leaves it, also with the menu bar hidden.
        restrictedKey();
        EXPECT_EQ(visible(*window), (Visible{true, true, true, true, true}));
    }
    EXPECT_TRUE(slotPanel(*window, "shotManagement")->minimal.empty());
}

TEST_F(MainWindowPanelsTest, HiddenButtonStaysOffAndIsListedInThePopUp) {
    open(fourPanels);
    // Installed last, leftmost; panels whose bar setting is false are not on it.
    EXPECT_EQ(barOrder(*window), QStringList({"alpha", "shotManagement", "...", "issues", "Hidden"}));
    QStringList listed;
    auto readPopup = [&listed](QMenu* m) {
        listed = texts(m->actions());
        m->close();
    };
    onNextPopup(readPopup);
    QTest::mouseClick(window->morePanelsButton, Qt::LeftButton);
    EXPECT_EQ(listed, QStringList({"beta"}));

    // "Hide" from the button's context menu.
    QToolButton* alpha = slotPanel(*window, "alpha")->toolButton;
    onNextPopup([](QMenu* m) { EXPECT_TRUE(clickMenuEntry(m, "Hide")); });
    QContextMenuEvent event(QContextMenuEvent::Mouse, alpha->rect().center(), alpha->mapToGlobal(alpha->rect().center()));
    QApplication::sendEvent(alpha, &event);
    EXPECT_FALSE(UiSettings::instance().getBool("plugins/alpha-toolbar"));
    EXPECT_TRUE(alpha->isHidden());
    EXPECT_EQ(barOrder(*window), QStringList({"shotManagement", "...", "issues", "Hidden"}));

    // After a restart it is still off the bar, and in the pop-up by name order;
    // the panel that is not interactive is in neither the pop-up nor the menu.
    open(fourPanels);
    EXPECT_EQ(barOrder(*window), QStringList({"shotManagement", "...", "issues", "Hidden"}));
    onNextPopup(readPopup);
    QTest::mouseClick(window->morePanelsButton, Qt::LeftButton);
    EXPECT_EQ(listed, QStringList({"alpha", "beta"}));
    EXPECT_EQ(texts(window->menus["menuPanels"]->actions()), QStringList({"shotManagement", "alpha", "beta"}));

    // An entry of the pop-up opens its panel.
    onNextPopup([](QMenu* m) { EXPECT_TRUE(clickMenuEntry(m, "beta")); });
    QTest::mouseClick(window->morePanelsButton, Qt::LeftButton);
    EXPECT_TRUE(slotPanel(*window, "beta")->isActive());
}

TEST_F(MainWindowPanelsTest, WorkspacesRestoreDocksAndActivePanels) {
    open(fourPanels);
    SlotPanel* alpha = slotPanel(*window, "alpha");
    SlotPanel* beta = slotPanel(*window, "beta");
    auto chooseFromMenu = [this](const char* submenu, const char* entry) {
        for (QAction* a : window->menus[submenu]->actions())
            if (a->text() == entry) a->trigger();
    };
    alpha->setActive(true);
    beta->setActive(false);
    chooseFromMenu("menuTracking", "Save");
    alpha->setActive(false);
    beta->setActive(true);
    chooseFromMenu("menuWorkspace_2", "Save");

    chooseFromMenu("menuTracking", "Load");
    EXPECT_TRUE(alpha->isActive());
    EXPECT_FALSE(beta->isActive());
    EXPECT_TRUE(alpha->dock->isVisible());
    EXPECT_FALSE(beta->dock->isVisible());
    EXPECT_TRUE(UiSettings::instance().getBool("plugins/alpha-active"));
    chooseFromMenu("menuWorkspace_2", "Load");
    EXPECT_FALSE(alpha->isActive());
    EXPECT_TRUE(beta->isActive());
    EXPECT_TRUE(beta->dock->isVisible());
    EXPECT_FALSE(UiSettings::instance().getBool("plugins/alpha-active"));
}

TEST_F(MainWindowPanelsTest, AWorkspaceNeverSavedRestoresNothing) {
    open(fourPanels);
    SlotPanel* alpha = slotPanel(*window, "alpha");
    alpha->setActive(true);
    window->findAction("actionLoadWorkspace2")->trigger();
    EXPECT_TRUE(alpha->isActive());
    EXPECT_TRUE(alpha->dock->isVisible());
}

class PluginDialogTest : public MainWindowPanelsTest {
protected:
    // The panels of fourPanels and two names of the inactive list: a panel
    // that was not loaded and a plug-in whose bar and menu keys never existed.
    void openWithInactive() {
        std::vector<PanelSpec> specs = fourPanels;
        specs.push_back({"meshes", false, false, true});
        open(specs);
        unloadedPluginNames().push_back("extPlugin");
        dialog = std::make_unique<PluginDialog>(window->cwInterface, window->horizontalLayout_4,
                                                window->menus["menuPanels"], window.get());
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    }
    int row(const QString& name) const {
        for (int r = 0; r < dialog->plugins->rowCount(); ++r)
            if (dialog->plugins->item(r, 0)->text() == name) return r;
        return -1;
    }
    QTableWidgetItem* box(const QString& name, int kind) const { return dialog->plugins->item(row(name), 1 + kind); }
    // Space on the cell, as a user ticks a box with the keyboard.
    void press(const QString& name, int kind) {
        dialog->plugins->setCurrentCell(row(name), 1 + kind);
        QTest::keyClick(dialog->plugins, Qt::Key_Space);
    }
    void TearDown() override {
        dialog.reset();
        MainWindowPanelsTest::TearDown();
    }
    std::unique_ptr<PluginDialog> dialog;
};

TEST_F(PluginDialogTest, RowsAndWhatCanBeChanged) {
    openWithInactive();
    QStringList names;
    for (int r = 0; r < dialog->plugins->rowCount(); ++r) names << dialog->plugins->item(r, 0)->text();
    EXPECT_EQ(names, QStringList({"alpha", "beta", "gamma", "shotManagement", "meshes", "extPlugin"}));
    EXPECT_EQ(dialog->windowTitle(), "Panels");
    QStringList headers;
    for (int c = 0; c < 4; ++c) headers << dialog->plugins->horizontalHeaderItem(c)->text();
    EXPECT_EQ(headers, QStringList({"Name", "Load", "Toolbar", "Interactive"}));

    struct Case {
        const char* name;
        bool load, toolbar, interactive;  // checked
        bool loadOn, toolbarOn, interactiveOn; // enabled
    } cases[] = {{"alpha", true, true, true, true, true, true},
                 {"gamma", true, false, false, true, true, true},
                 {"shotManagement", true, true, true, false, true, true},
                 {"meshes", false, false, true, true, true, true},
                 {"extPlugin", false, false, false, true, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool checked[] = {c.load, c.toolbar, c.interactive};
        const bool enabled[] = {c.loadOn, c.toolbarOn, c.interactiveOn};
        for (int kind = 0; kind < 3; ++kind) {
            EXPECT_EQ(box(c.name, kind)->checkState() == Qt::Checked, checked[kind]) << kind;
            EXPECT_EQ(bool(box(c.name, kind)->flags() & Qt::ItemIsEnabled), enabled[kind]) << kind;
        }
    }
    // The Load box of the shot-management panel does not change.
    press("shotManagement", PluginDialog::KIND_LOAD);
    EXPECT_EQ(box("shotManagement", PluginDialog::KIND_LOAD)->checkState(), Qt::Checked);
    EXPECT_TRUE(UiSettings::instance().getBool("plugins/shotManagement-load"));
    saveScreenshot(dialog.get(), "plugin_dialog");
}

TEST_F(PluginDialogTest, TicksApplyAtOnce) {
    openWithInactive();
    UiSettings& s = UiSettings::instance();
    ASSERT_EQ(barOrder(*window), QStringList({"alpha", "shotManagement", "...", "issues", "Hidden"}));
    // Toolbar off: the button leaves the bar at once; on again: it comes first.
    press("shotManagement", PluginDialog::KIND_TOOLBAR);
    EXPECT_FALSE(s.getBool("plugins/shotManagement-toolbar"));
    EXPECT_EQ(barOrder(*window), QStringList({"alpha", "...", "issues", "Hidden"}));
    EXPECT_TRUE(slotPanel(*window, "shotManagement")->toolButton->isHidden());
    press("shotManagement", PluginDialog::KIND_TOOLBAR);
    EXPECT_TRUE(s.getBool("plugins/shotManagement-toolbar"));
    EXPECT_EQ(barOrder(*window), QStringList({"shotManagement", "alpha", "...", "issues", "Hidden"}));
    EXPECT_FALSE(slotPanel(*window, "shotManagement")->toolButton->isHidden());

    // Interactive: the "&Panels" entry goes and comes back, clicking the button.
    press("alpha", PluginDialog::KIND_INTERACTIVE);
    EXPECT_FALSE(s.getBool("plugins/alpha-interactive"));
    EXPECT_EQ(menuEntry(*window, "menuPanels", "alpha"), nullptr);
    EXPECT_EQ(slotPanel(*window, "alpha")->menuAction, nullptr);
    press("alpha", PluginDialog::KIND_INTERACTIVE);
    QAction* entry = menuEntry(*window, "menuPanels", "alpha");
    ASSERT_NE(entry, nullptr);
    entry->trigger();
    EXPECT_TRUE(slotPanel(*window, "alpha")->isActive());

    // Load of an inactive plug-in stores true and changes nothing else.
    const QStringList barBefore = barOrder(*window);
    const QStringList menuBefore = texts(window->menus["menuPanels"]->actions());
    press("extPlugin", PluginDialog::KIND_LOAD);
    EXPECT_TRUE(s.getBool("plugins/extPlugin-load"));
    EXPECT_FALSE(s.contains("plugins/extPlugin-toolbar"));
    EXPECT_EQ(barOrder(*window), barBefore);
    EXPECT_EQ(texts(window->menus["menuPanels"]->actions()), menuBefore);
    // Its bar box cannot be ticked.
    press("extPlugin", PluginDialog::KIND_TOOLBAR);
    EXPECT_FALSE(s.contains("plugins/extPlugin-toolbar"));

    QTest::mouseClick(dialog->buttonBox->buttons().front(), Qt::LeftButton);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

TEST_F(MainWindowPanelsTest, PanelsEntryOpensTheDialogModally) {
    open(fourPanels);
    bool shown = false;
    onNextModal([&shown](QWidget* modal) {
        auto* d = qobject_cast<PluginDialog*>(modal);
        shown = d && d->plugins->rowCount() == 4;
        if (d) QTest::mouseClick(d->buttonBox->buttons().front(), Qt::LeftButton);
        else modal->close();
    });
    window->findAction("actionPlugins")->trigger();
    EXPECT_TRUE(shown);
}

TEST_F(MainWindowPanelsTest, TheExportPatternSlotRunsItsDialogModally) {
    open({});
    QString title;
    onNextModal([&title](QWidget* modal) {
        title = modal->windowTitle();
        auto* d = qobject_cast<ExportPatternDialog*>(modal);
        // Inside the window it carries the application's dark style.
        if (d) {
            QTest::mouseClick(d->ui.undistort, Qt::LeftButton, Qt::NoModifier, QPoint(7, d->ui.undistort->height() / 2));
            saveScreenshot(d, "export_pattern_dialog_in_window");
        }
        if (d) QTest::mouseClick(d->ui.buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
        else modal->close();
    });
    ASSERT_TRUE(QMetaObject::invokeMethod(window.get(), "showExportPatternDialog"));
    EXPECT_EQ(title, "Export File Name Pattern");
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(UiSettings::instance().getBool("recording/undistortOnExport"));
}

} // namespace
