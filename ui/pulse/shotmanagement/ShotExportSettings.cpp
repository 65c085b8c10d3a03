// The export settings dialog and the re-export it may ask for.
#include "shotmanagement/CWPluginShotManagement.h"

#include <QMainWindow>

#include <exception>

#include "common/framework/CWInterface.h"
#include "common/shot/Shot.h"
#include "core/misc/log.h"
#include "shotmanagement/RecordingSettings.h"

void CWPluginShotManagement::showSettings() {
    try {
        // Only a recorded shot can be exported again: neither the live shot nor
        // an empty playback slot has anything to re-export.
        const std::shared_ptr<Shot> active = Shot::getActiveShot();
        const bool recordedShotShown = active && !active->isLiveShot();
        RecordingSettings dialog(interface ? static_cast<QWidget*>(interface->mainWindow) : nullptr,
                                 recordedShotShown);
        dialog.exec();
        if (dialog.reExportRequested) exportShot(Shot_p());
    } catch (const std::exception& e) {
        logWarning("ShotManagement: export settings: %s", e.what());
    }
}
