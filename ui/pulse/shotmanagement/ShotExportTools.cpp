// Tools the panel launches on the active shot or a tree entry: video export,
// skeleton replacement and its reset, re-cut requests, the current shot's
// directory.
#include "shotmanagement/CWPluginShotManagement.h"

void CWPluginShotManagement::exportVideo(Shot_p shot) { (void)shot; }
void CWPluginShotManagement::replaceSkeleton() {}
void CWPluginShotManagement::resetSkeletonToOriginal() {}
void CWPluginShotManagement::queueBatchTask(QTreeWidgetItem* item, int questType) {
    (void)item;
    (void)questType;
}
std::string CWPluginShotManagement::currentShotDirectory() { return "."; }
