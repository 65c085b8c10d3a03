// The slots that carry one display control at a time into the current chart
// and store the chart into its preset, so that the value is the preset's at
// the next start. Each reads the controls themselves, not the signal's value:
// the thickness controls are stored as one group.
#include "chart/CWPluginCurves.h"

#include <QComboBox>
#include <QSlider>
#include <QStackedWidget>

#include <exception>

#include "common/widgets/VellimComboBox.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/misc/log.h"

namespace {

template <class F> void guarded(const char* what, F f) {
    try {
        f();
    } catch (const std::exception& e) {
        logWarning("Chart: could not change the %s: %s", what, e.what());
    }
}

} // namespace

void CWPluginCurves::thicknessChanged() {
    guarded("line thickness", [&] {
        if (!currentChart) return;
        ChartParams& cp = currentChart->cp;
        cp.frameThickness = form.frameThickness->value();
        cp.gridThicknessX = form.gridThicknessX->value();
        cp.gridThicknessY = form.gridThicknessY->value();
        cp.trackLineThickness = form.trackLineThickness->value();
        cp.trackPointThickness = form.trackPointThickness->value();
        cp.curveThickness = form.curveThickness->value();
        cp.fontSize = form.fontSize->value();
        cp.titleSize = form.titleSize->value();
        updateControls();
        saveChartSettings();
    });
}

void CWPluginCurves::threeDimMode() {
    guarded("chart mode", [&] {
        if (!currentChart || form.stackedWidget->currentIndex() == 2) return;
        form.stackedWidget->setCurrentIndex(2);
        currentChart->type = Chart3D;
        updateControls();
        saveChartSettings();
    });
}

void CWPluginCurves::thresholdTypeSelected(int index) {
    // Only "Sync Signal" picks a location in the viewports; any other kind
    // ends a pick in progress.
    if (index != -1 && index != 2) syncPickArmed = false;
}

void CWPluginCurves::timeDivisionChanged() {
    guarded("time division", [&] {
        if (!currentChart) return;
        const int index = form.timeDivision->currentIndex();
        currentChart->cp.timeDivision = index == -1 ? int32_t(TimeSeconds) : int32_t(index);
        saveChartSettings();
    });
}

void CWPluginCurves::timeRangeChanged() {
    guarded("time range", [&] {
        if (!currentChart) return;
        currentChart->cp.timeRange = float(form.timeRange->value());
        saveChartSettings();
    });
}

void CWPluginCurves::track3DFrameCountChanged() {
    guarded("track length", [&] {
        if (!currentChart) return;
        currentChart->cp.track3DFrameCount = form.track3DFrameCount->value();
        saveChartSettings();
    });
}

void CWPluginCurves::track3DSizeChanged() {
    guarded("track size", [&] {
        if (!currentChart) return;
        currentChart->cp.track3DSize = form.track3DSize->value();
        saveChartSettings();
    });
}

void CWPluginCurves::treadmillSpeedChanged() {
    guarded("treadmill speed", [&] {
        if (!currentChart) return;
        currentChart->cp.treadmillSpeed = float(form.treadmillSpeed->value());
        saveChartSettings();
    });
}
