#pragma once
// What the tests of the occluder, dof table, fixit, focus-assist and manual
// scaling panels share: the main window built over the built-in panels and
// these five, a humanoid actor with a pose track put into a shot, the shot
// made the shown one, and the log lines written meanwhile.
#include <memory>
#include <string>
#include <vector>

#include "common/framework/CWInterface.h"
#include "mainwindow/PanelRegistry.h"

class Recorder;
class Shot;
class Skeleton;

namespace tool_test {

// The built-in rows with "occluder", "dofs", "fixit", "focusAssist" and
// "manualScaling" added.
std::vector<PanelRow> toolPanelRows();

// A shown main window over toolPanelRows(); no shown shot at its end.
struct ToolWindow {
    ToolWindow();
    ~ToolWindow();
    template <class Panel> std::shared_ptr<Panel> panel(const char* id) {
        auto p = std::dynamic_pointer_cast<Panel>(cw()->getPlugin(id));
        if (p) activate(p.get());
        return p;
    }
    CWInterface* cw();
    // The shot becomes active (shown) and the panels are told.
    void show(std::shared_ptr<Shot> shot);
    std::unique_ptr<Recorder> window;

private:
    void activate(CWPlugin* panel);
};

// Adds an actor with the skeleton in the mode and a "poses" track of frames
// 0 .. frames - 1 (all dofs 0), its current pose that of frame 0; the actor id.
int addActor(Shot& shot, std::shared_ptr<Skeleton> skeleton, int mode, const std::string& name, int frames);
// The dof values stored for the frame of the actor's "poses" track; empty
// when the frame holds none.
std::vector<float> storedPose(Shot& shot, int actorId, int frame);
// Puts values into the frame of the actor's "poses" track.
void storePose(Shot& shot, int actorId, int frame, const std::vector<float>& values);

// Collects the log lines written while it exists.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    bool contains(const std::string& text) const;
    // The warnings and errors among them.
    std::vector<std::string> warnings() const;
};

} // namespace tool_test
