// Construction and destruction of the main window, its shortcuts and the
// connections of its entries.
#include "mainwindow/Recorder.h"

#include <QAction>
#include <QActionGroup>
#include <QDockWidget>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QMetaType>
#include <QToolButton>

#include <cstdint>

#include "common/framework/CWInterface.h"
#include "common/framework/CWPlugin.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/VellimThread.h"
#include "core/misc/log.h"
#include "dialogs/UtilizationDialog.h"
#include "mainwindow/PanelRegistry.h"
#include "plugininterface/PluginStartup.h"
#include "shortcuts/ShortcutRegistry.h"

// Points at the window constructed last. The destructor clears it only while it still points at
// the window being destroyed, so the pointer to a newer window survives.
Recorder* Recorder::instance = nullptr;

namespace {
bool boolSetting(const char* key) { return UiSettings::instance().getBoolValue(key); }

// Connects an entry to a slot of a panel by the slot's signature, so the window
// needs no panel's header; a panel that is not loaded gets no connection, and
// a slot the panel lacks is reported once.
void connectToPanel(QObject* sender, const char* signal, const std::shared_ptr<CWPlugin>& panel,
                    const char* slotSignature) {
    // A null sender is passed over without a message too; only a missing slot is logged.
    if (!panel || !sender) return;
    const QMetaObject* meta = panel->metaObject();
    // indexOfSlot compares normalised signatures, so the text is normalised first; a stray space
    // as in "enablePlaybackRepeat( bool )" would otherwise count as a missing slot.
    if (meta->indexOfSlot(QMetaObject::normalizedSignature(slotSignature).constData()) < 0) {
        logWarning("panel %s has no slot %s", panel->getName().c_str(), slotSignature);
        return;
    }
    // "stepLeft()" becomes "1stepLeft()". The string form of connect refuses a slot text without
    // that digit, and the macro itself cannot be used on a run-time value.
    const QByteArray slot = QByteArray("1") + slotSignature; // what SLOT() makes of it
    // The raw pointer does not keep the panel alive; Qt drops the connection when the panel is
    // destroyed.
    QObject::connect(sender, signal, panel.get(), slot.constData());
}
} // namespace

// Later steps look up what earlier ones made. The form comes first, then cwInterface, which the
// panels are constructed with, then the shortcuts, whose window actions connectEntries wires, then
// the panels, and only then the connections to them. Moving a step up can leave it with null
// pointers or missing actions.
Recorder::Recorder(const std::vector<PanelRow>& panelRows) : QMainWindow(nullptr) {
    instance = this;
    // Registers the alias by name, so that a queued call whose signature says timestamp_t can copy
    // its argument.
    qRegisterMetaType<int64_t>("timestamp_t");
    // The code below uses actions, menus, statusDock and horizontalLayout_4, and nothing later in
    // the constructor creates them.
    buildForm();
    setCurrentThreadName("UI");
    QIcon icon;
    for (const char* file : {":/Ravarid/icon16.png", ":/Ravarid/icon32.png", ":/Ravarid/icon48.png",
                             ":/Ravarid/icon64.png"})
        icon.addFile(file);
    setWindowIcon(icon);

    cwInterface = new CWInterface(centralWidgetArea, statusBar_, mainSplitter, dataArea, this);
    cwInterface->addStatusButton("tasks", " ", QColor(Qt::transparent), QIcon());

    // The flag and settings callbacks outlive the window (they cannot be
    // removed), so they reach it only while it exists.
    QPointer<Recorder> self(this);
    // The flag's value is ignored: whenever the callback runs while the window exists, it signals
    // the semaphore.
    NamedFlags::instance().addBoolCallback("shuttingDown", [self](bool) {
        if (self) self->shutdownSemaphore.signal();
    });

    // Has to precede connectEntries, which finds the window actions made here by their text.
    registerShortcuts();

    QAction* maya = actions["actionMaya_Mode"];
    // Setting the tick from code does not emit triggered, so loading the stored state does not run
    // setMayaMode; only a use of the entry does.
    maya->setChecked(boolSetting("navigation/mayaCamera"));
    connect(maya, &QAction::triggered, this, &Recorder::setMayaMode);

    StatusBarWidget* filtered = cwInterface->addStatusButton(
        "filtered", boolSetting("rendering/showFilteredPoses") ? "filtered" : "raw", QColor(Qt::transparent), QIcon());
    connect(filtered, &QToolButton::clicked, this, &Recorder::toggleShowFilteredPoses);

    // Without this, holding the shortcut key down would trigger play() again and again.
    actions["actionPlay"]->setAutoRepeat(false);
    // An empty widget as title bar is Qt's way to hide a dock's title, and with it the handle for
    // dragging the bar.
    statusDock->setTitleBarWidget(new QWidget(statusDock));
    cwInterface->freezeSplitter();

    morePanelsButton = new QToolButton(navigation);
    morePanelsButton->setObjectName("...");
    morePanelsButton->setText("...");
    morePanelsButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    morePanelsButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    morePanelsButton->setCheckable(false);
    // Placed at index 0 before the panels exist. installPanel inserts at index 0 too, so each
    // panel button pushes this one further back.
    horizontalLayout_4->insertWidget(0, morePanelsButton);
    connect(morePanelsButton, &QToolButton::clicked, this, &Recorder::popupMorePanels);

    // Calls back into installPanel on this half-built window. The kept panels are known only when
    // it returns, which is why connectEntries and the two setActive calls follow it.
    const RegisteredPanels panels = registerPanels(*this, panelRows);
    characterPanel = panels.character;
    shotManagementPanel_ = panels.shotManagement;
    if (panels.liveView) panels.liveView->setActive(true);
    if (characterPanel) characterPanel->setActive(true);

    connectEntries();

    UiSettings& settings = UiSettings::instance();
    // connectEntries has already run, so a tick that changes here emits toggled and runs the
    // connected slot. That is how a stored "playback/loop" of true reaches
    // enablePlaybackRepeat(bool) in the shot panel. Setting false on an unticked entry changes
    // nothing and emits nothing.
    actions["actionDisplay_Re_Tracking_Results"]->setChecked(boolSetting("rendering/displayRetrackingResults"));
    actions["actionDisplay_Skeleton_Name"]->setChecked(boolSetting("rendering/displaySkeletonName"));
    actions["actionShow_Markers"]->setChecked(boolSetting("rendering/showMarkers"));
    actions["actionShow_Axes"]->setChecked(boolSetting("rendering/showAxes"));
    actions["actionLoopPlayback"]->setChecked(boolSetting("playback/loop"));
    // Callbacks run on the thread that writes the setting; the check marks are
    // widgets, so the change is carried to the GUI thread.
    auto onGui = [self](const char* slot) {
        // The slot name is kept as a bare pointer for as long as the callback is registered, so
        // pass string literals only. AutoConnection calls the slot at once on the window's thread
        // and queues it from another one; the slot must be known to Qt's meta-object system by
        // that name and take a QVariant.
        return [self, slot](const QVariant& v) {
            if (self) QMetaObject::invokeMethod(self.data(), slot, Qt::AutoConnection, Q_ARG(QVariant, v));
        };
    };
    settings.addChangeCallback("rendering/displaySkeletonName", onGui("displaySkeletonNameChanged"));
    settings.addChangeCallback("rendering/displayRetrackingResults", onGui("displayRetrackingResultsChanged"));
    // The new value is not passed on: updatePaintingModeChecks reads the setting itself, so a
    // queued run shows the value current at that moment.
    settings.addChangeCallback("rendering/skeletonPaintingMode", [self](const QVariant&) {
        if (self) QMetaObject::invokeMethod(self.data(), [self] { if (self) self->updatePaintingModeChecks(); },
                                            Qt::AutoConnection);
    });
    settings.addChangeCallback("playback/loop", onGui("updateLoopPlayback"));

    // Ticked before the two connects below, unlike the entries above, so the starting state does
    // not run actionShowCameras_toggled or actionShowVideos_toggled.
    actions["actionShow_Cameras"]->setChecked(true);
    actions["actionShow_Videos"]->setChecked(true);
    connect(actions["actionShow_Cameras"], &QAction::toggled, this, &Recorder::actionShowCameras_toggled);
    connect(actions["actionShow_Videos"], &QAction::toggled, this, &Recorder::actionShowVideos_toggled);

    // Camera images are shown at full resolution.
    if (!panels.liveView ||
        !QMetaObject::invokeMethod(panels.liveView.get(), "showHighResolution", Q_ARG(bool, true)))
        settings.setBool("rendering/showHighResolution", true);

    utilizationDialog = new UtilizationDialog(this);
    // The dialog is the context object, so the connection ends with it. raise() brings a dialog
    // that is already open to the front.
    connect(actions["actionMonitor_CPU_Utilization"], &QAction::triggered, utilizationDialog, [this] {
        utilizationDialog->show();
        utilizationDialog->raise();
    });

    hiddenSkeletonsButton = new QToolButton(navigation);
    hiddenSkeletonsButton->setObjectName("Hidden");
    hiddenSkeletonsButton->setText(tr("Hidden"));
    hiddenSkeletonsButton->setToolTip(tr("Skeletons are hidden. Click to unhide."));
    hiddenSkeletonsButton->setStyleSheet("QToolButton { font-style: bold; color: white; border-radius: 10px; "
                                         "margin: 2; padding: 2; background: #bea948; }");
    hiddenSkeletonsButton->hide();
    // Appended, whereas panel buttons are inserted at index 0, so this button stays behind all of
    // them.
    horizontalLayout_4->addWidget(hiddenSkeletonsButton);
    connect(hiddenSkeletonsButton, &QToolButton::clicked, this, &Recorder::hideSkeletons);

    // Exclusive, so ticking one mode clears the other three. connectEntries wired the four entries
    // through triggered, which a tick set from code does not emit, so showing the current mode
    // does not ask for a mode change.
    windowModeGroup = new QActionGroup(this);
    windowModeGroup->setExclusive(true);
    for (const char* name :
         {"actionSingle_Window", "actionMulti_Window", "actionPicture_in_Picture", "actionTiled_Window"}) {
        actions[name]->setCheckable(true);
        windowModeGroup->addAction(actions[name]);
    }
    // The tick names the layout shown, however the mode changed (menu, double
    // click, added or closed window, camera selection, the first shot).
    connect(cwInterface, &CWInterface::windowModeChanged, this, &Recorder::tickWindowMode);
    // The signal reports later changes only; the mode already set is ticked by this direct call.
    tickWindowMode(cwInterface->windowMode);

    // Queued, so readSettings runs from the event loop rather than here, after the rest of the
    // constructor unless something below processes events. It is found by name, so renaming the
    // slot fails at run time, not at compile time.
    QMetaObject::invokeMethod(this, "readSettings", Qt::QueuedConnection);
    cwInterface->notifyShotChanged();
    updatePaintingModeChecks();
    cwInterface->restoreViewports();

    statusTimer.setInterval(1000);
    connect(&statusTimer, &QTimer::timeout, this, &Recorder::updateStatusWidgets);
    statusTimer.start();
    // Until the first tick the bell shows only when there is something to read.
    issues->setVisible(!getKeyedMessages().empty());
    connect(actions["actionPlugins"], &QAction::triggered, this, &Recorder::showPluginDialog);

    // Called only when the setting is on; otherwise the window stays as built above.
    if (boolSetting("restrict/enabled")) setRestrictedMode(true);
    settings.defineText("internet/updateEndpoint", QString());
    settings.defineText("internet/documentationUrl", QString("https://orvanti.org/docs/viewer"));
    if (boolSetting("warning/checkForUpdates")) checkForUpdates();
}

Recorder::~Recorder() {
    // The plug-ins stop first, once nothing calls them any more.
    plugininterface::stopPluginInterface();
    // Needs a live cwInterface, so it comes before the delete. It returns at once when the panels
    // were already shut down.
    shutdownPanels();
    // The window gives up its share of the shot panel before cwInterface is deleted.
    shotManagementPanel_.reset();
    delete cwInterface;
    cwInterface = nullptr;
    unregisterCurrentThread();
    characterPanel.reset();
    statusTimer.stop();
    if (instance == this) instance = nullptr;
}

// May be called more than once and before destruction: the flag lets the first call through, and a
// null cwInterface means there is nothing left to stop.
void Recorder::shutdownPanels() {
    if (panelsShutDown_ || !cwInterface) return;
    // Set before the shutdown starts, so a nested call made while the panels are being waited for
    // returns instead of starting a second shutdown.
    panelsShutDown_ = true;
    // Stopped first, so that updateStatusWidgets gets no further ticks while the panels go down.
    statusTimer.stop();
    // Each panel stops its workers and waits for its exports here.
    cwInterface->shutdown();
}

// Takes a created panel into the window: settings keys, dock, cwInterface, then menu entry and
// tool button. installed() is called last, when all of these are in place. A null panel is
// ignored.
void Recorder::installPanel(std::shared_ptr<CWPlugin> panel) {
    if (!panel) return;
    UiSettings& settings = UiSettings::instance();
    const QString name = QString::fromStdString(panel->getName());
    // Built from getName(), while registerPanels builds its keys from the row's id. The two texts
    // must be equal, or one panel's settings end up under two names.
    const std::string interactiveKey = "plugins/" + panel->getName() + "-interactive";
    const std::string toolbarKey = "plugins/" + panel->getName() + "-toolbar";
    // Both keys are defined from the panel's own answers before they are read below, so a panel
    // installed for the first time has values to read.
    settings.defineBool(interactiveKey, panel->isInteractive());
    settings.defineBool(toolbarKey, panel->inToolbar());
    panel->createDock(this);
    cwInterface->addPlugin(panel);
    // Read after createDock and addPlugin. A panel that has no button by then gets neither a menu
    // entry nor a place in the bar.
    if (QToolButton* button = panel->toolButton) {
        // The two settings work independently: with interactive off and toolbar on, the button
        // stands in the bar but the panels menu has no entry for it.
        if (settings.getBool(interactiveKey.c_str())) {
            QAction* entry = menus["menuPanels"]->addAction(name);
            entry->setCheckable(true);
            entry->setChecked(panel->isActive());
            // The entry clicks the button instead of switching the panel itself, so menu and bar
            // run the same code.
            connect(entry, &QAction::triggered, button, &QToolButton::click);
            panel->menuAction = entry;
        }
        button->setAccessibleName(name);
        // Qt emits customContextMenuRequested only under this policy; without it navBarContextMenu
        // would not be called.
        button->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(button, &QWidget::customContextMenuRequested, this, &Recorder::navBarContextMenu);
        // Installing A, B and C in turn gives C, B, A and then the "..." button.
        if (settings.getBool(toolbarKey.c_str())) horizontalLayout_4->insertWidget(0, button);
    }
    panel->installed();
}

// Gives the window's commands their names and keys. Commands with a menu entry use its action; the
// others get one from makeWindowAction, which does nothing until connectEntries or
// connectPanelEntries finds it in windowActions_ by the same text. Change such a text in both
// places.
void Recorder::registerShortcuts() {
    ShortcutRegistry& r = ShortcutRegistry::instance();
    auto add = [&r](const char* name, const QKeySequence& key, QAction* action) { r.addShortcut(name, key, action); };
    add("Open Project Directory", QKeySequence(QKeySequence::Open), actions["actionOpen_Project_Directory"]);
    add("Restricted Mode", QKeySequence("Ctrl+Shift+R"), actions["actionRestricted_Mode"]);
    add("Jump to Next Marker", QKeySequence("Alt+Right"), actions["actionJump_to_Next_Marker"]);
    add("Jump to Previous Marker", QKeySequence("Alt+Left"), actions["actionJump_to_Previous_Marker"]);
    for (int i = 1; i <= 9; ++i) {
        // The digit keys are consecutive in Qt, so i = 1 gives "Activate Camera 1" on key 1 and i
        // = 9 gives "Activate Camera 9" on key 9. Key 0 is not used.
        const QString text = QString("Activate Camera %1").arg(i);
        add(text.toUtf8().constData(), QKeySequence(Qt::Key_0 + i), makeWindowAction(text));
    }
    // The letter serves as both name and key: "X" gives "Rotate to X-Axis" on the X key.
    for (const char* axis : {"X", "Y", "Z"}) {
        const QString text = QString("Rotate to %1-Axis").arg(axis);
        // The UTF-8 bytes are a temporary that lives only until this call ends.
        add(text.toUtf8().constData(), QKeySequence(axis), makeWindowAction(text));
    }
    add("Toggle Orthographic Camera", QKeySequence("Shift+O"), actions["actionOrthographic_Camera"]);
    add("Focus Selected Skeleton", QKeySequence("F"), actions["actionFocus_Selected_Skeleton"]);
    add("Toggle Skeleton Visualization", QKeySequence("S"), makeWindowAction("Toggle Skeleton Visualization"));
    add("Show Proxies", QKeySequence("P"), actions["actionShow_Proxies"]);
    add("Show Mesh", QKeySequence("Ctrl+M"), actions["actionShow_Mesh"]);
    add("Hide Skeleton", QKeySequence("H"), actions["actionHide_Skeleton"]);
    add("Toggle Hide Hands", QKeySequence("Ctrl+H"), makeWindowAction("Toggle Hide Hands"));
    add("Display Re-Tracking Result", QKeySequence("Ctrl+R"), actions["actionDisplay_Re_Tracking_Results"]);
    // An empty sequence registers the command without a key.
    add("Show Name Label", QKeySequence(), actions["actionDisplay_Skeleton_Name"]);
    add("Show Markers", QKeySequence(), actions["actionShow_Markers"]);
    add("Add Window", QKeySequence("Ctrl+T"), actions["actionAdd_Window"]);
    add("Close Window", QKeySequence("Ctrl+W"), actions["actionClose_Window"]);
    r.addSection("Navigation");
    add("Next Camera", QKeySequence(Qt::Key_PageDown), actions["actionNext_Camera"]);
    add("Previous Camera", QKeySequence(Qt::Key_PageUp), actions["actionPrevious_Camera"]);
    add("Next Frame", QKeySequence(Qt::Key_Right), actions["actionNext_Frame"]);
    add("Previous Frame", QKeySequence(Qt::Key_Left), actions["actionPrevious_Frame"]);
    add("Extend Selection Right", QKeySequence("Ctrl+Right"), makeWindowAction("Extend Selection Right"));
    add("Extend Selection Left", QKeySequence("Ctrl+Left"), makeWindowAction("Extend Selection Left"));
    add("Jump to First Frame", QKeySequence(Qt::Key_Home), actions["actionJump_First"]);
    add("Jump to Last Frame", QKeySequence(Qt::Key_End), actions["actionJump_Last"]);
    add("Find Shot", QKeySequence("Ctrl+F"), actions["actionFindShot"]);
    add("Next Shot", QKeySequence("Ctrl+B"), actions["actionNextShot"]);
    add("Previous Shot", QKeySequence("Ctrl+Z"), actions["actionPreviousShot"]);
    r.addSection("Playback");
    add("Play/Pause", QKeySequence(Qt::Key_Space), actions["actionPlay"]);
    add("Faster Playback", QKeySequence("+"), actions["actionFaster_Playback"]);
    add("Slower Playback", QKeySequence("-"), actions["actionSlower_Playback"]);
    add("Loop Playback", QKeySequence("L"), actions["actionLoopPlayback"]);
    r.addSection("Export");
    add("Export as New Shot", QKeySequence("Ctrl+E"), actions["actionExport_In_to_Out"]);
    add("Edit Annotation", QKeySequence("M"), actions["actionEdit_Marker"]);
    add("Finish Range Annotation", QKeySequence("Shift+M"), actions["actionFinish_Range_Marker"]);
    add("Delete Annotation", QKeySequence("Ctrl+Shift+M"), actions["actionDelete_Marker"]);
    add("Set In Point", QKeySequence("I"), makeWindowAction("Set In Point"));
    add("Set Out Point", QKeySequence("O"), makeWindowAction("Set Out Point"));
    // F would belong to "Focus Selected Skeleton" too, and a key bound to two
    // actions of one window fires neither: this one gets a free key.
    add("Toggle Show Filtered Poses", QKeySequence("Ctrl+Shift+F"), makeWindowAction("Toggle Show Filtered Poses"));
}

// Runs after registerShortcuts and registerPanels, since it uses the window actions and the kept
// panels. The choice of signal matters: an entry wired through toggled also reacts when code
// changes its tick, while one wired through triggered reacts only when it is used.
void Recorder::connectEntries() {
    connect(issues, &QToolButton::clicked, this, &Recorder::showIssues);
    connect(actions["actionAdd_Window"], &QAction::triggered, cwInterface, &CWInterface::addWindow);
    connect(actions["actionClose_Window"], &QAction::triggered, cwInterface, &CWInterface::closeFocusedCW);
    connectPanelEntries();
    // The member pointer is captured by value, because the parameter is gone by the time the
    // action fires. The lambda takes no argument, so the checked state is dropped.
    auto on = [this](const char* name, void (Recorder::*slot)()) {
        connect(actions[name], &QAction::triggered, this, [this, slot] { (this->*slot)(); });
    };
    // Wired to toggled, so the slot receives the new tick as its argument.
    auto onBool = [this](const char* name, void (Recorder::*slot)(bool)) {
        connect(actions[name], &QAction::toggled, this, slot);
    };
    // Goes through QWidget::close, so the window gets a close event, just as from its title bar.
    connect(actions["actionExit"], &QAction::triggered, this, &QWidget::close);

    onBool("actionDisplay_Re_Tracking_Results", &Recorder::setDisplayRetrackingResults);
    for (const char* name : {"actionSingle_Window", "actionMulti_Window", "actionPicture_in_Picture",
                             "actionTiled_Window"})
        connect(actions[name], &QAction::triggered, this, &Recorder::changeWindowMode);
    // hideSkeletons takes no state, so the new tick is not passed on.
    connect(actions["actionHide_Skeleton"], &QAction::toggled, this, [this](bool) { hideSkeletons(); });
    on("actionShow_Skeleton_Only", &Recorder::togglePaintSkeletonOnly);
    on("actionShow_Line_Skeleton", &Recorder::togglePaintLineSkeleton);
    on("actionShow_Proxies", &Recorder::togglePaintProxies);
    on("actionShow_Mesh", &Recorder::togglePaintMesh);
    on("actionShow_Tracking_Consistency", &Recorder::togglePaintTrackingConsistency);
    onBool("actionShow_Markers", &Recorder::setShowMarkers);
    onBool("actionShow_Axes", &Recorder::setShowAxes);
    onBool("actionDisplay_Skeleton_Name", &Recorder::setDisplaySkeletonName);
    on("actionOrthographic_Camera", &Recorder::toggleOrthographic);
    on("actionPrevious_Camera", &Recorder::actionPrevious_Camera_triggered);
    on("actionNext_Camera", &Recorder::actionNext_Camera_triggered);
    on("actionFocus_Selected_Skeleton", &Recorder::focusSelectedSkeleton);
    on("actionSkeleton_Directory", &Recorder::pickSkeletonDirectory);
    on("showShortcutEditor", &Recorder::showShortcutEditor);
    on("actionAbout", &Recorder::actionAbout_triggered);
    on("actionDocumentation", &Recorder::showDocumentation);
    on("actionOpen_Logs_Folder", &Recorder::openLogsFolder);
    on("actionRestricted_Mode", &Recorder::toggleRestrictedMode);
    on("actionLoadWorkspace1", &Recorder::loadWorkspace1);
    on("actionSaveWorkspace1", &Recorder::saveWorkspace1);
    on("actionLoadWorkspace2", &Recorder::loadWorkspace2);
    on("actionSaveWorkspace2", &Recorder::saveWorkspace2);

    // The position in this table is the camera number less one, so the order must be kept.
    void (Recorder::*cameras[9])() = {&Recorder::activateCameraOne,   &Recorder::activateCameraTwo,
                                      &Recorder::activateCameraThree, &Recorder::activateCameraFour,
                                      &Recorder::activateCameraFive,  &Recorder::activateCameraSix,
                                      &Recorder::activateCameraSeven, &Recorder::activateCameraEight,
                                      &Recorder::activateCameraNine};
    for (int i = 0; i < 9; ++i) {
        // Copied out of the local table, which no longer exists when the action fires. For i = 0
        // this is activateCameraOne, paired with "Activate Camera 1".
        auto slot = cameras[i];
        connect(windowActions_[QString("Activate Camera %1").arg(i + 1)], &QAction::triggered, this,
                [this, slot] { (this->*slot)(); });
    }
    connect(windowActions_["Rotate to X-Axis"], &QAction::triggered, this, &Recorder::activateXAxis);
    connect(windowActions_["Rotate to Y-Axis"], &QAction::triggered, this, &Recorder::activateYAxis);
    connect(windowActions_["Rotate to Z-Axis"], &QAction::triggered, this, &Recorder::activateZAxis);
    connect(windowActions_["Toggle Show Filtered Poses"], &QAction::triggered, this,
            &Recorder::toggleShowFilteredPoses);
}

// Slots are named by text here, so one renamed in a panel still compiles and shows up only as
// connectToPanel's log line at start. Without the shot panel or the character panel, its entries
// stay unconnected.
void Recorder::connectPanelEntries() {
    const std::shared_ptr<CWPlugin>& shots = shotManagementPanel_;
    // Qt also offers triggered(bool) without its default argument, which suits the slots below
    // that take none.
    const char* const triggered = SIGNAL(triggered());
    const struct {
        const char* action;
        const char* slot;
    } shotEntries[] = {{"actionOpen_Project_Directory", "browseForFolder()"},
                       {"actionRe_Export", "reexportCurrentShot()"},
                       {"action_ExportSettings", "showSettings()"},
                       {"actionExport_Settings", "showSettings()"},
                       {"actionFindShot", "findShot()"},
                       {"actionPreviousShot", "previousShot()"},
                       {"actionNextShot", "nextShot()"},
                       {"actionPlay", "play()"},
                       {"actionFaster_Playback", "increasePlaybackSpeed()"},
                       {"actionSlower_Playback", "decreasePlaybackSpeed()"},
                       {"actionJump_First", "jumpStart()"},
                       {"actionJump_Last", "jumpEnd()"},
                       {"actionNext_Frame", "stepRight()"},
                       {"actionPrevious_Frame", "stepLeft()"},
                       {"actionJump_to_Next_Marker", "jumpNextMarker()"},
                       {"actionJump_to_Previous_Marker", "jumpPreviousMarker()"},
                       {"actionEdit_Marker", "editAnnotation()"},
                       {"actionFinish_Range_Marker", "editRangeAnnotation()"},
                       {"actionDelete_Marker", "deleteAnnotation()"}};
    // The two export settings entries both lead to showSettings().
    for (const auto& e : shotEntries) connectToPanel(actions[e.action], triggered, shots, e.slot);
    const struct {
        const char* text;
        const char* slot;
    } shotWindowActions[] = {{"Extend Selection Right", "stepRight()"},
                             {"Extend Selection Left", "stepLeft()"},
                             {"Set In Point", "setInPoint()"},
                             {"Set Out Point", "setOutPoint()"}};
    // The Extend Selection actions share stepRight() and stepLeft() with Next Frame and Previous
    // Frame, so a change to either slot affects both commands.
    for (const auto& e : shotWindowActions) connectToPanel(windowActions_[e.text], triggered, shots, e.slot);
    connectToPanel(actions["actionLoopPlayback"], SIGNAL(toggled(bool)), shots, "enablePlaybackRepeat(bool)");
    if (shots) {
        // The two exports act on the current shot, which an empty shot stands for.
        for (const char* entry : {"actionExport_In_to_Out", "actionExport_Video"}) {
            // The std::string makes this a comparison of text; two bare char pointers would be
            // compared by address.
            const char* method = entry == std::string("actionExport_Video") ? "exportVideo" : "exportSubSequence";
            // The panel is the context object and is captured as a raw pointer, so the connection
            // ends with the panel and does not keep it alive.
            connect(actions[entry], &QAction::triggered, shots.get(), [panel = shots.get(), method] {
                // The call finds the method by its name and the type text "Shot_p"; when the panel
                // has no such method it returns false, and the failure is logged.
                if (!QMetaObject::invokeMethod(panel, method, Q_ARG(Shot_p, Shot_p())))
                    logWarning("panel %s cannot run %s", panel->getName().c_str(), method);
            });
        }
    }

    connectToPanel(actions["actionShow_Retargeting_Mesh"], SIGNAL(toggled(bool)), characterPanel,
                   "showRetargetingMesh(bool)");
    connectToPanel(actions["actionShow_Retargeting_Bones"], SIGNAL(toggled(bool)), characterPanel,
                   "showRetargetingSkeleton(bool)");
    connectToPanel(windowActions_["Toggle Skeleton Visualization"], triggered, characterPanel,
                   "toggleVisualization()");
    connectToPanel(windowActions_["Toggle Hide Hands"], triggered, characterPanel, "toggleHideHands()");
}

// Ticks the one entry whose number equals the setting and clears the others: mode 1 ticks
// actionShow_Mesh alone. Mode 4 has no entry here, so it leaves all five clear.
void Recorder::updatePaintingModeChecks() {
    const int mode = UiSettings::instance().getValue("rendering/skeletonPaintingMode");
    const std::pair<const char*, int> entries[] = {{"actionShow_Proxies", 0},
                                                   {"actionShow_Mesh", 1},
                                                   {"actionShow_Skeleton_Only", 2},
                                                   {"actionShow_Tracking_Consistency", 3},
                                                   {"actionShow_Line_Skeleton", 5}};
    for (const auto& e : entries) {
        QAction* a = actions[e.first];
        // The earlier blocking state is kept and put back, so signals that were already blocked
        // stay blocked.
        const bool blocked = a->blockSignals(true);
        a->setChecked(mode == e.second);
        a->blockSignals(blocked);
    }
}

// Runs when the setting changes. The entry's toggled signal is wired to
// setDisplayRetrackingResults, so without the block a change of the setting would come back into
// that setter.
void Recorder::displayRetrackingResultsChanged(QVariant val) {
    QAction* a = actions["actionDisplay_Re_Tracking_Results"];
    const bool b = a->blockSignals(true);
    a->setChecked(val.toBool());
    a->blockSignals(b);
}

// Blocks signals for the same reason: the tick would otherwise call setDisplaySkeletonName.
void Recorder::displaySkeletonNameChanged(QVariant val) {
    QAction* a = actions["actionDisplay_Skeleton_Name"];
    const bool b = a->blockSignals(true);
    a->setChecked(val.toBool());
    a->blockSignals(b);
}

// Only the tick follows the setting here; with signals blocked, the shot panel's
// enablePlaybackRepeat(bool) is not called.
void Recorder::updateLoopPlayback(QVariant val) {
    QAction* a = actions["actionLoopPlayback"];
    const bool b = a->blockSignals(true);
    a->setChecked(val.toBool());
    a->blockSignals(b);
}

void Recorder::showMenubar(int yes) { menuBar_->setVisible(yes != 0); }
void Recorder::showToolbar(int yes) { statusDock->setVisible(yes != 0); }
// A null name is logged as empty text, since a null pointer for %s is undefined.
void Recorder::playAnimation(const char* name) { logNote("playing animation: %s", name ? name : ""); }
