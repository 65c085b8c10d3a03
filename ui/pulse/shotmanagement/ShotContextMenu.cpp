// The shot tree's context menu, the panel menus and the choice of the project
// directory.
#include "shotmanagement/CWPluginShotManagement.h"

#include <QFileDialog>
#include <QMainWindow>
#include <QPushButton>
#include <QTreeWidgetItem>

#include "common/framework/CWInterface.h"
#include "core/misc/log.h"
#include "shotmanagement/ShotManagementPanelForm.h"
#include "shotmanagement/ShotTreeWidget.h"

void CWPluginShotManagement::openContextMenu(QPoint p) { (void)p; }
void CWPluginShotManagement::menuSelected(QAction* action) { (void)action; }

void CWPluginShotManagement::browseForFolder() {
    try {
        const QString folder = QFileDialog::getExistingDirectory(
            interface ? interface->mainWindow : nullptr, "Select Project Directory",
            QString::fromStdString(projectDirectory));
        if (folder.isEmpty()) return;
        form->welcome->hide();
        form->shotList->show();
        scanProject(folder);
        showFreeSpace(true);
    } catch (const std::exception& e) {
        logWarning("ShotManagement: %s", e.what());
    }
}
