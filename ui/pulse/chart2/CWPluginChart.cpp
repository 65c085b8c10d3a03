// Construction, the chart tree and its stored form, creating, deleting and
// renaming groups, charts and curves.
#include "chart2/CWPluginChart.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QLayout>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "chart2/ChartCurveKinds.h"
#include "chart2/ChartTreeText.h"
#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/widgets/ChartWidget.h"
#include "common/widgets/FoldableGroupBox.h"
#include "common/widgets/VellimComboBox.h"
#include "common/widgets/VellimItemDelegate.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/buffer/PoseBuffer.h"
#include "core/misc/log.h"

namespace {

// A null row gives -1. The number is read from column 0, where makeRow() stored it.
int32_t rowId(const QTreeWidgetItem* row) { return row ? row->data(0, CWPluginChart::ID_ROLE).toInt() : -1; }

} // namespace

CWPluginChart::CWPluginChart(CWInterface* interface)
    : CWPlugin(interface, "chart 2.0", ""), preparations_(std::make_shared<Preparations>()) {
    // The shared block outlives the panel if a worker still holds it, so workers must reach the
    // panel through this pointer, which the destructor clears.
    preparations_->panel = this;
    treeDelegate = new VellimItemDelegate(this);

    auto* content = new QWidget();
    form.setupUi(content);
    createScrollPanel(content);
    form.index->hide();
    form.boneEnd->hide();

    treeDelegate->splitPixmap(QPixmap(":/Ravarid/trash.png"), true);
    QPixmap empty(16, 16);
    // A new QPixmap has undefined contents, so it has to be filled to become truly transparent.
    empty.fill(QColor(0, 0, 0, 0));
    treeDelegate->splitPixmap(empty, false);
    form.charts->setItemDelegate(treeDelegate);
    // Rows are not moved by dragging: the model does not follow such moves.
    form.charts->setDragDropMode(QAbstractItemView::NoDragDrop);

    UiSettings& settings = UiSettings::instance();
    form.autoScaleY->setChecked(settings.getBool("chart/autoScaleY", true));

    connect(treeDelegate, &VellimItemDelegate::buttonClicked, this, &CWPluginChart::clickedChartButton);
    connect(treeDelegate, QOverload<int, int>::of(&VellimItemDelegate::editingFinished), this,
            [this](int row, int) { editedChartList(row); });
    // closeEditor also carries a hint, which this connection drops. The cast picks the overload of
    // editingFinished that takes the editor widget.
    connect(treeDelegate, &QAbstractItemDelegate::closeEditor, treeDelegate,
            static_cast<void (VellimItemDelegate::*)(QWidget*)>(&VellimItemDelegate::editingFinished));
    connect(form.actors, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &CWPluginChart::selectedSkeleton);
    connect(form.charts, &QTreeWidget::customContextMenuRequested, this, &CWPluginChart::showChartsPopupMenu);
    connect(form.charts, &QTreeWidget::itemDoubleClicked, this, &CWPluginChart::beginEditChartList);
    connect(form.charts, &QTreeWidget::currentItemChanged, this, &CWPluginChart::selectionChanged);
    connect(form.overlayOnVideo, &QCheckBox::toggled, this, &CWPluginChart::overlayToggled);
    connect(form.addCurve, &QPushButton::clicked, this, [this] { addCurve(); });
    connect(form.curveType, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &CWPluginChart::curveTypeChanged);
    connect(form.joint, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &CWPluginChart::jointChanged);
    connect(form.exportCSV, &QPushButton::clicked, this, [this] { exportPNG(); });
    connect(form.distanceUnit, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &CWPluginChart::unitChanged);
    // clicked fires only for the user, so setting the box from code does not run the slot.
    connect(form.autoScaleY, &QCheckBox::clicked, this, &CWPluginChart::autoScalingToggled);

    // The connection already exists, so a stored index that differs from the current one also runs
    // unitChanged().
    form.distanceUnit->setCurrentIndex(settings.getInt("chart/distanceUnit", 0));

    helpText = "<h1>Chart 2.0</h1>Explore biomechanical properties";
    form.groupBoxAxes->hide();
    form.overlayOnVideo->hide();
    form.groupBoxStyle->hide();

    // Loading has to wait until the form and the delegate are ready, because each row is built by
    // treeDelegate and put into form.charts.
    loadChartList();
}

CWPluginChart::~CWPluginChart() {
    // Workers still running keep their own copies; from here on they find no
    // panel, and held ones give up.
    std::unique_lock<std::mutex> lock(preparations_->mutex);
    preparations_->panel = nullptr;
    preparations_->changed.notify_all();
    // Waiting releases the mutex, so workers can still take it to lower running. Each of them must
    // do so and notify, or the destructor blocks forever; the members are destroyed only after the
    // count reaches zero.
    preparations_->changed.wait(lock, [this] { return preparations_->running == 0; });
}

QTreeWidgetItem* CWPluginChart::makeRow(QTreeWidgetItem* parent, int type, const QString& text, int32_t id) {
    // The row is built without a parent and attached last, so whatever reacts to the insertion
    // finds its ID and flags in place.
    QTreeWidgetItem* row = treeDelegate->makeChildTreeItem(nullptr, QStringList{text, QString()}, type,
                                                           VellimItemDelegate::BUTTONS_SHOWN, 1);
    row->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    row->setData(0, ID_ROLE, id);
    // Rows normally rest without the editable flag; beginEditChartList() grants it just while it
    // opens an editor.
    row->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    if (parent)
        parent->addChild(row);
    else
        form.charts->addTopLevelItem(row);
    return row;
}

QTreeWidgetItem* CWPluginChart::createChartGroup(const std::string& name) {
    // IDs are handed out afresh in every session and are not part of the stored tree. Neither this
    // method nor createChart() saves, so loadChartList() can use both without rewriting the
    // setting it is reading.
    const int32_t id = nextChartGroupId;
    QTreeWidgetItem* row = makeRow(nullptr, GROUP_ROW, QString::fromStdString(name), id);
    chartGroups[id] = ChartGroupEntry{{}, name};
    ++nextChartGroupId;
    form.charts->resizeColumnToContents(0);
    return row;
}

QTreeWidgetItem* CWPluginChart::createChart(QTreeWidgetItem* groupRow, const std::string& name) {
    const int32_t id = nextChartId;
    const int32_t groupId = rowId(groupRow);
    QTreeWidgetItem* row = makeRow(groupRow, CHART_ROW, QString::fromStdString(name), id);
    chartEntries[id] = ChartEntry{groupId, {}, name};
    // groupRow must belong to a registered group: operator[] would silently add an entry for an
    // unknown ID, such as the -1 of a null row.
    chartGroups[groupId].chartIds.push_back(id);

    // Without a data area the widget has no parent and joins no layout, but it is still registered
    // under the chart's ID.
    QWidget* area = interface ? interface->dataArea : nullptr;
    auto* widget = new ChartWidget(area);
    widget->settings.title = name;
    widget->settings.footer = "Time";
    widget->settings.autoScaleY = UiSettings::instance().getBool("chart/autoScaleY", true);
    widget->settings.firstFrame = 0;
    // The largest 32-bit int serves as an open end, so the initial range covers whatever frames
    // there are.
    widget->settings.lastFrame = 2147483647;
    widget->setMinimumSize(200, 200);
    connect(widget, &ChartWidget::gotoFrame, this, &CWPluginChart::gotoFrame);
    connect(widget, &ChartWidget::zoomed, this, &CWPluginChart::zoomed);
    chartWidgets[id] = widget;
    if (area) {
        // The first chart gives the area its layout; the constructor installs it on the widget,
        // and later charts reuse it.
        if (!area->layout()) new QVBoxLayout(area);
        area->layout()->addWidget(widget);
    }
    ++nextChartId;
    form.charts->resizeColumnToContents(0);
    return row;
}

void CWPluginChart::loadChartList() {
    const std::string text = UiSettings::instance().getText("chart/charts").toStdString();
    logNote("charts text: %s", text.c_str());
    for (const ChartTreeGroup& g : readChartTree(text)) {
        QTreeWidgetItem* groupRow = createChartGroup(g.name);
        for (const ChartTreeChart& c : g.charts) {
            QTreeWidgetItem* chartRow = createChart(groupRow, c.name);
            for (const ChartTreeCurve& k : c.curves) {
                ChartCurveEntry e;
                // The stored text holds no IDs, so the curve is tied to those of the rows just
                // created.
                e.chartId = rowId(chartRow);
                e.chartGroupId = rowId(groupRow);
                e.curveType = k.curveType;
                e.jointIndex = k.jointIndex;
                e.side = k.side;
                e.boneEnd = k.boneEnd;
                e.direction = k.direction;
                for (int i = 0; i < 3; ++i) e.color[i] = k.color[i];
                addCurveToChart(chartRow, e);
            }
        }
    }
    // Charts restored while the panel is inactive must not appear in the data area.
    if (!active)
        for (auto& w : chartWidgets) w.second->hide();
}

void CWPluginChart::saveChartList() {
    std::vector<ChartTreeGroup> groups;
    // Groups are written in the order of their rows, but charts and curves in the order of the ID
    // lists. A change to the row order alone would therefore be lost for charts and curves. IDs
    // without an entry are skipped.
    for (int i = 0; i < form.charts->topLevelItemCount(); ++i) {
        auto g = chartGroups.find(rowId(form.charts->topLevelItem(i)));
        if (g == chartGroups.end()) continue;
        ChartTreeGroup group{g->second.name, {}};
        for (int32_t chartId : g->second.chartIds) {
            auto c = chartEntries.find(chartId);
            if (c == chartEntries.end()) continue;
            ChartTreeChart chart{c->second.name, {}};
            for (int32_t curveId : c->second.curveIds) {
                auto k = curveEntries.find(curveId);
                if (k == curveEntries.end()) continue;
                ChartTreeCurve curve;
                curve.curveType = k->second.curveType;
                curve.jointIndex = k->second.jointIndex;
                curve.side = k->second.side;
                curve.boneEnd = k->second.boneEnd;
                curve.direction = k->second.direction;
                for (int j = 0; j < 3; ++j) curve.color[j] = k->second.color[j];
                chart.curves.push_back(curve);
            }
            group.charts.push_back(std::move(chart));
        }
        groups.push_back(std::move(group));
    }
    UiSettings::instance().setString("chart/charts", QString::fromStdString(writeChartTree(groups)));
}

void CWPluginChart::deleteCurve(QTreeWidgetItem* row) {
    if (!row || !row->parent()) return;
    // The IDs are read first because the row is deleted further down.
    const int32_t curveId = rowId(row);
    QTreeWidgetItem* chartRow = row->parent();
    const int32_t chartId = rowId(chartRow);
    auto w = chartWidgets.find(chartId);
    if (w != chartWidgets.end()) {
        w->second->removeCurve(curveId);
        w->second->update();
    }
    auto c = chartEntries.find(chartId);
    if (c != chartEntries.end()) {
        auto& ids = c->second.curveIds;
        auto at = std::find(ids.begin(), ids.end(), curveId);
        if (at != ids.end()) ids.erase(at);
    }
    curveEntries.erase(curveId);
    // The selection moves to the chart before the row goes, so the current item is never the one
    // being deleted. The resulting selectionChanged() call finds the curve already gone from the
    // maps.
    form.charts->setCurrentItem(chartRow);
    // takeChild() only detaches the row and passes ownership to the caller, so it must be deleted
    // here.
    delete chartRow->takeChild(chartRow->indexOfChild(row));
    saveChartList();
}

void CWPluginChart::deleteChart(QTreeWidgetItem* row) {
    if (!row || !row->parent()) return;
    const int32_t chartId = rowId(row);
    QTreeWidgetItem* groupRow = row->parent();
    const int32_t groupId = rowId(groupRow);
    // The loop below removes child 0 until none is left, as the others move up each time.
    // deleteCurve() shortens curveIds but keeps the chart's entry, so c stays valid. Each call
    // also saves: a chart with three curves writes the setting four times.
    auto c = chartEntries.find(chartId);
    while (c != chartEntries.end() && !c->second.curveIds.empty() && row->childCount() > 0) deleteCurve(row->child(0));
    auto w = chartWidgets.find(chartId);
    if (w != chartWidgets.end()) {
        if (QWidget* area = interface ? interface->dataArea : nullptr)
            if (area->layout()) area->layout()->removeWidget(w->second);
        // The widget is destroyed at once, so its map entry has to go with it, or later passes
        // over chartWidgets would use a dangling pointer.
        delete w->second;
        chartWidgets.erase(w);
    }
    auto g = chartGroups.find(groupId);
    if (g != chartGroups.end()) {
        auto& ids = g->second.chartIds;
        auto at = std::find(ids.begin(), ids.end(), chartId);
        if (at != ids.end()) ids.erase(at);
    }
    chartEntries.erase(chartId);
    form.charts->setCurrentItem(groupRow);
    delete groupRow->takeChild(groupRow->indexOfChild(row));
    saveChartList();
}

void CWPluginChart::deleteChartGroup(QTreeWidgetItem* row) {
    // Unlike the other two deletions this one accepts only top-level rows, since a group has no
    // parent.
    if (!row || row->parent()) return;
    const int32_t groupId = rowId(row);
    while (row->childCount() > 0) deleteChart(row->child(0));
    chartGroups.erase(groupId);
    const int index = form.charts->indexOfTopLevelItem(row);
    form.charts->takeTopLevelItem(index);
    // After the removal the same index means the next group. Of three groups, deleting index 1
    // selects the former third one; deleting index 2 leaves no current item.
    form.charts->setCurrentItem(index < form.charts->topLevelItemCount() ? form.charts->topLevelItem(index) : nullptr);
    delete row;
    saveChartList();
}

void CWPluginChart::beginEditChartList(QTreeWidgetItem* row, int column) {
    // Only the names of groups and charts can be edited, and they stand in column 0.
    if (!row || column != 0 || row->type() == CURVE_ROW) return;
    // Changing flags makes the tree emit itemChanged, so its signals are held back. The former
    // state is restored at the end instead of simply unblocking.
    const bool blocked = form.charts->blockSignals(true);
    row->setFlags(row->flags() | Qt::ItemIsEditable);
    form.charts->editItem(row, 0);
    // editedChartList() relies on this pointer to know which row was renamed; it ignores the row
    // number it receives, which would be ambiguous in a tree.
    editedItem = row;
    // The flag is needed only to open the editor, which stays open after it is withdrawn.
    row->setFlags(row->flags() & ~Qt::ItemIsEditable);
    form.charts->blockSignals(blocked);
}

void CWPluginChart::editedChartList(int) {
    QTreeWidgetItem* row = editedItem;
    // A repeated finish signal ends here, because the pointer is cleared once a rename has been
    // handled.
    if (!row) return;
    const int32_t id = rowId(row);
    // The name goes through chartTreeName() and back into the row, so the list, the maps and the
    // stored tree all hold the same text.
    const std::string name = chartTreeName(row->text(0).toStdString());
    row->setText(0, QString::fromStdString(name));
    if (row->type() == GROUP_ROW) {
        auto g = chartGroups.find(id);
        if (g != chartGroups.end()) g->second.name = name;
    } else if (row->type() == CHART_ROW) {
        auto c = chartEntries.find(id);
        if (c != chartEntries.end()) c->second.name = name;
        auto w = chartWidgets.find(id);
        if (w != chartWidgets.end()) {
            w->second->settings.title = name;
            w->second->update();
        }
    }
    editedItem = nullptr;
    saveChartList();
}

void CWPluginChart::showChartsPopupMenu(const QPoint& point) {
    QTreeWidgetItem* row = form.charts->itemAt(point);
    // A child of the list, so that it wears the window's style sheet.
    QMenu menu(form.charts);
    // An action that is not offered stays null. It can never match the choice below, as a
    // dismissed menu returns before the comparisons.
    QAction* addGroup = nullptr;
    QAction* addChart = nullptr;
    QAction* remove = nullptr;
    if (!row) {
        addGroup = menu.addAction("Add Chart Group");
    } else if (row->type() == GROUP_ROW) {
        addChart = menu.addAction("Add Chart");
        remove = menu.addAction("Delete Chart Group");
    } else if (row->type() == CHART_ROW) {
        addChart = menu.addAction("Add Chart");
        remove = menu.addAction("Delete Chart");
    } else {
        remove = menu.addAction("Delete Curve");
    }
    // The clicked position is relative to the list's viewport, not its frame, so the viewport does
    // the mapping.
    QAction* chosen = menu.exec(form.charts->viewport()->mapToGlobal(point));
    if (!chosen) return;
    if (chosen == addGroup) {
        QTreeWidgetItem* group = createChartGroup("Unnamed Chart Group");
        createChart(group, "Unnamed Chart");
        group->setExpanded(true);
        form.charts->setCurrentItem(group);
    } else if (chosen == addChart) {
        // On a chart row the new chart becomes a sibling in the same group.
        QTreeWidgetItem* group = row->type() == GROUP_ROW ? row : row->parent();
        QTreeWidgetItem* chart = createChart(group, "Unnamed Chart");
        group->setExpanded(true);
        form.charts->setCurrentItem(chart);
    } else if (chosen == remove) {
        // The row is destroyed by whichever deletion runs, so it must not be used afterwards.
        if (row->type() == GROUP_ROW)
            deleteChartGroup(row);
        else if (row->type() == CHART_ROW)
            deleteChart(row);
        else
            deleteCurve(row);
    }
}
