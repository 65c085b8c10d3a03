#pragma once
// The CPU monitor: per named thread of the process, its CPU utilisation over
// the last 100 seconds as a curve and as a table row with the newest, mean
// and peak value. Samples five times a second and redraws twice a second,
// both only while the dialog is visible.
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/misc/VellimMutex.h"

class QCheckBox;
class QGraphicsPathItem;
class QGraphicsScene;
class QGraphicsView;
class QSplitter;
class QTableWidget;
class QTableWidgetItem;

struct ThreadCpuUsage {
    uint32_t id = 0;
    std::string name;
    double utilization = 0; // percent; -1 when the thread's times cannot be read
};

class UtilizationDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr size_t MAX_SAMPLES = 500;
    static constexpr int SAMPLE_INTERVAL_MS = 200;

    struct ThreadHistory {
        std::string name;
        QGraphicsPathItem* curve = nullptr;
        QTableWidgetItem* utilCell = nullptr;
        std::vector<double> samples;
    };
    // The threads' utilisation over the interval since the previous call, in
    // ascending thread id; the process's thread registry unless a test
    // installs another.
    using Sampler = std::function<std::vector<ThreadCpuUsage>(double intervalMs)>;

    explicit UtilizationDialog(QWidget* parent);
    ~UtilizationDialog() override;

    void setSampler(Sampler sampler) { sampler_ = std::move(sampler); }

    // Widgets.
    QSplitter* splitter = nullptr;
    QGraphicsView* graphicsView = nullptr;
    QTableWidget* tasks = nullptr;
    QCheckBox* accumulate = nullptr;
    QCheckBox* logStats = nullptr;
    QGraphicsScene* scene = nullptr;
    QTimer updateTimer;
    QTimer gatherTimer;
    VellimMutex lock;
    std::map<uint32_t, ThreadHistory> histories;

public slots:
    void update();
    void gather();
    void cellChanged(int row);
    void cpuStatsClicked(bool on);

private:
    void setupUi();
    Sampler sampler_;
    QElapsedTimer sinceGather_;
};
