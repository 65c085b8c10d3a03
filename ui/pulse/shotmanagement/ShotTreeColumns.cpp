// The shot list's columns and metadata cells: the column definition and its
// setting, the header menu, drop-down and star cells, the search filter, the
// remembered expanded directories, F2 and the free-space display.
#include "shotmanagement/CWPluginShotManagement.h"

#include <QTreeWidgetItem>

#include "shotmanagement/ShotManagementPanelForm.h"
#include "shotmanagement/ShotTreeWidget.h"

void CWPluginShotManagement::setupColumns() {}
void CWPluginShotManagement::columnChanged(int) {}
void CWPluginShotManagement::openHeaderContextMenu(QPoint) {}
void CWPluginShotManagement::addColumn(std::string, int, int, std::vector<std::string>) {}
int CWPluginShotManagement::installColumnWidgets(QTreeWidgetItem*, int) { return 0; }
void CWPluginShotManagement::updateItemColumns(QTreeWidgetItem*, const std::map<std::string, std::string>&) {}
void CWPluginShotManagement::starRatingChanged(const QModelIndex&, int) {}
void CWPluginShotManagement::dropDownChanged(QString) {}
void CWPluginShotManagement::searchChanged(QString) {}
void CWPluginShotManagement::itemExpanded(QTreeWidgetItem*) {}
void CWPluginShotManagement::itemCollapsed(QTreeWidgetItem*) {}
void CWPluginShotManagement::storeExpandedDirs() {}
void CWPluginShotManagement::keyPressed(int, Qt::KeyboardModifiers) {}
void CWPluginShotManagement::showFreeSpace(bool) {}
QString CWPluginShotManagement::freeSpaceText(uint64_t) { return QString(); }
void CWPluginShotManagement::writeShotMetaData(shotid_t) {}
