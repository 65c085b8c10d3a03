#pragma once
// The face panel: for every actor of the active shot whose skeleton carries the
// 52 face blend-shape dofs ("..._bs"), one face view (FaceWidget) in the main
// window's data pane, driven by activation = dof value x scale + offset
// (capped at 2). The scale and the offset of each shape are the factor and the
// offset of the joint that the shape's dof drives, so they travel with the
// skeleton into its files; the selected actor's are edited with one value
// slider (scale x 100) and one offset box per shape, and the scales are also
// kept in the settings store per face model ("tracking/faceScales" for the
// built-in model, "tracking/faceScales<file id>" for one loaded from a file).
//
// Shapes are indexed 0..51 in one fixed order (faceShapes()); the same index
// selects the slider, the offset box, the record's entries and the
// activation handed to the face view.
//
// A skeleton has the face dofs when Skeleton::hasBlendShapes says so (at least
// 52 dofs, exactly 52 of them named "..._bs").
//
// Everything runs on the GUI thread except poseCallback, which the tracking
// graph calls on its own thread; it only emits receivedPoseSignal, which
// reaches receivedPoseSlot queued.
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/framework/CWPlugin.h"

class FaceWidget;
class FoldableGroupBox;
class MeshBuffer;
class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSpacerItem;
class QToolButton;
class Skeleton;
class VellimDoubleSpinBox;
class VellimFaceSlider;
struct trackingOutput_t;

struct FaceShape {
    const char* group;      // "Eyes", "Jaw", "Mouth", "Brow", "Cheek && Nose"
    const char* label;      // painted on the value slider
    const char* objectName; // of the value slider and offset box without "Value"/"Offset"
    const char* dofNames[3];
};
// The 52 shapes in shape order.
const std::array<FaceShape, 52>& faceShapes();

struct FacePanelForm {
    QPushButton* loadFaceModel = nullptr;
    QPushButton* setNeutralPose = nullptr;
    QToolButton* resetScales = nullptr;
    QToolButton* resetOffsets = nullptr;
    FoldableGroupBox* browGroup = nullptr;
    FoldableGroupBox* eyeGroup = nullptr;
    FoldableGroupBox* cheekGroup = nullptr;
    FoldableGroupBox* jawGroup = nullptr;
    FoldableGroupBox* mouthGroup = nullptr;
    QGroupBox* advancedSettings = nullptr;
    QLabel* label = nullptr;
    VellimDoubleSpinBox* bBoxFilterFactor = nullptr;
    QCheckBox* showMapped = nullptr;
    // In shape order.
    std::array<VellimFaceSlider*, 52> values{};
    std::array<VellimDoubleSpinBox*, 52> offsets{};
    std::vector<QSpacerItem*> eyeSpacers;
    std::vector<QSpacerItem*> mouthSpacers;
    void setupUi(QWidget* form);
};

// One actor's face: its view and where each shape's dof and joint are.
struct ActorFace {
    std::shared_ptr<FaceWidget> faceWidget;
    std::array<float, 52> scales{};
    std::array<float, 52> offsets{};
    // -1: the shape has no dof of an accepted name, or its dof drives no joint
    // with a single-term map; such a shape stays inert.
    std::array<int32_t, 52> dofIndices{};
    std::array<int32_t, 52> jointIndices{};
    uint64_t scalesKey = 0;
    bool usesDefaultModel = false;
    ActorFace() {
        scales.fill(1.0f);
        dofIndices.fill(-1);
        jointIndices.fill(-1);
    }
};

class CWPluginFace : public CWPlugin {
    Q_OBJECT
public:
    static constexpr int NUM_SHAPES = 52;
    static constexpr float MAX_ACTIVATION = 2.0f;

    explicit CWPluginFace(CWInterface* interface);
    ~CWPluginFace() override;

    void onActivated() override;
    void focusedViewportChanged(CentralWindow*) override;
    void viewportCameraChanged(CentralWindow*) override;
    void shotChanged() override;
    // Acts once the frame's poses are in the shot: the shot-management panel
    // stores them after this panel hears of the frame (panels run in name order).
    void playbackFrameChanged() override;

    void loadDefaultFaceModel();
    void addActorFace(int id, const std::shared_ptr<Skeleton>& skeleton, const std::shared_ptr<MeshBuffer>& mesh);
    // The tracking graph's pose callback; any thread.
    void poseCallback(trackingOutput_t& output);

    // The scale list: each scale "%g", joined by ",".
    static std::string formatScales(const std::array<float, 52>& scales);
    // Sets the value sliders from a stored list (signals blocked): the first 52
    // entries at most, each value x 100 truncated toward zero; sliders past the
    // list's end keep their places and an empty text restores nothing.
    void restoreScales(const std::string& text);

    const std::map<int, ActorFace>& getFaces() const { return faces; }
    const std::shared_ptr<MeshBuffer>& getDefaultFaceMesh() const { return defaultFaceMesh; }
    int getPoseCallbackId() const { return poseCallbackId; }

    FacePanelForm form;

signals:
    void receivedPoseSignal();

public slots:
    void update();
    void resetOffsets();
    void resetScales();
    void paramChanged();
    void settingChanged();
    void setNeutralPose();
    void loadFaceModel();
    void toggleShowFacePanel(bool checked);
    void receivedPoseSlot();
    void groupBoxOpenedOrClosed(bool opened);

private slots:
    void setAdvancedMode(bool enabled) override;

public:
    // What the panel reads of one actor, copied under the shot's actor lock.
    struct ActorView;

private:
    // The selected actor when it has face dofs in the active shot (-1 otherwise).
    int selectedFaceActor(std::shared_ptr<Skeleton>* skeleton, std::vector<float>* pose, bool* hasPose);
    // The record of an actor, made with addActorFace when there is none.
    ActorFace& faceOf(int id, const std::shared_ptr<Skeleton>& skeleton);
    void showBars(int shape, float activation);
    void zeroBars();
    void markUnsaved();
    // Runs an edit of the actors with the shown shot's actor lock held, then marks the
    // shot unsaved and repaints; false (nothing run) without a shown shot.
    bool editUnderActorLock(const std::function<void()>& edit);
    void addToDataArea(const std::shared_ptr<FaceWidget>& view);
    std::shared_ptr<FaceWidget> makeView(const std::shared_ptr<MeshBuffer>& mesh);

    std::map<int, ActorFace> faces;
    std::vector<VellimFaceSlider*> valueSliders;
    std::vector<VellimDoubleSpinBox*> offsetBoxes;
    bool advancedMode = false;
    std::shared_ptr<MeshBuffer> defaultFaceMesh;
    int poseCallbackId = -1;
    bool updateQueued = false;
};
