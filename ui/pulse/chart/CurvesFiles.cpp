// The presets file, the reference chart file and the CSV export and import.
#include "chart/CWPluginCurves.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "common/chart/DefaultCharts.h"
#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/viewport/CentralWindow.h"
#include "common/widgets/VellimComboBox.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/misc/SettingsAccess.h"
#include "core/misc/log.h"
#include "core/stream/SafeFileWriter.h"
#include "platform/PlatformFiles.h"

namespace {

// The whole text through a temporary file beside the target, so that a
// failed or interrupted write keeps the previous file.
bool writeReplacing(const std::string& path, const std::string& text) {
    SafeFileWriter out;
    if (!out.open(path)) return false;
    // A short write is reported to the writer before the commit, so a partial text does not count
    // as complete. An empty text skips fwrite and goes straight to the commit.
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), out.file()) != text.size()) out.markFailed();
    return out.commit();
}

// A dialog of the export and import: starts at "directories/export", takes
// the options of "qfileDialogFlags" and stores the chosen file there.
QString chooseFile(QWidget* parent, const QString& caption, bool save) {
    // The setting is only read here. Callers pass the choice to rememberExportFile once they know
    // it is not empty, so a cancelled dialog leaves the last path in place.
    const QString start = QString::fromStdString(settingText("directories/export", ""));
    const auto options = QFileDialog::Options(settingInt("qfileDialogFlags", 0));
    const QString filter = "CSV (*.csv);;All Files (*.*)";
    const QString file = save ? QFileDialog::getSaveFileName(parent, caption, start, filter, nullptr, options)
                              : QFileDialog::getOpenFileName(parent, caption, start, filter, nullptr, options);
    return file;
}

// Keeps the absolute path of the file itself, not just its folder, so it does not depend on the
// working directory. Qt's file dialog accepts such a path as its start and preselects the file.
void rememberExportFile(const QString& file) {
    setSettingText("directories/export", QFileInfo(file).absoluteFilePath().toStdString());
}

} // namespace

// Built from the setting on each call, so a changed data directory takes effect at the next use.
std::string CWPluginCurves::presetsFilePath() { return settingText("dataDirectory", "") + "/charts.settings"; }

std::string CWPluginCurves::referenceFilePath() { return settingText("dataDirectory", "") + "/charts.reference"; }

// Saves only a chart whose dci belongs to an existing preset. The chart's state goes into the
// preset first, because the file is then written from the whole store and not from the chart.
void CWPluginCurves::saveChartSettings() {
    if (!currentChart) return;
    DefaultCharts& store = DefaultCharts::instance();
    auto it = store.presets.find(currentChart->dci);
    if (it == store.presets.end() || !it->second) return;
    currentChart->storeAsPreset();
    if (interface && interface->focusedViewport) interface->focusedViewport->refresh();
    const std::string path = presetsFilePath();
    // A crash or a full disk in the middle of the write must not take every
    // preset with it: the old file stays until the new one is complete.
    if (!writeReplacing(path, writeDefaultCharts(" default\n", " DefaultChart\n\n")))
        logWarning("Chart: cannot save settings to chart file '%s'", path.c_str());
}

// Leaves referenceChart set in either case: to the imported chart, or to an empty one when
// importChart returns null. Both are then marked as the reference.
void CWPluginCurves::loadReferenceChart() {
    const std::string path = referenceFilePath();
    Chart_p chart = importChart(path);
    if (chart) {
        referenceChart = chart;
        logNote("Chart: Reference chart loaded");
    } else {
        logNote("Chart: No reference file found at %s, creating empty reference chart.", path.c_str());
        referenceChart = std::make_shared<Chart>(0);
    }
    referenceChart->crp.isRefChart = true;
}

void CWPluginCurves::saveReferenceChart() {
    if (!referenceChart) return;
    const std::string path = referenceFilePath();
    // The column separator and the row start and end marks must match those importChart hands to
    // importCSV, since loadReferenceChart reads this file back through it.
    const std::string text =
        referenceChart->exportCSVWithOptions(referenceChart->crp.interpolation, 15, ',', "-,", ",-\n");
    if (!writeReplacing(path, text)) logWarning("Chart: could not write the reference chart file '%s'", path.c_str());
}

void CWPluginCurves::exportChart() {
    try {
        if (!currentChart) return;
        QWidget* parent = interface ? interface->mainWindow : nullptr;
        const int kind = form.exportType->currentIndex();
        // The index selects the format below, and an unset combo box gives -1. Returning here
        // avoids asking for a file that would not be written.
        if (kind != 0 && kind != 1) return;
        QString file = chooseFile(parent, "Select directory to export CSV", true);
        if (file.isEmpty()) return;
        // Done before the path is remembered, so the next dialog starts at the name really
        // written: "walk" is stored as "walk.csv".
        if (!file.endsWith(".csv")) file += ".csv";
        rememberExportFile(file);
        const std::string path = file.toStdString();
        const uint64_t n = uint64_t(std::max(0, form.exportInterpolate->value()));
        bool written;
        if (kind == 0) {
            // For kind 0 an interpolation count of 0 chooses the strides format, and a count above
            // 0 the export with that many samples. Either yields a text that goes through
            // writeReplacing.
            const std::string text = n > 0 ? currentChart->exportCSVWithOptions(n, 10, ',', "-,", ",-\n")
                                           : currentChart->exportStridesCSV(",", "\n");
            written = writeReplacing(path, text);
        } else {
            // This export gets the path instead of returning a text, so its own result decides
            // whether the warning appears.
            written = currentChart->exportCSV(path, n, ',', "-,", ",-\n");
        }
        // An export that silently wrote nothing would leave the user with an
        // old or missing file they believe is new.
        if (!written)
            QMessageBox::warning(parent, "Export Chart",
                                 QString("The chart could not be exported to '%1'.").arg(file));
    } catch (const std::exception& e) {
        logWarning("Chart: export failed: %s", e.what());
    }
}

void CWPluginCurves::exportTypeChanged(int) {
    form.exportInterpolate->show();
    form.exportInterpolateText->show();
}

// An empty name asks the user for a file, while loadReferenceChart passes its path and sees no
// dialog. Null is returned on a cancelled dialog, an unreadable file or an exception, so callers
// must test the result.
Chart_p CWPluginCurves::importChart(std::string filename) {
    try {
        if (filename.empty()) {
            const QString file = chooseFile(interface ? interface->mainWindow : nullptr,
                                            "Select directory to import Chart CSV", true);
            if (file.isEmpty()) return nullptr;
            rememberExportFile(file);
            filename = file.toStdString();
        }
        // Only a regular file reaches the stream, whose open of a FIFO waits
        // for its writer.
        int error = 0;
        if (!platform::isRegularFile(filename, error)) {
            logNote("Chart: Cannot open %s for chart import: %s", filename.c_str(),
                    platform::fileErrorText(error).c_str());
            return nullptr;
        }
        // Binary mode hands the line ends over unchanged on each platform, and the row mark passed
        // to importCSV contains one.
        std::ifstream in(filename, std::ios::binary);
        if (!in) {
            logNote("Chart: Cannot open %s for chart import", filename.c_str());
            return nullptr;
        }
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto chart = std::make_shared<Chart>(0);
        chart->importCSV(text, ',', "-,", ",-\n");
        return chart;
    } catch (const std::exception& e) {
        logWarning("Chart: could not import the chart from '%s': %s", filename.c_str(), e.what());
        return nullptr;
    }
}

// Adds one curve from a file to the current chart's referenceCurves, from which drawCurves takes
// its imported bands. A cancelled dialog leaves the chart and the remembered path as they were.
void CWPluginCurves::importCurve() {
    try {
        const QString file = chooseFile(interface ? interface->mainWindow : nullptr, "Select CSV file", false);
        if (file.isEmpty()) return;
        rememberExportFile(file);
        int error = 0;
        if (!platform::isRegularFile(file.toStdString(), error)) {
            logWarning("Chart: could not import the curve: %s: %s", file.toStdString().c_str(),
                       platform::fileErrorText(error).c_str());
            return;
        }
        std::ifstream in(file.toStdString(), std::ios::binary);
        if (!in) return;
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto curve = std::make_shared<Curve>(CurveReference, 0, 0, ChartColor(), std::string());
        // A curve file uses other row marks than a chart file, so the two are not interchangeable.
        // A text that does not parse is dropped, and the chart stays unchanged.
        if (!curve->deserializeFromCSV(text, ',', ":,", ",;\n")) return;
        // Locked only after the dialog, the reading and the parsing, so the panel is not held up
        // by them. currentChart is tested under the lock, as it may have changed while the dialog
        // was open.
        VellimMutexLocker locker(panelMutex);
        if (currentChart) currentChart->referenceCurves.push_back(curve);
    } catch (const std::exception& e) {
        logWarning("Chart: could not import the curve: %s", e.what());
    }
}
