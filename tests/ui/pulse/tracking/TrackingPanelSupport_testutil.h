#pragma once
// What the tracking panel tests share: the main window built over the
// built-in panels and the tracking panel, the fixture shot opened as the
// shown shot, clicks on the actor rows' buttons, skeleton files with and
// without a colour model, and the Python reference scripts.
#include <QListWidget>

#include <memory>
#include <string>
#include <vector>

#include "FixtureShot.h"
#include "mainwindow/PanelRegistry.h"
#include "tracking/CWPluginTracking.h"

class Recorder;

namespace track_test {

// The built-in rows with the tracking panel added.
std::vector<PanelRow> rowsWithTrack();

struct TrackWindow {
    TrackWindow();
    ~TrackWindow();
    std::unique_ptr<Recorder> window;
    std::shared_ptr<CWPluginTracking> panel;
};

// The fixture shot (two actors, 60 frames at 50/1) written once per process.
const FixtureShotTruth& fixture();
// A new shot read from the fixture, made the active (shown) shot.
std::shared_ptr<Shot> openFixtureShot();

// Clicks button (0 toggle, 1 eye, 2 colour) of the list's row.
void clickRowButton(CWPluginTracking& panel, int row, int button);
// The row whose actor id is id; -1 when none.
int rowOf(CWPluginTracking& panel, int id);
// The actor ids of the rows, top to bottom.
std::vector<int> rowIds(CWPluginTracking& panel);

// Writes the fixture's first actor as "<base>.skel"/".dofs"; with a colour
// model the proxies carry trained histograms.
std::string writeActorSkeleton(const std::string& base, bool withColorModel);

// Runs /usr/bin/python3 with the script of tests/tools and the input on
// stdin; false when Python, scipy or OpenCV is missing.
bool pythonWithScipyAndCv2();
std::string runReference(const std::string& script, const std::string& input, bool& ok);

// Collects the log lines written while it exists.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    bool contains(const std::string& text) const;
};

} // namespace track_test
