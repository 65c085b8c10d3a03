// Bringing the form in line with the current chart, and the current shot's
// row of the shots list with its skeleton and shot-group selectors.
#include "chart/CWPluginCurves.h"

#include <QCheckBox>
#include <QMetaObject>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

#include "common/chart/DefaultCharts.h"
#include "common/framework/CWInterface.h"
#include "common/shot/Shot.h"
#include "common/shot/ShotPaths.h"
#include "common/viewport/DrawingFunctions.h"
#include "common/widgets/ShotsWidget.h"
#include "common/widgets/VellimComboBox.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/misc/log.h"
#include "io/shot/FileSystemDatabase.h"

namespace {

// Degrees in one radian, 180 divided by pi.
constexpr float DEGREES = 57.29578f;

// A transparent placeholder that keeps a button's place in a row, so that the buttons after it
// hold the same position in every row.
QPixmap blank() {
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return QPixmap::fromImage(image);
}

// The mask keeps each channel within the 0 to 255 that QColor accepts. It wraps rather than
// clamps: 300 becomes 44.
QPixmap colourDisc(const ChartColor& c) { return QPixmap::fromImage(colorDotImage(QColor(c.r & 255, c.g & 255, c.b & 255))); }

// A component disc: green when the axis bit is set, red when clear, with its letter.
QPixmap componentDisc(const char* letter, bool set) {
    return QPixmap::fromImage(drawTextOnImage(colorDotImage(QColor(set ? "#49be48" : "#be4948")), letter));
}

// Tells which curve kinds get X, Y and Z discs. The last test takes in CurveReference and whatever
// kind is numbered above it, so a kind added there has components by default.
bool hasComponents(int kind) {
    return kind == CurveJointVelocity || kind == CurveJointAcceleration || kind == CurveDistanceAbsolute ||
           kind == CurveDistanceSigned || kind >= CurveReference;
}

// Builds the six buttons in a fixed order: X, Y, Z, lock, trash, colour. The reference curve rows
// in updateControls build the same layout by hand, so a change of order has to be made in both
// places.
QList<QPixmap> curveButtons(int axis, bool components, bool locked, const ChartColor& colour) {
    QList<QPixmap> b;
    const char* letters[] = {"X", "Y", "Z"};
    // Bit i of axis belongs to letter i: an axis of 5 (binary 101) gives green X and Z and a red
    // Y. Kinds without components get three blanks, which keeps the lock in fourth place.
    for (int i = 0; i < 3; ++i) b << (components ? componentDisc(letters[i], axis & (1 << i)) : blank());
    b << QPixmap(locked ? ":/Ravarid/lock_closed.png" : ":/Ravarid/lock_open.png");
    b << QPixmap(":/Ravarid/trash.png");
    b << colourDisc(colour);
    return b;
}

// Converts without undefined behaviour: a double that is NaN or outside the range of int must not
// be cast directly. NaN becomes 0, larger values stop at the limits, and fractions are cut toward
// zero.
int toIntClamped(double v) {
    // Only NaN differs from itself.
    if (!(v == v)) return 0;
    return int(std::max(double(INT_MIN), std::min(double(INT_MAX), v)));
}

// Runs f while w emits no signals, then puts back the earlier state instead of simply unblocking,
// so a call nested inside another leaves the outer block in force.
template <class W, class F> void blocked(W* w, F f) {
    const bool was = w->blockSignals(true);
    f();
    w->blockSignals(was);
}

// The position in this table serves as the curve kind, as updateControls selects an entry by
// CurvePhysiologicalRight. The number of names must equal ChartCurveTypeCount; otherwise the box
// would be refilled, and the user's choice lost, at every refresh.
const char* const CURVE_KINDS[] = {"Joint", "Physiological Left", "Physiological Right", "Sagittal Angle",
                                   "Coronal Angle", "Joint Velocity", "Joint Acceleration", "Distance Absolute",
                                   "Distance Signed", "Force Plate", "Analog Digital Board",
                                   "Inertial Measurement Unit", "Electromyography", "Angular Velocity", "Reference"};

} // namespace

// Copies the current chart into the form and does nothing without a chart. It also changes the
// chart in one case, when automatic scaling is on. Signals are blocked around most writes, since a
// slot such as thicknessChanged would otherwise save and call this method again.
void CWPluginCurves::updateControls() {
    if (!currentChart) return;
    Chart& chart = *currentChart;
    // Every change of the chart ends here, so its statistics are built from
    // here (only what is missing). Finding periods may add curves, which
    // takes the panel's lock; some callers hold it already, the slots do not.
    keepStatisticsSoon();
    ChartParams& cp = chart.cp;
    const bool threeD = chart.type == Chart3D;

    // 1. Shot-group selectors.
    const int groups = int(chart.shotGroups.size());
    // Brings every group selector to one entry more than there are groups, so that a new group can
    // be chosen: with 2 groups it offers 1, 2 and 3. Entries are only added, never removed, and
    // rows without a selector are passed over.
    for (int i = 0; i < form.shotsList->topLevelItemCount(); ++i) {
        auto* selector = qobject_cast<VellimComboBox*>(form.shotsList->itemWidget(form.shotsList->topLevelItem(i), 2));
        if (!selector) continue;
        blocked(selector, [&] {
            // New entries take over the data of the first one, or 0 when the selector is still
            // empty.
            const QVariant id = selector->count() > 0 ? selector->itemData(0, Qt::UserRole) : QVariant(qulonglong(0));
            selector->setToolTip("Select shot group");
            while (selector->count() <= groups) selector->addItem(QString::number(selector->count() + 1), id);
        });
    }
    // 2. The preset's row.
    blocked(form.chartsList, [&] {
        // Without a matching preset the row that was current stays current.
        for (int r = 0; r < form.chartsList->count(); ++r)
            if (form.chartsList->item(r)->data(Qt::UserRole).toInt() == chart.dci) {
                form.chartsList->setCurrentRow(r);
                break;
            }
    });
    // 3 to 5. The curve list and the curve kinds.
    blocked(form.curvesList, [&] {
        form.curvesList->clear();
        auto addRow = [&](const QString& text, int value, const QList<QPixmap>& buttons) {
            QListWidgetItem* item = curveListDelegate.makeListItem(text, VellimItemDelegate::BUTTONS_SHOWN, buttons);
            item->setFlags(item->flags() | Qt::ItemIsEditable);
            // Rows and curves do not line up, because null and hidden curves get no row, so each
            // row carries its own index. If curve 1 is hidden, row 1 carries 2.
            item->setData(Qt::UserRole, value);
            form.curvesList->addItem(item);
        };
        if (threeD) {
            for (size_t j = 0; j < chart.curves3D.size(); ++j) {
                const Curve3D_p& c = chart.curves3D[j];
                if (!c || c->hidden) continue;
                addRow(QString::fromStdString(chart.getCurve3DName(*c)), int(j),
                       curveButtons(c->axis, true, c->locked, c->color));
            }
        } else {
            // The group number is put before the name only when there is more than one group to
            // tell apart.
            const bool numbered = chart.shotGroups.size() >= 2;
            for (size_t g = 0; g < chart.shotGroups.size(); ++g) {
                // An empty group has no first shot to dereference. Its number is still used up,
                // which keeps the prefixes equal to the numbers in the group selectors.
                if (chart.shotGroups[g].empty()) continue;
                // The first shot stands for its whole group, so a curve shared by the group's
                // shots is listed once.
                for (const Curve_p& c : chart.getCurvesOfShot(*chart.shotGroups[g].begin(), false)) {
                    if (!c || c->hidden) continue;
                    // The curves of one shot are a selection, so the position in chart.curves has
                    // to be looked up.
                    const auto at = std::find(chart.curves.begin(), chart.curves.end(), c);
                    QString text = QString::fromStdString(chart.getCurveName(*c));
                    if (numbered) text = QString::number(g + 1) + ": " + text;
                    addRow(text, int(at - chart.curves.begin()),
                           curveButtons(c->curveId.axis, hasComponents(c->curveId.curveType), c->locked, c->color));
                }
            }
            for (size_t k = 0; k < chart.referenceCurves.size(); ++k) {
                const Curve_p& c = chart.referenceCurves[k];
                if (!c || c->hidden) continue;
                // Reference curve k is stored as -1 - k, so 0, 1 and 2 become -1, -2 and -3 and
                // cannot be mistaken for an index into chart.curves. The blanks stand in for the
                // component discs and the lock.
                addRow(QString::fromStdString(chart.getCurveName(*c)), -1 - int(k),
                       {blank(), blank(), blank(), blank(), QPixmap(":/Ravarid/trash.png"), colourDisc(c->color)});
            }
        }
    });
    if (threeD) {
        // The box is refilled only when the other set is loaded, so the chosen kind survives an
        // ordinary refresh.
        if (form.curveType->count() != 2) {
            blocked(form.curveType, [&] {
                form.curveType->clear();
                form.curveType->addItems({"Joint", "Marker"});
            });
            // Filling an empty combo box already makes entry 0 current, and that happened with
            // signals blocked, so this line reports no change. The direct call below is what lets
            // curveTypeChanged react to the new set.
            form.curveType->setCurrentIndex(0);
            curveTypeChanged(-1);
        }
    } else if (form.curveType->count() != ChartCurveTypeCount) {
        blocked(form.curveType, [&] {
            form.curveType->clear();
            for (const char* kind : CURVE_KINDS) form.curveType->addItem(kind);
        });
        form.curveType->setCurrentIndex(CurvePhysiologicalRight);
        curveTypeChanged(-1);
    }
    // 6. Filter and threshold controls.
    blocked(form.showCurves, [&] { form.showCurves->setChecked(cp.showCurves); });
    blocked(form.showFilter, [&] { form.showFilter->setChecked(cp.showFilter); });
    for (QWidget* w : std::vector<QWidget*>{form.thresholdType, form.thresholdAnnotate, form.thresholdRemove})
        w->setEnabled(!isLive);
    // Filters are switched off for live data and for three-dimensional charts alike, while the
    // threshold controls above depend on live data alone.
    for (QWidget* w : std::vector<QWidget*>{form.filterType, form.showFilter, form.filtersApplied, form.filterRemove,
                                            form.filterAdd, form.line_3, form.filterP1, form.filterP2, form.filterP3})
        w->setEnabled(!isLive && !threeD);
    // 7. Applied filters.
    blocked(form.filtersApplied, [&] {
        // The index is kept because clear() drops the selection.
        const int remembered = form.filtersApplied->currentIndex();
        form.filtersApplied->clear();
        const FilterParameterTable& table = filterParameterTable();
        for (const CurveFilter& f : chart.curvePostFilters) {
            QString text = curveFilterTypeName(f.filterType);
            for (int i = 0; i < 3; ++i) {
                // The type is checked before it indexes the table; a filter of an unknown type is
                // listed with its name alone.
                if (f.filterType < 0 || f.filterType >= CurveFilterTypeCount) break;
                const FilterParameterInfo& r = table[size_t(i)][size_t(f.filterType)];
                // An empty key means that this filter type has no parameter in slot i.
                if (r.key.empty()) continue;
                // A filter stored with fewer parameters than slots shows 0 for those that are
                // absent.
                const float v = size_t(i) < f.params.size() ? f.params[size_t(i)] : 0.0f;
                text += QString(i == 0 ? ": " : ", ") + QString::fromStdString(r.key) + " = " + QString::number(v, 'g', 6);
            }
            form.filtersApplied->addItem(text);
        }
        // Keeps the same position after a removal where it still exists, else steps back by one:
        // with the last of three filters selected (index 2) and removed, two are left and index 1
        // is chosen.
        const int n = form.filtersApplied->count();
        if (remembered != -1 && remembered < n) form.filtersApplied->setCurrentIndex(remembered);
        else if (n > 0) form.filtersApplied->setCurrentIndex(remembered > 0 ? remembered - 1 : 0);
    });
    // 8. Time and scale switches.
    blocked(form.timeStretch, [&] { form.timeStretch->setChecked(cp.timeStretch); });
    blocked(form.timeRange, [&] { form.timeRange->setValue(cp.timeRange); });
    blocked(form.timeDivision, [&] { form.timeDivision->setCurrentIndex(cp.timeDivision); });
    blocked(form.autoScale, [&] { form.autoScale->setChecked(cp.valueScaleAuto); });
    // 9. Automatic scaling; an angle chart is placed in degrees.
    if (cp.valueScaleAuto) {
        // Starts as an inverted range, lo above hi, and reaches updateAutoScale that way unless a
        // displayed reference chart fills it.
        float lo = 3.4028235e38f, hi = 1.1754944e-38f;
        if (cp.showReference && referenceChart) referenceChart->getValueRange(lo, hi);
        float mn = 0, mx = 0;
        chart.getValueRange(mn, mx);
        // Without any value there is nothing to fit; the last scale stays.
        if (std::isfinite(mn) && std::isfinite(mx) && mx >= mn && mn < FLT_MAX) {
            chart.updateAutoScale(lo, hi);
            // The division belongs to a fresh fit and so stays under the same condition; applied
            // to a scale that was merely kept, it would shrink it at every refresh. A fitted scale
            // of 2 becomes about 0.035, which the box below shows as 3.
            if (chart.hasOnlyAngleCurves()) cp.valueScale /= DEGREES;
        }
    }
    // 10. Scale and offset.
    for (VellimSpinBox* s : {form.valueScale, form.valueOffset}) s->setEnabled(!form.autoScale->isChecked());
    // The boxes hold whole hundredths, cut rather than rounded: a float of 0.29 lies slightly
    // below that number and shows as 28.
    form.valueScale->setValueBlocked(toIntClamped(double(cp.valueScale) * 100), true);
    form.valueOffset->setValueBlocked(toIntClamped(double(cp.valueOffset) * 100), true);
    // 11. Every other option.
    const std::pair<QCheckBox*, bool> checks[] = {
        {form.showMinimas, cp.showMinimas}, {form.showMaximas, cp.showMaximas},
        {form.showExtremeLines, cp.showExtremeLines}, {form.showGridX, cp.showGridX}, {form.showGridY, cp.showGridY},
        {form.showZeroLineGridY, cp.showZeroLineGridY}, {form.fullGridX, cp.fullGridX}, {form.fullGridY, cp.fullGridY},
        {form.showBackground, cp.showBackground}, {form.showLabelX, cp.showLabelX}, {form.showLabelY, cp.showLabelY},
        {form.showFrame, cp.showFrame}, {form.showLegend, cp.showLegend}, {form.trackLine, cp.trackLine},
        {form.trackPoint, cp.trackPoint}, {form.showValuesTrack, cp.showValuesTrack},
        {form.showValuesCorner, cp.showValuesCorner}, {form.showValuesJoint, cp.showValuesJoint},
        {form.showAnnotations, cp.showAnnotations}, {form.showPrimary, cp.showPrimary},
        {form.showSecondary, cp.showSecondary}, {form.showTertiary, cp.showTertiary},
        {form.showQuaternary, cp.showQuaternary}, {form.showQuinary, cp.showQuinary}, {form.showTitle, cp.showTitle},
        {form.showReference, cp.showReference}, {form.showPeriodizationMinMax, cp.showPeriodizationMinMax},
        {form.showPeriodizationAvg, cp.showPeriodizationAvg}, {form.showPeriodizationDev, cp.showPeriodizationDev},
        {form.showPeriodizationCount, cp.showPeriodizationCount}, {form.showStridesLength, cp.showStridesLength},
        {form.showStridesWidth, cp.showStridesWidth}, {form.showStridesCadence, cp.showStridesCadence}};
    // A new check box of this kind needs its own pair in the table above, or it will keep showing
    // the previous chart's state.
    for (const auto& c : checks) blocked(c.first, [&] { c.first->setChecked(c.second); });
    const std::pair<VellimSpinBox*, int> ints[] = {
        {form.gridsCountX, cp.gridsCountX},       {form.gridsCountY, cp.gridsCountY},
        {form.frameThickness, cp.frameThickness}, {form.gridThicknessX, cp.gridThicknessX},
        {form.gridThicknessY, cp.gridThicknessY}, {form.trackLineThickness, cp.trackLineThickness},
        {form.trackPointThickness, cp.trackPointThickness}, {form.curveThickness, cp.curveThickness},
        {form.gridOffsetX, toIntClamped(double(cp.gridOffsetX) * 100)},
        {form.gridOffsetY, toIntClamped(double(cp.gridOffsetY) * 100)},
        {form.backOpacity, toIntClamped(double(chart.cqp.backOpacity) * 100)}};
    // The offsets and the opacity were turned into hundredths in the table; the counts and
    // thicknesses go in unchanged.
    for (const auto& s : ints) s.first->setValueBlocked(s.second, true);
    form.treadmillSpeed->setValueBlocked(cp.treadmillSpeed, true);
    blocked(form.fontSize, [&] { form.fontSize->setValue(cp.fontSize); });
    blocked(form.titleSize, [&] { form.titleSize->setValue(cp.titleSize); });
    blocked(form.periodizationType, [&] { form.periodizationType->setCurrentIndex(cp.periodizationType); });
    blocked(form.chartDisplay, [&] { form.chartDisplay->setCurrentIndex(cp.chartDisplay); });
    // 12. Colour buttons.
    const ChartQParams& q = chart.cqp;
    const std::pair<QToolButton*, ChartColor> colours[] = {
        {form.extremesColor, q.extremesColor}, {form.gridColorX, q.gridColorX},   {form.gridColorY, q.gridColorY},
        {form.backColor, q.backColor},         {form.trackLineColor, q.trackLineColor},
        {form.trackPointColor, q.trackPointColor}, {form.frameColor, q.frameColor}, {form.titleColor, q.titleColor},
        {form.centerOfMassColor, q.centerOfMassColor}, {form.stridesColor, q.stridesColor}};
    for (const auto& c : colours) c.first->setIcon(QIcon(colourDisc(c.second)));
    // 13. Mode buttons.
    for (QPushButton* b : {form.threeDimMode, form.fullMode, form.periodicMode}) b->setChecked(false);
    // Any type other than ChartFull and Chart3D is shown as periodic. The number selects both the
    // button and the page, so the array below must follow the page order.
    const int mode = chart.type == ChartFull ? 1 : threeD ? 2 : 0;
    QPushButton* pressed[] = {form.periodicMode, form.fullMode, form.threeDimMode};
    pressed[mode]->setChecked(true);
    // The page has to follow the chart's type, because threeDimMode ignores a click when page 2 is
    // already shown.
    form.stackedWidget->setCurrentIndex(mode);
    // 14. Three-dimensional options.
    blocked(form.fade3DTrack, [&] { form.fade3DTrack->setChecked(cp.fade3DTrack); });
    blocked(form.showCenterOfGravity, [&] { form.showCenterOfGravity->setChecked(cp.showCenterOfGravity); });
    form.track3DFrameCount->setValueBlocked(cp.track3DFrameCount, true);
    form.track3DSize->setValueBlocked(cp.track3DSize, true);
    // 15. Repaint.
    if (interface) interface->requestCameraRefresh(-1);
}

namespace {

// The text of the current shot's row: its name, else the last part of its folder.
QString shotRowText(shotid_t id) {
    ShotMetaDataRegistry& registry = ShotMetaDataRegistry::instance();
    const std::string name = registry.value(id, "Name");
    if (!name.empty()) return QString::fromStdString(name);
    const std::string file = registry.value(id, "Filename");
    // Accepts both kinds of separator: "runs/day\take3" gives "take3". A path without one is used
    // whole, and one that ends in a separator gives an empty text.
    const size_t cut = file.find_last_of("/\\");
    return QString::fromStdString(cut == std::string::npos ? file : file.substr(cut + 1));
}

} // namespace

// Queues one build of the missing statistics for all viewport charts. The queued call runs from
// the event loop after the caller has returned, so it can take panelMutex even when the caller,
// such as skeletonChanged, was holding it.
void CWPluginCurves::keepStatisticsSoon() {
    // exchange returns the earlier value, so a burst of refreshes leads to a single queued build.
    if (statisticsQueued.exchange(true)) return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the work starts, so that a request arriving during the build queues
            // another one instead of being lost.
            statisticsQueued = false;
            try {
                bool built = false;
                {
                    // The lock ends with this block, before updateControls runs.
                    VellimMutexLocker locker(panelMutex);
                    // keepStatistics stands to the left of || so that it runs for every chart; the
                    // other way round, the first chart that built something would make the rest be
                    // skipped.
                    for (auto& entry : viewportCharts)
                        if (entry.second) built = entry.second->keepStatistics() || built;
                }
                // The automatic scale and the views follow the new statistics.
                if (built) updateControls();
            } catch (const std::exception& e) {
                logWarning("Chart: could not build the period statistics: %s", e.what());
            }
        },
        Qt::QueuedConnection);
}

// Rebuilds the first row of the shots list and leaves the others alone. If the chart's skeleton is
// not among those of the shown shot, it also picks a replacement through skeletonSelected.
void CWPluginCurves::updateShotsList() {
    if (!currentChart) return;
    Chart& chart = *currentChart;
    // The shared pointer keeps the shot alive for the whole method, while the code below works
    // with the plain pointer.
    std::shared_ptr<Shot> shotKeep = CWInterface::shownShot();
    Shot* shot = shotKeep.get();
    // Created before it is known whether it will be shown, as its entries are counted first. It
    // goes into the row only with two or more skeletons; otherwise the last line deletes it.
    auto* selector = new VellimComboBox(form.shotsList);
    std::set<int>& listed = isLive ? liveActorIds : shotActorIds;
    listed.clear();
    int chosen = 0, candidate = -1;
    bool found = false;
    if (shot) {
        for (int id : shot->actorIds()) {
            std::string name;
            int mode;
            {
                // The lock is taken anew for each skeleton and covers only the lookup. An id from
                // actorIds() may have vanished by then, hence the check, and the name is copied so
                // that the widgets are filled without the lock.
                VellimMutexLocker locker(shot->actorLock);
                auto it = shot->skeletons.find(id);
                if (it == shot->skeletons.end()) continue;
                mode = it->second.actorMode;
                if (mode != 4 && mode != 5) continue;
                name = it->second.meta["Name"];
            }
            selector->addItem(QString::fromStdString(name));
            const int entry = selector->count() - 1;
            // skeletonSelected reads the skeleton id and the shot id back from these two roles.
            selector->setItemData(entry, id, Qt::UserRole);
            selector->setItemData(entry, qulonglong(shot->shotId), Qt::UserRole + 1);
            listed.insert(id);
            logVerbose("Chart: adding skeleton '%s' with id %d", name.c_str(), id);
            // The chart's own skeleton, if listed, decides the shown entry, whatever comes before
            // or after it.
            if (id == chart.actorId) {
                found = true;
                chosen = entry;
            }
            // The fallback is the last skeleton without "_original" in its name, or the first one
            // if all have it. For 3 "A_original" and 5 "A", candidate goes from 3 to 5 and chosen
            // becomes entry 1.
            if (name.find("_original") == std::string::npos) {
                candidate = id;
                if (!found) chosen = entry;
            } else if (candidate == -1) {
                candidate = id;
            }
        }
    }
    // takeTopLevelItem hands the item over to the caller, who has to delete it.
    if (form.shotsList->topLevelItemCount() > 0) delete form.shotsList->takeTopLevelItem(0);
    // Buffered live data is enough to show the button, even when no skeleton is listed at the
    // moment.
    const bool liveButton = isLive && (selector->count() > 0 || !chart.liveBuffer.liveTimestamps.empty());
    const QString text = isLive ? QString("live") : shot ? shotRowText(shot->shotId) : QString();
    QList<QPixmap> buttons;
    buttons << (liveButton ? QPixmap(":/dark/step_right.png") : blank());
    QTreeWidgetItem* row = shotListDelegate.makeTreeItem(text, VellimItemDelegate::BUTTONS_SHOWN, 0, buttons);
    row->setFlags(row->flags() | Qt::ItemIsEditable);
    row->setData(0, Qt::UserRole, 0);
    form.shotsList->insertTopLevelItem(0, row);
    if (selector->count() > 0) {
        if (chart.actorId != candidate && !found) {
            // The chart gets the shown shot first, so that skeletonSelected finds matching shot
            // ids and only has to change the skeleton.
            if (chart.shot != shot) chart.setShot(shot, -1);
            if (candidate != -1) {
                // A row of -1 makes skeletonSelected keep the ids given here, even if a combo box
                // happens to be the sender.
                skeletonSelected(-1, candidate, qulonglong(shot ? shot->shotId : 0));
            }
        }
        if (selector->count() >= 2) {
            // Set before the connection is made, so that filling the row does not count as a
            // choice by the user.
            selector->setCurrentIndex(chosen);
            connect(selector, SIGNAL(currentIndexChanged(int)), this, SLOT(skeletonSelected(int)));
            form.shotsList->setItemWidget(row, 1, selector);
            // The tree owns the widget now; the null pointer keeps the delete at the end from
            // destroying it.
            selector = nullptr;
        }
        if (!isLive) {
            auto* groups = new VellimComboBox(form.shotsList);
            groups->setToolTip("Select shot group");
            // As in updateControls, there is one entry beyond the existing groups. The connection
            // follows the filling, because the first entry added moves the index from -1 to 0.
            for (size_t g = 0; g <= chart.shotGroups.size(); ++g) groups->addItem(QString::number(g + 1));
            connect(groups, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &CWPluginCurves::shotGroupChanged);
            form.shotsList->setItemWidget(row, 2, groups);
            // The columns are fitted first and widened afterwards; without the fit, each rebuild
            // would add the extra width again.
            for (int c = 0; c < 3; ++c) form.shotsList->resizeColumnToContents(c);
            form.shotsList->setColumnWidth(0, form.shotsList->columnWidth(0) + 120);
            form.shotsList->setColumnWidth(1, form.shotsList->columnWidth(1) + 20);
            form.shotsList->setColumnWidth(2, form.shotsList->columnWidth(2) + 20);
        }
    } else if (shot && !shot->forcePlates.empty()) {
        // A shot with force plates but no listed skeleton puts the chart back to its preset, if
        // one exists for its dci.
        auto& presets = DefaultCharts::instance().presets;
        auto it = presets.find(chart.dci);
        if (it != presets.end() && it->second) chart.copyFrom(*it->second, isLive);
    }
    delete selector;
}

void CWPluginCurves::skeletonChanged(int) {
    try {
        // Held through the whole rebuild, including any skeletonSelected and updateControls it
        // leads to; this is why the statistics are queued rather than built there.
        VellimMutexLocker locker(panelMutex);
        updateShotsList();
    } catch (const std::exception& e) {
        logWarning("Chart: could not list the skeletons: %s", e.what());
    }
}

// Serves two callers: the skeleton selector passes only a row, whose ids are then read from the
// entry, and updateShotsList passes -1 with the ids themselves. -1 for both means that there is
// nothing to select.
void CWPluginCurves::skeletonSelected(int j, int skelId, qulonglong shotId) {
    try {
        if (!currentChart || (j == -1 && skelId == -1)) return;
        // sender() is null when no signal led here, and the given ids are then used as they are.
        if (auto* combo = qobject_cast<QComboBox*>(sender())) {
            if (j >= 0 && j < combo->count()) {
                skelId = combo->itemData(j, Qt::UserRole).toInt();
                shotId = combo->itemData(j, Qt::UserRole + 1).toULongLong();
            }
        }
        Chart& chart = *currentChart;
        // A shot id of 0 stands for the shot the chart already has. A different shot, a chart
        // without a shot, or the skeleton already selected goes through setShotActor instead.
        if (chart.shot && (shotId == chart.shot->shotId || shotId == 0) && skelId != chart.actorId) {
            chart.selectActor(skelId);
            // These two follow the switch so that they work with the new skeleton.
            curveTypeChanged(-1);
            importPeriodAnnotations();
        } else {
            chart.setShotActor(shotId, skelId);
        }
        updateControls();
    } catch (const std::exception& e) {
        logWarning("Chart: could not select the skeleton: %s", e.what());
    }
}
