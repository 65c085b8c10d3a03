// Curves: the Add Curve controls, adding curves, colours, selection, following
// the playback frame, zooming and jumping from a chart, scaling, the distance
// unit, the splitter and the image and joint-angle exports.
#include "chart2/CWPluginChart.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QTreeWidget>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "chart2/ChartCurveKinds.h"
#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/viewport/DrawingFunctions.h"
#include "common/widgets/ChartWidget.h"
#include "common/widgets/VellimComboBox.h"
#include "common/widgets/VellimItemDelegate.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/misc/VellimException.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/log.h"
#include "io/motion/NuvaAngles.h"

namespace {

// A null row gives -1, the same value selectedChartGroupId holds when no group is selected.
int32_t rowId(const QTreeWidgetItem* row) { return row ? row->data(0, CWPluginChart::ID_ROLE).toInt() : -1; }

// Counts the ancestors of a row: 0 for a group, 1 for a chart, 2 for a curve. Null also gives 0,
// so callers must rule out a null row before they read the result as a group.
int depthOf(const QTreeWidgetItem* row) {
    int d = 0;
    for (const QTreeWidgetItem* p = row ? row->parent() : nullptr; p; p = p->parent()) ++d;
    return d;
}

// A failed flag lookup counts as frame 0, so callers need no error path. They still check the
// range, because the frame can lie outside a curve's values.
int currentFrame() {
    try {
        return NamedFlags::instance().getInt("playbackShot/currentFrame");
    } catch (const std::exception&) {
        return 0;
    }
}

QPixmap colorDot(const float* c) {
    return QPixmap::fromImage(colorDotImage(ColorTripleInt{int(c[0] * 255), int(c[1] * 255), int(c[2] * 255)}));
}

// Refills a combo box, keeping its index when the new list has it.
void refill(VellimComboBox* box, const std::vector<std::string>& items) {
    const int previous = box->currentIndex();
    // clear() and setCurrentIndex() would otherwise emit index changes while the list is half
    // built. The earlier blocking state is put back afterwards, so a caller that had already
    // blocked the box stays blocked.
    const bool blocked = box->blockSignals(true);
    box->clear();
    for (const std::string& i : items) box->addItem(QString::fromStdString(i));
    // With "Magnitude" at index 3 selected, a switch to the three-entry X, Y, Z list falls back to
    // index 0, while index 2 would be kept. An empty box reports -1 and also ends up at 0.
    box->setCurrentIndex(previous >= 0 && previous < int(items.size()) ? previous : 0);
    box->blockSignals(blocked);
}

// The tree row of a model index (the tree keeps its own lookup protected).
QTreeWidgetItem* rowOf(QTreeWidget* tree, const QModelIndex& index) {
    if (!index.isValid()) return nullptr;
    const QModelIndex parent = index.parent();
    if (!parent.isValid()) return tree->topLevelItem(index.row());
    QTreeWidgetItem* up = rowOf(tree, parent);
    return up ? up->child(index.row()) : nullptr;
}

// The exports go through this, so a live shot is refused in the same way as no shot at all.
std::shared_ptr<Shot> recordedShot() {
    std::shared_ptr<Shot> shot = CWInterface::shownShot();
    if (!shot || shot->isLiveShot()) return nullptr;
    return shot;
}

} // namespace

std::string CWPluginChart::exportFileName(const std::string& actorName) {
    std::string name = actorName;
    for (char& c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        // The control-character test also catches a zero byte before strchr sees it; strchr would
        // otherwise match its own terminator. Bytes from 0x80 up pass unchanged, so UTF-8 names
        // survive: "A/B: é" becomes "A_B_ é".
        if (u < 0x20 || u == 0x7f || std::strchr("/\\<>:\"|?*", c)) c = '_';
    }
    if (name.empty()) name = "_";
    return name;
}

// Shows only the controls that the curve type k uses and refills their lists. Types 0 to 8 choose
// a joint or bone; types 9 to 12 hide that choice, and 9 to 11 show the index control instead.
void CWPluginChart::curveTypeChanged(int k) {
    if (k < 0 || k > 12) return;
    static const std::vector<std::string> directions = {"Flexion", "Abduction", "Rotation", "Total"};
    static const std::vector<std::string> axes = {"X", "Y", "Z", "Magnitude"};
    static const std::vector<std::string> axes3 = {"X", "Y", "Z"};
    const bool device = k >= 9;
    form.index->setVisible(k == 9 || k == 10 || k == 11);
    if (!device) refill(form.joint, chart2::usesBoneList(k) ? chart2::boneList() : chart2::jointList());
    form.joint->setVisible(!device);
    // Must follow the joint refill, since it reads the text of the entry that is now current.
    // Signals were blocked during the refill, so jointChanged did not update the side control.
    form.side->setVisible(!device && !chart2::isCentralJoint(form.joint->currentText().toStdString()));
    if (k <= 2)
        refill(form.direction, directions);
    else if (k == 4)
        refill(form.direction, axes3);
    else if (k != 7 && k <= 10)
        refill(form.direction, axes);
    // Types 7, 11 and 12 have no direction. Their list is left as it was and merely hidden, so its
    // index can still be read.
    form.direction->setVisible(k != 7 && k <= 10);
    form.boneEnd->setVisible(k == 3 || k == 5 || k == 6 || k == 8);
}

void CWPluginChart::jointChanged(int) {
    form.side->setVisible(!chart2::isCentralJoint(form.joint->currentText().toStdString()));
}

// Finds the chart a new curve goes into and creates what is missing. With nothing selected it
// makes a group and a chart; a group row yields its first chart, or a new one if empty; a curve
// row yields the chart that holds it.
QTreeWidgetItem* CWPluginChart::targetChartRow() {
    QTreeWidgetItem* row = form.charts->currentItem();
    if (!row) {
        QTreeWidgetItem* group = createChartGroup("Unnamed Chart Group");
        return createChart(group, "Unnamed Chart");
    }
    switch (depthOf(row)) {
    case 0:
        return row->childCount() > 0 ? row->child(0) : createChart(row, "Unnamed Chart");
    case 1:
        return row;
    default:
        return row->parent();
    }
}

void CWPluginChart::addCurve() {
    try {
        QTreeWidgetItem* chartRow = targetChartRow();
        const bool paired = !chart2::isCentralJoint(form.joint->currentText().toStdString());
        // Side index 2 stands for both sides and becomes two separate curves, sides 0 and 1. A
        // central joint has no pair, so it gets a single curve whatever the side control holds.
        if (form.side->currentIndex() == 2 && paired) {
            addCurveForSide(chartRow, 0);
            addCurveForSide(chartRow, 1);
        } else {
            addCurveForSide(chartRow, form.side->currentIndex());
        }
        // Saved once after both sides are in. An exception from either one skips the save and ends
        // in the log, since it must not escape into Qt's event handling.
        saveChartList();
    } catch (const std::exception& e) {
        logWarning("Chart: adding the curve failed: %s", e.what());
    }
}

void CWPluginChart::addCurveForSide(QTreeWidgetItem* chartRow, int s) {
    const int32_t chartId = rowId(chartRow);
    // Counts the chart's curves on the same side, so that the next one takes the next palette
    // colour. With two curves on side 0 and one on side 1, a new side 1 curve asks for
    // paletteColor(1, 1).
    int n = 0;
    auto chart = chartEntries.find(chartId);
    if (chart != chartEntries.end())
        for (int32_t id : chart->second.curveIds) {
            auto c = curveEntries.find(id);
            if (c != curveEntries.end() && c->second.side == s) ++n;
        }
    ChartCurveEntry e;
    e.curveType = form.curveType->currentIndex();
    // An empty combo box reports -1, which is raised to 0 so that the entry holds a usable index.
    e.boneEnd = std::max(0, form.boneEnd->currentIndex());
    e.direction = std::max(0, form.direction->currentIndex());
    e.jointIndex = chart2::slotFor(e.curveType, form.joint->currentIndex(), s);
    e.chartId = chartId;
    e.chartGroupId = rowId(chartRow->parent());
    e.side = s;
    const chart2::Color color = chart2::paletteColor(s, n);
    for (int i = 0; i < 3; ++i) e.color[i] = color[size_t(i)];
    addCurveToChart(chartRow, e);
}

// Registers the curve in the model, the tree and the chart widget under one new id. The entry is
// taken by value because curveName fills in its name here; callers leave that blank.
void CWPluginChart::addCurveToChart(QTreeWidgetItem* chartRow, ChartCurveEntry entry) {
    int unit = 0;
    const bool known = chart2::curveName(entry.curveType, entry.jointIndex, entry.side, entry.direction, entry.name, unit);
    // Checked before the model is touched, so an unknown type is caught while no id has been
    // entered in the chart or the curve map.
    if (!known) VELLIM_CHECK(!"invalid curveType");
    const int32_t id = nextCurveId;
    logNote("adding curve %d to chart %d joint %d, type %d, end %d, dir %d", id, entry.chartId, entry.jointIndex,
            entry.curveType, entry.boneEnd, entry.direction);
    chartEntries[entry.chartId].curveIds.push_back(id);
    curveEntries[id] = entry;

    std::vector<float> values;
    // Missing data does not stop the curve from being added. It enters the chart with no values
    // and a blank value column.
    if (!extractCurveData(entry.curveType, entry.jointIndex, entry.boneEnd, entry.direction, values)) {
        logWarning("extractCurveData failed!");
        values.clear();
    }
    const int frame = currentFrame();
    QString valueText;
    if (frame >= 0 && size_t(frame) < values.size()) {
        char text[96];
        std::snprintf(text, sizeof text, "%.1f%s", double(values[size_t(frame)]), chart2::unitLabel(unit).c_str());
        valueText = QString::fromUtf8(text);
    }

    QTreeWidgetItem* row = makeRow(chartRow, CURVE_ROW, QString::fromStdString(entry.name), id);
    row->setText(1, valueText);
    row->setData(0, UNIT_ROLE, unit);
    treeDelegate->setTreeItemButtonPixmap(row, 1, 1, colorDot(entry.color));
    // The widget holds the curve before the row becomes current and is highlighted.
    auto w = chartWidgets.find(entry.chartId);
    if (w != chartWidgets.end())
        w->second->addCurve(id, values, entry.name, {entry.color[0], entry.color[1], entry.color[2]}, 1);
    chartRow->setExpanded(true);
    if (chartRow->parent()) chartRow->parent()->setExpanded(true);
    form.charts->setCurrentItem(row);
    // The id is used up only after the row and the widget curve exist under it; the next curve
    // then gets a fresh one.
    ++nextCurveId;
    form.charts->resizeColumnToContents(0);
}

void CWPluginChart::clickedChartButton(int button, const QModelIndex& index) {
    try {
        QTreeWidgetItem* row = rowOf(form.charts, index);
        if (!row) return;
        const int depth = depthOf(row);
        // Button 0 deletes whatever the row stands for, at any depth. Button 1 is the colour dot,
        // which only curve rows carry.
        if (button == 0) {
            if (depth == 0)
                deleteChartGroup(row);
            else if (depth == 1)
                deleteChart(row);
            else
                deleteCurve(row);
            // The row may no longer exist after a deletion, so nothing below may use it.
            return;
        }
        if (button != 1 || depth != 2) return;
        const int32_t id = rowId(row);
        auto entry = curveEntries.find(id);
        if (entry == curveEntries.end()) return;
        logNote("Chart: changing color for %d", id);
        float* c = entry->second.color;
        // The flag stays set for as long as the modal colour dialog is open and is cleared before
        // the result is looked at, so cancelling clears it too.
        NamedFlags::instance().setBool("fileDialogOpen", true);
        const QColor chosen = QColorDialog::getColor(QColor(int(c[0] * 255), int(c[1] * 255), int(c[2] * 255), 255),
                                                     interface ? interface->viewportArea : nullptr, QString());
        NamedFlags::instance().setBool("fileDialogOpen", false);
        // Cancelling the dialog returns an invalid colour, and the curve keeps its old one.
        if (!chosen.isValid()) return;
        c[0] = float(chosen.red()) / 255;
        c[1] = float(chosen.green()) / 255;
        c[2] = float(chosen.blue()) / 255;
        auto w = chartWidgets.find(entry->second.chartId);
        if (w != chartWidgets.end()) {
            // The widget keeps its own colour for the curve, so the change to the model entry has
            // to be repeated there before the repaint.
            auto curve = w->second->curves.find(id);
            if (curve != w->second->curves.end()) curve->second.color = {c[0], c[1], c[2]};
            w->second->update();
        }
        treeDelegate->setTreeItemButtonPixmap(row, 1, 1, colorDot(c));
    } catch (const std::exception& e) {
        logWarning("Chart: the button failed: %s", e.what());
    }
}

// A chart shows only while the panel is active and its group is the selected one. A widget whose
// chart has left the model is hidden.
void CWPluginChart::showSelectedCharts() {
    for (auto& w : chartWidgets) {
        auto c = chartEntries.find(w.first);
        const bool shown = active && c != chartEntries.end() && c->second.groupId == selectedChartGroupId;
        w.second->setVisible(shown);
    }
}

void CWPluginChart::selectionChanged(QTreeWidgetItem* current, QTreeWidgetItem*) {
    // Group and chart rows leave curve at -1, which removes the highlight from the charts. With no
    // current row the group becomes -1 as well.
    int32_t group = -1, curve = -1;
    switch (current ? depthOf(current) : -1) {
    case 0:
        group = rowId(current);
        break;
    case 1:
        group = rowId(current->parent());
        break;
    case 2:
        group = rowId(current->parent()->parent());
        curve = rowId(current);
        break;
    default:
        break;
    }
    const bool groupChanged = group != selectedChartGroupId;
    selectedChartGroupId = group;
    // Visibility depends on the group alone, so moving between curves of one group leaves the
    // widgets' visibility untouched.
    if (groupChanged) showSelectedCharts();
    for (auto& w : chartWidgets) {
        // Widgets whose highlight stays the same are not repainted.
        if (w.second->highlightedCurve == curve) continue;
        w.second->highlightedCurve = curve;
        w.second->update();
    }
}

// Walks the tree by ids and skips groups other than the one the model names for the chart. Returns
// null if the chart is not in the model or the row is not in the tree.
QTreeWidgetItem* CWPluginChart::curveRow(int32_t chartId, int32_t curveId) const {
    auto chart = chartEntries.find(chartId);
    if (chart == chartEntries.end()) return nullptr;
    for (int i = 0; i < form.charts->topLevelItemCount(); ++i) {
        QTreeWidgetItem* g = form.charts->topLevelItem(i);
        if (rowId(g) != chart->second.groupId) continue;
        for (int j = 0; j < g->childCount(); ++j) {
            QTreeWidgetItem* c = g->child(j);
            if (rowId(c) != chartId) continue;
            for (int k = 0; k < c->childCount(); ++k)
                if (rowId(c->child(k)) == curveId) return c->child(k);
        }
    }
    return nullptr;
}

// Repaints the charts and rewrites the value column from the values the widgets hold, without
// extracting the curve data again.
void CWPluginChart::playbackFrameChanged() {
    const int frame = currentFrame();
    for (auto& w : chartWidgets) {
        w.second->update();
        auto chart = chartEntries.find(w.first);
        if (chart == chartEntries.end()) continue;
        for (int32_t id : chart->second.curveIds) {
            QTreeWidgetItem* row = curveRow(w.first, id);
            if (!row) continue;
            // Stays NaN when the frame lies outside the curve's values, so the column then shows a
            // not-a-number text rather than a stale value. The sign test comes before the size_t
            // cast, which would turn -1 into a huge index.
            float v = std::numeric_limits<float>::quiet_NaN();
            auto curve = w.second->curves.find(id);
            if (curve != w.second->curves.end() && frame >= 0 && size_t(frame) < curve->second.values.size())
                v = curve->second.values[size_t(frame)];
            char text[96];
            std::snprintf(text, sizeof text, "%.3f%s", double(v),
                          chart2::unitLabel(row->data(0, UNIT_ROLE).toInt()).c_str());
            row->setText(1, QString::fromUtf8(text));
        }
    }
}

void CWPluginChart::clearValueColumn() {
    for (int i = 0; i < form.charts->topLevelItemCount(); ++i) {
        QTreeWidgetItem* g = form.charts->topLevelItem(i);
        for (int j = 0; j < g->childCount(); ++j)
            for (int k = 0; k < g->child(j)->childCount(); ++k) g->child(j)->child(k)->setText(1, QString());
    }
}

void CWPluginChart::gotoFrame(int frame) {
    if (interface) interface->updateFrameDisplay(frame);
}

// Gives the visible frame range to every chart of the selected group, so their time axes stay
// aligned. Charts of other groups keep their own range.
void CWPluginChart::zoomed(int firstFrame, int lastFrame) {
    for (auto& w : chartWidgets) {
        auto chart = chartEntries.find(w.first);
        if (chart == chartEntries.end() || chart->second.groupId != selectedChartGroupId) continue;
        w.second->settings.firstFrame = firstFrame;
        w.second->settings.lastFrame = lastFrame;
        w.second->update();
    }
}

// Unlike zooming, this applies to the charts of all groups, and the choice is stored in the
// settings.
void CWPluginChart::autoScalingToggled(bool on) {
    for (auto& w : chartWidgets) {
        w.second->settings.autoScaleY = on;
        w.second->update();
    }
    UiSettings::instance().setBool("chart/autoScaleY", on);
}

void CWPluginChart::unitChanged(int index) {
    // The new unit must be in place before actorChanged runs, so that the refresh works with it.
    chart2::setDistanceUnit(index);
    UiSettings::instance().setInt("chart/distanceUnit", index);
    actorChanged();
}

void CWPluginChart::overlayToggled(bool on) {
    if (!interface) return;
    if (on)
        interface->freezeSplitter();
    else
        interface->restoreSplitter();
}

void CWPluginChart::exportFailed(const std::string& path) { logWarning("Chart: could not write %s", path.c_str()); }

void CWPluginChart::exportPNG() {
    try {
        QWidget* area = interface ? interface->dataArea : nullptr;
        std::shared_ptr<Shot> shot = recordedShot();
        // The image needs the data area to draw from and a recorded shot whose directory can
        // receive it; lacking either, the export ends with a warning.
        if (!area || !shot || shot->directory.empty()) {
            logWarning("Chart: no shot directory to export the image into");
            return;
        }
        const std::string path = shot->directory + "/" + exportFileName(form.actors->currentText().toStdString()) + ".png";
        QImage image(area->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            // The painter lives in its own block so that it has finished with the image before the
            // image is saved.
            QPainter painter(&image);
            painter.setRenderHints(QPainter::TextAntialiasing | QPainter::Antialiasing);
            // Drawing the children brings in the chart widgets. Hidden ones are left out, so the
            // image shows the selected group's charts.
            area->render(&painter, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
        }
        // Written beside the target and renamed over it: a failed write keeps
        // the previous image and leaves no partial file.
        QSaveFile file(QString::fromStdString(path));
        // The steps run in order and stop at the first failure; commit is reached only once the
        // whole image has been encoded.
        if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit()) {
            file.cancelWriting();
            exportFailed(path);
            return;
        }
        logNote("Chart: image written to %s", path.c_str());
    } catch (const std::exception& e) {
        logWarning("Chart: the image export failed: %s", e.what());
    }
}

void CWPluginChart::exportCSV() {
    try {
        std::shared_ptr<Shot> shot = recordedShot();
        if (!shot || shot->directory.empty()) {
            logWarning("Chart: no shot directory to export the joint angles into");
            return;
        }
        const std::string path = shot->directory + "/" + exportFileName(form.actors->currentText().toStdString()) + ".csv";
        // Held across both the null test and the write, so that code taking the same mutex cannot
        // replace the record while the table is being written.
        VellimMutexLocker lock(actorMutex);
        // Without a metrics record there is nothing to write; the export ends without a message
        // and leaves an existing file alone.
        if (!metricsActor) return;
        if (!writeNuvaAngleTable(*metricsActor, path, shot->framerate, true)) exportFailed(path);
    } catch (const std::exception& e) {
        logWarning("Chart: the joint-angle export failed: %s", e.what());
    }
}
