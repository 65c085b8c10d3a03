#pragma once
// The occluder panel: per camera, the image regions where a static object
// (a pillar, a table) hides people, so that background subtraction and actor
// initialisation leave them out. The panel keeps the brush settings of the mask
// painter, clears masks, and stores changed masks as PNG files beside the shot
// (in the data directory for the live shot). After a store it hands the shot's
// cameras and undistorted background models, which carry the masks, to the
// live actor initialiser.
//
// Painting masks with the brush is not part of this panel yet: its brush size
// and opacity are only kept in the settings.
#include <QTimer>

#include <string>
#include <vector>

#include "common/framework/CWPlugin.h"

class QPushButton;
class QSlider;
class QSpinBox;

class CWPluginOccluder : public CWPlugin {
    Q_OBJECT
public:
    explicit CWPluginOccluder(CWInterface* interface);
    ~CWPluginOccluder() override;

    // Notes the camera position (-1: every camera of the shown shot) for the
    // next store and starts the store timer.
    void scheduleStore(int cameraPosition);

    QSpinBox* brushSize = nullptr;
    QSlider* opacity = nullptr;
    QPushButton* clearButton = nullptr;
    QPushButton* clearAllButton = nullptr;
    // Empty while nothing is pending.
    std::string targetDirectory;
    // Camera positions of the shown shot, each once, in the order they came.
    std::vector<int> pendingPositions;
    // Single-shot: changes made close together are stored in one go.
    QTimer storeTimer;

private slots:
    void clear();
    void clearAll();
    void brushSizeChanged(int brushSize);
    void opacityChanged(int opacity);
    void storeMasks();
};
