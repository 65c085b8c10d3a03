#pragma once
// The skeleton debug panel: loads a skeleton file, poses it with every dof at
// 0 and draws it in the viewports, so that a skeleton being written by hand
// can be inspected; reload reads the same file again after an edit.
#include <memory>
#include <string>

#include "common/framework/CWPlugin.h"
#include "core/skeleton/SkeletonState.h"

class QLabel;
class QPushButton;
class RenderSkeleton;

class CWPluginSkelDebug : public CWPlugin {
    Q_OBJECT
public:
    explicit CWPluginSkelDebug(CWInterface* interface);
    ~CWPluginSkelDebug() override;

    void paintGL(CentralWindow* viewport) override;

    std::string skeletonPath;
    SkeletonState debugSkeletonState;
    // Made by the first draw, when a GL context is current.
    std::shared_ptr<RenderSkeleton> skeletonRenderer;
    QPushButton* loadButton = nullptr;
    QPushButton* reloadButton = nullptr;
    QLabel* fileLabel = nullptr;

public slots:
    void load();
    void reload();

private:
    // Reads skeletonPath; false (the state kept) when the file does not read.
    bool readSkeleton();
};
