// The scanner thread's walk of the project directory.
#include "shotmanagement/DirectoryScannerThread.h"

#include <QTreeWidgetItem>

#include "core/misc/log.h"
#include "shotmanagement/CWPluginShotManagement.h"

DirectoryScannerThread::DirectoryScannerThread(QObject* parent) : QThread(parent) {}

DirectoryScannerThread::~DirectoryScannerThread() {
    for (QTreeWidgetItem* item : pendingItems) delete item;
}

void DirectoryScannerThread::run() {
    VellimMutexLocker locker(&scanLock);
    scanFinished = true;
    stopRequested = false;
}

bool DirectoryScannerThread::scanDirectory(QTreeWidgetItem*, const std::string&, int) { return false; }

void DirectoryScannerThread::queueItem(QTreeWidgetItem* item) {
    VellimMutexLocker locker(&scanLock);
    pendingItems.push_back(item);
}

QTreeWidgetItem* DirectoryScannerThread::takeItem() {
    VellimMutexLocker locker(&scanLock);
    if (pendingItems.empty()) return nullptr;
    QTreeWidgetItem* item = pendingItems.front();
    pendingItems.pop_front();
    return item;
}

bool DirectoryScannerThread::isScanFinished() {
    VellimMutexLocker locker(&scanLock);
    return scanFinished;
}

bool DirectoryScannerThread::isProjectReadable() {
    VellimMutexLocker locker(&scanLock);
    return projectReadable;
}

bool DirectoryScannerThread::hasPendingItems() {
    VellimMutexLocker locker(&scanLock);
    return !pendingItems.empty();
}

std::string DirectoryScannerThread::pathOf(uint32_t id) {
    VellimMutexLocker locker(&scanLock);
    const auto it = shotPaths.find(id);
    return it == shotPaths.end() ? std::string() : it->second;
}

ShotMetaData DirectoryScannerThread::metaDataOf(uint32_t id) {
    VellimMutexLocker locker(&scanLock);
    const auto it = scanMetaData.find(id);
    return it == scanMetaData.end() ? ShotMetaData() : it->second;
}
