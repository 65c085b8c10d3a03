#pragma once
// The rigid-object detection panel: creates six-dof object skeletons with a
// ring of markers, loads and saves them, adds them as actors of the live shot,
// keeps the detection settings a marker detector reads, and runs a three-tick
// training countdown during which the detector learns the object's layout.
//
// The detector is not part of this program: one may be installed (tests
// install a double); without it the last countdown tick signals the training
// semaphore itself, since the GUI waits on it.
#include <QTimer>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "common/framework/CWPlugin.h"
#include "core/misc/VellimMutex.h"
#include "core/skeleton/SkeletonTypes.h"
#include "opt/markerset/MarkerSetRegistry.h"

class QAbstractButton;
class QComboBox;
class QDoubleSpinBox;
class QPushButton;
class QSpinBox;
class Skeleton;
class CWPluginDetection;

// What a marker detector does at the end of a training countdown; it must
// signal the panel's trainingSemaphore (from any thread) once it has learnt.
class RigidObjectDetector {
public:
    virtual ~RigidObjectDetector() = default;
    virtual void trainingCountdownEnded(CWPluginDetection& panel) = 0;
};

struct DetectionSettings {
    float maxRotation = 0;     // fraction of a turn per frame
    float angleTolerance = 0;  // fraction of a turn
    float distanceTolerance = 0;
    float minimumMatch = 0;
    int32_t minimumMarkers = 0;
    int32_t lostFrames = 0;
    float markerSize = 0;
    float maxMovementSpeedSquared = 0;
};

class CWPluginDetection : public CWPlugin {
    Q_OBJECT
public:
    explicit CWPluginDetection(CWInterface* interface);
    ~CWPluginDetection() override;

    // The object skeleton: six chained joints driven by translate_x/z/y
    // (factor 1000) and rotate_y/x/z (factor 3), k markers on a 100 mm ring.
    static std::shared_ptr<Skeleton> makeObjectSkeleton(const std::string& name, int markers);

    std::vector<std::shared_ptr<Skeleton>> objectSkeletons;
    std::shared_ptr<Skeleton> currentObjectSkeleton;
    std::shared_ptr<RigidObjectDetector> detector;

    QComboBox* skeletonBox = nullptr;
    QAbstractButton* trainButton = nullptr;
    QPushButton* createButton = nullptr;
    QPushButton* loadButton = nullptr;
    QPushButton* saveButton = nullptr;
    std::array<QDoubleSpinBox*, 4> fractionSpins{};
    std::array<QSpinBox*, 2> countSpins{};
    QDoubleSpinBox* sizeSpin = nullptr;
    QDoubleSpinBox* speedSpin = nullptr;
    QTimer trainingTimer;

    int trainingCountdown = -1;
    VellimSemaphore trainingSemaphore{0};
    VellimMutex detectorLock; // detectedMarkers and the training members
    std::vector<Float3> detectedMarkers;
    std::array<FloatMatrix, 2> trainingMatrices;
    int trainingMarkerCount = 0;
    int trainingFrames = 0;
    VellimMutex settingsLock; // detectionSettings, the current skeleton's change, the registry
    DetectionSettings detectionSettings;
    markerSetRegistry markerSets;
    std::shared_ptr<std::vector<Float3>> lastDetection;
    int lastDetectionCount = 0;

public slots:
    void loadSkeleton();
    void createSkeleton();
    void saveSkeleton();
    void trainRigidObject();
    void updateTrainingCountDown();
    void updateMaximumMovementSpeed(double speed);
    void settingsChanged();
    void selectedSkeletonChanged(int index);

private:
    void setStatus(const QString& text);
    void announceCurrent();
};
