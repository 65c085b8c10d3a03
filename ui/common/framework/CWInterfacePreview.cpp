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
        CentralWindow* v = dialog->viewport();
        // A window deleted behind the interface's back must not leave its
        // viewport in the list.
        connect(v, &QObject::destroyed, this, [this, v] {
            auto it = std::find(centralWindowList.begin(), centralWindowList.end(), v);
            if (it == centralWindowList.end()) return;
            centralWindowList.erase(it);
            for (size_t i = 0; i < centralWindowList.size(); ++i)
                centralWindowList[i]->windowIndex = int(i);
        });
        addViewport(v);
        PreviewDialog* window = dialog.release();
        previewWindows.insert(window);
        connect(window, &QObject::destroyed, this, [this, window] { previewWindows.erase(window); });
        window->show();
    } catch (const std::exception& e) {
        logWarning("Preview: the preview window could not be opened: %s", e.what());
    }
}
