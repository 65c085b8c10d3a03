#pragma once
// What the main-window tests share: the window built over panels of the
// tests' own (named like the real ones, with the slots the window reaches by
// name), cameras with chosen ids, serials and names, and helpers that answer
// the next modal dialog or pop-up menu as a user would.
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/framework/CWPlugin.h"
#include "io/video/VideoLoaderFactory.h"
#include "mainwindow/PanelRegistry.h"

class QFileDialog;
class QMenu;
class QTimer;
class QWidget;
class Recorder;
class Shot;

namespace mw_test {

// A panel with content (so it gets a dock), defaults of its own for the bar
// and the menu, and the slots of the shot-management panel that the window
// calls by name.
class SlotPanel : public CWPlugin {
    Q_OBJECT
public:
    SlotPanel(CWInterface* cw, const std::string& id, bool toolbar, bool interactive);
    bool inToolbar() override { return toolbar_; }
    bool isInteractive() override { return interactive_; }
    void calibrationChanged() override { ++calibrations; }
    int exports = 0;
    int plays = 0;
    int calibrations = 0;
    std::vector<bool> minimal;
public slots:
    void exportShot() { ++exports; }
    void setMinimalMode(bool on) { minimal.push_back(on); }
    void play() { ++plays; }

private:
    bool toolbar_, interactive_;
};

struct PanelSpec {
    std::string id;
    bool load = true;
    bool toolbar = true;
    bool interactive = true;
};
// Rows creating SlotPanels. The rows of one call stay valid until the next call.
std::vector<PanelRow> slotPanelRows(const std::vector<PanelSpec>& specs);

// Application, private home, declared settings and named values.
void ensureApplication();
// A main window over the rows, with a fresh shortcut registry and list of
// unloaded panels, and no update check.
std::unique_ptr<Recorder> makeWindow(const std::vector<PanelRow>& rows);
SlotPanel* slotPanel(Recorder& window, const std::string& id);

// A placeholder camera whose id, serial and name the test chooses.
class TestCamera : public VideoLoaderDummy {
public:
    TestCamera(int number, uint64_t uid, const std::string& serial, const std::string& name);
    uint64_t getUid() override { return uid_; }
    const char* getName() override { return deviceName().c_str(); }

private:
    uint64_t uid_;
};
// A calibrated camera record at the position looking at the origin.
Camera cameraRecord(const std::string& name, float x, float y, float z);
// Adds a calibrated TestCamera to the shot.
TestCamera* addCamera(Shot& shot, int number, uint64_t uid, const std::string& serial, const std::string& name,
                      float x = 0, float y = 1500, float z = 5000);

// Runs action on the next visible modal widget (polled by a timer).
QTimer* onNextModal(std::function<void(QWidget*)> action);
// Answers the next message box with the button and keeps its title and text.
void answerNextMessageBox(int standardButton, QString* title = nullptr, QString* text = nullptr);
// Types the path into the next file dialog and presses Return; an empty path
// cancels it. then runs once the dialog is answered (to wait for what follows);
// look runs on the dialog before the answer (to keep what it shows).
void answerNextFileDialog(const QString& path, std::function<void()> then = {},
                          std::function<void(QFileDialog*)> look = {});
// Runs action on the next pop-up menu once it is shown.
QTimer* onNextPopup(std::function<void(QMenu*)> action);
// Clicks the entry with the text in the menu.
bool clickMenuEntry(QMenu* menu, const QString& text);

// A screenshot under the test binary's "screenshots" folder.
void saveScreenshot(QWidget* widget, const std::string& name);

} // namespace mw_test
