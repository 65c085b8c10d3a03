#pragma once
// Base class of every tool panel. A panel is a Qt object that owns widgets: a
// checkable tool button, optionally a dock with its own title bar and a
// floating inline-help window, and an active state stored under
// "plugins/<name>-active". The panel manager (CWInterface) and the viewports
// (CentralWindow) reach the panel only through the virtual hooks below.
//
// Panels live in std::shared_ptr, held by the manager's panel map and by every
// viewport's map; all of it runs on the GUI thread.
#include <QObject>
#include <QPointer>

#include <memory>
#include <string>

#include "common/viewport/ViewportEvents.h"

class CentralWindow;
class CWInterface;
class QAction;
class QDockWidget;
class QEvent;
class QLabel;
class QMainWindow;
class QPainter;
class QScrollArea;
class QToolButton;
class QUrl;
class QWidget;
class Shot;
struct ToolPanelForm;
struct HelpPanelForm;

class CWPlugin : public QObject, public std::enable_shared_from_this<CWPlugin> {
    Q_OBJECT
public:
    CWPlugin(CWInterface* interface, const std::string& name, const std::string& group);
    ~CWPlugin() override;

    // Hooks. Maps are walked in ascending byte order of the panel names; hooks
    // that answer bool say whether they handled an event or allow an action.
    virtual void pluginAdded() {}
    virtual void installed() {}
    virtual bool isInteractive() { return true; }
    virtual bool inToolbar() { return false; }
    virtual bool supportsImageSpace() { return true; }
    virtual void onActivated() {}
    virtual bool keyPressEvent(const KeyEventRecord&) { return false; }
    virtual bool mouseDoubleClickEvent(const MouseEventRecord&) { return false; }
    virtual bool mousePressEvent(const MouseEventRecord&) { return false; }
    virtual bool mouseMoveEvent(const MouseEventRecord&) { return false; }
    virtual bool mouseReleaseEvent(const MouseEventRecord&) { return false; }
    virtual bool wheelEvent(const WheelEventRecord&) { return false; }
    virtual bool dragEnterEvent(const DropEventRecord&, bool accepted) { return false; }
    virtual bool dragMoveEvent(const DropEventRecord&, bool accepted) { return false; }
    virtual void dragLeaveEvent(CentralWindow*) {}
    virtual bool dropEvent(const DropEventRecord&) { return false; }
    virtual void focusedViewportChanged(CentralWindow*) {}
    virtual void viewportCameraChanged(CentralWindow*) {}
    // A viewport leaves the list (a closed preview window, a grid tile that no
    // shot needs any more, every viewport when the window closes), heard once
    // by every panel, active or not. It and its GL context still exist, and
    // the context is current (when it has one: a viewport never shown has
    // none): whatever the panel made in that context goes now, and what it
    // keeps by viewport index moves up with the viewports after it, which
    // take the index one below once every panel has heard of it.
    virtual void viewportClosing(CentralWindow*) {}
    virtual void streamsDetected() {}
    virtual void streamsDetectedLate() {}
    virtual void calibrationChanged() {}
    virtual void shutdown() {}
    virtual void shotClosing() {}
    virtual void shotChanged() {}
    // The frame is the named value "playbackShot/currentFrame".
    virtual void playbackFrameChanged() {}
    virtual void skeletonChanged(int id) {}
    // otherId -1 removes the link.
    virtual void actorLinkChanged(int actorId, int otherId) {}
    virtual void shotExported(Shot*) {}
    virtual void skeletonLoaded(Shot*) {}
    virtual void paintUnderlay(CentralWindow*, QPainter*) {}
    virtual void paintGL(CentralWindow*) {}
    virtual void paintOverlay(CentralWindow*, QPainter*) {}
    virtual bool allowsCameraNavigation() { return true; }

    // Wraps the content into the panel's scroll panel; a panel with content
    // calls it in its constructor.
    void createScrollPanel(QWidget* content);
    // Builds dock, title bar and help window; called once by the main window.
    void createDock(QMainWindow* window);
    void setDockLocked(bool lock);
    void setAdvancedChecked(bool checked);
    bool eventFilter(QObject* watched, QEvent* event) override;

    // The help text with the panel's own tags turned into HTML, as the help
    // window shows it.
    static std::string renderHelpText(const std::string& helpText);
    // Where links into the documentation go when the local copy is missing.
    static const char* const DOCUMENTATION_URL;

    const std::string& getName() const { return name; }
    const std::string& getGroup() const { return group; }
    bool isActive() const { return active; }

public slots:
    // The tool button's toggle and the menu action.
    void actionTriggered(bool b);
    virtual void refresh() {}
    void setActive(bool activate);

protected slots:
    void clickedHelpLink(const QUrl& url);
    // The part of a "plugin://" link behind the panel name.
    virtual void clickedHelpLink(std::string cmd);

private slots:
    virtual void setAdvancedMode(bool enabled) {}
    void updateHelpWindowVisibility();

public:
    // Fields, set by the panels directly; the manager and the main window read
    // name, group, active flag, tool button, dock and menu action.
    std::string helpText;
    QDockWidget* dock = nullptr;
    int dockArea = 2; // Qt::RightDockWidgetArea
    std::unique_ptr<ToolPanelForm> titleBarForm;
    std::unique_ptr<HelpPanelForm> helpForm;
    QLabel* warningLabel = nullptr;
    QWidget* helpWindow = nullptr;
    CWInterface* interface = nullptr;
    bool active = false;
    bool enabled = true;
    bool hasAdvancedMode = true;
    QScrollArea* scrollPanel = nullptr;
    QToolButton* toolButton = nullptr;
    QAction* menuAction = nullptr;
    std::string name;
    std::string group;

private:
    // Shows the dock at its own width rather than the width its dock column
    // was left at by another panel.
    void openDockAtOwnWidth();

    // The width the dock had when it was last closed in this session; 0 until
    // then, when it opens at its form's width.
    int closedDockWidth_ = 0;
    QPointer<QToolButton> ownedButton_;
    QPointer<QScrollArea> ownedScrollPanel_;
};
