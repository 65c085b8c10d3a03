// Which panels and controls the user sees: the two stored workspaces, the
// restricted mode, the panel bar's "..." pop-up and its "Hide" context menu,
// and the panel dialog.
#include "mainwindow/Recorder.h"

#include <QAction>
#include <QCursor>
#include <QDockWidget>
#include <QFrame>
#include <QHBoxLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QToolButton>

#include "common/framework/CWInterface.h"
#include "common/framework/CWPlugin.h"
#include "common/settings/UiSettings.h"
#include "core/misc/log.h"
#include "dialogs/ExportPatternDialog.h"
#include "dialogs/PluginDialog.h"

namespace {

// The contains() test keeps a stored false apart from a missing key: the first is returned as it
// is, the second gives the fallback.
bool storedBool(const char* key, bool fallback) {
    UiSettings& s = UiSettings::instance();
    return s.contains(key) ? s.getBool(key) : fallback;
}

// Panel "track" with suffix "toolbar" reads the key "plugins/track-toolbar".
bool panelBool(const std::string& panel, const char* suffix, bool fallback) {
    return storedBool(("plugins/" + panel + "-" + suffix).c_str(), fallback);
}

// An entry's text as the restricted-mode paths name it.
QString plainText(const QAction* a) {
    // '&' marks the mnemonic and '%' separates the levels of a stored path, so neither may remain
    // in a name: "&File" is compared as "File".
    QString t = a->text();
    t.remove('&');
    t.remove('%');
    return t;
}

} // namespace

// The 0 is the layout's version number and must equal the one in loadWorkspace, or Qt refuses to
// restore the state.
void Recorder::saveWorkspace(const char* name) {
    UiSettings::instance().writeValue(QString("workspace/%1").arg(name), saveState(0));
}

void Recorder::loadWorkspace(const char* name) {
    const QByteArray state = UiSettings::instance().getByteArray(QString("workspace/%1").arg(name));
    // A workspace that was never saved leaves the layout as it is, but the panels are still
    // synchronised below.
    if (!state.isEmpty()) restoreState(state, 0);
    if (!cwInterface) return;
    // The panels' active states follow the docks the workspace shows.
    for (const auto& entry : cwInterface->getPlugins()) {
        CWPlugin* panel = entry.second.get();
        if (!panel || !panel->scrollPanel || !panel->dock) continue;
        // isVisibleTo() tells whether the dock would show if the main window did, so the result is
        // also right while the window itself is hidden.
        panel->setActive(panel->dock->isVisibleTo(this));
    }
}

void Recorder::saveWorkspace1() { saveWorkspace("workspace1"); }
void Recorder::loadWorkspace1() { loadWorkspace("workspace1"); }
void Recorder::saveWorkspace2() { saveWorkspace("workspace2"); }
void Recorder::loadWorkspace2() { loadWorkspace("workspace2"); }

// Asks for confirmation on the way in but not on the way out. The current state is read from the
// settings, not from the widgets.
void Recorder::toggleRestrictedMode() {
    const bool on = storedBool("restrict/enabled", false);
    if (!on) {
        const auto answer = QMessageBox::question(
            this, tr("Enable Restricted Mode?"),
            tr("Are you sure you want to enter restricted mode?\n\nParts of the user interface are locked or "
               "hidden.\nPress Ctrl+Shift+R to exit restricted mode."),
            QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes) return;
    }
    UiSettings::instance().setBool("restrict/enabled", !on);
    setRestrictedMode(!on);
}

// Applies the mode without storing it. Each part has its own setting, which decides whether it
// takes part at all, both when hiding and when showing again.
void Recorder::setRestrictedMode(bool on) {
    logImportant("restricted mode is now %s", on ? "on" : "off");
    const bool visible = !on;
    if (storedBool("restrict/toolbar", false)) statusDock->setVisible(visible);
    if (storedBool("restrict/toolbarMore", true))
        if (auto* more = navigation->findChild<QToolButton*>("...")) more->setVisible(visible);
    if (storedBool("restrict/menuBar", false)) menuBar_->setVisible(visible);

    UiSettings& s = UiSettings::instance();
    const QString items = s.contains("restrict/menuItems") ? s.getText("restrict/menuItems") : QString();
    // Entries are separated by ';' and menu levels by '%'. "File%Export;View" walks into File and
    // changes Export, then changes View itself; the parent File stays untouched. A part with no
    // match ends that path, and the next one goes on.
    for (const QString& path : items.split(';', Qt::SkipEmptyParts)) {
        const QStringList parts = path.split('%', Qt::KeepEmptyParts);
        QList<QAction*> level = menuBar_->actions();
        for (int i = 0; i < parts.size(); ++i) {
            QAction* match = nullptr;
            for (QAction* a : level)
                if (plainText(a) == parts[i]) {
                    match = a;
                    break;
                }
            if (!match) break;
            if (i + 1 == parts.size()) {
                match->setVisible(visible);
                break;
            }
            if (!match->menu()) break;
            level = match->menu()->actions();
        }
    }

    // The method is looked up by its signature at run time, so a panel without it is left alone
    // and no header of that panel is needed here.
    if (storedBool("restrict/shotManagement", true) && cwInterface)
        if (std::shared_ptr<CWPlugin> shots = cwInterface->getPlugin("shotManagement"))
            if (shots->metaObject()->indexOfMethod("setMinimalMode(bool)") >= 0)
                QMetaObject::invokeMethod(shots.get(), "setMinimalMode", Q_ARG(bool, on));
}

void Recorder::popupMorePanels() {
    if (!cwInterface) return;
    QMenu menu(navigation);
    for (const auto& entry : cwInterface->getPlugins()) {
        const std::shared_ptr<CWPlugin>& panel = entry.second;
        // Lists interactive panels that are not on the bar; without a stored toolbar flag a panel
        // counts as not on the bar.
        if (!panel || panelBool(entry.first, "toolbar", false) || !panelBool(entry.first, "interactive", true))
            continue;
        QAction* a = menu.addAction(QString::fromStdString(entry.first));
        a->setCheckable(true);
        a->setChecked(panel->isActive());
        // The entry clicks the panel's own button, so both ways of opening share one path. The
        // guarded pointer turns null if the button is deleted while the menu is open.
        QPointer<QToolButton> button = panel->toolButton;
        connect(a, &QAction::triggered, this, [button] {
            if (button) button->click();
        });
    }
    menu.exec(QCursor::pos());
}

// Relies on sender(), so it works only as a slot of the button's signal; called directly it
// returns at once. The position is in the button's own coordinates.
void Recorder::navBarContextMenu(QPoint pos) {
    auto* button = qobject_cast<QWidget*>(sender());
    if (!button) return;
    QMenu menu(button);
    QAction* hide = menu.addAction(tr("Hide"));
    if (menu.exec(button->mapToGlobal(pos)) != hide) return;
    // The accessible name has to be the panel's name, because this key is the one popupMorePanels
    // reads to list the panel.
    UiSettings::instance().setBool(("plugins/" + button->accessibleName().toStdString() + "-toolbar").c_str(), false);
    // Removing a widget from a layout neither hides nor deletes it, hence the separate hide().
    horizontalLayout_4->removeWidget(button);
    button->hide();
    navigation->updateGeometry();
}

void Recorder::showPluginDialog() {
    // exec() blocks until the dialog closes, so it can live on the stack.
    PluginDialog dialog(cwInterface, horizontalLayout_4, menus["menuPanels"], this);
    dialog.exec();
}

void Recorder::showExportPatternDialog() {
    ExportPatternDialog dialog(this);
    dialog.exec();
}
