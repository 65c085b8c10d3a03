#pragma once
// The "chart 2.0" panel: an actor's biomechanical curves (joint angles and
// their derivatives, positions, orientations, velocities, accelerations,
// torques and forces of body segments) in chart widgets beside the viewports.
// Curves sit in charts, charts in chart groups, shown as a three-level tree;
// every chart is one ChartWidget in the data area, and only the charts of the
// selected group show. The model is stored in "chart/charts".
//
// The values come from a metrics record that a "Prepare Chart" worker
// computes from a copy of the actor's poses. Workers never touch widgets or
// the model: each reaches the panel only through a shared state that the
// destructor invalidates (and waits for), and only the latest preparation
// started may publish its record; it then posts actorChanged to the GUI thread.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "chart2/ChartPanelForm.h"
#include "common/framework/CWPlugin.h"
#include "core/misc/Rational.h"
#include "core/misc/VellimMutex.h"
#include "metrics/cproc.h"

class ChartWidget;
class PoseBuffer;
class QModelIndex;
class QPoint;
class QTreeWidgetItem;
class Skeleton;
class VellimItemDelegate;

struct ChartGroupEntry {
    std::vector<int32_t> chartIds;
    std::string name;
};

struct ChartEntry {
    int32_t groupId = 0;
    std::vector<int32_t> curveIds;
    std::string name;
};

struct ChartCurveEntry {
    int32_t chartId = 0;
    int32_t chartGroupId = 0;
    float color[3] = {0, 0, 0};
    std::string name;
    int32_t curveType = 0;
    int32_t jointIndex = 0;
    int32_t side = 0;
    int32_t boneEnd = 0;
    int32_t direction = 0;
};

class CWPluginChart : public CWPlugin {
    Q_OBJECT
public:
    // Item data roles of the tree rows: the row's id and a curve's unit index.
    static constexpr int ID_ROLE = 256 + 1;
    static constexpr int UNIT_ROLE = 256 + 2;
    // Row types.
    enum RowType { GROUP_ROW = 0, CHART_ROW = 1, CURVE_ROW = 2 };

    explicit CWPluginChart(CWInterface* interface);
    ~CWPluginChart() override;

    void onActivated() override;
    void shotChanged() override;
    void playbackFrameChanged() override;

    void loadChartList();
    void saveChartList();
    QTreeWidgetItem* createChartGroup(const std::string& name);
    QTreeWidgetItem* createChart(QTreeWidgetItem* groupRow, const std::string& name);
    void deleteChartGroup(QTreeWidgetItem* groupRow);
    void deleteChart(QTreeWidgetItem* chartRow);
    void deleteCurve(QTreeWidgetItem* curveRow);
    void addCurveForSide(QTreeWidgetItem* chartRow, int side);
    void addCurveToChart(QTreeWidgetItem* chartRow, ChartCurveEntry entry);
    void prepareData(int skelId);
    bool extractCurveData(int32_t curveType, int32_t jointIndex, int32_t boneEnd, int32_t direction,
                          std::vector<float>& values);
    // The file names of the exports in the shot directory: the actor's name
    // with separators and characters file systems refuse replaced by "_".
    static std::string exportFileName(const std::string& actorName);

    // Test hooks. While holding, every preparation started waits before the
    // metrics computation until it is released or the panel goes. Numbers
    // count the preparations started, from 1.
    void setHoldingPreparations(bool hold);
    uint64_t lastPreparation();
    // Returns once that preparation waits at the hold.
    void waitUntilHeld(uint64_t number);
    void releasePreparation(uint64_t number);
    // Returns once that preparation ended (published, dropped or failed).
    void waitForPreparation(uint64_t number);
    // Returns once no worker of this panel runs.
    void waitForPreparations();

    ChartPanelForm form;
    std::map<int32_t, ChartGroupEntry> chartGroups;
    std::map<int32_t, ChartEntry> chartEntries;
    std::map<int32_t, ChartCurveEntry> curveEntries;
    int32_t nextChartGroupId = 23;
    int32_t nextChartId = 42;
    int32_t nextCurveId = 13;
    VellimItemDelegate* treeDelegate = nullptr;
    VellimMutex actorMutex;
    std::shared_ptr<cprocActor> metricsActor;
    std::vector<std::shared_ptr<PoseBuffer>> preparedPoses;
    std::map<int32_t, ChartWidget*> chartWidgets;
    int32_t selectedChartGroupId = -1;
    bool needsPreparation = true;
    QTreeWidgetItem* editedItem = nullptr;

    // What a worker shares with the panel.
    struct Preparations {
        std::mutex mutex;
        std::condition_variable changed;
        CWPluginChart* panel = nullptr; // null once the panel is going
        uint64_t started = 0;           // number of the latest preparation
        int running = 0;
        bool holding = false;
        std::set<uint64_t> held, waiting, finished;
    };

public slots:
    void actorChanged();
    void selectedSkeleton(int newIndex);
    void curveTypeChanged(int newIndex);
    void jointChanged(int index);
    void addCurve();
    void clickedChartButton(int button, const QModelIndex& index);
    void selectionChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    void gotoFrame(int frame);
    void zoomed(int firstFrame, int lastFrame);
    void autoScalingToggled(bool on);
    void unitChanged(int index);
    void overlayToggled(bool on);
    void exportPNG();
    void exportCSV();
    void beginEditChartList(QTreeWidgetItem* row, int column);
    void editedChartList(int row);
    void showChartsPopupMenu(const QPoint& point);

private:
    static void prepareDataInBackground(std::shared_ptr<Preparations> shared, uint64_t number,
                                        std::shared_ptr<Skeleton> skeleton, Rational frameRate,
                                        std::vector<float> dofs, std::vector<std::shared_ptr<PoseBuffer>> poses);
    void prepareActor(int skelId);
    void refillForShot();
    QTreeWidgetItem* makeRow(QTreeWidgetItem* parent, int type, const QString& text, int32_t id);
    QTreeWidgetItem* curveRow(int32_t chartId, int32_t curveId) const;
    QTreeWidgetItem* targetChartRow();
    void dropRecord();
    void showSelectedCharts();
    void clearValueColumn();
    void exportFailed(const std::string& path);

    std::shared_ptr<Preparations> preparations_;
};
