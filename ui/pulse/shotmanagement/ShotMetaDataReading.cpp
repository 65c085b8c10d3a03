// What the scanner reads of one folder or shot: meta.txt, the actors' files, a
// Vicon system file, and the frame count of the first video stream.
#include "shotmanagement/DirectoryScannerThread.h"

#include <QTreeWidgetItem>

#include "shotmanagement/CWPluginShotManagement.h"

void DirectoryScannerThread::setColumnValue(QTreeWidgetItem* item, const std::string& key, const std::string& value) {
    if (!item) return;
    for (size_t i = 0; i < columnKeys.size(); ++i) {
        if (columnKeys[i] != key) continue;
        if (key == "Stars")
            item->setData(int(i), CWPluginShotManagement::STARS_RATING_ROLE, QString::fromStdString(value));
        else
            item->setText(int(i), QString::fromStdString(value));
    }
}

void DirectoryScannerThread::readShotMetaData(const std::string&, ShotMetaData&, QTreeWidgetItem*, bool) {}
