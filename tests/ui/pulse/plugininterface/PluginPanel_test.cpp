// A plug-in's own panel, built through the exports as a plug-in builds it and
// used with the mouse and keyboard: values restored from and stored to the
// settings, the plug-in told of each change before the store holds it, the
// getters and setters by name, visibility, the tool bar and shot changes.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDockWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/widgets/VellimSpinBox.h"
#include "common/shot/Shot.h"
#include "mainwindow/Recorder.h"
#include "orvanti/Orvanti.h"
#include "plugininterface/CWPluginPlugin.h"
#include "plugininterface/PluginLoader.h"
#include "ui/pulse/MainWindowSupport_testutil.h"
#include "ui/pulse/plugininterface/PluginTestSupport_testutil.h"

namespace {

// What the plug-in saw: the widget's name and, at that moment, what the store
// held under its key.
struct Change {
    std::string name;
    QVariant stored;
};
std::vector<Change> changes;
std::string changingPlugin;
PluginDescriptor* changingDescriptor = nullptr;
int32_t spinAtCallback = 0;

void onChanged(const char* name) {
    const QString key = QString::fromStdString(changingPlugin + "/" + name);
    UiSettings& s = UiSettings::instance();
    changes.push_back(Change{name, s.contains(key) ? s.getByteArray(key) : QVariant()});
    spinAtCallback = pulsePanelGetSpinBoxValue(changingDescriptor, name);
}

std::vector<std::pair<std::string, std::string>> shotChanges;
void onShotChanged(const char* previous, const char* next) { shotChanges.emplace_back(previous, next); }

// A descriptor as the loader makes it, under a name of the case's own.
struct Plugin {
    PluginDescriptor* d;
    explicit Plugin(const std::string& name, bool callback = true) {
        d = static_cast<PluginDescriptor*>(std::calloc(1, sizeof(PluginDescriptor)));
        // Kept to the end, as the loader keeps its descriptors: the window
        // holds the panels they point to.
        static auto* kept = new std::vector<PluginDescriptor*>;
        kept->push_back(d);
        d->name = strdup(name.c_str());
        d->dockArea = 2;
        if (callback) d->widgetChanged = onChanged;
        changingPlugin = name;
        changingDescriptor = d;
        changes.clear();
    }
    CWPluginPlugin* panel() const {
        return d->panelHolder ? static_cast<std::shared_ptr<CWPluginPlugin>*>(d->panelHolder)->get() : nullptr;
    }
};

Recorder& window() { return *plugin_test::scene().window; }

void typeInto(QAbstractSpinBox* box, const QString& text) {
    box->setFocus();
    box->selectAll();
    QTest::keyClicks(box, text);
    QTest::keyClick(box, Qt::Key_Return);
}

} // namespace

TEST(PluginPanel, ValuesComeFromTheStoreAndChangesReachThePluginFirst) {
    window();
    UiSettings& s = UiSettings::instance();
    // A first start: the passed values become the stored ones.
    Plugin first("PanelValues");
    ASSERT_NE(pulseAddPanel(first.d), nullptr);
    int32_t frames = 2101, enabled = 5;
    pulsePanelAddSpinBox(first.d, "frames", "Frames:", 0, 10000, &frames, 1);
    pulsePanelAddCheckBox(first.d, "enabled", "Enabled", &enabled);
    pulsePanelAddLineEdit(first.d, "host", "Host:");
    EXPECT_EQ(frames, 2101);
    EXPECT_EQ(s.getInt("PanelValues/frames"), 2101);
    EXPECT_EQ(enabled, 1);
    EXPECT_TRUE(s.getBool("PanelValues/enabled"));
    EXPECT_TRUE(changes.empty()) << "building the panel called the plug-in";

    // The user types 5000: the plug-in hears of it while the store still holds
    // 2101, and the box already answers 5000; then the store has it.
    auto* box = first.panel()->spinBoxes.at("frames");
    typeInto(box, "5000");
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.front().name, "frames");
    EXPECT_EQ(changes.front().stored.toInt(), 2101);
    EXPECT_EQ(spinAtCallback, 5000);
    EXPECT_EQ(s.getInt("PanelValues/frames"), 5000);
    EXPECT_EQ(pulseRetrieveInt(first.d, "frames", -1), 5000);

    // Set from the plug-in: a line edit reports and stores, a check box neither.
    changes.clear();
    pulsePanelSetLineEditText(first.d, "host", "studio-pc");
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].name, "host");
    EXPECT_EQ(s.getText("PanelValues/host").toStdString(), "studio-pc");
    pulsePanelSetCheckBoxChecked(first.d, "enabled", 0);
    EXPECT_EQ(changes.size(), 1u);
    EXPECT_TRUE(s.getBool("PanelValues/enabled"));
    EXPECT_EQ(pulsePanelIsCheckBoxChecked(first.d, "enabled"), 0);
    // The user's click is reported and stored.
    QTest::mouseClick(first.panel()->checkBoxes.at("enabled"), Qt::LeftButton, Qt::NoModifier, QPoint(8, 8));
    EXPECT_EQ(changes.back().name, "enabled");
    EXPECT_TRUE(s.getBool("PanelValues/enabled"));

    // The next start with the same calls: 5000 comes back into the variable
    // and the box.
    Plugin again("PanelValues");
    ASSERT_NE(pulseAddPanel(again.d), nullptr);
    int32_t framesAgain = 2101;
    pulsePanelAddSpinBox(again.d, "frames", "Frames:", 0, 10000, &framesAgain, 1);
    EXPECT_EQ(framesAgain, 5000);
    EXPECT_EQ(again.panel()->spinBoxes.at("frames")->value(), 5000);

    // A stored value outside the range comes back as stored; the box clamps.
    s.defineInt("PanelValues/small", 50);
    s.setInt("PanelValues/small", 50);
    int32_t small = 1;
    pulsePanelAddSpinBox(again.d, "small", "Small:", 0, 10, &small, 1);
    EXPECT_EQ(small, 50);
    EXPECT_EQ(pulsePanelGetSpinBoxValue(again.d, "small"), 10);
}

TEST(PluginPanel, WithoutCallbackOrPanelNothingIsStoredOrChanged) {
    window();
    UiSettings& s = UiSettings::instance();
    Plugin silent("PanelSilent", false);
    ASSERT_NE(pulseAddPanel(silent.d), nullptr);
    int32_t value = 3;
    pulsePanelAddSpinBox(silent.d, "count", "Count:", 0, 100, &value, 1);
    typeInto(silent.panel()->spinBoxes.at("count"), "42");
    EXPECT_EQ(pulsePanelGetSpinBoxValue(silent.d, "count"), 42);
    EXPECT_EQ(s.getInt("PanelSilent/count"), 3);

    // Switched off for loading: no panel, and the panel calls change nothing.
    s.defineBool(std::string("plugins/PanelOff-load"), false);
    s.setBool("plugins/PanelOff-load", false);
    Plugin off("PanelOff");
    EXPECT_EQ(pulseAddPanel(off.d), nullptr);
    EXPECT_EQ(off.d->panelHolder, nullptr);
    int32_t spin = 42, check = 7;
    double real = 2.5;
    pulsePanelAddSpinBox(off.d, "a", "A", 0, 100, &spin, 1);
    pulsePanelAddDoubleSpinBox(off.d, "b", "B", 0, 100, &real, 1);
    pulsePanelAddCheckBox(off.d, "c", "C", &check);
    EXPECT_EQ(spin, 42);
    EXPECT_EQ(real, 2.5);
    EXPECT_EQ(check, 0);
    EXPECT_FALSE(s.contains("PanelOff/a"));
    char text[8] = "xyz";
    pulsePanelGetLineEditText(off.d, "a", text, sizeof text);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(pulsePanelGetSpinBoxValue(off.d, "a"), 0);
    EXPECT_EQ(pulsePanelGetSelectedListItem(off.d, "l"), -1);
}

TEST(PluginPanel, WidgetsByNameListsTextsAndVisibility) {
    Recorder& w = window();
    Plugin p("PanelNames");
    ASSERT_NE(pulseAddPanel(p.d), nullptr);
    CWPluginPlugin* panel = p.panel();
    ASSERT_NE(panel, nullptr);
    pulsePanelAddList(p.d, "clients", "Clients:");
    pulsePanelAddListItem(p.d, "clients", "b", -1);
    pulsePanelAddListItem(p.d, "clients", "a", 0);
    pulsePanelAddListItem(p.d, "clients", "c", -1);
    QListWidget* list = panel->lists.at("clients");
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->item(0)->text(), "a");
    EXPECT_EQ(list->item(2)->text(), "c");
    EXPECT_EQ(pulsePanelGetSelectedListItem(p.d, "clients"), -1);
    pulsePanelDeleteListItem(p.d, "clients", 7);
    pulsePanelDeleteListItem(p.d, "clients", 1);
    EXPECT_EQ(list->count(), 2);

    struct TextCase {
        int32_t size;
        const char* expected;
    };
    pulsePanelAddLineEdit(p.d, "name", "Name:");
    pulsePanelSetLineEditText(p.d, "name", "abcdef");
    for (const TextCase& c : {TextCase{4, "abc"}, TextCase{1, ""}, TextCase{64, "abcdef"}}) {
        char buffer[64];
        std::memset(buffer, 'x', sizeof buffer);
        pulsePanelGetLineEditText(p.d, "name", buffer, c.size);
        EXPECT_STREQ(buffer, c.expected) << c.size;
    }
    char unknown[8] = "zz";
    pulsePanelGetLineEditText(p.d, "nothing", unknown, sizeof unknown);
    EXPECT_STREQ(unknown, "");
    EXPECT_EQ(pulsePanelGetSpinBoxValue(p.d, "nothing"), -1);
    EXPECT_EQ(pulsePanelGetDoubleSpinBoxValue(p.d, "nothing"), -1.0);

    // One name on a spin box and a check box: one settings key; hiding finds
    // the spin box first.
    int32_t n = 4, on = 1;
    pulsePanelAddSpinBox(p.d, "shared", "Shared:", 0, 10, &n, 1);
    pulsePanelAddCheckBox(p.d, "shared", "Shared", &on);
    EXPECT_EQ(on, 1); // the key holds 4 as an int; read as a bool it is true

    // Visible while the panel's dock is shown; hidden after hide; nothing is
    // visible with the dock closed.
    panel->setActive(true);
    ASSERT_NE(panel->dock, nullptr);
    panel->dock->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_EQ(pulsePanelIsWidgetHidden(p.d, "shared"), 1);
    pulsePanelHideWidget(p.d, "shared");
    EXPECT_EQ(pulsePanelIsWidgetHidden(p.d, "shared"), 0);
    EXPECT_FALSE(panel->spinBoxes.at("shared")->isVisible());
    EXPECT_TRUE(panel->checkBoxes.at("shared")->isVisible());
    pulsePanelShowWidget(p.d, "shared");
    EXPECT_EQ(pulsePanelIsWidgetHidden(p.d, "shared"), 1);
    mw_test::saveScreenshot(panel->dock, "plugin_panel_widgets");
    panel->dock->close();
    EXPECT_EQ(pulsePanelIsWidgetHidden(p.d, "shared"), 0);
    EXPECT_EQ(pulsePanelIsWidgetHidden(p.d, "nothing"), 0);
}

// A settings panel as the streaming plug-in builds it, in a dock much taller
// than its rows: every row keeps its natural height and the rows sit one
// under the other at the top, so no label stands in a tall empty box.
TEST(PluginPanel, RowsKeepTheirNaturalHeightAtTheTopOfATallDock) {
    Recorder& w = window();
    w.resize(1280, 1000);
    Plugin p("PanelRows");
    ASSERT_NE(pulseAddPanel(p.d), nullptr);
    CWPluginPlugin* panel = p.panel();
    ASSERT_NE(panel, nullptr);
    int32_t port = 2101, mtu = 1400, delay = 0, removeBones = 0;
    pulsePanelAddSpinBox(p.d, "port", "Port:", 1, 65535, &port, 1);
    pulsePanelAddSpinBox(p.d, "mtu", "MTU:", 500, 65000, &mtu, 1);
    pulsePanelAddSpinBox(p.d, "delay", "Delay (frames):", 0, 100, &delay, 1);
    pulsePanelAddCheckBox(p.d, "removeBones", "Remove Bones without Influence", &removeBones);
    pulsePanelAddLabel(p.d, "clientCount", "Clients: 0");
    panel->setActive(true);
    ASSERT_NE(panel->dock, nullptr);
    panel->dock->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QTest::qWait(0);
    QApplication::processEvents();
    ASSERT_GT(panel->form->height(), 500) << "the dock is not taller than its rows";
    std::vector<QWidget*> rows;
    for (int i = 0; i < panel->verticalLayout->count(); ++i)
        if (QWidget* row = panel->verticalLayout->itemAt(i)->widget()) rows.push_back(row);
    ASSERT_EQ(rows.size(), 8u);
    const int spacing = std::max(0, panel->verticalLayout->spacing());
    const QMargins margins = panel->verticalLayout->contentsMargins();
    int expectedTop = margins.top();
    for (QWidget* row : rows) {
        const QString what = row->metaObject()->className() + QString(" ") +
                             (qobject_cast<QLabel*>(row) ? qobject_cast<QLabel*>(row)->text() : QString());
        EXPECT_LE(row->height(), row->sizeHint().height() + 1) << what.toStdString();
        EXPECT_LE(std::abs(row->y() - expectedTop), 1) << what.toStdString();
        expectedTop = row->y() + row->height() + spacing;
    }
    EXPECT_LT(rows.back()->geometry().bottom(), panel->form->height() / 2);
    mw_test::saveScreenshot(panel->dock, "plugin_panel_rows");
    panel->dock->close();
}

TEST(PluginPanel, ToolBarDeclarationMustComeBeforeThePanel) {
    Recorder& w = window();
    struct BarCase {
        const char* name;
        bool before;
        bool inBar;
    };
    for (const BarCase& c : {BarCase{"PanelBarBefore", true, true}, BarCase{"PanelBarAfter", false, false}}) {
        SCOPED_TRACE(c.name);
        Plugin p(c.name);
        if (c.before) pulsePanelAddRibbonTab(p.d);
        ASSERT_NE(pulseAddPanel(p.d), nullptr);
        if (!c.before) pulsePanelAddRibbonTab(p.d);
        QToolButton* button = p.panel()->toolButton;
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(w.horizontalLayout_4->indexOf(button) >= 0, c.inBar);
    }
}

TEST(PluginPanel, ShotChangesReachThePanelOncePerDirectory) {
    plugin_test::Scene& scene = plugin_test::scene();
    Plugin p("PanelShots");
    p.d->shotChanged = onShotChanged;
    ASSERT_NE(pulseAddPanel(p.d), nullptr);
    shotChanges.clear();
    Shot::makeActive(scene.shot);
    scene.window->cwInterface->notifyShotChanged();
    scene.window->cwInterface->notifyShotChanged();
    ASSERT_EQ(shotChanges.size(), 1u);
    EXPECT_EQ(shotChanges[0].first, "");
    EXPECT_EQ(shotChanges[0].second, scene.shot->directory);
}

TEST(PluginPanel, ConfigSuiteSharesOneValuePerKind) {
    window();
    // The suites are filled before any plug-in runs, by the loader.
    plugininterface::loadPlugins("/nonexistent-plugin-folder", plugininterface::defaultPluginFilters());
    Plugin p("PanelConfig");
    ASSERT_NE(pulseAddPanel(p.d), nullptr);
    auto* config = static_cast<OrvantiConfigSuite*>(pulseGetHostSuite("Config"));
    ASSERT_NE(config, nullptr);
    ASSERT_NE(config->addSpinBox, nullptr);
    ASSERT_NE(config->addDoubleSpinBox, nullptr);
    ASSERT_NE(config->addCheckBox, nullptr);
    UiSettings& s = UiSettings::instance();
    s.defineInt("PanelConfig/first", 9);
    config->addSpinBox(p.d, "first", "First:", 0, 100, 1);
    // The next spin box starts from what the first restored.
    config->addSpinBox(p.d, "second", "Second:", 0, 100, 1);
    EXPECT_EQ(s.getInt("PanelConfig/second"), 9);
    config->addDoubleSpinBox(p.d, "ratio", "Ratio:", 0, 1, 0.1);
    config->addCheckBox(p.d, "flag", "Flag");
    EXPECT_EQ(p.panel()->spinBoxes.count("second"), 1u);
    EXPECT_EQ(p.panel()->doubleSpinBoxes.count("ratio"), 1u);
    EXPECT_EQ(p.panel()->checkBoxes.count("flag"), 1u);
}
