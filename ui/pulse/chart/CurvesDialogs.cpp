// The panel's two modal dialogs. Both change the shared chart as the user
// works; after the curve settings the panel's controls and presets follow the
// chart, while the reference dialog changes only the reference chart, which
// is written when the panel goes. Both hold panelMutex while they touch a
// chart, as the live data do.
#include "chart/CWPluginCurves.h"

#include <QMainWindow>

#include <exception>

#include "chart/ChartReferenceDialog.h"
#include "chart/CurveSettingsPanel.h"
#include "common/framework/CWInterface.h"
#include "core/misc/log.h"

void CWPluginCurves::showReferenceChart() {
    try {
        ChartReferenceDialog dialog(referenceChart, interface ? interface->mainWindow : nullptr, &panelMutex);
        dialog.exec();
    } catch (const std::exception& e) {
        logWarning("Chart: could not show the reference curves: %s", e.what());
    }
}

void CWPluginCurves::showCurveSettings() {
    try {
        {
            CurveSettingsPanel dialog(currentChart, interface ? interface->mainWindow : nullptr, &panelMutex);
            dialog.exec();
        }
        updateControls();
        saveChartSettings();
    } catch (const std::exception& e) {
        logWarning("Chart: could not apply the curve settings: %s", e.what());
    }
}
