#pragma once
// The manual sync panel: the user marks, camera by camera, the frame at which
// one and the same event is seen (a clap, a flash). The marks become per-camera
// start offsets of the shown shot; each camera keeps the sub-frame part of its
// old offset. The offsets go into the shot's "StartOffset" value and meta.txt.
//
// Marks are microseconds of the program clock and are kept as 64-bit values
// throughout: a recording longer than 35 minutes overflows 32 bits.
#include <cstdint>

#include "common/framework/CWPlugin.h"

class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class CWPluginManualSync : public CWPlugin {
    Q_OBJECT
public:
    explicit CWPluginManualSync(CWInterface* interface);
    ~CWPluginManualSync() override;

    void shotChanged() override;
    // One row per camera of the shown shot, every camera unmarked.
    void fillCameras();

    QTreeWidget* cameraTree = nullptr;
    QPushButton* markButton = nullptr;
    QPushButton* applyButton = nullptr;

public slots:
    void jumpToCamera(QTreeWidgetItem* twi);
    void markCurrentFrame();
    void apply();
};
