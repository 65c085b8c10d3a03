#pragma once
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QProcessEnvironment>
#include <QString>

class CWPlugin;
class CWPluginShotManagement;
class ExportVideoDialog;
class QMainWindow;
class QString;
class QTemporaryDir;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class Recorder;
class TimelineWidget;

namespace pulse_test {

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& text);
bool exists(const std::string& path);

// Writes a shot of eight cameras of 40 frames at the size into the project,
// in the folder of that name and listed by it (its meta.txt's name). Fails
// the test (call it in ASSERT_NO_FATAL_FAILURE) when it cannot.
void addEightCameraShot(const std::string& project, const std::string& name, int width, int height);

// What differs between two listings of files by name ("new a; changed b;
// removed c; "): empty when none does.
std::string describeChange(const std::map<std::string, std::string>& before,
                           const std::map<std::string, std::string>& after);

// Runs fn on the next export dialog once it is shown modally.
void onNextExportDialog(std::function<void(ExportVideoDialog*)> fn);

// Chooses "Export" > entry in the row's context menu, as the user's click on
// the entry does (the entry's command runs while the menu is up); empty, or
// what was missing.
std::string chooseExportEntry(CWPluginShotManagement& panel, QTreeWidget* tree, const QString& row,
                              const QString& entry);

// A temporary HOME with its own settings, data and runtime folders.
class PrivateHome {
public:
    PrivateHome();
    ~PrivateHome();
    void applyToThisProcess() const;
    // This process's environment with the home's folders, for a program
    // started in it on the given platform ("xcb", "offscreen").
    QProcessEnvironment programEnvironment(const char* platform) const;
    std::string logFile() const;
    std::string root, dataDir, settingsFile;

private:
    std::unique_ptr<QTemporaryDir> dir_;
};

struct RunResult {
    int exitCode = 0;
    bool finished = false;
    std::string out, err, log;
};

std::string viewerExecutable();
// Runs the executable offscreen in the private home and waits for its end.
RunResult runViewer(const PrivateHome& home, const std::vector<std::string>& args, int timeoutMs = 120000);

// Writes the demo project (the generator of tools/run) into folder/demo with
// the default character and the extra generator options; the project's path,
// or an empty text with the generator's output in error.
std::string writeDemoProject(const std::string& folder, const std::vector<std::string>& options,
                             std::string* error = nullptr);

// What a whole-program test starts with: on an X display, the xcb platform,
// a private home applied to this process and the demo project (with the
// generator's extra options) in a temporary folder. Without a display it
// does nothing and hasDisplay() is false; the test skips.
class DemoStart {
public:
    explicit DemoStart(const std::vector<std::string>& options = {});
    ~DemoStart();
    bool hasDisplay() const { return display_; }
    PrivateHome home;
    std::string folder;  // the temporary folder that holds the project
    std::string project; // empty when it could not be written (see error)
    std::string error;

private:
    bool display_ = false;
    std::unique_ptr<QTemporaryDir> dir_;
};

// Runs the program in this process on the project, as a start with
// "--projectDir=<project>" does, and runs the scenario on its window once the
// event loop runs. An exception of the scenario closes the window and its text
// lands in failure. Answers the program's exit code.
int runProgramOnProject(const std::string& project, std::function<void(Recorder&)> scenario, std::string& failure);

// A start-up hook of the program (addStartupHook) for as long as it exists:
// a test that starts the program adds its own steps so, and a later start in
// the same process does not run them.
class ScopedStartupHook {
public:
    explicit ScopedStartupHook(std::function<void(Recorder&)> hook);
    ~ScopedStartupHook();
    ScopedStartupHook(const ScopedStartupHook&) = delete;
    ScopedStartupHook& operator=(const ScopedStartupHook&) = delete;

private:
    int id_;
};

// The named panel of the window, opened as a user does when it is not active
// (a click on its button in the panel bar), once its panel shows (bounded
// wait). Null when the window has no such panel with a button.
std::shared_ptr<CWPlugin> openPanel(Recorder& window, const std::string& name);

// Waits until the log of a start with the remote-streaming plug-in holds the
// start's last lines (60 s at the most): the plug-in's "listening on" (the
// plug-ins start last) and the project scanner's end (its thread may end
// later); then a little over one window of the log's rate limit, so that the
// start's lines count against no budget of what follows. Answers the log's
// size then: what follows is not the start's.
size_t waitForStartLines(const DemoStart& demo);

// Asks every shown viewport of the window to repaint and waits until each has
// painted a frame since (30 s), then paints the rest of the window at once: a
// screenshot or a pixel read that follows shows the latest change. Answers
// what went wrong, or "".
std::string waitForRepaint(Recorder& window, int timeoutMs = 30000);

// Opens the shot as a user does: waits until the shot-management dock shows
// (30 s) and the shot is listed in its tree (60 s, the scanner fills it),
// scrolls to it, clicks it and waits until a shot is active (60 s). Answers
// what went wrong, or an empty text.
std::string openListedShot(QMainWindow& window, const QString& shot);

// Gives the dock that holds the widget the width (a panel's dock is narrow in
// the default layout); false when the widget is in no dock.
bool widenDock(QMainWindow& window, QWidget* inside, int width);

// The first item of the tree, at any depth, whose first column reads text.
QTreeWidgetItem* findItem(QTreeWidget* tree, const QString& text);

// The shot list of the shot-management dock and its "Stars" column.
struct ShotList {
    QTreeWidget* tree = nullptr;
    int stars = -1;
};
// Waits until the scan has listed every shot with its rating cell, then
// widens the dock to dockWidth when one is given; what went wrong, or "".
std::string waitForShotList(QMainWindow& window, const std::vector<QString>& shots, ShotList& list,
                            int dockWidth = 0);

// Clicks a star of the item's cell in the stars column (star 3.5 is the middle
// of the fourth) once the tree's queued layout (a widened dock, a scroll) has
// put that point inside the viewport and the column; false when it never came
// into view (10 s).
bool clickStarInView(QTreeWidget* tree, QTreeWidgetItem* item, int starsColumn, double star);

// The first x of the timeline's viewport that points at frame; -1 when none does.
int timelinePixel(TimelineWidget* timeline, int frame);

// The events a whole-program test waits for. A loaded machine delays each of
// them and drops frames to keep time: a test waits for the event it is about,
// never for a time or for a number of events within a real-time play. Each
// answers what went wrong, or an empty text.

// Makes the window the active one and waits until it is (30 s): the window's
// shortcuts (Space, the arrows, the camera digits) reach only the active
// window, and a dialog or menu that just closed hands the activation back to
// it only later.
std::string activate(QWidget& window);

// Presses the key on the window once it is the active one.
std::string pressKey(QWidget& window, int key);

// Space, as the user plays or pauses: pressed once the window is active, and
// waited for until playback runs (playing) or has stopped (10 s).
std::string pressSpace(Recorder& window, bool playing);

// "Loop Playback" of the Playback menu switched on or off, as the user does:
// a played shot starts again at its in point instead of stopping at its end.
std::string loopPlayback(Recorder& window, bool on);

// The frame the program shows; -1 before the first.
int shownFrame();

// Waits until the program shows a frame other than from; that frame, or -1
// when none came within the time.
int waitForFrameChange(int from, int timeoutMs = 60000);

// Waits until the text appears in the file (the event log a test plug-in
// writes, say); false when it did not within the time.
bool waitForFileText(const std::string& path, const std::string& text, int timeoutMs = 120000);

} // namespace pulse_test
