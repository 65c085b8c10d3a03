#pragma once
// The "chart" panel: every viewport draws its own chart (a copy of the chart
// preset selected when the viewport was first painted) over its scene, and the
// panel's form edits the chart of the focused viewport. The presets live in
// "charts.settings" of the data directory and are rewritten at every change;
// the reference chart lives in "charts.reference", written when the panel is
// destroyed.
//
// Threads: everything here runs on the GUI thread. panelMutex guards the
// charts against the live-data callbacks; the paint hooks, the shot change and
// the chart-changing slots hold it, and it is always taken before any curve's
// own lock.
#include <QModelIndex>
#include <QOpenGLFunctions>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "chart/CurvesPanelForm.h"
#include "common/chart/Chart.h"
#include "common/framework/CWPlugin.h"
#include "common/widgets/VellimItemDelegate.h"
#include "core/misc/VellimMutex.h"

class AnalogBuffer;
class ForcePlateBuffer;
class IMUBuffer;
class QColor;
class QListWidgetItem;
class QPainter;
class QPoint;

// One parameter box of a curve filter kind: the box's prefix key, tool tip,
// default and range.
struct trackingOutput_t;

struct FilterParameterInfo {
    std::string key;
    std::string description;
    float defaultValue = 1.0f;
    float minimum = 0.0f;
    float maximum = 1000.0f;
    int decimals = 1;
    float step = 1.0f;

    FilterParameterInfo() = default;
    FilterParameterInfo(std::string k, std::string d, float def, float lo, float hi, int dec, float st)
        : key(std::move(k)), description(std::move(d)), defaultValue(def), minimum(lo), maximum(hi), decimals(dec),
          step(st) {}
};

// The process-wide parameter descriptions, [slot 0..2][filter kind 0..10].
using FilterParameterTable = std::array<std::array<FilterParameterInfo, CurveFilterTypeCount>, 3>;
FilterParameterTable& filterParameterTable();
// Fills the curve tools' tables: the filter parameter descriptions (and the
// periodization event names, which the chart model fills on first use).
void fillCurveToolTables();

class CWPluginCurves : public CWPlugin, protected QOpenGLFunctions {
    Q_OBJECT
public:
    explicit CWPluginCurves(CWInterface* interface);
    ~CWPluginCurves() override;

    // ---- hooks
    bool mousePressEvent(const MouseEventRecord& record) override;
    bool mouseMoveEvent(const MouseEventRecord& record) override;
    bool mouseReleaseEvent(const MouseEventRecord& record) override;
    void streamsDetected() override;
    void shotChanged() override;
    // The viewport's chart goes with it; the charts of the viewports after it
    // take their viewports' new indices.
    void viewportClosing(CentralWindow* viewport) override;
    void paintGL(CentralWindow* viewport) override;
    void paintOverlay(CentralWindow* viewport, QPainter* painter) override;

    // ---- live data (any thread; each takes panelMutex)
    void receivedTrackingOutput(trackingOutput_t& output);
    void receivedADBoardBuffer(const std::shared_ptr<AnalogBuffer>& buffer);
    void receivedEMGBuffer(const std::shared_ptr<AnalogBuffer>& buffer);
    void receivedForcePlateBuffer(const std::shared_ptr<ForcePlateBuffer>& buffer);
    void receivedIMUBuffer(const std::shared_ptr<IMUBuffer>& buffer);
    // Refits an auto-scaled chart after a delivery (panelMutex held).
    void rescaleAfterDelivery(Chart& chart);
    // The same with the chart's own value range already read.
    void rescaleAfterDelivery(Chart& chart, float minimum, float maximum);
    // Removes the panel's device callbacks and its pose callback.
    void unregisterLiveData();

    // The floor point (y = 0) on the viewing ray through the image point;
    // 1000000 units along a ray parallel to the floor.
    static ChartPoint3 floorPointUnderMouse(CentralWindow* viewport, float x, float y);

    // ---- frames and coordinates of the drawn chart (panelMutex held)
    // The newest live sample, else "playbackShot/currentFrame".
    int currentFrame();
    // The frame window [first, last] shown around the current frame; its
    // length, 0 when current lies outside [first, last]. A frameCount of 0
    // means the drawn chart's, a frameRate of 0 the chart's (also returned),
    // -1 means none for current and the forced bounds.
    int64_t visibleFrameRange(uint64_t& first, uint64_t& last, float& frameRate, uint64_t frameCount, int current,
                              int forcedFirst, int forcedLast);
    // Pixel position of a value at a frame of the window [first, end); the
    // number of pages the frame wrapped by.
    int mapToViewport(QPainter* painter, uint64_t first, uint64_t end, float value, int frame, int& x, int& y);
    // A size in units of 1/4096 of the viewport's smaller side, in pixels.
    static int scaledSize(QPainter* painter, int size);
    // A filled arc of the signed angle (radians) at the vertex, from end1's side.
    void drawAngleArc(const ChartPoint3& vertex, const ChartPoint3& end1, const ChartPoint3& end2, float radius,
                      float angle, const QColor& colour);

    // ---- drawing of the overlay, in painting order
    void drawChartFrame(CentralWindow* viewport, QPainter* painter);
    void drawChartGrid(CentralWindow* viewport, QPainter* painter);
    void drawAxisLabels(CentralWindow* viewport, QPainter* painter);
    void drawTitleAndLegend(CentralWindow* viewport, QPainter* painter);
    void drawCurves(CentralWindow* viewport, QPainter* painter);
    void drawExtremes(CentralWindow* viewport, QPainter* painter);
    void drawCurrentValues(CentralWindow* viewport, QPainter* painter);
    void drawToolHints(CentralWindow* viewport, QPainter* painter);
    // ---- drawing into the scene
    void drawFloorTools(CentralWindow* viewport);
    void drawCenterOfMass(CentralWindow* viewport);
    void drawTracks(CentralWindow* viewport);
    void drawJointAngles(CentralWindow* viewport);

    // ---- charts of the viewports (panelMutex held)
    // Makes the viewport's chart drawnChart, copying the current preset for a
    // viewport painted for the first time; false when there is none.
    bool selectViewportChart(CentralWindow* viewport);
    // currentChart follows the focused viewport; true when it changed to a chart.
    bool followFocusedViewport(CentralWindow* viewport);

    // ---- form refresh
    void updateChartList();
    void applyVisibilitySettings();
    void updateControls();
    // Builds the charts' missing statistics (Chart::keepStatistics) on the
    // GUI thread under panelMutex once the operation in progress is done,
    // whether or not that holds the lock; refreshes the controls and views
    // when it built any.
    void keepStatisticsSoon();
    void updateShotsList();

    // Empties the chart's live pose, force-plate and AD-board histories and
    // the values of its unlocked live curves and tracks (panelMutex held).
    static void clearLiveData(Chart& chart);

    // Writes the shot's annotation file (a failure is warned about, naming the
    // file) and asks the shot-management panel to show the annotations.
    void saveAnnotations(Shot& shot, bool afterPeriodRemoval);

    // ---- presets and reference files
    // Stores currentChart into its preset and rewrites "charts.settings".
    void saveChartSettings();
    void loadReferenceChart();
    void saveReferenceChart();
    static std::string presetsFilePath();
    static std::string referenceFilePath();

    // Panel state, in declaration order.
    std::map<int, Chart_p> viewportCharts;
    Chart_p drawnChart;
    Chart_p currentChart;
    Chart_p referenceChart;
    // Read by the tracking thread before it takes panelMutex.
    std::atomic<bool> isLive{false};
    int poseCallbackId = -1;
    // A rebuild of the shot list is queued to the GUI thread.
    std::atomic<bool> shotsListQueued{false};
    // A building of the charts' statistics is queued to the GUI thread.
    std::atomic<bool> statisticsQueued{false};
    std::set<int> liveActorIds;
    std::set<int> shotActorIds;
    VellimMutex panelMutex;
    CurvesPanelForm form;
    VellimItemDelegate chartListDelegate;
    VellimItemDelegate curveListDelegate;
    VellimItemDelegate shotListDelegate;
    bool showChartTypes = true;
    bool showChartModifications = true;
    bool showMultipleShots = true;
    bool showShotGroups = true;
    bool showExportButton = true;
    int fontBaseSize = 10;
    int titleFontBaseSize = 20;
    bool syncPickArmed = false;
    ChartPoint3 syncPoint{{0.0f, 0.0f, 0.0f}};
    int syncCamera = -1;
    bool regionDragging = false;
    std::vector<ChartPoint3> regionCorners;
    int draggedCorner = 2;
    bool polygonGathering = false;
    std::vector<ChartPoint3> polygonPoints;

public slots:
    // ---- settings and the chart list
    void globalCheckToggled();
    void setAdvancedMode(bool advanced) override;
    void chartSelected(int index);
    void selectChart(int index);
    // By title; reached by name through a queued call.
    void selectChart(QString chartName);
    void renameChart(QListWidgetItem* item);
    void renameCurve(QListWidgetItem* item);
    void clickedChartCharacterButton(int button, QModelIndex index);

    // ---- export and import
    void exportChart();
    void exportTypeChanged(int index);
    Chart_p importChart(std::string filename = std::string());
    void importCurve();

    // ---- shot row and skeletons
    void skeletonChanged(int id) override;
    // Reached by name from the skeleton selectors; j is the selector entry.
    void skeletonSelected(int j, int skelId = -1, qulonglong shotId = 0);

    // ---- the tools
    void checkToggled();
    void resetChartSettings();
    void scaleOffsetChanged();
    void gridsgridOffsetChanged();
    void gridsCountChanged();
    void backOpacityChanged();
    void labelLineXChanged();
    void labelLineYChanged();
    void chartDisplaySelected(int index);
    void periodicMode();
    void fullMode();
    void threeDimMode();
    void pickTitleColor();
    void pickFrameColor();
    void pickGridColorX();
    void pickGridColorY();
    void pickBackColor();
    void pickTrackLineColor();
    void pickTrackPointColor();
    void pickExtremesColor();
    void pickStridesColor();
    void pickCOMColor();
    void addCurve();
    void addCurveToReference();
    void curveTypeChanged(int index);
    void openCurveMenu(const QPoint& position);
    void curvesReordered(const QModelIndex& parent, int start, int end, const QModelIndex& destination, int row);
    void shotDropped(qulonglong shotId, QString shotPath);
    void filterTypeSelected(int index);
    void addFilter();
    void removeFilter();
    void periodizationTypeSelected(int index);
    void importPeriodAnnotations();
    void resetPeriodAnnotations();
    void annotateThreshold();
    void deannotateThreshold();
    void annotatePeriods();
    void annotateStillFeet();
    void annotateSync();
    void deannotatePeriods();
    void deannotateStillFeet();
    void deannotateSync();
    void thicknessChanged();
    void timeRangeChanged();
    void timeDivisionChanged();
    void track3DFrameCountChanged();
    void track3DSizeChanged();
    void treadmillSpeedChanged();
    void thresholdTypeSelected(int index);
    void showReferenceChart();
    void showCurveSettings();
    void clickedShotCharacterButton(int button, QModelIndex index);
    void clickedCurveCharacterButton(int button, QModelIndex index);
    void shotGroupChanged(int index);

private:
    // The part of paintGL and paintOverlay that picks the chart; false: none.
    bool prepareDrawnChart(CentralWindow* viewport);
    void paintOverlayLocked(CentralWindow* viewport, QPainter* painter);
    bool glReady_ = false;
};
