#pragma once
// The follow-person panel: while it is active the named flag
// "cameraFollowsPerson" is set, so the viewports' zoom windows follow the
// tracked person and the live view blends camera images during flights. Its
// form edits the navigation settings of camera flights and automatic camera
// switching.
#include <memory>

#include "common/framework/CWPlugin.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QFrame;
class QToolButton;
class VellimDoubleSpinBox;
class VellimSpinBox;

// The widgets of the form, by their names.
struct FollowPersonPanel {
    QWidget* root = nullptr;
    QToolButton *leftFront = nullptr, *front = nullptr, *rightFront = nullptr, *left = nullptr, *right = nullptr,
                *leftBack = nullptr, *back = nullptr, *rightBack = nullptr;
    QButtonGroup* buttonGroup = nullptr;
    QFrame* advanced = nullptr;
    VellimDoubleSpinBox* minimumAngleToSwitchCamera = nullptr;
    VellimDoubleSpinBox* forceSwitchingIf = nullptr;
    VellimSpinBox* cameraFlightTime = nullptr;
    VellimSpinBox* suppressSwitchCameraTime = nullptr;
    QCheckBox* blendWhenFlying = nullptr;
    void setupUi(QWidget* form);
};

// The direction button whose sector holds the angle (degrees): "right" around
// 0, "rightFront" around 45 … "rightBack" around 315; empty for a value that is
// not a number.
const char* followPersonButtonForAngle(double angle);

class CWPluginFollowPerson : public CWPlugin {
    Q_OBJECT
public:
    explicit CWPluginFollowPerson(CWInterface* interface);
    ~CWPluginFollowPerson() override;

    void onActivated() override;

    FollowPersonPanel form;

public slots:
    void cameraFlightTimeChanged(int milliseconds);

private slots:
    void setAdvancedMode(bool enabled) override;

private:
    void loadValues();
};
