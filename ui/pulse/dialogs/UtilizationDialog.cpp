#include "dialogs/UtilizationDialog.h"

#include <QCheckBox>
#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QHeaderView>
#include <QPainterPath>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

#include "common/settings/UiSettings.h"
#include "core/misc/VellimThread.h"
#include "core/misc/log.h"

namespace {

const Qt::GlobalColor ROW_COLOURS[] = {Qt::black,    Qt::red,         Qt::green,       Qt::blue,     Qt::cyan,
                                       Qt::magenta,  Qt::darkGray,    Qt::darkBlue,    Qt::darkCyan, Qt::darkMagenta,
                                       Qt::darkYellow, Qt::gray,      Qt::lightGray};
constexpr int THREAD_ID_ROLE = Qt::UserRole;

std::vector<ThreadCpuUsage> registrySampler(double intervalMs) {
    std::vector<ThreadCpuUsage> out;
    for (const auto& entry : collectThreadCpuTimes(intervalMs)) {
        ThreadCpuUsage u;
        u.id = entry.first;
        u.name = entry.second.first;
        u.utilization = entry.second.second;
        out.push_back(u);
    }
    std::sort(out.begin(), out.end(), [](const ThreadCpuUsage& a, const ThreadCpuUsage& b) { return a.id < b.id; });
    return out;
}

} // namespace

UtilizationDialog::UtilizationDialog(QWidget* parent) : QDialog(parent), sampler_(registrySampler) {
    setupUi();
    scene = new QGraphicsScene();
    graphicsView->setScene(scene);
    updateTimer.setInterval(500);
    gatherTimer.setInterval(SAMPLE_INTERVAL_MS);
    connect(&updateTimer, &QTimer::timeout, this, &UtilizationDialog::update);
    connect(&gatherTimer, &QTimer::timeout, this, &UtilizationDialog::gather);
    updateTimer.start();
    gatherTimer.start();
    connect(tasks, &QTableWidget::currentCellChanged, this, [this](int row, int, int, int) { cellChanged(row); });
    setModal(false);
    try {
        logStats->setChecked(UiSettings::instance().getBool("log/cpuStats"));
    } catch (const std::exception& e) {
        logWarning("UtilizationDialog: %s", e.what());
    }
    connect(logStats, &QCheckBox::clicked, this, &UtilizationDialog::cpuStatsClicked);
}

UtilizationDialog::~UtilizationDialog() {
    updateTimer.stop();
    gatherTimer.stop();
    graphicsView->setScene(nullptr);
    delete scene;
}

void UtilizationDialog::setupUi() {
    setObjectName("UtilizationDialog");
    setWindowTitle("Utilization");
    resize(740, 399);
    setStyleSheet("* {\n\tfont-family: \"Roboto Condensed\";\n\tfont-size: 9pt;\n}\n");
    auto* verticalLayout_2 = new QVBoxLayout(this);
    verticalLayout_2->setObjectName("verticalLayout_2");
    splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName("splitter");
    graphicsView = new QGraphicsView(splitter);
    graphicsView->setObjectName("graphicsView");
    graphicsView->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* layoutWidget = new QWidget(splitter);
    layoutWidget->setObjectName("layoutWidget");
    auto* verticalLayout = new QVBoxLayout(layoutWidget);
    verticalLayout->setObjectName("verticalLayout");
    verticalLayout->setContentsMargins(0, 0, 0, 0);
    tasks = new QTableWidget(0, 2, layoutWidget);
    tasks->setObjectName("tasks");
    tasks->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Expanding);
    tasks->setHorizontalHeaderLabels({"Name", "Util"});
    tasks->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tasks->setSelectionBehavior(QAbstractItemView::SelectRows);
    tasks->setShowGrid(false);
    tasks->setGridStyle(Qt::NoPen);
    tasks->setSortingEnabled(true);
    tasks->setCornerButtonEnabled(false);
    tasks->horizontalHeader()->setStretchLastSection(true);
    tasks->verticalHeader()->setVisible(false);
    tasks->verticalHeader()->setMinimumSectionSize(10);
    tasks->verticalHeader()->setDefaultSectionSize(16);
    verticalLayout->addWidget(tasks);
    accumulate = new QCheckBox("Accumulate", layoutWidget);
    accumulate->setObjectName("accumulate");
    accumulate->setToolTip("Accumulate Threads by Name");
    verticalLayout->addWidget(accumulate);
    logStats = new QCheckBox("Log Statistics", layoutWidget);
    logStats->setObjectName("logStats");
    verticalLayout->addWidget(logStats);
    verticalLayout_2->addWidget(splitter);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({480, 240});
    setModal(true);
}

void UtilizationDialog::gather() {
    if (!isVisible()) return;
    try {
        // The interval really elapsed since the previous sample: a timer that
        // fires late would otherwise inflate every value.
        const double interval =
            sinceGather_.isValid() ? std::max<double>(1.0, double(sinceGather_.nsecsElapsed()) / 1e6)
                                   : double(SAMPLE_INTERVAL_MS);
        sinceGather_.start();
        std::vector<ThreadCpuUsage> usage = sampler_(interval);
        VellimMutexLocker l(lock);
        if (accumulate->isChecked()) {
            for (size_t i = 0; i < usage.size(); ++i) {
                for (size_t j = i + 1; j < usage.size(); ++j) {
                    if (usage[j].name != usage[i].name) continue;
                    // An unreadable thread (-1) adds nothing and stays unreadable.
                    if (usage[j].utilization < 0) continue;
                    usage[i].utilization = std::max(0.0, usage[i].utilization) + usage[j].utilization;
                    usage[j].utilization = 0;
                }
            }
        }
        for (const ThreadCpuUsage& u : usage) {
            if (u.utilization < 0) {
                histories.erase(u.id);
                continue;
            }
            ThreadHistory& h = histories[u.id];
            h.name = u.name;
            h.samples.push_back(u.utilization);
            if (h.samples.size() > MAX_SAMPLES) h.samples.erase(h.samples.begin());
        }
    } catch (const std::exception& e) {
        logWarning("UtilizationDialog: %s", e.what());
    }
}

void UtilizationDialog::update() {
    if (!isVisible()) return;
    const QRect r = graphicsView->viewport()->rect();
    const double k = r.bottom() * 0.01;
    const double dx = double(r.right()) / double(MAX_SAMPLES);
    for (auto& entry : histories) {
        ThreadHistory& h = entry.second;
        if (h.samples.empty()) continue;
        QPainterPath path(QPointF(0, h.samples[0] * k));
        double sum = 0, peak = h.samples[0];
        for (size_t i = 0; i < h.samples.size(); ++i) {
            if (i > 0) path.lineTo(double(i) * dx, h.samples[i] * k);
            sum += h.samples[i];
            peak = std::max(peak, h.samples[i]);
        }
        const QString text = QString::asprintf("%.1f%% (%.1f%%, %.1f%%)", h.samples.back(),
                                               sum / double(h.samples.size()), peak);
        if (h.curve) {
            h.curve->setPath(path);
            h.utilCell->setText(text);
            continue;
        }
        const int row = tasks->rowCount();
        tasks->setRowCount(row + 1);
        tasks->setSortingEnabled(false);
        const QColor colour(ROW_COLOURS[row % 13]);
        h.curve = scene->addPath(path);
        h.curve->setBrush(Qt::NoBrush);
        h.curve->setPen(QPen(colour, 1));
        auto* name = new QTableWidgetItem(QString::fromStdString(h.name));
        name->setForeground(QBrush(colour, Qt::SolidPattern));
        tasks->setItem(row, 0, name);
        h.utilCell = new QTableWidgetItem(text);
        h.utilCell->setData(THREAD_ID_ROLE, int(entry.first));
        h.utilCell->setForeground(QBrush(colour, Qt::SolidPattern));
        tasks->setItem(row, 1, h.utilCell);
        tasks->setSortingEnabled(true);
    }
    graphicsView->setSceneRect(0, 0, r.right(), r.bottom());
}

void UtilizationDialog::cellChanged(int row) {
    for (auto& entry : histories) {
        if (!entry.second.curve) continue;
        entry.second.curve->setZValue(0);
        QPen pen = entry.second.curve->pen();
        pen.setWidth(0);
        entry.second.curve->setPen(pen);
    }
    if (row < 0) return;
    QTableWidgetItem* cell = tasks->item(row, 1);
    if (!cell) return;
    const auto it = histories.find(uint32_t(cell->data(THREAD_ID_ROLE).toInt()));
    if (it == histories.end() || !it->second.curve) return;
    it->second.curve->setZValue(1);
    QPen pen = it->second.curve->pen();
    pen.setWidth(2);
    it->second.curve->setPen(pen);
}

void UtilizationDialog::cpuStatsClicked(bool on) { UiSettings::instance().setBool("log/cpuStats", on); }
