#pragma once
// The dof table panel: the degrees of freedom of one scaled or tracked actor
// of the shown shot with their values at the current frame, and the joint
// limits of its skeleton with the joints' values, coloured by whether a limit
// is kept ("#49be48") or violated ("#be4948"). The spin box and slider edit the
// selected dof of the current frame's pose; the limit cells edit the limits.
#include <memory>
#include <set>

#include "common/framework/CWPlugin.h"

class QComboBox;
class QTableWidget;
class QTableWidgetItem;
class Shot;
class VellimDoubleSpinBox;
class VellimSlider;

class CWPluginDofs : public CWPlugin {
    Q_OBJECT
public:
    explicit CWPluginDofs(CWInterface* interface);
    ~CWPluginDofs() override;

    void onActivated() override;
    void shotChanged() override;
    void playbackFrameChanged() override;
    void skeletonChanged(int id) override;

    // Item types of the limit cells; every other cell has type 0.
    static constexpr int LOWER_CELL = -1;
    static constexpr int UPPER_CELL = 1;
    static constexpr int WEIGHT_CELL = 2;
    // A dof bound by no coupled limit.
    static constexpr float NO_BOUND = -1000000.0f;

    QComboBox* actorBox = nullptr;
    std::set<int> listedActors;
    std::shared_ptr<Shot> panelShot;
    int selectedActorId = 0;
    int selectedDofRow = -1;
    QTableWidget* dofTable = nullptr;
    QTableWidget* limitsTable = nullptr;
    VellimDoubleSpinBox* dofSpinBox = nullptr;
    VellimSlider* dofSlider = nullptr;

public slots:
    void update();
    void selectionChanged(int row, int col);
    void dofValueChanged(double v);
    void openGridLimits(int row, int col);
    void limitChanged(QTableWidgetItem* item);

private:
    void refreshTables();
    void disableDofEditing();
};
