// The shot-management panel's video export: the dialog, then the task under a
// progress dialog.
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QMessageBox>

#include "common/widgets/VellimComboBox.h"
#include "common/widgets/VellimSpinBox.h"

#include "shotmanagement/ShotToolHooks.h"
#include "videoexport/ExportVideoDialog.h"
#include "videoexport/ExportVideoTask.h"
#include "videoexport/ProgressDialog.h"

// Both lambdas capture nothing, so they stay valid in the hooks after this function returns.
void installVideoExportHooks() {
    ShotToolHooks& hooks = shotToolHooks();
    hooks.runVideoExportDialog = [](CWInterface* interface, QWidget* parent, VideoExportChoice& choice) {
        ExportVideoDialog dialog(interface, parent);
        // A dismissed dialog leaves choice untouched and the pattern unremembered.
        if (dialog.exec() != QDialog::Accepted) return false;
        dialog.convertPattern(choice.pattern);
        dialog.rememberPattern();
        std::vector<unsigned char> selection;
        dialog.selectedCameras(selection);
        choice.cameras.assign(selection.begin(), selection.end());
        choice.width = dialog.width->value();
        choice.height = dialog.height->value();
        // Range and frame rate travel as combo box positions, so reordering the dialog's entries
        // changes what these numbers mean to their reader.
        choice.exportRange = dialog.exportRange->currentIndex();
        choice.frameRate = dialog.frameRate->currentIndex();
        choice.distort = dialog.distort->isChecked();
        choice.cropFactor = dialog.cropFactor->value();
        return true;
    };
    hooks.runVideoExportTask = [](const VideoExportTaskArguments& a, const std::function<void(int)>& followFrame,
                                  QWidget* parent) {
        const std::vector<unsigned char> selection(a.cameras.begin(), a.cameras.end());
        ExportVideoTask task(a.pattern, a.width, a.height, a.shot, a.interface, a.imageSequence, selection,
                             a.inToOut, a.cameraFrameRange, a.cameraFrameRate, a.distort, a.scale);
        // Capturing followFrame by reference works because the task, and with it the connection,
        // ends before this call returns. The check matters since calling an empty std::function
        // throws.
        QObject::connect(&task, &ExportVideoTask::playbackPositionChanged, &task, [&followFrame](int frame) {
            if (followFrame) followFrame(frame);
        });
        {
            // The inner scope destroys the progress dialog before a warning can open, while the
            // task outlives it so that failure() can still be read. An exception from runTask
            // skips the warning and passes to the hook's caller.
            ProgressDialog progress("Export Video", parent);
            progress.runTask(&task);
        }
        // A failed export is said where the user looks, not only in the log.
        if (!task.failure().empty())
            QMessageBox::warning(parent, "Export Video", QString::fromStdString(task.failure()));
    };
}
