/*
 * Holds the fixed table of built-in panels and turns it into live panels for the main window.
 * registerPanels walks the rows in order, defines each row's load setting with the row's default,
 * and then either creates the panel and hands it to Recorder::installPanel or lists its id as
 * unloaded. Three of the panels are also returned, because the window activates them or wires menu
 * entries to them. Row order is visible to the user: it decides the order of the tool buttons and
 * of the entries in the panels menu.
 */
#include "mainwindow/PanelRegistry.h"

#include <QString>

#include "app/Program.h"
#include "camerapreview/CWPluginCameraPreview.h"
#include "chart/CWPluginCurves.h"
#include "character/CWPluginCharacter.h"
#include "chart2/CWPluginChart.h"
#include "colormarker/CWPluginColorMarker.h"
#include "face/CWPluginFace.h"
#include "common/framework/CWPlugin.h"
#include "common/settings/UiSettings.h"
#include "dialogs/ReplaceActorDialog.h"
#include "followperson/CWPluginFollowPerson.h"
#include "liveview/CWPluginLiveView.h"
#include "mainwindow/Recorder.h"
#include "meshes/CWPluginMuscle.h"
#include "occupancy/CWPluginOccupancy.h"
#include "referenceshot/CWPluginReferenceShot.h"
#include "retarget/CWPluginRetargeting.h"
#include "shotinfo/CWPluginPlayback.h"
#include "shotmanagement/CWPluginShotManagement.h"
#include "status/CWPluginStatus.h"
#include "streaming/CWPluginStreaming.h"
#include "videoexport/ExportVideoTask.h"

const std::vector<std::string>& builtinPanelOrder() {
    static const std::vector<std::string> order = {
        "liveView", "cameraPreview", "shotManagement", "ShotInfo",     "character", "face",
        "occupancy", "meshes",       "stream",         "retarget",     "chart",     "chart 2.0",
        "referenceShot", "followPerson", "colorMarker", "status"};
    return order;
}

// An id goes unchanged into the settings keys, so "chart 2.0" yields "plugins/chart 2.0-load".
// Renaming one leaves the value stored under the old key unread.
const std::vector<PanelRow>& builtinPanelRows() {
    // One line per panel of this build, in the order of builtinPanelOrder(),
    // with the panel's header included above.
    static const std::vector<PanelRow> rows = {
        {"liveView", true, &createPanel<CWPluginLiveView>},
        {"cameraPreview", true, &createPanel<CWPluginCameraPreview>},
        {"shotManagement", true, &createPanel<CWPluginShotManagement>},
        {"ShotInfo", true, &createPanel<CWPluginPlayback>},
        {"character", true, &createPanel<CWPluginCharacter>},
        {"face", true, &createPanel<CWPluginFace>},
        {"occupancy", true, &createPanel<CWPluginOccupancy>},
        {"meshes", false, &createPanel<CWPluginMuscle>},
        {"stream", true, &createPanel<CWPluginStreaming>},
        {"retarget", true, &createPanel<CWPluginRetargeting>},
        {"chart", true, &createPanel<CWPluginCurves>},
        {"chart 2.0", true, &createPanel<CWPluginChart>},
        {"referenceShot", true, &createPanel<CWPluginReferenceShot>},
        {"followPerson", false, &createPanel<CWPluginFollowPerson>},
        {"colorMarker", true, &createPanel<CWPluginColorMarker>},
        {"status", true, &createPanel<CWPluginStatus>},
    };
    return rows;
}

// Runs inside the Recorder constructor, so the window's form and its cwInterface have to exist
// already: cwInterface goes to each panel's constructor, and installPanel uses the menus and the
// panel bar.
RegisteredPanels registerPanels(Recorder& window, const std::vector<PanelRow>& rows) {
    UiSettings& settings = UiSettings::instance();
    installVideoExportHooks();
    installReplaceActorDialog();
    RegisteredPanels kept;
    for (const PanelRow& row : rows) {
        const std::string id = row.id;
        const std::string loadKey = "plugins/" + id + "-load";
        settings.defineBool(loadKey, row.loadByDefault);
        std::shared_ptr<CWPlugin> panel;
        if (settings.getBool(loadKey.c_str())) {
            panel = row.create(window.cwInterface);
            window.installPanel(panel);
        } else {
            unloadedPluginNames().push_back(id);
            // A panel that is off by default may never have been installed:
            // its other two keys still need a value for the panel dialog.
            if (!row.loadByDefault) {
                // installPanel defines the same two keys from the panel's own answers; a skipped
                // row has no panel to ask, so fixed values are used.
                settings.defineBool("plugins/" + id + "-interactive", true);
                settings.defineBool("plugins/" + id + "-toolbar", false);
            }
        }
        // For a row that was not loaded panel is null, so the kept pointer stays empty and its
        // users test it first.
        if (id == "liveView") kept.liveView = panel;
        if (id == "shotManagement") kept.shotManagement = panel;
        if (id == "character") kept.character = panel;
    }
    return kept;
}
