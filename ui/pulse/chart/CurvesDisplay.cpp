// The display settings of the current chart: the 39 check boxes, the display
// mode, grid, scale, labels, colours and the reset to the built-in presets.
// Each slot writes the chart and, except for the value scale (which reaches
// the file with the next write), rewrites the presets file at once.
#include "chart/CWPluginCurves.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QIcon>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPixmap>
#include <QStackedWidget>
#include <QToolButton>

#include <exception>
#include <utility>

#include "common/chart/DefaultCharts.h"
#include "common/framework/CWInterface.h"
#include "common/viewport/DrawingFunctions.h"
#include "common/widgets/VellimComboBox.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/misc/log.h"

namespace {

// Carries the panel's display controls into currentChart, one slot per control or small group of
// controls. Most slot bodies run through guarded, which logs a std::exception under the given
// name, because Qt does not support exceptions leaving a slot; the reset has its own handler. A
// slot does nothing without a current chart, changes the chart first and stores it afterwards, so
// that the file gets the new values. Slots whose change affects other controls also call
// updateControls before storing. Values changed before an exception stay changed, as nothing is
// rolled back.
template <class F> void guarded(const char* what, F f) {
    try {
        f();
    } catch (const std::exception& e) {
        logWarning("Chart: could not change the %s: %s", what, e.what());
    }
}

} // namespace

// Serves all the check boxes with one slot: it reads every box again and does not ask which one
// was toggled. The boxes must therefore already show the chart's settings when it runs, or stale
// states would overwrite them.
void CWPluginCurves::checkToggled() {
    guarded("display options", [&] {
        if (!currentChart) return;
        ChartParams& cp = currentChart->cp;
        const CurvesPanelForm& f = form;
        // Pairs each box with the bool it controls. A new option needs a row here, otherwise
        // toggling its box would not reach the chart through this slot.
        const std::pair<QCheckBox*, bool ChartParams::*> boxes[] = {
            {f.showCurves, &ChartParams::showCurves},
            {f.showFilter, &ChartParams::showFilter},
            {f.autoScale, &ChartParams::valueScaleAuto},
            {f.showMinimas, &ChartParams::showMinimas},
            {f.showMaximas, &ChartParams::showMaximas},
            {f.showExtremeLines, &ChartParams::showExtremeLines},
            {f.showGridX, &ChartParams::showGridX},
            {f.showGridY, &ChartParams::showGridY},
            {f.showZeroLineGridY, &ChartParams::showZeroLineGridY},
            {f.fullGridX, &ChartParams::fullGridX},
            {f.fullGridY, &ChartParams::fullGridY},
            {f.showLabelX, &ChartParams::showLabelX},
            {f.showLabelY, &ChartParams::showLabelY},
            {f.showBackground, &ChartParams::showBackground},
            {f.showLegend, &ChartParams::showLegend},
            {f.showFrame, &ChartParams::showFrame},
            {f.trackPoint, &ChartParams::trackPoint},
            {f.showValuesTrack, &ChartParams::showValuesTrack},
            {f.showValuesCorner, &ChartParams::showValuesCorner},
            {f.showValuesJoint, &ChartParams::showValuesJoint},
            {f.trackLine, &ChartParams::trackLine},
            {f.showPrimary, &ChartParams::showPrimary},
            {f.showSecondary, &ChartParams::showSecondary},
            {f.showTertiary, &ChartParams::showTertiary},
            {f.showQuaternary, &ChartParams::showQuaternary},
            {f.showQuinary, &ChartParams::showQuinary},
            {f.timeStretch, &ChartParams::timeStretch},
            {f.showPeriodizationMinMax, &ChartParams::showPeriodizationMinMax},
            {f.showPeriodizationAvg, &ChartParams::showPeriodizationAvg},
            {f.showPeriodizationDev, &ChartParams::showPeriodizationDev},
            {f.showPeriodizationCount, &ChartParams::showPeriodizationCount},
            {f.showStridesLength, &ChartParams::showStridesLength},
            {f.showStridesWidth, &ChartParams::showStridesWidth},
            {f.showStridesCadence, &ChartParams::showStridesCadence},
            {f.showAnnotations, &ChartParams::showAnnotations},
            {f.showTitle, &ChartParams::showTitle},
            {f.showReference, &ChartParams::showReference},
            {f.fade3DTrack, &ChartParams::fade3DTrack},
            {f.showCenterOfGravity, &ChartParams::showCenterOfGravity},
        };
        for (const auto& b : boxes) cp.*(b.second) = b.first->isChecked();
        // Runs after the whole table is copied, so the panel is refreshed from a complete set of
        // options.
        updateControls();
        saveChartSettings();
    });
}

namespace {

void switchMode(CWPluginCurves& panel, int page) {
    // The page number doubles as the chart type, so the order of the stacked pages has to match
    // ChartPeriodic and ChartFull. The test looks at the visible page, not at the chart's type;
    // choosing the mode already shown writes nothing.
    if (!panel.currentChart || panel.form.stackedWidget->currentIndex() == page) return;
    panel.form.stackedWidget->setCurrentIndex(page);
    panel.currentChart->type = page;
    panel.updateControls();
    panel.saveChartSettings();
}

} // namespace

void CWPluginCurves::periodicMode() {
    guarded("chart mode", [&] { switchMode(*this, ChartPeriodic); });
}

void CWPluginCurves::fullMode() {
    guarded("chart mode", [&] { switchMode(*this, ChartFull); });
}

// The index is stored as the display mode itself, so the order of the list entries has to follow
// the mode values.
void CWPluginCurves::chartDisplaySelected(int index) {
    guarded("chart display", [&] {
        if (!currentChart) return;
        currentChart->cp.chartDisplay = index;
        saveChartSettings();
    });
}

// The control works in percent and the chart holds a fraction: 75 becomes 0.75.
void CWPluginCurves::backOpacityChanged() {
    guarded("background opacity", [&] {
        if (!currentChart) return;
        currentChart->cqp.backOpacity = float(form.backOpacity->value() / 100.0);
        saveChartSettings();
    });
}

// Either control triggers this slot, and both counts are read each time, so the unchanged one is
// simply written again.
void CWPluginCurves::gridsCountChanged() {
    guarded("grid count", [&] {
        if (!currentChart) return;
        currentChart->cp.gridsCountX = form.gridsCountX->value();
        currentChart->cp.gridsCountY = form.gridsCountY->value();
        saveChartSettings();
    });
}

// The chart keeps the margins as fractions of the viewport: 10 in the control becomes 0.1, which
// the cursor drawing multiplies by the viewport width.
void CWPluginCurves::gridsgridOffsetChanged() {
    guarded("grid offset", [&] {
        if (!currentChart) return;
        currentChart->cp.gridOffsetX = float(form.gridOffsetX->value() * 0.01);
        currentChart->cp.gridOffsetY = float(form.gridOffsetY->value() * 0.01);
        saveChartSettings();
    });
}

// The typed scale and offset count only while automatic scaling is off. Both are given in
// hundredths, so 150 becomes a scale of 1.5.
void CWPluginCurves::scaleOffsetChanged() {
    guarded("value scale", [&] {
        if (!currentChart || form.autoScale->isChecked()) return;
        currentChart->cp.valueScale = float(form.valueScale->value() * 0.01);
        currentChart->cp.valueOffset = float(form.valueOffset->value() * 0.01);
    });
}

// Two X labels are kept, one for time and one for percent, and the edit field serves both. The
// drawn chart decides which is meant, while the text goes into the current chart, so both must be
// set.
void CWPluginCurves::labelLineXChanged() {
    guarded("X label", [&] {
        if (!currentChart || !drawnChart) return;
        const ChartParams& drawn = drawnChart->cp;
        // A periodic chart over percent of the period labels its other axis.
        const bool percent = drawnChart->type == ChartPeriodic &&
                             (drawn.chartDisplay == 0 || drawn.periodizationType == 2 || drawn.periodizationType == 5);
        const std::string text = form.labelLineX->text().toStdString();
        // An empty field brings back the default word, so the axis does not lose its label.
        if (percent) currentChart->cp.labelXAlt = text.empty() ? "Percent" : text;
        else currentChart->cp.labelX = text.empty() ? "Time" : text;
        saveChartSettings();
    });
}

// Clearing the field falls back to the chart's own unit label, not to a fixed word as on the X
// axis.
void CWPluginCurves::labelLineYChanged() {
    guarded("Y label", [&] {
        if (!currentChart) return;
        const std::string text = form.labelLineY->text().toStdString();
        currentChart->cp.labelY = text.empty() ? currentChart->getUnitLabel() : text;
        saveChartSettings();
    });
}

namespace {

// Shared body of the colour slots. The member pointer selects the colour in the chart's settings,
// and the button is the one that displays it.
void pickColour(CWPluginCurves& panel, const char* title, ChartColor ChartQParams::*field, QToolButton* button) {
    if (!panel.currentChart) return;
    // A reference into the chart's settings, so the assignment further down changes the chart
    // directly.
    ChartColor& colour = panel.currentChart->cqp.*field;
    QWidget* parent = panel.interface ? panel.interface->mainWindow : nullptr;
    const QColor picked = QColorDialog::getColor(toQColor({colour.r, colour.g, colour.b}), parent, title);
    // A cancelled dialog returns an invalid colour; chart, button and presets file then stay as
    // they were.
    if (!picked.isValid()) return;
    const ColorTripleInt c = fromQColor(picked);
    colour = ChartColor(c[0], c[1], c[2]);
    // The dot is painted from the same triple that was stored, so the button and the chart agree.
    button->setIcon(QIcon(QPixmap::fromImage(colorDotImage(c))));
    panel.saveChartSettings();
}

} // namespace

// In this and the following colour slots the field and the button have to belong together, or a
// button would show a colour that is stored elsewhere.
void CWPluginCurves::pickExtremesColor() {
    guarded("colour", [&] { pickColour(*this, "Select extremes color", &ChartQParams::extremesColor, form.extremesColor); });
}
void CWPluginCurves::pickGridColorX() {
    guarded("colour", [&] { pickColour(*this, "Select grid X color", &ChartQParams::gridColorX, form.gridColorX); });
}
void CWPluginCurves::pickGridColorY() {
    guarded("colour", [&] { pickColour(*this, "Select grid Y color", &ChartQParams::gridColorY, form.gridColorY); });
}
// This colour reaches further than the track line: the cursor drawing also uses it for the
// annotations and the period phase markers.
void CWPluginCurves::pickTrackLineColor() {
    guarded("colour",
            [&] { pickColour(*this, "Select track line color", &ChartQParams::trackLineColor, form.trackLineColor); });
}
void CWPluginCurves::pickTrackPointColor() {
    guarded("colour",
            [&] { pickColour(*this, "Select track point color", &ChartQParams::trackPointColor, form.trackPointColor); });
}
void CWPluginCurves::pickBackColor() {
    guarded("colour", [&] { pickColour(*this, "Select background color", &ChartQParams::backColor, form.backColor); });
}
void CWPluginCurves::pickFrameColor() {
    guarded("colour", [&] { pickColour(*this, "Select frame color", &ChartQParams::frameColor, form.frameColor); });
}
void CWPluginCurves::pickTitleColor() {
    guarded("colour", [&] { pickColour(*this, "Select title color", &ChartQParams::titleColor, form.titleColor); });
}
void CWPluginCurves::pickCOMColor() {
    guarded("colour", [&] {
        pickColour(*this, "Select center of mass color", &ChartQParams::centerOfMassColor, form.centerOfMassColor);
    });
}
// Also colours the period count, which is drawn together with the gait figures.
void CWPluginCurves::pickStridesColor() {
    guarded("colour", [&] { pickColour(*this, "Select strides color", &ChartQParams::stridesColor, form.stridesColor); });
}

// Yes restores the built-in preset of the current chart only, Yes to All restores the whole set.
// In both cases the current chart object is kept and refilled through copyFrom, so pointers to it
// remain valid.
void CWPluginCurves::resetChartSettings() {
    try {
        QWidget* parent = interface ? interface->mainWindow : nullptr;
        const int answer = QMessageBox::warning(
            parent, "Reset Charts",
            "Are you sure you want to reset to default?\nChoosing Yes will reset only this chart, while Yes to All "
            "will reset all charts!",
            QMessageBox::YesToAll | QMessageBox::Yes | QMessageBox::Cancel);
        // Cancel, which also stands for closing the box, ends here before anything is locked or
        // changed.
        if (answer != QMessageBox::YesToAll && answer != QMessageBox::Yes) return;
        // Taken only after the answer, so the live data are not held up while the question is
        // open. It stays held through the refresh and the save.
        VellimMutexLocker locker(panelMutex);
        DefaultCharts& store = DefaultCharts::instance();
        if (answer == QMessageBox::YesToAll) {
            resetDefaultCharts();
            // Looked up after the reset, so the chart is filled from the restored preset and not
            // from the edited one. If the index has no preset, the current chart keeps its
            // settings.
            auto it = store.presets.find(store.currentIndex);
            if (currentChart && it != store.presets.end() && it->second) currentChart->copyFrom(*it->second, isLive);
            updateChartList();
        } else {
            if (!currentChart) return;
            const int index = currentChart->dci;
            Chart_p fresh = builtInChartCopy(index);
            // A chart whose index has no built-in counterpart cannot be reset alone; it is left as
            // it is, and neither the controls nor the file are touched.
            if (!fresh) {
                logNote("Chart: index %d is not a default chart.", index);
                return;
            }
            // The preset is replaced as well as the shown chart; otherwise the edited preset would
            // still be in the store after the reset.
            store.presets[index] = fresh;
            currentChart->copyFrom(*fresh, isLive);
        }
        updateControls();
        saveChartSettings();
    } catch (const std::exception& e) {
        logWarning("Chart: could not reset the chart settings: %s", e.what());
    }
}
