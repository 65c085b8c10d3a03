#pragma once
// What the widget and viewport tests share: an application object, a settings
// store in a private folder (each test runs in a process of its own), a log
// capture, answering modal boxes, and a main window with the widgets the panel
// manager needs.
#include <QMainWindow>
#include <QMessageBox>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CWInterface;
class QTimer;
class Shot;
class QGridLayout;
class QSplitter;
class QStatusBar;
class QWidget;

namespace uitest {

// Collects the log lines written while it exists.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<std::string> lines() const;
    bool contains(const std::string& text) const;
    int count(const std::string& text) const;
};

// Runs the action on the next modal widget that becomes active (checked from
// the event loop until one shows up), so a test can answer a box that a call
// opens and waits on.
// The returned timer may be deleted to give up waiting.
QTimer* onNextModal(std::function<void(QWidget*)> action);
// Clicks the button of the next message box.
void answerNextMessageBox(QMessageBox::StandardButton button);
// The text of the last message box answered through answerNextMessageBox.
QString lastMessageBoxText();

// Makes a shot the active one for the life of the guard.
struct ActiveShotGuard {
    explicit ActiveShotGuard(std::shared_ptr<Shot> shot);
    ~ActiveShotGuard();
};
// A shot with n placeholder cameras whose images are width x height (a
// canvas size, as a loader reports it) or, with 0 x 0, only calibrated with
// the image aspect height / width of the sensor.
std::shared_ptr<Shot> makeShot(int cameras, int width = 640, int height = 480, float sensorAspect = 0.75f);

// One wheel notch over the middle of a widget, delivered as the mouse delivers
// it: an ignored turn travels on to the parents (a scroll area scrolls).
void wheelAsUser(QWidget* widget, int delta);

// Saves a widget's picture under build/.../screenshots for looking at.
QString saveScreenshot(QWidget* widget, const QString& name);

// A main window with the viewport area ("centralWidget" with its grid
// layout) in a splitter above a data area, and a status bar.
struct MainWindowFixture {
    MainWindowFixture();
    ~MainWindowFixture();
    // Builds the panel manager over the widgets.
    CWInterface& make();

    QMainWindow window;
    QSplitter* splitter = nullptr;
    QWidget* viewportArea = nullptr;
    QGridLayout* grid = nullptr;
    QWidget* dataArea = nullptr;
    QStatusBar* statusBar = nullptr;
    std::unique_ptr<CWInterface> cwInterface;
};

} // namespace uitest
