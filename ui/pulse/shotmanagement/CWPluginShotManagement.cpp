// Construction, destruction and the wiring of the shot-management panel's form.
#include "shotmanagement/CWPluginShotManagement.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMetaType>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>

#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/shot/ExportLeftovers.h"
#include "common/shot/Shot.h"
#include "common/widgets/SearchBox.h"
#include "core/misc/SanitizerHandOver.h"
#include "core/misc/log.h"
#include "shotmanagement/ShotManagementPanelForm.h"
#include "shotmanagement/ShotTreeWidget.h"
#include "shotmanagement/TimelineWidget.h"

// Lets a QVariant hold these types. The declarations must stand at global scope, ahead of the
// qRegisterMetaType calls in the constructor.
Q_DECLARE_METATYPE(Shot*)
Q_DECLARE_METATYPE(Shot_p)

namespace {

// Shown as rich text, so the angle brackets of the two placeholder rows are written as entities;
// written plainly they would be taken for tags and vanish.
const char* const HELP_TEXT =
    "<h1>Shot Management</h1>Record and playback your shots here.<h2>Recording</h2><ul><li>Select the shot "
    "database (directory) on disk with the <b>Browse</b> button. Shots are represented as directories on disk "
    "placed in an arbitrary directory tree structure.</li><li>Create a new directory by double-click editing "
    "<b>&lt;new dir&gt;</b>.</li><li>Create a new shot by double-click editing <b>&lt;new shot&gt;</b>.</li><li>Select "
    "whether you would like to record motion or videos or both.</li><li>Additional export settings can be accessed "
    "via the <b>Export</b> button.</li><li>Finally, select the shot you would like to record into and press "
    "<b>Record</b>.</li></ul><h2>Playback</h2><ul><li>Select the shot you want to play back and switch on "
    "<b>Playback</b> or right-click the shot and select <b>Play</b>.</li><li>You can export the shot again (with "
    "changed settings) by pressing <b>Export</b></li><li>Use the timeline to scrub through the recorded data or the "
    "playback controls to play it back.</li></ul>";

} // namespace

// Widgets get their starting state first and most signals are connected afterwards, so setting up
// the panel does not run the slots that handle user actions. Keep that order when adding a
// control.
CWPluginShotManagement::CWPluginShotManagement(CWInterface* interface)
    : CWPlugin(interface, "shotManagement", ""), form(std::make_unique<ShotManagementPanel>()) {
    auto* content = new QWidget();
    form->setupUi(content);
    createScrollPanel(content);
    dockArea = 8; // Qt::BottomDockWidgetArea

    // setScene does not take ownership of the scene; the parent given here makes it die with the
    // view.
    auto* scene = new QGraphicsScene(form->tickLabels);
    form->tickLabels->setScene(scene);
    form->tickLabels->setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                                     QPainter::SmoothPixmapTransform);

    // Registration under a name at run time is what lets a queued signal carry these types, on top
    // of the compile-time declarations above.
    qRegisterMetaType<Shot*>("Shot*");
    qRegisterMetaType<Shot_p>("Shot_p");

    setupColumns();
    // With this policy the tree and its header emit customContextMenuRequested instead of opening
    // a menu themselves; the two signals are connected to different slots below.
    form->shotList->setContextMenuPolicy(Qt::CustomContextMenu);
    form->shotList->header()->setContextMenuPolicy(Qt::CustomContextMenu);

    Shot::makeActive(nullptr);

    UiSettings& settings = UiSettings::instance();
    // Exports killed with an earlier run left their part files in the export
    // folders; the project's own leftovers go with its scan.
    removeAbandonedExportFilesOfExportFolders();
    const QString project = settings.getText("directories/projects");
    // The list and the welcome button exclude each other: with no project folder set only the
    // button shows, and clicking it leads to browseForFolder.
    if (project.isEmpty()) {
        form->shotList->hide();
    } else {
        form->welcome->hide();
        // A project that cannot be scanned must not end construction. After the warning the menus,
        // connections and timers below are still set up, so another folder can be chosen.
        try {
            scanProject(project);
        } catch (const std::exception& e) {
            logWarning("ShotManagement: %s", e.what());
        }
        showFreeSpace(true);
    }

    shotMenu = new QMenu(content);
    for (const char* text : {"Export In to Out...", "Export Video...", "Re-Export"}) shotMenu->addAction(text);
    shotMenu->addSeparator();
    shotMenu->addAction("Open Project Directory...");
    shotMenu->addAction("Settings...");
    projectMenu = new QMenu(content);
    projectMenu->addAction("Open Project Directory...");
    projectMenu->addAction("Settings...");
    // Both menus end in one slot, which receives the triggered action, so the entries they share
    // are handled in one place. The menu button starts with the project menu, which has no export
    // entries.
    connect(shotMenu, &QMenu::triggered, this, &CWPluginShotManagement::menuSelected);
    connect(projectMenu, &QMenu::triggered, this, &CWPluginShotManagement::menuSelected);
    form->menu->setMenu(projectMenu);
    form->menu->setPopupMode(QToolButton::InstantPopup);

    // Hidden at the start, though their signals are still connected below. The list type is
    // spelled out because the pointers are of different widget classes, from which no common type
    // could be deduced.
    for (QWidget* w : std::initializer_list<QWidget*>{form->recordActors, form->recordVideos, form->showLiveShot,
                                                      form->showPlaybackShot, form->record, form->timeLimit,
                                                      form->recordingTimeLimit, form->addShot, form->importShot,
                                                      form->bufferFillStatus})
        w->hide();

    form->search->setAnimationWidths(28, 150);
    connect(form->search, &QLineEdit::textChanged, this, &CWPluginShotManagement::searchChanged);

    // Ids are separated by semicolons. Empty parts are skipped and parts that are not unsigned
    // numbers ignored, so "12;;x;7" yields 12 and 7 and a damaged setting does no harm beyond the
    // lost entry.
    for (const QString& part : settings.getText("recording/expandedDirs").split(';', Qt::SkipEmptyParts)) {
        bool ok = false;
        const uint id = part.toUInt(&ok);
        if (ok) expandedDirIds.insert(shotid_t(id));
    }

    // Done before the toggled signal is connected further down, so restoring the setting does not
    // call enablePlaybackRepeat.
    form->playbackRepeat->setChecked(settings.getBool("playback/loop"));

    ShotTreeWidget* tree = form->shotList;
    connect(form->welcome, &QPushButton::clicked, this, [this] { browseForFolder(); });
    connect(form->record, &QPushButton::clicked, this, [this] { record(); });
    connect(tree, &QTreeWidget::itemDoubleClicked, this, &CWPluginShotManagement::beginEditShotList);
    connect(tree, &ShotTreeWidget::itemEditingFinished, this, &CWPluginShotManagement::editShotList);
    connect(tree, &QTreeWidget::currentItemChanged, this, &CWPluginShotManagement::selectionChanged);
    // Both header signals give the logical index first, which stays with a column when it is
    // dragged elsewhere; the other two values are dropped.
    connect(tree->header(), &QHeaderView::sectionMoved, this, [this](int logical, int, int) { columnChanged(logical); });
    connect(tree->header(), &QHeaderView::sectionResized, this,
            [this](int logical, int, int) { columnChanged(logical); });
    connect(tree, &QWidget::customContextMenuRequested, this, &CWPluginShotManagement::openContextMenu);
    connect(tree, &QTreeWidget::itemExpanded, this, &CWPluginShotManagement::itemExpanded);
    connect(tree, &QTreeWidget::itemCollapsed, this, &CWPluginShotManagement::itemCollapsed);
    connect(tree, &ShotTreeWidget::keyPressed, this, &CWPluginShotManagement::keyPressed);
    // The model's signal, not the tree's: the scan inserts its subtrees with
    // the tree's signals blocked.
    connect(tree->model(), &QAbstractItemModel::rowsInserted, this, &CWPluginShotManagement::rowsEnteredList);
    connect(tree, &ShotTreeWidget::rowShownWithoutWidgets, this, &CWPluginShotManagement::makeShownRowWidgets);
    connect(tree->header(), &QWidget::customContextMenuRequested, this,
            &CWPluginShotManagement::openHeaderContextMenu);
    // clicked comes from the user only, not from setChecked, so code can change these boxes
    // without entering recordActorsOrVideo.
    connect(form->recordActors, &QCheckBox::clicked, this, [this] { recordActorsOrVideo(); });
    connect(form->recordVideos, &QCheckBox::clicked, this, [this] { recordActorsOrVideo(); });
    connect(form->addDirectory, &QToolButton::clicked, this, [this] { addDirectory(); });
    // The lambda drops the checked flag that clicked carries. Connected directly, it could arrive
    // as addShot's own argument, which the import button below sets to true.
    connect(form->addShot, &QToolButton::clicked, this, [this] { addShot(); });
    connect(form->importShot, &QToolButton::clicked, this, [this] { addShot(true); });
    connect(form->liveOrPlayback, QOverload<QAbstractButton*>::of(&QButtonGroup::buttonClicked), this,
            [this](QAbstractButton*) { toggleShowLiveShot(); });
    connect(form->jumpStart, &QToolButton::clicked, this, [this] { jumpStart(); });
    connect(form->jumpEnd, &QToolButton::clicked, this, [this] { jumpEnd(); });
    connect(form->stepLeft, &QToolButton::clicked, this, [this] { stepLeft(); });
    connect(form->stepRight, &QToolButton::clicked, this, [this] { stepRight(); });
    connect(form->play, &QToolButton::clicked, this, [this] { play(); });
    connect(form->tickLabels, &TimelineWidget::positionChanged, this, &CWPluginShotManagement::playbackPositionChanged);
    connect(form->tickLabels, &TimelineWidget::exportDNNTrainingData, this,
            &CWPluginShotManagement::exportDNNTrainingDataForFrame);
    if (interface) interface->exportAfterSave = exportAfterSaveHook();
    // With interface as the context object, Qt drops this connection when the interface is
    // destroyed, so the captured pointer is not used after that.
    if (interface)
        connect(form->tickLabels, &TimelineWidget::setNeedsSaving, interface, [interface] { interface->setNeedsSaving(); });
    connect(form->playbackRepeat, &QToolButton::toggled, this, &CWPluginShotManagement::enablePlaybackRepeat);
    // Queued although sender and receiver are the same object: the signal may be emitted from
    // another thread, and the slot then runs later from the event loop of the panel's thread,
    // where widgets may be touched.
    connect(this, &CWPluginShotManagement::receivedPoseSignal, this, &CWPluginShotManagement::receivedPoseSlot,
            Qt::QueuedConnection);
    connect(&playbackTimer, &QTimer::timeout, this, &CWPluginShotManagement::playbackUpdate);
    connect(&tickScaleTimer, &QTimer::timeout, this, &CWPluginShotManagement::updateTickScale);
    connect(&scanTimer, &QTimer::timeout, this, &CWPluginShotManagement::scanUpdate);
    connect(&recordingTimer, &QTimer::timeout, this, &CWPluginShotManagement::recordingUpdate);

    // Routes the timeline's events through eventFilter below, which recomputes the tick scale
    // whenever the timeline is resized or shown.
    form->tickLabels->installEventFilter(this);
    playbackTimer.setInterval(settings.getInt("playback/updateStep"));
    // Each step reads the frame off the clock: a coarse timer would move its
    // steps by up to a twentieth of the interval, and the camera images read
    // ahead for the frame a step will read would miss it more often.
    playbackTimer.setTimerType(Qt::PreciseTimer);
    // setInterval does not start an idle timer. The values are milliseconds: one tick a second for
    // the scale, ten a second for scanning and recording.
    tickScaleTimer.setInterval(1000);
    scanTimer.setInterval(100);
    recordingTimer.setInterval(100);

    helpText = HELP_TEXT;
    hasAdvancedMode = false;
}

// The order matters: first cut the form's signals, then stop playback and the threads, and only
// then let the members go. The scanner thread must have ended before its object is destroyed.
CWPluginShotManagement::~CWPluginShotManagement() {
    // The form outlives this part of the panel (the base owns its scroll
    // panel): nothing it emits while it is taken down may reach the panel.
    if (QWidget* content = form ? form->bottomPanel->parentWidget() : nullptr) {
        // findChildren does not return the widget it is called on, so content needs its own call.
        // Null for signal and method matches every connection to the panel, including the lambdas
        // that have it as context.
        disconnect(content, nullptr, this, nullptr);
        for (QObject* o : content->findChildren<QObject*>()) disconnect(o, nullptr, this, nullptr);
    }
    playback.setPlaying(false);
    // Requested before the recorder threads are taken down, so the scanner can already wind down
    // while that happens.
    scanner.stopRequested = true;
    for (VideoRecorderThread* t : recorderThreads) destroyRecorderThread(t);
    recorderThreads.clear();
    // Destroying a QThread that still runs aborts the program, and the walk
    // may sit in a slow directory listing: wait for its end however long.
    if (!scanner.wait(1000)) {
        logWarning("ShotManagement: waiting for the directory scanner to end");
        scanner.wait();
    }
    handOverAcquire(&scanner);
    scanTimer.stop();
    // Items the scanner still holds die with it; the tree's items die with
    // the form's widgets.
}

// Returns false on both paths, so a watched widget still handles its event itself, whatever the
// base class answers.
bool CWPluginShotManagement::eventFilter(QObject* watched, QEvent* event) {
    if (form && watched == form->tickLabels && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
        // Qt does not support exceptions passing through its event delivery, so a failure is
        // logged here and the old scale stays until the next update.
        try {
            updateTickScale();
        } catch (const std::exception& e) {
            logWarning("ShotManagement: %s", e.what());
        }
        return false;
    }
    // The dock's own events stay with the panel base.
    CWPlugin::eventFilter(watched, event);
    return false;
}

// A null item gives -1. An item with nothing stored under the role gives 0, because an empty
// QVariant converts to 0, so the two cases stay distinct.
int CWPluginShotManagement::itemKind(const QTreeWidgetItem* item) {
    return item ? item->data(0, SHOT_DATA_ROLE).toInt() : -1;
}

// Here a null item and an item without a stored id both give 0, so 0 cannot tell them apart; use
// itemKind for that.
shotid_t CWPluginShotManagement::itemId(const QTreeWidgetItem* item) {
    return item ? shotid_t(item->data(0, SHOT_DATA_ID).toULongLong()) : 0;
}
