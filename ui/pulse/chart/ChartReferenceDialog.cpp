/*
 * Shows the curves of one chart as a two-level tree and lets the user delete or recolour them and
 * choose the statistics to display. A top row stands for one measurement, its children for the
 * like curves the chart returns. Every row carries its curve source as a map in Qt::UserRole, so a
 * click is matched by value against the chart's present curves instead of through a stored
 * pointer. Changes go directly into the shared chart under the caller's optional lock; deleting or
 * recolouring then queues a rebuild of the tree.
 */
#include "chart/ChartReferenceDialog.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPixmap>
#include <QTreeWidgetItem>
#include <QVBoxLayout>
#include <QVariantMap>

#include <algorithm>
#include <exception>
#include <map>
#include <string>

#include "common/chart/Chart.h"
#include "common/viewport/DrawingFunctions.h"
#include "common/widgets/ShotsWidget.h"
#include "core/misc/log.h"

namespace {

const char* const TRASH = ":/Ravarid/trash.png";

// With whole false only the four fields that sameMeasurement compares are kept and the rest become
// neutral values, as a top row stands for several skeletons and shots.
QVariantMap sourceMap(const CurveSource& s, bool whole) {
    QVariantMap m;
    m["curveType"] = s.curveType;
    m["id"] = s.id;
    m["id2nd"] = s.id2nd;
    m["axis"] = s.axis;
    m["skelId"] = whole ? s.skelId : -1;
    // The map carries ints: a shot id keeps its low 32 bits, as the curve
    // source's own int form does.
    m["shotId"] = whole ? int(int32_t(uint32_t(s.shotId))) : 0;
    m["group"] = whole ? s.group : 0;
    m["side"] = whole ? s.side : 0;
    return m;
}

// A missing key takes the fallback given here, so an empty map yields curve type 0, ids -1 and
// axis 7.
CurveSource sourceOfMap(const QVariantMap& m) {
    auto get = [&](const char* key, int missing) { return m.contains(key) ? m.value(key).toInt() : missing; };
    CurveSource s;
    s.curveType = get("curveType", 0);
    s.id = get("id", -1);
    s.id2nd = get("id2nd", -1);
    s.skelId = get("skelId", -1);
    // The int is sign-extended: a shot id 0x80000001 is stored as -2147483647 and comes back as
    // 0xFFFFFFFF80000001. Only the low 32 bits are meaningful afterwards.
    s.shotId = uint64_t(int64_t(get("shotId", 0)));
    s.axis = get("axis", 7);
    s.group = get("group", 0);
    s.side = get("side", 0);
    return s;
}

// Skeleton, shot and group are left out, so the same joint measure taken from two shots counts as
// one measurement.
bool sameMeasurement(const CurveSource& a, const CurveSource& b) {
    return a.curveType == b.curveType && a.id == b.id && a.id2nd == b.id2nd && a.axis == b.axis;
}

// Shot ids are compared by their low 32 bits because one side has usually been through the row's
// map, which changes the upper half.
bool sameCurve(const CurveSource& a, const CurveSource& b) {
    return sameMeasurement(a, b) && a.skelId == b.skelId && uint32_t(a.shotId) == uint32_t(b.shotId) &&
           a.group == b.group;
}

// The mask wraps instead of clamping: 256 would become 0.
QColor qcolour(const ChartColor& c) { return QColor(c.r & 255, c.g & 255, c.b & 255); }

} // namespace

// Without a chart the constructor returns before any widget exists, which is why the slots test
// chart_ first. The mutex is only borrowed and must outlive the dialog.
ChartReferenceDialog::ChartReferenceDialog(std::shared_ptr<Chart> chart, QWidget* parent, VellimMutex* chartLock)
    : QDialog(parent), delegate(this), chart_(std::move(chart)), chartLock_(chartLock) {
    if (!chart_) {
        logImportant("Chart Reference Dialog cannot be initialized with empty chart");
        return;
    }
    setupForm();
    // The order matches the button numbers in clickedReferenceCharacterButton: 0 deletes, 1 picks
    // a colour.
    delegate.splitPixmap(QPixmap(TRASH), false);
    delegate.splitPixmap(QPixmap(":/Ravarid/advanced.png"), false);
    referencesList->setItemDelegate(&delegate);
    connect(&delegate, &VellimItemDelegate::buttonClicked, this, &ChartReferenceDialog::clickedReferenceCharacterButton);
    for (QCheckBox* box : {showAvg, showMinMax, showDev})
        connect(box, &QCheckBox::stateChanged, this, &ChartReferenceDialog::checkToggled);
    refreshList();
}

ChartReferenceDialog::~ChartReferenceDialog() = default;

// Without a mutex the result is an empty lock that holds and releases nothing. Callers must keep
// it in a named variable, since a discarded result unlocks at once.
std::unique_lock<VellimMutex> ChartReferenceDialog::lockChart() const {
    return chartLock_ ? std::unique_lock<VellimMutex>(*chartLock_) : std::unique_lock<VellimMutex>();
}

void ChartReferenceDialog::setupForm() {
    setObjectName("ChartReferenceDialog");
    setWindowTitle("Reference Curve Management");
    resize(1181, 981);
    verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName("verticalLayout");
    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName("horizontalLayout");
    label = new QLabel("Statistics to display:", this);
    label->setObjectName("label");
    showAvg = new QCheckBox("Avg", this);
    showAvg->setObjectName("showAvg");
    showDev = new QCheckBox("Dev", this);
    showDev->setObjectName("showDev");
    showMinMax = new QCheckBox("Min Max", this);
    showMinMax->setObjectName("showMinMax");
    for (QWidget* w : std::initializer_list<QWidget*>{label, showAvg, showDev, showMinMax}) horizontalLayout->addWidget(w);
    verticalLayout->addLayout(horizontalLayout);
    referencesList = new ShotsWidget(this);
    referencesList->setObjectName("referencesList");
    referencesList->setColumnCount(1);
    referencesList->setHeaderLabels({"Curve"});
    referencesList->header()->setVisible(false);
    // Rows are sorted by their text, so a row's position says nothing about the curve's index in
    // the chart.
    referencesList->setSortingEnabled(true);
    referencesList->sortByColumn(0, Qt::AscendingOrder);
    referencesList->setMinimumHeight(100);
    referencesList->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::MinimumExpanding);
    verticalLayout->addWidget(referencesList);
}

// Needs a chart and the form. The lock is held for the whole rebuild so that the curves cannot
// change while they are being listed.
void ChartReferenceDialog::refreshList() {
    const std::unique_lock<VellimMutex> held = lockChart();
    referencesList->setUpdatesEnabled(false);
    referencesList->clear();
    std::vector<CurveSource> shown;
    for (const Curve_p& c : chart_->curves) {
        if (!c) continue;
        const CurveSource& s = c->curveId;
        // The first curve of a measurement gives the top row its name and colour. Three curves
        // that differ only in skeleton id make one top row.
        if (std::any_of(shown.begin(), shown.end(), [&](const CurveSource& m) { return sameMeasurement(m, s); }))
            continue;
        shown.push_back(s);
        QTreeWidgetItem* top =
            delegate.makeTreeItem(QString::fromStdString(chart_->getCurveName(*c)), VellimItemDelegate::BUTTONS_SHOWN, 0,
                                  {QPixmap(TRASH), QPixmap::fromImage(colorDotImage(qcolour(c->color)))});
        top->setData(0, Qt::UserRole, sourceMap(s, false));
        referencesList->addTopLevelItem(top);
        for (const Curve_p& d : chart_->getCurvesLike(c, 19, true)) {
            if (!d) continue;
            const QString text =
                QString::fromStdString(d->propertyText("fileName") + " : " + d->propertyText("skeletonName"));
            QTreeWidgetItem* child =
                delegate.makeChildTreeItem(top, {text}, 0, VellimItemDelegate::BUTTONS_SHOWN, 0,
                                           {QPixmap(TRASH), QPixmap::fromImage(colorDotImage(QColor(Qt::transparent)))});
            child->setData(0, Qt::UserRole, sourceMap(d->curveId, true));
        }
    }
    for (int i = 0; i < referencesList->columnCount(); ++i) referencesList->resizeColumnToContents(i);
    referencesList->setUpdatesEnabled(true);
    const std::pair<QCheckBox*, bool> boxes[] = {{showAvg, chart_->cp.showPeriodizationAvg},
                                                 {showMinMax, chart_->cp.showPeriodizationMinMax},
                                                 {showDev, chart_->cp.showPeriodizationDev}};
    for (const auto& b : boxes) {
        // Blocked because checkToggled would otherwise run inside this loop and ask for the lock
        // already held here. The former state is put back, so a block set outside survives.
        const bool was = b.first->blockSignals(true);
        b.first->setChecked(b.second);
        b.first->blockSignals(was);
    }
}

void ChartReferenceDialog::checkToggled() {
    if (!chart_) return;
    const std::unique_lock<VellimMutex> held = lockChart();
    chart_->cp.showPeriodizationAvg = showAvg->isChecked();
    chart_->cp.showPeriodizationMinMax = showMinMax->isChecked();
    chart_->cp.showPeriodizationDev = showDev->isChecked();
}

// Copies the source out of the row first, so nothing later depends on the index still being valid.
void ChartReferenceDialog::clickedReferenceCharacterButton(int button, QModelIndex index) {
    try {
        if (!chart_ || !index.isValid()) return;
        const bool top = !index.parent().isValid();
        const CurveSource source = sourceOfMap(index.sibling(index.row(), 0).data(Qt::UserRole).toMap());
        if (button == 0) {
            const std::unique_lock<VellimMutex> held = lockChart();
            auto& list = chart_->curves;
            // A top row removes every curve of its measurement, a child row only those that also
            // match in skeleton, shot and group. Null entries stay, and the remaining curves keep
            // their order.
            list.erase(std::remove_if(list.begin(), list.end(),
                                      [&](const Curve_p& c) {
                                          return c && (top ? sameMeasurement(c->curveId, source)
                                                           : sameCurve(c->curveId, source));
                                      }),
                       list.end());
        } else if (button == 1 && top) {
            // Asked for before the chart is locked: live data go on meanwhile.
            const QColor picked = QColorDialog::getColor(Qt::white, nullptr, QString());
            // An invalid colour means the user cancelled. Curves are looked up afresh by source,
            // as the list may have changed while the picker was open.
            if (picked.isValid()) {
                const std::unique_lock<VellimMutex> held = lockChart();
                for (const Curve_p& c : chart_->curves)
                    if (c && sameMeasurement(c->curveId, source))
                        c->color = ChartColor(picked.red(), picked.green(), picked.blue());
            }
        } else if (button != 1) {
            // Other button numbers leave without a rebuild; button 1 on a child row changes
            // nothing but still reaches it.
            return;
        }
        // The row that sent the click is destroyed by the rebuild: rebuild
        // once the click has returned.
        QMetaObject::invokeMethod(this, [this] { refreshList(); }, Qt::QueuedConnection);
    } catch (const std::exception& e) {
        logWarning("Chart: could not change the reference curves: %s", e.what());
    }
}
