#pragma once
// Where the time of each processed frame goes: for the most recent frames a
// time line with one row per camera (exposure, transfer and processing bars)
// and bars for the tracking stages of the frame, running statistics of three
// latencies, a detailed text of one chosen frame, and a CSV table of every
// shown record.
//
// The dialog keeps its own copies of the records (taken under the registry's
// lock), so the camera and tracking threads may go on writing meanwhile.
// Devices are shown in ascending order of their numbers.
#include <QDialog>
#include <QGraphicsRectItem>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/graph/FrameStatistics.h"
#include "core/misc/VellimMutex.h"

class QGraphicsLineItem;
class QGraphicsScene;
class QGraphicsView;
class QLabel;
class QTimer;
class LatencyDialog;

class ClickableRectItem : public QGraphicsRectItem {
public:
    ClickableRectItem(LatencyDialog* dialog, int row, const QRectF& rect);

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;

private:
    LatencyDialog* dialog_;
    int row_;
};

class LatencyDialog : public QDialog {
    Q_OBJECT
public:
    struct RowItems {
        QGraphicsLineItem* frameLine = nullptr;
        QGraphicsLineItem* timeoutLine = nullptr;
        QGraphicsLineItem* aiTimeoutLine = nullptr;
        QGraphicsLineItem* broadcastLine = nullptr;
        std::vector<QGraphicsRectItem*> exposureBars, transferBars, processingA, processingB, processingC, aiBars;
        std::vector<QGraphicsLineItem*> deviceTimeLines;
        QGraphicsRectItem* setTrackingParamsBar = nullptr;
        QGraphicsRectItem* sleepBar = nullptr;
        QGraphicsRectItem* nodeGraphBar = nullptr;
        QGraphicsRectItem* optimizationBar = nullptr;
        QGraphicsRectItem* iterationBar = nullptr;
        QGraphicsRectItem* retargetBar = nullptr;
        double readCameraEnd = 0;
    };

    explicit LatencyDialog(QWidget* parent = nullptr);
    ~LatencyDialog() override;

    void selectRow(int row);
    // Writes the shown records as a CSV table; false when the file could not
    // be written (the previous file is kept).
    bool saveTo(const QString& path);
    // The device numbers of a record, ascending.
    static std::vector<int32_t> deviceOrder(const FrameData& record);

    int timeWindow = 50;
    std::vector<std::shared_ptr<FrameData>> frameRecords;
    VellimMutex recordsMutex;
    std::vector<RowItems> rowItems;
    int64_t originTime = INT64_MAX;
    int selectedRow = -1;

    QGraphicsScene* scene = nullptr;
    QGraphicsView* graphView = nullptr;
    QLabel* statisticsLabel = nullptr;
    QLabel* detailsLabel = nullptr;
    QLabel* messageLabel = nullptr;
    QTimer* timer = nullptr;

public slots:
    void update();
    void resetMax();
    void zoomPlus();
    void zoomMinus();
    void save();

private:
    void clearLocked();
    void colourRow(RowItems& row, bool highlighted);
};
