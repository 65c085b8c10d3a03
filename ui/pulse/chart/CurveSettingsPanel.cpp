/*
 * Fills one of two lists with a row per visible curve and writes the user's changes straight back
 * to the chart. Each row carries its curve's position in the chart, as item data and, for the spin
 * boxes, as a property; the handlers read it back, take the chart lock, check the position again
 * and then change the curve. Clicks and text edits end in refreshLater, which queues a new
 * refreshList, while the scale and offset boxes leave the rows as they are. Button numbers and
 * column numbers are shared knowledge between the code that builds a row and the handlers, so both
 * sides must change together.
 */
#include "chart/CurveSettingsPanel.h"

#include <QColorDialog>
#include <QHeaderView>
#include <QPixmap>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <exception>

#include "common/chart/Chart.h"
#include "common/viewport/DrawingFunctions.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/misc/log.h"

namespace {

// Property name under which a spin box keeps its curve's position; refreshList writes it,
// scaleChanged and offsetChanged read it through sender().
const char* const CURVE_INDEX = "curveIndex";

QPixmap disc(const QColor& c) { return QPixmap::fromImage(colorDotImage(c)); }

// The mask keeps each component in the 0 to 255 that QColor accepts; a component of 300 would come
// out as 44.
QColor qcolour(const ChartColor& c) { return QColor(c.r & 255, c.g & 255, c.b & 255); }

// Kinds whose values have X, Y and Z components the user can switch.
bool hasComponents(int kind) {
    return kind == CurveJointVelocity || kind == CurveJointAcceleration || kind == CurveDistanceAbsolute ||
           kind == CurveDistanceSigned || kind == CurveReference;
}

// The order of the list is the button number that clickedCurveCharacterButton tests: 0 to 2 for
// the components, 3 for the lock, 4 for the bin and 5 for the colour. Kinds without components get
// transparent discs, so that the later buttons keep their numbers.
QList<QPixmap> rowButtons(int axis, bool components, bool locked, const ChartColor& colour) {
    QList<QPixmap> b;
    const char* letters[] = {"X", "Y", "Z"};
    // Bit i of axis stands for component i: an axis of 5 (binary 101) draws X and Z green and Y
    // red.
    for (int i = 0; i < 3; ++i)
        b << (components ? QPixmap::fromImage(drawTextOnImage(
                               colorDotImage(QColor((axis & (1 << i)) ? "#49be48" : "#be4948")), letters[i]))
                         : disc(QColor(Qt::transparent)));
    b << QPixmap(locked ? ":/Ravarid/lock_closed.png" : ":/Ravarid/lock_open.png");
    b << QPixmap(":/Ravarid/trash.png");
    b << disc(qcolour(colour));
    return b;
}

// Returns false and leaves out untouched when the user cancels, which Qt reports as an invalid
// colour. It blocks until the dialog closes, so no chart lock may be held by the caller.
bool askColour(const ChartColor& initial, QWidget* parent, ChartColor& out) {
    const QColor picked = QColorDialog::getColor(qcolour(initial), parent, QString());
    if (!picked.isValid()) return false;
    out = ChartColor(picked.red(), picked.green(), picked.blue());
    return true;
}

} // namespace

CurveSettingsPanel::CurveSettingsPanel(std::shared_ptr<Chart> chart, QWidget* parent, VellimMutex* chartLock)
    : QDialog(parent), delegate(this), chart_(std::move(chart)), chartLock_(chartLock) {
    // Leaves the list pointers null, so every method that uses them has to test chart_ first.
    if (!chart_) return;
    setupForm();
    for (int i = 0; i < 3; ++i) delegate.splitPixmap(QPixmap(":/dark/help.png"), false);
    delegate.splitPixmap(QPixmap(":/Ravarid/lock_closed.png"), true);
    delegate.splitPixmap(QPixmap(":/Ravarid/trash.png"), true);
    delegate.splitPixmap(QPixmap(":/Ravarid/save.png"), false);
    // Only the name and the unit are typed in; the rate and info columns show.
    delegate.setColumnEditable(4, false);
    delegate.setColumnEditable(5, false);
    curvesList->setItemDelegate(&delegate);
    curves3DList->setItemDelegate(&delegate);
    connect(&delegate, &VellimItemDelegate::buttonClicked, this, &CurveSettingsPanel::clickedCurveCharacterButton);
    // Only the two-dimensional list reports text edits. refreshList blocks this list's signals
    // while it fills the rows, so that filling is not taken for an edit.
    connect(curvesList, &QTreeWidget::itemChanged, this, &CurveSettingsPanel::curvePropertyChanged);
    refreshList();
}

CurveSettingsPanel::~CurveSettingsPanel() = default;

void CurveSettingsPanel::setupForm() {
    setObjectName("CurveSettingsPanel");
    setWindowTitle("Curve Settings");
    resize(671, 385);
    setStyleSheet("* { font-family: \"Roboto Condensed\"; font-size: 9pt; }");
    verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName("verticalLayout");
    // The header list also sets the number of columns. The column numbers used in refreshList and
    // curvePropertyChanged follow the header order given below.
    auto makeList = [&](const char* name, const QStringList& headers) {
        auto* list = new QTreeWidget(this);
        list->setObjectName(name);
        list->setUniformRowHeights(true);
        list->setItemsExpandable(false);
        list->setColumnCount(headers.size());
        list->setHeaderLabels(headers);
        verticalLayout->addWidget(list);
        return list;
    };
    curvesList = makeList("curvesList", {"Curve", "Scale", "Offset", "Metric", "Rate", "Info"});
    curves3DList = makeList("curves3DList", {"Curve 3D", "Rate", "Info"});
}

bool CurveSettingsPanel::threeDimensional() const { return chart_ && chart_->type == Chart3D; }

// Without a lock the result is an empty unique_lock, which holds and releases nothing, so callers
// are written the same way in both cases.
std::unique_lock<VellimMutex> CurveSettingsPanel::lockChart() const {
    return chartLock_ ? std::unique_lock<VellimMutex>(*chartLock_) : std::unique_lock<VellimMutex>();
}

void CurveSettingsPanel::refreshLater() {
    if (refreshPending_) return;
    // Cleared before the rebuild starts, so a request made during the rebuild queues another one
    // instead of being lost. Passing this as the context drops the queued call if the dialog is
    // destroyed first.
    refreshPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            refreshPending_ = false;
            try {
                refreshList();
            } catch (const std::exception& e) {
                logWarning("Chart: could not list the curves: %s", e.what());
            }
        },
        Qt::QueuedConnection);
}

void CurveSettingsPanel::refreshList() {
    if (!chart_) return;
    const std::unique_lock<VellimMutex> held = lockChart();
    Chart& chart = *chart_;
    curvesList->setUpdatesEnabled(false);
    curves3DList->setUpdatesEnabled(false);
    {
        const bool was = curvesList->blockSignals(true);
        curvesList->clear();
        curves3DList->clear();
        curvesList->blockSignals(was);
    }
    const bool threeD = threeDimensional();
    if (threeD) {
        for (size_t i = 0; i < chart.curves3D.size(); ++i) {
            const Curve3D_p& c = chart.curves3D[i];
            // Hidden curves get no row but still count in i: with curve 1 of three hidden, rows 0
            // and 1 carry positions 0 and 2. A row number must therefore never be used as a curve
            // position.
            if (!c || c->hidden) continue;
            QTreeWidgetItem* row = delegate.makeTreeItemFromTexts(
                {QString::fromStdString(chart.getCurve3DName(*c)), QString::number(double(c->frameRate), 'g', 6)},
                VellimItemDelegate::BUTTONS_SHOWN, 0, rowButtons(c->axis, true, c->locked, c->color));
            row->setData(0, Qt::UserRole, uint(i));
            curves3DList->addTopLevelItem(row);
        }
    } else {
        const bool was = curvesList->blockSignals(true);
        for (size_t i = 0; i < chart.curves.size(); ++i) {
            const Curve_p& c = chart.curves[i];
            if (!c || c->hidden) continue;
            QTreeWidgetItem* row = delegate.makeTreeItemFromTexts(
                {QString::fromStdString(chart.getCurveName(*c)), QString(), QString(),
                 QString::fromStdString(c->measurementUnit()), QString::number(double(c->frameRate), 'g', 6)},
                VellimItemDelegate::BUTTONS_SHOWN, 0,
                rowButtons(c->curveId.axis, hasComponents(c->curveId.curveType), c->locked, c->color));
            row->setFlags(row->flags() | Qt::ItemIsEditable);
            row->setData(0, Qt::UserRole, uint(i));
            // The row has to be in the tree before spin runs, because setItemWidget works only on
            // an item that belongs to the tree.
            curvesList->addTopLevelItem(row);
            auto spin = [&](float value, double reset, int column, void (CurveSettingsPanel::*slot)(double)) {
                auto* box = new VellimDoubleSpinBox();
                box->setDecimals(3);
                box->setMinimum(-10000);
                box->setMaximum(10000);
                // Set before the signal is connected, so that showing the current value does not
                // write it back to the curve. The tree takes ownership of the box and deletes it
                // when the list is cleared.
                box->setValueAndDefault(double(value), reset);
                box->setProperty(CURVE_INDEX, uint(i));
                connect(box, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, slot);
                curvesList->setItemWidget(row, column, box);
            };
            spin(c->scale, 1.0, 1, &CurveSettingsPanel::scaleChanged);
            spin(c->offset, 0.0, 2, &CurveSettingsPanel::offsetChanged);
        }
        curvesList->blockSignals(was);
    }
    for (QTreeWidget* list : {curvesList, curves3DList}) {
        for (int col = 0; col < list->columnCount(); ++col) {
            list->resizeColumnToContents(col);
            // Adds room beyond the contents: a first column that needs 80 pixels becomes 230 wide,
            // another one 110.
            list->setColumnWidth(col, list->columnWidth(col) + (col == 0 ? 150 : 30));
        }
        list->setUpdatesEnabled(true);
    }
}

void CurveSettingsPanel::clickedCurveCharacterButton(int button, QModelIndex index) {
    try {
        if (!chart_ || !index.isValid()) return;
        Chart& chart = *chart_;
        // The position is stored in column 0 only, while the click may have come from another
        // column of the row.
        const size_t i = index.sibling(index.row(), 0).data(Qt::UserRole).toUInt();
        const bool threeD = threeDimensional();
        // Only a row of the list the chart's kind shows names one of its curves.
        if (index.model() != (threeD ? curves3DList : curvesList)->model()) return;
        // The colour is asked for before the chart is locked: live data go on
        // while the colour dialog is open.
        ChartColor picked;
        if (button == 5) {
            ChartColor initial;
            {
                // Held just long enough to copy the colour; the block ends before the colour
                // dialog opens.
                const std::unique_lock<VellimMutex> held = lockChart();
                if (threeD ? (i >= chart.curves3D.size() || !chart.curves3D[i])
                           : (i >= chart.curves.size() || !chart.curves[i]))
                    return;
                initial = threeD ? chart.curves3D[i]->color : chart.curves[i]->color;
            }
            if (!askColour(initial, parentWidget(), picked)) {
                refreshLater();
                return;
            }
        }
        {
            // The chart may have changed while the colour dialog was open, so the position is
            // checked once more under this second lock.
            const std::unique_lock<VellimMutex> held = lockChart();
            if (threeD) {
                if (i >= chart.curves3D.size() || !chart.curves3D[i]) return;
                Curve3D& c = *chart.curves3D[i];
                // Flips one component bit: axis 7 with button 1 becomes 5, and a second click
                // brings back 7.
                if (button >= 0 && button <= 2) c.axis ^= 1 << button;
                else if (button == 3) c.locked = !c.locked;
                else if (button == 4) c.hidden = true;
                else if (button == 5) c.color = picked;
            } else {
                if (i >= chart.curves.size() || !chart.curves[i]) return;
                // A shared pointer of its own keeps the curve alive through the chart calls below,
                // whatever they do to the chart's list.
                const Curve_p c = chart.curves[i];
                auto trackOf = [&](const Curve_p& curve) {
                    return chart.findCurve3D(curve->id3D, curve->curveId.skelId, Curve3DJoint);
                };
                if (button >= 0 && button <= 2) {
                    chart.setCurveAxis(c, c->live, c->curveId.axis ^ (1 << button));
                } else if (button == 3) {
                    auto toggle = [&](const Curve_p& d) {
                        d->locked = !d->locked;
                        // The joint's 3-D curve, if there is one, takes the new state rather than
                        // flipping its own, so the two agree afterwards.
                        if (Curve3D_p t = trackOf(d)) t->locked = d->locked;
                    };
                    // A second toggle would undo the first, so a live curve handled here must not
                    // also be among those getCurves returns.
                    if (c->live) toggle(c);
                    for (const Curve_p& d : chart.getCurves(c->curveId, false, 19, false)) toggle(d);
                } else if (button == 4) {
                    // Removal only hides the curve and leaves it in the chart's list, so the
                    // positions held by other rows stay valid. It is unlocked as well, together
                    // with its 3-D curve.
                    auto drop = [&](const Curve_p& d) {
                        d->hidden = true;
                        d->locked = false;
                        if (Curve3D_p t = trackOf(d)) t->locked = false;
                    };
                    if (c->live) drop(c);
                    for (const Curve_p& d : chart.getCurves(c->curveId, false, 19, false)) drop(d);
                } else if (button == 5) {
                    chart.setCurveColour(c, picked);
                }
            }
        }
        refreshLater();
    } catch (const std::exception& e) {
        logWarning("Chart: could not change the curve: %s", e.what());
    }
}

// Works only when called through a signal, as the box is found with sender(). No rebuild is
// queued, since that would destroy the box the user is still typing in.
void CurveSettingsPanel::scaleChanged(double scale) {
    if (!chart_ || !sender()) return;
    const std::unique_lock<VellimMutex> held = lockChart();
    const size_t i = sender()->property(CURVE_INDEX).toUInt();
    if (i < chart_->curves.size() && chart_->curves[i]) chart_->curves[i]->setScale(float(scale));
}

void CurveSettingsPanel::offsetChanged(double offset) {
    if (!chart_ || !sender()) return;
    const std::unique_lock<VellimMutex> held = lockChart();
    const size_t i = sender()->property(CURVE_INDEX).toUInt();
    if (i < chart_->curves.size() && chart_->curves[i]) chart_->curves[i]->setOffset(float(offset));
}

void CurveSettingsPanel::curvePropertyChanged(QTreeWidgetItem* cell, int column) {
    try {
        if (!chart_ || !cell) return;
        const std::unique_lock<VellimMutex> held = lockChart();
        const size_t i = cell->data(0, Qt::UserRole).toUInt();
        if (i >= chart_->curves.size() || !chart_->curves[i]) return;
        Curve& c = *chart_->curves[i];
        if (column == 0) c.name = cell->text(0).toStdString();
        else if (column == 3) c.metric = cell->text(3).toStdString();
        // The row text comes from getCurveName and measurementUnit, not from the raw fields, so
        // the rebuild shows what the chart makes of the new text.
        refreshLater();
    } catch (const std::exception& e) {
        logWarning("Chart: could not change the curve: %s", e.what());
    }
}
