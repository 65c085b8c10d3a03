// The widget tree, style, actions and menus of the main window.
#include <QAction>
#include <QActionGroup>
#include <QDockWidget>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QScrollArea>
#include <QSpacerItem>
#include <QSplitter>
#include <QStatusBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "mainwindow/Recorder.h"
#include "mainwindow/RecorderStyle.h"

// Builds the main window's widgets, actions and menus and registers them so that other code can
// reach them by name. buildForm creates the central area, the bars and the status dock, then hands
// over to buildMenus, which needs the menu bar to exist. Actions come from makeAction and are
// stored under their object names, while makeWindowAction stores its own under their text;
// findAction searches both stores. Objects made here belong to a Qt parent or are handed to one,
// so the maps and members hold plain pointers that own nothing.
QAction* Recorder::makeAction(const char* objectName, const QString& text, bool checkable) {
    auto* a = new QAction(this);
    a->setObjectName(objectName);
    a->setText(text);
    a->setCheckable(checkable);
    // Object names must be unique. A second action with the same name would replace the first in
    // the map, while the first would live on as a child of the window that a lookup by name no
    // longer finds.
    actions[objectName] = a;
    return a;
}

// The action belongs to no menu here; adding it to the window itself is what lets a shortcut given
// to it work. It gets no object name, and its key is the text at creation, so a later change of
// text does not change the key.
QAction* Recorder::makeWindowAction(const QString& text) {
    auto* a = new QAction(text, this);
    addAction(a);
    windowActions_[text] = a;
    return a;
}

// Tries the object name first, then the text of a window action, then the current text of the
// named actions. Returns null when nothing fits, so callers have to check the result.
QAction* Recorder::findAction(const QString& nameOrText) const {
    auto it = actions.find(nameOrText.toStdString());
    if (it != actions.end()) return it->second;
    auto w = windowActions_.find(nameOrText);
    if (w != windowActions_.end()) return w->second;
    // Texts are compared exactly, with their ampersands: untranslated, "E&xit" finds actionExit
    // but "Exit" finds nothing. Text is also not unique, since both workspace menus have a "Load"
    // entry, so the object name is the dependable key.
    for (const auto& a : actions)
        if (a.second->text() == nameOrText) return a.second;
    return nullptr;
}

// Meant to run once, before anything uses the widget members: it assigns them without looking at
// earlier values, so a second call would build a second set of widgets.
void Recorder::buildForm() {
    if (objectName().isEmpty()) setObjectName("RavaridClass");
    setEnabled(true);
    resize(811, 613);
    QFont font("Roboto Condensed");
    font.setPointSize(9);
    setFont(font);
    setStyleSheet(applicationStyleSheet());
    applyLinkColours();
    setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowNestedDocks | QMainWindow::AllowTabbedDocks);

    container = new QWidget(this);
    container->setObjectName("container");
    // Child widgets without a cursor of their own inherit this one, so the cross shows over the
    // whole central area and not just its margins.
    container->setCursor(Qt::CrossCursor);
    verticalLayout = new QVBoxLayout(container);
    verticalLayout->setObjectName("verticalLayout");
    verticalLayout->setSpacing(6);
    verticalLayout->setContentsMargins(0, 0, 0, 0);
    mainSplitter = new QSplitter(Qt::Horizontal, container);
    mainSplitter->setObjectName("mainSplitter");
    centralWidgetArea = new QWidget(mainSplitter);
    centralWidgetArea->setObjectName("centralWidget");
    gridLayout = new QGridLayout(centralWidgetArea);
    gridLayout->setObjectName("gridLayout");
    gridLayout->setSpacing(6);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    // The order of the two addWidget calls sets the order in the splitter: this area is at index 0
    // on the left, the scroll area at index 1 on the right. Splitter sizes are given by the same
    // indexes.
    mainSplitter->addWidget(centralWidgetArea);
    scrollArea = new QScrollArea(mainSplitter);
    scrollArea->setObjectName("scrollArea");
    scrollArea->setWidgetResizable(true);
    // Created without a parent because setWidget hands it to the scroll area further down. The
    // geometry is only a starting size, as the resizable scroll area fits the widget to its
    // viewport.
    dataArea = new QWidget();
    dataArea->setObjectName("dataArea");
    dataArea->setGeometry(0, 0, 402, 532);
    verticalLayout_2 = new QVBoxLayout(dataArea);
    verticalLayout_2->setObjectName("verticalLayout_2");
    verticalLayout_2->setSpacing(6);
    verticalLayout_2->setContentsMargins(0, 0, 0, 0);
    // Called once the widget has its layout; a layout added after setWidget can leave the contents
    // invisible.
    scrollArea->setWidget(dataArea);
    mainSplitter->addWidget(scrollArea);
    verticalLayout->addWidget(mainSplitter);
    setCentralWidget(container);

    // Has to exist before buildMenus runs, which uses it as the parent of the top-level menus and
    // adds their entries to it.
    menuBar_ = new QMenuBar(this);
    menuBar_->setObjectName("menuBar");
    menuBar_->setGeometry(0, 0, 811, 23);
    setMenuBar(menuBar_);
    statusBar_ = new QStatusBar(this);
    statusBar_->setObjectName("statusBar");
    statusBar_->setSizeGripEnabled(false);
    setStatusBar(statusBar_);

    statusDock = new QDockWidget(this);
    // saveState and restoreState recognise docks by object name. Changing it would make layouts
    // stored by closeEvent lose track of this dock.
    statusDock->setObjectName("statusDock");
    // The minimum and maximum heights are both 32, which fixes the height, while the width may
    // grow from 110 upwards.
    statusDock->setMinimumSize(110, 32);
    statusDock->setMaximumSize(524287, 32);
    // With no features the dock cannot be closed, dragged or floated by the user, so the issues
    // button inside it stays within reach.
    statusDock->setFeatures(QDockWidget::NoDockWidgetFeatures);
    statusDock->setAllowedAreas(Qt::TopDockWidgetArea);
    statusDock->setWindowTitle(tr("stat&usDock"));
    dockWidget = new QWidget();
    dockWidget->setObjectName("dockWidget");
    dockWidget->setStyleSheet(QString());
    horizontalLayout_5 = new QHBoxLayout(dockWidget);
    horizontalLayout_5->setObjectName("horizontalLayout_5");
    horizontalLayout_5->setSpacing(0);
    horizontalLayout_5->setContentsMargins(0, 2, 0, 0);
    navigation = new QFrame(dockWidget);
    navigation->setObjectName("navigation");
    navigation->setFrameShape(QFrame::NoFrame);
    navigation->setFrameShadow(QFrame::Raised);
    navigation->setLineWidth(0);
    navigation->setStyleSheet(navigationStyleSheet());
    horizontalLayout_4 = new QHBoxLayout(navigation);
    horizontalLayout_4->setObjectName("horizontalLayout_4");
    horizontalLayout_4->setSpacing(0);
    horizontalLayout_4->setContentsMargins(0, 0, 0, 0);
    // The expanding spacer takes all the spare width and so pushes the issues button to the right
    // edge. The layout takes ownership of it.
    horizontalLayout_4->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    issues = new QToolButton(navigation);
    issues->setObjectName("issues");
    issues->setMinimumSize(20, 20);
    issues->setIcon(QIcon(":/dark/bell.png"));
    issues->setIconSize(QSize(16, 16));
    // Must be checkable: showIssues connects the visibility of the issues dock to setChecked,
    // which has no effect on a button that is not checkable.
    issues->setCheckable(true);
    issues->setToolTip(tr("Configuration Issues"));
    issues->setText("...");
    issues->setStyleSheet(issuesButtonStyleSheet());
    horizontalLayout_4->addWidget(issues);
    horizontalLayout_5->addWidget(navigation);
    statusDock->setWidget(dockWidget);
    addDockWidget(Qt::TopDockWidgetArea, statusDock);

    buildMenus();
}

void Recorder::buildMenus() {
    // Creates a menu and files it under its object name, but does not show it anywhere. A parent
    // only owns the menu; it appears once addMenu or the menu bar's addAction places it.
    auto menu = [this](QWidget* parent, const char* name, const QString& title) {
        auto* m = new QMenu(parent);
        m->setObjectName(name);
        m->setTitle(title);
        menus[name] = m;
        return m;
    };
    // File
    QMenu* file = menu(menuBar_, "menuFile", tr("&File"));
    file->addAction(makeAction("actionOpen_Project_Directory", tr("Open Project Directory...")));
    file->addSeparator();
    QMenu* exportMenu = menu(file, "menuExport", tr("&Export"));
    exportMenu->addAction(makeAction("actionExport_In_to_Out", tr("&Export as New Shot...")));
    exportMenu->addAction(makeAction("actionExport_Video", tr("Export &Video...")));
    exportMenu->addAction(makeAction("actionRe_Export", tr("&Re-Export")));
    exportMenu->addSeparator();
    exportMenu->addAction(makeAction("action_ExportSettings", tr("&Settings...")));
    // The position in the File menu is decided here and not where the submenu was created, so
    // Export lands between the two separators.
    file->addMenu(exportMenu);
    file->addSeparator();
    file->addAction(makeAction("actionExit", tr("E&xit")));

    // View
    QMenu* view = menu(menuBar_, "menuView", tr("&View"));
    QMenu* skeleton = menu(view, "menuShow_Skeleton", tr("&Skeleton"));
    // The checkable entries start unchecked, and this method puts them in no action group, so
    // checking one does not by itself uncheck another.
    skeleton->addAction(makeAction("actionHide_Skeleton", tr("Hid&e Skeleton"), true));
    skeleton->addAction(makeAction("actionShow_Skeleton_Only", tr("Show &Bones Only"), true));
    skeleton->addAction(makeAction("actionShow_Line_Skeleton", tr("Show Line Skeleton"), true));
    skeleton->addAction(makeAction("actionShow_Proxies", tr("Show &Proxies"), true));
    skeleton->addAction(makeAction("actionShow_Mesh", tr("Show &Mesh"), true));
    skeleton->addAction(makeAction("actionShow_Markers", tr("Show Markers"), true));
    skeleton->addAction(makeAction("actionShow_Axes", tr("Show Axes"), true));
    skeleton->addAction(makeAction("actionDisplay_Skeleton_Name", tr("&Show Name Label"), true));
    skeleton->addSeparator();
    skeleton->addAction(makeAction("actionShow_Retargeting_Mesh", tr("Show &Retargeting Mesh"), true));
    QAction* bones = makeAction("actionShow_Retargeting_Bones", tr("S&how Retargeting Bones"), true);
    // Set while the menu is being built, so a slot connected to toggled afterwards gets no signal
    // for this first state and has to read isChecked.
    bones->setChecked(true);
    skeleton->addAction(bones);
    view->addMenu(skeleton);
    QMenu* scene = menu(view, "menuScene", tr("Scene"));
    scene->addAction(makeAction("actionShow_Cameras", tr("Show &Cameras"), true));
    scene->addAction(makeAction("actionShow_Videos", tr("Show &Videos"), true));
    QAction* undistort = makeAction("actionShow_Undistorted", tr("&Undistort View"), true);
    undistort->setChecked(true);
    // Checked but disabled: neither a click nor a shortcut can change it until some code enables
    // the action.
    undistort->setEnabled(false);
    scene->addAction(undistort);
    scene->addAction(makeAction("actionOrthographic_Camera", tr("Orthographic Camera"), true));
    view->addMenu(scene);
    view->addAction(makeAction("actionDisplay_Re_Tracking_Results", tr("&Display Re-Tracking Results"), true));
    view->addSeparator();
    view->addAction(makeAction("actionSingle_Window", tr("Single &Window")));
    view->addAction(makeAction("actionMulti_Window", tr("&Quad Window")));
    view->addAction(makeAction("actionPicture_in_Picture", tr("Picture-&in-Picture")));
    view->addAction(makeAction("actionTiled_Window", tr("&Tiled Window")));
    view->addAction(makeAction("actionAdd_Window", tr("&Add Window")));
    view->addAction(makeAction("actionClose_Window", tr("&Close Window")));
    view->addSeparator();
    // The panels menu is created empty and stays reachable through the menus map under
    // "menuPanels".
    view->addMenu(menu(view, "menuPanels", tr("&Panels")));
    QMenu* workspaces = menu(view, "menuWorkspaces", tr("Workspaces"));
    // The object name does not follow the title: Workspace 1 is filed as "menuTracking" and
    // Workspace 2 as "menuWorkspace_2". Lookups in the menus map need these exact names.
    QMenu* ws1 = menu(workspaces, "menuTracking", tr("Workspace 1"));
    ws1->addAction(makeAction("actionLoadWorkspace1", tr("Load")));
    ws1->addAction(makeAction("actionSaveWorkspace1", tr("Save")));
    QMenu* ws2 = menu(workspaces, "menuWorkspace_2", tr("Workspace 2"));
    ws2->addAction(makeAction("actionLoadWorkspace2", tr("Load")));
    ws2->addAction(makeAction("actionSaveWorkspace2", tr("Save")));
    workspaces->addMenu(ws1);
    workspaces->addMenu(ws2);
    view->addMenu(workspaces);

    // Navigate
    QMenu* nav = menu(menuBar_, "menuNavigate", tr("&Navigate"));
    nav->addAction(makeAction("actionPrevious_Camera", tr("&Previous Camera")));
    nav->addAction(makeAction("actionNext_Camera", tr("&Next Camera")));
    nav->addSeparator();
    // Filed as "menuFrame" although its title is Playback, so a lookup by the title finds nothing
    // in the menus map.
    QMenu* playback = menu(nav, "menuFrame", tr("Playback"));
    playback->addAction(makeAction("actionPlay", tr("&Play/Pause")));
    playback->addAction(makeAction("actionFaster_Playback", tr("&Faster Playback")));
    playback->addAction(makeAction("actionSlower_Playback", tr("&Slower Playback")));
    playback->addAction(makeAction("actionLoopPlayback", tr("&Loop Playback"), true));
    playback->addSeparator();
    playback->addAction(makeAction("actionJump_First", tr("&Jump to First Frame")));
    playback->addAction(makeAction("actionJump_Last", tr("Jump to &Last Frame")));
    playback->addAction(makeAction("actionNext_Frame", tr("Step to &Next Frame")));
    playback->addAction(makeAction("actionPrevious_Frame", tr("Step to &Previous Frame")));
    playback->addSeparator();
    playback->addAction(makeAction("actionJump_to_Next_Marker", tr("Jump to Next &Marker")));
    playback->addAction(makeAction("actionJump_to_Previous_Marker", tr("Jump to Pre&vious Marker")));
    nav->addMenu(playback);
    nav->addSeparator();
    nav->addAction(makeAction("actionFindShot", tr("&Find Shot")));
    nav->addAction(makeAction("actionPreviousShot", tr("P&revious Shot")));
    nav->addAction(makeAction("actionNextShot", tr("N&ext Shot")));
    nav->addSeparator();
    nav->addAction(makeAction("actionFocus_Selected_Skeleton", tr("Focus Skeleton")));
    nav->addSeparator();
    nav->addAction(makeAction("actionMaya_Mode", tr("&Maya Navigation"), true));

    // Settings
    QMenu* settingsMenu = menu(menuBar_, "menu_Settings", tr("&Settings"));
    settingsMenu->addAction(makeAction("actionSkeleton_Directory", tr("&Skeleton Directory...")));
    settingsMenu->addAction(makeAction("showShortcutEditor", tr("Short&cuts...")));
    // Not the same action as "action_ExportSettings" in the Export submenu. The names differ only
    // in where the underscore stands, and each has its own entry in the actions map.
    settingsMenu->addAction(makeAction("actionExport_Settings", tr("E&xport Settings...")));
    settingsMenu->addAction(makeAction("actionAudio_Settings", tr("Audio Settings...")));
    settingsMenu->addAction(makeAction("actionPlugins", tr("&Panels...")));

    // Help
    QMenu* help = menu(menuBar_, "menuHelp", tr("&Help"));
    help->addAction(makeAction("actionAbout", tr("&About...")));
    help->addAction(makeAction("actionDocumentation", tr("&Open Documentation...")));
    help->addAction(makeAction("actionOpen_Logs_Folder", tr("Open &Logs Folder")));

    // The order of this list is the order in the menu bar, from File to Help. The menus are
    // already children of the bar, but without this step none of them would show.
    for (QMenu* m : {file, view, nav, settingsMenu, help}) menuBar_->addAction(m->menuAction());

    // Entries in no menu whose shortcuts still work, and the painting mode
    // without an entry.
    addAction(makeAction("actionRestricted_Mode", tr("&Restricted Mode")));
    addAction(makeAction("actionEdit_Marker", tr("&Edit Annotation...")));
    addAction(makeAction("actionFinish_Range_Marker", tr("&Finish Range Annotation...")));
    addAction(makeAction("actionDelete_Marker", tr("&Delete Annotation")));
    // This action and the next are registered by name but added to no menu or widget. findAction
    // can return them, yet a shortcut set on them would not fire until they are added to a widget.
    makeAction("actionMonitor_CPU_Utilization", tr("Monitor CPU &Utilization"));
    makeAction("actionShow_Tracking_Consistency", tr("Show Tracking &Consistency"), true);
}
