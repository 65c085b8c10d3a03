// Exports and the context and option menus. Until those commands are built,
// each slot here leaves the panel as it is.
#include "shotmanagement/CWPluginShotManagement.h"

#include <QDir>
#include <QFileDialog>
#include <QMainWindow>
#include <QPushButton>
#include <QTreeWidgetItem>

#include "common/framework/CWInterface.h"
#include "core/misc/log.h"
#include "shotmanagement/ShotManagementPanelForm.h"
#include "shotmanagement/ShotTreeWidget.h"

// Exports.
void CWPluginShotManagement::reexportCurrentShot() {}
void CWPluginShotManagement::exportDNNTrainingDataForFrame(int frame) { (void)frame; }
void CWPluginShotManagement::exportSubSequence(Shot_p shot) { (void)shot; }
void CWPluginShotManagement::exportVideo(Shot_p shot) { (void)shot; }
void CWPluginShotManagement::exportShotTo(shotid_t shotId) { (void)shotId; }
std::shared_ptr<VellimThread::HandleHolder> CWPluginShotManagement::exportShot(Shot_p shot, std::string path) {
    (void)shot;
    (void)path;
    return std::make_shared<VellimThread::HandleHolder>();
}

// Menus.
void CWPluginShotManagement::showSettings() {}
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

void CWPluginShotManagement::resetSkeletonToOriginal() {}
void CWPluginShotManagement::replaceSkeleton() {}
