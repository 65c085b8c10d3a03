/*
 * Ties the plug-ins to the main window's life. Starting connects the application's hooks to the
 * plug-in callbacks, loads the plug-ins of each folder and then starts them. Stopping closes the
 * broadcasts before unloading, then clears the actor notifier.
 */
#include "plugininterface/PluginStartup.h"

#include <QCoreApplication>

#include <atomic>

#include "common/framework/CWInterface.h"
#include "core/misc/log.h"
#include "mainwindow/Recorder.h"
#include "opt/retargeting/Retargeting.h"
#include "plugininterface/PluginCallbacks.h"
#include "plugininterface/PluginLoader.h"

namespace plugininterface {
namespace {
std::atomic<bool> started{false};
} // namespace

void connectPluginInterface(Recorder& window) {
    if (CWInterface* cw = window.cwInterface) {
        // The text pointer handed on is valid only during the hook call.
        cw->shotChangedHook = [](const std::string& directory) { forwardShotChangedToPlugins(directory.c_str()); };
        cw->shotExportedHook = [](const std::string& directory) {
            forwardExportFinishedToPlugins(directory.c_str());
        };
        cw->frameShownHook = [] { dispatchVideoCallbacks(); };
    }
    if (Retargeting* r = Retargeting::instance()) r->setActorChangedNotifier(pluginActorChanged);
}

void startPluginInterface(Recorder& window) {
    connectPluginInterface(window);
    started.store(true);
    const std::string folder = QCoreApplication::applicationDirPath().toUtf8().toStdString();
    for (const std::string& directory : pluginFolders(folder)) loadPlugins(directory, defaultPluginFilters());
    startPlugins();
}

void stopPluginInterface() {
    // exchange reads and clears the flag in one step, so a second stop, or one without a start,
    // does nothing.
    if (!started.exchange(false)) return;
    closeBroadcasts();
    unloadPlugins();
    if (Retargeting* r = Retargeting::instance()) r->setActorChangedNotifier(nullptr);
}

bool pluginInterfaceStarted() { return started.load(); }

} // namespace plugininterface
