#pragma once
// The post-processing panel: it works off the process-wide post-processing
// queue one entry at a time (a job thread per entry: retrack, rescale, replace
// skeleton, recut, exports), shows the queue as a list with a progress bar on
// the running row, and keeps the parameters of the retracking, rescaling and
// recutting jobs in the settings store.
//
// Everything here runs on the GUI thread. The panel holds at most one job; a
// job reports on its queue entry, and its thread's end brings the panel back
// through finishedBatchProcessing, which goes on with the next waiting entry
// only after a job that ended Finished.
#include <QImage>
#include <QListWidgetItem>
#include <QModelIndex>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/framework/CWPlugin.h"
#include "common/shot/BatchProcessingList.h"

class BatchTask;
class Character;
class FoldableGroupBox;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QListWidget;
class QPushButton;
class QSpinBox;
class VellimItemDelegate;
class trackingParameters;

// A row of the queue list. Rows sort by the text of the data role that the
// panel's sort mode names, ignoring letter case.
class RetrackListWidgetItem : public QListWidgetItem {
public:
    using QListWidgetItem::QListWidgetItem;
    bool operator<(const QListWidgetItem& other) const override;
};

class CWPluginPostProcessing : public CWPlugin {
    Q_OBJECT
public:
    // Data roles of a row.
    static constexpr int SHOT_ID_ROLE = 257;
    static constexpr int BASE_NAME_ROLE = 258;
    static constexpr int PATH_ROLE = 259;
    static constexpr int POSITION_ROLE = 260;
    static constexpr int ENTRY_ID_ROLE = 261;
    static constexpr int TASK_TYPE_ROLE = 262;
    // Sort modes: the role the rows sort by, minus 256.
    static constexpr int SORT_BY_NAME = 2;
    static constexpr int SORT_BY_PATH = 3;
    static constexpr int SORT_BY_TIME_ADDED = 4;
    // How the list is sorted; one mode for the whole process.
    static int batchSortMode;

    explicit CWPluginPostProcessing(CWInterface* interface);
    ~CWPluginPostProcessing() override;

    // The tracking parameters handed to the tracking jobs.
    trackingParameters& getTrackingParameters(trackingParameters& out);
    // Loads the character for skeleton replacement; false (members unchanged
    // or cleared on an exception) when it cannot be read.
    bool loadReplacementCharacter(const std::string& path);
    // The rescaling job's search request: centre and radius in millimetres,
    // the heading in radians in [0, 2 pi), FLT_MAX when no heading is used.
    std::array<float, 4> searchAreaRequest() const;
    float searchOrientationRequest() const;
    // A heading in degrees as radians in [0, 2 pi).
    static float headingRadians(double degrees);

    // Makes the job of a queue entry in place of the built-in one (tests); a
    // null answer falls back to the built-in job of the entry's task type.
    std::function<std::shared_ptr<BatchTask>(const BatchProcessingList::Entry&)> taskFactory;

signals:
    void errorDuringTrackingSignal(QString error_message);
    void finishedTrackingSignal();

public slots:
    void refresh() override;
    void refreshUI() {}
    void processBatchList();

private slots:
    void finishedBatchProcessing();
    void updateBatchList();
    void processBatchListButton(int button, QModelIndex index);
    void batchListItemDoubleClicked(QListWidgetItem* item);
    void parametersChanged();
    void updateProgress();
    void batchListContextMenu();
    bool browseForSkeleton();

public:
    // Widgets and state, reached by the tests as a user's view would be.
    QListWidget* batchList = nullptr;
    VellimItemDelegate* batchListDelegate = nullptr;
    QListWidgetItem* runningItem = nullptr;
    std::string runningItemText;
    QImage progressImage;

    std::shared_ptr<BatchTask> currentTask;
    // The queue entry the current job works on, to find its row and entry
    // again after the list has been sorted.
    uint64_t currentShotId = 0;
    int32_t currentTaskType = -1;

    QPushButton* processButton = nullptr;
    FoldableGroupBox* retrackingSection = nullptr;
    QComboBox* retrackingModeBox = nullptr;
    QDoubleSpinBox *searchAreaX = nullptr, *searchAreaZ = nullptr, *searchAreaRadius = nullptr;
    QDoubleSpinBox* searchOrientation = nullptr;
    QCheckBox* useSearchOrientation = nullptr;
    QSpinBox* numScalingPosesBox = nullptr;
    QComboBox* trackingPresetBox = nullptr;
    QCheckBox* useFloorBox = nullptr;
    FoldableGroupBox* postFilterSection = nullptr;
    QComboBox* filterTypeBox = nullptr;
    QDoubleSpinBox* butterworthCutoff = nullptr;
    QLabel* butterworthCutoffLabel = nullptr;
    QDoubleSpinBox *adaptiveMinCutoff = nullptr, *adaptiveMaxCutoff = nullptr, *adaptiveBetaMeters = nullptr,
                   *adaptiveDCutoff = nullptr;
    QLabel *adaptiveMinCutoffLabel = nullptr, *adaptiveMaxCutoffLabel = nullptr, *adaptiveBetaMetersLabel = nullptr,
           *adaptiveDCutoffLabel = nullptr;
    QComboBox* floorContactPresetBox = nullptr;
    QCheckBox *reImportMotions = nullptr, *reImportCalibration = nullptr, *reImportAnnotations = nullptr,
              *reImportVideos = nullptr;
    QLabel* replacementLabel = nullptr;
    std::shared_ptr<Character> replacementCharacter;
    std::vector<float> replacementDofs;

private:
    void buildForm();
    void loadWidgetValues();
    void connectWidgets();
    // Button "Process", no "batch processing" button, default status bar.
    void showIdle();
    // Takes the first waiting entry and starts its job: the Process button
    // and the step after a finished job or a loaded skeleton.
    void processNextEntry();
    // The built-in job of the entry's task type; null when the type has none
    // or the replacement character is missing (the panel is then idle).
    std::shared_ptr<BatchTask> makeTask(const BatchProcessingList::Entry& entry, bool& abandon);
    // Stops the current job, waits for its thread and drops it.
    void stopCurrentTask();
    // Whether the row shows the entry the current job works on.
    bool isCurrentTaskRow(const QListWidgetItem* item) const;
};
