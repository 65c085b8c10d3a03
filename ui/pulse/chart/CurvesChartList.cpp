// The chart presets list, the chart each viewport shows and the chart the form
// edits, renaming presets and curves.
#include "chart/CWPluginCurves.h"

#include <QImage>
#include <QListWidget>
#include <QListWidgetItem>
#include <QMainWindow>
#include <QMessageBox>
#include <QPixmap>

#include "common/chart/DefaultCharts.h"
#include "common/framework/CWInterface.h"
#include "common/viewport/CentralWindow.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/log.h"

namespace {

constexpr int NEW_ROW = -2;
const char* const NEW_ROW_TEXT = "<new>";

QPixmap blankPixmap() {
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return QPixmap::fromImage(image);
}

Chart_p presetAt(int index) {
    auto& presets = DefaultCharts::instance().presets;
    auto it = presets.find(index);
    return it == presets.end() ? Chart_p() : it->second;
}

} // namespace

void CWPluginCurves::updateChartList() {
    QListWidget* list = form.chartsList;
    const bool wasBlocked = list->blockSignals(true);
    list->clear();
    const DefaultCharts& store = DefaultCharts::instance();
    const QPixmap blank = blankPixmap();
    const QList<QPixmap> buttons = showChartModifications
                                       ? QList<QPixmap>{QPixmap(":/Ravarid/trash.png"), QPixmap(":/dark/advanced.png")}
                                       : QList<QPixmap>{blank, blank};
    for (const auto& entry : store.presets) {
        if (!entry.second) continue;
        QListWidgetItem* item = chartListDelegate.makeListItem(QString::fromStdString(entry.second->getTitle()),
                                                               VellimItemDelegate::BUTTONS_SHOWN, buttons);
        item->setFlags(item->flags() | Qt::ItemIsEditable);
        item->setData(Qt::UserRole, entry.first);
        list->addItem(item);
        if (entry.first == store.currentIndex) list->setCurrentItem(item);
    }
    if (list->findItems(NEW_ROW_TEXT, Qt::MatchExactly).isEmpty()) {
        QListWidgetItem* item =
            chartListDelegate.makeListItem(NEW_ROW_TEXT, VellimItemDelegate::BUTTONS_SHOWN, {blank, blank});
        item->setFlags(item->flags() | Qt::ItemIsEditable);
        item->setData(Qt::UserRole, NEW_ROW);
        list->addItem(item);
    }
    list->blockSignals(wasBlocked);
}

bool CWPluginCurves::selectViewportChart(CentralWindow* viewport) {
    const int index = viewport->windowIndex;
    if (drawnChart && drawnChart->slot == index) return true;
    auto it = viewportCharts.find(index);
    drawnChart = it == viewportCharts.end() ? Chart_p() : it->second;
    if (!drawnChart) {
        const DefaultCharts& store = DefaultCharts::instance();
        if (Chart_p preset = presetAt(store.currentIndex)) {
            auto chart = std::make_shared<Chart>(index);
            chart->copyFrom(*preset, isLive);
            chart->keepStatistics();
            viewportCharts[index] = chart;
            drawnChart = chart;
            currentChart.reset();
        }
    }
    return bool(drawnChart);
}

void CWPluginCurves::viewportClosing(CentralWindow* viewport) {
    if (!viewport || viewport->windowIndex < 0) return;
    const int index = viewport->windowIndex;
    // Viewports come and go (a closed preview window, tiles a shot no longer
    // needs): a chart belongs to its viewport, not to the index it had, so
    // the viewport after a closed one keeps drawing its own chart.
    VellimMutexLocker locker(panelMutex);
    Chart_p closed;
    std::map<int, Chart_p> kept;
    for (auto& entry : viewportCharts) {
        if (entry.first == index) {
            closed = entry.second;
            continue;
        }
        const int at = entry.first > index ? entry.first - 1 : entry.first;
        if (entry.second) entry.second->slot = at;
        kept[at] = entry.second;
    }
    viewportCharts.swap(kept);
    if (!closed) return;
    if (drawnChart == closed) drawnChart.reset();
    if (currentChart == closed) currentChart.reset();
}

bool CWPluginCurves::followFocusedViewport(CentralWindow* viewport) {
    CentralWindow* focused = interface ? interface->focusedViewport : nullptr;
    if (!focused) focused = viewport;
    const int index = focused->windowIndex;
    if (currentChart && currentChart->slot == index) return false;
    auto it = viewportCharts.find(index);
    currentChart = it == viewportCharts.end() ? Chart_p() : it->second;
    return bool(currentChart);
}

void CWPluginCurves::chartSelected(int index) {
    try {
        if (!currentChart || index == -1 || index >= form.chartsList->count()) return;
        QListWidgetItem* item = form.chartsList->item(index);
        if (!item) return;
        const int presetIndex = item->data(Qt::UserRole).toInt();
        Chart_p preset = presetAt(presetIndex);
        if (!preset) return;
        DefaultCharts::instance().currentIndex = presetIndex;
        currentChart->copyFrom(*preset, isLive);
        updateControls();
    } catch (const std::exception& e) {
        logWarning("Chart: could not select the chart: %s", e.what());
    }
}

void CWPluginCurves::selectChart(int index) {
    try {
        Chart_p preset = presetAt(index);
        if (!preset || !currentChart) return;
        DefaultCharts::instance().currentIndex = index;
        currentChart->copyFrom(*preset, isLive);
        updateControls();
    } catch (const std::exception& e) {
        logWarning("Chart: could not select the chart: %s", e.what());
    }
}

void CWPluginCurves::selectChart(QString chartName) {
    try {
        const std::string name = chartName.toStdString();
        const auto& presets = DefaultCharts::instance().presets;
        const int count = int(presets.size());
        for (int i = 0; i < count; ++i) {
            Chart_p preset = presetAt(i);
            if (!preset || preset->title != name) continue;
            if (currentChart) {
                currentChart->copyFrom(*preset, isLive);
                updateControls();
            }
            return;
        }
    } catch (const std::exception& e) {
        logWarning("Chart: could not select the chart: %s", e.what());
    }
}

void CWPluginCurves::clickedChartCharacterButton(int button, QModelIndex index) {
    try {
        QListWidgetItem* item = form.chartsList->item(index.row());
        if (!item) return;
        const int presetIndex = item->data(Qt::UserRole).toInt();
        Chart_p preset = presetAt(presetIndex);
        if (!preset) return;
        QWidget* parent = interface ? interface->mainWindow : nullptr;
        if (button == 1) {
            setAdvancedChecked(true);
            setAdvancedMode(true);
            return;
        }
        if (button != 0) return;
        DefaultCharts& store = DefaultCharts::instance();
        if (store.presets.size() == 1) {
            QMessageBox::warning(parent, "Delete Chart", "You are not allowed to delete last chart", QMessageBox::Ok);
            return;
        }
        const QString question = QString("Are you sure you want to delete chart '") +
                                 QString::fromStdString(preset->title) + "'?";
        if (QMessageBox::warning(parent, "Delete Chart", question, QMessageBox::Yes | QMessageBox::Cancel) !=
            QMessageBox::Yes)
            return;
        VellimMutexLocker locker(panelMutex);
        const int row = index.row();
        store.presets.erase(presetIndex);
        updateChartList();
        QListWidgetItem* above = form.chartsList->item(row > 0 ? row - 1 : 0);
        if (above) store.currentIndex = above->data(Qt::UserRole).toInt();
        if (currentChart) {
            if (Chart_p next = presetAt(store.currentIndex)) currentChart->copyFrom(*next, isLive);
        }
        updateControls();
        saveChartSettings();
    } catch (const std::exception& e) {
        logWarning("Chart: could not change the chart: %s", e.what());
    }
}

void CWPluginCurves::renameChart(QListWidgetItem* item) {
    if (!item) return;
    try {
        VellimMutexLocker locker(panelMutex);
        const int presetIndex = item->data(Qt::UserRole).toInt();
        const std::string text = item->text().toUtf8().toStdString();
        if (Chart_p preset = presetAt(presetIndex)) {
            preset->title = text;
            if (currentChart) currentChart->title = text;
            saveChartSettings();
            return;
        }
        if (presetIndex != NEW_ROW || !currentChart) return;
        DefaultCharts& store = DefaultCharts::instance();
        const int newIndex = store.presets.empty() ? 0 : store.presets.rbegin()->first + 1;
        auto chart = std::make_shared<Chart>(currentChart->slot);
        chart->copyFrom(*currentChart, isLive);
        chart->dci = newIndex;
        chart->title = text;
        viewportCharts[chart->slot] = chart;
        currentChart = chart;
        if (drawnChart && drawnChart->slot == chart->slot) drawnChart = chart;
        store.currentIndex = newIndex;
        chart->storeAsPreset();
        {
            QListWidget* list = form.chartsList;
            const bool wasBlocked = list->blockSignals(true);
            QListWidgetItem* row = chartListDelegate.makeListItem(
                item->text(), VellimItemDelegate::BUTTONS_SHOWN,
                {QPixmap(":/Ravarid/trash.png"), QPixmap(":/dark/advanced.png")});
            row->setFlags(row->flags() | Qt::ItemIsEditable);
            row->setData(Qt::UserRole, newIndex);
            list->insertItem(list->count() - 1, row);
            item->setText(NEW_ROW_TEXT);
            item->setData(Qt::UserRole, NEW_ROW);
            list->blockSignals(wasBlocked);
        }
        updateControls();
    } catch (const std::exception& e) {
        logWarning("Chart: could not rename the chart: %s", e.what());
    }
}

void CWPluginCurves::renameCurve(QListWidgetItem* item) {
    if (!item || !currentChart) return;
    try {
        const int n = item->data(Qt::UserRole).toInt();
        const std::string text = item->text().toUtf8().toStdString();
        Chart& chart = *currentChart;
        if (chart.type == Chart3D) {
            if (n >= 0 && size_t(n) < chart.curves3D.size() && chart.curves3D[size_t(n)])
                chart.curves3D[size_t(n)]->name = text;
        } else if (n >= 0) {
            if (size_t(n) < chart.curves.size() && chart.curves[size_t(n)]) chart.curves[size_t(n)]->name = text;
        } else {
            const size_t k = size_t(~n);
            if (k < chart.referenceCurves.size() && chart.referenceCurves[k]) chart.referenceCurves[k]->name = text;
        }
        saveChartSettings();
    } catch (const std::exception& e) {
        logWarning("Chart: could not rename the curve: %s", e.what());
    }
}
