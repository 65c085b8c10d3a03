#pragma once
// The light-probe panel: announces the capture of an HDR light probe.
#include "common/framework/CWPlugin.h"

class QPushButton;

class CWPluginLightProbe : public CWPlugin {
    Q_OBJECT
public:
    explicit CWPluginLightProbe(CWInterface* interface);
    ~CWPluginLightProbe() override;

    QPushButton* captureButton = nullptr;

public slots:
    void capture();
};
