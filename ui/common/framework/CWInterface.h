#pragma once
// The one object through which the main window, the panels and the rest of the
// program reach the viewports and the panels: it owns the viewport list and the
// map from panel name to panel, activates panels by name (one active panel per
// non-empty group), forwards every notification to the panels, lays the
// viewports out, repaints them on request, runs the status bar, keeps the
// window title and asks whether unsaved shot changes are to be saved.
//
// Everything runs on the GUI thread except three doors: setStatusMessage (a
// queued signal), notifyExportedShot (invoked by name through a blocking queued
// call) and requestRefresh (ignored off the GUI thread).
#include <QColor>
#include <QIcon>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class CentralWindow;
class CWPlugin;
class PoseBuffer;
class QFrame;
class QMainWindow;
class QSplitter;
class QStatusBar;
class QWidget;
class Shot;

using Shot_p = std::shared_ptr<Shot>;
using PoseBuffer_p = std::shared_ptr<PoseBuffer>;

// A named button of the status bar. Playback changes the text of the "frame"
// button at every shown frame. A button that may change its size makes the
// status bar, and after it the whole window, lay out again at every new text,
// and the window then repaints its dock separators from the top of the window
// to the bottom, so that most of the window is drawn and uploaded again with
// every frame. The button therefore keeps a fixed size, the size its text and
// icon need, and changes it only when that size changes.
class StatusBarWidget : public QToolButton {
    Q_OBJECT
public:
    using QToolButton::QToolButton;
    // Sets the text; the size follows only when the text needs another one.
    void showText(const QString& text);
    // Sets the fixed size to what the text and the icon need now.
    void fitToContents();

protected:
    // A new font or style sheet (the status bar's colour) needs another size.
    void changeEvent(QEvent* event) override;
};

// Window modes of the viewport area.
enum WindowMode : int {
    WINDOW_MODE_SINGLE = 0,
    WINDOW_MODE_QUAD = 1,
    WINDOW_MODE_PICTURE_IN_PICTURE = 2,
    WINDOW_MODE_TILED = 3,
    WINDOW_MODE_SELECTION = 4
};

class CWInterface : public QObject {
    Q_OBJECT
public:
    // Camera-list entries besides camera indices.
    static constexpr int KEEP_CAMERA = -1;
    static constexpr int FREE_CAMERA = -2;
    // Grids show at most this many cameras of a shot.
    static constexpr int MAX_TILED_CAMERAS = 24;

    CWInterface(QWidget* viewportArea, QStatusBar* statusBar, QSplitter* mainSplitter, QWidget* dataArea,
                QMainWindow* mainWindow);
    ~CWInterface() override;

    // The shot the user sees: the active shot, else the live shot. Panels draw
    // and the plug-in queries answer from it. The live shot is held without
    // ownership (it lives until releaseLiveShot at shut-down); null only after
    // that.
    static Shot_p shownShot();

    // Panels.
    void addPlugin(std::shared_ptr<CWPlugin> plugin);
    std::shared_ptr<CWPlugin> getPlugin(const std::string& name);
    void activatePlugin(const std::string& name);
    void deactivateGroup(const std::string& group);
    const std::map<std::string, std::shared_ptr<CWPlugin>>& getPlugins() const { return plugins; }

    // Viewports, indexed like their windowIndex.
    std::vector<CentralWindow*> getViewports() const { return centralWindowList; }
    // Appends a viewport to the list with its index there and this interface
    // as owner; the first one that is no preview becomes the main viewport.
    void addViewport(CentralWindow* viewport);
    // Takes a viewport out of the list before it goes: every panel hears of
    // it (viewportClosing) while it and its context still exist, with that
    // context current; the viewports after it move up one index, and neither
    // the focus nor the focused index stays on it. The one way panels learn
    // that a viewport and its context go, whichever way it goes: a tile a
    // shot change drops, a viewport deleted (its destructor calls this: a
    // closed preview window), and every viewport still listed when the
    // interface ends (the window closes; the viewports go after it). A
    // viewport's context goes only with the viewport: Qt makes a viewport's
    // context anew only when it moves into another window, which none does,
    // and never while contexts are shared, as the program shares them. A
    // viewport that is not listed is not heard of.
    void removeViewport(CentralWindow* viewport);
    int getNumberCentralWindows() const;
    // The first viewport that is no preview; null when there is none.
    CentralWindow* mainViewport() const;
    CentralWindow* viewportUnderMouse();

    // Notifications, each walking the panel map in name order.
    void notifyCameraChanged(CentralWindow* viewport);
    void updateFrameDisplay(int frame);
    void notifyShotChanged();
    void notifySkeletonChanged(int id);
    void notifyActorLinkChanged(int actorId, int otherId);
    void notifyCalibrationChanged();
    void notifySkeletonLoaded(Shot* shot);

    // False when the user cancels, or when saving failed (the shot stays open).
    // A saved shot is then exported through exportAfterSave when one is set.
    bool askSaveUnsavedChanges();
    // Exports a shot that was just saved; the shot-management panel sets it.
    std::function<void(Shot_p shot)> exportAfterSave;
    // What the plug-in interface hears, each after the panels: the active
    // shot changed (its directory, "." for the live shot), a shot was
    // exported (its directory), a new frame is shown.
    std::function<void(const std::string& directory)> shotChangedHook;
    std::function<void(const std::string& directory)> shotExportedHook;
    std::function<void()> frameShownHook;

    // Status bar.
    StatusBarWidget* addStatusButton(QString name, QString text, QColor color, QIcon icon);
    void setStatusButtonText(QString name, QString text);
    void hideStatusButton(QString name);
    void setStatusBarColor(QColor color);
    StatusBarWidget* getStatusButton(const QString& name) const;

    void freezeSplitter();
    void restoreSplitter();

    // Layouts.
    void layoutViewports(const std::vector<int>& cameras);
    void setWindowMode(int mode);
    void toggleMaximized(CentralWindow* viewport);
    void showCameraSelection(const std::vector<int>& cameras);
    void restoreViewports();
    void placeInset();
    // The "viewports" text for the current cameras.
    QString viewportsSettingText() const;

    bool eventFilter(QObject* watched, QEvent* event) override;

    // Seconds of the monotonic clock; tests replace it.
    std::function<double()> clock;

signals:
    void signalUpdateStatusMessage(QString msg);
    void signalStatusMessage();
    void receivedPose(PoseBuffer_p pose);
    // After every layout of the viewports, with the mode laid out.
    void windowModeChanged(int mode);

public slots:
    void notifyDetectedStreams();
    void notifyExportedShot(Shot_p shot);
    void addWindow();
    // A modeless window with one more viewport, looking through the camera of
    // that index (-1: a copy of the current viewport's view).
    void addPreview(int camIndex = -1);
    void closeFocusedCW();
    void requestRefresh();
    void requestCameraRefresh(int camIndex = -1);
    void showWarningMessageBox(const char* title, const char* msg,
                               QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                               QMessageBox::StandardButton defaultButton = QMessageBox::Ok,
                               QMessageBox::StandardButton* result = nullptr);
    void reset();
    void shutdown();
    void setNeedsSaving(bool yes = true);
    void lockDockWidgets(bool lock = true);

    // May be called from any thread.
    Q_INVOKABLE void setStatusMessage(QString msg);

private slots:
    void refreshCWs();
    void focusChanged(QWidget* o, QWidget* n);
    void updateStatusBarMessage();
    void updateStatusBarMessage(QString msg);

public:
    // Fields, in declaration order.
    QWidget* viewportArea = nullptr;
    QMainWindow* mainWindow = nullptr;
    QSplitter* mainSplitter = nullptr;
    QWidget* dataArea = nullptr;
    std::vector<CentralWindow*> centralWindowList;
    QTimer refreshTimer;
    double lastRefreshRequest = 0;
    // The window whose repaints a pending refresh joins (see requestRefresh).
    QPointer<QWidget> refreshedWindow;
    QStatusBar* statusBar = nullptr;
    std::map<std::string, StatusBarWidget*> statusButtons;
    QTimer statusTimer;
    QString pendingStatusMessage;
    std::map<std::string, std::shared_ptr<CWPlugin>> plugins;
    CentralWindow* focusedViewport = nullptr;
    // The preview dialogs, deleted with the interface.
    std::set<QWidget*> previewWindows;
    int windowMode = 0;
    int lastMultiWindowMode = 2;
    int focusedIndex = 0;
    QFrame* insetFrame = nullptr;
    // The mode (and camera list) last asked for while no shot was open; -1
    // when there is none. The next shot change lays it out.
    int pendingWindowMode = -1;
    std::vector<int> pendingCameras;
    // The stored viewport cameras wait for the first shot: a start has none
    // open when it asks for them.
    bool viewportsRestorePending = false;

private:
    CentralWindow* createViewport();
    void layoutPendingWindowMode();
    // The viewports the layouts place: every one but the previews, in list order.
    std::vector<CentralWindow*> mainViewports() const;
    // The first main viewport a layout shows; null when none does.
    CentralWindow* firstActiveMainViewport() const;
    // The viewport at the focused index; the first main viewport when that
    // index holds none (the index then follows).
    CentralWindow* focusedMainViewport();
    // The main viewport after the given one, cyclically: picture-in-picture's inset.
    CentralWindow* insetPartner(CentralWindow* main) const;
    void setViewportShown(CentralWindow* viewport, bool shown);
    std::vector<int> tiledCameraList() const;
    void layoutGrid(const std::vector<int>& cameras);
    // Columns and rows of a grid of n viewports in the viewport area as it is now.
    void gridShape(int n, int& columns, int& rows) const;
    // Lays the grid out again when the area's shape asks for other columns and
    // rows; every viewport keeps its camera.
    void followAreaWithGrid();
    // Deletes, from the end of the list, the main viewports after the fourth
    // that no layout shows: a grid of a shot with many cameras leaves them
    // behind, each with a GL context and framebuffers of its own.
    void dropSurplusViewports();
    int gridCount = 0, gridColumns = 0, gridRows = 0;
    bool gridFollowQueued = false;
    void storeViewports();
};
