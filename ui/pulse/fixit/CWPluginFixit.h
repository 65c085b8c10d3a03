#pragma once
// The fixit panel: nine rotations of a tracked actor corrected by hand at the
// current playback frame. Each slider writes its angle into the frame's pose
// and leaves a "Fixit <name> <degrees>" annotation that records the
// correction; its reset button puts the slider back and removes the
// annotation (the pose keeps the corrected value).
#include <array>
#include <memory>

#include "common/framework/CWPlugin.h"

class QComboBox;
class QToolButton;
class Shot;
class VellimSlider;

class CWPluginFixit : public CWPlugin {
    Q_OBJECT
public:
    explicit CWPluginFixit(CWInterface* interface);
    ~CWPluginFixit() override;

    static constexpr int CORRECTIONS = 9;

    void onActivated() override;
    void shotChanged() override;
    // Takes the playback shot and lists its actors.
    void fillActors();

    std::shared_ptr<Shot> fixitShot;
    int fixitActorId = -1;
    // The frame of the last edit; -1 after every actor choice.
    int fixitEditedFrame = -1;
    int fixitModified = 0;
    QComboBox* actorBox = nullptr;
    std::array<VellimSlider*, CORRECTIONS> sliders{};
    std::array<QToolButton*, CORRECTIONS> resetButtons{};
    std::array<double, CORRECTIONS> fixitResetValues{};

public slots:
    void skeletonSelected(int index);
    void rotationChanged(double rotation);
    void resetSlider();
    void exportTrainingData();

private:
    // Annotations and playback position of the shot panel shown anew; false
    // when there is no shot panel.
    bool refreshShotPanel(int frame);
};
