#pragma once
// The built-in panels and the order in which the main window creates them.
//
// Every panel is created only when its "plugins/<id>-load" setting allows it,
// constructed with the panel manager as its only argument, and installed by
// Recorder::installPanel. Because every installation puts its tool button at
// the front of the panel bar, the panel created last stands leftmost.
#include <memory>
#include <string>
#include <vector>

class CWInterface;
class CWPlugin;
class Recorder;

// One built-in panel: its id (also its name in the panel map and the %s of
// its settings keys), the default of its load setting and its constructor.
struct PanelRow {
    const char* id;
    bool loadByDefault;
    std::shared_ptr<CWPlugin> (*create)(CWInterface* interface);
};

// A row's constructor: the panel is made together with its shared owner, so
// it can hand out shared pointers to itself from its constructor's first
// caller on.
template <class Panel> std::shared_ptr<CWPlugin> createPanel(CWInterface* interface) {
    return std::make_shared<Panel>(interface);
}

// The ids of the built-in panels in their fixed creation order. The rows of
// builtinPanelRows() follow this order, one row per id.
const std::vector<std::string>& builtinPanelOrder();

// The panels this build has, in creation order.
const std::vector<PanelRow>& builtinPanelRows();

// The panels the main window keeps or activates itself; empty when not
// created.
struct RegisteredPanels {
    std::shared_ptr<CWPlugin> shotManagement;
    std::shared_ptr<CWPlugin> liveView;
    std::shared_ptr<CWPlugin> character;
};

// Creates and installs the panels of the rows whose load setting is true and
// lists the ids of the others in unloadedPluginNames().
RegisteredPanels registerPanels(Recorder& window, const std::vector<PanelRow>& rows = builtinPanelRows());
