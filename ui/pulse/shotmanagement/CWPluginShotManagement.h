#pragma once
// The shot-management panel ("shotManagement"): the project directory as a
// tree of folders and shots with user-defined metadata columns, the loading and
// playback of a recorded shot, its timeline and markers, exports and
// recordings.
//
// One class gathers many operations; its implementation is split by concern:
//   CWPluginShotManagement.cpp   construction, destruction, the form's wiring
//   ShotTreeColumns.cpp          columns, metadata cells, search, expansion, F2
//   ShotScanning.cpp             ids, project scanning and merging into the tree
//   ShotCreation.cpp             new shot directories and shot items
//   ShotManagementSelection.cpp  selection and loading of a shot, finding shots
//   ShotManagementPlayback.cpp   transport controls and the playback timer
//   ShotManagementFrame.cpp      per-frame forwarding, recorded pose intake
//   ShotManagementTimeline.cpp   timeline scale, in and out points, markers
//   ShotManagementNotifications.cpp  answers to the framework's notifications
//   ShotListEditing.cpp          naming, renaming, copying and deleting entries
//   ShotMetaDataCsv.cpp          the metadata CSV export and the shot-list import
//   ShotExportCommands.cpp       shot exports and batch exports ("Export",
//                                "Batch Export" threads)
//   ShotSubSequenceExport.cpp    cutting in..out into a new shot
//   ShotContextMenu.cpp          the shot tree's context menu, the panel menus,
//                                the project directory
//   ShotExportTools.cpp          video export, skeleton replacement, re-cut
//                                requests, the current shot's directory
//   ShotExportSettings.cpp       the export settings dialog
//   ShotManagementCommands.cpp   the remaining commands
//   recording/                   recording control, camera set-up, finishing
// Everything runs on the GUI thread except the scanner (DirectoryScannerThread)
// and the playback stream, which meet the panel only through the fields named
// in their own headers.
#include <QPoint>
#include <QTimer>

#include <atomic>
#include <functional>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/framework/CWPlugin.h"
#include "common/shot/ExportJobs.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/VellimThread.h"
#include "shotmanagement/DirectoryScannerThread.h"
#include "shotmanagement/PlaybackStream.h"

class ColorItemDelegate;
class QAbstractButton;
class QAction;
class QMenu;
class QModelIndex;
class QTreeWidgetItem;
class StarsItemDelegate;
class VideoRecorderThread;
struct ReceivedPoseRecord;
struct ShotManagementPanel;

using shotid_t = uint64_t;
using timestamp_t = int64_t;
using Shot_p = std::shared_ptr<Shot>;

class CWPluginShotManagement : public CWPlugin {
    Q_OBJECT
public:
    // Roles on column 0 of a tree item.
    static constexpr int SHOT_DATA_ROLE = Qt::UserRole;          // int: item kind
    static constexpr int SHOT_DATA_ID = Qt::UserRole + 1;        // shotid_t
    static constexpr int SHOT_DATA_ACTORS = Qt::UserRole + 2;    // skeleton paths joined by ";", or int 0
    static constexpr int SHOT_DATA_IMPORT = Qt::UserRole + 3;    // bool, on new-shot placeholders
    // Roles per cell.
    static constexpr int STARS_CELL_ROLE = Qt::UserRole + 20;    // 100 marks a star cell
    static constexpr int STARS_RATING_ROLE = Qt::UserRole + 21;  // rating 1..5
    static constexpr int STARS_CELL_MARK = 100;
    // On column 0 of a row whose drop-downs are made once the row is shown:
    // the kind mask they are made for.
    static constexpr int CELL_WIDGETS_ROLE = Qt::UserRole + 22;

    enum ItemKind { itemIsDir = 0, itemIsShot = 2, itemIsNewDir = 3, itemIsNewShot = 5 };

    // Column flag bits.
    static constexpr int COLUMN_EDIT_DIRS = 1;
    static constexpr int COLUMN_DIR_PROPERTY = 2;
    static constexpr int COLUMN_EDIT_SHOTS = 4;
    static constexpr int COLUMN_TAG_LIST = 8;

    explicit CWPluginShotManagement(CWInterface* interface);
    ~CWPluginShotManagement() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

    // Panel notifications (ShotManagementNotifications.cpp).
    void pluginAdded() override;           // registration finished
    void streamsDetected() override;       // cameras detected
    void calibrationChanged() override;
    void shotClosing() override;
    void shotChanged() override;
    void playbackFrameChanged() override;  // frame changed
    void paintOverlay(CentralWindow* viewport, QPainter* painter) override;
    // No part of the program announces new shot directories yet; a caller that
    // does lists the shot in the tree through this.
    void shotAdded(std::string path);

    // An item's kind and id from its column-0 roles (-1 and 0 without an item).
    static int itemKind(const QTreeWidgetItem* item);
    static shotid_t itemId(const QTreeWidgetItem* item);
    // The id of a directory or shot: the hash of its cleaned path.
    static shotid_t shotIdFromPath(const std::string& path);
    // A random uid: both 32-bit halves in 1 .. 2^31 - 1, bit 32 always set.
    static uint64_t newShotUid();

    struct CreatedDirectory {
        std::string name; // empty on failure
        std::string path;
        bool nameCleaned = false;
        std::string failure; // on failure: the folder tried and why it could not be made
    };
    // Creates the directory for a new directory or shot item below its parent's
    // directory, numbering the name when it is taken.
    CreatedDirectory createShotDirectory(const std::string& name, QTreeWidgetItem* item);
    // Turns a placeholder item into a new shot with its directory, meta.txt and
    // calibration file; the new id, or 0 on failure.
    shotid_t addShotItem(QTreeWidgetItem* item, const std::string& name, bool select);
    // Makes a new shot directory beside an existing entry and lists it right after
    // it (sub-sequence exports and recordings start from this). An empty name
    // takes the entry's text; name holds the final name afterwards. None when the
    // directory cannot be made (failure, when given, then says why). Without
    // withCalibration the directory stays empty (no camera.calib), so that a
    // scan does not take it for a shot yet.
    QTreeWidgetItem* createShotEntryAfter(QTreeWidgetItem* item, bool select, std::string& name,
                                          bool withCalibration = true, std::string* failure = nullptr);

    // Shot-list editing (ShotListEditing.cpp). deleteShotItem deletes an item,
    // its children and their directories (asking first when confirm is set);
    // false when anything stayed. moveShotDirectory renames a shot directory and
    // stores the shot's "Name" in its meta.txt; false, with the reason, when the rename failed or the
    // target exists, and then the shot keeps its path. initializeNewShot runs the
    // new-shot dialog for a freshly made shot item.
    bool deleteShotItem(QTreeWidgetItem* item, bool confirm);
    bool deleteShotDirectory(const std::string& path, shotid_t id);
    bool moveShotDirectory(shotid_t id, const std::string& from, const std::string& to, std::string* reason = nullptr);
    bool initializeNewShot(QTreeWidgetItem* item);

    // Columns and cells (ShotTreeColumns.cpp).
    void addColumn(std::string name, int position, int flags, std::vector<std::string> choices);
    int installColumnWidgets(QTreeWidgetItem* item, int kindMask);
    // What every row gets as it enters the list, however many there are: its
    // star cells take clicks at once, and its drop-downs (widgets, costly by
    // the hundred) are made when the row is first shown.
    void prepareColumnCells(QTreeWidgetItem* item, int kindMask);
    void updateItemColumns(QTreeWidgetItem* item, const std::map<std::string, std::string>& metaData);
    // The free-space text of the status bar for a number of free bytes.
    static QString freeSpaceText(uint64_t freeBytes);

    // Shot selection helpers (ShotManagementSelection.cpp).
    QTreeWidgetItem* findItemById(shotid_t id);
    QTreeWidgetItem* findShotItem(QTreeWidgetItem* item, shotid_t id);
    // True when the shot's "NeedsRetracking" reads as a nonzero number.
    bool needsRetracking(Shot& shot);
    // "CurrentFrame" (0 when absent, INT_MAX when unreadable) and
    // "DurationInFrames" (0 when absent or unreadable) of a shot's metadata.
    static int storedCurrentFrame(shotid_t id);
    static int storedDuration(shotid_t id);

    // ---- Exports (ShotExportCommands.cpp, ShotSubSequenceExport.cpp) ----
    // One shot of a batch export: its id, the folder to write into (empty: the
    // shot's own directory) and the prefix of every file name written.
    struct BatchExportJob {
        shotid_t id = 0;
        std::string directory;
        std::string prefix;
        // The shot's own directory, looked up when the job is made: the batch
        // thread never reads the panel's maps.
        std::string shotDirectory;
    };
    // Collects the jobs at and below a tree item and, on the top call, starts
    // the "Batch Export" thread (the context menu calls it with an empty
    // directory and prefix, no job list and top set).
    void batchExport(QTreeWidgetItem* item, QString directory, QString prefix, bool reExport,
                     std::vector<BatchExportJob>* jobs, bool top);
    // The export every job runs (common/shot/ExportJobs.h); tests put a
    // driver of their own here.
    using ExportDriver = ::ExportDriver;
    static ExportDriver& exportDriver();
    // "Re-Export" of any shot of the tree: the playback shot while it is shown
    // (nothing while it is not), any other shot opened afresh and exported into
    // its own directory.
    void reexportShot(shotid_t shotId);
    // Exports a shot that has just been saved and is about to close (the
    // interface's export after a save).
    void exportSavedShot(Shot_p shot);
    // What the interface calls after a save: exportSavedShot while the panel lives.
    std::function<void(Shot_p shot)> exportAfterSaveHook();
    // The number of running export threads, as the main window reads it.
    Q_PROPERTY(int runningExports READ runningExportCount)
    int runningExportCount() const { return runningExports.load(); }
    // Exports (of any job) waiting for a folder another export writes into.
    static int exportsWaitingForFolder();
    // What the export threads know of the panel: its counter and its
    // interface, for as long as the panel lives.
    struct ExportLink;
    struct ExportLinkOwner {
        explicit ExportLinkOwner(CWPluginShotManagement* panel);
        ~ExportLinkOwner();
        std::shared_ptr<ExportLink> link;
    };
    ExportLinkOwner exportLink{this};
    // Tells the user that an export they started failed: a warning box over
    // the main window (queued to the GUI thread; the caller does not wait)
    // with what failed and the lines the writers logged about it, which name
    // the files and the reasons. Nothing is shown once the panel is gone or
    // when it has no interface; the log holds it all the same.
    static void tellExportFailure(const std::shared_ptr<ExportLink>& link, const std::string& title,
                                  const std::string& what, const std::vector<std::string>& reasons);
    // Runs fn on the GUI thread with the panel, when it is still there
    // (queued; the caller does not wait).
    static void onPanelLater(const std::shared_ptr<ExportLink>& link,
                             std::function<void(CWPluginShotManagement& panel)> fn);

private:
    struct SingleExport;
    // Starts an "Export" thread for one shot.
    std::shared_ptr<VellimThread::HandleHolder> startSingleExport(SingleExport job);
    // Bodies of the "Export" and "Batch Export" threads.
    static void runShotExport(std::shared_ptr<ExportLink> link, SingleExport job);
    static void runBatchExport(std::shared_ptr<ExportLink> link, ExportDriver driver,
                               std::vector<BatchExportJob> jobs);

public:
    // ---- end of exports ----

    // ---- Context menu and export tools (ShotContextMenu.cpp, ShotExportTools.cpp) ----
    // Queues every shot at or below an item for the post-processing list.
    void queueBatchTask(QTreeWidgetItem* item, int questType);
    // The active shot's directory, "." when it has none.
    std::string currentShotDirectory();
    // The context menu of a tree item for a right click at p (viewport
    // coordinates of the tree), parented to the tree; every entry runs its
    // command when triggered. The caller deletes it.
    QMenu* buildContextMenu(QTreeWidgetItem* item, QPoint p);
    // "Delete" of the context menu: asks first; only a yes releases the shot
    // being played back (when it is the item or lies below it), moves the
    // selection on and deletes.
    void deleteFromContextMenu(QTreeWidgetItem* item);
    // Whether the item may be deleted: refused (with a message) while it is
    // being recorded, otherwise the user is asked.
    bool confirmShotDeletion(QTreeWidgetItem* item);
    // "Re-Import from Original Shot": queues the re-cut of one cut shot.
    void requestRecut(QTreeWidgetItem* item);
    // A tree entry's shot opened from its directory into a new shot; none
    // (with a warning) when it cannot be opened.
    Shot_p openEntryShot(shotid_t id);
    // ---- end of context menu and export tools ----

    // ---- Sub-sequence export (ShotSubSequenceExport.cpp) ----
    // One cut, resolved on the GUI thread and handed to the "Export SubSequence"
    // thread, which touches nothing of the panel: the directories come with it.
    struct SubSequenceJob {
        Shot_p shot;          // keeps a recorded source alive; empty for the live shot
        Shot* source = nullptr;
        int in = 0;           // first frame copied
        int out = 0;          // last frame copied, inclusive
        shotid_t newId = 0;
        std::string newDirectory;
        std::string stagingDirectory; // where the cut is built until it is whole
        std::string sourceDirectory;
        ExportDriver driver;  // taken when the job is made
        std::shared_ptr<ExportLink> link; // where a failure is told
    };
    // Body of the "Export SubSequence" thread: the camera streams copied chunk by
    // chunk, meta.txt, calibration, actors, motion and annotations of the range,
    // then the export of the new shot under a claim of its folder (skipped,
    // with a warning naming the cameras, when a video could not be cut or came
    // out short).
    static void runSubSequenceExport(SubSequenceJob job);
    // A cut whose write the system refused: its staging folder and its row go,
    // and the box names the file and the reason.
    static void refusedCut(SubSequenceJob& job, const std::string& file, const std::string& reason);
    static void queueDropCutEntry(const SubSequenceJob& job);
    // Removes a cut's row and, while it is empty, its reserved folder.
    void dropCutEntry(shotid_t id, const std::string& folder);
    // ---- end of sub-sequence export ----

    // Members, in declaration order.
    std::string projectDirectory;
    std::vector<std::string> columnNames;
    std::vector<int> columnFlags;
    std::vector<std::vector<std::string>> columnChoices;
    DirectoryScannerThread scanner;
    QTimer scanTimer;
    bool editPending = false;
    QTreeWidgetItem* recordingItem = nullptr;
    int recordingStartFrame = 0;
    int64_t recordingStartTime = 0;
    int64_t recordingStopTime = 0;
    std::vector<VideoRecorderThread*> recorderThreads;
    QTreeWidgetItem* recordTargetItem = nullptr;
    VellimMutex poseQueueMutex;
    std::list<std::shared_ptr<ReceivedPoseRecord>> poseQueue;
    QTimer recordingTimer;
    std::unordered_set<shotid_t> expandedDirIds;
    std::vector<QTreeWidgetItem*> pendingWidgetItems;
    int rangeAnnotationStart = -1;
    std::atomic<int> runningExports{0};
    // What each recording's "Export" thread ended with, for the GUI thread's
    // recordedShotWritten (the thread hands it over under this lock, not in
    // the queued call).
    struct RecordedShotResult {
        bool written = false, exported = false;
        std::string path;
    };
    VellimMutex recordedShotsMutex;
    std::vector<RecordedShotResult> recordedShotResults;
    std::unordered_map<shotid_t, std::string> shotPaths;
    std::unordered_map<uint64_t, shotid_t> shotIdsByUid;
    // playing, playbackStartTime, playbackStartFrame and the loop state, shared
    // with the "PlaybackStream" thread, and that thread's handle.
    PlaybackControl playback;
    QTimer playbackTimer;
    double playbackSpeed = 1.0;
    QTimer tickScaleTimer;
    QMenu* shotMenu = nullptr;
    QMenu* projectMenu = nullptr;
    StarsItemDelegate* starsDelegate = nullptr;
    ColorItemDelegate* colorDelegate = nullptr;
    std::unique_ptr<ShotManagementPanel> form;
    // One merge step of a scan adopts subtrees until this much time has passed.
    int64_t mergeSliceMicroseconds = 70000;

signals:
    void receivedPoseSignal();
    void canEnablePlayback(bool yes);

public slots:
    void switchToPlayback(bool yesPlayback);
    void showSettings();
    void record();
    void jumpStart();
    void jumpEnd();
    void stepLeft();
    void stepRight();
    void stop();
    void increasePlaybackSpeed();
    void decreasePlaybackSpeed();
    void jumpNextMarker();
    void jumpPreviousMarker();
    void findShot();
    void previousShot();
    void nextShot();
    void stopRecording();
    void editAnnotation();
    void editRangeAnnotation();
    void deleteAnnotation();
    void updateAnnotations();
    void setInPoint();
    void setOutPoint();
    void scanRemoteTakes();
    void reexportCurrentShot();
    void browseForFolder();
    void play(bool wasPlaying = false);
    void enablePlaybackRepeat(bool yes);
    bool findAndSelectShotById(shotid_t id);
    shotid_t selectShot(QString shot);
    bool reloadPlaybackShot();
    shotid_t copyShotByName(std::string shotName, std::string newShotName);
    bool deleteShotByName(QString shotName);
    timestamp_t startRecording(bool recordVideos, bool recordMotion);
    bool loadShot(shotid_t id);
    // Tells the user what the open did with an interrupted save of the shot.
    void showInterruptedSave(const std::string& text);
    int getCurrentFrame();
    bool setCurrentFrame(int frame);
    void exportDNNTrainingDataForFrame(int frame);
    void scanProject(QString folder);
    void setMinimalMode(bool on = true);
    void playbackPositionChanged(int pos);
    // Shows the frame of the active shot again (after an edit of its poses);
    // false, doing nothing, when the active shot is the live shot.
    bool refreshPlaybackPosition(int frame);
    void exportSubSequence(Shot_p shot);
    void exportVideo(Shot_p shot);
    void exportShotTo(shotid_t shotId);
    std::shared_ptr<VellimThread::HandleHolder> exportShot(Shot_p shot = Shot_p(), std::string path = std::string());

private slots:
    void recordedShotWritten();
    void updateTickScale();
    void recordingUpdate();
    void receivedPoseSlot();
    void toggleShowLiveShot();
    void playbackUpdate();
    void recordActorsOrVideo();
    void scanUpdate();
    void finishedScanning();
    void resetSkeletonToOriginal();
    void replaceSkeleton();
    void addDirectory();
    void stoppedRecording(shotid_t id);
    void beginEditShotList(QTreeWidgetItem* twi, int column);
    void editShotList(QTreeWidgetItem* twi, int column, bool changed);
    void columnChanged(int logical);
    void selectionChanged(QTreeWidgetItem* newTWI, QTreeWidgetItem* oldTWI);
    void dropDownChanged(QString str);
    void starRatingChanged(const QModelIndex& index, int rating);
    void keyPressed(int key, Qt::KeyboardModifiers modifiers);
    void openContextMenu(QPoint p);
    void openHeaderContextMenu(QPoint p);
    void showFreeSpace(bool show);
    void exportMetaDataAsCSV(QTreeWidgetItem* parent);
    void importMetaDataFromCSV(QTreeWidgetItem* parent);
    void itemExpanded(QTreeWidgetItem* item);
    void itemCollapsed(QTreeWidgetItem* item);
    void menuSelected(QAction* action);
    void searchChanged(QString search);
    void timeLimitToggled(bool on);
    void timeLimitChanged(double v);
    void addShot(bool import = false);

private:
    // The six transport controls on, the shot menu on the menu button.
    void enablePlaybackControls();
    // The marker dialog over the active shot (ShotManagementTimeline.cpp).
    void runMarkerDialog(int startFrame, int endFrame);
    void setupColumns();
    // The rows first..last below parent have entered the list (with their subtrees).
    void rowsEnteredList(const QModelIndex& parent, int first, int last);
    // The drop-downs of a shown row that was waiting for them.
    void makeShownRowWidgets(QTreeWidgetItem* item);
    QTreeWidgetItem* makeRootItem(bool withIconAndActors);
    void colorRootItem(QTreeWidgetItem* root, bool readable);
    void storeExpandedDirs();
    // Stores the entry's value of one key in the shot's meta.txt: the file is
    // read afresh and only that key's line changes (another program's or
    // another copy's edits of the file stay). When it cannot be written the
    // list's cells of the key show the file's value again and a warning box
    // names the file and the reason; false then.
    bool writeShotMetaData(shotid_t id, const std::string& key);
    // A modal warning box over the panel (the interface's, when there is one).
    void showPanelWarning(const QString& title, const QString& text);
    // Selects the parent of a placeholder, which removes the placeholder.
    void discardPlaceholder(QTreeWidgetItem* twi);
    // Stops and deletes one recorder thread (recording/RecordingControl.cpp).
    static void destroyRecorderThread(VideoRecorderThread* thread);
    // Recording (recording/): the sync devices at the start time, the camera
    // recordings and recorder threads, the body of the "Export" thread.
    void startSyncDevices();
    void setupCameraRecordings(Shot& live, shotid_t id, int64_t startTime);
    static void writeRecordedShot(CWPluginShotManagement* panel, shotid_t id, std::string path,
                                  ExportDriver driver);
};
