#pragma once
// The person-detection panel: keeps the three parameters of the person
// detector as the user sets them.
#include <cstdint>

#include "common/framework/CWPlugin.h"

class VellimDoubleSpinBox;
class VellimSpinBox;

struct PersonDetectionParameters {
    float score = 0.5f;    // the first real spin box
    int32_t minimumSize = 0; // the int spin box
    float overlap = 0.5f;  // the second real spin box
};

class CWPluginPersons : public CWPlugin {
    Q_OBJECT
public:
    explicit CWPluginPersons(CWInterface* interface);
    ~CWPluginPersons() override;

    VellimDoubleSpinBox* scoreBox = nullptr;
    VellimSpinBox* sizeBox = nullptr;
    VellimDoubleSpinBox* overlapBox = nullptr;
    PersonDetectionParameters parameters;

public slots:
    void paramChanged();
};
