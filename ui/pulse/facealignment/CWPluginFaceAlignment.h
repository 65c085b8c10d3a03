#pragma once
// The face alignment panel: loads the face model (the first character of an
// FBX file) that face alignment works with.
#include <memory>

#include "common/framework/CWPlugin.h"

class Character;
class QPushButton;

class CWPluginFaceAlignment : public CWPlugin {
    Q_OBJECT
public:
    explicit CWPluginFaceAlignment(CWInterface* interface);
    ~CWPluginFaceAlignment() override;

    std::shared_ptr<Character> faceModel;
    QPushButton* loadButton = nullptr;

public slots:
    void loadMesh();
    void process();
};
