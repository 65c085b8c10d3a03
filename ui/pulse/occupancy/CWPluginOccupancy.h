#pragma once
// The occupancy panel: how long the chosen actor of the shown recorded shot
// stands in each region of the floor (square rings around a centre, a grid, or
// the nine fields of a boxing ring). It counts the regions over every posed
// frame of the actor's "poses" track, logs the counts, and paints the regions
// on the floor, blue (least time) to red (most). The layout is stored in the
// settings, shared with the occupancy table of the motion export.
#include <memory>
#include <unordered_set>
#include <vector>

#include "common/framework/CWPlugin.h"

class QLabel;
class QSlider;
class VellimComboBox;
class VellimDoubleSpinBox;
class VellimSpinBox;

struct OccupancyPanelForm {
    VellimComboBox *actors = nullptr, *shapeType = nullptr;
    VellimDoubleSpinBox *offsetX = nullptr, *offsetZ = nullptr, *elementSize = nullptr;
    QLabel *ringCountLabel = nullptr, *gridXLabel = nullptr, *gridZLabel = nullptr;
    VellimSpinBox *ringCount = nullptr, *gridCountX = nullptr, *gridCountZ = nullptr;
    QSlider* alpha = nullptr;
    void setupUi(QWidget* form);
};

class CWPluginOccupancy : public CWPlugin {
    Q_OBJECT
public:
    explicit CWPluginOccupancy(CWInterface* interface);
    ~CWPluginOccupancy() override;

    void shotChanged() override;
    void paintGL(CentralWindow* viewport) override;

    OccupancyPanelForm form;
    Shot* lastShot = nullptr;
    std::unordered_set<int> listedActorIds;
    std::vector<int> regionCounts;
    int maxRegionCount = 0;

public slots:
    void update();
    void updateGrid();
};
