#pragma once
// The cycling panel: a bicycle crank (centre, angle, length) becomes foot
// constraints for the tracker, a half-plane and a distance constraint per
// foot and actor, so that tracked feet stay on the pedals. The whole set is
// stored under one key of the tracker's constraint table.
#include <cstdint>

#include "common/framework/CWPlugin.h"

class QCheckBox;
class QComboBox;
class VellimDoubleSpinBox;

class CWPluginCycling : public CWPlugin {
    Q_OBJECT
public:
    // 0xC0C1E in the tracker's constraint table.
    static constexpr uint32_t CONSTRAINT_KEY = 789534;
    // The feet that go onto the first and the second pedal.
    static constexpr int32_t FIRST_FOOT_JOINT = 55;
    static constexpr int32_t SECOND_FOOT_JOINT = 65;

    explicit CWPluginCycling(CWInterface* interface);
    ~CWPluginCycling() override;

    QCheckBox* enabledBox = nullptr;
    VellimDoubleSpinBox *centreX = nullptr, *centreY = nullptr, *centreZ = nullptr;
    VellimDoubleSpinBox* crankAngle = nullptr; // degrees
    VellimDoubleSpinBox* crankLength = nullptr;
    VellimDoubleSpinBox* halfPlaneWeight = nullptr;
    VellimDoubleSpinBox* distanceWeight = nullptr;
    QComboBox* distance = nullptr; // the foot's distance from its pedal, as text

public slots:
    void positionChanged();
};
