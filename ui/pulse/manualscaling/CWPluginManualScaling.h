#pragma once
// The manual scaling panel: the hip, knee, ankle and shoulder joints of an
// actor of the shown shot placed by hand. The spin boxes show where these
// joints sit in the actor's zero pose; each edit rebuilds the actor's skeleton
// with the joints displaced (the left side's values mirrored to the right) and
// finishing an edit saves the actor's skeleton files.
#include <QMetaObject>

#include <array>
#include <string>
#include <vector>

#include "common/framework/CWPlugin.h"

class QComboBox;
class QSlider;
class VellimDoubleSpinBox;

class CWPluginManualScaling : public CWPlugin {
    Q_OBJECT
public:
    explicit CWPluginManualScaling(CWInterface* interface);
    ~CWPluginManualScaling() override;

    void onActivated() override;
    void shotChanged() override;
    // Lists the actors of the shown shot as "<name> (<id>)".
    void fillActors();

    // The id in the last parentheses of the actor box's text; -1 without any
    // text, INT_MAX when that is no number.
    int currentActorId();
    void connectControls();
    void disconnectControls();

    // Joints moved together by one displacement.
    struct scalingGroup {
        std::vector<std::string> joints;
        std::array<float, 3> displacement{0, 0, 0};
    };
    // The eight groups of the current spin box values, left before right.
    std::vector<scalingGroup> scalingGroups() const;

    QComboBox* actorBox = nullptr;
    VellimDoubleSpinBox *hipX = nullptr, *hipY = nullptr, *hipZ = nullptr;
    VellimDoubleSpinBox *kneeY = nullptr, *kneeZ = nullptr;
    VellimDoubleSpinBox *footY = nullptr, *footZ = nullptr;
    VellimDoubleSpinBox *shoulderX = nullptr, *shoulderY = nullptr, *shoulderZ = nullptr;
    // A thousandth of its value is the "lowarm_scale" dof.
    QSlider* lowerArmSlider = nullptr;
    QWidget* editingArea = nullptr;

public slots:
    void manualScalingSlot();
    void manualScalingTableUpdate();
    void editingFinished();

private:
    std::vector<VellimDoubleSpinBox*> spinBoxes() const;
    std::vector<QMetaObject::Connection> controlConnections;
};
