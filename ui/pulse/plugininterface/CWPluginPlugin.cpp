/*
 * Connects a plug-in's descriptor with a panel whose form starts out empty. Shot changes, painting
 * and widget changes go to the plug-in through callPlugin, each only if the descriptor has that
 * callback. The slots find the widget by comparing sender() with the maps, so a widget must be in
 * its map before its signals can be reported.
 */
#include "plugininterface/CWPluginPlugin.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include <exception>

#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/misc/log.h"
#include "plugininterface/PluginCallbacks.h"

namespace {

// The directory plug-ins are told of: the open shot's, "." for the live shot.
std::string activeShotDirectory() {
    // Holding the shared pointer keeps the shot alive while its directory is copied.
    const std::shared_ptr<Shot> active = Shot::getActiveShot();
    if (!active || active.get() == Shot::getLiveShot() || active->directory.empty()) return ".";
    return active->directory;
}

// A plug-in's callback must not take the panel down with an exception; a
// stopped plug-in is not called at all.
template <class F> void callPlugin(const char* what, F&& f) {
    // A skipped or failed call returns normally, so the caller carries on: a widget slot still
    // stores the new value afterwards.
    if (plugininterface::broadcastsClosed()) return;
    try {
        f();
    } catch (const std::exception& e) {
        logWarning("PluginInterface: %s: %s", what, e.what());
    } catch (...) {
        logWarning("PluginInterface: %s: unknown exception", what);
    }
}

} // namespace

// A null descriptor or a null name gives the panel an empty name. The name is also the first part
// of the settings keys, and the descriptor is kept as a pointer, so it must outlive its use here.
CWPluginPlugin::CWPluginPlugin(CWInterface* interface, PluginDescriptor* d)
    : CWPlugin(interface, d && d->name ? d->name : "", "Plugins"), descriptor(d) {
    form = new QWidget();
    form->setObjectName("PluginPanel");
    form->setWindowTitle("Form");
    form->setStyleSheet("* { font-family: \"Roboto Condensed\"; font-size: 9pt; }");
    verticalLayout = new QVBoxLayout(form);
    verticalLayout->setObjectName("verticalLayout");
    // The scroll area stretches the form over the dock's height; the rows keep
    // their natural height at the top instead of sharing the rest, where a
    // label would stand in a tall empty box that reads as a field.
    verticalLayout->setAlignment(Qt::AlignTop);
    createScrollPanel(form);
    if (d) dockArea = d->dockArea;
}

CWPluginPlugin::~CWPluginPlugin() = default;

// Panel "tool" and widget "gain" give "tool/gain"; a null widget name gives "tool/".
std::string CWPluginPlugin::key(const char* widgetName) const {
    return name + "/" + (widgetName ? widgetName : "");
}

QWidget* CWPluginPlugin::findAnyWidget(const std::string& n) const {
    // The explicit return type is needed because the maps hold different widget classes and the
    // other result is nullptr.
    auto look = [&n](const auto& map) -> QWidget* {
        auto it = map.find(n);
        return it == map.end() ? nullptr : it->second;
    };
    // The first kind that has the name wins: if a button and a label share it, the button is
    // returned.
    if (QWidget* w = look(buttons)) return w;
    if (QWidget* w = look(spinBoxes)) return w;
    if (QWidget* w = look(doubleSpinBoxes)) return w;
    if (QWidget* w = look(checkBoxes)) return w;
    if (QWidget* w = look(labels)) return w;
    if (QWidget* w = look(textEdits)) return w;
    if (QWidget* w = look(lineEdits)) return w;
    if (QWidget* w = look(lists)) return w;
    return look(comboBoxes);
}

void CWPluginPlugin::shotChanged() {
    if (!descriptor || !descriptor->shotChanged) return;
    const std::string directory = activeShotDirectory();
    // The live shot and a shot without a directory both read as ".", so a switch between them is
    // not reported. At first lastShotDirectory is empty, so the first report has "" as the
    // previous directory.
    if (directory == lastShotDirectory) return;
    const std::string previous = lastShotDirectory;
    // Updated before the callback, so a nested call for the same directory returns early. The
    // strings passed on are local copies and stay valid even if the member changes meanwhile.
    lastShotDirectory = directory;
    callPlugin("shotChanged", [&] { descriptor->shotChanged(previous.c_str(), directory.c_str()); });
}

void CWPluginPlugin::paintGL(CentralWindow* viewport) {
    // An inactive panel draws nothing, even if the plug-in offers a drawGL callback.
    if (!active || !descriptor || !descriptor->drawGL) return;
    callPlugin("drawGL", [&] { descriptor->drawGL(this, viewport); });
}

// Each slot: no callback, nothing reported and nothing stored; else the
// plug-in hears of the change before the store holds the new value.
#define ORVANTI_PANEL_SLOT(slotName, map, store)                                                           \
    void CWPluginPlugin::slotName() {                                                                      \
        if (!descriptor || !descriptor->widgetChanged) return;                                             \
        auto it = map.begin();                                                                             \
        for (; it != map.end(); ++it)                                                                      \
            if (it->second == sender()) break;                                                             \
        if (it == map.end()) return;                                                                       \
        const std::string widgetName = it->first;                                                          \
        auto* widget = it->second;                                                                         \
        (void)widget;                                                                                      \
        callPlugin("widgetChanged", [&] { descriptor->widgetChanged(widgetName.c_str()); });               \
        const std::string k = key(widgetName.c_str());                                                     \
        (void)k;                                                                                           \
        store;                                                                                             \
    }

// The widget's name is copied before the callback runs. The stored value is read after it: if the
// user enters 12 and the plug-in sets the box to 10 in its callback, 10 is stored. Buttons, lists
// and combo boxes only report and store nothing.
ORVANTI_PANEL_SLOT(buttonClicked, buttons, (void)0)
ORVANTI_PANEL_SLOT(spinboxChanged, spinBoxes, UiSettings::instance().setInt(k.c_str(), widget->value()))
ORVANTI_PANEL_SLOT(doubleSpinboxChanged, doubleSpinBoxes, UiSettings::instance().setReal(k.c_str(), widget->value()))
ORVANTI_PANEL_SLOT(checkboxClicked, checkBoxes, UiSettings::instance().setBool(k.c_str(), widget->isChecked()))
ORVANTI_PANEL_SLOT(listSelectionChanged, lists, (void)0)
ORVANTI_PANEL_SLOT(comboboxChanged, comboBoxes, (void)0)
#undef ORVANTI_PANEL_SLOT

void CWPluginPlugin::textChanged() {
    if (!descriptor || !descriptor->widgetChanged) return;
    // sender() is null when the method is called directly instead of by a signal; then no widget
    // matches and nothing is reported.
    QObject* from = sender();
    std::string widgetName;
    bool found = false;
    QString text;
    // Both kinds of text field share this slot but need separate loops, since one is read with
    // toPlainText(), which drops formatting, and the other with text().
    for (const auto& entry : textEdits) {
        if (entry.second != from) continue;
        widgetName = entry.first;
        text = entry.second->toPlainText();
        found = true;
        break;
    }
    for (const auto& entry : lineEdits) {
        // The found flag makes this loop pass over everything once a text field has matched, here
        // or above.
        if (found || entry.second != from) continue;
        widgetName = entry.first;
        text = entry.second->text();
        found = true;
    }
    if (!found) return;
    callPlugin("widgetChanged", [&] { descriptor->widgetChanged(widgetName.c_str()); });
    // Stores the text read before the callback, unlike the numeric slots, which read their widget
    // after it.
    UiSettings::instance().setString(key(widgetName.c_str()).c_str(), text);
}
