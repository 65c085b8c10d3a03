#pragma once
// The tracking panel "track": the actors of the shown shot in a list with
// their modes, the default snap skeletons, the tracking and filter options,
// IMU attachments, and offline tracking of a recorded shot through the
// process-wide real-time node graph.
//
// The panel registry does not create it; other code finds it as the panel
// named "track" and reaches its slots by name (queued from the plug-in
// exports, directly from the device panels).
//
// Threads: the four tracking callbacks run on the tracking thread; they only
// queue results under poseQueueLock and emit queued signals. Everything else
// runs on the GUI thread.
#include <QListWidget>
#include <QTimer>
#include <QVariantList>

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/framework/CWPlugin.h"
#include "common/shot/Shot.h"
#include "core/misc/VellimMutex.h"
#include "core/tracking/TrackingNodes.h"
#include "core/tracking/TrackingParameters.h"
#include "opt/actorinit/ActorInitializationTypes.h"
#include "common/tracking/ActorInitializationLive.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSpinBox;
class Skeleton;
class SkeletonState;
class VellimItemDelegate;
struct trackingRunOptions;

using Skeleton_p = std::shared_ptr<Skeleton>;
using ActorScalingResultBuffer_p = std::shared_ptr<ActorScalingResultBuffer>;

// The actor list: a skeleton file dropped onto a row (or onto empty space)
// arrives as the text "<signed actor id>;<path>" under the skeleton mime type
// and is handed to the panel's drop handler.
class TrackingActorList : public QListWidget {
    Q_OBJECT
public:
    static constexpr const char* SKELETON_MIME_TYPE = "x-application/skeleton";
    using QListWidget::QListWidget;
    // Answers whether the drop was taken.
    std::function<bool(int id, QString& path)> onSkeletonDropped;
    // Splits "<id>;<path>"; false for any other text.
    static bool parseDrop(const QString& text, int& id, QString& path);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

// The widgets of the panel, by the settings they mirror.
struct TrackingPanelForm {
    QWidget* root = nullptr;
    QComboBox* defaultSkeletons = nullptr;
    QComboBox* quickScaling = nullptr;
    QLabel* skeletonDescription = nullptr;
    QGroupBox* skeletonOptions = nullptr; // the four built-in options
    QCheckBox *withFace = nullptr, *withFingers = nullptr, *withRibs = nullptr, *withTwistBones = nullptr;
    TrackingActorList* characters = nullptr;
    QLabel* scalingStatus = nullptr;
    QPushButton *trackBackward = nullptr, *trackForward = nullptr, *optimizeFrame = nullptr,
                *search = nullptr;
    QCheckBox* continuousSearch = nullptr;       // "tracking/alwaysSearch"
    QCheckBox* deleteStoppedSkeletons = nullptr; // "tracking/deleteStoppedSkeletons"
    QSpinBox* maxActors = nullptr;               // "tracking/maxNumSkeletons"
    QDoubleSpinBox *minPersonHeight = nullptr, *maxPersonHeight = nullptr;                      // centimetres
    QDoubleSpinBox *searchAreaX = nullptr, *searchAreaZ = nullptr, *searchAreaRadius = nullptr; // metres
    QDoubleSpinBox* searchOrientation = nullptr;                                                // degrees
    QCheckBox *useSearchOrientation = nullptr, *searchAreaLocked = nullptr;
    QSpinBox* numScalingPoses = nullptr;
    QCheckBox* symmetricColoring = nullptr;
    QComboBox* trackingPreset = nullptr;
    QCheckBox *useFloor = nullptr, *useFloorRetracking = nullptr, *useARTags = nullptr,
              *useFailureRecovery = nullptr;
    QComboBox *liveFloorContactPreset = nullptr, *offlineFloorContactPreset = nullptr;
    QCheckBox* useLiveFilter = nullptr;
    QDoubleSpinBox *liveFilterMinCutoff = nullptr, *liveFilterBeta = nullptr;
    QCheckBox* liveFilteringDofs = nullptr;
    QGroupBox* postProcessingFilter = nullptr;
    QComboBox* offlineFilterType = nullptr;
    QLabel *butterworthCutoffLabel = nullptr, *adaptiveBetaLabel = nullptr, *adaptiveMaxCutoffLabel = nullptr,
           *adaptiveMinCutoffLabel = nullptr;
    QDoubleSpinBox *butterworthCutoff = nullptr, *adaptiveBeta = nullptr, *adaptiveMaxCutoff = nullptr,
                   *adaptiveMinCutoff = nullptr;
    QCheckBox* offlineFilteringDofs = nullptr;
    QCheckBox* enableTrackingBounds = nullptr;
    QDoubleSpinBox *volumeCenterX = nullptr, *volumeCenterZ = nullptr, *volumeExtentX = nullptr,
                   *volumeExtentZ = nullptr, *volumeHeight = nullptr; // centimetres
    void setupUi(QWidget* form);
};

// An IMU fixed to a joint of an actor, as the panel keeps it.
using imuAttachment_t = imuAttachment;

// One scaling or recolouring job for the real-time graph's scaling node.
struct scalingRequest_t {
    int actorId = -1;
    std::vector<float> pose;
    // Poses collected by a snap; null for a plain rescale or recolour.
    std::shared_ptr<multiposeData_t> snappedPoseData;
    multiposeParameters parameters;
    std::shared_ptr<Skeleton> instrument;
};

class QMenu;
class QAction;

class CWPluginTracking : public CWPlugin {
    Q_OBJECT
    // The meshes offered for actors: [display name, OBJ path] per entry, in
    // list order (the OBJ files of the data folder's "meshes" folder).
    Q_PROPERTY(QVariantList characterMeshes READ characterMeshes)
public:
    using VectorXf = std::vector<float>;
    // Item data role of an actor row's id; the "<drag new skeleton>" row holds -1.
    static constexpr int ACTOR_ID_ROLE = Qt::UserRole + 10;
    static constexpr int SEARCH_ROW_ROLE = Qt::UserRole + 11;
    // The highlighted search area on the cameras' pictures.
    static constexpr int SEARCH_AREA_REGION = 10;

    explicit CWPluginTracking(CWInterface* interface);
    ~CWPluginTracking() override;

    bool isInteractive() override { return true; }
    bool inToolbar() override { return true; }
    void shotChanged() override;
    using CWPlugin::skeletonChanged;

    QVariantList characterMeshes() const;

    TrackingPanelForm ui;

    // ---- the shot the panel works on: the one the user sees
    static std::shared_ptr<Shot> currentShot();

    // ---- tracking parameters
    trackingParameters& getTrackingParameters(trackingParameters& out);
    void applyTrackingParameters(bool updateSkeletons, bool updateGloves, bool setImuAttachments, int skelId,
                                 const VectorXf* injectPose);

    // ---- default snap skeletons
    std::shared_ptr<Skeleton> getDefaultSnapSkeleton(int i);
    void buildBuiltinSkeleton();
    static void loadResourceSkeleton(Skeleton& skeleton, std::vector<float>& pose,
                                     const QString& skeletonPath, const QString& dofsPath);
    void attachMarkerSet(int actorId, QString name);
    // Saves to the first free "<base>_NNN" beside path; an empty path asks the
    // user. Answers the base path written ("" when nothing was saved).
    std::string saveActor(int actorId, std::string path);
    // The base path saveActor would choose for a non-empty path.
    static std::string nextFreeActorPath(const std::string& path);

    // ---- actors and their modes
    void applyActorMode(Shot* shot, int id, int mode);
    QImage makeColorIcon(int id);
    void updateActorList();
    void updateActorIcons();
    void updateSearchAreaOverlay();
    void updateSearchTimer();
    void getSearchArea(float area[4], float& heading);
    static void placeSkeletonAt(Skeleton& skeleton, VectorXf& pose, float x, float z, float headingInRad);
    void followPersonCamera(int actorId);

    // Whether the image energy has a device to run on. The CPU core scores
    // images wherever no GPU is usable, so it always has one in this build;
    // tests replace the answer.
    static std::function<bool()> imageEnergyHasDevice;
    // The scaling status, one entry per actor being scaled; by default the
    // graph's status. Tests replace it.
    static std::function<void(std::vector<ActorScalingProgress>&)> scalingStatusSource;
    // Runs the actor menu at the global position and answers the chosen
    // action (null: none); by default QMenu::exec. Tests replace it.
    static std::function<QAction*(QMenu& menu, const QPoint& globalPos)> menuRunner;

    // ---- snapping and scaling
    // Queues the job at the graph's scaling node. A job the graph cannot take
    // (nothing tracking) is dropped with a warning and the actor is put back
    // into modeOnDrop; answers whether it was queued.
    bool requestScaling(scalingRequest_t request, Shot* shot, int modeOnDrop = ACTOR_MODE_TRACKING);
    // Starts offline tracking forward unless a run is going on (pressing the
    // button during a run would stop it).
    void startForwardWhenIdle();
    // Positions (mm) of joint 5 of the actors being scaled or tracked, in ascending id order.
    std::vector<ActorInitializationLive::Position> trackedActorPositions();
    void connectLiveInitializer(ActorInitializationLive* live);
    // Gives the actor the retargeting target and tells the panels.
    void setActorTarget(int id, int target);

    // ---- members in declaration order
    int callbackId = -1;
    QTimer searchTimer;
    VellimMutex poseQueueLock;
    std::list<trackingOutput_t> poseQueue;
    bool searching = false;
    std::vector<std::string> defaultSnapSkeletonPaths;
    std::vector<std::shared_ptr<Skeleton>> defaultSnapSkeletons;
    std::vector<VectorXf> defaultSnapPoses;
    // Skeleton and pose of the next snap.
    std::shared_ptr<Skeleton> nextSnapSkeleton;
    VectorXf nextSnapPose;
    std::shared_ptr<Skeleton> guitarSkeletonRighty, guitarSkeletonLefty, violinSkeleton;
    VellimItemDelegate* characterButtonDelegate = nullptr;
    std::vector<imuAttachment_t> imuAttachments;
    std::map<uint64_t, int> gloveAssignments;
    std::map<uint64_t, std::shared_ptr<SkeletonState>> gloveStates;
    std::vector<std::string> markerSetNames;
    std::vector<std::pair<QString, QString>> meshList;
    std::vector<int> trackedActorIds;
    int trackingFirstFrame = 0, trackingLastFrame = 0;
    // Set while updateActorList tells the other panels of a shot change.
    bool notifyingShotChange = false;
    int64_t lastCameraSwitchTime = 0;
    // The shot of the running offline run, held while the graph tracks it.
    std::shared_ptr<Shot> trackedShot;
    // The scaling status label's rotation through several jobs.
    int statusLastId = -1, statusCounter = 0;

signals:
    void errorDuringTrackingSignal(QString error_message);
    void finishedTrackingSignal();
    void receivedPoseSignal(trackingOutput_t to);
    void actorScalingSignal(ActorScalingResultBuffer_p asrb);

public slots:
    void refresh() override;
    void refreshUI();
    void updateParameters(bool updateSkeletons = false, int skelId = -1,
                          const VectorXf* injectPose = nullptr);
    void setActorHeightRange(float minHeightInMM, float maxHeightInMM);
    void snapSkeleton(float x, float z, float radius, float headingInRad, QString skelName,
                      bool quickScaling);
    void snapObjectToActor(int actorId, int objectActorId,
                           ActorInitializationLive::SnapParameters::SnapType snapType,
                           Skeleton_p objectSkel = nullptr);
    void startTracking(int id, float x, float z, float headingInRad);
    void rescaleSkeleton(int id);
    void recolorSkeleton(int id, Shot::SkeletonMode status, bool updateColors);
    void rescaleFromFBX(int id, bool finetune);
    void setStatus(int id, Shot::SkeletonMode status);
    void removeActor(int id);
    bool isSearching();
    void detachIMU(uint64_t imuId);
    bool attachIMUToSkeletonAndJoint(uint64_t imuId, int skelId, std::string joint, std::string stopJoint,
                                     bool callSetTrackingParameters = true);
    void attachAllIMUsToSkeleton(int skelId);

private slots:
    void updateParametersAndRestart(bool updateSkeletons = false);
    void updateActorInitializationSettings();
    void updateTrackingVolumeExtent();
    void skeletonChanged();
    bool droppedSkeleton(int id, QString& path);
    void showContextMenu(QPoint pos);
    void quickScalingChanged();
    void updateActorInitializationStatus();
    void finishedTrackingSlot();
    void receivedPoseSlot();
    void actorScalingSlot(ActorScalingResultBuffer_p asrb);
    void errorDuringTrackingSlot(QString error_message);
    void startSearching();
    void startSearchingDelayed();
    void trackForwardClicked();
    void trackBackwardClicked();
    void optimizeClicked();
    void personHeightRangeChanged();
    void rerunPostFilter();
    void tryToSnap();
    void snappedSkeleton(int id, shotid_t shotId, Skeleton_p skel, multiposeData_t snappedPoseData);
    void printStatistics();
    void renameActor(QListWidgetItem* item);
    void clickedCharacterButton(int button, QModelIndex mi);

private:
    // Writes one tracking result into the shot.
    void applyResult(Shot& shot, const trackingOutput_t& result);
    void poseCallback(trackingOutput_t& result);
    void actorScalingCallback(std::shared_ptr<ActorScalingResultBuffer> result);
    void finishedCallback();
    void errorCallback(const std::string& message);
    // Replaces the panel's registration at the graph by a new one.
    void registerTrackingCallbacks();
    // Shows the warning box and answers false when the image energy has no device.
    bool checkComputeDevice();
    // Starts an offline run over first..last; true when the graph took it.
    bool startOfflineRun(int first, int last, trackingRunOptions options);
    // Ends the running offline run at once: the loop is finished, queued
    // results are dropped, buttons and the active flag are restored.
    void stopOfflineRun();
    void restoreTrackingButtons();
    void loadWidgetValues();
    void connectWidgets();
    void fillDefaultSkeletonFiles();
    void fillMeshList();
    void updateOfflineFilterWidgets();
};
