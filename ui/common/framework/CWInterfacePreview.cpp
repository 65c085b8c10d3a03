// Preview windows: one more viewport each, outside the viewport layouts.
#include "common/framework/CWInterface.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "common/framework/PreviewDialog.h"
#include "common/viewport/CentralWindow.h"
#include "core/misc/log.h"

void CWInterface::addPreview(int camIndex) {
    try {
        // The source lends the preview its panels and its view until the
        // preview's own camera is set.
        CentralWindow* source = focusedViewport;
        if (camIndex >= 0 && camIndex < int(centralWindowList.size()))
            source = centralWindowList[size_t(camIndex)];
        std::unique_ptr<PreviewDialog> dialog(new PreviewDialog(viewportArea, this, source, camIndex));
        // The viewport leaves the list itself when its window goes
        // (CentralWindow's destructor).
        CentralWindow* v = dialog->viewport();
        addViewport(v);
        PreviewDialog* window = dialog.release();
        previewWindows.insert(window);
        connect(window, &QObject::destroyed, this, [this, window] { previewWindows.erase(window); });
        window->show();
    } catch (const std::exception& e) {
        logWarning("Preview: the preview window could not be opened: %s", e.what());
    }
}
