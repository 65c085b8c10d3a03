#pragma once
// The focus-assist panel: the colour and strength of focus peaking in the
// camera images and whether the focus curve is shown, kept in the settings
// the camera views read.
#include <array>

#include "common/framework/CWPlugin.h"

class QCheckBox;
class QPushButton;
class QSlider;

class CWPluginFocusAssist : public CWPlugin {
    Q_OBJECT
public:
    explicit CWPluginFocusAssist(CWInterface* interface);
    ~CWPluginFocusAssist() override;

    // The strongest peaking the slider gives, at its maximum.
    static constexpr double MAX_INTENSITY = 6.0;

    std::array<float, 3> focusPeakingColor{1.0f, 0.0f, 0.0f}; // red, green, blue in 0..1
    double focusPeakingIntensity = 3.0;
    QSlider* intensitySlider = nullptr;
    QCheckBox* focusCurveBox = nullptr;
    QPushButton* colorButton = nullptr;

public slots:
    void updateFocusPeakingStrength(int value);
    void updateFocusPeakingColor();
    void displayFocusCurve();

private:
    void showColor();
};
