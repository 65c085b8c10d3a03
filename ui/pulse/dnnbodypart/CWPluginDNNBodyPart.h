#pragma once
// The body-part network panel: picks the file of a compiled network model.
// Nothing loads or runs a network in this build.
#include "common/framework/CWPlugin.h"

class QLineEdit;
class QPushButton;

class CWPluginDNNBodyPart : public CWPlugin {
    Q_OBJECT
public:
    explicit CWPluginDNNBodyPart(CWInterface* interface);
    ~CWPluginDNNBodyPart() override;

    QLineEdit* modelPath = nullptr;
    QPushButton* browseButton = nullptr;

public slots:
    void browseTensorrtModel();
    void loadTensorrtModel();
    void computeStats();
};
