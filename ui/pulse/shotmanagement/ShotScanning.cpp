// Shot ids, scanning the project directory and merging the scanner's subtrees
// into the shot list.
#include "shotmanagement/CWPluginShotManagement.h"

#include <QTreeWidgetItem>

#include "common/shot/ShotPaths.h"
#include "core/misc/log.h"
#include "shotmanagement/ShotManagementPanelForm.h"
#include "shotmanagement/ShotTreeWidget.h"

shotid_t CWPluginShotManagement::shotIdFromPath(const std::string& path) { return normalizeShotPath(path); }

void CWPluginShotManagement::scanProject(QString) {}
void CWPluginShotManagement::scanUpdate() {}
void CWPluginShotManagement::finishedScanning() {}
QTreeWidgetItem* CWPluginShotManagement::makeRootItem(bool) { return nullptr; }
void CWPluginShotManagement::colorRootItem(QTreeWidgetItem*, bool) {}
void CWPluginShotManagement::scanRemoteTakes() { logFatalError("scanning remote takes without remote support"); }
