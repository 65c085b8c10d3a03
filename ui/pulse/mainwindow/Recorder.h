#pragma once
// The application's main window: the viewports and panel area, the menus and
// window-wide actions with their user-editable shortcuts, the panel bar, the
// status bar with its task text, the issues button and its floating list, the
// update check and the close question for unsaved shot changes.
//
// Construction, operation and destruction all happen on the GUI thread.
#include <QMainWindow>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QVariant>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/misc/VellimMutex.h"
#include "mainwindow/PanelRegistry.h"

class QAction;
class QActionGroup;
class QDockWidget;
class QFrame;
class QHBoxLayout;
class QLabel;
class QMenu;
class QMenuBar;
class QNetworkAccessManager;
class QNetworkReply;
class QScrollArea;
class QSplitter;
class QStatusBar;
class QToolButton;
class QVBoxLayout;
class QGridLayout;
class IssuesPanel;
class CWInterface;
class CWPlugin;
struct CamVec3;

class UtilizationDialog;

class Recorder : public QMainWindow {
    Q_OBJECT
public:
    // The one main window, set first thing in the constructor.
    static Recorder* instance;

    // Built without parent; the panels are those of the given rows (the
    // built-in panels unless a test gives its own).
    explicit Recorder(const std::vector<PanelRow>& panelRows = builtinPanelRows());
    ~Recorder() override;

    // Shut-down: lets every panel stop its work (and wait for it) while the
    // window, the shot registry and the image pool still exist. Runs once.
    void shutdownPanels();

    // Enters a panel into the panel manager and gives it its dock, its
    // "&Panels" menu entry and its tool button in the panel bar (as its
    // settings say). An empty pointer does nothing.
    void installPanel(std::shared_ptr<CWPlugin> panel);

    // The action of a menu entry or window action by object name or text
    // (tests and the restricted mode look entries up this way).
    QAction* findAction(const QString& nameOrText) const;

    // Locks or hides what the "restrict/" settings name (on), or shows it all
    // again (off). Stores nothing: the toggle stores "restrict/enabled".
    void setRestrictedMode(bool on);

signals:
    // The window's close was accepted (after the save question, if any).
    void closeAccepted();

public slots:
    void actionNext_Camera_triggered();
    void actionPrevious_Camera_triggered();
    void showMenubar(int yes);
    void showToolbar(int yes);

private slots:
    void loadCalibration();
    void saveCalibration();
    void loadRecentCalibration() {}
    void loadBackground();
    void connectAndStartAllCameras();
    void showNetworkSettings() {}
    void showClockSettings() {}
    void showAudioSettings() {}
    void actionSaveShot_triggered();
    void readSettings();
    void actionShowVideos_toggled(bool on);
    void actionShowCameras_toggled(bool on);
    void updateStatusWidgets();
    void pickSkeletonDirectory() {}
    void pickDebuggingDirectory() {}
    void changeWindowMode();
    // Ticks the View menu's entry of the mode laid out.
    void tickWindowMode(int mode);
    void actionAbout_triggered();
    void showDocumentation();
    void showExportPatternDialog();
    void showShortcutEditor();
    void checkForDetectedCameras() {}
    void activateFocusPanel() {}
    void activateCalibrationPanel() {}
    void activateBackgroundPanel() {}
    void activateTrackingPanel() {}
    void activateRetrackingPanel() {}
    void activateCameraSettingsPanel() {}
    void setMayaMode(bool on);
    void showReferenceShot(bool yes);
    void toggleRestrictedMode();
    void openLogsFolder();
    int getPaintingMode();
    void setPaintingMode(int mode);
    void togglePaintProxies();
    void togglePaintMesh();
    void togglePaintSkeletonOnly();
    void togglePaintLineSkeleton();
    void togglePaintTrackingConsistency();
    void toggleDisplayRetrackingResults();
    void toggleShowFilteredPoses();
    void setDisplayRetrackingResults(bool val);
    void setDisplaySkeletonName(bool val);
    void setShowMarkers(bool val);
    void setShowAxes(bool val);
    void displayRetrackingResultsChanged(QVariant val);
    void displaySkeletonNameChanged(QVariant val);
    void updateLoopPlayback(QVariant val);
    void showXSensDialog() {}
    void hideSkeletons();
    void popupMorePanels();
    void navBarContextMenu(QPoint pos);
    void referenceShotMatchingMethodChanged();
    void showReport() {}
    void showPluginDialog();
    void showIssues(bool yes);
    void activateCameraOne();
    void activateCameraTwo();
    void activateCameraThree();
    void activateCameraFour();
    void activateCameraFive();
    void activateCameraSix();
    void activateCameraSeven();
    void activateCameraEight();
    void activateCameraNine();
    void activateXAxis();
    void activateYAxis();
    void activateZAxis();
    void toggleOrthographic();
    void focusSelectedSkeleton();
    void checkForUpdatesFinished(QNetworkReply* reply);
    void saveWorkspace1();
    void loadWorkspace1();
    void saveWorkspace2();
    void loadWorkspace2();
    void playAnimation(const char* name);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

public:
    // The form "RavaridClass", built by buildForm in this order.
    QWidget* container = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QSplitter* mainSplitter = nullptr;
    QWidget* centralWidgetArea = nullptr; // object name "centralWidget"
    QGridLayout* gridLayout = nullptr;
    QScrollArea* scrollArea = nullptr;
    QWidget* dataArea = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QMenuBar* menuBar_ = nullptr; // object name "menuBar"
    QStatusBar* statusBar_ = nullptr; // object name "statusBar"
    QDockWidget* statusDock = nullptr;
    QWidget* dockWidget = nullptr;
    QHBoxLayout* horizontalLayout_5 = nullptr;
    QFrame* navigation = nullptr;
    QHBoxLayout* horizontalLayout_4 = nullptr;
    QToolButton* issues = nullptr;
    QToolButton* morePanelsButton = nullptr;
    QToolButton* hiddenSkeletonsButton = nullptr;
    // The CPU monitor, a child of the window; "Monitor CPU &Utilization" shows it.
    UtilizationDialog* utilizationDialog = nullptr;
    std::map<std::string, QMenu*> menus;      // by object name
    std::map<std::string, QAction*> actions;  // by object name
    QActionGroup* windowModeGroup = nullptr;

    // The viewports and the panel map; owned, deleted by the destructor.
    CWInterface* cwInterface = nullptr;
    // The "character" panel, empty when it is not loaded.
    std::shared_ptr<CWPlugin> characterPanel;

    QTimer statusTimer;
    QString statusTaskText; // the "tasks" text of the last status tick
    VellimSemaphore shutdownSemaphore{0};
    bool blinkState = false;
    QDockWidget* issuesDock = nullptr;
    IssuesPanel* issuesPanel = nullptr;
    QLabel* issuesTitle = nullptr;
    QToolButton* issuesClose = nullptr;

private:
    // The window's last normal (un-maximised) geometry: the toolkit forgets it
    // when the window manager maximises a window, and a close would then store
    // none.
    QRect normalGeometryKnown_;
    void noteNormalGeometry();
    QByteArray geometryToStore() const;
    void buildForm();
    void buildMenus();
    QAction* makeAction(const char* objectName, const QString& text, bool checkable = false);
    QAction* makeWindowAction(const QString& text);
    void registerShortcuts();
    void connectEntries();
    void connectPanelEntries();
    void updatePaintingModeChecks();
    void placeIssuesDock();
    void checkForUpdates();
    // reported: a failed save has shown its message already.
    bool saveShotBeforeClose(bool& reported);
    // Saves the current shot when it is the playback shot and exports it; a
    // failed write warns, keeps the unsaved flag and exports nothing (false).
    bool saveCurrentShot();
    void importCalibration(const std::string& path);
    void stepCamera(int delta);
    void activateCamera(int index);
    void rotateToAxis(const CamVec3& a, const CamVec3& u, const CamVec3& r);
    void saveWorkspace(const char* name);
    void loadWorkspace(const char* name);

    std::map<QString, QAction*> windowActions_; // by text
    bool panelsShutDown_ = false;
    bool skeletonsHidden_ = false;
    // The three matching-method entries of the reference shot, when a menu
    // offers them; none in this window.
    std::vector<QAction*> matchingMethodActions_;
    // Kept for the entries connected to it and for the "exporting" task.
    std::shared_ptr<CWPlugin> shotManagementPanel_;
    QPointer<QNetworkAccessManager> updateManager_;
};

// The HTML text of the "Newer version available" issue for an answer of the
// version endpoint; empty when the answer announces nothing newer than this
// build. Fields are escaped; only http and https addresses become links.
QString newerVersionIssueText(const QString& answer);
