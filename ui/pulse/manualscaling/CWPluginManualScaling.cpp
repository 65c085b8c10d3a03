/*
 * Lets the user place an actor's joints through number boxes and turns the entries into a new
 * skeleton for the shown shot. Data runs both ways: choosing an actor loads the boxes from its
 * skeleton, and changing a box or the slider rebuilds the skeleton from the values of all
 * controls. Finishing an edit in a box then saves the actor or, for a live shot, passes the change
 * on to the tracking. The signal connections are shared state: they are taken down while the boxes
 * are loaded, so that loading is not mistaken for editing.
 */
#include "manualscaling/CWPluginManualScaling.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <climits>
#include <cstring>
#include <exception>
#include <memory>
#include <sstream>

#include "common/framework/CWInterface.h"
#include "common/shot/Shot.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/misc/StringUtils.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"

namespace {

VellimDoubleSpinBox* lengthBox(QWidget* parent, const char* name) {
    auto* b = new VellimDoubleSpinBox(parent);
    b->setObjectName(name);
    b->setRange(-10000.0, 10000.0);
    b->setDecimals(1);
    b->setSingleStep(1.0);
    // Without this, typing 120 would report 1, 12 and 120 and rebuild the skeleton three times;
    // now the value is reported once the entry is complete.
    b->setKeyboardTracking(false);
    return b;
}

} // namespace

CWPluginManualScaling::CWPluginManualScaling(CWInterface* interface) : CWPlugin(interface, "manualScaling", "") {
    auto* content = new QWidget();
    content->setObjectName("ManualScalingPanel");
    auto* layout = new QVBoxLayout(content);
    actorBox = new QComboBox(content);
    actorBox->setObjectName("actorBox");
    layout->addWidget(actorBox);
    editingArea = new QWidget(content);
    editingArea->setObjectName("editingArea");
    auto* form = new QFormLayout(editingArea);
    form->setContentsMargins(0, 0, 0, 0);
    hipX = lengthBox(editingArea, "hipX");
    hipY = lengthBox(editingArea, "hipY");
    hipZ = lengthBox(editingArea, "hipZ");
    kneeY = lengthBox(editingArea, "kneeY");
    kneeZ = lengthBox(editingArea, "kneeZ");
    footY = lengthBox(editingArea, "footY");
    footZ = lengthBox(editingArea, "footZ");
    shoulderX = lengthBox(editingArea, "shoulderX");
    shoulderY = lengthBox(editingArea, "shoulderY");
    shoulderZ = lengthBox(editingArea, "shoulderZ");
    form->addRow(tr("Hip X (mm):"), hipX);
    form->addRow(tr("Hip Y (mm):"), hipY);
    form->addRow(tr("Hip Z (mm):"), hipZ);
    form->addRow(tr("Knee Y (mm):"), kneeY);
    form->addRow(tr("Knee Z (mm):"), kneeZ);
    form->addRow(tr("Ankle Y (mm):"), footY);
    form->addRow(tr("Ankle Z (mm):"), footZ);
    form->addRow(tr("Shoulder X (mm):"), shoulderX);
    form->addRow(tr("Shoulder Y (mm):"), shoulderY);
    form->addRow(tr("Shoulder Z (mm):"), shoulderZ);
    lowerArmSlider = new QSlider(Qt::Horizontal, editingArea);
    lowerArmSlider->setObjectName("lowerArm");
    // The slider holds whole thousandths of the scale: 500 is 0.5, 1000 is 1.0 and 2000 is 2.0.
    lowerArmSlider->setRange(500, 2000);
    lowerArmSlider->setValue(1000);
    form->addRow(tr("Lower Arm Scale:"), lowerArmSlider);
    layout->addWidget(editingArea);
    layout->addStretch(1);
    createScrollPanel(content);
    // Stays disabled until manualScalingTableUpdate finds a skeleton for the chosen actor.
    editingArea->setEnabled(false);
    // Connected last, so that setting the slider's initial value does not run the slot.
    connectControls();
    helpText = "<h1>Manual Scaling</h1>Places the hips, knees, ankles and shoulders of an actor by hand; the "
               "right side follows the left. The actor's skeleton files are saved when an edit is finished.";
    hasAdvancedMode = false;
}

CWPluginManualScaling::~CWPluginManualScaling() = default;

void CWPluginManualScaling::onActivated() { fillActors(); }

void CWPluginManualScaling::shotChanged() {
    try {
        fillActors();
    } catch (const std::exception& e) {
        logWarning("CWPluginManualScaling: %s", e.what());
    }
}

// Rebuilds the actor list and keeps the selection when an entry with the same text is still there.
// Without a shot the list ends up empty and the update below disables the editing area.
void CWPluginManualScaling::fillActors() {
    Shot_p shot = CWInterface::shownShot();
    {
        // clear() and addItem() change the current index, and each change would reload the boxes
        // from a half-built list. The blocker ends with this scope, and one explicit update
        // follows.
        const QSignalBlocker block(actorBox);
        const QString current = actorBox->currentText();
        actorBox->clear();
        if (shot)
            for (int id : shot->actorIds()) {
                auto* meta = shot->getActorMeta(id);
                std::string name;
                if (meta) {
                    auto it = meta->find("Name");
                    if (it != meta->end()) name = it->second;
                }
                // The text doubles as data: currentActorId reads the id back out of the
                // parentheses, so the two formats must change together. An actor without a name
                // still gets its id.
                actorBox->addItem(QString("%1 (%2)").arg(QString::fromStdString(name)).arg(id));
            }
        // The match covers name and id, so a renamed actor is not found again and the selection
        // falls to the first entry.
        const int keep = actorBox->findText(current);
        if (keep >= 0) actorBox->setCurrentIndex(keep);
    }
    manualScalingTableUpdate();
}

std::vector<VellimDoubleSpinBox*> CWPluginManualScaling::spinBoxes() const {
    return {hipX, hipY, hipZ, kneeY, kneeZ, footY, footZ, shoulderX, shoulderY, shoulderZ};
}

// Takes the last piece after splitting at parentheses, so "Anna (3)" yields 3. The two failures
// differ: -1 means there was no text to split, INT_MAX that the last piece is no number or does
// not fit an int.
int CWPluginManualScaling::currentActorId() {
    const std::vector<std::string> tokens = splitString(actorBox->currentText().toStdString(), "()", true);
    if (tokens.empty()) return -1;
    std::istringstream in(tokens.back());
    int id = 0;
    in >> std::dec >> id;
    return in.fail() ? INT_MAX : id;
}

// Does nothing while connections exist, so repeated calls cannot connect a control twice and run a
// slot twice per change.
void CWPluginManualScaling::connectControls() {
    if (!controlConnections.empty()) return;
    // A box has two signals with separate tasks: a new value rebuilds the skeleton, the end of the
    // edit saves it.
    for (VellimDoubleSpinBox* box : spinBoxes()) {
        controlConnections.push_back(connect(box, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
                                             &CWPluginManualScaling::manualScalingSlot));
        controlConnections.push_back(
            connect(box, &QAbstractSpinBox::editingFinished, this, &CWPluginManualScaling::editingFinished));
    }
    controlConnections.push_back(
        connect(lowerArmSlider, &QSlider::valueChanged, this, &CWPluginManualScaling::manualScalingSlot));
    controlConnections.push_back(connect(actorBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                                         &CWPluginManualScaling::manualScalingTableUpdate));
}

void CWPluginManualScaling::disconnectControls() {
    for (const QMetaObject::Connection& c : controlConnections) disconnect(c);
    // connectControls takes a non-empty list to mean connected, so without this clear the controls
    // would stay dead.
    controlConnections.clear();
}

// Loads the boxes from the chosen actor's skeleton. The positions come from a pose with every
// degree of freedom at zero, so they do not depend on how the actor stands at the moment.
void CWPluginManualScaling::manualScalingTableUpdate() {
    try {
        Shot_p shot = CWInterface::shownShot();
        const int id = currentActorId();
        Skeleton* skeleton = shot && id >= 0 ? shot->getSkeleton(id) : nullptr;
        // The boxes keep their old numbers here, but cannot be edited.
        if (!skeleton) {
            editingArea->setEnabled(false);
            return;
        }
        // setValue() below would otherwise run manualScalingSlot after the first box and replace
        // the skeleton with a mix of new and old values.
        disconnectControls();
        const SkeletonState zero(skeleton, std::vector<float>(size_t(skeleton->getNumDofs()), 0.0f));
        const std::vector<Float3>& positions = zero.jointPositions().jointPositions;
        // Where the joint sits in the zero pose, less its own offset.
        auto place = [&](const char* joint, VellimDoubleSpinBox* x, VellimDoubleSpinBox* y, VellimDoubleSpinBox* z) {
            // A position of 95 with an offset of 5 shows as 90. A joint the skeleton lacks leaves
            // its boxes as they were. Just x may be null, for joints without an X box; y and z are
            // used unchecked.
            const int j = skeleton->getJointIndex(joint);
            if (j < 0 || size_t(j) >= positions.size()) return;
            const Float3& p = positions[size_t(j)];
            const Float3& o = skeleton->joints[size_t(j)].offset;
            if (x) x->setValue(double(p[0] - o[0]));
            y->setValue(double(p[1] - o[1]));
            z->setValue(double(p[2] - o[2]));
        };
        // The left side alone is read; scalingGroups derives the right side from it.
        place("LeftUpLeg_rx", hipX, hipY, hipZ);
        place("LeftLeg_rx", nullptr, kneeY, kneeZ);
        place("LeftFoot_rx", nullptr, footY, footZ);
        place("LeftArm_rx", shoulderX, shoulderY, shoulderZ);
        connectControls();
        editingArea->setEnabled(true);
    } catch (const std::exception& e) {
        // The exception may have come after the disconnect, so the controls are hooked up again;
        // if they still were connected, the call has no effect.
        connectControls();
        logWarning("CWPluginManualScaling: %s", e.what());
    }
}

// Pairs lists of joint names with the displacement they share, read from the boxes at the time of
// the call.
std::vector<CWPluginManualScaling::scalingGroup> CWPluginManualScaling::scalingGroups() const {
    const float hx = float(hipX->value()), hy = float(hipY->value()), hz = float(hipZ->value());
    const float ky = float(kneeY->value()), kz = float(kneeZ->value());
    const float fy = float(footY->value()), fz = float(footZ->value());
    const float sx = float(shoulderX->value()), sy = float(shoulderY->value()), sz = float(shoulderZ->value());
    // The right side mirrors the left by negating X: a hip X of 90 gives 90 on the left and -90 on
    // the right, with the same Y and Z. Knees and feet have no X box and use 0.
    return {
        {{"LeftUpLeg_tx", "LeftUpLeg_ty", "LeftUpLeg_rx", "LeftUpLeg_rz", "LeftUpLeg_ry", "LeftLegScale"}, {hx, hy, hz}},
        {{"RightUpLeg_tx", "RightUpLeg_ty", "RightUpLeg_rx", "RightUpLeg_rz", "RightUpLeg_ry", "RightLegScale"},
         {-hx, hy, hz}},
        {{"LeftLeg_rx", "LeftLeg_ry", "LeftLeg_rz", "LeftLowLegScale"}, {0, ky, kz}},
        {{"RightLeg_rx", "RightLeg_ry", "RightLeg_rz", "RightLowLegScale"}, {0, ky, kz}},
        {{"LeftFoot_rx", "LeftFoot_ry", "LeftFoot_rz", "LeftFootScale"}, {0, fy, fz}},
        {{"RightFoot_rx", "RightFoot_ry", "RightFoot_rz", "RightFootScale"}, {0, fy, fz}},
        {{"LeftArm_tx", "LeftArm_rz", "LeftArm_rx", "LeftArm_ry", "LeftArmScale"}, {sx, sy, sz}},
        {{"RightArm_tx", "RightArm_rz", "RightArm_rx", "RightArm_ry", "RightArmScale"}, {-sx, sy, sz}},
    };
}

// Runs on a change of any box or the slider and applies all values together, whichever one
// changed.
void CWPluginManualScaling::manualScalingSlot() {
    try {
        Shot_p shot = CWInterface::shownShot();
        if (!shot) return;
        const int id = currentActorId();
        // The shared pointer keeps the old skeleton alive through this method, although the shot
        // is given another one below.
        std::shared_ptr<Skeleton> skeleton = shot->getSkeletonShared(id);
        if (!skeleton) return;
        std::vector<float> dofs = shot->getActor(id).fixedPose;
        // Fits the copied pose to the skeleton: missing values become 0 and surplus ones are cut
        // off.
        dofs.resize(size_t(skeleton->getNumDofs()), 0.0f);
        // Joints that no group names keep a displacement of zero. Names that this skeleton does
        // not have are skipped in the loop.
        std::vector<Float3> jointDisplacement(skeleton->joints.size(), Float3{0, 0, 0});
        for (const scalingGroup& group : scalingGroups())
            for (const std::string& name : group.joints) {
                const int index = skeleton->getJointIndex(name);
                if (index >= 0 && size_t(index) < jointDisplacement.size())
                    jointDisplacement[size_t(index)] = {group.displacement[0], group.displacement[1],
                                                        group.displacement[2]};
            }
        std::shared_ptr<Skeleton> displaced = displaceJoints(*skeleton, jointDisplacement);
        // A slider value of 1250 is stored as 1.25. A skeleton without this degree of freedom
        // ignores the slider.
        const int lowArm = skeleton->getDofIndex("lowarm_scale");
        if (lowArm >= 0 && size_t(lowArm) < dofs.size()) dofs[size_t(lowArm)] = float(lowerArmSlider->value() * 0.001);
        // The skeleton and the pose are handed over together, and the refresh comes after, so the
        // redraw finds the new ones in place.
        shot->replaceSkeleton(id, displaced, dofs);
        if (interface) interface->requestRefresh();
    } catch (const std::exception& e) {
        logWarning("CWPluginManualScaling: %s", e.what());
    }
}

// Saves what manualScalingSlot has already put into the shot; it reads no boxes itself apart from
// the actor choice.
void CWPluginManualScaling::editingFinished() {
    try {
        Shot_p shot = CWInterface::shownShot();
        if (!shot) return;
        const int id = currentActorId();
        if (!shot->getSkeleton(id)) return;
        // The live shot has no directory to save into: its skeleton reaches the
        // tracking through the parameters below.
        if (!shot->isLiveShot() && !shot->writeActor(id, shot->directory, nullptr))
            logWarning("CWPluginManualScaling::editingFinished(): saving skeleton failed: %s",
                       formatString("actor %d could not be written into \"%s\"", id, shot->directory.c_str()).c_str());
        // The panel and its method are found by name, so renaming either breaks this link without
        // a compile error. The direct call finishes before this method returns.
        std::shared_ptr<CWPlugin> tracking = interface ? interface->getPlugin("track") : nullptr;
        if (tracking && shot->isLiveShot())
            QMetaObject::invokeMethod(tracking.get(), "updateParameters", Qt::DirectConnection, Q_ARG(bool, true),
                                      Q_ARG(int, -1));
    } catch (const std::exception& e) {
        logWarning("CWPluginManualScaling::editingFinished(): saving skeleton failed: %s", e.what());
    }
}
